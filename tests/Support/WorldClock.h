#pragma once

#include "Foundation/Clock.h"

namespace tarnwhistle::testing {

// The world's clock, which the services keep: it goes on at the pace time passes from where this
// computer's clock stood when it was made, whatever is done to the computer's clock after. A
// computer whose clock was off from the start (no network time) reads `computerAhead` seconds
// ahead of it; a negative value puts it behind.
class WorldClock final : public Clock {
public:
    explicit WorldClock(const Clock& computer, double computerAhead = 0)
        : m_computer(computer)
        , m_start(computer.now() - computerAhead)
        , m_monotonicStart(computer.monotonicNow())
    {
    }

    Timestamp now() const override { return m_start + (m_computer.monotonicNow() - m_monotonicStart); }
    MonotonicTime monotonicNow() const override { return m_computer.monotonicNow(); }
    QCoro::Task<bool> sleep(double, std::stop_token) override { co_return true; }

private:
    const Clock& m_computer;
    const Timestamp m_start;
    const MonotonicTime m_monotonicStart;
};

} // namespace tarnwhistle::testing
