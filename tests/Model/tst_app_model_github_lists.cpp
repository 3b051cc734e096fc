#include "Model/AppModel.h"

#include "Support/GitHubPagingFixture.h"

#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

const QString& repositoryName = pagingRepositoryName;

// The user's own pull request, opened a day before the fixture's clock, and a first round that
// finds nothing to show; the model it ran in.
AppModel& pollAQuietPullRequest(PagingFixture& fixture)
{
    fixture.github.addOwnPullRequest(
        repositoryName, 9, QStringLiteral("Faster start"), fixture.clock.now() - 86400);
    AppModel& model = fixture.make();
    if (!PagingFixture::polled(model) || !model.inbox().items().isEmpty()) {
        qFatal("the first round did not pass quietly");
    }
    return model;
}

// A run of the repository's automation, completed successfully unless changed; started a minute
// before its last update.
FakeGitHubService::WorkflowRun run(qint64 id, const QString& name, const QString& actor, Timestamp updatedAt)
{
    return {id, name, QStringLiteral("main"), QStringLiteral("push"), QStringLiteral("success"), actor,
        updatedAt};
}

// `count` runs of another workflow by a colleague, numbered from `firstID`, one started every
// minute from `from` on.
void addNewerRuns(PagingFixture& fixture, qint64 firstID, int count, Timestamp from)
{
    for (int n = 0; n < count; ++n) {
        fixture.github.addWorkflowRun(repositoryName,
            run(firstID + n, QStringLiteral("Lint"), QStringLiteral("carl"), from + 60 * n + 60));
    }
}

// The workflow-run listings the fake GitHub was asked for since `from`.
qsizetype runListings(const FakeGitHubService& github, qsizetype from)
{
    const QList<QString> targets = github.requestTargets();
    return std::count_if(targets.cbegin() + from, targets.cend(), [](const QString& target) {
        return target.startsWith(QLatin1String("/repos/acme/app/actions/runs?"));
    });
}

} // namespace

// What a GitHub poll reads of the lists of a busy pull request and of a busy repository's workflow
// runs, through the model with the real client and store: every review, review thread and run
// since the last round arrives, announced once, and a quiet round asks no more than one page.
class AppModelGitHubListsTests : public QObject {
    Q_OBJECT

private slots:
    void conversationEventsBehindAFullListArrive_data();
    void conversationEventsBehindAFullListArrive();
    void aQuietRoundReadsOnePagePerSearchAndListing();
    void aFailedRunBehindNewerRunsArrives_data();
    void aFailedRunBehindNewerRunsArrives();
    void anApprovalIsJudgedByItsRunWhereverTheListingStops_data();
    void anApprovalIsJudgedByItsRunWhereverTheListingStops();
};

void AppModelGitHubListsTests::conversationEventsBehindAFullListArrive_data()
{
    QTest::addColumn<QString>("behind");
    QTest::addColumn<int>("count");
    QTest::newRow("a reply in the user's thread behind 50 newer review threads")
        << QStringLiteral("threads") << 50;
    QTest::newRow("a reply in the user's thread behind 160 newer review threads")
        << QStringLiteral("threads") << 160;
    QTest::newRow("a reply in a thread the user began before the last round, behind 50 newer threads")
        << QStringLiteral("old thread") << 50;
    QTest::newRow("changes requested behind 20 later reviews") << QStringLiteral("reviews") << 20;
    QTest::newRow("changes requested behind 130 later reviews") << QStringLiteral("reviews") << 130;
}

