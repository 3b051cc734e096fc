#pragma once

// A desktop of its own for a benchmarked program, as a user's session offers one: a private
// session bus, an X server (Xvfb) and a panel's StatusNotifierWatcher on that bus that says a host
// shows the items, so Qt puts a program's tray icon there and the program runs in tray mode. The
// watcher records every item that registers, so a benchmark can tell that a program really shows
// its icon. On request the bus also has a Secret Service (gnome-keyring, unlocked, its files in the
// desktop's own folder), empty or holding a GitHub token where the program looks for it, as a
// signed-in user's keyring does. Every step has a deadline: a desktop that cannot start says why instead of
// hanging.

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <memory>
#include <optional>

#include <sys/prctl.h>

namespace tarnwhistle::benchmarks {

// The items that registered with the watcher, readable from any thread.
class RegisteredItems {
public:
    void add(const QString& service)
    {
        const QMutexLocker lock(&m_mutex);
        m_services.append(service);
    }
    QStringList services() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_services;
    }

private:
    mutable QMutex m_mutex;
    QStringList m_services;
};

// What a panel's watcher answers: a host is registered, and items may register. Lives on a thread
// of its own, so that it answers while the benchmark's own thread sleeps through a measurement.
class StatusNotifierWatcherStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isStatusNotifierHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredStatusNotifierItems)

public:
    explicit StatusNotifierWatcherStandIn(RegisteredItems& items)
        : m_items(items)
    {
    }

    bool isStatusNotifierHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList registeredStatusNotifierItems() const { return m_items.services(); }

public slots:
    // Qt names its item by the bus name of the program's connection.
    void RegisterStatusNotifierItem(const QString& service) { m_items.add(service); }
    void RegisterStatusNotifierHost(const QString&) { }

private:
    RegisteredItems& m_items;
};

class TrayDesktop {
public:
    // The desktop's Secret Service: none on the bus (a program finds its keyring unreadable), an
    // unlocked one that holds no token of the program's (a user who connected nothing), or one that
    // holds a GitHub token.
    enum class Keyring { none, empty, withGitHubToken };

    explicit TrayDesktop(Keyring keyring = Keyring::none)
    {
        if (!m_folder.isValid()) {
            m_failure = QStringLiteral("no temporary folder for the desktop");
            return;
        }
        if (!startBus() || !startDisplay() || !startWatcher() || (keyring != Keyring::none && !startKeyring())
            || (keyring == Keyring::withGitHubToken && !storeGitHubToken())) {
            stop();
        }
    }

    ~TrayDesktop() { stop(); }

    TrayDesktop(const TrayDesktop&) = delete;
    TrayDesktop& operator=(const TrayDesktop&) = delete;

    // Empty when the desktop is up.
    const QString& failure() const { return m_failure; }

    // Points a program at this desktop: its bus, its display, Qt's X11 platform.
    void apply(QProcessEnvironment& environment) const
    {
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    }

    QStringList registeredItems() const { return m_items.services(); }

    // Whether the process `pid` registered a tray item with the watcher within `milliseconds`.
    bool waitForItemOf(qint64 pid, int milliseconds) const
    {
        const QDeadlineTimer deadline(milliseconds);
        for (;;) {
            for (const QString& service : m_items.services()) {
                if (processOf(service) == pid) {
                    return true;
                }
            }
            if (deadline.hasExpired()) {
                return false;
            }
            QThread::msleep(50);
        }
    }

private:
    // A benchmark stopped by a signal leaves no helper behind: the kernel ends each with it.
    static void endWithThisProcess(QProcess& helper)
    {
        helper.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    }

