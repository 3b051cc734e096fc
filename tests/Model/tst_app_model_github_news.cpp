#include "Model/AppModel.h"

#include "Support/GitHubPagingFixture.h"

#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

const QString& repositoryName = pagingRepositoryName;

// The one item of `kind` the inbox shows, if it shows one.
std::optional<NotificationItem> shownOfKind(AppModel& model, NotificationKind kind)
{
    for (const NotificationItem& item : model.inbox().items()) {
        if (item.kind == kind) {
            return item;
        }
    }
    return std::nullopt;
}

// What the user does with an item once it is shown.
void look(AppModel& model, const NotificationItem& item, const QString& how)
{
    if (how == QLatin1String("read")) {
        model.inbox().markRead(item);
    } else if (how == QLatin1String("dismissed")) {
        model.inbox().dismiss(item);
    }
}

// The user's pull request 9, whose build failed after all its checks completed: beside it, the
// tests passed on Linux, and the macOS leg was cancelled. Build is a job of `buildWorkflow`, the
// test legs of `testWorkflow`: one workflow run, one check suite, when the two are the same.
void addFailedPullRequest(PagingFixture& fixture, const QString& buildWorkflow, const QString& testWorkflow)
{
    fixture.github.addOwnPullRequest(
        repositoryName, 9, QStringLiteral("Faster start"), fixture.clock.now() - 3600);
    const QString completed = QStringLiteral("completed");
    const Timestamp now = fixture.clock.now();
    using CheckRun = FakeGitHubService::CheckRun;
    fixture.github.setCheckRuns(repositoryName, 9,
        {CheckRun{QStringLiteral("build"), completed, QStringLiteral("failure"), now - 260, now - 200,
             buildWorkflow},
            CheckRun{QStringLiteral("test (linux)"), completed, QStringLiteral("success"), now - 250,
                now - 150, testWorkflow},
            CheckRun{QStringLiteral("test (macos)"), completed, QStringLiteral("cancelled"), now - 250,
                now - 190, testWorkflow}});
}

// The checks of whatDidNotChangeIsNoNews's pull request at `now`: build and lint, jobs of CI, failed;
// the title check, a workflow of its own that runs again when the user edits the title, passed.
QList<FakeGitHubService::CheckRun> buildLintAndTitle(Timestamp now)
{
    using CheckRun = FakeGitHubService::CheckRun;
    const QString completed = QStringLiteral("completed");
    const QString ci = QStringLiteral("CI");
    return {CheckRun{QStringLiteral("build"), completed, QStringLiteral("failure"), now - 260, now - 200, ci},
        CheckRun{QStringLiteral("lint"), completed, QStringLiteral("failure"), now - 160, now - 100, ci},
        CheckRun{QStringLiteral("title"), completed, QStringLiteral("success"), now - 210, now - 150,
            QStringLiteral("Pull request title")}};
}

// The checks of aReRunThatFixesOneOfTwoFailuresIsNoNews's pull request at `now`: lint and build, jobs
// of CI, failed, build before lint; GitHub lists lint first.
QList<FakeGitHubService::CheckRun> lintAndBuild(Timestamp now)
{
    using CheckRun = FakeGitHubService::CheckRun;
    const QString completed = QStringLiteral("completed");
    const QString failure = QStringLiteral("failure");
    return {CheckRun{QStringLiteral("lint"), completed, failure, now - 160, now - 100},
        CheckRun{QStringLiteral("build"), completed, failure, now - 260, now - 200}};
}

// What the user is to see of a pull request's failed checks' item: whether the inbox shows it,
// whether unread, the failures it names (its detail up to " failed"), and how often it was
// announced in all.
struct ChecksItemSeen {
    bool shown;
    bool unread;
    QString failing;
    int announced;
};

// `rounds` rounds of `model`, a cadence apart, each of which leaves the failed checks' item `id` as
// `expected` says. Check QTest::currentTestFailed() after it.
void expectChecksItemOver(
    int rounds, PagingFixture& fixture, AppModel& model, const QString& id, const ChecksItemSeen& expected)
{
    for (int round = 0; round < rounds; ++round) {
        QVERIFY(fixture.polled(model));
        const std::optional<NotificationItem> now
            = shownOfKind(model, NotificationKind::pullRequestChecksFailed);
        QCOMPARE(now.has_value(), expected.shown);
        if (now) {
            QCOMPARE(now->id, id);
            QCOMPARE(now->isUnread, expected.unread);
            QCOMPARE(now->detail, expected.failing + QStringLiteral(" failed after all PR checks completed"));
        }
        QCOMPARE(fixture.notifications.announcedCount(id), expected.announced);
        fixture.clock.advance(300);
    }
}

