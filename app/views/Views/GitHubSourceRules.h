#pragma once

#include "Foundation/Timestamp.h"
#include "Model/GitHubSource.h"
#include "Models/GitHubEnvironment.h"
#include "Models/GitHubRepository.h"
#include "Models/RateLimit.h"
#include "Models/RepositorySelection.h"

#include <QList>
#include <QLocale>
#include <QMap>
#include <QString>

#include <optional>

namespace tarnwhistle::GitHubSourceRules {

// What the GitHub settings pane shows, worked out from the model's values alone, so each rule is
// checked without a window.

// The saved choice for a repository: the first selection whose full name equals the
// repository's, ignoring case.
std::optional<RepositorySelection> repositorySelection(
    const QList<RepositorySelection>& selections, const GitHubRepository& repository);

// The repositories the pane lists. The last load's repositories, followed by the saved ones it
// lacks (all of them until a load has returned any); a search that is blank after trimming keeps everything,
// otherwise the search as typed (leading blanks included) must occur in the full name, ignoring case;
// monitored repositories first, then by full name in the user's locale ignoring case, equal ones in their
// original order.
QList<GitHubRepository> filteredRepositories(const QList<GitHubRepository>& availableRepositories,
    const QList<RepositorySelection>& selections, const QString& searchText,
    const QLocale& locale = QLocale());

// Whether a listed repository stays under the search: a search that is blank after trimming keeps
// everything, otherwise the search as typed must occur in the full name, ignoring case. The search
// is given already lower-cased in `locale`, so a long list lower-cases it once.
bool matchesLoweredSearch(const QString& fullName, const QString& loweredSearch, const QLocale& locale);

// Why the polls could not read the repository (any letter case), if they could not.
std::optional<QString> unreadableReason(
    const QList<UnreadableRepository>& unreadableRepositories, const GitHubRepository& repository);

// The environment names the pane knows for a repository: its loaded list (even an empty one, which
// reads as not loaded), else those of its row in the environment matrix.
QList<QString> knownEnvironmentNames(const QMap<QString, QList<QString>>& environmentNamesByRepositoryID,
    const QList<GitHubEnvironmentRow>& environmentRows, const GitHubRepository& repository);
// The environment names a row of the matrix gives its repository: the names it found available,
// else those of the environments it shows.
QList<QString> environmentNames(const GitHubEnvironmentRow& row);

// The quotas of GitHub's APIs, in the snapshot's order; the chat services' never show here.
QList<RateLimitBucket> githubRateLimitBuckets(const RateLimitSnapshot& snapshot);

// A glob list as the fields show it.
QString joinedGlobs(const QList<QString>& globs);

// "Connect GitHub", or "Waiting..." while a sign-in runs.
QString connectButtonTitle(bool isLoggingIn);

// The line under the device code, with the expiry as a time of day in the locale's short form.
QString deviceCodeCaption(Timestamp expiresAt, const QLocale& locale = QLocale());

} // namespace tarnwhistle::GitHubSourceRules
