#include "Auth/KeychainTokenStore.h"
#include "Foundation/Json.h"
#include "Linux/SecretServiceWatcher.h"
#include "Model/AppModel.h"

#include "Support/AppModelFixture.h"
#include "Support/FakeGitHubService.h"
#include "Support/PausedSecretService.h"
#include "Support/PrivateKeyringCollection.h"
#include "Support/SecretServiceReachable.h"

#include <QUuid>
#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

const QString repositoryName = QStringLiteral("acme/app");

// The model over the desktop keyring itself (the session's Secret Service), with GitHub on the
// loopback and one monitored repository. Each fixture keeps its slots under a service name of its
// own, so that nothing it stores meets another test's.
struct KeyringModelFixture : AppModelFixture {
    FakeGitHubService github;
    const QString service = QStringLiteral("com.tarnwhistle.app.auth.test-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::shared_ptr<KeychainTokenStore> githubSlot
        = std::make_shared<KeychainTokenStore>(service, QStringLiteral("github"));
    std::shared_ptr<KeychainTokenStore> slackSlot
        = std::make_shared<KeychainTokenStore>(service, QStringLiteral("slack"));
    std::shared_ptr<KeychainTokenStore> googleChatSlot
        = std::make_shared<KeychainTokenStore>(service, QStringLiteral("google-chat"));

    KeyringModelFixture() { serveGitHub(github, repositoryName); }
    ~KeyringModelFixture()
    {
        shutDown();
        for (const char* account : {"github", "slack", "google-chat"}) {
            try {
                KeychainTokenStore(service, QString::fromLatin1(account)).clear();
            } catch (const std::exception&) {
                // Nothing was stored where the keyring cannot be reached.
            }
        }
    }

    // Made without settling: the test looks at the model before anything else runs. The keyring
    // is watched by `watching`, or by the fixture's watcher that says only what a test makes it.
    AppModel& makeOverKeyring(KeyringWatching* watching = nullptr)
    {
        shutDown();
        AppModelServices made = services();
        made.githubTokenStore = githubSlot;
        made.slackTokenStore = slackSlot;
        made.googleChatTokenStore = googleChatSlot;
        if (watching != nullptr) {
            made.keyring = watching;
        }
        model = std::make_unique<AppModel>(std::move(made));
        return *model;
    }
};

} // namespace

class AppModelKeyringTests : public QObject {
    Q_OBJECT

private slots:
    // The model is made and started while the keyring does not answer: neither waits for it, the
    // event loop turns, and nothing says that no source is connected. The first poll follows as
    // soon as the token is read.
    void startDoesNotWaitForTheKeyring()
    {
        REQUIRE_SECRET_SERVICE();
        KeyringModelFixture fixture;
        fixture.githubSlot->save(AppModelFixture::token());
        // The fixture's own store knows the token already; the model reads a store of its own.
        fixture.githubSlot = std::make_shared<KeychainTokenStore>(fixture.service, QStringLiteral("github"));

        PausedSecretService paused;
        QVERIFY2(paused.isPaused(), qPrintable(paused.failure()));
        AppModel& model = fixture.makeOverKeyring();
        model.start();
        QTest::qWait(300);
        QVERIFY(model.github().readToken().isReading());
        // The token may well be there: the source counts as connected, and nothing is unreadable.
        QVERIFY(model.github().hasToken());
        QVERIFY(model.hasConnectedSource());
        QVERIFY(!model.hasUnreadableToken());
        QVERIFY(model.inbox().statusMessage() != QStringLiteral("Connect sources"));
        QCOMPARE(fixture.github.requestCount(), 0);

        paused.resume();
        QTRY_VERIFY(fixture.github.requestCount() > 0);
        QTRY_VERIFY(model.github().account().has_value());
        QCOMPARE(model.github().account()->login, fixture.github.login());
        QVERIFY(model.github().readToken().isUsable());
        QVERIFY(!model.hasUnreadableToken());
        QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
    }

    // With nothing stored the start ends as before: no source is connected.
    void startWithEmptySlotsSaysConnectSources()
    {
        REQUIRE_SECRET_SERVICE();
        KeyringModelFixture fixture;
        AppModel& model = fixture.makeOverKeyring();
        model.start();
        QTRY_COMPARE(model.inbox().statusMessage(), QStringLiteral("Connect sources"));
        QVERIFY(!model.github().hasToken());
        QVERIFY(!model.slack().hasToken());
        QVERIFY(!model.googleChat().hasToken());
        QVERIFY(!model.hasUnreadableToken());
        QCOMPARE(fixture.github.requestCount(), 0);
    }

