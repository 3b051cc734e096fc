/*
 * Words each kind of Slack client failure as a sentence; only slackError and httpStatus include
 * the error's own text.
 */
#include "SlackAPIClientError.h"

namespace tarnwhistle {

QString SlackAPIClientError::errorDescription() const
{
    switch (kind()) {
    case Kind::slackError:
        return QStringLiteral("Slack returned ") + text() + QStringLiteral(".");
    case Kind::httpStatus:
        // The number is filled in before the text is joined on, so a "%1" within the text stays
        // untouched.
        return QStringLiteral("Slack returned HTTP %1: ").arg(statusCode()) + text();
    case Kind::missingToken:
        return QStringLiteral("Sign in to Slack first.");
    case Kind::expiredTokenNeedsReconnect:
        return QStringLiteral("Slack token expired. Reconnect Slack from Settings > Sources > Slack.");
    case Kind::invalidResponse:
        return QStringLiteral("Slack returned an invalid response.");
    }
    return {};
}

} // namespace tarnwhistle
