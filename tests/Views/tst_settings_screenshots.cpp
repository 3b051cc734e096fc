// Pictures of the settings window as a user sees it, left in the build's screenshots folder for a
// person to look at: the four tabs, the three source panes with their "Advanced" fields, and the
// About and Software Update dialogs, in a light and a dark palette. The segmented pickers show
// which choice is made in both.
#include "Views/AboutPanel.h"
#include "Views/PreferencesWindow.h"
#include "Views/ReleaseNotesTab.h"
#include "Views/SourceBuildingBlocks.h"
#include "Views/SourcePreferences.h"
#include "Views/UpdatePrompts.h"

#include "Support/AwaitTask.h"
#include "Support/ShownUpdatePrompt.h"

#include "Support/AppModelFixture.h"
#include "Support/Palettes.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QScrollArea>
#include <QTabWidget>
#include <QTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// `id` and `name` are separate here, and the row lookups in the tests go by the id. The mode is
// left at the value a new selection starts with, and chosenSegmentStandsOut relies on that being
// the customer choice for C1.
SlackChannelSelection channel(const QString& id, const QString& name, bool monitored)
{
    SlackChannelSelection selection;
    selection.channel.id = id;
    selection.channel.name = name;
    selection.isMonitored = monitored;
    return selection;
}

// Unlike in channel(), `name` is the identifier, such as "spaces/AAA", and `displayName` is the
// readable title.
GoogleChatSpaceSelection space(const QString& name, const QString& displayName, bool monitored)
{
    GoogleChatSpaceSelection selection;
    selection.space.name = name;
    selection.space.displayName = displayName;
    selection.space.spaceType = QStringLiteral("SPACE");
    selection.isMonitored = monitored;
    return selection;
}

// Light or dark, for the pictures' names.
QString paletteSuffix(bool dark)
{
    // Light adds nothing, so "general" is saved as settings-general.png and its dark twin as
    // settings-general-dark.png. Without a suffix the second row would overwrite the pictures of
    // the first.
    return dark ? QStringLiteral("-dark") : QString();
}

// The chosen segment of `picker` stands apart from each other segment by the contrast a control's
// state needs. `chosen` and `others` are the segments' object names.
void verifyChosenStandsOut(QWidget& picker, const QString& chosen, const QStringList& others)
{
    // One grab serves all segments, so the colours compared come from the same painting of the
    // picker.
    const QImage image = picker.grab().toImage();
    // Takes the most common colour inside a segment, 3 pixels in from each edge so that borders
    // and neighbours do not count: a 60 by 24 area is read as 54 by 18. A name that finds no
    // button gives an invalid colour, which the checks below turn into a failure naming the
    // segment.
    const auto fill = [&](const QString& name) {
        const auto* segment = picker.findChild<QAbstractButton*>(name);
        return segment ? dominantColor(image, areaIn(image, picker, *segment).adjusted(3, 3, -3, -3))
                       : QColor();
    };
    const QColor chosenFill = fill(chosen);
    // QVERIFY2 returns from this helper only, not from the test that called it. A caller with more
    // work to do has to ask QTest::currentTestFailed() afterwards.
    QVERIFY2(chosenFill.isValid(), qPrintable(chosen));
    for (const QString& other : others) {
        const QColor otherFill = fill(other);
        QVERIFY2(otherFill.isValid(), qPrintable(other));
        const qreal ratio = ViewStyle::contrastRatio(chosenFill, otherFill);
        QVERIFY2(ratio >= ViewStyle::graphicContrast,
            qPrintable(QStringLiteral("%1 chosen (%2) against %3 (%4): %5")
                           .arg(chosen, chosenFill.name(), other, otherFill.name())
                           .arg(ratio, 0, 'f', 2)));
    }
}

// Reports success instead of verifying, so that the QVERIFY around each call ends the test itself.
bool save(QWidget& window, const QString& name)
{
    // Lets pending work finish first, so that a tab, pane or group changed just before is drawn in
    // its new state.
    AppModelFixture::settle();
    QDir folder(QStringLiteral(TARNWHISTLE_BUILD_DIR));
    // An existing folder counts as success. If the folder can't be made, writing the image fails
    // and the result is false.
    folder.mkpath(QStringLiteral("screenshots"));
    const QImage image = window.grab().toImage();
    return !image.isNull()
        && image.save(folder.filePath(QStringLiteral("screenshots/settings-%1.png").arg(name)));
}

} // namespace

