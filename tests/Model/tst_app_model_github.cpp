#include "Cache/SQLiteNotificationStore.h"
#include "GitHub/GitHubQueries.h"
#include "Model/AppModel.h"

#include "Support/AppModelFixture.h"
#include "Support/FakeGitHubService.h"
#include "Support/RawMetadata.h"

#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

const QString repositoryName = QStringLiteral("acme/app");
const QString toolsName = QStringLiteral("acme/tools");

RepositorySelection monitored(
    const QString& fullName, QList<QString> branchGlobs = FilterSettings::defaultBranchGlobs())
{
    RepositorySelection selection;
    selection.repository = GitHubRepository::fromFullName(fullName, false);
    selection.isMonitored = true;
    selection.branchGlobs = std::move(branchGlobs);
    return selection;
}

// The model, the real GitHub client and store, and GitHub on the loopback with one monitored
// repository and a signed-in user.
struct GitHubModelFixture : AppModelFixture {
    FakeGitHubService github;

    GitHubModelFixture()
    {
        if (!github.start()) {
            qFatal("the fake GitHub did not start");
        }
        endpoints.gitHubAPI = github.baseURL();
        endpoints.gitHubWeb = github.baseURL();
        github.setRepositories({repositoryName});
        githubTokens->token = token();
        UserSettings settings;
        settings.repositories = {monitored(repositoryName)};
        saveSettings(settings);
    }

    void addReviewRequests(int count, Timestamp updatedAt)
    {
        for (int number = 1; number <= count; ++number) {
            github.addReviewRequest(repositoryName,
                {number, QStringLiteral("Review change %1").arg(number), QStringLiteral("hubot"),
                    updatedAt - number, false});
        }
    }

    // Runs `task` to its end, moving the clock on whenever only a wait stands in its way: the
    // client waits out rate limits on the model's clock.
    void awaitMovingTime(QCoro::Task<> task)
    {
        const std::shared_ptr<bool> done = runInBackground(std::move(task));
        for (int round = 0; round < 2000 && !*done; ++round) {
            settle();
            if (!*done && clock.sleeperCount() > 0) {
                clock.advance(3600);
            }
            QTest::qWait(5);
        }
        QVERIFY2(*done, "the poll did not end");
    }

    // The date from which the conversation searches since request `from` looked for mentions in
    // `repository`, as the search's "updated:>=" qualifier gives it; nothing when none asked.
    std::optional<QString> mentionSearchDate(const QString& repository, qsizetype from) const
    {
        const QString prefix = QStringLiteral("repo:") + repository + QStringLiteral(" is:issue updated:>=");
        const QList<LoopbackHTTPServer::Request>& requests = github.requests();
        for (qsizetype index = from; index < requests.size(); ++index) {
            const QJsonObject variables = QJsonDocument::fromJson(requests.at(index).body)
                                              .object()
                                              .value(QStringLiteral("variables"))
                                              .toObject();
            const QString search = variables.value(QStringLiteral("issueMentions")).toString();
            if (search.startsWith(prefix)) {
                return search.mid(prefix.size()).section(QLatin1Char(' '), 0, 0);
            }
        }
        return std::nullopt;
    }

