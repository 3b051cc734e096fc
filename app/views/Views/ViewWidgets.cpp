#include "Views/ViewWidgets.h"

#include "Views/WindowPlacement.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace tarnwhistle {

using ViewStyle::TextStyle;

namespace {

// How often the busy indicator moves on by one spoke.
constexpr int busyStepMilliseconds = 80;
constexpr int busyIndicatorSize = 16;

constexpr qreal focusRingWidth = 2;
constexpr qreal focusRingRadius = 4;

// Keeps the wheel from a control that does not have the focus. Ignored, the event goes on to the
// control's parents, the first of which that scrolls takes it.
class WheelFocusGuard : public QObject {
public:
    explicit WheelFocusGuard(QWidget* control)
        : QObject(control)
        , m_control(control)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_control && event->type() == QEvent::Wheel && !m_control->hasFocus()) {
            event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* m_control;
};

// Scrolls a page to the control inside it that the keyboard or the program gave the focus; see
// `keepFocusInSight`.
class FocusInSight : public QObject {
public:
    explicit FocusInSight(QScrollArea* page)
        : QObject(page)
        , m_page(page)
    {
        // The focus event tells how the focus came; Qt sends it just before it announces the change.
        qApp->installEventFilter(this);
        connect(qApp, &QApplication::focusChanged, this, &FocusInSight::follow);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn && watched->isWidgetType()) {
            m_arrival = static_cast<QWidget*>(watched);
            m_arrivalReason = static_cast<QFocusEvent*>(event)->reason();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // Qt's margin around a control it scrolls to by Tab.
    static constexpr int margin = 50;

    bool holds(const QWidget* widget) const
    {
        const QWidget* content = m_page->widget();
        return widget && content && content->isAncestorOf(widget);
    }

    Qt::FocusReason reasonFor(const QWidget* focus) const
    {
        return focus == m_arrival ? m_arrivalReason : Qt::OtherFocusReason;
    }

    void follow(QWidget* old, QWidget* now)
    {
        // A window that comes back (activated again, or shown again after it was closed) gives
        // the focus back to the control that had it, and the page stays where the user left it. A
        // picker's list or a menu is no other window.
        const auto popup = [](const QWidget* widget) { return widget->window()->windowType() == Qt::Popup; };
        const bool windowLeft = !now || (old && !popup(now) && now->window() != old->window());
        const bool windowCameBack
            = now && now == m_leftWithFocus && (!old || (!popup(old) && old->window() != now->window()));
        m_leftWithFocus = holds(old) && windowLeft ? old : nullptr;
        if (!holds(now) || windowCameBack) {
            return;
        }
        // A control the pointer focused (a click, the wheel, a touch, a pen) stays under it: a
        // second click at the same point must land on it, not on whatever the scroll moved there.
        // A popup (a picker's list, a context menu) gives the focus back to the control that had
        // it before, where it was.
        const Qt::FocusReason reason = reasonFor(now);
        if (reason == Qt::MouseFocusReason || reason == Qt::PopupFocusReason) {
            return;
        }
        show(now);
    }

    void show(QWidget* focus)
    {
        const QWidget* content = m_page->widget();
        const QRect area(focus->mapTo(content, QPoint(0, 0)), focus->size());
        const QRect shown(-content->pos(), m_page->viewport()->size());
        if (shown.contains(area)) {
            return;
        }
        if (area.height() > shown.height()) {
            // Taller than the page (a list): where its own focus is, its current row.
            m_page->ensureWidgetVisible(focus);
            return;
        }
        // The whole control, its focus ring included, rather than only a field's text cursor.
        const int room = std::min(margin, (shown.height() - area.height()) / 2);
        m_page->ensureVisible(
            area.center().x(), area.center().y(), area.width() / 2, area.height() / 2 + room);
    }

    QScrollArea* m_page;
    // The control of this page that had the focus when its window lost it.
    QPointer<QWidget> m_leftWithFocus;
    // The widget that took the focus last, and how it came.
    QPointer<QWidget> m_arrival;
    Qt::FocusReason m_arrivalReason = Qt::OtherFocusReason;
};

// Keeps the text colour of the widget it belongs to what its rule gives for the palette around
// the widget. Qt re-resolves a widget's palette when the application's or a parent's changes and
// then sends it PaletteChange; the colours the widget set for itself stay as set, so they are
// worked out again here.
class TextColorFollower : public QObject {
public:
    TextColorFollower(QWidget* widget, TextColorRule rule)
        : QObject(widget)
        , m_widget(widget)
        , m_rule(std::move(rule))
    {
        widget->installEventFilter(this);
    }

    void setRule(TextColorRule rule)
    {
        m_rule = std::move(rule);
        apply();
    }

