#pragma once

#include "Views/TrayIconRenderer.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;
class QWidget;

namespace tarnwhistle {

class AppModel;
class SoftwareUpdater;

// What the tray menu's entries do besides opening the inbox; an empty callback leaves its entry
// doing nothing.
struct TrayActions {
    std::function<void()> openSettings;
    std::function<void()> about;
    std::function<void()> checkForUpdates;
    std::function<void()> quit;
    // When given, "Check for Updates..." is usable only while this updater can start a check.
    // Read when the menu is made; the entry follows the updater for as long as the updater lives.
    SoftwareUpdater* updater = nullptr;
};

// The program's place in the panel: the tray icon with the unread badge and its menu, and the
// inbox that drops from it as a popup. Where the desktop has no tray, the inbox is an ordinary
// window titled "Tarnwhistle" instead (with the menu's entries in its menu bar), so the program
// can still be used.
class TrayController : public QObject {
    Q_OBJECT

public:
    enum class Mode { tray, window };

    // Takes `content` (the inbox) into its own popup or window. The tray is used when the desktop
    // has one, unless `mode` says otherwise.
    TrayController(AppModel& model, QWidget* content, TrayActions actions,
        std::optional<Mode> mode = std::nullopt, QObject* parent = nullptr);
    ~TrayController() override;

    Mode mode() const { return m_mode; }
    // The popup in tray mode, the window otherwise; it holds the content.
    QWidget* inboxWindow() const;
    QSystemTrayIcon* trayIcon() const { return m_trayIcon; }
    QMenu* menu() const;
    // The icon's tooltip: the sentence a screen reader reads.
    QString toolTip() const;

    // Brings the inbox forward: the popup drops from the icon, or the window comes to the front.
    // A second launch of the program calls this.
    void showInbox();
    // Hides the popup (after the inbox opened something elsewhere); the window stays.
    void dismissPopup();
    // A click on the icon: opens the popup, or closes it when it is open.
    void togglePopup();

private:
    void buildMenu();
    void updateIcon();
    void showPopup();
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    bool eventFilter(QObject* watched, QEvent* event) override;

    AppModel& m_model;
    TrayActions m_actions;
    Mode m_mode;
    TrayIconRenderer m_renderer;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QWidget> m_window;
    QSystemTrayIcon* m_trayIcon = nullptr;
    std::optional<qint64> m_shownCount;
    // When the popup last closed: the click on the icon that closed it (as a click outside) must
    // not open it again straight away.
    QElapsedTimer m_sincePopupHid;
};

} // namespace tarnwhistle
