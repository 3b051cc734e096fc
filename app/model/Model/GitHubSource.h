#pragma once

#include "Auth/DeviceFlowAuthenticator.h"
#include "GitHub/GitHubAPIClient.h"
#include "Model/GitHubRoundReads.h"
#include "Model/InboxState.h"
#include "Model/ModelTask.h"
#include "Model/ModelTasks.h"
#include "Model/PollErrors.h"
#include "Model/PollScheduler.h"
#include "Model/PropertyAssign.h"
#include "Model/SignOutForgetting.h"
#include "Model/SourceParts.h"
#include "Model/TokenReading.h"
#include "Models/GitHubAccount.h"
#include "Models/GitHubEnvironment.h"
#include "Models/GitHubNotificationPollScope.h"
#include "Models/GitHubPollCheckpoint.h"
#include "Models/GitHubRepository.h"
#include "Models/RateLimit.h"
#include "Models/RepositorySelection.h"
#include "Notifications/NotificationClassifier.h"
#include "Notifications/NotificationReconciler.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tarnwhistle {

class Clock;
class DesktopActions;
class HTTPDataLoading;
class PollMetadataStore;
class RateLimitLedger;
class TokenStore;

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

// GitHub as a source of the inbox: signing in through the device flow, the repositories the
// sign-in reaches, the poll of the monitored repositories scope by scope with the repositories
// it could not read, and the environment matrix with its snapshot. Owned by the app model; it
// works with the parts of the model it is given.
//
// Every property announces a change only when its value changes.
class GitHubSource : public QObject {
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
    Q_PROPERTY(std::optional<QString> signInError READ signInError NOTIFY signInErrorChanged)

public:
    // What the source is built on; every reference must outlive it.
    struct Services {
        // The parts of the model it works with.
        SourceParts parts;
        // What the sources say together, which only their owner knows: whether any is signed in
        // or has a token to sign in with, and whether the keyring did not answer for any login
        // slot, so that a token may be stored that nothing can read now.
        std::function<bool()> anySourceConnected;
        std::function<bool()> anyTokenUnreadable;
        Clock& clock;
        DesktopActions& desktop;
        TokenStore& tokenStore;
        PollMetadataStore& pollMetadata;
        RateLimitLedger& rateLimits;
        // The device flow's requests go through it, to GitHub's web host.
        HTTPDataLoading& dataLoader;
        QUrl webBase;
        std::unique_ptr<GitHubAPIClient> client;
    };

    explicit GitHubSource(Services services, QObject* parent = nullptr);
    ~GitHubSource() override;

    GitHubSource(const GitHubSource&) = delete;
    GitHubSource& operator=(const GitHubSource&) = delete;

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
    // Why the last sign-in started from the GitHub pane failed, for that pane to say; it goes with
    // the next sign-in, a cancel, a sign-out or a reset. The error line says it too.
    const std::optional<QString>& signInError() const { return m_signInError; }

    // Derived state, computed on each read.
    QList<RepositorySelection> monitoredRepositories() const;
    QList<RepositorySelection> environmentMonitoredRepositories() const;
    // A token is stored, or may be: its first read has not ended.
    bool hasToken() const;
    // What the GitHub slot holds: a usable token, none, no answer from the keyring, or nothing
    // known yet while its first read runs.
    TokenReading readToken() const;
    // A repository monitors environments and a token is stored: the matrix can be refreshed. The
    // cheap check comes first, so that nobody who watches no environment reads the keyring.
    bool hasEnvironmentsToRefresh() const;
    // Whether a poll can find anything: a readable token.
    SourceReadiness pollReadiness() const;
    // Whether a refresh of the environment matrix can find anything: a repository that monitors
    // environments, and a readable token.
    SourceReadiness environmentReadiness() const;

    // The text shown for a failed piece of GitHub work.
    QString errorDescription(const std::exception& error) const;

    // One GitHub poll; with `forceGitHubScopes` every scope is fetched whatever its checkpoint
    // says. Does nothing while a GitHub poll runs.
    QCoro::Task<> refresh(bool forceGitHubScopes = true);
    // The same, as the loops and the start-up run it: untracked, stopped by `stop`.
    QCoro::Task<> poll(bool forceGitHubScopes, std::stop_token stop);
    // Fetches the repositories the GitHub sign-in reaches and merges them into the selections.
    QCoro::Task<> loadRepositories();

    // Fetches the matrix of every repository that monitors environments; `silently` keeps the
    // status line as it is when rows are already shown. Does nothing while a refresh runs.
    QCoro::Task<> refreshEnvironments(bool silently);
    // The same, as the loops and the start-up run it: untracked, stopped by `stop`.
    QCoro::Task<> refreshEnvironments(bool silently, std::stop_token stop);
    // A refresh as its loop runs it: silently, and only while signed in with a repository that
    // monitors environments.
    QCoro::Task<> refreshEnvironmentsOnSchedule(std::stop_token stop);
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

