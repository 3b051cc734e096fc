#include "Model/AppModel.h"

#include "Support/GitHubPagingFixture.h"

#include <QtTest>

#include <algorithm>
#include <cmath>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

const QString& repositoryName = pagingRepositoryName;

QList<QString> sorted(QList<QString> ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Someone else's successful runs of another workflow, numbered upward from `firstID` and created
// five seconds apart from `from` on: they bury older runs without superseding them.
void addOtherRuns(FakeGitHubService& github, qint64 firstID, int count, Timestamp from)
{
    for (int index = 0; index < count; ++index) {
        github.addWorkflowRun(repositoryName,
            {firstID + index, QStringLiteral("Lint"), QStringLiteral("main"), QStringLiteral("push"),
                QStringLiteral("success"), QStringLiteral("carl"), from + 5 * index + 30, from + 5 * index});
    }
}

// The user's run `id` of the build on main, created at `createdAt`: `status` "completed" with a
// failure, or unfinished; "waiting" holds a deployment to production for the user's approval.
FakeGitHubService::WorkflowRun ownRun(
    qint64 id, const QString& status, Timestamp createdAt, Timestamp updatedAt)
{
    return {id, QStringLiteral("Build"), QStringLiteral("main"), QStringLiteral("push"),
        QStringLiteral("failure"), QStringLiteral("octo"), updatedAt, createdAt, status,
        status == QLatin1String("waiting") ? QStringLiteral("production") : QString()};
}

// Whether `model` shows every one of `ids`.
bool showsAll(const AppModel& model, const QList<QString>& ids)
{
    const QList<QString> items = itemIDs(model.inbox().items());
    return std::all_of(ids.cbegin(), ids.cend(), [&items](const QString& id) { return items.contains(id); });
}

// Polls as the loop does, every five minutes, while `model` does not show every one of `ids` and
// fewer than 16 rounds were made; the rounds made since the program started, `rounds` of them
// before, or -1 when a round failed.
int pollUntilShown(PagingFixture& fixture, AppModel& model, const QList<QString>& ids, int rounds)
{
    while (rounds < 16 && !showsAll(model, ids)) {
        fixture.clock.advance(300);
        if (!PagingFixture::polled(model, false)) {
            return -1;
        }
        ++rounds;
    }
    return rounds;
}

} // namespace

// What a GitHub poll reads of searches and conversations larger than one page, through the model
// with the real client and store, and what a clock that ran ahead leaves behind.
class AppModelGitHubPagingTests : public QObject {
    Q_OBJECT

private slots:
    void standingReviewRequestsStayAcrossRounds_data();
    void standingReviewRequestsStayAcrossRounds();
    void eventsBehindAFullPageArrive_data();
    void eventsBehindAFullPageArrive();
    void aClockThatRanAheadHoldsNoSearchBack_data();
    void aClockThatRanAheadHoldsNoSearchBack();
    void whatOneRoundCannotReachArrivesLater_data();
    void whatOneRoundCannotReachArrivesLater();
    void aReplyInAnOldReviewThreadArrives_data();
    void aReplyInAnOldReviewThreadArrives();
    void aFailedRunBehindTheListingsCeilingArrives_data();
    void aFailedRunBehindTheListingsCeilingArrives();
    void aRunSeenRunningIsFollowedUntilItEnds();
    void anApprovalIsJudgedByItsOwnRun_data();
    void anApprovalIsJudgedByItsOwnRun();
};

void AppModelGitHubPagingTests::standingReviewRequestsStayAcrossRounds_data()
{
    QTest::addColumn<int>("standing");
    QTest::addColumn<int>("arriving");
    QTest::newRow("35 in one repository") << 35 << 0;
    // GitHub hands over the 1,000 newest: the five oldest stand behind them for a round.
    QTest::newRow("1,000, then five more push the oldest past GitHub's thousand") << 1000 << 5;
}

