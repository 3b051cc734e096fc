/*
 * Works out what the environment matrix shows, apart from any widget: its rows and columns, their
 * widths, the header's text, pending approvals and where the keyboard focus goes. Names are
 * compared ignoring case throughout, so one environment spelled differently in two repositories
 * shares a column. Column names are merged first and then sorted by stage, and each row is looked
 * up by column name. The functions depend only on their arguments and on constants, so they can be
 * called in any order.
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
// Both sides together, as it is subtracted once from the pane's width.
constexpr int sideMargins = 24;
constexpr int columnSpacing = 6;
constexpr int minimumCellWidth = 84;
constexpr int maximumCellWidth = 116;

const QString approvalPrefix = QStringLiteral("Approval needed for ");
// Compared word for word with the header's status text. If the two wordings drift apart, detail()
// shows this text instead of its longer sentence.
const QString noRefreshYet = QStringLiteral("No environment refresh yet");

// Keeps the first spelling of names equal ignoring case; `dropEmpty` also leaves out "".
QList<QString> mergedIgnoringCase(const QList<QString>& names, bool dropEmpty)
{
    // The order of the input is kept: "Prod", "prod", "QA" becomes "Prod", "QA".
    QList<QString> result;
    QSet<QString> seen;
    for (const QString& name : names) {
        if (dropEmpty && name.isEmpty()) {
            continue;
        }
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

// Shares the width left beside the repository column among the cells. A pane of 600 with 4 columns
// has 576 available, and 576 - 116 - 24 = 436 gives cells of 109. At 400 the share is only 59, so
// cells stay at 84, the content becomes 116 + 24 + 336 = 476 wide and scrolls sideways.
EnvironmentMatrixLayout EnvironmentMatrixLayout::make(int width, qsizetype columnCount)
{
    // A negative count is treated as no columns, which also keeps the division below away from
    // zero.
    const int n = static_cast<int>(std::max<qsizetype>(0, columnCount));
    EnvironmentMatrixLayout layout;
    layout.repoWidth = n < 4 ? repoWidthFewColumns : repoWidthManyColumns;
    const int available = std::max(0, width - sideMargins);
    if (n == 0) {
        layout.cellWidth = 0;
        layout.scrollAxes = ScrollAxes::vertical;
    } else {
        // This can be negative. A width of 130 with 4 columns gives 106 - 116 - 24 = -34, which
        // rounds down to -9, where plain integer division would give -8.
        const int numerator = available - layout.repoWidth - columnSpacing * n;
        // Rounded towards minus infinity, also when the pane is too narrow for the spacing alone.
        const int fitted = numerator >= 0 ? numerator / n : -((-numerator + n - 1) / n);
        if (fitted >= minimumCellWidth) {
            // Cells stop growing at the maximum, so a wide pane with few columns keeps empty
            // space; contentWidth still covers the available width.
            layout.cellWidth = std::min(fitted, maximumCellWidth);
            layout.scrollAxes = ScrollAxes::vertical;
        } else {
            layout.cellWidth = minimumCellWidth;
            layout.scrollAxes = ScrollAxes::horizontalAndVertical;
        }
    }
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
    if (statusText != noRefreshYet) {
        return statusText;
    }
    return QStringLiteral("Checking %1 repos; environment names will appear as GitHub responds.")
        .arg(repositoryCount);
}

namespace EnvironmentMatrixRules {

// The prefix puts known stages in order and leaves other names after them: "dev" becomes "00-dev",
// "Production" "30-Production" and "sandbox" "40-sandbox". Only whole names count, so "prod-eu"
// gets "40-" as well. The name keeps its case, so within a group capitals sort before small
// letters.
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
    return prefixes.value(name.toLower(), QStringLiteral("40-")) + name;
}

QList<QString> sortedEnvironmentNames(QList<QString> names)
{
    // Scalar values, not UTF-16 units: a name beyond the basic plane sorts after every name in it.
    QList<std::pair<QList<uint>, QString>> keyed;
    keyed.reserve(names.size());
    for (QString& name : names) {
        // Braced initialisers are evaluated from left to right, so the key is made before the name
        // is moved away.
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
    // The map has to be keyed by lower-case full name, or the repository looks unknown here.
    const QList<QString> known = namesByRepositoryID.value(selection.repository.fullName.toLower());
    QList<QString> candidates;
    if (known.isEmpty()) {
        // With no known names to match against, the globs themselves serve as names, so one like
        // "prod*" appears as written.
        candidates = selection.environmentGlobs;
    } else {
        for (const QString& name : known) {
            // Without globs each known name is kept; otherwise a name must match the globs.
            if (selection.environmentGlobs.isEmpty()
                || BranchGlob::matches(name, selection.environmentGlobs)) {
                candidates.append(name);
            }
        }
    }
    return sortedEnvironmentNames(mergedIgnoringCase(candidates, true));
}

// Real rows win, even during a refresh. Without them, a running refresh gives one placeholder row
// for each monitored repository, and otherwise the result is empty.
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
            // The two unset fields mark the environment as having no result yet.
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
    // The first spelling met becomes the column's title. Unlike the configured names, empty ones
    // are kept here, so such an environment still has a column.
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
    // For "Org/App" and "Prod" this gives "org/app:prod". Lookups in the approval table have to
    // build their key here too, or case differences would miss.
    return repositoryFullName.toLower() + QLatin1Char(':') + environmentName.toLower();
}

QHash<QString, NotificationItem> approvalItemsByEnvironment(const QList<NotificationItem>& items)
{
    QHash<QString, NotificationItem> result;
    for (const NotificationItem& item : items) {
        // The environment is known only from the item's text: "Approval needed for prod" yields
        // "prod". Changing that wording where the items are made would empty this table.
        if (item.kind != NotificationKind::approvalRequested || item.isDismissed
            || !item.detail.startsWith(approvalPrefix)) {
            continue;
        }
        const QString key = approvalKey(item.repositoryFullName, item.detail.mid(approvalPrefix.size()));
        const auto existing = result.constFind(key);
        // The latest item wins for each environment; on equal times the one earlier in the list
        // stays.
        if (existing == result.constEnd() || item.updatedAt > existing->updatedAt) {
            result.insert(key, item);
        }
    }
    return result;
}

EnvironmentPaneState paneState(bool hasEnvironmentRows, bool isRefreshingEnvironments)
{
    // Existing rows stay visible during a refresh, with the header added above them; placeholders
    // are only for a refresh with nothing to show yet.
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
    // Shift, Alt and other combinations give no move, so the caller can leave those keys to
    // others.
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

// Finds the cell a move leads to, or nothing when no cell fits, so the focus can stay put. Rows
// may differ in length. With rows {1,0,1}, {0,0,0} and {1,1,0}, moving down from row 0, column 2
// skips the middle row and lands on row 2, column 1, the nearest cell there.
std::optional<std::pair<int, int>> focusTarget(
    const QList<QList<bool>>& canFocus, int row, int column, MatrixFocusMove move)
{
    const int rows = static_cast<int>(canFocus.size());
    if (row < 0 || row >= rows) {
        return std::nullopt;
    }
    const auto columns = [&](int at) { return static_cast<int>(canFocus.at(at).size()); };
    const auto firstIn = [&](int at) -> std::optional<int> {
        for (int index = 0; index < columns(at); ++index) {
            if (canFocus.at(at).at(index)) {
                return index;
            }
        }
        return std::nullopt;
    };
    const auto lastIn = [&](int at) -> std::optional<int> {
        for (int index = columns(at) - 1; index >= 0; --index) {
            if (canFocus.at(at).at(index)) {
                return index;
            }
        }
        return std::nullopt;
    };
    const auto nearestIn = [&](int at) -> std::optional<int> {
        std::optional<int> best;
        for (int index = 0; index < columns(at); ++index) {
            // The strict comparison lets the left cell win a tie: from column 1, with 0 and 2 both
            // free, it picks 0.
            if (canFocus.at(at).at(index) && (!best || std::abs(index - column) < std::abs(*best - column))) {
                best = index;
            }
        }
        return best;
    };
    const auto at = [](int r, std::optional<int> c) -> std::optional<std::pair<int, int>> {
        if (!c) {
            return std::nullopt;
        }
        return std::make_pair(r, *c);
    };

    switch (move) {
    case MatrixFocusMove::left:
        // Clamped to the row's length, so a column past the end starts at the last cell instead of
        // reading out of range. The move to the right guards against negative columns in the same
        // way.
        for (int index = std::min(column, columns(row)) - 1; index >= 0; --index) {
            if (canFocus.at(row).at(index)) {
                return std::make_pair(row, index);
            }
        }
        return std::nullopt;
    case MatrixFocusMove::right:
        for (int index = std::max(column + 1, 0); index < columns(row); ++index) {
            if (canFocus.at(row).at(index)) {
                return std::make_pair(row, index);
            }
        }
        return std::nullopt;
    case MatrixFocusMove::up:
        for (int other = row - 1; other >= 0; --other) {
            if (const std::optional<int> index = nearestIn(other)) {
                return std::make_pair(other, *index);
            }
        }
        return std::nullopt;
    case MatrixFocusMove::down:
        for (int other = row + 1; other < rows; ++other) {
            if (const std::optional<int> index = nearestIn(other)) {
                return std::make_pair(other, *index);
            }
        }
        return std::nullopt;
    case MatrixFocusMove::rowStart:
        // This can return the current cell itself when it is already the first one that takes
        // focus.
        return at(row, firstIn(row));
    case MatrixFocusMove::rowEnd:
        return at(row, lastIn(row));
    case MatrixFocusMove::first:
        // Rows without a cell that takes focus are passed over, so the result may lie below the
        // top row; `last` does the same from the bottom.
        for (int other = 0; other < rows; ++other) {
            if (const std::optional<int> index = firstIn(other)) {
                return std::make_pair(other, *index);
            }
        }
        return std::nullopt;
    case MatrixFocusMove::last:
        for (int other = rows - 1; other >= 0; --other) {
            if (const std::optional<int> index = lastIn(other)) {
                return std::make_pair(other, *index);
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace EnvironmentMatrixRules

} // namespace tarnwhistle
