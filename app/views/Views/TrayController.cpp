#include "Views/TrayController.h"

#include "Model/InboxState.h"
#include "Model/SoftwareUpdateController.h"
#include "Platform/PointerPressWatching.h"
#include "Platform/SystemTrayWatching.h"
#include "Views/TrayLabel.h"
#include "Views/ViewWidgets.h"
#include "Views/WindowPlacement.h"

#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <utility>

namespace tarnwhistle {

namespace {

// A click on the icon while the popup is open may first close the popup (as a press outside it,
// or by moving the focus to the panel) and then arrive as an activation; within this time that
// activation only confirms the close.
constexpr qint64 reopenGuardMilliseconds = 300;

// In the tray the inbox drops from the icon like a menu, yet stays one of the program's windows,
// where a screen reader looks for it (Qt leaves popups out of them). The window manager leaves it
// alone like a menu: no frame, no entry in the taskbar or the pager, placed exactly at the icon;
// it takes the keyboard focus when it opens and closes when the focus goes elsewhere.
constexpr Qt::WindowFlags trayWindowFlags
    = Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint;

// How long a tray may be away before the inbox comes back as a window: long enough for a panel
// that restarts, short enough that the program does not seem to have vanished.
constexpr std::chrono::milliseconds trayReturnGrace{3000};

const QString windowTitle = QStringLiteral("Tarnwhistle");

void call(const std::function<void()>& callback)
{
    if (callback) {
        callback();
    }
}

QRect availableGeometryAround(QPoint point)
{
    QScreen* screen = QGuiApplication::screenAt(point);
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    return screen ? screen->availableGeometry() : QRect(QPoint(0, 0), QSize(1024, 768));
}

} // namespace

TrayController::TrayController(
    const InboxState& inbox, QWidget* content, TrayActions actions, SystemTrayWatching& tray, QObject* parent)
    : TrayController(inbox, ContentFactory([content] { return content; }), std::move(actions), tray, parent)
{
    // Given already made, it belongs in the window from the start.
    ensureContent();
}

TrayController::TrayController(const InboxState& inbox, ContentFactory makeContent, TrayActions actions,
    SystemTrayWatching& tray, QObject* parent)
    : QObject(parent)
    , m_inbox(inbox)
    , m_actions(std::move(actions))
    , m_tray(tray)
    , m_makeContent(std::move(makeContent))
{
    buildMenu();

    m_window = std::make_unique<QWidget>(nullptr, Qt::Window);
    m_window->setWindowTitle(windowTitle);
    reportAsWindowToAssistiveTechnology(m_window.get());
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_window->installEventFilter(this);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &TrayController::onFocusWindowChanged);

    m_trayGone.setSingleShot(true);
    m_trayGone.setInterval(trayReturnGrace);
    connect(&m_trayGone, &QTimer::timeout, this, &TrayController::onTrayGone);
    connect(&m_inbox, &InboxState::itemsChanged, this, &TrayController::updateIcon);
    connect(
        &m_tray, &SystemTrayWatching::trayAvailableChanged, this, &TrayController::onTrayAvailableChanged);
    updateIcon();

    if (m_tray.isTrayAvailable()) {
        useTray();
    } else {
        useWindow();
        m_window->show();
    }
}

TrayController::~TrayController()
{
    // The window goes after the members declared below it; what it says on its way out (its
    // hiding, the focus leaving it) is for nobody to hear by then.
    m_window->removeEventFilter(this);
    disconnect(qApp, &QGuiApplication::focusWindowChanged, this, nullptr);
    // The icon refers to the menu, which goes before the QObject children do.
    delete m_trayIcon;
    m_trayIcon = nullptr;
    // Removing the entries one by one lets the menu free what it made for the desktop's copy of
    // it (the D-Bus menu of a StatusNotifier tray), which destroying the menu alone leaves behind.
    m_menu->clear();
}

void TrayController::ensureContent()
{
    if (!m_makeContent) {
        return;
    }
    const ContentFactory makeContent = std::exchange(m_makeContent, nullptr);
    m_content = makeContent();
    if (!m_content) {
        return;
    }
    m_window->layout()->addWidget(m_content);
    if (m_mode == Mode::tray) {
        // As the move into the tray sized it, had the inbox been there then.
        m_window->resize(m_window->sizeHint());
    }
}

