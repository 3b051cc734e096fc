#include "Auth/KeychainTokenStore.h"
#include "Model/AppModel.h"

#include "Support/AppModelFixture.h"
#include "Support/BackgroundReadFailure.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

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

    // A read in the background fails the same way, and says why until a read finds the slot; a
    // load asks the keyring again.
    void backgroundReadFailsWithTheReason()
    {
        KeychainTokenStore store(QStringLiteral("com.tarnwhistle.app.auth"), QStringLiteral("github"));
        const QString failure = testing::checkBackgroundReadFails(store);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(store.lastReadFailure());
    }

    // The model starts over a keyring nobody serves: the reads end in the background, and every
    // slot is unreadable rather than empty, so the start says so instead of asking to connect.
    void modelStartsOverAKeyringNobodyServes()
    {
        AppModelFixture fixture;
        AppModelServices services = fixture.services();
        const QString service = QStringLiteral("com.tarnwhistle.app.auth");
        services.githubTokenStore = std::make_shared<KeychainTokenStore>(service, QStringLiteral("github"));
        services.slackTokenStore = std::make_shared<KeychainTokenStore>(service, QStringLiteral("slack"));
        services.googleChatTokenStore
            = std::make_shared<KeychainTokenStore>(service, QStringLiteral("google-chat"));
        fixture.model = std::make_unique<AppModel>(std::move(services));
        AppModel& model = *fixture.model;
        model.start();
        QTRY_COMPARE(model.inbox().statusMessage(), keyringUnreadableStatus());
        QVERIFY(model.hasUnreadableToken());
        QVERIFY(!model.hasConnectedSource());
        QVERIFY(model.github().readToken().isUnreadable());
        QVERIFY(model.slack().readToken().isUnreadable());
        QVERIFY(model.googleChat().readToken().isUnreadable());
    }
};

QTEST_GUILESS_MAIN(TokenStoreWithoutKeyringTests)
#include "tst_token_store_without_keyring.moc"
