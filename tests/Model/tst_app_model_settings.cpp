/*
 * Drives settings edits through a whole AppModel built on a fixture of fakes, and checks where
 * each edit ends up. A test seeds the fakes and the stored record first, because the model takes
 * up its settings when it is built, then builds the model, makes the edit, and lets the event loop
 * settle where the effect arrives through a task. The result is compared in the model's memory, in
 * the record read back through a second store, and in what the fakes counted: sleeps, notices,
 * login item calls, sounds. A later launch is played by building another model on the same
 * fixture. Table-driven tests take their rows from the _data slot of the same name.
 */
#include "Cache/CachedEnvironmentSnapshot.h"
#include "Linux/AutostartLoginItem.h"
#include "Model/AppModel.h"
#include "Models/BundledApps.h"

#include "Support/AppModelFixture.h"
#include "Support/GoogleChatSpaces.h"

#include <QSignalSpy>
#include <QtTest>

#include <functional>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

using Edit = std::function<void(AppModel&)>;

// The error text expected when the user is asked for permission and it is denied. It differs from
// the text below, so a row that mixes up the two paths fails.
const QString desktopSettingsPath
    = QStringLiteral("Open your desktop's notification settings and enable Tarnwhistle.");
// The error text expected when a test notice or a real delivery is turned away for lack of
// permission.
const QString enableInDesktopSettings
    = QStringLiteral("Enable Tarnwhistle notifications in your desktop's notification settings.");

// Makes a GitHub item whose two times are both the given minutes before one fixed instant, so
// items sort by minutesAgo alone: 1 gives 1,799,999,940 and 5 gives 1,799,999,700, which makes the
// first the newer. The id also goes into the title, which keeps items distinct.
NotificationItem item(const QString& id, double minutesAgo = 1, bool unread = true)
{
    const Timestamp at = Timestamp::fromUnixSeconds(1'800'000'000 - minutesAgo * 60);
    return NotificationItem::make(id, NotificationSource::github, NotificationKind::reviewRequested,
        QStringLiteral("acme/app"), QStringLiteral("acme/app"), QStringLiteral("acme/app"),
        QStringLiteral("Title of ") + id, QStringLiteral("Detail"), QStringLiteral("octocat"), id,
        std::nullopt, at, at, unread);
}

// Reads the record through a store of its own rather than through the model, so a value that was
// changed in memory but never saved does not pass. What comes back has been through load(), which
// puts the built-in value in place of a blank Slack client ID.
UserSettings storedSettings(AppModelFixture& fixture)
{
    return UserSettingsStore(fixture.defaults, UserSettingsStore::defaultKey).load();
}

// Looks for the raw entry under the key, without load(). A test that removed the entry can tell by
// this whether anything was written since, even if the settings written equal the old ones.
bool hasStoredSettings(AppModelFixture& fixture)
{
    return fixture.defaults->data(UserSettingsStore::defaultKey).has_value();
}

// Puts an error on the model's error line the way the user would meet one, so a test can see
// whether an action clears it.
void showAnError(AppModelFixture& fixture)
{
    // The desktop is left without a settings program just for this one call, then gets it back, so
    // that the rest of the test meets a desktop that works. The model must have been built
    // already, since the call goes through fixture.model.
    fixture.desktop.hasNotificationSettings = false;
    fixture.model->delivery().openNotificationSettings();
    fixture.desktop.hasNotificationSettings = true;
    // Without an error in place here, a later check that the line is empty would pass even if the
    // action under test never cleared it.
    QVERIFY(fixture.model->inbox().lastError());
}

} // namespace

// Lets Qt carry these types in a QVariant, which addColumn() and QFETCH need. The macro
// specialises a Qt template, so it has to stand at global scope, outside the unnamed namespace
// that holds Edit.
Q_DECLARE_METATYPE(Edit)
Q_DECLARE_METATYPE(std::optional<QString>)

// The settings window's edits through the model: each is saved where the next launch reads it,
// and each side effect reaches the part it is meant for (the delivery queue, the login item, the
// update controller, the desktop's notifications).
class AppModelSettingsTests : public QObject {
    Q_OBJECT

private slots:
    void changesAreReadByTheNextLaunch();
    // Qt Test finds a table by its name: the slot called like the test with _data added runs
    // first, and the test then runs once for each row. Renaming one without the other leaves the
    // test without its columns, and QFETCH then fails.
    void savingRules_data();
    void savingRules();
    void unmonitoredRepositoryLeavesTheMatrix();

    void deliveryTimingIsClamped_data();
    void deliveryTimingIsClamped();
    void deliveryTimingRetimesTheQueue();

    void launchAtLogin_data();
    void launchAtLogin();
    void launchAtLoginThroughTheAutostartEntry();
    void launchAtLoginOfACopyThatIsNotInstalled();
    void updateChannelIsAnnouncedOnlyWhenItChanges();
    void soundChoiceAndTest_data();
    void soundChoiceAndTest();

    void permissionRequest_data();
    void permissionRequest();
    void testNotifications_data();
    void testNotifications();
    void latestItemTest();
    void enableOrOpenSettings_data();
    void enableOrOpenSettings();
    void notificationSettingsThatCannotBeOpened_data();
    void notificationSettingsThatCannotBeOpened();
};