// Makes whatDidNotChangeIsNoNews's `change` happen at GitHub to the checks of buildLintAndTitle or
// to the user's `run`; where the title check is seen running first, a round of `model` sees it.
// Whether that round went without an error.
bool happenAtGitHub(
    PagingFixture& fixture, AppModel& model, const QString& change, FakeGitHubService::WorkflowRun run)
{
    FakeGitHubService& github = fixture.github;
    if (change == QLatin1String("title runs, then passes")) {
        github.runCheckAgain(repositoryName, 9, QStringLiteral("title"), fixture.clock.now() - 5);
        if (!fixture.polled(model)) {
            return false;
        }
        fixture.clock.advance(60);
    }
    const Timestamp ended = fixture.clock.now() - 30;
    if (change.startsWith(QLatin1String("title"))) {
        github.completeCheck(repositoryName, 9, QStringLiteral("title"), QStringLiteral("success"), ended);
    } else if (change == QLatin1String("build passes")) {
        github.completeCheck(repositoryName, 9, QStringLiteral("build"), QStringLiteral("success"), ended);
    } else if (change == QLatin1String("lint fails again")) {
        github.completeCheck(repositoryName, 9, QStringLiteral("lint"), QStringLiteral("failure"), ended);
    } else if (change == QLatin1String("test fails")) {
        QList<FakeGitHubService::CheckRun> checks = buildLintAndTitle(fixture.clock.now() - 300);
        checks.append({QStringLiteral("test"), QStringLiteral("completed"), QStringLiteral("failure"),
            ended - 60, ended});
        github.setCheckRuns(repositoryName, 9, checks);
    } else if (change == QLatin1String("run touched")) {
        run.updatedAt = ended;
        github.addWorkflowRun(repositoryName, run);
    }
    return true;
}

// The pending-deployment requests the fake GitHub answered since `from`.
qsizetype pendingDeploymentRequests(const FakeGitHubService& github, qsizetype from)
{
    const QList<QString> targets = github.requestTargets();
    return std::count_if(targets.cbegin() + from, targets.cend(),
        [](const QString& target) { return target.endsWith(QLatin1String("/pending_deployments")); });
}

} // namespace

// What happens a second time under an item the user already has, through the model with the real
// GitHub client and store against GitHub on the loopback: a run that fails again, a deployment that
// waits for its next environment, a second approval. Later activity by somebody else is news,
// whatever the user did with the item; a round that finds nothing new announces nothing.
class AppModelGitHubNewsTests : public QObject {
    Q_OBJECT

private slots:
    void aRunThatFailsAgainIsNews_data();
    void aRunThatFailsAgainIsNews();
    void aPullRequestsChecksThatFailAgainAreNews_data();
    void aPullRequestsChecksThatFailAgainAreNews();
    void aDeploymentIsAskedForTheEnvironmentItWaitsForNow_data();
    void aDeploymentIsAskedForTheEnvironmentItWaitsForNow();
    void anotherApprovalIsNews_data();
    void anotherApprovalIsNews();
    void activityTheUserWasNotShownIsNewsWhenTheyDismissedTheItem_data();
    void activityTheUserWasNotShownIsNewsWhenTheyDismissedTheItem();
    void whatDidNotChangeIsNoNews_data();
    void whatDidNotChangeIsNoNews();
    void aReRunThatFixesOneOfTwoFailuresIsNoNews_data();
    void aReRunThatFixesOneOfTwoFailuresIsNoNews();
    void aJobRunAgainBesideAFailedOneLeavesTheFailure_data();
    void aJobRunAgainBesideAFailedOneLeavesTheFailure();
    void whatEndsTheFailureTakesItAway_data();
    void whatEndsTheFailureTakesItAway();
    void aFailedReadOfTheChecksPutsNothingAway();
};

void AppModelGitHubNewsTests::aRunThatFailsAgainIsNews_data()
{
    // What the user did with the first failure: "read", "dismissed", or nothing.
    QTest::addColumn<QString>("how");
    // Whether a round saw the run in progress after it was run again (the program then put the
    // failure away).
    QTest::addColumn<bool>("seenRunning");
    // How the next attempt ended: "failure", "success", or none when the run was not run again.
    QTest::addColumn<QString>("then");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<int>("announcements");
    for (const QString& how :
        {QStringLiteral("unread"), QStringLiteral("read"), QStringLiteral("dismissed")}) {
        const QByteArray name = how.toUtf8();
        QTest::addRow("%s, seen running again, fails again", name.constData())
            << how << true << QStringLiteral("failure") << true << 2;
        QTest::addRow("%s, fails again before a round saw it running", name.constData())
            << how << false << QStringLiteral("failure") << true << 2;
        QTest::addRow("%s, seen running again, passes", name.constData())
            << how << true << QStringLiteral("success") << false << 1;
    }
    QTest::newRow("unread, passes before a round saw it running")
        << QStringLiteral("unread") << false << QStringLiteral("success") << false << 1;
    QTest::newRow("dismissed, not run again")
        << QStringLiteral("dismissed") << false << QString() << false << 1;
}

