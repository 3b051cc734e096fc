/*
 * Stateless helpers that work out what the GitHub source shows from lists passed in by the caller.
 * Repositories are matched by full name without regard to case, so "Acme/Api" and "acme/api" are
 * one repository; where several entries match, the first one counts. The repository list is built
 * by merging, filtering and then sorting, and the smaller helpers look up reasons and environment
 * names or build display text.
 */
#include "Views/GitHubSourceRules.h"

#include <QCollator>
#include <QSet>

#include <algorithm>

namespace tarnwhistle::GitHubSourceRules {

std::optional<RepositorySelection> repositorySelection(
    const QList<RepositorySelection>& selections, const GitHubRepository& repository)
{
    const QString wanted = repository.fullName.toLower();
    for (const RepositorySelection& selection : selections) {
        if (selection.repository.fullName.toLower() == wanted) {
            return selection;
        }
    }
    return std::nullopt;
}

QList<GitHubRepository> filteredRepositories(const QList<GitHubRepository>& availableRepositories,
    const QList<RepositorySelection>& selections, const QString& searchText, const QLocale& locale)
{
    // Every saved choice is listed, also one the account's list lacks (a default repository, one
    // gone or out of reach), so that it can be found and unticked.
    QList<GitHubRepository> base = availableRepositories;
    QSet<QString> listed;
    for (const GitHubRepository& repository : availableRepositories) {
        listed.insert(repository.fullName.toLower());
    }
    for (const RepositorySelection& selection : selections) {
        const QString id = selection.repository.fullName.toLower();
        if (!listed.contains(id)) {
            // Recorded as listed at once, so a second selection of the same repository adds no
            // second row.
            listed.insert(id);
            base.append(selection.repository);
        }
    }

    QList<GitHubRepository> result;
    // Blank text, spaces included, turns the filter off. The search text is lowered once here
    // rather than for every repository.
    const bool filters = !searchText.trimmed().isEmpty();
    const QString loweredSearch = locale.toLower(searchText);
    for (const GitHubRepository& repository : base) {
        if (!filters || matchesLoweredSearch(repository.fullName, loweredSearch, locale)) {
            result.append(repository);
        }
    }

    // Whether each is monitored, looked up once through the first selection of every identity
    // rather than by a search of the selections on every comparison.
    QHash<QString, bool> monitoredByID;
    // Walked backwards because insert overwrites: the first selection is written last and wins, as
    // in repositorySelection. With "a/b" monitored followed by "A/B" unmonitored, false goes in
    // first and true replaces it.
    for (auto selection = selections.crbegin(); selection != selections.crend(); ++selection) {
        monitoredByID.insert(selection->repository.fullName.toLower(), selection->isMonitored);
    }
    // Keyed by the name as spelled, so the comparator needs no lowering. A repository without a
    // selection gets value()'s default, false, and sorts as unmonitored.
    QHash<QString, bool> monitored;
    for (const GitHubRepository& repository : result) {
        monitored.insert(repository.fullName, monitoredByID.value(repository.fullName.toLower()));
    }
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Monitored repositories come first, then names in the locale's order ignoring case. Names
    // that collate as equal keep their order from the merged list.
    std::stable_sort(result.begin(), result.end(),
        [&monitored, &collator](const GitHubRepository& left, const GitHubRepository& right) {
            const bool leftMonitored = monitored.value(left.fullName);
            const bool rightMonitored = monitored.value(right.fullName);
            if (leftMonitored != rightMonitored) {
                return leftMonitored;
            }
            return collator.compare(left.fullName, right.fullName) < 0;
        });
    return result;
}

// Only the name is lowered here: the caller must pass search text already lowered with the same
// locale, or capitals in it would never match.
bool matchesLoweredSearch(const QString& fullName, const QString& loweredSearch, const QLocale& locale)
{
    if (loweredSearch.trimmed().isEmpty()) {
        return true;
    }
    return locale.toLower(fullName).contains(loweredSearch);
}

// No value means the repository has no entry in the unreadable list.
std::optional<QString> unreadableReason(
    const QList<UnreadableRepository>& unreadableRepositories, const GitHubRepository& repository)
{
    for (const UnreadableRepository& unreadable : unreadableRepositories) {
        if (unreadable.repositoryFullName.compare(repository.fullName, Qt::CaseInsensitive) == 0) {
            return unreadable.reason;
        }
    }
    return std::nullopt;
}

QList<QString> knownEnvironmentNames(const QMap<QString, QList<QString>>& environmentNamesByRepositoryID,
    const QList<GitHubEnvironmentRow>& environmentRows, const GitHubRepository& repository)
{
    const QString id = repository.fullName.toLower();
    // The map is looked up by lowercased full name. An entry that is present wins even when its
    // list is empty; the rows are consulted only when there is no entry.
    const auto loaded = environmentNamesByRepositoryID.constFind(id);
    if (loaded != environmentNamesByRepositoryID.constEnd()) {
        return *loaded;
    }
    for (const GitHubEnvironmentRow& row : environmentRows) {
        if (row.repository.fullName.toLower() == id) {
            return environmentNames(row);
        }
    }
    return {};
}

// The available names take precedence; the row's own environments supply the names, in their
// order, only when that list is empty.
QList<QString> environmentNames(const GitHubEnvironmentRow& row)
{
    if (!row.availableEnvironmentNames.isEmpty()) {
        return row.availableEnvironmentNames;
    }
    QList<QString> names;
    for (const GitHubEnvironmentState& environment : row.environments) {
        names.append(environment.name);
    }
    return names;
}

QList<RateLimitBucket> githubRateLimitBuckets(const RateLimitSnapshot& snapshot)
{
    QList<RateLimitBucket> result;
    for (const RateLimitBucket& bucket : snapshot.buckets) {
        if (bucket.belongs(NotificationSource::github)) {
            result.append(bucket);
        }
    }
    return result;
}

QString joinedGlobs(const QList<QString>& globs)
{
    return globs.join(QStringLiteral(", "));
}

QString connectButtonTitle(bool isLoggingIn)
{
    return isLoggingIn ? QStringLiteral("Waiting...") : QStringLiteral("Connect GitHub");
}

QString deviceCodeCaption(Timestamp expiresAt, const QLocale& locale)
{
    // The expiry is converted to local time and shown as a time of day, without a date.
    return QStringLiteral("Copy the code to open GitHub. Expires ")
        + locale.toString(expiresAt.toDateTime().toLocalTime().time(), QLocale::ShortFormat)
        + QStringLiteral(".");
}

} // namespace tarnwhistle::GitHubSourceRules