// Makes one long run of edits across the settings, checks the values they were turned into, then
// builds a second model on the same fixture and expects an equal record. The edits use untidy
// input on purpose, so that trimming, splitting and limits are checked along with the saving.
void AppModelSettingsTests::changesAreReadByTheNextLaunch()
{
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    const GitHubRepository repository = GitHubRepository::fromFullName(QStringLiteral("acme/new"), false);
    // The two channels differ in what the settings make of them: the first bears the name given as
    // team channel further down, the second has the last flag set, which the auto-monitor rule for
    // shared channels goes by.
    const SlackChannel team{QStringLiteral("C1"), QStringLiteral("customer-questions"), false, false};
    const SlackChannel shared{QStringLiteral("C2"), QStringLiteral("client"), false, true};

    model.settingsModel().binding(&FilterSettings::mentionEnabled).set(false);
    model.settingsModel().reviewRequestsIncludeDraftsBinding().set(true);
    model.settingsModel().approvalRequestsBinding().set(false);
    // An empty piece between two commas is dropped and blanks around a glob are trimmed, so this
    // text gives two globs, main and develop, not three or four.
    model.settingsModel().updateGlobalBranchGlobs(QStringLiteral("main,,  develop"));
    model.settingsModel().setRepository(repository, true);
    // A line break separates globs as a comma does. The repository has to be in the list before
    // this call, as an id that is not found there changes nothing.
    model.settingsModel().updateRepositoryBranchGlobs(
        QStringLiteral("acme/new"), QStringLiteral("feature/*\nfix/*"));
    // The blanks around the value are there to show that sign-in fields are stored exactly as
    // typed, unlike the team channel name below, which is tidied.
    model.settingsModel()
        .slackAuthStringBinding(&SlackAuthSettings::clientID)
        .set(QStringLiteral(" my-client "));
    // A quarter of a day is under the least lookback of one day, so it is stored as 86400 seconds
    // and the binding reads back 1.0, not the 0.25 that was set.
    model.settingsModel().slackLookbackDaysBinding().set(0.25);
    // Both channels are handed over as not monitored, yet the record checked below has both
    // monitored. The value passed here is therefore not the last word: the team channel ends in
    // the customerQuestions mode and the shared one in customerChannel.
    model.settingsModel().setSlackChannel(team, false);
    model.settingsModel().setSlackChannel(shared, false);
    // Blanks and the leading # are taken off, while the capitals are kept: Customer-Questions is
    // stored. It still matches the channel customer-questions, since names are compared without
    // regard to case.
    model.settingsModel().slackTeamChannelNameBinding().set(QStringLiteral("  #Customer-Questions  "));
    // Switched off and then on again, so that the last call is a real change whatever the setting
    // was before.
    model.settingsModel().slackAutoMonitorSlackConnectChannelsBinding().set(false);
    model.settingsModel().slackAutoMonitorSlackConnectChannelsBinding().set(true);
    model.settingsModel().slackDirectMentionsBinding().set(false);
    model.settingsModel()
        .googleChatAuthStringBinding(&GoogleChatAuthSettings::redirectURI)
        .set(QStringLiteral("app:/redirect"));
    // A fraction above one day is kept: 1.5 times 86400 is the 129600 seconds expected below, and
    // the binding divides it back to 1.5.
    model.settingsModel().googleChatLookbackDaysBinding().set(1.5);
    model.settingsModel().googleChatDirectMentionsBinding().set(false);
    model.settingsModel().googleChatSubscribeToAllDirectMessagesBinding().set(true);
    model.settingsModel().googleChatAutoMonitorNewSpacesBinding().set(false);
    model.settingsModel().setGoogleChatSpace(space(QStringLiteral("spaces/A")), true);
    // Space B was never chosen before this call. Mirroring it both adds it to the list and turns
    // monitoring on, so its entry reads true, true, while A, which was just monitored, reads true,
    // false.
    model.settingsModel().setGoogleChatSpaceMirrored(space(QStringLiteral("spaces/B")), true);
    model.settingsModel().setNotificationSound(NotificationSound::cuckoo);
    model.settingsModel()
        .notificationDeliveryModeBinding(NotificationSource::slack)
        .set(NotificationDeliveryMode::hourlyAtMinute);
    model.settingsModel().notificationMinuteOfHourBinding(NotificationSource::slack).set(30);
    model.settingsModel().softwareUpdateChannelBinding().set(SoftwareUpdateChannel::bleedingEdge);

    const UserSettings& settings = model.settingsModel().settings();
    QCOMPARE(settings.filters.mentionEnabled, false);
    QCOMPARE(settings.filters.reviewRequestsIncludeDrafts, true);
    // approvalRequestsBinding() writes this field in the same sense, so the false that was set
    // arrives as false and is not inverted.
    QCOMPARE(settings.filters.approvalRequestsOnlyForViewerTriggeredRuns, false);
    QCOMPARE(
        settings.filters.branchGlobs, (QList<QString>{QStringLiteral("main"), QStringLiteral("develop")}));
    // A repository that was not in the list is added at its end, after the default ones, so last()
    // is the one to look at. Its globs are those from the update, not the defaults it would have
    // joined with.
    QCOMPARE(settings.repositories.last(),
        (RepositorySelection{
            repository, true, {QStringLiteral("feature/*"), QStringLiteral("fix/*")}, true, {}}));
    QCOMPARE(settings.slack.auth.clientID, QStringLiteral(" my-client "));
    QCOMPARE(settings.slack.backfillLookbackSeconds, 86400.0);
    QCOMPARE(model.settingsModel().slackLookbackDaysBinding().get(), 1.0);
    QCOMPARE(settings.slack.teamChannelName, QStringLiteral("Customer-Questions"));
    QCOMPARE(settings.slack.channels,
        (QList<SlackChannelSelection>{{team, true, SlackChannelMode::customerQuestions},
            {shared, true, SlackChannelMode::customerChannel}}));
    QCOMPARE(settings.googleChat.backfillLookbackSeconds, 129600.0);
    QCOMPARE(model.settingsModel().googleChatLookbackDaysBinding().get(), 1.5);
    QCOMPARE(settings.googleChat.spaces,
        (QList<GoogleChatSpaceSelection>{{space(QStringLiteral("spaces/A")), true, false},
            {space(QStringLiteral("spaces/B")), true, true}}));
    // The 15 is the interval nobody touched: setting the mode and the minute leaves the third
    // value of the preference at its default.
    QCOMPARE(settings.notificationSettings.slack,
        NotificationDeliveryPreference(NotificationDeliveryMode::hourlyAtMinute, 15, 30));

    // The saved record is the model's, and the next launch starts from it.
    const UserSettings edited = settings;
    // The copy in edited does not depend on the first model, so it can still be compared after
    // make() has built the next one, whereas the reference named settings is tied to the model it
    // came from.
    QCOMPARE(storedSettings(fixture), edited);
    AppModel& next = fixture.make();
    QCOMPARE(next.settingsModel().settings(), edited);
    QCOMPARE(next.settingsModel().binding(&FilterSettings::mentionEnabled).get(), false);
    QCOMPARE(next.settingsModel().slackTeamChannelNameBinding().get(), QStringLiteral("Customer-Questions"));
    QCOMPARE(next.settingsModel().softwareUpdateChannelBinding().get(), SoftwareUpdateChannel::bleedingEdge);
    QCOMPARE(next.settingsModel().notificationMinuteOfHourBinding(NotificationSource::slack).get(), 30);

    // A blank sign-in field is saved blank; the built-in value returns only at the next load.
    next.settingsModel().slackAuthStringBinding(&SlackAuthSettings::clientID).set(QString());
    QCOMPARE(next.settingsModel().settings().slack.auth.clientID, QString());
    QCOMPARE(fixture.make().settingsModel().settings().slack.auth.clientID, BundledSlackApp::clientID);
}