// Review requests stand while GitHub's search shows them, however many: each is stored once,
// announced once, and dismissed only once it is withdrawn, never while it stands unseen.
void AppModelGitHubPagingTests::standingReviewRequestsStayAcrossRounds()
{
    QFETCH(int, standing);
    QFETCH(int, arriving);
    PagingFixture fixture;
    const QList<QString> standingIDs
        = sorted(fixture.addReviewRequests(1, standing, fixture.clock.now() - 86400));
    AppModel& model = fixture.make();
    QVERIFY(fixture.polled(model));
    QCOMPARE(fixture.storedIDs(NotificationKind::reviewRequested, false), standingIDs);

    fixture.clock.advance(600);
    const QList<QString> arrivingIDs
        = sorted(fixture.addReviewRequests(standing + 1, arriving, fixture.clock.now() + arriving));
    QVERIFY(fixture.polled(model));
    QCOMPARE(fixture.storedIDs(NotificationKind::reviewRequested, false), sorted(standingIDs + arrivingIDs));

    fixture.clock.advance(600);
    for (int number = standing + 1; number <= standing + arriving; ++number) {
        fixture.github.removeSubject(repositoryName, number);
    }
    QVERIFY(fixture.polled(model));
    QCOMPARE(fixture.storedIDs(NotificationKind::reviewRequested, false), standingIDs);
    QCOMPARE(fixture.storedIDs(NotificationKind::reviewRequested, true), arrivingIDs);
    QCOMPARE(fixture.notifications.notAnnouncedOnce(standingIDs + arrivingIDs), QList<QString>());
}

void AppModelGitHubPagingTests::eventsBehindAFullPageArrive_data()
{
    QTest::addColumn<QString>("behind");
    QTest::newRow("a mention behind 120 issues updated after it") << QStringLiteral("issues");
    QTest::newRow("a mention followed by 105 comments") << QStringLiteral("comments");
    QTest::newRow("a reply followed by 55 comments of its review thread") << QStringLiteral("thread");
}

// While the program is off for a weekend, a busy repository buries a mention or a reply deeper
// than GitHub's largest page of 100: the next poll still finds it, and announces it once.
void AppModelGitHubPagingTests::eventsBehindAFullPageArrive()
{
    QFETCH(QString, behind);
    PagingFixture fixture;
    const Timestamp opened = fixture.clock.now() - 86400;
    fixture.github.addIssue(
        repositoryName, {7, QStringLiteral("Crash on start"), QStringLiteral("ann"), opened});
    fixture.github.addOwnPullRequest(repositoryName, 9, QStringLiteral("Faster start"), opened);
    AppModel& model = fixture.make();
    QVERIFY(fixture.polled(model));
    QVERIFY(model.inbox().items().isEmpty());
    fixture.shutDown();

    const FakeGitHubService::Comment question{
        QStringLiteral("bob"), QStringLiteral("@octo, could you have a look?"), fixture.clock.now() + 3600};
    QString expected;
    if (behind == QLatin1String("issues")) {
        expected = QStringLiteral("mention:") + fixture.github.addComment(repositoryName, 7, question);
        for (int number = 100; number < 220; ++number) {
            fixture.github.addIssue(repositoryName,
                {number, QStringLiteral("Report %1").arg(number), QStringLiteral("carl"),
                    question.createdAt + 60 * number});
        }
    } else if (behind == QLatin1String("comments")) {
        expected = QStringLiteral("mention:") + fixture.github.addComment(repositoryName, 7, question);
        for (int n = 1; n <= 105; ++n) {
            fixture.github.addComment(repositoryName, 7,
                {QStringLiteral("carl"), QStringLiteral("Seen here too (%1).").arg(n),
                    question.createdAt + 60 * n});
        }
    } else {
        const QString path = QStringLiteral("src/start.cpp");
        fixture.github.addReviewThreadComment(repositoryName, 9, path,
            {QStringLiteral("octo"), QStringLiteral("Should this wait?"), question.createdAt});
        for (int n = 1; n <= 55; ++n) {
            expected = QStringLiteral("reviewThreadReply:")
                + fixture.github.addReviewThreadComment(repositoryName, 9, path,
                    {QStringLiteral("carl"), QStringLiteral("Reply %1").arg(n), question.createdAt + 60 * n});
        }
    }

    const std::optional<QString> wrong = fixture.arrivesOnceAfter(2 * 86400, expected);
    QVERIFY2(!wrong, qPrintable(wrong.value_or(QString())));
}

