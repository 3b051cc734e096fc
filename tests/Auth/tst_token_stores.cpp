#include "Auth/FileTokenStore.h"
#include "Auth/KeychainTokenStore.h"
#include "Auth/TokenStoreFactory.h"
#include "Support/FileSystemError.h"
#include "Support/PrivateFile.h"

#include "Support/BackgroundReadFailure.h"
#include "Support/PausedSecretService.h"
#include "Support/PrivateKeyringCollection.h"
#include "Support/SecretServiceReachable.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <chrono>
#include <thread>

#include <sys/stat.h>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

const AuthToken fullToken{QStringLiteral("access-1"), QStringLiteral("refresh-1"), QStringLiteral("bearer"),
    QStringLiteral("repo read:user"), Timestamp::fromReferenceSeconds(820'000'000.5),
    Timestamp::fromReferenceSeconds(830'000'000)};
const AuthToken minimalToken{QStringLiteral("access-2"), {}, QStringLiteral("user"), {}, {}, {}};

mode_t permissions(const QString& path)
{
    struct stat info { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return 0;
    }
    return info.st_mode & 07777;
}

// Runs the body with the given umask and puts the old one back.
template <class Body> void withUmask(mode_t mask, Body body)
{
    const mode_t previous = ::umask(mask);
    try {
        body();
    } catch (...) {
        ::umask(previous);
        throw;
    }
    ::umask(previous);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return "<unreadable>";
    }
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Plants an item behind the store's back, in the schema the store uses.
bool plantSecret(const QString& service, const QString& account, const QByteArray& secret)
{
    GError* error = nullptr;
    const QByteArray serviceName = service.toUtf8();
    const QByteArray accountName = account.toUtf8();
    const gboolean stored = secret_password_store_sync(keychainTokenSchema(), SECRET_COLLECTION_DEFAULT,
        "planted", secret.constData(), nullptr, &error, keychainServiceAttribute, serviceName.constData(),
        keychainAccountAttribute, accountName.constData(), nullptr);
    if (error != nullptr) {
        qWarning() << error->message;
        g_error_free(error);
        return false;
    }
    return stored;
}

// The child's side of the replacement test: saves the two tokens in turn, `count` times.
int saveRepeatedly(const QString& directory, const QString& filename, int count)
{
    FileTokenStore store(directory, filename);
    for (int i = 0; i < count; ++i) {
        store.save(i % 2 == 0 ? minimalToken : fullToken);
    }
    return 0;
}

} // namespace

