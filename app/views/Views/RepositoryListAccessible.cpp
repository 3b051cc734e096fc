/*
 * Gives assistive technology a tree of list and rows, though a painted row has no widget to
 * describe it. The factory function wraps the view in a list interface, which asks the view for
 * the interface of each row. A painted row's interface holds just a guarded view pointer and a
 * repository id, and looks its index up again for each query. Sorting or filtering therefore
 * cannot make it describe another repository; once its row is gone it reports itself invalid.
 */
#include "Views/RepositoryListAccessible.h"

#include "Views/RepositoryListModel.h"
#include "Views/RepositoryListView.h"

#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QPointer>
#include <QWindow>

namespace tarnwhistle {

// A painted row as a screen reader sees it: a checkbox named after the repository, with its
// visibility as the description, that ticks through the toggle action as the widget's would.
class RepositoryItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    RepositoryItemAccessible(RepositoryListView* view, QString repositoryID)
        : m_view(view)
        , m_id(std::move(repositoryID))
    {
    }

    // Turns false when the view is destroyed, the repository leaves the model or the filter hides
    // it, and true again if the row comes back.
    bool isValid() const override { return index().isValid(); }
    // No QObject stands behind a painted row; its place in the tree comes from parent() and the
    // list's child functions.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QList<std::pair<QAccessibleInterface*, QAccessible::Relation>> relations(
        QAccessible::Relation) const override
    {
        return {};
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override
    {
        return m_view ? QAccessible::queryAccessibleInterface(m_view.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QString text(QAccessible::Text kind) const override
    {
        switch (kind) {
        case QAccessible::Name:
            return index().data(Qt::DisplayRole).toString();
        case QAccessible::Description:
            return index().data(RepositoryListModel::visibilityRole).toString();
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override { }

    QRect rect() const override
    {
        const QModelIndex at = index();
        if (!at.isValid()) {
            return {};
        }
        // visualRect() is in viewport coordinates, while accessibility clients expect screen
        // coordinates, hence the mapping of the corner.
        const QRect local = m_view->visualRect(at);
        return QRect(m_view->viewport()->mapToGlobal(local.topLeft()), local.size());
    }

    QAccessible::Role role() const override { return QAccessible::CheckBox; }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        const QModelIndex at = index();
        state.checkable = true;
        state.focusable = true;
        state.checked = at.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        // The validity check must come first: index() is invalid once the view is gone, so m_view
        // is dereferenced only while it exists. The next line relies on the same order.
        state.focused = at.isValid() && m_view->hasFocus() && m_view->currentIndex() == at;
        state.invisible = !at.isValid() || !m_view->isVisible();
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast matters because the class has two bases: the returned void pointer must address
        // the action part of the object, not its start.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override { return {toggleAction()}; }
    void doAction(const QString& actionName) override
    {
        // Unknown action names are ignored, and so is a request that arrives after the row has
        // gone.
        if (actionName == toggleAction() && isValid()) {
            m_view->toggle(index());
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // Two steps: the id gives a row of the source model, then the filter maps that to the row on
    // show. Either step can fail, for an unknown id or a filtered-out row, and both end in an
    // invalid index.
    QModelIndex index() const
    {
        if (!m_view) {
            return {};
        }
        const std::optional<int> row = m_view->rows().rowOf(m_id);
        return row ? m_view->filter().mapFromSource(m_view->rows().index(*row, 0)) : QModelIndex();
    }

    // Becomes null when the view is destroyed, since a client may still hold this interface then.
    QPointer<RepositoryListView> m_view;
    QString m_id;
};

// The list as a screen reader sees it: one child per listed repository, the row's own widget
// where it has one.
class RepositoryListAccessible : public QAccessibleWidget {
public:
    explicit RepositoryListAccessible(RepositoryListView* view)
        : QAccessibleWidget(view, QAccessible::List)
    {
    }

    int childCount() const override { return view()->model() ? view()->model()->rowCount() : 0; }

    QAccessibleInterface* child(int index) const override
    {
        return index >= 0 && index < childCount() ? view()->accessibleRow(index) : nullptr;
    }

    // Compares pointers, so a row is found only if accessibleRow() hands out the same interface
    // for it each time. The search asks for the rows one by one from the top, and -1 means that
    // none matched.
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (int row = 0; row < childCount(); ++row) {
            if (view()->accessibleRow(row) == child) {
                return row;
            }
        }
        return -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        // The point arrives in screen coordinates and indexAt() wants viewport ones. The row found
        // doubles as the child number, as childCount() counts model rows.
        const QModelIndex index = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? view()->accessibleRow(index.row()) : nullptr;
    }

private:
    // The cast holds because the constructor accepts no other widget type.
    RepositoryListView* view() const { return static_cast<RepositoryListView*>(widget()); }
};
QAccessibleInterface* repositoryListAccessible(const QString& className, QObject* object)
{
    // The class name is checked before the downcast, which has no check of its own. Returning null
    // lets Qt go on to other factories.
    if (className == QLatin1String(RepositoryListView::staticMetaObject.className()) && object
        && object->isWidgetType()) {
        return new RepositoryListAccessible(static_cast<RepositoryListView*>(object));
    }
    return nullptr;
}

// Allocates a new interface on each call and keeps no record of it, so the caller has to look
// after the result.
QAccessibleInterface* makeRepositoryItemAccessible(RepositoryListView* view, const QString& repositoryID)
{
    return new RepositoryItemAccessible(view, repositoryID);
}

} // namespace tarnwhistle
