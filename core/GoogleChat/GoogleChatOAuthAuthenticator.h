#pragma once

#include "Auth/AuthToken.h"
#include "Auth/OAuthCodeSignIn.h"
#include "Auth/TokenRenewer.h"
#include "Foundation/Clock.h"
#include "Foundation/HTTPDataLoading.h"
#include "GoogleChat/GoogleChatAPIClientError.h"
#include "Models/GoogleChatSettings.h"

#include <QCoroTask>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <stop_token>

namespace tarnwhistle {

// One Google sign-in in progress, from the authorization page until the code exchange.
using GoogleChatOAuthAuthorization = OAuthAuthorization<GoogleChatAuthSettings>;

// A token answer of Google's token endpoint.
struct GoogleOAuthTokenResponse {
    QString accessToken;
    std::optional<QString> refreshToken;
    QString tokenType;
    std::optional<QString> scope;
    std::optional<double> expiresIn;

    static GoogleOAuthTokenResponse fromJson(const QJsonValue& value);
    AuthToken authToken(Timestamp now) const;
};

// An OAuth error answer.
struct GoogleOAuthErrorResponse {
    QString error;
    std::optional<QString> errorDescription;

    static GoogleOAuthErrorResponse fromJson(const QJsonValue& value);
};

// Google's OAuth 2.0 authorization-code sign-in with PKCE for an installed application with a
// custom-scheme redirect. Public client: no client secret is ever sent. Stateless.
class GoogleChatOAuthAuthenticator final : public OAuthCodeSignIn,
                                           public TokenRenewer<GoogleChatAuthSettings> {
public:
    static QUrl defaultAccountsBase() { return QUrl(QStringLiteral("https://accounts.google.com")); }
    static QUrl defaultTokenBase() { return QUrl(QStringLiteral("https://oauth2.googleapis.com")); }
    // "openid", "email" and the three read-only Google Chat scopes.
    static const QStringList& scopes();

    // `accountsBase` serves the authorization page, `tokenBase` the token endpoint. The loader
    // and the clock must outlive the authenticator and every call it runs.
    explicit GoogleChatOAuthAuthenticator(HTTPDataLoading& dataLoader, Clock& clock = SystemClock::shared(),
        QUrl accountsBase = defaultAccountsBase(), QUrl tokenBase = defaultTokenBase());

    GoogleChatOAuthAuthorization authorization(
        const GoogleChatAuthSettings& settings, std::optional<QString> state = std::nullopt) const;

    // Reads the code out of the callback (judging Google's "error" and the "state" first) and
    // trades it for a token.
    QCoro::Task<AuthToken> exchange(QString codeOrRedirectURL, GoogleChatOAuthAuthorization authorization,
        GoogleChatAuthSettings settings, std::stop_token stop = {}) const;

    // Renews the token, keeping the old refresh token, scope and refresh-token expiry where
    // Google does not send them again.
    QCoro::Task<AuthToken> refreshToken(
        AuthToken token, GoogleChatAuthSettings settings, std::stop_token stop = {}) const;
    // The refresh grant for the token provider, never stopped.
    QCoro::Task<AuthToken> renewToken(AuthToken token, GoogleChatAuthSettings settings) override;

    // The code of a callback URL, or the trimmed text itself when it is a bare code.
    static QString extractCode(const QString& codeOrRedirectURL, const QString& expectedState);
    // The text to show for an OAuth error answer.
    static QString googleOAuthErrorMessage(const GoogleOAuthErrorResponse& answer);

private:
    QCoro::Task<GoogleOAuthTokenResponse> requestToken(FormFields fields, std::stop_token stop) const;
};

} // namespace tarnwhistle
