#pragma once

#include "Foundation/LocalizedError.h"

#include <QString>

namespace tarnwhistle {

// The failures of the Google Chat client and of the Google sign-in.
class GoogleChatAPIClientError : public LocalizedError {
public:
    enum class Kind {
        googleError,
        httpStatus,
        missingToken,
        expiredTokenNeedsReconnect,
        invalidResponse,
        missingEmail
    };

    explicit GoogleChatAPIClientError(Kind kind)
        : m_kind(kind)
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

    Kind kind() const { return m_kind; }
    int statusCode() const { return m_statusCode; }
    const QString& text() const { return m_text; }

    QString errorDescription() const override;
    bool operator==(const GoogleChatAPIClientError& other) const;

private:
    GoogleChatAPIClientError(Kind kind, int statusCode, QString text)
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
