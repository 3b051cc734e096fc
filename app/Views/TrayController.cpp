#include "Views/TrayController.h"

#include "Model/AppModel.h"
#include "Model/SoftwareUpdateController.h"
#include "Views/TrayLabel.h"

#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

namespace tarnwhistle {

namespace {

// A click on the icon while the popup is open first closes the popup (a click outside it) and
// then arrives as an activation; within this time that activation only confirms the close.
constexpr qint64 reopenGuardMilliseconds = 300;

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
    AppModel& model, QWidget* content, TrayActions actions, std::optional<Mode> mode, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_actions(std::move(actions))
    , m_mode(mode.value_or(QSystemTrayIcon::isSystemTrayAvailable() ? Mode::tray : Mode::window))
{
    buildMenu();

    m_window = std::make_unique<QWidget>(
        nullptr, m_mode == Mode::tray ? Qt::Popup | Qt::FramelessWindowHint : Qt::Window);
    m_window->setObjectName(
        m_mode == Mode::tray ? QStringLiteral("inboxPopup") : QStringLiteral("inboxWindow"));
    m_window->setWindowTitle(windowTitle);
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (content) {
        layout->addWidget(content);
    }
    if (m_mode == Mode::window) {
        // Without a tray the menu's entries live in the window's own menu bar.
        auto* menuBar = new QMenuBar(m_window.get());
        menuBar->setObjectName(QStringLiteral("inboxMenuBar"));
        menuBar->addMenu(m_menu.get());
        layout->setMenuBar(menuBar);
    }
    // The inbox's own size, not the height its wrapped texts would need at that width.
    m_window->resize(m_window->sizeHint());
    m_window->installEventFilter(this);

    m_trayIcon = new QSystemTrayIcon(this);
    m_trayIcon->setContextMenu(m_menu.get());
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, &TrayController::onActivated);
    connect(&m_model, &AppModel::itemsChanged, this, &TrayController::updateIcon);
    updateIcon();

    if (m_mode == Mode::tray) {
        m_trayIcon->show();
    } else {
        m_window->show();
    }
}

TrayController::~TrayController()
{
    // The icon refers to the menu, which goes before the QObject children do.
    delete m_trayIcon;
    m_trayIcon = nullptr;
    // Removing the entries one by one lets the menu free what it made for the desktop's copy of
    // it (the D-Bus menu of a StatusNotifier tray), which destroying the menu alone leaves behind.
    m_menu->clear();
}

void TrayController::buildMenu()
{
    m_menu = std::make_unique<QMenu>(windowTitle);
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    const auto add = [this](const QString& text, const QString& name, std::function<void()> handler) {
        QAction* action = m_menu->addAction(text);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
        return action;
    };
    QAction* open = add(QStringLiteral("Open"), QStringLiteral("trayOpenAction"), [this] { showInbox(); });
    // The window is already open where there is no tray.
    open->setVisible(m_mode == Mode::tray);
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
    return m_trayIcon->toolTip();
}

void TrayController::updateIcon()
{
    // Every reload of the inbox says itemsChanged; redrawing the same count would only make the
    // panel flicker.
    const qint64 count = m_model.unreadCount();
    if (m_shownCount == count) {
        return;
    }
    m_shownCount = count;
    const QIcon icon = m_renderer.icon(count);
    m_trayIcon->setIcon(icon);
    m_trayIcon->setToolTip(TrayLabel::accessibilityText(count));
    m_window->setWindowIcon(icon);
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
    const QRect iconGeometry = m_trayIcon->geometry();
    const QPoint cursor = QCursor::pos();
    const QPoint anchor = iconGeometry.isEmpty() ? cursor : iconGeometry.center();
    const std::optional<QRect> icon
        = iconGeometry.isEmpty() ? std::nullopt : std::optional<QRect>(iconGeometry);
    const QRect geometry
        = TrayLabel::popupGeometry(icon, cursor, m_window->sizeHint(), availableGeometryAround(anchor));
    m_window->setGeometry(geometry);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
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

void TrayController::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger) {
        togglePopup();
    }
}

bool TrayController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window.get() && event->type() == QEvent::Hide) {
        m_sincePopupHid.start();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tarnwhistle
