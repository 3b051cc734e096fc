#include "Model/DeliveryTiming.h"

#include <QTest>
#include <QTimeZone>

#include <cmath>
#include <optional>

using namespace tarnwhistle;

namespace {

// A wall-clock reading in `zone`, made unambiguous by the UTC offset it was read with (the
// repeated hour of a change back is read twice, once with each offset).
QDateTime wallClock(const QByteArray& zone, QDate date, QTime time, int utcOffsetSeconds)
{
    return QDateTime(date, time, QTimeZone(utcOffsetSeconds)).toTimeZone(QTimeZone(zone));
}

bool showsMinute(const QDateTime& instant, int minute)
{
    return instant.time().minute() == minute && instant.time().second() == 0 && instant.time().msec() == 0;
}

// The next instant after `now` whose wall clock shows `minute`, found by looking at every whole
// minute in turn (the zones used here are all a whole number of minutes off UTC).
QDateTime nextShowingByScan(const QDateTime& now, int minute)
{
    const qint64 msPerMinute = 60'000;
    qint64 ms = now.toMSecsSinceEpoch() / msPerMinute * msPerMinute;
    for (int step = 0; step < 6 * 60; ++step, ms += msPerMinute) {
        const QDateTime candidate = QDateTime::fromMSecsSinceEpoch(ms, now.timeZone());
        if (candidate > now && showsMinute(candidate, minute)) {
            return candidate;
        }
    }
    return {};
}

// Whether the wall clock ever shows `minute` of `now`'s date and hour within three hours of it.
bool thisHourShowsMinute(const QDateTime& now, int minute)
{
    const qint64 msPerMinute = 60'000;
    qint64 ms = now.toMSecsSinceEpoch() / msPerMinute * msPerMinute - 3 * 3'600'000;
    for (int step = 0; step < 6 * 60; ++step, ms += msPerMinute) {
        const QDateTime candidate = QDateTime::fromMSecsSinceEpoch(ms, now.timeZone());
        if (candidate.date() == now.date() && candidate.time().hour() == now.time().hour()
            && showsMinute(candidate, minute)) {
            return true;
        }
    }
    return false;
}

} // namespace

class DeliveryTimingTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        for (const char* zone : {"Europe/Berlin", "Australia/Lord_Howe"}) {
            QVERIFY2(QTimeZone(zone).isValid(), zone);
        }
    }

    void hourlyDelay_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QTime>("time");
        QTest::addColumn<int>("utcOffset");
        QTest::addColumn<int>("minute");
        QTest::addColumn<double>("expected");

        const QByteArray berlin = "Europe/Berlin";
        const QDate summerDay(2026, 6, 15);
        const int cest = 2 * 3600;
        const int cet = 3600;
        QTest::newRow("minute still ahead this hour")
            << berlin << summerDay << QTime(10, 15, 30) << cest << 20 << 270.0;
        QTest::newRow("exactly the minute counts as past")
            << berlin << summerDay << QTime(10, 20, 0, 0) << cest << 20 << 3600.0;
        QTest::newRow("half a second past the minute")
            << berlin << summerDay << QTime(10, 20, 0, 500) << cest << 20 << 3599.5;
        QTest::newRow("minute 0 just before midnight")
            << berlin << summerDay << QTime(23, 59, 59) << cest << 0 << 1.0;
        QTest::newRow("minute 0 at midnight") << berlin << summerDay << QTime(0, 0, 0) << cest << 0 << 3600.0;
        QTest::newRow("minute above the hour acts as 59")
            << berlin << summerDay << QTime(10, 15, 30) << cest << 75 << 2610.0;
        QTest::newRow("negative minute acts as 0")
            << berlin << summerDay << QTime(10, 15, 30) << cest << -5 << 2670.0;

        // Clocks go from 02:00 CET to 03:00 CEST: the next 02:20 is skipped, so it is 03:20.
        const QDate springDay(2026, 3, 29);
        QTest::newRow("spring forward: the next hour is skipped")
            << berlin << springDay << QTime(1, 30) << cet << 20 << 3000.0;
        QTest::newRow("spring forward: the hour the gap ends on")
            << berlin << springDay << QTime(1, 59, 59) << cet << 0 << 1.0;

        // Clocks go from 03:00 CEST back to 02:00 CET: every minute of 02:xx is shown twice.
        const QDate autumnDay(2026, 10, 25);
        QTest::newRow("fall back: into the first 02:xx")
            << berlin << autumnDay << QTime(1, 30) << cest << 20 << 3000.0;
        QTest::newRow("fall back: first 02:xx, minute ahead")
            << berlin << autumnDay << QTime(2, 10) << cest << 20 << 600.0;
        QTest::newRow("fall back: first 02:xx, minute shown again in the second")
            << berlin << autumnDay << QTime(2, 50) << cest << 20 << 1800.0;
        QTest::newRow("fall back: second 02:xx, minute ahead")
            << berlin << autumnDay << QTime(2, 10) << cet << 20 << 600.0;
        QTest::newRow("fall back: second 02:xx, minute passed twice")
            << berlin << autumnDay << QTime(2, 30) << cet << 20 << 3000.0;

        // A zone that changes by half an hour: from 02:00 +10:30 to 02:30 +11:00, and back from
        // 02:00 +11:00 to 01:30 +10:30.
        const QByteArray lordHowe = "Australia/Lord_Howe";
        const int standard = 10 * 3600 + 1800;
        const int daylight = 11 * 3600;
        QTest::newRow("half-hour gap: this hour's minute never shown")
            << lordHowe << QDate(2026, 10, 4) << QTime(2, 45) << daylight << 10 << 3600.0;
        QTest::newRow("half-hour gap: next hour keeps its minute")
            << lordHowe << QDate(2026, 10, 4) << QTime(1, 50) << standard << 40 << 1200.0;
        QTest::newRow("half-hour repeat: minute shown again half an hour on")
            << lordHowe << QDate(2026, 4, 5) << QTime(1, 50) << daylight << 40 << 1200.0;
    }

    void hourlyDelay()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDate, date);
        QFETCH(QTime, time);
        QFETCH(int, utcOffset);
        QFETCH(int, minute);
        QFETCH(double, expected);

        const QDateTime now = wallClock(zone, date, time, utcOffset);
        QCOMPARE(now.date(), date);
        QCOMPARE(now.time(), time);
        QCOMPARE(hourlyDeliveryDelay(minute, now), expected);
    }

    // Every moment of a day with a daylight-saving change: the wait ends at the next time the
    // wall clock shows the minute, and is never zero, negative or longer than two hours.
    void hourlyDelayAroundTimeChanges_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("from");

        const auto utcMidday = [](QDate day) { return QDateTime(day, QTime(12, 0), QTimeZone::utc()); };
        QTest::newRow("Berlin, spring") << QByteArray("Europe/Berlin") << utcMidday(QDate(2026, 3, 28));
        QTest::newRow("Berlin, autumn") << QByteArray("Europe/Berlin") << utcMidday(QDate(2026, 10, 24));
        QTest::newRow("Lord Howe, spring")
            << QByteArray("Australia/Lord_Howe") << utcMidday(QDate(2026, 10, 3));
        QTest::newRow("Lord Howe, autumn")
            << QByteArray("Australia/Lord_Howe") << utcMidday(QDate(2026, 4, 4));
    }

    void hourlyDelayAroundTimeChanges()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, from);

        // An odd step, so the moments fall on every kind of second and minute.
        const qint64 stepMs = (7 * 60 + 13) * 1000 + 250;
        const QDateTime until = from.addSecs(48 * 3600);
        for (QDateTime now = from.toTimeZone(QTimeZone(zone)); now < until; now = now.addMSecs(stepMs)) {
            for (const int minute : {0, 10, 20, 45}) {
                const double delay = hourlyDeliveryDelay(minute, now);
                const QString context
                    = now.toString(Qt::ISODateWithMs) + QStringLiteral(" minute ") + QString::number(minute);
                if (!thisHourShowsMinute(now, minute)) {
                    QVERIFY2(delay == 3600.0, qPrintable(context));
                    continue;
                }
                QVERIFY2(delay > 0 && delay <= 7200, qPrintable(context));
                const QDateTime expected = nextShowingByScan(now, minute);
                QVERIFY2(expected.isValid(), qPrintable(context));
                QVERIFY2(now.addMSecs(std::llround(delay * 1000)) == expected, qPrintable(context));
            }
        }
    }

    void everyXMinutesDelay_data()
    {
        QTest::addColumn<int>("interval");
        QTest::addColumn<std::optional<double>>("queuedAfter");
        QTest::addColumn<double>("nowAfter");
        QTest::addColumn<double>("expected");

        // Times in seconds after 10:00.
        QTest::newRow("counts from the first queued item")
            << 15 << std::optional<double>(0) << 720.0 << 180.0;
        QTest::newRow("shorter interval already passed") << 5 << std::optional<double>(0) << 600.0 << 0.0;
        QTest::newRow("due exactly now") << 15 << std::optional<double>(0) << 900.0 << 0.0;
        QTest::newRow("nothing queued yet waits the whole interval")
            << 15 << std::optional<double>() << 720.0 << 900.0;
    }

    void everyXMinutesDelay()
    {
        QFETCH(int, interval);
        QFETCH(std::optional<double>, queuedAfter);
        QFETCH(double, nowAfter);
        QFETCH(double, expected);

        const MonotonicTime tenOClock = MonotonicTime::fromSeconds(1'800'000'000);
        const auto queuedAt
            = queuedAfter ? std::optional<MonotonicTime>(tenOClock + *queuedAfter) : std::nullopt;
        QCOMPARE(everyXMinutesDeliveryDelay(interval, queuedAt, tenOClock + nowAfter), expected);
    }
};

QTEST_GUILESS_MAIN(DeliveryTimingTests)
#include "tst_delivery_timing.moc"