    void apply()
    {
        const QWidget* parent = m_widget->parentWidget();
        const QPalette around = parent ? parent->palette() : QApplication::palette(m_widget);
        const QColor color = m_rule(around);
        QPalette colored = m_widget->palette();
        if (colored.isBrushSet(QPalette::Active, QPalette::WindowText)
            && colored.color(QPalette::Active, QPalette::WindowText) == color
            && colored.color(QPalette::Active, QPalette::Text) == color) {
            return;
        }
        colored.setColor(QPalette::WindowText, color);
        colored.setColor(QPalette::Text, color);
        m_widget->setPalette(colored);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_widget
            && (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)) {
            apply();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* m_widget;
    TextColorRule m_rule;
};

TextColorFollower* textColorFollower(QWidget* widget)
{
    for (QObject* child : widget->children()) {
        if (auto* follower = dynamic_cast<TextColorFollower*>(child)) {
            return follower;
        }
    }
    return nullptr;
}

} // namespace

void onCheckedEdited(QAbstractButton* button, std::function<void(bool)> edited)
{
    // `toggled` rather than `clicked`: an assistive technology's toggle action and a click made
    // by code change the state without a click, and must be saved all the same.
    QObject::connect(button, &QAbstractButton::toggled, button, std::move(edited));
}

void showChecked(QAbstractButton* button, bool checked)
{
    if (button->isChecked() == checked) {
        return;
    }
    const QSignalBlocker blocker(button);
    button->setChecked(checked);
}

void takeWheelOnlyWhenFocused(QWidget* control)
{
    control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(new WheelFocusGuard(control));
}

void keepFocusInSight(QScrollArea* page)
{
    new FocusInSight(page);
}

namespace {

const char* const accessibleWindowProperty = "tarnwhistleAccessibleWindow";

// A widget of its own class that stands as a window: Qt gives a plain widget the client role
// whether or not it is a window, which the bus reads as a filler.
class AccessibleWindow : public QAccessibleWidget {
public:
    explicit AccessibleWindow(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::Window)
    {
    }

    QAccessible::Role role() const override
    {
        return widget()->isWindow() ? QAccessible::Window : QAccessible::Client;
    }
};

QAccessibleInterface* accessibleWindowFactory(const QString& /*className*/, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || !widget->property(accessibleWindowProperty).toBool()) {
        return nullptr;
    }
    return new AccessibleWindow(widget);
}

} // namespace

void reportAsWindowToAssistiveTechnology(QWidget* widget)
{
    static const bool installed = [] {
        QAccessible::installFactory(&accessibleWindowFactory);
        return true;
    }();
    Q_UNUSED(installed);
    widget->setProperty(accessibleWindowProperty, true);
}

void setTextColor(QWidget* widget, const QColor& color)
{
    delete textColorFollower(widget);
    QPalette colored = widget->palette();
    colored.setColor(QPalette::WindowText, color);
    colored.setColor(QPalette::Text, color);
    widget->setPalette(colored);
}

void setTextColor(QWidget* widget, TextColorRule rule)
{
    if (TextColorFollower* follower = textColorFollower(widget)) {
        follower->setRule(std::move(rule));
        return;
    }
    (new TextColorFollower(widget, std::move(rule)))->apply();
}

void setSecondaryTextColor(QWidget* widget)
{
    setTextColor(widget, TextColorRule(ViewStyle::secondary));
}

QLabel* plainLabel(const QString& text, const QString& objectName, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    if (!objectName.isEmpty()) {
        label->setObjectName(objectName);
    }
    return label;
}

QLabel* makeLabel(const QString& text, const QString& objectName, TextStyle style, QWidget* parent,
    std::optional<QFont::Weight> weight)
{
    QLabel* label = plainLabel(text, objectName, parent);
    label->setFont(ViewStyle::font(label->font(), style, weight));
    return label;
}

QLabel* makeLabel(const QString& text, const QFont& base, TextStyle style,
    std::optional<QFont::Weight> weight, std::optional<QColor> color, QWidget* parent)
{
    QLabel* label = plainLabel(text, {}, parent);
    label->setFont(ViewStyle::font(base, style, weight));
    if (color) {
        setTextColor(label, *color);
    }
    return label;
}

QLabel* makeCaption(const QString& text, const QString& objectName, QWidget* parent)
{
    QLabel* label = makeLabel(text, objectName, TextStyle::caption, parent);
    label->setWordWrap(true);
    setSecondaryTextColor(label);
    return label;
}

int titleBarWidth(const QString& title)
{
    QFont font = QGuiApplication::font();
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(title) + titleBarDecorationAllowance;
}

FittedDialog::FittedDialog(QWidget* parent)
    : QDialog(parent)
{
    // Without the customise hint the window system adds maximise and minimise to every dialog.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowCloseButtonHint);
}

QSize FittedDialog::sizeHint() const
{
    return sizeWithin(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

QSize FittedDialog::sizeWithin(QSize room) const
{
    QLayout* content = layout();
    if (!content) {
        return QDialog::sizeHint().boundedTo(room);
    }
    const int preferred
        = std::clamp(content->totalSizeHint().width(), m_preferredMinimumWidth, preferredMaximumWidth);
    const int width
        = std::min(std::max({preferred, content->totalMinimumSize().width(), titleBarWidth(windowTitle())}),
            room.width());
    // Narrower than it would like, its text wraps into more lines.
    const int height = content->hasHeightForWidth() ? content->totalHeightForWidth(width)
                                                    : content->totalSizeHint().height();
    return {width, std::min(std::max(height, content->totalMinimumSize().height()), room.height())};
}

void FittedDialog::setVisible(bool visible)
{
    if (visible) {
        // Measured each time it shows, so a text changed meanwhile gets its room; in the fonts
        // and margins of the style, which the first showing has not applied yet. Never larger
        // than the screen it opens on: the one of the window it belongs to, else the one the
        // dialog centres itself on, under the pointer.
        ensurePolished();
        QSize room(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        QScreen* screen = parentWidget() ? parentWidget()->screen() : screenForNewWindow();
        if (screen && !isVisible()) {
            setScreen(screen);
            winId();
        }
        if (screen) {
            room = fittedWindowGeometry(room, screen->availableGeometry(), windowFrameMargins(*this)).size();
        }
        setFixedSize(sizeWithin(room));
    }
    QDialog::setVisible(visible);
}

QPushButton* textOnlyButton(const QString& text, const QString& objectName, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setIcon(QIcon());
    return button;
}

QFrame* dividerLine(QWidget* parent, const QString& objectName)
{
    auto* line = new QFrame(parent);
    if (!objectName.isEmpty()) {
        line->setObjectName(objectName);
    }
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QFrame* tintedDividerLine(const QColor& color, QWidget* parent, const QString& objectName)
{
    auto* line = new QFrame(parent);
    if (!objectName.isEmpty()) {
        line->setObjectName(objectName);
    }
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette colors = line->palette();
    colors.setColor(QPalette::WindowText, color);
    line->setPalette(colors);
    return line;
}

BusyIndicator::BusyIndicator(QWidget* parent)
    : QWidget(parent)
    , m_timer(new QTimer(this))
{
    setFixedSize(busyIndicatorSize, busyIndicatorSize);
    m_timer->setInterval(busyStepMilliseconds);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % spokes;
        update();
    });
}

bool BusyIndicator::isSpinning() const
{
    return m_timer->isActive();
}

void BusyIndicator::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_timer->start();
}

void BusyIndicator::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_timer->stop();
}

void BusyIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const QColor base = ViewStyle::secondary(palette());
    for (int spoke = 0; spoke < spokes; ++spoke) {
        const int age = (m_step - spoke + spokes) % spokes;
        painter.setPen(
            QPen(ViewStyle::withOpacity(base, 1.0 - age / double(spokes)), 1.6, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -3.5), QPointF(0, -7));
        painter.rotate(360.0 / spokes);
    }
}

