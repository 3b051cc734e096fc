/*
 * Drives the Slack settings pane as a user would and checks both what it shows and what reaches
 * the model and the settings. A test first prepares settings, tokens or stored data in the
 * fixture, then makes the model, then the pane, and finds widgets by object name. Clicks and keys
 * change the model, the pane schedules its update, and settle() lets that run before the next
 * check. Where Slack has to answer, a fake on the loopback interface does. One test drives a
 * single channel row without any model.
 */
#include "Model/AppModel.h"
#include "Views/RateLimitViews.h"
#include "Views/SlackChannelListModel.h"
#include "Views/SlackChannelRow.h"
#include "Views/SlackSourcePane.h"
#include "Views/SourceBuildingBlocks.h"
#include "Views/ViewStyle.h"

#include "Support/AppModelFixture.h"
#include "Support/FakeSlackWebAPI.h"
#include "Support/LoopbackHTTPServer.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTcpSocket>
#include <QToolButton>
#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// The third field is the private flag, fixed to false here, so the one flag a caller can pass is
// the shared one.
SlackChannel channel(const QString& id, const QString& name, bool isShared = false)
{
    return SlackChannel{id, name, false, isShared};
}

// Searches the whole tree below root and matches type and object name together, so a widget of
// another class under that name gives null too. Many callers use the result without a check, so an
// object renamed in the pane must be renamed here as well.
template <class T> T* child(const QWidget& root, const QString& name)
{
    return root.findChild<T*>(name);
}

QString text(const QWidget& root, const QString& name)
{
    const auto* label = child<QLabel>(root, name);
    // A label that cannot be found yields a marker with its name, so the comparison fails with a
    // readable message where a null pointer would crash the whole run.
    return label ? label->text() : QStringLiteral("<missing %1>").arg(name);
}

// A model with a Slack token in the keyring, and Slack on the loopback.
struct SignedInToSlack {
    AppModelFixture fixture;
    LoopbackHTTPServer server;
    FakeSlackWebAPI slack;

    // The handler captures this, so the object has to stay where it was constructed; callers hold
    // it as a local and do not copy it. They call fixture.make() afterwards, so the model is built
    // with the loopback address and the token already in place.
    SignedInToSlack()
    {
        server.setHandler(
            [this](const LoopbackHTTPServer::Request& request) { return slack.handle(request); });
        // QVERIFY would merely return from this constructor and let the test go on without a
        // server, so a failed start ends the run.
        if (!server.start()) {
            qFatal("the loopback server did not start");
        }
        // The address is asked for after start() has succeeded. The token is the one the fake
        // holds as valid, so the two must be taken from the same object.
        fixture.endpoints.slack = server.baseURL();
        fixture.slackTokens->token = AppModelFixture::token(slack.validToken);
    }
};

bool shown(const QWidget& root, const QString& name)
{
    const auto* widget = child<QWidget>(root, name);
    // isVisibleTo() asks whether the widget would show if root did, so this also works while root
    // itself is hidden, and a collapsed group in between counts as hidden. A name that is not
    // found gives false, so a check with ! passes for an absent widget as well.
    return widget && widget->isVisibleTo(&root);
}

QStringList rowNames(const SlackSourcePane& pane)
{
    QStringList names;
    // Reads the list model and not the row widgets, so the names come in the order the filter and
    // the sort have given them.
    const QAbstractItemModel* list = pane.channelList();
    for (int row = 0; row < list->rowCount(); ++row) {
        names.append(list->index(row, 0).data().toString());
    }
    return names;
}

// The row shown at `position` in the list.
SlackChannelRow* rowAt(SlackSourcePane& pane, int position)
{
    // Goes from position to channel ID and from there to the widget, because the pane keeps its
    // rows by ID. A position past the end gives null, and a later change of order can make the
    // same position mean another row.
    const QModelIndex shown = pane.channelList()->index(position, 0);
    return shown.isValid() ? pane.channelRow(shown.data(SlackChannelListModel::channelIDRole).toString())
                           : nullptr;
}

// The pane in a shown window, after the updates it scheduled have run.
struct ShownPane {
    SlackSourcePane pane;
    // Addresses the pane asked to open, in order. They are recorded here, so no browser starts
    // during a test.
    QList<QUrl> openedURLs;

    // The opener is set before the pane is shown and captures this, so a ShownPane must not be
    // moved. The model is taken by reference and has to outlive the pane. On return the updates
    // scheduled by showing it have run.
    explicit ShownPane(AppModel& model)
        : pane(model.slack(), model.settingsModel(), model.inbox())
    {
        pane.setURLOpener([this](const QUrl& url) {
            openedURLs.append(url);
            return true;
        });
        pane.resize(640, 900);
        pane.show();
        settle();
    }

    // Needed after an action whose effect reaches the pane through a scheduled update; a check
    // made straight after the click could still see the old text.
    static void settle() { AppModelFixture::settle(); }

    // Expects the group to be closed, so a second call on the same pane fails. A QVERIFY in here
    // returns from this helper alone: the failure is recorded, but the calling test goes on.
    void expandAdvanced()
    {
        auto* group = child<DisclosureGroup>(pane, QStringLiteral("slackAdvancedGroup"));
        QVERIFY(group);
        QVERIFY(!pane.showsSlackAdvanced());
        // A click anywhere on the header line opens it, as the user would.
        QTest::mouseClick(group->header(), Qt::LeftButton, {}, group->header()->rect().center());
        QVERIFY(pane.showsSlackAdvanced());
        QVERIFY(child<QWidget>(pane, QStringLiteral("slackPollButton"))->isVisibleTo(&pane));
    }
};

