/*
 * Works out, from plain model values, what the GitHub settings list, captions and buttons show;
 * nothing here keeps state or touches a widget. A repository's identity is its full name without
 * regard to case, so lookups lower-case both sides or compare case-insensitively. The list is
 * built in one pass: index the saved choices, filter while collecting, then sort. It shares its
 * search test, matchesLoweredSearch, with callers that narrow rows one at a time.
 */
#include "Views/GitHubSourceRules.h"

#include <QCollator>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace tarnwhistle::GitHubSourceRules {

// The result is a copy, so changing it does not change the saved list.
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
    // Whether each identity is monitored, through its first selection, looked up once per
    // repository rather than by a search of the selections on every comparison.
    QHash<QString, bool> monitoredByID;
    monitoredByID.reserve(selections.size());
    // Walked backwards because insert() overwrites: for "a/b" on followed by "A/B" off, off goes
    // in first and on replaces it. The first selection wins, as in repositorySelection.
    for (auto selection = selections.crbegin(); selection != selections.crend(); ++selection) {
        monitoredByID.insert(selection->repository.fullName.toLower(), selection->isMonitored);
    }

    struct Listed {
        GitHubRepository repository;
        bool monitored = false;
    };
    QList<Listed> listed;
    listed.reserve(availableRepositories.size() + selections.size());
    const bool filters = !searchText.trimmed().isEmpty();
    // Lower-cased once, and not trimmed: only the blank test above ignores surrounding blanks.
    const QString loweredSearch = locale.toLower(searchText);
    // A repository without a saved choice is missing from the hash, and value() then gives false,
    // so it counts as not monitored.
    const auto list = [&](const GitHubRepository& repository, const QString& id) {
        if (!filters || matchesLoweredSearch(repository.fullName, loweredSearch, locale)) {
            listed.append({repository, monitoredByID.value(id)});
        }
    };
    // Every saved choice is listed, also one the account's list lacks (a default repository, one
    // gone or out of reach), so that it can be found and unticked.
    QSet<QString> ids;
    ids.reserve(availableRepositories.size() + selections.size());
    for (const GitHubRepository& repository : availableRepositories) {
        const QString id = repository.fullName.toLower();
        ids.insert(id);
        list(repository, id);
    }
    // Each id is recorded as it is met, so a saved choice that the load also returned, or one
    // saved twice in different letter case, adds no second row.
    for (const RepositorySelection& selection : selections) {
        const QString id = selection.repository.fullName.toLower();
        if (!ids.contains(id)) {
            ids.insert(id);
            list(selection.repository, id);
        }
    }

    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Monitored "z/z" comes before unmonitored "a/a"; the collator decides only within a group.
    // The sort must be stable so that names it calls equal keep the order they were collected in.
    std::stable_sort(listed.begin(), listed.end(), [&collator](const Listed& left, const Listed& right) {
        if (left.monitored != right.monitored) {
            return left.monitored;
        }
        return collator.compare(left.repository.fullName, right.repository.fullName) < 0;
    });
    QList<GitHubRepository> result;
    result.reserve(listed.size());
    // The entries are moved out, so `listed` must not be read after this loop.
    for (Listed& entry : listed) {
        result.append(std::move(entry.repository));
    }
    return result;
}

// "  " keeps everything, while " api" does not match "org/api", because the leading blank is
// searched for too.
bool matchesLoweredSearch(const QString& fullName, const QString& loweredSearch, const QLocale& locale)
{
    if (loweredSearch.trimmed().isEmpty()) {
        return true;
    }
    return locale.toLower(fullName).contains(loweredSearch);
}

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
    const auto loaded = environmentNamesByRepositoryID.constFind(id);
    // Looking for the entry itself, rather than for a non-empty value, lets a loaded empty list
    // end the search here instead of falling through to the matrix rows. The map's keys must be
    // lower-cased full names.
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

// The expiry is converted to local time first; only the time of day is shown, without a date.
QString deviceCodeCaption(Timestamp expiresAt, const QLocale& locale)
{
    return QStringLiteral("Copy the code to open GitHub. Expires ")
        + locale.toString(expiresAt.toDateTime().toLocalTime().time(), QLocale::ShortFormat)
        + QStringLiteral(".");
}

} // namespace tarnwhistle::GitHubSourceRules
