/*
 * Checks when an API quota bucket blocks calls and until when, which source and label its resource
 * name maps to, which of several blocked buckets is reported, and how buckets and snapshots pass
 * through JSON. Most cases are table driven: a _data slot fills the rows and its namesake runs
 * once per row, fetching the columns by name. The helpers stamp buckets with one fixed time that
 * is also handed in as the current time, so results do not depend on the clock, except in the test
 * of the default argument.
 */
#include "Foundation/Json.h"
#include "Models/RateLimit.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace tarnwhistle;

namespace {

// Passed explicitly to isBlocked and currentBlocker, so a deadline written as now + 300 lies
// exactly 300 seconds ahead on every run.
const Timestamp now = Timestamp::fromUnixSeconds(1'800'000'000);

// Leaves the optional members unset, so a test sets just the ones it is about. bucketJson relies
// on this when it expects two keys from a bare bucket.
RateLimitBucket bucket(const QString& resource)
{
    RateLimitBucket result;
    result.resource = resource;
    result.updatedAt = now;
    return result;
}

// Blocked through its count alone, since retryAfter stays unset. With std::nullopt for resetAt the
// bucket is blocked with no known end.
RateLimitBucket exhausted(const QString& resource, std::optional<Timestamp> resetAt)
{
    RateLimitBucket result = bucket(resource);
    result.limit = 5000;
    result.remaining = 0;
    result.resetAt = resetAt;
    return result;
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in order of declaration. A
// slot and its table are paired by name alone, so renaming one without its _data partner breaks
// the link.
class RateLimitTests : public QObject {
    Q_OBJECT

private slots:
    void blocking_data();
    void blocking();
    void isBlockedReadsTheSystemClockByDefault();
    void sourceOfABucket_data();
    void sourceOfABucket();
    void displayNames_data();
    void displayNames();

    void currentBlocker_data();
    void currentBlocker();

    void bucketJson();
    void bucketReadingFailures_data();
    void bucketReadingFailures();
    void snapshotJson();
};

// The age column is the number of seconds between the bucket's last update and now, and until is
// the deadline expected from blockedUntil. Values must be streamed in column order with exactly
// the column types, which is why the counts are spelled std::optional<qint64>.
void RateLimitTests::blocking_data()
{
    QTest::addColumn<std::optional<qint64>>("limit");
    QTest::addColumn<std::optional<qint64>>("remaining");
    QTest::addColumn<std::optional<Timestamp>>("resetAt");
    QTest::addColumn<std::optional<double>>("retryAfter");
    QTest::addColumn<double>("age");
    QTest::addColumn<bool>("blocked");
    QTest::addColumn<std::optional<Timestamp>>("until");

    const std::optional<qint64> noCount;
    const std::optional<Timestamp> noTime;
    const std::optional<double> noWait;
    // The wait counts from the last update, not from now: updated 10 seconds ago with a wait of 60
    // leaves 50 seconds.
    QTest::newRow("retry wait running") << noCount << noCount << noTime << std::optional(60.0) << 10.0 << true
                                        << std::optional(now - 10 + 60);
    // A deadline that has passed is still returned by blockedUntil, here now - 1. Callers must use
    // isBlocked to learn whether it still matters.
    QTest::newRow("retry wait passed") << noCount << noCount << noTime << std::optional(60.0) << 61.0 << false
                                       << std::optional(now - 61 + 60);
    // The end of the wait is exclusive: a deadline equal to now no longer blocks.
    QTest::newRow("retry wait ends exactly now")
        << noCount << noCount << noTime << std::optional(60.0) << 60.0 << false << std::optional(now);
    QTest::newRow("exhausted until reset")
        << std::optional<qint64>(5000) << std::optional<qint64>(0) << std::optional(now + 300) << noWait
        << 0.0 << true << std::optional(now + 300);
    // A count below zero is treated like zero, so the check cannot be a plain comparison with 0.
    QTest::newRow("overdrawn until reset")
        << std::optional<qint64>(5000) << std::optional<qint64>(-3) << std::optional(now + 300) << noWait
        << 0.0 << true << std::optional(now + 300);
    QTest::newRow("exhausted, reset passed")
        << std::optional<qint64>(5000) << std::optional<qint64>(0) << std::optional(now - 1) << noWait << 0.0
        << false << std::optional(now - 1);
    QTest::newRow("exhausted, reset exactly now")
        << std::optional<qint64>(5000) << std::optional<qint64>(0) << std::optional(now) << noWait << 0.0
        << false << std::optional(now);
    // With calls left the reset time is no deadline at all, so until is empty even though resetAt
    // is set.
    QTest::newRow("one call left") << std::optional<qint64>(5000) << std::optional<qint64>(1)
                                   << std::optional(now + 300) << noWait << 0.0 << false << noTime;
    // A used-up quota blocks even when nobody knows for how long: blocked is true while until is
    // empty. Code that takes an empty deadline for "not blocked" would get this case wrong.
    QTest::newRow("exhausted without reset")
        << noCount << std::optional<qint64>(0) << noTime << noWait << 0.0 << true << noTime;
    // The limit alone proves nothing; without a remaining count the bucket does not block.
    QTest::newRow("limit 0 without remaining")
        << std::optional<qint64>(0) << noCount << std::optional(now + 300) << noWait << 0.0 << false
        << noTime;
    // A retry wait takes precedence over the quota, even a wait of zero. The deadline is now + 0
    // and not now + 3600, so the bucket is free although remaining is 0.
    QTest::newRow("zero retry wait overrides exhaustion")
        << std::optional<qint64>(5000) << std::optional<qint64>(0) << std::optional(now + 3600)
        << std::optional(0.0) << 0.0 << false << std::optional(now);
    // Without the wait this bucket would block like the one exhausted without reset. The NaN wait
    // still takes precedence, and its deadline does not count as later than now.
    QTest::newRow("retry wait not a number") << noCount << std::optional<qint64>(0) << noTime
                                             << std::optional(std::nan("")) << 0.0 << false << noTime;
    // Infinity equals itself, so this deadline can go through the ordinary comparison, unlike the
    // NaN one.
    QTest::newRow("endless retry wait")
        << noCount << noCount << noTime << std::optional(std::numeric_limits<double>::infinity()) << 0.0
        << true << std::optional(now + std::numeric_limits<double>::infinity());
}

void RateLimitTests::blocking()
{
    QFETCH(std::optional<qint64>, limit);
    QFETCH(std::optional<qint64>, remaining);
    QFETCH(std::optional<Timestamp>, resetAt);
    QFETCH(std::optional<double>, retryAfter);
    QFETCH(double, age);
    QFETCH(bool, blocked);
    QFETCH(std::optional<Timestamp>, until);

    RateLimitBucket subject = bucket(QStringLiteral("core"));
    subject.limit = limit;
    subject.remaining = remaining;
    subject.resetAt = resetAt;
    subject.retryAfter = retryAfter;
    // Moves the update into the past by the row's age and keeps now fixed, so a retry deadline
    // comes out as now - age + retryAfter.
    subject.updatedAt = now - age;
    QCOMPARE(subject.isBlocked(now), blocked);
    // NaN is unequal to itself, so no expected timestamp could ever match. The until column is not
    // looked at for such a row.
    if (retryAfter && std::isnan(*retryAfter)) {
        // A deadline that is no number is still reported as a deadline, and blocks nothing.
        QVERIFY(subject.blockedUntil().has_value());
    } else {
        QCOMPARE(subject.blockedUntil(), until);
    }
}

// The hour-wide margins keep a slow run from changing the result: the first wait has about 3600
// seconds left, the second ended about 3600 seconds ago.
void RateLimitTests::isBlockedReadsTheSystemClockByDefault()
{
    RateLimitBucket recent = bucket(QStringLiteral("search"));
    recent.updatedAt = Timestamp::now();
    recent.retryAfter = 3600;
    QVERIFY(recent.isBlocked());
    recent.updatedAt = Timestamp::now() - 7200;
    QVERIFY(!recent.isBlocked());
}

// A Slack or Google Chat bucket is named by the bare word or by the word plus a colon, with exact
// case. Everything else in the table falls to GitHub, including the empty name, "slackbot" and
// "googlechat:spaces.list".
void RateLimitTests::sourceOfABucket_data()
{
    QTest::addColumn<QString>("resource");
    QTest::addColumn<NotificationSource>("source");

    QTest::newRow("core") << "core" << NotificationSource::github;
    QTest::newRow("empty") << "" << NotificationSource::github;
    QTest::newRow("slack") << "slack" << NotificationSource::slack;
    QTest::newRow("slack method") << "slack:conversations.history" << NotificationSource::slack;
    QTest::newRow("slack prefix alone") << "slack:" << NotificationSource::slack;
    QTest::newRow("capital S") << "Slack" << NotificationSource::github;
    QTest::newRow("slack without colon") << "slackbot" << NotificationSource::github;
    QTest::newRow("google chat") << "googleChat" << NotificationSource::googleChat;
    QTest::newRow("google chat method") << "googleChat:spaces.list" << NotificationSource::googleChat;
    QTest::newRow("google chat lower case") << "googlechat:spaces.list" << NotificationSource::github;
}

void RateLimitTests::sourceOfABucket()
{
    QFETCH(QString, resource);
    QFETCH(NotificationSource, source);
    const RateLimitBucket subject = bucket(resource);
    // Asks for each source and not just the expected one, so a bucket claimed by two sources at
    // once fails too.
    for (NotificationSource candidate : allCases<NotificationSource>()) {
        QCOMPARE(subject.belongs(candidate), candidate == source);
    }
}

// The part after the colon goes into the label unchanged; an empty part gives the same label as
// the bare word. Known GitHub names ignore case, as "CORE" shows, while the slack prefix does not,
// so "Slack" is labelled as an ordinary GitHub resource.
void RateLimitTests::displayNames_data()
{
    QTest::addColumn<QString>("resource");
    QTest::addColumn<QString>("label");

    QTest::newRow("slack") << "slack"
                           << "Slack API";
    QTest::newRow("slack prefix alone") << "slack:"
                                        << "Slack API";
    QTest::newRow("slack method") << "slack:users.info"
                                  << "Slack users.info API";
    QTest::newRow("google chat") << "googleChat"
                                 << "Google Chat API";
    QTest::newRow("google chat prefix alone") << "googleChat:"
                                              << "Google Chat API";
    QTest::newRow("google chat method") << "googleChat:spaces.list"
                                        << "Google Chat spaces.list API";
    QTest::newRow("suffix keeps its case") << "googleChat:Spaces.LIST"
                                           << "Google Chat Spaces.LIST API";
    QTest::newRow("graphql") << "graphql"
                             << "GitHub GraphQL API";
    QTest::newRow("GraphQL") << "GraphQL"
                             << "GitHub GraphQL API";
    QTest::newRow("core in capitals") << "CORE"
                                      << "GitHub REST API";
    QTest::newRow("search") << "search"
                            << "GitHub Search API";
    QTest::newRow("integration manifest") << "integration_manifest"
                                          << "GitHub integration manifest API";
    // Names without a label of their own are inserted as they are, underscores included, whereas
    // integration_manifest has a label with a space.
    QTest::newRow("other") << "code_scanning_upload"
                           << "GitHub code_scanning_upload API";
    QTest::newRow("other keeps its case") << "Code_Scanning"
                                          << "GitHub Code_Scanning API";
    QTest::newRow("capital S") << "Slack"
                               << "GitHub Slack API";
    // The two spaces are intended: the empty name is inserted between "GitHub " and " API".
    QTest::newRow("empty") << ""
                           << "GitHub  API";
}

void RateLimitTests::displayNames()
{
    QFETCH(QString, resource);
    QFETCH(QString, label);
    QCOMPARE(bucket(resource).apiDisplayName(), label);
}

// An empty blocker text means that no bucket is expected. The rows fix the ranking: blocked
// buckets only, earliest reset first, unknown resets last, ties in list order.
void RateLimitTests::currentBlocker_data()
{
    QTest::addColumn<QList<RateLimitBucket>>("buckets");
    QTest::addColumn<QString>("blocker");

    const Timestamp tenOhOne = now + 60;
    const Timestamp tenOhFive = now + 300;
    RateLimitBucket retryOnly = bucket(QStringLiteral("search"));
    retryOnly.retryAfter = 30;
    // Its wait ends in 30 seconds but its reset is 7200 seconds away, which shows which of the two
    // times decides the rank.
    RateLimitBucket retryWithReset = retryOnly;
    retryWithReset.resource = QStringLiteral("graphql");
    retryWithReset.resetAt = now + 7200;
    // Has the earliest reset of all, now + 1, but calls left. Choosing the minimum before
    // filtering out unblocked buckets would pick it.
    RateLimitBucket unblocked = bucket(QStringLiteral("aaa"));
    unblocked.remaining = 10;
    unblocked.resetAt = now + 1;
    RateLimitBucket nanReset
        = exhausted(QStringLiteral("broken"), Timestamp::fromReferenceSeconds(std::nan("")));

    QTest::newRow("empty") << QList<RateLimitBucket>() << "";
    QTest::newRow("none blocked") << QList<RateLimitBucket>{unblocked} << "";
    QTest::newRow("earlier reset wins")
        << QList<RateLimitBucket>{exhausted("a", tenOhFive), exhausted("b", tenOhOne)} << "b";
    QTest::newRow("earlier reset wins, other order")
        << QList<RateLimitBucket>{exhausted("b", tenOhOne), exhausted("a", tenOhFive)} << "b";
    QTest::newRow("no reset times keep their order")
        << QList<RateLimitBucket>{exhausted("x", std::nullopt), exhausted("y", std::nullopt)} << "x";
    QTest::newRow("equal resets keep their order")
        << QList<RateLimitBucket>{exhausted("x", tenOhOne), exhausted("y", tenOhOne)} << "x";
    // The wait would be over in 30 seconds, yet without a reset time the bucket ranks behind one
    // that resets in an hour.
    QTest::newRow("retry wait without reset ranks after an exhausted quota")
        << QList<RateLimitBucket>{retryOnly, exhausted("core", now + 3600)} << "core";
    QTest::newRow("retry wait ranks by its reset")
        << QList<RateLimitBucket>{retryWithReset, exhausted("core", now + 3600)} << "core";
    QTest::newRow("unblocked bucket with the earliest reset is passed over")
        << QList<RateLimitBucket>{unblocked, exhausted("core", tenOhFive)} << "core";
    // The reset lies 1e9 seconds beyond distantFuture, so replacing a missing reset with
    // distantFuture when sorting would wrongly put x first.
    QTest::newRow("far reset still ranks before an unknown one") << QList<RateLimitBucket>{
        exhausted("x", std::nullopt),
        exhausted("y", Timestamp::distantFuture() + 1e9)} << "y";
    // Nothing compares less than NaN, so a simple minimum search starting at this first bucket
    // would never move on to core.
    QTest::newRow("reset that is no number counts as unknown")
        << QList<RateLimitBucket>{nanReset, exhausted("later", std::nullopt), exhausted("core", tenOhFive)}
        << "core";
}

void RateLimitTests::currentBlocker()
{
    QFETCH(QList<RateLimitBucket>, buckets);
    QFETCH(QString, blocker);
    const RateLimitSnapshot snapshot{buckets, now};
    const std::optional<RateLimitBucket> result = snapshot.currentBlocker(now);
    QCOMPARE(result.has_value(), !blocker.isEmpty());
    if (result) {
        QCOMPARE(result->resource, blocker);
    }
}

void RateLimitTests::bucketJson()
{
    const RateLimitBucket bare = bucket(QStringLiteral("core"));
    // Unset optionals are left out and not written as null. QJsonObject returns its keys sorted,
    // so the expected list must be sorted as well.
    QCOMPARE(bare.toJson().keys(), (QStringList{"resource", "updatedAt"}));
    QCOMPARE(RateLimitBucket::fromJson(parseJson(serializeJson(bare.toJson()))), bare);

    RateLimitBucket full = bucket(QStringLiteral("slack:chat.postMessage"));
    // This value has no exact double, so the round trip holds only if the number stays an integer
    // all the way through writing and parsing.
    full.limit = std::numeric_limits<qint64>::max();
    full.remaining = -3;
    full.used = 7;
    full.resetAt = now + 12.5;
    full.retryAfter = 1.25;
    full.lastError = QStringLiteral("ratelimited");
    const QJsonObject json = full.toJson();
    // Two required members plus the six optionals set above.
    QCOMPARE(json.size(), 8);
    QCOMPARE(RateLimitBucket::fromJson(parseJson(serializeJson(json))), full);

    // Null reads like an absent optional, and the unknown member "extra" is ignored.
    const RateLimitBucket nulls = RateLimitBucket::fromJson(
        parseJson(R"({"resource":"core","updatedAt":5,"limit":null,"retryAfter":null,"extra":true})"));
    QVERIFY(!nulls.limit && !nulls.retryAfter);
}

// Only resource and updatedAt are required. Numbers are not coerced: 1.5 is not cut down to 1, and
// the text "60" is not taken as a wait.
void RateLimitTests::bucketReadingFailures_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("message");

    QTest::newRow("no resource") << QByteArray(R"({"updatedAt":1})") << "$.resource: missing String";
    QTest::newRow("no time") << QByteArray(R"({"resource":"core"})") << "$.updatedAt: missing Date";
    QTest::newRow("fractional remaining")
        << QByteArray(R"({"resource":"core","updatedAt":1,"remaining":1.5})")
        << "$.remaining: expected Int64";
    QTest::newRow("retry as text") << QByteArray(R"({"resource":"core","updatedAt":1,"retryAfter":"60"})")
                                   << "$.retryAfter: expected Double";
}

void RateLimitTests::bucketReadingFailures()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, message);
    try {
        RateLimitBucket::fromJson(parseJson(json));
        // Reached only if reading succeeded; without it a reader that accepts bad input would pass
        // unnoticed.
        QFAIL("the bucket was read");
    } catch (const DecodingError& error) {
        QCOMPARE(error.errorDescription(), message);
    }
}

