#pragma once

#include "LocalizedError.h"

namespace tarnwhistle {

// The work was cancelled: by the user, by a newer request of the same kind, or because its
// caller stopped waiting. Callers show it as a cancellation, not as a failure.
class CancellationError : public LocalizedError {
public:
    QString errorDescription() const override { return QStringLiteral("The operation was cancelled."); }
};

inline bool isCancellation(const std::exception& e) { return dynamic_cast<const CancellationError*>(&e) != nullptr; }

} // namespace tarnwhistle
