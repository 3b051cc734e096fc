/*
 * Assembles the application's model from the services it is given and keeps count of the
 * background coroutines it starts. The constructor builds the settings, the local store, the
 * inbox, the poll loops, the three sources and the delivery, gives them the model through host
 * interfaces, then connects their signals and loads the cached state. Background work goes through
 * tracked(), which holds m_runningTasks up while it runs. shutdown() requests a stop through
 * m_lifetime and waits for that count to reach zero, so it has to be awaited before the model is
 * destroyed.
 */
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

// Turns a missing service into an exception while the model is being built. The reference is to
// the caller's object, which has to outlive the model that keeps it.
template <class T> T& required(T* pointer, const char* what)
{
    if (pointer == nullptr) {
        throw std::invalid_argument(what);
    }
    return *pointer;
}

} // namespace

// The class declares m_services first, so it is filled before the later initialisers read it; the
// parameter itself has been moved from by then. Reordering the members would break this.
AppModel::AppModel(AppModelServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_clock(required(m_services.clock, "a clock"))
    , m_notifications(required(m_services.notifications, "a notification presenter"))
    , m_crashReporter(required(m_services.crashReporter, "a crash reporter"))
    , m_desktop(required(m_services.desktop, "the desktop's actions"))
    , m_releaseNotesUpdateTracker(*m_services.defaults)
{
    HTTPDataLoading& loader = required(m_services.dataLoader, "a data loader");
    // The parts reach the model only through what they ask of it.
    SettingsModelHost& settingsHost = *this;
    // Settings changes come back through settingsDidChange(), which uses m_github and m_polls.
    // Both are still null here, so no change may be reported until they are made.
    m_settingsModel
        = std::make_unique<SettingsModel>(SettingsModel::Services{settingsHost, m_services.defaults,
            required(m_services.loginItem, "a login item"), required(m_services.alerts, "an alert player")});

    std::optional<QString> fallbackMessage;
    m_cacheStore = openStore(m_services, fallbackMessage);
    // The inbox, the loops and the sources are handed this one store. m_cacheStore is declared
    // before them and so is destroyed after them.
    SQLiteNotificationStore& store = *m_cacheStore;
    // The inbox and the loops reach the model only through what they ask of it.
    m_inbox = std::make_unique<InboxState>(InboxState::Services{
        static_cast<InboxStateHost&>(*this), m_clock, store, store, store, store, m_notifications});
    m_polls = std::make_unique<PollScheduler>(
        PollScheduler::Services{static_cast<PollSchedulerHost&>(*this), m_clock, store});
    if (fallbackMessage) {
        m_inbox->setLastError(fallbackMessage);
    }
    if (const std::optional<QString> recovery = m_crashReporter.recoveryMessage()) {
        m_inbox->setStartupRecoveryMessage(recovery);
        // Set after the in-memory notice, so when both apply the recovery text replaces it.
        m_inbox->setLastError(recovery);
        m_inbox->setStatusMessage(QStringLiteral("Recovered from previous crash"));
    }

    const ServiceEndpoints& endpoints = m_services.endpoints;
    // The sources reach the model only through what they ask of it.
    GitHubSourceHost& gitHubHost = *this;
    m_github = std::make_unique<GitHubSource>(GitHubSource::Services{gitHubHost, m_clock, m_desktop,
        *m_services.githubTokenStore, store, store, loader, endpoints.gitHubWeb,
        std::make_unique<GitHubAPIClient>(
            *m_services.githubTokenStore, store, loader, m_clock, endpoints.gitHubAPI, endpoints.gitHubWeb)});
    ChatSourceHost& host = *this;
    m_slack = std::make_unique<SlackSource>(
        SlackSource::Services{host, m_clock, m_desktop, *m_services.slackTokenStore, store,
            required(m_services.slackCallbackReceiver, "a receiver of the Slack sign-in redirect"),
            std::make_unique<SlackAPIClient>(
                *m_services.slackTokenStore, store, loader, m_clock, endpoints.slack),
            std::make_unique<SlackOAuthAuthenticator>(loader, m_clock, endpoints.slack, endpoints.slack)});
    auto relay = std::make_unique<SlackMirrorRelayTransport>(
        *m_services.slackTokenStore, endpoints.mirrorRelay, loader);
    WebAuthenticationPrompt& prompt
        = required(m_services.webAuthenticationPrompt, "a web-authentication prompt");
    // The lambda below keeps this reference. It stays valid because m_slack is declared before
    // m_googleChat and is therefore destroyed after it.
    const SlackSource& slack = *m_slack;
    m_googleChat = std::make_unique<GoogleChatSource>(
        GoogleChatSource::Services{host, m_clock, *m_services.googleChatTokenStore, store,
            std::make_unique<GoogleChatAPIClient>(
                *m_services.googleChatTokenStore, store, loader, m_clock, endpoints.googleChat),
            std::make_unique<GoogleChatSignInCoordinator>(
                GoogleChatOAuthAuthenticator(loader, m_clock,
                    GoogleChatOAuthAuthenticator::defaultAccountsBase(), endpoints.googleChat.tokenBase),
                prompt),
            std::make_unique<GoogleChatSlackBridge>(
                store, std::make_unique<GuardedSlackBridgeWriter>(std::move(relay), m_clock), m_clock),
            // The mirror writes with the Slack sign-in into the signed-in workspace; the poll never
            // looks the Slack account up itself.
            [&slack]() -> std::optional<QString> {
                // A token alone is not enough: with one stored but no account known yet the answer
                // is nullopt, because the team ID comes from the account.
                if (slack.hasSlackToken() && slack.slackAccount()) {
                    return slack.slackAccount()->teamID;
                }
                return std::nullopt;
            }});
    NotificationDeliveryHost& deliveryHost = *this;
    m_delivery = std::make_unique<NotificationDelivery>(NotificationDelivery::Services{
        deliveryHost, m_clock, m_notifications, required(m_services.alerts, "an alert player"), m_desktop});

    // A loop with nothing to poll waits for a sign-in (or a watched channel, space or repository,
    // which the settings report) instead of waking on a timer.
    connect(m_github.get(), &GitHubSource::tokenSaved, m_polls.get(), &PollScheduler::sourcesChanged);
    connect(m_slack.get(), &SlackSource::tokenSaved, m_polls.get(), &PollScheduler::sourcesChanged);
    connect(m_googleChat.get(), &GoogleChatSource::tokenSaved, m_polls.get(), &PollScheduler::sourcesChanged);
    // A loop whose login slot the keyring did not answer for reads it again when the keyring
    // comes up or a collection is unlocked.
    if (m_services.keyring != nullptr) {
        // Unlike the services passed through required(), the keyring may be null; the loops then
        // get no such signal.
        connect(m_services.keyring, &KeyringWatching::keyringMayHaveChanged, m_polls.get(),
            &PollScheduler::keyringChanged);
    }

    // Loading waits until here because the inbox hands over its unread baseline through
    // replaceUnreadBaseline(), which uses m_delivery.
    m_inbox->loadCachedState(true);
    m_github->loadCachedEnvironmentSnapshotIfFresh(m_clock.now());
    m_settingsModel->syncLaunchAtLoginWithPreference(false);
    tracked(m_delivery->refreshNotificationAuthorizationStatus());
}

AppModel::~AppModel()
{
    // A destructor cannot await, so it can only ask the tasks to stop; a count above zero means
    // shutdown() was not awaited to its end.
    m_lifetime.request_stop();
    if (m_runningTasks > 0) {
        qCWarning(lcApp) << "the app model was destroyed with" << m_runningTasks << "tasks still running";
    }
}

// Tries the database file first and memory second. fallbackMessage is set only when the file
// fails, which is how the constructor knows to show the notice.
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
        // A factory that hands back null counts as a failure, just like one that throws.
        throw AppModelStoreError(QStringLiteral("no store was made"));
    } catch (const std::exception& error) {
        // All three texts go into a single arg() call, so a percent marker inside the path or an
        // error text is not taken for a placeholder.
        throw AppModelStoreError(
            QStringLiteral("Could not open the local store at %1 (%2), nor one in memory: %3")
                .arg(
                    services.databasePath, fallbackMessage.value_or(QString()), localizedDescription(error)));
    }
}

