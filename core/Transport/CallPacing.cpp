#include "CallPacing.h"

#include "Foundation/CancellationError.h"

#include <algorithm>
#include <utility>

namespace tarnwhistle {

namespace {

constexpr double minute = 60;
// While every counted send of an operation is still under way, the next looks again this often.
constexpr double underWayRecheck = 1;

} // namespace

CallPacing::CallPacing(Clock& clock, QHash<QString, int> perMinuteLimits)
    : m_clock(clock)
    , m_perMinuteLimits(std::move(perMinuteLimits))
{
}

CallPacing::Call::Call(CallPacing* pacing, QString operation)
    : m_pacing(pacing)
    , m_operation(std::move(operation))
{
}

CallPacing::Call::Call(Call&& other) noexcept
    : m_pacing(std::exchange(other.m_pacing, nullptr))
    , m_operation(std::move(other.m_operation))
{
}

CallPacing::Call::~Call()
{
    if (m_pacing) {
        m_pacing->ended(m_operation);
    }
}

double CallPacing::waitFor(const QString& operation)
{
    const int limit = m_perMinuteLimits.value(operation);
    if (limit <= 0) {
        return 0;
    }
    Sends& sends = m_sends[operation];
    const MonotonicTime now = m_clock.monotonicNow();
    sends.answered.removeIf([now](MonotonicTime at) { return now - at >= minute; });
    if (sends.underWay + sends.answered.size() < limit) {
        return 0;
    }
    if (sends.answered.isEmpty()) {
        return underWayRecheck;
    }
    return std::max(sends.answered.constFirst() + minute - now, 0.001);
}

QCoro::Task<CallPacing::Call> CallPacing::admit(QString operation, std::stop_token stop)
{
    for (double wait = waitFor(operation); wait > 0; wait = waitFor(operation)) {
        co_await m_clock.sleep(wait, stop);
        throwIfStopped(stop);
    }
    if (m_perMinuteLimits.contains(operation)) {
        ++m_sends[operation].underWay;
        co_return Call(this, std::move(operation));
    }
    co_return Call(nullptr, std::move(operation));
}

void CallPacing::ended(const QString& operation)
{
    Sends& sends = m_sends[operation];
    --sends.underWay;
    sends.answered.append(m_clock.monotonicNow());
}

} // namespace tarnwhistle