// Sends the browser's redirect to the sign-in's loopback receiver, as Slack would send it back.
bool sendSignInRedirect(const QString& state)
{
    QTcpSocket socket;
    // The receiver listens only while a sign-in is running, so the connection is refused before
    // Connect has been clicked. The port has to agree with the one the sign-in uses.
    socket.connectToHost(QHostAddress::LocalHost, 17654);
    if (!socket.waitForConnected(5000)) {
        return false;
    }
    // The state goes into the query as it is, without escaping, so pass only characters that are
    // valid in a URL. The empty line at the end completes the request; without it a receiver would
    // go on waiting for headers.
    socket.write("GET /slack/oauth/callback?code=c&state=" + state.toUtf8()
        + " HTTP/1.1\r\nHost: localhost:17654\r\n\r\n");
    // Waits for the other side to close the connection. qWaitFor keeps the event loop running,
    // which sends the buffered request and lets a receiver in this thread answer. True means the
    // exchange ended, not that the sign-in was accepted.
    return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5000);
}

} // namespace

// The class keeps no state of its own: a slot builds what it needs as locals. They are declared as
// fixture, model, pane, and since locals are destroyed in reverse, the pane goes before the model
// it refers to.
class SlackSourcePaneTests : public QObject {
    Q_OBJECT

private slots:
    void freshPaneStartsCollapsedAndNotConnected()
    {
        // Nothing is saved and no token is stored, so the checks below describe the defaults.
        AppModelFixture fixture;
        AppModel& model = fixture.make();
        ShownPane view(model);
        const SlackSourcePane& pane = view.pane;

        QCOMPARE(pane.channelSearchText(), QString());
        QVERIFY(!pane.slackConnectOnly());
        QVERIFY(!pane.showsSlackAdvanced());
        // The poll button sits inside the closed Advanced group. It exists all the same, which is
        // why its enabled state can be checked further down.
        QVERIFY(!shown(pane, QStringLiteral("slackPollButton")));
        QCOMPARE(child<SourceDetailHeader>(pane, QStringLiteral("slackHeader"))->source(),
            NotificationSource::slack);
        QCOMPARE(text(pane, QStringLiteral("slackConnectionStatus")), QStringLiteral("Not connected"));
        QVERIFY(!shown(pane, QStringLiteral("slackSignOutButton")));
        QVERIFY(!shown(pane, QStringLiteral("slackWorkspaceRow")));
        QVERIFY(shown(pane, QStringLiteral("slackConnectButton")));
        QCOMPARE(text(pane, QStringLiteral("slackConnectCaption")),
            QStringLiteral("Connect Slack before selecting channels to monitor."));
        QVERIFY(shown(pane, QStringLiteral("slackMirroringPausedCaption")));
        QCOMPARE(text(pane, QStringLiteral("slackMonitoredCount")), QStringLiteral("0 monitored"));
        QCOMPARE(pane.channelList()->rowCount(), 0);
        // Without a token neither a poll nor a channel load can do anything.
        QVERIFY(!child<QPushButton>(pane, QStringLiteral("slackPollButton"))->isEnabled());
        QVERIFY(!child<QPushButton>(pane, QStringLiteral("slackRefreshChannelsButton"))->isEnabled());
        QVERIFY(child<QCheckBox>(pane, QStringLiteral("slackAutoMonitorCheckbox"))->isChecked());
        QVERIFY(child<QCheckBox>(pane, QStringLiteral("slackDirectMentionsCheckbox"))->isChecked());
    }

    void advancedShowsOnlySlackRateLimits()
    {
        AppModelFixture fixture;
        {
            // The inner scope ends this store before the model is made, so the buckets are written
            // by then and two stores are not held at once.
            auto store = fixture.openStore();
            for (const char* resource : {"core", "slack", "googleChat", "slack:conversations.history"}) {
                RateLimitBucket bucket;
                bucket.resource = QString::fromLatin1(resource);
                bucket.limit = 50;
                bucket.remaining = 49;
                bucket.updatedAt = fixture.clock.now();
                store->saveRateLimit(bucket);
            }
        }
        AppModel& model = fixture.make();
        // All four buckets have reached the model, so the two missing from the group below were
        // left out by the pane and not lost in storage.
        QCOMPARE(model.inbox().rateLimitSnapshot().buckets.size(), 4);
        ShownPane view(model);
        view.expandAdvanced();
        auto* group = child<RateLimitGroup>(view.pane, QStringLiteral("slackRateLimitGroup"));
        QVERIFY(group);
        QStringList resources;
        for (const RateLimitBucket& bucket : group->buckets()) {
            resources.append(bucket.resource);
        }
        // Sorted before comparing, so this test fixes which buckets show but not their order.
        resources.sort();
        QCOMPARE(resources, (QStringList{"slack", "slack:conversations.history"}));
        QCOMPARE(text(*group, QStringLiteral("rateLimitGroupTitle")), QStringLiteral("Slack Rate Limits"));
    }

