#include "NotificationList.h"

#include <QEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSet>
#include <QToolTip>

#include <algorithm>

namespace tarnwhistle {

namespace {

constexpr int sideMargin = NotificationRowDelegate::sideMargin;
constexpr int rowGap = NotificationRowDelegate::rowGap;
// How often the ages beside the items are redrawn while the list is shown.
constexpr int ageRefreshMilliseconds = 30'000;

} // namespace

NotificationListView::NotificationListView(NotificationItemActions actions, QWidget* parent)
    : QListView(parent)
    , m_actions(std::move(actions))
    , m_model(new NotificationListModel(this))
    , m_delegate(new NotificationRowDelegate(this))
{
    setObjectName(QStringLiteral("notificationList"));
    setModel(m_model);
    setItemDelegate(m_delegate);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A stop of the Tab chain, and a click on a row makes that row the one the keys act on.
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setResizeMode(QListView::Adjust);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    // The cards sit on the window's own background; 12 points above the first and below the last.
    setViewportMargins(0, sideMargin - rowGap, 0, sideMargin - rowGap);
    viewport()->setBackgroundRole(QPalette::Window);
    setBackgroundRole(QPalette::Window);
    verticalScrollBar()->setSingleStep(20);

    // Scrolled by the wheel or the bar: the pointer leads, and the list stays where it was put.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] { m_keysLead = false; });

    m_ageTimer.setInterval(ageRefreshMilliseconds);
    connect(&m_ageTimer, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));
}

void NotificationListView::setItems(const QList<NotificationItem>& items)
{
    const QModelIndex current = currentIndex();
    // Only a list with a current row needs the old items to find that row's neighbours.
    const QList<NotificationItem> before = current.isValid() ? m_model->items() : QList<NotificationItem>();
    m_model->setItems(items);
    if (current.isValid()) {
        restoreCurrent(before, current.row());
    }
    // A hovered or pressed button whose item went away is no longer there.
    const auto stillThere = [this](const std::optional<std::pair<QString, RowButton>>& target) {
        if (!target) {
            return true;
        }
        for (const NotificationItem& item : m_model->items()) {
            if (item.id == target->first) {
                return rowHasButton(item, target->second);
            }
        }
        return false;
    };
    if (!stillThere(m_pressed)) {
        m_pressed.reset();
    }
    if (!stillThere(m_hovered)) {
        clearHover();
    }
}

const QList<NotificationItem>& NotificationListView::items() const
{
    return m_model->items();
}

void NotificationListView::setNow(std::optional<Timestamp> now)
{
    m_model->setNow(now);
    m_delegate->setNow(now);
    viewport()->update();
}

std::optional<NotificationItem> NotificationListView::currentItem() const
{
    const QModelIndex current = currentIndex();
    if (!current.isValid() || current.row() >= m_model->rowCount()) {
        return std::nullopt;
    }
    return m_model->item(current.row());
}

int NotificationListView::heightForAllRows() const
{
    // The rows are all equally tall: one row's height tells the list's, however long. The room
    // kept above the first card and below the last counts too: without it the last card lost its
    // foot (its buttons) to scrolling the list cannot show.
    const int rows = m_model->rowCount();
    const int rowHeight = rows > 0 ? sizeHintForRow(0) + 2 * spacing() : 0;
    const QMargins margins = viewportMargins();
    return 2 * frameWidth() + margins.top() + margins.bottom() + rows * rowHeight;
}

void NotificationListView::restoreCurrent(const QList<NotificationItem>& before, int row)
{
    const QList<NotificationItem>& after = m_model->items();
    if (row < 0 || row >= before.size() || after.isEmpty()) {
        return;
    }
    const QString& id = before.at(row).id;
    const QModelIndex current = currentIndex();
    if (current.isValid() && m_model->item(current.row()).id == id) {
        return;
    }
    // The item itself where it went, else the first of those below it that stayed, else the
    // nearest above it, else the row at its place.
    QHash<QString, int> rows;
    rows.reserve(after.size());
    for (int index = 0; index < after.size(); ++index) {
        rows.insert(after.at(index).id, index);
    }
    int target = rows.value(id, -1);
    for (qsizetype below = row + 1; target < 0 && below < before.size(); ++below) {
        target = rows.value(before.at(below).id, -1);
    }
    for (qsizetype above = row - 1; target < 0 && above >= 0; --above) {
        target = rows.value(before.at(above).id, -1);
    }
    if (target < 0) {
        target = std::min(row, static_cast<int>(after.size()) - 1);
    }
    // Scrolled to only when the keys lead: a row dismissed by a click leaves the list where it was.
    const bool scrolls = hasAutoScroll();
    setAutoScroll(scrolls && m_keysLead);
    setCurrentIndex(m_model->index(target));
    setAutoScroll(scrolls);
}

QRect NotificationListView::buttonRect(int row, RowButton button) const
{
    if (row < 0 || row >= m_model->rowCount()) {
        return {};
    }
    const QRect rowRect = visualRect(m_model->index(row));
    return m_delegate->buttonRect(rowRect, m_model->item(row), button, font());
}

