/*
 * Runs the one-instance-per-user claim across real processes, because the lock and the socket can
 * only be contested by two launches. The test executable starts itself again with an environment
 * variable set, and main then takes the role of another launch instead of running the tests. That
 * child reports through its exit code, or by printing a word once it is primary, and OtherLaunch
 * turns both into results a test can wait for. When the first instance lives in the test process,
 * waiting has to keep the event loop turning, or the child would get no answer.
 */
#include "Linux/SingleInstance.h"

#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <csignal>
#include <cstdio>

using namespace tarnwhistle;

namespace {

// The test executable doubles as the other launch: started with this variable set, it claims the
// folder with its arguments, prints the outcome and, as the first instance, stays until killed.
constexpr const char* roleVariable = "TST_SINGLE_INSTANCE_FOLDER";

// Exit codes carry the outcome to OtherLaunch::finish(): 0 for handed over, 1 for failed with the
// reason on stderr. A primary does not return until its event loop ends, so it goes on serving
// later launches.
int runAsOtherLaunch(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    SingleInstance instance(qEnvironmentVariable(roleVariable));
    // An unset or non-numeric variable reads as 0, which the claim below turns into 5000 ms.
    const int timeout = qEnvironmentVariableIntValue("TST_SINGLE_INSTANCE_TIMEOUT");
    switch (instance.claim(QCoreApplication::arguments().mid(1), timeout > 0 ? timeout : 5000)) {
    case SingleInstance::Outcome::handedOver:
        return 0;
    case SingleInstance::Outcome::failed:
        std::fprintf(stderr, "%s\n", qPrintable(instance.errorString()));
        return 1;
    case SingleInstance::Outcome::primary:
        std::printf("primary\n");
        // Standard output is a pipe here and so is buffered; without the flush the word would stay
        // in the child and becamePrimary() would time out.
        std::fflush(stdout);
        return QCoreApplication::exec();
    }
    return 3;
}

class OtherLaunch {
public:
    OtherLaunch(const QString& folder, const QStringList& arguments, int timeout = 5000)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(roleVariable), folder);
        environment.insert(QStringLiteral("TST_SINGLE_INSTANCE_TIMEOUT"), QString::number(timeout));
        m_process.setProcessEnvironment(environment);
        m_process.start(QCoreApplication::applicationFilePath(), arguments);
    }
    ~OtherLaunch()
    {
        // SIGKILL also ends a process that is stopped. Waiting for the end matters because the
        // tests declare their folder before the launch, so the folder is removed only after its
        // user is gone.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(-1);
        }
    }
    QProcess& process() { return m_process; }

    // Runs the event loop of this process while the other launch runs, so that an instance
    // claimed here can answer it. Its exit code, or -1 when it did not end normally.
    int finish()
    {
        // A blocking waitForFinished() would starve an instance claimed in this process, and the
        // child would then wait for an answer in vain.
        if (!QTest::qWaitFor([this] { return m_process.state() == QProcess::NotRunning; }, 30000)) {
            return -1;
        }
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    // Reading consumes the output and the child prints the word once, so this can succeed only
    // once per launch.
    bool becamePrimary()
    {
        return QTest::qWaitFor(
            [this] {
                m_process.waitForReadyRead(10);
                return m_process.readAllStandardOutput().contains("primary");
            },
            30000);
    }

private:
    QProcess m_process;
};

} // namespace

// One instance per user: the first launch takes the lock and listens, a later one hands its
// arguments over and ends, and nothing a dead or silent instance left behind keeps a launch
// waiting for ever.
class SingleInstanceTests : public QObject {
    Q_OBJECT

private slots:
    void laterLaunchHandsItsArgumentsToTheFirst_data();
    void laterLaunchHandsItsArgumentsToTheFirst();
    void laterLaunchWithTheFirstInAnotherProcess();
    void lockOfAKilledInstanceIsTakenOver();
    void silentInstanceFailsTheLaterLaunchInTime();
    void unreadableMessagesAreDroppedAndTheNextLaunchIsServed_data();
    void unreadableMessagesAreDroppedAndTheNextLaunchIsServed();
    void unusableFolderFailsWithAMessage();
};

void SingleInstanceTests::laterLaunchHandsItsArgumentsToTheFirst_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("nothing: show the inbox") << QStringList{};
    QTest::newRow("sign-in callback")
        << QStringList{QStringLiteral("com.googleusercontent.apps.915467130628-"
                                      "r8dq2wkz0hfy5cnx7jvg4slm3et6pa1b:/oauth2redirect?code=4/x&state=s")};
    // The trailing empty argument must survive the handover too, not only the spaces and the
    // non-ASCII text.
    QTest::newRow("several, spaces and non-ASCII")
        << QStringList{QStringLiteral("a b"), QStringLiteral("\u00e9t\u00e9 \u2713"), QString()};
}

