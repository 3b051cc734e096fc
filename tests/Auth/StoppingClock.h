#pragma once

#include "Support/ManualClock.h"

#include <functional>
#include <utility>

namespace tarnwhistle::testing {

// A ManualClock whose every sleep first calls `onSleep`. A test requests its stop there, as a
// user who gives up while the wait runs, and sees what the waiting code makes of it.
class StoppingClock final : public Clock {
public:
    explicit StoppingClock(std::function<void()> onSleep)
        : m_onSleep(std::move(onSleep))
    {
    }

    Timestamp now() const override { return m_clock.now(); }
    QCoro::Task<bool> sleep(double seconds, std::stop_token stop = {}) override
    {
        if (m_onSleep) {
            m_onSleep();
        }
        return m_clock.sleep(seconds, stop);
    }

    const QList<double>& sleeps() const { return m_clock.sleeps(); }

private:
    ManualClock m_clock;
    std::function<void()> m_onSleep;
};

} // namespace tarnwhistle::testing