// The user's run fails; the user runs it again on GitHub, which keeps the run's id and counts
// another attempt. An attempt that fails again is shown unread and announced once more, also after
// the program put the first failure away when it saw the run going again, or the user dismissed it,
// and also when no round saw the run going again: the run stays one row. One that passes leaves
// nothing, and a failure the user dismissed stays away until a later attempt fails. Rounds after
// that announce nothing.
void AppModelGitHubNewsTests::aRunThatFailsAgainIsNews()
{
    QFETCH(QString, how);
    QFETCH(bool, seenRunning);
    QFETCH(QString, then);
    QFETCH(bool, shown);
    QFETCH(int, announcements);
    PagingFixture fixture;
    fixture.watchDefaultBranches();
    const QString id = QStringLiteral("workflowFailed:acme/app/actions/7");
    FakeGitHubService::WorkflowRun run{7, QStringLiteral("CI"), QStringLiteral("main"),
        QStringLiteral("push"), QStringLiteral("failure"), QStringLiteral("octo"), fixture.clock.now() - 60,
        fixture.clock.now() - 120};
    fixture.github.addWorkflowRun(repositoryName, run);
    AppModel& model = fixture.make();
    QVERIFY(fixture.polled(model));
    const std::optional<NotificationItem> first = shownOfKind(model, NotificationKind::workflowFailed);
    QVERIFY(first && first->id == id && first->isUnread);
    QCOMPARE(fixture.notifications.announcedCount(id), 1);
    look(model, *first, how);

    fixture.clock.advance(300);
    if (!then.isEmpty()) {
        run.attempt = 2;
        run.status = QStringLiteral("in_progress");
        run.updatedAt = fixture.clock.now() - 30;
        fixture.github.addWorkflowRun(repositoryName, run);
        if (seenRunning) {
            QVERIFY(fixture.polled(model));
            QVERIFY(!shownOfKind(model, NotificationKind::workflowFailed));
            fixture.clock.advance(300);
        }
        run.status = QStringLiteral("completed");
        run.conclusion = then;
        run.updatedAt = fixture.clock.now() - 30;
        fixture.github.addWorkflowRun(repositoryName, run);
    }
    for (int round = 0; round < 2; ++round) {
        QVERIFY(fixture.polled(model));
        // One row, whatever the attempts: the run's item.
        QCOMPARE(itemIDs(model.inbox().items()), shown ? QList<QString>{id} : QList<QString>());
        if (shown) {
            QVERIFY(model.inbox().items().constFirst().isUnread);
        }
        QCOMPARE(fixture.notifications.announcedCount(id), announcements);
        fixture.clock.advance(300);
    }
}

void AppModelGitHubNewsTests::aPullRequestsChecksThatFailAgainAreNews_data()
{
    // What the user did with the first failure: "read", "dismissed", or nothing.
    QTest::addColumn<QString>("how");
    // How the checks run again on the same commit ended: "failure" or "success".
    QTest::addColumn<QString>("then");
    for (const QString& how :
        {QStringLiteral("unread"), QStringLiteral("read"), QStringLiteral("dismissed")}) {
        const QByteArray name = how.toUtf8();
        QTest::addRow("%s, fail again", name.constData()) << how << QStringLiteral("failure");
    }
    QTest::newRow("read, pass") << QStringLiteral("read") << QStringLiteral("success");
}

// The checks of the user's pull request fail; the user runs them again on GitHub, on the same
// commit. A round sees them running (the program puts the failure away); they fail again: shown
// unread and announced once more, whatever the user did with the first failure. Checks that pass
// leave nothing. Rounds after that announce nothing.
void AppModelGitHubNewsTests::aPullRequestsChecksThatFailAgainAreNews()
{
    QFETCH(QString, how);
    QFETCH(QString, then);
    PagingFixture fixture;
    fixture.github.addOwnPullRequest(
        repositoryName, 9, QStringLiteral("Faster start"), fixture.clock.now() - 3600);
    using CheckRun = FakeGitHubService::CheckRun;
    fixture.github.setCheckRuns(repositoryName, 9,
        {CheckRun{QStringLiteral("build"), QStringLiteral("completed"), QStringLiteral("failure"),
            fixture.clock.now() - 120, fixture.clock.now() - 60}});
    AppModel& model = fixture.make();
    QVERIFY(fixture.polled(model));
    const std::optional<NotificationItem> first
        = shownOfKind(model, NotificationKind::pullRequestChecksFailed);
    QVERIFY(first && first->isUnread);
    QCOMPARE(fixture.notifications.announcedCount(first->id), 1);
    look(model, *first, how);

    fixture.clock.advance(300);
    fixture.github.setCheckRuns(repositoryName, 9,
        {CheckRun{
            QStringLiteral("build"), QStringLiteral("in_progress"), QString(), fixture.clock.now() - 30}});
    QVERIFY(fixture.polled(model));
    QVERIFY(!shownOfKind(model, NotificationKind::pullRequestChecksFailed));

    fixture.clock.advance(300);
    fixture.github.setCheckRuns(repositoryName, 9,
        {CheckRun{QStringLiteral("build"), QStringLiteral("completed"), then, fixture.clock.now() - 90,
            fixture.clock.now() - 30}});
    const bool failed = then == QLatin1String("failure");
    for (int round = 0; round < 2; ++round) {
        QVERIFY(fixture.polled(model));
        const std::optional<NotificationItem> again
            = shownOfKind(model, NotificationKind::pullRequestChecksFailed);
        QCOMPARE(again.has_value(), failed);
        if (again) {
            QCOMPARE(again->id, first->id);
            QVERIFY(again->isUnread);
        }
        QCOMPARE(fixture.notifications.announcedCount(first->id), failed ? 2 : 1);
        fixture.clock.advance(300);
    }
}

void AppModelGitHubNewsTests::aDeploymentIsAskedForTheEnvironmentItWaitsForNow_data()
{
    // When the run went on after staging was approved: while the program was quit, within one
    // cadence, or with a round seeing it in progress between the two waits.
    QTest::addColumn<QString>("between");
    QTest::newRow("within a cadence") << QStringLiteral("cadence");
    QTest::newRow("while quit") << QStringLiteral("quit");
    QTest::newRow("seen in progress between") << QStringLiteral("seen");
}

