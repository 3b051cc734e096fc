/*
 * Converts between ISO 8601 text and Timestamp with its own Gregorian day arithmetic. Reading
 * moves a Scanner from left to right over the text, checks the field ranges, then combines date,
 * time and zone offset into seconds counted from 2001. Writing floors the time to a whole second,
 * clamps it to the years 0 to 9999 and splits it into UTC calendar fields. Both directions share
 * the day count from 1970 and the shift between the Unix and reference epochs.
 */
#include "ISO8601.h"

#include <QStringView>

#include <algorithm>
#include <cmath>

namespace tarnwhistle::ISO8601 {

namespace {

constexpr qint64 secondsPerDay = 86400;
// The Unix seconds of the reference date 2001-01-01T00:00:00Z.
constexpr qint64 referenceDateUnixSeconds = 978307200;

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
constexpr qint64 daysFromCivil(qint64 year, qint64 month, qint64 day)
{
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    year -= month <= 2 ? 1 : 0;
    // Rounds down for negative years too: year -1 gives -400 / 400 = -1, where plain division
    // would give 0.
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const qint64 yearOfEra = year - era * 400;
    // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 31 for April,
    // 61 for May.
    const qint64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01,
    // so 1970-01-01 itself comes out as 0.
    return era * 146097 + dayOfEra - 719468;
}

struct CivilDate {
    qint64 year;
    int month;
    int day;
};

// The inverse of daysFromCivil, with the same eras and March-based years.
constexpr CivilDate civilFromDays(qint64 days)
{
    days += 719468;
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const qint64 dayOfEra = days - era * 146097;
    // Takes out the leap days before dividing by 365. Day 1460 is the leap day that ends year 3:
    // (1460 - 1) / 365 = 3, while 1460 / 365 would give 4.
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Inverts the month formula: day 30 gives 152 / 153 = 0, March, and day 31 gives 157 / 153 =
    // 1, April.
    const qint64 monthIndex = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    const int month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

constexpr qint64 earliestWritable = daysFromCivil(0, 1, 1) * secondsPerDay;
constexpr qint64 latestWritable = daysFromCivil(9999, 12, 31) * secondsPerDay + secondsPerDay - 1;

bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, as it indexes the table.
int daysInMonth(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Reads the text from left to right; every step fails once anything does not fit.
class Scanner {
public:
    explicit Scanner(QStringView text)
        : m_text(text)
    {
    }

    // Needs exactly this many digits; on failure the position stays put, though value may already
    // be changed.
    bool number(int digits, int& value)
    {
        if (m_position + digits > m_text.size()) {
            return false;
        }
        value = 0;
        for (int i = 0; i < digits; ++i) {
            const QChar c = m_text.at(m_position + i);
            if (!isAsciiDigit(c)) {
                return false;
            }
            value = value * 10 + (c.unicode() - '0');
        }
        m_position += digits;
        return true;
    }

    bool literal(char expected)
    {
        if (!peek(expected)) {
            return false;
        }
        ++m_position;
        return true;
    }

    bool peek(char expected) const
    {
        return m_position < m_text.size() && m_text.at(m_position) == QLatin1Char(expected);
    }

    // One or more digits after the point, as a fraction of a second.
    bool fraction(double& value)
    {
        const qsizetype start = m_position;
        qint64 numerator = 0;
        double denominator = 1;
        while (m_position < m_text.size() && isAsciiDigit(m_text.at(m_position))) {
            // Digits beyond the eighteenth are below any precision a time holds.
            if (m_position - start < 18) {
                // Eighteen digits stay below 10^18, which fits in 64 bits. "25" becomes 25 / 100 =
                // 0.25.
                numerator = numerator * 10 + (m_text.at(m_position).unicode() - '0');
                denominator *= 10;
            }
            ++m_position;
        }
        value = static_cast<double>(numerator) / denominator;
        return m_position > start;
    }

    bool atEnd() const { return m_position == m_text.size(); }

private:
    static bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

    QStringView m_text;
    qsizetype m_position = 0;
};

// Seconds east of UTC, from "Z" or "+hh:mm" / "-hh:mm".
bool zoneOffset(Scanner& scanner, int& seconds)
{
    if (scanner.literal('Z')) {
        seconds = 0;
        return true;
    }
    int sign = 0;
    if (scanner.literal('+')) {
        sign = 1;
    } else if (scanner.literal('-')) {
        sign = -1;
    } else {
        return false;
    }
    int hours = 0;
    int minutes = 0;
    if (!scanner.number(2, hours) || !scanner.literal(':') || !scanner.number(2, minutes) || hours > 23
        || minutes > 59) {
        return false;
    }
    // "+05:30" gives 19800, "-05:30" gives -19800.
    seconds = sign * (hours * 3600 + minutes * 60);
    return true;
}

} // namespace

std::optional<Timestamp> parse(const std::optional<QString>& text)
{
    if (!text) {
        return std::nullopt;
    }
    Scanner scanner(*text);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The order of the chain is the order of the text, since each step moves the scanner on.
    const bool dateAndTime = scanner.number(4, year) && scanner.literal('-') && scanner.number(2, month)
        && scanner.literal('-') && scanner.number(2, day) && scanner.literal('T') && scanner.number(2, hour)
        && scanner.literal(':') && scanner.number(2, minute) && scanner.literal(':')
        && scanner.number(2, second);
    // The month is tested before daysInMonth uses it. A second of 60 is refused, so leap seconds
    // do not parse.
    if (!dateAndTime || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23
        || minute > 59 || second > 59) {
        return std::nullopt;
    }
    double fraction = 0;
    if (scanner.literal('.') && !scanner.fraction(fraction)) {
        return std::nullopt;
    }
    int offset = 0;
    // A zone is required, and nothing may follow it.
    if (!zoneOffset(scanner, offset) || !scanner.atEnd()) {
        return std::nullopt;
    }
    // The offset is subtracted because local time east of UTC runs ahead: 12:00+02:00 is 10:00
    // UTC.
    const qint64 unixSeconds
        = daysFromCivil(year, month, day) * secondsPerDay + hour * 3600 + minute * 60 + second - offset;
    // Whole seconds first, so the fraction keeps all the precision the double has left.
    return Timestamp::fromReferenceSeconds(
        static_cast<double>(unixSeconds - referenceDateUnixSeconds) + fraction);
}

namespace {

// "YYYY-MM-DDTHH:MM:SS" of the whole second given in reference seconds.
QString secondText(double reference)
{
    // Clamp while still a double: the conversion to an integer is only defined inside the range.
    const double unixSeconds = std::clamp(reference + static_cast<double>(referenceDateUnixSeconds),
        static_cast<double>(earliestWritable), static_cast<double>(latestWritable));
    const qint64 seconds = static_cast<qint64>(unixSeconds);
    // Rounds down, so times before 1970 land on the right day: second -1 gives day -1 and
    // secondOfDay 86399, which is 1969-12-31T23:59:59.
    const qint64 days = (seconds >= 0 ? seconds : seconds - (secondsPerDay - 1)) / secondsPerDay;
    const qint64 secondOfDay = seconds - days * secondsPerDay;
    const CivilDate date = civilFromDays(days);
    return QStringLiteral("%1-%2-%3T%4:%5:%6")
        .arg(date.year, 4, 10, QLatin1Char('0'))
        .arg(date.month, 2, 10, QLatin1Char('0'))
        .arg(date.day, 2, 10, QLatin1Char('0'))
        .arg(secondOfDay / 3600, 2, 10, QLatin1Char('0'))
        .arg(secondOfDay / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(secondOfDay % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

QString string(Timestamp time)
{
    double reference = std::floor(time.referenceSeconds());
    // std::clamp would let a NaN through to the integer conversion, which is undefined for it.
    if (std::isnan(reference)) {
        reference = Timestamp::distantPast().referenceSeconds();
    }
    return secondText(reference) + QLatin1Char('Z');
}

QString microsecondString(Timestamp time)
{
    double seconds = time.referenceSeconds();
    if (std::isnan(seconds)) {
        seconds = Timestamp::distantPast().referenceSeconds();
    }
    // Bounds the value before the subtraction below, as infinity less its own floor is not a
    // number.
    seconds = std::clamp(
        seconds, Timestamp::distantPast().referenceSeconds(), Timestamp::distantFuture().referenceSeconds());
    // To the nearest microsecond: a time read from six decimals comes back as those decimals.
    double reference = std::floor(seconds);
    qint64 microseconds = std::llround((seconds - reference) * 1e6);
    // Rounding can reach a full second: a fraction of 0.9999996 gives 1000000, which carries into
    // the next second and leaves .000000 instead of seven digits.
    if (microseconds >= 1000000) {
        reference += 1;
        microseconds -= 1000000;
    }
    const double unixSeconds = reference + static_cast<double>(referenceDateUnixSeconds);
    // Outside the four-digit years the first or last second is written, as a whole one.
    if (unixSeconds < static_cast<double>(earliestWritable)
        || unixSeconds > static_cast<double>(latestWritable)) {
        microseconds = 0;
    }
    return secondText(reference) + QLatin1Char('.')
        + QStringLiteral("%1").arg(microseconds, 6, 10, QLatin1Char('0')) + QLatin1Char('Z');
}

} // namespace tarnwhistle::ISO8601
