#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QSet>

#include <functional>
#include <utility>

namespace tarnwhistle {

// A table model over a list of items, one row per key, that takes a new list as the inserts,
// removals, moves and changed rows that lead to it, never as a reset: a view keeps its scroll
// position, its selection and its persistent indexes, and redraws only the rows that changed.
// Subclasses say how many columns there are and what a cell shows.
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

    const QList<Item>& items() const { return m_items; }
    const Item& itemAt(int row) const { return m_items.at(row); }
    Key keyAt(int row) const { return m_keyOf(m_items.at(row)); }

    // Shows `items` in their order; an item whose key came earlier in the list gets no second row.
    void setItems(const QList<Item>& items)
    {
        QList<Item> wanted;
        QSet<Key> keys;
        for (const Item& item : items) {
            Key key = m_keyOf(item);
            if (!keys.contains(key)) {
                keys.insert(std::move(key));
                wanted.append(item);
            }
        }
        removeAllBut(keys);
        arrange(wanted);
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
    // it stands further down, made when it is new.
    void arrange(const QList<Item>& wanted)
    {
        for (int row = 0; row < wanted.size(); ++row) {
            const Item& item = wanted.at(row);
            const Key key = m_keyOf(item);
            if (row < m_items.size() && m_keyOf(m_items.at(row)) == key) {
                if (!(m_items.at(row) == item)) {
                    m_items[row] = item;
                    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
                }
                continue;
            }
            int from = -1;
            for (int other = row + 1; other < m_items.size(); ++other) {
                if (m_keyOf(m_items.at(other)) == key) {
                    from = other;
                    break;
                }
            }
            if (from < 0) {
                beginInsertRows(QModelIndex(), row, row);
                m_items.insert(row, item);
                endInsertRows();
                continue;
            }
            beginMoveRows(QModelIndex(), from, from, QModelIndex(), row);
            m_items.move(from, row);
            endMoveRows();
            if (!(m_items.at(row) == item)) {
                m_items[row] = item;
                emit dataChanged(index(row, 0), index(row, columnCount() - 1));
            }
        }
    }

    KeyOf m_keyOf;
    QList<Item> m_items;
};

} // namespace tarnwhistle
