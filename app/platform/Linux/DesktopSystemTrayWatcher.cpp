#include "Linux/DesktopSystemTrayWatcher.h"

#include "Platform/AppLogging.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QSystemTrayIcon>

#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>

namespace tarnwhistle {

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
// A watcher that does not answer must not hold the program up for long at start.
constexpr int watcherTimeoutMilliseconds = 2000;

xcb_atom_t internAtom(xcb_connection_t* connection, const QByteArray& name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection,
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.constData()), nullptr);
    if (!reply) {
        return XCB_ATOM_NONE;
    }
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// Adds the window's structure events (its destruction, a manager's announcement on the root) to
// what this client hears of it, keeping what Qt listens to there. False when the window is gone.
bool hearStructureOf(xcb_connection_t* connection, xcb_window_t window)
{
    xcb_get_window_attributes_reply_t* attributes
        = xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
    if (!attributes) {
        return false;
    }
    const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    std::free(attributes);
    xcb_generic_error_t* error = xcb_request_check(
        connection, xcb_change_window_attributes_checked(connection, window, XCB_CW_EVENT_MASK, &mask));
    const bool heard = error == nullptr;
    std::free(error);
    return heard;
}

} // namespace

// The X11 tray: whoever owns the selection "_NET_SYSTEM_TRAY_S<screen>". A tray that starts
// announces itself with a MANAGER client message on the root window; one that ends destroys the
// window that owned the selection.
class X11TrayManagerWatch : public QAbstractNativeEventFilter {
public:
    // Null when the program does not run on X11. `changed` is called from inside X's event
    // handling, after a manager came or went.
    static std::unique_ptr<X11TrayManagerWatch> make(std::function<void()> changed)
    {
        auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        auto* x11 = application ? application->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
        if (!connection) {
            return nullptr;
        }
        char* host = nullptr;
        int display = 0;
        int screen = 0;
        if (!xcb_parse_display(nullptr, &host, &display, &screen)) {
            screen = 0;
        }
        std::free(host);
        xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int skipped = 0; skipped < screen && roots.rem > 1; ++skipped) {
            xcb_screen_next(&roots);
        }
        if (roots.rem == 0) {
            return nullptr;
        }
        const xcb_atom_t selection
            = internAtom(connection, "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen));
        const xcb_atom_t manager = internAtom(connection, "MANAGER");
        if (selection == XCB_ATOM_NONE || manager == XCB_ATOM_NONE) {
            return nullptr;
        }
        hearStructureOf(connection, roots.data->root);
        return std::unique_ptr<X11TrayManagerWatch>(
            new X11TrayManagerWatch(connection, selection, manager, std::move(changed)));
    }

    ~X11TrayManagerWatch() override
    {
        if (QCoreApplication* application = QCoreApplication::instance()) {
            application->removeNativeEventFilter(this);
        }
    }

    X11TrayManagerWatch(const X11TrayManagerWatch&) = delete;
    X11TrayManagerWatch& operator=(const X11TrayManagerWatch&) = delete;

    bool hasTray() const { return m_owner != XCB_NONE; }

    void readOwner()
    {
        xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
            m_connection, xcb_get_selection_owner(m_connection, m_selection), nullptr);
        xcb_window_t owner = reply ? reply->owner : XCB_NONE;
        std::free(reply);
        // A manager that ended between the two requests is no tray.
        if (owner != XCB_NONE && !hearStructureOf(m_connection, owner)) {
            owner = XCB_NONE;
        }
        m_owner = owner;
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t") {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        switch (event->response_type & ~0x80) {
        case XCB_CLIENT_MESSAGE: {
            const auto* announcement = reinterpret_cast<const xcb_client_message_event_t*>(event);
            if (announcement->type == m_manager && announcement->format == 32
                && announcement->data.data32[1] == m_selection) {
                m_changed();
            }
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
            if (m_owner != XCB_NONE && destroyed->window == m_owner) {
                m_changed();
            }
            break;
        }
        default:
            break;
        }
        // Qt's own tray code hears the same events.
        return false;
    }

private:
    X11TrayManagerWatch(
        xcb_connection_t* connection, xcb_atom_t selection, xcb_atom_t manager, std::function<void()> changed)
        : m_connection(connection)
        , m_selection(selection)
        , m_manager(manager)
        , m_changed(std::move(changed))
    {
        readOwner();
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    xcb_connection_t* m_connection;
    xcb_atom_t m_selection;
    xcb_atom_t m_manager;
    std::function<void()> m_changed;
    xcb_window_t m_owner = XCB_NONE;
};

DesktopSystemTrayWatcher::DesktopSystemTrayWatcher(QDBusConnection bus, QObject* parent)
    : SystemTrayWatching(parent)
    , m_bus(std::move(bus))
{
    if (m_bus.isConnected()) {
        auto* serviceWatcher
            = new QDBusServiceWatcher(watcherService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(serviceWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            &DesktopSystemTrayWatcher::readStatusNotifierHost);
        // The panel that shows the items registers as a host with a watcher that may have come
        // before it; watchers announce that (and some, the host leaving).
        for (const QString& signal : {QStringLiteral("StatusNotifierHostRegistered"),
                 QStringLiteral("StatusNotifierHostUnregistered")}) {
            m_bus.connect(
                watcherService, watcherPath, watcherService, signal, this, SLOT(readStatusNotifierHost()));
        }
    }
    // The X events arrive in the middle of Qt's own handling of them; the answer waits until that
    // is done (Qt's tray code has seen the change by then too).
    m_x11 = X11TrayManagerWatch::make([this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_x11->readOwner();
                update();
            },
            Qt::QueuedConnection);
    });
    readStatusNotifierHost();
}

DesktopSystemTrayWatcher::~DesktopSystemTrayWatcher() = default;

void DesktopSystemTrayWatcher::readStatusNotifierHost()
{
    bool registered = false;
    if (m_bus.isConnected()) {
        QDBusMessage get = QDBusMessage::createMethodCall(watcherService, watcherPath,
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get.setArguments({watcherService, QStringLiteral("IsStatusNotifierHostRegistered")});
        const QDBusMessage reply = m_bus.call(get, QDBus::Block, watcherTimeoutMilliseconds);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            registered = reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
        } else {
            qCDebug(lcApp) << "No StatusNotifier host:" << reply.errorName();
        }
    }
    m_statusNotifierHost = registered;
    update();
}

bool DesktopSystemTrayWatcher::hasTray(Kind kind) const
{
    switch (kind) {
    case Kind::statusNotifier:
        return m_statusNotifierHost;
    case Kind::x11:
        return m_x11 && m_x11->hasTray();
    }
    return false;
}

void DesktopSystemTrayWatcher::update()
{
    bool available = false;
    if (m_iconKind) {
        available = hasTray(*m_iconKind);
    } else if (hasTray(Kind::statusNotifier) || hasTray(Kind::x11)) {
        // Qt's first answer fixes for the process whether its icons go over D-Bus, so it is asked
        // only now that a tray is there; it also knows whether this platform can show an icon.
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            m_iconKind = hasTray(Kind::statusNotifier) ? Kind::statusNotifier : Kind::x11;
            available = true;
        }
    }
    if (available == m_available) {
        return;
    }
    m_available = available;
    qCInfo(lcApp) << (available ? "The desktop's tray is there" : "The desktop's tray is gone");
    emit trayAvailableChanged(available);
}

} // namespace tarnwhistle
