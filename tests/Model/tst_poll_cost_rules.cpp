/*
 * Pins down the pure rules that decide what polling costs and when it happens: which GitHub API to
 * name for a rate limit, how many requests a poll used, which scopes are due, how cost estimates
 * are learned and combined, and how long to wait for a keyring retry or a Slack message. The
 * helpers build buckets, snapshots and checkpoints around one fixed time, so results don't depend
 * on the clock. Each test slot is fed by the slot of the same name ending in _data, and the rows
 * concentrate on boundaries, rounding and overflow.
 */
#include "Model/PollCostRules.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <optional>

using namespace tarnwhistle;

namespace {

// Ages and reset times are offsets from this instant, which is also passed to the rules as the
// current time.
const Timestamp now = Timestamp::fromUnixSeconds(1'800'000'000);
constexpr qint64 maxCount = std::numeric_limits<qint64>::max();

// A bucket with quota left, so it doesn't block. The used count is set on its own and need not
// match limit minus remaining; left out, it means the count is unknown.
RateLimitBucket bucket(const QString& resource, std::optional<qint64> used = std::nullopt)
{
    RateLimitBucket result;
    result.resource = resource;
    result.limit = 5000;
    result.remaining = 4000;
    result.used = used;
    result.updatedAt = now - 60;
    return result;
}

// An exhausted quota; without a reset time it stays blocked.
RateLimitBucket exhausted(const QString& resource, std::optional<Timestamp> resetAt = std::nullopt)
{
    // Zero remaining is what blocks; a reset time before now lifts the block even though remaining
    // is still zero.
    RateLimitBucket result = bucket(resource);
    result.remaining = 0;
    result.resetAt = resetAt;
    return result;
}

RateLimitSnapshot snapshot(QList<RateLimitBucket> buckets)
{
    return {std::move(buckets), now};
}

// QTest requires a row value to have exactly its column's type, so the snapshot is wrapped in the
// optional that the "before" column declares.
std::optional<RateLimitSnapshot> earlier(QList<RateLimitBucket> buckets)
{
    return snapshot(std::move(buckets));
}

// Without an age both times stay unset, which the due rules treat as never attempted. With one,
// the attempt also counts as successful.
GitHubPollScopeCheckpoint attempted(std::optional<double> secondsAgo)
{
    GitHubPollScopeCheckpoint checkpoint;
    if (secondsAgo) {
        checkpoint.lastAttemptAt = now - *secondsAgo;
        checkpoint.lastSuccessfulAt = now - *secondsAgo;
    }
    return checkpoint;
}

} // namespace

class PollCostRulesTests : public QObject {
    Q_OBJECT

private slots:
    void rateLimitAPIName_data()
    {
        QTest::addColumn<QList<RateLimitBucket>>("buckets");
        QTest::addColumn<QString>("name");

        QTest::newRow("no buckets") << QList<RateLimitBucket>{} << "GitHub API";
        QTest::newRow("only other services' buckets, blocked")
            << QList{exhausted("slack"), exhausted("googleChat:spaces.messages.list")} << "GitHub API";
        QTest::newRow("nothing blocked and no GraphQL bucket") << QList{bucket("core")} << "GitHub API";
        // A blocked bucket is looked for first, and GraphQL's presence matters only when none is
        // blocked; its earlier place in the list doesn't help it.
        QTest::newRow("blocked search beats GraphQL")
            << QList{bucket("graphql"), exhausted("search")} << "GitHub Search API";
        // Among blocked buckets list order decides: core precedes search, so REST is named.
        QTest::newRow("first blocked of several")
            << QList{bucket("graphql"), exhausted("core"), exhausted("search")} << "GitHub REST API";
        QTest::newRow("GraphQL named in any case")
            << QList{bucket("core"), bucket("GraphQL")} << "GitHub GraphQL API";
        QTest::newRow("a blocked Slack bucket is not GitHub's")
            << QList{exhausted("slack"), bucket("graphql")} << "GitHub GraphQL API";
        // The reset time lies one second in the past, so core is skipped and the GraphQL bucket
        // gives the name.
        QTest::newRow("an exhausted quota that has reset no longer blocks")
            << QList{exhausted("core", now - 1), bucket("graphql")} << "GitHub GraphQL API";
    }

    void rateLimitAPIName()
    {
        QFETCH(QList<RateLimitBucket>, buckets);
        QTEST(gitHubRateLimitAPIName(snapshot(buckets), now), "name");
    }

