#include "Model/AppModel.h"

#include "Support/GitHubPagingFixture.h"

#include <QtTest>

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

// Watches the builds of acme/app's main and release branches, as a user who chose them does.
void watchBranches(PagingFixture& fixture)
{
    UserSettings settings;
    RepositorySelection selection;
    selection.repository = GitHubRepository::fromFullName(repositoryName, false);
    selection.isMonitored = true;
    selection.branchGlobs = FilterSettings::defaultBranchGlobs();
    settings.repositories = {selection};
    fixture.saveSettings(settings);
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
    // Within what one round reads: the comments of a conversation, ten pages back beyond its last
    // twenty, and the 1,000 results GitHub hands over of a search.
    QTest::newRow("a mention behind 900 later comments") << QStringLiteral("comments") << 900;
    QTest::newRow("a mention behind 1,100 later comments") << QStringLiteral("comments") << 1100;
    QTest::newRow("a mention behind 900 issues updated after it") << QStringLiteral("issues") << 900;
    QTest::newRow("a mention behind 1,100 issues updated after it") << QStringLiteral("issues") << 1100;
}

// While the program is off, a busy repository buries a mention deeper than one round reads: the
// round that comes back reads what it can and owes the rest, which the next round (five minutes
// later, as the loop runs) reads from where the first stopped. The mention arrives once, within
// those two rounds, and nothing stays owed.
void AppModelGitHubPagingTests::whatOneRoundCannotReachArrivesLater()
{
    QFETCH(QString, behind);
    QFETCH(int, count);
    PagingFixture fixture;
    fixture.github.addIssue(repositoryName,
        {7, QStringLiteral("Crash on start"), QStringLiteral("ann"), fixture.clock.now() - 86400});
    QVERIFY(fixture.polled(fixture.make()));
    fixture.shutDown();

    const FakeGitHubService::Comment question{
        QStringLiteral("bob"), QStringLiteral("@octo, could you have a look?"), fixture.clock.now() + 3600};
    const QString expected
        = QStringLiteral("mention:") + fixture.github.addComment(repositoryName, 7, question);
    for (int n = 1; n <= count; ++n) {
        const Timestamp at = question.createdAt + 60 * n;
        if (behind == QLatin1String("comments")) {
            fixture.github.addComment(repositoryName, 7,
                {QStringLiteral("carl"), QStringLiteral("Seen here too (%1).").arg(n), at});
        } else {
            fixture.github.addIssue(
                repositoryName, {100 + n, QStringLiteral("Report %1").arg(n), QStringLiteral("carl"), at});
        }
    }
    fixture.clock.advance(2 * 86400);

    AppModel& model = fixture.make();
    QVERIFY(fixture.polled(model));
    int rounds = 1;
    while (rounds < 4 && !itemIDs(model.inbox().items()).contains(expected)) {
        fixture.clock.advance(300);
        QVERIFY(fixture.polled(model, false));
        ++rounds;
    }
    QVERIFY2(itemIDs(model.inbox().items()).contains(expected),
        qPrintable(itemIDs(model.inbox().items()).join(QLatin1Char(' '))));
    QVERIFY2(rounds <= 2, qPrintable(QStringLiteral("after %1 rounds").arg(rounds)));
    const GitHubPollScopeCheckpoint read = fixture.openStore()->loadGitHubPollCheckpoint().conversations;
    QCOMPARE(read.owedRepositories, QList<QString>());
    QVERIFY(read.unfinishedReads.isEmpty());

    fixture.clock.advance(3600);
    const QList<QString> arrived = itemIDs(model.inbox().items());
    QVERIFY(fixture.polled(model));
    QCOMPARE(itemIDs(model.inbox().items()), arrived);
    QCOMPARE(fixture.notifications.notAnnouncedOnce({expected}), QList<QString>());
}

void AppModelGitHubPagingTests::aReplyInAnOldReviewThreadArrives_data()
{
    QTest::addColumn<int>("laterThreads");
    QTest::addColumn<int>("commentsEach");
    // A pull request's first page shows its 50 latest threads.
    QTest::newRow("49 later threads") << 49 << 1;
    QTest::newRow("50 later threads") << 50 << 1;
    QTest::newRow("150 later threads holding 1,200 review comments") << 150 << 8;
}