// The user's deployment waits for staging, and the inbox asks for it; approved on GitHub, staging
// deploys and the run then waits for production. The run moved since its approval item was made,
// so it is asked again: the staging item leaves, and production's is shown and announced once. A
// waiting run that did not move costs no request.
void AppModelGitHubNewsTests::aDeploymentIsAskedForTheEnvironmentItWaitsForNow()
{
    QFETCH(QString, between);
    PagingFixture fixture;
    FakeGitHubService::WorkflowRun deploy{500, QStringLiteral("Deploy"), QStringLiteral("main"),
        QStringLiteral("push"), QString(), QStringLiteral("octo"), fixture.clock.now() - 60,
        fixture.clock.now() - 120, QStringLiteral("waiting"), QStringLiteral("staging")};
    fixture.github.addWorkflowRun(repositoryName, deploy);
    AppModel* model = &fixture.make();
    QVERIFY(fixture.polled(*model));
    const std::optional<NotificationItem> staging = shownOfKind(*model, NotificationKind::approvalRequested);
    QVERIFY(staging);
    QCOMPARE(staging->detail, QStringLiteral("Approval needed for staging"));
    // Still waiting, unmoved: not asked again.
    fixture.clock.advance(300);
    qsizetype before = fixture.github.requestTargets().size();
    QVERIFY(fixture.polled(*model));
    QCOMPARE(pendingDeploymentRequests(fixture.github, before), 0);
    QCOMPARE(itemIDs(model->inbox().items()), QList<QString>{staging->id});

    fixture.clock.advance(120);
    if (between == QLatin1String("seen")) {
        deploy.status = QStringLiteral("in_progress");
        deploy.waitingEnvironment.clear();
        deploy.updatedAt = fixture.clock.now() - 30;
        fixture.github.addWorkflowRun(repositoryName, deploy);
        QVERIFY(fixture.polled(*model));
        QVERIFY(model->inbox().items().isEmpty());
        fixture.clock.advance(120);
    }
    deploy.status = QStringLiteral("waiting");
    deploy.waitingEnvironment = QStringLiteral("production");
    deploy.updatedAt = fixture.clock.now() - 30;
    fixture.github.addWorkflowRun(repositoryName, deploy);
    if (between == QLatin1String("quit")) {
        fixture.shutDown();
        fixture.clock.advance(3600);
        model = &fixture.make();
    }
    QVERIFY(fixture.polled(*model));
    const std::optional<NotificationItem> production
        = shownOfKind(*model, NotificationKind::approvalRequested);
    QVERIFY(production);
    QCOMPARE(production->detail, QStringLiteral("Approval needed for production"));
    QVERIFY(production->id != staging->id);
    QCOMPARE(itemIDs(model->inbox().items()), QList<QString>{production->id});
    QCOMPARE(fixture.storedIDs(NotificationKind::approvalRequested, false), QList<QString>{production->id});

    // The run waits on, unmoved: no request, no announcement more.
    fixture.clock.advance(300);
    before = fixture.github.requestTargets().size();
    QVERIFY(fixture.polled(*model));
    QCOMPARE(pendingDeploymentRequests(fixture.github, before), 0);
    QCOMPARE(itemIDs(model->inbox().items()), QList<QString>{production->id});
    QCOMPARE(fixture.notifications.notAnnouncedOnce({staging->id, production->id}), QList<QString>());
}

void AppModelGitHubNewsTests::anotherApprovalIsNews_data()
{
    // What the user did with the first approval's item: "read", "dismissed", or nothing.
    QTest::addColumn<QString>("how");
    // The next review: another approval, or changes requested (an item of its own).
    QTest::addColumn<QString>("next");
    for (const QString& how :
        {QStringLiteral("unread"), QStringLiteral("read"), QStringLiteral("dismissed")}) {
        const QByteArray name = how.toUtf8();
        QTest::addRow("%s, another approval", name.constData()) << how << QStringLiteral("APPROVED");
        QTest::addRow("%s, changes requested", name.constData())
            << how << QStringLiteral("CHANGES_REQUESTED");
    }
}

