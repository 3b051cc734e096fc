#pragma once

#include "Auth/DeviceFlowAuthenticator.h"
#include "Cache/SQLiteNotificationStore.h"
#include "GitHub/GitHubAPIClient.h"
#include "Model/AppModelServices.h"
#include "Model/ChatSourceHost.h"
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
#include "Models/GitHubAccount.h"
#include "Models/GitHubEnvironment.h"
#include "Models/GitHubNotificationPollScope.h"
#include "Models/GoogleChatSettings.h"
#include "Models/NotificationItem.h"
#include "Models/RateLimit.h"
#include "Models/SlackAccount.h"
#include "Models/SlackSettings.h"
#include "Notifications/NotificationClassifier.h"
#include "Notifications/NotificationReconciler.h"
#include "Platform/NotificationPresenting.h"
#include "Platform/WebAuthenticationPrompt.h"
#include "Support/UserSettings.h"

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

class DesktopActions;
class LaunchCrashReporting;

// One repository whose environment data could not be processed, as the diagnostics list it.
struct EnvironmentProcessingFailure {
    QUuid id;
    QString repositoryFullName;
    QString message;
    Timestamp occurredAt;

    bool operator==(const EnvironmentProcessingFailure&) const = default;
};

using EnvironmentNamesByRepository = QMap<QString, QList<QString>>;

// A monitored repository that GitHub would not let the last polls read, and why, in words.
struct UnreadableRepository {
    QString repositoryFullName;
    QString reason;

    bool operator==(const UnreadableRepository&) const = default;
};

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
                 private ChatSourceHost,
                 private SettingsModelHost,
                 private NotificationDeliveryHost,
                 private InboxStateHost,
                 private PollSchedulerHost {
    Q_OBJECT
    Q_PROPERTY(std::optional<GitHubAccount> account READ account NOTIFY accountChanged)
    Q_PROPERTY(QList<GitHubRepository> availableRepositories READ availableRepositories NOTIFY
            availableRepositoriesChanged)
    Q_PROPERTY(QList<GitHubEnvironmentRow> environmentRows READ environmentRows NOTIFY environmentRowsChanged)
    Q_PROPERTY(EnvironmentNamesByRepository environmentNamesByRepositoryID READ environmentNamesByRepositoryID
            NOTIFY environmentNamesByRepositoryIDChanged)
    Q_PROPERTY(QSet<QString> loadingEnvironmentRepositoryIDs READ loadingEnvironmentRepositoryIDs NOTIFY
            loadingEnvironmentRepositoryIDsChanged)
    Q_PROPERTY(QList<EnvironmentProcessingFailure> environmentProcessingFailures READ
            environmentProcessingFailures NOTIFY environmentProcessingFailuresChanged)
    Q_PROPERTY(QList<UnreadableRepository> unreadableRepositories READ unreadableRepositories NOTIFY
            unreadableRepositoriesChanged)
    Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY isRefreshingChanged)
    Q_PROPERTY(
        bool isRefreshingEnvironments READ isRefreshingEnvironments NOTIFY isRefreshingEnvironmentsChanged)
    Q_PROPERTY(bool isLoggingIn READ isLoggingIn NOTIFY isLoggingInChanged)
    Q_PROPERTY(std::optional<DeviceAuthorization> deviceAuthorization READ deviceAuthorization NOTIFY
            deviceAuthorizationChanged)
    Q_PROPERTY(QString lastEnvironmentRefreshStatus READ lastEnvironmentRefreshStatus NOTIFY
            lastEnvironmentRefreshStatusChanged)

