/*
 * Checks from which time on a poll looks for events, and how the records kept between polls are
 * written and read. The first tests give a cursor a last poll time and entries per kind, then
 * compare the two baselines it derives. The others send the cursor, the GitHub checkpoint and its
 * smaller records through JSON text and back, and pin which members may be missing and which make
 * reading fail. Documents in earlier shapes must stay readable without gaining members when
 * written again. Each test builds its own records, so they do not depend on one another.
 */
#include "Foundation/Json.h"
#include "Models/GitHubPollCheckpoint.h"
#include "Models/PollCursor.h"

#include <QJsonArray>
#include <QtTest>

using namespace tarnwhistle;

namespace {

// Seconds, the unit in which times are added and subtracted here: 7 * 86400 = 604800.
constexpr double week = 604800;
constexpr double day = 86400;

// A fixed moment, passed in explicitly, keeps the baseline rows independent of the system clock.
const Timestamp now = Timestamp::fromUnixSeconds(1'800'000'000);

// Returns the error text, or "<read>" when reading succeeds. That marker equals none of the
// expected messages, which start with "$", so an unexpected success shows as a plain mismatch.
QString failureOf(const QByteArray& json)
{
    try {
        PollCursor::fromJson(parseJson(json));
    } catch (const DecodingError& error) {
        return error.errorDescription();
    }
    return QStringLiteral("<read>");
}

} // namespace

class PollCursorTests : public QObject {
    Q_OBJECT

private slots:
    void baselines_data();
    void baselines();
    void baselinesReadTheSystemClockByDefault();

    void emptyCursorIsOneKeyAndRoundTrips();
    void lastSeenIsFlatPairs();
    void laterPairOfOneKindWins();
    void cursorReadingFailures_data();
    void cursorReadingFailures();

