#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

class QScreen;
class QWidget;

namespace tarnwhistle {

// Where a window opens on a screen whose free area (the screen without its panels and docks) is
// `available`: at `wanted`, its inside without the frame the window manager puts around it, where
// that fits with `frame` around it, else shrunk until it does, each side on its own. The frame goes
// at `frameTopLeft` when one is given, moved no further than it takes to lie inside the free area,
// else it is centred in it. Returns the inside's geometry. An empty free area (no screen known)
// leaves the size as wanted.
QRect fittedWindowGeometry(QSize wanted, const QRect& available, const QMargins& frame = {},
    const std::optional<QPoint>& frameTopLeft = std::nullopt);

// The screen a window of the program opens on: the one under the pointer, where the user just
// clicked the tray icon or a menu entry, else the primary screen. Null without any screen.
QScreen* screenForNewWindow();

// The frame the window manager draws around `window`: what the platform knows of it, else what the
// window manager draws around the program's other windows, else nothing (an X11 window manager
// tells only once the window is on screen, and then keeps its frame on the screen itself).
QMargins windowFrameMargins(const QWidget& window);

// The largest inside the top-level `window` can have on the screen it is on, with its frame around
// it; no limit without a screen.
QSize largestWindowSize(const QWidget& window);

// Lowers the smallest size of the top-level `window` to `size` where it is larger, so that the
// window can be given that size: Qt and the window manager both keep a window at least as large as
// its smallest size, however little room the screen has. Leaves a smaller smallest size alone.
void allowWindowSize(QWidget& window, QSize size);

// Puts the top-level `window` on `screen` at `wanted`, or shrunk to the screen's free area, centred
// in it (fittedWindowGeometry), and allows that size (allowWindowSize), so that neither the program
// nor the window manager opens it past the screen's edges. Returns the inside's new geometry.
// Without a screen the window only takes `wanted`.
QRect fitWindowToScreen(QWidget& window, QSize wanted, QScreen* screen);

} // namespace tarnwhistle
