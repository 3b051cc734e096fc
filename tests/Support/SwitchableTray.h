#pragma once

#include "Platform/SystemTrayWatching.h"

namespace tarnwhistle {

// A desktop whose tray the test starts and stops.
class SwitchableTray : public SystemTrayWatching {
public:
    explicit SwitchableTray(bool available)
        : m_available(available)
    {
    }

    bool isTrayAvailable() const override { return m_available; }

    void set(bool available)
    {
        if (available != m_available) {
            m_available = available;
            emit trayAvailableChanged(available);
        }
    }

private:
    bool m_available;
};

} // namespace tarnwhistle
