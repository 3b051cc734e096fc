#pragma once

// A python3-dbusmock server on the test's own session bus, for tests that talk to a desktop
// service (a notification daemon, a tray's watcher) the way the program does on a real desktop.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace tarnwhistle::testing {

// The Python that can run the mock: Debian's package goes with the system interpreter, which a
// developer's own python3 on PATH may hide. Empty when no interpreter has the module.
inline QString pythonWithDbusmock()
{
    QStringList candidates{QStringLiteral("/usr/bin/python3"), QStringLiteral("python3")};
    if (const QString chosen = qEnvironmentVariable("TARNWHISTLE_PYTHON"); !chosen.isEmpty()) {
        candidates.prepend(chosen);
    }
    for (const QString& candidate : candidates) {
        const QString path = QStandardPaths::findExecutable(candidate);
        if (!path.isEmpty()
            && QProcess::execute(path, {QStringLiteral("-c"), QStringLiteral("import dbusmock")}) == 0) {
            return path;
        }
    }
    return {};
}

// Runs the event loop until `condition` holds; false when `milliseconds` pass first.
inline bool waitUntil(const std::function<bool()>& condition, int milliseconds = 15000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

inline bool isOnSessionBus(const QString& service)
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(service).value();
}

// One mock process that owns `service` on the session bus while it runs.
class DbusMockServer {
public:
    explicit DbusMockServer(QString service)
        : m_service(std::move(service))
    {
    }
    ~DbusMockServer() { stop(); }

    DbusMockServer(const DbusMockServer&) = delete;
    DbusMockServer& operator=(const DbusMockServer&) = delete;

    // Starts `python3 -m dbusmock <arguments>` and waits until the service is on the bus. The
    // empty text when it is; otherwise what went wrong, for the test to fail with.
    QString start(const QStringList& arguments)
    {
        const QString python = pythonWithDbusmock();
        if (python.isEmpty()) {
            return QStringLiteral("python3-dbusmock is missing: run scripts/install-deps");
        }
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process->start(python, QStringList{QStringLiteral("-m"), QStringLiteral("dbusmock")} + arguments);
        if (!m_process->waitForStarted()) {
            return QStringLiteral("could not start the mock of %1: %2")
                .arg(m_service, m_process->errorString());
        }
        if (!waitUntil(
                [this] { return isOnSessionBus(m_service) || m_process->state() == QProcess::NotRunning; })
            || !isOnSessionBus(m_service)) {
            return QStringLiteral("the mock of %1 did not come on the bus").arg(m_service);
        }
        return {};
    }

    // Stops the mock and waits until its service has left the bus, so the next start finds it free.
    void stop()
    {
        if (!m_process) {
            return;
        }
        m_process->terminate();
        if (!m_process->waitForFinished(10000)) {
            m_process->kill();
            m_process->waitForFinished();
        }
        m_process.reset();
        waitUntil([this] { return !isOnSessionBus(m_service); });
    }

private:
    QString m_service;
    std::unique_ptr<QProcess> m_process;
};

} // namespace tarnwhistle::testing
