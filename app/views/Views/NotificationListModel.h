#pragma once

#include "Foundation/Timestamp.h"
#include "Models/NotificationItem.h"

#include <QAbstractListModel>
#include <QList>

#include <optional>
#include <vector>

namespace tarnwhistle {

// The inbox items as list rows, in the order given. Replacing the list keeps the rows of items
// that stay (by id), so a view over it keeps its scroll position, its current row and what it
// repaints to what changed. The model keeps the list it is given, shared, not a copy of it.
//
// Why not KeyedTableModel, which keeps the rows of the settings' tables by key: those tables hold
// tens of rows, and it edits a copy of its rows in place, re-indexing the rows below each insert
// or move, and keeps the first of two rows with one key. The inbox holds thousands of items and
// takes a new list at every poll: its model keeps the inbox's list itself, shared, reads each row
// between the signals of a change from the old and the new list without copying either, moves
// only the kept rows outside the longest run already in order (all at once, as one change of the
// layout, when many moved), sends one pair of signals per run of rows, and starts afresh (a reset)
// when nothing stays or an id repeats, since then no row has an identity to keep.
class NotificationListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit NotificationListModel(QObject* parent = nullptr);
    ~NotificationListModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // The title as the display text (for accessibility and keyboard search); the delegate draws
    // from `item`.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // In one pass over both lists: the rows of items that went are removed, kept items that
    // changed places move, new items are inserted, and kept items whose content changed are
    // repainted, each run of rows with one pair of signals. Only a list that keeps no item of
    // the shown one (or repeats an id) resets the model.
    void setItems(const QList<NotificationItem>& items);
    const QList<NotificationItem>& items() const { return m_items; }
    // The item at `row` as the rows stand, also between the signals of a change.
    const NotificationItem& item(int row) const;
    // The present the ages in the rows' descriptions are counted to; the system clock unless a
    // caller fixes it.
    void setNow(std::optional<Timestamp> now) { m_now = now; }

private:
    struct Transition;

    void reset(const QList<NotificationItem>& items);
    // Finds the rows of the items that stay, in both lists; false when there is no row identity
    // to keep (an id repeated in the new list, or no item kept).
    static bool matchKeptRows(Transition& transition);
    void removeGoneRows(Transition& transition);
    void moveKeptRows(Transition& transition);
    // A list sorted anew: the kept rows take their places at once, as one change of the layout.
    void moveKeptRowsAtOnce(Transition& transition, const std::vector<int>& target);
    // A few kept rows changed places: each moves on its own, below the last settled row before it.
    void moveKeptRowsOneByOne(
        Transition& transition, const std::vector<int>& target, std::vector<char>& settled);
    void insertNewRows(Transition& transition);
    // The same items row by row now: repaints the runs whose content changed.
    void repaintChangedRows(const Transition& transition);

    QList<NotificationItem> m_items;
    std::optional<Timestamp> m_now;
    // While a change is applied: where each row's item is found in the old and the new list.
    const Transition* m_transition = nullptr;
};

} // namespace tarnwhistle
