/*
 * Connects to the Secret Service with libsecret, has the daemon make a collection under a fixed
 * password and keeps its D-Bus path, on which storing, locking and unlocking then work. Creation
 * and unlocking go through the daemon's own interface, the rest through libsecret calls. Errors
 * end up in one place that keeps their text and turns them into a false or null result. The
 * constructor reports nothing itself, so the path has to be checked before the other calls are
 * used.
 */
#pragma once

#include <QByteArray>
#include <QString>

#include "Auth/KeychainSchema.h"

namespace tarnwhistle::testing {

// A collection of the test's own in the session keyring, made and unlocked with a password through
// the keyring daemon's interface for scripts, so it can be locked and unlocked without a prompt
// and without touching the login collection that other tests read meanwhile.
class PrivateKeyringCollection {
public:
    PrivateKeyringCollection()
    {
        GError* error = nullptr;
        m_service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        // Without a service there is nothing to call: the path stays empty, and the destructor
        // then skips both of its steps.
        if (!take(error)) {
            return;
        }
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
            g_variant_new_string("tarnwhistle test"));
        GVariant* result = callDaemon(
            "CreateWithMasterPassword", g_variant_new("(a{sv}@(oayays))", &properties, masterPassword()));
        if (result != nullptr) {
            const gchar* path = nullptr;
            // "&o" lends a pointer into `result`, so the path is copied into m_path before
            // `result` is released.
            g_variant_get(result, "(&o)", &path);
            m_path = path;
            g_variant_unref(result);
        }
    }
    ~PrivateKeyringCollection()
    {
        // An empty path means that no collection was made, so there is none to delete.
        if (!m_path.isEmpty()) {
            GError* error = nullptr;
            SecretCollection* collection = secret_collection_new_for_dbus_path_sync(
                m_service, m_path.constData(), SECRET_COLLECTION_NONE, nullptr, &error);
            if (take(error)) {
                secret_collection_delete_sync(collection, nullptr, &error);
                take(error);
                g_object_unref(collection);
            }
        }
        // Released last, because deleting the collection above still goes through this service.
        if (m_service != nullptr) {
            g_object_unref(m_service);
        }
    }
    // A copy would delete the same collection and release the same service reference a second
    // time.
    PrivateKeyringCollection(const PrivateKeyringCollection&) = delete;
    PrivateKeyringCollection& operator=(const PrivateKeyringCollection&) = delete;

    // Empty when the collection could not be made; the reason is in `failure`.
    const QByteArray& path() const { return m_path; }
    const QString& failure() const { return m_failure; }

    bool store(const QString& service, const QString& account, const QByteArray& secret)
    {
        GError* error = nullptr;
        const QByteArray serviceName = service.toUtf8();
        const QByteArray accountName = account.toUtf8();
        // The attributes are name and value pairs ended by the null pointer. `secret` is passed as
        // a C string, so it ends at its first zero byte.
        secret_password_store_sync(keychainTokenSchema(), m_path.constData(), "planted", secret.constData(),
            nullptr, &error, keychainServiceAttribute, serviceName.constData(), keychainAccountAttribute,
            accountName.constData(), nullptr);
        return take(error);
    }
    bool lock()
    {
        GError* error = nullptr;
        const gchar* paths[] = {m_path.constData(), nullptr};
        gchar** locked = nullptr;
        // The result depends on the error alone, not on how many collections the call reports as
        // locked.
        secret_service_lock_dbus_paths_sync(m_service, paths, nullptr, &locked, &error);
        g_strfreev(locked);
        return take(error);
    }
    bool unlock()
    {
        GVariant* result = callDaemon(
            "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", m_path.constData(), masterPassword()));
        if (result == nullptr) {
            return false;
        }
        g_variant_unref(result);
        return true;
    }

private:
    GVariant* masterPassword()
    {
        SecretValue* password = secret_value_new("collection password", -1, "text/plain");
        // Encoded for the session that the constructor opened with the service, so m_service must
        // be set.
        GVariant* encoded = secret_service_encode_dbus_secret(m_service, password);
        secret_value_unref(password);
        return encoded;
    }
    GVariant* callDaemon(const char* method, GVariant* arguments)
    {
        GError* error = nullptr;
        // GDBusProxy splits a dotted method name at its last dot, so the call reaches this
        // interface on the service's object instead of the proxy's own interface.
        const QByteArray name
            = QByteArray("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface.") + method;
        GVariant* result = g_dbus_proxy_call_sync(G_DBUS_PROXY(m_service), name.constData(), arguments,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        // The caller owns a result that is not null and must release it.
        return take(error) ? result : nullptr;
    }
    // False, with the reason kept, when `error` is set.
    bool take(GError* error)
    {
        if (error == nullptr) {
            return true;
        }
        // The text is copied before the error is freed. A later success doesn't clear it, so
        // `failure` gives the latest error, not the state of the last call.
        m_failure = QString::fromUtf8(error->message);
        g_error_free(error);
        return false;
    }

    SecretService* m_service = nullptr;
    QByteArray m_path;
    QString m_failure;
};

} // namespace tarnwhistle::testing
