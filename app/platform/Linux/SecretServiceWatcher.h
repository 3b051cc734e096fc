#pragma once

#include "Platform/KeyringWatching.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>

namespace tarnwhistle {

// The Secret Service of the session bus, which the keyring store reads through libsecret: it says
// so when the service starts (at login it may come up after this program) and when it reports a
// collection changed, which it does when a collection is unlocked or locked and when an item in
// it changes. Either costs at most one early read of each slot that did not answer.
//
// It follows whether the bus has the service at all: a process that owns its name, or a service
// the bus would start on the first call to it. The bus is asked without waiting for its answer, at
// the start and whenever the owner leaves; until it answers, or when it cannot, the service counts
// as possibly there. Whenever the owner changes, the keyring store makes its connection anew; a
// name that passes straight from one process to another is announced as one that comes up.
class SecretServiceWatcher final : public KeyringWatching {
    Q_OBJECT

public:
    explicit SecretServiceWatcher(
        QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

private slots:
    // Which collection changed does not matter: any of them may hold a slot.
    void collectionChanged();

private:
    // A process serves the name now: it came up, or it took the name straight over from the one
    // that had it, as one waiting in line does when that one leaves, or one that replaces it.
    void servedByANewOwner();
    void ownerLeft();
    // Asks the bus whether the service has an owner and, when it has none, whether the bus can
    // start one; an answer that a later change of owner overtook is dropped.
    void askWhetherServed();
    void askWhetherActivatable(quint64 asked);

    QDBusConnection m_bus;
    QDBusServiceWatcher m_service;
    // Counts the changes of owner, by which an answer is known to be out of date.
    quint64 m_ownerChanges = 0;
};

} // namespace tarnwhistle
