#include "Linux/SecretServiceWatcher.h"

#include <QSignalSpy>
#include <QtTest>

#include "Support/PrivateKeyringCollection.h"

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

// The watcher of the session's Secret Service says when a collection is unlocked, which is when a
// login slot that did not answer may be read, and says nothing while nothing changes.
class SecretServiceWatcherTests : public QObject {
    Q_OBJECT

private slots:
    void anUnlockedCollectionIsAnnounced();
};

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

QTEST_GUILESS_MAIN(SecretServiceWatcherTests)
#include "tst_secret_service_watcher.moc"