// A colleague approves the user's pull request; then a second one approves it too. The approvals
// are one item, and the second is news: shown unread and announced once more, whether the user
// read the first, dismissed it or left it unread. Changes requested are an item of their own, and
// leave the approval's item as the user left it.
void AppModelGitHubNewsTests::anotherApprovalIsNews()
{
    QFETCH(QString, how);
    QFETCH(QString, next);
    PagingFixture fixture;
    fixture.github.addOwnPullRequest(
        repositoryName, 9, QStringLiteral("Faster start"), fixture.clock.now() - 86400);
    AppModel& model = fixture.make();
    QVERIFY(fixture.polled(model));
    QVERIFY(model.inbox().items().isEmpty());

    fixture.clock.advance(300);
    fixture.github.addReview(repositoryName, 9,
        {QStringLiteral("alice"), QStringLiteral("APPROVED"), QString(), fixture.clock.now() - 30});
    QVERIFY(fixture.polled(model));
    const std::optional<NotificationItem> first = shownOfKind(model, NotificationKind::reviewReceived);
    QVERIFY(first && first->isUnread);
    QCOMPARE(fixture.notifications.announcedCount(first->id), 1);
    look(model, *first, how);

    fixture.clock.advance(300);
    const QString review = fixture.github.addReview(repositoryName, 9,
        {QStringLiteral("bob"), next, QStringLiteral("Looks right."), fixture.clock.now() - 30});
    const bool approval = next == QLatin1String("APPROVED");
    for (int round = 0; round < 2; ++round) {
        QVERIFY(fixture.polled(model));
        std::optional<NotificationItem> approvals;
        for (const NotificationItem& item : model.inbox().items()) {
            if (item.id == first->id) {
                approvals = item;
            }
        }
        // The approvals' item: news after another approval, else as the user left it.
        QCOMPARE(approvals.has_value(), approval || how != QLatin1String("dismissed"));
        if (approvals) {
            QCOMPARE(approvals->isUnread, approval || how == QLatin1String("unread"));
        }
        QCOMPARE(fixture.notifications.announcedCount(first->id), approval ? 2 : 1);
        if (!approval) {
            QCOMPARE(fixture.notifications.notAnnouncedOnce({QStringLiteral("reviewReceived:") + review}),
                QList<QString>());
        }
        fixture.clock.advance(300);
    }
}

void AppModelGitHubNewsTests::activityTheUserWasNotShownIsNewsWhenTheyDismissedTheItem_data()
{
    // What came again: "approval" (another reviewer approves, read on the conversations' cadence)
    // or "run" (the run fails again, between two rounds).
    QTest::addColumn<QString>("what");
    // What the user did with the item: "dismissed" or "read".
    QTest::addColumn<QString>("how");
    // Whether the activity came before the user's action (but after the program last read) or
    // after it.
    QTest::addColumn<bool>("before");
    for (const QString& what : {QStringLiteral("approval"), QStringLiteral("run")}) {
        for (const QString& how : {QStringLiteral("dismissed"), QStringLiteral("read")}) {
            for (const bool before : {true, false}) {
                QTest::addRow("%s, %s %s it", qPrintable(what), qPrintable(how), before ? "after" : "before")
                    << what << how << before;
            }
        }
    }
}

// Something happens under an item the user has (a second approval of their pull request, their run
// failing again) after the program last read it, and the user dismisses or reads the item before
// the next round reads what happened: the user never saw it, so it is news, shown unread and
// announced once, as it is when it happens after the dismissal.
void AppModelGitHubNewsTests::activityTheUserWasNotShownIsNewsWhenTheyDismissedTheItem()
{
    QFETCH(QString, what);
    QFETCH(QString, how);
    QFETCH(bool, before);
    PagingFixture fixture;
    fixture.watchDefaultBranches();
    FakeGitHubService::WorkflowRun run{7, QStringLiteral("CI"), QStringLiteral("main"),
        QStringLiteral("push"), QStringLiteral("failure"), QStringLiteral("octo"), fixture.clock.now() - 60,
        fixture.clock.now() - 120};
    const bool approval = what == QLatin1String("approval");
    if (approval) {
        fixture.github.addOwnPullRequest(
            repositoryName, 9, QStringLiteral("Faster start"), fixture.clock.now() - 86400);
        fixture.github.addReview(repositoryName, 9,
            {QStringLiteral("alice"), QStringLiteral("APPROVED"), QString(), fixture.clock.now() - 30});
    } else {
        fixture.github.addWorkflowRun(repositoryName, run);
    }
    AppModel& model = fixture.make();
    QVERIFY(fixture.polled(model));
    const NotificationKind kind
        = approval ? NotificationKind::reviewReceived : NotificationKind::workflowFailed;
    const std::optional<NotificationItem> first = shownOfKind(model, kind);
    QVERIFY(first && first->isUnread);
    QCOMPARE(fixture.notifications.announcedCount(first->id), 1);

    const auto happen = [&] {
        if (approval) {
            fixture.github.addReview(repositoryName, 9,
                {QStringLiteral("bob"), QStringLiteral("APPROVED"), QString(), fixture.clock.now()});
        } else {
            run.attempt = 2;
            run.attemptStartedAt = fixture.clock.now() - 90;
            run.updatedAt = fixture.clock.now();
            fixture.github.addWorkflowRun(repositoryName, run);
        }
    };
    fixture.clock.advance(60);
    if (before) {
        happen();
        // The user acts ten minutes later, before a round has read it.
        fixture.clock.advance(600);
        look(model, *first, how);
    } else {
        look(model, *first, how);
        fixture.clock.advance(600);
        happen();
    }
    fixture.clock.advance(30);
    for (int round = 0; round < 2; ++round) {
        QVERIFY(fixture.polled(model));
        const std::optional<NotificationItem> again = shownOfKind(model, kind);
        QVERIFY(again && again->id == first->id);
        QVERIFY(again->isUnread);
        QCOMPARE(fixture.notifications.announcedCount(first->id), 2);
        fixture.clock.advance(300);
    }
}

