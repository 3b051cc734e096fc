/*
 * Words a sign-in prompt's failure; a detail given with a cancellation is ignored.
 */
#include "WebAuthenticationPrompt.h"

namespace tarnwhistle {

QString WebAuthenticationError::errorDescription() const
{
    switch (m_kind) {
    case Kind::canceledLogin:
        return QStringLiteral("The sign-in was cancelled.");
    case Kind::failed:
        // Without a detail the sentence ends here, rather than in a dangling colon.
        if (m_detail.isEmpty()) {
            return QStringLiteral("The sign-in page could not be shown.");
        }
        return QStringLiteral("The sign-in page could not be shown: ") + m_detail;
    }
    return {};
}

} // namespace tarnwhistle