    void scopeRawValues();
    void checkpointJson();
    void checkpointNeedsBothScopes();
    void checkpointKeepsWhenEachRepositoryWasRead();
    void checkpointKeepsWhereAnUnfinishedReadStopped();
    void accessByScopeTouchesOneMember();
};

// The rows fix the rule for both baselines. An entry for the kind wins outright. Without one, the
// search baseline is the earlier of the last poll and now minus the look-back, and the plain
// baseline is the last poll, or now minus the look-back if there was none.
void PollCursorTests::baselines_data()
{
    QTest::addColumn<std::optional<Timestamp>>("lastPoll");
    QTest::addColumn<std::optional<Timestamp>>("entry");
    QTest::addColumn<double>("lookback");
    QTest::addColumn<Timestamp>("search");
    QTest::addColumn<Timestamp>("plain");

    const std::optional<Timestamp> none;
    QTest::newRow("empty cursor") << none << none << week << now - week << now - week;
    QTest::newRow("entry 30 days old") << std::optional(now - week) << std::optional(now - 30 * day) << week
                                       << now - 30 * day << now - 30 * day;
    // The entry is taken as it is and not capped at now.
    QTest::newRow("entry later than now")
        << std::optional(now - 3600) << std::optional(now + 60) << week << now + 60 << now + 60;
    // Here the two part ways: the plain baseline follows the poll an hour back, while the search
    // baseline still covers the whole week.
    QTest::newRow("poll an hour ago")
        << std::optional(now - 3600) << none << week << now - week << now - 3600;
    // Ten days is longer than the week of look-back, so the search baseline reaches back to the
    // poll and leaves no gap.
    QTest::newRow("poll ten days ago")
        << std::optional(now - 10 * day) << none << week << now - 10 * day << now - 10 * day;
    QTest::newRow("poll exactly at window start")
        << std::optional(now - week) << none << week << now - week << now - week;
    // Half a second inside the window is enough to move the plain baseline while the search
    // baseline stays at the window's start.
    QTest::newRow("poll just inside window")
        << std::optional(now - week + 0.5) << none << week << now - week << now - week + 0.5;
    QTest::newRow("poll in the future")
        << std::optional(now + 100) << none << week << now - week << now + 100;
    QTest::newRow("negative look-back reaches ahead") << none << none << -60.0 << now + 60 << now + 60;
    QTest::newRow("zero look-back") << none << none << 0.0 << now << now;
    // The distant past is a real value and not a missing one, so it counts as the last poll and
    // the look-back does not replace it.
    QTest::newRow("unknown poll time") << std::optional(Timestamp::distantPast()) << none << week
                                       << Timestamp::distantPast() << Timestamp::distantPast();
}

void PollCursorTests::baselines()
{
    QFETCH(std::optional<Timestamp>, lastPoll);
    QFETCH(std::optional<Timestamp>, entry);
    QFETCH(double, lookback);
    QFETCH(Timestamp, search);
    QFETCH(Timestamp, plain);

    PollCursor cursor{lastPoll, {}};
    // An entry of another kind plays no part.
    cursor.lastSeenByKind.insert(NotificationKind::slackMention, now - 1);
    // An empty column means that the cursor has no entry for this kind, not an entry with an empty
    // time.
    if (entry) {
        cursor.lastSeenByKind.insert(NotificationKind::mention, *entry);
    }
    QCOMPARE(cursor.searchEventBaseline(NotificationKind::mention, lookback, now), search);
    QCOMPARE(cursor.baseline(NotificationKind::mention, lookback, now), plain);
}

void PollCursorTests::baselinesReadTheSystemClockByDefault()
{
    const PollCursor cursor;
    // The clock moves on between the calls, so no exact value can be expected. Reading it before
    // and after gives bounds, and each baseline must lie between them, both shifted back by a
    // week.
    const Timestamp before = Timestamp::now();
    const Timestamp search = cursor.searchEventBaseline(NotificationKind::workflowFailed, week);
    const Timestamp plain = cursor.baseline(NotificationKind::workflowFailed, week);
    const Timestamp after = Timestamp::now();
    QVERIFY(before - week <= search && search <= after - week);
    QVERIFY(before - week <= plain && plain <= after - week);
}

void PollCursorTests::emptyCursorIsOneKeyAndRoundTrips()
{
    const PollCursor empty;
    const QJsonObject json = empty.toJson();
    // The map is written even when empty, because reading fails without it, while a missing poll
    // time is just left out.
    QCOMPARE(json.keys(), QStringList{"lastSeenByKind"});
    QCOMPARE(json.value("lastSeenByKind").toArray(), QJsonArray());
    QCOMPARE(PollCursor::fromJson(parseJson(serializeJson(json))), empty);
}

void PollCursorTests::lastSeenIsFlatPairs()
{
    PollCursor cursor{Timestamp::fromReferenceSeconds(99.75), {}};
    cursor.lastSeenByKind.insert(NotificationKind::mention, Timestamp::fromReferenceSeconds(1.5));
    cursor.lastSeenByKind.insert(NotificationKind::slackMention, Timestamp::fromReferenceSeconds(2));
    const QJsonObject json = cursor.toJson();
    QCOMPARE(json.value("lastSuccessfulPollAt").toDouble(), 99.75);
    // The map becomes one flat array, here ["mention",1.5,"slackMention",2]: kinds at even
    // positions, each followed by its time.
    const QJsonArray pairs = json.value("lastSeenByKind").toArray();
    QCOMPARE(pairs.size(), 4);
    QCOMPARE(pairs.at(0).toString(), QStringLiteral("mention"));
    QCOMPARE(pairs.at(1).toDouble(), 1.5);
    QCOMPARE(pairs.at(2).toString(), QStringLiteral("slackMention"));
    QCOMPARE(pairs.at(3).toDouble(), 2.0);
    QCOMPARE(PollCursor::fromJson(parseJson(serializeJson(json))), cursor);

    // The order of the pairs carries no meaning.
    const PollCursor reversed = PollCursor::fromJson(
        parseJson(R"({"lastSuccessfulPollAt":99.75,"lastSeenByKind":["slackMention",2,"mention",1.5]})"));
    QCOMPARE(reversed, cursor);
}

// Pairs are taken from left to right and a repeated kind overwrites its earlier time. So mention
// ends at 5, not at the later time 10, and two kinds remain. The unknown member "other" does no
// harm.
void PollCursorTests::laterPairOfOneKindWins()
{
    const PollCursor cursor = PollCursor::fromJson(
        parseJson(R"({"lastSeenByKind":["mention",10,"workflowFailed",3,"mention",5],"other":1})"));
    QCOMPARE(cursor.lastSeenByKind.size(), 2);
    QCOMPARE(cursor.lastSeenByKind.value(NotificationKind::mention), Timestamp::fromReferenceSeconds(5));
    QVERIFY(!cursor.lastSuccessfulPollAt.has_value());
}

// An index in a message counts elements of the flat array, not pairs: [2] is the kind of the
// second pair and [1] the time of the first.
void PollCursorTests::cursorReadingFailures_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("message");