    void lookbackSliderStoresWholeDays()
    {
        AppModelFixture fixture;
        UserSettings settings;
        settings.slack.backfillLookbackSeconds = 216000; // 2.5 days
        fixture.saveSettings(settings);
        AppModel& model = fixture.make();
        ShownPane view(model);
        view.expandAdvanced();
        auto* slider = child<QSlider>(view.pane, QStringLiteral("slackLookbackSlider"));
        QVERIFY(slider);

        // A look-back of no whole number of days sits between its marks and is named cut down.
        QCOMPARE(text(view.pane, QStringLiteral("slackLookbackDays")), QStringLiteral("2 days"));
        // The slider starts at one day and a single step is one day, so 2.5 days lies strictly
        // between the marks for 2 days (one step up) and 3 days (two steps up). The slider's own
        // unit must therefore be finer than its step.
        QVERIFY(slider->value() > slider->minimum() + 1 * slider->singleStep());
        QVERIFY(slider->value() < slider->minimum() + 2 * slider->singleStep());
        // Showing an uneven value must not write it back: a slider that snapped to a mark would
        // change the setting without the user touching it.
        QCOMPARE(model.settingsModel().settings().slack.backfillLookbackSeconds, 216000.0);

        // End goes to the maximum, 7 days, which is 7 * 86400 = 604800 seconds.
        QTest::keyClick(slider, Qt::Key_End);
        view.settle();
        QCOMPARE(model.settingsModel().settings().slack.backfillLookbackSeconds, 604800.0);
        QCOMPARE(text(view.pane, QStringLiteral("slackLookbackDays")), QStringLiteral("7 days"));
        QCOMPARE(slider->value(), slider->maximum());
        // A second model from the same fixture reads the value back, which shows that it was
        // stored and not just held in the first model.
        QCOMPARE(fixture.make().settingsModel().settings().slack.backfillLookbackSeconds, 604800.0);
    }

