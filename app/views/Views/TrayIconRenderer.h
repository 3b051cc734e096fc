#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>

#include <array>

namespace tarnwhistle {

// Draws the tray icon: the train and, while something is unread, the red badge with the count. A
// pure function of the unread count, so it is tested without a tray.
//
// A panel gives the icon a slot of its own size (not always square: a 16-pixel panel gives 22 by
// 14) at its screen's pixel ratio; a picture scaled to a size it was not drawn for turns into a
// grey smudge at 16 pixels. So every size is drawn on its own pixel grid, when it is asked for:
// the train from shapes snapped to whole pixels, the digits from pixel glyphs.
class TrayIconRenderer {
public:
    // The square sizes panels usually ask for, and their doubles on dense screens: the pictures
    // a tray that takes a list of them is offered.
    static constexpr std::array<int, 7> sizes{16, 22, 24, 32, 44, 48, 64};

    // The panel may be light or dark and the program cannot ask which, so the train is a light
    // body inside a dark outline: the outline carries the shape on a light panel, the body on a
    // dark one.
    static QColor trainBodyColor();
    static QColor trainOutlineColor();

    // The icon `side` pixels square.
    QImage image(qint64 unreadCount, int side) const;
    // The icon for a slot of `size` device pixels: the train square in the middle, the badge in
    // the slot's lower right corner.
    QImage image(qint64 unreadCount, QSize size) const;
    // Draws `image` for whatever size and pixel ratio it is asked for or painted at; offers each of
    // `sizes` to a tray that takes a list.
    QIcon icon(qint64 unreadCount) const;
};

} // namespace tarnwhistle