    QTest::newRow("no map") << QByteArray(R"({"lastSuccessfulPollAt":1})")
                            << "$.lastSeenByKind: missing Array";
    QTest::newRow("null map") << QByteArray(R"({"lastSeenByKind":null})")
                              << "$.lastSeenByKind: missing Array";
    QTest::newRow("map as object") << QByteArray(R"({"lastSeenByKind":{"mention":1}})")
                                   << "$.lastSeenByKind: expected Array";
    // An odd number of elements rejects the whole array; the lone kind at the end is not dropped
    // silently.
    QTest::newRow("three elements") << QByteArray(R"({"lastSeenByKind":["mention",1,"slackMention"]})")
                                    << "$.lastSeenByKind: expected Array of kind and time pairs";
    QTest::newRow("key with capital") << QByteArray(R"({"lastSeenByKind":["Mention",1]})")
                                      << "$.lastSeenByKind[0]: expected NotificationKind";
    QTest::newRow("key as number") << QByteArray(R"({"lastSeenByKind":["mention",1,2,3]})")
                                   << "$.lastSeenByKind[2]: expected String";
    QTest::newRow("value as text") << QByteArray(R"({"lastSeenByKind":["mention","2024-05-01T00:00:00Z"]})")
                                   << "$.lastSeenByKind[1]: expected Date";
    // Inside a pair, null is a value of the wrong type. Only for the array as a whole does null
    // count as missing.
    QTest::newRow("value null") << QByteArray(R"({"lastSeenByKind":["mention",null]})")
                                << "$.lastSeenByKind[1]: expected Date";
    QTest::newRow("poll time as text") << QByteArray(R"({"lastSuccessfulPollAt":"x","lastSeenByKind":[]})")
                                       << "$.lastSuccessfulPollAt: expected Date";
    QTest::newRow("not an object") << QByteArray(R"([])") << "$: expected Object";
}

void PollCursorTests::cursorReadingFailures()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, message);
    QCOMPARE(failureOf(json), message);
}

void PollCursorTests::scopeRawValues()
{
    const QList<GitHubNotificationPollScope> expected{
        GitHubNotificationPollScope::state, GitHubNotificationPollScope::conversations};
    QCOMPARE(allCases<GitHubNotificationPollScope>(), expected);
    // Matching is exact, as the refused "State" below shows.
    QCOMPARE(fromRawValue<GitHubNotificationPollScope>(u"conversations"),
        std::optional(GitHubNotificationPollScope::conversations));
    QVERIFY(!fromRawValue<GitHubNotificationPollScope>(u"State").has_value());
    QCOMPARE(writeJson(GitHubNotificationPollScope::state), QJsonValue(QStringLiteral("state")));
    // Adding the same scope twice leaves one element, so a set can record which scopes are done.
    const QSet<GitHubNotificationPollScope> completed{
        GitHubNotificationPollScope::state, GitHubNotificationPollScope::state};
    QCOMPARE(completed.size(), 1);
}

void PollCursorTests::checkpointJson()
{
    const GitHubPollCheckpoint empty;
    const QJsonObject emptyJson = empty.toJson();
    // Both scopes are written even when they hold nothing, because a checkpoint without one of
    // them cannot be read back.
    QCOMPARE(emptyJson.keys(), (QStringList{"conversations", "state"}));
    QVERIFY(emptyJson.value("state").toObject().isEmpty());
    QVERIFY(emptyJson.value("conversations").toObject().isEmpty());
    QCOMPARE(GitHubPollCheckpoint::fromJson(parseJson(R"({"state":{},"conversations":{}})")), empty);

    GitHubPollCheckpoint full;
    // The first value is lastAttemptAt and the second lastSuccessfulAt. Both are timestamps, so
    // swapping them would compile.
    full.state = {Timestamp::fromReferenceSeconds(10), Timestamp::fromReferenceSeconds(9)};
    full.conversations.lastAttemptAt = Timestamp::fromReferenceSeconds(20.5);
    const QJsonObject json = full.toJson();
    QCOMPARE(json.value("conversations").toObject().keys(), QStringList{"lastAttemptAt"});
    QCOMPARE(GitHubPollCheckpoint::fromJson(parseJson(serializeJson(json))), full);

    // A null time reads as no time and the unknown member "x" is ignored, so the conversations
    // scope equals a freshly made one.
    const GitHubPollCheckpoint nulls = GitHubPollCheckpoint::fromJson(
        parseJson(R"({"state":{"lastAttemptAt":null,"lastSuccessfulAt":3},"conversations":{"x":1}})"));
    QVERIFY(!nulls.state.lastAttemptAt.has_value());
    QCOMPARE(nulls.state.lastSuccessfulAt, std::optional(Timestamp::fromReferenceSeconds(3)));
    QCOMPARE(nulls.conversations, GitHubPollScopeCheckpoint());
}

