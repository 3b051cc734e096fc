#pragma once

#include "Models/RepositorySelection.h"

#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace tarnwhistle::RepositoryRowRules {

// What a repository row shows of its environment choice, and what a tick or untick of one
// environment stores, from the row's inputs alone.

// Shown when there is no saved choice, when the choice is empty (every environment) or when the
// choice matches the name.
bool isKnownEnvironmentIncluded(const std::optional<RepositorySelection>& selection, const QString& name);
int selectedEnvironmentCount(
    const std::optional<RepositorySelection>& selection, const QList<QString>& knownEnvironmentNames);
// "Not loaded" without names, "All" when every name is shown, else "2 of 5".
QString environmentSelectionSummary(
    const std::optional<RepositorySelection>& selection, const QList<QString>& knownEnvironmentNames);
// The line under the name of a repository GitHub would not let the polls read; nothing otherwise.
std::optional<QString> unreadableText(const std::optional<QString>& reason);
// The tooltip of the header's reload button.
QString environmentReloadHelp(const QList<QString>& knownEnvironmentNames);

// Environment monitoring goes off: an empty choice would mean every environment, not none.
struct SwitchEnvironmentsOff {
    bool operator==(const SwitchEnvironmentsOff&) const = default;
};
// The choice to store: exact known names in their known order, or empty for every environment.
struct StoreEnvironmentNames {
    QList<QString> names;
    bool operator==(const StoreEnvironmentNames&) const = default;
};
using EnvironmentChoiceChange = std::variant<SwitchEnvironmentsOff, StoreEnvironmentNames>;

// The change one environment checkbox makes. A name that is not known is dropped from the choice.
EnvironmentChoiceChange setKnownEnvironment(const std::optional<RepositorySelection>& selection,
    const QList<QString>& knownEnvironmentNames, const QString& name, bool included);

} // namespace tarnwhistle::RepositoryRowRules
