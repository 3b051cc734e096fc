/*
 * Signs a user in to Google with the OAuth authorization code flow and PKCE, and later renews the
 * access token. `authorization` builds the address of the consent page, `exchange` turns the code
 * that comes back into a token, and `refreshToken` trades a refresh token for a new access token.
 * The authorization returned by the first step has to be kept for the second, which needs its
 * state and code verifier. Both token calls go through `requestToken`, where failures become
 * GoogleChatAPIClientError.
 */
#include "GoogleChatOAuthAuthenticator.h"

#include "Auth/OAuthSupport.h"
#include "Foundation/Json.h"

namespace tarnwhistle {

namespace {

const QString authorizationPath = QStringLiteral("/o/oauth2/v2/auth");
const QString tokenPath = QStringLiteral("/token");
const QString scopePrefix = QStringLiteral("https://www.googleapis.com/auth/");

// Google's OAuth error answer, when the body is one. A body of any other form is simply not
// one, so nothing has failed here and nothing is logged.
std::optional<GoogleOAuthErrorResponse> errorAnswer(const QByteArray& body)
{
    try {
        return GoogleOAuthErrorResponse::fromJson(parseJson(body));
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

// Throws for an answer that is not HTTP or whose status is outside 200–299.
void validate(const HTTPResponse& response)
{
    if (!response.isHTTP) {
        throw GoogleChatAPIClientError(GoogleChatAPIClientError::Kind::invalidResponse);
    }
    if (response.isSuccess()) {
        return;
    }
    // Google's own error text is preferred to the raw body, as it can be put in words the user can
    // act on.
    if (const std::optional<GoogleOAuthErrorResponse> error = errorAnswer(response.body)) {
        throw GoogleChatAPIClientError::httpStatus(
            response.statusCode, GoogleChatOAuthAuthenticator::googleOAuthErrorMessage(*error));
    }
    // The body is shown as it came, and the general phrase for the status only stands in when the
    // body cannot be had as text.
    throw GoogleChatAPIClientError::httpStatus(
        response.statusCode, response.utf8Body().value_or(localizedReasonPhrase(response.statusCode)));
}

} // namespace

GoogleOAuthTokenResponse GoogleOAuthTokenResponse::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.required<QString>("access_token"), reader.optional<QString>("refresh_token"),
        reader.required<QString>("token_type"), reader.optional<QString>("scope"),
        reader.optional<double>("expires_in")};
}

// The lifetime is relative, so it is added to `now`: 3600 seconds received at 12:00 give an expiry
// at 13:00. Without a lifetime `expiresAt` stays unset.
AuthToken GoogleOAuthTokenResponse::authToken(Timestamp now) const
{
    AuthToken token;
    token.accessToken = accessToken;
    token.refreshToken = refreshToken;
    token.tokenType = tokenType;
    token.scope = scope;
    if (expiresIn) {
        token.expiresAt = now + *expiresIn;
    }
    return token;
}

GoogleOAuthErrorResponse GoogleOAuthErrorResponse::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    // Requiring "error" is what lets errorAnswer tell an error from a token answer, which has no
    // such key.
    return {reader.required<QString>("error"), reader.optional<QString>("error_description")};
}

// The list is built once and shared. "openid" and "email" are standard scopes and go without
// Google's prefix.
const QStringList& GoogleChatOAuthAuthenticator::scopes()
{
    static const QStringList list{QStringLiteral("openid"), QStringLiteral("email"),
        scopePrefix + QStringLiteral("chat.spaces.readonly"),
        scopePrefix + QStringLiteral("chat.messages.readonly"),
        scopePrefix + QStringLiteral("chat.memberships.readonly")};
    return list;
}

GoogleChatOAuthAuthenticator::GoogleChatOAuthAuthenticator(
    HTTPDataLoading& dataLoader, Clock& clock, QUrl accountsBase, QUrl tokenBase)
    : OAuthCodeSignIn(dataLoader, clock, std::move(accountsBase), std::move(tokenBase))
{
}

GoogleChatOAuthAuthorization GoogleChatOAuthAuthenticator::authorization(
    const GoogleChatAuthSettings& settings, std::optional<QString> state) const
{
    // Offline access asks Google for a refresh token, without which refreshToken could not work
    // later. The consent prompt makes Google issue one again when the user has already granted
    // access before.
    const std::optional<GoogleChatOAuthAuthorization> authorization
        = startAuthorization<GoogleChatAuthSettings>(authorizationPath,
            {
                {QStringLiteral("client_id"), settings.clientID},
                {QStringLiteral("redirect_uri"), settings.redirectURI},
                {QStringLiteral("response_type"), QStringLiteral("code")},
                {QStringLiteral("scope"), scopes().join(QLatin1Char(' '))},
                {QStringLiteral("access_type"), QStringLiteral("offline")},
                {QStringLiteral("prompt"), QStringLiteral("consent")},
                {QStringLiteral("include_granted_scopes"), QStringLiteral("true")},
            },
            std::move(state));
    if (!authorization) {
        throw GoogleChatAPIClientError(GoogleChatAPIClientError::Kind::invalidResponse);
    }
    return *authorization;
}

