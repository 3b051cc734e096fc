#include "Cache/APICallLogStore.h"
#include "Cache/RateLimitLedger.h"
#include "Cache/SQLiteNotificationStore.h"
#include "Model/InboxState.h"
#include "Model/ModelTasks.h"
#include "Model/PollScheduler.h"

#include "Support/RecordingNotificationPresenter.h"
#include "Support/SteppedClock.h"

#include <QCoreApplication>
#include <QTest>

#include <functional>
#include <memory>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// The four loops, by what they poll, in the order of their poll sources.
enum class LoopKind { github, slack, googleChat, environments };

qsizetype loop(LoopKind kind)
{
    return static_cast<qsizetype>(kind);
}

// The call log and the rate limits as the loops read them: no calls, no limits, every read counted.
class CountingCallLog final : public APICallLogStore, public RateLimitLedger {
public:
    int reads = 0;

    void saveRateLimit(const RateLimitBucket&) override { }
    RateLimitSnapshot loadRateLimitSnapshot() override
    {
        ++reads;
        return {};
    }

    void recordAPICall(
        NotificationSource, const QString&, const QUrl&, std::optional<int>, Timestamp) override
    {
    }
    QList<APICallCounter> loadAPICallCounters(Timestamp) override
    {
        ++reads;
        return {};
    }
    qint64 loadRateLimitedAPICallCount(NotificationSource, Timestamp, Timestamp) override
    {
        ++reads;
        return 0;
    }
    QList<APICallLogEntry> loadRecentAPICalls(int) override
    {
        ++reads;
        return {};
    }
};

// The sources as the loops see them: which can be polled (all none at first) and which the
// keyring does not answer for, and the polls the loops asked for.
class LoopHost {
public:
    QHash<LoopKind, bool> pollable;
    QHash<LoopKind, bool> unreadable;
    // How often each source's readiness was asked for: each time its token is read.
    mutable QHash<LoopKind, int> readinessReads;
    QHash<LoopKind, int> polls;

    static void settle()
    {
        for (int turn = 0; turn < 20; ++turn) {
            QCoreApplication::processEvents();
        }
    }

    // One per loop, timed as the model times them.
    QList<PollSource> sources()
    {
        return {source(LoopKind::github, NotificationSource::github, 0),
            source(LoopKind::slack, NotificationSource::slack, 0),
            source(LoopKind::googleChat, NotificationSource::googleChat, 0),
            source(LoopKind::environments, NotificationSource::github, 900)};
    }

private:
    PollSource source(LoopKind kind, NotificationSource service, double minimumInterval)
    {
        return {service, minimumInterval, [this, kind] { return readiness(kind); },
            [this, kind](std::stop_token) { return record(kind); }};
    }
    SourceReadiness readiness(LoopKind kind) const
    {
        ++readinessReads[kind];
        if (unreadable.value(kind)) {
            return SourceReadiness::keyringUnreadable;
        }
        return pollable.value(kind) ? SourceReadiness::pollable : SourceReadiness::nothingToPoll;
    }
    QCoro::Task<> record(LoopKind kind)
    {
        ++polls[kind];
        co_return;
    }
};

// The loops over the counting sources, log and a stepped clock, with a real inbox.
struct LoopFixture {
    SteppedClock clock;
    CountingCallLog callLog;
    ModelTasks tasks;
    std::unique_ptr<SQLiteNotificationStore> store = SQLiteNotificationStore::inMemory(clock);
    RecordingNotificationPresenter notifications;
    InboxState inbox{{tasks, clock, *store, *store, callLog, callLog, notifications}};
    LoopHost host;
    PollScheduler scheduler{PollScheduler::Services{tasks, clock, callLog, inbox}, host.sources()};

    ~LoopFixture() { stopAll(); }

    // Stops every task, as the model does when it shuts down, and lets them end.
    void stopAll()
    {
        tasks.stopAll();
        LoopHost::settle();
    }

    // All four loops as the start-up leaves them: the GitHub loop after the start-up's polls.
    void startAfterStartUp()
    {
        scheduler.startLoopTask(loop(LoopKind::github),
            [this](std::stop_token stop) { return scheduler.runLoop(loop(LoopKind::github), stop); });
        scheduler.startLoop(loop(LoopKind::slack));
        scheduler.startLoop(loop(LoopKind::googleChat));
        scheduler.startLoop(loop(LoopKind::environments));
        LoopHost::settle();
    }

