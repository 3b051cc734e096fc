#include "AppModel.h"

#include "Auth/TokenStore.h"
#include "Foundation/CancellationError.h"
#include "Foundation/HTTPDataLoading.h"
#include "Foundation/UserDefaults.h"
#include "Mirror/GuardedSlackBridgeWriter.h"
#include "Mirror/SlackMirrorRelayTransport.h"
#include "Platform/AlertPlaying.h"
#include "Platform/AppLogging.h"
#include "Platform/KeyringWatching.h"
#include "Platform/LaunchCrashReporting.h"
#include "Platform/LoginItem.h"

#include <stdexcept>

namespace tarnwhistle {

namespace {

template <class T> T& required(T* pointer, const char* what)
{
    if (pointer == nullptr) {
        throw std::invalid_argument(what);
    }
    return *pointer;
}

} // namespace

AppModel::AppModel(AppModelServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_clock(required(m_services.clock, "a clock"))
    , m_notifications(required(m_services.notifications, "a notification presenter"))
    , m_crashReporter(required(m_services.crashReporter, "a crash reporter"))
    , m_desktop(required(m_services.desktop, "the desktop's actions"))
    , m_loader(required(m_services.dataLoader, "a data loader"))
    , m_gitHubClock(m_clock)
    , m_slackClock(m_clock)
    , m_googleChatClock(m_clock)
    , m_gitHubLoader(m_loader, m_gitHubClock)
    , m_slackLoader(m_loader, m_slackClock)
    , m_googleChatLoader(m_loader, m_googleChatClock)
    , m_recordsClock(m_clock, {&m_gitHubClock, &m_slackClock, &m_googleChatClock})
    , m_releaseNotesUpdateTracker(*m_services.defaults)
{
    // The login slots are read in the background while the rest is made: nothing here waits on
    // the keyring.
    m_tokenReads = std::make_unique<TokenReads>(
        QList<TokenStore*>{&required(m_services.githubTokenStore.get(), "a GitHub token store"),
            &required(m_services.slackTokenStore.get(), "a Slack token store"),
            &required(m_services.googleChatTokenStore.get(), "a Google Chat token store")});
    m_tokenReads->start();
    std::optional<QString> fallbackMessage;
    m_cacheStore = openStore(m_services, fallbackMessage);
    m_cacheStore->setRecordsClock(m_recordsClock);
    m_accounts = std::make_unique<SourceAccounts>(*m_services.defaults);
    m_rateLimits = std::make_unique<AccountRateLimits>(*m_cacheStore, *m_accounts);
    makeInbox(std::move(fallbackMessage));
    m_settingsModel = std::make_unique<SettingsModel>(SettingsModel::Services{*m_inbox, m_services.defaults,
        required(m_services.loginItem, "a login item"), required(m_services.alerts, "an alert player")});
    m_delivery = std::make_unique<NotificationDelivery>(
        NotificationDelivery::Services{m_tasks, *m_inbox, *m_settingsModel, m_clock, m_notifications,
            required(m_services.alerts, "an alert player"), m_desktop});
    m_polls = std::make_unique<PollScheduler>(
        PollScheduler::Services{m_tasks, m_clock, *m_cacheStore, *m_inbox}, pollSources());
    makeSources();
    connectParts();

    m_inbox->loadCachedState(true);
    loadCachedEnvironmentSnapshot(m_clock.now());
    m_settingsModel->syncLaunchAtLoginWithPreference(false);
    m_tasks.tracked(m_delivery->refreshNotificationAuthorizationStatus());
}

AppModel::~AppModel()
{
    m_tasks.stopAll();
    if (m_tasks.runningTaskCount() > 0) {
        qCWarning(lcApp) << "the app model was destroyed with" << m_tasks.runningTaskCount()
                         << "tasks still running";
    }
}

void AppModel::makeInbox(std::optional<QString> fallbackMessage)
{
    SQLiteNotificationStore& store = *m_cacheStore;
    m_inbox = std::make_unique<InboxState>(
        InboxState::Services{m_tasks, m_clock, store, store, *m_rateLimits, store, m_notifications});
    if (fallbackMessage) {
        m_inbox->setLastError(fallbackMessage);
    }
    if (const std::optional<QString> recovery = m_crashReporter.recoveryMessage()) {
        m_inbox->setStartupRecoveryMessage(recovery);
        m_inbox->setLastError(recovery);
        m_inbox->setStatusMessage(QStringLiteral("Recovered from previous crash"));
    }
}

void AppModel::makeSources()
{
    const ServiceEndpoints& endpoints = m_services.endpoints;
    SQLiteNotificationStore& store = *m_cacheStore;
    const SourceParts parts{m_tasks, *m_settingsModel, *m_inbox, *m_delivery, *m_polls, *m_accounts};
    m_github = std::make_unique<GitHubSource>(GitHubSource::Services{parts,
        [this] { return hasConnectedSource(); }, [this] { return hasUnreadableToken(); }, m_clock, m_desktop,
        *m_services.githubTokenStore, store, *m_rateLimits, m_gitHubLoader, endpoints.gitHubWeb,
        std::make_unique<GitHubAPIClient>(*m_services.githubTokenStore, serviceStores(), m_gitHubLoader,
            m_clock, endpoints.gitHubAPI, endpoints.gitHubWeb, &m_gitHubClock)});
    m_slack = std::make_unique<SlackSource>(
        SlackSource::Services{parts, m_clock, m_desktop, *m_services.slackTokenStore, store,
            required(m_services.slackCallbackReceiver, "a receiver of the Slack sign-in redirect"),
            std::make_unique<SlackAPIClient>(*m_services.slackTokenStore, serviceStores(), m_slackLoader,
                m_clock, endpoints.slack, &m_slackClock),
            std::make_unique<SlackOAuthAuthenticator>(
                m_slackLoader, m_slackClock, endpoints.slack, endpoints.slack)});
    m_googleChat = makeGoogleChatSource(parts);
}

ServiceStores AppModel::serviceStores()
{
    // The quotas as the current accounts see them; the store batches the writes of all three.
    ServiceStores stores(*m_rateLimits, *m_cacheStore, *m_cacheStore);
    stores.batching = m_cacheStore.get();
    return stores;
}

std::unique_ptr<GoogleChatSource> AppModel::makeGoogleChatSource(const SourceParts& parts)
{
    const ServiceEndpoints& endpoints = m_services.endpoints;
    SQLiteNotificationStore& store = *m_cacheStore;
    SlackSource& slack = *m_slack;
    // The relay renews nothing: a token that Slack refuses as expired is renewed by the Slack
    // client's own renewal, which every Slack caller shares.
    auto relay
        = std::make_unique<SlackMirrorRelayTransport>(*m_services.slackTokenStore, endpoints.mirrorRelay,
            m_loader, endpoints.slack, [&slack](QString rejectedAccessToken, std::stop_token stop) {
                return slack.mirrorTokenAfterRejection(std::move(rejectedAccessToken), stop);
            });
    WebAuthenticationPrompt& prompt
        = required(m_services.webAuthenticationPrompt, "a web-authentication prompt");
    return std::make_unique<GoogleChatSource>(
        GoogleChatSource::Services{parts, m_clock, *m_services.googleChatTokenStore, store,
            std::make_unique<GoogleChatAPIClient>(*m_services.googleChatTokenStore, serviceStores(),
                m_googleChatLoader, m_clock, endpoints.googleChat, &m_googleChatClock),
            std::make_unique<GoogleChatSignInCoordinator>(
                GoogleChatOAuthAuthenticator(m_googleChatLoader, m_googleChatClock,
                    GoogleChatOAuthAuthenticator::defaultAccountsBase(), endpoints.googleChat.tokenBase),
                prompt),
            std::make_unique<GoogleChatSlackBridge>(
                store, std::make_unique<GuardedSlackBridgeWriter>(std::move(relay), m_clock), m_clock),
            // The mirror writes with the Slack sign-in into the signed-in workspace, which it finds
            // itself when no Slack poll has.
            [&slack](std::stop_token stop) { return slack.mirrorDestination(stop); },
            [&slack] { return slack.hasToken(); }});
}

void AppModel::connectParts()
{
    // The inbox's load replaces the baseline the delivery announces new items against.
    connect(m_inbox.get(), &InboxState::unreadBaselineReplaced, m_delivery.get(),
        &NotificationDelivery::setUnreadBaseline);
    // Every published record, changed or not: a repository that is no longer monitored is nobody's
    // concern, an area left with nothing to poll no longer stands on what its last poll met, and a
    // channel, space or repository now watched gives a waiting loop something to poll.
    SettingsModel* settings = m_settingsModel.get();
    connect(settings, &SettingsModel::settingsPublished, m_github.get(),
        &GitHubSource::publishUnreadableRepositories);
    connect(
        settings, &SettingsModel::settingsPublished, m_slack.get(), &SlackSource::forgetPollErrorWhenIdle);
    connect(settings, &SettingsModel::settingsPublished, m_googleChat.get(),
        &GoogleChatSource::forgetPollErrorWhenIdle);
    connect(settings, &SettingsModel::settingsPublished, m_github.get(),
        &GitHubSource::forgetEnvironmentErrorWhenIdle);
    connect(settings, &SettingsModel::settingsPublished, m_polls.get(), &PollScheduler::sourcesChanged);
    // An unmonitored repository leaves the environment matrix before the record is saved.
    connect(m_settingsModel.get(), &SettingsModel::repositoryMonitoringEnded, m_github.get(),
        &GitHubSource::forgetRepositoryEnvironments);
    connect(m_settingsModel.get(), &SettingsModel::notificationPreferenceChanged, m_delivery.get(),
        &NotificationDelivery::notificationPreferenceDidChange);
    connect(&m_tasks, &ModelTasks::tasksDrained, this, &AppModel::tasksDrained);
    // A loop with nothing to poll waits for a sign-in (or a watched channel, space or repository,
    // which the settings report) instead of waking on a timer.
    connect(m_github.get(), &GitHubSource::tokenSaved, m_polls.get(), &PollScheduler::sourcesChanged);
    connect(m_slack.get(), &SlackSource::tokenSaved, m_polls.get(), &PollScheduler::sourcesChanged);
    connect(m_googleChat.get(), &GoogleChatSource::tokenSaved, m_polls.get(), &PollScheduler::sourcesChanged);
    // The mirror pass under way writes with the Slack sign-in it began with, into its workspace: a
    // sign-out of Slack or a new sign-in ends it.
    connect(m_slack.get(), &SlackSource::signedOut, m_googleChat.get(), &GoogleChatSource::endMirrorPass);
    connect(m_slack.get(), &SlackSource::tokenSaved, m_googleChat.get(), &GoogleChatSource::endMirrorPass);
    // A loop whose login slot the keyring did not answer for reads it again when the keyring
    // comes up or a collection is unlocked, and reads nothing while the desktop has no keyring.
    if (m_services.keyring != nullptr) {
        connect(m_services.keyring, &KeyringWatching::keyringMayHaveChanged, m_tokenReads.get(),
            &TokenReads::retryFailedReads);
        connect(m_services.keyring, &KeyringWatching::keyringMayHaveChanged, m_polls.get(),
            &PollScheduler::keyringChanged);
        m_polls->setKeyringAbsent(m_services.keyring->isKeyringAbsent());
        connect(m_services.keyring, &KeyringWatching::keyringAbsenceChanged, m_polls.get(),
            &PollScheduler::setKeyringAbsent);
    }
    // A loop that looks at its source again reads again a slot the keyring did not answer for;
    // the read runs in the background and wakes the loop once it finds the slot.
    connect(
        m_polls.get(), &PollScheduler::lookingAtSource, m_tokenReads.get(), &TokenReads::retryFailedReads);
    // A slot read at last wakes the loops that waited for the keyring.
    connect(m_tokenReads.get(), &TokenReads::slotFound, m_polls.get(), &PollScheduler::keyringChanged);
}

void AppModel::loadCachedEnvironmentSnapshot(Timestamp now)
{
    if (!m_services.githubTokenStore->isReading()) {
        m_github->loadCachedEnvironmentSnapshotIfFresh(now);
        return;
    }
    // The matrix is shown only with a token: it waits for the GitHub slot's first read, and is
    // judged as fresh as it was when the model was made.
    auto waiting = std::make_shared<QMetaObject::Connection>();
    *waiting = connect(m_tokenReads.get(), &TokenReads::readEnded, this, [this, now, waiting] {
        if (m_services.githubTokenStore->isReading()) {
            return;
        }
        disconnect(*waiting);
        m_github->loadCachedEnvironmentSnapshotIfFresh(now);
    });
}

std::unique_ptr<SQLiteNotificationStore> AppModel::openStore(
    const AppModelServices& services, std::optional<QString>& fallbackMessage)
{
    const Clock& clock = *services.clock;
    try {
        return std::make_unique<SQLiteNotificationStore>(services.databasePath, clock);
    } catch (const std::exception& error) {
        fallbackMessage = QStringLiteral("Using in-memory cache: ") + localizedDescription(error);
    }
    try {
        auto store = services.openInMemoryStore ? services.openInMemoryStore(clock)
                                                : SQLiteNotificationStore::inMemory(clock);
        if (store) {
            return store;
        }
        throw AppModelStoreError(QStringLiteral("no store was made"));
    } catch (const std::exception& error) {
        throw AppModelStoreError(
            QStringLiteral("Could not open the local store at %1 (%2), nor one in memory: %3")
                .arg(
                    services.databasePath, fallbackMessage.value_or(QString()), localizedDescription(error)));
    }
}

// ---- Derived state ----------------------------------------------------------------------------

bool AppModel::hasConnectedSource() const
{
    return m_github->account() || m_github->hasToken() || m_slack->account() || m_slack->hasToken()
        || m_googleChat->account() || m_googleChat->hasToken();
}

bool AppModel::hasUnreadableToken() const
{
    return m_github->readToken().isUnreadable() || m_slack->readToken().isUnreadable()
        || m_googleChat->readToken().isUnreadable();
}

QCoro::Task<> AppModel::shutdown()
{
    return m_tasks.shutdown();
}

} // namespace tarnwhistle
