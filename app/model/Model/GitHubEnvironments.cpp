// The environment matrix: its refresh, the environment names of one repository, the failures
// met on the way, and the snapshot that lets the next launch show the matrix at once.

#include "Model/GitHubSource.h"

#include "Cache/PollMetadataStore.h"
#include "Foundation/CancellationError.h"
#include "Model/NotificationDelivery.h"
#include "Model/PollScheduler.h"
#include "Model/SettingsModel.h"
#include "Model/SettingsRules.h"
#include "Model/Settled.h"
#include "Platform/AppLogging.h"

#include <QLocale>

namespace tarnwhistle {

namespace {

// The diagnostics show the latest problems, not a history.
constexpr qsizetype maximumEnvironmentFailures = 10;
// A matrix saved longer ago than this is not shown at launch.
constexpr double cachedEnvironmentMaximumAge = 900;

// Stands in the repository column of a recorded failure when the whole refresh failed rather than
// one repository's row.
const QString wholeRefreshName = QStringLiteral("Environment refresh");

// The key under which a repository is looked up here: "Acme/Web" becomes "acme/web", so a
// selection and a fetched row that differ in case still meet. Code below that spells out
// `fullName.toLower()` builds the same key, and both forms have to stay alike.
QString repositoryID(const RepositorySelection& selection)
{
    return selection.repository.fullName.toLower();
}

} // namespace

QCoro::Task<> GitHubSource::refreshEnvironments(bool silently)
{
    return m_tasks.tracked(refreshEnvironments(silently, m_tasks.lifetimeToken()));
}

// The repository list is checked first, so with nothing monitored the token is not read at all.
SourceReadiness GitHubSource::environmentReadiness() const
{
    if (environmentMonitoredRepositories().isEmpty()) {
        return SourceReadiness::nothingToPoll;
    }
    return readinessOf(readToken());
}

bool GitHubSource::hasEnvironmentsToRefresh() const
{
    return !environmentMonitoredRepositories().isEmpty() && hasToken();
}

// While a repository is still monitored the error stays, because the next refresh can settle it.
void GitHubSource::forgetEnvironmentErrorWhenIdle()
{
    if (environmentMonitoredRepositories().isEmpty()) {
        m_inbox.forgetPollErrors({PollErrorArea::environmentRefresh});
    }
}

// The check comes before the refresh because the refresh itself acts on a missing token or an
// empty list: it would rewrite the status line or clear the matrix at each tick of the schedule.
QCoro::Task<> GitHubSource::refreshEnvironmentsOnSchedule(std::stop_token stop)
{
    if (hasEnvironmentsToRefresh()) {
        co_await refreshEnvironments(true, stop);
    }
}

// Runs in three stages: the guards, which return before anything is fetched; the fetch, during
// which other code may run; and the result, which goes to `takeEnvironmentRows` or
// `failEnvironmentRefresh`. `silently` affects what is announced, not what is fetched.
QCoro::Task<> GitHubSource::refreshEnvironments(bool silently, std::stop_token stop)
{
    // A second call returns at once without waiting for the running one. No `co_await` lies
    // between this test and raising the flag below, so two calls on one thread cannot both get
    // through; keep it so when adding steps.
    if (m_isRefreshingEnvironments) {
        co_return;
    }
    const TokenReading token = readToken();
    // Rows already shown stay as they are here; the status line alone tells why nothing was
    // loaded.
    if (!token.isUsable()) {
        setLastEnvironmentRefreshStatus(token.isUnreadable()
                ? keyringUnreadableStatus()
                : QStringLiteral("Connect GitHub to load environments"));
        co_return;
    }
    const QList<RepositorySelection> repositories = environmentMonitoredRepositories();
    if (repositories.isEmpty()) {
        setEnvironmentRows({});
        setEnvironmentNamesByRepositoryID({});
        try {
            m_pollMetadata.clearEnvironmentSnapshot();
        } catch (const std::exception& error) {
            // Nothing is shown from it: the next launch keeps only rows still monitored.
            qCDebug(lcApp) << "clearing the environment snapshot failed:" << localizedDescription(error);
        }
        setLastEnvironmentRefreshStatus(monitoredRepositories().isEmpty()
                ? QStringLiteral("Monitor repositories to load environments")
                : QStringLiteral("Enable environments for a monitored repository"));
        // Nothing left to refresh: what an earlier refresh met no longer concerns anyone.
        m_inbox.forgetPollErrors({PollErrorArea::environmentRefresh});
        co_return;
    }

    // Noted before the suspension and compared after it: a different generation means that a reset
    // came while the request was out, and its answer belongs to a state that is gone.
    const WorkGeneration noted = generation();
    setIsRefreshingEnvironments(true);
    // With nothing shown yet, even a background refresh says the matrix is coming; it then also
    // says how it went, or the line would claim a refresh long after it ended.
    const bool announced = !silently || m_environmentRows.isEmpty();
    if (announced) {
        m_inbox.setStatusMessage(QStringLiteral("Refreshing environments..."));
    }

    // `settle` delivers a failed fetch as a value instead of throwing it out of the `co_await`. A
    // throw there would skip the end of this method and leave the busy flag up, and later
    // refreshes would then return at the first guard.
    QCoro::Task<Settled<QList<GitHubEnvironmentRow>>> fetching
        = settle(m_client->repositoryEnvironments(repositories, m_settings.settings().auth, stop));
    Settled<QList<GitHubEnvironmentRow>> rows = co_await std::move(fetching);
    std::exception_ptr failure = rows.failure;
    // An answer that arrives after a reset or a stop is dropped, or it would fill the matrix
    // again. An exception met while taking the rows replaces the empty `failure`, so it is
    // reported below in the same way as a failed fetch.
    if (rows.value && isCurrent(noted, stop)) {
        failure = takeEnvironmentRows(std::move(*rows.value), announced);
    }
    handleFailure(failure, [&](const std::exception& error) {
        if (!isCancellation(error) && isCurrent(noted, stop)) {
            failEnvironmentRefresh(error, silently);
        }
    });

    // A reset that came meanwhile has cleared the flag itself; a newer refresh may own it now.
    if (noted == generation()) {
        // The condition compares the generation and leaves out the stop token: a refresh that was
        // stopped without a reset still has to lower its own flag.
        setIsRefreshingEnvironments(false);
        m_inbox.loadAPICallDiagnostics();
    }
}

// Applies a successful fetch to the matrix, the names, the diagnostics, the snapshot and the
// status lines. A failure to read the rate limits is returned, not thrown, and an empty pointer
// means that the rows went through.
std::exception_ptr GitHubSource::takeEnvironmentRows(QList<GitHubEnvironmentRow> rows, bool announced)
{
    // The rows and names must be in the members before the snapshot is saved, because
    // `saveCachedEnvironmentSnapshot` reads them from there and not from an argument.
    setEnvironmentRows(rows);
    mergeEnvironmentNames(rows);
    recordEnvironmentProcessingFailures(rows);
    try {
        m_inbox.setRateLimitSnapshot(m_client->rateLimitSnapshot());
    } catch (...) {
        // The new rows are already shown at this point. Returning skips the snapshot and leaves
        // the status line to the caller's failure path.
        return std::current_exception();
    }
    // One clock reading serves both the snapshot and the status line, so a launch from the cache
    // names the same time as the refresh did.
    const Timestamp now = m_clock.now();
    const bool snapshotSaved = saveCachedEnvironmentSnapshot(now);

    // A failed repository arrives as a row with a message, not as a failed fetch. With five rows
    // of which two carry one, the status ends in "; 2 repos had errors" and the refresh still
    // counts as successful.
    const qsizetype failedRows = std::count_if(rows.cbegin(), rows.cend(),
        [](const GitHubEnvironmentRow& row) { return row.errorMessage.has_value(); });
    const QString time = QLocale().toString(now.toDateTime().toLocalTime().time(), QLocale::ShortFormat);
    QString status = QStringLiteral("Environments updated at ") + time;
    QString shortText = QStringLiteral("Environments updated");
    if (failedRows > 0) {
        status += QStringLiteral("; %1 repos had errors").arg(failedRows);
        shortText = QStringLiteral("Some deployment data unavailable");
    }
    setLastEnvironmentRefreshStatus(status);
    if (announced) {
        m_inbox.setStatusMessage(shortText);
    }
    // A snapshot the store refused stays reported: the next launch would show nothing. The
    // fetch itself went well either way, so an earlier refresh's failure no longer stands.
    if (snapshotSaved) {
        m_inbox.settlePollError(PollErrorArea::environmentRefresh, std::nullopt);
    } else {
        m_inbox.dropPollError(PollErrorArea::environmentRefresh);
    }
    return {};
}

// Handles three cases. A background refresh over shown rows changes the refresh status and the
// diagnostics but raises no poll error. A background refresh over an empty matrix is treated like
// one the user asked for: both set the status message and settle the poll error with the
// description.
void GitHubSource::failEnvironmentRefresh(const std::exception& error, bool silently)
{
    refreshRateLimitSnapshotFromClient();
    // A background refresh over rows already shown keeps them and the status line; the failure
    // still reaches the diagnostics.
    const bool keepsShownRows = silently && !m_environmentRows.isEmpty();
    if (keepsShownRows) {
        setLastEnvironmentRefreshStatus(QStringLiteral("Environment refresh failed; showing cached data"));
    } else {
        setLastEnvironmentRefreshStatus(QStringLiteral("Environment refresh failed"));
        m_inbox.setStatusMessage(QStringLiteral("Using cached data"));
    }
    const QString description = errorDescription(error);
    recordEnvironmentProcessingFailure(wholeRefreshName, description);
    if (!keepsShownRows) {
        m_inbox.settlePollError(PollErrorArea::environmentRefresh, description);
    }
}

// Called while another failure is being handled, so an exception is logged and dropped here:
// thrown on, it would end that handling before the original error is recorded.
// `takeEnvironmentRows` makes the same call without this wrapper, since there the failure is news.
void GitHubSource::refreshRateLimitSnapshotFromClient()
{
    try {
        m_inbox.setRateLimitSnapshot(m_client->rateLimitSnapshot());
    } catch (const std::exception& error) {
        qCDebug(lcApp) << "reading the rate limits after environment work failed:"
                       << localizedDescription(error);
    }
}

QCoro::Task<> GitHubSource::loadRepositoryEnvironmentNames(GitHubRepository repository)
{
    return m_tasks.tracked(loadRepositoryEnvironmentNames(std::move(repository), m_tasks.lifetimeToken()));
}

// Loads the names for one repository whether or not its environments are monitored. Its failures
// go to the last error and the diagnostics, not to the poll error of the matrix refresh.
QCoro::Task<> GitHubSource::loadRepositoryEnvironmentNames(GitHubRepository repository, std::stop_token stop)
{
    const QString id = repository.fullName.toLower();
    // The guard is per repository: a second request for the same one returns at once, while
    // different repositories can load side by side.
    if (m_loadingEnvironmentRepositoryIDs.contains(id)) {
        co_return;
    }
    if (!hasToken()) {
        m_inbox.setLastError(QStringLiteral("Connect GitHub to load environments."));
        co_return;
    }
    QSet<QString> loading = m_loadingEnvironmentRepositoryIDs;
    loading.insert(id);
    setLoadingEnvironmentRepositoryIDs(std::move(loading));
    const WorkGeneration noted = generation();

    QCoro::Task<Settled<QList<QString>>> fetching
        = settle(m_client->repositoryEnvironmentNames(repository, m_settings.settings().auth, stop));
    const Settled<QList<QString>> names = co_await std::move(fetching);
    std::exception_ptr failure = names.failure;
    if (names.value && isCurrent(noted, stop)) {
        EnvironmentNamesByRepository known = m_environmentNamesByRepositoryID;
        // Replaces the earlier list even when the answer is empty: a successful fetch without
        // names means that there are none now.
        known.insert(id, *names.value);
        setEnvironmentNamesByRepositoryID(std::move(known));
        try {
            m_inbox.setRateLimitSnapshot(m_client->rateLimitSnapshot());
            // The last error is cleared only after a successful save. When the save fails,
            // `saveCachedEnvironmentSnapshot` has just put its own message there, and clearing it
            // would hide that.
            if (saveCachedEnvironmentSnapshot(m_clock.now())) {
                m_inbox.setLastError(std::nullopt);
            }
        } catch (...) {
            // The names are already in place; what failed afterwards is reported below like a
            // failed fetch.
            failure = std::current_exception();
        }
    }
    if (isCurrent(noted, stop)) {
        handleFailure(failure, [&](const std::exception& error) {
            if (!isCancellation(error)) {
                refreshRateLimitSnapshotFromClient();
                const QString description = errorDescription(error);
                recordEnvironmentProcessingFailure(repository.fullName, description);
                m_inbox.setLastError(description);
            }
        });
    }

    // A reset that came meanwhile has emptied the set, and a load started since may own the id.
    if (noted == generation()) {
        // The set is read afresh, not restored from before the wait, because loads of other
        // repositories may have joined or left it meanwhile. Only this load's id is taken out.
        QSet<QString> stillLoading = m_loadingEnvironmentRepositoryIDs;
        stillLoading.remove(id);
        setLoadingEnvironmentRepositoryIDs(std::move(stillLoading));
    }
}

// Turns the rows' messages into diagnostics entries and leaves out blank ones, so a refresh
// without messages changes nothing.
void GitHubSource::recordEnvironmentProcessingFailures(const QList<GitHubEnvironmentRow>& rows)
{
    QList<EnvironmentProcessingFailure> recorded;
    for (const GitHubEnvironmentRow& row : rows) {
        const QString message = row.errorMessage.value_or(QString()).trimmed();
        if (!message.isEmpty()) {
            recorded.append({QUuid::createUuid(), row.repository.fullName, message, m_clock.now()});
        }
    }
    if (recorded.isEmpty()) {
        return;
    }
    // New entries go in front and the cut falls on the oldest: three new ones before nine earlier
    // ones make twelve, of which the three and the first seven earlier ones remain.
    recorded.append(m_environmentProcessingFailures);
    setEnvironmentProcessingFailures(recorded.mid(0, maximumEnvironmentFailures));
}

void GitHubSource::recordEnvironmentProcessingFailure(
    const QString& repositoryFullName, const QString& message)
{
    const QString trimmed = message.trimmed();
    if (trimmed.isEmpty()) {
        return;
    }
    QList<EnvironmentProcessingFailure> failures{
        {QUuid::createUuid(), repositoryFullName, trimmed, m_clock.now()}};
    failures.append(m_environmentProcessingFailures);
    setEnvironmentProcessingFailures(failures.mid(0, maximumEnvironmentFailures));
}

// Writes what the members hold now, so callers update those first. Rows are kept for monitored
// repositories, but names for each selected one, since names can be loaded without monitoring. On
// failure the message is already in the last error when this returns false.
bool GitHubSource::saveCachedEnvironmentSnapshot(Timestamp fetchedAt)
{
    QSet<QString> selected;
    for (const RepositorySelection& selection : m_settings.settings().repositories) {
        selected.insert(repositoryID(selection));
    }
    QSet<QString> monitored;
    for (const RepositorySelection& selection : environmentMonitoredRepositories()) {
        monitored.insert(repositoryID(selection));
    }
    CachedEnvironmentSnapshot snapshot;
    snapshot.fetchedAt = fetchedAt;
    for (const GitHubEnvironmentRow& row : m_environmentRows) {
        if (monitored.contains(row.repository.fullName.toLower())) {
            snapshot.rows.append(row);
        }
    }
    for (auto entry = m_environmentNamesByRepositoryID.cbegin();
         entry != m_environmentNamesByRepositoryID.cend(); ++entry) {
        if (selected.contains(entry.key())) {
            snapshot.environmentNamesByRepositoryID.insert(entry.key(), entry.value());
        }
    }
    try {
        // With nothing left to keep, the stored snapshot is removed, so that an earlier one does
        // not bring back forgotten rows.
        if (snapshot.rows.isEmpty() && snapshot.environmentNamesByRepositoryID.isEmpty()) {
            m_pollMetadata.clearEnvironmentSnapshot();
        } else {
            m_pollMetadata.saveEnvironmentSnapshot(snapshot);
        }
    } catch (const std::exception& error) {
        m_inbox.setLastError(localizedDescription(error));
        return false;
    }
    return true;
}

// An id that matches no selected repository changes nothing and saves nothing.
void GitHubSource::setRepositoryEnvironmentMonitoring(QString repositoryID, bool enabled)
{
    UserSettings settings = m_settings.settings();
    RepositorySelection* selection
        = SettingsRules::findRepositorySelection(settings.repositories, repositoryID);
    if (selection == nullptr) {
        return;
    }
    selection->monitorsEnvironments = enabled;
    // The new settings must be in place before the repository is forgotten, because forgetting
    // rewrites the snapshot and filters it by these settings.
    m_settings.setSettings(std::move(settings));
    if (!enabled) {
        forgetRepositoryEnvironments(repositoryID);
    }
    m_settings.saveSettings();
}

// Expects the lower-case id: rows are compared by their lower-cased full name, so "Acme/Web" would
// match none of them.
void GitHubSource::forgetRepositoryEnvironments(const QString& repositoryID)
{
    QList<GitHubEnvironmentRow> rows = m_environmentRows;
    rows.removeIf([&repositoryID](const GitHubEnvironmentRow& row) {
        return row.repository.fullName.toLower() == repositoryID;
    });
    setEnvironmentRows(std::move(rows));
    EnvironmentNamesByRepository names = m_environmentNamesByRepositoryID;
    names.remove(repositoryID);
    setEnvironmentNamesByRepositoryID(std::move(names));
    // The result can be ignored, as a failed save has already set the last error.
    saveCachedEnvironmentSnapshot(m_clock.now());
}

// Stores the user's choice in the settings; the fetched names in
// `m_environmentNamesByRepositoryID` are a separate list and stay untouched.
void GitHubSource::updateRepositoryEnvironmentNames(QString repositoryID, QList<QString> names)
{
    UserSettings settings = m_settings.settings();
    RepositorySelection* selection
        = SettingsRules::findRepositorySelection(settings.repositories, repositoryID);
    if (selection == nullptr) {
        return;
    }
    // The names act as globs when the rows are built; nothing is fetched until the next refresh.
    selection->environmentGlobs = std::move(names);
    m_settings.setSettings(std::move(settings));
    m_settings.saveSettings();
}

// Starts from the known names, so repositories without a row in this batch keep theirs. A row that
// lists no available names falls back on its environments: with "staging" and "production" in it,
// those two become the list.
void GitHubSource::mergeEnvironmentNames(const QList<GitHubEnvironmentRow>& rows)
{
    EnvironmentNamesByRepository names = m_environmentNamesByRepositoryID;
    for (const GitHubEnvironmentRow& row : rows) {
        QList<QString> rowNames = row.availableEnvironmentNames;
        if (rowNames.isEmpty()) {
            for (const GitHubEnvironmentState& environment : row.environments) {
                rowNames.append(environment.name);
            }
        }
        // A failed row without names keeps what was known, so one bad fetch does not empty
        // the columns.
        if (!rowNames.isEmpty() || !row.errorMessage) {
            // The key has to equal the lower-case full name, because the snapshot code looks these
            // keys up in sets of such names.
            names.insert(row.id(), rowNames);
        }
    }
    setEnvironmentNamesByRepositoryID(std::move(names));
}

// Fills the matrix from the last saved snapshot. Without a usable token, a recent enough snapshot
// or anything in it that is still selected, what is shown stays as it was.
void GitHubSource::loadCachedEnvironmentSnapshotIfFresh(Timestamp now)
{
    // Only a token known to be stored shows what it read: not while the slot is still read.
    if (!readToken().isUsable()) {
        return;
    }
    std::optional<CachedEnvironmentSnapshot> snapshot;
    try {
        snapshot = m_pollMetadata.loadEnvironmentSnapshot(cachedEnvironmentMaximumAge, now);
    } catch (const std::exception& error) {
        m_inbox.setLastError(localizedDescription(error));
        return;
    }
    if (!snapshot) {
        return;
    }
    // The settings may have changed since the snapshot was saved, so it is filtered again by the
    // same two rules as on saving: rows by monitored, names by selected repositories.
    QSet<QString> monitored;
    for (const RepositorySelection& selection : environmentMonitoredRepositories()) {
        monitored.insert(selection.repository.fullName.toLower());
    }
    QSet<QString> saved;
    for (const RepositorySelection& selection : m_settings.settings().repositories) {
        saved.insert(selection.repository.fullName.toLower());
    }
    QList<GitHubEnvironmentRow> rows;
    for (const GitHubEnvironmentRow& row : snapshot->rows) {
        if (monitored.contains(row.repository.fullName.toLower())) {
            rows.append(row);
        }
    }
    EnvironmentNamesByRepository names;
    for (auto entry = snapshot->environmentNamesByRepositoryID.cbegin();
         entry != snapshot->environmentNamesByRepositoryID.cend(); ++entry) {
        if (saved.contains(entry.key())) {
            names.insert(entry.key(), entry.value());
        }
    }
    if (rows.isEmpty() && names.isEmpty()) {
        return;
    }
    setEnvironmentRows(rows);
    setEnvironmentNamesByRepositoryID(std::move(names));
    // Comes after the saved names are set, because it merges into the member: where a row brings
    // names of its own, they replace the saved ones.
    mergeEnvironmentNames(rows);
    // Names the time of the original fetch, not of this launch, so that the age of the data can be
    // seen.
    setLastEnvironmentRefreshStatus(QStringLiteral("Cached environments from ")
        + QLocale().toString(snapshot->fetchedAt.toDateTime().toLocalTime().time(), QLocale::ShortFormat));
}

} // namespace tarnwhistle
