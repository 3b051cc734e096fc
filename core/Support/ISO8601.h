#pragma once

#include "Foundation/Timestamp.h"

#include <QString>

#include <optional>

namespace tarnwhistle::ISO8601 {

// Reads an internet date-time such as "2024-05-01T12:34:56Z", "2024-05-01T12:34:56.123Z" or
// "2024-05-01T14:34:56+02:00": four-digit year, "T", a time with or without a fraction of the
// second, and "Z" or a signed hours:minutes offset. Anything else (a date alone, an impossible
// date or time, extra text) gives nothing.
std::optional<Timestamp> parse(const std::optional<QString>& text);

// The time in UTC, "YYYY-MM-DDTHH:MM:SSZ", with the fraction of the second dropped. Times
// outside the four-digit years are written as the first or last second those years hold.
QString string(Timestamp time);

// The time in UTC to the microsecond, "YYYY-MM-DDTHH:MM:SS.ffffffZ": as precise as the times a
// service writes with six decimals, so a bound written from one of them compares as that time.
QString microsecondString(Timestamp time);

} // namespace tarnwhistle::ISO8601
