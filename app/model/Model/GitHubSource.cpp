// GitHub as a source: the poll (the due scopes, the classification and reconciliation of what
// they found, the store, the cursor, the status line and the hand-over of new items), the
// repositories it could not read, and what the model's resets ask of it. The sign-in, the
// environment matrix and the repository list have files of their own.

#include "Model/GitHubSource.h"

#include "Cache/PollMetadataStore.h"
#include "Cache/RateLimitLedger.h"
#include "Foundation/CancellationError.h"
#include "GitHub/GitHubRepositoryFailures.h"
#include "Model/GitHubErrorText.h"
#include "Model/InboxState.h"
#include "Model/ModelTasks.h"
#include "Model/NotificationDelivery.h"
#include "Model/PollCostRules.h"
#include "Model/PollScheduler.h"
#include "Model/SettingsModel.h"
#include "Notifications/NotificationRuleSupport.h"
#include "Notifications/RepositoryLookback.h"
#include "Platform/AppLogging.h"

#include <QLocale>

namespace tarnwhistle {

GitHubSource::GitHubSource(Services services, QObject* parent)
    : QObject(parent)
    , m_tasks(services.parts.tasks)
    , m_settings(services.parts.settings)
    , m_inbox(services.parts.inbox)
    , m_delivery(services.parts.delivery)
    , m_polls(services.parts.polls)
    , m_accounts(services.parts.accounts)
    , m_anySourceConnected(std::move(services.anySourceConnected))
    , m_anyTokenUnreadable(std::move(services.anyTokenUnreadable))
    , m_clock(services.clock)
    , m_desktop(services.desktop)
    , m_tokenStore(services.tokenStore)
    , m_pollMetadata(services.pollMetadata)
    , m_rateLimits(services.rateLimits)
    , m_dataLoader(services.dataLoader)
    , m_webBase(std::move(services.webBase))
    , m_client(std::move(services.client))
{
}

GitHubSource::~GitHubSource() = default;

SourceReadiness GitHubSource::pollReadiness() const
{
    return readinessOf(readToken());
}

QString GitHubSource::errorDescription(const std::exception& error) const
{
    return tarnwhistle::gitHubErrorDescription(error,
        m_account ? std::optional<QString>(m_account->login) : std::nullopt,
        m_polls.gitHubRateLimitAPIName());
}

QCoro::Task<> GitHubSource::refresh(bool forceGitHubScopes)
{
    return m_tasks.tracked(poll(forceGitHubScopes, m_tasks.lifetimeToken()));
}

QCoro::Task<> GitHubSource::poll(bool forceGitHubScopes, std::stop_token stop)
{
    if (m_isRefreshing) {
        co_return;
    }
    const WorkGeneration noted = generation();
    // Built apart from the await: g++ 12 destroys temporaries of an awaited call twice.
    GuardedPoll poll{NotificationSource::github, "GitHub", [this](bool busy) { setIsRefreshing(busy); },
        [this, noted] { return noted == generation(); },
        [this]() -> std::optional<RateLimitSnapshot> { return m_inbox.storedOrShownRateLimitSnapshot(); },
        [this, forceGitHubScopes, noted, stop] { return runPoll(forceGitHubScopes, noted, stop); },
        [this, noted, stop](const std::exception& error) { failPoll(error, noted, stop); }};
    QCoro::Task<> guarded = m_polls.runGuardedPoll(std::move(poll));
    co_await std::move(guarded);
}

QCoro::Task<> GitHubSource::runPoll(bool forceGitHubScopes, WorkGeneration noted, std::stop_token stop)
{
    // The poll begins with a clean line as far as GitHub is concerned; the other sources'
    // errors stand.
    m_inbox.settlePollError(PollErrorArea::gitHubPoll, std::nullopt);
    const QString statusBefore = m_inbox.statusMessage();
    m_inbox.setStatusMessage(QStringLiteral("Refreshing..."));

    const TokenReading token = readToken();
    if (!token.isUsable()) {
        m_repositoryFailuresByScope.clear();
        publishUnreadableRepositories();
        // Started apart from its await: g++ 12 destroys temporaries of an awaited call twice.
        QCoro::Task<> finishing = finishPollWithoutToken(token, statusBefore);
        co_await std::move(finishing);
        co_return;
    }
    m_forgetting.settleOwed();
    GitHubPollRound round;
    round.existingItems = m_inbox.items();
    round.startingUnreadIDs = m_inbox.unreadIDs();

    if (m_account) {
        round.account = *m_account;
    } else {
        round.account = co_await m_client->currentUser(m_settings.settings().auth, stop);
        if (!isCurrent(noted, stop)) {
            co_return;
        }
        setAccount(round.account);
    }

    if (m_settings.settings().repositories.isEmpty()) {
        co_await loadRepositories(stop);
        if (!isCurrent(noted, stop)) {
            co_return;
        }
    }

    QCoro::Task<std::optional<GitHubPollRound>> fetching
        = fetchDueScopes(std::move(round), forceGitHubScopes, noted, stop);
    const std::optional<GitHubPollRound> fetched = co_await std::move(fetching);
    if (!fetched) {
        co_return;
    }
    QCoro::Task<> taking = takePollResult(*fetched, noted, stop);
    co_await std::move(taking);
}

QCoro::Task<std::optional<GitHubSource::GitHubPollRound>> GitHubSource::fetchDueScopes(
    GitHubPollRound round, bool forceGitHubScopes, WorkGeneration noted, std::stop_token stop)
{
    round.cursor = m_pollMetadata.loadCursor();
    GitHubPollCheckpoint checkpoint = m_pollMetadata.loadGitHubPollCheckpoint();
    // A checkpoint cleared with the cache or at a sign-out forgot when the scopes ran, not which
    // repositories they read: a repository never read still looks back the whole way.
    keptRepositoryReads().fillIn(checkpoint);
    const QList<GitHubNotificationPollScope> scopes
        = m_polls.gitHubScopesDue(checkpoint, m_client->gitHubClock().now(), forceGitHubScopes);

    round.owedRuns = m_pollMetadata.loadOwedWorkflowRuns();
    round.lookbacks = repositoryLookbacks(checkpoint, round.cursor, round.owedRuns);

    GitHubScopeFailures failures;
    for (const GitHubNotificationPollScope scope : scopes) {
        // A reset cleared the checkpoint this round began with: nothing of it is written back.
        if (!isCurrent(noted, stop)) {
            break;
        }
        const GitHubScopeStart start = startScope(scope, checkpoint, forceGitHubScopes);
        QCoro::Task<GitHubScopeFetch> fetching
            = fetchScope(scope, round, start.repositories, checkpoint[scope], noted, stop);
        const GitHubScopeFetch fetched = co_await std::move(fetching);
        takeScopeFetch(scope, start, fetched, round, failures);
    }
    round.checkpoint = std::move(checkpoint);
    if (isCurrent(noted, stop)) {
        takeRepositoryFailures(failures.repositories);
    }
    if (round.input.completedScopes.isEmpty() && failures.lastError) {
        std::rethrow_exception(failures.lastError);
    }
    if (!isCurrent(noted, stop)) {
        co_return std::nullopt;
    }
    co_return round;
}

GitHubSource::GitHubScopeStart GitHubSource::startScope(
    GitHubNotificationPollScope scope, GitHubPollCheckpoint& checkpoint, bool forceGitHubScopes)
{
    GitHubScopeStart start;
    // A repository counts as read from when its own read began; none began before this.
    const Clock& gitHub = m_client->gitHubClock();
    start.startedAt = gitHub.now();
    start.startedElapsed = gitHub.monotonicNow();
    start.repositories = tarnwhistle::gitHubScopeRepositories(scope,
        m_polls.attemptsDatedByElapsedTime(checkpoint, start.startedAt), start.startedAt, forceGitHubScopes,
        m_settings.settings().repositories);
    checkpoint[scope].lastAttemptAt = start.startedAt;
    m_pollMetadata.saveGitHubPollCheckpoint(checkpoint);
    m_polls.noteGitHubScopeAttempt(scope, start.startedAt);
    start.apiCallTotal = m_polls.apiCallTotal(NotificationSource::github);
    start.rateLimits = storedRateLimitsBeforeScope();
    return start;
}

void GitHubSource::takeScopeFetch(GitHubNotificationPollScope scope, const GitHubScopeStart& start,
    const GitHubScopeFetch& fetched, GitHubPollRound& round, GitHubScopeFailures& failures)
{
    if (!fetched.result) {
        failures.lastError = fetched.failure;
        // Without repositories named, the failure is not about single repositories: what the
        // scope reported before stands.
        if (fetched.failedRepositories) {
            failures.repositories.insert(
                scope, failuresBeside(scope, *fetched.failedRepositories, start.repositories));
        }
        return;
    }
    round.input = round.input.merged(*fetched.result);
    failures.repositories.insert(
        scope, failuresBeside(scope, fetched.result->failedRepositories, start.repositories));
    // Its cost is a fact about the service, whatever came during the fetch; its success and its
    // reads move on only with the items they brought.
    m_polls.recordGitHubScopeCost(scope, start.apiCallTotal, start.rateLimits);
    round.reads.noteScopeRead(
        scope, m_client->gitHubClock().timeAt(start.startedElapsed), start.repositories, *fetched.result);
}

RepositoryLookbacks GitHubSource::repositoryLookbacks(const GitHubPollCheckpoint& checkpoint,
    const PollCursor& cursor, const GitHubOwedWorkflowRuns& owedRuns) const
{
    // A repository the scope has not read lately is searched back over the whole look-back: the
    // cursor only knows what the repositories polled until now brought.
    const Timestamp pollStart = m_client->gitHubClock().now();
    const QList<RepositorySelection>& repositories = m_settings.settings().repositories;
    return {repositoryEventStarts(checkpoint.state, GitHubNotificationPollScope::state, cursor, repositories,
                pollStart, rules::lookback),
        repositoryEventStarts(checkpoint.conversations, GitHubNotificationPollScope::conversations, cursor,
            repositories, pollStart, rules::lookback),
        workflowRunEventStarts(owedRuns, repositories, pollStart, rules::lookback)};
}

std::optional<RateLimitSnapshot> GitHubSource::storedRateLimitsBeforeScope()
{
    try {
        return m_rateLimits.loadRateLimitSnapshot();
    } catch (const std::exception& error) {
        qCDebug(lcApp) << "reading the rate limits before a GitHub scope failed:"
                       << localizedDescription(error);
        return std::nullopt;
    }
}

QCoro::Task<GitHubSource::GitHubScopeFetch> GitHubSource::fetchScope(GitHubNotificationPollScope scope,
    GitHubPollRound round, QList<RepositorySelection> repositories, GitHubPollScopeCheckpoint read,
    WorkGeneration noted, std::stop_token stop)
{
    GitHubScopeFetch fetched;
    // Made before the call: a temporary of a conditional inside the awaited expression is destroyed
    // twice by g++ 12.
    const RepositoryEventStarts starts = scope == GitHubNotificationPollScope::state
        ? round.lookbacks.workflowRunStarts()
        : round.lookbacks.conversations;
    try {
        QCoro::Task<NotificationPollInput> polling
            = m_client->pollNotifications(scope, round.account, repositories, m_settings.settings().filters,
                round.cursor, round.existingItems, read.lastSuccessfulAt, m_settings.settings().auth, stop,
                starts, read.unfinishedReads, round.owedRuns);
        fetched.result = co_await std::move(polling);
    } catch (...) {
        fetched.failure = std::current_exception();
    }
    if (!fetched.failure) {
        if (isCurrent(noted, stop)) {
            leaveHiddenDefaultRepositories(fetched.result->failedRepositories);
        }
        co_return fetched;
    }
    fetched.failedRepositories = repositoryFailuresOf(fetched.failure);
    if (!fetched.failedRepositories || !isCurrent(noted, stop)
        || !leaveHiddenDefaultRepositories(*fetched.failedRepositories)) {
        co_return fetched;
    }
    // Only default repositories the user never chose failed, GitHub does not show them to this
    // account, and they are left alone from now on: the scope read all there is.
    fetched.result = NotificationPollInput();
    fetched.result->completedScopes = {scope};
    fetched.result->failedRepositories = *fetched.failedRepositories;
    fetched.failure = nullptr;
    co_return fetched;
}

QCoro::Task<> GitHubSource::takePollResult(GitHubPollRound round, WorkGeneration noted, std::stop_token stop)
{
    const QHash<QString, QList<QString>> branchGlobs = repositoryBranchGlobs();
    const QList<NotificationItem> classified
        = m_classifier.classify(round.input, round.account, m_settings.settings().filters, round.cursor,
            branchGlobs, m_client->gitHubClock().now(), round.lookbacks);
    const QSet<QString> staleIDs = m_reconciler.staleItemIDs(round.existingItems, classified, round.input,
        round.account, m_settings.settings().filters, branchGlobs);
    // What the round read is recorded once what it brought is stored, and not before: a round
    // dropped on the way, or one whose items could not be stored, leaves every record where it
    // stood, and so does a round that a reset overtook.
    QCoro::Task<> stored = m_inbox.storePollResult(classified, staleIDs, [this, &round, noted, stop] {
        if (isCurrent(noted, stop)) {
            recordRoundReads(round.checkpoint, round.reads, round.owedRuns);
        }
    });
    co_await std::move(stored);
    if (!isCurrent(noted, stop)) {
        co_return;
    }

    // A kind's cursor moves no further than what every repository's read could see.
    QHash<NotificationKind, Timestamp> seenUntil;
    const QMap<GitHubNotificationPollScope, Timestamp> scopesSeenUntil = round.reads.seenUntil();
    for (const NotificationKind kind : allCases<NotificationKind>()) {
        const std::optional<GitHubNotificationPollScope> scope = rules::scopeOf(kind);
        if (scope && scopesSeenUntil.contains(*scope)) {
            seenUntil.insert(kind, scopesSeenUntil.value(*scope));
        }
    }
    m_inbox.advanceCursor(classified, m_client->gitHubClock().now(), seenUntil);
    m_inbox.loadCachedState(false);
    m_inbox.setRateLimitSnapshot(m_client->rateLimitSnapshot());
    if (m_anySourceConnected()) {
        m_inbox.setStatusMessage(m_inbox.updatedStatus());
    }
    co_await m_delivery.announceNewItems(round.startingUnreadIDs);
    // The other repositories' items are in; the ones GitHub would not show are named, and stay
    // named until a poll reads them. What the store or the delivery said meanwhile is more
    // pressing and keeps the line.
    if (!m_unreadableRepositories.isEmpty() && isCurrent(noted, stop)) {
        m_inbox.notePollError(PollErrorArea::gitHubPoll, unreadableRepositoriesText());
    }
}

void GitHubSource::recordRoundReads(
    GitHubPollCheckpoint checkpoint, const GitHubRoundReads& reads, const GitHubOwedWorkflowRuns& owedRuns)
{
    const GitHubOwedRunsChange owed = reads.applyTo(checkpoint, owedRuns, m_settings.settings().repositories,
        m_client->gitHubClock().now(), rules::lookback);
    try {
        // The runs are given up only once the reads that passed them are saved.
        if (!reads.isEmpty()) {
            m_pollMetadata.saveGitHubPollCheckpoint(checkpoint, owed.newlyOwed);
        }
        if (!owed.settled.isEmpty()) {
            m_pollMetadata.settleOwedWorkflowRuns(owed.settled);
        }
    } catch (const std::exception& error) {
        // The next round reads again from where the records stood, and brings nothing twice.
        qCDebug(lcApp) << "recording what the GitHub poll read failed:" << localizedDescription(error);
    }
}

QCoro::Task<> GitHubSource::finishPollWithoutToken(TokenReading token, QString statusBefore)
{
    // Without a token GitHub stores nothing: the items differ from the inbox's only where a chat
    // poll, an action, a sign-out's reset or another connection wrote since the inbox read them.
    // Unchanged, they hold nothing new, and neither reading them again nor comparing their unread
    // sets would tell more (the start's first poll is such a case, right after the start's read).
    const bool storeMayHaveChanged = !m_inbox.itemsMatchStore();
    const QSet<QString> startingUnreadIDs = storeMayHaveChanged ? m_inbox.unreadIDs() : QSet<QString>();
    const QList<NotificationItem> itemsBefore
        = storeMayHaveChanged ? m_inbox.items() : QList<NotificationItem>();
    // A token the keyring would not give may be stored: the loops read it again, and the user
    // is not asked to connect what may be connected.
    if (!m_anySourceConnected()) {
        m_inbox.setStatusMessage(
            m_anyTokenUnreadable() ? keyringUnreadableStatus() : QStringLiteral("Connect sources"));
    }
    if (token.isUnreadable()) {
        m_inbox.settlePollError(
            PollErrorArea::gitHubPoll, keyringUnreadableStatus() + QStringLiteral(": ") + token.failure);
    }
    m_inbox.loadCachedState(false);
    m_inbox.setRateLimitSnapshot(m_client->rateLimitSnapshot());
    if (m_anySourceConnected()) {
        // Only a reload that brought something new updated the inbox. Otherwise the line says
        // again what it said before this poll, unless another action or poll has spoken since:
        // "Updated" at this time would claim an update that did not happen, after the other
        // sources' polls may all have failed.
        if (storeMayHaveChanged && m_inbox.items() != itemsBefore) {
            m_inbox.setStatusMessage(m_inbox.updatedStatus());
        } else if (m_inbox.statusMessage() == QLatin1String("Refreshing...")) {
            m_inbox.setStatusMessage(statusBefore);
        }
    }
    if (storeMayHaveChanged) {
        co_await m_delivery.announceNewItems(startingUnreadIDs);
    } else {
        m_delivery.setUnreadBaseline(m_inbox.unreadIDs());
    }
}

void GitHubSource::failPoll(const std::exception& error, WorkGeneration noted, const std::stop_token& stop)
{
    if (isCancellation(error) || !isCurrent(noted, stop)) {
        return;
    }
    m_inbox.reloadAfterFailedPoll("GitHub", [this] { return m_client->rateLimitSnapshot(); });
    // Every repository failed on its own: saying which tells the user what to change.
    const bool namesRepositories
        = dynamic_cast<const GitHubRepositoriesFailedError*>(&error) && !m_unreadableRepositories.isEmpty();
    m_inbox.settlePollError(PollErrorArea::gitHubPoll,
        namesRepositories ? unreadableRepositoriesText() : errorDescription(error));
    m_inbox.setStatusMessage(QStringLiteral("Using cached data"));
}

GitHubRepositoryReads GitHubSource::keptRepositoryReads()
{
    try {
        return m_pollMetadata.loadGitHubRepositoryReads();
    } catch (const std::exception& error) {
        // Then every repository the checkpoint does not name looks back the whole way.
        qCDebug(lcApp) << "reading the repositories' reads failed:" << localizedDescription(error);
        return {};
    }
}

std::optional<QList<RepositoryPollFailure>> GitHubSource::repositoryFailuresOf(
    const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const GitHubRepositoriesFailedError& error) {
        return error.failures();
    } catch (...) {
        return std::nullopt;
    }
}

