#pragma once

#include "Platform/KeyringWatching.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>

namespace tarnwhistle {

// The Secret Service of the session bus, which the keyring store reads through libsecret: it says
// so when the service starts (at login it may come up after this program) and when it reports a
// collection changed, which it does when a collection is unlocked or locked and when an item in
// it changes. Either costs at most one early read of each slot that did not answer.
class SecretServiceWatcher final : public KeyringWatching {
    Q_OBJECT

public:
    explicit SecretServiceWatcher(
        QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

private slots:
    // Which collection changed does not matter: any of them may hold a slot.
    void collectionChanged();

private:
    QDBusServiceWatcher m_service;
};

} // namespace tarnwhistle
