#pragma once

#include "Cache/SQLiteNotificationStore.h"
#include "Model/AppModelServices.h"
#include "Model/ChatSourceHost.h"
#include "Model/GitHubSource.h"
#include "Model/GitHubSourceHost.h"
#include "Model/GoogleChatSource.h"
#include "Model/InboxState.h"
#include "Model/ModelTask.h"
#include "Model/NotificationDelivery.h"
#include "Model/PollErrors.h"
#include "Model/PollScheduler.h"
#include "Model/ReleaseNotesUpdateTracker.h"
#include "Model/SettingsModel.h"
#include "Model/SlackSource.h"
#include "Models/APICallLog.h"
#include "Models/GitHubNotificationPollScope.h"
#include "Models/NotificationItem.h"
#include "Models/RateLimit.h"
#include "Platform/NotificationPresenting.h"
#include "Support/UserSettings.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tarnwhistle {

class DesktopActions;
class LaunchCrashReporting;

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
class AppModel : public QObject,
                 private GitHubSourceHost,
                 private SettingsModelHost,
                 private NotificationDeliveryHost,
                 private InboxStateHost,
                 private PollSchedulerHost {
    Q_OBJECT

public:
    // Opens the store (or, failing that, one in memory) and loads what the last run left behind;
    // nothing talks to a service until `start()`. Throws AppModelStoreError when there is no store
    // at all.
    explicit AppModel(AppModelServices services, QObject* parent = nullptr);
    ~AppModel() override;

    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // The sources, each with its own properties and operations.
    SlackSource& slack() { return *m_slack; }
    const SlackSource& slack() const { return *m_slack; }
    GoogleChatSource& googleChat() { return *m_googleChat; }
    const GoogleChatSource& googleChat() const { return *m_googleChat; }
    // The sources, the settings the settings window edits, the delivery of new items with its
    // permission, the inbox with its status and error lines, and the loops that keep it polled.
    GitHubSource& github() { return *m_github; }
    const GitHubSource& github() const { return *m_github; }
    SettingsModel& settingsModel() { return *m_settingsModel; }
    const SettingsModel& settingsModel() const { return *m_settingsModel; }
    NotificationDelivery& delivery() { return *m_delivery; }
    const NotificationDelivery& delivery() const { return *m_delivery; }
    InboxState& inbox() { return *m_inbox; }
    const InboxState& inbox() const { return *m_inbox; }
    PollScheduler& polls() { return *m_polls; }
    const PollScheduler& polls() const { return *m_polls; }

    // Derived state, computed on each read.
    bool hasConnectedSource() const;
    // Whether the keyring did not answer for some source's login slot.
    bool hasUnreadableToken() const override;

    // Starts the start-up work and the poll loops; only the first call does anything.
    void start();
    // Asks every task to stop and completes when none is left running.
    QCoro::Task<> shutdown();

    // The GitHub, Slack and Google Chat polls one after the other.
    QCoro::Task<> refreshAll(QString reason);

    // Reset, sign-out and clearing. The resets never fail: their outcome is the status line.
    // Signs GitHub out and restores the built-in registration; the other sources go on.
    void resetGitHubAppSettings();
    // Returns the application to its first launch without quitting.
    void resetToDefaults();
    // Forgets what was learned from the services and the inbox; keeps the settings and tokens.
    void clearCache();

private:
    void setStatusMessage(QString value) { m_inbox->setStatusMessage(std::move(value)); }
    void setLastError(std::optional<QString> value) { m_inbox->setLastError(std::move(value)); }

    // Reset.
    // Erases each slot, going on past failures; throws AppResetError naming every one that failed.
    static void clearTokenStores(const QList<LabeledTokenStore>& stores);
    QList<LabeledTokenStore> authenticationStores() const;
    QList<LabeledTokenStore> gitHubAuthenticationStores() const;
    void clearAppUserDefaults();
    void clearModelState();

    // Construction and cached state.
    static std::unique_ptr<SQLiteNotificationStore> openStore(
        const AppModelServices& services, std::optional<QString>& fallbackMessage);

    // Tasks.
    std::shared_ptr<ModelTask> startTask(std::function<QCoro::Task<>(std::stop_token)> body);
    QCoro::Task<> tracked(QCoro::Task<> work);
    bool isCurrent(int notedStateResetGeneration, const std::stop_token& stop) const;

    // Start-up and loops.
    QCoro::Task<> runStartup(std::stop_token stop);

    // What the sources ask of the model; the inbox and the loops serve them.
    int resetGeneration() const override { return m_stateResetGeneration; }
    bool isCurrentWork(int noted, const std::stop_token& stop) const override
    {
        return isCurrent(noted, stop);
    }
    QList<NotificationItem> inboxItems() const override { return m_inbox->items(); }
    QSet<QString> inboxUnreadIDs() const override { return m_inbox->unreadIDs(); }
    QCoro::Task<> guardPoll(GuardedPoll poll) override { return m_polls->runGuardedPoll(std::move(poll)); }
    QCoro::Task<> storeChatPollResult(QList<NotificationItem> classified, QSet<QString> staleIDs) override
    {
        return m_inbox->storePollResult(std::move(classified), std::move(staleIDs));
    }
    void advanceChatCursor(const QList<NotificationItem>& classified) override
    {
        m_inbox->advanceCursor(classified);
    }
    void reloadAfterChatPoll() override { m_inbox->reloadAfterChatPoll(); }
    void reloadAfterFailedChatPoll(const char* sourceName) override
    {
        m_inbox->reloadAfterFailedPoll(sourceName, [this] { return m_cacheStore->loadRateLimitSnapshot(); });
    }
    void showInboxUpdated() override { m_inbox->setStatusMessage(m_inbox->updatedStatus()); }
    void showStatus(QString text) override { m_inbox->setStatusMessage(std::move(text)); }
    void settleChatPollError(PollErrorArea area, std::optional<QString> error) override
    {
        m_inbox->settlePollError(area, std::move(error));
    }
    QCoro::Task<> announceNewChatItems(QSet<QString> startingUnreadIDs) override
    {
        return m_delivery->announceNewItems(std::move(startingUnreadIDs));
    }
    const UserSettings& sourceSettings() const override { return m_settingsModel->settings(); }
    void publishSettings(UserSettings settings) override
    {
        m_settingsModel->setSettings(std::move(settings));
    }
    void saveSettings() override { m_settingsModel->saveSettings(); }
    void showError(std::optional<QString> error) override { m_inbox->setLastError(std::move(error)); }
    void forgetPollError(PollErrorArea area) override { m_inbox->forgetPollErrors({area}); }
    void reloadAPICallDiagnostics() override { m_inbox->loadAPICallDiagnostics(); }
    std::stop_token lifetimeToken() const override { return m_lifetime.get_token(); }
    QCoro::Task<> track(QCoro::Task<> work) override { return tracked(std::move(work)); }
    std::shared_ptr<ModelTask> startModelTask(std::function<QCoro::Task<>(std::stop_token)> body) override
    {
        return startTask(std::move(body));
    }

    // What the inbox asks of the model: the delivery's baseline of unread items.
    void replaceUnreadBaseline(QSet<QString> unreadIDs) override
    {
        m_delivery->setUnreadBaseline(std::move(unreadIDs));
    }

    // What the loops ask of the model: the polls they run and the inbox's rate limits and counters.
    QCoro::Task<> pollGitHubOnSchedule(std::stop_token stop) override;
    QCoro::Task<> pollSlackOnSchedule(std::stop_token stop) override;
    QCoro::Task<> pollGoogleChatOnSchedule(std::stop_token stop) override;
    QCoro::Task<> refreshEnvironmentsOnSchedule(std::stop_token stop) override;
    SourceReadiness sourceReadiness(NotificationSource source) const override;
    SourceReadiness environmentReadiness() const override;
    RateLimitSnapshot storedRateLimitSnapshotOrModel() override
    {
        return m_inbox->storedRateLimitSnapshotOrModel();
    }
    RateLimitSnapshot shownRateLimitSnapshot() const override { return m_inbox->rateLimitSnapshot(); }
    QList<APICallCounter> shownAPICallCounters() const override { return m_inbox->apiCallCounters(); }

    // What GitHub asks of the model beyond what the chat sources ask: the cadence's scopes and
    // costs, and the inbox's rate limits and error line.
    QList<GitHubNotificationPollScope> dueGitHubScopes(
        const GitHubPollCheckpoint& checkpoint, Timestamp now, bool force) override
    {
        return m_polls->gitHubScopesDue(checkpoint, now, force);
    }
    qint64 gitHubCallTotal() override { return m_polls->apiCallTotal(NotificationSource::github); }
    void learnGitHubScopeCost(GitHubNotificationPollScope scope, qint64 previousTotal,
        const std::optional<RateLimitSnapshot>& previousRateLimitSnapshot) override
    {
        m_polls->recordGitHubScopeCost(scope, previousTotal, previousRateLimitSnapshot);
    }
    RateLimitSnapshot storedOrShownRateLimitSnapshot() override
    {
        return m_inbox->storedRateLimitSnapshotOrModel();
    }
    QString gitHubRateLimitName() const override { return m_polls->gitHubRateLimitAPIName(); }
    void showRateLimitSnapshot(RateLimitSnapshot snapshot) override
    {
        m_inbox->setRateLimitSnapshot(std::move(snapshot));
    }
    void reloadInbox() override { m_inbox->loadCachedState(false); }
    bool inboxMatchesStore() override { return m_inbox->itemsMatchStore(); }
    void takeUnreadAsSeen() override { m_delivery->setUnreadBaseline(m_inbox->unreadIDs()); }
    void reloadAfterFailedGitHubPoll(std::function<RateLimitSnapshot()> readRateLimits) override
    {
        m_inbox->reloadAfterFailedPoll("GitHub", readRateLimits);
    }
    bool hasAnyConnectedSource() const override { return hasConnectedSource(); }
    QString shownStatus() const override { return m_inbox->statusMessage(); }
    void keepPollError(PollErrorArea area, QString error) override
    {
        m_inbox->notePollError(area, std::move(error));
    }
    void dropPollError(PollErrorArea area) override { m_inbox->dropPollError(area); }
    void forgetGitHubPollErrors() override
    {
        m_inbox->forgetPollErrors({PollErrorArea::gitHubPoll, PollErrorArea::environmentRefresh});
    }
    bool leaveUnchosenDefaultRepository(const QString& fullName) override
    {
        return m_settingsModel->leaveUnchosenDefaultRepository(fullName);
    }

    // ---- Settings and delivery (private) ------------------------------------------------------
    // (what they ask of the model)

    void settingsDidChange() override
    {
        // A repository that is no longer monitored is nobody's concern.
        m_github->publishUnreadableRepositories();
        forgetErrorsOfIdleAreas();
        // A channel, space or repository now watched gives a waiting loop something to poll.
        m_polls->sourcesChanged();
    }
    // An area left with nothing to poll no longer stands on what its last poll met.
    void forgetErrorsOfIdleAreas();
    void repositoryMonitoringDidEnd(const QString& repositoryID) override
    {
        m_github->forgetRepositoryEnvironments(repositoryID);
    }
    void notificationPreferenceDidChange(NotificationSource source) override
    {
        m_delivery->notificationPreferenceDidChange(source);
    }
    const UserSettings& deliverySettings() const override { return m_settingsModel->settings(); }
    int inboxUnreadCount() const override { return m_inbox->unreadCount(); }

    // Services, in the order they are made.
    AppModelServices m_services;
    Clock& m_clock;
    NotificationPresenting& m_notifications;
    LaunchCrashReporting& m_crashReporter;
    DesktopActions& m_desktop;
    ReleaseNotesUpdateTracker m_releaseNotesUpdateTracker;
    std::unique_ptr<SettingsModel> m_settingsModel;
    std::unique_ptr<SQLiteNotificationStore> m_cacheStore;
    std::unique_ptr<GitHubSource> m_github;
    std::unique_ptr<SlackSource> m_slack;
    std::unique_ptr<GoogleChatSource> m_googleChat;
    std::unique_ptr<InboxState> m_inbox;
    std::unique_ptr<PollScheduler> m_polls;
    std::unique_ptr<NotificationDelivery> m_delivery;

    // Bookkeeping of the background work.
    std::stop_source m_lifetime;
    int m_runningTasks = 0;
    bool m_didStart = false;
    int m_stateResetGeneration = 0;

signals:
    // Every task of the model has ended.
    void tasksDrained();
};

} // namespace tarnwhistle
