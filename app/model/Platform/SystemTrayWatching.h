#pragma once

#include <QObject>

namespace tarnwhistle {

// Whether the desktop has a tray that shows this program's icon, and when that changes. Started
// at login, the program can come up before the panel does, and a panel can go away and come back
// (a restart, a crash); the tray icon's owner follows these changes instead of deciding once.
class SystemTrayWatching : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool isTrayAvailable() const = 0;

signals:
    // Said only when the answer of isTrayAvailable() changes.
    void trayAvailableChanged(bool available);
};

} // namespace tarnwhistle
