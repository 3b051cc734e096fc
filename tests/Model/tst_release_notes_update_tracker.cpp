/*
 * Tests the tracker that decides at launch whether the running version is to be announced. The
 * tests build it over a store of defaults, ask for the pending notification with the current
 * context and the previous launch's version, and check both the answer and the record left behind.
 * Asking is also what writes the record, so a second question for the same version gets a
 * different answer from the first. The tables use defaults held in memory; the last test goes
 * through a file, to carry the record from one tracker to the next.
 */
#include "Foundation/UserDefaults.h"
#include "Model/ReleaseNotesUpdateTracker.h"

#include <QTemporaryDir>
#include <QTest>

using namespace tarnwhistle;

namespace {

// The tests seed and read the record under the tracker's default key, so a tracker constructed
// from the defaults alone finds what they put there.
const QString key = ReleaseNotesUpdateTracker::defaultLastSeenBuildKey;

// A table cell holds a plain QString, so a separate flag tells a previous version that is absent
// from one that is present but empty.
std::optional<QString> optionalText(bool present, const QString& text)
{
    return present ? std::optional<QString>(text) : std::nullopt;
}

} // namespace

class ReleaseNotesUpdateTrackerTests : public QObject {
    Q_OBJECT

private slots:
    void contextOfTheInstalledVersion_data()
    {
        QTest::addColumn<QString>("shortVersion");
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("displayVersion");
        QTest::addColumn<QString>("storageIdentifier");
        QTest::newRow("with build") << "2026.8.42"
                                    << "42"
                                    << "2026.8.42 (42)"
                                    << "2026.8.42#42";
        // Without a build neither the parentheses nor the # part is added, so both texts are the
        // bare version.
        QTest::newRow("empty build is none") << "2026.8.42"
                                             << ""
                                             << "2026.8.42"
                                             << "2026.8.42";
        QTest::newRow("no version at all") << ""
                                           << ""
                                           << "Unknown Version"
                                           << "Unknown Version";
        // The fallback text takes the version's place in the stored identifier too, not only in
        // what is displayed.
        QTest::newRow("build without version") << ""
                                               << "7"
                                               << "Unknown Version (7)"
                                               << "Unknown Version#7";
    }
    void contextOfTheInstalledVersion()
    {
        QFETCH(QString, shortVersion);
        QFETCH(QString, build);
        const auto context = ReleaseNotesUpdateTracker::currentContext(shortVersion, build);
        QTEST(context.displayVersion(), "displayVersion");
        QTEST(context.storageIdentifier(), "storageIdentifier");
        // An empty build string has to become an absent optional, not a present empty one.
        QCOMPARE(context.build.has_value(), !build.isEmpty());
    }

    // What the running build states of itself reaches the tracker whole: a new build of the same
    // version is announced, and the build the program was made with is the one remembered.
    void theApplicationsOwnBuildCounts_data()
    {
        QTest::addColumn<QString>("lastSeen");
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("announced");
        QTest::addColumn<QString>("recorded");
        QTest::newRow("build 42 to 43") << "2026.8.42#42"
                                        << "43"
                                        << "2026.8.42 (43)"
                                        << "2026.8.42#43";
        QTest::newRow("same build again") << "2026.8.42#43"
                                          << "43"
                                          << ""
                                          << "2026.8.42#43";
        // Losing the number changes the identifier from 2026.8.42#42 to 2026.8.42, which counts as
        // a change although the version is the same.
        QTest::newRow("a build that set no number") << "2026.8.42#42"
                                                    << ""
                                                    << "2026.8.42"
                                                    << "2026.8.42";
    }
    void theApplicationsOwnBuildCounts()
    {
        QFETCH(QString, lastSeen);
        QFETCH(QString, build);
        QFETCH(QString, announced);
        QFETCH(QString, recorded);
        InMemoryUserDefaults defaults;
        defaults.setString(key, lastSeen);
        ReleaseNotesUpdateTracker tracker(defaults);
        const AppMetadata application{QStringLiteral("Tarnwhistle"), QStringLiteral("2026.8.42"), build};

        // The previous launch's version equals the running one in every row, so an announcement
        // can come only from the stored record.
        const auto pending = tracker.pendingUpdateNotification(
            ReleaseNotesUpdateTracker::currentContext(application), QStringLiteral("2026.8.42"));

        // An empty text stands for silence here. It cannot be mistaken for an announcement, as a
        // context without a version still displays the fallback text.
        QCOMPARE(pending ? pending->displayVersion() : QString(), announced);
        QCOMPARE(defaults.string(key), std::optional<QString>(recorded));
    }

