#pragma once

#include <QList>
#include <QString>

namespace tarnwhistle {

// Whether the program shows itself as an ordinary application (its windows raised and in the
// task switcher) or only as its tray icon, and which windows it has on screen.
class ApplicationActivation {
public:
    enum class Policy { regular, accessory };

    struct Window {
        QString title;
        bool isVisible = false;
        bool isMinimized = false;
    };

    virtual ~ApplicationActivation() = default;

    virtual Policy activationPolicy() const = 0;
    virtual void setActivationPolicy(Policy policy) = 0;
    // Brings the program's visible windows to the front, whatever application is in front now.
    virtual void activateIgnoringOtherApps() = 0;
    // The program's top-level windows, in the order the toolkit lists them.
    virtual QList<Window> windows() const = 0;
};

} // namespace tarnwhistle
