#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace tarnwhistle::testing {

namespace detail {

template <class T> struct AwaitState {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
};

template <class T> QCoro::Task<> runToEnd(QCoro::Task<T> task, std::shared_ptr<AwaitState<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            state->value = co_await std::move(task);
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    state->loop.quit();
}

inline QCoro::Task<> flagWhenDone(QCoro::Task<> task, std::shared_ptr<bool> done)
{
    co_await std::move(task);
    *done = true;
}

} // namespace detail

// Runs the event loop until `task` ends and returns its result or rethrows its exception
// (QCoro::waitFor would swallow the exception and never return). Gives up with a
// std::runtime_error after `timeoutMilliseconds`.
template <class T> T awaitTask(QCoro::Task<T> task, int timeoutMilliseconds = 30000)
{
    auto state = std::make_shared<detail::AwaitState<T>>();
    detail::runToEnd(std::move(task), state);
    if (!state->done) {
        QTimer::singleShot(timeoutMilliseconds, &state->loop, [loop = &state->loop] { loop->quit(); });
        state->loop.exec();
    }
    if (!state->done) {
        throw std::runtime_error("the awaited task did not end in time");
    }
    if (state->error) {
        std::rethrow_exception(state->error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*state->value);
    }
}

// Runs `task` on without waiting for it; the flag it returns turns true when the task has ended
// (and stays false when it failed).
inline std::shared_ptr<bool> runInBackground(QCoro::Task<> task)
{
    auto done = std::make_shared<bool>(false);
    detail::flagWhenDone(std::move(task), done);
    return done;
}

// Awaits `task` and returns the `Error` it ended with; nothing when it succeeded. Exceptions of
// other types pass through, so a wrong kind of failure fails the test loudly.
template <class Error, class T>
std::optional<Error> awaitFailure(QCoro::Task<T> task, int timeoutMilliseconds = 30000)
{
    try {
        awaitTask(std::move(task), timeoutMilliseconds);
    } catch (const Error& error) {
        return error;
    }
    return std::nullopt;
}

} // namespace tarnwhistle::testing