// ---- Derived state ----------------------------------------------------------------------------

bool AppModel::hasConnectedSource() const
{
    return m_github->account() || m_github->hasGitHubToken() || m_slack->slackAccount()
        || m_slack->hasSlackToken() || m_googleChat->googleChatAccount()
        || m_googleChat->hasGoogleChatToken();
}

bool AppModel::hasUnreadableToken() const
{
    return m_github->readGitHubToken().isUnreadable() || m_slack->readSlackToken().isUnreadable()
        || m_googleChat->readGoogleChatToken().isUnreadable();
}

// ---- Cached state -----------------------------------------------------------------------------

// ---- Account look-ups -------------------------------------------------------------------------

// ---- Tasks ------------------------------------------------------------------------------------

bool AppModel::isCurrent(int notedStateResetGeneration, const std::stop_token& stop) const
{
    // Work notes the generation before an await and asks again afterwards. Noted at 3 with the
    // field now at 4, the result is stale even though nobody requested a stop.
    return notedStateResetGeneration == m_stateResetGeneration && !stop.stop_requested();
}

QCoro::Task<> AppModel::tracked(QCoro::Task<> work)
{
    // Coroutines here start at once, so the count is already raised when the caller gets control
    // back and a shutdown() right after it waits for this work.
    ++m_runningTasks;
    try {
        co_await std::move(work);
    } catch (const std::exception& error) {
        // The model's work reports its own failures; whatever still escapes ends only this task.
        if (!isCancellation(error)) {
            qCWarning(lcApp) << "a background task of the app model failed:" << localizedDescription(error);
        }
    }
    // Only the last task to end emits: with two running, the first leaves the count at 1 and stays
    // silent.
    if (--m_runningTasks == 0) {
        emit tasksDrained();
    }
}

std::shared_ptr<ModelTask> AppModel::startTask(std::function<QCoro::Task<>(std::stop_token)> body)
{
    auto task = std::make_shared<ModelTask>(m_lifetime.get_token());
    // The function object is destroyed when startTask() returns, while its coroutine may still be
    // suspended. A lambda that is itself a coroutine must therefore not use its captures after its
    // first suspension.
    tracked(body(task->token()));
    return task;
}

// Must not be run through tracked() or startTask(): it would count itself and never see zero.
QCoro::Task<> AppModel::shutdown()
{
    m_lifetime.request_stop();
    // With nothing running the signal would never come, so the count is tested first; it is tested
    // again after each signal in case new work has begun.
    while (m_runningTasks > 0) {
        co_await qCoro(this, &AppModel::tasksDrained);
    }
}

} // namespace tarnwhistle
