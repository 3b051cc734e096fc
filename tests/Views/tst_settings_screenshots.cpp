// Pictures of the settings window as a user sees it, left in the build's screenshots folder for a
// person to look at: the four tabs and the three source panes.
#include "Views/PreferencesWindow.h"
#include "Views/SourcePreferences.h"

#include "Support/AppModelFixture.h"

#include <QDir>
#include <QImage>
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

        PreferencesWindow window(model, nullptr, PreferencesWindowActions{});
        window.resize(780, 640);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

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
        for (const auto& [tab, name] : QList<std::pair<PreferencesTab, QString>>{
                 {PreferencesTab::alerts, "general"}, {PreferencesTab::releaseNotes, "release-notes"},
                 {PreferencesTab::diagnostics, "diagnostics"}}) {
            model.setSelectedPreferencesTab(tab);
            QVERIFY(save(window, name));
        }
    }
};

QTEST_MAIN(SettingsScreenshotTests)
#include "tst_settings_screenshots.moc"
