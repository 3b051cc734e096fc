#pragma once

#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <stop_token>

namespace tarnwhistle {

// What a wait for a signal awaits: woken on a later turn of the event loop.
class EventLoopWake : public QObject {
    Q_OBJECT

signals:
    void woken();
};

// Completes once `sender` emits `signal` or `stop` is asked for, on a later turn of the event
// loop either way, so the waiting code never resumes inside the emitter or inside request_stop().
// It resumes once however often the signal comes before that turn: the wake is the wait's own, and
// the wakes still queued for it go with it, so none is left to resume a wait that has ended. (An
// await on the sender's signal itself is woken once per emission, the later ones after it ended.)
template <class Sender, class Signal>
QCoro::Task<> nextTurnAfterSignal(const Sender* sender, Signal signal, std::stop_token stop)
{
    EventLoopWake wake;
    QObject::connect(sender, signal, &wake, &EventLoopWake::woken, Qt::QueuedConnection);
    QPointer<EventLoopWake> guard(&wake);
    std::stop_callback onStop(stop, [guard] {
        if (guard) {
            QMetaObject::invokeMethod(guard.data(), &EventLoopWake::woken, Qt::QueuedConnection);
        }
    });
    co_await qCoro(&wake, &EventLoopWake::woken);
}

} // namespace tarnwhistle
