/*
 * Drives a launch marker kept in a settings store through simulated runs of the app. Constructing
 * a reporter stands for a launch: it picks up what the previous run left, then writes its own
 * marker, start time and version over it. Calling markNormalTermination stands for a clean quit,
 * and dropping the reporter without that call stands for a killed run. Most tests therefore build
 * reporters one after another on the same store, and the order in which they are built is the
 * scenario. The rest seed the store by hand, check the message text directly, or use a real
 * settings file.
 */
#include "Foundation/UserDefaults.h"
#include "Linux/LaunchCrashReporter.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>

using namespace tarnwhistle;

namespace {

// Passed explicitly so that the expected English texts do not depend on the locale of the machine
// running the tests.
const QLocale unitedStates(QLocale::English, QLocale::UnitedStates);

// 3 March 2026, 9:41 in the morning, UTC (the test runs in UTC).
Timestamp morningStart()
{
    return Timestamp::fromDateTime(QDateTime(QDate(2026, 3, 3), QTime(9, 41), Qt::UTC));
}

// The short time format of some locales separates "AM" with a narrow no-break space.
QString plainSpaces(QString text)
{
    // Both no-break spaces, narrow and ordinary, become a plain space, so the expected texts can
    // be typed with normal spaces whichever one the locale data uses.
    text.replace(QChar(0x202F), QLatin1Char(' '));
    text.replace(QChar(0x00A0), QLatin1Char(' '));
    return text;
}

} // namespace