    // A round that has read the state scope is dropped while its conversations scope is out, as
    // `drop` says: the program quits ("quit"), GitHub's sign-in is reset and signed in again
    // ("reset"), or storing the items fails as on a full disk ("store"); with "none" it completes.
    // The model the next round runs in.
    AppModel& pollDroppingTheRound(AppModel& model, const QString& drop)
    {
        if (drop == QStringLiteral("store")) {
            SQLiteDatabase::openFile(databasePath)
                .execute(QStringLiteral("CREATE TRIGGER full_disk BEFORE INSERT ON notification_items "
                                        "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
        }
        github.setHoldScope(GitHubNotificationPollScope::conversations);
        const qsizetype state = github.requestCount(GitHubNotificationPollScope::state);
        const std::shared_ptr<bool> done = runInBackground(model.github().refresh());
        if (!QTest::qWaitFor([this] { return github.heldRequestCount() > 0; })
            || github.requestCount(GitHubNotificationPollScope::state) == state) {
            qFatal("the round did not read the state scope and reach the conversations scope");
        }
        github.setHoldScope(std::nullopt);
        if (drop == QStringLiteral("quit")) {
            shutDown();
            return make();
        }
        if (drop == QStringLiteral("reset")) {
            model.resetGitHubAppSettings();
            githubTokens->token = AppModelFixture::token();
        }
        github.releaseHeldRequests();
        if (!QTest::qWaitFor([&done] { return *done; })) {
            qFatal("the dropped round did not end");
        }
        if (drop == QStringLiteral("store")) {
            if (!model.inbox().lastError()) {
                qFatal("storing the round's items did not fail");
            }
            SQLiteDatabase::openFile(databasePath).execute(QStringLiteral("DROP TRIGGER full_disk"));
        }
        return model;
    }

    // Polls twice more, ten minutes apart: the first brings `id`, announced once, and the second
    // brings nothing twice.
    void expectArrivingOnce(AppModel& model, const QString& id)
    {
        clock.advance(600);
        awaitTask(model.github().refresh());
        QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
        const QList<QString> arrived = itemIDs(model.inbox().items());
        QVERIFY2(arrived.contains(id), qPrintable(arrived.join(QLatin1Char(' '))));
        clock.advance(600);
        awaitTask(model.github().refresh());
        QCOMPARE(itemIDs(model.inbox().items()), arrived);
        QCOMPARE(notifications.announcedCount(id), 1);
    }

    // acme/app and acme/tools monitored and read once, then an hour on acme/app's run fails while
    // GitHub refuses its runs, and a later run of acme/tools fails, which the next poll delivers,
    // moving the cursor past acme/app's.
    AppModel& refuseARun()
    {
        UserSettings settings;
        settings.repositories = {monitored(repositoryName), monitored(toolsName)};
        saveSettings(settings);
        AppModel& model = make();
        awaitTask(model.github().refresh());
        clock.advance(3600);
        github.addWorkflowRun(repositoryName,
            {5, QStringLiteral("CI"), QStringLiteral("main"), QStringLiteral("push"),
                QStringLiteral("failure"), QStringLiteral("octo"), clock.now() - 1800});
        github.setWorkflowRunsFailure(repositoryName,
            FakeGitHubService::Failure{
                403, R"({"message":"Resource not accessible by integration"})", std::nullopt});
        github.addWorkflowRun(toolsName,
            {9, QStringLiteral("Deploy"), QStringLiteral("main"), QStringLiteral("push"),
                QStringLiteral("failure"), QStringLiteral("octo"), clock.now() - 60});
        return model;
    }

    // As refuseARun, and polled. Ten minutes on, the runs answer again, and another workflow of
    // acme/tools has failed since the cursor.
    AppModel& oweARefusedRun()
    {
        AppModel& model = refuseARun();
        awaitTask(model.github().refresh());
        if (itemIDs(model.inbox().items())
            != QList<QString>{QStringLiteral("workflowFailed:acme/tools/actions/9")}) {
            qFatal("the refused run's poll did not bring what it should");
        }
        clock.advance(600);
        github.setWorkflowRunsFailure(repositoryName, std::nullopt);
        github.addWorkflowRun(toolsName,
            {10, QStringLiteral("Release"), QStringLiteral("main"), QStringLiteral("push"),
                QStringLiteral("failure"), QStringLiteral("octo"), clock.now() - 30});
        return model;
    }
};

} // namespace

// One GitHub poll through the model, the real client and the real store against GitHub on the
// loopback: what it stores, announces, dismisses and reports, and what it does when a scope or
// the whole service fails.
class AppModelGitHubTests : public QObject {
    Q_OBJECT

private slots:
    void firstLaunchAnnouncesAReviewRequestOnce();
    void sixReviewRequestsPostFiveAndASummary();
    void aFailingScopeDoesNotFailThePoll();
    void bothScopesFailing_data();
    void bothScopesFailing();
    void aManualRefreshDuringASlowPollSendsNothing();
    void dismissWithdrawsAndDropsTheBadge();
    void theCursorKeepsWhatAnotherPollSavedMeanwhile();
    void repositoriesMergeIntoTheSelections();
    void aLoopPollFetchesOnlyTheDueScopes();
    void aResetDuringAPollDropsItsResults();
    void anUnreadableRepositoryDoesNotHoldUpTheOthers_data();
    void anUnreadableRepositoryDoesNotHoldUpTheOthers();
    void refusedWorkflowRunsAreSaidOnceAndCostOnlyThemselves();
    void runsARefusalHidArriveOnceTheyCanBeRead_data();
    void runsARefusalHidArriveOnceTheyCanBeRead();
    void owedRunsOutliveARoundThatWasDropped_data();
    void owedRunsOutliveARoundThatWasDropped();
    void owedRunsOutliveTheVersionBefore();
    void runsRefusedInARoundWhoseSaveFailedAreOwed();
    void owedRunsOfARepositoryNoLongerWatchedGo_data();
    void owedRunsOfARepositoryNoLongerWatchedGo();
    void aRepositoryTickedNowKeepsItsLookBackThroughADroppedRound_data();
    void aRepositoryTickedNowKeepsItsLookBackThroughADroppedRound();
    void aRepositoryThatAnswersAgainKeepsWhatItMissedThroughADroppedRound_data();
    void aRepositoryThatAnswersAgainKeepsWhatItMissedThroughADroppedRound();
    void aMentionFoundJustAfterMidnightOutlivesADroppedRound_data();
    void aMentionFoundJustAfterMidnightOutlivesADroppedRound();
    void defaultRepositoriesGitHubDoesNotShowAreUntickedOnceSilently_data();
    void defaultRepositoriesGitHubDoesNotShowAreUntickedOnceSilently();
    void aRepositoryMonitoredLaterGetsItsLookBack();
    void aRepositoryTickedAfterClearingGetsItsLookBack_data();
    void aRepositoryTickedAfterClearingGetsItsLookBack();
    void aCheckpointOfEarlierVersionsKeepsTheCursor();
};

void AppModelGitHubTests::firstLaunchAnnouncesAReviewRequestOnce()
{
    GitHubModelFixture fixture;
    fixture.addReviewRequests(1, fixture.clock.now() - 60);
    AppModel& model = fixture.make();
    awaitTask(model.github().refresh());

    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
    QVERIFY(model.inbox().statusMessage().startsWith(QStringLiteral("Updated ")));
    QCOMPARE(model.github().account().value().login, QStringLiteral("octo"));
    QCOMPARE(model.inbox().items().size(), 1);
    const NotificationItem stored = model.inbox().items().first();
    QCOMPARE(stored.kind, NotificationKind::reviewRequested);
    QVERIFY(stored.isUnread);
    QCOMPARE(model.inbox().unreadCount(), 1);
    QCOMPARE(fixture.notifications.batches.size(), 1);
    QCOMPARE(fixture.notifications.posted.size(), 1);
    QCOMPARE(fixture.notifications.posted.first().title, stored.title);
    QVERIFY(stored.title.contains(QStringLiteral("Review change 1")));
    QCOMPARE(model.delivery().lastNotificationDeliveryStatus(), QStringLiteral("Sent 1 real notification"));

    // Both scopes were attempted and completed now.
    const GitHubPollCheckpoint checkpoint = fixture.openStore()->loadGitHubPollCheckpoint();
    QCOMPARE(checkpoint.state.lastSuccessfulAt, std::optional<Timestamp>(fixture.clock.now()));
    QCOMPARE(checkpoint.conversations.lastSuccessfulAt, std::optional<Timestamp>(fixture.clock.now()));
    QVERIFY(!model.github().isRefreshing());

    // The next launch finds the same request and says nothing.
    AppModel& relaunched = fixture.make();
    awaitTask(relaunched.github().refresh());
    QCOMPARE(relaunched.inbox().unreadCount(), 1);
    QCOMPARE(fixture.notifications.batches.size(), 1);
}

void AppModelGitHubTests::sixReviewRequestsPostFiveAndASummary()
{
    GitHubModelFixture fixture;
    fixture.addReviewRequests(6, fixture.clock.now() - 60);
    AppModel& model = fixture.make();
    awaitTask(model.github().refresh());
    QCOMPARE(model.inbox().unreadCount(), 6);
    const QList<PlannedNotification>& posted = fixture.notifications.posted;
    QCOMPARE(posted.size(), 6);
    QCOMPARE(posted.last().title, QStringLiteral("6 new Tarnwhistle items"));
    QCOMPARE(model.delivery().lastNotificationDeliveryStatus(), QStringLiteral("Sent 6 real notifications"));
    QCOMPARE(fixture.alerts.played.size(), 1);
}

void AppModelGitHubTests::aFailingScopeDoesNotFailThePoll()
{
    GitHubModelFixture fixture;
    fixture.addReviewRequests(1, fixture.clock.now() - 60);
    AppModel& model = fixture.make();
    awaitTask(model.github().refresh());
    const GitHubPollCheckpoint before = fixture.openStore()->loadGitHubPollCheckpoint();

    fixture.clock.advance(600);
    fixture.github.setStateScopeFailure(500, R"({"message":"Server Error"})");
    awaitTask(model.github().refresh());
    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
    QVERIFY(model.inbox().statusMessage().startsWith(QStringLiteral("Updated ")));
    // The review request came from the failed scope: it stays, neither dismissed nor reread.
    QCOMPARE(model.inbox().items().size(), 1);
    QVERIFY(!model.inbox().items().first().isDismissed);
    const GitHubPollCheckpoint after = fixture.openStore()->loadGitHubPollCheckpoint();
    QCOMPARE(after.state.lastAttemptAt, std::optional<Timestamp>(fixture.clock.now()));
    QCOMPARE(after.state.lastSuccessfulAt, before.state.lastSuccessfulAt);
    QCOMPARE(after.conversations.lastSuccessfulAt, std::optional<Timestamp>(fixture.clock.now()));
}

void AppModelGitHubTests::bothScopesFailing_data()
{
    QTest::addColumn<int>("statusCode");
    QTest::addColumn<QString>("expectedError");
    // The one monitored repository missing makes every request of both scopes fail: the poll fails,
    // and says which repository.
    QTest::newRow("not found")
        << 404 << QStringLiteral("Could not read acme/app: not found, or your GitHub account cannot read it");
    QTest::newRow("server error") << 500 << QStringLiteral("GitHub API returned HTTP 500: Server Error");
    QTest::newRow("rate limited") << 0 << QString();
}

void AppModelGitHubTests::bothScopesFailing()
{
    QFETCH(int, statusCode);
    QFETCH(QString, expectedError);
    const bool rateLimited = statusCode == 0;
    GitHubModelFixture fixture;
    fixture.openStore()->upsertItems(
        {NotificationItem::make(QStringLiteral("kept"), NotificationSource::github, NotificationKind::mention,
            std::nullopt, std::nullopt, repositoryName, QStringLiteral("Kept"), QStringLiteral("Detail"),
            std::nullopt, QStringLiteral("acme/app#9"), std::nullopt, fixture.clock.now() - 10)});
    AppModel& model = fixture.make();
    if (rateLimited) {
        const auto failure = fixture.github.rateLimitFailure(fixture.clock.now() + 3600);
        fixture.github.setScopeFailure(GitHubNotificationPollScope::state, failure);
        fixture.github.setScopeFailure(GitHubNotificationPollScope::conversations, failure);
        fixture.awaitMovingTime(model.github().refresh());
    } else {
        const QByteArray body
            = statusCode == 404 ? R"({"message":"Not Found"})" : R"({"message":"Server Error"})";
        fixture.github.setStateScopeFailure(statusCode, body);
        fixture.github.setConversationsScopeFailure(statusCode, body);
        awaitTask(model.github().refresh());
    }
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Using cached data"));
    QCOMPARE(itemIDs(model.inbox().items()), QList<QString>{QStringLiteral("kept")});
    QVERIFY(!model.github().isRefreshing());
    const QString error = model.inbox().lastError().value_or(QString());
    if (!rateLimited) {
        QCOMPARE(error, expectedError);
        QCOMPARE(model.github().unreadableRepositories().size(), statusCode == 404 ? 1 : 0);
        return;
    }
    // The login stands where GitHub wrote the user's id, the quota's API where it wrote "API".
    QVERIFY2(error.endsWith(QStringLiteral(" rate limit exceeded for user octo.")), qPrintable(error));
    QVERIFY2(!error.contains(QStringLiteral("403")), qPrintable(error));
    QVERIFY2(!error.startsWith(QStringLiteral("API ")), qPrintable(error));
    QVERIFY(model.github().unreadableRepositories().isEmpty());
}

void AppModelGitHubTests::aManualRefreshDuringASlowPollSendsNothing()
{
    GitHubModelFixture fixture;
    fixture.addReviewRequests(1, fixture.clock.now() - 60);
    AppModel& model = fixture.make();
    fixture.github.setHoldRequests(true);
    const std::shared_ptr<bool> firstDone = runInBackground(model.github().refresh());
    QVERIFY(fixture.github.waitForRequests(1));
    QVERIFY(model.github().isRefreshing());
    const qsizetype asked = fixture.github.requestCount();

    awaitTask(model.github().refresh());
    AppModelFixture::settle();
    QCOMPARE(fixture.github.requestCount(), asked);
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Refreshing..."));

    fixture.github.setHoldRequests(false);
    fixture.github.releaseHeldRequests();
    QTRY_VERIFY(*firstDone);
    QCOMPARE(model.inbox().unreadCount(), 1);
}

void AppModelGitHubTests::dismissWithdrawsAndDropsTheBadge()
{
    GitHubModelFixture fixture;
    fixture.addReviewRequests(2, fixture.clock.now() - 60);
    AppModel& model = fixture.make();
    awaitTask(model.github().refresh());
    QCOMPARE(model.inbox().unreadCount(), 2);
    const NotificationItem first = model.inbox().items().first();
    model.inbox().dismiss(first);
    QCOMPARE(model.inbox().unreadCount(), 1);
    AppModelFixture::settle();
    QVERIFY(fixture.notifications.removals.contains(QSet<QString>{first.id}));
}

void AppModelGitHubTests::theCursorKeepsWhatAnotherPollSavedMeanwhile()
{
    GitHubModelFixture fixture;
    const Timestamp requestTime = fixture.clock.now() - 60;
    fixture.addReviewRequests(1, requestTime + 1);
    AppModel& model = fixture.make();
    fixture.github.setHoldRequests(true);
    const std::shared_ptr<bool> done = runInBackground(model.github().refresh());
    QVERIFY(fixture.github.waitForRequests(1));

    // Another source's poll saves the cursor while this one waits for GitHub.
    const Timestamp slackSeen = fixture.clock.now() - 5;
    {
        auto store = fixture.openStore();
        PollCursor cursor = store->loadCursor();
        cursor.lastSeenByKind.insert(NotificationKind::slackCustomerThread, slackSeen);
        store->saveCursor(cursor);
    }
    fixture.github.setHoldRequests(false);
    fixture.github.releaseHeldRequests();
    QTRY_VERIFY(*done);
    const PollCursor saved = fixture.openStore()->loadCursor();
    QCOMPARE(saved.lastSeenByKind.value(NotificationKind::slackCustomerThread), slackSeen);
    QCOMPARE(saved.lastSeenByKind.value(NotificationKind::reviewRequested), requestTime);
    QCOMPARE(saved.lastSuccessfulPollAt, std::optional<Timestamp>(fixture.clock.now()));
}

void AppModelGitHubTests::repositoriesMergeIntoTheSelections()
{
    GitHubModelFixture fixture;
    // Saved: the monitored repository (twice, as a damaged record could hold it) and one GitHub no
    // longer lists.
    UserSettings settings;
    RepositorySelection renamed = monitored(QStringLiteral("Acme/App"), {QStringLiteral("trunk")});
    renamed.monitorsEnvironments = false;
    settings.repositories = {renamed, monitored(QStringLiteral("acme/app"), {QStringLiteral("other")}),
        monitored(QStringLiteral("gone/old"))};
    fixture.saveSettings(settings);
    fixture.github.setRepositories(
        {QStringLiteral("b/x"), QStringLiteral("acme/app"), QStringLiteral("A/y")});
    AppModel& model = fixture.make();
    awaitTask(model.github().loadRepositories());

    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
    QCOMPARE(model.github().availableRepositories().size(), 3);
    QList<QString> names;
    for (const RepositorySelection& selection : model.settingsModel().settings().repositories) {
        names.append(selection.repository.fullName);
    }
    QCOMPARE(names,
        (QList<QString>{QStringLiteral("A/y"), QStringLiteral("acme/app"), QStringLiteral("b/x"),
            QStringLiteral("gone/old")}));
    const RepositorySelection& kept = model.settingsModel().settings().repositories.at(1);
    QVERIFY(kept.isMonitored);
    QCOMPARE(kept.branchGlobs, QList<QString>{QStringLiteral("trunk")});
    QVERIFY(!kept.monitorsEnvironments);
    const RepositorySelection& added = model.settingsModel().settings().repositories.at(0);
    QVERIFY(!added.isMonitored);
    QVERIFY(added.monitorsEnvironments);
    QCOMPARE(added.branchGlobs, FilterSettings::defaultBranchGlobs());
    // Saved as a whole.
    QCOMPARE(UserSettingsStore(fixture.defaults, UserSettingsStore::defaultKey).load().repositories,
        model.settingsModel().settings().repositories);
}

void AppModelGitHubTests::aLoopPollFetchesOnlyTheDueScopes()
{
    GitHubModelFixture fixture;
    fixture.addReviewRequests(1, fixture.clock.now() - 60);
    AppModel& model = fixture.make();
    model.start();
    // The start-up ends with the environments of the monitored repository.
    QTRY_VERIFY(!model.github().isRefreshing() && !model.github().isRefreshingEnvironments()
        && model.inbox().statusMessage() == QStringLiteral("Environments updated"));
    AppModelFixture::settle();
    const qsizetype conversations = fixture.github.requestCount(GitHubNotificationPollScope::conversations);
    const qsizetype state = fixture.github.requestCount(GitHubNotificationPollScope::state);

    // Five minutes on: the loop polls the state scope only; the conversations wait for the hour.
    fixture.clock.advance(300);
    AppModelFixture::settle();
    QTRY_VERIFY(fixture.github.requestCount(GitHubNotificationPollScope::state) > state);
    QTRY_VERIFY(!model.github().isRefreshing());
    QCOMPARE(fixture.github.requestCount(GitHubNotificationPollScope::conversations), conversations);
}

void AppModelGitHubTests::aResetDuringAPollDropsItsResults()
{
    GitHubModelFixture fixture;
    fixture.addReviewRequests(2, fixture.clock.now() - 60);
    AppModel& model = fixture.make();
    fixture.github.setHoldRequests(true);
    const std::shared_ptr<bool> done = runInBackground(model.github().refresh());
    QVERIFY(fixture.github.waitForRequests(1));

    model.resetToDefaults();
    QVERIFY(!model.github().isRefreshing());
    fixture.github.setHoldRequests(false);
    fixture.github.releaseHeldRequests();
    QTRY_VERIFY(*done);
    // The poll came back to a reset model: it stores, announces and reports nothing.
    QVERIFY(model.inbox().items().isEmpty());
    QVERIFY(fixture.openStore()->loadItems(true).isEmpty());
    QVERIFY(!model.github().account());
    QVERIFY(fixture.notifications.batches.isEmpty());
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Reset to defaults"));
    QVERIFY(!model.inbox().lastError());
    QVERIFY(!model.github().isRefreshing());
}

void AppModelGitHubTests::anUnreadableRepositoryDoesNotHoldUpTheOthers_data()
{
    QTest::addColumn<bool>("answersWithGraphQLErrors");
    QTest::addColumn<QString>("reason");
    // GitHub hides a repository the account cannot see behind 404 and a search error alike.
    QTest::newRow("gone or hidden") << true
                                    << QStringLiteral("not found, or your GitHub account cannot read it");
    QTest::newRow("refused") << false
                             << QStringLiteral(
                                    "GitHub answered HTTP 403: Resource not accessible by integration");
}

void AppModelGitHubTests::anUnreadableRepositoryDoesNotHoldUpTheOthers()
{
    QFETCH(bool, answersWithGraphQLErrors);
    QFETCH(QString, reason);
    // Not one of the default repositories: those GitHub does not show are left without a word.
    const QString releases = QStringLiteral("acme/releases");
    GitHubModelFixture fixture;
    UserSettings settings;
    settings.repositories = {monitored(repositoryName), monitored(releases)};
    fixture.saveSettings(settings);
    fixture.addReviewRequests(1, fixture.clock.now() - 60);
    // An item the unreadable repository brought while it could still be read.
    const NotificationItem earlier = NotificationItem::make(
        QStringLiteral("reviewRequested:") + releases + QStringLiteral("#4"), NotificationSource::github,
        NotificationKind::reviewRequested, std::nullopt, std::nullopt, releases,
        QStringLiteral("Cut the release"), QStringLiteral("PR requests your review"), QStringLiteral("hubot"),
        releases + QStringLiteral("#4"), std::nullopt, fixture.clock.now() - 3600);
    fixture.openStore()->upsertItems({earlier});
    if (answersWithGraphQLErrors) {
        fixture.github.setRepositoryUnreadable(releases);
    } else {
        fixture.github.setRepositoryFailure(releases,
            FakeGitHubService::Failure{
                403, R"({"message":"Resource not accessible by integration"})", std::nullopt});
    }
    AppModel& model = fixture.make();
    awaitTask(model.github().refresh());

    QVERIFY2(model.inbox().statusMessage().startsWith(QStringLiteral("Updated ")),
        qPrintable(model.inbox().statusMessage()));
    QCOMPARE(itemIDs(model.inbox().items()),
        (QList<QString>{QStringLiteral("reviewRequested:acme/app#1"), earlier.id}));
    QVERIFY(!fixture.openStore()->loadItems(true).at(1).isDismissed);
    QCOMPARE(model.github().unreadableRepositories().size(), 1);
    QCOMPARE(model.github().unreadableRepositories().first().repositoryFullName, releases);
    QCOMPARE(model.github().unreadableRepositories().first().reason, reason);
    QCOMPARE(model.inbox().lastError().value_or(QString()),
        QStringLiteral("Could not read ") + releases + QStringLiteral(": ") + reason);

    // Once GitHub answers for it again, nothing is said of it and its item is judged again.
    fixture.github.setRepositoryUnreadable(releases, false);
    fixture.github.setRepositoryFailure(releases, std::nullopt);
    awaitTask(model.github().refresh());
    QVERIFY(model.github().unreadableRepositories().isEmpty());
    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
    QCOMPARE(itemIDs(model.inbox().items()), QList<QString>{QStringLiteral("reviewRequested:acme/app#1")});

    // Unticking a repository that cannot be read takes it off the list at once.
    fixture.github.setRepositoryUnreadable(releases);
    awaitTask(model.github().refresh());
    QCOMPARE(model.github().unreadableRepositories().size(), 1);
    model.settingsModel().setRepository(GitHubRepository::fromFullName(releases, false), false);
    QVERIFY(model.github().unreadableRepositories().isEmpty());
}

// GitHub refuses the workflow runs of the one monitored repository, as it does for a sign-in
// without the Actions permission: the review requests still come and the workflow item already in
// the inbox stands; one warning says what is missing, and it stays one over later polls until the
// runs can be read again.
void AppModelGitHubTests::refusedWorkflowRunsAreSaidOnceAndCostOnlyThemselves()
{
    GitHubModelFixture fixture;
    fixture.addReviewRequests(1, fixture.clock.now() - 60);
    const NotificationItem failedRun
        = NotificationItem::make(QStringLiteral("workflowFailed:acme/app/actions/7"),
            NotificationSource::github, NotificationKind::workflowFailed, std::nullopt, std::nullopt,
            repositoryName, QStringLiteral("CI"), QStringLiteral("Workflow failed on main"),
            QStringLiteral("octo"), QStringLiteral("7"), std::nullopt, fixture.clock.now() - 3600);
    fixture.openStore()->upsertItems({failedRun});
    fixture.github.setWorkflowRunsFailure(repositoryName,
        FakeGitHubService::Failure{
            403, R"({"message":"Resource not accessible by integration"})", std::nullopt});
    AppModel& model = fixture.make();
    const QString warning = QStringLiteral("Could not read ") + repositoryName
        + QStringLiteral(": workflow runs need the Actions permission, which this GitHub sign-in lacks");

    for (int poll = 0; poll < 3; ++poll) {
        awaitTask(model.github().refresh());
        QVERIFY2(model.inbox().statusMessage().startsWith(QStringLiteral("Updated ")),
            qPrintable(model.inbox().statusMessage()));
        QCOMPARE(itemIDs(model.inbox().items()),
            (QList<QString>{QStringLiteral("reviewRequested:acme/app#1"), failedRun.id}));
        QCOMPARE(model.github().unreadableRepositories().size(), 1);
        QCOMPARE(model.inbox().lastError(), std::optional(warning));
        fixture.clock.advance(600);
    }
    QCOMPARE(fixture.notifications.batches.size(), 1);
    // The repository itself was read.
    const GitHubPollCheckpoint checkpoint = fixture.openStore()->loadGitHubPollCheckpoint();
    QVERIFY(checkpoint.state.lastSuccessfulAtOf(repositoryName).has_value());

    fixture.github.setWorkflowRunsFailure(repositoryName, std::nullopt);
    awaitTask(model.github().refresh());
    QVERIFY(model.github().unreadableRepositories().isEmpty());
    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
}

void AppModelGitHubTests::runsARefusalHidArriveOnceTheyCanBeRead_data()
{
    QTest::addColumn<bool>("readBefore");
    QTest::addColumn<bool>("withLaterRunElsewhere");
    QTest::newRow("refused from the first poll") << false << false;
    QTest::newRow("refused after a read") << true << false;
    QTest::newRow("refused after a read, another repository's run later") << true << true;
}

// A run fails while GitHub refuses the repository's runs (a sign-in without the Actions
// permission) and answers its searches. Once the permission is granted, the failed run arrives,
// announced once, though the repository was read at every poll meanwhile and another repository's
// later run moved the cursor past it; later polls bring nothing twice.
void AppModelGitHubTests::runsARefusalHidArriveOnceTheyCanBeRead()
{
    QFETCH(bool, readBefore);
    QFETCH(bool, withLaterRunElsewhere);
    const QString tools = QStringLiteral("acme/tools");
    const QString hiddenRun = QStringLiteral("workflowFailed:acme/app/actions/5");
    const QString laterRun = QStringLiteral("workflowFailed:acme/tools/actions/9");
    GitHubModelFixture fixture;
    if (withLaterRunElsewhere) {
        UserSettings settings;
        settings.repositories = {monitored(repositoryName), monitored(tools)};
        fixture.saveSettings(settings);
    }
    AppModel& model = fixture.make();
    if (readBefore) {
        awaitTask(model.github().refresh());
        QVERIFY(model.inbox().items().isEmpty());
        fixture.clock.advance(3600);
    }
    fixture.github.addWorkflowRun(repositoryName,
        {5, QStringLiteral("CI"), QStringLiteral("main"), QStringLiteral("push"), QStringLiteral("failure"),
            QStringLiteral("octo"), fixture.clock.now() - (readBefore ? 1800 : 7200)});
    fixture.github.setWorkflowRunsFailure(repositoryName,
        FakeGitHubService::Failure{
            403, R"({"message":"Resource not accessible by integration"})", std::nullopt});
    QList<QString> expected;
    for (int poll = 0; poll < 3; ++poll) {
        if (withLaterRunElsewhere && poll == 1) {
            fixture.github.addWorkflowRun(tools,
                {9, QStringLiteral("Deploy"), QStringLiteral("main"), QStringLiteral("push"),
                    QStringLiteral("failure"), QStringLiteral("octo"), fixture.clock.now() - 60});
            expected = {laterRun};
        }
        awaitTask(model.github().refresh());
        QCOMPARE(itemIDs(model.inbox().items()), expected);
        QCOMPARE(model.github().unreadableRepositories().size(), 1);
        fixture.clock.advance(600);
    }

    fixture.github.setWorkflowRunsFailure(repositoryName, std::nullopt);
    awaitTask(model.github().refresh());
    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
    QVERIFY(model.github().unreadableRepositories().isEmpty());
    expected.append(hiddenRun);
    QCOMPARE(itemIDs(model.inbox().items()), expected);
    QCOMPARE(fixture.notifications.announcedCount(hiddenRun), 1);
    QCOMPARE(fixture.openStore()->loadOwedWorkflowRuns(), GitHubOwedWorkflowRuns());

    // Read once, the runs resume where that read left them.
    const QList<NotificationItem> shown = model.inbox().items();
    for (const NotificationItem& item : shown) {
        if (item.id == hiddenRun) {
            model.inbox().markRead(item);
        }
    }
    fixture.clock.advance(600);
    awaitTask(model.github().refresh());
    QCOMPARE(itemIDs(model.inbox().items()), expected);
    QCOMPARE(fixture.notifications.announcedCount(hiddenRun), 1);
    QCOMPARE(fixture.notifications.announcedCount(laterRun), withLaterRunElsewhere ? 1 : 0);
}

void AppModelGitHubTests::owedRunsOutliveARoundThatWasDropped_data()
{
    QTest::addColumn<QString>("drop");
    QTest::newRow("the program quits") << QStringLiteral("quit");
    QTest::newRow("GitHub's sign-in is reset") << QStringLiteral("reset");
    QTest::newRow("storing the items fails") << QStringLiteral("store");
}

// The runs owed since a refusal answer, and the round that reads them fetches the state scope,
// but it is dropped while its conversations scope is still out: the runs stay owed, and the next
// round that completes brings them once, beside what the cursor had not passed, and nothing twice.
void AppModelGitHubTests::owedRunsOutliveARoundThatWasDropped()
{
    QFETCH(QString, drop);
    const QString hiddenRun = QStringLiteral("workflowFailed:acme/app/actions/5");
    const QString laterRun = QStringLiteral("workflowFailed:acme/tools/actions/9");
    const QString newRun = QStringLiteral("workflowFailed:acme/tools/actions/10");
    GitHubModelFixture fixture;
    AppModel* model = &fixture.pollDroppingTheRound(fixture.oweARefusedRun(), drop);
    if (drop != QStringLiteral("quit")) {
        QCOMPARE(itemIDs(model->inbox().items()), QList<QString>{laterRun});
    }

    fixture.clock.advance(600);
    awaitTask(model->github().refresh());
    QVERIFY2(!model->inbox().lastError(), qPrintable(model->inbox().lastError().value_or(QString())));
    QCOMPARE(itemIDs(model->inbox().items()), (QList<QString>{newRun, laterRun, hiddenRun}));
    QCOMPARE(fixture.openStore()->loadOwedWorkflowRuns(), GitHubOwedWorkflowRuns());
    fixture.clock.advance(600);
    awaitTask(model->github().refresh());
    QCOMPARE(itemIDs(model->inbox().items()), (QList<QString>{newRun, laterRun, hiddenRun}));
    for (const QString& id : {hiddenRun, newRun}) {
        QCOMPARE(fixture.notifications.announcedCount(id), 1);
    }
}

// The version before does not know the owed runs: at its first poll it writes the checkpoint and
// the reads kept beside it with only what it knows, and moves the repositories' reads on. Upgraded
// again, the runs refused before the downgrade still arrive once they can be read.
void AppModelGitHubTests::owedRunsOutliveTheVersionBefore()
{
    const QString hiddenRun = QStringLiteral("workflowFailed:acme/app/actions/5");
    GitHubModelFixture fixture;
    fixture.oweARefusedRun();
    fixture.shutDown();

    fixture.clock.advance(600);
    const QString now = QString::number(fixture.clock.now().referenceSeconds(), 'f', 3);
    const QString reads = QStringLiteral(R"({"acme/app":%1,"acme/tools":%1})").arg(now);
    const QString scope
        = QStringLiteral(R"({"lastAttemptAt":%1,"lastSuccessfulAt":%1,"lastSuccessfulAtByRepository":%2})")
              .arg(now, reads);
    putRawMetadata(fixture.databasePath, QStringLiteral("github_poll_checkpoint"),
        QStringLiteral(R"({"state":%1,"conversations":%1})").arg(scope));
    putRawMetadata(fixture.databasePath, QStringLiteral("github_repository_reads"),
        QStringLiteral(R"({"state":%1,"conversations":%1})").arg(reads));

    fixture.clock.advance(600);
    AppModel& model = fixture.make();
    awaitTask(model.github().refresh());
    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
    QVERIFY(itemIDs(model.inbox().items()).contains(hiddenRun));
    QCOMPARE(fixture.notifications.announcedCount(hiddenRun), 1);
}

// The poll that meets the refusal cannot save what it read once its items are stored, and its
// conversations scope fails: the repositories' reads stay where the poll before left them, and the
// runs that poll would have passed by are still looked for from there.
void AppModelGitHubTests::runsRefusedInARoundWhoseSaveFailedAreOwed()
{
    const QString hiddenRun = QStringLiteral("workflowFailed:acme/app/actions/5");
    GitHubModelFixture fixture;
    AppModel& model = fixture.refuseARun();
    const Timestamp readBefore = fixture.clock.now() - 3600;
    {
        // Only the save that moves the state scope's success fails, not the saves of the attempts.
        SQLiteDatabase database = SQLiteDatabase::openFile(fixture.databasePath);
        database.execute(QStringLiteral(
            "CREATE TRIGGER lost_save BEFORE UPDATE ON metadata WHEN NEW.key = 'github_poll_checkpoint' "
            "AND json_extract(NEW.value, '$.state.lastSuccessfulAt') "
            "IS NOT json_extract(OLD.value, '$.state.lastSuccessfulAt') "
            "AND json_extract(NEW.value, '$.conversations.lastAttemptAt') "
            "IS json_extract(OLD.value, '$.conversations.lastAttemptAt') "
            "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END"));
    }
    fixture.github.setConversationsScopeFailure(500, R"({"message":"Server Error"})");
    awaitTask(model.github().refresh());
    fixture.github.setScopeFailure(GitHubNotificationPollScope::conversations, std::nullopt);
    QCOMPARE(itemIDs(model.inbox().items()),
        QList<QString>{QStringLiteral("workflowFailed:acme/tools/actions/9")});
    SQLiteDatabase::openFile(fixture.databasePath).execute(QStringLiteral("DROP TRIGGER lost_save"));
    QCOMPARE(fixture.openStore()->loadGitHubPollCheckpoint().state.lastSuccessfulAtOf(repositoryName),
        std::optional(readBefore));

    fixture.clock.advance(600);
    fixture.github.setWorkflowRunsFailure(repositoryName, std::nullopt);
    awaitTask(model.github().refresh());
    QVERIFY(itemIDs(model.inbox().items()).contains(hiddenRun));
    QCOMPARE(fixture.notifications.announcedCount(hiddenRun), 1);
}

void AppModelGitHubTests::owedRunsOfARepositoryNoLongerWatchedGo_data()
{
    QTest::addColumn<bool>("unticked");
    QTest::addColumn<double>("daysLater");
    QTest::addColumn<bool>("stillOwed");
    QTest::newRow("unticked, polled past the look-back") << true << 8.0 << false;
    QTest::newRow("unticked, polled within the look-back") << true << 3.0 << true;
    QTest::newRow("still watched, polled past the look-back") << false << 8.0 << true;
}

// Runs owed for a repository that is no longer watched go once their time lies before the look-back:
// ticked again, the repository would be searched back no further than that. Until then, and for a
// repository still watched, they stay owed.
void AppModelGitHubTests::owedRunsOfARepositoryNoLongerWatchedGo()
{
    QFETCH(bool, unticked);
    QFETCH(double, daysLater);
    QFETCH(bool, stillOwed);
    GitHubModelFixture fixture;
    AppModel& model = fixture.refuseARun();
    awaitTask(model.github().refresh());
    QVERIFY(fixture.openStore()->loadOwedWorkflowRuns().sinceByRepository.contains(repositoryName));

    if (unticked) {
        model.settingsModel().setRepository(GitHubRepository::fromFullName(repositoryName, false), false);
    }
    fixture.clock.advance(daysLater * 86400);
    awaitTask(model.github().refresh());
    QVERIFY2(
        !model.inbox().lastError() || !unticked, qPrintable(model.inbox().lastError().value_or(QString())));
    QCOMPARE(
        fixture.openStore()->loadOwedWorkflowRuns().sinceByRepository.contains(repositoryName), stillOwed);
}

// The rows of the dropped rounds, and a round that completes.
static void droppedRoundRows()
{
    QTest::addColumn<QString>("drop");
    QTest::newRow("completes") << QStringLiteral("none");
    QTest::newRow("the program quits") << QStringLiteral("quit");
    QTest::newRow("GitHub's sign-in is reset") << QStringLiteral("reset");
    QTest::newRow("storing the items fails") << QStringLiteral("store");
}

void AppModelGitHubTests::aRepositoryTickedNowKeepsItsLookBackThroughADroppedRound_data()
{
    droppedRoundRows();
}

// A repository ticked now is searched back over the whole look-back until a round that read it has
// stored what it brought: its run, older than what the cursor has seen, still arrives after a
// round that read it was dropped.
void AppModelGitHubTests::aRepositoryTickedNowKeepsItsLookBackThroughADroppedRound()
{
    QFETCH(QString, drop);
    const QString olderRun = QStringLiteral("workflowFailed:acme/tools/actions/77");
    GitHubModelFixture fixture;
    fixture.github.setRepositories({repositoryName, toolsName});
    fixture.github.addWorkflowRun(toolsName,
        {77, QStringLiteral("CI"), QStringLiteral("main"), QStringLiteral("push"), QStringLiteral("failure"),
            QStringLiteral("octo"), fixture.clock.now() - 9000});
    fixture.github.addWorkflowRun(repositoryName,
        {5, QStringLiteral("Deploy"), QStringLiteral("main"), QStringLiteral("push"),
            QStringLiteral("failure"), QStringLiteral("octo"), fixture.clock.now() - 60});
    AppModel* model = &fixture.make();
    awaitTask(model->github().refresh());
    QCOMPARE(
        itemIDs(model->inbox().items()), QList<QString>{QStringLiteral("workflowFailed:acme/app/actions/5")});

    fixture.clock.advance(600);
    model->settingsModel().setRepository(GitHubRepository::fromFullName(toolsName, false), true);
    model = &fixture.pollDroppingTheRound(*model, drop);
    fixture.expectArrivingOnce(*model, olderRun);
}

void AppModelGitHubTests::aRepositoryThatAnswersAgainKeepsWhatItMissedThroughADroppedRound_data()
{
    droppedRoundRows();
}

// A repository GitHub would not show for a round keeps its read where it was, while another
// repository's later run moves the cursor on. Once it answers again, what failed meanwhile
// arrives, though the first round that read it again was dropped.
void AppModelGitHubTests::aRepositoryThatAnswersAgainKeepsWhatItMissedThroughADroppedRound()
{
    QFETCH(QString, drop);
    const QString missedRun = QStringLiteral("workflowFailed:acme/tools/actions/9");
    GitHubModelFixture fixture;
    UserSettings settings;
    settings.repositories = {monitored(repositoryName), monitored(toolsName)};
    fixture.saveSettings(settings);
    AppModel* model = &fixture.make();
    awaitTask(model->github().refresh());
    QVERIFY(model->inbox().items().isEmpty());

    fixture.clock.advance(600);
    fixture.github.setRepositoryUnreadable(toolsName);
    fixture.github.addWorkflowRun(toolsName,
        {9, QStringLiteral("Deploy"), QStringLiteral("main"), QStringLiteral("push"),
            QStringLiteral("failure"), QStringLiteral("octo"), fixture.clock.now() - 300});
    fixture.github.addWorkflowRun(repositoryName,
        {5, QStringLiteral("CI"), QStringLiteral("main"), QStringLiteral("push"), QStringLiteral("failure"),
            QStringLiteral("octo"), fixture.clock.now() - 60});
    awaitTask(model->github().refresh());
    QCOMPARE(
        itemIDs(model->inbox().items()), QList<QString>{QStringLiteral("workflowFailed:acme/app/actions/5")});
    QCOMPARE(model->github().unreadableRepositories().size(), 1);

    fixture.clock.advance(600);
    fixture.github.setRepositoryUnreadable(toolsName, false);
    model = &fixture.pollDroppingTheRound(*model, drop);
    fixture.expectArrivingOnce(*model, missedRun);
}

void AppModelGitHubTests::aMentionFoundJustAfterMidnightOutlivesADroppedRound_data()
{
    droppedRoundRows();
}

// The conversations scope searches from the day of its last success. A mention made late one day,
// which a round just after midnight found and then dropped, is searched for again from that day;
// a reset during the round leaves the checkpoint as the reset left it.
void AppModelGitHubTests::aMentionFoundJustAfterMidnightOutlivesADroppedRound()
{
    QFETCH(QString, drop);
    const QString mention = QStringLiteral("mention:acme/app#3");
    GitHubModelFixture fixture;
    // 23:00 UTC.
    fixture.clock.advance(15 * 3600);
    AppModel* model = &fixture.make();
    awaitTask(model->github().refresh());
    fixture.clock.advance(50 * 60);
    fixture.github.addMention(
        repositoryName, {3, QStringLiteral("Ping"), QStringLiteral("hubot"), fixture.clock.now()});
    fixture.clock.advance(15 * 60);
    model = &fixture.pollDroppingTheRound(*model, drop);
    if (drop == QStringLiteral("reset")) {
        QCOMPARE(fixture.openStore()->loadGitHubPollCheckpoint(), GitHubPollCheckpoint());
    }
    fixture.expectArrivingOnce(*model, mention);
}

void AppModelGitHubTests::defaultRepositoriesGitHubDoesNotShowAreUntickedOnceSilently_data()
{
    QTest::addColumn<bool>("withOwnRepository");
    QTest::addColumn<bool>("userTicksTheFirst");
    QTest::newRow("fresh profile") << false << false;
    QTest::newRow("with a repository of the user's own") << true << false;
    QTest::newRow("one default ticked by the user") << true << true;
}

// A new profile monitors the maker's two repositories, which GitHub does not show most accounts.
// The first poll unticks them without a word, once: a default the user ticked themselves stays
// ticked and is named like any other, and so is one ticked again afterwards.
void AppModelGitHubTests::defaultRepositoriesGitHubDoesNotShowAreUntickedOnceSilently()
{
    QFETCH(bool, withOwnRepository);
    QFETCH(bool, userTicksTheFirst);
    const QList<RepositorySelection>& defaults = UserSettings::defaultRepositories();
    const GitHubRepository first = defaults.at(0).repository;
    const GitHubRepository second = defaults.at(1).repository;
    GitHubModelFixture fixture;
    fixture.defaults->remove(UserSettingsStore::defaultKey);
    if (withOwnRepository) {
        UserSettings settings;
        settings.repositories.append(monitored(repositoryName));
        fixture.saveSettings(settings);
        fixture.addReviewRequests(1, fixture.clock.now() - 60);
    }
    fixture.github.setRepositoryUnreadable(first.fullName);
    fixture.github.setRepositoryUnreadable(second.fullName);
    AppModel& model = fixture.make();
    QVERIFY(model.settingsModel().settings().repositories.at(0).isMonitored);
    if (userTicksTheFirst) {
        model.settingsModel().setRepository(first, false);
        model.settingsModel().setRepository(first, true);
    }
    const auto isMonitored = [&model](const GitHubRepository& repository) {
        for (const RepositorySelection& selection : model.settingsModel().settings().repositories) {
            if (selection.repository.fullName == repository.fullName) {
                return selection.isMonitored;
            }
        }
        return false;
    };
    const QString notShown = QStringLiteral(": not found, or your GitHub account cannot read it");
    awaitTask(model.github().refresh());

    QVERIFY(!isMonitored(second));
    QCOMPARE(isMonitored(first), userTicksTheFirst);
    QCOMPARE(UserSettingsStore(fixture.defaults, UserSettingsStore::defaultKey).load().repositories,
        model.settingsModel().settings().repositories);
    QCOMPARE(itemIDs(model.inbox().items()).size(), withOwnRepository ? 1 : 0);
    if (userTicksTheFirst) {
        QCOMPARE(model.github().unreadableRepositories().size(), 1);
        QCOMPARE(model.inbox().lastError(),
            std::optional(QStringLiteral("Could not read ") + first.fullName + notShown));
    } else {
        QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
        QVERIFY2(model.inbox().statusMessage().startsWith(QStringLiteral("Updated ")),
            qPrintable(model.inbox().statusMessage()));
        QVERIFY(model.github().unreadableRepositories().isEmpty());
        QVERIFY(!isMonitored(first));
    }

    // Once is once: ticked again, a default is the user's choice, and it is warned about.
    model.settingsModel().setRepository(second, true);
    fixture.clock.advance(600);
    awaitTask(model.github().refresh());
    QVERIFY(isMonitored(second));
    QCOMPARE(model.github().unreadableRepositories().last().repositoryFullName, second.fullName);
    QVERIFY2(model.inbox().lastError().value_or(QString()).startsWith(QStringLiteral("Could not read ")),
        qPrintable(model.inbox().lastError().value_or(QString())));

    // And the next launch leaves the choices as they are.
    const QList<RepositorySelection> chosen = model.settingsModel().settings().repositories;
    AppModel& relaunched = fixture.make();
    awaitTask(relaunched.github().refresh());
    QCOMPARE(relaunched.settingsModel().settings().repositories, chosen);
}

void AppModelGitHubTests::aRepositoryMonitoredLaterGetsItsLookBack()
{
    const QString tools = QStringLiteral("acme/tools");
    GitHubModelFixture fixture;
    AppModel& model = fixture.make();
    awaitTask(model.github().refresh());
    QVERIFY(model.inbox().items().isEmpty());

    // An hour on, the user ticks a repository whose run on main failed two and a half hours ago,
    // before the cursor's last poll.
    fixture.clock.advance(3600);
    fixture.github.addWorkflowRun(tools,
        {77, QStringLiteral("CI"), QStringLiteral("main"), QStringLiteral("push"), QStringLiteral("failure"),
            QStringLiteral("octo"), fixture.clock.now() - 9000});
    model.settingsModel().setRepository(GitHubRepository::fromFullName(tools, false), true);
    awaitTask(model.github().refresh());

    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
    QCOMPARE(itemIDs(model.inbox().items()),
        QList<QString>{QStringLiteral("workflowFailed:acme/tools/actions/77")});
    // The repository is known from now on: a run older than what was seen no longer counts as new,
    // though it lies well inside the look-back.
    const Timestamp seen = fixture.clock.now() - 9000;
    fixture.clock.advance(3600);
    fixture.github.addWorkflowRun(tools,
        {78, QStringLiteral("Nightly"), QStringLiteral("main"), QStringLiteral("push"),
            QStringLiteral("failure"), QStringLiteral("octo"), seen - 600});
    awaitTask(model.github().refresh());
    QCOMPARE(itemIDs(model.inbox().items()),
        QList<QString>{QStringLiteral("workflowFailed:acme/tools/actions/77")});
}

void AppModelGitHubTests::aRepositoryTickedAfterClearingGetsItsLookBack_data()
{
    QTest::addColumn<bool>("signsOut");
    QTest::newRow("Clear cache") << false;
    QTest::newRow("signed out and in again") << true;
}

// Clearing the cache forgets when each scope last ran, but not which repositories the polls have
// read: a repository ticked afterwards, before the next poll, has never been read and is searched
// back over the whole week, while the one read before resumes from the cursor. A sign-out forgets
// the reads and the cursor's times too, with the account they were read for: every repository is
// searched back over the whole week.
void AppModelGitHubTests::aRepositoryTickedAfterClearingGetsItsLookBack()
{
    QFETCH(bool, signsOut);
    const QString tools = QStringLiteral("acme/tools");
    const double week = 604800;
    // Conversation searches reach a little further back than their start.
    const double overlap = 300;
    GitHubModelFixture fixture;
    const Timestamp mentioned = fixture.clock.now() - 3600;
    fixture.github.addMention(
        repositoryName, {3, QStringLiteral("Ping"), QStringLiteral("hubot"), mentioned});
    AppModel& model = fixture.make();
    awaitTask(model.github().refresh());
    QCOMPARE(itemIDs(model.inbox().items()).size(), 1);
    QCOMPARE(fixture.openStore()->loadCursor().lastSeenByKind.value(NotificationKind::mention), mentioned);

    fixture.clock.advance(3600);
    if (signsOut) {
        model.github().logout();
        fixture.githubTokens->token = AppModelFixture::token();
    } else {
        model.clearCache();
    }
    model.settingsModel().setRepository(GitHubRepository::fromFullName(tools, false), true);
    const qsizetype from = fixture.github.requestCount();
    awaitTask(model.github().refresh());
    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));

    QCOMPARE(fixture.mentionSearchDate(tools, from),
        std::optional(GitHubQueries::queryDate(fixture.clock.now() - week - overlap)));
    const Timestamp readBefore = signsOut ? fixture.clock.now() - week : mentioned;
    QCOMPARE(fixture.mentionSearchDate(repositoryName, from),
        std::optional(GitHubQueries::queryDate(readBefore - overlap)));
}

