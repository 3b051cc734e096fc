#pragma once

#include <functional>

class QWidget;

namespace tarnwhistle {

// Runs `redraw` now, and again whenever `widget` has come to a device pixel ratio other than the one
// it last ran at: when the widget shows in a window made on a screen of another density than the
// one it was built for, and when its window moves to such a screen. For widgets that hold pictures
// drawn for one ratio (a label's pixmap, a button's icon), which come out blurred, or too small, at
// another. `redraw` runs while `widget` lives.
void redrawAtDevicePixelRatio(QWidget* widget, std::function<void()> redraw);

} // namespace tarnwhistle