bool GitHubSource::leaveHiddenDefaultRepositories(const QList<RepositoryPollFailure>& failures)
{
    // A new user's first poll must not greet them with warnings about repositories they never
    // chose: the default ones that GitHub does not show them are unticked, once and silently.
    QSet<QString> left;
    for (const RepositoryPollFailure& failure : failures) {
        const QString id = failure.repositoryFullName.toLower();
        if (!left.contains(id) && isHiddenRepositoryFailure(failure)
            && m_settings.leaveUnchosenDefaultRepository(failure.repositoryFullName)) {
            left.insert(id);
        }
    }
    return !failures.isEmpty()
        && std::all_of(failures.cbegin(), failures.cend(),
            [&left](const auto& failure) { return left.contains(failure.repositoryFullName.toLower()); });
}

QHash<QString, QList<QString>> GitHubSource::repositoryBranchGlobs() const
{
    QHash<QString, QList<QString>> globs;
    for (const RepositorySelection& selection : m_settings.settings().repositories) {
        // A list that names one repository twice keeps the first entry's globs.
        const QString key = selection.repository.fullName.toLower();
        if (!globs.contains(key)) {
            globs.insert(key, selection.branchGlobs);
        }
    }
    return globs;
}

QList<RepositoryPollFailure> GitHubSource::failuresBeside(GitHubNotificationPollScope scope,
    QList<RepositoryPollFailure> failures, const QList<RepositorySelection>& read) const
{
    QSet<QString> readIDs;
    for (const RepositorySelection& selection : read) {
        readIDs.insert(selection.repository.fullName.toLower());
    }
    for (const RepositoryPollFailure& before : m_repositoryFailuresByScope.value(scope)) {
        if (!readIDs.contains(before.repositoryFullName.toLower())) {
            failures.append(before);
        }
    }
    return failures;
}

