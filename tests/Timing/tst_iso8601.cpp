/*
 * Checks ISO8601 in both directions: text read into a Timestamp, and a Timestamp written as text
 * to the second or to the microsecond. Each _data slot fills a table of inputs and expected
 * results, and the slot of the same name without _data runs once for each row. Expected times come
 * from utc, which leaves the calendar to QDateTime and so does not lean on the code under test.
 * Two further slots make the round trip, and one changes the TZ variable of the whole process
 * while it runs.
 */
#include "Support/ISO8601.h"

#include <QDateTime>
#include <QTimeZone>
#include <QtTest>

#include <cmath>
#include <limits>
#include <time.h>

using namespace tarnwhistle;

namespace {

// Moves Qt's count of seconds from 1970 to the count from 2001 that Timestamp uses. The whole
// seconds are subtracted as integers and the fraction comes last, so only that final sum can
// round. utc(2001, 1, 1, 0, 0, 0) gives 0.
Timestamp utc(int year, int month, int day, int hour, int minute, int second, double fraction = 0)
{
    const QDateTime dateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
    return Timestamp::fromReferenceSeconds(
        static_cast<double>(dateTime.toSecsSinceEpoch() - static_cast<qint64>(Timestamp::unixEpochOffset))
        + fraction);
}

} // namespace

class ISO8601Tests : public QObject {
    Q_OBJECT

private slots:
    void reading_data();
    void reading();
    void absentTextGivesNothing();
    void writing_data();
    void writing();
    void writingIgnoresTheMachinesTimeZone();
    void writtenTextReadsBack();
    void writingToTheMicrosecond_data();
    void writingToTheMicrosecond();
    void microsecondTextReadsBackExactly();
};

void ISO8601Tests::reading_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<Timestamp>>("expected");

    // Qt Test matches a streamed value to its column by exact type, so the absent result is a
    // typed empty optional and the present ones are wrapped in std::optional.
    const std::optional<Timestamp> none;
    const Timestamp base = utc(2024, 5, 1, 12, 34, 56);
    QTest::newRow("utc") << "2024-05-01T12:34:56Z" << std::optional(base);
    QTest::newRow("quarter second") << "2024-05-01T12:34:56.250Z" << std::optional(base + 0.25);
    QTest::newRow("one digit fraction") << "2024-05-01T12:34:56.5Z" << std::optional(base + 0.5);
    QTest::newRow("many digits") << "2024-05-01T12:34:56.1250000000000000000001Z"
                                 << std::optional(base + 0.125);
    // The offset is taken away from the written time: 14:34:56 less 2:00 is 12:34:56, and 07:04:56
    // plus 5:30 is 12:34:56 as well.
    QTest::newRow("positive offset") << "2024-05-01T14:34:56+02:00" << std::optional(base);
    QTest::newRow("negative offset") << "2024-05-01T07:04:56-05:30" << std::optional(base);
    QTest::newRow("offset with fraction") << "2024-05-01T14:34:56.750+02:00" << std::optional(base + 0.75);
    QTest::newRow("offset crosses the day") << "2024-05-02T01:34:56+13:00" << std::optional(base);
    QTest::newRow("leap day") << "2024-02-29T00:00:00Z" << std::optional(utc(2024, 2, 29, 0, 0, 0));
    QTest::newRow("before 1970") << "1969-12-31T23:59:59Z" << std::optional(utc(1969, 12, 31, 23, 59, 59));
    QTest::newRow("reference date") << "2001-01-01T00:00:00Z"
                                    << std::optional(Timestamp::fromReferenceSeconds(0));

    QTest::newRow("empty") << "" << none;
    QTest::newRow("date only") << "2024-05-01" << none;
    QTest::newRow("no zone") << "2024-05-01T12:34:56" << none;
    QTest::newRow("space for T") << "2024-05-01 12:34:56Z" << none;
    QTest::newRow("point without digits") << "2024-05-01T12:34:56.Z" << none;
    QTest::newRow("comma fraction") << "2024-05-01T12:34:56,5Z" << none;
    QTest::newRow("offset without colon") << "2024-05-01T12:34:56+0200" << none;
    QTest::newRow("offset hours only") << "2024-05-01T12:34:56+02" << none;
    QTest::newRow("offset out of range") << "2024-05-01T12:34:56+24:00" << none;
    QTest::newRow("trailing text") << "2024-05-01T12:34:56Zjunk" << none;
    QTest::newRow("leading space") << " 2024-05-01T12:34:56Z" << none;
    QTest::newRow("month 13") << "2024-13-01T12:34:56Z" << none;
    QTest::newRow("day 0") << "2024-05-00T12:34:56Z" << none;
    QTest::newRow("not a leap year") << "2023-02-29T12:34:56Z" << none;
    QTest::newRow("april 31") << "2024-04-31T12:34:56Z" << none;
    QTest::newRow("hour 24") << "2024-05-01T24:00:00Z" << none;
    QTest::newRow("minute 60") << "2024-05-01T12:60:00Z" << none;
    QTest::newRow("second 61") << "2024-05-01T12:34:61Z" << none;
    QTest::newRow("two-digit year") << "24-05-01T12:34:56Z" << none;
    QTest::newRow("five-digit year") << "12024-05-01T12:34:56Z" << none;
    // QChar::isDigit accepts these digits, so a reader built on it would let this text through;
    // the row holds the reader to ASCII digits.
    QTest::newRow("non-ASCII digits") << QString::fromUtf8("٢٠٢٤-05-01T12:34:56Z") << none;
}