void RateLimitTests::snapshotJson()
{
    const RateLimitSnapshot snapshot{{exhausted("core", now + 5), bucket(QStringLiteral("slack"))}, now};
    const RateLimitSnapshot back = RateLimitSnapshot::fromJson(parseJson(serializeJson(snapshot.toJson())));
    QCOMPARE(back, snapshot);
    // Both members are required: an absent bucket list is an error and is not read as an empty
    // one.
    QVERIFY_THROWS_EXCEPTION(DecodingError, RateLimitSnapshot::fromJson(parseJson(R"({"buckets":[]})")));
    QVERIFY_THROWS_EXCEPTION(DecodingError, RateLimitSnapshot::fromJson(parseJson(R"({"updatedAt":1})")));
    // One bad bucket fails the whole snapshot, and the path gives its zero-based index, so the
    // second entry is [1].
    try {
        RateLimitSnapshot::fromJson(
            parseJson(R"({"updatedAt":1,"buckets":[{"resource":"core","updatedAt":1},{}]})"));
        QFAIL("the snapshot was read");
    } catch (const DecodingError& error) {
        QCOMPARE(error.errorDescription(), QStringLiteral("$.buckets[1].resource: missing String"));
    }
}

// Runs on a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(RateLimitTests)
#include "tst_rate_limits.moc"
