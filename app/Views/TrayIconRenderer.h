#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>

#include <array>

namespace tarnwhistle {

// Draws the tray icon: the train and, while something is unread, the red badge with the count. A
// pure function of the unread count, so it is tested without a tray.
//
// A panel asks for one of a few sizes and shows the pixmap nearest to it; a picture scaled to a
// size it was not drawn for turns into a grey smudge at 16 pixels. So every size is drawn on its
// own pixel grid: the train from shapes snapped to whole pixels, the digits from pixel glyphs.
class TrayIconRenderer {
public:
    // The sizes panels ask for, and their doubles on dense screens.
    static constexpr std::array<int, 7> sizes{16, 22, 24, 32, 44, 48, 64};

    // The panel may be light or dark and the program cannot ask which, so the train is a light
    // body inside a dark outline: the outline carries the shape on a light panel, the body on a
    // dark one.
    static QColor trainBodyColor();
    static QColor trainOutlineColor();

    // The icon `side` pixels square (any side; the panels' sizes are `sizes`).
    QImage image(qint64 unreadCount, int side) const;
    // One pixmap for each of `sizes`, each drawn at its size.
    QIcon icon(qint64 unreadCount) const;
};

} // namespace tarnwhistle
