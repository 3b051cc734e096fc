// The two resets the diagnostics offer and clearing the cache.

#include "AppModel.h"

#include "Auth/TokenStore.h"
#include "Foundation/UserDefaults.h"
#include "Models/BundledApps.h"

#include <QStringList>

namespace tarnwhistle {

namespace {

// The slots of a GitHub sign-in among the others: its own and the shared default one.
const QSet<QString> gitHubStoreLabels{QStringLiteral("Default"), QStringLiteral("GitHub keychain"),
    QStringLiteral("Default keychain"), QStringLiteral("GitHub debug file"),
    QStringLiteral("Default debug file")};

} // namespace

void AppModel::clearTokenStores(const QList<LabeledTokenStore>& stores)
{
    // Failures are gathered and thrown as one after the last slot was tried, in the order of
    // `stores`: Slack and Google Chat both failing gives "Slack: ...; Google Chat: ...". The slots
    // that did not fail are erased even when this throws.
    QStringList failures;
    for (const LabeledTokenStore& entry : stores) {
        try {
            entry.store->clear();
        } catch (const std::exception& error) {
            failures.append(entry.label + QStringLiteral(": ") + localizedDescription(error));
        }
    }
    if (!failures.isEmpty()) {
        throw AppResetError(failures.join(QStringLiteral("; ")));
    }
}

QList<LabeledTokenStore> AppModel::authenticationStores() const
{
    QList<LabeledTokenStore> stores{{QStringLiteral("GitHub"), m_services.githubTokenStore},
        {QStringLiteral("Slack"), m_services.slackTokenStore},
        {QStringLiteral("Google Chat"), m_services.googleChatTokenStore}};
    stores.append(m_services.otherTokenStores);
    return stores;
}

QList<LabeledTokenStore> AppModel::gitHubAuthenticationStores() const
{
    QList<LabeledTokenStore> stores{{QStringLiteral("GitHub"), m_services.githubTokenStore}};
    // Picks by exact label, so a slot wired under a label outside the set is left alone by a
    // GitHub reset, while resetToDefaults erases it.
    for (const LabeledTokenStore& entry : m_services.otherTokenStores) {
        if (gitHubStoreLabels.contains(entry.label)) {
            stores.append(entry);
        }
    }
    return stores;
}

void AppModel::resetGitHubAppSettings()
{
    m_github->invalidateWork();
    m_github->cancelLogin();
    try {
        clearTokenStores(gitHubAuthenticationStores());
    } catch (const std::exception& error) {
        setStatusMessage(QStringLiteral("GitHub reset failed"));
        setLastError(localizedDescription(error));
        // Stops before the auth settings are replaced, though the slots that did not fail are
        // already erased.
        return;
    }
    m_settingsModel->changeSettings(
        [](UserSettings& settings) { settings.auth = BundledGitHubApp::authSettings(); });
    m_github->clearSignedOutState();
    setStatusMessage(QStringLiteral("Reset GitHub Sign-In"));
    m_inbox->forgetPollErrors({PollErrorArea::gitHubPoll, PollErrorArea::environmentRefresh});
    setLastError(std::nullopt);
}

void AppModel::resetToDefaults()
{
    // The loops and logins are cancelled before anything is erased, since one still going could
    // save a token or a record again.
    m_tasks.beginReset();
    m_polls->cancelPollingLoops();
    m_github->cancelLogin();
    m_slack->cancelLogin();
    m_googleChat->cancelLogin();
    try {
        // The order matters on failure: a slot that cannot be erased throws here, after the rest
        // were tried, so the saved settings and the store's data are still untouched.
        clearTokenStores(authenticationStores());
        clearAppUserDefaults();
        m_cacheStore->clearAllData();
    } catch (const std::exception& error) {
        setStatusMessage(QStringLiteral("Reset failed"));
        setLastError(localizedDescription(error));
        return;
    }
    m_notifications.removeAllNotifications();
    m_delivery->cancelWaitingDeliveries();
    // The defaults stay unsaved until the user changes a setting.
    m_settingsModel->setSettings(UserSettings());
    clearModelState();
    setStatusMessage(QStringLiteral("Reset to defaults"));
    // Follows setSettings, so that the preference it goes by is already the default one.
    m_settingsModel->syncLaunchAtLoginWithPreference(true);
    if (m_didStart) {
        // Without a sign-in, GitHub's first poll after the reset says that no source is connected.
        m_polls->startLoop(gitHubLoop, PollScheduler::FirstRound::pollOnce);
        m_polls->startLoop(slackLoop);
        m_polls->startLoop(googleChatLoop);
        m_polls->startLoop(environmentLoop);
    }
    m_tasks.tracked(m_delivery->refreshNotificationAuthorizationStatus());
}

void AppModel::clearModelState()
{
    m_github->clearState();
    m_slack->clearState();
    m_googleChat->clearState();
    m_inbox->setItems({});
    m_inbox->setApiCallCounters({});
    m_inbox->setRecentAPICalls({});
    m_inbox->setRateLimitSnapshot(RateLimitSnapshot{{}, m_clock.now()});
    m_delivery->clearState();
    m_inbox->setStartupRecoveryMessage(std::nullopt);
    m_inbox->clearPollErrors();
}

void AppModel::clearAppUserDefaults()
{
    m_settingsModel->clearSavedSettings();
    // Takes the whole domain, so whatever else is kept in it goes along with the saved settings.
    m_services.defaults->removePersistentDomain(applicationDefaultsDomain);
}

void AppModel::clearCache()
{
    // The two clears are separate calls: if the second throws, the first has already taken effect,
    // and the early return skips both the clearing of the environments and the reload of the
    // inbox.
    try {
        m_cacheStore->clearCache();
        m_cacheStore->clearItems();
    } catch (const std::exception& error) {
        setLastError(localizedDescription(error));
        return;
    }
    m_github->clearEnvironments();
    // Reads the emptied store back to bring the inbox in line with it; before the clears, it would
    // load the old items again.
    m_inbox->loadCachedState(true);
    setStatusMessage(QStringLiteral("Cache cleared"));
}

} // namespace tarnwhistle
