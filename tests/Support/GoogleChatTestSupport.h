#pragma once

#include "Auth/TokenStore.h"
#include "GoogleChat/GoogleChatAPIClient.h"
#include "GoogleChat/GoogleChatAPIClientError.h"

#include <QObject>

#include <memory>
#include <optional>

namespace tarnwhistle::testing {

// A token slot in memory that counts what it was asked to do.
class MemoryTokenStore final : public TokenStore {
public:
    std::optional<AuthToken> token;
    int loads = 0;
    int saves = 0;

    std::optional<AuthToken> load() override
    {
        ++loads;
        return token;
    }
    void save(const AuthToken& newToken) override
    {
        ++saves;
        token = newToken;
    }
    void clear() override { token.reset(); }
};

// A stand-in for the Google token endpoint: hands out the next token (or throws the set
// failure), and while held, keeps every refresh waiting until release() is called.
class ScriptedTokenRefresher final : public QObject, public GoogleChatTokenRefreshing {
    Q_OBJECT

public:
    AuthToken next;
    std::optional<GoogleChatAPIClientError> failure;
    bool held = false;
    int calls = 0;
    QList<AuthToken> received;

    QCoro::Task<AuthToken> refreshToken(AuthToken token, GoogleChatAuthSettings settings) override;
    void release();

signals:
    void released();
};

} // namespace tarnwhistle::testing
