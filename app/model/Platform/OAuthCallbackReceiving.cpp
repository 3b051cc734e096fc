/*
 * Builds the message for a failed loopback redirect from the stored reason, service name, detail
 * and port, and compares two such errors by value.
 */
#include "OAuthCallbackReceiving.h"

namespace tarnwhistle {

QString OAuthCallbackError::errorDescription() const
{
    const QString& s = m_serviceName;
    switch (m_reason) {
    case Reason::invalidRedirectURI:
        return s + QStringLiteral(" redirect URI must be a valid localhost HTTP URL.");
    case Reason::missingPort:
        return s + QStringLiteral(" redirect URI must include a localhost port.");
    case Reason::missingCode:
        return s + QStringLiteral(" redirect did not include an authorization code.");
    case Reason::httpsCallbackReceived:
        // This text opens with "'s" and the others with a space, since each is joined straight
        // onto the service name.
        return s
            + QStringLiteral(
                "'s sign-in callback arrived over HTTPS, but Tarnwhistle's local callback only speaks HTTP. "
                "Your browser most likely upgraded the loopback redirect to HTTPS (for example because "
                "HSTS is enabled for localhost). Clear the HSTS entry for localhost, or use a different "
                "browser profile, then sign in again.");
    case Reason::cannotListen:
        // Port 8080 with detail "in use" gives "port 8080 (in use)"; the constructor's defaults
        // would read "port 0 ()", so this reason needs both.
        return s + QStringLiteral(" sign-in could not listen on localhost port ") + QString::number(m_port)
            + QStringLiteral(" (") + m_detail
            + QStringLiteral("). Quit the program that is using this port, then sign in again.");
    case Reason::connectionFailed:
        return s + QStringLiteral(" sign-in callback connection failed: ") + m_detail;
    }
    // Reached only by a value outside the enum; without a default case, compilers can warn about a
    // reason that has no text.
    return {};
}

bool OAuthCallbackError::operator==(const OAuthCallbackError& other) const
{
    return m_reason == other.m_reason && m_serviceName == other.m_serviceName && m_detail == other.m_detail
        && m_port == other.m_port;
}

} // namespace tarnwhistle
