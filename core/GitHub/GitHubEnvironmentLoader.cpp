/*
 * Builds one row per monitored repository by sending REST requests one after another: the
 * environments, then the latest deployment of each environment the globs keep, then that
 * deployment's status. repositoryEnvironments drives this chain through fetchEnvironmentRow, while
 * repositoryEnvironmentNames stops after the first request. Failures are absorbed at three levels:
 * a failed status read costs that status, a failed deployment read costs the repository's
 * deployments, and a failed environment read turns the row into an error row. A cancellation or a
 * requested stop passes through all three levels and ends the whole load. Deployments and
 * environments are joined by lower-cased name.
 */
#include "GitHubEnvironmentLoader.h"

#include "Foundation/CancellationError.h"
#include "GitHub/GitHubListing.h"
#include "GitHub/GitHubLogging.h"
#include "Notifications/BranchGlob.h"
#include "Support/ISO8601.h"

#include <QCollator>

#include <algorithm>

namespace tarnwhistle {

namespace {

// The query's allowed characters less "?&=+", which would split or change the value.
QString queryValue(const QString& text)
{
    // The second argument lists the characters left as they are. "team/qa & ops" becomes
    // "team/qa%20%26%20ops": the slash stays, while the ampersand can no longer start a new
    // parameter.
    const QByteArray encoded = QUrl::toPercentEncoding(text, "!$'()*,;:@/");
    // Percent-encoded text is plain ASCII, so reading it as Latin-1 loses nothing.
    return encoded.isEmpty() ? text : QString::fromLatin1(encoded);
}

// The error arrives as a plain std::exception reference, so the run-time cast is what finds a
// LocalizedError behind it. Other errors give their what() text, read as UTF-8.
QString describe(const std::exception& error)
{
    if (const auto* localized = dynamic_cast<const LocalizedError*>(&error)) {
        return localized->errorDescription();
    }
    return QString::fromUtf8(error.what());
}

// Tries the update date, then the creation date. With neither readable the deployment counts as
// infinitely old instead of failing the load.
Timestamp deploymentUpdatedDate(const DeploymentDTO& deployment)
{
    if (const std::optional<Timestamp> updated = ISO8601::parse(deployment.updatedAt)) {
        return *updated;
    }
    return ISO8601::parse(deployment.createdAt).value_or(Timestamp::distantPast());
}

// The mirror of deploymentUpdatedDate, which never calls back here, so the two cannot recurse.
// When the creation date is unreadable the result is the update date, or the distant past.
Timestamp deploymentCreatedDate(const DeploymentDTO& deployment)
{
    if (const std::optional<Timestamp> created = ISO8601::parse(deployment.createdAt)) {
        return *created;
    }
    return deploymentUpdatedDate(deployment);
}

GitHubDeploymentState deploymentState(
    const DeploymentDTO& deployment, std::optional<GitHubDeploymentStatus> latestStatus)
{
    // The values are matched to the fields by position, so their order has to follow the
    // declaration of GitHubDeploymentState. A missing sha or ref becomes an empty string, whereas
    // a missing creator or login stays absent.
    return {deployment.id, deployment.sha.value_or(QString()), deployment.ref.value_or(QString()),
        deployment.creator ? deployment.creator->login : std::nullopt, deploymentCreatedDate(deployment),
        deploymentUpdatedDate(deployment), std::move(latestStatus)};
}

// Each date stands in for the other. With only a creation date both fields hold it, with only an
// update date both hold that one, and with neither both are the distant past.
GitHubDeploymentStatus deploymentStatus(const DeploymentStatusDTO& status)
{
    const std::optional<Timestamp> created = ISO8601::parse(status.createdAt);
    std::optional<Timestamp> updated = ISO8601::parse(status.updatedAt);
    const Timestamp updatedAt = updated ? *updated : created.value_or(Timestamp::distantPast());
    return {status.stateValue, status.description, status.targetURL, status.environmentURL,
        created.value_or(updatedAt), updatedAt};
}

// The names of all of a repository's environments, in the order the views list them.
QList<QString> sortedNames(const QList<EnvironmentDTO>& environments)
{
    QList<QString> names;
    for (const EnvironmentDTO& environment : environments) {
        names.append(environment.name);
    }
    return GitHubListing::sortedEnvironmentNames(names);
}

// The environments the repository's globs let through; all of them without globs.
QList<EnvironmentDTO> environmentsMatching(
    const QList<EnvironmentDTO>& environments, const QList<QString>& globs)
{
    QList<EnvironmentDTO> kept;
    for (const EnvironmentDTO& environment : environments) {
        if (globs.isEmpty() || BranchGlob::matches(environment.name, globs)) {
            kept.append(environment);
        }
    }
    return kept;
}

// In the order of the environments' sort keys; environments of one key keep their order.
void sortByEnvironmentName(QList<GitHubEnvironmentState>& states)
{
    const auto key = [](const GitHubEnvironmentState& state) {
        // Composed normalization makes two encodings of the same accented letter compare equal.
        // UCS-4 orders by code point, where QString's own comparison goes by UTF-16 units: U+1F600
        // begins with the unit D83D there and would sort before U+FF01, but here it comes after.
        return GitHubListing::environmentSortKey(state.name)
            .normalized(QString::NormalizationForm_C)
            .toUcs4();
    };
    std::stable_sort(states.begin(), states.end(),
        [&key](const GitHubEnvironmentState& a, const GitHubEnvironmentState& b) { return key(a) < key(b); });
}

} // namespace

GitHubEnvironmentLoader::GitHubEnvironmentLoader(GitHubRequests& requests)
    : m_requests(requests)
{
}

// The parameters are taken by value, so the coroutine frame holds its own copies and they stay
// valid while the request is suspended.
QCoro::Task<std::optional<DeploymentDTO>> GitHubEnvironmentLoader::fetchLatestDeployment(
    GitHubRepository repository, QString environmentName, AuthSettings settings, std::stop_token stop)
{
    const QString path = GitHubRequests::repositoryPath(repository)
        + QStringLiteral("/deployments?environment=") + queryValue(environmentName)
        + QStringLiteral("&per_page=1");
    const RESTPage<QList<DeploymentDTO>> page
        = co_await m_requests.restPage<QList<DeploymentDTO>>(path, std::move(settings), stop);
    std::optional<DeploymentDTO> latest;
    for (const DeploymentDTO& deployment : page.value) {
        // The strict comparison keeps the earlier entry when dates are equal. The first entry is
        // taken whatever its date, so a deployment without a readable date can still be the
        // latest; an empty page gives none.
        if (!latest || deploymentCreatedDate(*latest) < deploymentCreatedDate(deployment)) {
            latest = deployment;
        }
    }
    co_return latest;
}

QCoro::Task<std::optional<GitHubDeploymentStatus>> GitHubEnvironmentLoader::fetchDeploymentStatus(
    GitHubRepository repository, qint64 deploymentID, AuthSettings settings, std::stop_token stop)
{
    const QString path = GitHubRequests::repositoryPath(repository)
        + QStringLiteral("/deployments/%1/statuses?per_page=1").arg(deploymentID);
    const RESTPage<QList<DeploymentStatusDTO>> page
        = co_await m_requests.restPage<QList<DeploymentStatusDTO>>(path, std::move(settings), stop);
    // An empty page means the deployment has no status yet, which is a normal result and not an
    // error. Otherwise the first entry counts as the latest, without comparing dates.
    if (page.value.isEmpty()) {
        co_return std::nullopt;
    }
    co_return deploymentStatus(page.value.first());
}

// Waits for each request before sending the next. A throw from one of them leaves the coroutine
// and discards the deployments gathered so far.
QCoro::Task<QMap<QString, DeploymentDTO>> GitHubEnvironmentLoader::fetchLatestDeployments(
    GitHubRepository repository, QList<EnvironmentDTO> environments, AuthSettings settings,
    std::stop_token stop)
{
    QMap<QString, DeploymentDTO> deployments;
    for (const EnvironmentDTO& environment : environments) {
        std::optional<DeploymentDTO> deployment
            = co_await fetchLatestDeployment(repository, environment.name, settings, stop);
        if (deployment) {
            // An environment without a deployment gets no entry. Names that differ only in case
            // share a key, and the later insert replaces the earlier one.
            deployments.insert(environment.name.toLower(), std::move(*deployment));
        }
    }
    co_return deployments;
}

// Catches nothing: a failure reaches repositoryEnvironments by way of fetchEnvironmentRow, or goes
// straight to the caller of repositoryEnvironmentNames.
QCoro::Task<QList<EnvironmentDTO>> GitHubEnvironmentLoader::fetchEnvironments(
    GitHubRepository repository, AuthSettings settings, std::stop_token stop)
{
    const RESTPage<EnvironmentsResponse> page = co_await m_requests.restPage<EnvironmentsResponse>(
        GitHubRequests::repositoryPath(repository) + QStringLiteral("/environments?per_page=100"),
        std::move(settings), stop);
    co_return page.value.environments;
}

QCoro::Task<QList<QString>> GitHubEnvironmentLoader::repositoryEnvironmentNames(
    GitHubRepository repository, AuthSettings settings, std::stop_token stop)
{
    const QList<EnvironmentDTO> environments
        = co_await fetchEnvironments(repository, std::move(settings), stop);
    QList<QString> names;
    for (const EnvironmentDTO& environment : environments) {
        names.append(environment.name);
    }
    co_return GitHubListing::sortedEnvironmentNames(names);
}

QCoro::Task<GitHubEnvironmentRow> GitHubEnvironmentLoader::fetchEnvironmentRow(
    RepositorySelection selection, AuthSettings settings, std::stop_token stop)
{
    // Refers into the by-value parameter, which lives in the coroutine frame, so it remains valid
    // across the waits below.
    const GitHubRepository& repository = selection.repository;
    const QList<EnvironmentDTO> environments = co_await fetchEnvironments(repository, settings, stop);
    // Collected before the globs are applied, so the row also names the environments they exclude.
    const QList<QString> names = sortedNames(environments);
    const QList<EnvironmentDTO> kept = environmentsMatching(environments, selection.environmentGlobs);
    // With nothing to show no deployment is requested. The row carries no message, which sets it
    // apart from a failed one.
    if (kept.isEmpty()) {
        co_return GitHubEnvironmentRow{repository, {}, names, std::nullopt};
    }
    // A failed history comes back as an empty map with a message. The states are then still built,
    // without deployments and without any status request.
    const DeploymentHistory history = co_await fetchDeploymentHistory(repository, kept, settings, stop);
    QList<GitHubEnvironmentState> states
        = co_await fetchEnvironmentStates(repository, kept, history.deployments, settings, stop);
    sortByEnvironmentName(states);
    co_return GitHubEnvironmentRow{repository, states, names, history.message};
}

QCoro::Task<GitHubEnvironmentLoader::DeploymentHistory> GitHubEnvironmentLoader::fetchDeploymentHistory(
    GitHubRepository repository, QList<EnvironmentDTO> environments, AuthSettings settings,
    std::stop_token stop)
{
    DeploymentHistory history;
    try {
        // The assignment happens only once all deployments are read. If the third environment's
        // request fails, the results of the first two are not kept either.
        history.deployments = co_await fetchLatestDeployments(repository, environments, settings, stop);
    } catch (const CancellationError&) {
        // Handled ahead of the general case so that a cancellation is not turned into a message in
        // the row.
        throw;
    } catch (const std::exception& error) {
        // A stop can surface as some other request error. Checking the token first ends the load
        // instead of reporting the stop as a failed read.
        throwIfStopped(stop);
        // The environments are worth showing without their deployments; the row says why.
        qCDebug(lcGitHub, "GET %s/deployments failed: %s",
            qUtf8Printable(GitHubRequests::repositoryPath(repository)), qUtf8Printable(loggedError(error)));
        history.message = GitHubListing::deploymentHistoryErrorMessage(error);
    }
    co_return history;
}

QCoro::Task<QList<GitHubEnvironmentState>> GitHubEnvironmentLoader::fetchEnvironmentStates(
    GitHubRepository repository, QList<EnvironmentDTO> environments, QMap<QString, DeploymentDTO> deployments,
    AuthSettings settings, std::stop_token stop)
{
    QList<GitHubEnvironmentState> states;
    for (const EnvironmentDTO& environment : environments) {
        std::optional<GitHubDeploymentState> latest;
        // The lookup needs the same lower-casing as the keys made by fetchLatestDeployments. The
        // iterator stays valid over the wait below because the map is this coroutine's own copy
        // and is not modified.
        if (const auto found = deployments.constFind(environment.name.toLower());
            found != deployments.cend()) {
            const std::optional<GitHubDeploymentStatus> status
                = co_await fetchReadableDeploymentStatus(repository, found->id, settings, stop);
            latest = deploymentState(*found, status);
        }
        // Appended whether or not a deployment was found, so the result has one state for each
        // environment passed in.
        states.append({repository.fullName, environment.name, environment.htmlURL, latest});
    }
    co_return states;
}

QCoro::Task<std::optional<GitHubDeploymentStatus>> GitHubEnvironmentLoader::fetchReadableDeploymentStatus(
    GitHubRepository repository, qint64 deploymentID, AuthSettings settings, std::stop_token stop)
{
    // Stays empty when the request fails, so the caller cannot tell a failure from a deployment
    // without a status; the difference shows only in the debug log.
    std::optional<GitHubDeploymentStatus> status;
    try {
        status = co_await fetchDeploymentStatus(repository, deploymentID, settings, stop);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        throwIfStopped(stop);
        // The deployment is worth showing without its status.
        qCDebug(lcGitHub, "GET %s/deployments/%lld/statuses failed: %s",
            qUtf8Printable(GitHubRequests::repositoryPath(repository)), static_cast<long long>(deploymentID),
            qUtf8Printable(loggedError(error)));
    }
    co_return status;
}

QCoro::Task<QList<GitHubEnvironmentRow>> GitHubEnvironmentLoader::repositoryEnvironments(
    QList<RepositorySelection> repositories, AuthSettings settings, std::stop_token stop)
{
    QList<GitHubEnvironmentRow> rows;
    for (const RepositorySelection& selection : repositories) {
        if (!selection.isMonitored || !selection.monitorsEnvironments) {
            continue;
        }
        // Checked before each repository, so no further one is started once a stop is requested.
        throwIfStopped(stop);
        std::optional<GitHubEnvironmentRow> row;
        try {
            row = co_await fetchEnvironmentRow(selection, settings, stop);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            throwIfStopped(stop);
            // One repository's failure is shown in its row; the others still load.
            qCDebug(lcGitHub, "GET %s/environments failed: %s",
                qUtf8Printable(GitHubRequests::repositoryPath(selection.repository)),
                qUtf8Printable(loggedError(error)));
            // The error text takes the place of the environments and their names, and the loop
            // goes on to the next repository.
            row = GitHubEnvironmentRow{selection.repository, {}, {}, describe(error)};
        }
        // The row is set here on either path: by the request or by the error handler, whose other
        // exits throw.
        rows.append(std::move(*row));
    }
    // Compares by locale rules and without regard to case. Rows whose names compare equal keep the
    // order of the selections.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(
        rows.begin(), rows.end(), [&collator](const GitHubEnvironmentRow& a, const GitHubEnvironmentRow& b) {
            return collator.compare(a.repository.fullName, b.repository.fullName) < 0;
        });
    co_return rows;
}

} // namespace tarnwhistle