void SingleInstanceTests::laterLaunchHandsItsArgumentsToTheFirst()
{
    QFETCH(QStringList, arguments);
    QTemporaryDir folder;
    SingleInstance first(folder.path());
    QCOMPARE(first.claim({}), SingleInstance::Outcome::primary);
    // Attached before the other launch starts, since the signal may already arrive while finish()
    // runs the event loop.
    QSignalSpy received(&first, &SingleInstance::argumentsReceived);

    OtherLaunch later(folder.path(), arguments);
    QCOMPARE(later.finish(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 5000);
    QCOMPARE(received.first().first().toStringList(), arguments);
}

void SingleInstanceTests::laterLaunchWithTheFirstInAnotherProcess()
{
    QTemporaryDir folder;
    OtherLaunch first(folder.path(), {});
    QVERIFY(first.becamePrimary());

    SingleInstance later(folder.path());
    // This claim may block: the first instance answers from the event loop of its own process.
    QCOMPARE(later.claim({QStringLiteral("x")}), SingleInstance::Outcome::handedOver);
    QCOMPARE(first.process().state(), QProcess::Running);
}

void SingleInstanceTests::lockOfAKilledInstanceIsTakenOver()
{
    QTemporaryDir folder;
    {
        OtherLaunch first(folder.path(), {});
        QVERIFY(first.becamePrimary());
        ::kill(static_cast<pid_t>(first.process().processId()), SIGKILL);
        QVERIFY(first.process().waitForFinished(-1));
    }
    // Both the lock file and the socket of the dead instance are still in the folder.
    QVERIFY(QFileInfo::exists(folder.filePath(QStringLiteral("tarnwhistle.lock"))));

    SingleInstance next(folder.path());
    QCOMPARE(next.claim({}, 2000), SingleInstance::Outcome::primary);
    QSignalSpy received(&next, &SingleInstance::argumentsReceived);
    OtherLaunch later(folder.path(), {QStringLiteral("after the crash")});
    QCOMPARE(later.finish(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 5000);
    QCOMPARE(received.first().first().toStringList(), QStringList{QStringLiteral("after the crash")});
}

void SingleInstanceTests::silentInstanceFailsTheLaterLaunchInTime()
{
    QTemporaryDir folder;
    OtherLaunch first(folder.path(), {});
    QVERIFY(first.becamePrimary());
    // Stopped, the first instance stays alive but cannot run its event loop. It is continued
    // before the checks, since a failing check returns from the test at once.
    const auto pid = static_cast<pid_t>(first.process().processId());
    ::kill(pid, SIGSTOP);

    SingleInstance later(folder.path());
    const SingleInstance::Outcome outcome = later.claim({}, 1000);
    ::kill(pid, SIGCONT);
    QCOMPARE(outcome, SingleInstance::Outcome::failed);
    QVERIFY2(
        later.errorString().contains(QStringLiteral("does not answer")), qPrintable(later.errorString()));
}

void SingleInstanceTests::unreadableMessagesAreDroppedAndTheNextLaunchIsServed_data()
{
    QTest::addColumn<QByteArray>("message");
    QByteArray huge(4, '\0');
    // Announces 1073741824 bytes, sent as 40 00 00 00, with no content following.
    qToBigEndian<quint32>(1u << 30, huge.data());
    QTest::newRow("oversized length") << huge;
    QByteArray notJSON(4, '\0');
    // The length is right, 3 for "abc", so only the parsing can reject this message.
    qToBigEndian<quint32>(3, notJSON.data());
    QTest::newRow("not JSON") << notJSON + "abc";
    const QByteArray wrongType = R"({"arguments":[1,2]})";
    QByteArray typed(4, '\0');
    // Valid JSON with a correct length of 19 bytes; only the numbers in place of texts are wrong.
    qToBigEndian<quint32>(static_cast<quint32>(wrongType.size()), typed.data());
    QTest::newRow("arguments not texts") << typed + wrongType;
}

void SingleInstanceTests::unreadableMessagesAreDroppedAndTheNextLaunchIsServed()
{
    QFETCH(QByteArray, message);
    QTemporaryDir folder;
    SingleInstance first(folder.path());
    QCOMPARE(first.claim({}), SingleInstance::Outcome::primary);
    QSignalSpy received(&first, &SingleInstance::argumentsReceived);

    QLocalSocket stranger;
    stranger.connectToServer(first.socketPath());
    QVERIFY(stranger.waitForConnected(5000));
    stranger.write(message);
    QVERIFY(stranger.waitForBytesWritten(5000));
    // The first instance shares this thread, so its side of the connection advances only while the
    // event loop runs.
    QVERIFY(QTest::qWaitFor([&] { return stranger.state() == QLocalSocket::UnconnectedState; }, 5000));
    QVERIFY(stranger.readAll().isEmpty());

    OtherLaunch later(folder.path(), {QStringLiteral("next")});
    QCOMPARE(later.finish(), 0);
    // A count of one also shows that the dropped message announced no arguments.
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 5000);
    QCOMPARE(received.first().first().toStringList(), QStringList{QStringLiteral("next")});
}

void SingleInstanceTests::unusableFolderFailsWithAMessage()
{
    QTemporaryDir parent;
    QFile blocker(parent.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    // A regular file stands where a parent folder is needed, so the folder cannot be created
    // whatever the user's permissions.
    SingleInstance instance(parent.filePath(QStringLiteral("file/runtime")));
    QCOMPARE(instance.claim({}, 500), SingleInstance::Outcome::failed);
    QVERIFY(!instance.errorString().isEmpty());
    // The braces matter: with empty parentheses this line would declare a function.
    SingleInstance noFolder(QString{});
    QCOMPARE(noFolder.claim({}, 500), SingleInstance::Outcome::failed);
}

int main(int argc, char* argv[])
{
    // Decided before QTest sees the command line, because the child's arguments are the data to
    // hand over, not test options.
    if (qEnvironmentVariableIsSet(roleVariable)) {
        return runAsOtherLaunch(argc, argv);
    }
    QCoreApplication app(argc, argv);
    SingleInstanceTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "tst_single_instance.moc"
