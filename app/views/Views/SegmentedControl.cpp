#include "Views/SegmentedControl.h"

#include "Views/ViewStyle.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <initializer_list>
#include <utility>

namespace tarnwhistle {

namespace {

using ViewStyle::contrastRatio;
using ViewStyle::mixed;

constexpr qreal cornerRadius = ViewStyle::cellRadius;
// How far hover and press move a segment's fill towards its text colour.
constexpr qreal hoverShade = 0.10;
constexpr qreal pressShade = 0.18;
// A disabled picker: its texts sink this far into their fill, and its chosen segment keeps this
// much of its colour.
constexpr qreal disabledTextFade = 0.55;
constexpr qreal disabledChosenStrength = 0.5;
// The frame and the lines between segments, part of the way from the button colour to its text.
constexpr qreal outlineStrength = 0.30;
constexpr int textPadding = 8;
constexpr qreal focusRingWidth = 2;
constexpr qreal focusRingInset = 2;

QColor mostLegibleOn(const QColor& fill, std::initializer_list<QColor> candidates)
{
    QColor best;
    qreal bestRatio = 0;
    for (const QColor& candidate : candidates) {
        const qreal ratio = contrastRatio(candidate, fill);
        if (ratio > bestRatio) {
            best = candidate;
            bestRatio = ratio;
        }
    }
    return best;
}

// A segment as a screen reader reads it: one radio button of its row's single choice, named by its
// text. Qt reads a checkable tool button as a check box, a choice of its own that can be undone.
class SegmentAccessible : public QAccessibleWidget {
public:
    explicit SegmentAccessible(SegmentButton* segment)
        : QAccessibleWidget(segment, QAccessible::RadioButton)
    {
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            return segment()->text();
        }
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = segment()->isChecked();
        state.pressed = segment()->isDown();
        return state;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (widget()->isEnabled()) {
            names.append(toggleAction());
        }
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& actionName) override
    {
        if (actionName != toggleAction()) {
            QAccessibleWidget::doAction(actionName);
            return;
        }
        // Chooses the segment as a click does, so that the row's owner hears of it whether it
        // listens for clicks or for the change; the chosen segment stays chosen.
        if (widget()->isEnabled()) {
            segment()->click();
        }
    }

private:
    SegmentButton* segment() const { return static_cast<SegmentButton*>(widget()); }
};

// The segments to a screen reader, and their row as the group they are the choices of, named by
// its accessible name or by the label it is the buddy of.
QAccessibleInterface* segmentedControlAccessible(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType()) {
        return nullptr;
    }
    if (className == QLatin1String(SegmentButton::staticMetaObject.className())) {
        return new SegmentAccessible(static_cast<SegmentButton*>(object));
    }
    if (className == QLatin1String(SegmentedControl::staticMetaObject.className())) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Grouping);
    }
    return nullptr;
}