void PollCursorTests::checkpointKeepsWhenEachRepositoryWasRead()
{
    // Written before repositories were told apart: every repository counts as read at the scope's
    // last success, and none when it never succeeded.
    const GitHubPollCheckpoint earlier
        = GitHubPollCheckpoint::fromJson(parseJson(R"({"state":{"lastSuccessfulAt":3},"conversations":{}})"));
    QVERIFY(!earlier.state.lastSuccessfulAtByRepository);
    QCOMPARE(earlier.state.lastSuccessfulAtOf(QStringLiteral("a/b")),
        std::optional(Timestamp::fromReferenceSeconds(3)));
    QCOMPARE(earlier.conversations.lastSuccessfulAtOf(QStringLiteral("a/b")), std::optional<Timestamp>());
    // Writing an older checkpoint again must not invent the map: its absence is what makes the
    // scope's time apply to all repositories.
    QVERIFY(!earlier.toJson().value("state").toObject().contains("lastSuccessfulAtByRepository"));

    GitHubPollCheckpoint checkpoint = earlier;
    checkpoint.state.lastSuccessfulAtByRepository
        = QMap<QString, Timestamp>{{QStringLiteral("a/b"), Timestamp::fromReferenceSeconds(5)}};
    // The entry is stored as "a/b" and still found as "A/B", so the lookup ignores case. Its own
    // time, 5, goes before the scope's 3.
    QCOMPARE(checkpoint.state.lastSuccessfulAtOf(QStringLiteral("A/B")),
        std::optional(Timestamp::fromReferenceSeconds(5)));
    // Once the map exists, a repository that is not in it counts as never read. Falling back to
    // the scope's 3 would pass it off as read.
    QCOMPARE(checkpoint.state.lastSuccessfulAtOf(QStringLiteral("a/c")), std::optional<Timestamp>());
    const QJsonObject json = checkpoint.toJson();
    QCOMPARE(json.value("state").toObject().value("lastSuccessfulAtByRepository").toObject(),
        (QJsonObject{{QStringLiteral("a/b"), 5}}));
    QCOMPARE(GitHubPollCheckpoint::fromJson(parseJson(serializeJson(json))), checkpoint);

    // The owed workflow runs are a record of their own, which an older checkpoint reader never sees.
    const GitHubOwedWorkflowRuns owed{{{QStringLiteral("a/b"), Timestamp::fromReferenceSeconds(4)}}};
    QCOMPARE(owed.toJson(),
        (QJsonObject{{QStringLiteral("sinceByRepository"), QJsonObject{{QStringLiteral("a/b"), 4}}}}));
    QCOMPARE(GitHubOwedWorkflowRuns::fromJson(parseJson(serializeJson(owed.toJson()))), owed);
    // Unlike the map in the checkpoint, sinceByRepository is required, so an empty object is an
    // error and not a record without debts.
    QVERIFY_THROWS_EXCEPTION(DecodingError, GitHubOwedWorkflowRuns::fromJson(parseJson(R"({})")));
}

