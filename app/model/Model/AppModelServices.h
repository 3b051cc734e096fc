#pragma once

#include "Foundation/Clock.h"
#include "GoogleChat/GoogleChatAPIClient.h"
#include "Model/ReleaseNotesUpdateTracker.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace tarnwhistle {

class AlertPlaying;
class DesktopActions;
class HTTPDataLoading;
class KeyringWatching;
class LaunchCrashReporting;
class LoginItem;
class NotificationPresenting;
class OAuthCallbackReceiving;
class SQLiteNotificationStore;
class TokenStore;
class UserDefaults;
class WebAuthenticationPrompt;

// Where each service is reached. The defaults are the real services; the program's entry maps
// them to servers on this machine when asked to, and the tests do the same.
struct ServiceEndpoints {
    QUrl gitHubAPI = QUrl(QStringLiteral("https://api.github.com"));
    QUrl gitHubWeb = QUrl(QStringLiteral("https://github.com"));
    QUrl slack = QUrl(QStringLiteral("https://slack.com"));
    GoogleChatAPIEndpoints googleChat;
    QUrl mirrorRelay = QUrl(QStringLiteral("https://tarnwhistle.app/v1/slack-mirror"));
};

// A keyring slot or token file the application may have written, with the name a failure to
// clear it is reported under.
struct LabeledTokenStore {
    QString label;
    std::shared_ptr<TokenStore> store;
};

// Everything the model is built on that lies outside it: the user's defaults and keyring slots,
// the network, the clock and the desktop. The entry wires the real ones; the tests wire fakes,
// a loopback network and a manual clock. Every object referred to must outlive the model.
struct AppModelServices {
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<TokenStore> githubTokenStore;
    std::shared_ptr<TokenStore> slackTokenStore;
    std::shared_ptr<TokenStore> googleChatTokenStore;
    // Every other slot and file a reset erases, in the order it erases them: the shared default
    // slot, the keyring slots by account, the slots of earlier versions and the debug token files.
    QList<LabeledTokenStore> otherTokenStores;
    HTTPDataLoading* dataLoader = nullptr;
    Clock* clock = &SystemClock::shared();
    NotificationPresenting* notifications = nullptr;
    AlertPlaying* alerts = nullptr;
    LaunchCrashReporting* crashReporter = nullptr;
    LoginItem* loginItem = nullptr;
    DesktopActions* desktop = nullptr;
    // Where Google's sign-in page is shown; the entry opens it in the user's browser, and the
    // browser's redirect comes back through the running program.
    WebAuthenticationPrompt* webAuthenticationPrompt = nullptr;
    // Where the browser's redirect of the Slack sign-in arrives: the loopback receiver.
    OAuthCallbackReceiving* slackCallbackReceiver = nullptr;
    // Says when the keyring may have become readable, and whether the desktop has none; without
    // it, a login slot that did not answer is read again only at the end of each back-off.
    KeyringWatching* keyring = nullptr;
    // The database file; it and its folder are created when missing.
    QString databasePath;
    // The store the model falls back to when the file cannot be opened.
    std::function<std::unique_ptr<SQLiteNotificationStore>(const Clock&)> openInMemoryStore;
    ServiceEndpoints endpoints;
    ReleaseNotesUpdateContext runningVersion;
};

} // namespace tarnwhistle
