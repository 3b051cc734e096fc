/*
 * Puts a padded frame around a control, paints a faint highlight under the pointer and passes
 * clicks on the padding to the control. Hovering is recorded apart from whether the frame is
 * active, and the two are joined only when the highlight is painted. The cursor is not worked out
 * on demand, so each change of either enabled state has to call updateCursor.
 */
#include "Views/HoverAffordance.h"

#include "Views/ViewStyle.h"

#include <QAbstractButton>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace tarnwhistle {

namespace {

constexpr qreal highlightRadius = 6;
constexpr int togglePaddingX = 6;
constexpr int togglePaddingY = 3;

} // namespace

void handCursor(QWidget* widget, bool enabled)
{
    if (!widget) {
        return;
    }
    if (enabled) {
        widget->setCursor(Qt::PointingHandCursor);
    } else {
        // Without a cursor of its own the widget shows the one of its parent.
        widget->unsetCursor();
    }
}

HoverAffordanceFrame::HoverAffordanceFrame(
    QWidget* content, bool enabled, int horizontalPadding, int verticalPadding, QWidget* parent)
    : QWidget(parent)
    , m_content(content)
    , m_enabled(enabled)
{
    setObjectName(QStringLiteral("hoverAffordance"));
    setAttribute(Qt::WA_Hover);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(horizontalPadding, verticalPadding, horizontalPadding, verticalPadding);
    layout->setSpacing(0);
    // Adding the content to the layout makes it a child of the frame, which then owns it. A null
    // content leaves an empty padded box.
    if (content) {
        layout->addWidget(content);
    }
    updateCursor();
}

void HoverAffordanceFrame::setAffordanceEnabled(bool enabled)
{
    if (m_enabled == enabled) {
        return;
    }
    m_enabled = enabled;
    updateCursor();
    update();
}

bool HoverAffordanceFrame::isActive() const
{
    // isEnabled() is false as soon as any container above the frame is disabled.
    return m_enabled && isEnabled();
}

bool HoverAffordanceFrame::isHighlighted() const
{
    // m_hovered is kept up to date even while the frame is inactive, so one that is enabled under
    // a resting pointer lights up without waiting for a new enter event.
    return m_hovered && isActive();
}

void HoverAffordanceFrame::updateCursor()
{
    handCursor(this, isActive());
}

void HoverAffordanceFrame::paintEvent(QPaintEvent*)
{
    if (!isHighlighted()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), highlightRadius, highlightRadius);
    painter.fillPath(path, ViewStyle::withOpacity(ViewStyle::accent(palette()), ViewStyle::hoverOpacity));
}

void HoverAffordanceFrame::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QWidget::enterEvent(event);
}

void HoverAffordanceFrame::leaveEvent(QEvent* event)
{
    m_hovered = false;
    // A press is forgotten once the pointer leaves, so a later release does not count as a click.
    m_pressed = false;
    update();
    QWidget::leaveEvent(event);
}

void HoverAffordanceFrame::changeEvent(QEvent* event)
{
    // Qt also sends this event when a container above is disabled or enabled, which isActive
    // depends on.
    if (event->type() == QEvent::EnabledChange) {
        updateCursor();
        update();
    }
    QWidget::changeEvent(event);
}

void HoverAffordanceFrame::mousePressEvent(QMouseEvent* event)
{
    // Presses on the content go to the content; only the padding arrives here. It clicks whether
    // or not the highlight is on: the padding is part of the control.
    m_pressed = event->button() == Qt::LeftButton;
    // Accepting the press keeps it from going on to the parent widget.
    event->accept();
}

void HoverAffordanceFrame::mouseReleaseEvent(QMouseEvent* event)
{
    // As with an ordinary button, a click needs both press and release of the left button, with
    // the release inside the frame.
    const bool clicked
        = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (!clicked) {
        return;
    }
    // The cast gives null for missing content or content that is not a button; the click then has
    // no effect.
    if (auto* button = qobject_cast<QAbstractButton*>(m_content); button && button->isEnabled()) {
        button->click();
    }
}

HoverAffordanceFrame* toggleAffordance(QWidget* content, bool enabled, QWidget* parent)
{
    return new HoverAffordanceFrame(content, enabled, togglePaddingX, togglePaddingY, parent);
}

} // namespace tarnwhistle