// The rows fall into two groups. In the first three the new value equals the old, and the record
// is written all the same; in the last three the edit is turned down, and nothing is written. In
// neither group do the settings change, so the stored entry is what tells them apart.
void AppModelSettingsTests::savingRules_data()
{
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<bool>("saves");
    QTest::newRow("an unchanged switch is saved again") << Edit([](AppModel& model) {
        model.settingsModel().binding(&FilterSettings::mentionEnabled).set(true);
    }) << true;
    QTest::newRow("an unchanged team channel is saved again") << Edit([](AppModel& model) {
        model.settingsModel().slackTeamChannelNameBinding().set(QStringLiteral("customer-questions"));
    }) << true;
    QTest::newRow("the same update channel is saved again") << Edit([](AppModel& model) {
        model.settingsModel().softwareUpdateChannelBinding().set(SoftwareUpdateChannel::normal);
    }) << true;
    // Here the id is looked up exactly as written, capitals included, so the repository is not
    // found. This differs from setRepository(), which does find an entry whose name was given in
    // capitals.
    QTest::newRow("branch globs of a repository id with capitals") << Edit([](AppModel& model) {
        const QString id = UserSettings::defaultRepositories().first().repository.fullName.toUpper();
        model.settingsModel().updateRepositoryBranchGlobs(id, QStringLiteral("main"));
    }) << false;
    // A mode can be set just for a channel that is already in the list; the call does not add C404
    // by itself.
    QTest::newRow("the mode of a channel never chosen") << Edit([](AppModel& model) {
        model.settingsModel().setSlackChannelMode(
            QStringLiteral("C404"), SlackChannelMode::customerQuestions);
    }) << false;
    // A direct message space is refused for mirroring. Unlike an ordinary space, which the same
    // call adds to the list and monitors, it leaves no entry behind.
    QTest::newRow("mirroring a direct message") << Edit([](AppModel& model) {
        model.settingsModel().setGoogleChatSpaceMirrored(
            space(QStringLiteral("spaces/D"), QStringLiteral("DIRECT_MESSAGE")), true);
    }) << false;
}

// Runs one edit from the table against a model with default settings and looks for two separate
// things: whether the record was written, and whether anyone was told of a change.
void AppModelSettingsTests::savingRules()
{
    QFETCH(Edit, edit);
    QFETCH(bool, saves);
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    const UserSettings before = model.settingsModel().settings();
    // Another writer removed the entry; whether it comes back tells whether the edit saved.
    fixture.defaults->remove(UserSettingsStore::defaultKey);
    // Created once the model is built, so signals sent during construction are not counted. The
    // expected count is 0 in the saving rows too: a save alone does not announce a change, a
    // different value does.
    QSignalSpy changed(&model.settingsModel(), &SettingsModel::settingsChanged);
    edit(model);
    QCOMPARE(hasStoredSettings(fixture), saves);
    QCOMPARE(model.settingsModel().settings(), before);
    QCOMPARE(changed.count(), 0);
}

// Follows a repository through being switched off: its row leaves the environment matrix in memory
// and in the saved snapshot, and the snapshot is deleted once no row is left. The last part adds
// an unknown repository to check the defaults it joins with.
void AppModelSettingsTests::unmonitoredRepositoryLeavesTheMatrix()
{
    AppModelFixture fixture;
    fixture.githubTokens->token = AppModelFixture::token();
    const GitHubRepository first = UserSettings::defaultRepositories().at(0).repository;
    const GitHubRepository second = UserSettings::defaultRepositories().at(1).repository;
    // The snapshot is saved before the model is built because the two rows expected after make()
    // come from the cache: the test never asks GitHub for a refresh.
    CachedEnvironmentSnapshot snapshot;
    snapshot.rows = {GitHubEnvironmentRow::make(first, {}, QList<QString>{QStringLiteral("production")}),
        GitHubEnvironmentRow::make(second, {}, QList<QString>{QStringLiteral("staging")})};
    // The names are kept a second time, by repository id, beside the rows. Both have to lose the
    // repository together, which is why the test checks the two of them after the edit.
    snapshot.environmentNamesByRepositoryID
        = {{first.id(), {QStringLiteral("production")}}, {second.id(), {QStringLiteral("staging")}}};
    snapshot.fetchedAt = fixture.clock.now();
    fixture.openStore()->saveEnvironmentSnapshot(snapshot);
    AppModel& model = fixture.make();
    QCOMPARE(model.github().environmentRows().size(), 2);

    // Moves the clock away from the snapshot's own time. The rewritten snapshot is expected to
    // carry the time of the edit, 60 seconds after the first, and without this step the two times
    // would be equal and the check would prove nothing.
    fixture.clock.advance(60);
    // The name is given in capitals to show that it is matched without regard to case: the
    // existing entry is switched off. If it were taken for a different repository, the list would
    // grow to three.
    model.settingsModel().setRepository(
        GitHubRepository::fromFullName(first.fullName.toUpper(), false), false);

    QCOMPARE(model.settingsModel().settings().repositories.size(), 2);
    QVERIFY(!model.settingsModel().settings().repositories.first().isMonitored);
    QCOMPARE(model.github().environmentRows().size(), 1);
    QCOMPARE(model.github().environmentRows().first().repository, second);
    // The remaining entry is compared as a whole map, so a name list left behind under the first
    // repository's id would fail here even though its row is gone.
    QCOMPARE(model.github().environmentNamesByRepositoryID(),
        (EnvironmentNamesByRepository{{second.id(), {QStringLiteral("staging")}}}));
    QVERIFY(!model.inbox().lastError());
    // The next launch finds the matrix as it was left.
    const std::optional<CachedEnvironmentSnapshot> saved
        = fixture.openStore()->loadEnvironmentSnapshot(900, fixture.clock.now());
    QVERIFY(saved);
    // Compares with the row as first saved, which shows that taking one repository out does not
    // alter the other's row.
    QCOMPARE(saved->rows, QList<GitHubEnvironmentRow>{snapshot.rows.at(1)});
    QCOMPARE(saved->fetchedAt, fixture.clock.now());
    QVERIFY(!storedSettings(fixture).repositories.first().isMonitored);

    // With nothing left to show, the snapshot goes.
    model.settingsModel().setRepository(second, false);
    // An empty matrix is not saved as a snapshot without rows: the entry itself is removed, so
    // loading it gives nothing.
    QVERIFY(!fixture.openStore()->loadEnvironmentSnapshot(900, fixture.clock.now()));

    // A repository never selected joins unmonitored with the default branch globs.
    const GitHubRepository fresh = GitHubRepository::fromFullName(QStringLiteral("acme/fresh"), false);
    model.settingsModel().setRepository(fresh, false);
    QCOMPARE(model.settingsModel().settings().repositories.last(),
        (RepositorySelection{fresh, false, FilterSettings::defaultBranchGlobs(), true, {}}));
}

