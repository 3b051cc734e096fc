#pragma once

#include "Foundation/LocalizedError.h"

#include <QString>

namespace tarnwhistle {

// The errors of the whole Slack side: the Web API client, the Slack sign-in and the mirror's
// relay transport. Each carries only its ready-to-show sentence.
class SlackAPIClientError : public LocalizedError {
public:
    enum class Kind { slackError, httpStatus, missingToken, expiredTokenNeedsReconnect, invalidResponse };

    // An answer whose "ok" is false, with Slack's error code.
    static SlackAPIClientError slackError(QString code) { return {Kind::slackError, 0, std::move(code)}; }
    // An HTTP status outside 200–299 with the body's text (or the status phrase).
    static SlackAPIClientError httpStatus(int status, QString text) { return {Kind::httpStatus, status, std::move(text)}; }
    static SlackAPIClientError missingToken() { return {Kind::missingToken, 0, {}}; }
    static SlackAPIClientError expiredTokenNeedsReconnect() { return {Kind::expiredTokenNeedsReconnect, 0, {}}; }
    static SlackAPIClientError invalidResponse() { return {Kind::invalidResponse, 0, {}}; }

    Kind kind() const { return m_kind; }
    // The Slack error code of `slackError`.
    const QString& code() const { return m_text; }
    // The status and text of `httpStatus`.
    int status() const { return m_status; }
    const QString& text() const { return m_text; }

    bool isSlackError(QStringView code) const { return m_kind == Kind::slackError && m_text == code; }

    QString errorDescription() const override;

    bool operator==(const SlackAPIClientError&) const = default;

private:
    SlackAPIClientError(Kind kind, int status, QString text) : m_kind(kind), m_status(status), m_text(std::move(text)) {}

    Kind m_kind;
    int m_status;
    QString m_text;
};

} // namespace tarnwhistle
