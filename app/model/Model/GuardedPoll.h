#pragma once

#include "Models/NotificationItem.h"
#include "Models/RateLimit.h"

#include <QCoroTask>

#include <exception>
#include <functional>
#include <optional>

namespace tarnwhistle {

// One poll of a source, run under its busy flag, which the caller found clear: a failure goes
// to `fail`, and unless a reset came meanwhile the flag is cleared and the poll's cost learned.
struct GuardedPoll {
    NotificationSource source = NotificationSource::github;
    // The source's name for the log, when a poll fails with something that is no exception.
    const char* name = "";
    std::function<void(bool)> setBusy;
    // Whether no reset came since the poll began; a reset clears the flag itself and owns
    // the counters then.
    std::function<bool()> ownsState;
    // The rate limits before the poll, for sources whose cost shows in them; may be empty.
    std::function<std::optional<RateLimitSnapshot>()> snapshotBefore;
    std::function<QCoro::Task<>()> run;
    std::function<void(const std::exception&)> fail;
};

} // namespace tarnwhistle