// Qt Test runs initTestCase once before the tests, and a slot ending in _data supplies the rows
// for the test of the same name. No store is shared between tests, so they can be run singly or
// reordered.
class LaunchCrashReporterTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The expected texts contain UTC clock times. With a local zone two hours ahead, a start
        // shown in local time would read 11:41 instead of 9:41. tzset makes the C library pick up
        // the changed variable.
        qputenv("TZ", "UTC");
        ::tzset();
    }

    void firstLaunchReportsNothingAndArmsTheMarker()
    {
        InMemoryUserDefaults defaults;
        const LaunchCrashReporter reporter(defaults, QStringLiteral("1.4"), morningStart(), unitedStates);
        QCOMPARE(reporter.recoveryMessage(), std::nullopt);
        QCOMPARE(reporter.previousLaunchVersion(), std::nullopt);
        QCOMPARE(defaults.string(LaunchCrashReporter::activeLaunchKey), QStringLiteral("true"));
        // The start is stored as ISO 8601 text in UTC, with the trailing Z, so it does not depend
        // on the zone of the launch that reads it.
        QCOMPARE(
            defaults.string(LaunchCrashReporter::launchStartedAtKey), QStringLiteral("2026-03-03T09:41:00Z"));
        QCOMPARE(defaults.string(LaunchCrashReporter::launchVersionKey), QStringLiteral("1.4"));
    }

    void launchAfterANormalQuitReportsNothingButKnowsTheVersion()
    {
        InMemoryUserDefaults defaults;
        // The temporary lives until the end of this statement, so launch and quit both happen
        // here, and only the store carries over to the next reporter.
        LaunchCrashReporter(defaults, QStringLiteral("1.4"), morningStart(), unitedStates)
            .markNormalTermination();
        QCOMPARE(defaults.string(LaunchCrashReporter::activeLaunchKey), QStringLiteral("false"));
        // The quit leaves the version and the start as they were.
        QCOMPARE(defaults.string(LaunchCrashReporter::launchVersionKey), QStringLiteral("1.4"));

        const LaunchCrashReporter next(defaults, QStringLiteral("1.5"), morningStart() + 86400, unitedStates);
        QCOMPARE(next.recoveryMessage(), std::nullopt);
        // The store already holds 1.5 at this point, so the reporter has to read the old version
        // before it writes its own.
        QCOMPARE(next.previousLaunchVersion(), QStringLiteral("1.4"));
        QCOMPARE(defaults.string(LaunchCrashReporter::launchVersionKey), QStringLiteral("1.5"));
    }

    void launchAfterAKilledRunReportsItOnce()
    {
        InMemoryUserDefaults defaults;
        {
            // Leaving the block destroys the reporter without a quit, and the marker stays "true".
            // If the destructor cleared it, a crash could not be told from a clean exit here.
            const LaunchCrashReporter killed(defaults, QStringLiteral("1.4"), morningStart(), unitedStates);
        }

        const LaunchCrashReporter first(defaults, QStringLiteral("1.4"), morningStart() + 600, unitedStates);
        // The time shown is the start of the killed run, 9:41, not that of the launch doing the
        // reporting. value_or turns a missing message into an empty text, so the comparison fails
        // instead of reading an empty optional.
        QCOMPARE(plainSpaces(first.recoveryMessage().value_or(QString())),
            QStringLiteral("Tarnwhistle recovered from a previous unexpected exit. Version 1.4. The previous "
                           "launch started Mar 3, 2026 at 9:41 AM."));
        QCOMPARE(first.previousLaunchVersion(), QStringLiteral("1.4"));

        // Nothing quit this run either, but the next launch reports only the run before it.
        LaunchCrashReporter second(defaults, QStringLiteral("1.4"), morningStart() + 1200, unitedStates);
        QVERIFY(second.recoveryMessage().has_value());
        second.markNormalTermination();
        const LaunchCrashReporter third(defaults, QStringLiteral("1.4"), morningStart() + 1800, unitedStates);
        QCOMPARE(third.recoveryMessage(), std::nullopt);
    }

    void whatThePreviousRunLeftShapesTheText_data()
    {
        // An empty version or startedAt means that the entry is not stored at all, not that it is
        // stored empty.
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("startedAt");
        QTest::addColumn<QString>("message");
        const QString first = QStringLiteral("Tarnwhistle recovered from a previous unexpected exit.");
        QTest::newRow("version and start")
            << QStringLiteral("1.4") << QStringLiteral("2026-03-03T21:05:00Z")
            << first + QStringLiteral(" Version 1.4. The previous launch started Mar 3, 2026 at 9:05 PM.");
        QTest::newRow("start without version")
            << QString() << QStringLiteral("2026-03-03T09:41:00Z")
            << first + QStringLiteral(" The previous launch started Mar 3, 2026 at 9:41 AM.");
        QTest::newRow("version without start")
            << QStringLiteral("2.0") << QString() << first + QStringLiteral(" Version 2.0.");
        QTest::newRow("neither") << QString() << QString() << first;
        // A start that cannot be parsed drops its whole sentence; the raw text never reaches the
        // user.
        QTest::newRow("a start that is no date") << QString() << QStringLiteral("yesterday") << first;
    }
    void whatThePreviousRunLeftShapesTheText()
    {
        QFETCH(QString, version);
        QFETCH(QString, startedAt);
        QFETCH(QString, message);
        InMemoryUserDefaults defaults;
        defaults.setString(LaunchCrashReporter::activeLaunchKey, QStringLiteral("true"));
        if (!version.isEmpty()) {
            defaults.setString(LaunchCrashReporter::launchVersionKey, version);
        }
        if (!startedAt.isEmpty()) {
            defaults.setString(LaunchCrashReporter::launchStartedAtKey, startedAt);
        }
        // The current version, 2.1, appears in no row, so a message built from this launch's own
        // entries instead of the previous run's would fail.
        const LaunchCrashReporter reporter(defaults, QStringLiteral("2.1"), morningStart(), unitedStates);
        QCOMPARE(plainSpaces(reporter.recoveryMessage().value_or(QString())), message);
    }

    void mistypedEntriesReadAsAbsent()
    {
        InMemoryUserDefaults defaults;
        // The same characters stored as raw data are not a string entry. The marker therefore does
        // not count as set, although its bytes spell "true".
        defaults.setData(LaunchCrashReporter::activeLaunchKey, "true");
        defaults.setData(LaunchCrashReporter::launchVersionKey, "1.4");
        const LaunchCrashReporter reporter(defaults, QStringLiteral("1.5"), morningStart(), unitedStates);
        QCOMPARE(reporter.recoveryMessage(), std::nullopt);
        QCOMPARE(reporter.previousLaunchVersion(), std::nullopt);
        // The marker is re-armed as a proper value all the same.
        QCOMPARE(defaults.string(LaunchCrashReporter::activeLaunchKey), QStringLiteral("true"));
    }

    void aBuildWithoutAVersionRemovesTheStoredOne()
    {
        InMemoryUserDefaults defaults;
        defaults.setString(LaunchCrashReporter::launchVersionKey, QStringLiteral("1.4"));
        // If the old entry stayed, the launch after this one would attribute 1.4 to a run that had
        // no version.
        const LaunchCrashReporter reporter(defaults, QString(), morningStart(), unitedStates);
        QCOMPARE(reporter.previousLaunchVersion(), QStringLiteral("1.4"));
        QCOMPARE(defaults.string(LaunchCrashReporter::launchVersionKey), std::nullopt);
    }

    void startIsShownInTheUsersLocale_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("expected");
        QTest::newRow("United States") << unitedStates << QStringLiteral("Mar 3, 2026 at 9:41 AM");
        QTest::newRow("United Kingdom")
            << QLocale(QLocale::English, QLocale::UnitedKingdom) << QStringLiteral("3 Mar 2026 at 09:41");
        // German joins date and time with a comma rather than "at", so the joining text has to
        // follow the locale too.
        QTest::newRow("Germany") << QLocale(QLocale::German, QLocale::Germany)
                                 << QStringLiteral("3. März 2026, 09:41");
    }
    void startIsShownInTheUsersLocale()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, expected);
        // Calls the text function directly, without a store. The absent version leaves out the
        // "Version" sentence.
        const QString message = launchRecoveryMessage(
            std::nullopt, QDateTime(QDate(2026, 3, 3), QTime(9, 41), Qt::UTC), locale);
        QCOMPARE(plainSpaces(message),
            QStringLiteral(
                "Tarnwhistle recovered from a previous unexpected exit. The previous launch started ")
                + expected + QLatin1Char('.'));
    }

    // The marker must be on disk the moment the launch starts: a crash a second later has no
    // chance to write it.
    void theMarkerIsInTheSettingsFileAtOnce()
    {
        // Declared first so that it is destroyed last: the folder is deleted only after the
        // settings objects using the file are gone.
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("com.tarnwhistle.app.ini"));
        QSettingsUserDefaults defaults(path);
        LaunchCrashReporter reporter(defaults, QStringLiteral("1.4"), morningStart(), unitedStates);
        {
            const QSettings onDisk(path, QSettings::IniFormat);
            // The keys are spelled out here rather than taken from the constants, so renaming a
            // stored key fails this test. After such a rename, entries written under the old name
            // would no longer be found.
            QCOMPARE(onDisk.value(QStringLiteral("LaunchCrashReporter.activeLaunch")).toString(),
                QStringLiteral("true"));
            QCOMPARE(onDisk.value(QStringLiteral("LaunchCrashReporter.launchStartedAt")).toString(),
                QStringLiteral("2026-03-03T09:41:00Z"));
            QCOMPARE(onDisk.value(QStringLiteral("LaunchCrashReporter.launchVersion")).toString(),
                QStringLiteral("1.4"));
        }
        reporter.markNormalTermination();
        const QSettings onDisk(path, QSettings::IniFormat);
        QCOMPARE(onDisk.value(QStringLiteral("LaunchCrashReporter.activeLaunch")).toBool(), false);

        // A later launch reading the same file sees the clean end.
        QSettingsUserDefaults reopened(path);
        const LaunchCrashReporter next(reopened, QStringLiteral("1.4"), morningStart() + 60, unitedStates);
        QCOMPARE(next.recoveryMessage(), std::nullopt);
        QCOMPARE(next.previousLaunchVersion(), QStringLiteral("1.4"));
    }
};

// Nothing here needs a display, so a core application is enough. The moc output is included below
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(LaunchCrashReporterTests)
#include "tst_launch_crash_reporter.moc"
