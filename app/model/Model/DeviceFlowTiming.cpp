#include "DeviceFlowTiming.h"

#include <algorithm>
#include <cmath>

namespace tarnwhistle {

namespace {

constexpr double defaultInterval = 5;
constexpr double longestInterval = 86'400;

} // namespace

double deviceFlowPollInterval(double seconds)
{
    if (!std::isfinite(seconds)) {
        return defaultInterval;
    }
    // Whole nanoseconds, as the sleep counts them; a wait shorter than one is none.
    const double wait = std::floor(std::min(seconds, longestInterval) * 1e9) / 1e9;
    return wait > 0 ? wait : defaultInterval;
}

} // namespace tarnwhistle
