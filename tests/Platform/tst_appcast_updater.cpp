/*
 * Runs a real AppcastUpdater through whole update sessions: fetching a feed from a loopback
 * server, judging the offered version, downloading, verifying and replacing a program file in a
 * temporary folder. A test typically scripts the server's answers and the user's choice first,
 * then builds the updater with makeUpdater(), starts a check and waits for sessionFinished. What
 * happened is then read from recorders: prompts, interface calls, opened pages, relaunch paths and
 * the server's request list. The updater works on pointers to members of the test object, so it
 * has to be destroyed before they are. Scheduling tests move a stepped clock by hand instead of
 * waiting.
 */
#include "Foundation/NetworkDataLoader.h"
#include "Foundation/UserDefaults.h"
#include "Linux/AppcastUpdater.h"

#include "Support/LoopbackHTTPServer.h"
#include "Support/RecordingDesktopActions.h"
#include "Support/ScriptedUpdatePrompts.h"
#include "Support/SteppedClock.h"
#include "Support/TestFiles.h"
#include "Support/UpdateSigning.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

using Reply = LoopbackHTTPServer::Reply;
using Choice = SoftwareUpdateUserDriver::UpdateChoice;

// Comes to 31 bytes times 64, or 1984 bytes. Feeds in these tests state this size and sign this
// content, even where the server hands out something else.
const QByteArray newProgram = QByteArray("#!/bin/sh\necho the new program\n").repeated(64);
// Serves both as the path within the download address and as the path the server's handler
// compares requests with, so the two can't drift apart.
const QString filePath = QStringLiteral("/downloads/Tarnwhistle-0.2.0-x86_64.AppImage");

// Names the feed through the delegate and counts how often it is asked, so a test can check that
// one session asks once.
class FixedFeed final : public SoftwareUpdaterDelegate {
public:
    QString url;
    int asked = 0;
    QString feedURLString() override
    {
        ++asked;
        return url;
    }
};

} // namespace