void AppModelGitHubPagingTests::aClockThatRanAheadHoldsNoSearchBack_data()
{
    QTest::addColumn<double>("ahead");
    QTest::newRow("the clock right") << 0.0;
    QTest::newRow("a minute ahead, then corrected") << 60.0;
    // From 20:00 UTC to 05:00 the next day: the day the searches start from moves on too.
    QTest::newRow("nine hours ahead, then corrected") << 9 * 3600.0;
}

// The start-up poll runs while the clock is ahead, as on a machine that shares its disk with a
// system keeping the hardware clock in local time; then the clock is set right. What that poll
// wrote holds no later poll back: a mention made after the correction arrives at once, and the
// mention the start-up poll stored is not announced again.
void AppModelGitHubPagingTests::aClockThatRanAheadHoldsNoSearchBack()
{
    QFETCH(double, ahead);
    PagingFixture fixture;
    // 20:00 UTC.
    fixture.clock.advance(12 * 3600);
    const Timestamp rightTime = fixture.clock.now();
    fixture.github.addMention(
        repositoryName, {3, QStringLiteral("Before"), QStringLiteral("hubot"), rightTime - 3600});
    fixture.clock.setNow(rightTime + ahead);
    AppModel& model = fixture.make();
    QVERIFY(fixture.polled(model));
    QCOMPARE(itemIDs(model.inbox().items()), QList<QString>{QStringLiteral("mention:acme/app#3")});

    fixture.clock.setNow(rightTime + 300);
    fixture.github.addMention(
        repositoryName, {4, QStringLiteral("After"), QStringLiteral("hubot"), fixture.clock.now()});
    // The loop polls the scopes that are due every five minutes, here through the next morning; the
    // conversations scope is due within the hour.
    const QString mention = QStringLiteral("mention:acme/app#4");
    int polls = 0;
    while (polls < 12 * 12 && !itemIDs(model.inbox().items()).contains(mention)) {
        fixture.clock.advance(300);
        QVERIFY(fixture.polled(model, false));
        ++polls;
    }
    QVERIFY2(itemIDs(model.inbox().items()).contains(mention),
        qPrintable(itemIDs(model.inbox().items()).join(QLatin1Char(' '))));
    QVERIFY2(polls <= 12, qPrintable(QStringLiteral("after %1 polls").arg(polls)));
    QCOMPARE(fixture.notifications.notAnnouncedOnce({QStringLiteral("mention:acme/app#3"), mention}),
        QList<QString>());
}

void AppModelGitHubPagingTests::whatOneRoundCannotReachArrivesLater_data()
{
    QTest::addColumn<QString>("behind");
    QTest::addColumn<int>("count");
    // After the round that stops short: nothing more, a new mention elsewhere, or besides it
    // comments on the conversation behind the bound (which move it to the top of the search), the
    // oldest of them mentioning the user or none.
    QTest::addColumn<QString>("meanwhile");
    // Within what one round reads: the comments of a conversation, ten pages back beyond its last
    // twenty, and the 1,000 results GitHub hands over of a search.
    QTest::newRow("a mention behind 900 later comments") << QStringLiteral("comments") << 900 << QString();
    QTest::newRow("a mention behind 1,100 later comments") << QStringLiteral("comments") << 1100 << QString();
    QTest::newRow("a mention behind 900 issues updated after it")
        << QStringLiteral("issues") << 900 << QString();
    QTest::newRow("a mention behind 1,100 issues updated after it")
        << QStringLiteral("issues") << 1100 << QString();
    // Exactly one past: the first page's 20 and ten pages of 100 leave the mention the one unread.
    QTest::newRow("one past the comments a round reads, a mention elsewhere meanwhile")
        << QStringLiteral("comments") << 1020 << QStringLiteral("elsewhere");
    QTest::newRow("one past the comments a round reads, more on it and a mention elsewhere meanwhile")
        << QStringLiteral("comments") << 1020 << QStringLiteral("on it");
    // The 1,001st result of the search.
    QTest::newRow("one past GitHub's thousand results, a mention elsewhere meanwhile")
        << QStringLiteral("issues") << 1000 << QStringLiteral("elsewhere");
    // The comments move the conversation above where the search stopped. A page of comments lies
    // between them and the mention: read back only to when the round that stopped began, the
    // conversation would not show it.
    QTest::newRow("one past GitHub's thousand results, a comment on it and a mention elsewhere meanwhile")
        << QStringLiteral("issues, a page of comments after it") << 1000 << QStringLiteral("plain on it");
    // The oldest results handed over were updated in the very second of the one behind them: going
    // on below that second must keep the second itself.
    QTest::newRow("one past GitHub's thousand results, the last of them updated in its second")
        << QStringLiteral("issues in its second") << 1000 << QStringLiteral("elsewhere");
}