public:
    // Opens the store (or, failing that, one in memory) and loads what the last run left behind;
    // nothing talks to a service until `start()`. Throws AppModelStoreError when there is no store
    // at all.
    explicit AppModel(AppModelServices services, QObject* parent = nullptr);
    ~AppModel() override;

    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    const std::optional<GitHubAccount>& account() const { return m_account; }
    const QList<GitHubRepository>& availableRepositories() const { return m_availableRepositories; }
    const QList<GitHubEnvironmentRow>& environmentRows() const { return m_environmentRows; }
    const EnvironmentNamesByRepository& environmentNamesByRepositoryID() const
    {
        return m_environmentNamesByRepositoryID;
    }
    const QSet<QString>& loadingEnvironmentRepositoryIDs() const { return m_loadingEnvironmentRepositoryIDs; }
    const QList<EnvironmentProcessingFailure>& environmentProcessingFailures() const
    {
        return m_environmentProcessingFailures;
    }
    // In the order of the saved repository list; each repository once.
    const QList<UnreadableRepository>& unreadableRepositories() const { return m_unreadableRepositories; }
    bool isRefreshing() const { return m_isRefreshing; }
    bool isRefreshingEnvironments() const { return m_isRefreshingEnvironments; }
    bool isLoggingIn() const { return m_isLoggingIn; }
    const std::optional<DeviceAuthorization>& deviceAuthorization() const { return m_deviceAuthorization; }
    const QString& lastEnvironmentRefreshStatus() const { return m_lastEnvironmentRefreshStatus; }

    // The sources, each with its own properties and operations.
    SlackSource& slack() { return *m_slack; }
    const SlackSource& slack() const { return *m_slack; }
    GoogleChatSource& googleChat() { return *m_googleChat; }
    const GoogleChatSource& googleChat() const { return *m_googleChat; }
    // The settings the settings window edits, and the delivery of new items with its permission.
    SettingsModel& settingsModel() { return *m_settingsModel; }
    const SettingsModel& settingsModel() const { return *m_settingsModel; }
    NotificationDelivery& delivery() { return *m_delivery; }
    const NotificationDelivery& delivery() const { return *m_delivery; }
    // The inbox with its status and error lines, and the loops that keep it polled.
    InboxState& inbox() { return *m_inbox; }
    const InboxState& inbox() const { return *m_inbox; }
    PollScheduler& polls() { return *m_polls; }
    const PollScheduler& polls() const { return *m_polls; }

    // Derived state, computed on each read.
    QList<RepositorySelection> monitoredRepositories() const;
    QList<RepositorySelection> environmentMonitoredRepositories() const;
    bool hasGitHubToken() const;
    bool hasConnectedSource() const;

    // Starts the start-up work and the poll loops; only the first call does anything.
    void start();
    // Asks every task to stop and completes when none is left running.
    QCoro::Task<> shutdown();

    // One GitHub poll; with `forceGitHubScopes` every scope is fetched whatever its checkpoint
    // says. Does nothing while a GitHub poll runs.
    QCoro::Task<> refresh(bool forceGitHubScopes = true);
    // The GitHub, Slack and Google Chat polls one after the other.
    QCoro::Task<> refreshAll(QString reason);
    // Fetches the repositories the GitHub sign-in reaches and merges them into the selections.
    QCoro::Task<> loadRepositories();

    // Reset, sign-out and clearing. The resets never fail: their outcome is the status line.
    // Signs GitHub out and restores the built-in registration; the other sources go on.
    void resetGitHubAppSettings();
    // Returns the application to its first launch without quitting.
    void resetToDefaults();
    // Forgets what was learned from the services and the inbox; keeps the settings and tokens.
    void clearCache();

    // The text shown for a failed piece of GitHub work.
    QString gitHubErrorDescription(const std::exception& error) const;

    // ---- Environments and the GitHub sign-in --------------------------------------------------
    // (the environment matrix and signing in to GitHub)

    // Fetches the matrix of every repository that monitors environments; `silently` keeps the
    // status line as it is when rows are already shown. Does nothing while a refresh runs.
    QCoro::Task<> refreshEnvironments(bool silently);
    // Fetches the names of one repository's environments, for choosing which to show.
    QCoro::Task<> loadRepositoryEnvironmentNames(GitHubRepository repository);
    // `repositoryID` is the repository's lower-cased full name.
    void setRepositoryEnvironmentMonitoring(QString repositoryID, bool enabled);
    void updateRepositoryEnvironmentNames(QString repositoryID, QList<QString> names);

    // Starts a GitHub device-flow sign-in, replacing one that runs.
    void login();
    void cancelLogin();
    // Puts the pending code on the clipboard and opens GitHub's page for entering it.
    void copyDeviceCode();
    // Opens the GitHub App's installation page in the browser.
    void openInstallPage();
    void logout();

signals:
    void accountChanged();
    void availableRepositoriesChanged();
    void environmentRowsChanged();
    void environmentNamesByRepositoryIDChanged();
    void loadingEnvironmentRepositoryIDsChanged();
    void environmentProcessingFailuresChanged();
    void unreadableRepositoriesChanged();
    void isRefreshingChanged();
    void isRefreshingEnvironmentsChanged();
    void isLoggingInChanged();
    void deviceAuthorizationChanged();
    void lastEnvironmentRefreshStatusChanged();

