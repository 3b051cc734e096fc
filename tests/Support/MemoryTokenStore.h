#pragma once

#include "Auth/TokenStore.h"

#include <optional>

namespace tarnwhistle::testing {

// A keyring slot in memory that counts what it was asked to do; `failLoading`, `failSaving` and
// `failClearing` make reads, writes or erasing fail as a locked keyring would.
class MemoryTokenStore final : public TokenStore {
public:
    std::optional<AuthToken> token;
    int loads = 0;
    int saves = 0;
    bool failSaving = false;
    bool failLoading = false;
    bool failClearing = false;

    std::optional<AuthToken> load() override
    {
        ++loads;
        if (failLoading) {
            throw TokenStoreError::keychainStatus(-25308, QStringLiteral("the keyring is locked"));
        }
        return token;
    }
    void save(const AuthToken& newToken) override
    {
        if (failSaving) {
            throw TokenStoreError::keychainStatus(-25308, QStringLiteral("the keyring is locked"));
        }
        token = newToken;
        ++saves;
    }
    void clear() override
    {
        if (failClearing) {
            throw TokenStoreError::keychainStatus(-25308, QStringLiteral("the keyring is locked"));
        }
        token.reset();
    }
};

} // namespace tarnwhistle::testing
