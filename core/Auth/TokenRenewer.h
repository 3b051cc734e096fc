#pragma once

#include "Auth/AuthToken.h"

#include <QCoroTask>

namespace tarnwhistle {

// What a service's sign-in offers the token provider: a new token for an expired or rejected
// one, with the registration `Settings` of that service. The answer is not stored here; a
// failure is the error the service gives (a lost sign-in, a refused grant, a transport failure).
template <class Settings> class TokenRenewer {
public:
    virtual ~TokenRenewer() = default;

    // Runs to its end whoever waits for it: an abandoned renewal could leave the service
    // holding a new refresh token that nobody saved.
    virtual QCoro::Task<AuthToken> renewToken(AuthToken token, Settings settings) = 0;
};

} // namespace tarnwhistle
