#pragma once

#include <QObject>

namespace tarnwhistle {

// Each press of a pointer button anywhere on the desktop, on whichever program's window or on
// none. A window that drops from the panel closes on a click outside it, which the window
// manager does not always turn into a change of focus (a click on the bare desktop or on the
// panel itself often moves none).
class PointerPressWatching : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Presses are followed only while someone needs them: the desktop's clicks are no business of
    // this program otherwise.
    virtual void follow(bool following) = 0;

signals:
    // A button other than the wheel went down; where the pointer is now tells where.
    void pressed();
};

} // namespace tarnwhistle
