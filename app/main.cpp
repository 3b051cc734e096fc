#include "Auth/FileTokenStore.h"
#include "Auth/KeychainTokenStore.h"
#include "Auth/TokenStoreFactory.h"
#include "Foundation/NetworkDataLoader.h"
#include "Foundation/UserDefaults.h"
#include "Model/AppModel.h"
#include "Platform/AppLogging.h"
#include "Platform/LaunchCrashReporter.h"
#include "Platform/QuietDesktop.h"
#include "Platform/SystemDesktopActions.h"
#include "ServiceHosts.h"
#include "Support/ApplicationPaths.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

using namespace tarnwhistle;

int signalPipe[2] = {-1, -1};

// Only writes a byte: the quit itself runs on the event loop, where it is safe.
void onQuitSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

bool installQuitSignals()
{
    if (::pipe(signalPipe) != 0) {
        return false;
    }
    struct sigaction action { };
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

ServiceEndpoints mappedEndpoints(const ServiceHosts& hosts)
{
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

QCoro::Task<> shutDown(AppModel& model, LaunchCrashReporter& crashReporter)
{
    co_await model.shutdown();
    crashReporter.markNormalTermination();
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char* argv[])
{
    // Read before anything else runs, so that a refused value stops the program before any
    // setting, token or request is touched.
    ServiceHosts serviceHosts;
    try {
        serviceHosts = ServiceHosts::parse(qEnvironmentVariable(ServiceHosts::environmentVariable));
    } catch (const ServiceHostsError& error) {
        std::fprintf(stderr, "tarnwhistle: %s\n", error.errorDescription().toLocal8Bit().constData());
        return 2;
    }

    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("tarnwhistle"));
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwhistle"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARNWHISTLE_VERSION));
    if (!installQuitSignals()) {
        std::fprintf(stderr, "tarnwhistle: could not install the handlers of SIGINT and SIGTERM\n");
        return 1;
    }

    const auto defaults = std::make_shared<QSettingsUserDefaults>();
    LaunchCrashReporter crashReporter(*defaults, QCoreApplication::applicationVersion(), Timestamp::now());
    QNetworkAccessManager network;
    NetworkDataLoader dataLoader(&network);
    QuietNotificationPresenter notifications;
    QuietAlertPlayer alerts;
    UnavailableLoginItem loginItem;
    SystemDesktopActions desktop;

    AppModelServices services;
    services.defaults = defaults;
    services.githubTokenStore = TokenStoreFactory::makeDefault(NotificationSource::github);
    services.slackTokenStore = TokenStoreFactory::makeDefault(NotificationSource::slack);
    services.googleChatTokenStore = TokenStoreFactory::makeDefault(NotificationSource::googleChat);
    services.otherTokenStores = otherTokenStores();
    services.dataLoader = &dataLoader;
    services.notifications = &notifications;
    services.alerts = &alerts;
    services.crashReporter = &crashReporter;
    services.loginItem = &loginItem;
    services.desktop = &desktop;
    services.databasePath = ApplicationPaths::cacheDatabaseURL();
    services.endpoints = mappedEndpoints(serviceHosts);
    services.runningVersion = ReleaseNotesUpdateContext{QCoreApplication::applicationVersion(), std::nullopt};

    std::unique_ptr<AppModel> model;
    try {
        model = std::make_unique<AppModel>(std::move(services));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tarnwhistle: %s\n", localizedDescription(error).toLocal8Bit().constData());
        crashReporter.markNormalTermination();
        return 1;
    }
    if (const std::optional<QString> error = model->lastError()) {
        qCWarning(lcApp).noquote() << *error;
    }

    QSocketNotifier quitNotifier(signalPipe[0], QSocketNotifier::Read);
    bool quitting = false;
    QObject::connect(&quitNotifier, &QSocketNotifier::activated, &app, [&] {
        char byte = 0;
        [[maybe_unused]] const auto read = ::read(signalPipe[0], &byte, 1);
        if (!quitting) {
            quitting = true;
            shutDown(*model, crashReporter);
        }
    });

    model->start();
    const int status = QCoreApplication::exec();
    model.reset();
    return status;
}
