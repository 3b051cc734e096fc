#pragma once

#include "Model/LaunchAtLoginController.h"
#include "Model/PreferencesTab.h"
#include "Model/PropertyAssign.h"
#include "Model/SettingBinding.h"
#include "Models/GoogleChatSettings.h"
#include "Models/NotificationItem.h"
#include "Models/SlackSettings.h"
#include "Support/UserSettings.h"
#include "Support/UserSettingsStore.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwhistle {

class AlertPlaying;
class InboxState;
class LoginItem;
class UserDefaults;

// The user's settings as the settings window edits them: the record and its store, the bindings
// and setters of every field, the alert sound, launch at login, the update channel and the tab
// the window shows. What a change sets off outside the record goes out as signals (which the app
// model connects), and what it says goes to the inbox's status and error lines.
//
// Every change lands in `settings` and is saved at once, also when nothing changed; none starts a
// poll. The bindings hand a control the field's value and a way to change it. Every property
// announces a change only when its value changes.
class SettingsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(UserSettings settings READ settings NOTIFY settingsChanged)
    Q_PROPERTY(PreferencesTab selectedPreferencesTab READ selectedPreferencesTab WRITE
            setSelectedPreferencesTab NOTIFY selectedPreferencesTabChanged)
    Q_PROPERTY(QString launchAtLoginStatus READ launchAtLoginStatus NOTIFY launchAtLoginStatusChanged)
    Q_PROPERTY(bool isLaunchAtLoginAvailable READ isLaunchAtLoginAvailable NOTIFY launchAtLoginStatusChanged)

public:
    // What the settings are built on; every reference must outlive them.
    struct Services {
        // Whose status and error lines report on the changes.
        InboxState& inbox;
        std::shared_ptr<UserDefaults> defaults;
        LoginItem& loginItem;
        AlertPlaying& alerts;
    };

    // Under this key the user defaults keep the default repositories whose monitoring is settled:
    // the user ticked or unticked them, or they were unticked once for the user. A JSON array of
    // lower-cased full names, next to the record, which stays as it always was.
    static inline const QString settledDefaultRepositoriesKey
        = QStringLiteral("Tarnwhistle.SettledDefaultRepositories");

    // Loads the saved record; nothing is announced.
    explicit SettingsModel(Services services, QObject* parent = nullptr);
    ~SettingsModel() override;

    SettingsModel(const SettingsModel&) = delete;
    SettingsModel& operator=(const SettingsModel&) = delete;

    const UserSettings& settings() const { return m_settings; }
    PreferencesTab selectedPreferencesTab() const { return m_selectedPreferencesTab; }
    const QString& launchAtLoginStatus() const { return m_launchAtLoginStatus; }
    // False while the desktop has no login item for this copy (one run from a build folder): then
    // nothing starts at login, whatever the saved choice says, and the choice waits, unchanged,
    // for an installed copy.
    bool isLaunchAtLoginAvailable() const { return m_loginItemStatus != LoginItemStatus::notFound; }

    void setSelectedPreferencesTab(PreferencesTab tab);

    // Publishes a changed record without saving it; saving is a step of its own.
    void setSettings(UserSettings value);
    void saveSettings();
    // Applies the change to a copy of the settings, publishes it and saves the whole record.
    void changeSettings(const std::function<void(UserSettings&)>& change);
    // Forgets the saved record; what is shown stays until it is replaced.
    void clearSavedSettings();

    // GitHub. `binding` serves the item switches that pull no other switch along.
    SettingBinding<bool> binding(bool FilterSettings::*field);
    SettingBinding<bool> reviewRequestsBinding();
    SettingBinding<bool> reviewRequestsIncludeDraftsBinding();
    SettingBinding<bool> approvalRequestsBinding();
    SettingBinding<bool> viewerTriggeredApprovalsBinding();
    void updateGlobalBranchGlobs(const QString& text);
    // Changes nothing, and saves nothing, when no selection has the id exactly as given.
    void updateRepositoryBranchGlobs(const QString& repositoryID, const QString& text);
    // A repository that stops being monitored also leaves the environment matrix. A default
    // repository ticked or unticked here is the user's choice from then on.
    void setRepository(GitHubRepository repository, bool monitored);
    // Unticks one of the default repositories that the user never ticked or unticked, once: from
    // then on it is left as it stands. False, changing nothing, for any other repository (by full
    // name, in any letter case) and for one not monitored.
    bool leaveUnchosenDefaultRepository(const QString& fullName);

    // Slack.
    SettingBinding<QString> slackAuthStringBinding(QString SlackAuthSettings::*field);
    SettingBinding<double> slackLookbackDaysBinding();
    SettingBinding<QString> slackTeamChannelNameBinding();
    SettingBinding<bool> slackAutoMonitorSlackConnectChannelsBinding();
    SettingBinding<bool> slackDirectMentionsBinding();
    void setSlackChannel(SlackChannel channel, bool monitored);
    void setSlackChannelMode(const QString& channelID, SlackChannelMode mode);

    // Google Chat.
    SettingBinding<QString> googleChatAuthStringBinding(QString GoogleChatAuthSettings::*field);
    SettingBinding<double> googleChatLookbackDaysBinding();
    SettingBinding<bool> googleChatDirectMentionsBinding();
    SettingBinding<bool> googleChatSubscribeToAllDirectMessagesBinding();
    SettingBinding<bool> googleChatAutoMonitorNewSpacesBinding();
    void setGoogleChatSpace(GoogleChatSpace space, bool monitored);
    void setGoogleChatSpaceMirrored(GoogleChatSpace space, bool mirrored);

    // Alerts, delivery timing and the application. Returns whether the settings window shows its
    // notice about the changed alert.
    bool setNotificationSound(NotificationSound sound);
    void testSelectedSound();
    // Each change of a source's timing re-times or flushes that source's waiting notifications.
    SettingBinding<NotificationDeliveryMode> notificationDeliveryModeBinding(NotificationSource source);
    SettingBinding<int> notificationIntervalMinutesBinding(NotificationSource source);
    SettingBinding<int> notificationMinuteOfHourBinding(NotificationSource source);
    SettingBinding<bool> launchAtLoginBinding();
    // A refusal of the desktop keeps the previous choice, unsaved, and shows why.
    void setLaunchAtLoginEnabled(bool enabled);
    // Reads the login item's state anew, for the settings window each time it comes on screen.
    void refreshLaunchAtLoginStatus();
    SettingBinding<SoftwareUpdateChannel> softwareUpdateChannelBinding();

    // Brings the login item in line with the saved choice, at start and after a reset; only
    // `reportErrors` puts a refusal in the status and error lines.
    void syncLaunchAtLoginWithPreference(bool reportErrors);