// Gives the whole preference expected after one edit, so each row also shows that the two fields
// it does not set stay at their defaults: immediate, 15 minutes, minute 0. Intervals are held to 1
// to 240 and the minute of the hour to 0 to 59.
void AppModelSettingsTests::deliveryTimingIsClamped_data()
{
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<NotificationDeliveryPreference>("stored");
    // Builds the edit for one row. The number is captured by value because the edit runs in the
    // test itself, long after this function and its variables have ended.
    const auto interval = [](int minutes) {
        return Edit([minutes](AppModel& model) {
            model.settingsModel()
                .notificationIntervalMinutesBinding(NotificationSource::googleChat)
                .set(minutes);
        });
    };
    const auto minute = [](int value) {
        return Edit([value](AppModel& model) {
            model.settingsModel().notificationMinuteOfHourBinding(NotificationSource::googleChat).set(value);
        });
    };
    // Zero is raised to 1, so an interval can never be stored that would make the queue wait no
    // time at all.
    QTest::newRow("interval 0") << interval(0)
                                << NotificationDeliveryPreference(NotificationDeliveryMode::immediate, 1, 0);
    QTest::newRow("interval 500") << interval(
        500) << NotificationDeliveryPreference(NotificationDeliveryMode::immediate, 240, 0);
    // The upper limit itself is allowed; together with the row for 500, which is lowered to 240,
    // this fixes where the limit lies.
    QTest::newRow("interval 240") << interval(
        240) << NotificationDeliveryPreference(NotificationDeliveryMode::immediate, 240, 0);
    QTest::newRow("minute 75") << minute(75)
                               << NotificationDeliveryPreference(NotificationDeliveryMode::immediate, 15, 59);
    // Below the range the value stops at 0 and does not wrap around the hour, which would give 57.
    QTest::newRow("minute -3") << minute(-3)
                               << NotificationDeliveryPreference(NotificationDeliveryMode::immediate, 15, 0);
    QTest::newRow("mode") << Edit([](AppModel& model) {
        model.settingsModel()
            .notificationDeliveryModeBinding(NotificationSource::googleChat)
            .set(NotificationDeliveryMode::everyXMinutes);
    }) << NotificationDeliveryPreference(NotificationDeliveryMode::everyXMinutes, 15, 0);
}

// The clamped value must be the same in three places: the model's settings, the stored record, and
// the bindings the window reads. If a binding gave back the raw number, the window would show a
// time that is not the one in use.
void AppModelSettingsTests::deliveryTimingIsClamped()
{
    QFETCH(Edit, edit);
    QFETCH(NotificationDeliveryPreference, stored);
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    edit(model);
    QCOMPARE(model.settingsModel().settings().notificationSettings.googleChat, stored);
    QCOMPARE(storedSettings(fixture).notificationSettings.googleChat, stored);
    QCOMPARE(model.settingsModel().notificationIntervalMinutesBinding(NotificationSource::googleChat).get(),
        stored.intervalMinutes);
    QCOMPARE(model.settingsModel().notificationMinuteOfHourBinding(NotificationSource::googleChat).get(),
        stored.minuteOfHour);
    QCOMPARE(model.settingsModel().notificationDeliveryModeBinding(NotificationSource::googleChat).get(),
        stored.mode);
    // The other sources are untouched.
    QCOMPARE(model.settingsModel().settings().notificationSettings.github, NotificationDeliveryPreference());
}

// Plays a delivery queue on the fixture's clock, which moves just when the test advances it.
// sleeperCount() tells how many waits are open and requestedSleeps() how long each was asked to
// be, so a retimed wait can be checked to the second.
void AppModelSettingsTests::deliveryTimingRetimesTheQueue()
{
    AppModelFixture fixture;
    fixture.slackTokens->token = AppModelFixture::token();
    UserSettings settings;
    // The timing is saved before the model is built, so the first item is queued under the 15
    // minute rule from the start.
    settings.notificationSettings.github
        = NotificationDeliveryPreference(NotificationDeliveryMode::everyXMinutes, 15, 0);
    fixture.saveSettings(settings);
    AppModel& model = fixture.make();

    // The item is written straight into the store, and the refresh that follows makes the model
    // find it and queue it for delivery.
    fixture.openStore()->upsertItems({item(QStringLiteral("a"))});
    awaitTask(model.github().refresh());
    QCOMPARE(fixture.clock.sleeperCount(), 1);
    // 15 minutes are 900 seconds, the full interval, as the item has only just begun to wait.
    QCOMPARE(fixture.clock.requestedSleeps().last(), 900.0);

    // A shorter interval counts from the first waiting item: 5 minutes less the 2 that passed.
    fixture.clock.advance(120);
    model.settingsModel().notificationIntervalMinutesBinding(NotificationSource::github).set(5);
    AppModelFixture::settle();
    // Still one: the new wait takes the place of the old. If the old one were left running beside
    // it, the queue could be delivered twice or at the wrong time.
    QCOMPARE(fixture.clock.sleeperCount(), 1);
    QCOMPARE(fixture.clock.requestedSleeps().last(), 180.0);
    // Stops one second short of the 180, where nothing may have gone out yet; the single second
    // after it must bring the delivery. The two steps together pin the moment exactly.
    fixture.clock.advance(179);
    AppModelFixture::settle();
    QVERIFY(fixture.notifications.batches.isEmpty());
    fixture.clock.advance(1);
    AppModelFixture::settle();
    QCOMPARE(fixture.notifications.batches.size(), 1);
    QCOMPARE(itemIDs(fixture.notifications.batches.last().items), QList<QString>{QStringLiteral("a")});

    // Switching a waiting source to immediate delivers its queue at once.
    fixture.openStore()->upsertItems({item(QStringLiteral("b"))});
    awaitTask(model.github().refresh());
    // A new wait was opened for the second item, so the switch to immediate below has a real wait
    // to cancel.
    QCOMPARE(fixture.clock.sleeperCount(), 1);
    model.settingsModel()
        .notificationDeliveryModeBinding(NotificationSource::github)
        .set(NotificationDeliveryMode::immediate);
    AppModelFixture::settle();
    // Delivering at once must also end the wait; a sleeper left behind would wake later to a queue
    // that is already empty.
    QCOMPARE(fixture.clock.sleeperCount(), 0);
    QCOMPARE(fixture.notifications.batches.size(), 2);
    QCOMPARE(itemIDs(fixture.notifications.batches.last().items), QList<QString>{QStringLiteral("b")});
    QCOMPARE(model.delivery().lastNotificationDeliveryStatus(), QStringLiteral("Sent 1 real notification"));

    // With nothing queued a change starts no wait.
    model.settingsModel()
        .notificationDeliveryModeBinding(NotificationSource::github)
        .set(NotificationDeliveryMode::hourlyAtMinute);
    AppModelFixture::settle();
    // The wait belongs to a queued item, not to the mode. The hourly mode alone opens none, and
    // the batch count stays at the two sent before.
    QCOMPARE(fixture.clock.sleeperCount(), 0);
    QCOMPARE(fixture.notifications.batches.size(), 2);
}

