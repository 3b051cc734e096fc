#pragma once

#include "Models/AuthSettings.h"
#include "Models/GoogleChatSettings.h"
#include "Models/SlackAccount.h"

#include <QString>

#include <optional>

namespace tarnwhistle {

// The texts of the Diagnostics tab's value rows, each a function of the values it shows.

// "1.4 (27)", only the one that is set, or "Unknown" when the build set neither.
QString diagnosticsAppVersionText(const QString& shortVersion, const QString& buildVersion);
// The client ID exactly as stored (blanks included), or "Not configured" when it is empty.
QString diagnosticsClientIDText(const AuthSettings& auth);
// The trimmed, lower-cased slug, or "Not configured" when nothing is left of it.
QString diagnosticsAppSlugText(const AuthSettings& auth);
// The installation page's address, or "Not available" without a slug.
QString diagnosticsInstallURLText(const AuthSettings& auth);
// The workspace's name, else its ID; "Not connected" without a Slack account.
QString diagnosticsSlackWorkspaceText(const std::optional<SlackAccount>& account);
// The Google account's label, or "Not connected".
QString diagnosticsGoogleChatAccountText(const std::optional<GoogleChatAccount>& account);
// "3 monitored".
QString diagnosticsMonitoredText(qsizetype count);
// The application ID the desktop knows the program by (its desktop entry's name, which the
// notification server and the autostart entry use), or "Unknown" when it was given none.
QString diagnosticsApplicationIDText(const QString& desktopFileName);
// The space-load button's title: "Loading Spaces" while a load runs, else "Refresh Spaces".
QString diagnosticsRefreshSpacesTitle(bool isLoading);

} // namespace tarnwhistle
