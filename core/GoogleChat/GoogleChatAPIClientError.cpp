/*
 * Turns a Google Chat failure into one English sentence chosen by its kind; the stored text
 * appears only for errors reported by Google and for HTTP statuses.
 */
#include "GoogleChatAPIClientError.h"

namespace tarnwhistle {

QString GoogleChatAPIClientError::errorDescription() const
{
    switch (kind()) {
    case Kind::googleError:
        return QStringLiteral("Google Chat returned ") + text() + QStringLiteral(".");
    case Kind::httpStatus:
        // Both the status and the phrase must match, so a 404 with other text, say "Space
        // missing", falls through to "Google Chat returned HTTP 404: Space missing".
        if (statusCode() == 404
            && text().contains(QStringLiteral("Google Chat app not found"), Qt::CaseInsensitive)) {
            return QStringLiteral(
                "Google Chat returned HTTP 404: the Google Cloud project for this OAuth Client ID does not "
                "have a saved "
                "Google Chat API app configuration. In the same Cloud project, open Google Chat API > "
                "Configuration, "
                "enter the app name, avatar URL, and description, turn off interactive features, then Save.");
        }
        // The number is filled in before the text is appended, so a "%1" inside the text stays as
        // it is.
        return QStringLiteral("Google Chat returned HTTP %1: ").arg(statusCode()) + text();
    case Kind::missingToken:
        return QStringLiteral("Sign in to Google Chat first.");
    case Kind::expiredTokenNeedsReconnect:
        return QStringLiteral(
            "Google Chat token expired. Reconnect Google Chat from Settings > Sources > Google Chat.");
    case Kind::invalidResponse:
        return QStringLiteral("Google Chat returned an invalid response.");
    case Kind::missingEmail:
        return QStringLiteral("Google did not return an email address for the signed-in account.");
    }
    // Reached only by a value outside the listed kinds.
    return {};
}

} // namespace tarnwhistle