// The palette belongs to the whole application, while each settings test builds its own fixture,
// model and window.
class SettingsScreenshotTests : public QObject {
    Q_OBJECT

private slots:
    // Runs after each test function and each data row, even a failed one. A default palette drops
    // the one set by the test; otherwise the dark row would leak into aboutAndUpdateDialogs, which
    // sets none.
    void cleanup() { QApplication::setPalette(QPalette()); }

    // Shared rows for the two settings tests. Qt Test does not run a slot ending in "_data" as a
    // test of its own.
    void palettes_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void tabsAndSourcePanes_data() { palettes_data(); }
    void tabsAndSourcePanes()
    {
        QFETCH(bool, dark);
        // Set before any widget exists, so that colours picked during construction come from this
        // palette too.
        QApplication::setPalette(desktopPalette(dark));
        const QString suffix = paletteSuffix(dark);
        AppModelFixture fixture;
        UserSettings settings;
        // Mixes monitored and unmonitored channels. Qt can take an ampersand in a control's text
        // for a shortcut mark, so the last name shows whether it is drawn intact.
        settings.slack.channels = {channel(QStringLiteral("C1"), QStringLiteral("customer-acme"), true),
            channel(QStringLiteral("C2"), QStringLiteral("eng"), false),
            channel(QStringLiteral("C3"), QStringLiteral("support & billing"), true)};
        settings.googleChat.spaces
            = {space(QStringLiteral("spaces/AAA"), QStringLiteral("Support: Globex"), true),
                space(QStringLiteral("spaces/BBB"), QStringLiteral("Team room"), false)};
        fixture.saveSettings(settings);
        // A partly used limit, 13 of 5000 spent. Its times come from the fixture's clock, with the
        // reset still ahead. It is stored before make(), like the settings, to be in place when
        // the model is built.
        RateLimitBucket core;
        core.resource = QStringLiteral("core");
        core.limit = 5000;
        core.remaining = 4987;
        core.resetAt = fixture.clock.now() + 1800;
        core.updatedAt = fixture.clock.now();
        fixture.openStore()->saveRateLimit(core);
        AppModel& model = fixture.make();

        // At the size it opens at.
        PreferencesWindow window(model, nullptr, PreferencesWindowActions{});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The notes the program ships, as the installed program shows them.
        auto* notes
            = qobject_cast<ReleaseNotesPreferences*>(window.view()->tabContent(PreferencesTab::releaseNotes));
        QVERIFY(notes);
        // Read from the source tree, so the picture does not depend on an installed copy.
        notes->setNotes(ReleaseNotesDocument::read(
            QStringLiteral(TARNWHISTLE_SOURCE_DIR "/resources/ReleaseNotes.json")));

        // No tab is selected before this point, so the source pictures rely on the window opening
        // on the tab that holds them.
        auto* sources = window.findChild<SourcePreferences*>();
        QVERIFY(sources);
        const QList<std::pair<NotificationSource, QString>> panes{
            {NotificationSource::slack, "sources-slack"},
            {NotificationSource::googleChat, "sources-google-chat"},
            {NotificationSource::github, "sources-github"}};
        for (const auto& [source, name] : panes) {
            SourcePaneRow* row = sources->row(source);
            // Clicks near the right end of the row, for example at (194, 20) in a row 200 wide and
            // 40 high. This shows that the row reacts away from its centre, where mouseClick aims
            // by default.
            QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 6, row->height() / 2));
            QCOMPARE(sources->selectedSource(), source);
            QVERIFY(save(window, name + suffix));
        }
        // The "Advanced" fields, scrolled into view.
        for (const auto& [source, group, field, name] :
            QList<std::tuple<NotificationSource, QString, QString, QString>>{
                {NotificationSource::slack, "slackAdvancedGroup", "slackRedirectURIField",
                    "sources-slack-advanced"},
                {NotificationSource::googleChat, "googleChatAdvancedGroup", "googleChatClientIDField",
                    "sources-google-chat-advanced"}}) {
            sources->setSelectedSource(source);
            auto* advanced = sources->findChild<DisclosureGroup*>(group);
            QVERIFY(advanced);
            // Expand first, then settle: scrolling works from the current layout, which must
            // already include the opened fields. The margin of 80 keeps some of the surroundings
            // above or below the field in view.
            advanced->setExpanded(true);
            AppModelFixture::settle();
            QScrollArea* detail = sources->detail(source);
            QVERIFY(detail);
            detail->ensureWidgetVisible(sources->findChild<QLineEdit*>(field), 0, 80);
            QVERIFY(save(window, name + suffix));
        }
        for (const auto& [tab, name] : QList<std::pair<PreferencesTab, QString>>{
                 {PreferencesTab::alerts, "general"}, {PreferencesTab::releaseNotes, "release-notes"},
                 {PreferencesTab::diagnostics, "diagnostics"}}) {
            // The tab is changed through the model, and the window has to follow; save() settles
            // before it grabs.
            model.settingsModel().setSelectedPreferencesTab(tab);
            QVERIFY(save(window, name + suffix));
        }
    }

    // The Slack channels' Customer / Team pickers and the update channel picker show the choice
    // made, in a light and in a dark palette.
    void chosenSegmentStandsOut_data() { palettes_data(); }
    void chosenSegmentStandsOut()
    {
        QFETCH(bool, dark);
        QApplication::setPalette(desktopPalette(dark));
        AppModelFixture fixture;
        UserSettings settings;
        SlackChannelSelection team = channel(QStringLiteral("C2"), QStringLiteral("eng"), true);
        // C1 keeps the default and C2 gets the other mode, so each segment is checked once as the
        // chosen one and once as the other.
        team.mode = SlackChannelMode::customerQuestions;
        settings.slack.channels
            = {channel(QStringLiteral("C1"), QStringLiteral("customer-acme"), true), team};
        settings.softwareUpdateChannel = SoftwareUpdateChannel::bleedingEdge;
        fixture.saveSettings(settings);
        AppModel& model = fixture.make();
        PreferencesWindow window(model, nullptr, PreferencesWindowActions{});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        auto* sources = window.findChild<SourcePreferences*>();
        QVERIFY(sources);
        sources->setSelectedSource(NotificationSource::slack);
        QVERIFY(save(window, QStringLiteral("sources-slack-modes") + paletteSuffix(dark)));
        const QString customer = QStringLiteral("slackChannelMode_customerChannel");
        const QString teamMode = QStringLiteral("slackChannelMode_customerQuestions");
        for (const auto& [row, chosen, other] :
            {std::tuple{QStringLiteral("slackChannelRow_C1"), customer, teamMode},
                std::tuple{QStringLiteral("slackChannelRow_C2"), teamMode, customer}}) {
            QWidget* channelRow = window.findChild<QWidget*>(row);
            QVERIFY2(channelRow, qPrintable(row));
            // Both rows hold a picker of this name, so the search starts at the row. From the
            // window, it would find the same picker twice.
            QWidget* picker = channelRow->findChild<QWidget*>(QStringLiteral("slackChannelModePicker"));
            // grab() also paints hidden widgets, so visibility needs its own check.
            QVERIFY(picker && picker->isVisible());
            verifyChosenStandsOut(*picker, chosen, {other});
            // Stops here after a failure inside the helper, which otherwise would not keep the
            // loop from going on.
            if (QTest::currentTestFailed()) {
                return;
            }
        }

        model.settingsModel().setSelectedPreferencesTab(PreferencesTab::alerts);
        QVERIFY(save(window, QStringLiteral("general-update-channel") + paletteSuffix(dark)));
        QWidget* updateChannel = window.findChild<QWidget*>(QStringLiteral("updateChannelPicker"));
        QVERIFY(updateChannel);
        verifyChosenStandsOut(*updateChannel, QStringLiteral("bleedingEdgeChannelSegment"),
            {QStringLiteral("normalChannelSegment")});
    }

    void aboutAndUpdateDialogs()
    {
        AboutPanel about({QStringLiteral("Tarnwhistle"), QStringLiteral("0.1.0"), QStringLiteral("1")}, {});
        about.present();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QVERIFY(save(about, QStringLiteral("about")));
        about.close();

        UpdatePrompts prompts;
        const AppcastItem update = offeredUpdate();
        std::stop_source stop;
        // The task is held, not awaited: the picture is taken while the question is still open,
        // and no user is there to answer it.
        QCoro::Task<SoftwareUpdateUserDriver::UpdateChoice> answer
            = prompts.showUpdateFound(update, false, stop.get_token());
        UpdatePromptDialog* prompt = shownUpdatePrompt();
        QVERIFY(prompt);
        QVERIFY(QTest::qWaitForWindowExposed(prompt));
        QVERIFY(save(*prompt, QStringLiteral("software-update")));
        // Withdraws the question so that the task can end without a choice. Awaiting it here lets
        // it finish while `prompts`, `update` and `stop` still exist.
        stop.request_stop();
        testing::awaitTask(std::move(answer));
    }
};

// Supplies main() with the application object that palettes and widgets need. The moc output is
// included below because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(SettingsScreenshotTests)
#include "tst_settings_screenshots.moc"
