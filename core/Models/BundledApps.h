#pragma once

#include <QString>

namespace tarnwhistle {

struct AuthSettings;
struct SlackAuthSettings;
struct GoogleChatAuthSettings;

// The application signs in to every service as a public client with registrations of its own.
// These are fixed for the life of the process.

namespace BundledGitHubApp {
inline const QString clientID = QStringLiteral("Qm7rTbx2KpWd9LhZc4Ne");
inline const QString appSlug = QStringLiteral("tarnwhistle");
AuthSettings authSettings();
} // namespace BundledGitHubApp

namespace BundledSlackApp {
inline const QString clientID = QStringLiteral("4870291563417.60538294175032");
// Served by the application's own loopback listener.
inline const QString redirectURI = QStringLiteral("http://localhost:17654/slack/oauth/callback");
SlackAuthSettings authSettings();
} // namespace BundledSlackApp

namespace BundledGoogleChatApp {
inline const QString clientID
    = QStringLiteral("915467130628-r8dq2wkz0hfy5cnx7jvg4slm3et6pa1b.apps.googleusercontent.com");
// The client ID's labels in reverse order: the custom URL scheme Google redirects an installed
// application's sign-in to.
inline const QString reversedClientID
    = QStringLiteral("com.googleusercontent.apps.915467130628-r8dq2wkz0hfy5cnx7jvg4slm3et6pa1b");
inline const QString redirectURI = reversedClientID + QStringLiteral(":/oauth2redirect");
GoogleChatAuthSettings authSettings();
} // namespace BundledGoogleChatApp

} // namespace tarnwhistle