    int reads() const { return callLog.reads; }
    // How often the loops asked for their sources' readiness, all together.
    int readinessReads() const
    {
        int total = 0;
        for (const int count : std::as_const(host.readinessReads)) {
            total += count;
        }
        return total;
    }

    // The loop of `kind`, and no other, polls once `seconds` have passed, and not a second sooner.
    void expectFirstPollAfter(LoopKind kind, double seconds)
    {
        clock.advance(seconds - 1);
        LoopHost::settle();
        QVERIFY(host.polls.isEmpty());
        clock.advance(1);
        LoopHost::settle();
        QCOMPARE(host.polls.value(kind), 1);
        QCOMPARE(host.polls.size(), 1);
    }
};

} // namespace

// The loops keep the program at rest while a source has nothing to poll: no timer, no store read,
// until the source changes; then they go on with their delay and poll as before.
class PollSchedulerTests : public QObject {
    Q_OBJECT

private slots:
    void nothingToPollStartsNoTimerAndReadsNothing();
    void aSourceThatBecomesPollableIsPolledAfterItsDelay_data();
    void aSourceThatBecomesPollableIsPolledAfterItsDelay();
    void aSourceLostDuringTheSleepIsPolledOnceThenWaits();
    void afterAResetTheGitHubLoopPollsOnceBeforeItWaits();
    void cancellingEndsWaitingLoopsAndARestartWaitsAgain();
    void shuttingDownEndsWaitingLoops();
    void anUnreadableKeyringIsReadAgainUntilTheSourceIsPolled_data();
    void anUnreadableKeyringIsReadAgainUntilTheSourceIsPolled();
    void aChangeEndsTheKeyringBackOffEarly_data();
    void aChangeEndsTheKeyringBackOffEarly();
    void aSourceLeftWithNothingToPollStopsReadingTheKeyring();
    void aKeyringThatFailsBetweenPollsKeepsTheDelay();
    void everyLookAtASourceIsAnnouncedJustBeforeIt();
    void withoutAKeyringALoopWaitsForOneWithNoTimer_data();
    void withoutAKeyringALoopWaitsForOneWithNoTimer();
    void aGitHubScopeAttemptedWhileRunningIsDueByElapsedTime_data();
    void aGitHubScopeAttemptedWhileRunningIsDueByElapsedTime();
};

void PollSchedulerTests::nothingToPollStartsNoTimerAndReadsNothing()
{
    LoopFixture fixture;
    fixture.startAfterStartUp();
    QCOMPARE(fixture.scheduler.waitingLoopCount(), 4);
    QCOMPARE(fixture.clock.sleeperCount(), 0);
    QVERIFY(fixture.clock.requestedSleeps().isEmpty());
    QCOMPARE(fixture.reads(), 0);

    // A change that leaves every source without anything to poll: they look, and wait on.
    fixture.scheduler.sourcesChanged();
    LoopHost::settle();
    fixture.clock.advance(24 * 3600);
    LoopHost::settle();
    QCOMPARE(fixture.scheduler.waitingLoopCount(), 4);
    QVERIFY(fixture.clock.requestedSleeps().isEmpty());
    QCOMPARE(fixture.reads(), 0);
    QVERIFY(fixture.host.polls.isEmpty());

    // Nothing stored is not a keyring that failed to answer: no loop reads its slot again on its
    // own, nor when the keyring changes.
    const QHash<LoopKind, int> readinessReads = fixture.host.readinessReads;
    fixture.scheduler.keyringChanged();
    fixture.clock.advance(24 * 3600);
    LoopHost::settle();
    QCOMPARE(fixture.host.readinessReads, readinessReads);
    QCOMPARE(fixture.scheduler.keyringRetryingLoopCount(), 0);
}

void PollSchedulerTests::aSourceThatBecomesPollableIsPolledAfterItsDelay_data()
{
    QTest::addColumn<LoopKind>("kind");
    QTest::addColumn<double>("delay");
    QTest::newRow("GitHub signed in") << LoopKind::github << 300.0;
    QTest::newRow("Slack channel monitored") << LoopKind::slack << 60.0;
    QTest::newRow("Google Chat space monitored") << LoopKind::googleChat << 60.0;
    QTest::newRow("repository monitors environments") << LoopKind::environments << 900.0;
}

