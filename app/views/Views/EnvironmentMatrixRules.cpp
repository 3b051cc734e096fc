/*
 * Computes what the environments pane shows from plain values, without touching widgets. Names
 * from loaded rows or repository selections are merged ignoring case and then sorted into columns,
 * and the column count and pane width give the geometry. Inbox items become a map of approvals
 * under approvalKey, which a lookup has to use as well. Keyboard moves take two steps:
 * focusMoveForKey turns a key into a move, and focusTarget walks a grid of focusable flags to find
 * the tile.
 */
#include "EnvironmentMatrixRules.h"

#include "Notifications/BranchGlob.h"

#include <QSet>

#include <algorithm>
#include <cstdlib>

namespace tarnwhistle {

namespace {

constexpr int repoWidthFewColumns = 128;
constexpr int repoWidthManyColumns = 116;
constexpr int sideMargins = 24;
// EnvironmentMatrixRow spaces its columns with its own environmentColumnSpacing, also 6. The two
// have to stay equal, or contentWidth no longer matches the room the rows take.
constexpr int columnSpacing = 6;
constexpr int minimumCellWidth = 84;
constexpr int maximumCellWidth = 116;

const QString approvalPrefix = QStringLiteral("Approval needed for ");
const QString noRefreshYet = QStringLiteral("No environment refresh yet");

// Keeps the first spelling of names equal ignoring case; `dropEmpty` also leaves out "".
QList<QString> mergedIgnoringCase(const QList<QString>& names, bool dropEmpty)
{
    QList<QString> result;
    QSet<QString> seen;
    for (const QString& name : names) {
        if (dropEmpty && name.isEmpty()) {
            continue;
        }
        // The key only decides equality; the name goes out as spelled, so Prod, prod, QA gives
        // Prod, QA.
        const QString key = name.toLower();
        if (seen.contains(key)) {
            continue;
        }
        seen.insert(key);
        result.append(name);
    }
    return result;
}

} // namespace

// For 4 columns in a pane of 600, available is 576; less 116 and 4 times 6 that leaves 436, so
// each cell gets 109 and vertical scrolling is enough. At 400 the fit is 236 / 4 = 59, below the
// minimum, so cells get 84, the content is 116 + 24 + 336 = 476 wide and it scrolls sideways too.
EnvironmentMatrixLayout EnvironmentMatrixLayout::make(int width, qsizetype columnCount)
{
    const int n = static_cast<int>(std::max<qsizetype>(0, columnCount));
    EnvironmentMatrixLayout layout;
    layout.repoWidth = n < 4 ? repoWidthFewColumns : repoWidthManyColumns;
    const int available = std::max(0, width - sideMargins);
    if (n == 0) {
        layout.cellWidth = 0;
        layout.scrollAxes = ScrollAxes::vertical;
    } else {
        const int numerator = available - layout.repoWidth - columnSpacing * n;
        // Rounded towards minus infinity, also when the pane is too narrow for the spacing alone.
        const int fitted = numerator >= 0 ? numerator / n : -((-numerator + n - 1) / n);
        if (fitted >= minimumCellWidth) {
            layout.cellWidth = std::min(fitted, maximumCellWidth);
            layout.scrollAxes = ScrollAxes::vertical;
        } else {
            layout.cellWidth = minimumCellWidth;
            layout.scrollAxes = ScrollAxes::horizontalAndVertical;
        }
    }
    // With few columns the content still fills the pane: 2 columns at 600 need 128 + 12 + 232 =
    // 372, but 576 is used.
    layout.contentWidth = std::max(available, layout.repoWidth + columnSpacing * n + layout.cellWidth * n);
    return layout;
}

QString EnvironmentRefreshHeader::detail() const
{
    if (environmentCount >= 1) {
        return QStringLiteral("Checking %1 repos across %2 environments.")
            .arg(repositoryCount)
            .arg(environmentCount);
    }
    // Only this exact text gives way to the sentence below; another status, even an empty one, is
    // returned as it is.
    if (statusText != noRefreshYet) {
        return statusText;
    }
    return QStringLiteral("Checking %1 repos; environment names will appear as GitHub responds.")
        .arg(repositoryCount);
}

namespace EnvironmentMatrixRules {

QString environmentSortKey(const QString& name)
{
    static const QHash<QString, QString> prefixes{
        {QStringLiteral("dev"), QStringLiteral("00-")},
        {QStringLiteral("development"), QStringLiteral("00-")},
        {QStringLiteral("staging"), QStringLiteral("10-")},
        {QStringLiteral("stage"), QStringLiteral("10-")},
        {QStringLiteral("qa"), QStringLiteral("20-")},
        {QStringLiteral("test"), QStringLiteral("20-")},
        {QStringLiteral("testing"), QStringLiteral("20-")},
        {QStringLiteral("prod"), QStringLiteral("30-")},
        {QStringLiteral("production"), QStringLiteral("30-")},
    };
    // The digits rank the group and the name orders within it, so dev comes before development.
    // Only the lookup is lower-cased: QA becomes 20-QA. A name outside the table, such as preview,
    // gets 40- and sorts after the known groups.
    return prefixes.value(name.toLower(), QStringLiteral("40-")) + name;
}

QList<QString> sortedEnvironmentNames(QList<QString> names)
{
    // Scalar values, not UTF-16 units: a name beyond the basic plane sorts after every name in it.
    QList<std::pair<QList<uint>, QString>> keyed;
    keyed.reserve(names.size());
    for (QString& name : names) {
        // Braces evaluate left to right, so the key is built before the name is moved from.
        // Ordinary function arguments would not guarantee that order.
        keyed.append({environmentSortKey(name).toUcs4(), std::move(name)});
    }
    std::stable_sort(
        keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<QString> result;
    result.reserve(keyed.size());
    for (auto& entry : keyed) {
        result.append(std::move(entry.second));
    }
    return result;
}

QList<QString> configuredEnvironmentNames(
    const RepositorySelection& selection, const QMap<QString, QList<QString>>& namesByRepositoryID)
{
    // The map is read with the lower-cased full name, so its keys have to be lower case. A missing
    // key gives an empty list and counts as nothing known.
    const QList<QString> known = namesByRepositoryID.value(selection.repository.fullName.toLower());
    QList<QString> candidates;
    if (known.isEmpty()) {
        // The globs stand in as column names with their text unchanged, so prod* sorts under 40-
        // and not with prod.
        candidates = selection.environmentGlobs;
    } else {
        for (const QString& name : known) {
            // Without globs every known name is kept. When globs match none of the known names the
            // result is empty; the globs are not shown instead.
            if (selection.environmentGlobs.isEmpty()
                || BranchGlob::matches(name, selection.environmentGlobs)) {
                candidates.append(name);
            }
        }
    }
    // Merging comes before sorting so that the first spelling in input order wins, not the first
    // in sort order.
    return sortedEnvironmentNames(mergedIgnoringCase(candidates, true));
}

QList<GitHubEnvironmentRow> matrixRows(const QList<GitHubEnvironmentRow>& environmentRows,
    bool isRefreshingEnvironments, const QList<RepositorySelection>& environmentMonitoredRepositories,
    const QMap<QString, QList<QString>>& namesByRepositoryID)
{
    if (!environmentRows.isEmpty()) {
        return environmentRows;
    }
    if (!isRefreshingEnvironments) {
        return {};
    }
    QList<GitHubEnvironmentRow> placeholders;
    for (const RepositorySelection& selection : environmentMonitoredRepositories) {
        const QList<QString> names = configuredEnvironmentNames(selection, namesByRepositoryID);
        QList<GitHubEnvironmentState> environments;
        for (const QString& name : names) {
            environments.append({selection.repository.fullName, name, std::nullopt, std::nullopt});
        }
        placeholders.append(GitHubEnvironmentRow::make(selection.repository, environments, names));
    }
    return placeholders;
}

QList<QString> environmentNames(const QList<GitHubEnvironmentRow>& rows)
{
    QList<QString> names;
    for (const GitHubEnvironmentRow& row : rows) {
        for (const GitHubEnvironmentState& environment : row.environments) {
            names.append(environment.name);
        }
    }
    return sortedEnvironmentNames(mergedIgnoringCase(names, false));
}

std::optional<GitHubEnvironmentState> environmentForColumn(
    const GitHubEnvironmentRow& row, const QString& columnName)
{
    const QString wanted = columnName.toLower();
    for (const GitHubEnvironmentState& environment : row.environments) {
        if (environment.name.toLower() == wanted) {
            return environment;
        }
    }
    return std::nullopt;
}

QString approvalKey(const QString& repositoryFullName, const QString& environmentName)
{
    // Acme/Api and Prod give acme/api:prod. Filling the map and looking into it must both use this
    // key, or approvals are not found.
    return repositoryFullName.toLower() + QLatin1Char(':') + environmentName.toLower();
}

QHash<QString, NotificationItem> approvalItemsByEnvironment(const QList<NotificationItem>& items)
{
    QHash<QString, NotificationItem> result;
    for (const NotificationItem& item : items) {
        if (item.kind != NotificationKind::approvalRequested || item.isDismissed
            || !item.detail.startsWith(approvalPrefix)) {
            continue;
        }
        const QString key = approvalKey(item.repositoryFullName, item.detail.mid(approvalPrefix.size()));
        const auto existing = result.constFind(key);
        // Only a strictly newer item replaces the one held, so of two with the same time the
        // earlier in the list stays.
        if (existing == result.constEnd() || item.updatedAt > existing->updatedAt) {
            result.insert(key, item);
        }
    }
    return result;
}

EnvironmentPaneState paneState(bool hasEnvironmentRows, bool isRefreshingEnvironments)
{
    if (hasEnvironmentRows) {
        return isRefreshingEnvironments ? EnvironmentPaneState::headerAndMatrix
                                        : EnvironmentPaneState::matrix;
    }
    return isRefreshingEnvironments ? EnvironmentPaneState::headerAndPlaceholders
                                    : EnvironmentPaneState::empty;
}

std::optional<MatrixFocusMove> focusMoveForKey(int key, Qt::KeyboardModifiers modifiers)
{
    // The keypad's arrows count as the arrows.
    const Qt::KeyboardModifiers held = modifiers & ~Qt::KeypadModifier;
    // Compared for equality, so Ctrl+Shift+Home gives no move, and Ctrl with an arrow ends in the
    // default below.
    if (held == Qt::ControlModifier) {
        switch (key) {
        case Qt::Key_Home:
            return MatrixFocusMove::first;
        case Qt::Key_End:
            return MatrixFocusMove::last;
        default:
            return std::nullopt;
        }
    }
    if (held != Qt::NoModifier) {
        return std::nullopt;
    }
    switch (key) {
    case Qt::Key_Left:
        return MatrixFocusMove::left;
    case Qt::Key_Right:
        return MatrixFocusMove::right;
    case Qt::Key_Up:
        return MatrixFocusMove::up;
    case Qt::Key_Down:
        return MatrixFocusMove::down;
    case Qt::Key_Home:
        return MatrixFocusMove::rowStart;
    case Qt::Key_End:
        return MatrixFocusMove::rowEnd;
    default:
        return std::nullopt;
    }
}

namespace {

// The first column of `cells` that can take the focus, walking from `from` by `step` (1 or -1)
// until the row ends.
std::optional<int> focusableFrom(const QList<bool>& cells, int from, int step)
{
    // A start outside the row ends the loop at once, so an empty row or a step off the edge gives
    // nothing.
    for (int index = from; index >= 0 && index < cells.size(); index += step) {
        if (cells.at(index)) {
            return index;
        }
    }
    return std::nullopt;
}

// The column of `cells` that can take the focus nearest to `column`; the leftmost of two as near.
std::optional<int> nearestFocusable(const QList<bool>& cells, int column)
{
    std::optional<int> best;
    for (int index = 0; index < cells.size(); ++index) {
        // The strict comparison keeps the left of two equal distances: with focusable tiles at 0
        // and 2 and column 1, the answer is 0.
        if (cells.at(index) && (!best || std::abs(index - column) < std::abs(*best - column))) {
            best = index;
        }
    }
    return best;
}

// The first row, walking from `from` by `step` (1 or -1), in which `pick` finds a column.
template <typename Pick>
std::optional<std::pair<int, int>> firstRowWith(
    const QList<QList<bool>>& canFocus, int from, int step, Pick pick)
{
    for (int row = from; row >= 0 && row < canFocus.size(); row += step) {
        if (const std::optional<int> column = pick(canFocus.at(row))) {
            return std::make_pair(row, *column);
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::pair<int, int>> focusTarget(
    const QList<QList<bool>>& canFocus, int row, int column, MatrixFocusMove move)
{
    const int rows = static_cast<int>(canFocus.size());
    // Checked for first and last too, though their search does not start from this row: an invalid
    // row gives no target for any move.
    if (row < 0 || row >= rows) {
        return std::nullopt;
    }
    const QList<bool>& cells = canFocus.at(row);
    const int columns = static_cast<int>(cells.size());
    const auto first = [](const QList<bool>& in) { return focusableFrom(in, 0, 1); };
    const auto last
        = [](const QList<bool>& in) { return focusableFrom(in, static_cast<int>(in.size()) - 1, -1); };
    const auto nearest = [column](const QList<bool>& in) { return nearestFocusable(in, column); };
    const auto inThisRow = [row](std::optional<int> index) -> std::optional<std::pair<int, int>> {
        if (!index) {
            return std::nullopt;
        }
        return std::make_pair(row, *index);
    };

    switch (move) {
    case MatrixFocusMove::left:
        // A column past the end is pulled back: column 5 in a row of 3 starts the walk at 2. From
        // column 0 it starts at -1 and finds nothing.
        return inThisRow(focusableFrom(cells, std::min(column, columns) - 1, -1));
    case MatrixFocusMove::right:
        return inThisRow(focusableFrom(cells, std::max(column + 1, 0), 1));
    case MatrixFocusMove::up:
        // Rows without a focusable tile are skipped. The distance is measured from the column
        // passed in, so the rows skipped on the way do not shift it.
        return firstRowWith(canFocus, row - 1, -1, nearest);
    case MatrixFocusMove::down:
        return firstRowWith(canFocus, row + 1, 1, nearest);
    case MatrixFocusMove::rowStart:
        return inThisRow(first(cells));
    case MatrixFocusMove::rowEnd:
        return inThisRow(last(cells));
    case MatrixFocusMove::first:
        return firstRowWith(canFocus, 0, 1, first);
    case MatrixFocusMove::last:
        return firstRowWith(canFocus, rows - 1, -1, last);
    }
    return std::nullopt;
}

} // namespace EnvironmentMatrixRules

} // namespace tarnwhistle