private:
    struct GitHubWorkGeneration {
        int app = 0;
        int gitHub = 0;
        bool operator==(const GitHubWorkGeneration&) const = default;
    };

    template <class T, class Signal> void assign(T& field, T value, Signal changed)
    {
        if (field == value) {
            return;
        }
        field = std::move(value);
        emit(this->*changed)();
    }
    void setAccount(std::optional<GitHubAccount> value)
    {
        assign(m_account, std::move(value), &AppModel::accountChanged);
        // Signed out, nothing is read, and nothing is unreadable either.
        publishUnreadableRepositories();
    }
    void setAvailableRepositories(QList<GitHubRepository> value)
    {
        assign(m_availableRepositories, std::move(value), &AppModel::availableRepositoriesChanged);
    }
    void setRateLimitSnapshot(RateLimitSnapshot value) { m_inbox->setRateLimitSnapshot(std::move(value)); }
    void setEnvironmentRows(QList<GitHubEnvironmentRow> value)
    {
        assign(m_environmentRows, std::move(value), &AppModel::environmentRowsChanged);
    }
    void setEnvironmentNamesByRepositoryID(EnvironmentNamesByRepository value)
    {
        assign(m_environmentNamesByRepositoryID, std::move(value),
            &AppModel::environmentNamesByRepositoryIDChanged);
    }
    void setLoadingEnvironmentRepositoryIDs(QSet<QString> value)
    {
        assign(m_loadingEnvironmentRepositoryIDs, std::move(value),
            &AppModel::loadingEnvironmentRepositoryIDsChanged);
    }
    void setEnvironmentProcessingFailures(QList<EnvironmentProcessingFailure> value)
    {
        assign(m_environmentProcessingFailures, std::move(value),
            &AppModel::environmentProcessingFailuresChanged);
    }
    void setUnreadableRepositories(QList<UnreadableRepository> value)
    {
        assign(m_unreadableRepositories, std::move(value), &AppModel::unreadableRepositoriesChanged);
    }
    void setIsRefreshing(bool value)
    {
        assign(m_isRefreshing, std::move(value), &AppModel::isRefreshingChanged);
    }
    void setIsRefreshingEnvironments(bool value)
    {
        assign(m_isRefreshingEnvironments, std::move(value), &AppModel::isRefreshingEnvironmentsChanged);
    }
    void setIsLoggingIn(bool value)
    {
        assign(m_isLoggingIn, std::move(value), &AppModel::isLoggingInChanged);
    }
    void setStatusMessage(QString value) { m_inbox->setStatusMessage(std::move(value)); }
    void setLastError(std::optional<QString> value) { m_inbox->setLastError(std::move(value)); }
    void setDeviceAuthorization(std::optional<DeviceAuthorization> value)
    {
        assign(m_deviceAuthorization, std::move(value), &AppModel::deviceAuthorizationChanged);
    }
    void setLastEnvironmentRefreshStatus(QString value)
    {
        assign(
            m_lastEnvironmentRefreshStatus, std::move(value), &AppModel::lastEnvironmentRefreshStatusChanged);
    }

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
    void loadCachedState(bool updatePreviousUnreadIDs) { m_inbox->loadCachedState(updatePreviousUnreadIDs); }
    void loadAPICallDiagnostics() { m_inbox->loadAPICallDiagnostics(); }
    void mergeEnvironmentNames(const QList<GitHubEnvironmentRow>& rows);
    void loadCachedEnvironmentSnapshotIfFresh(Timestamp now);
    bool tokenIsUsable(TokenStore& store) const override;

    // Tasks.
    std::shared_ptr<ModelTask> startTask(std::function<QCoro::Task<>(std::stop_token)> body);
    QCoro::Task<> tracked(QCoro::Task<> work);
    GitHubWorkGeneration gitHubGeneration() const
    {
        return {m_stateResetGeneration, m_gitHubStateGeneration};
    }
    bool isCurrent(GitHubWorkGeneration noted, const std::stop_token& stop) const;
    bool isCurrent(int notedStateResetGeneration, const std::stop_token& stop) const;

    // Start-up and loops.
    QCoro::Task<> runStartup(std::stop_token stop);

    // What the GitHub work reaches of the inbox and the loops, until it reaches them itself.
    QList<GitHubNotificationPollScope> gitHubScopesDue(
        const GitHubPollCheckpoint& checkpoint, Timestamp now, bool force)
    {
        return m_polls->gitHubScopesDue(checkpoint, now, force);
    }
    void reloadAfterFailedPoll(
        const char* sourceName, const std::function<RateLimitSnapshot()>& readRateLimits)
    {
        m_inbox->reloadAfterFailedPoll(sourceName, readRateLimits);
    }
    void settlePollError(PollErrorArea area, std::optional<QString> error)
    {
        m_inbox->settlePollError(area, std::move(error));
    }
    void forgetPollErrors(std::initializer_list<PollErrorArea> areas) { m_inbox->forgetPollErrors(areas); }
    void recordGitHubScopeCost(GitHubNotificationPollScope scope, qint64 previousTotal,
        const std::optional<RateLimitSnapshot>& previousRateLimitSnapshot)
    {
        m_polls->recordGitHubScopeCost(scope, previousTotal, previousRateLimitSnapshot);
    }
    QString gitHubRateLimitAPIName() const { return m_polls->gitHubRateLimitAPIName(); }
    qint64 apiCallTotal(NotificationSource source) { return m_polls->apiCallTotal(source); }
    QCoro::Task<> runGuardedPoll(GuardedPoll poll) { return m_polls->runGuardedPoll(std::move(poll)); }
    QCoro::Task<> storePollResult(QList<NotificationItem> classified, QSet<QString> staleIDs)
    {
        return m_inbox->storePollResult(std::move(classified), std::move(staleIDs));
    }
    void advanceCursor(const QList<NotificationItem>& classifiedItems)
    {
        m_inbox->advanceCursor(classifiedItems);
    }
    QString updatedStatus() const { return m_inbox->updatedStatus(); }

    // The GitHub poll.
    QCoro::Task<> pollGitHub(bool forceGitHubScopes, std::stop_token stop);
    QCoro::Task<> runGitHubPoll(bool forceGitHubScopes, GitHubWorkGeneration noted, std::stop_token stop);
    QCoro::Task<> finishGitHubPollWithoutToken(QSet<QString> startingUnreadIDs);
    void failGitHubPoll(const std::exception& error, GitHubWorkGeneration noted, const std::stop_token& stop);
    QHash<QString, QList<QString>> repositoryBranchGlobs() const;
    // Takes the repositories each scope in `failuresByScope` could not read, replacing what that
    // scope reported before; the other scope's stand.
    void takeRepositoryFailures(
        const QHash<GitHubNotificationPollScope, QList<RepositoryPollFailure>>& failuresByScope);
    // `unreadableRepositories` from the failures kept, for the repositories still monitored; none,
    // and none kept, without a GitHub account.
    void publishUnreadableRepositories();
    // Drops the environment snapshot and the GitHub checkpoint of a signed-out account.
    void clearStoredGitHubState();
    // The warning line that names them.
    QString unreadableRepositoriesText() const;
    QCoro::Task<> loadRepositories(std::stop_token stop);
    void mergeRepositories(const QList<GitHubRepository>& repositories);

    // Environment work; the loops and the start-up call these.
    QCoro::Task<> refreshEnvironments(bool silently, std::stop_token stop);

    // What the chat polls ask of the model; the inbox and the loops serve them.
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
    RateLimitSnapshot storedRateLimitSnapshotOrModel() override
    {
        return m_inbox->storedRateLimitSnapshotOrModel();
    }
    RateLimitSnapshot shownRateLimitSnapshot() const override { return m_inbox->rateLimitSnapshot(); }
    QList<APICallCounter> shownAPICallCounters() const override { return m_inbox->apiCallCounters(); }

    // ---- Environments and the GitHub sign-in (private) ----------------------------------------
    // (their steps)

    QCoro::Task<> loadRepositoryEnvironmentNames(GitHubRepository repository, std::stop_token stop);
    // Takes over a fetched matrix, saying how it went on the status line when the refresh
    // `announced` itself there; a failure to read the rate limits afterwards is returned, to be
    // reported as the refresh's failure.
    std::exception_ptr takeEnvironmentRows(QList<GitHubEnvironmentRow> rows, bool announced);
    void failEnvironmentRefresh(const std::exception& error, bool silently);
    void recordEnvironmentProcessingFailures(const QList<GitHubEnvironmentRow>& rows);
    void recordEnvironmentProcessingFailure(const QString& repositoryFullName, const QString& message);
    // Keeps the matrix in the store for the next launch; false (with `lastError` set) when the
    // store refused.
    bool saveCachedEnvironmentSnapshot(Timestamp fetchedAt);
    // Takes a repository's rows and environment names out of the matrix, and the snapshot with
    // them, so the next launch does not bring them back. `repositoryID` is the lower-cased full name.
    void forgetRepositoryEnvironments(const QString& repositoryID);
    // The client's rate limits, or the ones already shown when they cannot be read.
    void refreshRateLimitSnapshotFromClient();

    DeviceFlowAuthenticator& deviceFlow();
    // Whether the sign-in `attempt` begun at `noted` may still change the model: no newer
    // sign-in, cancel, reset or stop came since.
    bool isCurrentSignIn(quint64 attempt, GitHubWorkGeneration noted, const std::stop_token& stop) const;
    QCoro::Task<> runGitHubSignIn(
        AuthSettings settings, GitHubWorkGeneration noted, quint64 attempt, std::stop_token stop);
    QCoro::Task<> signInWithDeviceFlow(
        AuthSettings settings, GitHubWorkGeneration noted, quint64 attempt, std::stop_token stop);
    QCoro::Task<> completeGitHubSignIn(AuthSettings settings, AuthToken token, GitHubWorkGeneration noted,
        quint64 attempt, std::stop_token stop);
    void failGitHubSignIn(const std::exception& error, GitHubWorkGeneration noted, quint64 attempt,
        const std::stop_token& stop);

    std::unique_ptr<DeviceFlowAuthenticator> m_deviceFlow;
    std::shared_ptr<ModelTask> m_loginTask;
    // Raised by every sign-in and cancel, so that an attempt left behind never touches the model.
    quint64 m_loginAttempt = 0;

    // ---- Settings and delivery (private) ------------------------------------------------------
    // (what they ask of the model)

    void settingsDidChange() override
    {
        // A repository that is no longer monitored is nobody's concern.
        publishUnreadableRepositories();
    }
    void repositoryMonitoringDidEnd(const QString& repositoryID) override
    {
        forgetRepositoryEnvironments(repositoryID);
    }
    void notificationPreferenceDidChange(NotificationSource source) override
    {
        m_delivery->notificationPreferenceDidChange(source);
    }
    const UserSettings& deliverySettings() const override { return m_settingsModel->settings(); }
    int inboxUnreadCount() const override { return m_inbox->unreadCount(); }
    QSet<QString> unreadIDs() const { return m_inbox->unreadIDs(); }
    int unreadCount() const { return m_inbox->unreadCount(); }

    // Services, in the order they are made.
    AppModelServices m_services;
    Clock& m_clock;
    NotificationPresenting& m_notifications;
    LaunchCrashReporting& m_crashReporter;
    DesktopActions& m_desktop;
    ReleaseNotesUpdateTracker m_releaseNotesUpdateTracker;
    std::unique_ptr<SettingsModel> m_settingsModel;
    std::unique_ptr<SQLiteNotificationStore> m_cacheStore;
    std::unique_ptr<GitHubAPIClient> m_client;
    std::unique_ptr<SlackSource> m_slack;
    std::unique_ptr<GoogleChatSource> m_googleChat;
    std::unique_ptr<InboxState> m_inbox;
    std::unique_ptr<PollScheduler> m_polls;
    std::unique_ptr<NotificationDelivery> m_delivery;
    const NotificationClassifier m_classifier{};
    const NotificationReconciler m_reconciler{};

    // Observable state.
    std::optional<GitHubAccount> m_account;
    QList<GitHubRepository> m_availableRepositories;
    QList<GitHubEnvironmentRow> m_environmentRows;
    EnvironmentNamesByRepository m_environmentNamesByRepositoryID;
    QSet<QString> m_loadingEnvironmentRepositoryIDs;
    QList<EnvironmentProcessingFailure> m_environmentProcessingFailures;
    QList<UnreadableRepository> m_unreadableRepositories;
    // What each GitHub scope last found it could not read; kept while a scope is not due.
    QHash<GitHubNotificationPollScope, QList<RepositoryPollFailure>> m_repositoryFailuresByScope;
    bool m_isRefreshing = false;
    bool m_isRefreshingEnvironments = false;
    bool m_isLoggingIn = false;
    std::optional<DeviceAuthorization> m_deviceAuthorization;
    QString m_lastEnvironmentRefreshStatus = QStringLiteral("No environment refresh yet");

    // Bookkeeping of the background work.
    std::stop_source m_lifetime;
    int m_runningTasks = 0;
    bool m_didStart = false;
    int m_stateResetGeneration = 0;
    int m_gitHubStateGeneration = 0;

signals:
    // Every task of the model has ended.
    void tasksDrained();
};

} // namespace tarnwhistle