    // ---- What the model's settings, start-up and resets ask of GitHub ------------------------

    // `unreadableRepositories` from the failures kept, for the repositories still monitored; none,
    // and none kept, without a GitHub account. The model runs it after every change of the
    // settings: a repository that is no longer monitored is nobody's concern.
    void publishUnreadableRepositories();
    // With no repository left that monitors environments, what the last refresh met no longer
    // stands.
    void forgetEnvironmentErrorWhenIdle();
    // Takes a repository's rows and environment names out of the matrix, and the snapshot with
    // them, so the next launch does not bring them back. `repositoryID` is the lower-cased full name.
    void forgetRepositoryEnvironments(const QString& repositoryID);
    // Shows the stored matrix when a token is stored and the snapshot is recent enough.
    void loadCachedEnvironmentSnapshotIfFresh(Timestamp now);
    // GitHub work begun before drops its results: the sign-in is being reset or signed out.
    void invalidateWork();
    // After the sign-in was reset and its tokens erased: no account, repositories, matrix,
    // pending code, stored GitHub state or running work.
    void clearSignedOutState();
    // Back to what a first launch shows; the reset has cancelled the work already.
    void clearState();
    // The matrix goes with the cache; the next refresh brings it back.
    void clearEnvironments();

signals:
    // A new sign-in is stored: the loops waiting for GitHub can poll it.
    void tokenSaved();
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
    void signInErrorChanged();

private:
    void setAccount(std::optional<GitHubAccount> value)
    {
        assignProperty(*this, m_account, std::move(value), &GitHubSource::accountChanged);
        // Signed out, nothing is read, and nothing is unreadable either.
        publishUnreadableRepositories();
    }
    void setAvailableRepositories(QList<GitHubRepository> value)
    {
        assignProperty(
            *this, m_availableRepositories, std::move(value), &GitHubSource::availableRepositoriesChanged);
    }
    void setEnvironmentRows(QList<GitHubEnvironmentRow> value)
    {
        assignProperty(*this, m_environmentRows, std::move(value), &GitHubSource::environmentRowsChanged);
    }
    void setEnvironmentNamesByRepositoryID(EnvironmentNamesByRepository value)
    {
        assignProperty(*this, m_environmentNamesByRepositoryID, std::move(value),
            &GitHubSource::environmentNamesByRepositoryIDChanged);
    }
    void setLoadingEnvironmentRepositoryIDs(QSet<QString> value)
    {
        assignProperty(*this, m_loadingEnvironmentRepositoryIDs, std::move(value),
            &GitHubSource::loadingEnvironmentRepositoryIDsChanged);
    }
    void setEnvironmentProcessingFailures(QList<EnvironmentProcessingFailure> value)
    {
        assignProperty(*this, m_environmentProcessingFailures, std::move(value),
            &GitHubSource::environmentProcessingFailuresChanged);
    }
    void setUnreadableRepositories(QList<UnreadableRepository> value)
    {
        assignProperty(
            *this, m_unreadableRepositories, std::move(value), &GitHubSource::unreadableRepositoriesChanged);
    }
    void setIsRefreshing(bool value)
    {
        assignProperty(*this, m_isRefreshing, std::move(value), &GitHubSource::isRefreshingChanged);
    }
    void setIsRefreshingEnvironments(bool value)
    {
        assignProperty(*this, m_isRefreshingEnvironments, std::move(value),
            &GitHubSource::isRefreshingEnvironmentsChanged);
    }
    void setIsLoggingIn(bool value)
    {
        assignProperty(*this, m_isLoggingIn, std::move(value), &GitHubSource::isLoggingInChanged);
    }
    void setDeviceAuthorization(std::optional<DeviceAuthorization> value)
    {
        assignProperty(
            *this, m_deviceAuthorization, std::move(value), &GitHubSource::deviceAuthorizationChanged);
    }
    void setLastEnvironmentRefreshStatus(QString value)
    {
        assignProperty(*this, m_lastEnvironmentRefreshStatus, std::move(value),
            &GitHubSource::lastEnvironmentRefreshStatusChanged);
    }

    void setSignInError(std::optional<QString> value)
    {
        assignProperty(*this, m_signInError, std::move(value), &GitHubSource::signInErrorChanged);
    }
    // A step of the sign-in failed: the pane and the error line say why.
    void showSignInError(const QString& error)
    {
        setSignInError(error);
        m_inbox.setLastError(error);
    }

    WorkGeneration generation() const { return m_work.generation(); }
    // No reset of the model, sign-out or reset of GitHub since `noted`, and no stop.
    bool isCurrent(WorkGeneration noted, const std::stop_token& stop) const
    {
        return m_work.isCurrent(noted, stop);
    }