void TrayController::useTray()
{
    m_mode = Mode::tray;
    // Changing the flags hides the window; the popup shows when the icon is clicked.
    m_window->setWindowFlags(trayWindowFlags);
    // That was the window going, not a popup closed by a click: the first click opens the popup.
    m_sincePopupHid.invalidate();
    m_window->setObjectName(QStringLiteral("inboxPopup"));
    // The menu's entries move from the window's menu bar to the icon.
    if (m_menuBar) {
        m_window->layout()->setMenuBar(nullptr);
        delete m_menuBar;
        m_menuBar = nullptr;
        // Else the popup keeps the height the bar needed until the layout next runs.
        m_window->layout()->invalidate();
        m_window->layout()->activate();
    }
    m_openAction->setVisible(true);
    // The inbox's own size, not the height its wrapped texts would need at that width.
    m_window->resize(m_window->sizeHint());

    if (!m_trayIcon) {
        m_trayIcon = new QSystemTrayIcon(m_icon, this);
        m_trayIcon->setToolTip(m_toolTip);
        m_trayIcon->setContextMenu(m_menu.get());
        connect(m_trayIcon, &QSystemTrayIcon::activated, this, &TrayController::onActivated);
    }
    m_trayIcon->show();
    emit modeChanged(m_mode);
}

void TrayController::useWindow()
{
    // The window is shown now or soon, and sized to what it holds.
    ensureContent();
    m_mode = Mode::window;
    if (m_trayIcon) {
        m_trayIcon->hide();
    }
    m_window->setWindowFlags(Qt::Window);
    // Qt took this from the popup, which must not end the program; the window is the program, and
    // closing it is the last window closing.
    m_window->setAttribute(Qt::WA_QuitOnClose, true);
    m_window->setObjectName(QStringLiteral("inboxWindow"));
    // Without a tray the menu's entries live in the window's own menu bar; "Open" has nothing to
    // do there.
    m_menuBar = new QMenuBar(m_window.get());
    m_menuBar->setObjectName(QStringLiteral("inboxMenuBar"));
    m_menuBar->addMenu(m_menu.get());
    m_window->layout()->setMenuBar(m_menuBar);
    m_openAction->setVisible(false);
    // Where it opens: on the screen the user works on, no larger than it.
    fitWindowToScreen(*m_window, m_window->sizeHint(), screenForNewWindow());
    emit modeChanged(m_mode);
}

void TrayController::onTrayAvailableChanged(bool available)
{
    if (!available) {
        if (m_mode == Mode::tray) {
            m_trayGone.start();
        }
        return;
    }
    m_trayGone.stop();
    if (m_mode == Mode::window) {
        useTray();
    }
}

void TrayController::onTrayGone()
{
    if (m_mode == Mode::window || m_tray.isTrayAvailable()) {
        return;
    }
    // Without its icon the program could not be reached: the inbox comes back as the window.
    useWindow();
    showInbox();
}

void TrayController::buildMenu()
{
    m_menu = std::make_unique<QMenu>(windowTitle);
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    // The icon's menu replaces the popup, as one menu replaces another. Closed before the menu
    // takes the keyboard, the popup takes no focus with it that the menu would need.
    connect(m_menu.get(), &QMenu::aboutToShow, this, &TrayController::dismissPopup);
    const auto add = [this](const QString& text, const QString& name, std::function<void()> handler) {
        QAction* action = m_menu->addAction(text);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
        return action;
    };
    m_openAction = add(QStringLiteral("Open"), QStringLiteral("trayOpenAction"), [this] { showInbox(); });
    m_menu->addSeparator();
    add(QStringLiteral("Settings..."), QStringLiteral("traySettingsAction"),
        [this] { call(m_actions.openSettings); });
    add(QStringLiteral("About Tarnwhistle"), QStringLiteral("trayAboutAction"),
        [this] { call(m_actions.about); });
    QAction* checkForUpdates = add(QStringLiteral("Check for Updates..."),
        QStringLiteral("trayCheckForUpdatesAction"), [this] { call(m_actions.checkForUpdates); });
    if (m_actions.updater) {
        // A click while a check runs would start nothing.
        auto* availability = new CheckForUpdatesViewModel(*m_actions.updater, checkForUpdates);
        checkForUpdates->setEnabled(availability->canCheckForUpdates());
        connect(availability, &CheckForUpdatesViewModel::canCheckForUpdatesChanged, checkForUpdates,
            &QAction::setEnabled);
    }
    m_menu->addSeparator();
    add(QStringLiteral("Quit Tarnwhistle"), QStringLiteral("trayQuitAction"),
        [this] { call(m_actions.quit); });
}

