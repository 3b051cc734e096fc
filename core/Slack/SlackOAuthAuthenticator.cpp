/*
 * Signs a user in to Slack and later renews the token. authorization() builds the page to open,
 * exchange() turns the code that comes back into a token, and refreshToken() trades a refresh
 * token for a new one; the last two post their own grant through requestToken(), which ends in an
 * AuthToken or an exception. Decoding takes two steps: fromJson() reads the raw fields, then
 * authToken() chooses which token counts. The authorization given to exchange() has to be the one
 * whose page was opened, since its PKCE verifier matches that page alone.
 */
#include "SlackOAuthAuthenticator.h"

#include "Models/SlackBridgePermissions.h"

#include "Auth/OAuthSupport.h"
#include "Foundation/Json.h"

namespace tarnwhistle {

namespace {

const QString authorizePath = QStringLiteral("/oauth/v2/authorize");
const QString tokenPath = QStringLiteral("/api/oauth.v2.access");

// Builds on an empty AuthToken, so a refresh token or lifetime that Slack leaves out stays unset
// and is not carried over from an earlier token. Lifetimes come as seconds from `now`: an
// expires_in of 3600 gives an expiry one hour later.
AuthToken tokenFrom(const SlackAuthedUser& fields, const QString& accessToken, Timestamp now)
{
    AuthToken token;
    token.accessToken = accessToken;
    token.refreshToken = fields.refreshToken;
    token.tokenType = fields.tokenType.value_or(QStringLiteral("bearer"));
    token.scope = fields.scope;
    if (fields.expiresIn) {
        token.expiresAt = now + *fields.expiresIn;
    }
    if (fields.refreshTokenExpiresIn) {
        token.refreshTokenExpiresAt = now + *fields.refreshTokenExpiresIn;
    }
    return token;
}

} // namespace

SlackAuthedUser SlackAuthedUser::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    // The values fill the struct by position, so their order must follow the fields in the header;
    // two swapped texts would still compile.
    return {reader.optional<QString>("access_token"), reader.optional<QString>("token_type"),
        reader.optional<QString>("scope"), reader.optional<double>("expires_in"),
        reader.optional<QString>("refresh_token"), reader.optional<double>("refresh_token_expires_in")};
}

std::optional<AuthToken> SlackAuthedUser::authToken(Timestamp now) const
{
    if (!accessToken || accessToken->isEmpty()) {
        return std::nullopt;
    }
    return tokenFrom(*this, *accessToken, now);
}

SlackOAuthTokenResponse SlackOAuthTokenResponse::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    SlackOAuthTokenResponse response;
    response.ok = reader.required<bool>("ok");
    response.error = reader.optional<QString>("error");
    // The top-level token fields sit beside "ok", so the whole answer is read as a token record
    // too. Its fields are all optional, so an answer that carries a token only under "authed_user"
    // passes.
    response.topLevel = SlackAuthedUser::fromJson(value);
    if (reader.contains("authed_user")) {
        try {
            response.authedUser
                = SlackAuthedUser::fromJson(reader.object().value(QStringLiteral("authed_user")));
        } catch (DecodingError& error) {
            // The error is caught by reference and rethrown bare, so the caller gets the same
            // object with the outer member added to its path.
            error.prependMember("authed_user");
            throw;
        }
    }
    return response;
}

std::optional<AuthToken> SlackOAuthTokenResponse::authToken(Timestamp now) const
{
    if (authedUser) {
        if (std::optional<AuthToken> token = authedUser->authToken(now)) {
            return token;
        }
    }
    // Reached when "authed_user" is absent or has no usable access token. A top-level token
    // without a token_type does not count as a user token.
    const bool isUserToken
        = topLevel.tokenType && topLevel.tokenType->compare(QStringLiteral("user"), Qt::CaseInsensitive) == 0;
    if (!isUserToken) {
        return std::nullopt;
    }
    std::optional<AuthToken> token = topLevel.authToken(now);
    // "authed_user" can state the scope even when it held no access token, so its scope fills the
    // gap.
    if (token && !token->scope && authedUser) {
        token->scope = authedUser->scope;
    }
    return token;
}

const QStringList& SlackOAuthAuthenticator::userScopes()
{
    return SlackBridgePermissions::userScopes();
}