void AppModelGitHubNewsTests::whatDidNotChangeIsNoNews_data()
{
    // What the user did with the item: "unread", "read" or "dismissed".
    QTest::addColumn<QString>("how");
    // What happened at GitHub meanwhile.
    QTest::addColumn<QString>("change");
    // The failures the checks item names afterwards (its detail up to " failed"; empty for the
    // run's item), and whether the change is news.
    QTest::addColumn<QString>("failing");
    QTest::addColumn<bool>("news");
    for (const QString& how :
        {QStringLiteral("unread"), QStringLiteral("read"), QStringLiteral("dismissed")}) {
        const QByteArray name = how.toUtf8();
        QTest::addRow("%s, the title check passes again", name.constData())
            << how << QStringLiteral("title passes") << QStringLiteral("build, lint") << false;
        QTest::addRow("%s, the title check is seen running, then passes", name.constData())
            << how << QStringLiteral("title runs, then passes") << QStringLiteral("build, lint") << false;
        QTest::addRow("%s, the run's time moves without another attempt", name.constData())
            << how << QStringLiteral("run touched") << QString() << false;
        QTest::addRow("%s, build passes when run again, lint still fails", name.constData())
            << how << QStringLiteral("build passes") << QStringLiteral("lint") << false;
        QTest::addRow("%s, lint fails again", name.constData())
            << how << QStringLiteral("lint fails again") << QStringLiteral("build, lint") << true;
        QTest::addRow("%s, another check fails", name.constData())
            << how << QStringLiteral("test fails") << QStringLiteral("build, lint, test") << true;
    }
}

// The user's pull request has failing checks (build and lint) and a passing title check, and the
// user's run failed. What GitHub does without anything new failing is no news: the title check
// passing again on the same commit after the user edits the title, seen running by a round or not;
// the run's `updated_at` moving without another attempt; the user's re-run of build passing while
// lint still fails, after which the item names lint alone. The item stays as the user left it and
// is not announced again. A check that fails again or another one failing is news: the row is
// shown unread, naming what fails now, and announced once more.
void AppModelGitHubNewsTests::whatDidNotChangeIsNoNews()
{
    QFETCH(QString, how);
    QFETCH(QString, change);
    QFETCH(QString, failing);
    QFETCH(bool, news);
    PagingFixture fixture;
    fixture.watchDefaultBranches();
    fixture.github.addOwnPullRequest(
        repositoryName, 9, QStringLiteral("Faster start"), fixture.clock.now() - 3600);
    fixture.github.setCheckRuns(repositoryName, 9, buildLintAndTitle(fixture.clock.now()));
    FakeGitHubService::WorkflowRun run{7, QStringLiteral("CI"), QStringLiteral("main"),
        QStringLiteral("push"), QStringLiteral("failure"), QStringLiteral("octo"), fixture.clock.now() - 60,
        fixture.clock.now() - 120};
    fixture.github.addWorkflowRun(repositoryName, run);
    AppModel& model = fixture.make();
    QVERIFY(fixture.polled(model));
    const bool aboutTheRun = change == QLatin1String("run touched");
    const NotificationKind kind
        = aboutTheRun ? NotificationKind::workflowFailed : NotificationKind::pullRequestChecksFailed;
    const std::optional<NotificationItem> first = shownOfKind(model, kind);
    QVERIFY(first && first->isUnread);
    QVERIFY(aboutTheRun || first->detail.startsWith(QLatin1String("build, lint failed")));
    QCOMPARE(fixture.notifications.announcedCount(first->id), 1);
    look(model, *first, how);

    fixture.clock.advance(300);
    QVERIFY(happenAtGitHub(fixture, model, change, run));
    for (int round = 0; round < 2; ++round) {
        QVERIFY(fixture.polled(model));
        const std::optional<NotificationItem> now = shownOfKind(model, kind);
        QCOMPARE(now.has_value(), news || how != QLatin1String("dismissed"));
        if (now) {
            QCOMPARE(now->id, first->id);
            QCOMPARE(now->isUnread, news || how == QLatin1String("unread"));
            if (!aboutTheRun) {
                QCOMPARE(now->detail, failing + QStringLiteral(" failed after all PR checks completed"));
            }
        }
        QCOMPARE(fixture.notifications.announcedCount(first->id), news ? 2 : 1);
        fixture.clock.advance(300);
    }
}

void AppModelGitHubNewsTests::aReRunThatFixesOneOfTwoFailuresIsNoNews_data()
{
    // What the user did with the item: "unread", "read" or "dismissed".
    QTest::addColumn<QString>("how");
    // Whether a round saw lint running again before it passed.
    QTest::addColumn<bool>("seenRunning");
    for (const QString& how :
        {QStringLiteral("unread"), QStringLiteral("read"), QStringLiteral("dismissed")}) {
        const QByteArray name = how.toUtf8();
        QTest::addRow("%s, lint seen running", name.constData()) << how << true;
        QTest::addRow("%s, lint passes before a round saw it running", name.constData()) << how << false;
    }
}

