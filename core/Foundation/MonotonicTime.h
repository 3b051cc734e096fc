#pragma once

// Qt's header before the standard library's: moc, which reads what a file with a Q_OBJECT includes,
// cannot read the standard library's concepts unless a Qt header came first.
#include <QtGlobal>

#include <compare>

namespace tarnwhistle {

// A reading of a clock that only goes forward, at the pace time passes, whatever is done to the
// computer's clock meanwhile: what waits, paces, ages and measured durations count. Its origin means
// nothing, so a reading is only ever compared with another of the same run.
class MonotonicTime {
public:
    constexpr MonotonicTime() = default;
    static constexpr MonotonicTime fromSeconds(double seconds) { return MonotonicTime(seconds); }

    constexpr double seconds() const { return m_seconds; }

    constexpr auto operator<=>(const MonotonicTime&) const = default;
    constexpr bool operator==(const MonotonicTime&) const = default;

    constexpr MonotonicTime operator+(double seconds) const { return MonotonicTime(m_seconds + seconds); }
    constexpr MonotonicTime operator-(double seconds) const { return MonotonicTime(m_seconds - seconds); }
    constexpr double operator-(MonotonicTime other) const { return m_seconds - other.m_seconds; }
    constexpr MonotonicTime& operator+=(double seconds)
    {
        m_seconds += seconds;
        return *this;
    }

private:
    constexpr explicit MonotonicTime(double seconds)
        : m_seconds(seconds)
    {
    }

    double m_seconds = 0;
};

} // namespace tarnwhistle
