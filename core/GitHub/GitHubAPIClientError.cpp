/*
 * Turns a GitHub client error into text for the user. The wording follows the error's kind and is
 * filled from the texts its factory function stored; for HTTP errors, GitHub's own message is
 * first taken out of the JSON body.
 */
#include "GitHubAPIClientError.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tarnwhistle {

QString GitHubAPIClientError::serviceMessage(const QString& body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        return body;
    }
    // An absent member gives an undefined value, which isString() rejects just as it does a number
    // or null, so the whole body is returned.
    const QJsonValue message = document.object().value(QLatin1String("message"));
    return message.isString() ? message.toString() : body;
}

QString GitHubAPIClientError::errorDescription() const
{
    switch (m_kind) {
    case Kind::httpStatus:
        // The JSON document GitHub answers with is no text to show; its message is.
        return QStringLiteral("GitHub returned HTTP %1: ").arg(m_statusCode)
            + serviceMessage(m_texts.value(0));
    case Kind::graphqlErrors:
        return m_texts.join(QLatin1Char('\n'));
    case Kind::decoding:
        return QStringLiteral("Could not decode GitHub API response for ") + m_texts.value(0)
            + QStringLiteral(": ") + m_texts.value(1);
    case Kind::missingToken:
        return QStringLiteral("Sign in to GitHub first.");
    case Kind::invalidResponse:
        return QStringLiteral("GitHub returned an invalid response.");
    }
    return {};
}

} // namespace tarnwhistle
