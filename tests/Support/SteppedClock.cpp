#include "SteppedClock.h"

#include <QCoroSignal>
#include <QMetaObject>

#include <memory>

namespace tarnwhistle::testing {

class SteppedClock::Sleeper : public QObject {
    Q_OBJECT

public:
    explicit Sleeper(Timestamp deadline)
        : deadline(deadline)
    {
    }

    // Wakes the sleep on the next turn of the event loop.
    void wakeLater()
    {
        QMetaObject::invokeMethod(
            this, [this] { emit woke(); }, Qt::QueuedConnection);
    }

    const Timestamp deadline;

signals:
    void woke();
};

QCoro::Task<bool> SteppedClock::sleep(double seconds, std::stop_token stop)
{
    m_requestedSleeps.append(seconds);
    if (stop.stop_requested()) {
        co_return false;
    }
    if (!(seconds > 0)) {
        co_return true;
    }
    auto sleeper = std::make_unique<Sleeper>(m_now + seconds);
    QPointer<Sleeper> guard(sleeper.get());
    m_sleepers.append(guard);
    std::stop_callback onStop(stop, [guard] {
        if (guard) {
            guard->wakeLater();
        }
    });
    co_await qCoro(sleeper.get(), &Sleeper::woke);
    m_sleepers.removeAll(guard);
    co_return !stop.stop_requested();
}

std::optional<Timestamp> SteppedClock::nextDeadline() const
{
    std::optional<Timestamp> first;
    for (const QPointer<Sleeper>& sleeper : m_sleepers) {
        if (sleeper && (!first || sleeper->deadline < *first)) {
            first = sleeper->deadline;
        }
    }
    return first;
}

void SteppedClock::advance(double seconds)
{
    m_now += seconds;
    for (const QPointer<Sleeper>& sleeper : std::as_const(m_sleepers)) {
        if (sleeper && sleeper->deadline <= m_now) {
            sleeper->wakeLater();
        }
    }
}

} // namespace tarnwhistle::testing

#include "SteppedClock.moc"
