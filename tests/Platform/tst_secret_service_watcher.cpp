#include "Linux/SecretServiceWatcher.h"

#include <QSignalSpy>
#include <QtTest>

#include "Support/PrivateKeyringCollection.h"
#include "Support/PrivateSessionBus.h"

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

// The watcher of the session's Secret Service says when a collection is unlocked, which is when a
// login slot that did not answer may be read, and says nothing while nothing changes. It knows
// whether the bus has a keyring at all: without one nothing is read until one comes up.
class SecretServiceWatcherTests : public QObject {
    Q_OBJECT

private slots:
    void anUnlockedCollectionIsAnnounced();
    void whatTheBusHasAtTheStart_data();
    void whatTheBusHasAtTheStart();
    void aKeyringThatComesAndGoesIsFollowed();
    void aNamePassedStraightToAnotherOwnerIsAnnouncedOnce_data();
    void aNamePassedStraightToAnotherOwnerIsAnnouncedOnce();
    void anOwnerLeavingAServiceTheBusCanStartLeavesItThere();
};

namespace {

// A keyring only by name: a connection of the test's that owns the service's name, as a keyring
// that is still starting does before it answers.
class NameOwner {
public:
    explicit NameOwner(const PrivateSessionBus& bus)
        : m_name(QStringLiteral("name-owner-") + QString::number(++s_count))
        , m_connection(QDBusConnection::connectToBus(bus.address(), m_name))
    {
    }
    ~NameOwner() { QDBusConnection::disconnectFromBus(m_name); }
    NameOwner(const NameOwner&) = delete;
    NameOwner& operator=(const NameOwner&) = delete;

    bool take() { return m_connection.registerService(secretServiceName); }
    // Takes the name, and lets another owner take it over.
    bool takeAllowingReplacement()
    {
        return ask(QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::AllowReplacement)
            == QDBusConnectionInterface::ServiceRegistered;
    }
    // Takes the name over from an owner that allows it.
    bool replace()
    {
        return ask(QDBusConnectionInterface::ReplaceExistingService,
                   QDBusConnectionInterface::DontAllowReplacement)
            == QDBusConnectionInterface::ServiceRegistered;
    }
    // Waits in line behind the owner, to have the name the moment the owner leaves.
    bool waitInLine()
    {
        return ask(QDBusConnectionInterface::QueueService, QDBusConnectionInterface::DontAllowReplacement)
            == QDBusConnectionInterface::ServiceQueued;
    }
    bool release() { return m_connection.unregisterService(secretServiceName); }
    QString uniqueName() const { return m_connection.baseService(); }

private:
    QDBusConnectionInterface::RegisterServiceReply ask(QDBusConnectionInterface::ServiceQueueOptions queue,
        QDBusConnectionInterface::ServiceReplacementOptions replacement)
    {
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply
            = m_connection.interface()->registerService(secretServiceName, queue, replacement);
        return reply.isValid() ? reply.value() : QDBusConnectionInterface::ServiceNotRegistered;
    }

    inline static int s_count = 0;
    QString m_name;
    QDBusConnection m_connection;
};

// Long enough for the bus to have answered the watcher's questions many times over.
constexpr int answerMilliseconds = 500;

// A bus of the test's own without a keyring, and a watcher of it; the spies hear what the watcher
// says once it has found the bus without one.
struct EmptyWatchedBus {
    PrivateSessionBus bus;
    SecretServiceWatcher watcher{bus.connection()};
    QSignalSpy said{&watcher, &KeyringWatching::keyringMayHaveChanged};
    QSignalSpy absence{&watcher, &KeyringWatching::keyringAbsenceChanged};

    // Whether the bus runs and the watcher has found no keyring on it; what it said until then is
    // forgotten.
    bool isReady()
    {
        if (!bus.failure().isEmpty() || !QTest::qWaitFor([this] { return watcher.isKeyringAbsent(); })) {
            return false;
        }
        said.clear();
        absence.clear();
        return true;
    }
};

} // namespace

void SecretServiceWatcherTests::anUnlockedCollectionIsAnnounced()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        if (qEnvironmentVariableIsSet("TARNWHISTLE_REQUIRE_SECRET_SERVICE")) {
            QFAIL("no D-Bus session bus");
        }
        QSKIP("no D-Bus session bus (run the tests through scripts/test)");
    }
    PrivateKeyringCollection collection;
    QVERIFY2(!collection.path().isEmpty(), qPrintable(collection.failure()));
    QVERIFY2(collection.lock(), qPrintable(collection.failure()));

    SecretServiceWatcher watcher;
    QSignalSpy said(&watcher, &KeyringWatching::keyringMayHaveChanged);
    // What the lock announced may still be on its way; only what follows counts.
    QTest::qWait(200);
    said.clear();
    QTest::qWait(200);
    QCOMPARE(said.count(), 0);

    QVERIFY2(collection.unlock(), qPrintable(collection.failure()));
    QTRY_VERIFY(said.count() > 0);
}

// The bus is asked without waiting: until it answers a keyring may be there, and then it is there
// only when a process owns its name or the bus can start one. A bus that cannot be asked leaves
// it possibly there.
void SecretServiceWatcherTests::whatTheBusHasAtTheStart_data()
{
    QTest::addColumn<QString>("busHas");
    QTest::addColumn<bool>("absent");
    QTest::newRow("nothing") << QStringLiteral("nothing") << true;
    QTest::newRow("a process that owns the name") << QStringLiteral("owner") << false;
    QTest::newRow("a service it can start") << QStringLiteral("activatable") << false;
    QTest::newRow("no answer: the bus is unreachable") << QStringLiteral("unreachable") << false;
}

