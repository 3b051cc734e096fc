/*
 * Asks GitHub's REST API who is signed in and which repositories they can reach. The repository
 * listing first walks the app's installations, then the repositories of each, following `nextPath`
 * from page to page. If a request on that route fails, or the route yields nothing, the user's own
 * listing is read instead, and a failure there reaches the caller.
 */
#include "GitHubDiscovery.h"

#include "Foundation/CancellationError.h"
#include "GitHub/GitHubListing.h"
#include "GitHub/GitHubLogging.h"

namespace tarnwhistle {

namespace {

GitHubRepository repositoryOf(const RepositoryDTO& repository)
{
    return GitHubRepository::fromFullName(
        repository.fullName, repository.privateRepository, repository.htmlURL);
}

const QString installationsPath = QStringLiteral("/user/installations?per_page=100");
const QString userRepositoriesPath = QStringLiteral(
    "/user/repos?per_page=100&affiliation=owner,collaborator,organization_member&sort=pushed");

} // namespace

GitHubDiscovery::GitHubDiscovery(GitHubRequests& requests)
    : m_requests(requests)
{
}

QCoro::Task<GitHubAccount> GitHubDiscovery::currentUser(AuthSettings settings, std::stop_token stop)
{
    const RESTPage<UserDTO> page
        = co_await m_requests.restPage<UserDTO>(QStringLiteral("/user"), std::move(settings), stop);
    co_return GitHubAccount{page.value.login, page.value.name, page.value.avatarURL, page.value.htmlURL};
}

QCoro::Task<QList<GitHubRepository>> GitHubDiscovery::accessibleRepositories(
    AuthSettings settings, std::stop_token stop)
{
    QList<GitHubRepository> collected;
    // Carries a failure out of the catch block, where co_await is not allowed. It also keeps a
    // partial list from being returned when a later installation fails after earlier ones were
    // read.
    bool installationsFailed = false;
    // The listing asked for last, for the log line should it fail.
    std::optional<QString> path = installationsPath;
    try {
        QList<InstallationDTO> installations;
        while (path) {
            const RESTPage<InstallationsResponse> page
                = co_await m_requests.restPage<InstallationsResponse>(*path, settings, stop);
            installations.append(page.value.installations);
            path = page.nextPath;
        }
        for (const InstallationDTO& installation : installations) {
            // The loop above left `path` empty, and each installation sets it anew; an empty next
            // path ends its pages.
            path = QStringLiteral("/user/installations/%1/repositories?per_page=100").arg(installation.id);
            while (path) {
                const RESTPage<InstallationRepositoriesResponse> page
                    = co_await m_requests.restPage<InstallationRepositoriesResponse>(*path, settings, stop);
                for (const RepositoryDTO& repository : page.value.repositories) {
                    collected.append(repositoryOf(repository));
                }
                path = page.nextPath;
            }
        }
    } catch (const CancellationError&) {
        // Rethrown ahead of the general handler, so that a cancelled call does not go on to the
        // fallback listing.
        throw;
    } catch (const std::exception& error) {
        // A stop may also surface as some other error, so it is checked before the failure is
        // treated as a reason to fall back.
        throwIfStopped(stop);
        // The installation listings are a preference, not a requirement: the user's own list
        // below stands in for them.
        qCDebug(lcGitHub, "%s failed, listing the user's own repositories instead: %s",
            qUtf8Printable(loggedRequest("GET", path.value_or(installationsPath))),
            qUtf8Printable(loggedError(error)));
        installationsFailed = true;
    }
    throwIfStopped(stop);
    if (!installationsFailed && !collected.isEmpty()) {
        co_return GitHubListing::uniqueRepositories(collected);
    }
    QList<GitHubRepository> own;
    // `path` may still hold the installation listing that failed, so it is set afresh before this
    // loop.
    path = userRepositoriesPath;
    while (path) {
        const RESTPage<QList<RepositoryDTO>> page
            = co_await m_requests.restPage<QList<RepositoryDTO>>(*path, settings, stop);
        for (const RepositoryDTO& repository : page.value) {
            own.append(repositoryOf(repository));
        }
        path = page.nextPath;
    }
    co_return GitHubListing::uniqueRepositories(own);
}

} // namespace tarnwhistle