// While the program is off, a busy repository buries a mention deeper than one round reads: the
// round that comes back reads what it can and owes the rest, which the next round (five minutes
// later, as the loop runs) reads from where the first stopped. The mention arrives once, within
// those two rounds, and nothing stays owed. What arrives after the round that stopped, also across
// a quit, arrives too, once, within the hour.
void AppModelGitHubPagingTests::whatOneRoundCannotReachArrivesLater()
{
    QFETCH(QString, behind);
    QFETCH(int, count);
    QFETCH(QString, meanwhile);
    PagingFixture fixture;
    fixture.github.addIssue(repositoryName,
        {7, QStringLiteral("Crash on start"), QStringLiteral("ann"), fixture.clock.now() - 86400});
    fixture.github.addIssue(repositoryName,
        {8, QStringLiteral("Slow start"), QStringLiteral("ann"), fixture.clock.now() - 86400});
    QVERIFY(fixture.polled(fixture.make()));
    fixture.shutDown();

    const FakeGitHubService::Comment question{QStringLiteral("bob"),
        QStringLiteral("@octo, could you have a look?"),
        Timestamp::fromUnixSeconds(std::floor(fixture.clock.now().unixSeconds())) + 3600};
    const QString expected
        = QStringLiteral("mention:") + fixture.github.addComment(repositoryName, 7, question);
    if (behind == QLatin1String("issues, a page of comments after it")) {
        // Within the minute, before any of the later issues.
        for (int n = 1; n <= 100; ++n) {
            fixture.github.addComment(repositoryName, 7,
                {QStringLiteral("carl"), QStringLiteral("Seen here too (%1).").arg(n),
                    question.createdAt + 1 + n / 2});
        }
    }
    for (int n = 1; n <= count; ++n) {
        // In its second, the ten oldest of the later issues were updated with it.
        const Timestamp at
            = question.createdAt + (behind == QLatin1String("issues in its second") && n <= 10 ? 0 : 60 * n);
        if (behind == QLatin1String("comments")) {
            fixture.github.addComment(repositoryName, 7,
                {QStringLiteral("carl"), QStringLiteral("Seen here too (%1).").arg(n), at});
        } else {
            fixture.github.addIssue(
                repositoryName, {100 + n, QStringLiteral("Report %1").arg(n), QStringLiteral("carl"), at});
        }
    }
    fixture.clock.advance(2 * 86400);

    QList<QString> expectedIDs{expected};
    AppModel* model = &fixture.make();
    QVERIFY(fixture.polled(*model));
    int rounds = 1;
    if (!meanwhile.isEmpty()) {
        // The first round stopped short; then more comes, and the program quits and starts again.
        QVERIFY(!itemIDs(model->inbox().items()).contains(expected));
        fixture.clock.advance(120);
        if (meanwhile == QLatin1String("on it") || meanwhile == QLatin1String("plain on it")) {
            // Thirty comments: more than the first page of the conversation shows. The oldest
            // may mention the user, so the next read must go back past that page to the one that
            // stopped.
            const bool mentioning = meanwhile == QLatin1String("on it");
            for (int n = 1; n <= 30; ++n) {
                const QString id = fixture.github.addComment(repositoryName, 7,
                    {QStringLiteral("dave"),
                        (n == 1 && mentioning ? QStringLiteral("@octo, any news? (%1)")
                                              : QStringLiteral("Any news? (%1)"))
                            .arg(n),
                        fixture.clock.now() + n});
                if (n == 1 && mentioning) {
                    expectedIDs.append(QStringLiteral("mention:") + id);
                }
            }
        }
        expectedIDs.append(QStringLiteral("mention:")
            + fixture.github.addComment(repositoryName, 8,
                {QStringLiteral("erin"), QStringLiteral("@octo, this too?"), fixture.clock.now()}));
        fixture.clock.advance(60);
        fixture.shutDown();
        fixture.clock.advance(120);
        model = &fixture.make();
        QVERIFY(fixture.polled(*model));
        ++rounds;
    }
    rounds = pollUntilShown(fixture, *model, expectedIDs, rounds);
    QVERIFY(rounds > 0);
    QVERIFY2(
        showsAll(*model, expectedIDs), qPrintable(itemIDs(model->inbox().items()).join(QLatin1Char(' '))));
    // The mention behind the bound within two rounds; what came after the round that stopped
    // within the hour.
    const int bound = meanwhile.isEmpty() ? 2 : 2 + 12;
    QVERIFY2(rounds <= bound, qPrintable(QStringLiteral("after %1 rounds").arg(rounds)));
    const GitHubPollScopeCheckpoint read = fixture.openStore()->loadGitHubPollCheckpoint().conversations;
    QCOMPARE(read.owedRepositories, QList<QString>());
    QVERIFY(read.unfinishedReads.isEmpty());

    fixture.clock.advance(3600);
    const QList<QString> shown = itemIDs(model->inbox().items());
    QVERIFY(fixture.polled(*model));
    QCOMPARE(itemIDs(model->inbox().items()), shown);
    QCOMPARE(fixture.notifications.notAnnouncedOnce(expectedIDs), QList<QString>());
}