// Takes either the bare code or the whole redirect address, as the user may paste both.
QString GoogleChatOAuthAuthenticator::extractCode(
    const QString& codeOrRedirectURL, const QString& expectedState)
{
    const QString text = codeOrRedirectURL.trimmed();
    const QUrl url(text, QUrl::StrictMode);
    // A bare code such as "4/abc" has no query and is returned as it stands, trimmed. Empty input
    // comes back empty.
    if (!url.isValid() || !url.hasQuery()) {
        return text;
    }
    const QList<oauth::QueryItem> items = oauth::queryItems(url);
    const auto error = oauth::firstQueryItem(items, QStringLiteral("error"));
    // Looked at before the code, so that a refused consent is reported in Google's words and not
    // as a missing code.
    if (error && error->value) {
        const auto description = oauth::firstQueryItem(items, QStringLiteral("error_description"));
        throw GoogleChatAPIClientError::googleError(
            description && description->value ? *description->value : *error->value);
    }
    const auto state = oauth::firstQueryItem(items, QStringLiteral("state"));
    if (state && state->value && !oauth::constantTimeEquals(state->value->toUtf8(), expectedState.toUtf8())) {
        throw GoogleChatAPIClientError(GoogleChatAPIClientError::Kind::invalidResponse);
    }
    const auto code = oauth::firstQueryItem(items, QStringLiteral("code"));
    if (code && code->value && !code->value->isEmpty()) {
        return *code->value;
    }
    throw GoogleChatAPIClientError(GoogleChatAPIClientError::Kind::invalidResponse);
}

// Replaces the complaint about a client secret with advice on which kind of Client ID to use,
// since this flow sends none. Other answers give their description, or the bare error code when
// there is none.
QString GoogleChatOAuthAuthenticator::googleOAuthErrorMessage(const GoogleOAuthErrorResponse& answer)
{
    const QString text = answer.errorDescription.value_or(answer.error);
    if (text.contains(QStringLiteral("client_secret"), Qt::CaseInsensitive)) {
        return QStringLiteral(
            "Google OAuth expected a client secret for this Client ID. Use an iOS/macOS OAuth Client ID "
            "with Tarnwhistle's custom-scheme PKCE flow instead of a Desktop or Web OAuth token exchange.");
    }
    return text;
}

QCoro::Task<AuthToken> GoogleChatOAuthAuthenticator::exchange(QString codeOrRedirectURL,
    GoogleChatOAuthAuthorization authorization, GoogleChatAuthSettings settings, std::stop_token stop) const
{
    // The redirect address has to equal the one sent by `authorization`, and the verifier has to
    // come from that same call, or Google refuses the code. Input that extractCode rejects throws
    // before a request is made.
    const GoogleOAuthTokenResponse answer = co_await requestToken(
        codeGrant(settings.clientID, extractCode(codeOrRedirectURL, authorization.state),
            settings.redirectURI, authorization.codeVerifier),
        stop);
    co_return answer.authToken(now());
}

QCoro::Task<AuthToken> GoogleChatOAuthAuthenticator::renewToken(
    AuthToken token, GoogleChatAuthSettings settings)
{
    // Passes no stop token, so the renewal runs with the default of refreshToken.
    return refreshToken(std::move(token), std::move(settings));
}

QCoro::Task<AuthToken> GoogleChatOAuthAuthenticator::refreshToken(
    AuthToken token, GoogleChatAuthSettings settings, std::stop_token stop) const
{
    // Nothing can be renewed without a refresh token, so the user has to connect again, and no
    // request is sent.
    if (!token.refreshToken || token.refreshToken->isEmpty()) {
        throw GoogleChatAPIClientError(GoogleChatAPIClientError::Kind::expiredTokenNeedsReconnect);
    }
    const GoogleOAuthTokenResponse answer
        = co_await requestToken(refreshGrant(settings.clientID, *token.refreshToken), stop);
    AuthToken renewed = answer.authToken(now());
    // Google usually leaves the refresh token out of a renewal. Without carrying the old one over,
    // the next renewal would end in the error above.
    if (!renewed.refreshToken) {
        renewed.refreshToken = token.refreshToken;
    }
    if (!renewed.scope) {
        renewed.scope = token.scope;
    }
    // The answer's conversion never sets this, so the known expiry is taken over from the old
    // token.
    renewed.refreshTokenExpiresAt = token.refreshTokenExpiresAt;
    co_return renewed;
}

QCoro::Task<GoogleOAuthTokenResponse> GoogleChatOAuthAuthenticator::requestToken(
    FormFields fields, std::stop_token stop) const
{
    const HTTPResponse response = co_await postToken(tokenPath, std::move(fields), stop);
    validate(response);
    // Catches an error that arrives with a success status, before the body is read as a token and
    // fails with a less helpful decoding error.
    if (const std::optional<GoogleOAuthErrorResponse> error = errorAnswer(response.body);
        error && !error->error.isEmpty()) {
        throw GoogleChatAPIClientError::googleError(googleOAuthErrorMessage(*error));
    }
    co_return GoogleOAuthTokenResponse::fromJson(parseJson(response.body));
}

} // namespace tarnwhistle
