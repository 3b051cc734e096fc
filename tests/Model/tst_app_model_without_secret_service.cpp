#include "Auth/KeychainTokenStore.h"
#include "Foundation/Json.h"
#include "Linux/SecretServiceWatcher.h"
#include "Model/AppModel.h"

#include "Support/AppModelFixture.h"
#include "Support/FakeGitHubService.h"
#include "Support/PrivateSessionBus.h"

#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

const QString repositoryName = QStringLiteral("acme/app");
// The bus is the test's own: the slots can be where the program keeps them.
const QString keyringService = QStringLiteral("com.tarnwhistle.app.auth");

// A slot of the session's keyring that counts the reads the model begins.
class CountedKeyringSlot final : public TokenStore {
public:
    explicit CountedKeyringSlot(const QString& account)
        : m_store(keyringService, account)
    {
    }

    int readsBegun() const { return m_readsBegun; }

    std::optional<AuthToken> load() override { return m_store.load(); }
    void save(const AuthToken& token) override { m_store.save(token); }
    void clear() override { m_store.clear(); }
    void startReading() override
    {
        ++m_readsBegun;
        m_store.startReading();
    }
    bool isReading() const override { return m_store.isReading(); }
    QFuture<void> reading() const override { return m_store.reading(); }
    std::exception_ptr lastReadFailure() const override { return m_store.lastReadFailure(); }

private:
    KeychainTokenStore m_store;
    int m_readsBegun = 0;
};

// The model over the session's keyring, as the program is made: the keyring watched on the session
// bus, GitHub on the loopback and one monitored repository, so that the GitHub loop and the
// environment loop both need the GitHub slot.
struct KeyringModelFixture : AppModelFixture {
    FakeGitHubService github;
    std::shared_ptr<CountedKeyringSlot> githubSlot
        = std::make_shared<CountedKeyringSlot>(QStringLiteral("github"));
    std::shared_ptr<CountedKeyringSlot> slackSlot
        = std::make_shared<CountedKeyringSlot>(QStringLiteral("slack"));
    std::shared_ptr<CountedKeyringSlot> googleChatSlot
        = std::make_shared<CountedKeyringSlot>(QStringLiteral("google-chat"));
    SecretServiceWatcher watcher;

    KeyringModelFixture() { serveGitHub(github, repositoryName); }

    AppModel& start()
    {
        AppModelServices made = services();
        made.githubTokenStore = githubSlot;
        made.slackTokenStore = slackSlot;
        made.googleChatTokenStore = googleChatSlot;
        made.keyring = &watcher;
        model = std::make_unique<AppModel>(std::move(made));
        model->start();
        return *model;
    }

    int readsBegun() const
    {
        return githubSlot->readsBegun() + slackSlot->readsBegun() + googleChatSlot->readsBegun();
    }

    // A day passes, an hour at a time: whatever runs on a timer runs.
    void passADay()
    {
        for (int hour = 0; hour < 24; ++hour) {
            clock.advance(3600);
            settle();
        }
    }
};

} // namespace

// The model on a desktop whose session bus has no keyring: nothing owns the Secret Service's name
// and the bus cannot start one. Its login slots are unreadable, and no read is tried again on a
// timer, as none can answer until a keyring comes up; one that does is read at once and the
// sources polled, without a restart. This runs on a bus of its own, which the process takes as its
// session bus before anything uses one.
class AppModelWithoutSecretServiceTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void nothingIsReadOnATimerWhileNoKeyringServes();
    void aKeyringThatComesUpLaterIsReadWithoutARestart_data();
    void aKeyringThatComesUpLaterIsReadWithoutARestart();
    void aKeyringThatGoesAwayAndComesBackIsReadAgain();
    void aKeyringHandedStraightToAnotherIsReadThroughIt();

private:
    // The GitHub slot is read, beyond its `readsBefore` reads, as soon as `keyring` serves the
    // bus, and GitHub is polled once the keyring gives the token.
    static void expectReadAndPolled(KeyringModelFixture& fixture, KeyringOnBus& keyring, int readsBefore);
    // A keyring folder that holds the GitHub token, for a keyring started over it.
    QString keyringWithGitHubToken();

    std::unique_ptr<PrivateSessionBus> m_bus;
    QTemporaryDir m_folders;
    int m_keyrings = 0;
};

void AppModelWithoutSecretServiceTests::initTestCase()
{
    m_bus = std::make_unique<PrivateSessionBus>();
    QVERIFY2(m_bus->failure().isEmpty(), qPrintable(m_bus->failure()));
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus->address().toUtf8());
}

