#pragma once

#include "Model/GuardedPoll.h"
#include "Model/ModelTask.h"
#include "Models/APICallLog.h"
#include "Models/GitHubNotificationPollScope.h"
#include "Models/GitHubPollCheckpoint.h"
#include "Models/NotificationSource.h"
#include "Models/RateLimit.h"
#include "Support/AdaptivePollCadence.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tarnwhistle {

class APICallLogStore;
class Clock;

// Whether a loop's source has anything to poll now.
enum class SourceReadiness {
    // Signed in and watching something: the loop sleeps its delay and polls.
    pollable,
    // Nothing to poll until a sign-in or the settings change it: the loop waits for that change,
    // with no timer.
    nothingToPoll,
    // Watching something, but the keyring did not answer for the source's login slot: the token
    // may be there, so the loop reads it again after a back-off (sooner when told the keyring
    // changed), and polls as soon as it is read.
    keyringUnreadable,
};

// What the loops ask of the model that owns them: the polls they run, the rate limits and call
// counters the inbox shows, and the bookkeeping of the background work.
class PollSchedulerHost {
public:
    virtual ~PollSchedulerHost() = default;

    // One poll of each source as its loop runs it.
    virtual QCoro::Task<> pollGitHubOnSchedule(std::stop_token stop) = 0;
    virtual QCoro::Task<> pollSlackOnSchedule(std::stop_token stop) = 0;
    virtual QCoro::Task<> pollGoogleChatOnSchedule(std::stop_token stop) = 0;
    // Refreshes the environment matrix silently, when GitHub is signed in and a repository
    // monitors environments.
    virtual QCoro::Task<> refreshEnvironmentsOnSchedule(std::stop_token stop) = 0;
    // Whether a poll of the source can find anything: it is signed in and watches something.
    // Without, its loop waits for `PollScheduler::sourcesChanged()` instead of a timer.
    virtual SourceReadiness sourceReadiness(NotificationSource source) const = 0;
    // The same for the environment matrix: GitHub signed in and a repository that monitors them.
    virtual SourceReadiness environmentReadiness() const = 0;
    // The stored rate limits, or the ones already shown when the store cannot be read.
    virtual RateLimitSnapshot storedRateLimitSnapshotOrModel() = 0;
    // What the diagnostics show now.
    virtual RateLimitSnapshot shownRateLimitSnapshot() const = 0;
    virtual QList<APICallCounter> shownAPICallCounters() const = 0;
    // Reads the call counters and recent calls anew; a failure goes to the error line.
    virtual void reloadAPICallDiagnostics() = 0;
    virtual std::shared_ptr<ModelTask> startModelTask(std::function<QCoro::Task<>(std::stop_token)> body) = 0;
};

// The loops that keep every source polled on its own cadence, how long each waits, what the
// polls are learned to cost, and the guard every poll runs under. Owned by the app model, which
// it reaches only through `PollSchedulerHost`.
class PollScheduler : public QObject {
    Q_OBJECT

public:
    // What the loops are built on; every reference must outlive them.
    struct Services {
        PollSchedulerHost& host;
        Clock& clock;
        APICallLogStore& apiCalls;
    };

    explicit PollScheduler(Services services, QObject* parent = nullptr);
    ~PollScheduler() override;

    PollScheduler(const PollScheduler&) = delete;
    PollScheduler& operator=(const PollScheduler&) = delete;

    // The seconds the source's loop waits before its next poll.
    double pollingDelay(NotificationSource source);

    // Runs `poll` under its busy flag and learns its cost.
    QCoro::Task<> runGuardedPoll(GuardedPoll poll);
    QList<GitHubNotificationPollScope> gitHubScopesDue(
        const GitHubPollCheckpoint& checkpoint, Timestamp now, bool force);
    void recordGitHubScopeCost(GitHubNotificationPollScope scope, qint64 previousTotal,
        const std::optional<RateLimitSnapshot>& previousRateLimitSnapshot);
    // The store's call total of `source`, or the one shown when the store cannot be read.
    qint64 apiCallTotal(NotificationSource source);
    QString gitHubRateLimitAPIName() const;

    // How a loop begins when its source has nothing to poll.
    enum class FirstRound {
        // Waits at once: whatever a poll would show was shown just now (the start-up's polls).
        waitForSource,
        // Sleeps and polls once all the same, for what that poll shows: after a reset, the
        // GitHub poll without a sign-in says that no source is connected.
        pollOnce,
    };

