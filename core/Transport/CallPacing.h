#pragma once

#include "Foundation/Clock.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>

#include <stop_token>

namespace tarnwhistle {

// Keeps the sends of each operation of a service within the service's limit for it, in sends a
// minute: a send waits until fewer than the operation's limit are under way or were answered within
// the last minute. A send counts until a minute after its answer came, so the service, which counts
// a request when it arrives, never sees more in any minute however slowly it answers. Operations
// without a limit are not held.
class CallPacing {
public:
    explicit CallPacing(Clock& clock, QHash<QString, int> perMinuteLimits);

    CallPacing(const CallPacing&) = delete;
    CallPacing& operator=(const CallPacing&) = delete;

    // One send of an operation, from its admission until it is destroyed, when its answer came.
    class Call {
    public:
        Call(Call&& other) noexcept;
        Call& operator=(Call&&) = delete;
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;
        ~Call();

    private:
        friend class CallPacing;
        Call(CallPacing* pacing, QString operation);

        CallPacing* m_pacing;
        QString m_operation;
    };

    // Waits until a send of `operation` stays within its limit, then counts it; ends with
    // CancellationError when `stop` is requested meanwhile.
    QCoro::Task<Call> admit(QString operation, std::stop_token stop);

private:
    struct Sends {
        int underWay = 0;
        // When the answers of the last minute came, oldest first, in elapsed time: a computer clock
        // set back does not keep them counted for longer.
        QList<MonotonicTime> answered;
    };
    // How long a send of `operation` waits before it may go: nothing when it may go now.
    double waitFor(const QString& operation);
    void ended(const QString& operation);

    Clock& m_clock;
    const QHash<QString, int> m_perMinuteLimits;
    QHash<QString, Sends> m_sends;
};

} // namespace tarnwhistle
