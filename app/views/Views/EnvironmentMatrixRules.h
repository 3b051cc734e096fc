#pragma once

#include "Models/GitHubEnvironment.h"
#include "Models/NotificationItem.h"
#include "Models/RepositorySelection.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>
#include <utility>

namespace tarnwhistle {

// The geometry of the matrix for one pane width, in pixels.
struct EnvironmentMatrixLayout {
    enum class ScrollAxes { vertical, horizontalAndVertical };

    int repoWidth = 0;
    int cellWidth = 0;
    int contentWidth = 0;
    ScrollAxes scrollAxes = ScrollAxes::vertical;

    // `width` is the pane's, `columnCount` the number of environment columns.
    static EnvironmentMatrixLayout make(int width, qsizetype columnCount);

    bool operator==(const EnvironmentMatrixLayout&) const = default;
};

// The progress line above the matrix while a refresh runs.
struct EnvironmentRefreshHeader {
    int repositoryCount = 0;
    int environmentCount = 0;
    QString statusText;

    QString detail() const;
};

// Which of its four looks the environments pane has.
enum class EnvironmentPaneState {
    matrix,
    headerAndMatrix,
    headerAndPlaceholders,
    empty,
};

// A move of the keyboard focus between the tiles of the matrix.
enum class MatrixFocusMove { left, right, up, down, rowStart, rowEnd, first, last };

// What the environments pane shows, from the model's state alone.
namespace EnvironmentMatrixRules {

// Development first, then staging, test, production and every other name.
QString environmentSortKey(const QString& name);
// Stable, by the sort key in the order of Unicode scalar values.
QList<QString> sortedEnvironmentNames(QList<QString> names);

// The columns a repository shows while its first data are still coming: the names known for
// it, filtered by its globs, or the globs themselves when nothing is known yet.
QList<QString> configuredEnvironmentNames(
    const RepositorySelection& selection, const QMap<QString, QList<QString>>& namesByRepositoryID);

// The rows shown: the loaded ones, or placeholders while the first refresh runs.
QList<GitHubEnvironmentRow> matrixRows(const QList<GitHubEnvironmentRow>& environmentRows,
    bool isRefreshingEnvironments, const QList<RepositorySelection>& environmentMonitoredRepositories,
    const QMap<QString, QList<QString>>& namesByRepositoryID);

// Every environment name of the rows, merged ignoring case (the first spelling wins) and sorted.
QList<QString> environmentNames(const QList<GitHubEnvironmentRow>& rows);

// The row's environment for a column, matched ignoring case.
std::optional<GitHubEnvironmentState> environmentForColumn(
    const GitHubEnvironmentRow& row, const QString& columnName);

QString approvalKey(const QString& repositoryFullName, const QString& environmentName);
// The pending approval requests of the inbox by approval key; the latest update wins.
QHash<QString, NotificationItem> approvalItemsByEnvironment(const QList<NotificationItem>& items);

EnvironmentPaneState paneState(bool hasEnvironmentRows, bool isRefreshingEnvironments);

// The arrow keys move by one tile, Home and End to the ends of the row, Ctrl+Home and Ctrl+End to
// the first and the last tile of the matrix.
std::optional<MatrixFocusMove> focusMoveForKey(int key, Qt::KeyboardModifiers modifiers);
// Where the focus goes from the tile at `row` and `column`, given which tiles can take it (one
// list per row: those with a page to open). Left and right stay in the row. Up and down go to the
// nearest row above or below that has such a tile, to its tile nearest the column (of two as near,
// the left one). Nothing where no tile lies that way: the focus stays.
std::optional<std::pair<int, int>> focusTarget(
    const QList<QList<bool>>& canFocus, int row, int column, MatrixFocusMove move);

} // namespace EnvironmentMatrixRules

} // namespace tarnwhistle
