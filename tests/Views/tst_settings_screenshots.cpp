// Pictures of the settings window as a user sees it, left in the build's screenshots folder for a
// person to look at: the four tabs, the three source panes with their "Advanced" fields, and the
// About and Software Update dialogs.
#include "Views/AboutPanel.h"
#include "Views/PreferencesWindow.h"
#include "Views/ReleaseNotesTab.h"
#include "Views/SourceBuildingBlocks.h"
#include "Views/SourcePreferences.h"
#include "Views/UpdatePrompts.h"

#include "Support/AwaitTask.h"

#include "Support/AppModelFixture.h"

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

SlackChannelSelection channel(const QString& id, const QString& name, bool monitored)
{
    SlackChannelSelection selection;
    selection.channel.id = id;
    selection.channel.name = name;
    selection.isMonitored = monitored;
    return selection;
}

GoogleChatSpaceSelection space(const QString& name, const QString& displayName, bool monitored)
{
    GoogleChatSpaceSelection selection;
    selection.space.name = name;
    selection.space.displayName = displayName;
    selection.space.spaceType = QStringLiteral("SPACE");
    selection.isMonitored = monitored;
    return selection;
}

bool save(QWidget& window, const QString& name)
{
    AppModelFixture::settle();
    QDir folder(QStringLiteral(TARNWHISTLE_BUILD_DIR));
    folder.mkpath(QStringLiteral("screenshots"));
    const QImage image = window.grab().toImage();
    return !image.isNull()
        && image.save(folder.filePath(QStringLiteral("screenshots/settings-%1.png").arg(name)));
}

} // namespace

class SettingsScreenshotTests : public QObject {
    Q_OBJECT

private slots:
    void tabsAndSourcePanes()
    {
        AppModelFixture fixture;
        UserSettings settings;
        settings.slack.channels = {channel(QStringLiteral("C1"), QStringLiteral("customer-acme"), true),
            channel(QStringLiteral("C2"), QStringLiteral("eng"), false),
            channel(QStringLiteral("C3"), QStringLiteral("support & billing"), true)};
        settings.googleChat.spaces
            = {space(QStringLiteral("spaces/AAA"), QStringLiteral("Support: Globex"), true),
                space(QStringLiteral("spaces/BBB"), QStringLiteral("Team room"), false)};
        fixture.saveSettings(settings);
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
        notes->setNotes(ReleaseNotesDocument::read(
            QStringLiteral(TARNWHISTLE_SOURCE_DIR "/resources/ReleaseNotes.json")));

        auto* sources = window.findChild<SourcePreferences*>();
        QVERIFY(sources);
        const QList<std::pair<NotificationSource, QString>> panes{
            {NotificationSource::slack, "sources-slack"},
            {NotificationSource::googleChat, "sources-google-chat"},
            {NotificationSource::github, "sources-github"}};
        for (const auto& [source, name] : panes) {
            SourcePaneRow* row = sources->row(source);
            QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 6, row->height() / 2));
            QCOMPARE(sources->selectedSource(), source);
            QVERIFY(save(window, name));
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
            advanced->setExpanded(true);
            AppModelFixture::settle();
            QScrollArea* detail = sources->detail(source);
            QVERIFY(detail);
            detail->ensureWidgetVisible(sources->findChild<QLineEdit*>(field), 0, 80);
            QVERIFY(save(window, name));
        }
        for (const auto& [tab, name] : QList<std::pair<PreferencesTab, QString>>{
                 {PreferencesTab::alerts, "general"}, {PreferencesTab::releaseNotes, "release-notes"},
                 {PreferencesTab::diagnostics, "diagnostics"}}) {
            model.settingsModel().setSelectedPreferencesTab(tab);
            QVERIFY(save(window, name));
        }
    }

    void aboutAndUpdateDialogs()
    {
        AboutPanel about({QStringLiteral("Tarnwhistle"), QStringLiteral("0.1.0"), QStringLiteral("1")}, {});
        about.present();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QVERIFY(save(about, QStringLiteral("about")));
        about.close();

        UpdatePrompts prompts;
        AppcastItem update;
        update.version = QStringLiteral("0.2.0");
        update.build = QStringLiteral("12");
        std::stop_source stop;
        QCoro::Task<SoftwareUpdateUserDriver::UpdateChoice> answer
            = prompts.showUpdateFound(update, false, stop.get_token());
        UpdatePromptDialog* prompt = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* shown = qobject_cast<UpdatePromptDialog*>(widget); shown && shown->isVisible()) {
                prompt = shown;
            }
        }
        QVERIFY(prompt);
        QVERIFY(QTest::qWaitForWindowExposed(prompt));
        QVERIFY(save(*prompt, QStringLiteral("software-update")));
        stop.request_stop();
        testing::awaitTask(std::move(answer));
    }
};

QTEST_MAIN(SettingsScreenshotTests)
#include "tst_settings_screenshots.moc"