void installSegmentedControlAccessible()
{
    static const bool installed = [] {
        QAccessible::installFactory(segmentedControlAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace

SegmentLook segmentLook(const QPalette& palette, const SegmentState& state)
{
    const QColor button = palette.color(QPalette::Active, QPalette::Button);
    const QColor buttonText = palette.color(QPalette::Active, QPalette::ButtonText);
    const QColor accent = palette.color(QPalette::Active, QPalette::Highlight);

    SegmentLook look{button, buttonText, {}};
    if (state.checked) {
        look.fill = contrastRatio(accent, button) >= ViewStyle::graphicContrast ? accent : buttonText;
        look.text = mostLegibleOn(
            look.fill, {palette.color(QPalette::Active, QPalette::HighlightedText), buttonText, button});
    } else if (state.enabled && state.pressed) {
        look.fill = mixed(button, buttonText, pressShade);
    } else if (state.enabled && state.hovered) {
        look.fill = mixed(button, buttonText, hoverShade);
    }
    if (!state.enabled) {
        if (state.checked) {
            look.fill = mixed(button, look.fill, disabledChosenStrength);
        }
        look.text = mixed(look.text, look.fill, disabledTextFade);
        return look;
    }
    if (state.focused) {
        look.focusRing = contrastRatio(accent, look.fill) >= ViewStyle::graphicContrast ? accent : look.text;
    }
    return look;
}

QColor segmentOutline(const QPalette& palette)
{
    return mixed(palette.color(QPalette::Active, QPalette::Button),
        palette.color(QPalette::Active, QPalette::ButtonText), outlineStrength);
}

SegmentButton::SegmentButton(const QString& text, QWidget* parent)
    : QToolButton(parent)
{
    installSegmentedControlAccessible();
    setText(text);
    setCheckable(true);
    setAutoRaise(false);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

void SegmentButton::setPosition(Position position)
{
    if (position == m_position) {
        return;
    }
    m_position = position;
    update();
}

SegmentState SegmentButton::state() const
{
    SegmentState state;
    state.checked = isChecked();
    state.hovered = m_hovered;
    state.pressed = isDown();
    state.enabled = isEnabled();
    // As the desktop's own controls do: a ring for focus the keyboard moved, none after a click.
    state.focused = hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange);
    return state;
}

const QAbstractButton* SegmentButton::previousSegment() const
{
    const QButtonGroup* buttons = group();
    if (!buttons) {
        return nullptr;
    }
    const QList<QAbstractButton*> row = buttons->buttons();
    const qsizetype index = row.indexOf(const_cast<SegmentButton*>(this));
    return index > 0 ? row.at(index - 1) : nullptr;
}

void SegmentButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const SegmentState current = state();
    const SegmentLook look = segmentLook(palette(), current);
    const QColor outline = segmentOutline(palette());

    // The row's rounded frame: a segment rounds only its outer corners, so its shape reaches past
    // the sides it shares with its neighbours and is cut at its own edges.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QRectF shape = bounds;
    const qreal reach = cornerRadius + 2;
    if (m_position == Position::first || m_position == Position::middle) {
        shape.setRight(shape.right() + reach);
    }
    if (m_position == Position::middle || m_position == Position::last) {
        shape.setLeft(shape.left() - reach);
    }
    QPainterPath path;
    path.addRoundedRect(shape, cornerRadius, cornerRadius);
    painter.setClipRect(rect());
    painter.fillPath(path, look.fill);
    if (!current.checked) {
        painter.setPen(QPen(outline, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
        // The line to the left neighbour, unless that one is chosen and draws its own edge.
        const QAbstractButton* previous = previousSegment();
        if (m_position != Position::first && m_position != Position::alone && previous
            && !previous->isChecked()) {
            painter.drawLine(QPointF(0.5, bounds.top()), QPointF(0.5, bounds.bottom()));
        }
    }

    if (look.focusRing.isValid()) {
        const qreal inset = focusRingInset + focusRingWidth / 2;
        painter.setPen(QPen(look.focusRing, focusRingWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset),
            cornerRadius - focusRingInset, cornerRadius - focusRingInset);
    }

    painter.setPen(look.text);
    painter.setFont(font());
    const QRect textArea = rect().adjusted(textPadding, 0, -textPadding, 0);
    painter.drawText(textArea, Qt::AlignCenter | Qt::TextSingleLine,
        QFontMetrics(font()).elidedText(text(), Qt::ElideRight, textArea.width()));
}

void SegmentButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QToolButton::enterEvent(event);
}

void SegmentButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QToolButton::leaveEvent(event);
}

SegmentedControl::SegmentedControl(QWidget* parent)
    : QWidget(parent)
{
    installSegmentedControlAccessible();
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(0);
    m_group = new QButtonGroup(this);
    m_group->setExclusive(true);
    // A segment's edge depends on whether its neighbour is chosen: redraw the row on every change.
    connect(m_group, &QButtonGroup::idToggled, this, [this] {
        for (SegmentButton* segment : std::as_const(m_segments)) {
            segment->update();
        }
    });
}

SegmentButton* SegmentedControl::addSegment(const QString& text, int id, const QString& objectName)
{
    auto* segment = new SegmentButton(text, this);
    segment->setObjectName(objectName);
    m_group->addButton(segment, id);
    m_row->addWidget(segment, 1);
    m_segments.append(segment);
    for (qsizetype index = 0; index < m_segments.size(); ++index) {
        SegmentButton::Position position = SegmentButton::Position::middle;
        if (m_segments.size() == 1) {
            position = SegmentButton::Position::alone;
        } else if (index == 0) {
            position = SegmentButton::Position::first;
        } else if (index == m_segments.size() - 1) {
            position = SegmentButton::Position::last;
        }
        m_segments.at(index)->setPosition(position);
    }
    return segment;
}

} // namespace tarnwhistle
