#include "Cache/SQLiteNotificationStore.h"
#include "Foundation/UserDefaults.h"
#include "Model/InboxState.h"
#include "Model/ModelTasks.h"
#include "Model/SettingsModel.h"

#include "Support/InMemoryLoginItem.h"
#include "Support/ManualClock.h"
#include "Support/RecordingAlertPlayer.h"
#include "Support/RecordingNotificationPresenter.h"

#include <QStringList>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// Writes down, in one list, what the settings set off and report and when `settingsChanged` goes
// out, with what the store holds at each step: the order is what the rest of the model relies on.
class SettingsRecorder {
public:
    explicit SettingsRecorder(std::shared_ptr<UserDefaults> defaults)
        : m_store(std::move(defaults), UserSettingsStore::defaultKey)
    {
    }

    QStringList events;
    std::function<QString(const UserSettings&)> describeStored
        = [](const UserSettings&) { return QString(); };

    void record(const QString& event) { events.append(event + describeStored(m_store.load())); }

private:
    UserSettingsStore m_store;
};

struct SettingsModelFixture {
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    SettingsRecorder host{defaults};
    InMemoryLoginItem loginItem;
    RecordingAlertPlayer alerts;
    // The inbox whose status and error lines the settings report in.
    ManualClock clock;
    std::unique_ptr<SQLiteNotificationStore> store = SQLiteNotificationStore::inMemory(clock);
    ModelTasks tasks;
    RecordingNotificationPresenter notifications;
    InboxState inbox{{tasks, clock, *store, *store, *store, *store, notifications}};
    SettingsModel settings{SettingsModel::Services{inbox, defaults, loginItem, alerts}};

    SettingsModelFixture()
    {
        QObject::connect(&settings, &SettingsModel::settingsChanged, &settings,
            [this] { host.record(QStringLiteral("settingsChanged")); });
        QObject::connect(&settings, &SettingsModel::settingsPublished, &settings,
            [this] { host.record(QStringLiteral("settingsDidChange")); });
        QObject::connect(&settings, &SettingsModel::repositoryMonitoringEnded, &settings,
            [this](const QString& repositoryID) {
                host.record(QStringLiteral("repositoryMonitoringDidEnd ") + repositoryID);
            });
        QObject::connect(&settings, &SettingsModel::notificationPreferenceChanged, &settings,
            [this](NotificationSource source) {
                host.record(QStringLiteral("notificationPreferenceDidChange ") + rawValue(source));
            });
        QObject::connect(&inbox, &InboxState::statusMessageChanged, &settings,
            [this] { host.record(QStringLiteral("status ") + inbox.statusMessage()); });
        QObject::connect(&inbox, &InboxState::lastErrorChanged, &settings, [this] {
            host.record(QStringLiteral("error ") + inbox.lastError().value_or(QStringLiteral("none")));
        });
    }
};

GitHubRepository repository(const QString& owner, const QString& name)
{
    return GitHubRepository::make(owner, name, false);
}

} // namespace

// How the settings hand a change on to the rest of the model: after `settingsChanged`, and before
// or after the save exactly where the model needs it.
class SettingsModelTests : public QObject {
    Q_OBJECT

private slots:
    void everyPublishedRecordReachesTheHost();
    void anUnmonitoredRepositoryIsForgottenBeforeTheSave();
    void aDeliveryPreferenceIsHandedOnOnceSaved();
    void launchAtLoginReportsThroughTheHost();
};

void SettingsModelTests::everyPublishedRecordReachesTheHost()
{
    SettingsModelFixture fixture;
    UserSettings changed = fixture.settings.settings();
    changed.filters.mentionEnabled = !changed.filters.mentionEnabled;

    fixture.settings.setSettings(changed);
    // The same record again announces nothing, yet the host still hears of it: what depends on
    // the settings is worked out anew whenever a record is published.
    fixture.settings.setSettings(changed);

    QCOMPARE(fixture.host.events,
        (QStringList{QStringLiteral("settingsChanged"), QStringLiteral("settingsDidChange"),
            QStringLiteral("settingsDidChange")}));
    // Publishing is not saving.
    QVERIFY(!fixture.defaults->data(UserSettingsStore::defaultKey));
}