    // What one poll reads before it fetches, and hands from step to step.
    struct GitHubPollRound {
        GitHubAccount account;
        // The inbox as the poll found it.
        QList<NotificationItem> existingItems;
        QSet<QString> startingUnreadIDs;
        PollCursor cursor;
        // The workflow runs owed when the poll began (see GitHubOwedWorkflowRuns).
        GitHubOwedWorkflowRuns owedRuns;
        RepositoryLookbacks lookbacks;
        // The checkpoint as this round saved it before each scope's fetch.
        GitHubPollCheckpoint checkpoint;
        // What the due scopes read, merged.
        NotificationPollInput input;
        // What the scopes that completed read, to be recorded once the items are stored.
        GitHubRoundReads reads;
    };
    // One scope's fetch: what it read, or the failure that stands for it with the repositories
    // the failure names, if it names any.
    struct GitHubScopeFetch {
        std::optional<NotificationPollInput> result;
        std::exception_ptr failure;
        std::optional<QList<RepositoryPollFailure>> failedRepositories;
    };
    // Where one scope's fetch began: when, the repositories it reads, and the API calls and rate
    // limits its cost is measured from.
    struct GitHubScopeStart {
        // By GitHub's clock as it stood then, and by elapsed time: the read is dated anew once
        // GitHub's answers told its time.
        Timestamp startedAt;
        MonotonicTime startedElapsed;
        QList<RepositorySelection> repositories;
        qint64 apiCallTotal = 0;
        std::optional<RateLimitSnapshot> rateLimits;
    };
    // What the due scopes failed at: the failure of the last scope that failed, and the
    // repositories each scope could not read.
    struct GitHubScopeFailures {
        std::exception_ptr lastError;
        QHash<GitHubNotificationPollScope, QList<RepositoryPollFailure>> repositories;
    };

    // The poll's steps.
    QCoro::Task<> runPoll(bool forceGitHubScopes, WorkGeneration noted, std::stop_token stop);
    // Fetches every due scope, keeping each one's checkpoint, cost and unreadable repositories;
    // throws what a scope met when none completed, and hands back nothing when the poll is no
    // longer current.
    QCoro::Task<std::optional<GitHubPollRound>> fetchDueScopes(
        GitHubPollRound round, bool forceGitHubScopes, WorkGeneration noted, std::stop_token stop);
    // Before a scope's fetch: marks its attempt in `checkpoint`, saves that, and notes what the
    // scope reads and what its cost is measured from.
    GitHubScopeStart startScope(
        GitHubNotificationPollScope scope, GitHubPollCheckpoint& checkpoint, bool forceGitHubScopes);
    // Takes what the scope begun at `start` fetched into `round`, or its failure into `failures`;
    // a scope that completed has its cost recorded.
    void takeScopeFetch(GitHubNotificationPollScope scope, const GitHubScopeStart& start,
        const GitHubScopeFetch& fetched, GitHubPollRound& round, GitHubScopeFailures& failures);
    // A scope whose only failures are default repositories hidden from this account (which are
    // left alone from then on) counts as read. `read` is the scope's checkpoint as the round began.
    QCoro::Task<GitHubScopeFetch> fetchScope(GitHubNotificationPollScope scope, GitHubPollRound round,
        QList<RepositorySelection> repositories, GitHubPollScopeCheckpoint read, WorkGeneration noted,
        std::stop_token stop);
    // Where each repository's events are read from, per scope.
    RepositoryLookbacks repositoryLookbacks(const GitHubPollCheckpoint& checkpoint, const PollCursor& cursor,
        const GitHubOwedWorkflowRuns& owedRuns) const;
    // The stored rate limits before a scope's fetch, to learn its cost; none when unreadable.
    std::optional<RateLimitSnapshot> storedRateLimitsBeforeScope();
    // Classifies, stores and shows what the scopes read, and hands the new items on.
    QCoro::Task<> takePollResult(GitHubPollRound round, WorkGeneration noted, std::stop_token stop);
    // Moves the checkpoint and the owed runs on by what a round read, once its items are stored;
    // a failure is logged and leaves them where they stood.
    void recordRoundReads(GitHubPollCheckpoint checkpoint, const GitHubRoundReads& reads,
        const GitHubOwedWorkflowRuns& owedRuns);
    // `statusBefore` is what the status line said before the poll began.
    QCoro::Task<> finishPollWithoutToken(TokenReading token, QString statusBefore);
    void failPoll(const std::exception& error, WorkGeneration noted, const std::stop_token& stop);
    QHash<QString, QList<QString>> repositoryBranchGlobs() const;
    // The reads the store keeps apart from the checkpoint; none when they cannot be read.
    GitHubRepositoryReads keptRepositoryReads();
    // The repositories' own failures when every monitored repository of a scope failed so.
    static std::optional<QList<RepositoryPollFailure>> repositoryFailuresOf(
        const std::exception_ptr& failure);
    // Unticks, once and silently, each default repository among `failures` that GitHub does not
    // show this account and that the user never ticked or unticked; true when that accounts for
    // every failure.
    bool leaveHiddenDefaultRepositories(const QList<RepositoryPollFailure>& failures);
    // `failures`, of a poll of `scope` that read `read` alone (the repositories an earlier poll left
    // to it), with what the scope reported before of the repositories it did not read.
    QList<RepositoryPollFailure> failuresBeside(GitHubNotificationPollScope scope,
        QList<RepositoryPollFailure> failures, const QList<RepositorySelection>& read) const;
    // Takes the repositories each scope in `failuresByScope` could not read, replacing what that
    // scope reported before; the other scope's stand.
    void takeRepositoryFailures(
        const QHash<GitHubNotificationPollScope, QList<RepositoryPollFailure>>& failuresByScope);
    // Drops the environment snapshot, and what the polls read for a signed-out account and the waits
    // GitHub asked of it; what could not be forgotten comes back (see SignOutForgetting).
    std::optional<QString> clearStoredState();
    // The warning line that names them.
    QString unreadableRepositoriesText() const;
    QCoro::Task<> loadRepositories(std::stop_token stop);
    void mergeRepositories(const QList<GitHubRepository>& repositories);

