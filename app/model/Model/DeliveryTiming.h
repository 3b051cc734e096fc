#pragma once

#include "Foundation/MonotonicTime.h"
#include "Foundation/Timestamp.h"

#include <QDateTime>

#include <optional>

namespace tarnwhistle {

// Seconds from `now` until the wall clock of `now`'s own time zone next shows `minute` (clamped
// to 0...59) at second 0; a time equal to `now` counts as past, so the answer lies in (0, ~2 h].
// When this hour's `minute` is a wall-clock time that the zone skips (a daylight-saving change
// by a part of an hour), the answer is a plain hour, 3600.
double hourlyDeliveryDelay(int minute, const QDateTime& now);

// Seconds until a batch whose first item was queued at `queuedAt` has waited `intervalMinutes`;
// with nothing queued yet the whole interval. Never negative. Both times are elapsed time: the
// wait is the same whatever is done to the computer's clock meanwhile.
double everyXMinutesDeliveryDelay(
    int intervalMinutes, std::optional<MonotonicTime> queuedAt, MonotonicTime now);

} // namespace tarnwhistle
