#pragma once

#include "Linux/Ed25519PublicKey.h"
#include "Platform/AppMetadata.h"
#include "Platform/SoftwareUpdateUserDriver.h"
#include "Platform/SoftwareUpdater.h"

#include <QCoroTask>

#include <functional>
#include <optional>
#include <stop_token>

namespace tarnwhistle {

class Clock;
class DesktopActions;
class HTTPDataLoading;
struct HTTPRequest;
class UserDefaults;

// The program's own updater: it reads the feed the delegate names (an RSS 2.0 appcast), offers
// the newest release that is newer than the running one, and on the user's word downloads it,
// verifies the whole file against the built-in Ed25519 key before anything else touches it,
// and replaces the running AppImage; where the program is no AppImage the user can replace, it
// opens the release's download page instead. Background checks run every hour.
class AppcastUpdater final : public SoftwareUpdater {
    Q_OBJECT

public:
    struct Configuration {
        QString runningVersion;
        std::optional<QString> runningBuild;
        // The project's release key unless a test signs with its own.
        Ed25519PublicKey publicKey = Ed25519PublicKey::releaseKey();
        // Read when there is no delegate to name the feed.
        QString defaultFeedURL;
        // The AppImage the program runs from; empty when it was not started from one.
        QString appImagePath;
        double checkIntervalSeconds = 3600;
        // Where the time of the last check is kept, so the hourly schedule outlives a restart.
        QString lastCheckKey = QStringLiteral("Tarnwhistle.SoftwareUpdate.lastCheckAt");

        // The running version and build as the application states them; an empty build is
        // none. The build counts: a newer build of the running version is an update.
        static Configuration forApplication(const AppMetadata& application);
    };

    struct Services {
        HTTPDataLoading* network = nullptr;
        Clock* clock = nullptr;
        UserDefaults* defaults = nullptr;
        DesktopActions* desktop = nullptr;
        SoftwareUpdateUserDriver* userDriver = nullptr;
        // Starts the installed program once this one has quit and quits this one; called after
        // the user agreed to restart.
        std::function<void(const QString& appImagePath)> relaunch;
    };

    // Every service must outlive the updater; the delegates may be null.
    AppcastUpdater(Services services, Configuration configuration, SoftwareUpdaterDelegate* delegate,
        SoftwareUpdaterUserInterfaceDelegate* userInterfaceDelegate, QObject* parent = nullptr);
    ~AppcastUpdater() override;

    // Starts the schedule of background checks.
    void startUpdater();

    bool canCheckForUpdates() const override { return !m_sessionRunning; }
    std::optional<QString> clearFeedURLFromUserDefaults() override { return std::nullopt; }
    void checkForUpdatesInBackground() override;
    void resetUpdateCycle() override;
    void checkForUpdates() override;

signals:
    // A check ended, whatever its outcome.
    void sessionFinished();

private:
    void startSession(bool userInitiated);
    static QCoro::Task<> runSession(AppcastUpdater* self, bool userInitiated, std::stop_token stop);
    QCoro::Task<> performSession(bool userInitiated, std::stop_token stop);
    // The newest update the feed offers over the running version, if any.
    QCoro::Task<std::optional<AppcastItem>> fetchNewestUpdate(HTTPRequest request, std::stop_token stop);
    // Tells the user who asked that the running version is the newest.
    QCoro::Task<> showNoUpdate(std::stop_token stop);
    // Shows `update` and does what the user chose: nothing, its download page, or its install.
    QCoro::Task<> offerUpdate(AppcastItem update, bool userInitiated, QUrl feedURL, std::stop_token stop);
    QCoro::Task<> install(AppcastItem update, std::stop_token stop);
    QCoro::Task<> showError(QString message, std::stop_token stop);
    void finishSession();
    static QCoro::Task<> runSchedule(AppcastUpdater* self, double firstDelay, std::stop_token stop);
    void startSchedule(double firstDelay);
    void recordCheckTime();

    Services m_services;
    Configuration m_configuration;
    SoftwareUpdaterDelegate* m_delegate;
    SoftwareUpdaterUserInterfaceDelegate* m_userInterfaceDelegate;
    bool m_sessionRunning = false;
    bool m_sessionShowedInterface = false;
    std::stop_source m_lifetime;
    std::stop_source m_schedule;
};

} // namespace tarnwhistle
