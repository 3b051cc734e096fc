#pragma once

#include "Foundation/Clock.h"

#include <QList>

#include <functional>

namespace tarnwhistle::testing {

// A clock whose present moves only when told to, or when someone sleeps on it: a sleep returns
// at once, records how long it was asked to wait and moves the present on by that much.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Timestamp start = Timestamp::fromUnixSeconds(1'800'000'000))
        : m_now(start)
        // Elapsed time reads as the computer's clock until that is moved, so that a deadline
        // converted from one to the other is exact.
        , m_monotonic(MonotonicTime::fromSeconds(start.referenceSeconds()))
    {
    }

    // Called as each sleep begins, with the seconds asked for. A test requests its stop there, as
    // a user who gives up while the wait runs, and sees what the waiting code makes of it.
    std::function<void(double seconds)> onSleep;

    Timestamp now() const override { return m_now; }
    MonotonicTime monotonicNow() const override { return m_monotonic; }
    QCoro::Task<bool> sleep(double seconds, std::stop_token stop = {}) override;

    // Time passes: the computer's clock and the elapsed time move together.
    void setNow(Timestamp now) { advance(now - m_now); }
    void advance(double seconds)
    {
        m_now += seconds;
        m_monotonic += seconds;
    }
    // The computer's clock is set forward (or back, for a negative `seconds`) while no time passes.
    void moveWallClock(double seconds) { m_now += seconds; }
    const QList<double>& sleeps() const { return m_sleeps; }

private:
    Timestamp m_now;
    MonotonicTime m_monotonic;
    QList<double> m_sleeps;
};

} // namespace tarnwhistle::testing
