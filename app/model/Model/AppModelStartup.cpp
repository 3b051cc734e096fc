// The start-up work, and the polls the loops run.

#include "AppModel.h"

#include "Platform/LaunchCrashReporting.h"

#include <vector>

namespace tarnwhistle {

void AppModel::start()
{
    if (m_didStart) {
        return;
    }
    m_didStart = true;
    // The start-up ends in the GitHub loop, and a restart of the loop ends the start-up.
    m_polls->startLoopTask(gitHubLoop, [this](std::stop_token stop) { return runStartup(stop); });
    // The other loops first look at their sources once the login slots are read.
    for (const PollLoop loop : {slackLoop, googleChatLoop, environmentLoop}) {
        m_polls->startLoopTask(
            loop, [this, loop](std::stop_token stop) { return runLoopOnceRead(loop, stop); });
    }
}

QCoro::Task<> AppModel::runLoopOnceRead(PollLoop loop, std::stop_token stop)
{
    // Started apart from its await: g++ 12 destroys temporaries of an awaited call twice.
    QCoro::Task<> reading = m_tokenReads->untilRead(stop);
    co_await std::move(reading);
    if (stop.stop_requested()) {
        co_return;
    }
    QCoro::Task<> running = m_polls->runLoop(loop, stop);
    co_await std::move(running);
}

QCoro::Task<> AppModel::runStartup(std::stop_token stop)
{
    const LocalNotificationStartupAuthorizationResult authorization
        = co_await m_notifications.requestAuthorizationForStartup();
    co_await m_delivery->refreshNotificationAuthorizationStatus();
    if (const std::optional<QString> recovery = m_inbox->startupRecoveryMessage()) {
        co_await m_notifications.deliverCrashRecoveryNotification(*recovery);
        m_inbox->setStartupRecoveryMessage(std::nullopt);
    }
    // Only a user who said yes just now is greeted; later launches stay quiet.
    if (authorization.kind == LocalNotificationStartupAuthorizationResult::Kind::granted) {
        co_await m_delivery->sendStartupNotification();
    }
    const std::optional<ReleaseNotesUpdateContext> update
        = m_releaseNotesUpdateTracker.pendingUpdateNotification(
            m_services.runningVersion, m_crashReporter.previousLaunchVersion());
    if (update) {
        const LocalNotificationDeliveryResult result
            = co_await m_notifications.deliverReleaseNotesUpdateNotification(update->displayVersion());
        co_await m_delivery->refreshNotificationAuthorizationStatus();
        if (result.kind == LocalNotificationDeliveryResult::Kind::failed) {
            setLastError(result.failureMessage);
        }
    }
    // The first token use: the first poll follows as soon as the login slots are read.
    QCoro::Task<> reading = m_tokenReads->untilRead(stop);
    co_await std::move(reading);
    if (stop.stop_requested()) {
        co_return;
    }
    // Each service starts on its own: one that takes a request and does not answer (a network
    // half-down, a laptop waking) holds up none of the others.
    m_tasks.tracked(startChatSource(*m_slack, QStringLiteral("Slack startup poll"), stop));
    m_tasks.tracked(startChatSource(*m_googleChat, QStringLiteral("Google Chat startup poll"), stop));
    co_await m_github->poll(true, stop);
    const bool rowsShown = !m_github->environmentRows().isEmpty();
    if (m_github->hasEnvironmentsToRefresh()) {
        co_await m_github->refreshEnvironments(rowsShown, stop);
    }
    co_await m_polls->runLoop(gitHubLoop, stop);
}

QCoro::Task<> AppModel::startChatSource(ChatSource& source, QString reason, std::stop_token stop)
{
    co_await source.loadAccount(stop);
    co_await source.refresh(std::move(reason), stop);
}

QList<PollSource> AppModel::pollSources()
{
    // The environment matrix changes slowly and costs many requests, so it never refreshes more
    // often than this, whatever GitHub's quotas would allow.
    constexpr double minimumEnvironmentInterval = 900;
    // In the order of `PollLoop`. The sources are made after the loops: these run only later.
    // The GitHub loop reads only the scopes that are due, so a wake that came before them after a
    // round it did not run (a sign-in's, a Refresh) would read nothing and put them off a cadence:
    // its wait counts from the latest round.
    return {{NotificationSource::github, 0, [this] { return m_github->pollReadiness(); },
                [this](std::stop_token stop) { return m_github->poll(false, std::move(stop)); }, true},
        {NotificationSource::slack, 0, [this] { return m_slack->pollReadiness(); },
            [this](std::stop_token stop) {
                return m_slack->refresh(QStringLiteral("Slack poll"), std::move(stop));
            }},
        {NotificationSource::googleChat, 0, [this] { return m_googleChat->pollReadiness(); },
            [this](std::stop_token stop) {
                return m_googleChat->refresh(QStringLiteral("Google Chat poll"), std::move(stop));
            }},
        {NotificationSource::github, minimumEnvironmentInterval,
            [this] { return m_github->environmentReadiness(); },
            [this](
                std::stop_token stop) { return m_github->refreshEnvironmentsOnSchedule(std::move(stop)); }}};
}

QCoro::Task<> AppModel::refreshAll(QString reason)
{
    return pollSideBySide(&m_tasks,
        {[this](std::stop_token stop) { return m_github->poll(true, std::move(stop)); },
            [this, reason](std::stop_token stop) {
                return m_slack->refresh(reason + QStringLiteral(" Slack poll"), std::move(stop));
            },
            [this, reason](std::stop_token stop) {
                return m_googleChat->refresh(reason + QStringLiteral(" Google Chat poll"), std::move(stop));
            }});
}

QCoro::Task<> AppModel::refreshCustomers(QString reason)
{
    return pollSideBySide(&m_tasks,
        {[this, reason](std::stop_token stop) { return m_slack->refresh(reason, std::move(stop)); },
            [this, reason](std::stop_token stop) { return m_googleChat->refresh(reason, std::move(stop)); }});
}

QCoro::Task<> AppModel::pollSideBySide(
    ModelTasks* tasks, QList<std::function<QCoro::Task<>(std::stop_token)>> polls)
{
    const std::stop_token stop = tasks->lifetimeToken();
    // Each runs as soon as it is made: a service that does not answer holds up none of the others.
    std::vector<QCoro::Task<>> running;
    running.reserve(polls.size());
    for (const std::function<QCoro::Task<>(std::stop_token)>& poll : polls) {
        running.push_back(tasks->tracked(poll(stop)));
    }
    for (QCoro::Task<>& each : running) {
        co_await std::move(each);
    }
}

} // namespace tarnwhistle
