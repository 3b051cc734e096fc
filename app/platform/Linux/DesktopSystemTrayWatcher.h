#pragma once

#include "Platform/SystemTrayWatching.h"

#include <QDBusConnection>

#include <memory>
#include <optional>

namespace tarnwhistle {

class X11TrayManagerWatch;

// The trays of a Linux desktop: a StatusNotifier host, registered with the
// "org.kde.StatusNotifierWatcher" of the session bus, and on X11 the owner of the tray manager
// selection "_NET_SYSTEM_TRAY_S<screen>".
//
// Qt settles, the first time anything asks it whether a tray exists (QSystemTrayIcon's
// constructor, isSystemTrayAvailable()), whether this process's tray icons go over D-Bus, and
// never asks the bus again. Asked before the panel runs, it would keep a StatusNotifier tray
// away for good. So this watcher follows both kinds of tray by itself, asks Qt only once one of
// them is there, and from then on follows the kind Qt chose for the icon. Qt's choice holds for
// the whole process, so the program makes one of these.
class DesktopSystemTrayWatcher : public SystemTrayWatching {
    Q_OBJECT

public:
    explicit DesktopSystemTrayWatcher(
        QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~DesktopSystemTrayWatcher() override;

    bool isTrayAvailable() const override { return m_available; }

private slots:
    void readStatusNotifierHost();

private:
    enum class Kind { statusNotifier, x11 };

    void update();
    bool hasTray(Kind kind) const;

    QDBusConnection m_bus;
    // Null off X11.
    std::unique_ptr<X11TrayManagerWatch> m_x11;
    bool m_statusNotifierHost = false;
    // Set once Qt was asked: the kind of tray its icons use from then on.
    std::optional<Kind> m_iconKind;
    bool m_available = false;
};

} // namespace tarnwhistle
