#include "Auth/FileTokenStore.h"
#include "Auth/KeychainTokenStore.h"
#include "Auth/TokenStoreFactory.h"
#include "Foundation/NetworkDataLoader.h"
#include "Foundation/UserDefaults.h"
#include "Model/AppModel.h"
#include "Model/SoftwareUpdateController.h"
#include "Models/BundledApps.h"
#include "Platform/AppImageInstaller.h"
#include "Platform/AppLogging.h"
#include "Platform/AppResources.h"
#include "Platform/AppcastUpdater.h"
#include "Platform/AutostartLoginItem.h"
#include "Platform/BrowserWebAuthenticationPrompt.h"
#include "Platform/DesktopApplicationActivation.h"
#include "Platform/DesktopSystemTrayWatcher.h"
#include "Platform/FreedesktopNotificationPresenter.h"
#include "Platform/LaunchCrashReporter.h"
#include "Platform/LocalOAuthCallbackServer.h"
#include "Platform/QtSoundSink.h"
#include "Platform/SecretServiceWatcher.h"
#include "Platform/SingleInstance.h"
#include "Platform/SystemAlertPlayer.h"
#include "Platform/SystemDesktopActions.h"
#include "ServiceHosts.h"
#include "ServicePageRouter.h"
#include "Support/ApplicationPaths.h"
#include "Support/SoftwareUpdateChannel.h"
#include "Support/SoftwareUpdateFeedStateStore.h"
#include "Support/UserSettingsStore.h"
#include "Views/AboutPanel.h"
#include "Views/InboxActions.h"
#include "Views/InboxWindow.h"
#include "Views/PreferencesWindow.h"
#include "Views/TrayController.h"
#include "Views/UpdatePrompts.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <malloc.h>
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
    // Non-blocking, so that a burst of signals can never stall the handler on a full pipe; and
    // closed on exec, so that nothing the program starts inherits it.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    struct sigaction action { };
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // SIGHUP too: the session ending (a closed terminal, a logout) is a normal quit, not a crash.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        if (::sigaction(signal, &action, nullptr) != 0) {
            return false;
        }
    }
    return true;
}

// Qt ends the process with an abort when it finds no display to draw on; say why instead. An
// explicit platform (QT_QPA_PLATFORM or -platform, "offscreen" among them) is the user's choice.
bool hasDisplay(int argc, char* argv[])
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        return true;
    }
    for (int index = 1; index < argc; ++index) {
        const QByteArray argument(argv[index]);
        if (argument == "-platform" || argument == "--platform" || argument.startsWith("-platform=")
            || argument.startsWith("--platform=")) {
            return true;
        }
    }
    return false;
}