signals:
    void settingsChanged();
    // Goes out after every published record, once `settingsChanged` went out, also when nothing
    // changed: what depends on the settings is worked out anew.
    void settingsPublished();
    // A repository stopped being monitored and leaves the environment matrix; `repositoryID` is
    // its lower-cased full name. Goes out before the record is saved.
    void repositoryMonitoringEnded(const QString& repositoryID);
    // A source's delivery preference changed (or was set again); it is published and saved already.
    void notificationPreferenceChanged(NotificationSource source);
    void selectedPreferencesTabChanged();
    void launchAtLoginStatusChanged();
    // The user chose another update channel; the update controller follows it.
    void softwareUpdateChannelDidChange();

private:
    void setLaunchAtLoginStatus(LoginItemStatus status);
    QSet<QString> settledDefaultRepositories() const;
    // Notes the repository (its lower-cased full name) as settled when it is a default one.
    void settleDefaultRepository(const QString& repositoryID);

    // A binding that reads one value of the settings and writes it through `changeSettings`.
    template <class T>
    SettingBinding<T> settingsBinding(
        std::function<T(const UserSettings&)> read, std::function<void(UserSettings&, T)> write)
    {
        const QPointer<SettingsModel> model(this);
        return {[model, read] { return model ? read(model->m_settings) : T{}; },
            [model, write](T value) {
                if (model) {
                    model->changeSettings(
                        [&write, &value](UserSettings& settings) { write(settings, value); });
                }
            }};
    }
    void updateNotificationPreference(
        NotificationSource source, const std::function<void(NotificationDeliveryPreference&)>& mutate);
    void setSoftwareUpdateChannel(SoftwareUpdateChannel channel);

    InboxState& m_inbox;
    LoginItem& m_loginItem;
    AlertPlaying& m_alerts;
    LaunchAtLoginController m_launchAtLoginController;
    UserSettingsStore m_settingsStore;

    UserSettings m_settings;
    PreferencesTab m_selectedPreferencesTab = PreferencesTab::sources;
    QString m_launchAtLoginStatus = QStringLiteral("Unknown");
    LoginItemStatus m_loginItemStatus = LoginItemStatus::other;
};

} // namespace tarnwhistle
