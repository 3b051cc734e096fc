#include "Clock.h"

#include <QCoroSignal>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

namespace tarnwhistle {

namespace {

class SleepSignal : public QObject {
    Q_OBJECT
signals:
    void fired();
};

// Longest single timer interval Qt accepts (int milliseconds); longer sleeps loop.
constexpr double maximumTimerSeconds = 24.0 * 24 * 3600;

} // namespace

SystemClock& SystemClock::shared()
{
    static SystemClock clock;
    return clock;
}

Timestamp SystemClock::now() const
{
    return Timestamp::now();
}

MonotonicTime SystemClock::monotonicNow() const
{
    // CLOCK_MONOTONIC, which Qt's timers count on as well.
    const auto sinceOrigin = std::chrono::steady_clock::now().time_since_epoch();
    return MonotonicTime::fromSeconds(std::chrono::duration<double>(sinceOrigin).count());
}

QCoro::Task<bool> SystemClock::sleep(double seconds, std::stop_token stop)
{
    if (stop.stop_requested()) {
        co_return false;
    }
    if (!(seconds > 0) || !std::isfinite(seconds)) {
        co_return !stop.stop_requested();
    }
    double remaining = seconds;
    while (remaining > 0 && !stop.stop_requested()) {
        const double slice = std::min(remaining, maximumTimerSeconds);
        remaining -= slice;
        // Awaited through a signal of our own: QTimer's timeout carries a private tag argument
        // that the awaiter would bind to a null reference.
        SleepSignal fired;
        auto timer = std::make_unique<QTimer>();
        QObject::connect(timer.get(), &QTimer::timeout, &fired, &SleepSignal::fired);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(std::chrono::milliseconds(static_cast<qint64>(std::ceil(slice * 1000.0))));
        QPointer<QTimer> guard(timer.get());
        // A stop request ends the wait early; it fires the timer's signal on the next turn of
        // the event loop so the coroutine never resumes inside the caller of request_stop().
        std::stop_callback onStop(stop, [guard] {
            if (guard) {
                guard->setInterval(0);
                guard->start();
            }
        });
        timer->start();
        co_await qCoro(&fired, &SleepSignal::fired);
    }
    co_return !stop.stop_requested();
}

} // namespace tarnwhistle

#include "Clock.moc"
