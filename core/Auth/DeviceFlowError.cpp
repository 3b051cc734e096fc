/*
 * Turns a device flow failure into an English sentence chosen by its kind; only httpStatus and
 * unexpected add text that the error itself carries.
 */
#include "DeviceFlowError.h"

namespace tarnwhistle {

QString DeviceFlowError::errorDescription() const
{
    // There is no default label, so compiler warnings can point out a kind added without a
    // sentence.
    switch (kind()) {
    case Kind::httpStatus:
        // The text is appended after arg has run, so a "%1" inside a response body is not taken
        // for a placeholder.
        return QStringLiteral("GitHub returned HTTP %1: ").arg(statusCode()) + text();
    case Kind::unexpected:
        return QStringLiteral("GitHub Device Flow error: ") + text() + QStringLiteral(".");
    case Kind::missingClientID:
        return QStringLiteral("Enter the GitHub App Client ID first.");
    case Kind::invalidResponse:
        return QStringLiteral("GitHub returned an invalid Device Flow response.");
    case Kind::expiredToken:
        return QStringLiteral("The GitHub device code expired. Start sign-in again.");
    case Kind::accessDenied:
        return QStringLiteral("GitHub sign-in was cancelled.");
    case Kind::incorrectClientCredentials:
        return QStringLiteral(
            "GitHub rejected Tarnwhistle's bundled GitHub App Client ID. Update or reinstall "
            "Tarnwhistle, then try again. If it persists, include the Client ID and app version from "
            "Diagnostics when reporting it.");
    // Also covers tokens that refreshToken turns down without asking GitHub: missing, empty or too
    // close to expiry.
    case Kind::badRefreshToken:
        return QStringLiteral("Your GitHub sign-in expired or was revoked. Connect GitHub again.");
    case Kind::deviceFlowDisabled:
        return QStringLiteral("Device Flow is not enabled for this GitHub App.");
    case Kind::unsupportedGrantType:
        return QStringLiteral("GitHub rejected the Device Flow grant type.");
    case Kind::incorrectDeviceCode:
        return QStringLiteral("GitHub rejected the device code. Start sign-in again.");
    }
    return {};
}

} // namespace tarnwhistle