// Hands a launch's Google sign-in redirect (the browser starts the program with it as the URL
// handler of the reversed client ID's scheme) to the model. False when the launch carried none, so
// that it asked for the inbox.
bool handleLaunchArguments(AppModel& model, const QStringList& arguments)
{
    bool handedCallback = false;
    for (const QString& argument : arguments) {
        const QUrl url(argument, QUrl::StrictMode);
        if (!url.isValid()
            || url.scheme().compare(BundledGoogleChatApp::reversedClientID, Qt::CaseInsensitive) != 0) {
            qCDebug(lcApp) << "Ignored a launch argument that is no sign-in callback";
            continue;
        }
        handedCallback = true;
        if (model.googleChat().handleGoogleChatCallbackURL(url)) {
            qCInfo(lcApp) << "Handed a Google sign-in callback to the waiting sign-in";
        } else {
            qCInfo(lcApp) << "Ignored a Google sign-in callback that no waiting sign-in expects";
        }
    }
    return handedCallback;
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

// Gives the freed heap back to the system once the event loop has had nothing to do for a moment:
// a burst of changes (a poll's reloads, the start's work) costs one trim, after the temporaries
// of the work are gone.
class HeapReturn : public QObject {
public:
    HeapReturn()
    {
        m_timer.setSingleShot(true);
        m_timer.setInterval(settleTime);
        QObject::connect(&m_timer, &QTimer::timeout, [] { malloc_trim(0); });
    }

    void schedule() { m_timer.start(); }

private:
    static constexpr std::chrono::milliseconds settleTime{500};
    QTimer m_timer;
};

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

    quietenMediaFrameworkLogging();

    if (!hasDisplay(argc, argv)) {
        std::fprintf(stderr,
            "tarnwhistle: no graphical display found (neither DISPLAY nor WAYLAND_DISPLAY is set). "
            "Start Tarnwhistle from your desktop session, or set QT_QPA_PLATFORM=offscreen to run "
            "it without a display.\n");
        return 1;
    }

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("tarnwhistle"));
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwhistle"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARNWHISTLE_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.tarnwhistle.app"));
    // A tray application: closing its last window does not end it; the tray's Quit does.
    QApplication::setQuitOnLastWindowClosed(false);
    if (const std::optional<QUrl> icon
        = AppResources::url(QStringLiteral("icons/png/com.tarnwhistle.app-256"), QStringLiteral("png"))) {
        QApplication::setWindowIcon(
            QIcon::fromTheme(QStringLiteral("com.tarnwhistle.app"), QIcon(icon->toLocalFile())));
    }
    // Every page the program opens in the browser follows the host map too, as its requests do.
    const ServicePageRouter pageRouter(serviceHosts);
    if (!installQuitSignals()) {
        std::fprintf(stderr, "tarnwhistle: could not install the handlers of SIGINT, SIGTERM and SIGHUP\n");
        return 1;
    }

    // Before anything of the user's is touched: a later launch only hands its arguments over, and
    // must not re-arm the crash marker or open the store the running instance holds.
    const QStringList launchArguments = QCoreApplication::arguments().mid(1);
    SingleInstance instance(SingleInstance::defaultFolder());
    switch (instance.claim(launchArguments)) {
    case SingleInstance::Outcome::handedOver:
        return 0;
    case SingleInstance::Outcome::failed:
        std::fprintf(stderr, "tarnwhistle: %s\n", instance.errorString().toLocal8Bit().constData());
        return 1;
    case SingleInstance::Outcome::primary:
        break;
    }

    const auto defaults = std::make_shared<QSettingsUserDefaults>();
    LaunchCrashReporter crashReporter(*defaults, QCoreApplication::applicationVersion(), Timestamp::now());
    QNetworkAccessManager network;
    NetworkDataLoader dataLoader(&network);
    // Without the bundled sounds the zere alert is synthesised and the cuckoo stays silent.
    QtSoundSink soundSink;
    SystemAlertPlayer alerts(soundSink, AppResources::directory(QStringLiteral("sounds")).value_or(QString()),
        ApplicationPaths::applicationSupportDirectory());
    AutostartLoginItem loginItem(
        AutostartLoginItem::defaultAutostartDirectory(), AutostartLoginItem::defaultExecutable());
    SystemDesktopActions desktop;
    // A start-up or test notice names the file of the sound it plays; a batch's notices are
    // silent, as the model plays their alert.
    FreedesktopNotificationPresenter notifications(desktop,
        {FreedesktopNotificationPresenter::defaultPermissionStatePath(),
            [&alerts](NotificationSound sound) { return alerts.soundFile(sound).value_or(QString()); }});
    // Google's sign-in page opens in the user's browser, whose custom-scheme redirect comes back
    // through the single-instance channel; Slack's redirect comes to the loopback receiver.
    BrowserWebAuthenticationPrompt webAuthenticationPrompt(
        [&desktop](const QUrl& url) { return desktop.openURL(url); });
    LocalOAuthCallbackServer slackCallbackReceiver;
    SecretServiceWatcher keyringWatcher;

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
    services.webAuthenticationPrompt = &webAuthenticationPrompt;
    services.slackCallbackReceiver = &slackCallbackReceiver;
    services.keyring = &keyringWatcher;
    services.databasePath = ApplicationPaths::cacheDatabaseURL();
    services.endpoints = mappedEndpoints(serviceHosts);
    services.runningVersion = ReleaseNotesUpdateTracker::currentContext(AppMetadata::current());

    std::unique_ptr<AppModel> model;
    try {
        model = std::make_unique<AppModel>(std::move(services));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tarnwhistle: %s\n", localizedDescription(error).toLocal8Bit().constData());
        crashReporter.markNormalTermination();
        return 1;
    }
    if (const std::optional<QString> error = model->inbox().lastError()) {
        qCWarning(lcApp).noquote() << *error;
    }

    // The software-update controller comes after the model, which has by now loaded (and, where
    // needed, migrated and saved) the settings the controller reads.
    bool quitting = false;
    const QString softwareUpdateBase
        = serviceHosts.map(QUrl(SoftwareUpdateFeed::baseURLString)).toString(QUrl::StripTrailingSlash);
    // An AppImage is larger than any answer of the services the shared loader is sized for.
    NetworkDataLoader updateLoader(&network, qint64(1) << 30);
    DesktopApplicationActivation activation;
    UpdatePrompts updatePrompts;
    const auto makeUpdater = [&](SoftwareUpdaterDelegate& delegate,
                                 SoftwareUpdaterUserInterfaceDelegate& userInterfaceDelegate) {
        AppcastUpdater::Configuration configuration
            = AppcastUpdater::Configuration::forApplication(AppMetadata::current());
        configuration.defaultFeedURL = softwareUpdateBase + feedPath(SoftwareUpdateChannel::normal);
        configuration.appImagePath = AppImageInstaller::runningAppImagePath();
        AppcastUpdater::Services updaterServices{&updateLoader, &SystemClock::shared(), defaults.get(),
            &desktop, &updatePrompts, [&](const QString& path) {
                AppImageInstaller::startAfterThisProcessExits(path);
                if (!quitting) {
                    quitting = true;
                    shutDown(*model, crashReporter);
                }
            }};
        auto updater = std::make_unique<AppcastUpdater>(
            updaterServices, configuration, &delegate, &userInterfaceDelegate);
        updater->startUpdater();
        return updater;
    };
    auto softwareUpdates = std::make_unique<SoftwareUpdateController>(
        UserSettingsStore(defaults, UserSettingsStore::defaultKey),
        SoftwareUpdateFeedStateStore(defaults, SoftwareUpdateFeedStateStore::defaultKey), makeUpdater,
        activation, softwareUpdateBase);
    QObject::connect(&model->settingsModel(), &SettingsModel::softwareUpdateChannelDidChange,
        softwareUpdates.get(), &SoftwareUpdateController::softwareUpdateChannelDidChange);

    // Every way out (the tray's or the inbox's Quit, the last window of a desktop without a tray, a
    // signal) ends the same way: the model stops, the crash marker is cleared, then the loop ends.
    const auto requestQuit = [&] {
        if (!quitting) {
            quitting = true;
            shutDown(*model, crashReporter);
        }
    };

    // Made on the first request, not at every start.
    std::unique_ptr<AboutPanel> aboutPanel;
    const auto showAbout = [&aboutPanel] {
        if (!aboutPanel) {
            const std::optional<QUrl> icon
                = AppResources::url(QStringLiteral("icons/com.tarnwhistle.app"), QStringLiteral("svg"));
            aboutPanel = std::make_unique<AboutPanel>(
                AppMetadata::current(), aboutPanelIcon(icon.value_or(QUrl()).toLocalFile()));
        }
        aboutPanel->present();
    };

    // The settings window, on the tab the model holds. It is made when asked for and goes when it
    // is closed, so it opens afresh each time; while it is open the program is a regular
    // application.
    QPointer<PreferencesWindow> preferencesWindow;
    const auto showSettingsWindow = [&] {
        if (!preferencesWindow) {
            PreferencesWindowActions actions;
            actions.quit = requestQuit;
            preferencesWindow = new PreferencesWindow(*model, softwareUpdates.get(), actions);
            preferencesWindow->setAttribute(Qt::WA_DeleteOnClose);
            QObject::connect(preferencesWindow, &QObject::destroyed, &app,
                [&activation] { activation.setActivationPolicy(ApplicationActivation::Policy::accessory); });
        }
        activation.setActivationPolicy(ApplicationActivation::Policy::regular);
        preferencesWindow->show();
        preferencesWindow->raise();
        preferencesWindow->activateWindow();
    };

    std::unique_ptr<TrayController> tray;
    InboxWindowActions inboxActions;
    inboxActions.openPreferencesWindow = showSettingsWindow;
    inboxActions.dismiss = [&tray] {
        if (tray) {
            tray->dismissPopup();
        }
    };
    inboxActions.quit = requestQuit;
    TrayActions trayActions;
    trayActions.openSettings = showSettingsWindow;
    trayActions.about = showAbout;
    trayActions.checkForUpdates = [&softwareUpdates] { softwareUpdates->checkForUpdates(); };
    trayActions.updater = &softwareUpdates->updater();
    trayActions.quit = requestQuit;
    // The controller owns the inbox, in its popup or, without a tray, in an ordinary window; the
    // tray can come after the program and go again.
    DesktopSystemTrayWatcher trayWatcher;
    tray = std::make_unique<TrayController>(
        model->inbox(), new InboxWindow(*model, desktop, inboxActions), trayActions, trayWatcher);
    // Without a tray the window is the program: closing it quits.
    QObject::connect(qApp, &QGuiApplication::lastWindowClosed, &app, [&tray, &requestQuit] {
        if (tray->mode() == TrayController::Mode::window) {
            requestQuit();
        }
    });

    // A click on the release-notes notice: the settings on their Release Notes tab.
    QObject::connect(&notifications, &FreedesktopNotificationPresenter::releaseNotesNotificationDidActivate,
        &app, [&model, &showSettingsWindow] {
            model->settingsModel().setSelectedPreferencesTab(PreferencesTab::releaseNotes);
            showSettingsWindow();
        });

    QObject::connect(&instance, &SingleInstance::argumentsReceived, &app,
        [&model, &quitting, &tray](const QStringList& arguments) {
            // A model on its way out starts no sign-in and shows nothing.
            if (quitting) {
                return;
            }
            if (!handleLaunchArguments(*model, arguments)) {
                qCInfo(lcApp) << "Showing the inbox";
                tray->showInbox();
            }
        });

    QSocketNotifier quitNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&quitNotifier, &QSocketNotifier::activated, &app, [&] {
        char byte = 0;
        [[maybe_unused]] const auto read = ::read(signalPipe[0], &byte, 1);
        requestQuit();
    });

    model->start();
    // The heap that reading the inbox freed (each item's parsed document, the copies a poll
    // replaced) goes back to the system once the program has settled, instead of staying with it
    // for as long as it runs: after the start, and after each poll that changed the items.
    HeapReturn heapReturn;
    QObject::connect(&model->inbox(), &InboxState::itemsChanged, &heapReturn, &HeapReturn::schedule);
    heapReturn.schedule();
    qCInfo(lcApp) << "Started";
    if (tray->mode() == TrayController::Mode::window) {
        tray->showInbox();
    }
    if (!launchArguments.isEmpty()) {
        handleLaunchArguments(*model, launchArguments);
    }
    const int status = QCoreApplication::exec();
    // The updater's schedule and checks end at their next step once it is gone; those steps run
    // on the event loop, so it turns a little longer for them.
    softwareUpdates.reset();
    for (int turn = 0; turn < 20; ++turn) {
        QCoreApplication::processEvents();
    }
    // The windows read the model to the last: they go first.
    delete preferencesWindow;
    aboutPanel.reset();
    tray.reset();
    model.reset();
    return status;
}
