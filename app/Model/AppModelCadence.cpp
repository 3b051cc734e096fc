// How often each source is polled, and what the model learns about the cost of a poll.

#include "AppModel.h"

#include "Model/PollCostRules.h"
#include "Platform/AppLogging.h"

namespace tarnwhistle {

namespace {

// Rate-limited answers older than this no longer lengthen the wait.
constexpr double recentRateLimitWindow = 3600;
// GitHub backs off once for any number of recent rate-limited answers: its waits are long
// already, and its quotas say precisely when polling may resume.
constexpr int gitHubRecentRateLimitCap = 1;

} // namespace

RateLimitSnapshot AppModel::storedRateLimitSnapshotOrModel()
{
    try {
        return m_cacheStore->loadRateLimitSnapshot();
    } catch (const std::exception& error) {
        qCDebug(lcApp) << "reading the rate limits failed, using the last known ones:"
                       << localizedDescription(error);
        return m_rateLimitSnapshot;
    }
}

double AppModel::pollingDelay(NotificationSource source)
{
    QList<RateLimitBucket> buckets;
    for (const RateLimitBucket& bucket : storedRateLimitSnapshotOrModel().buckets) {
        if (bucket.belongs(source)) {
            buckets.append(bucket);
        }
    }
    const Timestamp now = m_clock.now();
    switch (source) {
    case NotificationSource::github: {
        const qint64 cost
            = gitHubPollRequestCost(m_estimatedGitHubScopeCosts.value(GitHubNotificationPollScope::state, 1),
                m_estimatedGitHubScopeCosts.value(GitHubNotificationPollScope::conversations, 1));
        const int recent = std::min(recentRateLimitCount(source), gitHubRecentRateLimitCap);
        return m_githubPollCadence.delay(buckets, cost, recent, now);
    }
    case NotificationSource::slack:
        return m_slackPollCadence.delay(
            buckets, m_estimatedPollRequestCosts.value(source, 1), recentRateLimitCount(source), now);
    case NotificationSource::googleChat:
        return m_googleChatPollCadence.delay(
            buckets, m_estimatedPollRequestCosts.value(source, 1), recentRateLimitCount(source), now);
    }
    return m_githubPollCadence.maximumInterval;
}

int AppModel::recentRateLimitCount(NotificationSource source)
{
    // Google Chat's quotas are per minute and its client waits them out itself; a burst of 429s
    // there says nothing about how often to poll.
    if (source == NotificationSource::googleChat) {
        return 0;
    }
    const Timestamp now = m_clock.now();
    try {
        const qint64 count
            = m_cacheStore->loadRateLimitedAPICallCount(source, now - recentRateLimitWindow, now);
        return static_cast<int>(std::min<qint64>(count, std::numeric_limits<int>::max()));
    } catch (const std::exception& error) {
        qCDebug(lcApp) << "counting rate-limited calls failed:" << localizedDescription(error);
        return 0;
    }
}

QList<GitHubNotificationPollScope> AppModel::gitHubScopesDue(
    const GitHubPollCheckpoint& checkpoint, Timestamp now, bool force)
{
    // The delay reads the store, so it is only computed when it can matter.
    const double stateDelay = force ? 0 : pollingDelay(NotificationSource::github);
    return tarnwhistle::gitHubScopesDue(checkpoint, now, force, stateDelay);
}

qint64 AppModel::refreshedCallTotal(NotificationSource source, qint64 previousTotal)
{
    try {
        setApiCallCounters(m_cacheStore->loadAPICallCounters(m_clock.now()));
        setRecentAPICalls(m_cacheStore->loadRecentAPICalls(12));
    } catch (const std::exception& error) {
        setLastError(localizedDescription(error));
    }
    for (const APICallCounter& counter : m_apiCallCounters) {
        if (counter.source == source) {
            return counter.total;
        }
    }
    return previousTotal;
}

void AppModel::recordPollCost(NotificationSource source, qint64 previousTotal,
    const std::optional<RateLimitSnapshot>& previousRateLimitSnapshot)
{
    const qint64 total = refreshedCallTotal(source, previousTotal);
    const RateLimitSnapshot after = storedRateLimitSnapshotOrModel();
    const qint64 cost
        = observedRateLimitCost(source, previousRateLimitSnapshot, after).value_or(total - previousTotal);
    // GitHub learns per scope instead; its whole-poll cost only refreshes the counters above.
    if (source == NotificationSource::github || cost <= 0) {
        return;
    }
    m_estimatedPollRequestCosts.insert(source, cost);
}

QCoro::Task<> AppModel::runGuardedPoll(GuardedPoll poll)
{
    poll.setBusy(true);
    const qint64 previousTotal = apiCallTotal(poll.source);
    const std::optional<RateLimitSnapshot> previousSnapshot
        = poll.snapshotBefore ? poll.snapshotBefore() : std::nullopt;

    // The failure is handled outside the catch block: the handler may not await inside it.
    std::exception_ptr failure;
    try {
        co_await poll.run();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            poll.fail(error);
        } catch (...) {
            qCWarning(lcApp) << "the" << poll.name << "poll failed with an unknown error";
        }
    }

