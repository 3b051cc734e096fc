#pragma once

#include "Foundation/CancellationError.h"
#include "Foundation/LocalizedError.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <optional>

namespace tarnwhistle {

// Calls `handle` with the exception `failure` holds, if any. Kept apart from the catch block it
// came from, a failure can be handled by code that awaits.
template <class Handler> void handleFailure(const std::exception_ptr& failure, Handler&& handle)
{
    if (!failure) {
        return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        handle(error);
    }
}

// What an awaited step of the model's work came to: its value, or the error it ended with, which
// may be its cancellation.
template <class T> struct Settled {
    std::optional<T> value;
    std::exception_ptr failure;

    bool cancelled() const
    {
        bool result = false;
        handleFailure(failure, [&result](const std::exception& error) { result = isCancellation(error); });
        return result;
    }
    // What went wrong, in words; nothing when the step succeeded or was cancelled.
    std::optional<QString> failureDescription() const
    {
        std::optional<QString> result;
        handleFailure(failure, [&result](const std::exception& error) {
            if (!isCancellation(error)) {
                result = localizedDescription(error);
            }
        });
        return result;
    }
};

// Awaits `step` and hands back what it came to instead of throwing. Callers start the step apart
// from the await: g++ 12 destroys temporaries of an awaited call twice.
template <class T> QCoro::Task<Settled<T>> settle(QCoro::Task<T> step)
{
    Settled<T> outcome;
    try {
        outcome.value = co_await std::move(step);
    } catch (const std::exception&) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

} // namespace tarnwhistle