// Qt Test runs the private slots as tests, except init(), cleanup() and the _data functions, which
// supply rows. Helpers therefore belong in the plain private section below.
class AppcastUpdaterTests : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test and each data row. One test object serves them all, so recorded state
    // has to be replaced here. The clock is not reset and keeps its time from test to test, which
    // is why tests only step it or count from its current time.
    void init()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
        m_appImage = m_folder->filePath(QStringLiteral("Tarnwhistle.AppImage"));
        QFile file(m_appImage);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("the old program");
        file.close();
        // Gives the old file its executable bit, which the install test expects to find on the
        // replaced file too.
        QVERIFY(QFile::setPermissions(m_appImage, QFile::permissions(m_appImage) | QFileDevice::ExeOwner));
        m_server = std::make_unique<LoopbackHTTPServer>();
        QVERIFY(m_server->start());
        // The address can only be taken once the server has started.
        m_feed.url = m_server->url(QStringLiteral("/appcast.xml")).toString();
        m_feed.asked = 0;
        m_key = std::make_unique<TestSigningKey>();
        m_prompts = ScriptedUpdatePrompts();
        m_interface = RecordingUpdaterInterface();
        m_desktop = RecordingDesktopActions();
        m_defaults = InMemoryUserDefaults();
        m_relaunched.clear();
    }

    void cleanup()
    {
        // The updater goes first, while the services it points to and the server still exist.
        m_updater.reset();
        // Lets the updater's stopped schedule and checks end while the clock is still there.
        for (int turn = 0; turn < 20; ++turn) {
            QCoreApplication::processEvents();
        }
        m_server.reset();
    }

    // The running version is 0.1.0 (4), so 0.2.0 (12) is an update. The scripted answers accept
    // both the installation and the restart.
    void aCorrectlySignedUpdateIsOfferedAndInstalled()
    {
        serveFeed(
            appcastItemXML("0.2.0", "12", fileURL(), newProgram.size(), m_key->sign(newProgram)), newProgram);
        m_prompts.choice = Choice::install;
        m_prompts.restart = true;
        makeUpdater(m_appImage);
        // Attached before the check starts, so the change to false at its beginning is recorded as
        // well.
        QSignalSpy canCheck(m_updater.get(), &SoftwareUpdater::canCheckForUpdatesChanged);

        runCheck(true);

        QCOMPARE(m_prompts.offered.size(), 1);
        QCOMPARE(m_prompts.offered.first().displayVersion(), QStringLiteral("0.2.0 (12)"));
        QCOMPARE(m_prompts.offeredInstallable, QList<bool>{true});
        QCOMPARE(m_prompts.errors, QStringList());
        QCOMPARE(readFile(m_appImage), newProgram);
        QVERIFY(QFile::permissions(m_appImage) & QFileDevice::ExeOwner);
        QCOMPARE(m_prompts.readyToRelaunch.size(), 1);
        // The relaunch callback only notes the path; no program is started.
        QCOMPARE(m_relaunched, QStringList{m_appImage});
        // Comparing the whole list fixes the order of the calls and rules out extra ones.
        QCOMPARE(m_interface.calls,
            (QStringList{
                "willShowUpdate", "willShowModalAlert", "didShowModalAlert", "willFinishUpdateSession"}));
        // The feed was named by the delegate, then the file fetched.
        QCOMPARE(m_feed.asked, 1);
        QCOMPARE(paths(), (QStringList{"/appcast.xml", filePath}));
        // Exactly two changes are expected: false when the session begins and true when it ends.
        QCOMPARE(canCheck.size(), 2);
        QCOMPARE(canCheck.at(0).at(0).toBool(), false);
        QCOMPARE(canCheck.at(1).at(0).toBool(), true);
        QVERIFY(m_updater->canCheckForUpdates());
    }

    // In each row the feed states the size and a signature of newProgram, 1984 bytes. The first
    // three rows serve other bytes: the same length with one bit changed, 1983 bytes and 1985
    // bytes. The last serves the right bytes under a signature from a different key.
    void aFileThatIsNotTheSignedOneIsRejected_data()
    {
        QTest::addColumn<QByteArray>("served");
        // A flag rather than a signature, because Qt Test calls the data function before init(),
        // when this row's m_key does not exist yet.
        QTest::addColumn<bool>("signedByAnotherKey");
        QByteArray flipped = newProgram;
        // Byte 100 is the eighth byte of the fourth repetition, the "s" of "sh", and becomes "r".
        // The length stays 1984, so comparing sizes can't reveal the change.
        flipped[100] = char(flipped[100] ^ 0x01);
        QTest::newRow("one flipped byte") << flipped << false;
        QTest::newRow("cut short") << newProgram.chopped(1) << false;
        QTest::newRow("longer than promised") << newProgram + 'x' << false;
        QTest::newRow("signed by another key") << newProgram << true;
    }
    void aFileThatIsNotTheSignedOneIsRejected()
    {
        QFETCH(QByteArray, served);
        QFETCH(bool, signedByAnotherKey);
        // makeUpdater() configures the public half of m_key, so a signature by a fresh key doesn't
        // match it although the file is intact.
        const QByteArray signature
            = signedByAnotherKey ? TestSigningKey().sign(newProgram) : m_key->sign(newProgram);
        serveFeed(appcastItemXML("0.2.0", "", fileURL(), newProgram.size(), signature), served);
        m_prompts.choice = Choice::install;
        m_prompts.restart = true;
        makeUpdater(m_appImage);

        runCheck(false);

        QCOMPARE(m_prompts.errors.size(), 1);
        // Only the beginning is compared, as the rest of the message may differ between the rows.
        QVERIFY2(m_prompts.errors.first().startsWith(QStringLiteral(
                     "The update was rejected because it could not be verified; nothing was installed")),
            qPrintable(m_prompts.errors.first()));
        QCOMPARE(readFile(m_appImage), QByteArray("the old program"));
        // Hidden files are listed too, so a partial download left beside the program would make
        // this fail.
        QCOMPARE(QDir(m_folder->path()).entryList(QDir::Files | QDir::Hidden),
            QStringList{"Tarnwhistle.AppImage"});
        QVERIFY(m_prompts.readyToRelaunch.isEmpty());
        QVERIFY(m_relaunched.isEmpty());
        QVERIFY(m_updater->canCheckForUpdates());
    }

    void withoutAReplaceableAppImageTheDownloadPageOpens_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("opened");
        QTest::newRow("the release's page") << "https://tarnwhistle.app/download"
                                            << "https://tarnwhistle.app/download";
        QTest::newRow("the service when the release names none") << ""
                                                                 << "";
    }
    void withoutAReplaceableAppImageTheDownloadPageOpens()
    {
        QFETCH(QString, link);
        QFETCH(QString, opened);
        serveFeed(appcastItemXML("0.2.0", "", fileURL(), newProgram.size(), m_key->sign(newProgram), link),
            newProgram);
        m_prompts.choice = Choice::openDownloadPage;
        // An empty path means there is no AppImage to replace, so the offer is expected to be
        // marked as not installable.
        makeUpdater(QString());

        runCheck(false);

        QCOMPARE(m_prompts.offeredInstallable, QList<bool>{false});
        // An empty column stands for the server's base address, which the data function can't know
        // because it runs before the server starts.
        const QUrl expected = opened.isEmpty() ? m_server->baseURL() : QUrl(opened);
        QCOMPARE(m_desktop.openedURLs, QList<QUrl>{expected});
        // Nothing was downloaded.
        QCOMPARE(paths(), QStringList{"/appcast.xml"});
        QCOMPARE(m_prompts.errors, QStringList());
    }

    // The request list shows that declining stops before the download, not merely before the
    // installation.
    void aDismissedOfferChangesNothing()
    {
        serveFeed(
            appcastItemXML("0.2.0", "", fileURL(), newProgram.size(), m_key->sign(newProgram)), newProgram);
        m_prompts.choice = Choice::dismiss;
        makeUpdater(m_appImage);

        runCheck(false);

        QCOMPARE(m_prompts.offered.size(), 1);
        QCOMPARE(paths(), QStringList{"/appcast.xml"});
        QCOMPARE(readFile(m_appImage), QByteArray("the old program"));
    }

    void nothingNewIsReportedOnlyWhenAsked_data()
    {
        QTest::addColumn<bool>("userInitiated");
        QTest::addColumn<QStringList>("notFound");
        QTest::addColumn<QStringList>("calls");
        // An asked check names the running version and wraps the message in the modal alert calls.
        // The scheduled row expects no interface calls at all, not even the one for the end of the
        // session, though sessionFinished is still emitted.
        QTest::newRow("asked") << true << QStringList{"0.1.0 (4)"}
                               << QStringList{
                                      "willShowModalAlert", "didShowModalAlert", "willFinishUpdateSession"};
        QTest::newRow("scheduled") << false << QStringList{} << QStringList{};
    }
    void nothingNewIsReportedOnlyWhenAsked()
    {
        QFETCH(bool, userInitiated);
        QFETCH(QStringList, notFound);
        QFETCH(QStringList, calls);
        // One item equals the running 0.1.0 (4) and the other is older, so neither counts as an
        // update.
        serveFeed(appcastItemXML("0.1.0", "4", fileURL(), newProgram.size(), m_key->sign(newProgram))
                + appcastItemXML("0.0.9", "", fileURL(), newProgram.size(), m_key->sign(newProgram)),
            newProgram);
        makeUpdater(m_appImage);

        runCheck(userInitiated);

        QVERIFY(m_prompts.offered.isEmpty());
        QCOMPARE(m_prompts.notFound, notFound);
        QCOMPARE(m_interface.calls, calls);
    }

    // The running build as the application states it: a newer build of the running version is an
    // update, the same build is not, and without a build only a newer version is.
    void theRunningBuildDecidesBetweenEqualVersions_data()
    {
        QTest::addColumn<QString>("runningBuild");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QStringList>("notFound");
        QTest::newRow("build 42, feed has 43") << "42" << QStringList{"0.1.0 (43)"} << QStringList{};
        QTest::newRow("build 43, feed has 43") << "43" << QStringList{} << QStringList{"0.1.0 (43)"};
        // The feed's item would read "0.1.0 (43)", so the expected "0.1.0" shows that the message
        // names the running version, not the one in the feed.
        QTest::newRow("no build set") << "" << QStringList{} << QStringList{"0.1.0"};
    }
    void theRunningBuildDecidesBetweenEqualVersions()
    {
        QFETCH(QString, runningBuild);
        QFETCH(QStringList, offered);
        QFETCH(QStringList, notFound);
        serveFeed(
            appcastItemXML("0.1.0", "43", fileURL(), newProgram.size(), m_key->sign(newProgram)), newProgram);
        m_prompts.choice = Choice::dismiss;
        // Takes the version and build from the application's metadata; makeUpdater() then adds the
        // key and the path.
        makeUpdater(m_appImage,
            AppcastUpdater::Configuration::forApplication(
                AppMetadata{QStringLiteral("Tarnwhistle"), QStringLiteral("0.1.0"), runningBuild}));

        runCheck(true);

        QStringList offeredVersions;
        for (const AppcastItem& item : m_prompts.offered) {
            offeredVersions.append(item.displayVersion());
        }
        QCOMPARE(offeredVersions, offered);
        QCOMPARE(m_prompts.notFound, notFound);
    }

    void aFeedThatFailsIsReportedOnlyWhenAsked_data()
    {
        QTest::addColumn<bool>("userInitiated");
        // A short word that the test turns into a reply, since the server doesn't exist yet when
        // the rows are built.
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("error");
        QTest::newRow("asked, HTTP 404")
            << true << QByteArray("404")
            << "Could not check for updates: the update server answered HTTP 404.";
        QTest::newRow("asked, not a feed")
            << true << QByteArray("html") << "The update feed could not be read: it is not an RSS document.";
        QTest::newRow("scheduled, HTTP 404") << false << QByteArray("404") << "";
        QTest::newRow("scheduled, closed connection") << false << QByteArray("close") << "";
    }
    void aFeedThatFailsIsReportedOnlyWhenAsked()
    {
        QFETCH(bool, userInitiated);
        QFETCH(QByteArray, answer);
        QFETCH(QString, error);
        if (answer == "404") {
            m_server->enqueue(Reply::text(404, "no such feed"));
        } else if (answer == "html") {
            // The transfer itself succeeds here with status 200, so the error has to come from
            // reading the content.
            m_server->enqueue(Reply::text(200, "<html><body>Parked domain</body></html>"));
        } else {
            m_server->enqueue(Reply::closing());
        }
        makeUpdater(m_appImage);

        runCheck(userInitiated);

        // An empty error column means that no error may be shown, as for the scheduled checks.
        QCOMPARE(m_prompts.errors, error.isEmpty() ? QStringList() : QStringList{error});
        QVERIFY(m_prompts.offered.isEmpty());
        QVERIFY(m_updater->canCheckForUpdates());
    }

    // Counted from the start, checks are due at 3600 and 7200 seconds. The reset at 9000 moves the
    // next one from 10800 to 12600, so there must still be only two requests at 12599.
    void checksRunEveryHour()
    {
        serveFeed(appcastXML({}), {});
        makeUpdater(m_appImage);

        m_updater->startUpdater();
        m_clock.advance(3599);
        // Gives any check that had become due too early a chance to start before the requests are
        // counted.
        QCoreApplication::processEvents();
        QCOMPARE(m_server->requests().size(), 0);
        m_clock.advance(1);
        QVERIFY(m_server->waitForRequests(1));
        // A request reaching the server doesn't mean the updater has handled the answer, so the
        // session must end before the clock moves on.
        waitForSessionEnd();
        m_clock.advance(3600);
        QVERIFY(m_server->waitForRequests(2));
        waitForSessionEnd();
        // The next check is a whole interval after a reset.
        m_clock.advance(1800);
        m_updater->resetUpdateCycle();
        m_clock.advance(3599);
        QCoreApplication::processEvents();
        QCOMPARE(m_server->requests().size(), 2);
        m_clock.advance(1);
        QVERIFY(m_server->waitForRequests(3));
        waitForSessionEnd();
        // A scheduled check that finds nothing shows nothing.
        QVERIFY(m_prompts.notFound.isEmpty());
    }

    void theScheduleGoesOnFromTheLastCheckAfterARestart()
    {
        serveFeed(appcastXML({}), {});
        // Stored before the updater is built, as the time of a check 3000 seconds ago. Of the 3600
        // second interval 600 remain, so nothing may happen at 599 and one check must follow at
        // 600. The fixed format with three decimals matters: the default one keeps only six
        // significant digits and would round large times.
        m_defaults.setString(QStringLiteral("Tarnwhistle.SoftwareUpdate.lastCheckAt"),
            QString::number(m_clock.now().referenceSeconds() - 3000, 'f', 3));
        makeUpdater(m_appImage);

        m_updater->startUpdater();
        m_clock.advance(599);
        QCoreApplication::processEvents();
        QCOMPARE(m_server->requests().size(), 0);
        m_clock.advance(1);
        QVERIFY(m_server->waitForRequests(1));
        waitForSessionEnd();
    }

    void aSecondCheckWaitsForTheFirst()
    {
        // Holding the reply keeps the first session open while the other two calls are made.
        m_server->enqueue(Reply::held());
        makeUpdater(m_appImage);

        m_updater->checkForUpdates();
        QVERIFY(!m_updater->canCheckForUpdates());
        m_updater->checkForUpdatesInBackground();
        m_updater->checkForUpdates();
        QVERIFY(m_server->waitForRequests(1));
        // Attached before the held request is answered, so the end of the session can't be missed.
        QSignalSpy finished(m_updater.get(), &AppcastUpdater::sessionFinished);
        m_server->answerHeldRequests([](const auto&) { return Reply::text(200, appcastXML({})); });
        QVERIFY(finished.wait());

        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_prompts.notFound.size(), 1);
    }

    // The feed is answered at once but the download is held, so the second request proves that the
    // updater is in the middle of downloading when it is destroyed.
    void anUpdaterThatGoesAwayMidDownloadLeavesTheProgramAlone()
    {
        m_server->setHandler([this](const LoopbackHTTPServer::Request& request) {
            if (request.path() == QLatin1String("/appcast.xml")) {
                return Reply::text(200,
                    appcastXML(
                        appcastItemXML("0.2.0", "", fileURL(), newProgram.size(), m_key->sign(newProgram))));
            }
            return Reply::held();
        });
        m_prompts.choice = Choice::install;
        makeUpdater(m_appImage);

        m_updater->checkForUpdates();
        QVERIFY(m_server->waitForRequests(2));
        m_updater.reset();
        // Delivers events still pending from the destroyed updater before the file is examined.
        QCoreApplication::processEvents();

        QCOMPARE(readFile(m_appImage), QByteArray("the old program"));
        QVERIFY(m_prompts.errors.isEmpty());
    }

