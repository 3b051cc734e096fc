#include "KeychainTokenStore.h"

#include "KeychainSchema.h"

#include <QPromise>
#include <QThreadPool>

namespace tarnwhistle {

namespace {

[[noreturn]] void throwKeychainError(GError* error)
{
    const qint32 status = error->code;
    const QString detail = QString::fromUtf8(error->message);
    g_error_free(error);
    throw TokenStoreError::keychainStatus(status, detail);
}

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct PathsFree {
    void operator()(gchar** paths) const { g_strfreev(paths); }
};
using Paths = std::unique_ptr<gchar*, PathsFree>;

const gchar* firstPath(const Paths& paths)
{
    return paths && paths.get()[0] != nullptr ? paths.get()[0] : nullptr;
}

[[noreturn]] void throwLocked()
{
    throw TokenStoreError::keychainStatus(SECRET_ERROR_IS_LOCKED, QStringLiteral("The keyring is locked."));
}

// The attributes are passed as a hash table so the texts stay alive for the call.
struct Attributes {
    QByteArray service;
    QByteArray account;
    GHashTable* table = nullptr;

    Attributes(const QString& serviceName, const QString& accountName)
        : service(serviceName.toUtf8())
        , account(accountName.toUtf8())
        , table(g_hash_table_new(g_str_hash, g_str_equal))
    {
        g_hash_table_insert(table, const_cast<char*>(keychainServiceAttribute), service.data());
        g_hash_table_insert(table, const_cast<char*>(keychainAccountAttribute), account.data());
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

using SecretServicePointer = std::unique_ptr<SecretService, ObjectUnref>;

SecretServicePointer openSecretService()
{
    GError* error = nullptr;
    SecretServicePointer service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    if (error != nullptr) {
        throwKeychainError(error);
    }
    return service;
}

// The items of one slot, those the keyring has unlocked and those it keeps locked.
struct ItemPaths {
    Paths unlocked;
    Paths locked;
};

ItemPaths searchItemPaths(SecretService* service, const Attributes& attributes)
{
    GError* error = nullptr;
    gchar** unlockedPaths = nullptr;
    gchar** lockedPaths = nullptr;
    secret_service_search_for_dbus_paths_sync(
        service, keychainTokenSchema(), attributes.table, nullptr, &unlockedPaths, &lockedPaths, &error);
    ItemPaths paths{Paths(unlockedPaths), Paths(lockedPaths)};
    if (error != nullptr) {
        throwKeychainError(error);
    }
    return paths;
}

// Asks the desktop to unlock the item at `path`, which can show a prompt; the paths it unlocked,
// none when the user refused.
Paths unlockItem(SecretService* service, const gchar* path)
{
    const gchar* toUnlock[] = {path, nullptr};
    gchar** unlockedByUser = nullptr;
    GError* error = nullptr;
    secret_service_unlock_dbus_paths_sync(service, toUnlock, nullptr, &unlockedByUser, &error);
    Paths unlocked(unlockedByUser);
    if (error != nullptr) {
        throwKeychainError(error);
    }
    return unlocked;
}

AuthToken readStoredToken(SecretService* service, const gchar* path)
{
    GError* error = nullptr;
    SecretValue* value = secret_service_get_secret_for_dbus_path_sync(service, path, nullptr, &error);
    if (error != nullptr) {
        throwKeychainError(error);
    }
    if (value == nullptr) {
        throw TokenStoreError::decodingFailed();
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    const QByteArray data(bytes, static_cast<qsizetype>(length));
    secret_value_unref(value);
    return readJson<AuthToken>(data);
}

} // namespace

const SecretSchema* keychainTokenSchema()
{
    static const SecretSchema schema = {
        "org.freedesktop.Secret.Generic",
        SECRET_SCHEMA_NONE,
        {
            {keychainServiceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
            {keychainAccountAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

KeychainTokenStore::KeychainTokenStore(QString service, QString account)
    : m_service(std::move(service))
    , m_account(std::move(account))
    , m_memory(std::make_shared<Memory>())
{
}

std::optional<AuthToken> KeychainTokenStore::readSlot(
    const QString& serviceName, const QString& accountName, bool mayAskToUnlock)
{
    const SecretServicePointer service = openSecretService();
    const Attributes attributes(serviceName, accountName);
    const ItemPaths paths = searchItemPaths(service.get(), attributes);

    // A locked item is no missing one: its read fails, and is not remembered, so that a later
    // read finds the token once the keyring is unlocked.
    const gchar* path = firstPath(paths.unlocked);
    Paths unlockedNow;
    if (path == nullptr && firstPath(paths.locked) != nullptr) {
        if (!mayAskToUnlock) {
            throwLocked();
        }
        unlockedNow = unlockItem(service.get(), firstPath(paths.locked));
        path = firstPath(unlockedNow);
        if (path == nullptr) {
            throwLocked();
        }
    }

    std::optional<AuthToken> token;
    if (path != nullptr) {
        token = readStoredToken(service.get(), path);
    }
    return token;
}

void KeychainTokenStore::remember(Memory& memory, quint64 writesBefore, const std::optional<AuthToken>& token)
{
    // A save or clear since the read began knows better than the read.
    if (memory.writes != writesBefore) {
        return;
    }
    memory.isLoaded = true;
    memory.token = token;
    memory.lastReadFailure = nullptr;
}

std::optional<AuthToken> KeychainTokenStore::load()
{
    std::unique_lock lock(m_memory->mutex);
    if (m_memory->readRuns() && !m_memory->isLoaded) {
        // The read under way answers this load too: the keyring is not asked twice.
        QFuture<void> running = m_memory->reading;
        lock.unlock();
        running.waitForFinished();
        lock.lock();
        if (!m_memory->isLoaded && m_memory->lastReadFailure) {
            std::rethrow_exception(m_memory->lastReadFailure);
        }
    }
    if (m_memory->isLoaded) {
        return m_memory->token;
    }
    // Only a slot's first read may ask the desktop to unlock the keyring, which can show a prompt:
    // a user who dismissed it is not asked again by every later read.
    const bool mayAskToUnlock = !m_memory->askedToUnlock;
    m_memory->askedToUnlock = true;
    const quint64 writesBefore = m_memory->writes;
    lock.unlock();

    const std::optional<AuthToken> token = readSlot(m_service, m_account, mayAskToUnlock);
    lock.lock();
    remember(*m_memory, writesBefore, token);
    return m_memory->isLoaded ? m_memory->token : token;
}

namespace {

// The thread the keyring stores read on. One thread reads the slots one after the other, so the
// first read opens the Secret Service's session and the others reuse it. It is never destroyed,
// so that a program that ends during a read does not wait for the keyring to answer.
QThreadPool& readingThread()
{
    static QThreadPool* const pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(1);
        made->setObjectName(QStringLiteral("keyring reads"));
        return made;
    }();
    return *pool;
}

} // namespace

void KeychainTokenStore::startReading()
{
    const std::lock_guard lock(m_memory->mutex);
    if (m_memory->isLoaded || m_memory->readRuns()) {
        return;
    }
    const bool mayAskToUnlock = !m_memory->askedToUnlock;
    m_memory->askedToUnlock = true;
    const quint64 writesBefore = m_memory->writes;
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    m_memory->reading = promise->future();
    readingThread().start(
        [memory = m_memory, service = m_service, account = m_account, mayAskToUnlock, writesBefore, promise] {
            std::optional<AuthToken> token;
            std::exception_ptr failure;
            try {
                token = readSlot(service, account, mayAskToUnlock);
            } catch (...) {
                failure = std::current_exception();
            }
            const std::lock_guard lock(memory->mutex);
            if (failure) {
                if (memory->writes == writesBefore) {
                    memory->lastReadFailure = failure;
                }
            } else {
                remember(*memory, writesBefore, token);
            }
            // Nothing continues the future on this thread: its watchers hear of it through their
            // own event loops, and a load that waits for it takes the mutex only once it is free.
            promise->finish();
        });
}

void KeychainTokenStore::keyringOwnerChanged()
{
    // A call that holds the old connection still ends with it; the next one makes a new one.
    secret_service_disconnect();
}

bool KeychainTokenStore::isReading() const
{
    const std::lock_guard lock(m_memory->mutex);
    // A save or clear made during the read answers the loads already.
    return m_memory->readRuns() && !m_memory->isLoaded;
}

QFuture<void> KeychainTokenStore::reading() const
{
    const std::lock_guard lock(m_memory->mutex);
    return m_memory->reading;
}

std::exception_ptr KeychainTokenStore::lastReadFailure() const
{
    const std::lock_guard lock(m_memory->mutex);
    return m_memory->lastReadFailure;
}

void KeychainTokenStore::save(const AuthToken& token)
{
    const QByteArray data = serializeJson(token.toJson());
    const Attributes attributes(m_service, m_account);
    const QByteArray label = QStringLiteral("%1 (%2)").arg(m_service, m_account).toUtf8();
    SecretValue* value = secret_value_new(data.constData(), data.size(), "application/json");
    GError* error = nullptr;
    // An item with the same attributes is replaced, so a second save updates the first.
    secret_password_storev_binary_sync(keychainTokenSchema(), attributes.table, SECRET_COLLECTION_DEFAULT,
        label.constData(), value, nullptr, &error);
    secret_value_unref(value);
    if (error != nullptr) {
        throwKeychainError(error);
    }
    const std::lock_guard lock(m_memory->mutex);
    ++m_memory->writes;
    m_memory->isLoaded = true;
    m_memory->token = token;
    m_memory->lastReadFailure = nullptr;
}

void KeychainTokenStore::clear()
{
    const Attributes attributes(m_service, m_account);
    GError* error = nullptr;
    // FALSE without an error means there was nothing to remove, which is fine.
    secret_password_clearv_sync(keychainTokenSchema(), attributes.table, nullptr, &error);
    if (error != nullptr) {
        throwKeychainError(error);
    }
    const std::lock_guard lock(m_memory->mutex);
    ++m_memory->writes;
    m_memory->isLoaded = true;
    m_memory->token.reset();
    m_memory->lastReadFailure = nullptr;
}

} // namespace tarnwhistle
