/*
 * Turns the signed distance between two timestamps into a short English phrase, using the largest
 * unit that fits and dropping the remainder.
 */
#include "RelativeTime.h"

#include <algorithm>
#include <cmath>

namespace tarnwhistle {

namespace {

QString countOf(qint64 count, const char* unit)
{
    return QStringLiteral("%1 %2%3").arg(count).arg(QLatin1String(unit)).arg(count == 1 ? "" : "s");
}

} // namespace

QString relativeTimeText(Timestamp then, Timestamp now)
{
    const double elapsed = now - then;
    // An infinite or NaN difference has no count to convert to an integer, so it gives an empty
    // text.
    if (!std::isfinite(elapsed)) {
        return QString();
    }
    const double magnitude = std::fabs(elapsed);
    if (magnitude < 1) {
        return QStringLiteral("now");
    }
    struct Unit {
        double seconds;
        const char* name;
    };
    // Largest first, because the loop stops at the first unit that fits. Months are a flat 30 days
    // and years 365, so 364 days reads "12 months ago".
    static constexpr Unit units[] = {{365 * 86400.0, "year"}, {30 * 86400.0, "month"}, {7 * 86400.0, "week"},
        {86400.0, "day"}, {3600.0, "hour"}, {60.0, "minute"}, {1.0, "second"}};
    for (const Unit& unit : units) {
        if (magnitude >= unit.seconds) {
            // Times beyond any calendar still read as a number of years rather than overflow.
            const qint64 count = static_cast<qint64>(std::min(std::floor(magnitude / unit.seconds), 1e15));
            const QString amount = countOf(count, unit.name);
            return elapsed >= 0 ? amount + QStringLiteral(" ago") : QStringLiteral("in ") + amount;
        }
    }
    return QStringLiteral("now");
}

} // namespace tarnwhistle
