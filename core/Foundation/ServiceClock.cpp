#include "ServiceClock.h"

#include <QLocale>
#include <QTimeZone>

#include <algorithm>

namespace tarnwhistle {

std::optional<Timestamp> httpDate(QByteArrayView value)
{
    // The one form a server sends today: "Sun, 06 Nov 1994 08:49:37 GMT".
    QDateTime parsed = QLocale::c().toDateTime(
        QString::fromLatin1(value.trimmed()), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (!parsed.isValid()) {
        return std::nullopt;
    }
    parsed.setTimeZone(QTimeZone::utc());
    return Timestamp::fromDateTime(parsed);
}

ServiceClock::ServiceClock(Clock& computer)
    : m_computer(computer)
{
}

Timestamp ServiceClock::now() const
{
    return m_computer.now() + m_offset;
}

MonotonicTime ServiceClock::monotonicNow() const
{
    return m_computer.monotonicNow();
}

QCoro::Task<bool> ServiceClock::sleep(double seconds, std::stop_token stop)
{
    return m_computer.sleep(seconds, std::move(stop));
}

void ServiceClock::learn(Timestamp date, Timestamp sentAt, Timestamp receivedAt)
{
    // The answer was made at some moment between the send and the receipt, and `date` is the
    // service's time then, cut to the second: the offset lies between these two.
    const double earliest = date - receivedAt;
    const double latest = date + 1 - sentAt;
    if (!(earliest <= latest)) {
        // The computer's clock was moved while the answer travelled: it tells nothing.
        return;
    }
    m_offset = earliest <= 0 && 0 <= latest ? 0 : earliest;
}

ServiceClockLearning::ServiceClockLearning(HTTPDataLoading& loader, ServiceClock& clock)
    : m_loader(loader)
    , m_clock(clock)
{
}

QCoro::Task<HTTPResponse> ServiceClockLearning::data(HTTPRequest request, std::stop_token stop)
{
    const Timestamp sentAt = m_clock.computerNow();
    HTTPResponse response = co_await m_loader.data(std::move(request), std::move(stop));
    const Timestamp receivedAt = m_clock.computerNow();
    if (response.isHTTP) {
        if (const std::optional<QByteArray> field = response.header("Date")) {
            if (const std::optional<Timestamp> date = httpDate(*field)) {
                m_clock.learn(*date, sentAt, receivedAt);
            }
        }
    }
    co_return response;
}

LatestOfClocks::LatestOfClocks(Clock& elapsed, QList<const Clock*> clocks)
    : m_elapsed(elapsed)
    , m_clocks(std::move(clocks))
{
}

Timestamp LatestOfClocks::now() const
{
    Timestamp latest = m_elapsed.now();
    for (const Clock* clock : m_clocks) {
        latest = std::max(latest, clock->now());
    }
    return latest;
}

MonotonicTime LatestOfClocks::monotonicNow() const
{
    return m_elapsed.monotonicNow();
}

QCoro::Task<bool> LatestOfClocks::sleep(double seconds, std::stop_token stop)
{
    return m_elapsed.sleep(seconds, std::move(stop));
}

} // namespace tarnwhistle
