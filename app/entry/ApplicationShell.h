#pragma once

#include "Foundation/NetworkDataLoader.h"
#include "Linux/DesktopApplicationActivation.h"
#include "Views/UpdatePrompts.h"

#include <QCoroTask>
#include <QPointer>
#include <QStringList>

#include <memory>

class QSocketNotifier;

namespace tarnwhistle {

class AboutPanel;
class AppModel;
class DesktopSystemTrayWatcher;
class HeapReturn;
class PreferencesWindow;
class ServiceHosts;
class SingleInstance;
class SoftwareUpdateController;
class TrayController;
class X11PointerPressWatcher;
struct PlatformServices;

// What the user sees of the running program and how it ends: the tray with the inbox (or, without
// a tray, the inbox as a window), the settings window and About made when asked for, the software
// updates, and the one way out that every Quit, the last window of a desktop without a tray and a
// quit signal take: the model stops, the crash marker is cleared, then the event loop ends.
class ApplicationShell {
public:
    // Builds the software updates after the model, which has by now loaded (and, where needed,
    // migrated and saved) the settings they read; then the tray and the inbox.
    ApplicationShell(PlatformServices& platform, std::unique_ptr<AppModel> model, const ServiceHosts& hosts);
    ~ApplicationShell();

    ApplicationShell(const ApplicationShell&) = delete;
    ApplicationShell& operator=(const ApplicationShell&) = delete;

    // Takes what a later launch hands over: a sign-in callback, or else a request for the inbox.
    void followLaunches(SingleInstance& instance);
    // Starts the model, shows the inbox where there is no tray, takes this launch's arguments, and
    // runs the event loop until the program quits; then takes the windows and the model down in
    // order. Returns the event loop's status.
    int run(const QStringList& launchArguments);

private:
    void makeSoftwareUpdates();
    void makeTray();
    void requestQuit();
    QCoro::Task<> shutDown();
    void showAbout();
    // The settings window, on the tab the model holds. It is made when asked for and goes when it
    // is closed, so it opens afresh each time; while it is open the program is a regular
    // application.
    void showSettingsWindow();
    // Hands a launch's Google sign-in redirect to the model. False when the launch carried none,
    // so that it asked for the inbox.
    bool handleLaunchArguments(const QStringList& arguments);
    void tearDown();

    PlatformServices& m_platform;
    std::unique_ptr<AppModel> m_model;
    bool m_quitting = false;
    // Where the update feeds are read, after the host map.
    QString m_softwareUpdateBase;
    // An AppImage is larger than any answer of the services the shared loader is sized for.
    NetworkDataLoader m_updateLoader;
    DesktopApplicationActivation m_activation;
    UpdatePrompts m_updatePrompts;
    std::unique_ptr<SoftwareUpdateController> m_softwareUpdates;
    // Made on the first request, not at every start.
    std::unique_ptr<AboutPanel> m_aboutPanel;
    QPointer<PreferencesWindow> m_preferencesWindow;
    std::unique_ptr<DesktopSystemTrayWatcher> m_trayWatcher;
    // Null off X11.
    std::unique_ptr<X11PointerPressWatcher> m_pointerPresses;
    std::unique_ptr<TrayController> m_tray;
    std::unique_ptr<QSocketNotifier> m_quitSignals;
    std::unique_ptr<HeapReturn> m_heapReturn;
};

} // namespace tarnwhistle
