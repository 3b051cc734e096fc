#pragma once

#include "Foundation/Json.h"
#include "Foundation/Timestamp.h"

#include <QString>

#include <optional>

namespace tarnwhistle {

// One OAuth token of any of the three services, as the token stores keep it.
struct AuthToken {
    QString accessToken;
    std::optional<QString> refreshToken;
    QString tokenType;
    std::optional<QString> scope;
    std::optional<Timestamp> expiresAt;
    std::optional<Timestamp> refreshTokenExpiresAt;

    // Expired from 60 seconds before `expiresAt` on, so a request never leaves with a token
    // that runs out on the way; a token without `expiresAt` never expires.
    bool isExpired() const;
    bool isExpired(Timestamp now) const;

    static AuthToken fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const AuthToken&) const = default;
};

// GitHub's answer from its OAuth token endpoint; only ever read.
struct GitHubTokenResponse {
    QString accessToken;
    std::optional<double> expiresIn;
    std::optional<QString> refreshToken;
    std::optional<double> refreshTokenExpiresIn;
    std::optional<QString> scope;
    QString tokenType;

    static GitHubTokenResponse fromJson(const QJsonValue& value);

    // Lifetimes are counted from `now`, the moment the answer arrived.
    AuthToken authToken(Timestamp now) const;
};

} // namespace tarnwhistle