void AppModelGitHubPagingTests::aReplyInAnOldReviewThreadArrives_data()
{
    QTest::addColumn<int>("laterThreads");
    QTest::addColumn<int>("commentsEach");
    // The threads are begun, and the reply made, while the program runs: the round that stops short
    // of the user's thread has the reply behind it; then more threads and a reply in the user's
    // newer thread come, and the program quits and starts again.
    QTest::addColumn<bool>("acrossAStop");
    // A pull request's first page shows its 50 latest threads.
    QTest::newRow("49 later threads") << 49 << 1 << false;
    QTest::newRow("50 later threads") << 50 << 1 << false;
    QTest::newRow("150 later threads holding 1,200 review comments") << 150 << 8 << false;
    // Exactly one past: the first page's 50 and ten pages of 100 leave the user's thread the one
    // unread.
    QTest::newRow("one past the threads a round reads, more arriving across a restart") << 1050 << 1 << true;
}

// A reply in the user's own review thread arrives in the next round, however many threads were
// begun after that thread: review threads are listed in the order they began, and a new reply does
// not move its thread. Past what one round reads, it arrives in the round after.
void AppModelGitHubPagingTests::aReplyInAnOldReviewThreadArrives()
{
    QFETCH(int, laterThreads);
    QFETCH(int, commentsEach);
    QFETCH(bool, acrossAStop);
    PagingFixture fixture;
    const Timestamp opened = fixture.clock.now() - 86400;
    fixture.github.addOwnPullRequest(repositoryName, 9, QStringLiteral("Faster start"), opened);
    const QString ownPath = QStringLiteral("src/start.cpp");
    fixture.github.addReviewThreadComment(repositoryName, 9, ownPath,
        {QStringLiteral("octo"), QStringLiteral("Should this wait?"), opened + 60});
    // Threads by someone else, `first` on, their comments a second apart from `from`.
    const auto addLaterThreads = [&](int first, int count, Timestamp from) {
        for (int thread = first; thread < first + count; ++thread) {
            for (int comment = 0; comment < commentsEach; ++comment) {
                fixture.github.addReviewThreadComment(repositoryName, 9,
                    QStringLiteral("src/part%1.cpp").arg(thread),
                    {QStringLiteral("carl"), QStringLiteral("Note %1").arg(comment),
                        from + ((thread - first) * commentsEach + comment)});
            }
        }
    };
    if (!acrossAStop) {
        addLaterThreads(0, laterThreads, opened + 120);
    }
    AppModel* model = &fixture.make();
    QVERIFY(fixture.polled(*model));
    QVERIFY(model->inbox().items().isEmpty());

    QList<QString> expected;
    if (!acrossAStop) {
        fixture.clock.advance(600);
        expected.append(QStringLiteral("reviewThreadReply:")
            + fixture.github.addReviewThreadComment(repositoryName, 9, ownPath,
                {QStringLiteral("bob"), QStringLiteral("It should."), fixture.clock.now()}));
        fixture.clock.advance(60);
        QVERIFY(fixture.polled(*model));
        QCOMPARE(itemIDs(model->inbox().items()), expected);
    } else {
        fixture.clock.advance(2 * 3600);
        addLaterThreads(0, laterThreads, fixture.clock.now() - 2 * 3600 + 60);
        const QString newerPath = QStringLiteral("src/later.cpp");
        fixture.github.addReviewThreadComment(repositoryName, 9, newerPath,
            {QStringLiteral("octo"), QStringLiteral("Is this right?"), fixture.clock.now() - 120});
        expected.append(QStringLiteral("reviewThreadReply:")
            + fixture.github.addReviewThreadComment(repositoryName, 9, ownPath,
                {QStringLiteral("bob"), QStringLiteral("It should."), fixture.clock.now() - 60}));
        QVERIFY(fixture.polled(*model));
        QVERIFY(!itemIDs(model->inbox().items()).contains(expected.first()));

        // More than a page of threads begun after the user's newer one, whose thread gets a reply.
        fixture.clock.advance(120);
        expected.append(QStringLiteral("reviewThreadReply:")
            + fixture.github.addReviewThreadComment(repositoryName, 9, newerPath,
                {QStringLiteral("bob"), QStringLiteral("It is."), fixture.clock.now() - 60}));
        addLaterThreads(laterThreads, 60, fixture.clock.now() - 100);
        fixture.shutDown();
        fixture.clock.advance(120);
        model = &fixture.make();
        QVERIFY(fixture.polled(*model));
        const int rounds = pollUntilShown(fixture, *model, expected, 1);
        QVERIFY(rounds > 0);
        QVERIFY2(
            showsAll(*model, expected), qPrintable(itemIDs(model->inbox().items()).join(QLatin1Char(' '))));
        // Within the hour.
        QVERIFY2(rounds <= 13, qPrintable(QStringLiteral("after %1 rounds").arg(rounds)));
    }

    fixture.clock.advance(3600);
    const QList<QString> shown = itemIDs(model->inbox().items());
    QVERIFY(fixture.polled(*model));
    QCOMPARE(itemIDs(model->inbox().items()), shown);
    QCOMPARE(fixture.notifications.notAnnouncedOnce(expected), QList<QString>());
    const GitHubPollScopeCheckpoint read = fixture.openStore()->loadGitHubPollCheckpoint().conversations;
    QCOMPARE(read.owedRepositories, QList<QString>());
    QVERIFY(read.unfinishedReads.isEmpty());
}