    // The GitHub loop; the start-up runs it once it is through.
    QCoro::Task<> runGitHubLoop(std::stop_token stop, FirstRound firstRound = FirstRound::waitForSource);
    // Starts `body` under the GitHub loop's handle, so that a restart or a cancel of the loop
    // stops it too: the start-up, which ends in the loop.
    void startGitHubLoopTask(std::function<QCoro::Task<>(std::stop_token)> body);
    // Each cancels the source's loop, if any, and starts it anew.
    void startGitHubPollingLoop();
    void startSlackPollingLoop();
    void startGoogleChatPollingLoop();
    void startEnvironmentPollingLoop();
    void cancelPollingLoops();

    // A sign-in, or the channels, spaces or repositories watched, changed: a loop waiting for its
    // source looks again, on the next turn of the event loop.
    void sourcesChanged();
    // The keyring answers again, or one of its collections was unlocked: a loop whose login slot
    // could not be read reads it again now rather than at the end of its back-off.
    void keyringChanged();
    // How many loops wait for their source now, and how many of them because the keyring did not
    // answer.
    int waitingLoopCount() const { return m_waitingLoops; }
    int keyringRetryingLoopCount() const { return m_keyringRetryingLoops; }

signals:
    // Wakes the loops that wait for their source.
    void sourcesMayHaveChanged();
    // Wakes the loops that wait for the keyring.
    void keyringMayHaveChanged();

private:
    // One loop: wait while the source has nothing to poll, then sleep the delay (computed anew
    // each round) and poll, until stopped.
    struct Loop {
        std::function<SourceReadiness()> readiness;
        std::function<double()> delay;
        std::function<QCoro::Task<>(std::stop_token)> poll;
    };
    QCoro::Task<> runLoop(Loop loop, FirstRound firstRound, std::stop_token stop);
    Loop gitHubLoop();
    // How a wait for the source ended.
    enum class SourceWait {
        stopped,
        pollable,
        // Pollable once the keyring answered: the polls it missed meanwhile are due.
        pollableAfterKeyring,
    };
    // Waits until the source is pollable: with no timer while it has nothing to poll, with a
    // growing back-off while the keyring does not answer for it.
    QCoro::Task<SourceWait> waitForSource(std::function<SourceReadiness()> readiness, std::stop_token stop);
    // Waits for a change of the sources, with no timer.
    QCoro::Task<> waitForSourceChange(std::stop_token stop);
    // Waits `seconds`, or less when the sources or the keyring change or the loop stops.
    QCoro::Task<> waitForKeyring(double seconds, std::stop_token stop);
    // Sleeps the delay and reports whether the loop goes on; a stopped sleep counts as waking.
    QCoro::Task<bool> sleepBeforePoll(double delay, std::stop_token stop);
    // Cancels the loop in `handle`, if any, and starts `body` in its place.
    void restartLoop(std::shared_ptr<ModelTask>& handle, std::function<QCoro::Task<>(std::stop_token)> body);

    int recentRateLimitCount(NotificationSource source);
    void recordPollCost(NotificationSource source, qint64 previousTotal,
        const std::optional<RateLimitSnapshot>& previousRateLimitSnapshot);
    // The store's call total after refreshing the counters, or `previousTotal` without one.
    qint64 refreshedCallTotal(NotificationSource source, qint64 previousTotal);

    PollSchedulerHost& m_host;
    Clock& m_clock;
    APICallLogStore& m_apiCalls;
    const AdaptivePollCadence m_githubPollCadence{300, 21600, 0.2, 6};
    const AdaptivePollCadence m_slackPollCadence{60, 21600, 0.05, 6};
    const AdaptivePollCadence m_googleChatPollCadence{60, 21600, 0.05, 6};
    QHash<NotificationSource, qint64> m_estimatedPollRequestCosts;
    QHash<GitHubNotificationPollScope, qint64> m_estimatedGitHubScopeCosts;

    std::shared_ptr<ModelTask> m_refreshLoop;
    std::shared_ptr<ModelTask> m_slackPollingLoop;
    std::shared_ptr<ModelTask> m_googleChatPollingLoop;
    std::shared_ptr<ModelTask> m_environmentPollingLoop;
    int m_waitingLoops = 0;
    int m_keyringRetryingLoops = 0;
};

} // namespace tarnwhistle
