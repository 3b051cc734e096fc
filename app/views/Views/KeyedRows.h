#pragma once

#include <QBoxLayout>
#include <QHash>
#include <QList>
#include <QSet>
#include <QWidget>

#include <utility>

namespace tarnwhistle {

// The rows of a widget list, one per key, kept across updates: a row whose key stays is updated in
// place (its focus, its hover and whatever its controls hold stay with it), a row whose key left
// goes, and only rows that are not where the order wants them are moved. The rows sit in `layout`
// from `firstIndex` on; whatever else the layout holds stays before or after them.
template <typename Key, typename Row> class KeyedRows {
public:
    // How a row whose key left goes. A row whose own signal can lead to the update that removes it
    // (a toggle that filters it out of the list) must outlive that signal, so it goes on the next
    // turn of the event loop; other rows go at once.
    enum class Disposal { now, later };

    explicit KeyedRows(QBoxLayout* layout, int firstIndex = 0, Disposal disposal = Disposal::now)
        : m_layout(layout)
        , m_firstIndex(firstIndex)
        , m_disposal(disposal)
    {
    }

    KeyedRows(const KeyedRows&) = delete;
    KeyedRows& operator=(const KeyedRows&) = delete;

    // Shows one row per item, in order. `keyOf(item)` names the row; an item whose key came
    // earlier in `items` gets no second row. `make(item)` builds a row for a new key (its parent is
    // the layout's widget); `update(row, item)` shows the item on a kept row.
    template <typename Items, typename KeyOf, typename Make, typename Update>
    void setItems(const Items& items, KeyOf keyOf, Make make, Update update)
    {
        QList<Key> order;
        QSet<Key> listed;
        QList<Row*> made;
        for (const auto& item : items) {
            Key key = keyOf(item);
            if (listed.contains(key)) {
                continue;
            }
            listed.insert(key);
            if (Row* row = m_rows.value(key)) {
                update(*row, item);
            } else {
                Row* created = make(item);
                m_rows.insert(key, created);
                made.append(created);
            }
            order.append(std::move(key));
        }
        removeAllBut(listed);
        place(order);
        for (Row* row : std::as_const(made)) {
            row->show();
        }
    }

    // The row of `key`, or null.
    Row* row(const Key& key) const { return m_rows.value(key); }
    // The keys in the order shown.
    const QList<Key>& keys() const { return m_order; }
    // The rows in the order shown.
    QList<Row*> rows() const
    {
        QList<Row*> result;
        result.reserve(m_order.size());
        for (const Key& key : m_order) {
            result.append(m_rows.value(key));
        }
        return result;
    }
    qsizetype size() const { return m_order.size(); }
    bool isEmpty() const { return m_order.isEmpty(); }

private:
    void removeAllBut(const QSet<Key>& listed)
    {
        for (auto entry = m_rows.begin(); entry != m_rows.end();) {
            if (listed.contains(entry.key())) {
                ++entry;
                continue;
            }
            Row* gone = entry.value();
            m_layout->removeWidget(gone);
            if (m_disposal == Disposal::later) {
                gone->hide();
                gone->deleteLater();
            } else {
                delete gone;
            }
            entry = m_rows.erase(entry);
        }
    }

    void place(const QList<Key>& order)
    {
        // The kept rows are in their old relative order in the layout; walking the new order and
        // moving a row only when another stands in its place leaves rows that did not move alone.
        for (qsizetype index = 0; index < order.size(); ++index) {
            Row* row = m_rows.value(order.at(index));
            const int at = m_firstIndex + static_cast<int>(index);
            const QLayoutItem* there = m_layout->itemAt(at);
            if (there && there->widget() == row) {
                continue;
            }
            m_layout->removeWidget(row);
            m_layout->insertWidget(at, row);
        }
        m_order = order;
    }

    QBoxLayout* m_layout;
    int m_firstIndex;
    Disposal m_disposal;
    QHash<Key, Row*> m_rows;
    QList<Key> m_order;
};

// A row with a line under it, the way the settings lists separate their rows. The row is made
// after its frame, as the frame's child, so it inherits the list's font and palette from the start.
template <typename Row> class DividedRow : public QWidget {
public:
    DividedRow(const QString& objectName, QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(objectName);
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_layout->setSpacing(0);
    }

    void setRow(Row* row, QWidget* divider)
    {
        m_row = row;
        m_divider = divider;
        m_layout->addWidget(row);
        m_layout->addWidget(divider);
    }

    Row* row() const { return m_row; }
    QWidget* divider() const { return m_divider; }

private:
    QVBoxLayout* m_layout = nullptr;
    Row* m_row = nullptr;
    QWidget* m_divider = nullptr;
};

} // namespace tarnwhistle
