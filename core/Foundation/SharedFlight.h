#pragma once

#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace tarnwhistle {

// Wakes the callers that wait for a run of a SharedFlight started by someone else. A class of
// its own because a template cannot carry signals.
class FlightSignal : public QObject {
    Q_OBJECT

public:
    FlightSignal();
    ~FlightSignal() override;

signals:
    void finished();
};

// At most one operation in flight, shared by its concurrent callers: the first caller starts it,
// later callers wait for the same outcome, its value or its exception, and each receives a copy
// of the value. The operation runs as a task of its own, so a caller that gives up does not stop
// it; once it has ended, the next caller starts a new run. A run that ends after the SharedFlight
// is gone touches nothing of it.
template <class T> class SharedFlight {
public:
    SharedFlight()
        : m_state(std::make_shared<State>())
    {
    }

    SharedFlight(const SharedFlight&) = delete;
    SharedFlight& operator=(const SharedFlight&) = delete;

    bool isRunning() const { return m_state->inFlight != nullptr; }

    // Joins the run in flight, or starts `operation` (called with no arguments, it returns a
    // QCoro::Task<T>) as a new run. Whatever `operation` uses must outlive the run.
    template <class Operation> QCoro::Task<T> run(Operation operation)
    {
        // Held here: a run that ends at once has already left the state when the caller waits.
        std::shared_ptr<Run> current = m_state->inFlight;
        if (!current) {
            current = std::make_shared<Run>();
            m_state->inFlight = current;
            // Left to run on its own; it may even end before the caller gets to wait.
            drive(m_state, current, std::move(operation));
        }
        return outcome(std::move(current));
    }

    // Waits for the run in flight; there must be one (see isRunning()).
    QCoro::Task<T> join()
    {
        if (!m_state->inFlight) {
            throw std::logic_error("SharedFlight::join without a run in flight");
        }
        return outcome(m_state->inFlight);
    }

private:
    struct Run {
        FlightSignal signal;
        bool done = false;
        std::optional<T> value;
        std::exception_ptr error;
    };

    // What a run shares with the SharedFlight; it outlives a destroyed SharedFlight.
    struct State {
        std::shared_ptr<Run> inFlight;
    };

    template <class Operation>
    static QCoro::Task<> drive(std::shared_ptr<State> state, std::shared_ptr<Run> run, Operation operation)
    {
        try {
            T value = co_await operation();
            run->value = std::move(value);
        } catch (...) {
            run->error = std::current_exception();
        }
        run->done = true;
        if (state->inFlight == run) {
            state->inFlight.reset();
        }
        Q_EMIT run->signal.finished();
    }

    static QCoro::Task<T> outcome(std::shared_ptr<Run> run)
    {
        if (!run->done) {
            co_await qCoro(&run->signal, &FlightSignal::finished);
        }
        if (run->error) {
            std::rethrow_exception(run->error);
        }
        // A copy: every caller reads the same shared value, and co_return of a non-local
        // lvalue would move out of it.
        T value = *run->value;
        co_return value;
    }

    std::shared_ptr<State> m_state;
};

} // namespace tarnwhistle
