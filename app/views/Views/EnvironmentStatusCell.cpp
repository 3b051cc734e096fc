/*
 * Implements one tile of the matrix as a custom-painted button that shows a state as a coloured
 * dot, a title and a detail line, and opens a web page when it has one. setState takes the raw
 * state and derives from it the appearance, the URL, the enabled flag, the tooltip and the
 * accessible name, so painting and input read prepared values. Mouse, keyboard and screen reader
 * all end in click(), whose signal leads to open(). Being enabled stands for having a page
 * throughout.
 */
#include "EnvironmentStatusCell.h"

#include "Platform/DesktopActions.h"
#include "Views/InboxActions.h"
#include "Views/ViewStyle.h"
#include "Views/ViewWidgets.h"

#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace tarnwhistle {

namespace {

constexpr qreal dotSize = 6;
constexpr qreal horizontalMargin = 6;
constexpr qreal verticalMargin = 5;
constexpr qreal lineSpacing = 3;
constexpr qreal dotSpacing = 5;
constexpr qreal tintOpacity = 0.07;
constexpr qreal borderOpacity = 0.18;
constexpr qreal smallestTextScale = 0.85;
constexpr qreal focusRingWidth = 2;

// Shrinks the font towards 85 % until the text fits, then cuts what still does not.
std::pair<QFont, QString> fitted(const QString& text, QFont font, qreal width)
{
    // For a text 100 wide and 90 of room the scale is 0.9 and the text about fits; with 50 of room
    // it stops at 0.85 and the rest is elided below. The check for a positive width keeps the
    // division away from zero.
    const qreal natural = QFontMetricsF(font).horizontalAdvance(text);
    if (natural > width && natural > 0) {
        const qreal scale = std::max(smallestTextScale, width / natural);
        if (font.pointSizeF() > 0) {
            font.setPointSizeF(font.pointSizeF() * scale);
        } else {
            // A font sized in pixels reports a point size of -1, so it is scaled in pixels
            // instead, and never below 1, which Qt requires.
            font.setPixelSize(std::max(1, qRound(font.pixelSize() * scale)));
        }
    }
    return {font, QFontMetricsF(font).elidedText(text, Qt::ElideRight, width)};
}

// A tile as a screen reader sees it: a button that opens its page, and that can take the focus
// whenever it has a page to open. The matrix leaves only its current tile in the Tab chain, but the
// arrow keys reach every other, and so may a screen reader.
class EnvironmentStatusCellAccessible : public QAccessibleWidget {
public:
    explicit EnvironmentStatusCellAccessible(EnvironmentStatusCell* cell)
        : QAccessibleWidget(cell, QAccessible::Button)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        // The base class derives this from the focus policy, which the matrix sets to NoFocus on
        // the tiles that are not current; those would otherwise be announced as unable to take the
        // focus.
        state.focusable = widget()->isEnabled();
        return state;
    }

    QStringList actionNames() const override
    {
        if (!widget()->isEnabled()) {
            return {};
        }
        return {pressAction(), setFocusAction()};
    }

    void doAction(const QString& actionName) override
    {
        // Checked again here, since a client may ask for an action by name after the tile has lost
        // its page.
        if (!widget()->isEnabled()) {
            return;
        }
        if (actionName == pressAction()) {
            cell()->click();
        } else if (actionName == setFocusAction()) {
            cell()->setFocus(Qt::OtherFocusReason);
        }
    }

private:
    EnvironmentStatusCell* cell() const { return static_cast<EnvironmentStatusCell*>(widget()); }
};

// Qt offers class names to the installed factories in turn; returning null leaves the object to
// another factory or to Qt's own default.
QAccessibleInterface* environmentStatusCellAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String(EnvironmentStatusCell::staticMetaObject.className()) && object
        && object->isWidgetType()) {
        return new EnvironmentStatusCellAccessible(static_cast<EnvironmentStatusCell*>(object));
    }
    return nullptr;
}

} // namespace

QColor environmentStatusColor(EnvironmentStatusColor color, const QPalette& palette)
{
    switch (color) {
    case EnvironmentStatusColor::secondary:
        return ViewStyle::secondary(palette);
    case EnvironmentStatusColor::orange:
        return ViewStyle::orange();
    case EnvironmentStatusColor::green:
        return ViewStyle::green();
    case EnvironmentStatusColor::red:
        return ViewStyle::red();
    case EnvironmentStatusColor::yellow:
        return ViewStyle::yellow();
    }
    // Reached by a value that none of the cases names; it is drawn in the neutral colour.
    return ViewStyle::secondary(palette);
}

EnvironmentStatusCell::EnvironmentStatusCell(DesktopActions& desktop, QWidget* parent)
    : QAbstractButton(parent)
    , m_desktop(desktop)
{
    // The factory is global to the process, so the static's initialiser installs it once, with the
    // first tile made, and not again for later ones.
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(environmentStatusCellAccessible);
        return true;
    }();
    Q_UNUSED(accessibleInstalled);
    setObjectName(QStringLiteral("environmentStatusCell"));
    // A click opens the page without taking the focus; the matrix decides which tile Tab reaches.
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::clicked, this, &EnvironmentStatusCell::open);
    // Gives a new tile a size, a tooltip and an accessible name from the default state, before its
    // owner sets a real one.
    setState({}, m_width);
}

