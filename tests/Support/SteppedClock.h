#pragma once

#include "Foundation/Clock.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <optional>

namespace tarnwhistle::testing {

// A clock for work that sleeps and must be seen waiting: a sleep stays suspended until the test
// moves the present past its end with `advance`, or until its stop is requested. Either way it
// resumes on a later turn of the event loop, never inside the caller of `advance` or of
// request_stop(), as the real clock does.
class SteppedClock final : public QObject, public Clock {
    Q_OBJECT

public:
    explicit SteppedClock(Timestamp start = Timestamp::fromUnixSeconds(1'800'000'000))
        : m_now(start)
        // Elapsed time reads as the computer's clock until that is moved, so that a deadline
        // converted from one to the other is exact.
        , m_monotonic(MonotonicTime::fromSeconds(start.referenceSeconds()))
    {
    }

    Timestamp now() const override { return m_now; }
    MonotonicTime monotonicNow() const override { return m_monotonic; }
    QCoro::Task<bool> sleep(double seconds, std::stop_token stop = {}) override;

    void setNow(Timestamp now) { advance(now - m_now); }
    // Moves the present on and wakes every sleep that has ended by then.
    void advance(double seconds);
    // The computer's clock is set forward (or back, for a negative `seconds`) while no time passes:
    // no sleep ends for it.
    void moveWallClock(double seconds) { m_now += seconds; }

    // The sleeps still waiting, and every length asked for so far.
    qsizetype sleeperCount() const { return m_sleepers.size(); }
    // When the first of the sleeps still waiting ends, on the computer's clock as it reads now;
    // nothing while none waits.
    std::optional<Timestamp> nextDeadline() const;
    const QList<double>& requestedSleeps() const { return m_requestedSleeps; }

private:
    class Sleeper;

    Timestamp m_now;
    MonotonicTime m_monotonic;
    QList<QPointer<Sleeper>> m_sleepers;
    QList<double> m_requestedSleeps;
};

} // namespace tarnwhistle::testing
