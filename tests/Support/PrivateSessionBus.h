#pragma once

// A session bus of the test's own, for what the session bus that scripts/test provides cannot
// show: a desktop whose bus has no keyring at all, one whose keyring the bus starts on demand, and
// a keyring that comes and goes while the program runs. The bus starts only the services a test
// puts in its folder, and the keyring on it keeps its files in a folder the test chooses, so that a
// keyring started again over that folder finds what an earlier one stored.

#include "Support/DbusMockServer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <memory>

#include <signal.h>
#include <sys/prctl.h>

namespace tarnwhistle::testing {

inline const QString secretServiceName = QStringLiteral("org.freedesktop.secrets");

class PrivateSessionBus {
public:
    PrivateSessionBus()
    {
        QDir().mkpath(servicesFolder());
        const QString config = m_folder.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) {
            m_failure = QStringLiteral("cannot write the bus configuration");
            return;
        }
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><keep_umask/>\n"
                   "<listen>unix:dir="
            + QFile::encodeName(m_folder.path()) + "</listen><auth>EXTERNAL</auth>\n<servicedir>"
            + QFile::encodeName(servicesFolder())
            + "</servicedir>\n"
              "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        file.close();
        endWithTheTest(m_daemon);
        m_daemon.start(QStringLiteral("dbus-daemon"),
            {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        QByteArray output;
        const QDeadlineTimer deadline(10000);
        while (!output.contains('\n') && !deadline.hasExpired() && m_daemon.state() != QProcess::NotRunning) {
            m_daemon.waitForReadyRead(50);
            output += m_daemon.readAllStandardOutput();
        }
        m_address = QString::fromUtf8(output.left(output.indexOf('\n')).trimmed());
        if (m_address.isEmpty()) {
            m_failure = QStringLiteral("the test's own bus (dbus-daemon) did not start: ")
                + m_daemon.errorString() + QLatin1Char(' ')
                + QString::fromLocal8Bit(m_daemon.readAllStandardError());
            return;
        }
        m_connection = QDBusConnection::connectToBus(m_address, connectionName());
    }

    ~PrivateSessionBus()
    {
        QDBusConnection::disconnectFromBus(connectionName());
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }

    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Empty when the bus runs.
    const QString& failure() const { return m_failure; }
    const QString& address() const { return m_address; }
    // The test's own connection to the bus.
    QDBusConnection connection() const { return m_connection; }
    QString servicesFolder() const { return m_folder.filePath(QStringLiteral("services")); }

    bool hasOwner(const QString& name) const
    {
        return m_connection.interface() != nullptr
            && m_connection.interface()->isServiceRegistered(name).value();
    }

    // Makes `name` a service that the bus starts on the first call to it by running `command`
    // (split as a shell would), and has the bus read its services again.
    bool addService(const QString& name, const QString& command)
    {
        QFile file(QDir(servicesFolder()).filePath(name + QStringLiteral(".service")));
        if (!file.open(QIODevice::WriteOnly)) {
            return false;
        }
        file.write("[D-BUS Service]\nName=" + name.toUtf8() + "\nExec=" + command.toUtf8() + "\n");
        file.close();
        const QDBusMessage reload = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("ReloadConfig"));
        return m_connection.call(reload).type() == QDBusMessage::ReplyMessage;
    }

    bool removeService(const QString& name)
    {
        QFile::remove(QDir(servicesFolder()).filePath(name + QStringLiteral(".service")));
        const QDBusMessage reload = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("ReloadConfig"));
        return m_connection.call(reload).type() == QDBusMessage::ReplyMessage;
    }

    // A helper the test starts ends with it, whatever ends the test.
    static void endWithTheTest(QProcess& helper)
    {
        helper.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    }

private:
    QString connectionName() const { return QStringLiteral("test-bus-") + m_folder.path(); }

    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_address;
    QDBusConnection m_connection{QString()};
    QString m_failure;
};

// gnome-keyring's Secret Service on a test's own bus, its files in `folder`. Its login collection
// is unlocked with the password it is given at its start, or stays locked without one.
class KeyringOnBus {
public:
    enum class Login { unlocked, locked };

    KeyringOnBus(const PrivateSessionBus& bus, QString folder)
        : m_bus(bus)
        , m_folder(std::move(folder))
    {
    }
    ~KeyringOnBus() { stop(); }

    KeyringOnBus(const KeyringOnBus&) = delete;
    KeyringOnBus& operator=(const KeyringOnBus&) = delete;

    // Starts the keyring as a process of the test's, and waits until it serves the bus, or, while
    // another process serves it, until it waits in line for the name: gnome-keyring asks for it so
    // that it has it the moment the one that serves ends. The empty text when it does; otherwise
    // what went wrong.
    QString start(Login login)
    {
        // Only this keyring's own earlier process ends: another that serves the bus goes on serving
        // it, and this one waits in line behind it.
        quit();
        prepareFolders();
        m_daemon = std::make_unique<QProcess>();
        m_daemon->setProcessEnvironment(environment());
        m_daemon->setStandardOutputFile(QProcess::nullDevice());
        m_daemon->setStandardErrorFile(QProcess::nullDevice());
        PrivateSessionBus::endWithTheTest(*m_daemon);
        QStringList arguments{QStringLiteral("--foreground"), QStringLiteral("--components=secrets")};
        if (login == Login::unlocked) {
            arguments.append(QStringLiteral("--unlock"));
        }
        m_daemon->start(QStringLiteral("gnome-keyring-daemon"), arguments);
        if (!m_daemon->waitForStarted(10000)) {
            return QStringLiteral("the keyring (gnome-keyring-daemon) did not start: ")
                + m_daemon->errorString();
        }
        // With --unlock it reads the password until its input ends.
        if (login == Login::unlocked) {
            m_daemon->write(password);
            m_daemon->waitForBytesWritten(5000);
        }
        m_daemon->closeWriteChannel();
        if (!waitUntil([this] { return asksForTheName() || m_daemon->state() == QProcess::NotRunning; })
            || !asksForTheName()) {
            return QStringLiteral(
                "the keyring (gnome-keyring-daemon) neither served the bus nor waited in line for it");
        }
        return {};
    }

