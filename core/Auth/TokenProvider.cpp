#include "TokenProvider.h"

#include "Auth/AuthLogging.h"
#include "Auth/SignInReplacedError.h"
#include "Foundation/CancellationError.h"

#include <optional>

namespace tarnwhistle {

TokenProvider::TokenProvider(TokenStore& tokenStore, Clock& clock, std::exception_ptr (*missingToken)())
    : m_tokenStore(tokenStore)
    , m_clock(clock)
    , m_missingToken(missingToken)
{
}

AuthToken TokenProvider::storedToken()
{
    // Read afresh on every call: another caller may have renewed and saved it meanwhile.
    std::optional<AuthToken> token = m_tokenStore.load();
    if (!token) {
        std::rethrow_exception(m_missingToken());
    }
    return std::move(*token);
}

QCoro::Task<AuthToken> TokenProvider::validToken(Renewal renewal, std::stop_token stop, double validFor)
{
    AuthToken token = storedToken();
    if (token.isExpired(m_clock.now() + validFor)) {
        token = co_await renewed(std::move(token), std::move(renewal), stop);
    }
    throwIfStopped(stop);
    // A request with an empty bearer would only be refused.
    if (token.accessToken.isEmpty()) {
        std::rethrow_exception(m_missingToken());
    }
    co_return token;
}

QCoro::Task<AuthToken> TokenProvider::tokenAfterRejection(
    QString rejectedAccessToken, Renewal renewal, std::stop_token stop)
{
    AuthToken token = storedToken();
    if (token.accessToken == rejectedAccessToken || token.isExpired(m_clock.now())) {
        token = co_await renewed(std::move(token), std::move(renewal), stop);
    }
    throwIfStopped(stop);
    co_return token;
}

QCoro::Task<AuthToken> TokenProvider::renewed(AuthToken current, Renewal renewal, std::stop_token stop)
{
    // Joins the renewal in flight, if any: it started from the same stored token.
    QCoro::Task<AuthToken> run = m_renewal.run(
        [current = std::move(current), renewal = std::move(renewal), store = &m_tokenStore,
            missingToken = m_missingToken] { return renew(current, renewal, store, missingToken); });
    std::optional<AuthToken> token;
    try {
        token = co_await std::move(run);
    } catch (...) {
        // A caller that stopped meanwhile hears of its stop rather than of the renewal's failure.
        throwIfStopped(stop);
        throw;
    }
    co_return std::move(*token);
}

QCoro::Task<AuthToken> TokenProvider::renew(
    AuthToken current, Renewal renewal, TokenStore* tokenStore, std::exception_ptr (*missingToken)())
{
    std::optional<AuthToken> token;
    std::exception_ptr failure;
    try {
        QCoro::Task<AuthToken> renewing = renewal(current);
        token = co_await std::move(renewing);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    throwUnlessStillStored(current, *tokenStore, missingToken);
    if (failure) {
        std::rethrow_exception(failure);
    }
    // Stored before anybody uses it; when storing fails the renewal counts as failed.
    tokenStore->save(*token);
    co_return std::move(*token);
}

void TokenProvider::throwUnlessStillStored(
    const AuthToken& renewed, TokenStore& tokenStore, std::exception_ptr (*missingToken)())
{
    // Nothing but a renewal replaces a stored token with one of the same sign-in, and this provider
    // runs one at a time: any other token is a sign-out's or another sign-in's.
    const std::optional<AuthToken> stored = tokenStore.load();
    if (stored == renewed) {
        return;
    }
    qCDebug(lcAuth) << "A token renewal ended after the sign-in it renewed had left; its outcome was dropped";
    if (!stored || stored->accessToken.isEmpty()) {
        std::rethrow_exception(missingToken());
    }
    throw SignInReplacedError();
}

} // namespace tarnwhistle
