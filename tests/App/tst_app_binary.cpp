#include "Auth/TokenStoreFactory.h"
#include "Cache/SQLiteNotificationStore.h"

#include "Support/FakeGitHubService.h"
#include "Support/ProgramEnvironment.h"
#include "Support/ProgramRun.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <csignal>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// One of the repositories a new installation watches.
const QString watchedRepository = QStringLiteral("tarnwhistle/tarnwhistle");

// The program as a user runs it: its own home and XDG folders, the session's keyring, and every
// GitHub request sent to the fake service.
// The Google sign-in's redirect, as the browser hands it to the program.
const QString googleCallback
    = QStringLiteral("com.googleusercontent.apps.915467130628-r8dq2wkz0hfy5cnx7jvg4slm3et6pa1b:/"
                     "oauth2redirect?code=4/abc&state=s1");

QProcessEnvironment programEnvironment(const QTemporaryDir& home, const QUrl& github)
{
    QProcessEnvironment environment = isolatedProgramEnvironment(home);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tarnwhistle.app.info=true"));
    const QString origin = github.toString(QUrl::RemovePath | QUrl::StripTrailingSlash);
    environment.insert(QStringLiteral("TARNWHISTLE_SERVICE_HOSTS"),
        QStringLiteral("api.github.com=%1,github.com=%1").arg(origin));
    return environment;
}

const QByteArray recoveryLine = "Tarnwhistle recovered from a previous unexpected exit.";

QString databasePath(const QTemporaryDir& home)
{
    return home.filePath(QStringLiteral("data/Tarnwhistle/Cache.sqlite"));
}

// The stored items, read through a connection of our own, as a second process sees them.
QList<NotificationItem> storedItems(const QTemporaryDir& home)
{
    if (!QFileInfo::exists(databasePath(home))) {
        return {};
    }
    try {
        return SQLiteNotificationStore(databasePath(home)).loadItems(true);
    } catch (const std::exception&) {
        return {};
    }
}

QString integrityOf(const QString& path)
{
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(handle);
        return QStringLiteral("cannot open");
    }
    QString result;
    sqlite3_exec(
        handle, "PRAGMA integrity_check",
        [](void* out, int, char** values, char**) {
            *static_cast<QString*>(out) += QString::fromUtf8(values[0]);
            return 0;
        },
        &result, nullptr);
    sqlite3_close(handle);
    return result;
}

const NotificationItem* find(const QList<NotificationItem>& items, NotificationKind kind)
{
    const auto found
        = std::find_if(items.cbegin(), items.cend(), [kind](const auto& item) { return item.kind == kind; });
    return found == items.cend() ? nullptr : &*found;
}

} // namespace

// The program itself, started as a user starts it, against GitHub on the loopback with a token
// in the session's keyring: it polls, keeps what it found, quits cleanly when asked, and loses
// none of the user's read and dismissed marks when it is killed in the middle of a poll.
class AppBinaryTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void pollsStoresAndQuitsOnTerminate();
    void killedMidPollKeepsReadAndDismissedMarks();
    void quitsCleanlyOnEachSignal_data();
    void quitsCleanlyOnEachSignal();
    void killedInstanceIsReportedOnceAtTheNextStart();
    void laterLaunchHandsItsArgumentsToTheFirst_data();
    void laterLaunchHandsItsArgumentsToTheFirst();
    void withoutADisplayExplainsAndEnds();
    void newItemsAtStartKeepTheTerminalQuiet();
    void aStartThatPlaysNoSoundLoadsNoSoundLibraries();

private:
    void signIn();
    // Signs in and starts GitHub with one review request in a watched repository.
    bool signInWithAReviewRequest(FakeGitHubService& github);
    // Runs the program through its start-up poll and asks it to quit; the requests it made, or
    // -1 when it did not start, poll, and quit cleanly and silently.
    qsizetype runThroughFirstPoll(const QTemporaryDir& home, FakeGitHubService& github);

    std::shared_ptr<TokenStore> m_tokens = TokenStoreFactory::makeDefault(NotificationSource::github);
};

