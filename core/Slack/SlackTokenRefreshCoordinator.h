#pragma once

#include "Auth/AuthToken.h"
#include "Auth/TokenStore.h"
#include "Foundation/Clock.h"
#include "Foundation/SharedFlight.h"
#include "Models/SlackSettings.h"

#include <QCoroTask>

namespace tarnwhistle {

class SlackOAuthAuthenticator;

// Lets the concurrent callers of one Slack client share a single token renewal: the first
// caller starts it, later callers wait for the same result. The renewal runs as a task of its
// own, so a caller that gives up does not stop it, and it stores the new token before any
// caller receives it.
class SlackTokenRefreshCoordinator {
public:
    // The renewed token, or the renewal's failure. `tokenStore`, `authenticator` and `clock`
    // must outlive the renewal (the client owns or borrows them for its whole life).
    QCoro::Task<AuthToken> refresh(AuthToken current, SlackAuthSettings settings, TokenStore& tokenStore,
        SlackOAuthAuthenticator& authenticator, const Clock& clock);

    bool isRefreshing() const { return m_flight.isRunning(); }

    // A renewal fails without asking Slack when the refresh token itself runs out within this
    // many seconds.
    static constexpr double refreshTokenExpiryMargin = 60;

private:
    static QCoro::Task<AuthToken> renew(AuthToken current, SlackAuthSettings settings, TokenStore* tokenStore,
        SlackOAuthAuthenticator* authenticator, const Clock* clock);

    SharedFlight<AuthToken> m_flight;
};

} // namespace tarnwhistle
