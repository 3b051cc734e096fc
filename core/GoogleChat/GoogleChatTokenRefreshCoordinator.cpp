#include "GoogleChat/GoogleChatTokenRefreshCoordinator.h"

namespace tarnwhistle {

namespace {

QCoro::Task<AuthToken> renew(AuthToken current, GoogleChatAuthSettings settings, TokenStore* tokenStore,
    GoogleChatTokenRefreshing* authenticator)
{
    const AuthToken token = co_await authenticator->refreshToken(current, settings);
    // Saved before anyone receives it, so a request never runs on a token the store lacks.
    tokenStore->save(token);
    co_return token;
}

} // namespace

QCoro::Task<AuthToken> GoogleChatTokenRefreshCoordinator::refresh(AuthToken current,
    GoogleChatAuthSettings settings, TokenStore* tokenStore, GoogleChatTokenRefreshing* authenticator)
{
    return m_flight.run([current = std::move(current), settings = std::move(settings), tokenStore,
                            authenticator] { return renew(current, settings, tokenStore, authenticator); });
}

} // namespace tarnwhistle