void GitHubSource::takeRepositoryFailures(
    const QHash<GitHubNotificationPollScope, QList<RepositoryPollFailure>>& failuresByScope)
{
    for (auto scope = failuresByScope.cbegin(); scope != failuresByScope.cend(); ++scope) {
        m_repositoryFailuresByScope.insert(scope.key(), scope.value());
    }
    publishUnreadableRepositories();
}

void GitHubSource::publishUnreadableRepositories()
{
    if (!m_account) {
        m_repositoryFailuresByScope.clear();
        setUnreadableRepositories({});
        return;
    }
    // A repository that could not be read at all is named for that before one kind of request
    // GitHub refused; within each, the state scope's reason first: it is the one polled more often.
    QHash<QString, RepositoryPollFailure> byIdentity;
    for (const bool whole : {true, false}) {
        for (const GitHubNotificationPollScope scope : allCases<GitHubNotificationPollScope>()) {
            for (const RepositoryPollFailure& failure : m_repositoryFailuresByScope.value(scope)) {
                const QString id = failure.repositoryFullName.toLower();
                if ((failure.part == RepositoryPart::everything) == whole && !byIdentity.contains(id)) {
                    byIdentity.insert(id, failure);
                }
            }
        }
    }
    QList<UnreadableRepository> unreadable;
    const std::optional<QString> login = m_account ? std::optional(m_account->login) : std::nullopt;
    for (const RepositorySelection& selection : m_settings.settings().repositories) {
        const QString id = selection.repository.fullName.toLower();
        if (!selection.isMonitored || !byIdentity.contains(id)) {
            continue;
        }
        unreadable.append(
            {selection.repository.fullName, repositoryFailureReason(byIdentity.take(id), login)});
    }
    setUnreadableRepositories(std::move(unreadable));
}

