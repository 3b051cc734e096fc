/*
 * Drives the software update controller through its choice of feed, its decision to check at once,
 * and its coming forward for update windows and stepping back. Most tests get the controller from
 * makeController(), whose factory hands it a recording fake; the test then calls the controller
 * and reads back the fake's calls, the stored feed state and the fake activation. Two tests run a
 * real updater against a loopback server, where requests and end-of-session signals are what
 * counts. Settings and feed state both live in m_defaults, so whatever a test wants the controller
 * to find must be stored before the controller is built.
 */
#include "Linux/AppcastUpdater.h"
#include "Model/SoftwareUpdateController.h"
#include "Views/CheckForUpdatesButton.h"
#include "Views/PreferencesWindow.h"
#include "Views/TrayController.h"

#include "Support/AppModelFixture.h"
#include "Support/LoopbackHTTPServer.h"
#include "Support/ScriptedUpdatePrompts.h"
#include "Support/SwitchableTray.h"
#include "Support/UpdateSigning.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

// The "recorded" column below holds an optional channel, and Qt Test carries column values as
// metatypes from the _data function to QFETCH.
Q_DECLARE_METATYPE(std::optional<SoftwareUpdateChannel>)

namespace {

using Policy = ApplicationActivation::Policy;

// Records what the controller asks of the updater; whether it can check is the test's to say.
class FakeUpdater final : public SoftwareUpdater {
public:
    // Set by the factory in makeController() and not owned. A background check dereferences it
    // without a test for null, so it must be set before the controller can ask for one.
    SoftwareUpdaterDelegate* delegate = nullptr;
    // Writing this field directly changes the answer without telling anyone; setCanCheck() also
    // emits the signal that buttons listen to.
    bool canCheck = true;
    // One word per call, in the order of the calls, so tests can compare order as well as number.
    QStringList calls;
    QStringList feedsAsked;

    bool canCheckForUpdates() const override { return canCheck; }
    std::optional<QString> clearFeedURLFromUserDefaults() override
    {
        calls.append(QStringLiteral("clearFeedURL"));
        return std::nullopt;
    }
    void checkForUpdatesInBackground() override
    {
        // Asks the delegate for the address, as a check has to do before it can fetch. That
        // question is also what makes the controller record the channel, so without it the feed
        // state would stay unchanged.
        calls.append(QStringLiteral("background"));
        feedsAsked.append(delegate->feedURLString());
    }
    void resetUpdateCycle() override { calls.append(QStringLiteral("reset")); }
    void checkForUpdates() override { calls.append(QStringLiteral("userCheck")); }

    void setCanCheck(bool value)
    {
        // Stored before the signal goes out, so that a slot which asks canCheckForUpdates() in
        // turn gets the new answer.
        canCheck = value;
        emit canCheckForUpdatesChanged(value);
    }
};

// A real updater on the loopback feed, signed by a key of the test's own, for the checks the
// fake cannot show.
struct RealUpdater {
    // With atOnce the factory calls startUpdater() before the controller has received the updater;
    // with byController it hands the updater over unstarted.
    enum class Start { atOnce, byController };

    explicit RealUpdater(UserDefaults& defaults)
        : defaults(defaults)
    {
    }

    // The returned function keeps a pointer to this object, and the updater it makes keeps
    // pointers to the loader, clock, desktop and prompts held here. This object must therefore
    // stay where it is and outlive the controller that owns the updater.
    SoftwareUpdateController::UpdaterFactory factory(Start start)
    {
        return [this, start](SoftwareUpdaterDelegate& delegate, SoftwareUpdaterUserInterfaceDelegate& ui) {
            AppcastUpdater::Configuration configuration;
            configuration.runningVersion = QStringLiteral("0.1.0");
            configuration.publicKey = key.publicKey();
            auto made = std::make_unique<AppcastUpdater>(
                AppcastUpdater::Services{&loader, &clock, &defaults, &desktop, &prompts, {}}, configuration,
                &delegate, &ui);
            if (start == Start::atOnce) {
                made->startUpdater();
            }
            // The plain pointer is taken before the return statement moves ownership away.
            updater = made.get();
            return made;
        };
    }

