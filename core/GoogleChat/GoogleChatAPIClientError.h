#pragma once

#include "Foundation/ServiceError.h"

#include <QString>

namespace tarnwhistle {

enum class GoogleChatAPIClientErrorKind {
    googleError,
    httpStatus,
    missingToken,
    expiredTokenNeedsReconnect,
    invalidResponse,
    missingEmail
};

// The failures of the Google Chat client and of the Google sign-in.
class GoogleChatAPIClientError : public ServiceError<GoogleChatAPIClientErrorKind> {
public:
    explicit GoogleChatAPIClientError(Kind kind)
        : ServiceError(kind, 0, {})
    {
    }
    static GoogleChatAPIClientError googleError(QString text)
    {
        return GoogleChatAPIClientError(Kind::googleError, 0, std::move(text));
    }
    static GoogleChatAPIClientError httpStatus(int status, QString text)
    {
        return GoogleChatAPIClientError(Kind::httpStatus, status, std::move(text));
    }

    QString errorDescription() const override;

private:
    using ServiceError::ServiceError;
};

} // namespace tarnwhistle