// Build and lint, jobs of one workflow, fail on the user's pull request, build first, and the user
// is told "lint, build failed". The user runs lint again: the item stands as it was while lint
// runs. Lint passes: build still fails, as the user was told, so nothing is news. The item keeps
// its id, stays as the user left it and names build alone, and is not announced again. What fails
// after that is news once each: build run again and failing again, then lint run again and failing
// after it had passed.
void AppModelGitHubNewsTests::aReRunThatFixesOneOfTwoFailuresIsNoNews()
{
    QFETCH(QString, how);
    QFETCH(bool, seenRunning);
    PagingFixture fixture;
    FakeGitHubService& github = fixture.github;
    github.addOwnPullRequest(repositoryName, 9, QStringLiteral("Faster start"), fixture.clock.now() - 3600);
    github.setCheckRuns(repositoryName, 9, lintAndBuild(fixture.clock.now()));
    AppModel& model = fixture.make();
    QVERIFY(fixture.polled(model));
    std::optional<NotificationItem> item = shownOfKind(model, NotificationKind::pullRequestChecksFailed);
    QVERIFY(item && item->isUnread);
    QCOMPARE(item->detail, QStringLiteral("lint, build failed after all PR checks completed"));
    const QString id = item->id;
    QCOMPARE(fixture.notifications.announcedCount(id), 1);
    look(model, *item, how);
    const bool shown = how != QLatin1String("dismissed");
    const bool unread = how == QLatin1String("unread");

    const QString lint = QStringLiteral("lint");
    const QString build = QStringLiteral("build");
    fixture.clock.advance(300);
    github.runCheckAgain(repositoryName, 9, lint, fixture.clock.now() - 20);
    if (seenRunning) {
        expectChecksItemOver(1, fixture, model, id, {shown, unread, QStringLiteral("lint, build"), 1});
        if (QTest::currentTestFailed()) {
            return;
        }
    }
    github.completeCheck(repositoryName, 9, lint, QStringLiteral("success"), fixture.clock.now() - 10);
    expectChecksItemOver(3, fixture, model, id, {shown, unread, build, 1});
    if (QTest::currentTestFailed()) {
        return;
    }

    github.runCheckAgain(repositoryName, 9, build, fixture.clock.now() - 60);
    github.completeCheck(repositoryName, 9, build, QStringLiteral("failure"), fixture.clock.now() - 10);
    expectChecksItemOver(2, fixture, model, id, {true, true, build, 2});
    if (QTest::currentTestFailed()) {
        return;
    }
    item = shownOfKind(model, NotificationKind::pullRequestChecksFailed);
    QVERIFY(item);
    look(model, *item, how);

    github.runCheckAgain(repositoryName, 9, lint, fixture.clock.now() - 60);
    github.completeCheck(repositoryName, 9, lint, QStringLiteral("failure"), fixture.clock.now() - 10);
    expectChecksItemOver(2, fixture, model, id, {true, true, QStringLiteral("lint, build"), 3});
}

void AppModelGitHubNewsTests::aJobRunAgainBesideAFailedOneLeavesTheFailure_data()
{
    // What the user did with the failure: "read", or nothing.
    QTest::addColumn<QString>("how");
    // The job the user runs again: the passed Linux leg or the cancelled macOS one.
    QTest::addColumn<QString>("job");
    // The workflow build is a job of: the tests' own ("CI"), or one of its own ("Build").
    QTest::addColumn<QString>("buildWorkflow");
    for (const QString& how : {QStringLiteral("unread"), QStringLiteral("read")}) {
        for (const QString& job : {QStringLiteral("test (linux)"), QStringLiteral("test (macos)")}) {
            const QByteArray name = how.toUtf8() + ", " + job.toUtf8();
            QTest::addRow("%s run again beside build", name.constData())
                << how << job << QStringLiteral("CI");
            QTest::addRow("%s run again, build a workflow of its own", name.constData())
                << how << job << QStringLiteral("Build");
        }
    }
}

// The build of the user's pull request failed; the user runs one test leg of the workflow again on
// GitHub (the one that passed, or the one that was cancelled), which puts the whole workflow's
// check suite back in progress while build keeps its failure. The failure stands while the leg runs
// and after it passes: the row stays as the user left it, naming build, and is not announced again.
// So it does when build is a workflow of its own, whose suite stays failed throughout.
void AppModelGitHubNewsTests::aJobRunAgainBesideAFailedOneLeavesTheFailure()
{
    QFETCH(QString, how);
    QFETCH(QString, job);
    QFETCH(QString, buildWorkflow);
    PagingFixture fixture;
    addFailedPullRequest(fixture, buildWorkflow, QStringLiteral("CI"));
    AppModel& model = fixture.make();
    QVERIFY(fixture.polled(model));
    const std::optional<NotificationItem> first
        = shownOfKind(model, NotificationKind::pullRequestChecksFailed);
    QVERIFY(first && first->isUnread);
    QCOMPARE(first->detail, QStringLiteral("build failed after all PR checks completed"));
    QCOMPARE(fixture.notifications.announcedCount(first->id), 1);
    look(model, *first, how);

    fixture.clock.advance(300);
    fixture.github.runCheckAgain(repositoryName, 9, job, fixture.clock.now() - 20);
    // A round while the leg runs, then two after it passed.
    for (int round = 0; round < 3; ++round) {
        if (round == 1) {
            fixture.github.completeCheck(
                repositoryName, 9, job, QStringLiteral("success"), fixture.clock.now() - 10);
        }
        QVERIFY(fixture.polled(model));
        const std::optional<NotificationItem> now
            = shownOfKind(model, NotificationKind::pullRequestChecksFailed);
        QVERIFY2(now, round == 0 ? "put away while the leg ran" : "away after the leg passed");
        QCOMPARE(now->id, first->id);
        QCOMPARE(now->isUnread, how == QLatin1String("unread"));
        QCOMPARE(now->detail, first->detail);
        QCOMPARE(fixture.notifications.announcedCount(first->id), 1);
        fixture.clock.advance(300);
    }
}