    UserDefaults& defaults;
    NetworkDataLoader loader;
    SteppedClock clock;
    RecordingDesktopActions desktop;
    ScriptedUpdatePrompts prompts;
    const TestSigningKey key;
    // Null until the factory has run, and dangling once the controller has been destroyed.
    AppcastUpdater* updater = nullptr;
};

class FakeActivation final : public ApplicationActivation {
public:
    Policy policy = Policy::accessory;
    // A count rather than a flag, because the tray test must tell coming forward twice (the click,
    // then the answer) from once.
    int activations = 0;
    QList<Window> openWindows;

    Policy activationPolicy() const override { return policy; }
    void setActivationPolicy(Policy value) override { policy = value; }
    void activateIgnoringOtherApps() override { ++activations; }
    QList<Window> windows() const override { return openWindows; }
};

// Only the fake updater is used with this address, and it notes the feed without fetching it, so
// nothing has to listen on the port.
const QString base = QStringLiteral("http://127.0.0.1:4999");

} // namespace

class SoftwareUpdateControllerTests : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and each data row, so a channel stored by one
    // row is not found by the next. m_startCanCheck is missing here because makeController() puts
    // it back itself.
    void init()
    {
        m_defaults = std::make_shared<InMemoryUserDefaults>();
        m_updater = nullptr;
        m_activation = FakeActivation();
    }

    void checksAtOnceOnlyForAFeedNeverAskedFor_data()
    {
        // An empty "feeds" list means that no check is expected. With bleeding edge chosen and
        // nothing recorded, one check for /appcast-bleeding.xml is due; with normal chosen and
        // nothing recorded none is, so a missing record counts as normal.
        QTest::addColumn<SoftwareUpdateChannel>("chosen");
        QTest::addColumn<std::optional<SoftwareUpdateChannel>>("recorded");
        QTest::addColumn<bool>("canCheck");
        QTest::addColumn<QStringList>("feeds");
        const auto normal = SoftwareUpdateChannel::normal;
        const auto bleeding = SoftwareUpdateChannel::bleedingEdge;
        const std::optional<SoftwareUpdateChannel> nothing;
        QTest::newRow("first launch, normal") << normal << nothing << true << QStringList{};
        QTest::newRow("first launch, bleeding edge")
            << bleeding << nothing << true << QStringList{base + "/appcast-bleeding.xml"};
        QTest::newRow("bleeding edge asked before")
            << bleeding << std::optional(bleeding) << true << QStringList{};
        QTest::newRow("back to normal")
            << normal << std::optional(bleeding) << true << QStringList{base + "/appcast.xml"};
        // The channel would call for a check, but the updater cannot run one. The record must stay
        // empty, or the change of feed would look as if it had been dealt with.
        QTest::newRow("updater busy") << bleeding << nothing << false << QStringList{};
    }
    void checksAtOnceOnlyForAFeedNeverAskedFor()
    {
        QFETCH(SoftwareUpdateChannel, chosen);
        QFETCH(std::optional<SoftwareUpdateChannel>, recorded);
        QFETCH(bool, canCheck);
        QFETCH(QStringList, feeds);
        saveChannel(chosen);
        // For a first launch nothing is written at all, which differs from a record that says
        // normal.
        if (recorded) {
            feedStateStore().recordRequestedChannel(*recorded);
        }
        // Must be set before makeController(), since the controller decides about the check while
        // it is being constructed.
        m_startCanCheck = canCheck;

        const auto controller = makeController();

        // Clearing the stored feed address comes ahead of any check, and happens in the busy row
        // too.
        QCOMPARE(m_updater->calls.first(), QStringLiteral("clearFeedURL"));
        QCOMPARE(m_updater->feedsAsked, feeds);
        // Asking for the feed is what records it; without a check nothing changes.
        const std::optional<SoftwareUpdateChannel> expected
            = feeds.isEmpty() ? recorded : std::optional(chosen);
        QCOMPARE(feedStateStore().load().lastRequestedChannel, expected);
    }

    void theFeedFollowsTheSettingsAtEveryCheck()
    {
        const auto controller = makeController();
        // No check runs in this test: asking for the address is enough to record the channel. With
        // the default settings the constructor leaves the record empty, so the value compared next
        // comes from this call.
        QCOMPARE(controller->feedURLString(), base + "/appcast.xml");
        QCOMPARE(feedStateStore().load().lastRequestedChannel, std::optional(SoftwareUpdateChannel::normal));

        saveChannel(SoftwareUpdateChannel::bleedingEdge);
        QCOMPARE(controller->feedURLString(), base + "/appcast-bleeding.xml");
        QCOMPARE(
            feedStateStore().load().lastRequestedChannel, std::optional(SoftwareUpdateChannel::bleedingEdge));

        // An unreadable settings record reads as the defaults.
        m_defaults->setData(UserSettingsStore::defaultKey, "not JSON");
        // The previous answer was the bleeding edge feed, so getting the normal one here shows
        // that the settings are read again and no earlier channel is kept.
        QCOMPARE(controller->feedURLString(), base + "/appcast.xml");
    }

    void followsTheModelsChannelChanges()
    {
        AppModelFixture fixture;
        // The controller must read the same defaults that the model writes its settings to. The
        // swap comes before makeController(), which builds both stores from m_defaults.
        m_defaults = fixture.defaults;
        AppModel& model = fixture.make();
        const auto controller = makeController();
        QObject::connect(&model.settingsModel(), &SettingsModel::softwareUpdateChannelDidChange,
            controller.get(), &SoftwareUpdateController::softwareUpdateChannelDidChange);
        // Drops what the constructor asked for, "clearFeedURL" among it, so the lists below hold
        // only the answers to channel changes.
        m_updater->calls.clear();

        model.settingsModel().softwareUpdateChannelBinding().set(SoftwareUpdateChannel::bleedingEdge);
        // Nothing was recorded so far, so bleeding edge is a new feed: the cycle is reset first
        // and the check follows.
        QCOMPARE(m_updater->calls, (QStringList{"reset", "background"}));
        QCOMPARE(m_updater->feedsAsked, QStringList{base + "/appcast-bleeding.xml"});

        // The channel already followed: nothing is posted, nothing changes here.
        model.settingsModel().softwareUpdateChannelBinding().set(SoftwareUpdateChannel::bleedingEdge);
        QCOMPARE(m_updater->calls, (QStringList{"reset", "background"}));

        // Back to the channel whose feed was asked for last before any check ran: the cycle
        // starts again, but no check is needed.
        feedStateStore().recordRequestedChannel(SoftwareUpdateChannel::normal);
        model.settingsModel().softwareUpdateChannelBinding().set(SoftwareUpdateChannel::normal);
        QCOMPARE(m_updater->calls, (QStringList{"reset", "background", "reset"}));

        // A busy updater keeps its feed; the next check reads the new one.
        m_updater->canCheck = false;
        model.settingsModel().softwareUpdateChannelBinding().set(SoftwareUpdateChannel::bleedingEdge);
        // The reset happens even while the updater is busy; only the "background" entry is left
        // out.
        QCOMPARE(m_updater->calls, (QStringList{"reset", "background", "reset", "reset"}));
    }

    void firstLaunchOnBleedingEdgeFetchesItsFeedAtOnce_data()
    {
        // "requested" lists the paths the server must have seen before the clock is moved on.
        QTest::addColumn<SoftwareUpdateChannel>("channel");
        QTest::addColumn<QStringList>("requested");
        QTest::newRow("bleeding edge")
            << SoftwareUpdateChannel::bleedingEdge << QStringList{"/appcast-bleeding.xml"};
        QTest::newRow("normal waits for the schedule") << SoftwareUpdateChannel::normal << QStringList{};
    }
    void firstLaunchOnBleedingEdgeFetchesItsFeedAtOnce()
    {
        QFETCH(SoftwareUpdateChannel, channel);
        QFETCH(QStringList, requested);
        LoopbackHTTPServer server;
        QVERIFY(server.start());
        server.setHandler([](const auto&) { return LoopbackHTTPServer::Reply::text(200, appcastXML({})); });
        // Stored before the controller exists, because the first check is decided in its
        // constructor.
        saveChannel(channel);
        RealUpdater real(*m_defaults);
        const auto makeUpdater = real.factory(RealUpdater::Start::atOnce);

        auto controller = std::make_unique<SoftwareUpdateController>(
            settingsStore(), feedStateStore(), makeUpdater, m_activation, server.baseURL().toString());
        if (!requested.isEmpty()) {
            QVERIFY(server.waitForRequests(1));
            QSignalSpy finished(real.updater, &AppcastUpdater::sessionFinished);
            // The session may already have ended while waitForRequests() ran, before the spy
            // existed. Asking canCheckForUpdates() first avoids waiting for a signal that will not
            // come again.
            QVERIFY(real.updater->canCheckForUpdates() || finished.wait());
        }
        // Gives an unwanted request time to arrive; without this the empty list expected for the
        // normal channel would prove little.
        AppModelFixture::settle();

        QStringList paths;
        for (const auto& request : server.requests()) {
            paths.append(request.path());
        }
        QCOMPARE(paths, requested);
        QCOMPARE(feedStateStore().load().lastRequestedChannel,
            requested.isEmpty() ? std::nullopt : std::optional(channel));
        // A scheduled check an hour later asks for the chosen feed too.
        real.clock.advance(3600);
        // One request more than before: the second for bleeding edge, the first for normal.
        QVERIFY(server.waitForRequests(requested.size() + 1));
        QCOMPARE(server.requests().last().path(), QString(feedPath(channel)));
        QSignalSpy finished(real.updater, &AppcastUpdater::sessionFinished);
        QVERIFY(real.updater->canCheckForUpdates() || finished.wait());
        QCOMPARE(feedStateStore().load().lastRequestedChannel, std::optional(channel));

        // The updater's schedule ends before the clock it sleeps on goes.
        controller.reset();
        // Runs while the server and the real updater's loader and clock still exist, so that work
        // left over from the controller's end does not outlive them.
        AppModelFixture::settle();
    }

    void comesForwardForTheUpdateInterfaceAndStepsBack_data()
    {
        // The program stays in front only for a window that has the settings title, is visible and
        // is not minimized; each other row breaks one of these conditions and expects a step back.
        QTest::addColumn<bool>("settingsVisible");
        QTest::addColumn<bool>("settingsMinimized");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("stepsBack");
        QTest::newRow("no window") << false << false << "Tarnwhistle Settings" << true;
        QTest::newRow("settings window on screen") << true << false << "Tarnwhistle Settings" << false;
        QTest::newRow("settings window minimized") << true << true << "Tarnwhistle Settings" << true;
        QTest::newRow("another window on screen") << true << false << "Software Update" << true;
    }
    void comesForwardForTheUpdateInterfaceAndStepsBack()
    {
        QFETCH(bool, settingsVisible);
        QFETCH(bool, settingsMinimized);
        QFETCH(QString, title);
        QFETCH(bool, stepsBack);
        const auto controller = makeController();
        m_activation.openWindows = {{title, settingsVisible, settingsMinimized}};

        controller->standardUserDriverWillShowModalAlert();
        // The program starts as an accessory, so showing the alert must change the policy,
        // activate once and note that the change was made for the update interface.
        QCOMPARE(m_activation.policy, Policy::regular);
        QCOMPARE(m_activation.activations, 1);
        QVERIFY(controller->activatedForUpdateUI());

        controller->standardUserDriverDidShowModalAlert();
        QCOMPARE(m_activation.policy, stepsBack ? Policy::accessory : Policy::regular);
        // While the settings window keeps the program in front, the note stays set. It is what
        // lets a later call still step back.
        QCOMPARE(controller->activatedForUpdateUI(), !stepsBack);

        // Once the settings window has gone, the next end of an update run steps back.
        m_activation.openWindows.clear();
        // In the rows that have already stepped back, this second ending finds nothing to undo and
        // must leave the accessory policy as it is.
        controller->standardUserDriverWillFinishUpdateSession();
        QCOMPARE(m_activation.policy, Policy::accessory);
        QVERIFY(!controller->activatedForUpdateUI());
    }

    void leavesARegularApplicationAsItFoundIt()
    {
        const auto controller = makeController();
        // The program is regular before any update window appears. It is still activated, but the
        // note stays unset, so the end of the session does not turn it into an accessory.
        m_activation.policy = Policy::regular;

        controller->standardUserDriverWillHandleShowingUpdate(true, AppcastItem{}, UserUpdateState{});
        QCOMPARE(m_activation.activations, 1);
        QVERIFY(!controller->activatedForUpdateUI());
        controller->standardUserDriverWillFinishUpdateSession();
        QCOMPARE(m_activation.policy, Policy::regular);
    }

    void theCheckButtonFollowsTheUpdater()
    {
        const auto controller = makeController();
        CheckForUpdatesButton button(*controller);
        QCOMPARE(button.text(), QStringLiteral("Check for Updates..."));
        QVERIFY(button.isEnabled());

        // Goes through setCanCheck() because the button learns of the change from the signal. No
        // event loop runs before the next line, so the button has to follow at once.
        m_updater->setCanCheck(false);
        QVERIFY(!button.isEnabled());
        QVERIFY(!button.viewModel().canCheckForUpdates());
        m_updater->setCanCheck(true);
        QVERIFY(button.isEnabled());

        // A click on a disabled button does nothing, which is why the updater was made available
        // again first.
        button.click();
        QCOMPARE(m_updater->calls.last(), QStringLiteral("userCheck"));
        // The program came forward before the updater showed anything.
        QCOMPARE(m_activation.policy, Policy::regular);
        QCOMPARE(m_activation.activations, 1);
    }

    // While a check runs, neither "Check for Updates..." of the tray menu nor that of the settings
    // window can be used, and a check asked for all the same starts nothing and leaves the program
    // where it was; once the check ends, both can be used again.
    void checkForUpdatesWaitsForTheRunningCheck()
    {
        AppModelFixture fixture;
        m_defaults = fixture.defaults;
        AppModel& model = fixture.make();
        LoopbackHTTPServer server;
        QVERIFY(server.start());
        // The first request takes this queued reply and stays open until answerHeldRequests(); the
        // handler serves the later one.
        server.enqueue(LoopbackHTTPServer::Reply::held());
        server.setHandler([](const auto&) { return LoopbackHTTPServer::Reply::text(200, appcastXML({})); });
        RealUpdater real(*m_defaults);
        const auto makeUpdater = real.factory(RealUpdater::Start::byController);
        auto controller = std::make_unique<SoftwareUpdateController>(
            settingsStore(), feedStateStore(), makeUpdater, m_activation, server.baseURL().toString());
        TrayActions actions;
        // Captures the unique_ptr by reference, so the action must not be triggered after
        // controller.reset().
        actions.checkForUpdates = [&controller] { controller->checkForUpdates(); };
        actions.updater = &controller->updater();
        SwitchableTray noTray(false);
        auto tray = std::make_unique<TrayController>(model.inbox(), nullptr, actions, noTray);
        QAction* trayCheck = tray->menu()->findChild<QAction*>(QStringLiteral("trayCheckForUpdatesAction"));
        QVERIFY(trayCheck);
        model.settingsModel().setSelectedPreferencesTab(PreferencesTab::diagnostics);
        auto settingsWindow
            = std::make_unique<PreferencesWindow>(model, controller.get(), PreferencesWindowActions{});
        auto* settingsCheck = settingsWindow->findChild<CheckForUpdatesButton*>();
        QVERIFY(settingsCheck);
        QVERIFY(trayCheck->isEnabled());
        QVERIFY(settingsCheck->isEnabled());

        // A scheduled check whose feed does not answer yet.
        real.updater->checkForUpdatesInBackground();
        // Once the request has reached the server, the check is certainly under way and cannot
        // end, as its reply is held.
        QVERIFY(server.waitForRequests(1));
        QVERIFY(!trayCheck->isEnabled());
        QVERIFY(!settingsCheck->isEnabled());
        // Triggering a disabled action does nothing, so the controller is also called directly
        // below to show that it refuses a second check by itself.
        trayCheck->trigger();
        controller->checkForUpdates();
        AppModelFixture::settle();
        QCOMPARE(server.requests().size(), 1);
        QVERIFY(!controller->activatedForUpdateUI());
        QCOMPARE(m_activation.policy, Policy::accessory);
        QCOMPARE(m_activation.activations, 0);

        // Created before the held request is answered, so the end of the session cannot be missed.
        // The same spy serves the second check, since wait() needs a new emission each time.
        QSignalSpy finished(real.updater, &AppcastUpdater::sessionFinished);
        server.answerHeldRequests(
            [](const auto&) { return LoopbackHTTPServer::Reply::text(200, appcastXML({})); });
        QVERIFY(finished.wait());
        QVERIFY(trayCheck->isEnabled());
        QVERIFY(settingsCheck->isEnabled());
        QVERIFY(!controller->activatedForUpdateUI());

        // Now the entry checks, comes forward for the answer and steps back after it.
        trayCheck->trigger();
        QVERIFY(!trayCheck->isEnabled());
        QVERIFY(finished.wait());
        QCOMPARE(server.requests().size(), 2);
        // The text is the running version that the factory put into the updater's configuration.
        QCOMPARE(real.prompts.notFound, QStringList{"0.1.0"});
        // Forward for the click, and again for the answer.
        QCOMPARE(m_activation.activations, 2);
        QCOMPARE(m_activation.policy, Policy::accessory);
        QVERIFY(!controller->activatedForUpdateUI());
        QVERIFY(trayCheck->isEnabled());

        // The window and the tray refer to the controller and its updater, so they go first. The
        // controller follows while the services in "real" still exist.
        settingsWindow.reset();
        tray.reset();
        controller.reset();
        AppModelFixture::settle();
    }

