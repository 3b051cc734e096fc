#include "SoftwareUpdateController.h"

namespace tarnwhistle {

SoftwareUpdateController::SoftwareUpdateController(UserSettingsStore settingsStore,
    SoftwareUpdateFeedStateStore feedStateStore, const UpdaterFactory& makeUpdater,
    ApplicationActivation& activation, QString feedBaseURL, QObject* parent)
    : QObject(parent)
    , m_settingsStore(std::move(settingsStore))
    , m_feedStateStore(std::move(feedStateStore))
    , m_activation(activation)
    , m_feedBaseURL(std::move(feedBaseURL))
{
    m_updaterController = makeUpdater(*this, *this);
    // Any address kept by an earlier updater would override the channel's feed.
    [[maybe_unused]] const std::optional<QString> previousFeed
        = m_updaterController->clearFeedURLFromUserDefaults();
    checkForUpdatesIfSelectedFeedChanged();
}

SoftwareUpdateController::~SoftwareUpdateController()
{
    // The updater goes first: it must not call back into a controller that is half gone.
    m_updaterController.reset();
}

QString SoftwareUpdateController::feedURLString()
{
    const SoftwareUpdateChannel channel = m_settingsStore.load().softwareUpdateChannel;
    m_feedStateStore.recordRequestedChannel(channel);
    return m_feedBaseURL + feedPath(channel);
}

void SoftwareUpdateController::checkForUpdatesIfSelectedFeedChanged()
{
    const SoftwareUpdateChannel channel = m_settingsStore.load().softwareUpdateChannel;
    if (!m_feedStateStore.load().shouldCheckImmediately(channel)) {
        return;
    }
    // A running check or prompt keeps its feed; the next check reads the new one.
    if (!m_updaterController->canCheckForUpdates()) {
        return;
    }
    m_updaterController->checkForUpdatesInBackground();
}

void SoftwareUpdateController::softwareUpdateChannelDidChange()
{
    m_updaterController->resetUpdateCycle();
    checkForUpdatesIfSelectedFeedChanged();
}

void SoftwareUpdateController::showApplicationForUpdateUI()
{
    if (m_activation.activationPolicy() != ApplicationActivation::Policy::regular) {
        m_activatedForUpdateUI = true;
        m_activation.setActivationPolicy(ApplicationActivation::Policy::regular);
    }
    m_activation.activateIgnoringOtherApps();
}

void SoftwareUpdateController::restoreAccessoryIfNoAppWindowIsVisible()
{
    // Only what this controller changed is undone.
    if (!m_activatedForUpdateUI) {
        return;
    }
    for (const ApplicationActivation::Window& window : m_activation.windows()) {
        // The settings window steps the program back itself when it closes.
        if (window.isVisible && !window.isMinimized && window.title == settingsWindowTitle) {
            return;
        }
    }
    m_activation.setActivationPolicy(ApplicationActivation::Policy::accessory);
    m_activatedForUpdateUI = false;
}

void SoftwareUpdateController::checkForUpdates()
{
    // A check already runs: the updater would start nothing, and nothing would step the program
    // back from the front it was brought to.
    if (!m_updaterController->canCheckForUpdates()) {
        return;
    }
    showApplicationForUpdateUI();
    m_updaterController->checkForUpdates();
}

void SoftwareUpdateController::standardUserDriverWillShowModalAlert()
{
    showApplicationForUpdateUI();
}

void SoftwareUpdateController::standardUserDriverDidShowModalAlert()
{
    restoreAccessoryIfNoAppWindowIsVisible();
}

void SoftwareUpdateController::standardUserDriverWillHandleShowingUpdate(
    bool, const AppcastItem&, const UserUpdateState&)
{
    showApplicationForUpdateUI();
}

void SoftwareUpdateController::standardUserDriverWillFinishUpdateSession()
{
    restoreAccessoryIfNoAppWindowIsVisible();
}

CheckForUpdatesViewModel::CheckForUpdatesViewModel(SoftwareUpdater& updater, QObject* parent)
    : QObject(parent)
    , m_canCheckForUpdates(updater.canCheckForUpdates())
{
    connect(&updater, &SoftwareUpdater::canCheckForUpdatesChanged, this, &CheckForUpdatesViewModel::assign);
}

void CheckForUpdatesViewModel::assign(bool canCheck)
{
    if (m_canCheckForUpdates == canCheck) {
        return;
    }
    m_canCheckForUpdates = canCheck;
    emit canCheckForUpdatesChanged(canCheck);
}

} // namespace tarnwhistle
