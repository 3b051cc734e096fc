#include "NotificationListModel.h"

#include "Views/NotificationList.h"

#include <QHash>
#include <QScopeGuard>

#include <algorithm>
#include <numeric>
#include <vector>

namespace tarnwhistle {

namespace {

// Up to this many kept items that changed places move one by one, each as a row move; more
// (a list sorted anew) move at once as one change of the layout.
constexpr qsizetype maxRowMoves = 32;

// Where each kept item (by its place in the old order) stands among the kept items in the new
// order.
std::vector<int> keptTargets(const std::vector<int>& keptBefore, const std::vector<int>& keptAfter,
    const std::vector<int>& beforeOf, qsizetype beforeCount)
{
    const int count = static_cast<int>(keptBefore.size());
    std::vector<int> target(static_cast<size_t>(count));
    std::vector<int> placeOfBefore(static_cast<size_t>(beforeCount), -1);
    for (int place = 0; place < count; ++place) {
        placeOfBefore[beforeOf[keptAfter[place]]] = place;
    }
    for (int place = 0; place < count; ++place) {
        target[place] = placeOfBefore[keptBefore[place]];
    }
    return target;
}

// The longest run of kept items already in the new order stays where it is; only the others
// move. Marks the items of that run.
std::vector<char> longestOrderedRun(const std::vector<int>& target)
{
    const int count = static_cast<int>(target.size());
    std::vector<int> tails;
    std::vector<int> previous(static_cast<size_t>(count), -1);
    for (int place = 0; place < count; ++place) {
        const auto at = std::lower_bound(tails.begin(), tails.end(), target[place],
            [&target](int other, int value) { return target[other] < value; });
        if (at != tails.begin()) {
            previous[place] = *(at - 1);
        }
        if (at == tails.end()) {
            tails.push_back(place);
        } else {
            *at = place;
        }
    }
    std::vector<char> settled(static_cast<size_t>(count), 0);
    for (int place = tails.empty() ? -1 : tails.back(); place >= 0; place = previous[place]) {
        settled[place] = 1;
    }
    return settled;
}

} // namespace

// The rows between two signals of one change. A change goes through three stages, each a walk
// from the top: the rows of gone items leave (above the walk stand the kept items, below it the
// rest of the old list), kept items that changed places move (the rows are `order`), and new
// items come in (above the walk stand the new list's rows, below it the kept items still to
// come). Every stage finds a row's item in constant time, so no list is copied for a run of rows.
struct NotificationListModel::Transition {
    enum class Stage { removing, moving, inserting };

    Transition(const QList<NotificationItem>& before, const QList<NotificationItem>& after)
        : before(before)
        , after(after)
    {
    }

    const QList<NotificationItem>& before;
    const QList<NotificationItem>& after;
    Stage stage = Stage::removing;
    // The old rows of the kept items, in the old order.
    std::vector<int> keptBefore;
    // For each new row, the old row of its item; -1 for a new item.
    std::vector<int> beforeOf;
    // The new rows of the kept items, ascending.
    std::vector<int> keptAfter;
    // Moving: the kept items as they stand, each by its place in `keptBefore`.
    std::vector<int> order;
    // Removing: the old rows walked; inserting: the new rows walked.
    int walked = 0;
    // Removing: the kept items walked; inserting: the kept items passed.
    int kept = 0;
    int rows = 0;

    const NotificationItem& at(int row) const
    {
        switch (stage) {
        case Stage::removing:
            return before.at(row < kept ? keptBefore[row] : walked + (row - kept));
        case Stage::moving:
            return before.at(keptBefore[order[row]]);
        case Stage::inserting:
            if (row < walked) {
                return beforeOf[row] >= 0 ? before.at(beforeOf[row]) : after.at(row);
            }
            return before.at(beforeOf[keptAfter[kept + (row - walked)]]);
        }
        return before.at(row);
    }
};

NotificationListModel::NotificationListModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

NotificationListModel::~NotificationListModel() = default;

int NotificationListModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid()) {
        return 0;
    }
    return m_transition ? m_transition->rows : static_cast<int>(m_items.size());
}