    // Whether this keyring's own process serves the bus, rather than waits in line or has ended.
    bool serves() const
    {
        return m_daemon && m_daemon->state() != QProcess::NotRunning
            && processOf(secretServiceName) == m_daemon->processId();
    }

    // Ends this keyring's own process only: one that waits in line for the name has it at once.
    void quit()
    {
        if (m_daemon && m_daemon->state() != QProcess::NotRunning) {
            m_daemon->terminate();
            if (!m_daemon->waitForFinished(5000)) {
                m_daemon->kill();
                m_daemon->waitForFinished(5000);
            }
        }
        m_daemon.reset();
    }

    // Stores `secret` where the keyring store looks for the slot, through a process of its own, so
    // that the test's own process has not met this keyring before the code under test does. The
    // empty text when it was stored; otherwise what went wrong.
    QString store(const QString& service, const QString& account, const QByteArray& secret)
    {
        QProcess tool;
        tool.setProcessEnvironment(environment());
        PrivateSessionBus::endWithTheTest(tool);
        tool.start(QStringLiteral("secret-tool"),
            {QStringLiteral("store"), QStringLiteral("--label=") + service, QStringLiteral("service"),
                service, QStringLiteral("account"), account, QStringLiteral("xdg:schema"),
                QStringLiteral("org.freedesktop.Secret.Generic")});
        if (!tool.waitForStarted(10000)) {
            return QStringLiteral("secret-tool did not start: ") + tool.errorString();
        }
        tool.write(secret);
        tool.closeWriteChannel();
        if (!tool.waitForFinished(20000) || tool.exitStatus() != QProcess::NormalExit
            || tool.exitCode() != 0) {
            return QStringLiteral("secret-tool failed: ")
                + QString::fromLocal8Bit(tool.readAllStandardError());
        }
        return {};
    }

    // Waits until the keyring gives the secret of the slot: it takes its name on the bus before it
    // has unlocked its login collection with the password it was given.
    bool waitUntilReadable(const QString& service, const QString& account)
    {
        const QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired()) {
            QProcess tool;
            tool.setProcessEnvironment(environment());
            PrivateSessionBus::endWithTheTest(tool);
            tool.start(QStringLiteral("secret-tool"),
                {QStringLiteral("lookup"), QStringLiteral("service"), service, QStringLiteral("account"),
                    account});
            tool.closeWriteChannel();
            if (tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit
                && tool.exitCode() == 0 && !tool.readAllStandardOutput().isEmpty()) {
                return true;
            }
            QTest::qWait(50);
        }
        return false;
    }

    // The command by which the bus starts the keyring itself, over the same folder, unlocked.
    QString activationCommand()
    {
        prepareFolders();
        QStringList variables;
        const QProcessEnvironment variablesOfOurs = environment();
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"}) {
            variables.append(QStringLiteral("%1=%2").arg(
                QString::fromLatin1(name), variablesOfOurs.value(QString::fromLatin1(name))));
        }
        return QStringLiteral(
            "/bin/sh -c 'printf %1 | exec env -u LD_PRELOAD -u GNOME_KEYRING_CONTROL %2 gnome-keyring-daemon "
            "--foreground --unlock --components=secrets >/dev/null 2>&1'")
            .arg(QString::fromLatin1(password), variables.join(QLatin1Char(' ')));
    }

    // Ends whichever process serves the keyring, this one or one the bus started, and waits until
    // the bus has no keyring any more.
    void stop()
    {
        quit();
        if (const qint64 started = processOf(secretServiceName); started > 0) {
            ::kill(static_cast<pid_t>(started), SIGTERM);
        }
        waitUntil([this] { return !m_bus.hasOwner(secretServiceName); });
    }

private:
    static constexpr const char* password = "keyring-on-bus";

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("LD_PRELOAD"));
        environment.remove(QStringLiteral("DISPLAY"));
        // Not the session's own keyring, which scripts/test starts.
        environment.remove(QStringLiteral("GNOME_KEYRING_CONTROL"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
        environment.insert(QStringLiteral("HOME"), m_folder + QStringLiteral("/home"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_folder + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_folder + QStringLiteral("/runtime"));
        return environment;
    }

    void prepareFolders()
    {
        for (const char* folder : {"/home", "/data", "/runtime"}) {
            QDir().mkpath(m_folder + QString::fromLatin1(folder));
        }
        QFile::setPermissions(
            m_folder + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Whether this keyring's own process owns the name or waits in line for it.
    bool asksForTheName() const
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("ListQueuedOwners"));
        call.setArguments({secretServiceName});
        const QDBusMessage reply = m_bus.connection().call(call);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return false;
        }
        const QStringList asking = reply.arguments().constFirst().toStringList();
        return std::any_of(asking.cbegin(), asking.cend(),
            [this](const QString& connection) { return processOf(connection) == m_daemon->processId(); });
    }

    // The process of the connection that has `name`, a well-known name or a connection's own.
    qint64 processOf(const QString& name) const
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("GetConnectionUnixProcessID"));
        call.setArguments({name});
        const QDBusMessage reply = m_bus.connection().call(call);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return -1;
        }
        return reply.arguments().constFirst().toLongLong();
    }

    const PrivateSessionBus& m_bus;
    QString m_folder;
    std::unique_ptr<QProcess> m_daemon;
};

} // namespace tarnwhistle::testing
