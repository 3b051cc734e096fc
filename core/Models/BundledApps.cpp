/*
 * Fills each service's settings struct from its built-in constants; the structs' headers are
 * included because BundledApps.h only declares those types.
 */
#include "BundledApps.h"

#include "AuthSettings.h"
#include "GoogleChatSettings.h"
#include "SlackSettings.h"

namespace tarnwhistle {

AuthSettings BundledGitHubApp::authSettings()
{
    return AuthSettings{clientID, appSlug};
}

SlackAuthSettings BundledSlackApp::authSettings()
{
    return SlackAuthSettings{clientID, redirectURI};
}

GoogleChatAuthSettings BundledGoogleChatApp::authSettings()
{
    return GoogleChatAuthSettings{clientID, redirectURI};
}

} // namespace tarnwhistle
