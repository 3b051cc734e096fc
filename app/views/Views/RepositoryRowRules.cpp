/*
 * Pure functions that turn a repository's saved choice and its known environment names into the
 * texts a row shows, and one checkbox edit into the change to store. The summary and the edit both
 * rest on the same inclusion test, so the count shown and the set an edit starts from agree.
 * Nothing is kept between calls.
 */
#include "Views/RepositoryRowRules.h"

#include "Notifications/BranchGlob.h"

#include <QSet>

namespace tarnwhistle::RepositoryRowRules {

bool isKnownEnvironmentIncluded(const std::optional<RepositorySelection>& selection, const QString& name)
{
    if (!selection || selection->environmentGlobs.isEmpty()) {
        return true;
    }
    return BranchGlob::matches(name, selection->environmentGlobs);
}

int selectedEnvironmentCount(
    const std::optional<RepositorySelection>& selection, const QList<QString>& knownEnvironmentNames)
{
    int count = 0;
    for (const QString& name : knownEnvironmentNames) {
        if (isKnownEnvironmentIncluded(selection, name)) {
            ++count;
        }
    }
    return count;
}

QString environmentSelectionSummary(
    const std::optional<RepositorySelection>& selection, const QList<QString>& knownEnvironmentNames)
{
    // Tested first: with no names the count below would be 0 of 0 and read as "All".
    if (knownEnvironmentNames.isEmpty()) {
        return QStringLiteral("Not loaded");
    }
    const int selected = selectedEnvironmentCount(selection, knownEnvironmentNames);
    if (selected == knownEnvironmentNames.size()) {
        return QStringLiteral("All");
    }
    return QStringLiteral("%1 of %2").arg(selected).arg(knownEnvironmentNames.size());
}

QString environmentReloadHelp(const QList<QString>& knownEnvironmentNames)
{
    return knownEnvironmentNames.isEmpty() ? QStringLiteral("Load environments")
                                           : QStringLiteral("Refresh environments");
}

EnvironmentChoiceChange setKnownEnvironment(const std::optional<RepositorySelection>& selection,
    const QList<QString>& knownEnvironmentNames, const QString& name, bool included)
{
    // Patterns are first resolved to the names they match, so an edit replaces them with exact
    // names: "prod*" over prod-eu, prod-us and staging, with prod-us unticked, stores just
    // prod-eu.
    QSet<QString> chosen;
    for (const QString& known : knownEnvironmentNames) {
        if (isKnownEnvironmentIncluded(selection, known)) {
            chosen.insert(known);
        }
    }
    if (included) {
        chosen.insert(name);
    } else {
        chosen.remove(name);
    }

    QList<QString> names;
    // Walking the known list restores the display order the set lost, and drops unknown names and
    // repeats.
    for (const QString& known : knownEnvironmentNames) {
        if (chosen.contains(known) && !names.contains(known)) {
            names.append(known);
        }
    }
    // Must precede the comparison below, which an empty known list would also satisfy.
    if (names.isEmpty()) {
        return SwitchEnvironmentsOff{};
    }
    // Every name chosen stores the empty choice, so environments added later show too.
    if (names.size() == QSet<QString>(knownEnvironmentNames.cbegin(), knownEnvironmentNames.cend()).size()) {
        return StoreEnvironmentNames{};
    }
    return StoreEnvironmentNames{names};
}

std::optional<QString> unreadableText(const std::optional<QString>& reason)
{
    if (!reason) {
        return std::nullopt;
    }
    return QStringLiteral("Could not be read: ") + *reason;
}

} // namespace tarnwhistle::RepositoryRowRules
