#pragma once

#include "Foundation/NetworkDataLoader.h"
#include "Foundation/UserDefaults.h"
#include "Linux/AutostartLoginItem.h"
#include "Linux/BrowserWebAuthenticationPrompt.h"
#include "Linux/FreedesktopNotificationPresenter.h"
#include "Linux/LaunchCrashReporter.h"
#include "Linux/LocalOAuthCallbackServer.h"
#include "Linux/ModuleSoundSink.h"
#include "Linux/SecretServiceWatcher.h"
#include "Linux/SystemAlertPlayer.h"
#include "Linux/SystemDesktopActions.h"
#include "Model/AppModelServices.h"

#include <QNetworkAccessManager>

#include <memory>

namespace tarnwhistle {

class AppModel;
class ServiceHosts;

// The Linux implementations of what the model asks of the desktop, made once by the entry in the
// order they depend on each other, and gone in the reverse order after the model.
struct PlatformServices {
    PlatformServices();

    PlatformServices(const PlatformServices&) = delete;
    PlatformServices& operator=(const PlatformServices&) = delete;

    // The model's services over these, its token stores, the database file, and the services'
    // addresses as `hosts` maps them.
    AppModelServices modelServices(const ServiceHosts& hosts);

    std::shared_ptr<QSettingsUserDefaults> defaults;
    LaunchCrashReporter crashReporter;
    QNetworkAccessManager network;
    NetworkDataLoader dataLoader;
    ModuleSoundSink soundSink;
    SystemAlertPlayer alerts;
    AutostartLoginItem loginItem;
    SystemDesktopActions desktop;
    FreedesktopNotificationPresenter notifications;
    BrowserWebAuthenticationPrompt webAuthenticationPrompt;
    LocalOAuthCallbackServer slackCallbackReceiver;
    SecretServiceWatcher keyringWatcher;
};

// The model over `platform`, having loaded what the last run left behind. Null when it could not
// be made (no store at all): that is said on stderr and the crash marker is cleared, as the
// program then ends normally.
std::unique_ptr<AppModel> makeAppModel(PlatformServices& platform, const ServiceHosts& hosts);

} // namespace tarnwhistle
