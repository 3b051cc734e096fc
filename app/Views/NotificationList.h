#pragma once

#include "Models/NotificationItem.h"
#include "Views/InboxActions.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QTimer>

#include <optional>

namespace tarnwhistle {

enum class RowButton { open, markRead, dismiss };

// The inbox items as list rows, in the order given. Replacing the list keeps the rows of items
// that stay (by id), so a view over it keeps its scroll position, its current row and what it
// repaints to what changed. The model keeps the list it is given, shared, not a copy of it.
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

private:
    struct Transition;

    void reset(const QList<NotificationItem>& items);
    void removeGoneRows(Transition& transition);
    void moveKeptRows(Transition& transition);
    void insertNewRows(Transition& transition);

    QList<NotificationItem> m_items;
    // While a change is applied: where each row's item is found in the old and the new list.
    const Transition* m_transition = nullptr;
};

// Draws one item as a card: kind symbol, kind and context, age, title and detail (two lines
// each at most) and the Open, Read and Dismiss buttons. Every row has the same height, so a
// list of any length lays out without measuring its rows.
class NotificationRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit NotificationRowDelegate(QObject* parent = nullptr);

    void paint(
        QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where `button` of `item` is drawn in a row occupying `rowRect`; empty when the item has no
    // such button (Read on a read item).
    QRect buttonRect(
        const QRect& rowRect, const NotificationItem& item, RowButton button, const QFont& font) const;
    // The button under `point`, if any.
    std::optional<RowButton> buttonAt(
        const QRect& rowRect, const NotificationItem& item, const QPoint& point, const QFont& font) const;

    // The button under the pointer, drawn in its hover colour.
    void setHovered(std::optional<std::pair<QString, RowButton>> hovered) { m_hovered = std::move(hovered); }

    // The present the ages are counted to; the system clock unless a caller fixes it.
    void setNow(std::optional<Timestamp> now) { m_now = now; }

private:
    std::optional<std::pair<QString, RowButton>> m_hovered;
    std::optional<Timestamp> m_now;
};

// The inbox list: one painted card per item and no widget per row, so ten thousand items cost
// what the visible rows cost.
class NotificationListView : public QListView {
    Q_OBJECT
public:
    explicit NotificationListView(NotificationItemActions actions, QWidget* parent = nullptr);

    // Replaces the rows; rows whose item id is still present keep their place and the scroll
    // position stays where it was.
    void setItems(const QList<NotificationItem>& items);
    const QList<NotificationItem>& items() const;
    // Where the row's button is drawn, in viewport coordinates; empty when the row has no such
    // button (Read on a read item) or is not laid out.
    QRect buttonRect(int row, RowButton button) const;

    NotificationRowDelegate* rowDelegate() const { return m_delegate; }
    // Whether the ages beside the items are being kept current: only while the list is on screen.
    bool agesAreTicking() const { return m_ageTimer.isActive(); }

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    struct Hit {
        int row = -1;
        RowButton button = RowButton::open;
    };
    std::optional<Hit> hitAt(const QPoint& point) const;
    void updateHover(const QPoint& point);
    void clearHover();

    NotificationItemActions m_actions;
    NotificationListModel* m_model;
    NotificationRowDelegate* m_delegate;
    std::optional<std::pair<QString, RowButton>> m_hovered;
    std::optional<std::pair<QString, RowButton>> m_pressed;
    // Keeps the ages beside the items current while the list is on screen.
    QTimer m_ageTimer;
};

} // namespace tarnwhistle