std::optional<NotificationListView::Hit> NotificationListView::hitAt(const QPoint& point) const
{
    const QModelIndex index = indexAt(point);
    if (!index.isValid()) {
        return std::nullopt;
    }
    const std::optional<RowButton> button
        = m_delegate->buttonAt(visualRect(index), m_model->item(index.row()), point, font());
    if (!button) {
        return std::nullopt;
    }
    return Hit{index.row(), *button};
}

void NotificationListView::updateHover(const QPoint& point)
{
    const std::optional<Hit> hit = hitAt(point);
    std::optional<std::pair<QString, RowButton>> hovered;
    if (hit) {
        hovered = std::make_pair(m_model->item(hit->row).id, hit->button);
    }
    if (hovered == m_hovered) {
        return;
    }
    m_hovered = hovered;
    m_delegate->setHovered(m_hovered);
    if (m_hovered) {
        viewport()->setCursor(Qt::PointingHandCursor);
    } else {
        viewport()->unsetCursor();
    }
    viewport()->update();
}

void NotificationListView::clearHover()
{
    if (!m_hovered) {
        return;
    }
    m_hovered.reset();
    m_delegate->setHovered(std::nullopt);
    viewport()->unsetCursor();
    viewport()->update();
}

void NotificationListView::mouseMoveEvent(QMouseEvent* event)
{
    updateHover(event->position().toPoint());
    event->accept();
}

void NotificationListView::mousePressEvent(QMouseEvent* event)
{
    m_pressed.reset();
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const QModelIndex pressed = indexAt(event->position().toPoint());
    if (const std::optional<Hit> hit = hitAt(event->position().toPoint())) {
        m_pressed = std::make_pair(m_model->item(hit->row).id, hit->button);
    }
    // The rows themselves do nothing when clicked (no selection, no drag); the row clicked only
    // becomes the one the keys act on. It is not scrolled into full view: the button pressed must
    // stay under the pointer for its release.
    m_keysLead = false;
    if (pressed.isValid()) {
        const bool scrolls = hasAutoScroll();
        setAutoScroll(false);
        setCurrentIndex(pressed);
        setAutoScroll(scrolls);
    }
    event->accept();
}

void NotificationListView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    const std::optional<std::pair<QString, RowButton>> pressed = std::exchange(m_pressed, std::nullopt);
    if (event->button() != Qt::LeftButton || !pressed) {
        return;
    }
    const std::optional<Hit> hit = hitAt(event->position().toPoint());
    if (!hit || m_model->item(hit->row).id != pressed->first || hit->button != pressed->second) {
        return;
    }
    // A copy: the action may change the list this item lives in.
    trigger(NotificationItem(m_model->item(hit->row)), hit->button);
}

void NotificationListView::trigger(const NotificationItem& item, RowButton button)
{
    // What the row does not offer (Read on a read item), its key does not do either.
    if (!rowHasButton(item, button)) {
        return;
    }
    const std::function<void(const NotificationItem&)>* action = nullptr;
    switch (button) {
    case RowButton::open:
        action = &m_actions.open;
        break;
    case RowButton::markRead:
        action = &m_actions.markRead;
        break;
    case RowButton::dismiss:
        action = &m_actions.dismiss;
        break;
    }
    if (action && *action) {
        (*action)(item);
    }
}

void NotificationListView::keyPressEvent(QKeyEvent* event)
{
    m_keysLead = true;
    const std::optional<RowButton> button = rowButtonForKey(event->key(), event->modifiers());
    if (!button) {
        // Arrows, Home, End and the page keys move between the rows; Escape and Tab go on to the
        // window.
        QListView::keyPressEvent(event);
        return;
    }
    event->accept();
    if (const std::optional<NotificationItem> item = currentItem()) {
        trigger(*item, *button);
    }
}

void NotificationListView::focusInEvent(QFocusEvent* event)
{
    if (event->reason() != Qt::MouseFocusReason) {
        m_keysLead = true;
    }
    QListView::focusInEvent(event);
    // The focus always shows on a row: the first one when none was current (the list's rows were
    // all replaced meanwhile, or it had none before).
    if (!currentIndex().isValid() && m_model->rowCount() > 0) {
        setCurrentIndex(m_model->index(0));
    }
}

void NotificationListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A second click on a button is a second press of it, not an activation of the row.
    mousePressEvent(event);
}

void NotificationListView::leaveEvent(QEvent* event)
{
    clearHover();
    QListView::leaveEvent(event);
}

bool NotificationListView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Leave) {
        clearHover();
    }
    if (event->type() == QEvent::ToolTip) {
        // The row's tooltip names its keys; its buttons have none of their own.
        const auto* help = static_cast<QHelpEvent*>(event);
        if (hitAt(help->pos())) {
            QToolTip::hideText();
            event->ignore();
            return true;
        }
    }
    return QListView::viewportEvent(event);
}

void NotificationListView::showEvent(QShowEvent* event)
{
    m_ageTimer.start();
    QListView::showEvent(event);
}

void NotificationListView::hideEvent(QHideEvent* event)
{
    m_ageTimer.stop();
    QListView::hideEvent(event);
}

} // namespace tarnwhistle