// The first three columns are the state before: what the login item reports, what was saved, and
// where the switch is moved. The refusal is the error the item gives back, if any. The rest is
// what must follow: the calls made to the item, the setting that remains, and the two texts shown.
void AppModelSettingsTests::launchAtLogin_data()
{
    QTest::addColumn<LoginItemStatus>("status");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<std::optional<QString>>("refusal");
    QTest::addColumn<int>("registrations");
    QTest::addColumn<int>("unregistrations");
    QTest::addColumn<bool>("setting");
    QTest::addColumn<QString>("statusText");
    QTest::addColumn<QString>("message");
    const std::optional<QString> none;
    const std::optional<QString> refused = QStringLiteral("The autostart folder is read-only.");
    QTest::newRow("on") << LoginItemStatus::notRegistered << false << true << none << 1 << 0 << true
                        << QStringLiteral("Enabled: starts at login.")
                        << QStringLiteral("Enabled launch at login");
    QTest::newRow("off") << LoginItemStatus::enabled << true << false << none << 0 << 1 << false
                         << QStringLiteral("Not registered to start at login.")
                         << QStringLiteral("Disabled launch at login");
    // An item that waits for approval is already registered, so switching on makes no further
    // call, yet the user gets the same message as for a fresh registration. The status text still
    // says that approval is missing.
    QTest::newRow("on while waiting for approval")
        << LoginItemStatus::requiresApproval << true << true << none << 0 << 0 << true
        << QStringLiteral("Waiting for approval in the desktop's autostart settings.")
        << QStringLiteral("Enabled launch at login");
    // The attempt is made once, and when it fails the setting goes back to off, so that the switch
    // agrees with the item. The row below is the mirror image: a failed removal leaves the switch
    // on.
    QTest::newRow("on, refused") << LoginItemStatus::notRegistered << false << true << refused << 1 << 0
                                 << false << QStringLiteral("Not registered to start at login.")
                                 << QStringLiteral("Could not update launch at login");
    QTest::newRow("off, refused") << LoginItemStatus::enabled << true << false << refused << 0 << 1 << true
                                  << QStringLiteral("Enabled: starts at login.")
                                  << QStringLiteral("Could not update launch at login");
}

// The switch over the desktop's real autostart entry: the file comes and goes with it, and a
// folder that cannot be made leaves the switch as it was, with the reason shown.
void AppModelSettingsTests::launchAtLoginThroughTheAutostartEntry()
{
    AppModelFixture fixture;
    UserSettings settings;
    // Launch at login is on by default. It is saved as off here so that no entry exists before the
    // switch is moved, which the check after construction relies on.
    settings.launchAtLoginEnabled = false;
    fixture.saveSettings(settings);
    // A path inside the fixture's own folder, so the test writes real files without touching the
    // autostart folder of the user who runs it.
    const QString autostart = fixture.folder.filePath(QStringLiteral("config/autostart"));
    AutostartLoginItem entry(autostart, QStringLiteral("/opt/Tarnwhistle/tarnwhistle"));
    AppModelServices services = fixture.services();
    services.loginItem = &entry;
    // The model is built by hand instead of through make() because one of its services is
    // replaced. The services are moved into it, and it keeps using the login item through the
    // pointer, so entry has to outlive the model.
    fixture.model = std::make_unique<AppModel>(std::move(services));
    AppModel& model = *fixture.model;
    QVERIFY(!QFile::exists(entry.filePath()));

    model.settingsModel().setLaunchAtLoginEnabled(true);
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Enabled launch at login"));
    QVERIFY(QFile::exists(entry.filePath()));
    QCOMPARE(model.settingsModel().launchAtLoginStatus(), QStringLiteral("Enabled: starts at login."));

    model.settingsModel().setLaunchAtLoginEnabled(false);
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Disabled launch at login"));
    QVERIFY(!QFile::exists(entry.filePath()));

    // A file where the folder should be: no one, not even root, can make the folder.
    const QString blocked = fixture.folder.filePath(QStringLiteral("blocked"));
    QFile file(blocked);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    AutostartLoginItem unwritable(
        blocked + QStringLiteral("/autostart"), QStringLiteral("/usr/bin/tarnwhistle"));
    // The first model is ended before another is built on the same fixture, and the services are
    // asked for anew, since the earlier set was moved into the first model.
    fixture.shutDown();
    AppModelServices blockedServices = fixture.services();
    blockedServices.loginItem = &unwritable;
    fixture.model = std::make_unique<AppModel>(std::move(blockedServices));
    AppModel& blockedModel = *fixture.model;

    blockedModel.settingsModel().setLaunchAtLoginEnabled(true);
    QCOMPARE(blockedModel.inbox().statusMessage(), QStringLiteral("Could not update launch at login"));
    QVERIFY(blockedModel.inbox().lastError().has_value());
    // The message has to name the path that could not be made, so that the user can tell what
    // stands in the way.
    QVERIFY2(
        blockedModel.inbox().lastError()->contains(blocked), qPrintable(*blockedModel.inbox().lastError()));
    QCOMPARE(blockedModel.settingsModel().settings().launchAtLoginEnabled, false);
    // The switch must go back in the stored record as well; otherwise the next launch would start
    // with a setting the desktop never accepted.
    QCOMPARE(storedSettings(fixture).launchAtLoginEnabled, false);
    // Local objects are destroyed in reverse order, so the login items would go before the fixture
    // that was declared first. Ending the model here makes sure it is gone while the item it
    // points to still exists.
    fixture.shutDown();
}

// A copy run from a build folder: the first start (where launch at login is on) writes no
// entry and says the item is unavailable; switching it on is refused with the reason and the
// switch goes back, so the status never claims an entry that does not exist.
void AppModelSettingsTests::launchAtLoginOfACopyThatIsNotInstalled()
{
    AppModelFixture fixture;
    const QString autostart = fixture.folder.filePath(QStringLiteral("config/autostart"));
    // No program path is given, which is how the login item learns that this copy is not
    // installed; there is nothing an entry could start.
    AutostartLoginItem entry(autostart, std::nullopt);
    AppModelServices services = fixture.services();
    services.loginItem = &entry;
    fixture.model = std::make_unique<AppModel>(std::move(services));
    AppModel& model = *fixture.model;
    // No settings were saved, so the model starts from the default, which is on. That makes the
    // checks below meaningful: the model wants an entry and cannot have one, yet reports no error
    // at start.
    QVERIFY(model.settingsModel().settings().launchAtLoginEnabled);
    QCOMPARE(
        model.settingsModel().launchAtLoginStatus(), QStringLiteral("Unavailable for this installation."));
    QCOMPARE(model.inbox().lastError(), std::nullopt);
    // Looks for the folder, not just the file: an unavailable item must not even create the
    // autostart folder.
    QVERIFY(!QFileInfo::exists(autostart));

    // The switch has to be turned off before it can be turned on, as it starts out on. Turning it
    // off succeeds although there is no entry to remove.
    model.settingsModel().setLaunchAtLoginEnabled(false);
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Disabled launch at login"));
    model.settingsModel().setLaunchAtLoginEnabled(true);
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Could not update launch at login"));
    QVERIFY(model.inbox().lastError().has_value());
    QVERIFY2(model.inbox().lastError()->contains(QStringLiteral("not installed")),
        qPrintable(*model.inbox().lastError()));
    QCOMPARE(model.settingsModel().settings().launchAtLoginEnabled, false);
    QCOMPARE(
        model.settingsModel().launchAtLoginStatus(), QStringLiteral("Unavailable for this installation."));
    QVERIFY(!QFileInfo::exists(autostart));
    // As above, the model has to end before the login item it points to, which is declared after
    // the fixture.
    fixture.shutDown();
}

