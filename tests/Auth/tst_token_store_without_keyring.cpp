#include "Auth/KeychainTokenStore.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace tarnwhistle;

// Without a reachable Secret Service every keyring operation fails with a ready-to-show error
// that names the reason; nothing hangs or crashes. This runs in a process of its own, since
// the session bus is chosen once per process.
class TokenStoreWithoutKeyringTests : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_directory;

private slots:
    void initTestCase()
    {
        qputenv("DBUS_SESSION_BUS_ADDRESS",
            QByteArray("unix:path=") + QFile::encodeName(m_directory.filePath(QStringLiteral("no-bus"))));
        qunsetenv("DISPLAY");
    }

    void everyOperationFailsWithTheReason_data()
    {
        QTest::addColumn<int>("operation");
        QTest::newRow("load") << 0;
        QTest::newRow("save") << 1;
        QTest::newRow("clear") << 2;
    }
    void everyOperationFailsWithTheReason()
    {
        QFETCH(int, operation);
        KeychainTokenStore store(QStringLiteral("com.tarnwhistle.app.auth"), QStringLiteral("github"));
        try {
            if (operation == 0) {
                store.load();
            } else if (operation == 1) {
                store.save(AuthToken{QStringLiteral("a"), {}, QStringLiteral("bearer"), {}, {}, {}});
            } else {
                store.clear();
            }
            QFAIL("the keyring operation should have failed");
        } catch (const TokenStoreError& error) {
            QCOMPARE(error.kind(), TokenStoreError::Kind::keychainStatus);
            QVERIFY2(
                error.errorDescription().startsWith(QStringLiteral("Keychain operation failed with status ")),
                qPrintable(error.errorDescription()));
            QVERIFY2(!error.detail().isEmpty(), qPrintable(error.errorDescription()));
        }
        // A failure leaves nothing remembered: the next load asks the keyring again.
        QVERIFY_THROWS_EXCEPTION(TokenStoreError, store.load());
    }
};

QTEST_GUILESS_MAIN(TokenStoreWithoutKeyringTests)
#include "tst_token_store_without_keyring.moc"