    // The environment matrix's steps.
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
    void mergeEnvironmentNames(const QList<GitHubEnvironmentRow>& rows);
    // The client's rate limits, or the ones already shown when they cannot be read.
    void refreshRateLimitSnapshotFromClient();

    // The sign-in's steps.
    DeviceFlowAuthenticator& deviceFlow();
    // Whether the sign-in `attempt` begun at `noted` may still change the model: no newer
    // sign-in, cancel, reset or stop came since.
    bool isCurrentSignIn(quint64 attempt, WorkGeneration noted, const std::stop_token& stop) const;
    QCoro::Task<> runSignIn(
        AuthSettings settings, WorkGeneration noted, quint64 attempt, std::stop_token stop);
    QCoro::Task<> signInWithDeviceFlow(
        AuthSettings settings, WorkGeneration noted, quint64 attempt, std::stop_token stop);
    QCoro::Task<> completeSignIn(
        AuthSettings settings, AuthToken token, WorkGeneration noted, quint64 attempt, std::stop_token stop);
    void failSignIn(
        const std::exception& error, WorkGeneration noted, quint64 attempt, const std::stop_token& stop);

    ModelTasks& m_tasks;
    SettingsModel& m_settings;
    InboxState& m_inbox;
    NotificationDelivery& m_delivery;
    PollScheduler& m_polls;
    SourceAccounts& m_accounts;
    const std::function<bool()> m_anySourceConnected;
    const std::function<bool()> m_anyTokenUnreadable;
    Clock& m_clock;
    DesktopActions& m_desktop;
    TokenStore& m_tokenStore;
    PollMetadataStore& m_pollMetadata;
    RateLimitLedger& m_rateLimits;
    HTTPDataLoading& m_dataLoader;
    const QUrl m_webBase;
    std::unique_ptr<GitHubAPIClient> m_client;
    const NotificationClassifier m_classifier{};
    const NotificationReconciler m_reconciler{};

    std::unique_ptr<DeviceFlowAuthenticator> m_deviceFlow;
    std::shared_ptr<ModelTask> m_loginTask;
    // Raised by every sign-in and cancel, so that an attempt left behind never touches the model.
    quint64 m_loginAttempt = 0;
    // Ended by every sign-out and every reset of the GitHub sign-in.
    SourceWork m_work{m_tasks};
    SignOutForgetting m_forgetting{m_pollMetadata, NotificationSource::github, m_accounts};
    // What each GitHub scope last found it could not read; kept while a scope is not due.
    QHash<GitHubNotificationPollScope, QList<RepositoryPollFailure>> m_repositoryFailuresByScope;

    std::optional<GitHubAccount> m_account;
    QList<GitHubRepository> m_availableRepositories;
    QList<GitHubEnvironmentRow> m_environmentRows;
    EnvironmentNamesByRepository m_environmentNamesByRepositoryID;
    QSet<QString> m_loadingEnvironmentRepositoryIDs;
    QList<EnvironmentProcessingFailure> m_environmentProcessingFailures;
    QList<UnreadableRepository> m_unreadableRepositories;
    bool m_isRefreshing = false;
    bool m_isRefreshingEnvironments = false;
    bool m_isLoggingIn = false;
    std::optional<DeviceAuthorization> m_deviceAuthorization;
    QString m_lastEnvironmentRefreshStatus = QStringLiteral("No environment refresh yet");
    std::optional<QString> m_signInError;
};

} // namespace tarnwhistle
