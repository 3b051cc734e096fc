#pragma once

#include "Platform/PointerPressWatching.h"

#include <memory>

class QSocketNotifier;
struct xcb_connection_t;

namespace tarnwhistle {

// The presses of an X11 desktop, heard as the X Input extension's raw events on the root window:
// every client may hear those, unlike the core button events that the window manager already
// takes there, and hearing them takes no click from anyone. The watcher keeps a connection of its
// own to the X server, so that nothing it selects changes what Qt hears on its own.
class X11PointerPressWatcher : public PointerPressWatching {
    Q_OBJECT

public:
    // Null where the program does not run on X11, or where the server lacks raw events.
    static std::unique_ptr<X11PointerPressWatcher> make(QObject* parent = nullptr);
    ~X11PointerPressWatcher() override;

    X11PointerPressWatcher(const X11PointerPressWatcher&) = delete;
    X11PointerPressWatcher& operator=(const X11PointerPressWatcher&) = delete;

    void follow(bool following) override;

private:
    X11PointerPressWatcher(
        xcb_connection_t* connection, unsigned int root, unsigned char inputOpcode, QObject* parent);
    void readEvents();

    xcb_connection_t* m_connection;
    unsigned int m_root;
    unsigned char m_inputOpcode;
    QSocketNotifier* m_readable = nullptr;
    bool m_following = false;
};

} // namespace tarnwhistle
