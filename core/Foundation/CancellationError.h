#pragma once

#include "LocalizedError.h"

#include <stop_token>

namespace tarnwhistle {

// The work was cancelled: by the user, by a newer request of the same kind, or because its
// caller stopped waiting. Callers show it as a cancellation, not as a failure.
class CancellationError : public LocalizedError {
public:
    QString errorDescription() const override { return QStringLiteral("The operation was cancelled."); }
};

// The check after an await where the work goes on: a stop requested meanwhile ends the work
// here, whatever the awaited step returned.
inline void throwIfStopped(const std::stop_token& stop)
{
    if (stop.stop_requested()) {
        throw CancellationError();
    }
}

inline bool isCancellation(const std::exception& error)
{
    return dynamic_cast<const CancellationError*>(&error) != nullptr;
}

} // namespace tarnwhistle
