// The program ends normally by each of its ways out while the "Software Update" prompt waits for an
// answer, as at a logout that finds an update offered: SIGTERM, SIGINT, SIGHUP, and the tray menu's
// Quit, clicked through the menu the tray exports on D-Bus as a panel clicks it. Run through
// xvfb-run: the program runs on the xcb platform, with a stand-in for the panel's
// StatusNotifierWatcher on the session bus, and the test sees the prompt on the X server.

#include "Foundation/Timestamp.h"
#include "Linux/Ed25519PublicKey.h"

#include "Support/LoopbackHTTPServer.h"
#include "Support/ProgramEnvironment.h"
#include "Support/ProgramRun.h"
#include "Support/StatusNotifierWatcherMock.h"
#include "Support/UpdateSigning.h"

#include <QDBusObjectPath>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");

// A newer release than any the build runs. Its file is never fetched: the user is only offered it.
QByteArray feedOfferingAnUpdate()
{
    return appcastXML(appcastItemXML(QStringLiteral("99.0.0"), QStringLiteral("990"),
        QStringLiteral("http://127.0.0.1:9/Tarnwhistle.AppImage"), 1,
        QByteArray(Ed25519PublicKey::signatureLength, '\0')));
}

// The program with its own home and XDG folders, its update feed on `feed` and GitHub on a closed
// port of the loopback (the session keyring is shared with the other tests that run the program).
QProcessEnvironment programEnvironment(const QTemporaryDir& home, const QUrl& feed)
{
    QProcessEnvironment environment = isolatedProgramEnvironment(home);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tarnwhistle.app.info=true"));
    environment.insert(QStringLiteral("TARNWHISTLE_SERVICE_HOSTS"),
        QStringLiteral("api.github.com=http://127.0.0.1:9,github.com=http://127.0.0.1:9,tarnwhistle.app=")
            + feed.toString(QUrl::StripTrailingSlash));
    return environment;
}

// The hourly update check is due at the start: the last one was two hours ago.
void recordAnOverdueUpdateCheck(const QTemporaryDir& home)
{
    QSettings settings(
        home.filePath(QStringLiteral("config/tarnwhistle/com.tarnwhistle.app.ini")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("Tarnwhistle.SoftwareUpdate.lastCheckAt"),
        QString::number((Timestamp::now() - 2 * 3600).referenceSeconds(), 'f', 3));
}

// The windows the X server shows, as another client of it sees them.
class X11Screen {
public:
    X11Screen()
        : m_connection(xcb_connect(nullptr, nullptr))
    {
    }
    ~X11Screen() { xcb_disconnect(m_connection); }

    X11Screen(const X11Screen&) = delete;
    X11Screen& operator=(const X11Screen&) = delete;

    bool isConnected() const { return xcb_connection_has_error(m_connection) == 0; }

    // Whether a top-level window whose title begins with `title` is mapped.
    bool showsWindowTitled(const QString& title)
    {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        xcb_query_tree_reply_t* tree
            = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, root), nullptr);
        if (!tree) {
            return false;
        }
        const xcb_window_t* children = xcb_query_tree_children(tree);
        bool shown = false;
        for (int child = 0; child < xcb_query_tree_children_length(tree) && !shown; ++child) {
            shown = isMapped(children[child]) && windowTitle(children[child]).startsWith(title);
        }
        std::free(tree);
        return shown;
    }

private:
    bool isMapped(xcb_window_t window)
    {
        xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
        const bool mapped = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        return mapped;
    }

    QString windowTitle(xcb_window_t window)
    {
        xcb_get_property_reply_t* property = xcb_get_property_reply(m_connection,
            xcb_get_property(m_connection, 0, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 0, 1024),
            nullptr);
        QString title;
        if (property) {
            title = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(property)),
                xcb_get_property_value_length(property));
        }
        std::free(property);
        return title;
    }

    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(m_connection,
            xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        if (!reply) {
            return XCB_ATOM_NONE;
        }
        const xcb_atom_t atom = reply->atom;
        std::free(reply);
        return atom;
    }

    xcb_connection_t* m_connection;
};

// The id of the entry labelled `label` in a (ia{sv}av) layout of a D-Bus menu, or of one of its
// submenus.
std::optional<int> entryInLayout(const QDBusArgument& layout, const QString& label)
{
    int id = 0;
    QVariantMap properties;
    std::optional<int> found;
    layout.beginStructure();
    layout >> id >> properties;
    if (properties.value(QStringLiteral("label")).toString() == label) {
        found = id;
    }
    layout.beginArray();
    while (!layout.atEnd()) {
        QDBusVariant child;
        layout >> child;
        if (!found) {
            found = entryInLayout(child.variant().value<QDBusArgument>(), label);
        }
    }
    layout.endArray();
    layout.endStructure();
    return found;
}

