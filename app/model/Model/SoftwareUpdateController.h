#pragma once

#include "Platform/ApplicationActivation.h"
#include "Platform/SoftwareUpdater.h"
#include "Support/SoftwareUpdateFeedStateStore.h"
#include "Support/UserSettingsStore.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace tarnwhistle {

// The application's side of the updater: it names the feed of the channel chosen in the
// settings for every check, checks at once when that channel's feed was never asked for,
// starts the schedule again when the user picks another channel, and brings the program forward
// while the updater's interface is on screen.
class SoftwareUpdateController final : public QObject,
                                       public SoftwareUpdaterDelegate,
                                       public SoftwareUpdaterUserInterfaceDelegate {
    Q_OBJECT

public:
    // Makes and starts the updater, with this controller as both of its delegates.
    using UpdaterFactory = std::function<std::unique_ptr<SoftwareUpdater>(
        SoftwareUpdaterDelegate& delegate, SoftwareUpdaterUserInterfaceDelegate& userInterfaceDelegate)>;

    // The title by which the settings window is recognised among the program's windows.
    static inline const QString settingsWindowTitle = QStringLiteral("Tarnwhistle Settings");

    // `feedBaseURL` is the update service's scheme and host, without a trailing "/". The
    // activation must outlive the controller. The channel of every check is read from
    // `settingsStore` afresh; connect the model's softwareUpdateChannelDidChange() to
    // softwareUpdateChannelDidChange().
    SoftwareUpdateController(UserSettingsStore settingsStore, SoftwareUpdateFeedStateStore feedStateStore,
        const UpdaterFactory& makeUpdater, ApplicationActivation& activation,
        QString feedBaseURL = SoftwareUpdateFeed::baseURLString, QObject* parent = nullptr);
    ~SoftwareUpdateController() override;

    SoftwareUpdater& updater() const { return *m_updaterController; }
    bool activatedForUpdateUI() const { return m_activatedForUpdateUI; }

    // Checks in the background when the chosen channel's feed is not the one last asked for
    // and the updater can check now.
    void checkForUpdatesIfSelectedFeedChanged();
    // The user picked another channel: the schedule starts again and the new feed is read.
    void softwareUpdateChannelDidChange();
    void showApplicationForUpdateUI();
    void restoreAccessoryIfNoAppWindowIsVisible();
    // The "Check for Updates..." action: the program comes forward, then the updater checks and
    // reports what it found. Does nothing while the updater cannot start a check.
    void checkForUpdates();

    // SoftwareUpdaterDelegate
    QString feedURLString() override;
    // SoftwareUpdaterUserInterfaceDelegate
    void standardUserDriverWillShowModalAlert() override;
    void standardUserDriverDidShowModalAlert() override;
    void standardUserDriverWillHandleShowingUpdate(
        bool handleShowingUpdate, const AppcastItem& update, const UserUpdateState& state) override;
    void standardUserDriverWillFinishUpdateSession() override;

private:
    std::unique_ptr<SoftwareUpdater> m_updaterController;
    bool m_activatedForUpdateUI = false;
    UserSettingsStore m_settingsStore;
    SoftwareUpdateFeedStateStore m_feedStateStore;
    ApplicationActivation& m_activation;
    QString m_feedBaseURL;
};

// Whether "Check for Updates..." can be used now: it follows the updater's can-check state for
// as long as it lives.
class CheckForUpdatesViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)

public:
    explicit CheckForUpdatesViewModel(SoftwareUpdater& updater, QObject* parent = nullptr);

    bool canCheckForUpdates() const { return m_canCheckForUpdates; }

signals:
    void canCheckForUpdatesChanged(bool canCheck);

private:
    void assign(bool canCheck);

    bool m_canCheckForUpdates = false;
};

} // namespace tarnwhistle