void ISO8601Tests::reading()
{
    QFETCH(QString, text);
    QFETCH(std::optional<Timestamp>, expected);
    QCOMPARE(ISO8601::parse(text), expected);
}

void ISO8601Tests::absentTextGivesNothing()
{
    QVERIFY(!ISO8601::parse(std::nullopt).has_value());
}

void ISO8601Tests::writing_data()
{
    QTest::addColumn<Timestamp>("time");
    QTest::addColumn<QString>("text");

    QTest::newRow("fraction dropped") << utc(2024, 5, 1, 12, 34, 56, 0.789) << "2024-05-01T12:34:56Z";
    QTest::newRow("whole second") << utc(2024, 5, 1, 12, 34, 56) << "2024-05-01T12:34:56Z";
    QTest::newRow("reference date") << Timestamp::fromReferenceSeconds(0) << "2001-01-01T00:00:00Z";
    // A quarter second before the reference date still belongs to 23:59:59. The fraction is
    // floored; cutting it towards zero would give 00:00:00 of the next day.
    QTest::newRow("just before the reference date")
        << Timestamp::fromReferenceSeconds(-0.25) << "2000-12-31T23:59:59Z";
    QTest::newRow("before 1970") << Timestamp::fromUnixSeconds(-1) << "1969-12-31T23:59:59Z";
    // The distant past is 1 January of year 1 in the old calendar, two days later than the
    // Gregorian reckoning written here.
    QTest::newRow("distant past") << Timestamp::distantPast() << "0000-12-30T00:00:00Z";
    QTest::newRow("distant future") << Timestamp::distantFuture() << "4001-01-01T00:00:00Z";
    // 1e12 seconds after 1970 falls beyond the year 33000, so the text stops at the last second
    // that four digits can hold.
    QTest::newRow("beyond four-digit years") << Timestamp::fromUnixSeconds(1e12) << "9999-12-31T23:59:59Z";
    QTest::newRow("endless future") << Timestamp::fromReferenceSeconds(
        std::numeric_limits<double>::infinity())
                                    << "9999-12-31T23:59:59Z";
    QTest::newRow("endless past") << Timestamp::fromReferenceSeconds(-std::numeric_limits<double>::infinity())
                                  << "0000-01-01T00:00:00Z";
    QTest::newRow("not a number") << Timestamp::fromReferenceSeconds(std::nan("")) << "0000-12-30T00:00:00Z";
}

void ISO8601Tests::writing()
{
    QFETCH(Timestamp, time);
    QFETCH(QString, text);
    QCOMPARE(ISO8601::string(time), text);
}