void SettingsModelTests::anUnmonitoredRepositoryIsForgottenBeforeTheSave()
{
    SettingsModelFixture fixture;
    fixture.host.describeStored = [](const UserSettings& stored) {
        const bool saved = std::any_of(stored.repositories.cbegin(), stored.repositories.cend(),
            [](const RepositorySelection& selection) { return selection.repository.fullName == "Acme/App"; });
        return saved ? QStringLiteral(" (saved)") : QStringLiteral(" (nothing saved)");
    };

    fixture.settings.setRepository(repository(QStringLiteral("Acme"), QStringLiteral("App")), false);

    QCOMPARE(fixture.host.events,
        (QStringList{QStringLiteral("settingsChanged (nothing saved)"),
            QStringLiteral("settingsDidChange (nothing saved)"),
            QStringLiteral("repositoryMonitoringDidEnd acme/app (nothing saved)")}));
    QCOMPARE(UserSettingsStore(fixture.defaults, UserSettingsStore::defaultKey).load().repositories,
        fixture.settings.settings().repositories);

    // A repository that is monitored leaves nothing to forget.
    fixture.host.events.clear();
    fixture.settings.setRepository(repository(QStringLiteral("acme"), QStringLiteral("other")), true);
    QCOMPARE(fixture.host.events,
        (QStringList{
            QStringLiteral("settingsChanged (saved)"), QStringLiteral("settingsDidChange (saved)")}));
}

void SettingsModelTests::aDeliveryPreferenceIsHandedOnOnceSaved()
{
    SettingsModelFixture fixture;
    fixture.host.describeStored = [](const UserSettings& stored) {
        return QStringLiteral(" (saved %1)")
            .arg(rawValue(stored.notificationSettings[NotificationSource::slack].mode));
    };

    fixture.settings.notificationDeliveryModeBinding(NotificationSource::slack)
        .set(NotificationDeliveryMode::hourlyAtMinute);
    // The same value again: saved and handed on all the same, so a waiting queue is re-timed.
    fixture.settings.notificationDeliveryModeBinding(NotificationSource::slack)
        .set(NotificationDeliveryMode::hourlyAtMinute);

    const QString saved = QStringLiteral(" (saved hourlyAtMinute)");
    QCOMPARE(fixture.host.events,
        (QStringList{QStringLiteral("settingsChanged (saved immediate)"),
            QStringLiteral("settingsDidChange (saved immediate)"),
            QStringLiteral("notificationPreferenceDidChange slack") + saved,
            QStringLiteral("settingsDidChange") + saved,
            QStringLiteral("notificationPreferenceDidChange slack") + saved}));
}

void SettingsModelTests::launchAtLoginReportsThroughTheHost()
{
    SettingsModelFixture fixture;
    fixture.loginItem.refusal = QStringLiteral("refused");
    const bool before = fixture.settings.settings().launchAtLoginEnabled;
    // The desktop agrees with the saved choice, so the change has something to refuse.
    fixture.loginItem.setStatus(before ? LoginItemStatus::enabled : LoginItemStatus::notRegistered);

    fixture.settings.setLaunchAtLoginEnabled(!before);

    // The switch goes back, and the refusal is the status and error lines' to show.
    QCOMPARE(fixture.settings.settings().launchAtLoginEnabled, before);
    QCOMPARE(fixture.host.events,
        (QStringList{QStringLiteral("settingsChanged"), QStringLiteral("settingsDidChange"),
            QStringLiteral("settingsChanged"), QStringLiteral("settingsDidChange"),
            QStringLiteral("status Could not update launch at login"), QStringLiteral("error refused")}));
    QVERIFY(!fixture.defaults->data(UserSettingsStore::defaultKey));
}

QTEST_GUILESS_MAIN(SettingsModelTests)

#include "tst_settings_model.moc"