    // Expected values are in seconds and start from the default of 3 days: Right gives 4 days,
    // Left gives 2, and Home gives the minimum of 1. A single arrow key moves a whole day.
    void lookbackSliderSteps_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<double>("expected");
        QTest::newRow("home") << int(Qt::Key_Home) << 86400.0;
        QTest::newRow("one step up") << int(Qt::Key_Right) << 4 * 86400.0;
        QTest::newRow("one step down") << int(Qt::Key_Left) << 2 * 86400.0;
    }
    void lookbackSliderSteps()
    {
        QFETCH(int, key);
        QFETCH(double, expected);
        AppModelFixture fixture;
        AppModel& model = fixture.make();
        ShownPane view(model);
        view.expandAdvanced();
        auto* slider = child<QSlider>(view.pane, QStringLiteral("slackLookbackSlider"));
        // Checks the starting point the expected values rely on; a changed default fails here and
        // not in a puzzling way below.
        QCOMPARE(text(view.pane, QStringLiteral("slackLookbackDays")), QStringLiteral("3 days"));
        QTest::keyClick(slider, Qt::Key(key));
        view.settle();
        QCOMPARE(model.settingsModel().settings().slack.backfillLookbackSeconds, expected);
    }

    void channelRowsAreKeptByIDAndKeepFocus()
    {
        AppModelFixture fixture;
        const SlackChannel alpha = channel(QStringLiteral("C1"), QStringLiteral("alpha"));
        const SlackChannel beta = channel(QStringLiteral("C2"), QStringLiteral("beta"));
        const SlackChannel gamma = channel(QStringLiteral("C3"), QStringLiteral("gamma"));
        UserSettings settings;
        // Stored as gamma, alpha, beta, so the name order checked below cannot come from the order
        // in the settings. No channels are loaded in this test, so the saved ones fill the list.
        settings.slack.channels = {{gamma, false, SlackChannelMode::customerChannel},
            {alpha, false, SlackChannelMode::customerChannel},
            {beta, false, SlackChannelMode::customerChannel}};
        fixture.saveSettings(settings);
        AppModel& model = fixture.make();
        ShownPane view(model);
        view.pane.activateWindow();
        // A widget has keyboard focus only while its window is active, so hasFocus() below would
        // be false without this wait.
        QVERIFY(QTest::qWaitForWindowActive(&view.pane));
        QCOMPARE(rowNames(view.pane), (QStringList{"#alpha", "#beta", "#gamma"}));

        // The pointer is kept to compare identity later. A row built anew for the same channel
        // would show the same text but lose the focus and break keyboard use in the middle of the
        // list.
        SlackChannelRow* gammaRow = rowAt(view.pane, 2);
        auto* gammaSwitch = child<QCheckBox>(*gammaRow, QStringLiteral("slackChannelMonitorSwitch"));
        gammaSwitch->setFocus();
        QVERIFY(gammaSwitch->hasFocus());

        // Monitoring gamma pins it to the top; its row moves rather than being made anew.
        QTest::keyClick(gammaSwitch, Qt::Key_Space);
        view.settle();
        QCOMPARE(model.slack().monitoredChannels().size(), 1);
        QCOMPARE(rowNames(view.pane), (QStringList{"#gamma", "#alpha", "#beta"}));
        QCOMPARE(rowAt(view.pane, 0), gammaRow);
        QVERIFY(gammaSwitch->hasFocus());
        QVERIFY(gammaSwitch->isChecked());
        QCOMPARE(text(view.pane, QStringLiteral("slackMonitoredCount")), QStringLiteral("1 monitored"));

        // A change elsewhere in the settings touches no row.
        SlackChannelRow* alphaRow = rowAt(view.pane, 1);
        // The change goes through the settings binding and not through a widget, so the pane hears
        // of it as it would of a change made elsewhere.
        model.settingsModel().slackDirectMentionsBinding().set(false);
        view.settle();
        QCOMPARE(rowAt(view.pane, 1), alphaRow);
        QVERIFY(gammaSwitch->hasFocus());
        QVERIFY(!child<QCheckBox>(view.pane, QStringLiteral("slackDirectMentionsCheckbox"))->isChecked());
    }

    // More channels than Slack lets be read in a minute: before any poll measured it, the pane says
    // how long a message can wait as reading them at the limit makes it, as soon as the one too many
    // is monitored, and no longer once it is not. Signed out, it says nothing of it: no channel is
    // read then.
    void saysHowOftenSlackReadsMoreChannelsThanAMinutesReads()
    {
        AppModelFixture fixture;
        // A token alone is enough for the caption; no account has been looked up at this point.
        fixture.slackTokens->token = AppModelFixture::token(QStringLiteral("xoxp-1"));
        UserSettings settings;
        for (int index = 0; index < 51; ++index) {
            // Padded to two digits, so sorting by name gives the order of the numbers: team-00 to
            // team-50. Without the zero, team-10 would come before team-2.
            const QString number = QStringLiteral("%1").arg(index, 2, 10, QLatin1Char('0'));
            // Channels 0 to 49 are monitored, which is exactly 50. Number 50 is the one left over,
            // and as monitored channels come first it takes the last position.
            settings.slack.channels.append(
                {channel(QStringLiteral("C") + number, QStringLiteral("team-") + number), index < 50,
                    SlackChannelMode::customerChannel});
        }
        fixture.saveSettings(settings);
        AppModel& model = fixture.make();
        ShownPane view(model);
        const QString caption = QStringLiteral("slackReadCadenceCaption");
        QCOMPARE(text(view.pane, QStringLiteral("slackMonitoredCount")), QStringLiteral("50 monitored"));
        QVERIFY(!shown(view.pane, caption));

        // The last row is the one channel not monitored.
        auto* monitor = child<QCheckBox>(*rowAt(view.pane, 50), QStringLiteral("slackChannelMonitorSwitch"));
        QVERIFY(!monitor->isChecked());
        // The row stays last after the click too: it joins the monitored channels, and team-50
        // sorts behind all of them. The pointer to its switch is used again for the later clicks,
        // so the row has to survive these updates.
        monitor->click();
        view.settle();
        QCOMPARE(model.slack().monitoredChannels().size(), 51);
        QVERIFY(shown(view.pane, caption));
        QCOMPARE(text(view.pane, caption),
            QStringLiteral("A message in one of the 51 monitored channels can take up to about 3 minutes to "
                           "show. Slack allows about 50 channel reads a minute."));

        // Back to 50 monitored channels, so the caption must go away again and not merely appear
        // once.
        monitor->click();
        view.settle();
        QVERIFY(!shown(view.pane, caption));

        monitor->click();
        view.settle();
        QVERIFY(shown(view.pane, caption));
        // Signing out hides the caption but leaves the selections alone: the count still says 51
        // afterwards.
        model.slack().logout();
        view.settle();
        QVERIFY(!shown(view.pane, caption));
        QCOMPARE(text(view.pane, QStringLiteral("slackMonitoredCount")), QStringLiteral("51 monitored"));
    }

    void slackConnectFilterAndSearch()
    {
        AppModelFixture fixture;
        UserSettings settings;
        // One channel for each combination of shared and monitored. The monitored pair,
        // acme-shared and general, leads the list, followed by beta-shared and random, each pair
        // sorted by name.
        settings.slack.channels = {{channel(QStringLiteral("C1"), QStringLiteral("acme-shared"), true), true,
                                       SlackChannelMode::customerChannel},
            {channel(QStringLiteral("C2"), QStringLiteral("general")), true,
                SlackChannelMode::customerChannel},
            {channel(QStringLiteral("C3"), QStringLiteral("beta-shared"), true), false,
                SlackChannelMode::customerChannel},
            {channel(QStringLiteral("C4"), QStringLiteral("random")), false,
                SlackChannelMode::customerChannel}};
        fixture.saveSettings(settings);
        AppModel& model = fixture.make();
        ShownPane view(model);
        QCOMPARE(rowNames(view.pane), (QStringList{"#acme-shared", "#general", "#beta-shared", "#random"}));

        auto* connectOnly = child<QCheckBox>(view.pane, QStringLiteral("slackConnectOnlyCheckbox"));
        // The list is read right after the click without settle(), so the filter has to act on the
        // list model at once and not through a scheduled update.
        connectOnly->click();
        QVERIFY(view.pane.slackConnectOnly());
        QCOMPARE(rowNames(view.pane), (QStringList{"#acme-shared", "#beta-shared"}));
        // The count is of every monitored channel, whatever the filter hides.
        QCOMPARE(text(view.pane, QStringLiteral("slackMonitoredCount")), QStringLiteral("2 monitored"));

        auto* search = child<QLineEdit>(view.pane, QStringLiteral("slackChannelSearchField"));
        // Typed in capitals while Slack Connect is still ticked, so both filters apply together
        // and case is ignored.
        QTest::keyClicks(search, QStringLiteral("BETA"));
        QCOMPARE(view.pane.channelSearchText(), QStringLiteral("BETA"));
        QCOMPARE(rowNames(view.pane), (QStringList{"#beta-shared"}));

        // With the box cleared and a search of blanks alone, neither filter removes anything and
        // all four channels are back.
        connectOnly->click();
        search->setText(QStringLiteral("   "));
        QCOMPARE(rowNames(view.pane).size(), 4);
        // The filter is view state: it never reaches the settings.
        QCOMPARE(model.settingsModel().settings().slack.channels.size(), 4);
    }

    void rowSwitchAndModePicker()
    {
        AppModelFixture fixture;
        UserSettings settings;
        // The channel is saved as not monitored but with the team mode, so the click below can
        // show that the mode outlives being switched off.
        settings.slack.channels = {{channel(QStringLiteral("C9"), QStringLiteral("ops"), true), false,
            SlackChannelMode::customerQuestions}};
        fixture.saveSettings(settings);
        AppModel& model = fixture.make();
        ShownPane view(model);
        SlackChannelRow* row = rowAt(view.pane, 0);
        QVERIFY(row);
        QCOMPARE(
            text(*row, QStringLiteral("slackChannelDetail")), QStringLiteral("Public \u00B7 Slack Connect"));
        // The picker is hidden while the channel is not monitored, as the mode has no effect then.
        QVERIFY(!shown(*row, QStringLiteral("slackChannelModePicker")));

        // Monitoring it again brings back the mode it kept.
        child<QCheckBox>(*row, QStringLiteral("slackChannelMonitorSwitch"))->click();
        view.settle();
        QVERIFY(model.settingsModel().settings().slack.channels.first().isMonitored);
        QVERIFY(shown(*row, QStringLiteral("slackChannelModePicker")));
        // The buttons are named after the mode's value and not its caption: customerQuestions is
        // the one that reads "Team".
        auto* team = child<QToolButton>(*row, QStringLiteral("slackChannelMode_customerQuestions"));
        auto* customer = child<QToolButton>(*row, QStringLiteral("slackChannelMode_customerChannel"));
        QVERIFY(team->isChecked());
        QCOMPARE(team->text(), QStringLiteral("Team"));
        QCOMPARE(customer->text(), QStringLiteral("Customer"));
        QCOMPARE(child<QWidget>(*row, QStringLiteral("slackChannelModePicker"))->toolTip(),
            behaviorDescription(SlackChannelMode::customerQuestions));

        // The choice is stored at once, and the picker's tooltip follows the stored mode, so it
        // always describes the button that is checked.
        customer->click();
        view.settle();
        QCOMPARE(
            model.settingsModel().settings().slack.channels.first().mode, SlackChannelMode::customerChannel);
        QVERIFY(customer->isChecked());
        QCOMPARE(child<QWidget>(*row, QStringLiteral("slackChannelModePicker"))->toolTip(),
            behaviorDescription(SlackChannelMode::customerChannel));
    }

    // The row is tested alone, without pane or model. It saves nothing itself: a click reports
    // through the callback, and its owner hands the new selection back with setSelection(), which
    // the test does by hand.
    void newChannelRowSavesAMonitoredCustomerChannel()
    {
        SlackChannel channelValue = channel(QStringLiteral("C5"), QStringLiteral("fresh"));
        // Optional, so that a callback that never came can be told from one that came with false.
        std::optional<bool> toggled;
        // std::nullopt means the channel has no saved selection. The row must show it as not
        // monitored and without the mode controls.
        SlackChannelRow row(
            channelValue, std::nullopt, [&](bool on) { toggled = on; }, [](SlackChannelMode) {});
        row.show();
        auto* toggle = child<QCheckBox>(row, QStringLiteral("slackChannelMonitorSwitch"));
        QVERIFY(!toggle->isChecked());
        QVERIFY(!shown(row, QStringLiteral("slackChannelModeControls")));
        QVERIFY(row.minimumHeight() >= 36);
        toggle->click();
        QCOMPARE(toggled, std::optional<bool>(true));

        // The selection an owner would pass back after saving a newly monitored channel. With it
        // the mode controls appear, with the customer mode checked.
        row.setSelection(SlackChannelSelection{channelValue, true, SlackChannelMode::customerChannel});
        QVERIFY(toggle->isChecked());
        QVERIFY(shown(row, QStringLiteral("slackChannelModeControls")));
        QVERIFY(child<QToolButton>(row, QStringLiteral("slackChannelMode_customerChannel"))->isChecked());
        QCOMPARE(child<InfoHelpIcon>(row, QStringLiteral("slackChannelModesInfo"))->helpText(),
            QStringLiteral("Customer channel: ") + behaviorDescription(SlackChannelMode::customerChannel)
                + QStringLiteral("\n\nTeam channel: ")
                + behaviorDescription(SlackChannelMode::customerQuestions));
    }

    void textFieldsAreNotRewrittenWhileTyping()
    {
        AppModelFixture fixture;
        AppModel& model = fixture.make();
        ShownPane view(model);
        view.expandAdvanced();
        // Leaving a field is what stores the team channel, and focus changes take effect only in
        // an active window.
        view.pane.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view.pane));
        auto* field = child<QLineEdit>(view.pane, QStringLiteral("slackTeamChannelField"));
        QCOMPARE(field->text(), QStringLiteral("customer-questions"));

        field->setFocus();
        field->selectAll();
        // Typed with a leading # and a trailing blank, the two things that must not end up in the
        // stored name.
        QTest::keyClicks(field, QStringLiteral("#team room "));
        view.settle();
        // Nothing is applied while the name is being typed, and the typing stays as it is.
        QCOMPARE(
            model.settingsModel().settings().slack.teamChannelName, QStringLiteral("customer-questions"));
        QCOMPARE(field->text(), QStringLiteral("#team room "));

        // Leaving the field stores the name trimmed and shows what was stored.
        child<QLineEdit>(view.pane, QStringLiteral("slackChannelSearchField"))->setFocus();
        view.settle();
        // The # is removed along with the outer blank; the caption puts its own in front, so a
        // stored one would read "##team room". The blank inside the name stays.
        QCOMPARE(model.settingsModel().settings().slack.teamChannelName, QStringLiteral("team room"));
        QCOMPARE(field->text(), QStringLiteral("team room"));
        QCOMPARE(text(view.pane, QStringLiteral("slackTeamChannelCaption")),
            QStringLiteral(
                "Team channel mode watches #team room for posts from anyone except you, then clears "
                "the item once someone else replies."));

        // A change from elsewhere shows in a field nobody is typing in.
        model.settingsModel().slackTeamChannelNameBinding().set(QString());
        view.settle();
        // The field shows the empty name as it is stored, while the caption names
        // customer-questions, the channel used in its place.
        QCOMPARE(field->text(), QString());
        QCOMPARE(text(view.pane, QStringLiteral("slackTeamChannelCaption")),
            QStringLiteral(
                "Team channel mode watches #customer-questions for posts from anyone except you, then "
                "clears the item once someone else replies."));

        // The registration fields store every keystroke, but are not rewritten under the typing.
        auto* clientID = child<QLineEdit>(view.pane, QStringLiteral("slackClientIDField"));
        clientID->setFocus();
        clientID->selectAll();
        QTest::keyClicks(clientID, QStringLiteral(" abc "));
        view.settle();
        // Unlike the team channel, the client ID is kept exactly as typed, blanks included.
        // Trimming on each key would make it impossible to type a blank in the middle.
        QCOMPARE(model.settingsModel().settings().slack.auth.clientID, QStringLiteral(" abc "));
        QCOMPARE(clientID->text(), QStringLiteral(" abc "));
    }

    // Three ways to finish the entry, each of which must store the name. The text of the row is
    // also what the test branches on, and "pane goes away" is the final else.
    void typingATeamChannelMonitorsNoChannelOnTheWay_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("Return") << "Return";
        QTest::newRow("focus leaves") << "focus leaves";
        QTest::newRow("pane goes away") << "pane goes away";
    }
    // Storing a team channel name also starts monitoring the saved channel of that name in team
    // mode. The name must therefore be applied once, when it is complete, and not on each key.
    void typingATeamChannelMonitorsNoChannelOnTheWay()
    {
        QFETCH(QString, ending);
        AppModelFixture fixture;
        UserSettings settings;
        // One name is the beginning of the other, and neither channel is monitored at the start,
        // so a mark on either can only come from the typing.
        settings.slack.channels = {{channel(QStringLiteral("C1"), QStringLiteral("general")), false,
                                       SlackChannelMode::customerChannel},
            {channel(QStringLiteral("C2"), QStringLiteral("general-help")), false,
                SlackChannelMode::customerChannel}};
        fixture.saveSettings(settings);
        AppModel& model = fixture.make();
        ShownPane view(model);
        view.expandAdvanced();
        view.pane.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view.pane));
        auto* field = child<QLineEdit>(view.pane, QStringLiteral("slackTeamChannelField"));
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);

        // Reads the live settings on each call and gives name and mode of the monitored channels,
        // such as general-help:customerQuestions, so one comparison covers both.
        const auto monitored = [&model] {
            QStringList names;
            for (const SlackChannelSelection& selection : model.settingsModel().settings().slack.channels) {
                if (selection.isMonitored) {
                    names.append(selection.channel.name + QLatin1Char(':') + rawValue(selection.mode));
                }
            }
            return names;
        };
        // "general" is on the way to "general-help": no keystroke may mark it, not even for a while.
        for (const QChar typed : QStringLiteral("general-help")) {
            // One character at a time with a settle() after each, so an update triggered by a
            // partial name has run before the check. The seventh key completes "general".
            QTest::keyClicks(field, QString(typed));
            view.settle();
            QVERIFY2(monitored().isEmpty(),
                qPrintable(field->text() + QStringLiteral(": ") + monitored().join(',')));
        }
        QCOMPARE(
            model.settingsModel().settings().slack.teamChannelName, QStringLiteral("customer-questions"));

        if (ending == QStringLiteral("Return")) {
            QTest::keyClick(field, Qt::Key_Return);
        } else if (ending == QStringLiteral("focus leaves")) {
            child<QLineEdit>(view.pane, QStringLiteral("slackChannelSearchField"))->setFocus();
        } else {
            // Hiding is enough to store a name still being typed; the user need not press Return
            // or leave the field first.
            view.pane.hide();
        }
        view.settle();
        QCOMPARE(model.settingsModel().settings().slack.teamChannelName, QStringLiteral("general-help"));
        // The finished name marks its channel monitored and switches it from the saved customer
        // mode to the team mode. "general" stays untouched.
        QCOMPARE(monitored(), QStringList{QStringLiteral("general-help:customerQuestions")});
        // Loads the settings afresh from the store, past the model, so a change that was made in
        // memory but not saved would show up here.
        const UserSettings saved = UserSettingsStore(fixture.defaults, UserSettingsStore::defaultKey).load();
        QCOMPARE(saved.slack.channels, model.settingsModel().settings().slack.channels);
    }

    void signInButtonStates()
    {
        AppModelFixture fixture;
        AppModel& model = fixture.make();
        ShownPane view(model);
        view.expandAdvanced();
        auto* connectButton = child<QPushButton>(view.pane, QStringLiteral("slackConnectButton"));
        QCOMPARE(connectButton->text(), QStringLiteral("Connect Slack"));
        // The default settings carry a usable registration, so Connect is enabled without any
        // input.
        QVERIFY(connectButton->isEnabled());

        // Without a client ID the registration is unusable and the button says nothing more.
        auto* clientID = child<QLineEdit>(view.pane, QStringLiteral("slackClientIDField"));
        // Kept so that the same value can be typed back in; the test then needs no client ID of
        // its own.
        const QString bundled = clientID->text();
        clientID->selectAll();
        QTest::keyClick(clientID, Qt::Key_Delete);
        view.settle();
        QCOMPARE(model.settingsModel().settings().slack.auth.clientID, QString());
        QVERIFY(!connectButton->isEnabled());
        QVERIFY(!shown(view.pane, QStringLiteral("slackSignInError")));
        QTest::keyClicks(clientID, bundled);
        view.settle();
        QVERIFY(connectButton->isEnabled());

        // Waiting for the browser.
        connectButton->click();
        view.settle();
        // The sign-in counts as running from the click until an answer, a failure or a cancel, and
        // the button stays disabled for that long, so a second one cannot be started.
        QVERIFY(model.slack().isLoggingIn());
        QCOMPARE(connectButton->text(), QStringLiteral("Waiting..."));
        QVERIFY(!connectButton->isEnabled());
        QVERIFY(shown(view.pane, QStringLiteral("slackAuthorizationStatus")));
        QCOMPARE(text(view.pane, QStringLiteral("slackWaitingCaption")),
            QStringLiteral("Waiting for Slack to return authorization to Tarnwhistle."));
        QVERIFY(!shown(view.pane, QStringLiteral("slackCompletingCaption")));
        child<QPushButton>(view.pane, QStringLiteral("slackOpenSlackButton"))->click();
        // The list holds exactly one address, so the page opened by Connect itself did not go
        // through the pane's opener; this button does, with the same address the sign-in offers.
        QCOMPARE(view.openedURLs, QList<QUrl>{model.slack().oauthAuthorization()->authorizationURL});
        // Opening the page again leaves the running sign-in as it is.
        QVERIFY(model.slack().isLoggingIn());

        // Cancelled: idle again.
        child<QPushButton>(view.pane, QStringLiteral("slackCancelSignInButton"))->click();
        view.settle();
        // Cancelling ends the sign-in and withdraws the page, so neither the waiting nor the
        // completing caption may remain.
        QVERIFY(!model.slack().isLoggingIn());
        QCOMPARE(connectButton->text(), QStringLiteral("Connect Slack"));
        QVERIFY(connectButton->isEnabled());
        QVERIFY(!shown(view.pane, QStringLiteral("slackAuthorizationStatus")));
        QVERIFY(!shown(view.pane, QStringLiteral("slackCompletingCaption")));
    }

    // A sign-in that fails says why in the pane where it started, whatever step failed and
    // whatever the status line says afterwards, until the next sign-in or a cancel.
    void failedSignInShowsItsErrorUntilTheNextSignIn()
    {
        AppModelFixture fixture;
        // The fixture's desktop now refuses to open addresses, so the sign-in fails at its first
        // step, before Slack is involved.
        fixture.desktop.opensURLs = false;
        AppModel& model = fixture.make();
        ShownPane view(model);
        auto* connectButton = child<QPushButton>(view.pane, QStringLiteral("slackConnectButton"));

        // No browser took the page: the sign-in ends, the page stays on offer, and the pane says
        // why nothing happened.
        connectButton->click();
        view.settle();
        QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Slack sign-in failed"));
        // The page is still on offer although the sign-in is over, so status and error show side
        // by side, and Connect is enabled because nothing is running.
        QVERIFY(shown(view.pane, QStringLiteral("slackAuthorizationStatus")));
        QVERIFY(shown(view.pane, QStringLiteral("slackSignInError")));
        QCOMPARE(text(view.pane, QStringLiteral("slackSignInError")),
            QStringLiteral("Could not open the Slack sign-in page in a web browser."));
        QVERIFY(connectButton->isEnabled());
        QCOMPARE(connectButton->text(), QStringLiteral("Connect Slack"));

        // A redirect that answers another sign-in fails this one, and the pane says why.
        fixture.desktop.opensURLs = true;
        // A new sign-in clears the old error at once, before its own result is known.
        connectButton->click();
        view.settle();
        QVERIFY(model.slack().isLoggingIn());
        QVERIFY(!shown(view.pane, QStringLiteral("slackSignInError")));
        // The state is not the one this sign-in sent out. It must match, as it ties the redirect
        // to the request it answers; on a mismatch the code is not used.
        QVERIFY(sendSignInRedirect(QStringLiteral("forged")));
        QVERIFY(QTest::qWaitFor([&] { return !model.slack().isLoggingIn(); }, 5000));
        view.settle();
        // Here the page is withdrawn, unlike after the browser failure above, since this sign-in
        // can no longer be completed.
        QVERIFY(!shown(view.pane, QStringLiteral("slackAuthorizationStatus")));
        QVERIFY(shown(view.pane, QStringLiteral("slackSignInError")));
        const QString mismatch = QStringLiteral("Slack sign-in state did not match. Start sign-in again.");
        QCOMPARE(text(view.pane, QStringLiteral("slackSignInError")), mismatch);
        QCOMPARE(model.inbox().lastError(), std::optional<QString>(mismatch));
        const auto* error = child<QLabel>(view.pane, QStringLiteral("slackSignInError"));
        // Plain text, so that characters in an error message are shown as they are and not read as
        // markup.
        QCOMPARE(error->textFormat(), Qt::PlainText);
        QCOMPARE(error->palette().color(QPalette::WindowText),
            ViewStyle::foreground(ViewStyle::red(), error->palette()));

        // Another poll's words in the status and error lines leave it in the pane.
        awaitTask(model.github().refresh());
        view.settle();
        // Shows that the status line has really moved on; without it the next two checks would not
        // prove that the pane keeps its own copy of the error.
        QVERIFY(model.inbox().statusMessage() != QStringLiteral("Slack sign-in failed"));
        QVERIFY(shown(view.pane, QStringLiteral("slackSignInError")));
        QCOMPARE(text(view.pane, QStringLiteral("slackSignInError")), mismatch);

        // A cancel leaves none.
        model.slack().cancelLogin();
        // No sign-in is running at this point, so a cancel has to clear the error even when there
        // is nothing left to stop.
        view.settle();
        QVERIFY(!shown(view.pane, QStringLiteral("slackSignInError")));
    }

    void storedTokenIsLookedUpAndSignsOut()
    {
        SignedInToSlack signedIn;
        AppModelFixture& fixture = signedIn.fixture;
        LoopbackHTTPServer& server = signedIn.server;
        AppModel& model = fixture.make();

        // Built directly and not through ShownPane, which shows the pane at once: the checks
        // before show() need it hidden.
        SlackSourcePane pane(model.slack(), model.settingsModel(), model.inbox());
        pane.resize(640, 900);
        QCOMPARE(text(pane, QStringLiteral("slackConnectionStatus")), QStringLiteral("Connected"));
        // Nobody is asked before the pane is on screen.
        QVERIFY(server.requests().isEmpty());
        pane.show();
        // Showing the pane starts the account lookup. Until it answers, a token without an account
        // reads "Connected"; with the account it becomes "Signed in", and the name and workspace
        // can be shown.
        QVERIFY(QTest::qWaitFor([&] { return model.slack().account().has_value(); }, 10000));
        AppModelFixture::settle();
        QCOMPARE(text(pane, QStringLiteral("slackConnectionStatus")), QStringLiteral("Signed in"));
        QCOMPARE(text(pane, QStringLiteral("slackAccountUser")), QStringLiteral("me"));
        QCOMPARE(text(pane, QStringLiteral("slackWorkspace")), QStringLiteral("Acme"));
        QVERIFY(!shown(pane, QStringLiteral("slackConnectControls")));
        QVERIFY(!shown(pane, QStringLiteral("slackMirroringPausedCaption")));
        QVERIFY(child<QPushButton>(pane, QStringLiteral("slackRefreshChannelsButton"))->isEnabled());
        // The poll button is in the closed Advanced group, but isEnabled() does not depend on
        // whether a widget is visible.
        QVERIFY(child<QPushButton>(pane, QStringLiteral("slackPollButton"))->isEnabled());

        // A keyring that refuses keeps everything as it was, and says why.
        fixture.slackTokens->failClearing = true;
        child<QPushButton>(pane, QStringLiteral("slackSignOutButton"))->click();
        AppModelFixture::settle();
        QVERIFY(model.inbox().lastError().has_value());
        QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Slack sign-in cancelled"));
        QCOMPARE(text(pane, QStringLiteral("slackConnectionStatus")), QStringLiteral("Signed in"));

        fixture.slackTokens->failClearing = false;
        child<QPushButton>(pane, QStringLiteral("slackSignOutButton"))->click();
        AppModelFixture::settle();
        // The token is gone from the fake keyring itself, so a later start would not find it and
        // sign in again.
        QCOMPARE(fixture.slackTokens->token, std::nullopt);
        QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Signed out of Slack"));
        QCOMPARE(text(pane, QStringLiteral("slackConnectionStatus")), QStringLiteral("Not connected"));
        QVERIFY(shown(pane, QStringLiteral("slackConnectButton")));
        QVERIFY(shown(pane, QStringLiteral("slackMirroringPausedCaption")));
        QVERIFY(!shown(pane, QStringLiteral("slackWorkspaceRow")));
        // Without a token there is nothing to poll with, so the pane is back in the state of a
        // fresh one.
        QVERIFY(!child<QPushButton>(pane, QStringLiteral("slackPollButton"))->isEnabled());
    }

    // Signed in, the pane still says when the mirror waits for Slack, and why, until Slack answers.
    void theMirrorWaitingForSlackShowsThoughSignedIn()
    {
        SignedInToSlack signedIn;
        FakeSlackWebAPI& slack = signedIn.slack;
        // Set before the model and the pane exist, so the lookup that showing the pane starts
        // meets the failure too.
        slack.failingMethods.insert(QStringLiteral("auth.test"), QStringLiteral("service_unavailable"));
        AppModel& model = signedIn.fixture.make();
        SlackSourcePane pane(model.slack(), model.settingsModel(), model.inbox());
        pane.resize(640, 900);
        pane.show();

        // Waits for the whole lookup of where to mirror. With auth.test failing the workspace is
        // unknown, and the result says so by leaving the ID empty.
        QCOMPARE(awaitTask(model.slack().mirrorDestination({})).workspaceID, std::nullopt);
        AppModelFixture::settle();
        QVERIFY(shown(pane, QStringLiteral("slackMirroringPausedCaption")));
        const QString caption = text(pane, QStringLiteral("slackMirroringPausedCaption"));
        // Checks the beginning and Slack's own error code separately, so the wording around the
        // code is free to change. The caption is printed on failure.
        QVERIFY2(caption.startsWith(QStringLiteral("Google Chat mirroring waits for Slack: "))
                && caption.contains(QStringLiteral("service_unavailable")),
            qPrintable(caption));

        slack.failingMethods.clear();
        // The next lookup asks Slack again, so an earlier failure must not be remembered as the
        // answer. Once a workspace is known, the caption goes.
        QCOMPARE(awaitTask(model.slack().mirrorDestination({})).workspaceID, std::optional(slack.teamID));
        AppModelFixture::settle();
        QVERIFY(!shown(pane, QStringLiteral("slackMirroringPausedCaption")));
    }
};

// Widgets need a QApplication, which this macro creates; the guiless variant would abort as soon
// as the first widget is constructed.
QTEST_MAIN(SlackSourcePaneTests)
#include "tst_slack_source_pane.moc"