    void announcesOnlyAChangedVersion_data()
    {
        QTest::addColumn<bool>("hasLastSeen");
        QTest::addColumn<QString>("lastSeen");
        QTest::addColumn<bool>("hasPrevious");
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QString>("build");
        QTest::addColumn<bool>("announces");
        // With a version seen before, only that record counts; the previous launch is ignored.
        QTest::newRow("same build as last seen") << true << "2.0#5" << true << "1.0"
                                                 << "5" << false;
        QTest::newRow("new build of the same version") << true << "2.0#4" << true << "2.0"
                                                       << "5" << true;
        QTest::newRow("last seen had no build") << true << "2.0" << false << ""
                                                << "5" << true;
        // Any difference counts, not only a higher number: 3.0#9 followed by 2.0#5 is announced.
        QTest::newRow("going back is a change") << true << "3.0#9" << true << "3.0"
                                                << "5" << true;
        // The build is compared as text: 05 and 5 are the same number, yet 2.0#05 and 2.0#5 are
        // two identifiers.
        QTest::newRow("identifiers compare exactly") << true << "2.0#05" << false << ""
                                                     << "5" << true;
        // Nothing seen yet: the tracker is new, so the previous launch's version decides.
        QTest::newRow("upgrade from before the tracker") << false << "" << true << "1.9"
                                                         << "5" << true;
        QTest::newRow("first start after install") << false << "" << false << ""
                                                   << "5" << false;
        // An empty previous version is treated like a missing one, so this launch stays as silent
        // as a first start.
        QTest::newRow("previous launch left an empty version") << false << "" << true << ""
                                                               << "5" << false;
        // The previous launch records only the short version, so a new build alone goes unheard.
        QTest::newRow("previous launch ran the same version") << false << "" << true << "2.0"
                                                              << "5" << false;
    }
    void announcesOnlyAChangedVersion()
    {
        QFETCH(bool, hasLastSeen);
        QFETCH(QString, lastSeen);
        QFETCH(bool, hasPrevious);
        QFETCH(QString, previous);
        QFETCH(QString, build);
        QFETCH(bool, announces);

        InMemoryUserDefaults defaults;
        // The key is left unset in the other rows, so the tracker finds no record at all and turns
        // to the previous launch's version.
        if (hasLastSeen)
            defaults.setString(key, lastSeen);
        ReleaseNotesUpdateTracker tracker(defaults);
        const auto current = ReleaseNotesUpdateTracker::currentContext(QStringLiteral("2.0"), build);

        const auto pending = tracker.pendingUpdateNotification(current, optionalText(hasPrevious, previous));

        QCOMPARE(pending.has_value(), announces);
        // A silent answer holds no context, so there is something to compare only when a
        // notification is pending.
        if (pending)
            QCOMPARE(*pending, current);
        // Recorded whatever the answer, so the notice is never repeated for this version.
        QCOMPARE(defaults.string(key), std::optional<QString>(current.storageIdentifier()));
    }

    void aValueThatIsNoTextCountsAsAnotherVersion()
    {
        InMemoryUserDefaults defaults;
        // The bytes spell the current identifier on purpose. Read as text they would match 2.0#5
        // and nothing would be announced, so the announcement shows that the kind of value
        // decides.
        defaults.setData(key, QByteArray("2.0#5"));
        ReleaseNotesUpdateTracker tracker(defaults);
        const auto current
            = ReleaseNotesUpdateTracker::currentContext(QStringLiteral("2.0"), QStringLiteral("5"));

        // Not a first start: without a previous launch version it would otherwise stay silent.
        QCOMPARE(tracker.pendingUpdateNotification(current, std::nullopt), std::optional(current));
        // The answer replaces the bytes with a text, which a later launch can compare in the usual
        // way.
        QCOMPARE(defaults.string(key), std::optional<QString>(QStringLiteral("2.0#5")));
    }

    void eachVersionIsAnnouncedOnceAcrossLaunches()
    {
        QTemporaryDir directory;
        QVERIFY(directory.isValid());
        const QString file = directory.filePath(QStringLiteral("defaults.ini"));
        const auto upgraded
            = ReleaseNotesUpdateTracker::currentContext(QStringLiteral("2.0"), QStringLiteral("5"));

        {
            // The block ends the life of these defaults before the next ones open the same file,
            // as quitting the program would between two launches.
            QSettingsUserDefaults defaults(file);
            ReleaseNotesUpdateTracker tracker(defaults);
            // The file holds no record yet, so 1.0 against 2.0 decides and the version is
            // announced; the same call stores 2.0#5.
            QVERIFY(tracker.pendingUpdateNotification(upgraded, QStringLiteral("1.0")).has_value());
        }
        {
            // The next launch of the same version, with the previous launch's version still the
            // old one: only the record written above, read back from the file, keeps it quiet.
            QSettingsUserDefaults defaults(file);
            ReleaseNotesUpdateTracker tracker(defaults);
            QVERIFY(!tracker.pendingUpdateNotification(upgraded, QStringLiteral("1.0")).has_value());
            QCOMPARE(defaults.string(key), std::optional<QString>(QStringLiteral("2.0#5")));
        }
    }
};

QTEST_GUILESS_MAIN(ReleaseNotesUpdateTrackerTests)
#include "tst_release_notes_update_tracker.moc"
