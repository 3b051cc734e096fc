#include "DeliveryTiming.h"

#include <QTimeZone>

#include <algorithm>

namespace tarnwhistle {

namespace {

constexpr qint64 msPerSecond = 1000;
constexpr qint64 msPerHour = 3600 * msPerSecond;
constexpr qint64 msPerDay = 24 * msPerHour;
constexpr double fallbackDelay = 3600;

// The zone's offset from UTC, in milliseconds, at an instant.
qint64 offsetAt(const QTimeZone& zone, qint64 instantMs)
{
    return zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(instantMs, Qt::UTC)) * msPerSecond;
}

// The instants at which the zone's wall clock shows `wallMs` (a wall-clock reading written as
// milliseconds since 1970 as if it were UTC), earliest first: none in a gap that a
// daylight-saving change skips, two in the hour that a change back repeats. Qt resolves such
// readings one way or the other depending on its version and back-end, so they are worked out
// here from the offsets on either side, assuming no zone changes twice within a day.
QList<qint64> instantsShowing(const QTimeZone& zone, qint64 wallMs)
{
    QList<qint64> instants;
    for (const qint64 probe : {wallMs - msPerDay, wallMs + msPerDay}) {
        const qint64 instant = wallMs - offsetAt(zone, probe);
        if (offsetAt(zone, instant) == wallMs - instant && !instants.contains(instant)) {
            instants.append(instant);
        }
    }
    std::sort(instants.begin(), instants.end());
    return instants;
}

} // namespace

double hourlyDeliveryDelay(int minute, const QDateTime& now)
{
    const QTimeZone zone = now.timeZone();
    const QDateTime local = now.toTimeZone(zone);
    const QTime thisHourAtMinute(local.time().hour(), std::clamp(minute, 0, 59), 0);
    const qint64 wallMs = QDateTime(local.date(), thisHourAtMinute, Qt::UTC).toMSecsSinceEpoch();
    const qint64 nowMs = now.toMSecsSinceEpoch();

    if (instantsShowing(zone, wallMs).isEmpty()) {
        return fallbackDelay;
    }
    // Walking the wall clock on an hour at a time rather than adding 3600 s to an instant keeps
    // the minute right when the zone changes by half an hour, and looking at every instant that
    // shows a reading finds the repeated hour of a change back. Three hours on always reach a
    // reading that exists, past the widest daylight-saving gap in use (two hours).
    for (int hoursOn = 0; hoursOn <= 3; ++hoursOn) {
        for (const qint64 instant : instantsShowing(zone, wallMs + hoursOn * msPerHour)) {
            if (instant > nowMs) {
                return static_cast<double>(instant - nowMs) / msPerSecond;
            }
        }
    }
    return fallbackDelay;
}

double everyXMinutesDeliveryDelay(
    int intervalMinutes, std::optional<MonotonicTime> queuedAt, MonotonicTime now)
{
    // The wait counts from the first queued item, so items joining later ride along with it.
    const double elapsed = now - queuedAt.value_or(now);
    return std::max(0.0, intervalMinutes * 60.0 - elapsed);
}

} // namespace tarnwhistle
