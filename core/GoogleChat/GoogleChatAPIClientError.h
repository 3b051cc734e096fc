#pragma once

#include "Foundation/LocalizedError.h"

#include <QString>

namespace tarnwhistle {

// Every failure of the Google Chat source and of the Google sign-in, with the text shown to
// the user.
class GoogleChatAPIClientError : public LocalizedError {
public:
    enum class Kind { googleError, httpStatus, missingToken, expiredTokenNeedsReconnect, invalidResponse, missingEmail };

    // Google's OAuth endpoint answered with an error of its own.
    static GoogleChatAPIClientError googleError(QString message) { return {Kind::googleError, 0, std::move(message)}; }
    // A non-2xx answer; `text` is Google's error message, the body, or the status phrase.
    static GoogleChatAPIClientError httpStatus(int status, QString text) { return {Kind::httpStatus, status, std::move(text)}; }
    static GoogleChatAPIClientError missingToken() { return {Kind::missingToken, 0, {}}; }
    static GoogleChatAPIClientError expiredTokenNeedsReconnect() { return {Kind::expiredTokenNeedsReconnect, 0, {}}; }
    static GoogleChatAPIClientError invalidResponse() { return {Kind::invalidResponse, 0, {}}; }
    static GoogleChatAPIClientError missingEmail() { return {Kind::missingEmail, 0, {}}; }

    Kind kind() const { return m_kind; }
    // The HTTP status of `httpStatus`, else 0.
    int status() const { return m_status; }
    // The message of `googleError` or the text of `httpStatus`, else empty.
    const QString& text() const { return m_text; }

    QString errorDescription() const override;

    bool operator==(const GoogleChatAPIClientError& other) const
    {
        return m_kind == other.m_kind && m_status == other.m_status && m_text == other.m_text;
    }

private:
    GoogleChatAPIClientError(Kind kind, int status, QString text) : m_kind(kind), m_status(status), m_text(std::move(text)) {}

    Kind m_kind;
    int m_status;
    QString m_text;
};

} // namespace tarnwhistle