// Runs one row of the table against the fake login item, which counts its calls, and compares
// every place that shows the outcome: the binding, the settings, the stored record, the status
// text and the message.
void AppModelSettingsTests::launchAtLogin()
{
    QFETCH(LoginItemStatus, status);
    QFETCH(bool, saved);
    QFETCH(bool, enabled);
    QFETCH(std::optional<QString>, refusal);
    QFETCH(int, registrations);
    QFETCH(int, unregistrations);
    QFETCH(bool, setting);
    QFETCH(QString, statusText);
    QFETCH(QString, message);
    AppModelFixture fixture;
    // Set before the model is built, because construction compares the item with the saved
    // setting. The rows keep the two in agreement, so the calls counted later come from the switch
    // alone.
    fixture.loginItem.setStatus(status);
    UserSettings settings;
    settings.launchAtLoginEnabled = saved;
    // A value other than the default. If saving the switch wrote a fresh record instead of the
    // edited one, mentionEnabled would come back as true and the last check on it would fail.
    settings.filters.mentionEnabled = false;
    fixture.saveSettings(settings);
    AppModel& model = fixture.make();
    // Construction found the item already in line with the setting.
    QCOMPARE(fixture.loginItem.registerCalls + fixture.loginItem.unregisterCalls, 0);
    // Puts an old error on the line first. When the switch succeeds the expected error is none, so
    // the success must clear it; when it is refused, the refusal's own text must replace it.
    showAnError(fixture);
    fixture.loginItem.refusal = refusal;

    model.settingsModel().launchAtLoginBinding().set(enabled);

    QCOMPARE(fixture.loginItem.registerCalls, registrations);
    QCOMPARE(fixture.loginItem.unregisterCalls, unregistrations);
    QCOMPARE(model.settingsModel().launchAtLoginBinding().get(), setting);
    QCOMPARE(model.settingsModel().settings().launchAtLoginEnabled, setting);
    QCOMPARE(storedSettings(fixture).launchAtLoginEnabled, setting);
    QCOMPARE(model.settingsModel().launchAtLoginStatus(), statusText);
    QCOMPARE(model.inbox().statusMessage(), message);
    QCOMPARE(model.inbox().lastError(), refusal);
    // Nothing else of the record moved.
    QCOMPARE(model.settingsModel().settings().filters.mentionEnabled, false);

    // The desktop's record can change behind the program's back; the settings window reads it anew.
    fixture.loginItem.setStatus(LoginItemStatus::other);
    // The status text is kept by the model and not looked up on each read, so a change made by the
    // desktop shows after this call.
    model.settingsModel().refreshLaunchAtLoginStatus();
    QCOMPARE(model.settingsModel().launchAtLoginStatus(), QStringLiteral("Login item status is unknown."));
}

// Separates two effects of the same setter: the status text is shown on each choice, while the
// signal goes out just when the channel differs from the one before.
void AppModelSettingsTests::updateChannelIsAnnouncedOnlyWhenItChanges()
{
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    QSignalSpy announced(&model.settingsModel(), &SettingsModel::softwareUpdateChannelDidChange);
    showAnError(fixture);

    model.settingsModel().softwareUpdateChannelBinding().set(SoftwareUpdateChannel::bleedingEdge);
    QCOMPARE(announced.count(), 1);
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Update channel: Bleeding Edge"));
    QCOMPARE(storedSettings(fixture).softwareUpdateChannel, SoftwareUpdateChannel::bleedingEdge);
    // The setter leaves the error line alone.
    QVERIFY(model.inbox().lastError());

    // The channel already chosen shows its text again and announces nothing.
    model.settingsModel().testSelectedSound();
    // The sound test has just put a text of its own on the status line, so finding the channel's
    // text there again shows that this call wrote it and that it was not simply left over.
    model.settingsModel().softwareUpdateChannelBinding().set(SoftwareUpdateChannel::bleedingEdge);
    QCOMPARE(announced.count(), 1);
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Update channel: Bleeding Edge"));

    model.settingsModel().softwareUpdateChannelBinding().set(SoftwareUpdateChannel::normal);
    QCOMPARE(announced.count(), 2);
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Update channel: Normal"));
}

// The notice column is the value setNotificationSound() returns: true in the row that changes to
// Cuckoo, false in the two that change to None or to Zere. The played list holds the sounds the
// test button must produce, and is empty for None.
void AppModelSettingsTests::soundChoiceAndTest_data()
{
    QTest::addColumn<NotificationSound>("previous");
    QTest::addColumn<NotificationSound>("chosen");
    QTest::addColumn<bool>("notice");
    QTest::addColumn<QList<QString>>("played");
    QTest::addColumn<QString>("message");
    QTest::newRow("zere to cuckoo") << NotificationSound::zere << NotificationSound::cuckoo << true
                                    << QList<QString>{QStringLiteral("Cuckoo")}
                                    << QStringLiteral("Played Cuckoo");
    QTest::newRow("cuckoo to none") << NotificationSound::cuckoo << NotificationSound::none << false
                                    << QList<QString>{} << QStringLiteral("Sound is muted");
    QTest::newRow("none to zere") << NotificationSound::none << NotificationSound::zere << false
                                  << QList<QString>{QStringLiteral("Zere")} << QStringLiteral("Played Zere");
}

// Choosing a sound and testing it are two steps, checked apart: the choice saves and stays silent,
// and the test then plays what was saved.
void AppModelSettingsTests::soundChoiceAndTest()
{
    QFETCH(NotificationSound, previous);
    QFETCH(NotificationSound, chosen);
    QFETCH(bool, notice);
    QFETCH(QList<QString>, played);
    QFETCH(QString, message);
    AppModelFixture fixture;
    UserSettings settings;
    settings.filters.notificationSound = previous;
    fixture.saveSettings(settings);
    AppModel& model = fixture.make();
    // The error is put up before the choice so that the last check can show it cleared by the
    // sound test.
    showAnError(fixture);

    QCOMPARE(model.settingsModel().setNotificationSound(chosen), notice);
    // Choosing plays nothing; the test plays the stored choice and clears the error line.
    QVERIFY(fixture.alerts.played.isEmpty());
    QCOMPARE(storedSettings(fixture).filters.notificationSound, chosen);
    model.settingsModel().testSelectedSound();
    QCOMPARE(fixture.alerts.played, played);
    QCOMPARE(model.inbox().statusMessage(), message);
    QVERIFY(!model.inbox().lastError());
}

