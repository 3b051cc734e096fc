#pragma once

#include "Auth/AuthToken.h"
#include "Auth/TokenStore.h"
#include "Foundation/SharedFlight.h"
#include "Models/GoogleChatSettings.h"

#include <QCoroTask>

namespace tarnwhistle {

// Renews an expired or rejected Google token; the Google sign-in does it with the refresh-token
// grant. It returns the new token and does not store it.
class GoogleChatTokenRefreshing {
public:
    virtual ~GoogleChatTokenRefreshing() = default;
    virtual QCoro::Task<AuthToken> refreshToken(AuthToken token, GoogleChatAuthSettings settings) = 0;
};

// Runs at most one token refresh at a time for its client: callers that arrive while one runs
// wait for that same refresh and get its token or its failure. The refreshed token is saved
// before any caller receives it, and the refresh goes on when a waiting caller gives up.
class GoogleChatTokenRefreshCoordinator {
public:
    // `tokenStore` and `authenticator` must outlive the refresh.
    QCoro::Task<AuthToken> refresh(AuthToken current, GoogleChatAuthSettings settings, TokenStore* tokenStore,
        GoogleChatTokenRefreshing* authenticator);

    bool isRefreshing() const { return m_flight.isRunning(); }

private:
    SharedFlight<AuthToken> m_flight;
};

} // namespace tarnwhistle