    void observedCost_data()
    {
        QTest::addColumn<NotificationSource>("source");
        QTest::addColumn<std::optional<RateLimitSnapshot>>("before");
        QTest::addColumn<QList<RateLimitBucket>>("after");
        QTest::addColumn<std::optional<qint64>>("cost");

        const auto github = NotificationSource::github;
        // Shared by the rows that vary only the earlier snapshot: core stands at 14 used.
        const QList after{bucket("core", 14)};
        // An empty optional means no cost could be observed, which is different from a cost of
        // zero.
        QTest::newRow("no earlier snapshot")
            << github << std::optional<RateLimitSnapshot>() << after << std::optional<qint64>();
        QTest::newRow("earlier snapshot without buckets")
            << github << earlier({}) << after << std::optional<qint64>();
        QTest::newRow("one counter rose")
            << github << earlier({bucket("core", 10)}) << after << std::optional<qint64>(4);
        // Buckets are matched by resource, not position: core gives 14 - 10 = 4 and graphql 103 -
        // 100 = 3, together 7.
        QTest::newRow("counters of several resources add up")
            << github << earlier({bucket("graphql", 100), bucket("core", 10)})
            << QList{bucket("core", 14), bucket("graphql", 103)} << std::optional<qint64>(7);
        // 35 after 40 can't be a rise within one window, and the requests made before the reset
        // are unknown, so nothing is reported rather than -5.
        QTest::newRow("a counter that went down began a new window")
            << github << earlier({bucket("core", 40)}) << QList{bucket("core", 35)}
            << std::optional<qint64>();
        // Core's drop adds nothing instead of subtracting 5, leaving graphql's 8 - 5 = 3.
        QTest::newRow("a new window does not cancel another counter's rise")
            << github << earlier({bucket("core", 40), bucket("graphql", 5)})
            << QList{bucket("core", 35), bucket("graphql", 8)} << std::optional<qint64>(3);
        // No rise gives an empty result, not 0.
        QTest::newRow("unchanged counters")
            << github << earlier({bucket("core", 14)}) << after << std::optional<qint64>();
        QTest::newRow("count unknown before")
            << github << earlier({bucket("core")}) << after << std::optional<qint64>();
        QTest::newRow("count unknown after")
            << github << earlier({bucket("core", 10)}) << QList{bucket("core")} << std::optional<qint64>();
        QTest::newRow("resource seen only after")
            << github << earlier({bucket("graphql", 1)}) << after << std::optional<qint64>();
        QTest::newRow("another service's counters are not GitHub's")
            << github << earlier({bucket("slack", 5)}) << QList{bucket("slack", 9)}
            << std::optional<qint64>();
        // Only 9 - 5 = 4 counts; core's rise of 49 belongs to GitHub and is left out.
        QTest::newRow("Slack counts its own method buckets")
            << NotificationSource::slack
            << earlier({bucket("slack:conversations.history", 5), bucket("core", 1)})
            << QList{bucket("slack:conversations.history", 9), bucket("core", 50)}
            << std::optional<qint64>(4);
        // A snapshot holds one bucket per resource when it comes from the store; one put
        // together elsewhere may not, and then the first of each resource counts, once.
        QTest::newRow("repeated resource before: the first counts")
            << github << earlier({bucket("core", 10), bucket("core", 13)}) << after
            << std::optional<qint64>(4);
        // 14 - 10 = 4; the second core bucket would otherwise add another 20.
        QTest::newRow("repeated resource after: counted once, the first")
            << github << earlier({bucket("core", 10)}) << QList{bucket("core", 14), bucket("core", 30)}
            << std::optional<qint64>(4);
        // The core difference is twice maxCount, beyond qint64, so it has to be capped. Adding
        // graphql's 5 to the capped value must not wrap either.
        QTest::newRow("a jump too large to hold stops at the largest count")
            << github << earlier({bucket("core", -maxCount), bucket("graphql", 0)})
            << QList{bucket("core", maxCount), bucket("graphql", 5)} << std::optional<qint64>(maxCount);
    }

    void observedCost()
    {
        QFETCH(NotificationSource, source);
        QFETCH(std::optional<RateLimitSnapshot>, before);
        QFETCH(QList<RateLimitBucket>, after);
        QTEST(observedRateLimitCost(source, before, snapshot(after)), "cost");
    }

