/*
 * Plays a wait through in simulated time, without suspending the caller.
 */
#include "ManualClock.h"

namespace tarnwhistle::testing {

QCoro::Task<bool> ManualClock::sleep(double seconds, std::stop_token stop)
{
    m_sleeps.append(seconds);
    if (onSleep) {
        onSleep(seconds);
    }
    // Checked after onSleep, so a stop requested there leaves the clock unmoved.
    if (stop.stop_requested()) {
        co_return false;
    }
    if (seconds > 0) {
        advance(seconds);
    }
    co_return true;
}

} // namespace tarnwhistle::testing
