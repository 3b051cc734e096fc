/*
 * Prepares repositories and environments for display and words the note for an unreadable
 * deployment history. Repositories are first reduced to one per name and then sorted by the user's
 * collation, while environments are sorted by a key that puts a group number before the name. The
 * functions share no state.
 */
#include "GitHubListing.h"

#include "Foundation/LocalizedError.h"
#include "GitHub/GitHubAPIClientError.h"

#include <QCollator>
#include <QSet>

#include <algorithm>

namespace tarnwhistle::GitHubListing {

QList<GitHubRepository> uniqueRepositories(const QList<GitHubRepository>& repositories)
{
    QSet<QString> seen;
    QList<GitHubRepository> unique;
    for (const GitHubRepository& repository : repositories) {
        // Only the comparison uses lower case: of "Org/App" and "org/app" the first met stays,
        // with its own spelling.
        const QString identity = repository.fullName.toLower();
        if (seen.contains(identity)) {
            continue;
        }
        seen.insert(identity);
        unique.append(repository);
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Stable, so names the collator holds equal keep the order in which they came.
    std::stable_sort(
        unique.begin(), unique.end(), [&collator](const GitHubRepository& a, const GitHubRepository& b) {
            return collator.compare(a.fullName, b.fullName) < 0;
        });
    return unique;
}

QString environmentSortKey(const QString& name)
{
    const QString lower = name.toLower();
    // The whole name must match: "Prod" gets "30-", but "prod-eu" falls through to "40-". Both
    // digits are needed, since the keys are compared as text.
    const auto prefix = [&lower]() {
        if (lower == QLatin1String("dev") || lower == QLatin1String("development")) {
            return QStringLiteral("00-");
        }
        if (lower == QLatin1String("staging") || lower == QLatin1String("stage")) {
            return QStringLiteral("10-");
        }
        if (lower == QLatin1String("qa") || lower == QLatin1String("test")
            || lower == QLatin1String("testing")) {
            return QStringLiteral("20-");
        }
        if (lower == QLatin1String("prod") || lower == QLatin1String("production")) {
            return QStringLiteral("30-");
        }
        return QStringLiteral("40-");
    };
    return prefix() + name;
}

QList<QString> sortedEnvironmentNames(QList<QString> names)
{
    // Compared by code point after canonical normalisation, so upper case precedes lower case
    // within a group and the order does not depend on the user's locale.
    const auto key = [](const QString& name) {
        // Converted to UCS-4 because QString compares UTF-16 units, which would put characters
        // above U+FFFF before those from U+E000 to U+FFFF. For "prod", "QA", "dev" the keys are
        // "30-prod", "20-QA", "00-dev", giving dev, QA, prod.
        return environmentSortKey(name).normalized(QString::NormalizationForm_C).toUcs4();
    };
    std::stable_sort(
        names.begin(), names.end(), [&key](const QString& a, const QString& b) { return key(a) < key(b); });
    return names;
}

QString deploymentHistoryErrorMessage(const std::exception& error)
{
    // The pointer form of dynamic_cast yields null for another error type instead of throwing.
    // Other statuses than 403 go on to the general note.
    const auto* clientError = dynamic_cast<const GitHubAPIClientError*>(&error);
    if (clientError && clientError->kind() == GitHubAPIClientError::Kind::httpStatus
        && clientError->statusCode() == 403) {
        return QStringLiteral("Grant Deployments: Read to show latest deployments.");
    }
    const auto* localized = dynamic_cast<const LocalizedError*>(&error);
    const QString description = localized ? localized->errorDescription() : QString::fromUtf8(error.what());
    return QStringLiteral("Deployment history unavailable: ") + description;
}

} // namespace tarnwhistle::GitHubListing
