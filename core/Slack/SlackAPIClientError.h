#pragma once

#include "Foundation/ServiceError.h"

#include <QString>

namespace tarnwhistle {

enum class SlackAPIClientErrorKind {
    slackError,
    httpStatus,
    missingToken,
    expiredTokenNeedsReconnect,
    invalidResponse
};

// The failures of the Slack client and of the Slack sign-in.
class SlackAPIClientError : public ServiceError<SlackAPIClientErrorKind> {
public:
    explicit SlackAPIClientError(Kind kind)
        : ServiceError(kind, 0, {})
    {
    }
    // Slack's own "error" code of an answer whose "ok" is false.
    static SlackAPIClientError slackError(QString text)
    {
        return SlackAPIClientError(Kind::slackError, 0, std::move(text));
    }
    static SlackAPIClientError httpStatus(int status, QString text)
    {
        return SlackAPIClientError(Kind::httpStatus, status, std::move(text));
    }

    QString errorDescription() const override;

private:
    using ServiceError::ServiceError;
};

} // namespace tarnwhistle
