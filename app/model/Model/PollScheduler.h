#pragma once

#include "Foundation/Clock.h"
#include "Model/GuardedPoll.h"
#include "Model/ModelTask.h"
#include "Model/TokenReading.h"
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
class InboxState;
class ModelTasks;

// Whether a loop's source has anything to poll now.
enum class SourceReadiness {
    // Signed in and watching something: the loop sleeps its delay and polls.
    pollable,
    // Nothing to poll until a sign-in or the settings change it: the loop waits for that change,
    // with no timer.
    nothingToPoll,
    // Watching something, but the keyring did not answer for the source's login slot: the token
    // may be there, so the loop reads it again after a back-off (sooner when told the keyring
    // changed), and polls as soon as it is read. While the desktop is known to have no keyring
    // at all, it waits for one to come up instead, with no timer.
    keyringUnreadable,
};

// A source that watches something is as pollable as its login slot is readable.
SourceReadiness readinessOf(const TokenReading& token);

// One thing a loop keeps polled: a service's inbox items, or the environment matrix.
struct PollSource {
    // The service whose cadence, quotas and learned costs time the polls.
    NotificationSource service = NotificationSource::github;
    // The least the loop waits between two polls, whatever the quotas would allow.
    double minimumInterval = 0;
    // Whether a poll can find anything now: signed in and watching something. Without, the loop
    // waits for `PollScheduler::sourcesChanged()` instead of a timer.
    std::function<SourceReadiness()> readiness;
    // One poll, as the loop runs it.
    std::function<QCoro::Task<>(std::stop_token)> poll;
    // Whether the loop's polls are rounds that others run too, through `runGuardedPoll` (a
    // sign-in's own round, a Refresh): its wait then counts from the latest of them, whoever ran
    // it, and never from before it.
    bool waitsFromLatestRound = false;
};

// The loops that keep every source polled on its own cadence, how long each waits, what the
// polls are learned to cost, and the guard every poll runs under. The loops are given their poll
// sources; the rate limits and call counters come from the inbox.
class PollScheduler : public QObject {
    Q_OBJECT

public:
    // What the loops are built on; every reference must outlive them.
    struct Services {
        ModelTasks& tasks;
        Clock& clock;
        APICallLogStore& apiCalls;
        // Its rate limits and call counters, as stored and as shown.
        InboxState& inbox;
    };

    // One loop per poll source, in the order given; a loop is named by its place in `sources`.
    PollScheduler(Services services, QList<PollSource> sources, QObject* parent = nullptr);
    ~PollScheduler() override;

    PollScheduler(const PollScheduler&) = delete;
    PollScheduler& operator=(const PollScheduler&) = delete;

    // The seconds the source's loop waits before its next poll.
    double pollingDelay(NotificationSource source);

    // Runs `poll` under its busy flag and learns its cost.
    QCoro::Task<> runGuardedPoll(GuardedPoll poll);
    // The scopes due at `now`, by the clock the checkpoint is dated by. A scope attempted while the
    // program runs is due by the time elapsed since, whatever was done to the clocks meanwhile.
    QList<GitHubNotificationPollScope> gitHubScopesDue(
        const GitHubPollCheckpoint& checkpoint, Timestamp now, bool force);
    // The checkpoint's attempt of `scope` is now dated `attemptedAt`.
    void noteGitHubScopeAttempt(GitHubNotificationPollScope scope, Timestamp attemptedAt);
    // `checkpoint` with each attempt noted while the program runs, and still recorded there, dated
    // `now` less the time elapsed since it. An attempt the checkpoint no longer records (a reset or
    // a sign-out cleared it) keeps what the checkpoint says.
    GitHubPollCheckpoint attemptsDatedByElapsedTime(GitHubPollCheckpoint checkpoint, Timestamp now) const;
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

    // Runs the loop of the source at `loop` under the caller's task: the start-up ends in one.
    QCoro::Task<> runLoop(
        qsizetype loop, std::stop_token stop, FirstRound firstRound = FirstRound::waitForSource);
    // Cancels the loop, if it runs, and starts it anew.
    void startLoop(qsizetype loop, FirstRound firstRound = FirstRound::waitForSource);
    // Starts `body` under the loop's handle instead, so that a restart or a cancel of the loop
    // stops it too: the start-up, which ends in the loop.
    void startLoopTask(qsizetype loop, std::function<QCoro::Task<>(std::stop_token)> body);
    void cancelPollingLoops();

