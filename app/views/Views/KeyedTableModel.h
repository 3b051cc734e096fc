#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QSet>

#include <functional>
#include <utility>

namespace tarnwhistle {

// A model over a list of items, one row per key, that takes a new list as the inserts, removals,
// moves and changed rows that lead to it, never as a reset: a view keeps its scroll position, its
// selection, its persistent indexes and the editors on them, and redraws only the rows that
// changed. Subclasses say how many columns there are and what a cell shows; a list view shows the
// first column.
template <typename Key, typename Item> class KeyedTableModel : public QAbstractTableModel {
public:
    using KeyOf = std::function<Key(const Item&)>;

    explicit KeyedTableModel(KeyOf keyOf, QObject* parent = nullptr)
        : QAbstractTableModel(parent)
        , m_keyOf(std::move(keyOf))
    {
    }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_items.size());
    }
    // One column unless a subclass shows more.
    int columnCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : 1;
    }

    const QList<Item>& items() const { return m_items; }
    const Item& itemAt(int row) const { return m_items.at(row); }
    Key keyAt(int row) const { return m_keyOf(m_items.at(row)); }
    // The row of `key`, or -1.
    int rowOf(const Key& key) const { return m_rows.value(key, -1); }

    // Shows `items` in their order; an item whose key came earlier in the list gets no second row.
    void setItems(const QList<Item>& items)
    {
        QList<Item> wanted;
        QSet<Key> keys;
        wanted.reserve(items.size());
        for (const Item& item : items) {
            Key key = m_keyOf(item);
            if (!keys.contains(key)) {
                keys.insert(std::move(key));
                wanted.append(item);
            }
        }
        removeAllBut(keys);
        arrange(wanted);
        reindex();
    }

protected:
    // Replaces the item of `row` (same key), announcing the row only when it changed; true then.
    bool replaceItem(int row, const Item& item)
    {
        if (m_items.at(row) == item) {
            return false;
        }
        m_items[row] = item;
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
        return true;
    }

private:
    void removeAllBut(const QSet<Key>& keys)
    {
        // From the end, a run of leaving rows at a time, so the rows before a run keep their numbers.
        int row = static_cast<int>(m_items.size()) - 1;
        while (row >= 0) {
            if (keys.contains(m_keyOf(m_items.at(row)))) {
                --row;
                continue;
            }
            const int last = row;
            while (row > 0 && !keys.contains(m_keyOf(m_items.at(row - 1)))) {
                --row;
            }
            beginRemoveRows(QModelIndex(), row, last);
            m_items.remove(row, last - row + 1);
            endRemoveRows();
            --row;
        }
    }

    // The rows left are all wanted; each wanted row is put at its place in turn, moved there when
    // it stands further down, made when it is new. The keys' places are looked up, not searched.
    void arrange(const QList<Item>& wanted)
    {
        if (m_items.isEmpty() && !wanted.isEmpty()) {
            beginInsertRows(QModelIndex(), 0, static_cast<int>(wanted.size()) - 1);
            m_items = wanted;
            endInsertRows();
            return;
        }
        reindex();
        for (int row = 0; row < wanted.size(); ++row) {
            const Item& item = wanted.at(row);
            const Key key = m_keyOf(item);
            if (row < m_items.size() && m_keyOf(m_items.at(row)) == key) {
                replaceItem(row, item);
                continue;
            }
            const int from = m_rows.value(key, -1);
            if (from < 0) {
                beginInsertRows(QModelIndex(), row, row);
                m_items.insert(row, item);
                endInsertRows();
            } else {
                // The row comes up from further down: taken out and put back, which moves the one
                // item instead of rotating the rows between.
                beginMoveRows(QModelIndex(), from, from, QModelIndex(), row);
                Item moved = m_items.takeAt(from);
                m_items.insert(row, std::move(moved));
                endMoveRows();
                replaceItem(row, item);
            }
            // Only the rows from here down changed places.
            for (int shifted = row; shifted < m_items.size(); ++shifted) {
                m_rows.insert(m_keyOf(m_items.at(shifted)), shifted);
            }
        }
    }

    void reindex()
    {
        m_rows.clear();
        m_rows.reserve(m_items.size());
        for (int row = 0; row < m_items.size(); ++row) {
            m_rows.insert(m_keyOf(m_items.at(row)), row);
        }
    }

    KeyOf m_keyOf;
    QList<Item> m_items;
    QHash<Key, int> m_rows;
};

} // namespace tarnwhistle