// The tray menu of the item `service` registered, as a panel reads it.
class TrayMenu {
public:
    explicit TrayMenu(QString service)
        : m_service(std::move(service))
    {
    }

    // The id of the entry labelled `label`; nothing while the menu is not there or lacks it.
    std::optional<int> entry(const QString& label)
    {
        QDBusMessage layout
            = QDBusMessage::createMethodCall(m_service, path(), menuInterface, QStringLiteral("GetLayout"));
        layout.setArguments({0, -1, QStringList()});
        const QDBusMessage reply = QDBusConnection::sessionBus().call(layout);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) {
            return std::nullopt;
        }
        return entryInLayout(reply.arguments().at(1).value<QDBusArgument>(), label);
    }

    bool click(int entry)
    {
        QDBusMessage event
            = QDBusMessage::createMethodCall(m_service, path(), menuInterface, QStringLiteral("Event"));
        event.setArguments({entry, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0U});
        return QDBusConnection::sessionBus().call(event).type() == QDBusMessage::ReplyMessage;
    }

private:
    // Where the item says its menu is.
    QString path() const
    {
        QDBusMessage get = QDBusMessage::createMethodCall(
            m_service, itemPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get.setArguments({itemInterface, QStringLiteral("Menu")});
        const QDBusMessage reply = QDBusConnection::sessionBus().call(get);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return QStringLiteral("/");
        }
        return reply.arguments().first().value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
    }

    QString m_service;
};

// Quits through the tray menu's "Quit Tarnwhistle"; false when the program's tray offers none.
bool clickTrayQuit()
{
    const QString label = QStringLiteral("Quit Tarnwhistle");
    std::optional<int> quit;
    const bool found = waitUntil([&] {
        const QStringList items = registeredItems();
        quit = items.isEmpty() ? std::nullopt : TrayMenu(items.last()).entry(label);
        return quit.has_value();
    });
    return found && TrayMenu(registeredItems().last()).click(*quit);
}

} // namespace

class ProgramQuitTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void quitsNormallyWithTheUpdatePromptOpen_data();
    void quitsNormallyWithTheUpdatePromptOpen();

private:
    StatusNotifierWatcherMock m_watcher;
};

void ProgramQuitTests::initTestCase()
{
    QVERIFY2(
        QDBusConnection::sessionBus().isConnected(), "no session bus: run the tests inside dbus-run-session");
    QVERIFY2(X11Screen().isConnected(), "no X server: run the test through xvfb-run");
    const QString failure = m_watcher.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void ProgramQuitTests::cleanupTestCase()
{
    m_watcher.stop();
}

void ProgramQuitTests::quitsNormallyWithTheUpdatePromptOpen_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
    // No signal: the user quits from the tray.
    QTest::newRow("the tray menu's Quit") << 0;
}

void ProgramQuitTests::quitsNormallyWithTheUpdatePromptOpen()
{
    QFETCH(int, signal);
    QTemporaryDir home;
    LoopbackHTTPServer feed;
    QVERIFY(feed.start());
    const QByteArray offer = feedOfferingAnUpdate();
    feed.setHandler([offer](const LoopbackHTTPServer::Request& request) {
        return request.path() == QLatin1String("/appcast.xml")
            ? LoopbackHTTPServer::Reply::text(200, offer)
            : LoopbackHTTPServer::Reply::text(404, "not here");
    });
    recordAnOverdueUpdateCheck(home);
    m_watcher.clearCalls();

    ProgramRun run(programEnvironment(home, feed.baseURL()));
    QVERIFY(run.waitUntilStarted());
    X11Screen screen;
    QVERIFY2(
        QTest::qWaitFor([&] { return screen.showsWindowTitled(QStringLiteral("Software Update")); }, 60000),
        run.errorOutput().constData());

    if (signal != 0) {
        QVERIFY2(run.endWith(signal), run.errorOutput().constData());
    } else {
        QVERIFY(clickTrayQuit());
        QVERIFY2(run.finish() == 0, run.errorOutput().constData());
    }
}

QTEST_GUILESS_MAIN(ProgramQuitTests)
#include "tst_program_quit.moc"
