#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

namespace tarnwhistle {

// What the tray icon shows for an unread count, worked out without drawing anything.
struct TrayBadge {
    // "1" to "99", then "99+".
    QString text;
    // In pixels of the 1x icon; the wider "99+" gets the smaller size.
    int fontSize = 8;
    // Left and right of the text; a single digit needs none to stay round.
    int horizontalPadding = 0;

    bool operator==(const TrayBadge&) const = default;
};

namespace TrayLabel {

// The badge for `unreadCount`, or nothing when there is nothing unread (0 or less).
std::optional<TrayBadge> badge(qint64 unreadCount);

// The sentence a screen reader and the icon's tooltip give: the full number, without grouping.
QString accessibilityText(qint64 unreadCount);

// Where the inbox pops up for a click on the tray icon: against the icon, on the side of the
// screen away from the panel the icon sits in, or at the pointer when the tray does not tell where
// its icon is (an empty or missing `iconGeometry`). The result always lies inside
// `availableGeometry`, shrunk to it when the popup is larger than the screen.
QRect popupGeometry(const std::optional<QRect>& iconGeometry, QPoint cursorPosition, QSize popupSize,
    const QRect& availableGeometry);

} // namespace TrayLabel

} // namespace tarnwhistle