SlackOAuthAuthenticator::SlackOAuthAuthenticator(
    HTTPDataLoading& dataLoader, Clock& clock, QUrl siteBase, QUrl apiBase)
    : OAuthCodeSignIn(dataLoader, clock, std::move(siteBase), std::move(apiBase))
{
}

SlackOAuthAuthorization SlackOAuthAuthenticator::authorization(
    const SlackAuthSettings& settings, std::optional<QString> state) const
{
    // The scopes go into "user_scope", which makes Slack issue a user token; "scope" would ask for
    // a bot token.
    const std::optional<SlackOAuthAuthorization> authorization
        = startAuthorization<SlackAuthSettings>(authorizePath,
            {
                {QStringLiteral("client_id"), settings.clientID},
                {QStringLiteral("user_scope"), userScopes().join(QLatin1Char(','))},
                {QStringLiteral("redirect_uri"), settings.redirectURI},
            },
            std::move(state));
    if (!authorization) {
        throw SlackAPIClientError(SlackAPIClientError::Kind::invalidResponse);
    }
    return *authorization;
}

QString SlackOAuthAuthenticator::extractCode(const QString& codeOrRedirectURL)
{
    const QString text = codeOrRedirectURL.trimmed();
    const QUrl url(text, QUrl::StrictMode);
    // A bare code such as "abc" also parses as a valid, relative URL, so only a query marks the
    // text as a redirect URL. From "?code=abc&state=x" this yields "abc"; a URL without a "code"
    // value falls through and is returned whole.
    if (url.isValid() && url.hasQuery()) {
        const std::optional<oauth::QueryItem> code
            = oauth::firstQueryItem(oauth::queryItems(url), QStringLiteral("code"));
        if (code && code->value) {
            return *code->value;
        }
    }
    return text;
}

QCoro::Task<AuthToken> SlackOAuthAuthenticator::exchange(QString codeOrRedirectURL,
    SlackOAuthAuthorization authorization, SlackAuthSettings settings, std::stop_token stop) const
{
    co_return co_await requestToken(codeGrant(settings.clientID, extractCode(codeOrRedirectURL),
                                        settings.redirectURI, authorization.codeVerifier),
        stop);
}

QCoro::Task<AuthToken> SlackOAuthAuthenticator::refreshToken(
    AuthToken token, SlackAuthSettings settings, std::stop_token stop) const
{
    if (!token.refreshToken || token.refreshToken->isEmpty()) {
        throw SlackAPIClientError(SlackAPIClientError::Kind::expiredTokenNeedsReconnect);
    }
    co_return co_await requestToken(refreshGrant(settings.clientID, *token.refreshToken), stop);
}

QCoro::Task<AuthToken> SlackOAuthAuthenticator::renewToken(AuthToken token, SlackAuthSettings settings)
{
    // The limit itself counts as too late: with 60 seconds left the renewal is refused, with 61 it
    // goes on. A token with no known refresh expiry goes on as well.
    if (token.refreshTokenExpiresAt && *token.refreshTokenExpiresAt <= now() + refreshTokenExpiryMargin) {
        throw SlackAPIClientError(SlackAPIClientError::Kind::expiredTokenNeedsReconnect);
    }
    co_return co_await refreshToken(std::move(token), std::move(settings));
}

QCoro::Task<AuthToken> SlackOAuthAuthenticator::requestToken(FormFields fields, std::stop_token stop) const
{
    const HTTPResponse response = co_await postToken(tokenPath, std::move(fields), stop);
    // The status is checked before parsing, because the body of a failed request need not be JSON;
    // its text goes into the error instead.
    if (!response.isSuccess()) {
        throw SlackAPIClientError::httpStatus(response.isHTTP ? response.statusCode : -1,
            response.utf8Body().value_or(QStringLiteral("Unknown Slack OAuth error")));
    }
    const SlackOAuthTokenResponse answer = SlackOAuthTokenResponse::fromJson(parseJson(response.body));
    if (!answer.ok) {
        throw SlackAPIClientError::slackError(answer.error.value_or(QStringLiteral("unknown_error")));
    }
    // The clock is read after the answer has arrived, so the token's lifetime counts from then and
    // not from the request.
    const std::optional<AuthToken> token = answer.authToken(now());
    if (!token) {
        throw SlackAPIClientError(SlackAPIClientError::Kind::invalidResponse);
    }
    co_return *token;
}

} // namespace tarnwhistle