void AppBinaryTests::initTestCase()
{
    try {
        m_tokens->load();
    } catch (const std::exception& error) {
        if (qEnvironmentVariableIsSet("TARNWHISTLE_REQUIRE_SECRET_SERVICE")) {
            QFAIL(qPrintable(QStringLiteral("no keyring: ") + QString::fromUtf8(error.what())));
        }
        QSKIP("no Secret Service on this session bus");
    }
}

void AppBinaryTests::cleanupTestCase()
{
    m_tokens->clear();
}

bool AppBinaryTests::signInWithAReviewRequest(FakeGitHubService& github)
{
    signIn();
    if (!github.start()) {
        return false;
    }
    github.setRepositories({watchedRepository});
    github.addReviewRequest(watchedRepository,
        {7, QStringLiteral("Add the inbox"), QStringLiteral("hubot"), Timestamp::now() - 600, false});
    return true;
}

void AppBinaryTests::signIn()
{
    AuthToken token;
    token.accessToken = QStringLiteral("gho_binary_test");
    token.tokenType = QStringLiteral("bearer");
    m_tokens->save(token);
}

qsizetype AppBinaryTests::runThroughFirstPoll(const QTemporaryDir& home, FakeGitHubService& github)
{
    const qsizetype before = github.requestCount();
    ProgramRun run(programEnvironment(home, github.baseURL()));
    if (!run.process().waitForStarted(-1) || !github.waitForRequests(before + 1, 60000)) {
        return -1;
    }
    // The start-up poll is over when GitHub has heard nothing more for a while.
    qsizetype seen = 0;
    while (seen != github.requestCount()) {
        seen = github.requestCount();
        QTest::qWait(1000);
    }
    run.process().terminate();
    if (!run.process().waitForFinished(-1) || run.process().exitStatus() != QProcess::NormalExit
        || run.process().exitCode() != 0 || !run.process().readAllStandardOutput().isEmpty()) {
        return -1;
    }
    return github.requestCount() - before;
}

void AppBinaryTests::pollsStoresAndQuitsOnTerminate()
{
    QTemporaryDir home;
    FakeGitHubService github;
    QVERIFY(signInWithAReviewRequest(github));

    QVERIFY(runThroughFirstPoll(home, github) > 0);
    const QList<NotificationItem> items = storedItems(home);
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.first().kind, NotificationKind::reviewRequested);
    QVERIFY(items.first().title.contains(QStringLiteral("Add the inbox")));
    // A clean quit clears the launch marker, so the next start reports no crash.
    QSettings settings(
        home.filePath(QStringLiteral("config/tarnwhistle/com.tarnwhistle.app.ini")), QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("LaunchCrashReporter.activeLaunch")).toString(),
        QStringLiteral("false"));
}

void AppBinaryTests::killedMidPollKeepsReadAndDismissedMarks()
{
    QTemporaryDir home;
    FakeGitHubService github;
    QVERIFY(signInWithAReviewRequest(github));
    github.addMention(watchedRepository,
        {8, QStringLiteral("Question for @octo"), QStringLiteral("hubot"), Timestamp::now() - 300});
    QVERIFY(runThroughFirstPoll(home, github) > 0);

    // The user reads the review request and dismisses the mention.
    {
        SQLiteNotificationStore store(databasePath(home));
        const QList<NotificationItem> items = store.loadItems(true);
        QVERIFY(find(items, NotificationKind::reviewRequested));
        QVERIFY(find(items, NotificationKind::mention));
        store.markRead(find(items, NotificationKind::reviewRequested)->id);
        store.dismiss(find(items, NotificationKind::mention)->id, Timestamp::now());
    }

    // Killed after each request of the start-up poll in turn, and at points after the last one,
    // while the poll stores what it found.
    const qsizetype perPoll = runThroughFirstPoll(home, github);
    QVERIFY(perPoll > 0);
    for (qsizetype killAfter = 1; killAfter <= perPoll + 3; ++killAfter) {
        const qsizetype before = github.requestCount();
        {
            ProgramRun run(programEnvironment(home, github.baseURL()));
            QVERIFY(run.process().waitForStarted(-1));
            QVERIFY(github.waitForRequests(before + std::min(killAfter, perPoll), 60000));
            if (killAfter > perPoll) {
                QTest::qWait(static_cast<int>(killAfter - perPoll) * 3);
            }
            run.process().kill();
            QVERIFY(run.process().waitForFinished(-1));
        }
        QCOMPARE(integrityOf(databasePath(home)), QStringLiteral("ok"));
        const QList<NotificationItem> items = storedItems(home);
        const NotificationItem* read = find(items, NotificationKind::reviewRequested);
        const NotificationItem* dismissed = find(items, NotificationKind::mention);
        QVERIFY(read && dismissed);
        QVERIFY2(!read->isUnread, qPrintable(QStringLiteral("killed after %1 requests").arg(killAfter)));
        QVERIFY2(
            dismissed->isDismissed, qPrintable(QStringLiteral("killed after %1 requests").arg(killAfter)));
    }
}

