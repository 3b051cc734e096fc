#pragma once

#include "Timestamp.h"

#include <QCoroTask>

#include <stop_token>

namespace tarnwhistle {

// The seam through which clients and the app model read the present and wait, so that
// back-off, rate-limit waits and delivery queues can be tested without real waiting.
class Clock {
public:
    virtual ~Clock() = default;

    virtual Timestamp now() const = 0;

    // Waits `seconds` (nothing for zero or less) or until `stop` is requested, whichever
    // comes first. Returns false when it ended because of the stop request.
    virtual QCoro::Task<bool> sleep(double seconds, std::stop_token stop = {}) = 0;
};

// The real clock and Qt timers.
class SystemClock final : public Clock {
public:
    static SystemClock& shared();

    Timestamp now() const override;
    QCoro::Task<bool> sleep(double seconds, std::stop_token stop = {}) override;
};

} // namespace tarnwhistle