void ISO8601Tests::writingIgnoresTheMachinesTimeZone()
{
    // qgetenv gives a null array for an unset variable and an empty one for a variable set to
    // nothing, so each can be put back as it was.
    const QByteArray previous = qgetenv("TZ");
    // Kathmandu is 5:45 ahead of UTC, so a text in local time would read 05:15 on 2 May. The C
    // library takes up the new TZ at tzset.
    qputenv("TZ", "Asia/Kathmandu");
    tzset();
    const QString text = ISO8601::string(utc(2024, 5, 1, 23, 30, 0));
    if (previous.isNull()) {
        qunsetenv("TZ");
    } else {
        qputenv("TZ", previous);
    }
    tzset();
    // Compared only once TZ is back: a failing QCOMPARE leaves the function at once and would
    // leave the changed zone to the tests after it.
    QCOMPARE(text, QStringLiteral("2024-05-01T23:30:00Z"));
}

void ISO8601Tests::writtenTextReadsBack()
{
    const Timestamp time = utc(2024, 5, 1, 12, 34, 56, 0.789);
    QCOMPARE(ISO8601::parse(ISO8601::string(time)), std::optional(utc(2024, 5, 1, 12, 34, 56)));
    // Whole seconds have to survive the trip on both sides of the reference date; these run from
    // about 1684 to 2127.
    for (double seconds : {-1e10, -1.0, 0.0, 1.0, 86399.0, 7.5e8, 4e9}) {
        const Timestamp whole = Timestamp::fromReferenceSeconds(seconds);
        QCOMPARE(ISO8601::parse(ISO8601::string(whole)), std::optional(whole));
    }
}

void ISO8601Tests::writingToTheMicrosecond_data()
{
    QTest::addColumn<Timestamp>("time");
    QTest::addColumn<QString>("text");

    // Near 2024 neighbouring doubles of reference seconds lie about 0.12 microseconds apart, so
    // 0.789 is not held exactly. Rounding to the nearest microsecond gives .789000 where cutting
    // could give .788999.
    QTest::newRow("fraction kept") << utc(2024, 5, 1, 12, 34, 56, 0.789) << "2024-05-01T12:34:56.789000Z";
    QTest::newRow("whole second") << utc(2024, 5, 1, 12, 34, 56) << "2024-05-01T12:34:56.000000Z";
    QTest::newRow("last microsecond")
        << utc(2024, 5, 1, 12, 34, 56, 0.999999) << "2024-05-01T12:34:56.999999Z";
    // 0.9999996 rounds to a full second, and the carry runs through seconds, minutes and hours
    // into the next day.
    QTest::newRow("rounds up into the next second")
        << utc(2024, 5, 1, 23, 59, 59, 0.9999996) << "2024-05-02T00:00:00.000000Z";
    QTest::newRow("just before the reference date")
        << Timestamp::fromReferenceSeconds(-0.25) << "2000-12-31T23:59:59.750000Z";
    QTest::newRow("distant future") << Timestamp::distantFuture() << "4001-01-01T00:00:00.000000Z";
    QTest::newRow("not a number") << Timestamp::fromReferenceSeconds(std::nan(""))
                                  << "0000-12-30T00:00:00.000000Z";
}

void ISO8601Tests::writingToTheMicrosecond()
{
    QFETCH(Timestamp, time);
    QFETCH(QString, text);
    QCOMPARE(ISO8601::microsecondString(time), text);
}

// A service's time of six decimals, read and written again, is the same text: a bound written from
// it neither passes it nor stops short of it.
void ISO8601Tests::microsecondTextReadsBackExactly()
{
    // Even in 2038 doubles of reference seconds lie only about 0.24 microseconds apart. The
    // reading error stays under half a microsecond, so rounding finds the last written digit
    // again.
    for (const char* text : {"2026-12-15T02:14:10.000001Z", "2026-12-15T02:14:10.599999Z",
             "2026-12-15T02:14:10.600000Z", "2038-01-19T03:14:07.999999Z", "2001-01-01T00:00:00.000001Z"}) {
        const std::optional<Timestamp> time = ISO8601::parse(QString::fromLatin1(text));
        QVERIFY(time);
        QCOMPARE(ISO8601::microsecondString(*time), QString::fromLatin1(text));
    }
}

QTEST_GUILESS_MAIN(ISO8601Tests)
#include "tst_iso8601.moc"
