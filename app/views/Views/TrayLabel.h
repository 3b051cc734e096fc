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
    // The type size and side padding of the label's 18-point design: the wider "99+" gets the
    // smaller size, and a single digit needs no padding to stay round. The tray icon draws pixel
    // digits sized for each of its sizes instead, with the same proportions.
    int fontSize = 8;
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