// The answer and the status are two separate inputs. The answer to the request decides the message
// and the error, while the status text comes from what the notification service reports, which is
// why both are given in each row.
void AppModelSettingsTests::permissionRequest_data()
{
    QTest::addColumn<LocalNotificationStartupAuthorizationResult>("answer");
    QTest::addColumn<LocalNotificationAuthorizationStatus>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<std::optional<QString>>("error");
    QTest::addColumn<QString>("statusText");
    QTest::newRow("already authorized")
        << LocalNotificationStartupAuthorizationResult::alreadyAuthorized()
        << LocalNotificationAuthorizationStatus::authorized << QStringLiteral("Notifications enabled")
        << std::optional<QString>() << QStringLiteral("Enabled");
    // Pairs a granted request with a provisional status. The text must read Provisional, so it
    // cannot have been worked out from the answer alone.
    QTest::newRow("granted now") << LocalNotificationStartupAuthorizationResult::granted()
                                 << LocalNotificationAuthorizationStatus::provisional
                                 << QStringLiteral("Notifications enabled") << std::optional<QString>()
                                 << QStringLiteral("Provisional");
    QTest::newRow("denied") << LocalNotificationStartupAuthorizationResult::notAuthorized()
                            << LocalNotificationAuthorizationStatus::denied
                            << QStringLiteral("Notifications disabled")
                            << std::optional<QString>(desktopSettingsPath) << QStringLiteral("Denied");
    QTest::newRow("request failed") << LocalNotificationStartupAuthorizationResult::failed(
        QStringLiteral("No notification server answered."))
                                    << LocalNotificationAuthorizationStatus::notDetermined
                                    << QStringLiteral("Notification permission failed")
                                    << std::optional<QString>(
                                           QStringLiteral("No notification server answered."))
                                    << QStringLiteral("Not requested");
}

// The model is built and given an old error before the fakes are set, so the answer under test is
// the one for this request. In the two rows that succeed the expected error is none, which means
// that the old one was cleared.
void AppModelSettingsTests::permissionRequest()
{
    QFETCH(LocalNotificationStartupAuthorizationResult, answer);
    QFETCH(LocalNotificationAuthorizationStatus, status);
    QFETCH(QString, message);
    QFETCH(std::optional<QString>, error);
    QFETCH(QString, statusText);
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    showAnError(fixture);
    fixture.notifications.startupAuthorizationResult = answer;
    fixture.notifications.status = status;

    model.delivery().requestNotificationPermission();
    AppModelFixture::settle();

    QCOMPARE(fixture.notifications.startupAuthorizationRequests, 1);
    QCOMPARE(model.inbox().statusMessage(), message);
    QCOMPARE(model.inbox().lastError(), error);
    QCOMPARE(model.delivery().notificationAuthorizationStatus(), statusText);
}

// Covers both buttons, at once and in a minute, with one table. A denial gives the same message
// and error for either, and a failure passes on the desktop's own words.
void AppModelSettingsTests::testNotifications_data()
{
    QTest::addColumn<bool>("inAMinute");
    QTest::addColumn<LocalNotificationDeliveryResult>("result");
    QTest::addColumn<LocalNotificationAuthorizationStatus>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<std::optional<QString>>("error");
    QTest::addColumn<QString>("statusText");
    QTest::newRow("now") << false << LocalNotificationDeliveryResult::delivered()
                         << LocalNotificationAuthorizationStatus::authorized
                         << QStringLiteral("Sent test notification") << std::optional<QString>()
                         << QStringLiteral("Enabled");
    QTest::newRow("in a minute") << true << LocalNotificationDeliveryResult::scheduled()
                                 << LocalNotificationAuthorizationStatus::authorized
                                 << QStringLiteral("Scheduled test notification for 1 minute")
                                 << std::optional<QString>() << QStringLiteral("Enabled");
    QTest::newRow("now, denied") << false << LocalNotificationDeliveryResult::notAuthorized()
                                 << LocalNotificationAuthorizationStatus::denied
                                 << QStringLiteral("Notifications disabled")
                                 << std::optional<QString>(enableInDesktopSettings)
                                 << QStringLiteral("Denied");
    QTest::newRow("in a minute, denied")
        << true << LocalNotificationDeliveryResult::notAuthorized()
        << LocalNotificationAuthorizationStatus::denied << QStringLiteral("Notifications disabled")
        << std::optional<QString>(enableInDesktopSettings) << QStringLiteral("Denied");
    QTest::newRow("refused by the desktop")
        << false
        << LocalNotificationDeliveryResult::failed(QStringLiteral("The notification server went away."))
        << LocalNotificationAuthorizationStatus::authorized << QStringLiteral("Test notification failed")
        << std::optional<QString>(QStringLiteral("The notification server went away."))
        << QStringLiteral("Enabled");
}

void AppModelSettingsTests::testNotifications()
{
    QFETCH(bool, inAMinute);
    QFETCH(LocalNotificationDeliveryResult, result);
    QFETCH(LocalNotificationAuthorizationStatus, status);
    QFETCH(QString, message);
    QFETCH(std::optional<QString>, error);
    QFETCH(QString, statusText);
    AppModelFixture fixture;
    UserSettings settings;
    // Cuckoo is not the default sound, so finding it in the test notice shows that it was read
    // from the saved settings.
    settings.filters.notificationSound = NotificationSound::cuckoo;
    fixture.saveSettings(settings);
    AppModel& model = fixture.make();
    showAnError(fixture);
    fixture.notifications.testResult = result;
    fixture.notifications.status = status;

    if (inAMinute) {
        model.delivery().scheduleOneMinuteTestNotification();
    } else {
        model.delivery().sendImmediateTestNotification();
    }
    AppModelFixture::settle();

    QCOMPARE(fixture.notifications.tests.size(), 1);
    // The delay is the one difference between the two buttons in what reaches the notification
    // service: 0 seconds for the first, 60 for the second.
    QCOMPARE(fixture.notifications.tests.first().seconds, inAMinute ? 60.0 : 0.0);
    QCOMPARE(fixture.notifications.tests.first().sound, NotificationSound::cuckoo);
    QCOMPARE(model.inbox().statusMessage(), message);
    QCOMPARE(model.inbox().lastError(), error);
    QCOMPARE(model.delivery().notificationAuthorizationStatus(), statusText);
    // A test plays no alert of the model's own and is no real delivery.
    QVERIFY(fixture.alerts.played.isEmpty());
    QCOMPARE(
        model.delivery().lastNotificationDeliveryStatus(), QStringLiteral("No real notifications sent yet"));
}

