#pragma once

#include "Models/NotificationItem.h"
#include "Views/InboxActions.h"
#include "Views/NotificationListModel.h"

#include <QListView>
#include <QStyledItemDelegate>
#include <QTimer>

#include <optional>

namespace tarnwhistle {

enum class RowButton { open, markRead, dismiss };

// Whether the row of `item` shows `button`: Read only while the item is unread.
bool rowHasButton(const NotificationItem& item, RowButton button);

// The key that presses a row's button while the row is the list's current one: Enter opens, M marks
// read (as in a mail reader), Delete dismisses. Any other key, or one held with Ctrl, Alt or Meta,
// is no row action; Shift only goes with M, whose case does not matter.
std::optional<RowButton> rowButtonForKey(int key, Qt::KeyboardModifiers modifiers);
// The row's keys as its tooltip and its accessible description name them; Read only while the item
// is unread, as its button.
QString notificationRowKeyHint(const NotificationItem& item);
// What a screen reader says of a row: its kind and title as the name; its context, its age, its
// detail, whether it is read, and its keys as the description.
QString notificationRowAccessibleName(const NotificationItem& item);
QString notificationRowAccessibleDescription(const NotificationItem& item, Timestamp now);

// Draws one item as a card: kind symbol, kind and context, age, title and detail (two lines
// each at most) and the Open, Read and Dismiss buttons. Every row has the same height, so a
// list of any length lays out without measuring its rows.
class NotificationRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // Space around the cards: 12 to the sides, 8 between two cards (half above, half below each).
    static constexpr int sideMargin = 12;
    static constexpr int rowGap = 4;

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
// what the visible rows cost. It is one stop of the Tab chain; inside it the arrow keys, Home and End
// move between the rows, the current row wears the focus ring, and the row keys act on it. A row
// that goes (dismissed here or by a poll) hands the current row to its neighbour below, else above.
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
    // The present the rows' ages and descriptions are counted to; the system clock unless fixed.
    void setNow(std::optional<Timestamp> now);
    // The item of the current row, if there is one.
    std::optional<NotificationItem> currentItem() const;
    // How tall the list is with every row shown whole and nothing to scroll.
    int heightForAllRows() const;
    // Whether the keyboard acted on the list last (keys, the focus coming by Tab) rather than the
    // pointer (a click, the wheel, the scroll bar). Only the keyboard's current row is scrolled to;
    // a row that goes under the pointer leaves the list where the user put it.
    bool keysLead() const { return m_keysLead; }
    // The pointer moved what the list stands in (the page around a list without a bar of its own).
    void pointerScrolled() { m_keysLead = false; }
    // Whether the ages beside the items are being kept current: only while the list is on screen.
    bool agesAreTicking() const { return m_ageTimer.isActive(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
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
    void trigger(const NotificationItem& item, RowButton button);
    // After the rows changed: the item that was current, or the nearest one that stayed.
    void restoreCurrent(const QList<NotificationItem>& before, int row);

    NotificationItemActions m_actions;
    NotificationListModel* m_model;
    NotificationRowDelegate* m_delegate;
    std::optional<std::pair<QString, RowButton>> m_hovered;
    std::optional<std::pair<QString, RowButton>> m_pressed;
    bool m_keysLead = true;
    // Keeps the ages beside the items current while the list is on screen.
    QTimer m_ageTimer;
};

} // namespace tarnwhistle
