#include "HeaderIconButton.h"

#include "Views/DevicePixelRatio.h"
#include "Views/Symbols.h"
#include "Views/ViewStyle.h"
#include "Views/ViewWidgets.h"

#include <QEnterEvent>
#include <QPainter>

namespace tarnwhistle {

namespace {

constexpr int headerIconSize = 18;
constexpr qreal disabledIconOpacity = 0.65;

} // namespace

HeaderIconButton::HeaderIconButton(
    const QString& objectName, const QString& symbol, const QString& help, QWidget* parent)
    : QToolButton(parent)
    , m_symbol(symbol)
{
    setObjectName(objectName);
    setToolTip(help);
    setAccessibleName(help);
    setText(help);
    setAutoRaise(true);
    setIconSize(QSize(headerIconSize, headerIconSize));
    setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 2px; }"));
    redrawAtDevicePixelRatio(this, [this] { refreshLook(); });
}

void HeaderIconButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    refreshLook();
    QToolButton::enterEvent(event);
}

void HeaderIconButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    refreshLook();
    QToolButton::leaveEvent(event);
}

void HeaderIconButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange) {
        refreshLook();
    }
    QToolButton::changeEvent(event);
}

void HeaderIconButton::paintEvent(QPaintEvent* event)
{
    QToolButton::paintEvent(event);
    // The borderless look has no frame for the style to mark the focus on; the ring is drawn
    // here, in the palette's selection colour.
    if (!hasFocus()) {
        return;
    }
    paintFocusRing(*this);
}

void HeaderIconButton::refreshLook()
{
    const QPalette& colors = palette();
    QColor color = ViewStyle::secondary(colors);
    if (!isEnabled()) {
        color = ViewStyle::withOpacity(ViewStyle::secondary(colors), disabledIconOpacity);
    } else if (m_hovered) {
        color = ViewStyle::primary(colors);
    }
    const QPixmap pixmap = Symbols::pixmap(m_symbol, color, headerIconSize, devicePixelRatioF());
    // Without a picture for the symbol the button says what it does instead.
    setToolButtonStyle(pixmap.isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
    QIcon icon;
    // The same picture in every mode: the colour above already says whether it is enabled.
    icon.addPixmap(pixmap, QIcon::Normal);
    icon.addPixmap(pixmap, QIcon::Disabled);
    icon.addPixmap(pixmap, QIcon::Active);
    setIcon(icon);
    if (isEnabled()) {
        setCursor(Qt::PointingHandCursor);
    } else {
        unsetCursor();
    }
}

} // namespace tarnwhistle