private:
    QString fileURL() const { return m_server->url(filePath).toString(); }

    // Accepts either bare items, which are wrapped into a feed, or a complete document beginning
    // with an XML declaration, which is served as it is. The handler holds copies because it is
    // called after this function has returned. Paths other than the feed and the file get a 404.
    void serveFeed(const QByteArray& items, const QByteArray& file)
    {
        const QByteArray feed = items.startsWith("<?xml") ? items : appcastXML(items);
        m_server->setHandler([feed, file](const LoopbackHTTPServer::Request& request) {
            if (request.path() == QLatin1String("/appcast.xml")) {
                return Reply::text(200, feed);
            }
            if (request.path() == filePath) {
                Reply reply{200, {{"Content-Type", "application/octet-stream"}}, file};
                return reply;
            }
            return Reply::text(404, "not here");
        });
    }

    // Sets the running version most tests rely on, 0.1.0 build 4.
    void makeUpdater(const QString& appImagePath)
    {
        AppcastUpdater::Configuration configuration;
        configuration.runningVersion = QStringLiteral("0.1.0");
        configuration.runningBuild = QStringLiteral("4");
        makeUpdater(appImagePath, configuration);
    }

    // Overwrites the key and path in its own copy of the configuration. Call it after a test has
    // stored any defaults the updater should start from.
    void makeUpdater(const QString& appImagePath, AppcastUpdater::Configuration configuration)
    {
        configuration.publicKey = m_key->publicKey();
        configuration.appImagePath = appImagePath;
        AppcastUpdater::Services services{&m_loader, &m_clock, &m_defaults, &m_desktop, &m_prompts,
            [this](const QString& path) { m_relaunched.append(path); }};
        m_updater = std::make_unique<AppcastUpdater>(services, configuration, &m_feed, &m_interface);
    }

    // The spy is attached before the check starts. The wait relies on the session ending later
    // from the event loop, not within the call itself.
    void runCheck(bool userInitiated)
    {
        QSignalSpy finished(m_updater.get(), &AppcastUpdater::sessionFinished);
        if (userInitiated) {
            m_updater->checkForUpdates();
        } else {
            m_updater->checkForUpdatesInBackground();
        }
        QVERIFY(finished.wait());
    }

    // The session may already be over, and then no further signal would come and the wait would
    // time out. No events run between the test and the spy, so the end can't slip by in between.
    void waitForSessionEnd()
    {
        if (!m_updater->canCheckForUpdates()) {
            QSignalSpy finished(m_updater.get(), &AppcastUpdater::sessionFinished);
            QVERIFY(finished.wait());
        }
    }

    QStringList paths() const
    {
        QStringList result;
        for (const auto& request : m_server->requests()) {
            result.append(request.path());
        }
        return result;
    }

    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_appImage;
    std::unique_ptr<LoopbackHTTPServer> m_server;
    std::unique_ptr<TestSigningKey> m_key;
    NetworkDataLoader m_loader;
    SteppedClock m_clock;
    InMemoryUserDefaults m_defaults;
    RecordingDesktopActions m_desktop;
    ScriptedUpdatePrompts m_prompts;
    RecordingUpdaterInterface m_interface;
    FixedFeed m_feed;
    QStringList m_relaunched;
    // Declared last, so it is destroyed before the members it points to even without cleanup().
    std::unique_ptr<AppcastUpdater> m_updater;
};

// Uses a QCoreApplication, which provides the event loop without needing a display.
QTEST_GUILESS_MAIN(AppcastUpdaterTests)
#include "tst_appcast_updater.moc"
