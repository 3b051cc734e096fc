#pragma once

#include <QDateTime>
#include <QHashFunctions>

#include <compare>

namespace tarnwhistle {

// A point in time: seconds since 2001-01-01T00:00:00Z as a double. This is exactly the number
// stored in JSON payloads and settings, so a stored time reads back to an equal value.
class Timestamp {
public:
    // Seconds between 1970-01-01 and 2001-01-01.
    static constexpr double unixEpochOffset = 978307200.0;

    constexpr Timestamp() = default;

    static constexpr Timestamp fromReferenceSeconds(double seconds) { return Timestamp(seconds); }
    static constexpr Timestamp fromUnixSeconds(double seconds)
    {
        return Timestamp(seconds - unixEpochOffset);
    }
    static Timestamp fromDateTime(const QDateTime& dateTime);

    // The system clock; code that must be testable takes the present from a Clock instead.
    static Timestamp now();

    // The earliest and latest representable times (year 1 and year 4001); an unknown time is
    // the distant past, which compares earlier than every real time.
    static constexpr Timestamp distantPast() { return Timestamp(-63114076800.0); }
    static constexpr Timestamp distantFuture() { return Timestamp(63113904000.0); }

    constexpr double referenceSeconds() const { return m_seconds; }
    constexpr double unixSeconds() const { return m_seconds + unixEpochOffset; }
    // For display only.
    QDateTime toDateTime() const;

    constexpr auto operator<=>(const Timestamp&) const = default;
    constexpr bool operator==(const Timestamp&) const = default;

    constexpr Timestamp operator+(double seconds) const { return Timestamp(m_seconds + seconds); }
    constexpr Timestamp operator-(double seconds) const { return Timestamp(m_seconds - seconds); }
    constexpr double operator-(Timestamp other) const { return m_seconds - other.m_seconds; }
    constexpr Timestamp& operator+=(double seconds)
    {
        m_seconds += seconds;
        return *this;
    }

private:
    constexpr explicit Timestamp(double seconds)
        : m_seconds(seconds)
    {
    }

    double m_seconds = 0;
};

// Whether what was stored at `storedAt` is at most `maxAge` seconds old at `now`. A stored time
// ahead of now means the computer's clock was set back since: how old it is cannot be told, so it is
// not taken for fresh.
constexpr bool isAtMostAged(Timestamp storedAt, Timestamp now, double maxAge)
{
    const double age = now - storedAt;
    return age >= 0 && age <= maxAge;
}

inline size_t qHash(Timestamp t, size_t seed = 0) noexcept
{
    return ::qHash(t.referenceSeconds(), seed);
}

} // namespace tarnwhistle
