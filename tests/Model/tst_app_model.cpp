/*
 * Runs the application model on the fakes of AppModelFixture and checks what a user would notice:
 * status and error lines, the inbox, desktop notifications, sounds and the timers behind them. A
 * test prepares token slots, settings, database and clock first and then calls make(), because
 * construction already reads much of that state. Polls are awaited to their end, while deliveries,
 * withdrawals and loops run on their own, so settle() comes before checks on them. Waiting is
 * simulated by advancing the fixture's clock, whose list of sleepers shows which timers are
 * pending.
 */
#include "Cache/CachedEnvironmentSnapshot.h"
#include "Cache/SQLiteNotificationStore.h"
#include "Model/AppModel.h"
#include "Models/BundledApps.h"

#include "Support/AppModelFixture.h"

#include <QSignalSpy>
#include <QtTest>

#include <tuple>

#include <sqlite3.h>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// Creation and update time are the same, and a larger minutesAgo makes an older item, which stands
// further down the inbox. The id returns in the title, so a failed comparison names the item.
NotificationItem item(const QString& id, NotificationSource source = NotificationSource::github,
    double minutesAgo = 1, bool unread = true)
{
    // Counts back from a fixed instant: minutesAgo = 2 gives 1'799'999'880. The time does not come
    // from the fixture's clock, so moving that clock leaves item times alone.
    const Timestamp at = Timestamp::fromUnixSeconds(1'800'000'000 - minutesAgo * 60);
    return NotificationItem::make(id, source, NotificationKind::reviewRequested, QStringLiteral("acme/app"),
        QStringLiteral("acme/app"), QStringLiteral("acme/app"), QStringLiteral("Title of ") + id,
        QStringLiteral("Detail"), QStringLiteral("octocat"), id, std::nullopt, at, at, unread);
}

} // namespace

// The model without any service: its state, its construction from what the last run stored, the
// new-item rule and the delivery of new items, the item actions, the cadence and the start-up.
// Items reach the store through a second connection, as a poll of another source would leave
// them; a poll without a GitHub token reloads them and runs the new-item rule.
class AppModelTests : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs the slots in the order of declaration, and a slot ending in _data supplies the
    // rows for the one named without it. Each test builds its own fixture, so none depends on what
    // an earlier one left behind.
    void initialState();
    void changeSignalsFireOnlyOnChange();
    void tokenTests_data();
    void tokenTests();
    void pollWithoutAnySource();
    void pollWithoutTokenAfterTheStart_data();
    void pollWithoutTokenAfterTheStart();
    void statusWhileTheKeyringCannotBeRead_data();
    void statusWhileTheKeyringCannotBeRead();
    void unusableDataDirectoryFallsBackToMemory();
    void crashRecoveryTakesTheErrorLine();
    void noStoreAtAllRefusesToBuild();
    void launchAtLoginStatusTexts_data();
    void launchAtLoginStatusTexts();
    void notificationPermissionTexts_data();
    void notificationPermissionTexts();

    void cachedEnvironmentMatrix_data();
    void cachedEnvironmentMatrix();

    void storedUnreadItemsAreNotNew();
    void newItemsAreDeliveredOnceImmediately();
    void sixNewItemsPostFiveAndASummary();
    void deliveryResults_data();
    void deliveryResults();
    void everyMinuteBatchesItemsFromTheFirstOne();
    void queuedItemReadBeforeTheWakeUpIsNotDelivered();
    void immediateAndQueuedSourcesInOneCall();
    void aDeliveryDueAtOnceLeavesTheQueueWorking();
    void hourlyDeliveryWaitsForTheMinute();

    void dismissWithdrawsAndDropsTheBadge();
    void markAllReadWithdrawsEveryInboxItem();
    void itemActionOnABrokenStoreKeepsTheInbox();

    void pollingDelays_data();
    void pollingDelays();

    void resetToDefaultsReturnsToAFirstLaunch();
    void resetStopsAtASlotThatCannotBeErased();
    void resetBeforeStartStartsNoLoop();
    void gitHubResetKeepsTheOtherSources();
    void clearCacheAndSlackSignOut();

    void startRunsOnceAndGreetsANewGrant();
    void recoveryNoticeComesFirst();
    void loopsSleepBeforeTheirFirstPoll();
};

void AppModelTests::initialState()
{
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    const QObject& slack = model.slack();
    const QObject& googleChat = model.googleChat();
    const QObject& delivery = model.delivery();
    const QObject& settings = model.settingsModel();
    const QObject& inbox = model.inbox();
    const QObject& github = model.github();
    // The texts are read by property name through QObject, the way a user interface binding reads
    // them. An unknown name gives an invalid QVariant and thus an empty string, so a renamed
    // property fails the comparison.
    const QList<std::tuple<const QObject*, const char*, QString>> texts{
        {&inbox, "statusMessage", QStringLiteral("Ready")},
        {&slack, "lastBackfillStatus", QStringLiteral("No Slack poll yet")},
        {&slack, "lastDiagnosticDetails", QStringLiteral("No Slack diagnostics yet")},
        {&googleChat, "lastBackfillStatus", QStringLiteral("No Google Chat poll yet")},
        {&googleChat, "lastDiagnosticDetails", QStringLiteral("No Google Chat diagnostics yet")},
        {&googleChat, "lastSpaceLoadStatus", QStringLiteral("No Google Chat space refresh yet")},
        {&delivery, "lastNotificationDeliveryStatus", QStringLiteral("No real notifications sent yet")},
        {&github, "lastEnvironmentRefreshStatus", QStringLiteral("No environment refresh yet")},
        // Read once at construction from the desktop.
        {&delivery, "notificationAuthorizationStatus", QStringLiteral("Enabled")},
        {&settings, "launchAtLoginStatus", QStringLiteral("Enabled: starts at login.")},
    };
    for (const auto& [owner, name, expected] : texts) {
        QCOMPARE(owner->property(name).toString(), expected);
    }
    // No error and no running poll right after construction: building the model does not start a
    // refresh.
    QVERIFY(!model.inbox().lastError());
    QVERIFY(!model.github().isRefreshing());
    QCOMPARE(model.inbox().unreadCount(), 0);
    QCOMPARE(model.settingsModel().selectedPreferencesTab(), PreferencesTab::sources);
    QVERIFY(!model.hasConnectedSource());
    // Nothing was saved in this fixture, so the settings must equal a default-constructed value.
    QCOMPARE(model.settingsModel().settings(), UserSettings());
}

void AppModelTests::changeSignalsFireOnlyOnChange()
{
    AppModelFixture fixture;
    // With one source connected a quiet poll ends in "Ready"; without it the line would end in
    // "Connect sources" and the signal count below would differ.
    fixture.slackTokens->token = AppModelFixture::token();
    AppModel& model = fixture.make();
    // The spies are attached after construction, so changes made while the model was being built
    // are not counted.
    QSignalSpy items(&model.inbox(), &InboxState::itemsChanged);
    QSignalSpy status(&model.inbox(), &InboxState::statusMessageChanged);
    QSignalSpy tab(&model.settingsModel(), &SettingsModel::selectedPreferencesTabChanged);

    awaitTask(model.github().refresh());
    QCOMPARE(items.count(), 0);

    fixture.openStore()->upsertItems({item(QStringLiteral("a"))});
    awaitTask(model.github().refresh());
    QCOMPARE(items.count(), 1);
    // The set of ids stays the same here and just the unread flag changes, which must still raise
    // the signal.
    fixture.openStore()->markRead(QStringLiteral("a"));
    awaitTask(model.github().refresh());
    QCOMPARE(items.count(), 2);

    // sources is already the selected tab, so setting it again must stay silent.
    model.settingsModel().setSelectedPreferencesTab(PreferencesTab::sources);
    QCOMPARE(tab.count(), 0);
    model.settingsModel().setSelectedPreferencesTab(PreferencesTab::diagnostics);
    QCOMPARE(tab.count(), 1);
    // "Refreshing..." on each of the three polls, then back to "Ready" after the first, which
    // found nothing new, and "Updated ..." after the two others.
    QCOMPARE(status.count(), 6);
}