void AppModelGitHubPagingTests::aFailedRunBehindTheListingsCeilingArrives_data()
{
    QTest::addColumn<int>("behind");
    // After the round that stops short, the user's other build fails among newer runs, and the
    // program quits and starts again.
    QTest::addColumn<bool>("acrossAStop");
    QTest::newRow("behind 400 later runs") << 400 << false;
    // Five pages of 100 are what one round lists of a repository: the rest waits for the next.
    QTest::newRow("behind 600 later runs") << 600 << false;
    QTest::newRow("behind 1,250 later runs") << 1250 << false;
    // Exactly one past: the failed run is the 501st listed.
    QTest::newRow("behind 500 later runs, more arriving across a restart") << 500 << true;
}

// While the program is off for a weekend, the user's build fails and a busy repository starts
// hundreds of runs after it. A round lists no more than its ceiling of them: what it did not reach
// stays owed, and the rounds after it, five minutes apart, go on below where it stopped, so the
// failure arrives within a round per 500 runs, and is announced once.
void AppModelGitHubPagingTests::aFailedRunBehindTheListingsCeilingArrives()
{
    QFETCH(int, behind);
    QFETCH(bool, acrossAStop);
    PagingFixture fixture;
    fixture.watchDefaultBranches();
    AppModel& start = fixture.make();
    QVERIFY(fixture.polled(start));
    fixture.shutDown();
    const Timestamp weekendStart = fixture.clock.now();
    fixture.github.addWorkflowRun(
        repositoryName, ownRun(1000, QStringLiteral("completed"), weekendStart + 3600, weekendStart + 4000));
    addOtherRuns(fixture.github, 1001, behind, weekendStart + 7200);
    QList<QString> failed{QStringLiteral("workflowFailed:acme/app/actions/1000")};
    const auto arrived = [&failed](const AppModel& model) {
        const QList<QString> shown = itemIDs(model.inbox().items());
        return std::all_of(
            failed.cbegin(), failed.cend(), [&shown](const QString& id) { return shown.contains(id); });
    };

    fixture.clock.advance(2 * 86400);
    AppModel* model = &fixture.make();
    int rounds = 0;
    if (acrossAStop) {
        QVERIFY(fixture.polled(*model));
        QVERIFY(!arrived(*model));
        ++rounds;
        fixture.clock.advance(120);
        FakeGitHubService::WorkflowRun package
            = ownRun(5000, QStringLiteral("completed"), fixture.clock.now() - 100, fixture.clock.now() - 40);
        package.name = QStringLiteral("Package");
        fixture.github.addWorkflowRun(repositoryName, package);
        failed.append(QStringLiteral("workflowFailed:acme/app/actions/5000"));
        addOtherRuns(fixture.github, 5001, 30, fixture.clock.now() - 90);
        fixture.shutDown();
        fixture.clock.advance(120);
        model = &fixture.make();
    }
    for (; rounds < 6 && !arrived(*model); ++rounds) {
        QVERIFY(fixture.polled(*model));
        fixture.clock.advance(300);
    }
    QVERIFY2(arrived(*model), qPrintable(itemIDs(model->inbox().items()).join(QLatin1Char(' '))));
    QVERIFY2(rounds <= behind / 500 + 1 + (acrossAStop ? 1 : 0),
        qPrintable(QStringLiteral("after %1 rounds").arg(rounds)));
    QCOMPARE(fixture.notifications.notAnnouncedOnce(failed), QList<QString>());
    if (acrossAStop) {
        QVERIFY(fixture.polled(*model));
        const GitHubOwedWorkflowRuns owed = fixture.openStore()->loadOwedWorkflowRuns();
        QVERIFY(!owed.sinceByRepository.contains(repositoryName));
        QVERIFY(!owed.resumeByRepository.contains(repositoryName));
        QCOMPARE(fixture.openStore()->loadGitHubPollCheckpoint().state.owedRepositories, QList<QString>());
    }
}