    // A sign-in, or the channels, spaces or repositories watched, changed: a loop waiting for its
    // source looks again, on the next turn of the event loop.
    void sourcesChanged();
    // The keyring answers again, or one of its collections was unlocked: a loop whose login slot
    // could not be read reads it again now rather than at the end of its back-off.
    void keyringChanged();
    // Whether the desktop is known to have no keyring: a loop whose login slot could not be read
    // then reads nothing and runs no timer until a keyring comes up (`keyringChanged()`) or this
    // says otherwise.
    void setKeyringAbsent(bool absent);
    // How many loops wait for their source now, and how many of them because the keyring did not
    // answer.
    int waitingLoopCount() const { return m_waitingLoops; }
    int keyringRetryingLoopCount() const { return m_keyringRetryingLoops; }

signals:
    // Wakes the loops that wait for their source.
    void sourcesMayHaveChanged();
    // Wakes the loops that wait for the keyring.
    void keyringMayHaveChanged();
    // A loop is about to ask whether its source is pollable: what the answer rests on (a login
    // slot the keyring did not answer for) may be read again first.
    void lookingAtSource();

private:
    // One loop: wait while the source has nothing to poll, then sleep the delay (computed anew
    // each round) and poll, until stopped.
    QCoro::Task<> runLoop(PollSource source, FirstRound firstRound, std::stop_token stop);
    // How a wait for the source ended.
    enum class SourceWait {
        stopped,
        pollable,
        // Pollable once the keyring answered: the polls it missed meanwhile are due.
        pollableAfterKeyring,
    };
    // Waits until the source is pollable: with no timer while it has nothing to poll, with a
    // growing back-off while the keyring does not answer for it, and with no timer again while
    // there is no keyring to answer.
    QCoro::Task<SourceWait> waitForSource(std::function<SourceReadiness()> readiness, std::stop_token stop);
    // Waits for a change of the sources, with no timer.
    QCoro::Task<> waitForSourceChange(std::stop_token stop);
    // Waits `seconds` (with none, for as long as it takes), or less when the sources or the
    // keyring change or the loop stops.
    QCoro::Task<> waitForKeyring(std::optional<double> seconds, std::stop_token stop);
    // Sleeps the delay and reports whether the loop goes on; a stopped sleep counts as waking.
    QCoro::Task<bool> sleepBeforePoll(double delay, std::stop_token stop);
    // Sleeps the delay as `sleepBeforePoll` does; then, when `roundsOf` names the service whose
    // rounds the loop runs and one of them began meanwhile, on until `cadence` has passed since it
    // began.
    QCoro::Task<bool> sleepPastLatestRound(
        double delay, double cadence, std::optional<NotificationSource> roundsOf, std::stop_token stop);

    int recentRateLimitCount(NotificationSource source);
    void recordPollCost(NotificationSource source, qint64 previousTotal,
        const std::optional<RateLimitSnapshot>& previousRateLimitSnapshot);
    // The store's call total after refreshing the counters, or `previousTotal` without one.
    qint64 refreshedCallTotal(NotificationSource source, qint64 previousTotal);

    ModelTasks& m_tasks;
    Clock& m_clock;
    APICallLogStore& m_apiCalls;
    InboxState& m_inbox;
    const AdaptivePollCadence m_githubPollCadence{300, 21600, 0.2, 6};
    const AdaptivePollCadence m_slackPollCadence{60, 21600, 0.05, 6};
    const AdaptivePollCadence m_googleChatPollCadence{60, 21600, 0.05, 6};
    QHash<NotificationSource, qint64> m_estimatedPollRequestCosts;
    // When the latest guarded poll of each service began, whoever ran it.
    QHash<NotificationSource, MonotonicTime> m_latestRoundStarts;
    QHash<GitHubNotificationPollScope, qint64> m_estimatedGitHubScopeCosts;
    // The latest attempt of each GitHub scope while the program runs: as the checkpoint dates it,
    // and when it was by elapsed time.
    struct GitHubScopeAttempt {
        Timestamp recordedAt;
        MonotonicTime at;
    };
    QHash<GitHubNotificationPollScope, GitHubScopeAttempt> m_gitHubScopeAttempts;

    const QList<PollSource> m_sources;
    // The running loop of each source, by its place.
    QList<std::shared_ptr<ModelTask>> m_loops;
    int m_waitingLoops = 0;
    int m_keyringRetryingLoops = 0;
    bool m_keyringAbsent = false;
};

} // namespace tarnwhistle
