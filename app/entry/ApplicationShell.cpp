#include "ApplicationShell.h"

#include "Linux/AppImageInstaller.h"
#include "Linux/AppResources.h"
#include "Linux/AppcastUpdater.h"
#include "Linux/DesktopSystemTrayWatcher.h"
#include "Linux/SingleInstance.h"
#include "Linux/X11PointerPressWatcher.h"
#include "Model/AppModel.h"
#include "Model/SoftwareUpdateController.h"
#include "Models/BundledApps.h"
#include "Platform/AppLogging.h"
#include "PlatformServices.h"
#include "QuitSignals.h"
#include "ServiceHosts.h"
#include "Support/SoftwareUpdateChannel.h"
#include "Support/SoftwareUpdateFeedStateStore.h"
#include "Support/UserSettingsStore.h"
#include "Views/AboutPanel.h"
#include "Views/InboxActions.h"
#include "Views/InboxWindow.h"
#include "Views/PreferencesWindow.h"
#include "Views/TrayController.h"

#include <QApplication>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <malloc.h>

namespace tarnwhistle {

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

ApplicationShell::ApplicationShell(
    PlatformServices& platform, std::unique_ptr<AppModel> model, const ServiceHosts& hosts)
    : m_platform(platform)
    , m_model(std::move(model))
    , m_softwareUpdateBase(
          hosts.map(QUrl(SoftwareUpdateFeed::baseURLString)).toString(QUrl::StripTrailingSlash))
    , m_updateLoader(&platform.network, qint64(1) << 30)
{
    makeSoftwareUpdates();
    makeTray();
    // A click on the release-notes notice: the settings on their Release Notes tab.
    QObject::connect(&m_platform.notifications,
        &FreedesktopNotificationPresenter::releaseNotesNotificationDidActivate, qApp, [this] {
            m_model->settingsModel().setSelectedPreferencesTab(PreferencesTab::releaseNotes);
            showSettingsWindow();
        });
}

ApplicationShell::~ApplicationShell() = default;

void ApplicationShell::makeSoftwareUpdates()
{
    const auto makeUpdater = [this](SoftwareUpdaterDelegate& delegate,
                                 SoftwareUpdaterUserInterfaceDelegate& userInterfaceDelegate) {
        AppcastUpdater::Configuration configuration
            = AppcastUpdater::Configuration::forApplication(AppMetadata::current());
        configuration.defaultFeedURL = m_softwareUpdateBase + feedPath(SoftwareUpdateChannel::normal);
        configuration.appImagePath = AppImageInstaller::runningAppImagePath();
        AppcastUpdater::Services updaterServices{&m_updateLoader, &SystemClock::shared(),
            m_platform.defaults.get(), &m_platform.desktop, &m_updatePrompts, [this](const QString& path) {
                AppImageInstaller::startAfterThisProcessExits(path);
                requestQuit();
            }};
        auto updater = std::make_unique<AppcastUpdater>(
            updaterServices, configuration, &delegate, &userInterfaceDelegate);
        updater->startUpdater();
        return updater;
    };
    m_softwareUpdates = std::make_unique<SoftwareUpdateController>(
        UserSettingsStore(m_platform.defaults, UserSettingsStore::defaultKey),
        SoftwareUpdateFeedStateStore(m_platform.defaults, SoftwareUpdateFeedStateStore::defaultKey),
        makeUpdater, m_activation, m_softwareUpdateBase);
    QObject::connect(&m_model->settingsModel(), &SettingsModel::softwareUpdateChannelDidChange,
        m_softwareUpdates.get(), &SoftwareUpdateController::softwareUpdateChannelDidChange);
}

void ApplicationShell::makeTray()
{
    InboxWindowActions inboxActions;
    inboxActions.openPreferencesWindow = [this] { showSettingsWindow(); };
    inboxActions.dismiss = [this] {
        if (m_tray) {
            m_tray->dismissPopup();
        }
    };
    inboxActions.quit = [this] { requestQuit(); };
    TrayActions trayActions;
    trayActions.openSettings = [this] { showSettingsWindow(); };
    trayActions.about = [this] { showAbout(); };
    trayActions.checkForUpdates = [this] { m_softwareUpdates->checkForUpdates(); };
    trayActions.updater = &m_softwareUpdates->updater();
    trayActions.quit = [this] { requestQuit(); };
    // The controller owns the inbox, in its popup or, without a tray, in an ordinary window; the
    // tray can come after the program and go again. In the tray the inbox is made when its popup
    // first opens: until then nobody sees it.
    m_trayWatcher = std::make_unique<DesktopSystemTrayWatcher>();
    m_tray = std::make_unique<TrayController>(
        m_model->inbox(),
        [this, inboxActions] { return new InboxWindow(*m_model, m_platform.desktop, inboxActions); },
        trayActions, *m_trayWatcher);
    // On X11 the popup closes on a click outside it that moves no focus too; elsewhere only when
    // the focus leaves it.
    m_pointerPresses = X11PointerPressWatcher::make();
    if (m_pointerPresses) {
        m_tray->followPointerPresses(*m_pointerPresses);
    }
    // Without a tray the window is the program: closing it quits.
    QObject::connect(qApp, &QGuiApplication::lastWindowClosed, qApp, [this] {
        if (m_tray->mode() == TrayController::Mode::window) {
            requestQuit();
        }
    });
}

void ApplicationShell::followLaunches(SingleInstance& instance)
{
    QObject::connect(
        &instance, &SingleInstance::argumentsReceived, qApp, [this](const QStringList& arguments) {
            // A model on its way out starts no sign-in and shows nothing.
            if (m_quitting) {
                return;
            }
            if (!handleLaunchArguments(arguments)) {
                qCInfo(lcApp) << "Showing the inbox";
                m_tray->showInbox();
            }
        });
}

int ApplicationShell::run(const QStringList& launchArguments)
{
    m_quitSignals = QuitSignals::follow(qApp, [this] { requestQuit(); });
    m_model->start();
    // The heap that reading the inbox freed (each item's parsed document, the copies a poll
    // replaced) goes back to the system once the program has settled, instead of staying with it
    // for as long as it runs: after the start, and after each poll that changed the items.
    m_heapReturn = std::make_unique<HeapReturn>();
    QObject::connect(&m_model->inbox(), &InboxState::itemsChanged, m_heapReturn.get(), &HeapReturn::schedule);
    m_heapReturn->schedule();
    qCInfo(lcApp) << "Started";
    if (m_tray->mode() == TrayController::Mode::window) {
        m_tray->showInbox();
    }
    if (!launchArguments.isEmpty()) {
        handleLaunchArguments(launchArguments);
    }
    const int status = QCoreApplication::exec();
    tearDown();
    return status;
}

void ApplicationShell::tearDown()
{
    // The updater's schedule and checks end at their next step once it is gone; those steps run
    // on the event loop, so it turns a little longer for them.
    m_softwareUpdates.reset();
    for (int turn = 0; turn < 20; ++turn) {
        QCoreApplication::processEvents();
    }
    // The windows read the model to the last: they go first.
    delete m_preferencesWindow;
    m_aboutPanel.reset();
    m_tray.reset();
    m_model.reset();
}

void ApplicationShell::requestQuit()
{
    if (!m_quitting) {
        m_quitting = true;
        shutDown();
    }
}

QCoro::Task<> ApplicationShell::shutDown()
{
    co_await m_model->shutdown();
    m_platform.crashReporter.markNormalTermination();
    QCoreApplication::quit();
}

void ApplicationShell::showAbout()
{
    if (!m_aboutPanel) {
        const std::optional<QUrl> icon
            = AppResources::url(QStringLiteral("icons/com.tarnwhistle.app"), QStringLiteral("svg"));
        m_aboutPanel = std::make_unique<AboutPanel>(
            AppMetadata::current(), aboutPanelIcon(icon.value_or(QUrl()).toLocalFile()));
    }
    m_aboutPanel->present();
}

void ApplicationShell::showSettingsWindow()
{
    if (!m_preferencesWindow) {
        PreferencesWindowActions actions;
        actions.quit = [this] { requestQuit(); };
        m_preferencesWindow = new PreferencesWindow(*m_model, m_softwareUpdates.get(), actions);
        m_preferencesWindow->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(m_preferencesWindow, &QObject::destroyed, qApp,
            [this] { m_activation.setActivationPolicy(ApplicationActivation::Policy::accessory); });
    }
    m_activation.setActivationPolicy(ApplicationActivation::Policy::regular);
    m_preferencesWindow->show();
    m_preferencesWindow->raise();
    m_preferencesWindow->activateWindow();
}

bool ApplicationShell::handleLaunchArguments(const QStringList& arguments)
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
        if (m_model->googleChat().handleCallbackURL(url)) {
            qCInfo(lcApp) << "Handed a Google sign-in callback to the waiting sign-in";
        } else {
            qCInfo(lcApp) << "Ignored a Google sign-in callback that no waiting sign-in expects";
        }
    }
    return handedCallback;
}

} // namespace tarnwhistle
