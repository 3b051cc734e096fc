#pragma once

#include "Auth/TokenStore.h"

#include <QFuture>
#include <QString>

#include <exception>
#include <memory>
#include <mutex>

namespace tarnwhistle {

// A token in one item of the Secret Service (the desktop keyring), found by the attributes
// "service" and "account".
//
// After its first successful load the store keeps the token in memory and writes every save
// and clear through to the keyring, so the clients' many token reads do not each cross D-Bus.
// Copies of a store share that memory; a separate store for the same slot does not see this
// store's later saves until it is made anew, so everything that uses one slot should hold the
// same store.
//
// A slot that cannot be read (the Secret Service does not answer, or the item is locked) fails
// its load, and the next load asks the keyring again; only a slot read is remembered, whether it
// held a token or nothing.
//
// `startReading()` reads the slot on the stores' own worker thread, one slot after the other, so
// that a program can start without waiting on the keyring; a `load()` while that read runs waits
// for it rather than asking again, and a save or clear made meanwhile wins over what it finds.
// The memory is shared with that thread and guarded by a mutex; everything else about a store
// belongs to the thread that made it.
class KeychainTokenStore final : public TokenStore {
public:
    KeychainTokenStore(QString service, QString account);

    const QString& service() const { return m_service; }
    const QString& account() const { return m_account; }

    std::optional<AuthToken> load() override;
    void save(const AuthToken& token) override;
    void clear() override;

    void startReading() override;
    bool isReading() const override;
    QFuture<void> reading() const override;
    std::exception_ptr lastReadFailure() const override;

    // Another process serves the keyring now, or none does. libsecret shares one connection to
    // the keyring across the program, addressed to the process that served it when it was made;
    // it would follow the service to its next process only through the main context of the
    // thread that made it, which the reading thread never runs. Until it is made anew on the next
    // call, every call on it would fail.
    static void keyringOwnerChanged();

private:
    struct Memory {
        std::mutex mutex;
        bool isLoaded = false;
        std::optional<AuthToken> token;
        bool askedToUnlock = false;
        // Counts the saves and clears, so that a read begun before one does not undo it.
        quint64 writes = 0;
        // The read begun by `startReading()` runs until this future finishes. The reading thread
        // finishes it under the mutex, together with keeping what the read found, so that nobody
        // who holds the mutex sees the one without the other.
        QFuture<void> reading = QtFuture::makeReadyFuture();
        std::exception_ptr lastReadFailure;

        bool readRuns() const { return !reading.isFinished(); }
    };

    // Asks the keyring for the slot; throws when it cannot be read.
    static std::optional<AuthToken> readSlot(
        const QString& service, const QString& account, bool mayAskToUnlock);
    // Keeps what a read found, unless the slot was written since the read began.
    static void remember(Memory& memory, quint64 writesBefore, const std::optional<AuthToken>& token);

    QString m_service;
    QString m_account;
    std::shared_ptr<Memory> m_memory;
};

} // namespace tarnwhistle
