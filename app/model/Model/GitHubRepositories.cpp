// GitHub as a source: the repository list the poll runs over, merged from what the account can
// read into the user's selections.

#include "Model/GitHubSource.h"

#include "Model/SettingsModel.h"
#include "Model/Settled.h"

#include <QCollator>

namespace tarnwhistle {

// Entry point for callers without a stop token of their own: the load runs under the lifetime
// token and is tracked by m_tasks. The sign-in and the poll await the other overload with their
// own token.
QCoro::Task<> GitHubSource::loadRepositories()
{
    return m_tasks.tracked(loadRepositories(m_tasks.lifetimeToken()));
}

QCoro::Task<> GitHubSource::loadRepositories(std::stop_token stop)
{
    // Noted before the first await, so that a reset or sign-out during the request shows up as a
    // changed generation and the late answer is dropped.
    const WorkGeneration noted = generation();
    const AuthSettings auth = m_settings.settings().auth;
    QCoro::Task<Settled<QList<GitHubRepository>>> loading
        = settle(m_client->accessibleRepositories(auth, stop));
    const Settled<QList<GitHubRepository>> repositories = co_await std::move(loading);
    if (repositories.cancelled() || !isCurrent(noted, stop)) {
        co_return;
    }
    if (repositories.value) {
        setAvailableRepositories(*repositories.value);
        // Must precede saveSettings(), which would otherwise save the selections as they were
        // before this load.
        mergeRepositories(*repositories.value);
        m_settings.saveSettings();
        m_inbox.loadAPICallDiagnostics();
        co_return;
    }
    m_inbox.loadAPICallDiagnostics();
    m_inbox.setLastError(repositories.failureDescription());
}

// Nothing is removed here: a selection the account can no longer read stays. With Zed/app and
// acme/Api selected and acme/api and beta/tool loaded, the result is acme/api, beta/tool, Zed/app,
// where only beta/tool is a new entry.
void GitHubSource::mergeRepositories(const QList<GitHubRepository>& repositories)
{
    // Keyed by identity; the first selection of a repository wins, so a list saved with a
    // repository twice heals on the next merge instead of failing it.
    QHash<QString, RepositorySelection> byIdentity;
    // QHash iterates in no fixed order; this list keeps the order of first appearance for the sort
    // below.
    QList<QString> order;
    const auto add = [&](const QString& key, RepositorySelection selection) {
        if (!byIdentity.contains(key)) {
            byIdentity.insert(key, std::move(selection));
            order.append(key);
        }
    };
    for (const RepositorySelection& selection : m_settings.settings().repositories) {
        add(selection.repository.fullName.toLower(), selection);
    }
    for (const GitHubRepository& repository : repositories) {
        const QString key = repository.fullName.toLower();
        if (auto known = byIdentity.find(key); known != byIdentity.end()) {
            // Only the GitHub data is replaced, including the spelling of the name; the user's
            // monitoring choice, branch globs and environment flag stay.
            known->repository = repository;
            continue;
        }
        RepositorySelection selection;
        selection.repository = repository;
        selection.isMonitored = false;
        selection.branchGlobs = FilterSettings::defaultBranchGlobs();
        selection.monitorsEnvironments = true;
        add(key, selection);
    }
    QList<RepositorySelection> merged;
    merged.reserve(order.size());
    for (const QString& key : order) {
        merged.append(byIdentity.value(key));
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Names that compare equal keep their order from the merge, as the sort is stable.
    std::stable_sort(merged.begin(), merged.end(), [&collator](const auto& left, const auto& right) {
        return collator.compare(left.repository.fullName, right.repository.fullName) < 0;
    });
    UserSettings settings = m_settings.settings();
    settings.repositories = merged;
    m_settings.setSettings(std::move(settings));
}

QList<RepositorySelection> GitHubSource::monitoredRepositories() const
{
    QList<RepositorySelection> result;
    for (const RepositorySelection& selection : m_settings.settings().repositories) {
        if (selection.isMonitored) {
            result.append(selection);
        }
    }
    return result;
}

QList<RepositorySelection> GitHubSource::environmentMonitoredRepositories() const
{
    QList<RepositorySelection> result;
    for (const RepositorySelection& selection : m_settings.settings().repositories) {
        // Both flags are needed: a newly merged repository has monitorsEnvironments set but stays
        // out until it is monitored.
        if (selection.isMonitored && selection.monitorsEnvironments) {
            result.append(selection);
        }
    }
    return result;
}

} // namespace tarnwhistle
