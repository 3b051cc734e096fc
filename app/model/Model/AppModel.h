#pragma once

#include "Cache/SQLiteNotificationStore.h"
#include "Cache/ServiceStores.h"
#include "Foundation/ServiceClock.h"
#include "Model/AccountRateLimits.h"
#include "Model/AppModelErrors.h"
#include "Model/AppModelServices.h"
#include "Model/GitHubSource.h"
#include "Model/GoogleChatSource.h"
#include "Model/InboxState.h"
#include "Model/ModelTasks.h"
#include "Model/NotificationDelivery.h"
#include "Model/PollErrors.h"
#include "Model/PollScheduler.h"
#include "Model/ReleaseNotesUpdateTracker.h"
#include "Model/SettingsModel.h"
#include "Model/SlackSource.h"
#include "Model/SourceAccounts.h"
#include "Model/SourceParts.h"
#include "Model/TokenReading.h"
#include "Models/APICallLog.h"
#include "Models/GitHubNotificationPollScope.h"
#include "Models/NotificationItem.h"
#include "Models/RateLimit.h"
#include "Platform/NotificationPresenting.h"
#include "Support/UserSettings.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tarnwhistle {

class DesktopActions;
class HTTPDataLoading;
class LaunchCrashReporting;

// The one model of the running application: everything the windows and the tray show, the
// services that produce it, and the background work that keeps it current (the start-up, the
// poll loops, the delivery of new items). It builds the parts, each given the parts it uses,
// connects the signals by which a lower part tells the ones above it, and runs the start-up, the
// resets and the shutdown. It lives on the main thread; its asynchronous work
// interleaves only at its awaits, and two rules keep that consistent: a busy flag per poll
// refuses a second run of it, and generation counters tell a result that arrives after a reset
// to drop itself.
//
// Every property announces a change only when its value changes. Owners call `shutdown()` and
// await it before destroying the model, so that no task of it is left suspended.
class AppModel : public QObject {
    Q_OBJECT

public:
    // Opens the store (or, failing that, one in memory) and loads what the last run left behind;
    // nothing talks to a service until `start()`. Throws AppModelStoreError when there is no store
    // at all.
    explicit AppModel(AppModelServices services, QObject* parent = nullptr);
    ~AppModel() override;

    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // The sources, each with its own properties and operations, the settings the settings window
    // edits, the delivery of new items with its permission, the inbox with its status and error
    // lines, the loops that keep it polled, and the bookkeeping of the background work.
    SlackSource& slack() { return *m_slack; }
    const SlackSource& slack() const { return *m_slack; }
    GoogleChatSource& googleChat() { return *m_googleChat; }
    const GoogleChatSource& googleChat() const { return *m_googleChat; }
    GitHubSource& github() { return *m_github; }
    const GitHubSource& github() const { return *m_github; }
    SettingsModel& settingsModel() { return *m_settingsModel; }
    const SettingsModel& settingsModel() const { return *m_settingsModel; }
    NotificationDelivery& delivery() { return *m_delivery; }
    const NotificationDelivery& delivery() const { return *m_delivery; }
    InboxState& inbox() { return *m_inbox; }
    const InboxState& inbox() const { return *m_inbox; }
    PollScheduler& polls() { return *m_polls; }
    const PollScheduler& polls() const { return *m_polls; }
    ModelTasks& tasks() { return m_tasks; }
    const ModelTasks& tasks() const { return m_tasks; }

    // Derived state, computed on each read.
    bool hasConnectedSource() const;
    // Whether the keyring did not answer for some source's login slot.
    bool hasUnreadableToken() const;

    // Starts the start-up work and the poll loops; only the first call does anything.
    void start();
    // Asks every task to stop and completes when none is left running.
    QCoro::Task<> shutdown();

    // The GitHub, Slack and Google Chat polls, each on its own: it ends when all three have.
    QCoro::Task<> refreshAll(QString reason);
    // The customers pane's: Slack's and Google Chat's polls, each on its own, both headed `reason`.
    QCoro::Task<> refreshCustomers(QString reason);

