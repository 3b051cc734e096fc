#include "Linux/SecretServiceWatcher.h"

#include "Auth/KeychainTokenStore.h"
#include "Platform/AppLogging.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace tarnwhistle {

namespace {

const QString secretService = QStringLiteral("org.freedesktop.secrets");
const QString secretServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString secretServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");

} // namespace

SecretServiceWatcher::SecretServiceWatcher(QDBusConnection bus, QObject* parent)
    : KeyringWatching(parent)
    , m_bus(bus)
    , m_service(secretService, bus, QDBusServiceWatcher::WatchForOwnerChange)
{
    // Qt says of a name that comes or goes that it was registered or unregistered as well; only
    // this signal is heard, so that each change is handled once.
    connect(&m_service, &QDBusServiceWatcher::serviceOwnerChanged, this,
        [this](const QString&, const QString&, const QString& newOwner) {
            if (newOwner.isEmpty()) {
                ownerLeft();
            } else {
                servedByANewOwner();
            }
        });
    // Followed by name, so the signal is heard from whichever process owns the service, now or
    // after it starts.
    if (!bus.connect(secretService, secretServicePath, secretServiceInterface,
            QStringLiteral("CollectionChanged"), this, SLOT(collectionChanged()))) {
        qCDebug(lcApp) << "following the keyring's collections failed:" << bus.lastError().message();
    }
    askWhetherServed();
}

void SecretServiceWatcher::collectionChanged()
{
    emit keyringMayHaveChanged();
}

void SecretServiceWatcher::servedByANewOwner()
{
    ++m_ownerChanges;
    // Before anything reads the slots again.
    KeychainTokenStore::keyringOwnerChanged();
    setKeyringAbsent(false);
    emit keyringMayHaveChanged();
}

void SecretServiceWatcher::ownerLeft()
{
    ++m_ownerChanges;
    // The bus may start it again on the next call, which must then go to the name, not to the
    // process that has ended.
    KeychainTokenStore::keyringOwnerChanged();
    askWhetherServed();
}

void SecretServiceWatcher::askWhetherServed()
{
    QDBusConnectionInterface* busItself = m_bus.interface();
    if (busItself == nullptr) {
        return;
    }
    const quint64 asked = m_ownerChanges;
    auto* answer = new QDBusPendingCallWatcher(
        busItself->asyncCall(QStringLiteral("NameHasOwner"), secretService), this);
    connect(answer, &QDBusPendingCallWatcher::finished, this, [this, asked](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<bool> hasOwner = *call;
        if (asked != m_ownerChanges) {
            return;
        }
        if (hasOwner.isError()) {
            qCDebug(lcApp) << "asking whether the keyring has an owner failed:" << hasOwner.error().message();
            setKeyringAbsent(false);
            return;
        }
        if (hasOwner.value()) {
            setKeyringAbsent(false);
            return;
        }
        askWhetherActivatable(asked);
    });
}

void SecretServiceWatcher::askWhetherActivatable(quint64 asked)
{
    auto* answer = new QDBusPendingCallWatcher(
        m_bus.interface()->asyncCall(QStringLiteral("ListActivatableNames")), this);
    connect(answer, &QDBusPendingCallWatcher::finished, this, [this, asked](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QStringList> activatable = *call;
        if (asked != m_ownerChanges) {
            return;
        }
        if (activatable.isError()) {
            qCDebug(lcApp) << "asking whether the bus can start the keyring failed:"
                           << activatable.error().message();
            setKeyringAbsent(false);
            return;
        }
        setKeyringAbsent(!activatable.value().contains(secretService));
    });
}

} // namespace tarnwhistle
