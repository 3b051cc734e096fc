/*
 * Raises the program's visible windows and lists its top-level windows, doing nothing or returning
 * an empty list when the application object is not a QGuiApplication.
 */
#include "DesktopApplicationActivation.h"

#include <QGuiApplication>
#include <QWindow>

namespace tarnwhistle {

void DesktopApplicationActivation::activateIgnoringOtherApps()
{
    // Without a display connection (the program running headless) there is nothing to raise.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        return;
    }
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible()) {
            window->raise();
            // Raising changes only the stacking order; keyboard focus has to be requested
            // separately, and the window manager may refuse it.
            window->requestActivate();
        }
    }
}

QList<ApplicationActivation::Window> DesktopApplicationActivation::windows() const
{
    QList<Window> result;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        return result;
    }
    // Hidden windows are listed too, with their visibility as a flag.
    for (const QWindow* window : QGuiApplication::topLevelWindows()) {
        result.append(
            {window->title(), window->isVisible(), (window->windowStates() & Qt::WindowMinimized) != 0});
    }
    return result;
}

} // namespace tarnwhistle
