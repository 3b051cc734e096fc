/*
 * Routes pointer events through one hit test, partAt(), whose answer drives hover, tooltips and
 * clicks alike. A press records its row and part, and the release acts only if it lands on the
 * same target, either toggling the row or opening its page. Both the hovered and the pressed row
 * are persistent indexes, so they follow their rows when the model changes between events. Rows
 * with details are left out of the hit test and of the Space key, because a widget of their own
 * covers them.
 */
#include "Views/RepositoryListView.h"

#include "Views/RepositoryListModel.h"
#include "Views/ViewWidgets.h"

#include <QFocusEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollArea>
#include <QToolTip>

// How the list answers the pointer and the keyboard on its painted rows: which part of a row is
// under the pointer, hovering, pressing and releasing there, the tooltips, and Space to tick.

namespace tarnwhistle {

// The order of the tests settles overlaps: the open button wins over the frame, and the frame over
// the visibility caption.
RepositoryListView::Part RepositoryListView::partAt(const QModelIndex& index, const QPoint& position) const
{
    if (!index.isValid() || m_detailRows.value(idOf(index))) {
        return Part::none;
    }
    const Geometry geometry = geometryOf(index, visualRect(index));
    if (geometry.open.contains(position)) {
        return Part::open;
    }
    if (geometry.frame.contains(position)) {
        return Part::toggle;
    }
    if (geometry.visibility.contains(position)) {
        return Part::caption;
    }
    return Part::none;
}

void RepositoryListView::setHover(const QModelIndex& index, Part part)
{
    if (QPersistentModelIndex(index) == m_hoverIndex && part == m_hoverPart) {
        return;
    }
    // The old row is repainted before its index is overwritten, the new one after, so the
    // highlight leaves one and appears on the other.
    if (m_hoverIndex.isValid()) {
        viewport()->update(visualRect(m_hoverIndex));
    }
    // Without a part there is no hovered row either, so the index is dropped even when the pointer
    // is over a row.
    m_hoverIndex = part == Part::none ? QPersistentModelIndex() : QPersistentModelIndex(index);
    m_hoverPart = part;
    if (m_hoverIndex.isValid()) {
        viewport()->update(visualRect(m_hoverIndex));
    }
    if (part == Part::toggle || part == Part::open) {
        viewport()->setCursor(Qt::PointingHandCursor);
    } else {
        viewport()->unsetCursor();
    }
}

bool RepositoryListView::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Leave:
        setHover({}, Part::none);
        break;
    case QEvent::ToolTip: {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        const Part part = partAt(index, help->pos());
        if (part == Part::open) {
            QToolTip::showText(help->globalPos(), QStringLiteral("Open repository"), viewport(),
                geometryOf(index, visualRect(index)).open);
        } else if (part == Part::toggle) {
            // The whole name, as the widget's checkbox shows it.
            QToolTip::showText(help->globalPos(), verbatimToolTip(index.data(Qt::DisplayRole).toString()),
                viewport(), geometryOf(index, visualRect(index)).frame);
        } else {
            QToolTip::hideText();
            // Away from the parts a tip still on show is hidden and the event is left unaccepted;
            // returning true keeps the base class from handling it again.
            event->ignore();
        }
        return true;
    }
    default:
        break;
    }
    return QListView::viewportEvent(event);
}

void RepositoryListView::mousePressEvent(QMouseEvent* event)
{
    const QPoint position = event->position().toPoint();
    const QModelIndex index = indexAt(position);
    const Part part = partAt(index, position);
    if (event->button() != Qt::LeftButton || part == Part::none) {
        QListView::mousePressEvent(event);
        return;
    }
    // The base class does not see a press on a part. Current row and focus are therefore set here,
    // except for the open button, which leaves both alone.
    m_pressedIndex = index;
    m_pressedPart = part;
    if (part != Part::open) {
        setCurrentIndex(index);
        setFocus(Qt::MouseFocusReason);
    }
    viewport()->update(visualRect(index));
    event->accept();
}

