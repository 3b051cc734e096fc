#pragma once

#include "MonotonicTime.h"
#include "Timestamp.h"

#include <QCoroTask>

#include <stop_token>

namespace tarnwhistle {

// The seam through which clients and the app model read the present and wait, so that
// back-off, rate-limit waits and delivery queues can be tested without real waiting.
//
// `now()` is the computer's clock, which the user or the network's time can set back or forward
// while the program runs: it is for what is compared with the services' own times (look-back
// windows, item times, a token's expiry) and what is stored. `monotonicNow()` is for every duration
// the program counts itself; a sleep counts on it too.
class Clock {
public:
    virtual ~Clock() = default;

    virtual Timestamp now() const = 0;
    virtual MonotonicTime monotonicNow() const = 0;

    // The time now() stood at when monotonicNow() read `reading`, as this clock tells it now: a
    // moment taken before the clock learnt or was moved is dated as the clock stands after.
    Timestamp timeAt(MonotonicTime reading) const { return now() - (monotonicNow() - reading); }

    // Waits `seconds` (nothing for zero or less) or until `stop` is requested, whichever
    // comes first. Returns false when it ended because of the stop request.
    virtual QCoro::Task<bool> sleep(double seconds, std::stop_token stop = {}) = 0;
};

// The real clock and Qt timers.
class SystemClock final : public Clock {
public:
    static SystemClock& shared();

    Timestamp now() const override;
    MonotonicTime monotonicNow() const override;
    QCoro::Task<bool> sleep(double seconds, std::stop_token stop = {}) override;
};

} // namespace tarnwhistle
