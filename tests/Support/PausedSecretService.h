#pragma once

#include "Auth/KeychainSchema.h"

#include <QString>

#include <signal.h>
#include <sys/types.h>

namespace tarnwhistle::testing {

// Holds the process that serves the Secret Service on the session bus still (SIGSTOP) until
// `resume()` or the guard's end, so that a test sees what happens while the keyring takes its
// time to answer: every call to it waits, as for a slow or hung service. Only for the private
// bus and keyring that scripts/test starts for the tests.
class PausedSecretService {
public:
    PausedSecretService()
    {
        const pid_t owner = ownerProcess();
        if (owner > 0 && ::kill(owner, SIGSTOP) == 0) {
            m_pid = owner;
        }
    }
    ~PausedSecretService() { resume(); }
    PausedSecretService(const PausedSecretService&) = delete;
    PausedSecretService& operator=(const PausedSecretService&) = delete;

    bool isPaused() const { return m_pid > 0; }
    const QString& failure() const { return m_failure; }

    void resume()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGCONT);
            m_pid = 0;
        }
    }

private:
    pid_t ownerProcess()
    {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus == nullptr) {
            m_failure = QString::fromUtf8(error->message);
            g_error_free(error);
            return 0;
        }
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "GetConnectionUnixProcessID",
            g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
            -1, nullptr, &error);
        g_object_unref(bus);
        if (reply == nullptr) {
            m_failure = QString::fromUtf8(error->message);
            g_error_free(error);
            return 0;
        }
        guint32 pid = 0;
        g_variant_get(reply, "(u)", &pid);
        g_variant_unref(reply);
        return static_cast<pid_t>(pid);
    }

    pid_t m_pid = 0;
    QString m_failure;
};

} // namespace tarnwhistle::testing