void PollCursorTests::checkpointKeepsWhereAnUnfinishedReadStopped()
{
    // Written before reads were left unfinished: none is.
    const GitHubPollCheckpoint earlier = GitHubPollCheckpoint::fromJson(
        parseJson(R"({"state":{},"conversations":{"lastSuccessfulAt":3,"owedRepositories":["a/b"]}})"));
    QVERIFY(earlier.conversations.unfinishedReads.isEmpty());
    // An empty map is not written, so the member appears only when a read was left unfinished.
    QVERIFY(!earlier.toJson().value("conversations").toObject().contains("unfinishedReads"));

    GitHubPollCheckpoint checkpoint = earlier;
    // The values fill began, searchesUpTo and listsBefore in that order, as the JSON below shows.
    // searchesUpTo maps names to times, listsBefore maps names to texts, and those texts have to
    // come back unchanged.
    checkpoint.conversations.unfinishedReads.insert(QStringLiteral("a/b"),
        {Timestamp::fromReferenceSeconds(2),
            {{QStringLiteral("issueMentions"), Timestamp::fromReferenceSeconds(1)}},
            {{QStringLiteral("comments:I_1"), QStringLiteral("Y3Vyc29y")}}});
    const QJsonObject json = checkpoint.toJson();
    QCOMPARE(json.value("conversations").toObject().value("unfinishedReads").toObject(),
        (QJsonObject{{QStringLiteral("a/b"),
            QJsonObject{{QStringLiteral("began"), 2},
                {QStringLiteral("searchesUpTo"), QJsonObject{{QStringLiteral("issueMentions"), 1}}},
                {QStringLiteral("listsBefore"),
                    QJsonObject{{QStringLiteral("comments:I_1"), QStringLiteral("Y3Vyc29y")}}}}}}));
    QCOMPARE(GitHubPollCheckpoint::fromJson(parseJson(serializeJson(json))), checkpoint);
    // Only where it began is needed; a read with nothing left names nothing more.
    QCOMPARE(GitHubUnfinishedRead::fromJson(parseJson(R"({"began":5})")),
        (GitHubUnfinishedRead{Timestamp::fromReferenceSeconds(5)}));
    // Without began the record is refused, even though its other two members may be missing.
    QVERIFY_THROWS_EXCEPTION(DecodingError, GitHubUnfinishedRead::fromJson(parseJson(R"({})")));
}

// A scope may be empty but neither absent nor null, and a time of the wrong type inside a scope
// fails the whole checkpoint. The checks demand a DecodingError; another kind of exception would
// not pass.
void PollCursorTests::checkpointNeedsBothScopes()
{
    QVERIFY_THROWS_EXCEPTION(DecodingError, GitHubPollCheckpoint::fromJson(parseJson(R"({"state":{}})")));
    QVERIFY_THROWS_EXCEPTION(
        DecodingError, GitHubPollCheckpoint::fromJson(parseJson(R"({"state":{},"conversations":null})")));
    QVERIFY_THROWS_EXCEPTION(DecodingError,
        GitHubPollCheckpoint::fromJson(parseJson(R"({"state":{"lastAttemptAt":"x"},"conversations":{}})")));
}

void PollCursorTests::accessByScopeTouchesOneMember()
{
    GitHubPollCheckpoint checkpoint;
    // On a checkpoint that is not const, the index operator gives access to the member itself, so
    // the assignment lands in conversations and must leave state at its defaults.
    checkpoint[GitHubNotificationPollScope::conversations]
        = {Timestamp::fromReferenceSeconds(1), std::nullopt};
    QCOMPARE(checkpoint.state, GitHubPollScopeCheckpoint());
    QCOMPARE(checkpoint.conversations.lastAttemptAt, std::optional(Timestamp::fromReferenceSeconds(1)));

    checkpoint[GitHubNotificationPollScope::state].lastSuccessfulAt = Timestamp::fromReferenceSeconds(2);
    QCOMPARE(checkpoint.state.lastSuccessfulAt, std::optional(Timestamp::fromReferenceSeconds(2)));
    // Setting one time in the state scope may not disturb what was stored in conversations before.
    QCOMPARE(checkpoint.conversations,
        (GitHubPollScopeCheckpoint{Timestamp::fromReferenceSeconds(1), std::nullopt}));

    // Going through a const reference selects the const form of the index operator. What it yields
    // is stored in a separate object, so changing that copy leaves the checkpoint as it was.
    const GitHubPollCheckpoint& constant = checkpoint;
    GitHubPollScopeCheckpoint copy = constant[GitHubNotificationPollScope::state];
    copy.lastAttemptAt = Timestamp::fromReferenceSeconds(3);
    QVERIFY(!checkpoint.state.lastAttemptAt.has_value());
}

// Supplies this file's own main function, so it has to be built as a program separate from other
// tests that do the same.
QTEST_GUILESS_MAIN(PollCursorTests)
#include "tst_poll_cursor.moc"