    // The process behind a name on the bus, as the bus knows it; -1 when it is gone.
    static qint64 processOf(const QString& service)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("GetConnectionUnixProcessID"));
        call.setArguments({service});
        const QDBusMessage reply = QDBusConnection(connectionName).call(call, QDBus::Block, 2000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return -1;
        }
        return reply.arguments().constFirst().toLongLong();
    }

    // The first line a helper writes on its output, or nothing when it ends or stays silent.
    static QByteArray firstLine(QProcess& process, int milliseconds)
    {
        const QDeadlineTimer deadline(milliseconds);
        QByteArray output;
        while (!output.contains('\n') && !deadline.hasExpired()) {
            if (process.state() == QProcess::NotRunning) {
                output += process.readAllStandardOutput();
                break;
            }
            process.waitForReadyRead(50);
            output += process.readAllStandardOutput();
        }
        const qsizetype end = output.indexOf('\n');
        return end < 0 ? QByteArray() : output.left(end).trimmed();
    }

    bool startBus()
    {
        // The standard session bus without service directories: nothing installed on the machine
        // (a keyring, a notification daemon) starts on demand and works while the program rests.
        const QString config = m_folder.filePath(QStringLiteral("session-bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) {
            m_failure = QStringLiteral("cannot write the bus configuration");
            return false;
        }
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><keep_umask/>\n"
                   "<listen>unix:dir="
            + m_folder.path().toUtf8()
            + "</listen><auth>EXTERNAL</auth>\n"
              "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        file.close();
        endWithThisProcess(m_bus);
        m_bus.start(QStringLiteral("dbus-daemon"),
            {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        m_busAddress = QString::fromUtf8(firstLine(m_bus, 10000));
        if (m_busAddress.isEmpty()) {
            m_failure = QStringLiteral("the private session bus (dbus-daemon) did not start: %1")
                            .arg(m_bus.errorString() + QLatin1Char(' ')
                                + QString::fromLocal8Bit(m_bus.readAllStandardError()).trimmed());
            return false;
        }
        return true;
    }

    bool startDisplay()
    {
        // Xvfb picks a free display itself and says which once it accepts clients.
        endWithThisProcess(m_xvfb);
        m_xvfb.start(QStringLiteral("Xvfb"),
            {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                QStringLiteral("1280x800x24")});
        bool isNumber = false;
        const int display = QString::fromUtf8(firstLine(m_xvfb, 15000)).toInt(&isNumber);
        if (!isNumber) {
            m_failure = QStringLiteral("the X server (Xvfb) did not start: %1")
                            .arg(m_xvfb.errorString() + QLatin1Char(' ')
                                + QString::fromLocal8Bit(m_xvfb.readAllStandardError()).trimmed());
            return false;
        }
        m_display = QStringLiteral(":%1").arg(display);
        return true;
    }

    bool startWatcher()
    {
        m_watcher = std::make_unique<StatusNotifierWatcherStandIn>(m_items);
        QDBusConnection bus = QDBusConnection::connectToBus(m_busAddress, connectionName);
        if (!bus.isConnected()) {
            m_failure = QStringLiteral("cannot reach the private bus: ") + bus.lastError().message();
            return false;
        }
        if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), m_watcher.get(),
                QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties)
            || !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
            m_failure
                = QStringLiteral("cannot serve the StatusNotifierWatcher: ") + bus.lastError().message();
            return false;
        }
        // The bus delivers each call in the thread of the object it is for.
        m_thread = std::make_unique<QThread>();
        m_watcher->moveToThread(m_thread.get());
        m_thread->start();
        return true;
    }

    // The environment of the desktop's own helpers: its bus, and nothing preloaded into them.
    QProcessEnvironment helperEnvironment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("LD_PRELOAD"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
        environment.insert(QStringLiteral("HOME"), m_folder.filePath(QStringLiteral("keyring-home")));
        environment.insert(
            QStringLiteral("XDG_DATA_HOME"), m_folder.filePath(QStringLiteral("keyring-data")));
        environment.insert(
            QStringLiteral("XDG_RUNTIME_DIR"), m_folder.filePath(QStringLiteral("keyring-runtime")));
        return environment;
    }

    // gnome-keyring's Secret Service on the desktop's bus, its login collection unlocked by the
    // password on its input and kept in the desktop's folder.
    bool startKeyring()
    {
        for (const char* folder : {"keyring-home", "keyring-data", "keyring-runtime"}) {
            QDir().mkpath(m_folder.filePath(QString::fromLatin1(folder)));
        }
        QFile::setPermissions(m_folder.filePath(QStringLiteral("keyring-runtime")),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        endWithThisProcess(m_keyring);
        m_keyring.setProcessEnvironment(helperEnvironment());
        m_keyring.setStandardOutputFile(QProcess::nullDevice());
        m_keyring.setStandardErrorFile(QProcess::nullDevice());
        m_keyring.start(QStringLiteral("gnome-keyring-daemon"),
            {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                QStringLiteral("--components=secrets")});
        if (!m_keyring.waitForStarted(10000)) {
            m_failure = QStringLiteral("the keyring (gnome-keyring-daemon) did not start: ")
                + m_keyring.errorString();
            return false;
        }
        // The daemon reads the password until its input ends; nothing here runs an event loop
        // that would write it later.
        m_keyring.write("bench-keyring");
        m_keyring.waitForBytesWritten(5000);
        m_keyring.closeWriteChannel();
        const QDeadlineTimer deadline(10000);
        while (!QDBusConnection(connectionName).interface()->isServiceRegistered(secretService).value()) {
            if (deadline.hasExpired() || m_keyring.state() == QProcess::NotRunning) {
                m_failure = QStringLiteral("the keyring (gnome-keyring-daemon) did not serve %1 on the bus")
                                .arg(secretService);
                return false;
            }
            QThread::msleep(50);
        }
        return true;
    }

    // One run of a helper that reads `input`; its output, or nothing when it failed.
    std::optional<QByteArray> runHelper(
        const QString& program, const QStringList& arguments, const QByteArray& input)
    {
        QProcess helper;
        endWithThisProcess(helper);
        helper.setProcessEnvironment(helperEnvironment());
        helper.start(program, arguments);
        if (!helper.waitForStarted(10000)) {
            m_failure = QStringLiteral("%1 did not start: %2").arg(program, helper.errorString());
            return std::nullopt;
        }
        helper.write(input);
        helper.waitForBytesWritten(5000);
        helper.closeWriteChannel();
        if (!helper.waitForFinished(20000) || helper.exitStatus() != QProcess::NormalExit
            || helper.exitCode() != 0) {
            helper.kill();
            helper.waitForFinished(5000);
            m_failure = QStringLiteral("%1 %2 failed: %3")
                            .arg(program, arguments.value(0),
                                QString::fromLocal8Bit(helper.readAllStandardError()).trimmed());
            return std::nullopt;
        }
        return helper.readAllStandardOutput();
    }

    // The GitHub token as the program's keychain token store keeps it: a generic secret under the
    // service and account attributes it looks up, holding the token as JSON. Read back to be sure.
    bool storeGitHubToken()
    {
        const QByteArray token = R"({"accessToken":"gho_bench","tokenType":"bearer","scope":""})";
        const QStringList attributes{QStringLiteral("service"), QStringLiteral("com.tarnwhistle.app.auth"),
            QStringLiteral("account"), QStringLiteral("github"), QStringLiteral("xdg:schema"),
            QStringLiteral("org.freedesktop.Secret.Generic")};
        if (!runHelper(QStringLiteral("secret-tool"),
                QStringList{
                    QStringLiteral("store"), QStringLiteral("--label=com.tarnwhistle.app.auth (github)")}
                    + attributes,
                token)) {
            return false;
        }
        const std::optional<QByteArray> stored = runHelper(
            QStringLiteral("secret-tool"), QStringList{QStringLiteral("lookup")} + attributes, {});
        if (!stored) {
            return false;
        }
        if (stored->trimmed() != token) {
            m_failure = QStringLiteral("the keyring gave back another GitHub token than was stored");
            return false;
        }
        return true;
    }

    void stop()
    {
        QDBusConnection::disconnectFromBus(connectionName);
        if (m_thread) {
            m_thread->quit();
            m_thread->wait();
        }
        // Its thread has ended: nothing delivers to it any more.
        m_watcher.reset();
        m_thread.reset();
        for (QProcess* helper : {&m_keyring, &m_xvfb, &m_bus}) {
            if (helper->state() != QProcess::NotRunning) {
                helper->terminate();
                if (!helper->waitForFinished(5000)) {
                    helper->kill();
                    helper->waitForFinished(5000);
                }
            }
        }
    }

    inline static const QString connectionName = QStringLiteral("tray-watcher");
    inline static const QString secretService = QStringLiteral("org.freedesktop.secrets");

    QTemporaryDir m_folder;
    QProcess m_bus;
    QProcess m_xvfb;
    QProcess m_keyring;
    QString m_busAddress;
    QString m_display;
    RegisteredItems m_items;
    std::unique_ptr<StatusNotifierWatcherStandIn> m_watcher;
    std::unique_ptr<QThread> m_thread;
    QString m_failure;
};

} // namespace tarnwhistle::benchmarks
