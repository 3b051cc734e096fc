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
class SlackAPIClientError : public ServiceError<SlackAPIClientError, SlackAPIClientErrorKind> {
public:
    using ServiceError::ServiceError;

    // Slack's own "error" code of an answer whose "ok" is false.
    static SlackAPIClientError slackError(QString text)
    {
        return withText(Kind::slackError, 0, std::move(text));
    }

    QString errorDescription() const override;
};

} // namespace tarnwhistle