void PollSchedulerTests::aSourceThatBecomesPollableIsPolledAfterItsDelay()
{
    QFETCH(LoopKind, kind);
    QFETCH(double, delay);
    LoopFixture fixture;
    fixture.startAfterStartUp();

    fixture.host.pollable.insert(kind, true);
    // The change itself wakes nothing before the event loop turns.
    fixture.scheduler.sourcesChanged();
    QCOMPARE(fixture.clock.sleeperCount(), 0);
    LoopHost::settle();
    QCOMPARE(fixture.scheduler.waitingLoopCount(), 3);
    QCOMPARE(fixture.clock.requestedSleeps(), QList<double>{delay});
    QVERIFY(fixture.reads() > 0);

    // Due at its time and not before.
    fixture.expectFirstPollAfter(kind, delay);
    if (QTest::currentTestFailed()) {
        return;
    }
    // Then the next delay, computed anew.
    QCOMPARE(fixture.clock.sleeperCount(), 1);
    QCOMPARE(fixture.clock.requestedSleeps(), (QList<double>{delay, delay}));
}

void PollSchedulerTests::aSourceLostDuringTheSleepIsPolledOnceThenWaits()
{
    LoopFixture fixture;
    fixture.host.pollable.insert(LoopKind::slack, true);
    fixture.startAfterStartUp();
    QCOMPARE(fixture.clock.sleeperCount(), 1);

    // Signed out while the loop sleeps: its poll at the due time shows what is left.
    fixture.host.pollable.insert(LoopKind::slack, false);
    fixture.scheduler.sourcesChanged();
    fixture.clock.advance(60);
    LoopHost::settle();
    QCOMPARE(fixture.host.polls.value(LoopKind::slack), 1);
    QCOMPARE(fixture.clock.sleeperCount(), 0);
    QCOMPARE(fixture.scheduler.waitingLoopCount(), 4);
    const int reads = fixture.reads();
    fixture.clock.advance(3600);
    LoopHost::settle();
    QCOMPARE(fixture.host.polls.value(LoopKind::slack), 1);
    QCOMPARE(fixture.reads(), reads);
}

void PollSchedulerTests::afterAResetTheGitHubLoopPollsOnceBeforeItWaits()
{
    LoopFixture fixture;
    fixture.scheduler.startLoop(loop(LoopKind::github), PollScheduler::FirstRound::pollOnce);
    LoopHost::settle();
    QCOMPARE(fixture.clock.requestedSleeps(), QList<double>{300});
    fixture.clock.advance(300);
    LoopHost::settle();
    QCOMPARE(fixture.host.polls.value(LoopKind::github), 1);
    QCOMPARE(fixture.clock.sleeperCount(), 0);
    QCOMPARE(fixture.scheduler.waitingLoopCount(), 1);
}

void PollSchedulerTests::cancellingEndsWaitingLoopsAndARestartWaitsAgain()
{
    LoopFixture fixture;
    fixture.host.pollable.insert(LoopKind::googleChat, true);
    fixture.startAfterStartUp();
    QCOMPARE(fixture.scheduler.waitingLoopCount(), 3);
    QCOMPARE(fixture.clock.sleeperCount(), 1);
    QCOMPARE(fixture.tasks.runningTaskCount(), 4);

    fixture.scheduler.cancelPollingLoops();
    LoopHost::settle();
    QCOMPARE(fixture.tasks.runningTaskCount(), 0);
    QCOMPARE(fixture.scheduler.waitingLoopCount(), 0);
    QCOMPARE(fixture.clock.sleeperCount(), 0);
    // Nothing is left to wake.
    fixture.host.pollable.insert(LoopKind::slack, true);
    fixture.scheduler.sourcesChanged();
    fixture.clock.advance(3600);
    LoopHost::settle();
    QVERIFY(fixture.host.polls.isEmpty());

    // Started anew, as after a reset: the sources as they are now.
    fixture.host.pollable = {};
    fixture.scheduler.startLoop(loop(LoopKind::slack));
    fixture.scheduler.startLoop(loop(LoopKind::googleChat));
    LoopHost::settle();
    QCOMPARE(fixture.tasks.runningTaskCount(), 2);
    QCOMPARE(fixture.scheduler.waitingLoopCount(), 2);
    // A restart of a waiting loop ends the old one.
    fixture.scheduler.startLoop(loop(LoopKind::slack));
    LoopHost::settle();
    QCOMPARE(fixture.tasks.runningTaskCount(), 2);
    QCOMPARE(fixture.scheduler.waitingLoopCount(), 2);
}

void PollSchedulerTests::shuttingDownEndsWaitingLoops()
{
    LoopFixture fixture;
    fixture.startAfterStartUp();
    QCOMPARE(fixture.tasks.runningTaskCount(), 4);
    fixture.stopAll();
    QCOMPARE(fixture.tasks.runningTaskCount(), 0);
    QCOMPARE(fixture.scheduler.waitingLoopCount(), 0);
    QVERIFY(fixture.host.polls.isEmpty());
}

