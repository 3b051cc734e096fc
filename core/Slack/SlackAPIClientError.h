#pragma once

#include "Foundation/LocalizedError.h"

#include <QString>

namespace tarnwhistle {

// The failures of the Slack client and of the Slack sign-in.
class SlackAPIClientError : public LocalizedError {
public:
    enum class Kind { slackError, httpStatus, missingToken, expiredTokenNeedsReconnect, invalidResponse };

    explicit SlackAPIClientError(Kind kind)
        : m_kind(kind)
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

    Kind kind() const { return m_kind; }
    int statusCode() const { return m_statusCode; }
    const QString& text() const { return m_text; }

    QString errorDescription() const override;
    bool operator==(const SlackAPIClientError& other) const;

private:
    SlackAPIClientError(Kind kind, int statusCode, QString text)
        : m_kind(kind)
        , m_statusCode(statusCode)
        , m_text(std::move(text))
    {
    }

    Kind m_kind;
    int m_statusCode = 0;
    QString m_text;
};

} // namespace tarnwhistle
