#include "GitHubAPIClientError.h"

namespace tarnwhistle {

QString GitHubAPIClientError::errorDescription() const
{
    switch (m_kind) {
    case Kind::httpStatus:
        return QStringLiteral("GitHub returned HTTP %1: ").arg(m_statusCode) + m_texts.value(0);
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