// The user's long build is seen running; while it runs, 150 runs start after it over several
// rounds, and the program quits and starts again meanwhile. When it fails, it lies far behind the
// newest runs a round lists: it is read by its id, and its failure arrives, once.
void AppModelGitHubPagingTests::aRunSeenRunningIsFollowedUntilItEnds()
{
    PagingFixture fixture;
    fixture.watchDefaultBranches();
    const Timestamp started = fixture.clock.now() - 60;
    fixture.github.addWorkflowRun(
        repositoryName, ownRun(500, QStringLiteral("in_progress"), started, started));
    const QString failed = QStringLiteral("workflowFailed:acme/app/actions/500");
    {
        AppModel& model = fixture.make();
        QVERIFY(fixture.polled(model));
        QVERIFY(model.inbox().items().isEmpty());
        for (int round = 0; round < 2; ++round) {
            fixture.clock.advance(300);
            addOtherRuns(fixture.github, 501 + 30 * round, 30, fixture.clock.now() - 240);
            QVERIFY(fixture.polled(model));
        }
        fixture.shutDown();
    }
    AppModel& model = fixture.make();
    for (int round = 2; round < 5; ++round) {
        fixture.clock.advance(300);
        addOtherRuns(fixture.github, 501 + 30 * round, 30, fixture.clock.now() - 240);
        QVERIFY(fixture.polled(model));
    }
    QVERIFY(model.inbox().items().isEmpty());
    fixture.clock.advance(300);
    fixture.github.addWorkflowRun(
        repositoryName, ownRun(500, QStringLiteral("completed"), started, fixture.clock.now() - 30));
    QVERIFY(fixture.polled(model));
    QVERIFY2(itemIDs(model.inbox().items()).contains(failed),
        qPrintable(itemIDs(model.inbox().items()).join(QLatin1Char(' '))));
    // Ended, it is followed no more.
    fixture.clock.advance(300);
    QVERIFY(fixture.polled(model));
    const qsizetype before = fixture.github.requests().size();
    fixture.clock.advance(300);
    QVERIFY(fixture.polled(model));
    QVERIFY(std::none_of(fixture.github.requests().cbegin() + before, fixture.github.requests().cend(),
        [](const auto& request) { return request.path().endsWith(QStringLiteral("/actions/runs/500")); }));
    QCOMPARE(fixture.notifications.notAnnouncedOnce({failed}), QList<QString>());
}