namespace {

// The polling delay of each loop with nothing learned.
void addLoopRows()
{
    QTest::addColumn<LoopKind>("kind");
    QTest::addColumn<double>("delay");
    QTest::newRow("GitHub") << LoopKind::github << 300.0;
    QTest::newRow("Slack") << LoopKind::slack << 60.0;
    QTest::newRow("Google Chat") << LoopKind::googleChat << 60.0;
    QTest::newRow("environments") << LoopKind::environments << 900.0;
}

} // namespace

void PollSchedulerTests::anUnreadableKeyringIsReadAgainUntilTheSourceIsPolled_data()
{
    addLoopRows();
}

// A token the keyring would not give at the start may be stored all the same: the loop reads the
// slot again after a back-off that grows to a cap, and polls as soon as it is read, without a
// sign-in, a settings change or a restart.
void PollSchedulerTests::anUnreadableKeyringIsReadAgainUntilTheSourceIsPolled()
{
    QFETCH(LoopKind, kind);
    QFETCH(double, delay);
    LoopFixture fixture;
    fixture.host.unreadable.insert(kind, true);
    fixture.startAfterStartUp();
    QCOMPARE(fixture.scheduler.waitingLoopCount(), 4);
    QCOMPARE(fixture.scheduler.keyringRetryingLoopCount(), 1);

    const QList<double> backOff{5, 10, 20, 40, 80, 160, 300, 300};
    QCOMPARE(fixture.clock.requestedSleeps(), backOff.mid(0, 1));
    for (qsizetype wait = 1; wait < backOff.size(); ++wait) {
        fixture.clock.advance(backOff.at(wait - 1));
        LoopHost::settle();
        QCOMPARE(fixture.clock.requestedSleeps(), backOff.mid(0, wait + 1));
        QCOMPARE(fixture.host.readinessReads.value(kind), wait + 1);
    }
    QVERIFY(fixture.host.polls.isEmpty());

    // The keyring answers: the slot is read at the end of the running wait, and the source polled
    // at once, since it missed its polls meanwhile; then it sleeps its delay as before.
    fixture.host.unreadable.remove(kind);
    fixture.host.pollable.insert(kind, true);
    fixture.expectFirstPollAfter(kind, backOff.last());
    if (QTest::currentTestFailed()) {
        return;
    }
    QCOMPARE(fixture.scheduler.keyringRetryingLoopCount(), 0);
    QCOMPARE(fixture.scheduler.waitingLoopCount(), 3);
    QCOMPARE(fixture.clock.requestedSleeps().last(), delay);
    fixture.clock.advance(delay);
    LoopHost::settle();
    QCOMPARE(fixture.host.polls.value(kind), 2);
}

void PollSchedulerTests::aChangeEndsTheKeyringBackOffEarly_data()
{
    QTest::addColumn<bool>("keyringChanged");
    QTest::newRow("the keyring changed") << true;
    QTest::newRow("a sign-in or the settings changed") << false;
}

// Told that the keyring changed (a collection was unlocked, the service came up) or that the
// sources changed, a loop reads its slot again at once; loops with nothing to poll do not.
void PollSchedulerTests::aChangeEndsTheKeyringBackOffEarly()
{
    QFETCH(bool, keyringChanged);
    LoopFixture fixture;
    fixture.host.unreadable.insert(LoopKind::slack, true);
    fixture.startAfterStartUp();
    fixture.clock.advance(5);
    LoopHost::settle();
    QCOMPARE(fixture.clock.requestedSleeps(), (QList<double>{5, 10}));

    fixture.host.unreadable.remove(LoopKind::slack);
    fixture.host.pollable.insert(LoopKind::slack, true);
    const int gitHubReads = fixture.host.readinessReads.value(LoopKind::github);
    if (keyringChanged) {
        fixture.scheduler.keyringChanged();
    } else {
        fixture.scheduler.sourcesChanged();
    }
    // Nothing resumes inside the caller.
    QVERIFY(fixture.host.polls.isEmpty());
    LoopHost::settle();
    QCOMPARE(fixture.host.polls.value(LoopKind::slack), 1);
    QCOMPARE(fixture.clock.requestedSleeps(), (QList<double>{5, 10, 60}));
    QCOMPARE(fixture.clock.sleeperCount(), 1);
    QCOMPARE(fixture.host.readinessReads.value(LoopKind::github), gitHubReads + (keyringChanged ? 0 : 1));
}

