/*
 * Lets a test play the desktop panel over the session bus. `start` launches the mock, gives it the
 * watcher's methods and properties, and then announces a host. From then on the mock logs the
 * calls made to it, and `registeredItems` reads the registrations back out of that log until
 * `clearCalls` empties it. The free functions keep no state: they reach the mock by its bus name,
 * so they work only while it runs.
 */
#pragma once

// The StatusNotifierWatcher a desktop's panel runs, stood in for by python3-dbusmock on the
// session bus, and what a panel reads of the items that register with it.

#include "Support/DbusMockServer.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <utility>

namespace tarnwhistle::testing {

inline const QString watcherName = QStringLiteral("org.kde.StatusNotifierWatcher");
inline const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
inline const QString mockInterface = QStringLiteral("org.freedesktop.DBus.Mock");
inline const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
inline const QString itemPath = QStringLiteral("/StatusNotifierItem");

// Blocks until the mock answers. A failure comes back as an error message rather than an
// exception, so a caller that cares has to check the reply's type.
inline QDBusMessage callMock(const QString& method, const QVariantList& arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(watcherName, watcherPath, mockInterface, method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call);
}

// The item names the tray registered with the watcher, in order.
inline QStringList registeredItems()
{
    const QDBusMessage reply
        = callMock(QStringLiteral("GetMethodCalls"), {QStringLiteral("RegisterStatusNotifierItem")});
    QStringList names;
    // A failed call gives the same empty list as a log without registrations.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return names;
    }
    // a(tav): a time stamp and the call's arguments.
    const QDBusArgument calls = reply.arguments().first().value<QDBusArgument>();
    // The argument is read as a stream, so every begin needs its matching end and the fields must
    // be taken in the order of the signature. The time stamp is read for that reason alone:
    // skipping it would leave the cursor short of the arguments.
    calls.beginArray();
    while (!calls.atEnd()) {
        quint64 time = 0;
        QVariantList arguments;
        calls.beginStructure();
        calls >> time;
        calls.beginArray();
        while (!calls.atEnd()) {
            QDBusVariant argument;
            // Each argument arrives wrapped in a variant of its own; unwrapping it here lets
            // `toString` below see the plain string.
            calls >> argument;
            arguments.append(argument.variant());
        }
        calls.endArray();
        calls.endStructure();
        if (!arguments.isEmpty()) {
            names.append(arguments.first().toString());
        }
    }
    calls.endArray();
    return names;
}

// The watcher a panel runs, started and stopped by the test.
class StatusNotifierWatcherMock {
public:
    // Returns an empty string on success and the error's text otherwise. `m_running` turns true
    // only after the last step has succeeded.
    QString start()
    {
        // Has to come first, since the calls below are addressed to the name the mock takes on the
        // bus.
        if (const QString failure = m_mock.start({watcherName, watcherPath, watcherName});
            !failure.isEmpty()) {
            return failure;
        }
        for (const auto& [name, signature] :
            {std::pair{"RegisterStatusNotifierItem", "s"}, std::pair{"RegisterStatusNotifierHost", "s"}}) {
            const QDBusMessage added = callMock(QStringLiteral("AddMethod"),
                {QString(), QString::fromLatin1(name), QString::fromLatin1(signature), QString(), QString()});
            if (added.type() != QDBusMessage::ReplyMessage) {
                return added.errorMessage();
            }
        }
        // The values are wrapped in QDBusVariant because AddProperty takes a D-Bus variant; a bare
        // bool or int would be sent under its own type and would not match the method's signature.
        const QList<std::pair<QString, QVariant>> properties{
            {QStringLiteral("IsStatusNotifierHostRegistered"), QVariant::fromValue(QDBusVariant(true))},
            {QStringLiteral("ProtocolVersion"), QVariant::fromValue(QDBusVariant(0))}};
        for (const auto& [name, value] : properties) {
            const QDBusMessage added = callMock(QStringLiteral("AddProperty"), {QString(), name, value});
            if (added.type() != QDBusMessage::ReplyMessage) {
                return added.errorMessage();
            }
        }
        // A panel's host registers with the watcher, which tells everyone.
        const QDBusMessage announced = callMock(QStringLiteral("EmitSignal"),
            {watcherName, QStringLiteral("StatusNotifierHostRegistered"), QString(), QVariantList{}});
        if (announced.type() != QDBusMessage::ReplyMessage) {
            return announced.errorMessage();
        }
        m_running = true;
        return {};
    }

    void stop()
    {
        m_mock.stop();
        m_running = false;
    }

    bool isRunning() const { return m_running; }

    // Forgets the registrations so far.
    void clearCalls() { callMock(QStringLiteral("ClearCalls"), {}); }

private:
    DbusMockServer m_mock{watcherName};
    bool m_running = false;
};

} // namespace tarnwhistle::testing