void AppModelGitHubPagingTests::anApprovalIsJudgedByItsOwnRun_data()
{
    QTest::addColumn<int>("behind");
    QTest::addColumn<bool>("approved");
    QTest::newRow("approved behind 50 newer runs: taken down") << 50 << true;
    QTest::newRow("approved behind 450 newer runs: taken down") << 450 << true;
    QTest::newRow("approved behind 600 newer runs: taken down") << 600 << true;
    QTest::newRow("still waiting behind 600 newer runs: kept") << 600 << false;
}

// The user's run waits for their approval of a deployment, and its approval request is in the
// inbox; then it is approved elsewhere while newer runs bury it. The request is judged by its own
// run, read by its id, not by whether a listing reached it: approved, it goes within a round, and it
// stays while the run still waits, at one request for it a round.
void AppModelGitHubPagingTests::anApprovalIsJudgedByItsOwnRun()
{
    QFETCH(int, behind);
    QFETCH(bool, approved);
    PagingFixture fixture;
    fixture.watchDefaultBranches();
    const Timestamp started = fixture.clock.now() - 120;
    fixture.github.addWorkflowRun(repositoryName, ownRun(500, QStringLiteral("waiting"), started, started));
    const QString approval = QStringLiteral("approvalRequested:500-1");
    AppModel& model = fixture.make();
    QVERIFY(fixture.polled(model));
    QVERIFY2(itemIDs(model.inbox().items()) == QList<QString>{approval},
        qPrintable(itemIDs(model.inbox().items()).join(QLatin1Char(' '))));

    fixture.clock.advance(3600);
    addOtherRuns(fixture.github, 501, behind, fixture.clock.now() - 3500);
    if (approved) {
        FakeGitHubService::WorkflowRun deployed
            = ownRun(500, QStringLiteral("completed"), started, fixture.clock.now() - 60);
        deployed.conclusion = QStringLiteral("success");
        fixture.github.addWorkflowRun(repositoryName, deployed);
    }
    for (int round = 0; round < 2; ++round) {
        QVERIFY(fixture.polled(model));
        fixture.clock.advance(300);
    }
    QCOMPARE(itemIDs(model.inbox().items()).contains(approval), !approved);
    QCOMPARE(fixture.storedIDs(NotificationKind::approvalRequested, false),
        approved ? QList<QString>() : QList<QString>{approval});
    // A round lists what is new, and asks for the run alone.
    const qsizetype before = fixture.github.requests().size();
    QVERIFY(fixture.polled(model));
    const auto asked = [&](const QString& ending) {
        return std::count_if(fixture.github.requests().cbegin() + before, fixture.github.requests().cend(),
            [&](const auto& request) { return request.path().endsWith(ending); });
    };
    QCOMPARE(asked(QStringLiteral("/actions/runs")), 1);
    QCOMPARE(asked(QStringLiteral("/actions/runs/500")), approved ? 0 : 1);
}

QTEST_GUILESS_MAIN(AppModelGitHubPagingTests)
#include "tst_app_model_github_paging.moc"