// Goes through the button that sends the newest inbox item as a real notice: first with an empty
// inbox, then with two items, then with permission withdrawn.
void AppModelSettingsTests::latestItemTest()
{
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    showAnError(fixture);
    // With nothing to send the user gets a message and not an error, and the old error is cleared;
    // no empty batch may reach the notification service.
    model.delivery().sendLatestItemNotification();
    AppModelFixture::settle();
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("No inbox item to notify"));
    QVERIFY(!model.inbox().lastError());
    QVERIFY(fixture.notifications.batches.isEmpty());

    // The newest item goes out, read or not, alone.
    fixture.openStore()->upsertItems(
        {item(QStringLiteral("newest"), 1, false), item(QStringLiteral("older"), 5)});
    // The items were written straight into the store, so a new model is built, which starts with
    // them in its inbox.
    AppModel& stocked = fixture.make();
    stocked.delivery().sendLatestItemNotification();
    AppModelFixture::settle();
    QCOMPARE(fixture.notifications.batches.size(), 1);
    QCOMPARE(itemIDs(fixture.notifications.batches.first().items), QList<QString>{QStringLiteral("newest")});
    // The count covers the inbox and not the batch: the one item sent is already read, and the 1
    // is the older item, which is still unread and was not sent.
    QCOMPARE(fixture.notifications.batches.first().totalUnreadCount, 1);
    QCOMPARE(stocked.delivery().lastNotificationDeliveryStatus(), QStringLiteral("Sent 1 real notification"));
    // It sounds as a real delivery does: the notice is silent and the model plays the alert.
    QCOMPARE(fixture.alerts.played, QList<QString>{QStringLiteral("Zere")});

    // From here the notification service refuses batches. The delivery status and the error line
    // must both change, although an earlier delivery by the same model went through.
    fixture.notifications.batchResult = LocalNotificationBatchResult::notAuthorized();
    stocked.delivery().sendLatestItemNotification();
    AppModelFixture::settle();
    QCOMPARE(stocked.delivery().lastNotificationDeliveryStatus(),
        QStringLiteral("Real notification blocked: not authorized"));
    QCOMPARE(stocked.inbox().lastError(), std::optional<QString>(enableInDesktopSettings));
}

// Permission is asked for just in the state where the user has never decided. In the other five,
// even when notices are already allowed, the button opens the desktop's settings.
void AppModelSettingsTests::enableOrOpenSettings_data()
{
    QTest::addColumn<LocalNotificationAuthorizationStatus>("status");
    QTest::addColumn<bool>("asks");
    QTest::newRow("never asked") << LocalNotificationAuthorizationStatus::notDetermined << true;
    QTest::newRow("denied") << LocalNotificationAuthorizationStatus::denied << false;
    QTest::newRow("provisional") << LocalNotificationAuthorizationStatus::provisional << false;
    QTest::newRow("authorized") << LocalNotificationAuthorizationStatus::authorized << false;
    QTest::newRow("ephemeral") << LocalNotificationAuthorizationStatus::ephemeral << false;
    QTest::newRow("unknown") << LocalNotificationAuthorizationStatus::unknown << false;
}

void AppModelSettingsTests::enableOrOpenSettings()
{
    QFETCH(LocalNotificationAuthorizationStatus, status);
    QFETCH(bool, asks);
    AppModelFixture fixture;
    fixture.notifications.status = status;
    AppModel& model = fixture.make();

    model.delivery().enableNotificationsOrOpenSettings();
    AppModelFixture::settle();

    // The two counts are opposites in every row, so one press either asks or opens the settings,
    // never both and never neither.
    QCOMPARE(fixture.notifications.startupAuthorizationRequests, asks ? 1 : 0);
    QCOMPARE(fixture.desktop.notificationSettingsOpenings, asks ? 0 : 1);
    QCOMPARE(model.inbox().statusMessage(),
        asks ? QStringLiteral("Notifications enabled")
             : QStringLiteral("Opened your desktop's notification settings"));
}

// Crosses two causes with two buttons. The cause alone decides the text, so the rows for the
// General tab expect the same words as those without it.
void AppModelSettingsTests::notificationSettingsThatCannotBeOpened_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("fromGeneralTab");
    QTest::addColumn<QString>("error");
    const QString noProgram = QStringLiteral(
        "Could not open the desktop's notification settings: neither GNOME Settings nor KDE System "
        "Settings is installed. Open your desktop's notification settings and enable Tarnwhistle.");
    const QString didNotStart
        = QStringLiteral("The desktop's notification settings did not start. Open "
                         "your desktop's notification settings and enable Tarnwhistle.");
    QTest::newRow("no settings program") << false << false << noProgram;
    QTest::newRow("no settings program, General tab") << false << true << noProgram;
    QTest::newRow("settings program did not start") << true << false << didNotStart;
    QTest::newRow("settings program did not start, General tab") << true << true << didNotStart;
}

// The General tab's "Notification Settings" button and the Diagnostics' "Open Settings" both say
// why nothing opened and what to do instead.
void AppModelSettingsTests::notificationSettingsThatCannotBeOpened()
{
    QFETCH(bool, installed);
    QFETCH(bool, fromGeneralTab);
    QFETCH(QString, error);
    AppModelFixture fixture;
    fixture.desktop.hasNotificationSettings = installed;
    // Starting fails in every row, but the rows without a settings program must still report the
    // missing program, which is the more exact cause.
    fixture.desktop.notificationSettingsStart = false;
    // Permission was given before, so the General tab's button opens the settings.
    fixture.notifications.status = LocalNotificationAuthorizationStatus::authorized;
    AppModel& model = fixture.make();
    if (fromGeneralTab) {
        model.delivery().enableNotificationsOrOpenSettings();
        // This path looks at the permission before it opens anything, and does so through a task
        // that has to run first. The direct call below has its effect by the time it returns.
        AppModelFixture::settle();
    } else {
        model.delivery().openNotificationSettings();
    }
    // The fake counts attempts, successful or not, so a failed opening already makes 1 and the
    // later one that works makes 2.
    QCOMPARE(fixture.desktop.notificationSettingsOpenings, 1);
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Could not open Notification Settings"));
    QCOMPARE(model.inbox().lastError(), std::optional<QString>(error));

    // Opening them later leaves the error line as it was.
    fixture.desktop.hasNotificationSettings = true;
    fixture.desktop.notificationSettingsStart = true;
    model.delivery().openNotificationSettings();
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Opened your desktop's notification settings"));
    QCOMPARE(model.inbox().lastError(), std::optional<QString>(error));
    QCOMPARE(fixture.desktop.notificationSettingsOpenings, 2);
}

// Runs the tests with an event loop but without a GUI application, so no display is needed. The
// moc file is included at the end because the class with Q_OBJECT is declared in this source file
// and not in a header.
QTEST_GUILESS_MAIN(AppModelSettingsTests)

#include "tst_app_model_settings.moc"