QString GitHubSource::unreadableRepositoriesText() const
{
    QList<std::pair<QString, QString>> repositories;
    for (const UnreadableRepository& repository : m_unreadableRepositories) {
        repositories.append({repository.repositoryFullName, repository.reason});
    }
    return tarnwhistle::unreadableRepositoriesText(repositories);
}

TokenReading GitHubSource::readToken() const
{
    return tarnwhistle::readToken(m_tokenStore);
}

bool GitHubSource::hasToken() const
{
    return readToken().mayHoldToken();
}

// ---- Resets -----------------------------------------------------------------------------------

void GitHubSource::invalidateWork()
{
    m_work.end();
}

void GitHubSource::clearSignedOutState()
{
    setAccount(std::nullopt);
    setAvailableRepositories({});
    setEnvironmentRows({});
    setEnvironmentNamesByRepositoryID({});
    setLoadingEnvironmentRepositoryIDs({});
    setDeviceAuthorization(std::nullopt);
    clearStoredState();
    setIsRefreshing(false);
    setIsRefreshingEnvironments(false);
    setIsLoggingIn(false);
    setSignInError(std::nullopt);
}

void GitHubSource::clearState()
{
    setAccount(std::nullopt);
    setAvailableRepositories({});
    setEnvironmentRows({});
    setEnvironmentProcessingFailures({});
    setEnvironmentNamesByRepositoryID({});
    setLoadingEnvironmentRepositoryIDs({});
    setDeviceAuthorization(std::nullopt);
    setLastEnvironmentRefreshStatus(QStringLiteral("No environment refresh yet"));
    setIsRefreshing(false);
    setIsRefreshingEnvironments(false);
    setIsLoggingIn(false);
    setSignInError(std::nullopt);
}

void GitHubSource::clearEnvironments()
{
    setEnvironmentRows({});
    setEnvironmentNamesByRepositoryID({});
}

} // namespace tarnwhistle