    if (poll.ownsState()) {
        poll.setBusy(false);
        recordPollCost(poll.source, previousTotal, previousSnapshot);
    }
}

void AppModel::reloadAfterFailedPoll(
    const char* sourceName, const std::function<RateLimitSnapshot()>& readRateLimits)
{
    loadCachedState(true);
    try {
        setRateLimitSnapshot(readRateLimits());
    } catch (const std::exception& snapshotError) {
        qCDebug(lcApp) << "reading the rate limits after a failed" << sourceName
                       << "poll failed:" << localizedDescription(snapshotError);
    }
}

void AppModel::settlePollError(PollErrorArea area, std::optional<QString> error)
{
    if (error) {
        m_pollErrors.record(area, std::move(*error));
    } else {
        m_pollErrors.clear(area);
    }
    // A clean end also replaces what an earlier action left in the line, as any poll does.
    setLastError(m_pollErrors.latest());
}

void AppModel::forgetPollErrors(std::initializer_list<PollErrorArea> areas)
{
    // Something an action said since stays until the next action or poll replaces it.
    const bool showsPollErrors = m_lastError == m_pollErrors.latest();
    for (const PollErrorArea area : areas) {
        m_pollErrors.clear(area);
    }
    if (showsPollErrors) {
        setLastError(m_pollErrors.latest());
    }
}

void AppModel::recordGitHubScopeCost(GitHubNotificationPollScope scope, qint64 previousTotal,
    const std::optional<RateLimitSnapshot>& previousRateLimitSnapshot)
{
    const qint64 total = refreshedCallTotal(NotificationSource::github, previousTotal);
    const RateLimitSnapshot after = storedRateLimitSnapshotOrModel();
    const qint64 cost = observedRateLimitCost(NotificationSource::github, previousRateLimitSnapshot, after)
                            .value_or(total - previousTotal);
    m_estimatedGitHubScopeCosts.insert(
        scope, learnedGitHubScopeCost(m_estimatedGitHubScopeCosts.value(scope, 1), cost));
}

QString AppModel::gitHubRateLimitAPIName() const
{
    return tarnwhistle::gitHubRateLimitAPIName(m_rateLimitSnapshot, m_clock.now());
}

qint64 AppModel::apiCallTotal(NotificationSource source)
{
    QList<APICallCounter> counters;
    try {
        counters = m_cacheStore->loadAPICallCounters(m_clock.now());
    } catch (const std::exception& error) {
        qCDebug(lcApp) << "reading the call counters failed, using the last known ones:"
                       << localizedDescription(error);
        counters = m_apiCallCounters;
    }
    for (const APICallCounter& counter : counters) {
        if (counter.source == source) {
            return counter.total;
        }
    }
    return 0;
}

} // namespace tarnwhistle
