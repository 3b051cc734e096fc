#include "SlackAPIClientError.h"

namespace tarnwhistle {

QString SlackAPIClientError::errorDescription() const
{
    switch (m_kind) {
    case Kind::slackError:
        return QStringLiteral("Slack returned ") + m_text + QStringLiteral(".");
    case Kind::httpStatus:
        return QStringLiteral("Slack returned HTTP %1: ").arg(m_statusCode) + m_text;
    case Kind::missingToken:
        return QStringLiteral("Sign in to Slack first.");
    case Kind::expiredTokenNeedsReconnect:
        return QStringLiteral("Slack token expired. Reconnect Slack from Settings > Sources > Slack.");
    case Kind::invalidResponse:
        return QStringLiteral("Slack returned an invalid response.");
    }
    return {};
}

bool SlackAPIClientError::operator==(const SlackAPIClientError& other) const
{
    return m_kind == other.m_kind && m_statusCode == other.m_statusCode && m_text == other.m_text;
}

} // namespace tarnwhistle