    void scopesDue_data()
    {
        // Ages are seconds before now, with an empty value for never attempted; stateDelay is the
        // delay the polling cadence asks for.
        QTest::addColumn<std::optional<double>>("stateAgo");
        QTest::addColumn<std::optional<double>>("conversationsAgo");
        QTest::addColumn<bool>("force");
        QTest::addColumn<double>("stateDelay");
        QTest::addColumn<QStringList>("due");

        using Ago = std::optional<double>;
        const QStringList both{"state", "conversations"};
        const QStringList state{"state"};
        const QStringList conversations{"conversations"};
        QTest::newRow("never attempted") << Ago() << Ago() << false << 300.0 << both;
        QTest::newRow("forced right after an attempt") << Ago(1) << Ago(1) << true << 300.0 << both;
        // The requested 60 s is raised to the 300 s floor, so an age of 299 s is too early.
        QTest::newRow("state waits at least 300 s") << Ago(299) << Ago(10) << false << 60.0 << QStringList{};
        QTest::newRow("state due at exactly 300 s") << Ago(300) << Ago(10) << false << 60.0 << state;
        // The slack is under one second: 299.5 s passes while 299 s in the row above does not, so
        // a timer firing slightly early doesn't lose its turn.
        QTest::newRow("state due within a second of 300 s")
            << Ago(299.5) << Ago(10) << false << 60.0 << state;
        // Above the floor the cadence delay itself applies: 599 s is short of 600 s.
        QTest::newRow("state waits out a longer cadence delay")
            << Ago(599) << Ago(10) << false << 600.0 << QStringList{};
        QTest::newRow("state due when the cadence delay has passed")
            << Ago(600) << Ago(10) << false << 600.0 << state;
        // Conversations have their own fixed interval, tested here with state attempted 10 s ago
        // so that only one scope can be due.
        QTest::newRow("conversations due at exactly 3600 s")
            << Ago(10) << Ago(3600) << false << 300.0 << conversations;
        QTest::newRow("conversations due within a second of 3600 s")
            << Ago(10) << Ago(3599.5) << false << 300.0 << conversations;
        QTest::newRow("conversations not due at 3599 s")
            << Ago(10) << Ago(3599) << false << 300.0 << QStringList{};
        QTest::newRow("conversations never attempted") << Ago(10) << Ago() << false << 300.0 << conversations;
        QTest::newRow("both due, state first") << Ago(5000) << Ago(5000) << false << 300.0 << both;
        // Comparisons with NaN are false, so without a fallback such a delay could keep state from
        // ever coming due.
        QTest::newRow("a delay that is no number counts as 300 s")
            << Ago(300) << Ago(10) << false << std::nan("") << state;
    }

    void scopesDue()
    {
        QFETCH(std::optional<double>, stateAgo);
        QFETCH(std::optional<double>, conversationsAgo);
        QFETCH(bool, force);
        QFETCH(double, stateDelay);

        // Both members are built the same way, so the order matters: state first, then
        // conversations.
        const GitHubPollCheckpoint checkpoint{attempted(stateAgo), attempted(conversationsAgo)};
        QStringList due;
        // The scopes are collected in the order returned, so the comparison below checks order as
        // well as membership.
        for (const auto scope : gitHubScopesDue(checkpoint, now, force, stateDelay)) {
            due.append(rawValue(scope));
        }
        QTEST(due, "due");
    }

    void pollRequestCost_data()
    {
        QTest::addColumn<qint64>("state");
        QTest::addColumn<qint64>("conversations");
        QTest::addColumn<qint64>("cost");

        // Conversations are due every 3600 s against 300 s for state, so one state poll carries a
        // twelfth of their cost: 5 + 30/12 = 7.5, rounded up to 8.
        QTest::newRow("learned 5 and 30") << qint64(5) << qint64(30) << qint64(8);
        // Even a share of 1/12 takes a whole request: 1 + 1 = 2.
        QTest::newRow("initial estimates") << qint64(1) << qint64(1) << qint64(2);
        QTest::newRow("a whole twelfth") << qint64(3) << qint64(24) << qint64(5);
        // 25/12 is just over 2 and becomes 3, so 3 + 3 = 6, where 24 gives exactly 2 and a total
        // of 5.
        QTest::newRow("just over a twelfth rounds up") << qint64(3) << qint64(25) << qint64(6);
        QTest::newRow("no conversations cost") << qint64(3) << qint64(0) << qint64(3);
        // The share of 12 is one request, just enough to overflow the sum if it weren't capped.
        QTest::newRow("too large to hold stops at the largest count") << maxCount << qint64(12) << maxCount;
    }

    void pollRequestCost()
    {
        QFETCH(qint64, state);
        QFETCH(qint64, conversations);
        QTEST(gitHubPollRequestCost(state, conversations), "cost");
    }

