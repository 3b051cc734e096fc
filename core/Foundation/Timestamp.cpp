/*
 * Converts between Timestamp and Qt's QDateTime by way of Unix time, at millisecond precision.
 */
#include "Timestamp.h"

#include <QTimeZone>

#include <cmath>

namespace tarnwhistle {

Timestamp Timestamp::fromDateTime(const QDateTime& dateTime)
{
    return fromUnixSeconds(static_cast<double>(dateTime.toMSecsSinceEpoch()) / 1000.0);
}

Timestamp Timestamp::now()
{
    return fromDateTime(QDateTime::currentDateTimeUtc());
}

QDateTime Timestamp::toDateTime() const
{
    // Rounding instead of truncating turns a product such as 1234.9999 ms into 1235, not 1234.
    const double ms = std::round(unixSeconds() * 1000.0);
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms), Qt::UTC);
}

} // namespace tarnwhistle
