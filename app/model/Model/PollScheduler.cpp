// The loops that keep every source polled on its own cadence, how often each source is polled,
// and what the model learns about the cost of a poll.

#include "PollScheduler.h"

#include "Cache/APICallLogStore.h"
#include "Foundation/Clock.h"
#include "Foundation/LocalizedError.h"
#include "Model/InboxState.h"
#include "Model/ModelTasks.h"
#include "Model/PollCostRules.h"
#include "Model/SignalWait.h"
#include "Platform/AppLogging.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarnwhistle {

namespace {

// Rate-limited answers older than this no longer lengthen the wait.
constexpr double recentRateLimitWindow = 3600;
// GitHub backs off once for any number of recent rate-limited answers: its waits are long
// already, and its quotas say precisely when polling may resume.
constexpr int gitHubRecentRateLimitCap = 1;

} // namespace

SourceReadiness readinessOf(const TokenReading& token)
{
    switch (token.kind) {
    case TokenReading::Kind::usable:
        return SourceReadiness::pollable;
    case TokenReading::Kind::unreadable:
    case TokenReading::Kind::reading:
        return SourceReadiness::keyringUnreadable;
    case TokenReading::Kind::absent:
        break;
    }
    return SourceReadiness::nothingToPoll;
}

PollScheduler::PollScheduler(Services services, QList<PollSource> sources, QObject* parent)
    : QObject(parent)
    , m_tasks(services.tasks)
    , m_clock(services.clock)
    , m_apiCalls(services.apiCalls)
    , m_inbox(services.inbox)
    , m_sources(std::move(sources))
    , m_loops(m_sources.size())
{
    for (const NotificationSource source : allCases<NotificationSource>()) {
        m_estimatedPollRequestCosts.insert(source, 1);
    }
    for (const GitHubNotificationPollScope scope : allCases<GitHubNotificationPollScope>()) {
        m_estimatedGitHubScopeCosts.insert(scope, 1);
    }
}

PollScheduler::~PollScheduler() = default;

// ---- Cadence and cost learning ----------------------------------------------------------------