void EnvironmentStatusCell::setState(EnvironmentStatusCellState state, int width)
{
    m_state = std::move(state);
    m_width = width;
    // Both derived values come from m_state, as the parameter has been moved from. They must be
    // set before the enabled flag, the cursor and the accessible name below, which read them.
    m_appearance = EnvironmentStatusCellRules::appearance(m_state);
    m_openURL = EnvironmentStatusCellRules::openURL(m_state);
    setFixedSize(m_width, cellHeight);
    // A disabled button takes no clicks or keys, and the matrix skips disabled tiles when it moves
    // the focus, so this flag must stay in step with m_openURL.
    setEnabled(m_openURL.has_value());
    if (m_openURL) {
        setCursor(Qt::PointingHandCursor);
    } else {
        unsetCursor();
    }
    setVerbatimToolTip(
        this, EnvironmentStatusCellRules::helpText(m_state, QLocale::system(), QTimeZone::systemTimeZone()));
    updateAccessibleName();
    // Size and enabled flag may be unchanged while the colour or texts differ, so the repaint is
    // asked for explicitly.
    update();
}

void EnvironmentStatusCell::setAccessibleContext(const QString& context)
{
    if (context == m_accessibleContext) {
        return;
    }
    m_accessibleContext = context;
    updateAccessibleName();
}

void EnvironmentStatusCell::updateAccessibleName()
{
    // With context C, title T and detail D the name reads "C: T, D"; without a context it is "T,
    // D".
    QString name = m_appearance.title + QStringLiteral(", ") + m_appearance.detail;
    if (!m_accessibleContext.isEmpty()) {
        name = m_accessibleContext + QStringLiteral(": ") + name;
    }
    // Setting a name notifies assistive tools, so an unchanged one is not set again on every model
    // update.
    if (accessibleName() != name) {
        setAccessibleName(name);
    }
}

void EnvironmentStatusCell::keyPressEvent(QKeyEvent* event)
{
    // Enter opens the page as Space and a click do; only a tile with a page has the focus.
    const Qt::KeyboardModifiers held = event->modifiers() & ~Qt::KeypadModifier;
    // The keypad's Enter carries the keypad modifier, which is masked out above; with Ctrl, Shift
    // or Alt held the key goes to the base class.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && held == Qt::NoModifier) {
        event->accept();
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

QSize EnvironmentStatusCell::sizeHint() const
{
    return {m_width, cellHeight};
}

QSize EnvironmentStatusCell::minimumSizeHint() const
{
    return sizeHint();
}

void EnvironmentStatusCell::open()
{
    // The rules only offer web pages; checked again here because this is where a link leaves.
    if (m_openURL && isOpenableWebURL(*m_openURL)) {
        m_desktop.openURL(*m_openURL);
    }
}

void EnvironmentStatusCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = environmentStatusColor(m_appearance.color, palette());
    // Half a pixel in on each side, the 1 wide border falls on whole pixels: on a tile 100 wide
    // the path runs from 0.5 to 99.5 and the pen covers 0 to 1 and 99 to 100.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, ViewStyle::cellRadius, ViewStyle::cellRadius);
    const QColor tint = ViewStyle::withOpacity(color, tintOpacity);
    painter.fillPath(shape, tint);
    painter.setPen(QPen(ViewStyle::withOpacity(color, borderOpacity), 1));
    painter.drawPath(shape);
    if (hasFocus()) {
        // In the palette's selection colour, inside the tile's own border.
        const qreal inset = 0.5 + focusRingWidth / 2;
        painter.setPen(QPen(palette().color(QPalette::Highlight), focusRingWidth));
        painter.setBrush(Qt::NoBrush);
        // The inset is 0.5 + 2 / 2 = 1.5; taking it off the radius too keeps the ring's corners
        // parallel to the tile's.
        painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset),
            ViewStyle::cellRadius - inset, ViewStyle::cellRadius - inset);
    }

    const qreal left = horizontalMargin;
    // A tile 100 wide leaves 88 for the detail, and 88 - 6 - 5 = 77 for the title beside the dot.
    // The two lines are fitted separately, so one may shrink while the other keeps its size.
    const qreal textWidth = std::max<qreal>(0, width() - 2 * horizontalMargin);
    const QFont titleBase = ViewStyle::font(font(), ViewStyle::TextStyle::caption2, QFont::DemiBold);
    const QFont detailBase = ViewStyle::font(font(), ViewStyle::TextStyle::caption2);
    const auto [titleFont, title] = fitted(m_appearance.title, titleBase, textWidth - dotSize - dotSpacing);
    const auto [detailFont, detail] = fitted(m_appearance.detail, detailBase, textWidth);

    const QFontMetricsF titleMetrics(titleFont);
    const qreal titleTop = verticalMargin;
    const qreal titleHeight = titleMetrics.height();
    painter.setPen(Qt::NoPen);
    // The dot alone tells the state at a glance: it must show on the cell's tint in either palette.
    painter.setBrush(ViewStyle::legibleOn(
        color, ViewStyle::composited(tint, palette().color(QPalette::Window)), ViewStyle::graphicContrast));
    // Centred on the title's line: with a title 14 high the dot starts 4 below the line's top.
    painter.drawEllipse(QRectF(left, titleTop + (titleHeight - dotSize) / 2, dotSize, dotSize));

    painter.setPen(ViewStyle::primary(palette()));
    painter.setFont(titleFont);
    painter.drawText(
        QRectF(left + dotSize + dotSpacing, titleTop, textWidth - dotSize - dotSpacing, titleHeight),
        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);

    painter.setPen(ViewStyle::secondary(palette()));
    painter.setFont(detailFont);
    // Follows the height of the title font as fitted, so a shrunk title draws the detail up with
    // it: a height of 14 puts it at 5 + 14 + 3 = 22.
    const qreal detailTop = titleTop + titleHeight + lineSpacing;
    painter.drawText(QRectF(left, detailTop, textWidth, QFontMetricsF(detailFont).height()),
        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, detail);
}

} // namespace tarnwhistle