void AppModelTests::tokenTests_data()
{
    QTest::addColumn<std::optional<QString>>("accessToken");
    QTest::addColumn<bool>("failLoading");
    QTest::addColumn<bool>("expected");
    QTest::newRow("a token") << std::optional<QString>(QStringLiteral("gho_1")) << false << true;
    QTest::newRow("no token") << std::optional<QString>() << false << false;
    // A stored token with an empty access token counts as no token.
    QTest::newRow("an empty access token") << std::optional<QString>(QString()) << false << false;
    // A token is stored here, but a slot that fails to load is reported like an empty one. The
    // difference between the two shows up in the status line, tested further down.
    QTest::newRow("a failing keyring") << std::optional<QString>(QStringLiteral("gho_1")) << true << false;
}

void AppModelTests::tokenTests()
{
    QFETCH(std::optional<QString>, accessToken);
    QFETCH(bool, failLoading);
    QFETCH(bool, expected);
    AppModelFixture fixture;
    // The list copies the pointers, not the stores, so the changes reach the fixture's own
    // objects.
    for (const auto& store : {fixture.githubTokens, fixture.slackTokens, fixture.googleChatTokens}) {
        if (accessToken) {
            store->token = AppModelFixture::token(*accessToken);
        }
        store->failLoading = failLoading;
    }
    AppModel& model = fixture.make();
    QCOMPARE(model.github().hasToken(), expected);
    QCOMPARE(model.slack().hasToken(), expected);
    QCOMPARE(model.googleChat().hasToken(), expected);
    QCOMPARE(model.hasConnectedSource(), expected);
}

void AppModelTests::pollWithoutAnySource()
{
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    // Written after the model was built, so the item can reach the inbox only through the reload
    // that a poll does even without a token.
    fixture.openStore()->upsertItems({item(QStringLiteral("a"))});
    awaitTask(model.github().refresh());
    // The request to connect a source takes precedence over an "Updated" line, although the poll
    // did bring in an item.
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Connect sources"));
    QCOMPARE(itemIDs(model.inbox().items()), QList<QString>{QStringLiteral("a")});
    QVERIFY(!model.github().isRefreshing());
    QVERIFY(!model.inbox().lastError());
}

void AppModelTests::statusWhileTheKeyringCannotBeRead_data()
{
    QTest::addColumn<bool>("gitHubUnreadable");
    QTest::addColumn<bool>("slackUnreadable");
    QTest::addColumn<bool>("googleChatConnected");
    QTest::addColumn<QString>("status");
    // The three flags say whether GitHub's slot is unreadable, whether Slack's is, and whether
    // Google Chat has a readable token.
    QTest::newRow("GitHub's slot") << true << false << false << QStringLiteral("Could not read the keyring");
    QTest::newRow("Slack's slot") << false << true << false << QStringLiteral("Could not read the keyring");
    // With a source connected the line says what it did before: the poll updated nothing.
    QTest::newRow("GitHub's slot, Google Chat connected") << true << false << true << QStringLiteral("Ready");
    QTest::newRow("nothing stored") << false << false << false << QStringLiteral("Connect sources");
}

// A token the keyring would not give may be stored: the user is told that the keyring could not
// be read, not asked to connect sources that may well be connected.
void AppModelTests::statusWhileTheKeyringCannotBeRead()
{
    QFETCH(bool, gitHubUnreadable);
    QFETCH(bool, slackUnreadable);
    QFETCH(bool, googleChatConnected);
    QFETCH(QString, status);
    AppModelFixture fixture;
    // A token is stored in each slot that cannot be read.
    for (const auto& [unreadable, slot] : {std::pair{gitHubUnreadable, fixture.githubTokens},
             std::pair{slackUnreadable, fixture.slackTokens}}) {
        if (unreadable) {
            slot->token = AppModelFixture::token();
            slot->failLoading = true;
        }
    }
    if (googleChatConnected) {
        fixture.googleChatTokens->token = AppModelFixture::token();
    }
    AppModel& model = fixture.make();
    awaitTask(model.github().refresh());
    // Compared as a prefix, so the line may carry further text after the expected words.
    QVERIFY2(model.inbox().statusMessage().startsWith(status), qPrintable(model.inbox().statusMessage()));
    // GitHub's own failure to read its slot stands in the error line until a poll gets through.
    const std::optional<QString> error = gitHubUnreadable
        ? std::optional<QString>(QStringLiteral("Could not read the keyring: ")
            + TokenStoreError::keychainStatus(-25308, QStringLiteral("the keyring is locked"))
                  .errorDescription())
        : std::nullopt;
    QCOMPARE(model.inbox().lastError(), error);
    QVERIFY(!model.github().isRefreshing());

    // The environment refresh looks at GitHub's slot alone: in the Slack row it asks the user to
    // connect GitHub and does not mention the keyring.
    awaitTask(model.github().refreshEnvironments(false));
    QCOMPARE(model.github().lastEnvironmentRefreshStatus(),
        gitHubUnreadable ? QStringLiteral("Could not read the keyring")
                         : QStringLiteral("Connect GitHub to load environments"));
}

void AppModelTests::pollWithoutTokenAfterTheStart_data()
{
    // unchangedStatus is expected after the first poll, which finds nothing new, and status after
    // the second, which finds changes.
    QTest::addColumn<bool>("slackConnected");
    QTest::addColumn<QString>("unchangedStatus");
    QTest::addColumn<QString>("status");
    QTest::newRow("no source") << false << QStringLiteral("Connect sources")
                               << QStringLiteral("Connect sources");
    // Nothing new in the store updates nothing: the line says again what it said before.
    QTest::newRow("Slack connected") << true << QStringLiteral("Ready") << QStringLiteral("Updated ");
}

