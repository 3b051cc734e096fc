/*
 * Suspends each sleep on a small QObject of its own and wakes it by a queued signal. The clock
 * holds only guarded pointers to these objects, while the coroutine owns them. Both `advance` and
 * a stop request merely post the wake-up, so the event loop must run before a sleep returns.
 */
#include "SteppedClock.h"

#include <QCoroSignal>
#include <QMetaObject>

#include <memory>

namespace tarnwhistle::testing {

class SteppedClock::Sleeper : public QObject {
    Q_OBJECT

public:
    explicit Sleeper(MonotonicTime deadline)
        : deadline(deadline)
    {
    }

    // Wakes the sleep on the next turn of the event loop.
    void wakeLater()
    {
        QMetaObject::invokeMethod(
            this, [this] { emit woke(); }, Qt::QueuedConnection);
    }

    const MonotonicTime deadline;

signals:
    void woke();
};

QCoro::Task<bool> SteppedClock::sleep(double seconds, std::stop_token stop)
{
    m_requestedSleeps.append(seconds);
    if (stop.stop_requested()) {
        co_return false;
    }
    // Written as a negation so that a NaN length also returns at once.
    if (!(seconds > 0)) {
        co_return true;
    }
    auto sleeper = std::make_unique<Sleeper>(m_monotonic + seconds);
    QPointer<Sleeper> guard(sleeper.get());
    m_sleepers.append(guard);
    std::stop_callback onStop(stop, [guard] {
        if (guard) {
            guard->wakeLater();
        }
    });
    co_await qCoro(sleeper.get(), &Sleeper::woke);
    // Until this runs, a sleep that is already woken still counts as waiting.
    m_sleepers.removeAll(guard);
    co_return !stop.stop_requested();
}

std::optional<Timestamp> SteppedClock::nextDeadline() const
{
    std::optional<MonotonicTime> first;
    for (const QPointer<Sleeper>& sleeper : m_sleepers) {
        if (sleeper && (!first || sleeper->deadline < *first)) {
            first = sleeper->deadline;
        }
    }
    if (!first) {
        return std::nullopt;
    }
    // Carries the remaining time over to the wall clock: a deadline 30 seconds ahead gives `m_now`
    // + 30, even after `moveWallClock`.
    return m_now + (*first - m_monotonic);
}

void SteppedClock::advance(double seconds)
{
    m_now += seconds;
    m_monotonic += seconds;
    for (const QPointer<Sleeper>& sleeper : std::as_const(m_sleepers)) {
        if (sleeper && sleeper->deadline <= m_monotonic) {
            sleeper->wakeLater();
        }
    }
}

} // namespace tarnwhistle::testing

#include "SteppedClock.moc"