TintedPanel::TintedPanel(Fill fill, qreal radius, QWidget* parent)
    : QWidget(parent)
    , m_fill(std::move(fill))
    , m_radius(radius)
{
}

void TintedPanel::setFill(Fill fill)
{
    m_fill = std::move(fill);
    update();
}

void TintedPanel::paintEvent(QPaintEvent*)
{
    if (!m_fill) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    painter.fillPath(shape, m_fill(palette()));
}

QString verbatimToolTip(const QString& text)
{
    // Qt guesses whether a tooltip is markup; escaping it and keeping its white space as written
    // makes the guess irrelevant.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped()
        + QStringLiteral("</p>");
}

void setVerbatimToolTip(QWidget* widget, const QString& text)
{
    // Compared first: a tile's or a row's tooltip is set again at every update of what it shows,
    // and a changed description is news to a screen reader.
    const QString toolTip = text.isEmpty() ? QString() : verbatimToolTip(text);
    if (widget->toolTip() != toolTip) {
        widget->setToolTip(toolTip);
    }
    if (widget->accessibleDescription() != text) {
        widget->setAccessibleDescription(text);
    }
}

void paintFocusRing(QWidget& widget)
{
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(widget.palette().color(QPalette::Highlight), focusRingWidth));
    painter.setBrush(Qt::NoBrush);
    const qreal inset = focusRingWidth / 2;
    painter.drawRoundedRect(
        QRectF(widget.rect()).adjusted(inset, inset, -inset, -inset), focusRingRadius, focusRingRadius);
}

void enableClearButton(QLineEdit* field)
{
    field->setClearButtonEnabled(true);
    for (QToolButton* button : field->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly)) {
        if (button->text().isEmpty() && button->accessibleName().isEmpty()) {
            button->setAccessibleName(QStringLiteral("Clear"));
        }
    }
}

CoalescedUpdate::CoalescedUpdate(QObject* owner, std::function<void()> update)
    : m_owner(owner)
    , m_update(std::move(update))
{
}

void CoalescedUpdate::schedule()
{
    if (m_pending) {
        return;
    }
    m_pending = true;
    QTimer::singleShot(0, m_owner, [this] {
        if (m_pending) {
            m_update();
        }
    });
}

} // namespace tarnwhistle
