#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace tarnwhistle {

// The symbols of the windows (the kinds of items, the header buttons, the empty states), named
// as the rest of the program names them ("arrow.clockwise", "exclamationmark.triangle"). Each is a
// bundled SVG drawn in one colour; the desktop's icon theme stands in for a symbol that has no
// bundled picture, and a missing symbol gives an empty icon, never a failure.
class Symbols {
public:
    Symbols() = delete;

    // The symbol drawn in `color`, `size` device-independent pixels square, sharp at `devicePixelRatio`.
    static QPixmap pixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio = 1.0);
    static QIcon icon(const QString& name, const QColor& color, int size = 16);
    // True when a bundled picture exists for `name`.
    static bool isBundled(const QString& name);
    // The freedesktop icon-theme name used when `name` has no bundled picture, or an empty text.
    static QString themeName(const QString& name);
};

} // namespace tarnwhistle