void AppModelWithoutSecretServiceTests::cleanup()
{
    m_bus->removeService(secretServiceName);
}

QString AppModelWithoutSecretServiceTests::keyringWithGitHubToken()
{
    const QString folder = m_folders.filePath(QStringLiteral("keyring-%1").arg(++m_keyrings));
    KeyringOnBus keyring(*m_bus, folder);
    const QString failure = keyring.start(KeyringOnBus::Login::unlocked);
    if (!failure.isEmpty()) {
        return failure;
    }
    return keyring.store(
        keyringService, QStringLiteral("github"), serializeJson(AppModelFixture::token().toJson()));
}

// The slots are unreadable, and the loops that need the GitHub slot run no timer for it: however
// long the program runs, it reads nothing and polls nothing.
void AppModelWithoutSecretServiceTests::nothingIsReadOnATimerWhileNoKeyringServes()
{
    KeyringModelFixture fixture;
    AppModel& model = fixture.start();
    QTRY_COMPARE(model.inbox().statusMessage(), keyringUnreadableStatus());
    QVERIFY(model.github().readToken().isUnreadable());
    QTRY_VERIFY(fixture.watcher.isKeyringAbsent());
    QTRY_COMPARE(fixture.clock.sleeperCount(), 0);

    const int reads = fixture.readsBegun();
    fixture.passADay();
    QCOMPARE(fixture.readsBegun(), reads);
    QCOMPARE(fixture.clock.sleeperCount(), 0);
    QCOMPARE(fixture.github.requestCount(), 0);
    QCOMPARE(model.inbox().statusMessage(), keyringUnreadableStatus());
}

void AppModelWithoutSecretServiceTests::aKeyringThatComesUpLaterIsReadWithoutARestart_data()
{
    QTest::addColumn<bool>("startedByTheBus");
    QTest::newRow("a process takes its name") << false;
    QTest::newRow("the bus starts it for another program") << true;
}