    // A locked keyring at the start is "unreadable", not "signed out"; once it is unlocked the
    // slot is read again in the background and the source is polled, with no sign-in.
    // Either the keyring says that it changed, or the loop looks again once its back-off ends.
    void lockedKeyringIsUnreadableUntilUnlocked_data()
    {
        QTest::addColumn<QString>("readAgain");
        QTest::newRow("read again at the unlock") << QStringLiteral("announced");
        QTest::newRow("read again at the unlock the keyring announces") << QStringLiteral("watched");
        QTest::newRow("read again after the back-off") << QStringLiteral("back-off");
    }
    void lockedKeyringIsUnreadableUntilUnlocked()
    {
        QFETCH(QString, readAgain);
        REQUIRE_SECRET_SERVICE();
        KeyringModelFixture fixture;
        PrivateKeyringCollection collection;
        QVERIFY2(!collection.path().isEmpty(), qPrintable(collection.failure()));
        QVERIFY2(collection.store(fixture.service, QStringLiteral("github"),
                     serializeJson(AppModelFixture::token().toJson())),
            qPrintable(collection.failure()));
        QVERIFY2(collection.lock(), qPrintable(collection.failure()));

        // The session's own keyring, watched as the program watches it.
        SecretServiceWatcher watcher;
        AppModel& model
            = fixture.makeOverKeyring(readAgain == QStringLiteral("watched") ? &watcher : nullptr);
        model.start();
        QTRY_VERIFY(model.hasUnreadableToken());
        QTRY_COMPARE(model.inbox().statusMessage(), keyringUnreadableStatus());
        QVERIFY(!model.github().hasToken());
        QVERIFY(model.github().readToken().isUnreadable());
        QVERIFY(!model.github().readToken().failure.isEmpty());
        QCOMPARE(fixture.github.requestCount(), 0);

        // The GitHub loop and the environment loop both wait for the keyring, and once the reads
        // their first looks started have failed too, nothing reads the slot until one looks again.
        QTRY_VERIFY(fixture.clock.sleeperCount() >= 2 && !fixture.githubSlot->isReading());
        // A loop that takes its first look only now (a busy machine may hold one back) reads the
        // slot once more; that read must have failed too before the keyring is unlocked.
        QTest::qWait(300);
        QTRY_VERIFY(fixture.clock.sleeperCount() >= 2 && !fixture.githubSlot->isReading());
        QVERIFY(!watcher.isKeyringAbsent());
        QVERIFY2(collection.unlock(), qPrintable(collection.failure()));
        if (readAgain != QStringLiteral("watched")) {
            QTest::qWait(100);
            QCOMPARE(fixture.github.requestCount(), 0);
        }
        if (readAgain == QStringLiteral("announced")) {
            emit fixture.keyring.keyringMayHaveChanged();
        } else if (readAgain == QStringLiteral("back-off")) {
            fixture.clock.advance(5);
        }
        QTRY_VERIFY(fixture.github.requestCount() > 0);
        QTRY_VERIFY(model.github().readToken().isUsable());
        QVERIFY(!model.hasUnreadableToken());
        QTRY_VERIFY2(model.inbox().statusMessage().startsWith(QStringLiteral("Updated ")),
            qPrintable(model.inbox().statusMessage()));
    }

    // A sign-in saved while the first read still runs is not undone by what that read finds.
    void signInDuringTheFirstReadStands()
    {
        REQUIRE_SECRET_SERVICE();
        KeyringModelFixture fixture;
        PausedSecretService paused;
        QVERIFY2(paused.isPaused(), qPrintable(paused.failure()));
        AppModel& model = fixture.makeOverKeyring();
        QVERIFY(model.slack().readToken().isReading());
        paused.resume();
        fixture.slackSlot->save(AppModelFixture::token(QStringLiteral("xoxp-new")));
        QTRY_VERIFY(!model.slack().readToken().isReading());
        QVERIFY(model.slack().readToken().isUsable());
        QCOMPARE(fixture.slackSlot->load()->accessToken, QStringLiteral("xoxp-new"));
    }
};

// The first read of a locked item makes libsecret's unlock prompt, which GIO keeps a few bytes of
// for good (see lsan.supp); the suppression matches only a stack unwound in full.
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

QTEST_GUILESS_MAIN(AppModelKeyringTests)
#include "tst_app_model_keyring.moc"