    void learnedScopeCost_data()
    {
        QTest::addColumn<qint64>("current");
        QTest::addColumn<qint64>("observed");
        QTest::addColumn<qint64>("learned");

        // 9 * 1.25 = 11.25, rounded up to 12. The new estimate comes from the observed count
        // alone; the current one matters only when nothing was observed.
        QTest::newRow("grows by a quarter, rounded up") << qint64(1) << qint64(9) << qint64(12);
        // After a catch-up the quiet polls bring the estimate back to what they cost.
        QTest::newRow("a cheaper poll lowers it to what it cost") << qint64(1250) << qint64(40) << qint64(50);
        QTest::newRow("exact quarter") << qint64(1) << qint64(8) << qint64(10);
        // 1.25 rounds up to 2, so the headroom never vanishes for small counts.
        QTest::newRow("one request still gets headroom") << qint64(1) << qint64(1) << qint64(2);
        // 4 plus a quarter is 5, which happens to equal the current estimate.
        QTest::newRow("the same as the estimate") << qint64(5) << qint64(4) << qint64(5);
        QTest::newRow("a costlier poll raises it") << qint64(5) << qint64(40) << qint64(50);
        // Zero or fewer requests teach nothing, so the estimate of 7 stays instead of dropping to
        // 0.
        QTest::newRow("no request leaves it") << qint64(7) << qint64(0) << qint64(7);
        QTest::newRow("a negative count leaves it") << qint64(7) << qint64(-3) << qint64(7);
        // Adding a quarter to the largest qint64 would overflow, so the result is capped there.
        QTest::newRow("too large to hold stops at the largest count") << qint64(1) << maxCount << maxCount;
    }

    void learnedScopeCost()
    {
        QFETCH(qint64, current);
        QFETCH(qint64, observed);
        QTEST(learnedGitHubScopeCost(current, observed), "learned");
    }

    void keyringRetryDelays_data()
    {
        QTest::addColumn<int>("failedReads");
        QTest::addColumn<double>("delay");
        // The delay starts at 5 s and doubles with each failed read: the sixth gives 5 * 32 = 160.
        QTest::newRow("first") << 1 << 5.0;
        QTest::newRow("second") << 2 << 10.0;
        QTest::newRow("sixth") << 6 << 160.0;
        // Doubling again would give 320, so the 300 s cap takes over from here on.
        QTest::newRow("seventh reaches the cap") << 7 << 300.0;
        QTest::newRow("many") << 1000 << 300.0;
        // Doubling this many times can't be computed directly; the cap has to hold without an
        // overflowing shift or product.
        QTest::newRow("the most an int counts") << std::numeric_limits<int>::max() << 300.0;
    }

    void keyringRetryDelays()
    {
        QFETCH(int, failedReads);
        QTEST(keyringRetryDelay(failedReads), "delay");
    }

    // A message posted just after its channel was read waits for the next poll to read it and to
    // end: a minute where Slack's limit lets one minute's reads take every channel, and two more
    // for each further minute the limit holds a poll up.
    void slackMessageWaitEstimates_data()
    {
        QTest::addColumn<qsizetype>("channels");
        QTest::addColumn<double>("wait");
        // Without channels the estimate is still one minute, not zero.
        QTest::newRow("none") << qsizetype(0) << 60.0;
        QTest::newRow("one") << qsizetype(1) << 60.0;
        QTest::newRow("a minute's reads") << qsizetype(50) << 60.0;
        // 51 reads need a second minute at 50 per minute, so the wait jumps from 60 to 60 + 120 =
        // 180.
        QTest::newRow("one more") << qsizetype(51) << 180.0;
        QTest::newRow("60") << qsizetype(60) << 180.0;
        QTest::newRow("two minutes' reads") << qsizetype(100) << 180.0;
        // Five minutes of reads: 60 for the first and 120 for each of the other four, 540 in all.
        QTest::newRow("250") << qsizetype(250) << 540.0;
    }

    void slackMessageWaitEstimates()
    {
        QFETCH(qsizetype, channels);
        QFETCH(double, wait);
        // The rows fix the exact steps, while the check after it ties them to the limit constant:
        // 250 channels take 300 s to read, within the 540 s estimated.
        QCOMPARE(slackMessageWaitEstimate(channels), wait);
        // However many there are, reading them all at the limit fits in the wait.
        QVERIFY(static_cast<double>(channels) / slackChannelReadsPerMinute * 60 <= wait);
    }
};

QTEST_GUILESS_MAIN(PollCostRulesTests)
#include "tst_poll_cost_rules.moc"