// A source whose slot could not be read and that then has nothing to poll (its last channel was
// unticked) waits for a change with no timer, and is polled after its delay once it has
// something again, as any source is.
void PollSchedulerTests::aSourceLeftWithNothingToPollStopsReadingTheKeyring()
{
    LoopFixture fixture;
    fixture.host.unreadable.insert(LoopKind::googleChat, true);
    fixture.startAfterStartUp();
    fixture.host.unreadable.remove(LoopKind::googleChat);
    fixture.clock.advance(5);
    LoopHost::settle();
    QCOMPARE(fixture.clock.requestedSleeps(), QList<double>{5});
    QCOMPARE(fixture.clock.sleeperCount(), 0);
    QCOMPARE(fixture.scheduler.keyringRetryingLoopCount(), 0);
    QCOMPARE(fixture.scheduler.waitingLoopCount(), 4);

    fixture.host.pollable.insert(LoopKind::googleChat, true);
    fixture.scheduler.sourcesChanged();
    LoopHost::settle();
    QVERIFY(fixture.host.polls.isEmpty());
    QCOMPARE(fixture.clock.requestedSleeps(), (QList<double>{5, 60}));
    fixture.clock.advance(60);
    LoopHost::settle();
    QCOMPARE(fixture.host.polls.value(LoopKind::googleChat), 1);
}

// A keyring that does not answer for a moment between two polls (a wallet that closed and opened
// again) costs no extra poll: once the token is read, the loop waits out the rest of its delay.
void PollSchedulerTests::aKeyringThatFailsBetweenPollsKeepsTheDelay()
{
    LoopFixture fixture;
    fixture.host.pollable.insert(LoopKind::slack, true);
    fixture.startAfterStartUp();
    fixture.clock.advance(60);
    LoopHost::settle();
    QCOMPARE(fixture.host.polls.value(LoopKind::slack), 1);

    // The poll's sleep ended while the keyring would not answer; it is read again after 5 s.
    fixture.host.unreadable.insert(LoopKind::slack, true);
    fixture.clock.advance(60);
    LoopHost::settle();
    QCOMPARE(fixture.host.polls.value(LoopKind::slack), 2);
    QCOMPARE(fixture.clock.requestedSleeps(), (QList<double>{60, 60, 5}));
    fixture.host.unreadable.remove(LoopKind::slack);
    fixture.clock.advance(5);
    LoopHost::settle();
    QCOMPARE(fixture.host.polls.value(LoopKind::slack), 2);
    QCOMPARE(fixture.clock.requestedSleeps(), (QList<double>{60, 60, 5, 55}));
    fixture.clock.advance(55);
    LoopHost::settle();
    QCOMPARE(fixture.host.polls.value(LoopKind::slack), 3);
}

// Each look of a loop at its source is announced just before it, so that what the look rests on
// (a login slot the keyring did not answer for) can be read again first.
void PollSchedulerTests::everyLookAtASourceIsAnnouncedJustBeforeIt()
{
    LoopFixture fixture;
    fixture.host.unreadable.insert(LoopKind::slack, true);
    int announced = 0;
    bool announcedBeforeEachLook = true;
    QObject::connect(&fixture.scheduler, &PollScheduler::lookingAtSource, [&] {
        // Every earlier look was announced, and this one has not happened yet.
        announcedBeforeEachLook = announcedBeforeEachLook && fixture.readinessReads() == announced;
        ++announced;
    });
    fixture.startAfterStartUp();
    fixture.scheduler.sourcesChanged();
    LoopHost::settle();
    fixture.clock.advance(10);
    LoopHost::settle();
    QVERIFY(announcedBeforeEachLook);
    QCOMPARE(announced, fixture.readinessReads());
    // Four loops at the start, four after the change, and the Slack loop after its second back-off.
    QCOMPARE(announced, 9);
}

void PollSchedulerTests::withoutAKeyringALoopWaitsForOneWithNoTimer_data()
{
    QTest::addColumn<bool>("keyringCameUp");
    QTest::newRow("a keyring comes up") << true;
    QTest::newRow("a read under way found the slot") << false;
}