void RepositoryListView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_pressedPart == Part::none) {
        QListView::mouseReleaseEvent(event);
        return;
    }
    const QPoint position = event->position().toPoint();
    const QModelIndex index = indexAt(position);
    const Part part = partAt(index, position);
    // The press is copied and cleared before anything acts on it, so each path below, including
    // the early return, leaves no press pending.
    const QPersistentModelIndex pressed = m_pressedIndex;
    const Part pressedPart = m_pressedPart;
    m_pressedIndex = QPersistentModelIndex();
    m_pressedPart = Part::none;
    if (pressed.isValid()) {
        viewport()->update(visualRect(pressed));
    }
    event->accept();
    // Frame and caption count as one target: pressing the checkbox and releasing on the caption of
    // the same row still toggles. Pressing the open button and releasing on the frame does
    // nothing, nor does the reverse.
    const bool sameTarget
        = pressed == index && (part == pressedPart || (part != Part::open && pressedPart != Part::open));
    if (!sameTarget || part == Part::none) {
        return;
    }
    if (part == Part::open) {
        // A row without a page address, or a list without a handler for opening pages, ignores the
        // click.
        const QVariant url = index.data(RepositoryListModel::pageURLRole);
        if (url.isValid() && m_openPage) {
            m_openPage(url.toUrl());
        }
        return;
    }
    toggle(index);
}

void RepositoryListView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint position = event->position().toPoint();
    const QModelIndex index = indexAt(position);
    setHover(index, partAt(index, position));
    // While a part is held down the base class gets no moves, so dragging from a checkbox does not
    // start its own selection or drag handling.
    if (m_pressedPart == Part::none) {
        QListView::mouseMoveEvent(event);
    }
}

void RepositoryListView::keyPressEvent(QKeyEvent* event)
{
    const bool ticks = event->key() == Qt::Key_Space || event->key() == Qt::Key_Select;
    // With no current row, or one that has details, the key falls through to the base class.
    if (ticks && currentIndex().isValid() && !m_detailRows.value(idOf(currentIndex()))) {
        toggle(currentIndex());
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void RepositoryListView::focusInEvent(QFocusEvent* event)
{
    QListView::focusInEvent(event);
    // A click chooses its own row in mousePressEvent(), which sets the current index before asking
    // for focus, so nothing is picked here.
    if (event->reason() == Qt::MouseFocusReason) {
        return;
    }
    // Come by the keyboard, the focus shows on a painted row's checkbox: the first one when no
    // such row is current. A row with details is a widget of its own, which would cover it.
    const QModelIndex current = currentIndex();
    if (current.isValid() && !current.data(RepositoryListModel::showsDetailsRole).toBool()) {
        return;
    }
    // Takes the first painted row from the top; if every row has details, the current index stays
    // as it was.
    for (int row = 0; row < model()->rowCount(rootIndex()); ++row) {
        const QModelIndex index = model()->index(row, 0, rootIndex());
        if (!index.data(RepositoryListModel::showsDetailsRole).toBool()) {
            setCurrentIndex(index);
            return;
        }
    }
}

void RepositoryListView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QListView::currentChanged(current, previous);
    // Changes made while the list lacks focus do not scroll the page. That includes the click that
    // first brings the focus, as it sets the row before the focus.
    if (!current.isValid() || !hasFocus()) {
        return;
    }
    // The list itself does not scroll: the page around it brings the row the keyboard moved to
    // into sight.
    if (QScrollArea* scrolling = page()) {
        const QRect row = visualRect(current);
        const QPoint center = viewport()->mapTo(scrolling->widget(), row.center());
        // The margin of half a row above and below the centre brings the whole row into view: a
        // row 40 high centred at 100 asks for 80 to 120.
        scrolling->ensureVisible(center.x(), center.y(), 0, row.height() / 2);
    }
}
} // namespace tarnwhistle
