#pragma once

#include "Auth/AuthToken.h"
#include "Auth/TokenRenewer.h"
#include "Auth/TokenStore.h"
#include "Foundation/Clock.h"
#include "Foundation/SharedFlight.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <stop_token>
#include <utility>

namespace tarnwhistle {

// Hands out the stored token of one service, renewed first when it has expired or the service
// has rejected it. One renewal at a time: callers that need one while it runs wait for that
// same renewal and receive its token or its failure, so a refresh token is never spent twice.
// The renewed token is stored before any caller receives it, and a caller that stops waiting
// does not stop the renewal.
//
// A renewal serves the sign-in whose token it renews. When a sign-out or another sign-in has
// taken the slot by the time it ends, its outcome, token or failure, is dropped: nothing is
// stored, and its callers fail with the service's missing-token error (an empty slot) or with
// SignInReplacedError, so that a late answer never brings back an account the user has left.
class TokenProvider {
public:
    // One renewal of a given token, with the registration of the call that needs it.
    using Renewal = std::function<QCoro::Task<AuthToken>(AuthToken)>;

    // `missingToken` makes the service's error for an empty token slot. The store and the
    // clock must outlive the provider and every renewal it starts.
    TokenProvider(TokenStore& tokenStore, Clock& clock, std::exception_ptr (*missingToken)());

    TokenProvider(const TokenProvider&) = delete;
    TokenProvider& operator=(const TokenProvider&) = delete;

    // A renewal through `renewer` with `settings`; the renewer must outlive it.
    template <class Settings> static Renewal renewal(TokenRenewer<Settings>& renewer, Settings settings)
    {
        return [renewer = &renewer, settings = std::move(settings)](
                   AuthToken token) { return renewer->renewToken(std::move(token), settings); };
    }

    bool isRenewing() const { return m_renewal.isRunning(); }

    // The stored token; one expired (AuthToken::isExpired), or that expires within `validFor`
    // seconds, is renewed first. The service's missing-token error when there is none, or none
    // with an access token. A stop requested meanwhile ends the call with CancellationError,
    // whatever the renewal's outcome.
    QCoro::Task<AuthToken> validToken(Renewal renewal, std::stop_token stop, double validFor = 0);
    // The token to use after the service rejected `rejectedAccessToken`: the stored one when
    // another caller has replaced the rejected one meanwhile and it has not expired, else a
    // renewal of the stored one.
    QCoro::Task<AuthToken> tokenAfterRejection(
        QString rejectedAccessToken, Renewal renewal, std::stop_token stop);

private:
    // The stored token; the service's missing-token error for an empty slot.
    AuthToken storedToken();
    QCoro::Task<AuthToken> renewed(AuthToken current, Renewal renewal, std::stop_token stop);
    static QCoro::Task<AuthToken> renew(
        AuthToken current, Renewal renewal, TokenStore* tokenStore, std::exception_ptr (*missingToken)());
    // Throws unless the slot still holds `renewed`, the token a renewal that has ended started from.
    static void throwUnlessStillStored(
        const AuthToken& renewed, TokenStore& tokenStore, std::exception_ptr (*missingToken)());

    TokenStore& m_tokenStore;
    Clock& m_clock;
    std::exception_ptr (*m_missingToken)();
    SharedFlight<AuthToken> m_renewal;
};

} // namespace tarnwhistle
