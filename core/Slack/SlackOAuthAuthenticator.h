#pragma once

#include "Auth/AuthToken.h"
#include "Auth/OAuthCodeSignIn.h"
#include "Auth/TokenRenewer.h"
#include "Foundation/Clock.h"
#include "Foundation/HTTPDataLoading.h"
#include "Models/SlackSettings.h"
#include "Slack/SlackAPIClientError.h"

#include <QCoroTask>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <stop_token>

namespace tarnwhistle {

// One Slack sign-in in progress, from the authorize page until the code exchange.
using SlackOAuthAuthorization = OAuthAuthorization<SlackAuthSettings>;

// The fields of one token in Slack's OAuth answer, at the top level or under "authed_user".
struct SlackAuthedUser {
    std::optional<QString> accessToken;
    std::optional<QString> tokenType;
    std::optional<QString> scope;
    std::optional<double> expiresIn;
    std::optional<QString> refreshToken;
    std::optional<double> refreshTokenExpiresIn;

    static SlackAuthedUser fromJson(const QJsonValue& value);
    // A token only when "access_token" is present and not empty.
    std::optional<AuthToken> authToken(Timestamp now) const;
};

// The answer of Slack's "oauth.v2.access".
struct SlackOAuthTokenResponse {
    bool ok = false;
    std::optional<QString> error;
    // The top-level token members.
    SlackAuthedUser topLevel;
    std::optional<SlackAuthedUser> authedUser;

    static SlackOAuthTokenResponse fromJson(const QJsonValue& value);
    // The user token: the one under "authed_user" when it yields one, else a top-level token
    // of type "user" (any letter case); never a bot token.
    std::optional<AuthToken> authToken(Timestamp now) const;
};

// Slack's OAuth v2 sign-in for a user token as a public client with PKCE: no client secret
// exists anywhere in the system. Stateless.
class SlackOAuthAuthenticator final : public OAuthCodeSignIn, public TokenRenewer<SlackAuthSettings> {
public:
    // A renewal fails without asking Slack when the refresh token itself runs out within this
    // many seconds.
    static constexpr double refreshTokenExpiryMargin = 60;

    static QUrl defaultSiteBase() { return QUrl(QStringLiteral("https://slack.com")); }
    static QUrl defaultAPIBase() { return QUrl(QStringLiteral("https://slack.com")); }
    static const QStringList& userScopes();

    // `siteBase` serves the authorize page, `apiBase` the Web API with the token endpoint. The
    // loader and the clock must outlive the authenticator and every call it runs.
    explicit SlackOAuthAuthenticator(HTTPDataLoading& dataLoader, Clock& clock = SystemClock::shared(),
        QUrl siteBase = defaultSiteBase(), QUrl apiBase = defaultAPIBase());

    // A fresh verifier and state (or the given state) and the authorize page to open.
    SlackOAuthAuthorization authorization(
        const SlackAuthSettings& settings, std::optional<QString> state = std::nullopt) const;

    // Trades the code (a bare code or the whole redirect URL) for the user token. The state is
    // not looked at here: the caller compares it before calling. A stop requested before the
    // token arrives ends it with CancellationError; so it does for refreshToken.
    QCoro::Task<AuthToken> exchange(QString codeOrRedirectURL, SlackOAuthAuthorization authorization,
        SlackAuthSettings settings, std::stop_token stop = {}) const;

    // Renews the token; the result comes from the answer alone.
    QCoro::Task<AuthToken> refreshToken(
        AuthToken token, SlackAuthSettings settings, std::stop_token stop = {}) const;
    // The renewal for the token provider, never stopped: expiredTokenNeedsReconnect at once when
    // the refresh token runs out within refreshTokenExpiryMargin, else refreshToken().
    QCoro::Task<AuthToken> renewToken(AuthToken token, SlackAuthSettings settings) override;

    // The "code" query item of a redirect URL, or the trimmed text itself.
    static QString extractCode(const QString& codeOrRedirectURL);

private:
    QCoro::Task<AuthToken> requestToken(FormFields fields, std::stop_token stop) const;
};

} // namespace tarnwhistle