// The first poll after the start finds the store as the start read it, and later polls follow
// whatever was written to it since, new items and changed ones alike.
void AppModelTests::pollWithoutTokenAfterTheStart()
{
    QFETCH(bool, slackConnected);
    QFETCH(QString, unchangedStatus);
    QFETCH(QString, status);

    AppModelFixture fixture;
    if (slackConnected) {
        fixture.slackTokens->token = AppModelFixture::token();
    }
    // Item a is one minute old and unread, b two minutes old and already read. The inbox therefore
    // starts as a, b with an unread count of 1.
    fixture.openStore()->upsertItems(
        {item(QStringLiteral("a")), item(QStringLiteral("b"), NotificationSource::slack, 2, false)});
    AppModel& model = fixture.make();
    const QList<NotificationItem> started = model.inbox().items();
    // The extra parentheses shield the commas of the braced list, which the macro would otherwise
    // take for argument separators.
    QCOMPARE(itemIDs(started), (QList<QString>{QStringLiteral("a"), QStringLiteral("b")}));

    awaitTask(model.github().refresh());
    QCOMPARE(model.inbox().statusMessage(), unchangedStatus);
    QVERIFY(!model.inbox().lastError());
    QVERIFY(!model.github().isRefreshing());
    // Compares complete items and not just ids, so a poll that altered a field of an unchanged
    // item would fail here.
    QCOMPARE(model.inbox().items(), started);
    QCOMPARE(model.inbox().unreadCount(), 1);
    QVERIFY(fixture.notifications.batches.isEmpty());

    {
        // The block closes the second connection before the poll reads the database.
        const auto other = fixture.openStore();
        other->markRead(QStringLiteral("a"));
        // An age of 0 minutes puts c ahead of a. It is unread while a has just been read, so the
        // unread count stays at 1 although its item is a different one.
        other->upsertItems({item(QStringLiteral("c"), NotificationSource::slack, 0)});
    }
    awaitTask(model.github().refresh());
    QVERIFY(model.inbox().statusMessage().startsWith(status));
    QVERIFY(!model.inbox().lastError());
    QCOMPARE(itemIDs(model.inbox().items()),
        (QList<QString>{QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("b")}));
    QCOMPARE(model.inbox().unreadCount(), 1);
    // With Slack connected, c alone is announced. Item a changed too, but it was known from the
    // start and is no longer unread.
    if (slackConnected) {
        QCOMPARE(fixture.notifications.batches.size(), 1);
        QCOMPARE(itemIDs(fixture.notifications.batches.first().items), QList<QString>{QStringLiteral("c")});
    }

    // Announced once: the next poll finds nothing new, whether or not it reads the store again.
    const qsizetype batches = fixture.notifications.batches.size();
    awaitTask(model.github().refresh());
    QCOMPARE(fixture.notifications.batches.size(), batches);
}