// A reply in the user's own review thread arrives in the next round, however many threads were
// begun after that thread: review threads are listed in the order they began, and a new reply does
// not move its thread.
void AppModelGitHubPagingTests::aReplyInAnOldReviewThreadArrives()
{
    QFETCH(int, laterThreads);
    QFETCH(int, commentsEach);
    PagingFixture fixture;
    const Timestamp opened = fixture.clock.now() - 86400;
    fixture.github.addOwnPullRequest(repositoryName, 9, QStringLiteral("Faster start"), opened);
    const QString ownPath = QStringLiteral("src/start.cpp");
    fixture.github.addReviewThreadComment(repositoryName, 9, ownPath,
        {QStringLiteral("octo"), QStringLiteral("Should this wait?"), opened + 60});
    for (int thread = 0; thread < laterThreads; ++thread) {
        for (int comment = 0; comment < commentsEach; ++comment) {
            fixture.github.addReviewThreadComment(repositoryName, 9,
                QStringLiteral("src/part%1.cpp").arg(thread),
                {QStringLiteral("carl"), QStringLiteral("Note %1").arg(comment),
                    opened + 120 + 10 * (thread * commentsEach + comment)});
        }
    }
    AppModel& model = fixture.make();
    QVERIFY(fixture.polled(model));
    QVERIFY(model.inbox().items().isEmpty());

    fixture.clock.advance(600);
    const QString expected = QStringLiteral("reviewThreadReply:")
        + fixture.github.addReviewThreadComment(repositoryName, 9, ownPath,
            {QStringLiteral("bob"), QStringLiteral("It should."), fixture.clock.now()});
    fixture.clock.advance(60);
    QVERIFY(fixture.polled(model));
    QCOMPARE(itemIDs(model.inbox().items()), QList<QString>{expected});

    fixture.clock.advance(3600);
    QVERIFY(fixture.polled(model));
    QCOMPARE(itemIDs(model.inbox().items()), QList<QString>{expected});
    QCOMPARE(fixture.notifications.notAnnouncedOnce({expected}), QList<QString>());
}

void AppModelGitHubPagingTests::aFailedRunBehindTheListingsCeilingArrives_data()
{
    QTest::addColumn<int>("behind");
    QTest::newRow("behind 400 later runs") << 400;
    // Five pages of 100 are what one round lists of a repository: the rest waits for the next.
    QTest::newRow("behind 600 later runs") << 600;
    QTest::newRow("behind 1,250 later runs") << 1250;
}

// While the program is off for a weekend, the user's build fails and a busy repository starts
// hundreds of runs after it. A round lists no more than its ceiling of them: what it did not reach
// stays owed, and the rounds after it, five minutes apart, go on below where it stopped, so the
// failure arrives within a round per 500 runs, and is announced once.
void AppModelGitHubPagingTests::aFailedRunBehindTheListingsCeilingArrives()
{
    QFETCH(int, behind);
    PagingFixture fixture;
    watchBranches(fixture);
    AppModel& start = fixture.make();
    QVERIFY(fixture.polled(start));
    fixture.shutDown();
    const Timestamp weekendStart = fixture.clock.now();
    fixture.github.addWorkflowRun(
        repositoryName, ownRun(1000, QStringLiteral("completed"), weekendStart + 3600, weekendStart + 4000));
    addOtherRuns(fixture.github, 1001, behind, weekendStart + 7200);
    const QString failed = QStringLiteral("workflowFailed:acme/app/actions/1000");

    fixture.clock.advance(2 * 86400);
    AppModel& model = fixture.make();
    int rounds = 0;
    for (; rounds < 6 && !itemIDs(model.inbox().items()).contains(failed); ++rounds) {
        QVERIFY(fixture.polled(model));
        fixture.clock.advance(300);
    }
    QVERIFY2(itemIDs(model.inbox().items()).contains(failed),
        qPrintable(itemIDs(model.inbox().items()).join(QLatin1Char(' '))));
    QVERIFY2(rounds <= behind / 500 + 1, qPrintable(QStringLiteral("after %1 rounds").arg(rounds)));
    QCOMPARE(fixture.notifications.notAnnouncedOnce({failed}), QList<QString>());
}

// The user's long build is seen running; while it runs, 150 runs start after it over several
// rounds, and the program quits and starts again meanwhile. When it fails, it lies far behind the
// newest runs a round lists: it is read by its id, and its failure arrives, once.
void AppModelGitHubPagingTests::aRunSeenRunningIsFollowedUntilItEnds()
{
    PagingFixture fixture;
    watchBranches(fixture);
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
    watchBranches(fixture);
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