class TokenStoreTests : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_directory;
    QString m_service = QStringLiteral("com.tarnwhistle.app.auth.test-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces);

    QString tokenFolder() const { return m_directory.filePath(QStringLiteral("nested/DebugAuth")); }

    static constexpr int saveCount = 500;
    static constexpr int maximumLoads = 1'000'000;

private slots:
    void errorDescriptions_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("description");
        QTest::newRow("status") << 0 << "Keychain operation failed with status -25308.";
        QTest::newRow("encoding") << 1 << "Could not encode token data.";
        QTest::newRow("decoding") << 2 << "Could not decode token data.";
    }
    void errorDescriptions()
    {
        QFETCH(int, which);
        QFETCH(QString, description);
        const TokenStoreError errors[] = {TokenStoreError::keychainStatus(-25308),
            TokenStoreError::encodingFailed(), TokenStoreError::decodingFailed()};
        QCOMPARE(errors[which].errorDescription(), description);
    }

    void keyringReasonFollowsTheStatus()
    {
        const auto error
            = TokenStoreError::keychainStatus(2, QStringLiteral("The Secret Service is not running."));
        QCOMPARE(error.errorDescription(),
            QStringLiteral("Keychain operation failed with status 2. The Secret Service is not running."));
    }

    void factoryNamesTheSlots_data()
    {
        QTest::addColumn<NotificationSource>("source");
        QTest::addColumn<QString>("account");
        QTest::newRow("github") << NotificationSource::github << "github";
        QTest::newRow("slack") << NotificationSource::slack << "slack";
        QTest::newRow("googleChat") << NotificationSource::googleChat << "google-chat";
    }
    void factoryNamesTheSlots()
    {
        QFETCH(NotificationSource, source);
        QFETCH(QString, account);
        const auto store
            = std::dynamic_pointer_cast<KeychainTokenStore>(TokenStoreFactory::makeDefault(source));
        QVERIFY(store);
        QCOMPARE(store->service(), QStringLiteral("com.tarnwhistle.app.auth"));
        QCOMPARE(store->account(), account);
        const auto fallback = std::dynamic_pointer_cast<KeychainTokenStore>(TokenStoreFactory::makeDefault());
        QCOMPARE(fallback->account(), QStringLiteral("default"));
    }

    // File store.

    void fileStoreMissingFileIsNoToken()
    {
        FileTokenStore store(tokenFolder(), QStringLiteral("missing.json"));
        QCOMPARE(store.load(), std::nullopt);
        store.clear();
        QVERIFY(!QFile::exists(store.path()));
    }

    void fileStoreSavesPrivatelyWhateverTheUmask()
    {
        const QString folder = m_directory.filePath(QStringLiteral("fresh/DebugAuth"));
        FileTokenStore store(folder, QStringLiteral("github-token.json"));
        withUmask(0, [&] { store.save(fullToken); });
        QCOMPARE(permissions(folder), mode_t(0700));
        QCOMPARE(permissions(store.path()), mode_t(0600));
        QCOMPARE(store.load(), std::optional<AuthToken>(fullToken));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("github-token.json")});
    }

    void fileStoreReplacesAndTightensAnOlderFile()
    {
        FileTokenStore store(tokenFolder(), QStringLiteral("slack-token.json"));
        store.save(fullToken);
        QVERIFY(::chmod(QFile::encodeName(store.path()).constData(), 0644) == 0);
        store.save(minimalToken);
        QCOMPARE(permissions(store.path()), mode_t(0600));
        QCOMPARE(store.load(), std::optional<AuthToken>(minimalToken));
        const QJsonObject written = parseJson(readFile(store.path())).toObject();
        QCOMPARE(written.keys(), (QStringList{QStringLiteral("accessToken"), QStringLiteral("tokenType")}));
        store.clear();
        QVERIFY(!QFile::exists(store.path()));
    }

    void fileStoreDamagedFileFailsWithTheReadersError_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not JSON") << QByteArray("{\"accessToken\":");
        QTest::newRow("no token type") << QByteArray(R"({"accessToken":"a"})");
    }
    void fileStoreDamagedFileFailsWithTheReadersError()
    {
        QFETCH(QByteArray, content);
        QDir().mkpath(tokenFolder());
        FileTokenStore store(tokenFolder(), QStringLiteral("damaged.json"));
        writeFile(store.path(), content);
        QVERIFY_THROWS_EXCEPTION(DecodingError, store.load());
    }

    // The temporary file is private from its first moment: no reader ever finds a token in a
    // file others may read, and the old token stays whole until the rename.
    // Another process replaces the token file over and over; every load meanwhile finds the old
    // token or the new one, never none.
    void fileStoreLoadWhileAnotherProcessSavesFindsAToken()
    {
        FileTokenStore store(tokenFolder(), QStringLiteral("replaced.json"));
        store.save(fullToken);
        QProcess saver;
        saver.setProgram(QCoreApplication::applicationFilePath());
        saver.setArguments({QStringLiteral("--save-tokens"), store.directory(), store.filename(),
            QString::number(saveCount)});
        saver.setProcessChannelMode(QProcess::ForwardedChannels);
        saver.start();
        QVERIFY(saver.waitForStarted());

        int loads = 0;
        int absent = 0;
        // Bounded in count: the saver normally finishes long before.
        while (loads < maximumLoads && !saver.waitForFinished(0)) {
            const std::optional<AuthToken> token = store.load();
            if (!token) {
                ++absent;
            } else {
                QVERIFY(*token == fullToken || *token == minimalToken);
            }
            ++loads;
        }
        QVERIFY(saver.state() == QProcess::NotRunning || saver.waitForFinished(120'000));
        QCOMPARE(saver.exitStatus(), QProcess::NormalExit);
        QCOMPARE(saver.exitCode(), 0);
        qInfo("%d loads during %d saves, %d found no token", loads, saveCount, absent);
        QCOMPARE(absent, 0);
    }

    void atomicWriteIsPrivateDuringTheWrite()
    {
        QDir().mkpath(tokenFolder());
        const QString path = QDir(tokenFolder()).filePath(QStringLiteral("observed.json"));
        writeFile(path, "old token");
        QList<mode_t> seenModes;
        QList<QByteArray> targetDuringWrite;
        QList<QByteArray> temporaryContent;
        withUmask(0, [&] {
            PrivateFile::writeAtomically(
                path, "new token", [&](const QString& temporary, PrivateFile::Stage) {
                    seenModes.append(permissions(temporary));
                    temporaryContent.append(readFile(temporary));
                    targetDuringWrite.append(readFile(path));
                });
        });
        QCOMPARE(seenModes, (QList<mode_t>{0600, 0600}));
        QCOMPARE(temporaryContent, (QList<QByteArray>{QByteArray(), QByteArray("new token")}));
        QCOMPARE(targetDuringWrite, (QList<QByteArray>{"old token", "old token"}));
        QCOMPARE(readFile(path), QByteArray("new token"));
        QCOMPARE(permissions(path), mode_t(0600));
    }

    void failedAtomicWriteKeepsTheOldFileAndLeavesNoTemporary()
    {
        const QString folder = m_directory.filePath(QStringLiteral("blocked"));
        QDir().mkpath(folder + QStringLiteral("/target.json/occupied"));
        const QString path = folder + QStringLiteral("/target.json");
        QVERIFY_THROWS_EXCEPTION(FileSystemError, PrivateFile::writeAtomically(path, "x"));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("target.json")});
    }

    void fileStoreSaveFailsWhenTheFolderCannotBeMade()
    {
        const QString blocker = m_directory.filePath(QStringLiteral("plain-file"));
        writeFile(blocker, "not a folder");
        FileTokenStore store(blocker + QStringLiteral("/DebugAuth"), QStringLiteral("github-token.json"));
        try {
            store.save(fullToken);
            QFAIL("the save should have failed");
        } catch (const FileSystemError& error) {
            QVERIFY2(error.errorDescription().contains(QStringLiteral("Could not create the folder")),
                qPrintable(error.errorDescription()));
        }
    }

    // Keychain store.

    void keychainAbsentSlot()
    {
        REQUIRE_SECRET_SERVICE();
        KeychainTokenStore store(m_service, QStringLiteral("never-written"));
        QCOMPARE(store.load(), std::nullopt);
        store.clear();
        QCOMPARE(KeychainTokenStore(m_service, QStringLiteral("never-written")).load(), std::nullopt);
    }

    void keychainSaveLoadUpdateClear()
    {
        REQUIRE_SECRET_SERVICE();
        KeychainTokenStore store(m_service, QStringLiteral("github"));
        store.save(fullToken);
        QCOMPARE(KeychainTokenStore(m_service, QStringLiteral("github")).load(),
            std::optional<AuthToken>(fullToken));
        store.save(minimalToken);
        QCOMPARE(store.load(), std::optional<AuthToken>(minimalToken));
        QCOMPARE(KeychainTokenStore(m_service, QStringLiteral("github")).load(),
            std::optional<AuthToken>(minimalToken));
        // The other account of the same service is a slot of its own.
        QCOMPARE(KeychainTokenStore(m_service, QStringLiteral("slack")).load(), std::nullopt);
        store.clear();
        QCOMPARE(store.load(), std::nullopt);
        QCOMPARE(KeychainTokenStore(m_service, QStringLiteral("github")).load(), std::nullopt);
    }

    void keychainItemThatIsNoTokenFailsWithTheReadersError()
    {
        REQUIRE_SECRET_SERVICE();
        QVERIFY(plantSecret(m_service, QStringLiteral("garbage"), "not json at all"));
        KeychainTokenStore store(m_service, QStringLiteral("garbage"));
        QVERIFY_THROWS_EXCEPTION(DecodingError, store.load());
        // A failed load is not remembered: once the item is fixed the store reads it.
        store.save(minimalToken);
        QCOMPARE(KeychainTokenStore(m_service, QStringLiteral("garbage")).load(),
            std::optional<AuthToken>(minimalToken));
    }

    void keychainKeepsAWriteThroughCopyAfterTheFirstLoad()
    {
        REQUIRE_SECRET_SERVICE();
        KeychainTokenStore store(m_service, QStringLiteral("cached"));
        store.save(fullToken);
        const KeychainTokenStore copy = store;
        // Changed behind the store's back: the store answers from memory, a new store from
        // the keyring.
        QVERIFY(plantSecret(m_service, QStringLiteral("cached"), serializeJson(minimalToken.toJson())));
        QCOMPARE(store.load(), std::optional<AuthToken>(fullToken));
        QCOMPARE(KeychainTokenStore(m_service, QStringLiteral("cached")).load(),
            std::optional<AuthToken>(minimalToken));
        // Copies share the memory, so a clear through one is seen by the other.
        KeychainTokenStore(copy).clear();
        QCOMPARE(store.load(), std::nullopt);
        QCOMPARE(KeychainTokenStore(m_service, QStringLiteral("cached")).load(), std::nullopt);
    }

    // A locked item is a failed read, not an empty slot: the store neither answers "nothing
    // stored" nor keeps that answer, so the token is read once the keyring is unlocked.
    void keychainLockedItemFailsUntilUnlocked()
    {
        REQUIRE_SECRET_SERVICE();
        PrivateKeyringCollection collection;
        QVERIFY2(!collection.path().isEmpty(), qPrintable(collection.failure()));
        QVERIFY2(collection.store(m_service, QStringLiteral("locked"), serializeJson(fullToken.toJson())),
            qPrintable(collection.failure()));
        QVERIFY2(collection.lock(), qPrintable(collection.failure()));

        KeychainTokenStore store(m_service, QStringLiteral("locked"));
        for (int read = 0; read < 2; ++read) {
            try {
                store.load();
                QFAIL("a locked item should not read as a stored or a missing token");
            } catch (const TokenStoreError& error) {
                QCOMPARE(error.kind(), TokenStoreError::Kind::keychainStatus);
                QVERIFY2(!error.detail().isEmpty(), qPrintable(error.errorDescription()));
            }
        }

        QVERIFY2(collection.unlock(), qPrintable(collection.failure()));
        QCOMPARE(store.load(), std::optional<AuthToken>(fullToken));
    }

    // A read started in the background leaves the caller at once, however long the keyring
    // takes, and what it finds answers the loads that follow without asking the keyring again.
    void keychainReadsInTheBackground()
    {
        REQUIRE_SECRET_SERVICE();
        KeychainTokenStore(m_service, QStringLiteral("background")).save(fullToken);
        KeychainTokenStore store(m_service, QStringLiteral("background"));
        QVERIFY(!store.isReading());
        {
            PausedSecretService paused;
            QVERIFY2(paused.isPaused(), qPrintable(paused.failure()));
            store.startReading();
            QVERIFY(store.isReading());
            // The event loop turns while the keyring does not answer.
            QTest::qWait(200);
            QVERIFY(store.isReading());
            QVERIFY(!store.reading().isFinished());
            // A second start while the read runs starts nothing more.
            store.startReading();
        }
        QTRY_VERIFY(store.reading().isFinished());
        QVERIFY(!store.isReading());
        QVERIFY(!store.lastReadFailure());
        // Remembered: a change behind the store's back is not read again.
        QVERIFY(plantSecret(m_service, QStringLiteral("background"), serializeJson(minimalToken.toJson())));
        QCOMPARE(store.load(), std::optional<AuthToken>(fullToken));
        // A slot known already is not read again.
        store.startReading();
        QVERIFY(!store.isReading());
    }

    // A load while the read runs waits for that read instead of asking the keyring a second time;
    // a save made meanwhile wins over whatever the read finds.
    void keychainLoadAndSaveDuringABackgroundRead_data()
    {
        QTest::addColumn<bool>("saveDuringRead");
        QTest::newRow("load waits for the read") << false;
        QTest::newRow("save wins over the read") << true;
    }
    void keychainLoadAndSaveDuringABackgroundRead()
    {
        QFETCH(bool, saveDuringRead);
        REQUIRE_SECRET_SERVICE();
        KeychainTokenStore(m_service, QStringLiteral("raced")).save(fullToken);
        KeychainTokenStore store(m_service, QStringLiteral("raced"));
        PausedSecretService paused;
        QVERIFY2(paused.isPaused(), qPrintable(paused.failure()));
        store.startReading();
        // The keyring answers again a little later, while this thread waits in the store.
        std::thread resumer([&paused] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            paused.resume();
        });
        std::optional<AuthToken> loaded;
        if (saveDuringRead) {
            store.save(minimalToken);
        } else {
            loaded = store.load();
        }
        resumer.join();
        if (saveDuringRead) {
            QTRY_VERIFY(store.reading().isFinished());
            QCOMPARE(store.load(), std::optional<AuthToken>(minimalToken));
            QCOMPARE(KeychainTokenStore(m_service, QStringLiteral("raced")).load(),
                std::optional<AuthToken>(minimalToken));
        } else {
            QVERIFY(store.reading().isFinished());
            QCOMPARE(loaded, std::optional<AuthToken>(fullToken));
        }
        QVERIFY(!store.isReading());
        QVERIFY(!store.lastReadFailure());
    }

    // A background read of a locked item fails and says why until a read finds the slot; the
    // failure is not taken for an empty slot, and a read once the keyring is unlocked clears it.
    void keychainBackgroundReadOfALockedItemFailsUntilUnlocked()
    {
        REQUIRE_SECRET_SERVICE();
        PrivateKeyringCollection collection;
        QVERIFY2(!collection.path().isEmpty(), qPrintable(collection.failure()));
        QVERIFY2(collection.store(
                     m_service, QStringLiteral("locked-background"), serializeJson(fullToken.toJson())),
            qPrintable(collection.failure()));
        QVERIFY2(collection.lock(), qPrintable(collection.failure()));

        KeychainTokenStore store(m_service, QStringLiteral("locked-background"));
        for (int read = 0; read < 2; ++read) {
            const QString failure = testing::checkBackgroundReadFails(store);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        }

        QVERIFY2(collection.unlock(), qPrintable(collection.failure()));
        store.startReading();
        QTRY_VERIFY(store.reading().isFinished());
        QVERIFY(!store.lastReadFailure());
        QCOMPARE(store.load(), std::optional<AuthToken>(fullToken));
    }

    void cleanupTestCase()
    {
        QString reason;
        if (!secretServiceReachable(&reason)) {
            return;
        }
        for (const char* account : {"probe", "github", "garbage", "cached", "background", "raced"}) {
            KeychainTokenStore(m_service, QString::fromLatin1(account)).clear();
        }
    }
};

// The keyring store's first read of a locked item makes libsecret's unlock prompt, and GIO keeps a
// few bytes of it for good (see lsan.supp). The leak report names the prompt only when its stack
// is unwound in full; GLib is built without frame pointers, so the sanitizer's fast unwinding stops
// inside it and the suppression would not match.
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

int main(int argc, char** argv)
{
    if (argc == 5 && qstrcmp(argv[1], "--save-tokens") == 0) {
        QCoreApplication application(argc, argv);
        return saveRepeatedly(
            QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), QByteArray(argv[4]).toInt());
    }
    QCoreApplication application(argc, argv);
    TokenStoreTests tests;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tests, argc, argv);
}
#include "tst_token_stores.moc"