void AppBinaryTests::quitsCleanlyOnEachSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void AppBinaryTests::quitsCleanlyOnEachSignal()
{
    QFETCH(int, signal);
    QTemporaryDir home;
    FakeGitHubService github;
    QVERIFY(github.start());
    {
        ProgramRun run(programEnvironment(home, github.baseURL()));
        QVERIFY(run.waitUntilStarted());
        QVERIFY(run.endWith(signal));
    }
    // A normal quit: the next start reports no crash.
    ProgramRun next(programEnvironment(home, github.baseURL()));
    QVERIFY(next.waitUntilStarted());
    QVERIFY(next.endWith(SIGTERM));
    QVERIFY2(!next.errorOutput().contains(recoveryLine), next.errorOutput().constData());
}

void AppBinaryTests::killedInstanceIsReportedOnceAtTheNextStart()
{
    QTemporaryDir home;
    FakeGitHubService github;
    QVERIFY(github.start());
    {
        ProgramRun run(programEnvironment(home, github.baseURL()));
        QVERIFY(run.waitUntilStarted());
        QVERIFY(!run.errorOutput().contains(recoveryLine));
        run.process().kill();
        QVERIFY(run.process().waitForFinished(-1));
    }
    {
        // The killed instance's lock does not keep this one from becoming the instance.
        ProgramRun run(programEnvironment(home, github.baseURL()));
        QVERIFY(run.waitUntilStarted());
        QVERIFY2(run.errorOutput().contains(recoveryLine), run.errorOutput().constData());
        QCOMPARE(run.process().state(), QProcess::Running);
        QVERIFY(run.endWith(SIGTERM));
    }
    ProgramRun afterQuit(programEnvironment(home, github.baseURL()));
    QVERIFY(afterQuit.waitUntilStarted());
    QVERIFY(afterQuit.endWith(SIGTERM));
    QVERIFY2(!afterQuit.errorOutput().contains(recoveryLine), afterQuit.errorOutput().constData());
}

void AppBinaryTests::laterLaunchHandsItsArgumentsToTheFirst_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("firstLogs");
    QTest::newRow("nothing: the inbox") << QStringList{} << QByteArray("Showing the inbox");
    QTest::newRow("an unrelated argument: the inbox")
        << QStringList{QStringLiteral("https://example.com/")} << QByteArray("Showing the inbox");
    // No sign-in waits (nothing here can start one yet), so the model declines it.
    QTest::newRow("the Google sign-in callback") << QStringList{
        googleCallback} << QByteArray("Ignored a Google sign-in callback that no waiting sign-in expects");
}