double PollScheduler::pollingDelay(NotificationSource source)
{
    QList<RateLimitBucket> buckets;
    for (const RateLimitBucket& bucket : m_inbox.storedOrShownRateLimitSnapshot().buckets) {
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

int PollScheduler::recentRateLimitCount(NotificationSource source)
{
    // Google Chat's and Slack's limits are per minute and their clients wait each refusal out
    // themselves, which keeps every poll inside the limits; a burst of 429s there says nothing
    // about how often to poll. A refusal Slack's client gave up on leaves the wait Slack asked
    // for in the stored rate limits, which the cadence honours.
    if (source != NotificationSource::github) {
        return 0;
    }
    const Timestamp now = m_clock.now();
    try {
        const qint64 count = m_apiCalls.loadRateLimitedAPICallCount(source, now - recentRateLimitWindow, now);
        return static_cast<int>(std::min<qint64>(count, std::numeric_limits<int>::max()));
    } catch (const std::exception& error) {
        qCDebug(lcApp) << "counting rate-limited calls failed:" << localizedDescription(error);
        return 0;
    }
}

QList<GitHubNotificationPollScope> PollScheduler::gitHubScopesDue(
    const GitHubPollCheckpoint& checkpoint, Timestamp now, bool force)
{
    // The delay reads the store, so it is only computed when it can matter.
    const double stateDelay = force ? 0 : pollingDelay(NotificationSource::github);
    return tarnwhistle::gitHubScopesDue(attemptsDatedByElapsedTime(checkpoint, now), now, force, stateDelay);
}

void PollScheduler::noteGitHubScopeAttempt(GitHubNotificationPollScope scope, Timestamp attemptedAt)
{
    m_gitHubScopeAttempts.insert(scope, {attemptedAt, m_clock.monotonicNow()});
}

GitHubPollCheckpoint PollScheduler::attemptsDatedByElapsedTime(
    GitHubPollCheckpoint checkpoint, Timestamp now) const
{
    const MonotonicTime elapsedNow = m_clock.monotonicNow();
    for (auto attempt = m_gitHubScopeAttempts.cbegin(); attempt != m_gitHubScopeAttempts.cend(); ++attempt) {
        GitHubPollScopeCheckpoint& scope = checkpoint[attempt.key()];
        if (scope.lastAttemptAt == attempt->recordedAt) {
            scope.lastAttemptAt = now - (elapsedNow - attempt->at);
        }
    }
    return checkpoint;
}

qint64 PollScheduler::refreshedCallTotal(NotificationSource source, qint64 previousTotal)
{
    m_inbox.loadAPICallDiagnostics();
    for (const APICallCounter& counter : m_inbox.apiCallCounters()) {
        if (counter.source == source) {
            return counter.total;
        }
    }
    return previousTotal;
}

void PollScheduler::recordPollCost(NotificationSource source, qint64 previousTotal,
    const std::optional<RateLimitSnapshot>& previousRateLimitSnapshot)
{
    const qint64 total = refreshedCallTotal(source, previousTotal);
    const RateLimitSnapshot after = m_inbox.storedOrShownRateLimitSnapshot();
    const qint64 cost
        = observedRateLimitCost(source, previousRateLimitSnapshot, after).value_or(total - previousTotal);
    // GitHub learns per scope instead; its whole-poll cost only refreshes the counters above.
    if (source == NotificationSource::github || cost <= 0) {
        return;
    }
    m_estimatedPollRequestCosts.insert(source, cost);
}

QCoro::Task<> PollScheduler::runGuardedPoll(GuardedPoll poll)
{
    m_latestRoundStarts.insert(poll.source, m_clock.monotonicNow());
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

void PollScheduler::recordGitHubScopeCost(GitHubNotificationPollScope scope, qint64 previousTotal,
    const std::optional<RateLimitSnapshot>& previousRateLimitSnapshot)
{
    const qint64 total = refreshedCallTotal(NotificationSource::github, previousTotal);
    const RateLimitSnapshot after = m_inbox.storedOrShownRateLimitSnapshot();
    const qint64 cost = observedRateLimitCost(NotificationSource::github, previousRateLimitSnapshot, after)
                            .value_or(total - previousTotal);
    m_estimatedGitHubScopeCosts.insert(
        scope, learnedGitHubScopeCost(m_estimatedGitHubScopeCosts.value(scope, 1), cost));
}

QString PollScheduler::gitHubRateLimitAPIName() const
{
    return tarnwhistle::gitHubRateLimitAPIName(m_inbox.rateLimitSnapshot(), m_clock.now());
}

qint64 PollScheduler::apiCallTotal(NotificationSource source)
{
    QList<APICallCounter> counters;
    try {
        counters = m_apiCalls.loadAPICallCounters(m_clock.now());
    } catch (const std::exception& error) {
        qCDebug(lcApp) << "reading the call counters failed, using the last known ones:"
                       << localizedDescription(error);
        counters = m_inbox.apiCallCounters();
    }
    for (const APICallCounter& counter : counters) {
        if (counter.source == source) {
            return counter.total;
        }
    }
    return 0;
}

// ---- The loops --------------------------------------------------------------------------------

QCoro::Task<bool> PollScheduler::sleepBeforePoll(double delay, std::stop_token stop)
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

QCoro::Task<bool> PollScheduler::sleepPastLatestRound(
    double delay, double cadence, std::optional<NotificationSource> roundsOf, std::stop_token stop)
{
    MonotonicTime from = m_clock.monotonicNow();
    double seconds = delay;
    for (;;) {
        QCoro::Task<bool> sleeping = sleepBeforePoll(seconds, stop);
        if (!co_await std::move(sleeping)) {
            co_return false;
        }
        if (!roundsOf) {
            co_return true;
        }
        // A round that began while the loop slept (a sign-in's own, a Refresh) read what the loop
        // would read now: the next one is due a cadence after it.
        const auto began = m_latestRoundStarts.constFind(*roundsOf);
        if (began == m_latestRoundStarts.cend() || !(*began > from)) {
            co_return true;
        }
        seconds = cadence - (m_clock.monotonicNow() - *began);
        if (!(seconds > 0)) {
            co_return true;
        }
        from = m_clock.monotonicNow();
    }
}

QCoro::Task<PollScheduler::SourceWait> PollScheduler::waitForSource(
    std::function<SourceReadiness()> readiness, std::stop_token stop)
{
    ++m_waitingLoops;
    // The reads in a row that the keyring did not answer.
    int failedReads = 0;
    // Whether the keyring kept the source from its polls since it last had nothing to poll.
    bool keptByKeyring = false;
    while (!stop.stop_requested()) {
        // No read can answer while there is no keyring.
        if (!m_keyringAbsent) {
            emit lookingAtSource();
        }
        const SourceReadiness now = readiness();
        if (now == SourceReadiness::pollable) {
            break;
        }
        if (now == SourceReadiness::nothingToPoll) {
            // Only a change of the sources can make it pollable; what the keyring did before
            // no longer matters.
            failedReads = 0;
            keptByKeyring = false;
            QCoro::Task<> change = waitForSourceChange(stop);
            co_await std::move(change);
            continue;
        }
        keptByKeyring = true;
        ++m_keyringRetryingLoops;
        // The token may be stored: read again after a while, so the source is polled once the
        // keyring answers, without a sign-in or a restart. Without a keyring only one coming up
        // can answer, and it says so.
        std::optional<double> retryDelay;
        if (m_keyringAbsent) {
            // A keyring that comes up is new: its back-off starts over.
            failedReads = 0;
        } else {
            ++failedReads;
            retryDelay = keyringRetryDelay(failedReads);
        }
        QCoro::Task<> retry = waitForKeyring(retryDelay, stop);
        co_await std::move(retry);
        --m_keyringRetryingLoops;
    }
    --m_waitingLoops;
    if (stop.stop_requested()) {
        co_return SourceWait::stopped;
    }
    co_return keptByKeyring ? SourceWait::pollableAfterKeyring : SourceWait::pollable;
}

QCoro::Task<> PollScheduler::waitForSourceChange(std::stop_token stop)
{
    QCoro::Task<> waking = nextTurnAfterSignal(this, &PollScheduler::sourcesMayHaveChanged, std::move(stop));
    co_await std::move(waking);
}

QCoro::Task<> PollScheduler::waitForKeyring(std::optional<double> seconds, std::stop_token stop)
{
    // The clock's sleep and the wait for a signal both end on a later turn of the event loop,
    // whatever ends them.
    std::stop_source interrupt;
    QObject wake;
    connect(this, &PollScheduler::sourcesMayHaveChanged, &wake, [&interrupt] { interrupt.request_stop(); });
    connect(this, &PollScheduler::keyringMayHaveChanged, &wake, [&interrupt] { interrupt.request_stop(); });
    std::stop_callback onStop(stop, [&interrupt] { interrupt.request_stop(); });
    if (!seconds) {
        // No timer: only a change or the loop's stop ends the wait.
        QCoro::Task<> waking
            = nextTurnAfterSignal(this, &PollScheduler::keyringMayHaveChanged, interrupt.get_token());
        co_await std::move(waking);
        co_return;
    }
    QCoro::Task<bool> sleeping = m_clock.sleep(*seconds, interrupt.get_token());
    co_await std::move(sleeping);
}

QCoro::Task<> PollScheduler::runLoop(PollSource loop, FirstRound firstRound, std::stop_token stop)
{
    bool mayWait = firstRound == FirstRound::waitForSource;
    // When this loop last began a poll.
    std::optional<MonotonicTime> lastPoll;
    for (;;) {
        // Nothing to poll: no timer runs and nothing is read until the source changes. A source
        // that became unpollable while the loop slept is polled once more when the sleep ends,
        // as before, and that poll shows what is left.
        // Each step is started apart from its await: g++ 12 destroys temporaries of an awaited
        // call twice.
        SourceWait waited = SourceWait::pollable;
        if (mayWait) {
            QCoro::Task<SourceWait> waiting = waitForSource(loop.readiness, stop);
            waited = co_await std::move(waiting);
            if (waited == SourceWait::stopped) {
                co_return;
            }
        }
        mayWait = true;
        const double cadence = std::max(pollingDelay(loop.service), loop.minimumInterval);
        double delay = cadence;
        // The polls the keyring kept the source from are due: it is polled as soon as its token
        // is read, or once its delay has passed since the loop's last poll, whichever is later.
        if (waited == SourceWait::pollableAfterKeyring) {
            delay = lastPoll ? std::max(0.0, delay - (m_clock.monotonicNow() - *lastPoll)) : 0.0;
        }
        if (delay > 0) {
            QCoro::Task<bool> sleeping = sleepPastLatestRound(delay, cadence,
                loop.waitsFromLatestRound ? std::optional<NotificationSource>(loop.service) : std::nullopt,
                stop);
            if (!co_await std::move(sleeping)) {
                co_return;
            }
        }
        lastPoll = m_clock.monotonicNow();
        QCoro::Task<> polling = loop.poll(stop);
        co_await std::move(polling);
    }
}

QCoro::Task<> PollScheduler::runLoop(qsizetype loop, std::stop_token stop, FirstRound firstRound)
{
    return runLoop(m_sources.at(loop), firstRound, std::move(stop));
}

void PollScheduler::startLoopTask(qsizetype loop, std::function<QCoro::Task<>(std::stop_token)> body)
{
    std::shared_ptr<ModelTask>& handle = m_loops[loop];
    if (handle) {
        handle->cancel();
    }
    handle = m_tasks.startTask(std::move(body));
}

void PollScheduler::startLoop(qsizetype loop, FirstRound firstRound)
{
    startLoopTask(loop, [this, loop, firstRound](std::stop_token stop) {
        return runLoop(m_sources.at(loop), firstRound, std::move(stop));
    });
}

void PollScheduler::sourcesChanged()
{
    if (m_waitingLoops > 0) {
        emit sourcesMayHaveChanged();
    }
}

void PollScheduler::keyringChanged()
{
    if (m_keyringRetryingLoops > 0) {
        emit keyringMayHaveChanged();
    }
}

void PollScheduler::setKeyringAbsent(bool absent)
{
    if (absent == m_keyringAbsent) {
        return;
    }
    m_keyringAbsent = absent;
    // A loop in its back-off stops its timer; one that waited for a keyring reads again.
    keyringChanged();
}

void PollScheduler::cancelPollingLoops()
{
    for (std::shared_ptr<ModelTask>& loop : m_loops) {
        if (loop) {
            loop->cancel();
            loop.reset();
        }
    }
}

} // namespace tarnwhistle