void AppModelGitHubNewsTests::whatEndsTheFailureTakesItAway_data()
{
    // "build run again": the user runs the failed job again, and it passes; "commit pushed": the user
    // pushes a commit, whose checks all pass.
    QTest::addColumn<QString>("change");
    QTest::newRow("build run again") << QStringLiteral("build run again");
    QTest::newRow("commit pushed") << QStringLiteral("commit pushed");
}

// The build of the user's pull request failed. Build run again, or a new commit with its checks
// running, takes the failure away at once, and once the checks passed nothing comes back.
void AppModelGitHubNewsTests::whatEndsTheFailureTakesItAway()
{
    QFETCH(QString, change);
    PagingFixture fixture;
    addFailedPullRequest(fixture, QStringLiteral("CI"), QStringLiteral("CI"));
    AppModel& model = fixture.make();
    QVERIFY(fixture.polled(model));
    const std::optional<NotificationItem> first
        = shownOfKind(model, NotificationKind::pullRequestChecksFailed);
    QVERIFY(first);

    fixture.clock.advance(300);
    QList<QString> running{QStringLiteral("build")};
    if (change == QLatin1String("commit pushed")) {
        fixture.github.pushCommit(repositoryName, 9, fixture.clock.now() - 60);
        using CheckRun = FakeGitHubService::CheckRun;
        const QString inProgress = QStringLiteral("in_progress");
        running += QList<QString>{QStringLiteral("test (linux)"), QStringLiteral("test (macos)")};
        fixture.github.setCheckRuns(repositoryName, 9,
            {CheckRun{running.at(0), inProgress, QString(), fixture.clock.now() - 50},
                CheckRun{running.at(1), inProgress, QString(), fixture.clock.now() - 50},
                CheckRun{running.at(2), inProgress, QString(), fixture.clock.now() - 50}});
    } else {
        fixture.github.runCheckAgain(repositoryName, 9, QStringLiteral("build"), fixture.clock.now() - 20);
    }
    // A round while the checks run, then two after they passed.
    for (int round = 0; round < 3; ++round) {
        for (const QString& check : running) {
            if (round != 1) {
                break;
            }
            fixture.github.completeCheck(
                repositoryName, 9, check, QStringLiteral("success"), fixture.clock.now() - 10);
        }
        QVERIFY(fixture.polled(model));
        QCOMPARE(itemIDs(model.inbox().items()), QList<QString>());
        QCOMPARE(fixture.notifications.announcedCount(first->id), 1);
        fixture.clock.advance(300);
    }
}

// The build of the user's pull request failed, and the user runs a test leg again. The round that
// reads the checks while the leg runs meets GitHub's rate limit there: a round that could not read
// them puts nothing away, and the failure stands on through the rounds after.
void AppModelGitHubNewsTests::aFailedReadOfTheChecksPutsNothingAway()
{
    PagingFixture fixture;
    addFailedPullRequest(fixture, QStringLiteral("CI"), QStringLiteral("CI"));
    AppModel& model = fixture.make();
    QVERIFY(fixture.polled(model));
    const std::optional<NotificationItem> first
        = shownOfKind(model, NotificationKind::pullRequestChecksFailed);
    QVERIFY(first);
    model.inbox().markRead(*first);

    fixture.clock.advance(300);
    fixture.github.runCheckAgain(repositoryName, 9, QStringLiteral("test (linux)"), fixture.clock.now() - 20);
    // The hour's requests run out at the read of the checks, and come back ten minutes later: the
    // client waits for them and tries again, and they are refused again.
    const FakeGitHubService::Failure exhausted = fixture.github.rateLimitFailure(fixture.clock.now() + 600);
    qsizetype checkReads = 0;
    fixture.github.setRequestObserver([&](const LoopbackHTTPServer::Request& request) {
        if (request.path().endsWith(QLatin1String("/check-runs"))) {
            ++checkReads;
            fixture.github.setScopeFailure(GitHubNotificationPollScope::state, exhausted);
        }
    });
    fixture.runToItsEnd(model.github().refresh(true));
    fixture.github.setRequestObserver({});
    fixture.github.clearScopeFailures();
    QVERIFY(checkReads > 0);
    const auto stands = [&] {
        const std::optional<NotificationItem> now
            = shownOfKind(model, NotificationKind::pullRequestChecksFailed);
        return now && now->id == first->id && !now->isUnread
            && fixture.notifications.announcedCount(first->id) == 1;
    };
    QVERIFY2(stands(), "put away by a round that could not read the checks");

    fixture.clock.advance(300);
    QVERIFY(fixture.polled(model));
    QVERIFY2(stands(), "put away while the leg ran");
    fixture.github.completeCheck(repositoryName, 9, QStringLiteral("test (linux)"), QStringLiteral("success"),
        fixture.clock.now() - 10);
    fixture.clock.advance(300);
    QVERIFY(fixture.polled(model));
    QVERIFY2(stands(), "away after the leg passed");
}

QTEST_GUILESS_MAIN(AppModelGitHubNewsTests)
#include "tst_app_model_github_news.moc"
