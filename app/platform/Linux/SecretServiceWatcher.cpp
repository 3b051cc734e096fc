#include "Linux/SecretServiceWatcher.h"

#include "Platform/AppLogging.h"

#include <QDBusError>

namespace tarnwhistle {

namespace {

const QString secretService = QStringLiteral("org.freedesktop.secrets");
const QString secretServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString secretServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");

} // namespace

SecretServiceWatcher::SecretServiceWatcher(QDBusConnection bus, QObject* parent)
    : KeyringWatching(parent)
    , m_service(secretService, bus, QDBusServiceWatcher::WatchForRegistration)
{
    connect(
        &m_service, &QDBusServiceWatcher::serviceRegistered, this, &KeyringWatching::keyringMayHaveChanged);
    // Followed by name, so the signal is heard from whichever process owns the service, now or
    // after it starts.
    if (!bus.connect(secretService, secretServicePath, secretServiceInterface,
            QStringLiteral("CollectionChanged"), this, SLOT(collectionChanged()))) {
        qCDebug(lcApp) << "following the keyring's collections failed:" << bus.lastError().message();
    }
}

void SecretServiceWatcher::collectionChanged()
{
    emit keyringMayHaveChanged();
}

} // namespace tarnwhistle
