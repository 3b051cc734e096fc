/*
 * Turns settings, accounts and counts into the strings of the diagnostics rows, putting a fixed
 * placeholder where a value is missing. The functions keep no state and change nothing, so they
 * can be called again on each update.
 */
#include "DiagnosticsRules.h"

namespace tarnwhistle {

namespace {

const QString notConfigured = QStringLiteral("Not configured");
const QString notConnected = QStringLiteral("Not connected");
const QString unknown = QStringLiteral("Unknown");

} // namespace

QString diagnosticsAppVersionText(const QString& shortVersion, const QString& buildVersion)
{
    if (!shortVersion.isEmpty() && !buildVersion.isEmpty()) {
        return shortVersion + QStringLiteral(" (") + buildVersion + QLatin1Char(')');
    }
    if (!shortVersion.isEmpty()) {
        return shortVersion;
    }
    if (!buildVersion.isEmpty()) {
        return buildVersion;
    }
    return unknown;
}

QString diagnosticsClientIDText(const AuthSettings& auth)
{
    return auth.clientID.isEmpty() ? notConfigured : auth.clientID;
}

QString diagnosticsAppSlugText(const AuthSettings& auth)
{
    // Tested after normalizing, so a stored slug that comes to nothing reads as not configured,
    // whereas a client ID of blanks counts as set.
    const QString slug = auth.normalizedAppSlug();
    return slug.isEmpty() ? notConfigured : slug;
}

QString diagnosticsInstallURLText(const AuthSettings& auth)
{
    const std::optional<QUrl> url = auth.installURL();
    // Encoded in full, so a space in the address would show as %20.
    return url ? url->toString(QUrl::FullyEncoded) : QStringLiteral("Not available");
}

QString diagnosticsSlackWorkspaceText(const std::optional<SlackAccount>& account)
{
    if (!account) {
        return notConnected;
    }
    return account->teamName ? *account->teamName : account->teamID;
}

QString diagnosticsGoogleChatAccountText(const std::optional<GoogleChatAccount>& account)
{
    return account ? account->displayLabel() : notConnected;
}

QString diagnosticsMonitoredText(qsizetype count)
{
    // Zero gets no wording of its own and reads "0 monitored".
    return QString::number(count) + QStringLiteral(" monitored");
}

QString diagnosticsApplicationIDText(const QString& desktopFileName)
{
    return desktopFileName.isEmpty() ? unknown : desktopFileName;
}

QString diagnosticsRefreshSpacesTitle(bool isLoading)
{
    return isLoading ? QStringLiteral("Loading Spaces") : QStringLiteral("Refresh Spaces");
}

} // namespace tarnwhistle
