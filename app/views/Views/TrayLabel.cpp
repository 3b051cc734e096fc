#include "Views/TrayLabel.h"

#include "Views/WindowPlacement.h"

namespace tarnwhistle::TrayLabel {

namespace {

// The largest count the badge spells out; above it the badge says "99+".
constexpr qint64 largestShownCount = 99;

} // namespace

std::optional<TrayBadge> badge(qint64 unreadCount)
{
    if (unreadCount <= 0) {
        return std::nullopt;
    }
    TrayBadge result;
    const bool capped = unreadCount > largestShownCount;
    result.text = capped ? QStringLiteral("99+") : QString::number(unreadCount);
    result.fontSize = capped ? 7 : 8;
    result.horizontalPadding = unreadCount >= 10 ? 2 : 0;
    return result;
}

QString accessibilityText(qint64 unreadCount)
{
    if (unreadCount == 0) {
        return QStringLiteral("Tarnwhistle, no unread notifications");
    }
    return QStringLiteral("Tarnwhistle, ") + QString::number(unreadCount)
        + QStringLiteral(" unread notifications");
}

QRect popupGeometry(const std::optional<QRect>& iconGeometry, QPoint cursorPosition, QSize popupSize,
    const QRect& availableGeometry)
{
    const QSize size = popupSize.boundedTo(availableGeometry.size());
    const int width = size.width();
    const int height = size.height();
    int x = 0;
    int y = 0;
    if (iconGeometry && iconGeometry->isValid() && !iconGeometry->isEmpty()) {
        const QRect icon = *iconGeometry;
        const QRect& screen = availableGeometry;
        // The available area leaves the panels out, so the icon lies beside it on the panel's
        // side; an icon inside it (a panel that reserves no space) counts by the half it is in.
        if (icon.right() < screen.left()) {
            x = icon.right() + 1;
            y = icon.center().y() - height / 2;
        } else if (icon.left() > screen.right()) {
            x = icon.left() - width;
            y = icon.center().y() - height / 2;
        } else {
            x = icon.center().x() - width / 2;
            const bool panelAtTop = icon.bottom() < screen.top()
                || (icon.top() <= screen.bottom() && icon.center().y() < screen.center().y());
            y = panelAtTop ? icon.bottom() + 1 : icon.top() - height;
        }
    } else {
        // Like a context menu: down and right of the pointer, flipped up or left where the
        // screen ends.
        x = cursorPosition.x();
        y = cursorPosition.y();
        if (x + width - 1 > availableGeometry.right()) {
            x = cursorPosition.x() - width + 1;
        }
        if (y + height - 1 > availableGeometry.bottom()) {
            y = cursorPosition.y() - height + 1;
        }
    }
    // On the screen like any other window of the program.
    return fittedWindowGeometry(size, availableGeometry, {}, QPoint(x, y));
}

} // namespace tarnwhistle::TrayLabel
