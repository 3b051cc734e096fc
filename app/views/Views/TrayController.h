#pragma once

#include "Views/TrayIconRenderer.h"

#include <QElapsedTimer>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;
class QWindow;

namespace tarnwhistle {

class InboxState;
class PointerPressWatching;
class SoftwareUpdater;
class SystemTrayWatching;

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
// inbox that drops from it as a popup. While the desktop has no tray, the inbox is an ordinary
// window titled "Tarnwhistle" instead (with the menu's entries in its menu bar), so the program
// can still be used. The inbox is one widget throughout: moving between the two keeps all it
// shows and holds.
class TrayController : public QObject {
    Q_OBJECT

public:
    enum class Mode { tray, window };

    // Makes the inbox the controller holds. It is called once, when the inbox is first needed: at
    // once where there is no tray (the window is the program), else when the popup first opens.
    using ContentFactory = std::function<QWidget*()>;

    // Takes `content` (the inbox) into its own popup or window, and follows `tray`: the inbox
    // moves into the tray when one comes (also long after the start, as at login, when the panel
    // can start after the program), and back into a window when the tray is gone for good. The
    // icon shows the unread count of `inbox`.
    TrayController(const InboxState& inbox, QWidget* content, TrayActions actions, SystemTrayWatching& tray,
        QObject* parent = nullptr);
    // The same, with the inbox made by `makeContent` when it is first needed rather than now.
    TrayController(const InboxState& inbox, ContentFactory makeContent, TrayActions actions,
        SystemTrayWatching& tray, QObject* parent = nullptr);
    ~TrayController() override;

    Mode mode() const { return m_mode; }
    // The popup in tray mode, the window otherwise; it holds the content.
    QWidget* inboxWindow() const;
    // The inbox, once it was made; null while it waits to be first needed.
    QWidget* content() const { return m_content; }
    // Null until a tray first came: Qt settles how its icons reach the desktop when the first one
    // is made.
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
    // Closes the popup also on a press outside it that moves no focus (on the bare desktop, on
    // the panel), as `presses` tells of them while the popup shows.
    void followPointerPresses(PointerPressWatching& presses);

signals:
    void modeChanged(tarnwhistle::TrayController::Mode mode);

private:
    void buildMenu();
    // Makes the inbox and puts it into the popup or window, the first time only.
    void ensureContent();
    void useTray();
    void useWindow();
    void onTrayAvailableChanged(bool available);
    void onTrayGone();
    void updateIcon();
    void showPopup();
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    void onFocusWindowChanged(QWindow* focusWindow);
    void onPointerPressed();
    // Whether `window` is the popup or a menu or dialog it opened: the user still works with the
    // popup there.
    bool belongsToPopup(const QWindow* window) const;
    bool eventFilter(QObject* watched, QEvent* event) override;

    const InboxState& m_inbox;
    TrayActions m_actions;
    SystemTrayWatching& m_tray;
    Mode m_mode = Mode::window;
    TrayIconRenderer m_renderer;
    std::unique_ptr<QMenu> m_menu;
    QAction* m_openAction = nullptr;
    std::unique_ptr<QWidget> m_window;
    // Owned by the window once made.
    QWidget* m_content = nullptr;
    ContentFactory m_makeContent;
    // The window's menu bar, which holds the menu while there is no tray.
    QMenuBar* m_menuBar = nullptr;
    QSystemTrayIcon* m_trayIcon = nullptr;
    QPointer<PointerPressWatching> m_presses;
    std::optional<qint64> m_shownCount;
    QIcon m_icon;
    QString m_toolTip;
    // A tray that goes away often comes straight back (a panel restarting); only one that stays
    // away brings the window back.
    QTimer m_trayGone;
    // When the popup last closed: the click on the icon that closed it (as a click outside) must
    // not open it again straight away.
    QElapsedTimer m_sincePopupHid;
    // Whether the popup had the keyboard focus since it last opened: only then does the focus
    // going elsewhere close it.
    bool m_popupHadFocus = false;
};

} // namespace tarnwhistle
