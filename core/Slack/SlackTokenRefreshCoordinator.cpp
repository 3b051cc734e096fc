/*
 * Passes each renewal through one shared flight, which checks the refresh token's own expiry, asks
 * the authenticator for a new token and stores it before returning it.
 */
#include "SlackTokenRefreshCoordinator.h"

#include "Slack/SlackAPIClientError.h"
#include "Slack/SlackOAuthAuthenticator.h"

namespace tarnwhistle {

QCoro::Task<AuthToken> SlackTokenRefreshCoordinator::refresh(AuthToken current, SlackAuthSettings settings,
    TokenStore& tokenStore, SlackOAuthAuthenticator& authenticator, const Clock& clock)
{
    // Token and settings are captured by value because the renewal can outlast the call that
    // started it; the pointers rely on their targets living on.
    return m_flight.run([current = std::move(current), settings = std::move(settings), store = &tokenStore,
                            auth = &authenticator,
                            clockPtr = &clock] { return renew(current, settings, store, auth, clockPtr); });
}

QCoro::Task<AuthToken> SlackTokenRefreshCoordinator::renew(AuthToken current, SlackAuthSettings settings,
    TokenStore* tokenStore, SlackOAuthAuthenticator* authenticator, const Clock* clock)
{
    // A token expiring in 60 seconds is refused, one in 61 goes on; without an expiry the check is
    // skipped.
    if (current.refreshTokenExpiresAt
        && *current.refreshTokenExpiresAt <= clock->now() + refreshTokenExpiryMargin) {
        throw SlackAPIClientError(SlackAPIClientError::Kind::expiredTokenNeedsReconnect);
    }
    const AuthToken renewed = co_await authenticator->refreshToken(current, settings);
    // Stored before anybody uses it; when storing fails the renewal counts as failed.
    tokenStore->save(renewed);
    co_return renewed;
}

} // namespace tarnwhistle
