/*
 * Reads and writes stored tokens as JSON, decides when one counts as expired, and turns GitHub's
 * endpoint answer into such a token. The answer carries lifetimes in seconds; authToken() adds
 * them to the time of arrival, and the resulting points in time are what gets stored and checked.
 * Stored keys are camelCase and GitHub's are snake_case, so each form needs its own reader.
 */
#include "AuthToken.h"

namespace tarnwhistle {

namespace {

constexpr double expiryMargin = 60;

} // namespace

bool AuthToken::isExpired() const
{
    return isExpired(Timestamp::now());
}

bool AuthToken::isExpired(Timestamp now) const
{
    if (!expiresAt) {
        return false;
    }
    // With expiry at second 1,000 the token counts as expired from 940 on, that second included.
    return *expiresAt <= now + expiryMargin;
}

AuthToken AuthToken::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.required<QString>("accessToken"), reader.optional<QString>("refreshToken"),
        reader.required<QString>("tokenType"), reader.optional<QString>("scope"),
        reader.optional<Timestamp>("expiresAt"), reader.optional<Timestamp>("refreshTokenExpiresAt")};
}

QJsonObject AuthToken::toJson() const
{
    return JsonObjectWriter()
        .set("accessToken", accessToken)
        .set("refreshToken", refreshToken)
        .set("tokenType", tokenType)
        .set("scope", scope)
        .set("expiresAt", expiresAt)
        .set("refreshTokenExpiresAt", refreshTokenExpiresAt);
}

GitHubTokenResponse GitHubTokenResponse::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.required<QString>("access_token"), reader.optional<double>("expires_in"),
        reader.optional<QString>("refresh_token"), reader.optional<double>("refresh_token_expires_in"),
        reader.optional<QString>("scope"), reader.required<QString>("token_type")};
}

AuthToken GitHubTokenResponse::authToken(Timestamp now) const
{
    AuthToken token{accessToken, refreshToken, tokenType, scope, std::nullopt, std::nullopt};
    // Without a lifetime the expiry stays unset, which isExpired() takes as never expiring.
    if (expiresIn) {
        token.expiresAt = now + *expiresIn;
    }
    if (refreshTokenExpiresIn) {
        token.refreshTokenExpiresAt = now + *refreshTokenExpiresIn;
    }
    return token;
}

} // namespace tarnwhistle