void AppBinaryTests::laterLaunchHandsItsArgumentsToTheFirst()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, firstLogs);
    QTemporaryDir home;
    FakeGitHubService github;
    QVERIFY(github.start());
    ProgramRun first(programEnvironment(home, github.baseURL()));
    QVERIFY(first.waitUntilStarted());
    QVERIFY(!first.errorOutput().contains(firstLogs));
    QSettings settings(
        home.filePath(QStringLiteral("config/tarnwhistle/com.tarnwhistle.app.ini")), QSettings::IniFormat);
    const QVariant startedAt = settings.value(QStringLiteral("LaunchCrashReporter.launchStartedAt"));

    ProgramRun later(programEnvironment(home, github.baseURL()), arguments);
    QCOMPARE(later.finish(), 0);
    QVERIFY2(!later.errorOutput().contains("Started"), later.errorOutput().constData());
    QVERIFY2(first.waitForLog(firstLogs, 30000), first.errorOutput().constData());
    QCOMPARE(first.process().state(), QProcess::Running);
    // The later launch left the running one's crash marker alone.
    settings.sync();
    QCOMPARE(settings.value(QStringLiteral("LaunchCrashReporter.launchStartedAt")), startedAt);
    QVERIFY(first.endWith(SIGTERM));
    // The callback's code never reaches the log.
    QVERIFY(!first.errorOutput().contains("code=4/abc"));
}

void AppBinaryTests::withoutADisplayExplainsAndEnds()
{
    QTemporaryDir home;
    QProcessEnvironment environment = programEnvironment(home, QUrl(QStringLiteral("http://127.0.0.1:9")));
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        environment.remove(QString::fromLatin1(name));
    }
    ProgramRun run(environment);
    QCOMPARE(run.finish(), 1);
    QVERIFY2(run.errorOutput().contains("no graphical display"), run.errorOutput().constData());
    // It stopped before touching anything of the user's.
    QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral("config/tarnwhistle"))));
}

// A first start that announces a new item plays the alert on a machine without a sound server;
// the media framework's complaints about it stay off the terminal, as the README promises.
void AppBinaryTests::newItemsAtStartKeepTheTerminalQuiet()
{
    QTemporaryDir home;
    FakeGitHubService github;
    QVERIFY(signInWithAReviewRequest(github));
    QProcessEnvironment environment = programEnvironment(home, github.baseURL());
    // As a user starts it: no logging asked for, and no sound server to reach.
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    environment.remove(QStringLiteral("PULSE_SERVER"));
    ProgramRun run(environment);
    QVERIFY(run.process().waitForStarted(-1));
    QVERIFY(github.waitForRequests(1, 60000));
    const QString alertSound = home.filePath(QStringLiteral("data/Tarnwhistle/Zere-synthesised.wav"));
    QVERIFY2(QTest::qWaitFor([&] { return QFileInfo::exists(alertSound); }, 60000),
        "the new item's alert was not played");
    // The sound goes to the audio output in the same turn of the event loop that wrote its file,
    // before the program can handle the signal.
    QVERIFY(run.endWith(SIGTERM));
    const QByteArray errors = run.errorOutput();
    QVERIFY2(!errors.contains("PulseAudioService"), errors.constData());
    QVERIFY2(!errors.contains("No audio device detected"), errors.constData());
    QVERIFY2(!errors.contains("qt.multimedia"), errors.constData());
    QCOMPARE(storedItems(home).size(), 1);
}

// The media framework and its decoders are loaded when a sound is first played: a start that
// finds nothing new, and so plays nothing, loads none of them.
void AppBinaryTests::aStartThatPlaysNoSoundLoadsNoSoundLibraries()
{
    QTemporaryDir home;
    FakeGitHubService github;
    signIn();
    QVERIFY(github.start());
    github.setRepositories({watchedRepository});
    ProgramRun run(programEnvironment(home, github.baseURL()));
    QVERIFY(run.waitUntilStarted());
    QVERIFY(github.waitForRequests(1, 60000));
    QTest::qWait(500);
    QFile maps(QStringLiteral("/proc/%1/maps").arg(run.process().processId()));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    QVERIFY(mapped.contains("libQt6Core"));
    for (const char* library : {"libQt6Multimedia", "libpulse", "tarnwhistle-sound"}) {
        QVERIFY2(!mapped.contains(library), library);
    }
    QVERIFY(run.endWith(SIGTERM));
}

QTEST_GUILESS_MAIN(AppBinaryTests)
#include "tst_app_binary.moc"
