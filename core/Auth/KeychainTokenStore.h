#pragma once

#include "Auth/TokenStore.h"

#include <QString>

#include <memory>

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
class KeychainTokenStore final : public TokenStore {
public:
    KeychainTokenStore(QString service, QString account);

    const QString& service() const { return m_service; }
    const QString& account() const { return m_account; }

    std::optional<AuthToken> load() override;
    void save(const AuthToken& token) override;
    void clear() override;

private:
    struct Memory {
        bool isLoaded = false;
        std::optional<AuthToken> token;
        bool askedToUnlock = false;
    };

    QString m_service;
    QString m_account;
    std::shared_ptr<Memory> m_memory;
};

} // namespace tarnwhistle