void AppModelGitHubTests::aCheckpointOfEarlierVersionsKeepsTheCursor()
{
    // A checkpoint written before repositories were told apart: every repository counts as read at
    // the scope's last success, so an upgrade brings back nothing the cursor has passed.
    GitHubModelFixture fixture;
    const Timestamp lastPoll = fixture.clock.now() - 600;
    {
        auto store = fixture.openStore();
        store->saveGitHubPollCheckpoint({{lastPoll, lastPoll}, {lastPoll, lastPoll}});
        store->saveCursor(PollCursor{lastPoll, {}});
    }
    fixture.github.addWorkflowRun(repositoryName,
        {5, QStringLiteral("CI"), QStringLiteral("main"), QStringLiteral("push"), QStringLiteral("failure"),
            QStringLiteral("octo"), lastPoll - 3600});
    AppModel& model = fixture.make();
    awaitTask(model.github().refresh());
    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
    QVERIFY(model.inbox().items().isEmpty());
    const GitHubPollCheckpoint saved = fixture.openStore()->loadGitHubPollCheckpoint();
    QCOMPARE(saved.state.lastSuccessfulAtByRepository,
        std::optional(QMap<QString, Timestamp>{{repositoryName, fixture.clock.now()}}));
}

QTEST_GUILESS_MAIN(AppModelGitHubTests)
#include "tst_app_model_github.moc"
