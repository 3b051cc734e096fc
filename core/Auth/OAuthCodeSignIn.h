#pragma once

#include "Auth/AuthToken.h"
#include "Foundation/Clock.h"
#include "Foundation/FormRequest.h"
#include "Foundation/HTTPDataLoading.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>
#include <stop_token>

namespace tarnwhistle {

// One sign-in in progress, from the authorization page until the code exchange. `Settings`,
// the registration of one service, keeps one service's sign-ins apart from another's.
template <class Settings> struct OAuthAuthorization {
    QUrl authorizationURL;
    QString codeVerifier;
    QString state;

    bool operator==(const OAuthAuthorization&) const = default;
};

// What an authorisation-code sign-in with PKCE as a public client does the same for every
// service: the loader and clock it runs on, the page a sign-in starts at, the grant fields and
// the form post to the token endpoint. Each service names its own page parameters, reads its
// own token answers and throws its own errors. Stateless.
class OAuthCodeSignIn {
public:
    HTTPDataLoading& dataLoader() const { return *m_dataLoader; }

protected:
    // `pageBase` serves the authorization page, `tokenBase` the token endpoint. The loader and
    // the clock must outlive the sign-in and every call it runs.
    OAuthCodeSignIn(HTTPDataLoading& dataLoader, Clock& clock, QUrl pageBase, QUrl tokenBase);

    Timestamp now() const { return m_clock->now(); }

    // A fresh verifier and state (or the given state) and the page at `path` with the
    // service's `parameters` followed by the state and the "S256" challenge. Absent when no
    // valid address comes of it.
    template <class Settings>
    std::optional<OAuthAuthorization<Settings>> startAuthorization(
        const QString& path, FormFields parameters, std::optional<QString> state) const
    {
        const QString verifier = newVerifier();
        const QString resolvedState = state ? *state : newVerifier();
        const std::optional<QUrl> url
            = authorizationPage(path, std::move(parameters), resolvedState, verifier);
        if (!url) {
            return std::nullopt;
        }
        return OAuthAuthorization<Settings>{*url, verifier, resolvedState};
    }

    // The "authorization_code" grant of `code` with the sign-in's verifier.
    static FormFields codeGrant(const QString& clientID, const QString& code, const QString& redirectURI,
        const QString& codeVerifier);
    // The "refresh_token" grant.
    static FormFields refreshGrant(const QString& clientID, const QString& refreshToken);

    // Posts `fields` to `path` of the token endpoint with the system's "User-Agent". A stop
    // requested before the answer arrives ends it with CancellationError, even when the answer
    // did arrive: a sign-in the user gave up on hands back no token.
    QCoro::Task<HTTPResponse> postToken(QString path, FormFields fields, std::stop_token stop) const;

private:
    static QString newVerifier();
    std::optional<QUrl> authorizationPage(
        const QString& path, FormFields parameters, const QString& state, const QString& verifier) const;

    HTTPDataLoading* m_dataLoader;
    Clock* m_clock;
    QUrl m_pageBase;
    QUrl m_tokenBase;
};

} // namespace tarnwhistle