    // Reset, sign-out and clearing. The resets never fail: their outcome is the status line.
    // Signs GitHub out and restores the built-in registration; the other sources go on.
    void resetGitHubAppSettings();
    // Returns the application to its first launch without quitting.
    void resetToDefaults();
    // Forgets what was learned from the services and the inbox; keeps the settings and tokens.
    void clearCache();

signals:
    // Every task of the model has ended.
    void tasksDrained();

private:
    // The poll loops, by their place among the scheduler's poll sources.
    enum PollLoop : qsizetype { gitHubLoop, slackLoop, googleChatLoop, environmentLoop };

    void setStatusMessage(QString value) { m_inbox->setStatusMessage(std::move(value)); }
    void setLastError(std::optional<QString> value) { m_inbox->setLastError(std::move(value)); }

    // Construction: the parts in the order each needs the ones before, and the signals by which
    // a lower part tells the ones above it.
    static std::unique_ptr<SQLiteNotificationStore> openStore(
        const AppModelServices& services, std::optional<QString>& fallbackMessage);
    void makeInbox(std::optional<QString> fallbackMessage);
    void makeSources();
    std::unique_ptr<GoogleChatSource> makeGoogleChatSource(const SourceParts& parts);
    // What a service client keeps in the store, its quotas kept by account.
    ServiceStores serviceStores();
    QList<PollSource> pollSources();
    void connectParts();
    // Shows the stored environment matrix once the GitHub slot is known to hold a token.
    void loadCachedEnvironmentSnapshot(Timestamp now);

    // Reset.
    // Erases each slot, going on past failures; throws AppResetError naming every one that failed.
    static void clearTokenStores(const QList<LabeledTokenStore>& stores);
    QList<LabeledTokenStore> authenticationStores() const;
    QList<LabeledTokenStore> gitHubAuthenticationStores() const;
    void clearAppUserDefaults();
    void clearModelState();

    // Starts every one of `polls` at once among `tasks`; ends when all have.
    static QCoro::Task<> pollSideBySide(
        ModelTasks* tasks, QList<std::function<QCoro::Task<>(std::stop_token)>> polls);

    // Start-up and loops.
    QCoro::Task<> runStartup(std::stop_token stop);
    // A chat source's part of the start-up: its account, when not known yet, then its first poll.
    static QCoro::Task<> startChatSource(ChatSource& source, QString reason, std::stop_token stop);
    // Runs a loop once the login slots' first reads have ended.
    QCoro::Task<> runLoopOnceRead(PollLoop loop, std::stop_token stop);

    // Services, in the order they are made.
    AppModelServices m_services;
    // The login slots' reads off the main thread, started first.
    std::unique_ptr<TokenReads> m_tokenReads;
    Clock& m_clock;
    NotificationPresenting& m_notifications;
    LaunchCrashReporting& m_crashReporter;
    DesktopActions& m_desktop;
    HTTPDataLoading& m_loader;
    // Each service's time, learnt from its answers by the loader its requests go through.
    ServiceClock m_gitHubClock;
    ServiceClock m_slackClock;
    ServiceClock m_googleChatClock;
    ServiceClockLearning m_gitHubLoader;
    ServiceClockLearning m_slackLoader;
    ServiceClockLearning m_googleChatLoader;
    // What the polls' records, dated by the services' clocks, are judged by when read back.
    LatestOfClocks m_recordsClock;
    ReleaseNotesUpdateTracker m_releaseNotesUpdateTracker;
    // Made first and destroyed last: every part's work is counted and stopped here.
    ModelTasks m_tasks;
    std::unique_ptr<SQLiteNotificationStore> m_cacheStore;
    // Which account of each source the store's records are kept for, and the store's quotas as
    // those accounts see them.
    std::unique_ptr<SourceAccounts> m_accounts;
    std::unique_ptr<AccountRateLimits> m_rateLimits;
    std::unique_ptr<InboxState> m_inbox;
    std::unique_ptr<SettingsModel> m_settingsModel;
    std::unique_ptr<NotificationDelivery> m_delivery;
    std::unique_ptr<PollScheduler> m_polls;
    std::unique_ptr<GitHubSource> m_github;
    std::unique_ptr<SlackSource> m_slack;
    std::unique_ptr<GoogleChatSource> m_googleChat;

    bool m_didStart = false;
};

} // namespace tarnwhistle