void SecretServiceWatcherTests::whatTheBusHasAtTheStart()
{
    QFETCH(QString, busHas);
    QFETCH(bool, absent);
    PrivateSessionBus bus;
    QVERIFY2(bus.failure().isEmpty(), qPrintable(bus.failure()));
    NameOwner owner(bus);
    if (busHas == QStringLiteral("owner")) {
        QVERIFY(owner.take());
    }
    // Never started: the bus has it only in name.
    if (busHas == QStringLiteral("activatable")) {
        QVERIFY(bus.addService(secretServiceName, QStringLiteral("/bin/false")));
    }
    QDBusConnection connection = bus.connection();
    if (busHas == QStringLiteral("unreachable")) {
        connection = QDBusConnection::connectToBus(
            QStringLiteral("unix:path=") + bus.servicesFolder() + QStringLiteral("/no-bus"),
            QStringLiteral("unreachable"));
        QVERIFY(!connection.isConnected());
    }

    SecretServiceWatcher watcher(connection);
    QSignalSpy said(&watcher, &KeyringWatching::keyringMayHaveChanged);
    QVERIFY(!watcher.isKeyringAbsent());
    if (absent) {
        QTRY_VERIFY(watcher.isKeyringAbsent());
    } else {
        QTest::qWait(answerMilliseconds);
        QVERIFY(!watcher.isKeyringAbsent());
    }
    QCOMPARE(said.count(), 0);
    QDBusConnection::disconnectFromBus(QStringLiteral("unreachable"));
}

// A keyring that comes up is announced as there, so that what waited for it reads again; one that
// goes away leaves the bus without a keyring, and one that comes back is announced again.
void SecretServiceWatcherTests::aKeyringThatComesAndGoesIsFollowed()
{
    EmptyWatchedBus watched;
    QVERIFY2(watched.isReady(), qPrintable(watched.bus.failure()));

    for (int round = 0; round < 2; ++round) {
        NameOwner owner(watched.bus);
        QVERIFY(owner.take());
        QTRY_COMPARE(watched.said.count(), round + 1);
        QVERIFY(!watched.watcher.isKeyringAbsent());
        QVERIFY(owner.release());
        QTRY_VERIFY(watched.watcher.isKeyringAbsent());
    }
    QCOMPARE(watched.said.count(), 2);
    QCOMPARE(watched.absence.count(), 4);
    for (qsizetype change = 0; change < watched.absence.count(); ++change) {
        QCOMPARE(watched.absence.at(change).at(0).toBool(), change % 2 == 1);
    }
}

// The name may pass from one owner to another without a moment in which nobody has it: a keyring
// waiting in line behind the one that serves takes it as that one ends, or another replaces it.
// The keyring is then there all along, and the new one is announced once, as one that comes up.
void SecretServiceWatcherTests::aNamePassedStraightToAnotherOwnerIsAnnouncedOnce_data()
{
    QTest::addColumn<bool>("replacing");
    QTest::newRow("one waiting in line takes it as the owner leaves") << false;
    QTest::newRow("one replaces the owner") << true;
}

void SecretServiceWatcherTests::aNamePassedStraightToAnotherOwnerIsAnnouncedOnce()
{
    QFETCH(bool, replacing);
    EmptyWatchedBus watched;
    QVERIFY2(watched.isReady(), qPrintable(watched.bus.failure()));

    NameOwner first(watched.bus);
    NameOwner next(watched.bus);
    if (replacing) {
        QVERIFY(first.takeAllowingReplacement());
    } else {
        QVERIFY(first.take());
        QVERIFY(next.waitInLine());
    }
    QTRY_COMPARE(watched.said.count(), 1);
    QVERIFY(!watched.watcher.isKeyringAbsent());

    if (replacing) {
        QVERIFY(next.replace());
    } else {
        QVERIFY(first.release());
    }
    QCOMPARE(
        watched.bus.connection().interface()->serviceOwner(secretServiceName).value(), next.uniqueName());
    QTRY_COMPARE(watched.said.count(), 2);
    QTest::qWait(answerMilliseconds);
    QCOMPARE(watched.said.count(), 2);
    QVERIFY(!watched.watcher.isKeyringAbsent());
    QCOMPARE(watched.absence.count(), 1);
}

// A keyring the bus can start is there even while nobody serves it: the next read starts it.
void SecretServiceWatcherTests::anOwnerLeavingAServiceTheBusCanStartLeavesItThere()
{
    EmptyWatchedBus watched;
    QVERIFY2(watched.isReady(), qPrintable(watched.bus.failure()));
    QVERIFY(watched.bus.addService(secretServiceName, QStringLiteral("/bin/false")));
    NameOwner owner(watched.bus);
    QVERIFY(owner.take());
    QTRY_VERIFY(!watched.watcher.isKeyringAbsent());
    QVERIFY(owner.release());
    QTest::qWait(answerMilliseconds);
    QVERIFY(!watched.watcher.isKeyringAbsent());
}

QTEST_GUILESS_MAIN(SecretServiceWatcherTests)
#include "tst_secret_service_watcher.moc"
