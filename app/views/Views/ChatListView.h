#pragma once

#include "Views/KeyedRows.h"
#include "Views/RowWidgetList.h"

#include <QModelIndex>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>

namespace tarnwhistle {

// A channel or space list on screen: the list model behind the pane's filter, in a list view whose
// rows get their widgets (the row with the line under it) when they first come into view.
template <typename ListModel, typename FilterModel, typename Row> class ChatListView {
public:
    using Entry = DividedRow<Row>;
    // Sets `value` under `role` on one listed row.
    using RowEdit = std::function<void(const QVariant& value, int role)>;

    // Puts `model` behind `filter` and shows it in a new list view called `viewName` under
    // `parent`; `rows` makes and updates the row widgets.
    void build(ListModel* model, FilterModel* filter, RowWidgetDelegate::Rows rows, const QString& viewName,
        QWidget* parent)
    {
        m_model = model;
        m_filter = filter;
        m_filter->setSourceModel(m_model);
        m_view = new RowWidgetListView(parent);
        m_view->setObjectName(viewName);
        m_delegate = new RowWidgetDelegate(std::move(rows), m_view);
        m_view->setItemDelegate(m_delegate);
        m_view->setModel(m_filter);
    }

    ListModel* model() const { return m_model; }
    FilterModel* filter() const { return m_filter; }
    RowWidgetListView* view() const { return m_view; }

    // The item the list shows at `shown`, an index of the filter.
    decltype(auto) itemShownAt(const QModelIndex& shown) const
    {
        return m_model->itemAt(m_filter->mapToSource(shown).row());
    }

    // The edits of the row listed at `shown` go through the filter, which names the entry as last
    // loaded and shows what the settings saved; the index follows the entry wherever the list
    // moves it, and an edit after the list or the row has gone reaches nothing.
    RowEdit editOf(const QModelIndex& shown) const
    {
        return [list = QPointer<FilterModel>(m_filter), at = QPersistentModelIndex(shown)](
                   const QVariant& value, int role) {
            if (list && at.isValid()) {
                list->setData(at, value, role);
            }
        };
    }

    // The row in an entry the list made.
    static Row* rowIn(QWidget* entry) { return static_cast<Entry*>(entry)->row(); }

    // The row of `key`, its widgets made now when it has none yet; null when `key` is not listed.
    Row* rowOf(const QString& key) const
    {
        const int row = m_model->rowOf(key);
        if (row < 0) {
            return nullptr;
        }
        const QModelIndex shown = m_filter->mapFromSource(m_model->index(row, 0));
        QWidget* entry = m_delegate->rowWidget(shown);
        return entry ? rowIn(entry) : nullptr;
    }

private:
    ListModel* m_model = nullptr;
    FilterModel* m_filter = nullptr;
    RowWidgetListView* m_view = nullptr;
    RowWidgetDelegate* m_delegate = nullptr;
};

} // namespace tarnwhistle
