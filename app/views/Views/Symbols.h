#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QLabel;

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
    // The symbol as an icon of `size` (smaller where less room is given), drawn for the device pixel
    // ratio of wherever it is shown, in the style's look for a disabled or selected control.
    static QIcon icon(const QString& name, const QColor& color, int size = 16);
    // Shows the symbol as `label`'s picture, drawn for the label's device pixel ratio and again
    // whenever the label comes to a screen of another one. A later call shows another symbol,
    // colour or size in its place.
    static void show(QLabel* label, const QString& name, const QColor& color, int size);
    // True when a bundled picture exists for `name`.
    static bool isBundled(const QString& name);
    // The freedesktop icon-theme name used when `name` has no bundled picture, or an empty text.
    static QString themeName(const QString& name);
};

} // namespace tarnwhistle
