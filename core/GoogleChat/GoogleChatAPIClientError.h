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
class GoogleChatAPIClientError : public ServiceError<GoogleChatAPIClientError, GoogleChatAPIClientErrorKind> {
public:
    using ServiceError::ServiceError;

    // Google's own error text: an OAuth "error_description" or "error", or a callback's error.
    static GoogleChatAPIClientError googleError(QString text)
    {
        return withText(Kind::googleError, 0, std::move(text));
    }

    QString errorDescription() const override;
};

} // namespace tarnwhistle
