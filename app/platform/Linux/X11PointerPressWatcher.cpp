#include "Linux/X11PointerPressWatcher.h"

#include "Platform/AppLogging.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>

namespace tarnwhistle {

namespace {

// Buttons 4 to 7 are the wheel's steps: scrolling is no click.
bool isWheel(uint32_t button)
{
    return button >= 4 && button <= 7;
}

} // namespace

std::unique_ptr<X11PointerPressWatcher> X11PointerPressWatcher::make(QObject* parent)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return nullptr;
    }
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen);
    if (xcb_connection_has_error(connection)) {
        qCDebug(lcApp) << "No connection of its own to the X server: presses outside the popup go unheard";
        xcb_disconnect(connection);
        return nullptr;
    }
    const xcb_query_extension_reply_t* input = xcb_get_extension_data(connection, &xcb_input_id);
    xcb_input_xi_query_version_reply_t* version = input && input->present
        ? xcb_input_xi_query_version_reply(connection, xcb_input_xi_query_version(connection, 2, 2), nullptr)
        : nullptr;
    // Raw events reach every client that asks for them from version 2.1 on, grabs or not.
    const bool rawEventsForAll = version
        && (version->major_version > 2 || (version->major_version == 2 && version->minor_version >= 1));
    std::free(version);
    xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int skipped = 0; skipped < screen && roots.rem > 1; ++skipped) {
        xcb_screen_next(&roots);
    }
    if (!rawEventsForAll || roots.rem == 0) {
        qCDebug(lcApp) << "The X server has no raw input events: presses outside the popup go unheard";
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::unique_ptr<X11PointerPressWatcher>(
        new X11PointerPressWatcher(connection, roots.data->root, input->major_opcode, parent));
}

X11PointerPressWatcher::X11PointerPressWatcher(
    xcb_connection_t* connection, unsigned int root, unsigned char inputOpcode, QObject* parent)
    : PointerPressWatching(parent)
    , m_connection(connection)
    , m_root(root)
    , m_inputOpcode(inputOpcode)
{
    m_readable = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
    connect(m_readable, &QSocketNotifier::activated, this, &X11PointerPressWatcher::readEvents);
}

X11PointerPressWatcher::~X11PointerPressWatcher()
{
    delete m_readable;
    xcb_disconnect(m_connection);
}

void X11PointerPressWatcher::follow(bool following)
{
    if (following == m_following || xcb_connection_has_error(m_connection)) {
        return;
    }
    m_following = following;
    struct {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } selection{};
    selection.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    selection.head.mask_len = 1;
    selection.mask = following ? XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS : 0;
    // Waited for, so that every press the server takes after this returns is selected: a press
    // sent at once through another connection could otherwise reach the server first.
    xcb_generic_error_t* error = xcb_request_check(
        m_connection, xcb_input_xi_select_events_checked(m_connection, m_root, 1, &selection.head));
    if (error) {
        qCDebug(lcApp) << "selecting the X server's raw presses failed with error" << error->error_code;
        std::free(error);
    }
    // Presses from before the change are no longer of interest, and none may wait unread: the
    // socket does not tell again of what was already read from it.
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        std::free(event);
    }
}

void X11PointerPressWatcher::readEvents()
{
    bool pressedNow = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        if ((event->response_type & ~0x80) == XCB_GE_GENERIC) {
            const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
            if (generic->extension == m_inputOpcode && generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
                const auto* press = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(event);
                pressedNow = pressedNow || !isWheel(press->detail);
            }
        }
        std::free(event);
    }
    if (xcb_connection_has_error(m_connection)) {
        // The server went away; so does the program's display, and nothing is left to hear.
        m_readable->setEnabled(false);
        return;
    }
    if (pressedNow && m_following) {
        emit pressed();
    }
}

} // namespace tarnwhistle