const NotificationItem& NotificationListModel::item(int row) const
{
    return m_transition ? m_transition->at(row) : m_items.at(row);
}

QVariant NotificationListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const NotificationItem& shown = item(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return shown.title;
    case Qt::AccessibleTextRole:
        return notificationRowAccessibleName(shown);
    case Qt::AccessibleDescriptionRole:
        return notificationRowAccessibleDescription(shown, m_now.value_or(Timestamp::now()));
    case Qt::ToolTipRole:
        return notificationRowKeyHint(shown);
    default:
        return {};
    }
}

void NotificationListModel::reset(const QList<NotificationItem>& items)
{
    beginResetModel();
    m_items = items;
    endResetModel();
}

void NotificationListModel::setItems(const QList<NotificationItem>& items)
{
    if (items.constData() == m_items.constData() && items.size() == m_items.size()) {
        // The very list shown (a copy shares its items): nothing changed.
        return;
    }
    if (m_items.isEmpty() || items.isEmpty()) {
        // Nothing stays: a reset is the cheapest news for a view.
        reset(items);
        return;
    }
    // The old list stays alive, shared, until the change is through.
    const QList<NotificationItem> before = m_items;
    Transition transition(before, items);
    if (!matchKeptRows(transition)) {
        reset(items);
        return;
    }

    m_transition = &transition;
    const auto done = qScopeGuard([this] { m_transition = nullptr; });
    removeGoneRows(transition);
    moveKeptRows(transition);
    insertNewRows(transition);
    m_items = items;
    m_transition = nullptr;
    repaintChangedRows(transition);
}

bool NotificationListModel::matchKeptRows(Transition& transition)
{
    const QList<NotificationItem>& before = transition.before;
    const QList<NotificationItem>& items = transition.after;
    // The ids are views into `items`, which outlives the table.
    QHash<QStringView, int> newRows;
    newRows.reserve(items.size());
    for (int row = 0; row < items.size(); ++row) {
        newRows.insert(items.at(row).id, row);
    }
    if (newRows.size() != items.size()) {
        // Ids are unique in the store; a list that repeats one has no row identity to keep.
        return false;
    }
    transition.beforeOf.assign(static_cast<size_t>(items.size()), -1);
    for (int row = 0; row < before.size(); ++row) {
        const auto found = newRows.constFind(before.at(row).id);
        if (found != newRows.constEnd()) {
            transition.beforeOf[*found] = row;
            transition.keptBefore.push_back(row);
        }
    }
    if (transition.keptBefore.empty()) {
        return false;
    }
    transition.keptAfter.reserve(transition.keptBefore.size());
    for (int row = 0; row < items.size(); ++row) {
        if (transition.beforeOf[row] >= 0) {
            transition.keptAfter.push_back(row);
        }
    }
    return true;
}

void NotificationListModel::repaintChangedRows(const Transition& transition)
{
    const QList<NotificationItem>& before = transition.before;
    const QList<NotificationItem>& items = transition.after;
    int changedFrom = -1;
    for (int row = 0; row <= items.size(); ++row) {
        const int old = row < items.size() ? transition.beforeOf[row] : -1;
        if (old >= 0 && !(before.at(old) == items.at(row))) {
            if (changedFrom < 0) {
                changedFrom = row;
            }
        } else if (changedFrom >= 0) {
            emit dataChanged(index(changedFrom), index(row - 1));
            changedFrom = -1;
        }
    }
}

