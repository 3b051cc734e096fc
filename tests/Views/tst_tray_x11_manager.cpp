// The tray of an X11 panel that starts after the program: under a real X server, a stand-in tray
// manager (another X client that takes the "_NET_SYSTEM_TRAY_S<screen>" selection and announces
// itself on the root window, as a panel's tray does) takes the inbox into the tray and gets the
// icon's request to dock; a manager that ends gives the window back. Run through xvfb-run with the
// xcb platform, with no StatusNotifier watcher on the bus.

#include "Views/TrayController.h"

#include "Linux/DesktopSystemTrayWatcher.h"
#include "Support/AppModelFixture.h"

#include <QLabel>
#include <QtTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// Longer than the controller waits for a tray that went away to come back.
constexpr int trayTimeoutMilliseconds = 15000;

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    if (!reply) {
        return XCB_ATOM_NONE;
    }
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// The tray of a panel, on its own connection to the X server.
class X11TrayManagerStandIn {
public:
    X11TrayManagerStandIn()
        : m_connection(xcb_connect(nullptr, &m_screenNumber))
    {
    }

    ~X11TrayManagerStandIn()
    {
        stop();
        xcb_disconnect(m_connection);
    }

    X11TrayManagerStandIn(const X11TrayManagerStandIn&) = delete;
    X11TrayManagerStandIn& operator=(const X11TrayManagerStandIn&) = delete;

    // Takes the selection and announces it; false when the X server would not have it.
    bool start()
    {
        if (xcb_connection_has_error(m_connection)) {
            return false;
        }
        xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int skipped = 0; skipped < m_screenNumber; ++skipped) {
            xcb_screen_next(&roots);
        }
        const xcb_window_t root = roots.data->root;
        const QByteArray selectionName = "_NET_SYSTEM_TRAY_S" + QByteArray::number(m_screenNumber);
        m_selection = internAtom(m_connection, selectionName.constData());
        m_opcode = internAtom(m_connection, "_NET_SYSTEM_TRAY_OPCODE");
        const xcb_atom_t manager = internAtom(m_connection, "MANAGER");

        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, root, -1, -1, 1, 1, 0,
            XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(m_connection, m_window, m_selection, XCB_CURRENT_TIME);

        xcb_client_message_event_t announcement;
        std::memset(&announcement, 0, sizeof announcement);
        announcement.response_type = XCB_CLIENT_MESSAGE;
        announcement.format = 32;
        announcement.window = root;
        announcement.type = manager;
        announcement.data.data32[0] = XCB_CURRENT_TIME;
        announcement.data.data32[1] = m_selection;
        announcement.data.data32[2] = m_window;
        xcb_send_event(m_connection, 0, root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
            reinterpret_cast<const char*>(&announcement));
        xcb_flush(m_connection);
        return true;
    }

    // The manager's window goes, as when the panel ends.
    void stop()
    {
        if (m_window == XCB_NONE) {
            return;
        }
        xcb_destroy_window(m_connection, m_window);
        xcb_flush(m_connection);
        m_window = XCB_NONE;
    }

    // Whether an icon has asked to be docked (SYSTEM_TRAY_REQUEST_DOCK) so far.
    bool receivedDockRequest()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            if ((event->response_type & ~0x80) == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
                if (message->type == m_opcode && message->data.data32[1] == 0) {
                    m_dockRequested = true;
                }
            }
            std::free(event);
        }
        return m_dockRequested;
    }

private:
    int m_screenNumber = 0;
    xcb_connection_t* m_connection;
    xcb_atom_t m_selection = XCB_ATOM_NONE;
    xcb_atom_t m_opcode = XCB_ATOM_NONE;
    xcb_window_t m_window = XCB_NONE;
    bool m_dockRequested = false;
};

} // namespace

class TrayX11ManagerTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void aTrayThatComesLaterGetsTheIcon();
};

void TrayX11ManagerTests::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
}

void TrayX11ManagerTests::aTrayThatComesLaterGetsTheIcon()
{
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    DesktopSystemTrayWatcher desktop;
    QVERIFY(!desktop.isTrayAvailable());
    TrayController controller(model.inbox(), new QLabel(QStringLiteral("inbox")), TrayActions{}, desktop);
    QCOMPARE(controller.mode(), TrayController::Mode::window);
    QVERIFY(controller.inboxWindow()->isVisible());

    X11TrayManagerStandIn panel;
    QVERIFY2(panel.start(), "the stand-in could not reach the X server");
    QTRY_COMPARE_WITH_TIMEOUT(controller.mode(), TrayController::Mode::tray, trayTimeoutMilliseconds);
    QVERIFY(!controller.inboxWindow()->isVisible());
    QVERIFY(controller.trayIcon()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(panel.receivedDockRequest(), trayTimeoutMilliseconds);

    // The panel ends and stays away: the window comes back.
    panel.stop();
    QTRY_COMPARE_WITH_TIMEOUT(controller.mode(), TrayController::Mode::window, trayTimeoutMilliseconds);
    QVERIFY(controller.inboxWindow()->isVisible());
}

QTEST_MAIN(TrayX11ManagerTests)
#include "tst_tray_x11_manager.moc"