private:
    // Built anew at each call, so it works on whatever m_defaults points to at that moment,
    // including the fixture's defaults after a swap.
    UserSettingsStore settingsStore() const { return {m_defaults, UserSettingsStore::defaultKey}; }
    SoftwareUpdateFeedStateStore feedStateStore() const
    {
        return {m_defaults, SoftwareUpdateFeedStateStore::defaultKey};
    }

    void saveChannel(SoftwareUpdateChannel channel)
    {
        // Loads first and changes one member, so the other stored settings keep their values.
        UserSettings settings = settingsStore().load();
        settings.softwareUpdateChannel = channel;
        settingsStore().save(settings);
    }

    // The factory runs inside the controller's constructor, so m_updater is set when this returns.
    // It stays valid only as long as the returned controller, which tests must therefore keep.
    std::unique_ptr<SoftwareUpdateController> makeController()
    {
        const auto factory
            = [this](SoftwareUpdaterDelegate& delegate, SoftwareUpdaterUserInterfaceDelegate&) {
                  auto updater = std::make_unique<FakeUpdater>();
                  updater->delegate = &delegate;
                  updater->canCheck = m_startCanCheck;
                  m_updater = updater.get();
                  return updater;
              };
        auto controller = std::make_unique<SoftwareUpdateController>(
            settingsStore(), feedStateStore(), factory, m_activation, base);
        // A busy start applies to one controller only; the next one begins with an updater that
        // can check.
        m_startCanCheck = true;
        return controller;
    }

    std::shared_ptr<InMemoryUserDefaults> m_defaults;
    FakeUpdater* m_updater = nullptr;
    FakeActivation m_activation;
    bool m_startCanCheck = true;
};

// Tests here build widgets, which need the QApplication this macro creates. The .moc include after
// it is required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(SoftwareUpdateControllerTests)
#include "tst_software_update_controller.moc"