// While the program is off for an afternoon, a linter opens line-comment threads on the user's
// pull request, or colleagues review it again and again: the reply or the review that came first
// still arrives, and is announced once.
void AppModelGitHubListsTests::conversationEventsBehindAFullListArrive()
{
    QFETCH(QString, behind);
    QFETCH(int, count);
    PagingFixture fixture;
    const QString path = QStringLiteral("src/start.cpp");
    if (behind == QLatin1String("old thread")) {
        fixture.github.addOwnPullRequest(
            repositoryName, 9, QStringLiteral("Faster start"), fixture.clock.now() - 86400);
        fixture.github.addReviewThreadComment(repositoryName, 9, path,
            {QStringLiteral("octo"), QStringLiteral("Should this wait?"), fixture.clock.now() - 3600});
    }
    AppModel& model = behind == QLatin1String("old thread") ? fixture.make() : pollAQuietPullRequest(fixture);
    QVERIFY(fixture.polled(model));
    QVERIFY(model.inbox().items().isEmpty());
    fixture.shutDown();

    const Timestamp start = fixture.clock.now() + 600;
    QString expected;
    if (behind == QLatin1String("reviews")) {
        expected = QStringLiteral("reviewReceived:")
            + fixture.github.addReview(repositoryName, 9,
                {QStringLiteral("alice"), QStringLiteral("CHANGES_REQUESTED"),
                    QStringLiteral("Not like this."), start});
        for (int n = 1; n <= count; ++n) {
            fixture.github.addReview(repositoryName, 9,
                {QStringLiteral("carl"), QStringLiteral("COMMENTED"), QStringLiteral("Nit %1").arg(n),
                    start + 30 * n});
        }
    } else {
        if (behind == QLatin1String("threads")) {
            fixture.github.addReviewThreadComment(repositoryName, 9, path,
                {QStringLiteral("octo"), QStringLiteral("Should this wait?"), start});
        }
        for (int n = 1; n <= count; ++n) {
            fixture.github.addReviewThreadComment(repositoryName, 9, QStringLiteral("src/file%1.cpp").arg(n),
                {QStringLiteral("linter"), QStringLiteral("Line too long."), start + 30 * n});
        }
        expected = QStringLiteral("reviewThreadReply:")
            + fixture.github.addReviewThreadComment(repositoryName, 9, path,
                {QStringLiteral("bob"), QStringLiteral("It should not."), start + 30 * (count + 1)});
    }

    const std::optional<QString> wrong = fixture.arrivesOnceAfter(6 * 3600, expected);
    QVERIFY2(!wrong, qPrintable(wrong.value_or(QString())));
}

// A pull request with more reviews, review threads and comments than the first page shows, and a
// repository with more runs than a page holds, all from before the last round: the next round
// asks one conversation request and one run listing, as it did before any list was read back.
void AppModelGitHubListsTests::aQuietRoundReadsOnePagePerSearchAndListing()
{
    PagingFixture fixture;
    const Timestamp before = fixture.clock.now() - 7200;
    fixture.github.addOwnPullRequest(repositoryName, 9, QStringLiteral("Faster start"), before - 3600);
    for (int n = 1; n <= 60; ++n) {
        fixture.github.addReviewThreadComment(repositoryName, 9, QStringLiteral("src/file%1.cpp").arg(n),
            {QStringLiteral("linter"), QStringLiteral("Line too long."), before + n});
        fixture.github.addReview(repositoryName, 9,
            {QStringLiteral("octo"), QStringLiteral("COMMENTED"), QStringLiteral("Nit %1").arg(n),
                before + n});
        fixture.github.addComment(
            repositoryName, 9, {QStringLiteral("carl"), QStringLiteral("Seen (%1).").arg(n), before + n});
    }
    addNewerRuns(fixture, 1000, 250, before - 250 * 60);
    AppModel& model = fixture.make();
    QVERIFY(fixture.polled(model));

    fixture.clock.advance(600);
    const qsizetype from = fixture.github.requestCount();
    const qsizetype conversations = fixture.github.requestCount(GitHubNotificationPollScope::conversations);
    QVERIFY(fixture.polled(model));
    QCOMPARE(fixture.github.requestCount(GitHubNotificationPollScope::conversations) - conversations, 1);
    QCOMPARE(runListings(fixture.github, from), 1);
}

void AppModelGitHubListsTests::aFailedRunBehindNewerRunsArrives_data()
{
    QTest::addColumn<int>("newer");
    QTest::newRow("behind 50 newer runs") << 50;
    QTest::newRow("behind 230 newer runs") << 230;
}