QWidget* TrayController::inboxWindow() const
{
    return m_window.get();
}

QMenu* TrayController::menu() const
{
    return m_menu.get();
}

QString TrayController::toolTip() const
{
    return m_toolTip;
}

void TrayController::updateIcon()
{
    // Every reload of the inbox says itemsChanged; redrawing the same count would only make the
    // panel flicker.
    const qint64 count = m_inbox.unreadCount();
    if (m_shownCount == count) {
        return;
    }
    m_shownCount = count;
    m_icon = m_renderer.icon(count);
    m_toolTip = TrayLabel::accessibilityText(count);
    if (m_trayIcon) {
        m_trayIcon->setIcon(m_icon);
        m_trayIcon->setToolTip(m_toolTip);
    }
    m_window->setWindowIcon(m_icon);
}

void TrayController::showInbox()
{
    if (m_mode == Mode::tray) {
        showPopup();
        return;
    }
    if (m_window->isMinimized()) {
        m_window->showNormal();
    } else {
        m_window->show();
    }
    m_window->raise();
    m_window->activateWindow();
}

void TrayController::showPopup()
{
    ensureContent();
    const QRect iconGeometry = m_trayIcon->geometry();
    const QPoint cursor = QCursor::pos();
    const QPoint anchor = iconGeometry.isEmpty() ? cursor : iconGeometry.center();
    const std::optional<QRect> icon
        = iconGeometry.isEmpty() ? std::nullopt : std::optional<QRect>(iconGeometry);
    const QRect geometry
        = TrayLabel::popupGeometry(icon, cursor, m_window->sizeHint(), availableGeometryAround(anchor));
    // A screen smaller than the inbox gets it smaller; its panes scroll.
    allowWindowSize(*m_window, geometry.size());
    m_window->setGeometry(geometry);
    // Open already (a second launch): it had the focus, or it takes it now.
    m_popupHadFocus = m_window->isVisible() && m_window->isActiveWindow();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    if (m_presses) {
        m_presses->follow(true);
    }
}

void TrayController::dismissPopup()
{
    if (m_mode == Mode::tray) {
        m_window->hide();
    }
}

void TrayController::togglePopup()
{
    if (m_mode == Mode::window) {
        showInbox();
        return;
    }
    if (m_window->isVisible()) {
        m_window->hide();
        return;
    }
    if (m_sincePopupHid.isValid() && m_sincePopupHid.elapsed() < reopenGuardMilliseconds) {
        return;
    }
    showPopup();
}

void TrayController::followPointerPresses(PointerPressWatching& presses)
{
    m_presses = &presses;
    connect(&presses, &PointerPressWatching::pressed, this, &TrayController::onPointerPressed);
}

void TrayController::onPointerPressed()
{
    if (m_mode != Mode::tray || !m_window->isVisible()) {
        return;
    }
    // A press in the popup, or in a menu or dialog it opened, is the user at work there.
    if (belongsToPopup(QGuiApplication::topLevelAt(QCursor::pos()))) {
        return;
    }
    m_window->hide();
}

void TrayController::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger) {
        togglePopup();
    }
}

bool TrayController::belongsToPopup(const QWindow* window) const
{
    const QWindow* popup = m_window->windowHandle();
    // Qt sets a menu or dialog in front of the window whose widget opened it.
    for (const QWindow* step = window; step; step = step->transientParent()) {
        if (step == popup) {
            return true;
        }
    }
    return false;
}

void TrayController::onFocusWindowChanged(QWindow* focusWindow)
{
    if (m_mode != Mode::tray || !m_window->isVisible()) {
        return;
    }
    if (belongsToPopup(focusWindow)) {
        m_popupHadFocus = true;
        return;
    }
    // Like a click outside a menu: the user turned to something else (another window, or the
    // desktop, where the window manager takes the focus for it). A popup that never got the focus
    // it asked for waits for its own activation instead of vanishing as it opens.
    if (m_popupHadFocus) {
        m_window->hide();
    }
}

bool TrayController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window.get()) {
        return QObject::eventFilter(watched, event);
    }
    if (event->type() == QEvent::Hide) {
        m_sincePopupHid.start();
        m_popupHadFocus = false;
        if (m_presses) {
            m_presses->follow(false);
        }
    } else if (event->type() == QEvent::KeyPress && m_mode == Mode::tray
        && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel)) {
        // Escape that nothing inside used closes the popup, as it closes a menu.
        m_window->hide();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tarnwhistle
