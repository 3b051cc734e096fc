#include "GitHubAPIClient.h"

#include "Foundation/CancellationError.h"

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

QCoro::Task<GitHubAccount> GitHubAPIClient::currentUser(AuthSettings settings, std::stop_token stop)
{
    const RESTPage<UserDTO> page
        = co_await restPage<UserDTO>(QStringLiteral("/user"), std::move(settings), stop);
    co_return GitHubAccount{page.value.login, page.value.name, page.value.avatarURL, page.value.htmlURL};
}

QCoro::Task<QList<GitHubRepository>> GitHubAPIClient::accessibleRepositories(
    AuthSettings settings, std::stop_token stop)
{
    QList<GitHubRepository> collected;
    bool installationsFailed = false;
    try {
        QList<InstallationDTO> installations;
        std::optional<QString> path = installationsPath;
        while (path) {
            const RESTPage<InstallationsResponse> page
                = co_await restPage<InstallationsResponse>(*path, settings, stop);
            installations.append(page.value.installations);
            path = page.nextPath;
        }
        for (const InstallationDTO& installation : installations) {
            path = QStringLiteral("/user/installations/%1/repositories?per_page=100").arg(installation.id);
            while (path) {
                const RESTPage<InstallationRepositoriesResponse> page
                    = co_await restPage<InstallationRepositoriesResponse>(*path, settings, stop);
                for (const RepositoryDTO& repository : page.value.repositories) {
                    collected.append(repositoryOf(repository));
                }
                path = page.nextPath;
            }
        }
    } catch (const std::exception&) {
        // The installation listings are a preference, not a requirement: the user's own list
        // below stands in for them.
        installationsFailed = true;
    }
    if (stop.stop_requested()) {
        throw CancellationError();
    }
    if (!installationsFailed && !collected.isEmpty()) {
        co_return uniqueRepositories(collected);
    }
    QList<GitHubRepository> own;
    std::optional<QString> path = userRepositoriesPath;
    while (path) {
        const RESTPage<QList<RepositoryDTO>> page
            = co_await restPage<QList<RepositoryDTO>>(*path, settings, stop);
        for (const RepositoryDTO& repository : page.value) {
            own.append(repositoryOf(repository));
        }
        path = page.nextPath;
    }
    co_return uniqueRepositories(own);
}

} // namespace tarnwhistle