// The user's release run fails after a busy main branch started more runs than the first page of
// the listing holds: its failure still arrives, once.
void AppModelGitHubListsTests::aFailedRunBehindNewerRunsArrives()
{
    QFETCH(int, newer);
    PagingFixture fixture;
    fixture.watchDefaultBranches();
    AppModel& model = pollAQuietPullRequest(fixture);

    const Timestamp started = fixture.clock.now() + 60;
    FakeGitHubService::WorkflowRun release
        = run(500, QStringLiteral("Release"), QStringLiteral("octo"), started + 60 * (newer + 5));
    release.conclusion = QStringLiteral("failure");
    release.createdAt = started;
    fixture.github.addWorkflowRun(repositoryName, release);
    addNewerRuns(fixture, 1000, newer, started);

    fixture.clock.advance(60 * (newer + 10));
    QVERIFY(fixture.polled(model));
    const QString expected = QStringLiteral("workflowFailed:acme/app/actions/500");
    QCOMPARE(itemIDs(model.inbox().items()), QList<QString>{expected});
    fixture.clock.advance(600);
    QVERIFY(fixture.polled(model));
    QCOMPARE(itemIDs(model.inbox().items()), QList<QString>{expected});
    QCOMPARE(fixture.notifications.notAnnouncedOnce({expected}), QList<QString>());
}

void AppModelGitHubListsTests::anApprovalIsJudgedByItsRunWhereverTheListingStops_data()
{
    QTest::addColumn<QString>("then");
    QTest::addColumn<int>("newer");
    QTest::addColumn<bool>("stands");
    QTest::newRow("approved by a colleague, behind 50 newer runs")
        << QStringLiteral("approved") << 50 << false;
    QTest::newRow("approved by a colleague, behind 150 newer runs")
        << QStringLiteral("approved") << 150 << false;
    QTest::newRow("deleted, behind 50 newer runs") << QStringLiteral("deleted") << 50 << false;
    QTest::newRow("still waiting, behind 150 newer runs") << QStringLiteral("waiting") << 150 << true;
    // The listing stops at its ceiling before it reaches the run: the run, read by its id, judges.
    QTest::newRow("approved, behind more runs than a round lists")
        << QStringLiteral("approved") << 520 << false;
}

// A deployment of the user's run waits for approval; then a colleague approves it (or the run is
// deleted, or it still waits) while the repository starts more runs than a page holds. The
// approval is judged by its own run, wherever the listing stops: it leaves the inbox once the run no
// longer waits or is gone, and stays, announced once, while it waits.
void AppModelGitHubListsTests::anApprovalIsJudgedByItsRunWhereverTheListingStops()
{
    QFETCH(QString, then);
    QFETCH(int, newer);
    QFETCH(bool, stands);
    PagingFixture fixture;
    FakeGitHubService::WorkflowRun deploy
        = run(500, QStringLiteral("Deploy"), QStringLiteral("octo"), fixture.clock.now() - 300);
    deploy.status = QStringLiteral("waiting");
    deploy.waitingEnvironment = QStringLiteral("production");
    fixture.github.addWorkflowRun(repositoryName, deploy);
    AppModel& model = fixture.make();
    QVERIFY(fixture.polled(model));
    const QString approval = QStringLiteral("approvalRequested:500-1");
    QCOMPARE(itemIDs(model.inbox().items()), QList<QString>{approval});

    if (then == QLatin1String("approved")) {
        deploy.status = QStringLiteral("completed");
        deploy.waitingEnvironment.clear();
        deploy.updatedAt = fixture.clock.now() + 60;
        fixture.github.addWorkflowRun(repositoryName, deploy);
    } else if (then == QLatin1String("deleted")) {
        fixture.github.removeWorkflowRun(repositoryName, 500);
    }
    addNewerRuns(fixture, 1000, newer, fixture.clock.now());
    fixture.clock.advance(60 * (newer + 10));
    QVERIFY(fixture.polled(model));
    fixture.clock.advance(600);
    QVERIFY(fixture.polled(model));
    QCOMPARE(itemIDs(model.inbox().items()), stands ? QList<QString>{approval} : QList<QString>());
    QCOMPARE(fixture.storedIDs(NotificationKind::approvalRequested, true),
        stands ? QList<QString>() : QList<QString>{approval});
    QCOMPARE(fixture.notifications.notAnnouncedOnce({approval}), QList<QString>());
}

QTEST_GUILESS_MAIN(AppModelGitHubListsTests)
#include "tst_app_model_github_lists.moc"