void AppModelTests::unusableDataDirectoryFallsBackToMemory()
{
    AppModelFixture fixture;
    // The data folder is a file, so no database can be made in it.
    QFile blocker(fixture.folder.filePath(QStringLiteral("Tarnwhistle")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A connected source lets the later poll end in "Ready" instead of "Connect sources".
    fixture.slackTokens->token = AppModelFixture::token();
    AppModel& model = fixture.make();
    // QVERIFY leaves the test when it fails, so the next line may dereference the optional.
    QVERIFY(model.inbox().lastError());
    QVERIFY2(model.inbox().lastError()->startsWith(QStringLiteral("Using in-memory cache: ")),
        qPrintable(*model.inbox().lastError()));
    // The model works on: a poll clears the error and succeeds on the store in memory, which
    // holds nothing new for it to report.
    awaitTask(model.github().refresh());
    QVERIFY(!model.inbox().lastError());
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Ready"));
}

// Two messages compete for the one error line: the blocked data folder forces the store into
// memory, and the crash reporter has a recovery notice. The notice wins, and it is also kept
// separately as startupRecoveryMessage() until it has been posted.
void AppModelTests::crashRecoveryTakesTheErrorLine()
{
    AppModelFixture fixture;
    QFile blocker(fixture.folder.filePath(QStringLiteral("Tarnwhistle")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString recovery = QStringLiteral("Tarnwhistle recovered from a previous unexpected exit.");
    fixture.crashReporter = FixedLaunchCrashReporter(recovery, QStringLiteral("0.9"));
    AppModel& model = fixture.make();
    QCOMPARE(model.inbox().lastError(), std::optional<QString>(recovery));
    QCOMPARE(model.inbox().startupRecoveryMessage(), std::optional<QString>(recovery));
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Recovered from previous crash"));
}

// Both ways to get a store fail here: the blocked folder stops the database file and the replaced
// factory stops the one in memory. The constructor must then throw, and the text of the error has
// to give the cause as well as the path of the database.
void AppModelTests::noStoreAtAllRefusesToBuild()
{
    AppModelFixture fixture;
    QFile blocker(fixture.folder.filePath(QStringLiteral("Tarnwhistle")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    AppModelServices services = fixture.services();
    // The return type is spelled out because a body that just throws gives the compiler nothing
    // from which to deduce a pointer.
    services.openInMemoryStore = [](const Clock&) -> std::unique_ptr<SQLiteNotificationStore> {
        throw AppModelStoreError(QStringLiteral("out of memory"));
    };
    try {
        AppModel model(services);
        // Reached only when the constructor did not throw.
        QFAIL("a model without a store was built");
    } catch (const AppModelStoreError& error) {
        QVERIFY2(error.errorDescription().contains(QStringLiteral("out of memory")),
            qPrintable(error.errorDescription()));
        QVERIFY(error.errorDescription().contains(fixture.databasePath));
    }
}

void AppModelTests::launchAtLoginStatusTexts_data()
{
    QTest::addColumn<LoginItemStatus>("status");
    QTest::addColumn<QString>("expected");
    QTest::newRow("not registered") << LoginItemStatus::notRegistered
                                    << QStringLiteral("Not registered to start at login.");
    QTest::newRow("enabled") << LoginItemStatus::enabled << QStringLiteral("Enabled: starts at login.");
    QTest::newRow("requires approval")
        << LoginItemStatus::requiresApproval
        << QStringLiteral("Waiting for approval in the desktop's autostart settings.");
    QTest::newRow("not found") << LoginItemStatus::notFound
                               << QStringLiteral("Unavailable for this installation.");
    QTest::newRow("other") << LoginItemStatus::other << QStringLiteral("Login item status is unknown.");
}

// Each status of the login item has its own sentence. The status set on the fake must be in place
// before make(), since the model reads it while it is being built.
void AppModelTests::launchAtLoginStatusTexts()
{
    QFETCH(LoginItemStatus, status);
    QFETCH(QString, expected);
    AppModelFixture fixture;
    fixture.loginItem.setStatus(status);
    // A refusal at construction shows only in the status text.
    fixture.loginItem.refusal = QStringLiteral("refused");
    AppModel& model = fixture.make();
    QCOMPARE(model.settingsModel().launchAtLoginStatus(), expected);
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Ready"));
    QVERIFY(!model.inbox().lastError());
}

void AppModelTests::notificationPermissionTexts_data()
{
    QTest::addColumn<LocalNotificationAuthorizationStatus>("status");
    QTest::addColumn<QString>("text");
    // The two flags are separate because some states set neither: "not determined" and "unknown"
    // are not enabled, yet do not send the user to the system settings. "Provisional" counts as
    // enabled, "ephemeral" does not.
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("requiresSystemSettings");
    QTest::newRow("authorized") << LocalNotificationAuthorizationStatus::authorized
                                << QStringLiteral("Enabled") << true << false;
    QTest::newRow("provisional") << LocalNotificationAuthorizationStatus::provisional
                                 << QStringLiteral("Provisional") << true << false;
    QTest::newRow("not determined") << LocalNotificationAuthorizationStatus::notDetermined
                                    << QStringLiteral("Not requested") << false << false;
    QTest::newRow("denied") << LocalNotificationAuthorizationStatus::denied << QStringLiteral("Denied")
                            << false << true;
    QTest::newRow("ephemeral") << LocalNotificationAuthorizationStatus::ephemeral
                               << QStringLiteral("Ephemeral") << false << true;
    QTest::newRow("unknown") << LocalNotificationAuthorizationStatus::unknown << QStringLiteral("Unknown")
                             << false << false;
}

void AppModelTests::notificationPermissionTexts()
{
    QFETCH(LocalNotificationAuthorizationStatus, status);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    QFETCH(bool, requiresSystemSettings);
    AppModelFixture fixture;
    // Set before make(), because the model asks for the permission once during construction.
    fixture.notifications.status = status;
    AppModel& model = fixture.make();
    QCOMPARE(model.delivery().notificationAuthorizationStatus(), text);
    QCOMPARE(model.delivery().notificationsAreEnabled(), enabled);
    QCOMPARE(model.delivery().notificationsRequireSystemSettings(), requiresSystemSettings);
}

void AppModelTests::cachedEnvironmentMatrix_data()
{
    QTest::addColumn<double>("age");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("shown");
    // The limit is inclusive: a snapshot of exactly 900 s is still shown, and half a second more
    // rules it out.
    QTest::newRow("exactly 900 s old") << 900.0 << true << true;
    QTest::newRow("900.5 s old") << 900.5 << true << false;
    QTest::newRow("fresh, but no GitHub token") << 10.0 << false << false;
}

void AppModelTests::cachedEnvironmentMatrix()
{
    QFETCH(double, age);
    QFETCH(bool, signedIn);
    QFETCH(bool, shown);
    AppModelFixture fixture;
    if (signedIn) {
        fixture.githubTokens->token = AppModelFixture::token();
    }
    // The first default repository monitors its environments; the row of a repository no longer
    // watched is left out, the names of a saved one kept.
    const GitHubRepository watched = UserSettings::defaultRepositories().first().repository;
    const GitHubRepository other = GitHubRepository::fromFullName(QStringLiteral("someone/else"), false);
    CachedEnvironmentSnapshot snapshot;
    // The snapshot holds a watched and an unwatched repository, both with rows and names, so the
    // checks below can tell filtering apart from taking over the snapshot as a whole.
    snapshot.rows = {GitHubEnvironmentRow::make(watched, {}, QList<QString>{QStringLiteral("production")}),
        GitHubEnvironmentRow::make(other, {}, QList<QString>{QStringLiteral("staging")})};
    snapshot.environmentNamesByRepositoryID
        = {{watched.id(), {QStringLiteral("production")}}, {other.id(), {QStringLiteral("staging")}}};
    // The age is taken from the fixture's clock, which does not move between here and make(), so
    // the 900 s row hits the limit exactly.
    snapshot.fetchedAt = fixture.clock.now() - age;
    fixture.openStore()->saveEnvironmentSnapshot(snapshot);
    AppModel& model = fixture.make();
    // A snapshot that is too old or has no token behind it leaves no trace: no rows, and the
    // status text of a model that has never refreshed.
    if (!shown) {
        QVERIFY(model.github().environmentRows().isEmpty());
        QCOMPARE(model.github().lastEnvironmentRefreshStatus(), QStringLiteral("No environment refresh yet"));
        return;
    }
    QCOMPARE(model.github().environmentRows().size(), 1);
    QCOMPARE(model.github().environmentRows().first().repository, watched);
    // The names are filtered like the rows: the entry of the other repository is gone.
    QCOMPARE(model.github().environmentNamesByRepositoryID(),
        (EnvironmentNamesByRepository{{watched.id(), {QStringLiteral("production")}}}));
    QVERIFY(model.github().lastEnvironmentRefreshStatus().startsWith(
        QStringLiteral("Cached environments from ")));
}

// Items already in the database when the model is built count as known, even if unread. Slack is
// connected so that a poll would be free to announce them, and the absence of batches and sounds
// means something.
void AppModelTests::storedUnreadItemsAreNotNew()
{
    AppModelFixture fixture;
    fixture.slackTokens->token = AppModelFixture::token();
    fixture.openStore()->upsertItems({item(QStringLiteral("a")), item(QStringLiteral("b"))});
    AppModel& model = fixture.make();
    QCOMPARE(model.inbox().unreadCount(), 2);
    awaitTask(model.github().refresh());
    QVERIFY(fixture.notifications.batches.isEmpty());
    QVERIFY(fixture.alerts.played.isEmpty());
}

void AppModelTests::newItemsAreDeliveredOnceImmediately()
{
    AppModelFixture fixture;
    fixture.slackTokens->token = AppModelFixture::token();
    AppModel& model = fixture.make();
    // Written after make(), so both items are new to the model. They come from two sources, and
    // the default settings deliver both at once, which puts them in one batch.
    fixture.openStore()->upsertItems(
        {item(QStringLiteral("a"), NotificationSource::slack), item(QStringLiteral("b"))});
    awaitTask(model.github().refresh());
    QCOMPARE(fixture.notifications.batches.size(), 1);
    QCOMPARE(itemIDs(fixture.notifications.batches.first().items),
        (QList<QString>{QStringLiteral("a"), QStringLiteral("b")}));
    QCOMPARE(fixture.notifications.batches.first().totalUnreadCount, 2);
    // The default sound goes to the batch as a value and to the alert player by name, and one
    // batch plays it once.
    QCOMPARE(fixture.notifications.batches.first().sound, NotificationSound::zere);
    QCOMPARE(fixture.alerts.played, QList<QString>{QStringLiteral("Zere")});
    QCOMPARE(model.delivery().lastNotificationDeliveryStatus(), QStringLiteral("Sent 2 real notifications"));

    // Seen once, never again: by this model, nor by the next launch.
    awaitTask(model.github().refresh());
    QCOMPARE(fixture.notifications.batches.size(), 1);
    // Builds a second model on the same database, as a new launch would. From here on the test
    // goes through fixture.model, because the reference above belongs to the first model.
    fixture.make();
    awaitTask(fixture.model->github().refresh());
    QCOMPARE(fixture.notifications.batches.size(), 1);
}

void AppModelTests::sixNewItemsPostFiveAndASummary()
{
    AppModelFixture fixture;
    fixture.slackTokens->token = AppModelFixture::token();
    AppModel& model = fixture.make();
    QList<NotificationItem> six;
    for (int index = 0; index < 6; ++index) {
        // The index doubles as the age in minutes, so item-0 is the newest and is posted first.
        six.append(item(QStringLiteral("item-%1").arg(index), NotificationSource::github, index));
    }
    fixture.openStore()->upsertItems(six);
    awaitTask(model.github().refresh());
    const QList<PlannedNotification>& posted = fixture.notifications.posted;
    // Five items are posted one by one and the sixth entry is a summary, so item-5 gets no
    // notification of its own. The status counts posts: 5 + 1 = 6, which here equals the number of
    // items.
    QCOMPARE(posted.size(), 6);
    QCOMPARE(posted.at(0).itemID, std::optional<QString>(QStringLiteral("item-0")));
    QCOMPARE(posted.at(4).itemID, std::optional<QString>(QStringLiteral("item-4")));
    QCOMPARE(posted.at(5).title, QStringLiteral("6 new Tarnwhistle items"));
    QCOMPARE(posted.at(5).body, QStringLiteral("6 unread notifications are waiting."));
    QCOMPARE(model.delivery().lastNotificationDeliveryStatus(), QStringLiteral("Sent 6 real notifications"));
}

void AppModelTests::deliveryResults_data()
{
    QTest::addColumn<LocalNotificationBatchResult>("result");
    QTest::addColumn<QString>("status");
    QTest::addColumn<std::optional<QString>>("error");
    // The count decides between singular and plural: 1 gives "notification", while 0 takes the
    // plural.
    QTest::newRow("one") << LocalNotificationBatchResult::delivered(1)
                         << QStringLiteral("Sent 1 real notification") << std::optional<QString>();
    QTest::newRow("none") << LocalNotificationBatchResult::delivered(0)
                          << QStringLiteral("Sent 0 real notifications") << std::optional<QString>();
    // The reason for the failure appears twice, in the delivery status and in the general error
    // line.
    QTest::newRow("every request failed")
        << LocalNotificationBatchResult::deliveredWithFailures(0, QStringLiteral("bus closed"))
        << QStringLiteral("Sent 0, failed: bus closed")
        << std::optional<QString>(QStringLiteral("bus closed"));
    // Here the two texts differ: the status says what happened and the error line tells the user
    // what to do.
    QTest::newRow("not authorized")
        << LocalNotificationBatchResult::notAuthorized()
        << QStringLiteral("Real notification blocked: not authorized")
        << std::optional<QString>(
               QStringLiteral("Enable Tarnwhistle notifications in your desktop's notification settings."));
}

void AppModelTests::deliveryResults()
{
    QFETCH(LocalNotificationBatchResult, result);
    QFETCH(QString, status);
    QFETCH(std::optional<QString>, error);
    AppModelFixture fixture;
    fixture.slackTokens->token = AppModelFixture::token();
    fixture.notifications.batchResult = result;
    AppModel& model = fixture.make();
    fixture.openStore()->upsertItems({item(QStringLiteral("a"))});
    awaitTask(model.github().refresh());
    QCOMPARE(model.delivery().lastNotificationDeliveryStatus(), status);
    QCOMPARE(model.inbox().lastError(), error);
    // The alert plays whatever the desktop answers.
    QCOMPARE(fixture.alerts.played.size(), 1);
}

void AppModelTests::everyMinuteBatchesItemsFromTheFirstOne()
{
    AppModelFixture fixture;
    fixture.slackTokens->token = AppModelFixture::token();
    UserSettings settings;
    // The second argument is the interval in minutes and the third the minute of the hour. The
    // mode decides which of them counts, so the 0 has no effect here.
    settings.notificationSettings.github
        = NotificationDeliveryPreference(NotificationDeliveryMode::everyXMinutes, 1, 0);
    fixture.saveSettings(settings);
    AppModel& model = fixture.make();

    fixture.openStore()->upsertItems({item(QStringLiteral("a"))});
    awaitTask(model.github().refresh());
    QVERIFY(fixture.notifications.batches.isEmpty());
    // start() was not called, so the poll loops add no sleepers and the single one is the wake-up
    // for the queued delivery, 60 s ahead.
    QCOMPARE(fixture.clock.sleeperCount(), 1);
    QCOMPARE(fixture.clock.requestedSleeps().last(), 60.0);

    fixture.clock.advance(40);
    fixture.openStore()->upsertItems({item(QStringLiteral("b"))});
    awaitTask(model.github().refresh());
    // The second item joins the waiting batch; the wake-up stays where the first one set it.
    QCOMPARE(fixture.clock.sleeperCount(), 1);
    // 40 + 19 = 59 s after the first item, one second short of the minute, so nothing may be
    // posted yet. The next second completes the 60 and releases both items.
    fixture.clock.advance(19);
    AppModelFixture::settle();
    QVERIFY(fixture.notifications.batches.isEmpty());
    fixture.clock.advance(1);
    AppModelFixture::settle();
    QCOMPARE(fixture.notifications.batches.size(), 1);
    QCOMPARE(itemIDs(fixture.notifications.batches.first().items),
        (QList<QString>{QStringLiteral("a"), QStringLiteral("b")}));
    // The alert belongs to the batch: two items, one sound.
    QCOMPARE(fixture.alerts.played.size(), 1);
    QCOMPARE(fixture.clock.sleeperCount(), 0);
}

void AppModelTests::queuedItemReadBeforeTheWakeUpIsNotDelivered()
{
    AppModelFixture fixture;
    fixture.slackTokens->token = AppModelFixture::token();
    UserSettings settings;
    settings.notificationSettings.github
        = NotificationDeliveryPreference(NotificationDeliveryMode::everyXMinutes, 5, 0);
    fixture.saveSettings(settings);
    AppModel& model = fixture.make();
    fixture.openStore()->upsertItems({item(QStringLiteral("a"))});
    awaitTask(model.github().refresh());
    // The item is read while it waits in the queue. The wake-up still comes after 5 * 60 = 300 s,
    // but it must look at the current state of the item and not at the state when it was queued.
    model.inbox().markRead(model.inbox().items().first());
    fixture.clock.advance(300);
    AppModelFixture::settle();
    QVERIFY(fixture.notifications.batches.isEmpty());
    QVERIFY(fixture.alerts.played.isEmpty());
    // With nothing left to send, the status keeps its initial text and does not report a delivery
    // of zero.
    QCOMPARE(
        model.delivery().lastNotificationDeliveryStatus(), QStringLiteral("No real notifications sent yet"));
}

void AppModelTests::immediateAndQueuedSourcesInOneCall()
{
    AppModelFixture fixture;
    fixture.slackTokens->token = AppModelFixture::token();
    UserSettings settings;
    // Only Slack is put on an interval. GitHub keeps the default, so a single poll has to split
    // its new items by source.
    settings.notificationSettings.slack
        = NotificationDeliveryPreference(NotificationDeliveryMode::everyXMinutes, 15, 0);
    settings.filters.notificationSound = NotificationSound::cuckoo;
    fixture.saveSettings(settings);
    AppModel& model = fixture.make();
    fixture.openStore()->upsertItems(
        {item(QStringLiteral("gh")), item(QStringLiteral("sl"), NotificationSource::slack)});
    awaitTask(model.github().refresh());
    QCOMPARE(fixture.notifications.batches.size(), 1);
    QCOMPARE(itemIDs(fixture.notifications.batches.first().items), QList<QString>{QStringLiteral("gh")});
    // One sound so far, for the GitHub batch, in the tone chosen in the settings.
    QCOMPARE(fixture.alerts.played, QList<QString>{QStringLiteral("Cuckoo")});
    // 15 minutes are 900 s. The Slack item waits for its own batch and does not join the one
    // already sent.
    QCOMPARE(fixture.clock.requestedSleeps().last(), 900.0);
    fixture.clock.advance(900);
    AppModelFixture::settle();
    QCOMPARE(fixture.notifications.batches.size(), 2);
    QCOMPARE(itemIDs(fixture.notifications.batches.last().items), QList<QString>{QStringLiteral("sl")});
}

// Guards the scheduling after a delivery that needs no wait. If such a delivery left the queue
// believing that a wake-up was still pending, later items would not get a timer.
void AppModelTests::aDeliveryDueAtOnceLeavesTheQueueWorking()
{
    AppModelFixture fixture;
    fixture.slackTokens->token = AppModelFixture::token();
    UserSettings settings;
    settings.notificationSettings.slack
        = NotificationDeliveryPreference(NotificationDeliveryMode::everyXMinutes, 15, 0);
    fixture.saveSettings(settings);
    AppModel& model = fixture.make();
    fixture.openStore()->upsertItems({item(QStringLiteral("sl1"), NotificationSource::slack)});
    awaitTask(model.github().refresh());
    QVERIFY(fixture.notifications.batches.isEmpty());

    // Ten minutes in, the interval shrinks to five: the queued item is overdue and goes at once.
    fixture.clock.advance(600);
    AppModelFixture::settle();
    // Changing the setting alone must reschedule the queue, with no poll in between. The item was
    // due after 900 s and is now due after 300 s, which passed 300 s ago.
    model.settingsModel().notificationIntervalMinutesBinding(NotificationSource::slack).set(5);
    AppModelFixture::settle();
    QCOMPARE(fixture.notifications.batches.size(), 1);
    QCOMPARE(itemIDs(fixture.notifications.batches.last().items), QList<QString>{QStringLiteral("sl1")});

    // The next item still gets its delivery, five minutes after it was queued.
    fixture.openStore()->upsertItems({item(QStringLiteral("sl2"), NotificationSource::slack)});
    awaitTask(model.github().refresh());
    // The former 15 minute wake-up would have come at this same moment, 600 + 300 = 900 s after
    // the start. Checking the requested sleep shows that a new timer was set for sl2.
    QCOMPARE(fixture.clock.requestedSleeps().last(), 300.0);
    fixture.clock.advance(300);
    AppModelFixture::settle();
    QCOMPARE(fixture.notifications.batches.size(), 2);
    QCOMPARE(itemIDs(fixture.notifications.batches.last().items), QList<QString>{QStringLiteral("sl2")});
}

void AppModelTests::hourlyDeliveryWaitsForTheMinute()
{
    AppModelFixture fixture;
    fixture.slackTokens->token = AppModelFixture::token();
    // 10:15:30 local time, delivery at minute 20 of every hour.
    const QDateTime local(QDate(2027, 1, 15), QTime(10, 15, 30), Qt::LocalTime);
    // The clock is set before make(), so the model works with this time from the beginning. Local
    // time is used because the minute of the hour refers to the user's clock.
    fixture.clock.setNow(Timestamp::fromDateTime(local));
    UserSettings settings;
    settings.notificationSettings.github
        = NotificationDeliveryPreference(NotificationDeliveryMode::hourlyAtMinute, 15, 20);
    fixture.saveSettings(settings);
    AppModel& model = fixture.make();
    fixture.openStore()->upsertItems({item(QStringLiteral("a"))});
    awaitTask(model.github().refresh());
    // From 10:15:30 to 10:20:00 it is 4 minutes and 30 seconds, so 270 s. The 15 in the preference
    // is the interval of the other mode and plays no part.
    QCOMPARE(fixture.clock.requestedSleeps().last(), 270.0);
    fixture.clock.advance(270);
    AppModelFixture::settle();
    QCOMPARE(fixture.notifications.batches.size(), 1);
}

// No source is connected in this test: acting on an item needs the store and not a sign-in.
void AppModelTests::dismissWithdrawsAndDropsTheBadge()
{
    AppModelFixture fixture;
    fixture.openStore()->upsertItems({item(QStringLiteral("a")), item(QStringLiteral("b"))});
    AppModel& model = fixture.make();
    QCOMPARE(model.inbox().unreadCount(), 2);
    const NotificationItem first = model.inbox().items().first();
    model.inbox().dismiss(first);
    QCOMPARE(model.inbox().unreadCount(), 1);
    QVERIFY(!itemIDs(model.inbox().items()).contains(first.id));
    // Inbox and unread count change at once, but the desktop notification is withdrawn by work
    // that still has to run.
    AppModelFixture::settle();
    QCOMPARE(fixture.notifications.removals, QList<QSet<QString>>{QSet<QString>{first.id}});
    // With true the store also returns dismissed items; the row is kept and flagged, not deleted.
    const QList<NotificationItem> stored = fixture.openStore()->loadItems(true);
    const auto dismissed = std::find_if(
        stored.cbegin(), stored.cend(), [&](const auto& entry) { return entry.id == first.id; });
    QVERIFY(dismissed != stored.cend());
    QVERIFY(dismissed->isDismissed);
    // Dismissing an unread item marks it read as well, which is what lowers the unread count
    // above.
    QVERIFY(!dismissed->isUnread);
    // Its time stays that of what the user was shown.
    QCOMPARE(dismissed->updatedAt, first.updatedAt);
}

void AppModelTests::markAllReadWithdrawsEveryInboxItem()
{
    AppModelFixture fixture;
    // Item b is already read, yet its id is expected in the withdrawal too, since a notification
    // for it may still be on the desktop.
    fixture.openStore()->upsertItems(
        {item(QStringLiteral("a")), item(QStringLiteral("b"), NotificationSource::github, 2, false)});
    AppModel& model = fixture.make();
    model.inbox().markAllRead();
    QCOMPARE(model.inbox().unreadCount(), 0);
    // Marking items read does not take them out of the inbox.
    QCOMPARE(model.inbox().items().size(), 2);
    AppModelFixture::settle();
    QCOMPARE(
        fixture.notifications.removals, (QList<QSet<QString>>{{QStringLiteral("a"), QStringLiteral("b")}}));
}

void AppModelTests::itemActionOnABrokenStoreKeepsTheInbox()
{
    AppModelFixture fixture;
    fixture.openStore()->upsertItems({item(QStringLiteral("a"))});
    AppModel& model = fixture.make();
    {
        auto store = fixture.openStore();
        sqlite3* handle = nullptr;
        QCOMPARE(sqlite3_open(fixture.databasePath.toUtf8().constData(), &handle), SQLITE_OK);
        // The table is removed behind the back of the model, which has already loaded its inbox.
        // Its next write to that table has to fail.
        QCOMPARE(sqlite3_exec(handle, "DROP TABLE notification_items", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(handle);
    }
    const QList<NotificationItem> before = model.inbox().items();
    model.inbox().markRead(before.first());
    // The change is not shown unless the store accepted it, so the item stays unread in the inbox.
    QCOMPARE(model.inbox().items(), before);
    QVERIFY(model.inbox().lastError());
    QVERIFY2(model.inbox().lastError()->contains(QStringLiteral("notification_items")),
        qPrintable(*model.inbox().lastError()));
    AppModelFixture::settle();
    // No withdrawal either: the notification stays on the desktop as long as the item counts as
    // unread.
    QVERIFY(fixture.notifications.removals.isEmpty());
}

void AppModelTests::pollingDelays_data()
{
    QTest::addColumn<NotificationSource>("source");
    QTest::addColumn<int>("rateLimitedCalls");
    // The wait the last refusal asked for, in seconds; 0 for none stored.
    QTest::addColumn<double>("retryAfter");
    QTest::addColumn<double>("expected");
    // The quiet rows give the base delays the others are measured against: 300 s for GitHub and 60
    // s for Slack and Google Chat.
    QTest::newRow("github, quiet") << NotificationSource::github << 0 << 0.0 << 300.0;
    QTest::newRow("slack, quiet") << NotificationSource::slack << 0 << 0.0 << 60.0;
    QTest::newRow("google chat, quiet") << NotificationSource::googleChat << 0 << 0.0 << 60.0;
    // Slack's client waits each refusal out: they do not count.
    QTest::newRow("slack 429s do not count") << NotificationSource::slack << 7 << 0.0 << 60.0;
    // The stored wait of 90 s is longer than the base delay of 60 s and takes its place, with 4.5
    // s added on top.
    QTest::newRow("slack 429s, the last asking 90 s") << NotificationSource::slack << 7 << 90.0 << 94.5;
    // Five refusals within the hour double the GitHub delay once, from 300 s to 600 s. The same
    // five leave Google Chat at its 60 s.
    QTest::newRow("github backs off once") << NotificationSource::github << 5 << 0.0 << 600.0;
    QTest::newRow("google chat 429s do not count") << NotificationSource::googleChat << 5 << 0.0 << 60.0;
}

void AppModelTests::pollingDelays()
{
    QFETCH(NotificationSource, source);
    QFETCH(int, rateLimitedCalls);
    QFETCH(double, retryAfter);
    QFETCH(double, expected);
    AppModelFixture fixture;
    {
        // The block closes this connection before the model is built on the same database.
        auto store = fixture.openStore();
        for (int call = 0; call < rateLimitedCalls; ++call) {
            // The refusals lie one minute apart, going back from now. With seven calls the oldest
            // is 360 s old, well inside the hour that counts.
            store->recordAPICall(source, QStringLiteral("GET"),
                QUrl(QStringLiteral("https://example.test/x")), 429, fixture.clock.now() - 60.0 * call);
        }
        // Older than an hour: forgotten.
        store->recordAPICall(source, QStringLiteral("GET"), QUrl(QStringLiteral("https://example.test/x")),
            429, fixture.clock.now() - 3601);
        // A row with 0 stores no bucket at all, not a bucket with a wait of zero. The resource
        // name is one of Slack's, so a wait makes sense in Slack rows alone.
        if (retryAfter > 0) {
            RateLimitBucket bucket;
            bucket.resource = QStringLiteral("slack:conversations.replies");
            bucket.retryAfter = retryAfter;
            bucket.updatedAt = fixture.clock.now();
            store->saveRateLimit(bucket);
        }
    }
    AppModel& model = fixture.make();
    QCOMPARE(model.polls().pollingDelay(source), expected);
}

namespace {

// Puts a token into the three slots the model uses and into the additional ones of the fixture.
// The stores are filled directly and not through a sign-in of the model, so a running model is not
// told about it.
void signInEverywhere(AppModelFixture& fixture)
{
    for (const auto& store : {fixture.githubTokens, fixture.slackTokens, fixture.googleChatTokens}) {
        store->token = AppModelFixture::token();
    }
    for (const LabeledTokenStore& entry : fixture.otherTokenStores) {
        entry.store->save(AppModelFixture::token());
    }
}

// The order is fixed: GitHub, Slack, Google Chat, then the additional slots as the fixture lists
// them. The tests compare whole lists, so they rely on it.
QList<QString> labelsHoldingATokens(const AppModelFixture& fixture)
{
    QList<QString> labels;
    for (const auto& [label, store] : {std::pair{QStringLiteral("GitHub"), fixture.githubTokens},
             std::pair{QStringLiteral("Slack"), fixture.slackTokens},
             std::pair{QStringLiteral("Google Chat"), fixture.googleChatTokens}}) {
        if (store->token) {
            labels.append(label);
        }
    }
    for (const LabeledTokenStore& entry : fixture.otherTokenStores) {
        if (entry.store->load()) {
            labels.append(entry.label);
        }
    }
    return labels;
}

} // namespace

void AppModelTests::resetToDefaultsReturnsToAFirstLaunch()
{
    AppModelFixture fixture;
    UserSettings settings;
    settings.filters.notificationSound = NotificationSound::cuckoo;
    // Five minutes keep the new item of this test in the queue, so the reset has a waiting
    // delivery to drop.
    settings.notificationSettings.github
        = NotificationDeliveryPreference(NotificationDeliveryMode::everyXMinutes, 5, 0);
    fixture.saveSettings(settings);
    // An entry outside the user settings, to show that the reset reaches it too.
    fixture.defaults->setString(
        QStringLiteral("ReleaseNotesUpdateTracker.lastSeenBuild"), QStringLiteral("0.9"));
    AppModel& model = fixture.make();
    model.start();
    AppModelFixture::settle();
    // A new item waits in the GitHub queue.
    fixture.openStore()->upsertItems({item(QStringLiteral("a"))});
    awaitTask(model.github().refresh());
    QCOMPARE(model.inbox().unreadCount(), 1);
    // Signed in everywhere since; no poll has used the tokens yet.
    signInEverywhere(fixture);

    model.resetToDefaults();
    // These checks come before settle(): slots, database and settings must already be clear when
    // resetToDefaults() returns.
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Reset to defaults"));
    QVERIFY(!model.inbox().lastError());
    QVERIFY(model.inbox().items().isEmpty());
    QVERIFY(fixture.openStore()->loadItems(true).isEmpty());
    QCOMPARE(model.settingsModel().settings(), UserSettings());
    // The saved settings are removed, not overwritten with the defaults, so the next launch finds
    // no entry, as on a first one.
    QVERIFY(!fixture.defaults->data(UserSettingsStore::defaultKey));
    QVERIFY(!fixture.defaults->string(QStringLiteral("ReleaseNotesUpdateTracker.lastSeenBuild")));
    QCOMPARE(labelsHoldingATokens(fixture), QList<QString>());
    QCOMPARE(fixture.notifications.removeAllCount, 1);
    QVERIFY(!model.github().isRefreshing());

    // The old loops and the waiting delivery end, and nothing is delivered. Nothing is signed in
    // any more: the GitHub loop sleeps once more, for its poll to say so, and the three others
    // wait for their sources without a timer.
    AppModelFixture::settle();
    QCOMPARE(fixture.clock.sleeperCount(), 1);
    QCOMPARE(model.polls().waitingLoopCount(), 3);
    // These 300 s are the GitHub delay and also the five minutes of the old queue. Had the queued
    // item survived the reset, it would be delivered now, so the empty batch list is what proves
    // it gone.
    fixture.clock.advance(300);
    AppModelFixture::settle();
    QVERIFY(fixture.notifications.batches.isEmpty());
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Connect sources"));
    // The poll found nothing connected, so the GitHub loop has joined the three others that wait
    // for a source without a timer.
    QCOMPARE(fixture.clock.sleeperCount(), 0);
    QCOMPARE(model.polls().waitingLoopCount(), 4);
}

void AppModelTests::resetStopsAtASlotThatCannotBeErased()
{
    AppModelFixture fixture;
    signInEverywhere(fixture);
    auto locked = std::static_pointer_cast<MemoryTokenStore>(fixture.otherTokenStores.at(2).store);
    // The slot is picked by position, so its label is checked too: a reordered list in the fixture
    // would otherwise lock another slot unnoticed.
    QCOMPARE(fixture.otherTokenStores.at(2).label, QStringLiteral("Slack keychain"));
    locked->failClearing = true;
    fixture.openStore()->upsertItems({item(QStringLiteral("a"))});
    AppModel& model = fixture.make();
    model.start();
    AppModelFixture::settle();

    model.resetToDefaults();
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Reset failed"));
    // The error names the slot by its label, followed by the description from the store. An absent
    // error turns into an empty string and fails the comparison.
    QCOMPARE(model.inbox().lastError().value_or(QString()),
        QStringLiteral("Could not clear all login tokens: Slack keychain: ")
            + TokenStoreError::keychainStatus(-25308, QStringLiteral("the keyring is locked"))
                  .errorDescription());
    // Every other slot was still erased; the inbox stays, and no loop polls any more.
    QCOMPARE(labelsHoldingATokens(fixture), QList<QString>{QStringLiteral("Slack keychain")});
    // Clearing the database comes after erasing the slots, so a failed erase leaves the items in
    // place.
    QCOMPARE(model.inbox().items().size(), 1);
    AppModelFixture::settle();
    QCOMPARE(fixture.clock.sleeperCount(), 0);
}

void AppModelTests::resetBeforeStartStartsNoLoop()
{
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    // A reset restarts the loops only if they were running. Here they were not, so afterwards
    // there is neither a sleeping nor a waiting loop, and no permission has been asked for.
    model.resetToDefaults();
    AppModelFixture::settle();
    QCOMPARE(fixture.clock.sleeperCount(), 0);
    QCOMPARE(model.polls().waitingLoopCount(), 0);
    QCOMPARE(fixture.notifications.startupAuthorizationRequests, 0);
    // The early reset must not use up the one start: this call still asks for permission and
    // launches the loops.
    model.start();
    AppModelFixture::settle();
    QCOMPARE(fixture.notifications.startupAuthorizationRequests, 1);
    // The four loops run; with nothing connected they wait for a source instead of a timer.
    QCOMPARE(model.polls().waitingLoopCount(), 4);
    QCOMPARE(fixture.clock.sleeperCount(), 0);
}

void AppModelTests::gitHubResetKeepsTheOtherSources()
{
    AppModelFixture fixture;
    signInEverywhere(fixture);
    UserSettings settings;
    // Values that differ from the bundled ones, so the check below can see that they were
    // replaced.
    settings.auth = AuthSettings{QStringLiteral("Iv1.custom"), QStringLiteral("custom-app")};
    fixture.saveSettings(settings);
    fixture.openStore()->upsertItems({item(QStringLiteral("a"))});
    AppModel& model = fixture.make();

    model.resetGitHubAppSettings();
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Reset GitHub Sign-In"));
    // Slots absent from this list must be empty: the GitHub one the model uses and the two that
    // stand before "Slack keychain" among the fixture's additional stores.
    QCOMPARE(labelsHoldingATokens(fixture),
        (QList<QString>{QStringLiteral("Slack"), QStringLiteral("Google Chat"),
            QStringLiteral("Slack keychain"), QStringLiteral("Legacy Slack bot keychain"),
            QStringLiteral("Google Chat keychain"), QStringLiteral("Legacy Slack keychain"),
            QStringLiteral("Slack debug file"), QStringLiteral("Legacy Slack bot debug file"),
            QStringLiteral("Google Chat debug file")}));
    QCOMPARE(model.settingsModel().settings().auth, BundledGitHubApp::authSettings());
    // Loads the settings again from the defaults, so the new values are known to be saved and not
    // just held by the model.
    QCOMPARE(UserSettingsStore(fixture.defaults, UserSettingsStore::defaultKey).load().auth,
        BundledGitHubApp::authSettings());
    // The reset is limited to the sign-in: repositories and inbox stay.
    QCOMPARE(model.settingsModel().settings().repositories, settings.repositories);
    QCOMPARE(model.inbox().items().size(), 1);
}

void AppModelTests::clearCacheAndSlackSignOut()
{
    AppModelFixture fixture;
    signInEverywhere(fixture);
    fixture.openStore()->upsertItems({item(QStringLiteral("a"))});
    AppModel& model = fixture.make();
    model.clearCache();
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Cache cleared"));
    QVERIFY(model.inbox().items().isEmpty());
    // Clearing the cache empties the inbox but signs nobody out.
    QVERIFY(fixture.githubTokens->token);

    model.slack().logout();
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Signed out of Slack"));
    QVERIFY(!fixture.slackTokens->token);
    // Signing out of Slack erases Slack's slot and leaves GitHub's.
    QVERIFY(fixture.githubTokens->token);
}

void AppModelTests::startRunsOnceAndGreetsANewGrant()
{
    AppModelFixture fixture;
    fixture.notifications.startupAuthorizationResult = LocalNotificationStartupAuthorizationResult::granted();
    AppModel& model = fixture.make();
    model.start();
    // The second call must have no effect. A repeated start would show as a second permission
    // request below.
    model.start();
    AppModelFixture::settle();
    QCOMPARE(fixture.notifications.startupAuthorizationRequests, 1);
    // The greeting uses the sound from the settings, which is the default here.
    QCOMPARE(fixture.notifications.startupSounds, QList<NotificationSound>{NotificationSound::zere});
    QCOMPARE(model.delivery().lastNotificationDeliveryStatus(), QStringLiteral("Sent startup notification"));
    // The forced first GitHub poll ran and found nothing connected.
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Connect sources"));

    // A second fixture stands for a launch whose permission was granted earlier: the greeting
    // belongs to a new grant, so no startup sound is expected.
    AppModelFixture again;
    again.notifications.startupAuthorizationResult
        = LocalNotificationStartupAuthorizationResult::alreadyAuthorized();
    again.make().start();
    AppModelFixture::settle();
    QVERIFY(again.notifications.startupSounds.isEmpty());
}

void AppModelTests::recoveryNoticeComesFirst()
{
    AppModelFixture fixture;
    // The first argument is the notice to show, the second the version that ran before. Both
    // matter below, one for the recovery message and the other for the release notes.
    fixture.crashReporter = FixedLaunchCrashReporter(QStringLiteral("recovered"), QStringLiteral("0.9"));
    fixture.notifications.startupAuthorizationResult = LocalNotificationStartupAuthorizationResult::granted();
    AppModel& model = fixture.make();
    model.start();
    AppModelFixture::settle();
    QCOMPARE(fixture.notifications.crashRecoveryMessages, QList<QString>{QStringLiteral("recovered")});
    QCOMPARE(fixture.notifications.startupSounds.size(), 1);
    // Once posted, the notice is cleared, so it is not offered a second time.
    QVERIFY(!model.inbox().startupRecoveryMessage());
    // The running version differs from the one the crashed launch ran: announced once.
    QCOMPARE(fixture.notifications.releaseNotesVersions, QList<QString>{QStringLiteral("1.0")});
}

void AppModelTests::loopsSleepBeforeTheirFirstPoll()
{
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    model.start();
    AppModelFixture::settle();
    // Nothing connected: no loop has anything to poll, so none sleeps on a timer.
    QCOMPARE(model.polls().waitingLoopCount(), 4);
    QCOMPARE(fixture.clock.sleeperCount(), 0);

    // Signed in everywhere, with a channel, a space and a repository's environments watched: each
    // loop sleeps its delay before its first poll.
    signInEverywhere(fixture);
    // The tokens were put straight into the stores, and the change of settings follows them: after
    // it the loops find both a sign-in and something to watch, and leave their waiting state.
    model.settingsModel().changeSettings([](UserSettings& settings) {
        settings.slack.channels = {
            SlackChannelSelection{SlackChannel{QStringLiteral("C1"), QStringLiteral("support"), false, false},
                true, SlackChannelMode::customerChannel}};
        settings.googleChat.spaces
            = {GoogleChatSpaceSelection{GoogleChatSpace{QStringLiteral("spaces/S"), QStringLiteral("Support"),
                                            QStringLiteral("SPACE"), true, std::nullopt},
                true, false}};
        RepositorySelection repository;
        repository.repository = GitHubRepository::fromFullName(QStringLiteral("acme/app"), false);
        // Both flags are needed: the repository has to be monitored, and its environments as well,
        // for the environment loop to have work.
        repository.isMonitored = true;
        repository.monitorsEnvironments = true;
        settings.repositories = {repository};
    });
    AppModelFixture::settle();
    QCOMPARE(model.polls().waitingLoopCount(), 0);
    QCOMPARE(fixture.clock.sleeperCount(), 4);
    // The loops may ask for their sleeps in any order, so a copy is sorted before comparing. The
    // list also covers the time before the sign-in, so four entries mean that no loop used a timer
    // while nothing was connected.
    QList<double> sleeps = fixture.clock.requestedSleeps();
    std::sort(sleeps.begin(), sleeps.end());
    // Slack and Google Chat ask for 60 s each, GitHub for 300 s, and the environments for 900 s.
    QCOMPARE(sleeps, (QList<double>{60, 60, 300, 900}));
    // Shutting down wakes every loop and ends it.
    awaitTask(model.shutdown());
    QCOMPARE(fixture.clock.sleeperCount(), 0);
}

// The model's tasks and timers need an event loop but no windows, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(AppModelTests)
#include "tst_app_model.moc"
