#include "KeychainTokenStore.h"

// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

namespace tarnwhistle {

namespace {

// A generic item: the attributes alone identify it.
const SecretSchema* tokenSchema()
{
    static const SecretSchema schema = {
        "org.freedesktop.Secret.Generic",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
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

[[noreturn]] void throwKeychainError(GError* error)
{
    const qint32 status = error->code;
    const QString detail = QString::fromUtf8(error->message);
    g_error_free(error);
    throw TokenStoreError::keychainStatus(status, detail);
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
        g_hash_table_insert(table, const_cast<char*>("service"), service.data());
        g_hash_table_insert(table, const_cast<char*>("account"), account.data());
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

} // namespace

KeychainTokenStore::KeychainTokenStore(QString service, QString account)
    : m_service(std::move(service))
    , m_account(std::move(account))
    , m_memory(std::make_shared<Memory>())
{
}

std::optional<AuthToken> KeychainTokenStore::load()
{
    if (m_memory->isLoaded) {
        return m_memory->token;
    }
    const Attributes attributes(m_service, m_account);
    GError* error = nullptr;
    SecretValue* value
        = secret_password_lookupv_binary_sync(tokenSchema(), attributes.table, nullptr, &error);
    if (error != nullptr) {
        throwKeychainError(error);
    }
    std::optional<AuthToken> token;
    if (value != nullptr) {
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        const QByteArray data(bytes, static_cast<qsizetype>(length));
        secret_value_unref(value);
        token = readJson<AuthToken>(data);
    }
    m_memory->isLoaded = true;
    m_memory->token = token;
    return token;
}

void KeychainTokenStore::save(const AuthToken& token)
{
    const QByteArray data = serializeJson(token.toJson());
    const Attributes attributes(m_service, m_account);
    const QByteArray label = QStringLiteral("%1 (%2)").arg(m_service, m_account).toUtf8();
    SecretValue* value = secret_value_new(data.constData(), data.size(), "application/json");
    GError* error = nullptr;
    // An item with the same attributes is replaced, so a second save updates the first.
    secret_password_storev_binary_sync(tokenSchema(), attributes.table, SECRET_COLLECTION_DEFAULT,
        label.constData(), value, nullptr, &error);
    secret_value_unref(value);
    if (error != nullptr) {
        throwKeychainError(error);
    }
    m_memory->isLoaded = true;
    m_memory->token = token;
}

void KeychainTokenStore::clear()
{
    const Attributes attributes(m_service, m_account);
    GError* error = nullptr;
    // FALSE without an error means there was nothing to remove, which is fine.
    secret_password_clearv_sync(tokenSchema(), attributes.table, nullptr, &error);
    if (error != nullptr) {
        throwKeychainError(error);
    }
    m_memory->isLoaded = true;
    m_memory->token.reset();
}

} // namespace tarnwhistle
