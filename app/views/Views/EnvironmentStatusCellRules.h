#pragma once

#include "Models/GitHubEnvironment.h"
#include "Models/NotificationItem.h"

#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <QUrl>

#include <optional>

namespace tarnwhistle {

// The named colour of a cell's dot, tint and border; the widget maps it to the palette.
enum class EnvironmentStatusColor { secondary, orange, green, red, yellow };

// What one cell of the environment matrix is about.
struct EnvironmentStatusCellState {
    // The row's environment of the column's name; absent when the repository has none.
    std::optional<GitHubEnvironmentState> environment;
    // The approval request waiting in the inbox for this repository and environment.
    std::optional<NotificationItem> approvalItem;
    // Placeholder rows while the first refresh runs.
    bool isLoading = false;

    bool operator==(const EnvironmentStatusCellState&) const = default;
};

struct EnvironmentStatusAppearance {
    EnvironmentStatusColor color = EnvironmentStatusColor::secondary;
    QString title;
    QString detail;

    bool operator==(const EnvironmentStatusAppearance&) const = default;
};

// What a cell shows and where it leads.
namespace EnvironmentStatusCellRules {

// "ref · sha" when there is a ref, else the short sha, the actor or "Deploy".
QString deploymentLine(const GitHubDeploymentState& deployment);
EnvironmentStatusAppearance appearance(const EnvironmentStatusCellState& state);
// The approval's page, the environment's page, the status's target, the status's environment
// address: the first that is a web page. Anything else from GitHub (a javascript: or file: link)
// is passed over, so a click never hands it to the desktop.
std::optional<QUrl> openURL(const EnvironmentStatusCellState& state);
// The tooltip; times in `locale` and `timeZone`.
QString helpText(const EnvironmentStatusCellState& state, const QLocale& locale, const QTimeZone& timeZone);

} // namespace EnvironmentStatusCellRules

} // namespace tarnwhistle