void NotificationListModel::removeGoneRows(Transition& transition)
{
    transition.stage = Transition::Stage::removing;
    transition.walked = 0;
    transition.kept = 0;
    transition.rows = static_cast<int>(transition.before.size());
    const int count = transition.rows;
    const std::vector<int>& kept = transition.keptBefore;
    while (transition.walked < count) {
        if (static_cast<size_t>(transition.kept) < kept.size()
            && kept[transition.kept] == transition.walked) {
            ++transition.walked;
            ++transition.kept;
            continue;
        }
        const int end = static_cast<size_t>(transition.kept) < kept.size() ? kept[transition.kept] : count;
        const int length = end - transition.walked;
        beginRemoveRows(QModelIndex(), transition.kept, transition.kept + length - 1);
        transition.walked = end;
        transition.rows -= length;
        endRemoveRows();
    }
}

void NotificationListModel::moveKeptRows(Transition& transition)
{
    const int count = static_cast<int>(transition.keptBefore.size());
    // Most changes keep the order of the items that stay: nothing to move, nothing to work out.
    if (std::is_sorted(
            transition.keptAfter.begin(), transition.keptAfter.end(), [&transition](int left, int right) {
                return transition.beforeOf[left] < transition.beforeOf[right];
            })) {
        return;
    }
    const std::vector<int> target = keptTargets(
        transition.keptBefore, transition.keptAfter, transition.beforeOf, transition.before.size());
    std::vector<char> settled = longestOrderedRun(target);
    const qsizetype moves = std::count(settled.begin(), settled.end(), 0);
    if (moves == 0) {
        return;
    }

    transition.stage = Transition::Stage::moving;
    transition.order.resize(static_cast<size_t>(count));
    std::iota(transition.order.begin(), transition.order.end(), 0);
    if (moves > maxRowMoves) {
        moveKeptRowsAtOnce(transition, target);
    } else {
        moveKeptRowsOneByOne(transition, target, settled);
    }
}

void NotificationListModel::moveKeptRowsAtOnce(Transition& transition, const std::vector<int>& target)
{
    const int count = static_cast<int>(target.size());
    std::vector<int>& order = transition.order;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& moved : from) {
        to.append(index(target[moved.row()]));
    }
    for (int place = 0; place < count; ++place) {
        order[target[place]] = place;
    }
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void NotificationListModel::moveKeptRowsOneByOne(
    Transition& transition, const std::vector<int>& target, std::vector<char>& settled)
{
    const int count = static_cast<int>(target.size());
    std::vector<int>& order = transition.order;
    // The items to move, by where they go: each goes just below the last item already in place
    // that comes before it in the new order.
    std::vector<int> byTarget(static_cast<size_t>(count));
    for (int place = 0; place < count; ++place) {
        byTarget[target[place]] = place;
    }
    for (int goal = 0; goal < count; ++goal) {
        const int moving = byTarget[goal];
        if (settled[moving]) {
            continue;
        }
        const int from = static_cast<int>(std::find(order.begin(), order.end(), moving) - order.begin());
        int to = 0;
        for (int row = 0; row < count; ++row) {
            const int other = order[row];
            if (row != from && settled[other] && target[other] < goal) {
                to = (row < from ? row : row - 1) + 1;
            }
        }
        if (to != from) {
            beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
            order.erase(order.begin() + from);
            order.insert(order.begin() + to, moving);
            endMoveRows();
        }
        settled[moving] = 1;
    }
}

void NotificationListModel::insertNewRows(Transition& transition)
{
    transition.stage = Transition::Stage::inserting;
    transition.walked = 0;
    transition.kept = 0;
    transition.rows = static_cast<int>(transition.keptBefore.size());
    const int count = static_cast<int>(transition.after.size());
    while (transition.walked < count) {
        if (transition.beforeOf[transition.walked] >= 0) {
            ++transition.walked;
            ++transition.kept;
            continue;
        }
        int end = transition.walked;
        while (end < count && transition.beforeOf[end] < 0) {
            ++end;
        }
        beginInsertRows(QModelIndex(), transition.walked, end - 1);
        transition.rows += end - transition.walked;
        transition.walked = end;
        endInsertRows();
    }
}

} // namespace tarnwhistle