// While the desktop has no keyring, a loop whose slot could not be read reads nothing and runs no
// timer, however long it waits, and the back-off it slept when that became known ends. Once a
// keyring comes up, or a read begun before found the slot after all, the source is polled at once.
void PollSchedulerTests::withoutAKeyringALoopWaitsForOneWithNoTimer()
{
    QFETCH(bool, keyringCameUp);
    LoopFixture fixture;
    fixture.host.unreadable.insert(LoopKind::github, true);
    int announced = 0;
    QObject::connect(&fixture.scheduler, &PollScheduler::lookingAtSource, [&announced] { ++announced; });
    fixture.startAfterStartUp();
    QCOMPARE(fixture.clock.sleeperCount(), 1);
    QCOMPARE(announced, 4);

    fixture.scheduler.setKeyringAbsent(true);
    LoopHost::settle();
    QCOMPARE(fixture.clock.sleeperCount(), 0);
    QCOMPARE(fixture.scheduler.keyringRetryingLoopCount(), 1);
    QCOMPARE(fixture.scheduler.waitingLoopCount(), 4);
    const int reads = fixture.host.readinessReads.value(LoopKind::github);
    for (int hour = 0; hour < 24; ++hour) {
        fixture.clock.advance(3600);
        LoopHost::settle();
    }
    QCOMPARE(fixture.host.readinessReads.value(LoopKind::github), reads);
    QCOMPARE(announced, 4);
    QCOMPARE(fixture.clock.requestedSleeps(), QList<double>{5});

    fixture.host.unreadable.remove(LoopKind::github);
    fixture.host.pollable.insert(LoopKind::github, true);
    if (keyringCameUp) {
        fixture.scheduler.setKeyringAbsent(false);
    }
    fixture.scheduler.keyringChanged();
    LoopHost::settle();
    QCOMPARE(fixture.host.polls.value(LoopKind::github), 1);
    QCOMPARE(fixture.clock.requestedSleeps(), (QList<double>{5, 300}));
    QCOMPARE(fixture.scheduler.keyringRetryingLoopCount(), 0);
    // A read is asked for only where a keyring may answer it: at the look that found the slot and
    // at the one after the poll.
    QCOMPARE(announced, keyringCameUp ? 6 : 4);
}

void PollSchedulerTests::aGitHubScopeAttemptedWhileRunningIsDueByElapsedTime_data()
{
    QTest::addColumn<double>("move");
    QTest::newRow("the clock kept") << 0.0;
    QTest::newRow("set back 5 seconds") << -5.0;
    QTest::newRow("set back 150 seconds") << -150.0;
    QTest::newRow("set back an hour") << -3600.0;
    QTest::newRow("set forward an hour") << 3600.0;
}

// The state scope is due every 300 seconds and the conversations every hour, counted from their
// last attempts. An attempt made while the program runs counts by the time elapsed since, whatever
// the clock the checkpoint is dated by did meanwhile; one the checkpoint no longer records (a
// reset cleared it) or records otherwise counts by its date.
void PollSchedulerTests::aGitHubScopeAttemptedWhileRunningIsDueByElapsedTime()
{
    QFETCH(double, move);
    using Scope = GitHubNotificationPollScope;
    LoopFixture fixture;
    GitHubPollCheckpoint checkpoint;
    checkpoint.state.lastAttemptAt = fixture.clock.now();
    checkpoint.conversations.lastAttemptAt = fixture.clock.now();
    fixture.scheduler.noteGitHubScopeAttempt(Scope::state, fixture.clock.now());
    fixture.scheduler.noteGitHubScopeAttempt(Scope::conversations, fixture.clock.now());
    const auto due = [&fixture](const GitHubPollCheckpoint& read) {
        return fixture.scheduler.gitHubScopesDue(read, fixture.clock.now(), false);
    };

    fixture.clock.advance(150);
    fixture.clock.moveWallClock(move);
    QCOMPARE(due(checkpoint), QList<Scope>{});
    fixture.clock.advance(150);
    QCOMPARE(due(checkpoint), QList<Scope>{Scope::state});
    fixture.clock.advance(3300);
    QCOMPARE(due(checkpoint), (QList<Scope>{Scope::state, Scope::conversations}));

    GitHubPollCheckpoint cleared = checkpoint;
    cleared.state.lastAttemptAt.reset();
    cleared.conversations.lastAttemptAt = fixture.clock.now() - 60;
    fixture.scheduler.noteGitHubScopeAttempt(Scope::state, fixture.clock.now());
    fixture.scheduler.noteGitHubScopeAttempt(Scope::conversations, fixture.clock.now());
    QCOMPARE(due(cleared), QList<Scope>{Scope::state});
}

QTEST_GUILESS_MAIN(PollSchedulerTests)
#include "tst_poll_scheduler.moc"
