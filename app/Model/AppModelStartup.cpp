// The start-up work and the loops that keep every source polled on its own cadence.

#include "AppModel.h"

#include "Platform/LaunchCrashReporting.h"

#include <cmath>

namespace tarnwhistle {

namespace {

// The environment matrix changes slowly and costs many requests, so it never refreshes more
// often than this, whatever GitHub's quotas would allow.
constexpr double minimumEnvironmentInterval = 900;

} // namespace

// Start-up runs in the GitHub loop's slot and turns into that loop at its end, so no separate
// GitHub loop begins here. The Slack, Google Chat and environment loops begin at once beside it,
// but each sleeps a full delay before its first poll.
void AppModel::start()
{
    // A second pass would run the start-up again and overwrite m_refreshLoop without cancelling
    // the task it held, leaving two GitHub loops.
    if (m_didStart) {
        return;
    }
    m_didStart = true;
    // A later startGitHubPollingLoop() cancels this same handle, so calling it during start-up
    // cancels the rest of the start-up too.
    m_refreshLoop = startTask([this](std::stop_token stop) { return runStartup(stop); });
    startSlackPollingLoop();
    startGoogleChatPollingLoop();
    startEnvironmentPollingLoop();
}

QCoro::Task<> AppModel::runStartup(std::stop_token stop)
{
    const LocalNotificationStartupAuthorizationResult authorization
        = co_await m_notifications.requestAuthorizationForStartup();
    co_await refreshNotificationAuthorizationStatus();
    if (m_startupRecoveryMessage) {
        // The message is passed straight from the member, so it is cleared only after the delivery
        // has ended.
        co_await m_notifications.deliverCrashRecoveryNotification(*m_startupRecoveryMessage);
        setStartupRecoveryMessage(std::nullopt);
    }
    // Only a user who said yes just now is greeted; later launches stay quiet.
    if (authorization.kind == LocalNotificationStartupAuthorizationResult::Kind::granted) {
        co_await sendStartupNotification();
    }
    const std::optional<ReleaseNotesUpdateContext> update
        = m_releaseNotesUpdateTracker.pendingUpdateNotification(
            m_services.runningVersion, m_crashReporter.previousLaunchVersion());
    if (update) {
        const LocalNotificationDeliveryResult result
            = co_await m_notifications.deliverReleaseNotesUpdateNotification(update->displayVersion());
        co_await refreshNotificationAuthorizationStatus();
        // Only a failure touches the error line; any other outcome leaves what stands there.
        if (result.kind == LocalNotificationDeliveryResult::Kind::failed) {
            setLastError(result.failureMessage);
        }
    }
    co_await m_slack->loadSlackAccount(stop);
    co_await m_googleChat->loadGoogleChatAccount(stop);
    co_await m_github->pollGitHub(true, stop);
    co_await m_slack->refreshSlack(QStringLiteral("Slack startup poll"), stop);
    co_await m_googleChat->refreshGoogleChat(QStringLiteral("Google Chat startup poll"), stop);
    // Read after the first polls, so rows that arrived during start-up count. The environment loop
    // passes true instead, whatever is shown.
    const bool rowsShown = !m_github->environmentRows().isEmpty();
    if (m_github->hasGitHubToken() && !m_github->environmentMonitoredRepositories().isEmpty()) {
        co_await m_github->refreshEnvironments(rowsShown, stop);
    }
    // The loop sleeps first, so the GitHub poll above is not repeated at once. This await lasts
    // until the token is stopped.
    co_await runGitHubLoop(stop);
}

QCoro::Task<> AppModel::sendStartupNotification()
{
    const LocalNotificationDeliveryResult result
        = co_await m_notifications.deliverStartupNotification(m_settings.filters.notificationSound);
    co_await refreshNotificationAuthorizationStatus();
    switch (result.kind) {
    case LocalNotificationDeliveryResult::Kind::delivered:
        setLastNotificationDeliveryStatus(QStringLiteral("Sent startup notification"));
        setLastError(std::nullopt);
        break;
    case LocalNotificationDeliveryResult::Kind::scheduled:
        setLastNotificationDeliveryStatus(QStringLiteral("Scheduled startup notification"));
        setLastError(std::nullopt);
        break;
    // A refusal changes only the delivery status; an error already shown stays, whereas delivery
    // or scheduling clears it.
    case LocalNotificationDeliveryResult::Kind::notAuthorized:
        setLastNotificationDeliveryStatus(QStringLiteral("Startup notification blocked: not authorized"));
        break;
    case LocalNotificationDeliveryResult::Kind::failed:
        setLastNotificationDeliveryStatus(QStringLiteral("Startup notification failed"));
        setLastError(result.failureMessage);
        break;
    }
}

// Gives false when the calling loop must end, whether the stop came before or during the sleep.
QCoro::Task<bool> AppModel::sleepBeforePoll(double delay, std::stop_token stop)
{
    if (stop.stop_requested()) {
        co_return false;
    }
    // Whole nanoseconds, as the timers count them.
    const double seconds = std::floor(delay * 1e9) / 1e9;
    // A sleep cut short counts as waking; the check after it ends a cancelled loop.
    co_await m_clock.sleep(seconds, stop);
    co_return !stop.stop_requested();
}

QCoro::Task<> AppModel::runGitHubLoop(std::stop_token stop)
{
    for (;;) {
        // The delay is asked for anew each round, so a changed cadence counts from the next sleep
        // on. It runs from the end of a poll: with a delay of 60 s and a poll of 5 s, polls start
        // 65 s apart.
        const bool awake = co_await sleepBeforePoll(pollingDelay(NotificationSource::github), stop);
        if (!awake) {
            co_return;
        }
        co_await m_github->pollGitHub(false, stop);
    }
}

QCoro::Task<> AppModel::runSlackLoop(std::stop_token stop)
{
    for (;;) {
        const bool awake = co_await sleepBeforePoll(pollingDelay(NotificationSource::slack), stop);
        if (!awake) {
            co_return;
        }
        co_await m_slack->refreshSlack(QStringLiteral("Slack poll"), stop);
    }
}

QCoro::Task<> AppModel::runGoogleChatLoop(std::stop_token stop)
{
    for (;;) {
        const bool awake = co_await sleepBeforePoll(pollingDelay(NotificationSource::googleChat), stop);
        if (!awake) {
            co_return;
        }
        co_await m_googleChat->refreshGoogleChat(QStringLiteral("Google Chat poll"), stop);
    }
}

QCoro::Task<> AppModel::runEnvironmentLoop(std::stop_token stop)
{
    for (;;) {
        // A GitHub delay of 300 s gives 900 here, while one of 1200 s stays 1200.
        const double delay = std::max(pollingDelay(NotificationSource::github), minimumEnvironmentInterval);
        const bool awake = co_await sleepBeforePoll(delay, stop);
        if (!awake) {
            co_return;
        }
        // Checked after each sleep, so the loop idles on without a token or repositories and picks
        // them up in a later round without a restart.
        if (m_github->hasGitHubToken() && !m_github->environmentMonitoredRepositories().isEmpty()) {
            co_await m_github->refreshEnvironments(true, stop);
        }
    }
}

// The old task is cancelled but not awaited, so its last step may still be finishing when the new
// one begins.
void AppModel::restartLoop(
    std::shared_ptr<ModelTask>& handle, std::function<QCoro::Task<>(std::stop_token)> body)
{
    if (handle) {
        handle->cancel();
    }
    handle = startTask(std::move(body));
}

void AppModel::startGitHubPollingLoop()
{
    restartLoop(m_refreshLoop, [this](std::stop_token stop) { return runGitHubLoop(stop); });
}

void AppModel::startSlackPollingLoop()
{
    restartLoop(m_slackPollingLoop, [this](std::stop_token stop) { return runSlackLoop(stop); });
}

void AppModel::startGoogleChatPollingLoop()
{
    restartLoop(m_googleChatPollingLoop, [this](std::stop_token stop) { return runGoogleChatLoop(stop); });
}

void AppModel::startEnvironmentPollingLoop()
{
    restartLoop(m_environmentPollingLoop, [this](std::stop_token stop) { return runEnvironmentLoop(stop); });
}

// Polls the three sources one after another and leaves the environments out. The model's lifetime
// token is used, not a loop's, so restarting a loop does not cut this short. A reason of "Manual"
// reaches Slack as "Manual Slack poll"; GitHub gets none.
QCoro::Task<> AppModel::refreshAll(QString reason)
{
    const std::stop_token stop = m_lifetime.get_token();
    co_await tracked(m_github->pollGitHub(true, stop));
    co_await tracked(m_slack->refreshSlack(reason + QStringLiteral(" Slack poll"), stop));
    co_await tracked(m_googleChat->refreshGoogleChat(reason + QStringLiteral(" Google Chat poll"), stop));
}

} // namespace tarnwhistle