// At login the keyring may come up after the program, or be installed while it runs: the slots are
// read as soon as it serves the bus, and GitHub is polled once the keyring gives the token.
void AppModelWithoutSecretServiceTests::aKeyringThatComesUpLaterIsReadWithoutARestart()
{
    QFETCH(bool, startedByTheBus);
    const QString folder = m_folders.filePath(QStringLiteral("keyring-%1").arg(m_keyrings + 1));
    const QString stored = keyringWithGitHubToken();
    QVERIFY2(stored.isEmpty(), qPrintable(stored));

    KeyringModelFixture fixture;
    AppModel& model = fixture.start();
    QTRY_COMPARE(model.inbox().statusMessage(), keyringUnreadableStatus());
    QTRY_COMPARE(fixture.clock.sleeperCount(), 0);
    const int reads = fixture.githubSlot->readsBegun();

    KeyringOnBus keyring(*m_bus, folder);
    if (startedByTheBus) {
        QVERIFY(m_bus->addService(secretServiceName, keyring.activationCommand()));
        QVERIFY(m_bus->connection().interface()->startService(secretServiceName).isValid());
    } else {
        const QString failure = keyring.start(KeyringOnBus::Login::unlocked);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
    expectReadAndPolled(fixture, keyring, reads);
    if (QTest::currentTestFailed()) {
        return;
    }
    QVERIFY(!model.hasUnreadableToken());
    QTRY_VERIFY2(model.inbox().statusMessage().startsWith(QStringLiteral("Updated ")),
        qPrintable(model.inbox().statusMessage()));
}

// A keyring that is there but locked is read again after each back-off; when it goes away the
// loops stop their timers, and when it comes back unlocked the slot is read and GitHub polled. A
// keyring that restarts is written to as well.
void AppModelWithoutSecretServiceTests::aKeyringThatGoesAwayAndComesBackIsReadAgain()
{
    const QString folder = m_folders.filePath(QStringLiteral("keyring-%1").arg(m_keyrings + 1));
    const QString stored = keyringWithGitHubToken();
    QVERIFY2(stored.isEmpty(), qPrintable(stored));
    KeyringOnBus keyring(*m_bus, folder);
    QString failure = keyring.start(KeyringOnBus::Login::locked);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    KeyringModelFixture fixture;
    AppModel& model = fixture.start();
    QTRY_COMPARE(model.inbox().statusMessage(), keyringUnreadableStatus());
    // Both loops that need the slot sleep their back-off, and a read after it finds it locked
    // still.
    QTRY_VERIFY(fixture.clock.sleeperCount() >= 2 && !fixture.githubSlot->isReading());
    int reads = fixture.githubSlot->readsBegun();
    fixture.clock.advance(5);
    QTRY_VERIFY(fixture.githubSlot->readsBegun() > reads);
    QTRY_VERIFY(fixture.clock.sleeperCount() >= 2 && !fixture.githubSlot->isReading());
    QVERIFY(model.github().readToken().isUnreadable());

    keyring.stop();
    QTRY_COMPARE(fixture.clock.sleeperCount(), 0);
    const int allReads = fixture.readsBegun();
    fixture.passADay();
    QCOMPARE(fixture.readsBegun(), allReads);
    QCOMPARE(fixture.github.requestCount(), 0);

    reads = fixture.githubSlot->readsBegun();
    failure = keyring.start(KeyringOnBus::Login::unlocked);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    expectReadAndPolled(fixture, keyring, reads);
    if (QTest::currentTestFailed()) {
        return;
    }
    QVERIFY(!model.hasUnreadableToken());

    // Restarted once more while the token is known, the keyring takes a sign-out all the same.
    keyring.stop();
    failure = keyring.start(KeyringOnBus::Login::unlocked);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(keyring.waitUntilReadable(keyringService, QStringLiteral("github")));
    model.github().logout();
    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Signed out"));
    QCOMPARE(KeychainTokenStore(keyringService, QStringLiteral("github")).load(), std::nullopt);
}

// A second keyring started while one serves waits in line for the name and has it the moment the
// first ends, so the bus is never without a keyring. The slots that the first kept locked are read
// at once through the new one, which the store reaches only on a connection made anew, and GitHub
// is polled.
void AppModelWithoutSecretServiceTests::aKeyringHandedStraightToAnotherIsReadThroughIt()
{
    const QString lockedFolder = m_folders.filePath(QStringLiteral("keyring-%1").arg(m_keyrings + 1));
    QString failure = keyringWithGitHubToken();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QString nextFolder = m_folders.filePath(QStringLiteral("keyring-%1").arg(m_keyrings + 1));
    failure = keyringWithGitHubToken();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    KeyringOnBus first(*m_bus, lockedFolder);
    failure = first.start(KeyringOnBus::Login::locked);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    KeyringModelFixture fixture;
    AppModel& model = fixture.start();
    QTRY_COMPARE(model.inbox().statusMessage(), keyringUnreadableStatus());
    QTRY_VERIFY(fixture.clock.sleeperCount() >= 2 && !fixture.githubSlot->isReading());
    const int reads = fixture.githubSlot->readsBegun();

    KeyringOnBus next(*m_bus, nextFolder);
    failure = next.start(KeyringOnBus::Login::unlocked);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(first.serves() && !next.serves());
    first.quit();
    // The bus hears of the end of the first a moment after it ends.
    QTRY_VERIFY(next.serves());
    expectReadAndPolled(fixture, next, reads);
    if (QTest::currentTestFailed()) {
        return;
    }
    QVERIFY(!model.hasUnreadableToken());
    QVERIFY(!fixture.watcher.isKeyringAbsent());
}

void AppModelWithoutSecretServiceTests::expectReadAndPolled(
    KeyringModelFixture& fixture, KeyringOnBus& keyring, int readsBefore)
{
    // Read as soon as it serves the bus, with no time passing.
    QTRY_VERIFY(fixture.githubSlot->readsBegun() > readsBefore && !fixture.githubSlot->isReading());
    // That read may have met the login collection still locked: the keyring takes its name before
    // it unlocks it, and says nothing when it does. The read after the first back-off finds it.
    QVERIFY(keyring.waitUntilReadable(keyringService, QStringLiteral("github")));
    QTRY_VERIFY(fixture.github.requestCount() > 0 || fixture.clock.sleeperCount() >= 2);
    fixture.clock.advance(5);
    QTRY_VERIFY(fixture.github.requestCount() > 0);
    QTRY_VERIFY(fixture.model->github().account().has_value());
    QVERIFY(fixture.model->github().readToken().isUsable());
}

// The first read of a locked item makes libsecret's unlock prompt, which GIO keeps a few bytes of
// for good (see lsan.supp); the suppression matches only a stack unwound in full.
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

QTEST_GUILESS_MAIN(AppModelWithoutSecretServiceTests)
#include "tst_app_model_without_secret_service.moc"
