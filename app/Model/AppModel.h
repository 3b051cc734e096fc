#pragma once

#include "Cache/SQLiteNotificationStore.h"
#include "Model/AppModelServices.h"
#include "Model/ChatSourceHost.h"
#include "Model/GitHubSource.h"
#include "Model/GitHubSourceHost.h"
#include "Model/GoogleChatSource.h"
#include "Model/LaunchAtLoginController.h"
#include "Model/ModelTask.h"
#include "Model/PollErrors.h"
#include "Model/PreferencesTab.h"
#include "Model/ReleaseNotesUpdateTracker.h"
#include "Model/SettingBinding.h"
#include "Model/SlackSource.h"
#include "Models/APICallLog.h"
#include "Models/GitHubNotificationPollScope.h"
#include "Models/GoogleChatSettings.h"
#include "Models/NotificationItem.h"
#include "Models/RateLimit.h"
#include "Models/SlackAccount.h"
#include "Models/SlackSettings.h"
#include "Platform/NotificationPresenting.h"
#include "Platform/WebAuthenticationPrompt.h"
#include "Support/AdaptivePollCadence.h"
#include "Support/UserSettings.h"
#include "Support/UserSettingsStore.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stop_token>

namespace tarnwhistle {

class AlertPlaying;
class DesktopActions;
class LaunchCrashReporting;
class LoginItem;

// Some of the stored login tokens could not be erased; the text names each that failed.
class AppResetError : public LocalizedError {
public:
    explicit AppResetError(QString failures)
        : m_failures(std::move(failures))
    {
    }
    QString errorDescription() const override
    {
        return QStringLiteral("Could not clear all login tokens: ") + m_failures;
    }

private:
    QString m_failures;
};

// Neither the database file nor a store in memory could be opened: the model has nothing to run
// on, and the program says so and ends instead of running without a store.
class AppModelStoreError : public LocalizedError {
public:
    explicit AppModelStoreError(QString description)
        : m_description(std::move(description))
    {
    }
    QString errorDescription() const override { return m_description; }

private:
    QString m_description;
};

// The one model of the running application: everything the windows and the tray show, the
// services that produce it, and the background work that keeps it current (the start-up, the
// poll loops, the delivery of new items). It lives on the main thread; its asynchronous work
// interleaves only at its awaits, and two rules keep that consistent: a busy flag per poll
// refuses a second run of it, and generation counters tell a result that arrives after a reset
// to drop itself.
//
// Every property announces a change only when its value changes. Owners call `shutdown()` and
// await it before destroying the model, so that no task of it is left suspended.
class AppModel : public QObject, private GitHubSourceHost {
    Q_OBJECT
    Q_PROPERTY(UserSettings settings READ settings NOTIFY settingsChanged)
    Q_PROPERTY(QList<NotificationItem> items READ items NOTIFY itemsChanged)
    Q_PROPERTY(RateLimitSnapshot rateLimitSnapshot READ rateLimitSnapshot NOTIFY rateLimitSnapshotChanged)
    Q_PROPERTY(QList<APICallCounter> apiCallCounters READ apiCallCounters NOTIFY apiCallCountersChanged)
    Q_PROPERTY(QList<APICallLogEntry> recentAPICalls READ recentAPICalls NOTIFY recentAPICallsChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(std::optional<QString> lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(std::optional<QString> startupRecoveryMessage READ startupRecoveryMessage NOTIFY
            startupRecoveryMessageChanged)
    Q_PROPERTY(PreferencesTab selectedPreferencesTab READ selectedPreferencesTab WRITE
            setSelectedPreferencesTab NOTIFY selectedPreferencesTabChanged)
    Q_PROPERTY(QString notificationAuthorizationStatus READ notificationAuthorizationStatus NOTIFY
            notificationAuthorizationStatusChanged)
    Q_PROPERTY(
        bool notificationsAreEnabled READ notificationsAreEnabled NOTIFY notificationsAreEnabledChanged)
    Q_PROPERTY(bool notificationsRequireSystemSettings READ notificationsRequireSystemSettings NOTIFY
            notificationsRequireSystemSettingsChanged)
    Q_PROPERTY(QString lastNotificationDeliveryStatus READ lastNotificationDeliveryStatus NOTIFY
            lastNotificationDeliveryStatusChanged)
    Q_PROPERTY(QString launchAtLoginStatus READ launchAtLoginStatus NOTIFY launchAtLoginStatusChanged)

public:
    // Opens the store (or, failing that, one in memory) and loads what the last run left behind;
    // nothing talks to a service until `start()`. Throws AppModelStoreError when there is no store
    // at all.
    explicit AppModel(AppModelServices services, QObject* parent = nullptr);
    ~AppModel() override;

    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    const UserSettings& settings() const { return m_settings; }
    const QList<NotificationItem>& items() const { return m_items; }
    const RateLimitSnapshot& rateLimitSnapshot() const { return m_rateLimitSnapshot; }
    const QList<APICallCounter>& apiCallCounters() const { return m_apiCallCounters; }
    const QList<APICallLogEntry>& recentAPICalls() const { return m_recentAPICalls; }
    const QString& statusMessage() const { return m_statusMessage; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    const std::optional<QString>& startupRecoveryMessage() const { return m_startupRecoveryMessage; }
    PreferencesTab selectedPreferencesTab() const { return m_selectedPreferencesTab; }
    const QString& notificationAuthorizationStatus() const { return m_notificationAuthorizationStatus; }
    bool notificationsAreEnabled() const { return m_notificationsAreEnabled; }
    bool notificationsRequireSystemSettings() const { return m_notificationsRequireSystemSettings; }
    const QString& lastNotificationDeliveryStatus() const { return m_lastNotificationDeliveryStatus; }
    const QString& launchAtLoginStatus() const { return m_launchAtLoginStatus; }

    void setSelectedPreferencesTab(PreferencesTab tab);

    // The sources, each with its own properties and operations.
    SlackSource& slack() { return *m_slack; }
    const SlackSource& slack() const { return *m_slack; }
    GoogleChatSource& googleChat() { return *m_googleChat; }
    const GoogleChatSource& googleChat() const { return *m_googleChat; }
    GitHubSource& github() { return *m_github; }
    const GitHubSource& github() const { return *m_github; }

    // Derived state, computed on each read.
    int unreadCount() const;
    bool hasConnectedSource() const;

    // Starts the start-up work and the poll loops; only the first call does anything.
    void start();
    // Asks every task to stop and completes when none is left running.
    QCoro::Task<> shutdown();

    // The GitHub, Slack and Google Chat polls one after the other.
    QCoro::Task<> refreshAll(QString reason);

    // Item actions. Items are taken by value: a caller may pass an element of `items()`, which
    // the action itself replaces.
    void markRead(NotificationItem item);
    void markAllRead();
    void dismiss(NotificationItem item);

    // Re-times or flushes a source's waiting notifications after its delivery preference was
    // changed and saved.
    void notificationPreferenceDidChange(NotificationSource source);

    // Reset, sign-out and clearing. The resets never fail: their outcome is the status line.
    // Signs GitHub out and restores the built-in registration; the other sources go on.
    void resetGitHubAppSettings();
    // Returns the application to its first launch without quitting.
    void resetToDefaults();
    // Forgets what was learned from the services and the inbox; keeps the settings and tokens.
    void clearCache();

    // The seconds the source's loop waits before its next poll.
    double pollingDelay(NotificationSource source);

    // ---- Settings, alerts and notification permission -----------------------------------------
    // (what the settings window changes)
    // Every change lands in `settings` and is saved at once, also when nothing changed; none
    // starts a poll. The bindings hand a control the field's value and a way to change it.

    // GitHub. `binding` serves the item switches that pull no other switch along.
    SettingBinding<bool> binding(bool FilterSettings::*field);
    SettingBinding<bool> reviewRequestsBinding();
    SettingBinding<bool> reviewRequestsIncludeDraftsBinding();
    SettingBinding<bool> approvalRequestsBinding();
    SettingBinding<bool> viewerTriggeredApprovalsBinding();
    void updateGlobalBranchGlobs(const QString& text);
    // Changes nothing, and saves nothing, when no selection has the id exactly as given.
    void updateRepositoryBranchGlobs(const QString& repositoryID, const QString& text);
    // A repository that stops being monitored also leaves the environment matrix.
    void setRepository(GitHubRepository repository, bool monitored);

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

    // Notification permission and the diagnostics' notifications. Each reports in the status
    // line (the latest-item test in the delivery status) and returns at once.
    void sendImmediateTestNotification();
    void scheduleOneMinuteTestNotification();
    void sendLatestItemNotification();
    void requestNotificationPermission();
    // Asks when the user was never asked; otherwise only the desktop's settings can change it.
    void enableNotificationsOrOpenSettings();
    void openNotificationSettings();

signals:
    // The user chose another update channel; the update controller follows it.
    void softwareUpdateChannelDidChange();

signals:
    void settingsChanged();
    void itemsChanged();
    void rateLimitSnapshotChanged();
    void apiCallCountersChanged();
    void recentAPICallsChanged();
    void statusMessageChanged();
    void lastErrorChanged();
    void startupRecoveryMessageChanged();
    void selectedPreferencesTabChanged();
    void notificationAuthorizationStatusChanged();
    void notificationsAreEnabledChanged();
    void notificationsRequireSystemSettingsChanged();
    void lastNotificationDeliveryStatusChanged();
    void launchAtLoginStatusChanged();

private:
    template <class T, class Signal> void assign(T& field, T value, Signal changed)
    {
        if (field == value) {
            return;
        }
        field = std::move(value);
        emit(this->*changed)();
    }
    void setSettings(UserSettings value)
    {
        assign(m_settings, std::move(value), &AppModel::settingsChanged);
        // A repository that is no longer monitored is nobody's concern.
        m_github->publishUnreadableRepositories();
    }
    void setItems(QList<NotificationItem> value)
    {
        assign(m_items, std::move(value), &AppModel::itemsChanged);
    }
    void setRateLimitSnapshot(RateLimitSnapshot value)
    {
        assign(m_rateLimitSnapshot, std::move(value), &AppModel::rateLimitSnapshotChanged);
    }
    void setApiCallCounters(QList<APICallCounter> value)
    {
        assign(m_apiCallCounters, std::move(value), &AppModel::apiCallCountersChanged);
    }
    void setRecentAPICalls(QList<APICallLogEntry> value)
    {
        assign(m_recentAPICalls, std::move(value), &AppModel::recentAPICallsChanged);
    }
    void setStatusMessage(QString value)
    {
        assign(m_statusMessage, std::move(value), &AppModel::statusMessageChanged);
    }
    // Clearing the line leaves in it what a poll still stands on: an action's success says
    // nothing about a source that keeps failing.
    void setLastError(std::optional<QString> value)
    {
        if (!value) {
            value = m_pollErrors.latest();
        }
        assign(m_lastError, std::move(value), &AppModel::lastErrorChanged);
    }
    void setStartupRecoveryMessage(std::optional<QString> value)
    {
        assign(m_startupRecoveryMessage, std::move(value), &AppModel::startupRecoveryMessageChanged);
    }
    void setNotificationAuthorizationStatus(QString value)
    {
        assign(m_notificationAuthorizationStatus, std::move(value),
            &AppModel::notificationAuthorizationStatusChanged);
    }
    void setNotificationsAreEnabled(bool value)
    {
        assign(m_notificationsAreEnabled, std::move(value), &AppModel::notificationsAreEnabledChanged);
    }
    void setNotificationsRequireSystemSettings(bool value)
    {
        assign(m_notificationsRequireSystemSettings, std::move(value),
            &AppModel::notificationsRequireSystemSettingsChanged);
    }
    void setLastNotificationDeliveryStatus(QString value)
    {
        assign(m_lastNotificationDeliveryStatus, std::move(value),
            &AppModel::lastNotificationDeliveryStatusChanged);
    }
    void setLaunchAtLoginStatus(QString value)
    {
        assign(m_launchAtLoginStatus, std::move(value), &AppModel::launchAtLoginStatusChanged);
    }

    // Reset.
    // Erases each slot, going on past failures; throws AppResetError naming every one that failed.
    static void clearTokenStores(const QList<LabeledTokenStore>& stores);
    QList<LabeledTokenStore> authenticationStores() const;
    QList<LabeledTokenStore> gitHubAuthenticationStores() const;
    void clearAppUserDefaults();
    void cancelPollingLoops();
    void clearModelState();

    // Construction and cached state.
    static std::unique_ptr<SQLiteNotificationStore> openStore(
        const AppModelServices& services, std::optional<QString>& fallbackMessage);
    void loadCachedState(bool updatePreviousUnreadIDs);
    void loadAPICallDiagnostics();
    void syncLaunchAtLoginWithPreference(bool reportErrors);
    QCoro::Task<> refreshNotificationAuthorizationStatus();
    bool tokenIsUsable(TokenStore& store) const override;

    // Tasks.
    std::shared_ptr<ModelTask> startTask(std::function<QCoro::Task<>(std::stop_token)> body);
    QCoro::Task<> tracked(QCoro::Task<> work);
    bool isCurrent(int notedStateResetGeneration, const std::stop_token& stop) const;

    // Start-up and loops.
    QCoro::Task<> runStartup(std::stop_token stop);
    QCoro::Task<> sendStartupNotification();
    QCoro::Task<> runGitHubLoop(std::stop_token stop);
    QCoro::Task<> runSlackLoop(std::stop_token stop);
    QCoro::Task<> runGoogleChatLoop(std::stop_token stop);
    QCoro::Task<> runEnvironmentLoop(std::stop_token stop);
    // Sleeps the delay and reports whether the loop goes on; a stopped sleep counts as waking.
    QCoro::Task<bool> sleepBeforePoll(double delay, std::stop_token stop);
    // Cancels the loop in `handle`, if any, and starts `body` in its place.
    void restartLoop(std::shared_ptr<ModelTask>& handle, std::function<QCoro::Task<>(std::stop_token)> body);
    void startGitHubPollingLoop();
    void startSlackPollingLoop();
    void startGoogleChatPollingLoop();
    void startEnvironmentPollingLoop();

    // Cadence and cost learning.
    int recentRateLimitCount(NotificationSource source);
    QList<GitHubNotificationPollScope> gitHubScopesDue(
        const GitHubPollCheckpoint& checkpoint, Timestamp now, bool force);
    void recordPollCost(NotificationSource source, qint64 previousTotal,
        const std::optional<RateLimitSnapshot>& previousRateLimitSnapshot);
    QCoro::Task<> runGuardedPoll(GuardedPoll poll);
    // After a failed poll: the inbox as stored, and the rate limits `readRateLimits` gives, as far
    // as they can be read.
    void reloadAfterFailedPoll(
        const char* sourceName, const std::function<RateLimitSnapshot()>& readRateLimits);
    // How a poll of `area` ended: with an error, which the line shows and which stands until the
    // area ends cleanly, or cleanly, which leaves the line to what the other areas still stand on.
    void settlePollError(PollErrorArea area, std::optional<QString> error);
    // A signed-out source's errors no longer stand; the line follows when it showed them.
    void forgetPollErrors(std::initializer_list<PollErrorArea> areas);
    void recordGitHubScopeCost(GitHubNotificationPollScope scope, qint64 previousTotal,
        const std::optional<RateLimitSnapshot>& previousRateLimitSnapshot);
    // The store's call total after refreshing the counters, or `previousTotal` without one.
    qint64 refreshedCallTotal(NotificationSource source, qint64 previousTotal);
    RateLimitSnapshot storedRateLimitSnapshotOrModel();
    QString gitHubRateLimitAPIName() const;
    qint64 apiCallTotal(NotificationSource source);

    // Stores what a poll classified and takes its stale items out of the store and off the desktop.
    QCoro::Task<> storePollResult(QList<NotificationItem> classified, QSet<QString> staleIDs);
    void advanceCursor(const QList<NotificationItem>& classifiedItems);
    QString updatedStatus() const;

    // What the chat polls ask of the model, until the inbox is a part of its own.
    int resetGeneration() const override { return m_stateResetGeneration; }
    bool isCurrentWork(int noted, const std::stop_token& stop) const override
    {
        return isCurrent(noted, stop);
    }
    QList<NotificationItem> inboxItems() const override { return m_items; }
    QSet<QString> inboxUnreadIDs() const override { return unreadIDs(); }
    QCoro::Task<> guardPoll(GuardedPoll poll) override { return runGuardedPoll(std::move(poll)); }
    QCoro::Task<> storeChatPollResult(QList<NotificationItem> classified, QSet<QString> staleIDs) override
    {
        return storePollResult(std::move(classified), std::move(staleIDs));
    }
    void advanceChatCursor(const QList<NotificationItem>& classified) override { advanceCursor(classified); }
    void reloadAfterChatPoll() override;
    void reloadAfterFailedChatPoll(const char* sourceName) override
    {
        reloadAfterFailedPoll(sourceName, [this] { return m_cacheStore->loadRateLimitSnapshot(); });
    }
    void showInboxUpdated() override { setStatusMessage(updatedStatus()); }
    void showStatus(QString text) override { setStatusMessage(std::move(text)); }
    void settleChatPollError(PollErrorArea area, std::optional<QString> error) override
    {
        settlePollError(area, std::move(error));
    }
    QCoro::Task<> announceNewChatItems(QSet<QString> startingUnreadIDs) override
    {
        return announceNewItems(std::move(startingUnreadIDs));
    }
    const UserSettings& sourceSettings() const override { return m_settings; }
    void publishSettings(UserSettings settings) override { setSettings(std::move(settings)); }
    void saveSettings() override { m_settingsStore.save(m_settings); }
    void showError(std::optional<QString> error) override { setLastError(std::move(error)); }
    void forgetPollError(PollErrorArea area) override { forgetPollErrors({area}); }
    void reloadAPICallDiagnostics() override { loadAPICallDiagnostics(); }
    std::stop_token lifetimeToken() const override { return m_lifetime.get_token(); }
    QCoro::Task<> track(QCoro::Task<> work) override { return tracked(std::move(work)); }
    std::shared_ptr<ModelTask> startModelTask(std::function<QCoro::Task<>(std::stop_token)> body) override
    {
        return startTask(std::move(body));
    }

    // What GitHub asks of the model beyond that, until the inbox and the cadence are parts of
    // their own.
    QList<GitHubNotificationPollScope> dueGitHubScopes(
        const GitHubPollCheckpoint& checkpoint, Timestamp now, bool force) override
    {
        return gitHubScopesDue(checkpoint, now, force);
    }
    qint64 gitHubCallTotal() override { return apiCallTotal(NotificationSource::github); }
    void learnGitHubScopeCost(GitHubNotificationPollScope scope, qint64 previousTotal,
        const std::optional<RateLimitSnapshot>& previousRateLimitSnapshot) override
    {
        recordGitHubScopeCost(scope, previousTotal, previousRateLimitSnapshot);
    }
    RateLimitSnapshot storedOrShownRateLimitSnapshot() override { return storedRateLimitSnapshotOrModel(); }
    QString gitHubRateLimitName() const override { return gitHubRateLimitAPIName(); }
    void showRateLimitSnapshot(RateLimitSnapshot snapshot) override
    {
        setRateLimitSnapshot(std::move(snapshot));
    }
    void reloadInbox() override { loadCachedState(false); }
    void reloadAfterFailedGitHubPoll(std::function<RateLimitSnapshot()> readRateLimits) override
    {
        reloadAfterFailedPoll("GitHub", readRateLimits);
    }
    bool hasAnyConnectedSource() const override { return hasConnectedSource(); }
    void keepPollError(PollErrorArea area, QString error) override
    {
        const bool showsPollErrors = m_lastError == m_pollErrors.latest();
        m_pollErrors.record(area, std::move(error));
        if (showsPollErrors) {
            setLastError(m_pollErrors.latest());
        }
    }
    void dropPollError(PollErrorArea area) override { m_pollErrors.clear(area); }
    void forgetGitHubPollErrors() override
    {
        forgetPollErrors({PollErrorArea::gitHubPoll, PollErrorArea::environmentRefresh});
    }

    // ---- Settings, alerts and notification permission (private) -------------------------------
    // (their steps)
    // Applies the change to a copy of the settings, publishes it and saves the whole record.
    void changeSettings(const std::function<void(UserSettings&)>& change);
    // A binding that reads one value of the settings and writes it through `changeSettings`.
    template <class T>
    SettingBinding<T> settingsBinding(
        std::function<T(const UserSettings&)> read, std::function<void(UserSettings&, T)> write)
    {
        const QPointer<AppModel> model(this);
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
    QCoro::Task<> sendTestNotification(double delay, std::stop_token stop);
    QCoro::Task<> deliverLatestItemNotification(std::stop_token stop);
    QCoro::Task<> askForNotificationPermission(std::stop_token stop);
    QCoro::Task<> enableOrOpenNotificationSettings(std::stop_token stop);

    // New items and their delivery.
    QSet<QString> unreadIDs() const;
    QCoro::Task<> announceNewItems(QSet<QString> startingUnreadIDs);
    QCoro::Task<> handleIntroducedItems(QList<NotificationItem> items);
    void enqueueNotificationItems(const QList<NotificationItem>& items, NotificationSource source);
    void schedulePendingNotificationDelivery(NotificationSource source);
    double notificationDeliveryDelay(NotificationSource source) const;
    QCoro::Task<> deliverAfter(NotificationSource source, double delay, std::stop_token stop);
    QCoro::Task<> deliverPendingNotifications(NotificationSource source);
    void playNewNotificationAlert();
    void handleRealNotificationDelivery(const LocalNotificationBatchResult& result);

    // Services, in the order they are made.
    AppModelServices m_services;
    Clock& m_clock;
    NotificationPresenting& m_notifications;
    AlertPlaying& m_alerts;
    LaunchCrashReporting& m_crashReporter;
    LoginItem& m_loginItem;
    DesktopActions& m_desktop;
    ReleaseNotesUpdateTracker m_releaseNotesUpdateTracker;
    LaunchAtLoginController m_launchAtLoginController;
    const AdaptivePollCadence m_githubPollCadence{300, 21600, 0.2, 6};
    const AdaptivePollCadence m_slackPollCadence{60, 21600, 0.05, 6};
    const AdaptivePollCadence m_googleChatPollCadence{60, 21600, 0.05, 6};
    UserSettingsStore m_settingsStore;
    std::unique_ptr<SQLiteNotificationStore> m_cacheStore;
    std::unique_ptr<GitHubSource> m_github;
    std::unique_ptr<SlackSource> m_slack;
    std::unique_ptr<GoogleChatSource> m_googleChat;

    // Observable state.
    UserSettings m_settings;
    QList<NotificationItem> m_items;
    RateLimitSnapshot m_rateLimitSnapshot;
    QList<APICallCounter> m_apiCallCounters;
    QList<APICallLogEntry> m_recentAPICalls;
    QString m_statusMessage = QStringLiteral("Ready");
    std::optional<QString> m_lastError;
    // What each poll still stands on; `lastError` falls back to the latest of them.
    PollErrors m_pollErrors;
    std::optional<QString> m_startupRecoveryMessage;
    PreferencesTab m_selectedPreferencesTab = PreferencesTab::sources;
    QString m_notificationAuthorizationStatus = QStringLiteral("Unknown");
    bool m_notificationsAreEnabled = false;
    bool m_notificationsRequireSystemSettings = false;
    QString m_lastNotificationDeliveryStatus = QStringLiteral("No real notifications sent yet");
    QString m_launchAtLoginStatus = QStringLiteral("Unknown");

    // Bookkeeping of the background work.
    std::stop_source m_lifetime;
    int m_runningTasks = 0;
    std::shared_ptr<ModelTask> m_refreshLoop;
    std::shared_ptr<ModelTask> m_slackPollingLoop;
    std::shared_ptr<ModelTask> m_googleChatPollingLoop;
    std::shared_ptr<ModelTask> m_environmentPollingLoop;
    QHash<NotificationSource, std::shared_ptr<ModelTask>> m_notificationDeliveryTasks;
    QHash<NotificationSource, QSet<QString>> m_pendingNotificationItemIDs;
    QHash<NotificationSource, Timestamp> m_pendingNotificationQueuedAt;
    QHash<NotificationSource, qint64> m_estimatedPollRequestCosts;
    QHash<GitHubNotificationPollScope, qint64> m_estimatedGitHubScopeCosts;
    QSet<QString> m_previousUnreadIDs;
    bool m_didStart = false;
    int m_stateResetGeneration = 0;

signals:
    // Every task of the model has ended.
    void tasksDrained();
};

} // namespace tarnwhistle
