/*
 * Builds the Linux services the application model runs on, then the model itself. The constructor
 * wires the service members to one another, modelServices() gathers them with the token stores,
 * the database path and the mapped addresses into one bundle, and makeAppModel() moves that bundle
 * into a new model. Much of the bundle is raw pointers into the PlatformServices object, so that
 * object has to outlive the model. A standard exception from the model's construction is reported
 * and becomes a null result.
 */
#include "PlatformServices.h"

#include "Auth/FileTokenStore.h"
#include "Auth/KeychainTokenStore.h"
#include "Auth/TokenStoreFactory.h"
#include "Linux/AppResources.h"
#include "Model/AppModel.h"
#include "Platform/AppLogging.h"
#include "ServiceHosts.h"
#include "Support/ApplicationPaths.h"

#include <QCoreApplication>

#include <cstdio>

namespace tarnwhistle {

namespace {

ServiceEndpoints mappedEndpoints(const ServiceHosts& hosts)
{
    // The defaults of a fresh ServiceEndpoints are the input: an address whose host the map does
    // not list stays as it was. An address added to ServiceEndpoints needs its own line here, or
    // the map has no effect on it.
    ServiceEndpoints endpoints;
    endpoints.gitHubAPI = hosts.map(endpoints.gitHubAPI);
    endpoints.gitHubWeb = hosts.map(endpoints.gitHubWeb);
    endpoints.slack = hosts.map(endpoints.slack);
    endpoints.googleChat.chatBase = hosts.map(endpoints.googleChat.chatBase);
    endpoints.googleChat.peopleBase = hosts.map(endpoints.googleChat.peopleBase);
    endpoints.googleChat.userInfoBase = hosts.map(endpoints.googleChat.userInfoBase);
    endpoints.googleChat.tokenBase = hosts.map(endpoints.googleChat.tokenBase);
    endpoints.mirrorRelay = hosts.map(endpoints.mirrorRelay);
    return endpoints;
}

// Every other keyring slot and debug token file the application may have written, as a reset
// erases them.
QList<LabeledTokenStore> otherTokenStores()
{
    // The slots share one service name, so the account alone tells them apart; a changed account
    // string points at another slot and no longer finds what was stored under the old one.
    const auto keyring = [](const char* account) {
        return std::make_shared<KeychainTokenStore>(TokenStoreFactory::service, QString::fromLatin1(account));
    };
    const auto file = [](const char* name) {
        return std::make_shared<FileTokenStore>(
            ApplicationPaths::debugAuthDirectory(), QString::fromLatin1(name));
    };
    return {{QStringLiteral("Default"), keyring("default")},
        {QStringLiteral("GitHub keychain"), keyring("github")},
        {QStringLiteral("Slack keychain"), keyring("slack")},
        {QStringLiteral("Legacy Slack bot keychain"), keyring("slack-bot")},
        {QStringLiteral("Google Chat keychain"), keyring("google-chat")},
        {QStringLiteral("Default keychain"), keyring("default")},
        {QStringLiteral("Legacy Slack keychain"), keyring("slack-client-secret")},
        {QStringLiteral("GitHub debug file"), file("github-token.json")},
        {QStringLiteral("Slack debug file"), file("slack-token.json")},
        {QStringLiteral("Legacy Slack bot debug file"), file("slack-bot-token.json")},
        {QStringLiteral("Google Chat debug file"), file("google-chat-token.json")},
        {QStringLiteral("Default debug file"), file("default-token.json")}};
}

} // namespace

// The members are initialised in the order the header declares them, whatever the order here: the
// crash reporter dereferences `defaults`, the loader takes the address of `network`, and the
// notifications take `desktop`. The lambdas capture `this` and read `alerts` and `desktop` when
// they are called, so they rely on the object staying where it is.
PlatformServices::PlatformServices()
    : defaults(std::make_shared<QSettingsUserDefaults>())
    , crashReporter(*defaults, QCoreApplication::applicationVersion(), Timestamp::now())
    , dataLoader(&network)
    // Without the bundled sounds the zere alert is synthesised and the cuckoo stays silent.
    , alerts(soundSink, AppResources::directory(QStringLiteral("sounds")).value_or(QString()),
          ApplicationPaths::applicationSupportDirectory())
    , loginItem(AutostartLoginItem::defaultAutostartDirectory(), AutostartLoginItem::defaultExecutable())
    // A start-up or test notice names the file of the sound it plays; a batch's notices are
    // silent, as the model plays their alert.
    , notifications(desktop,
          {FreedesktopNotificationPresenter::defaultPermissionStatePath(),
              [this](NotificationSound sound) { return alerts.soundFile(sound).value_or(QString()); }})
    // Google's sign-in page opens in the user's browser, whose custom-scheme redirect comes back
    // through the single-instance channel; Slack's redirect comes to the loopback receiver.
    , webAuthenticationPrompt([this](const QUrl& url) { return desktop.openURL(url); })
{
}

AppModelServices PlatformServices::modelServices(const ServiceHosts& hosts)
{
    AppModelServices services;
    services.defaults = defaults;
    services.githubTokenStore = TokenStoreFactory::makeDefault(NotificationSource::github);
    services.slackTokenStore = TokenStoreFactory::makeDefault(NotificationSource::slack);
    services.googleChatTokenStore = TokenStoreFactory::makeDefault(NotificationSource::googleChat);
    services.otherTokenStores = otherTokenStores();
    // From here to the keyring watcher the bundle holds addresses of members and owns none of
    // them.
    services.dataLoader = &dataLoader;
    services.notifications = &notifications;
    services.alerts = &alerts;
    services.crashReporter = &crashReporter;
    services.loginItem = &loginItem;
    services.desktop = &desktop;
    services.webAuthenticationPrompt = &webAuthenticationPrompt;
    services.slackCallbackReceiver = &slackCallbackReceiver;
    services.keyring = &keyringWatcher;
    services.databasePath = ApplicationPaths::cacheDatabaseURL();
    // The mapping is done now and the result stored, so the bundle carries finished addresses and
    // not the map.
    services.endpoints = mappedEndpoints(hosts);
    services.runningVersion = ReleaseNotesUpdateTracker::currentContext(AppMetadata::current());
    return services;
}

std::unique_ptr<AppModel> makeAppModel(PlatformServices& platform, const ServiceHosts& hosts)
{
    AppModelServices services = platform.modelServices(hosts);
    std::unique_ptr<AppModel> model;
    try {
        model = std::make_unique<AppModel>(std::move(services));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tarnwhistle: %s\n", localizedDescription(error).toLocal8Bit().constData());
        // Without a model the shell's shutDown(), which clears the marker on an ordinary quit, is
        // not reached, so it is cleared here.
        platform.crashReporter.markNormalTermination();
        return nullptr;
    }
    // An error the inbox holds after loading does not stop the launch: it is logged and the model
    // is returned all the same.
    if (const std::optional<QString> error = model->inbox().lastError()) {
        qCWarning(lcApp).noquote() << *error;
    }
    return model;
}

} // namespace tarnwhistle
