#pragma once

// The program itself (TARNWHISTLE_EXECUTABLE, which the tests that run it are given), started as
// a user starts it: its log read as it comes, a signal to end it, and how it ended.

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTest>

#include <signal.h>

namespace tarnwhistle::testing {

class ProgramRun {
public:
    explicit ProgramRun(const QProcessEnvironment& environment, const QStringList& arguments = {})
    {
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(TARNWHISTLE_EXECUTABLE), arguments);
    }

    ~ProgramRun()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(-1);
        }
    }

    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    QProcess& process() { return m_process; }

    // What the program wrote to its error output so far (its log lines).
    const QByteArray& errorOutput()
    {
        m_errorOutput += m_process.readAllStandardError();
        return m_errorOutput;
    }

    bool waitForLog(const QByteArray& text, int timeout = 60000)
    {
        return QTest::qWaitFor(
                   [&] {
                       m_process.waitForReadyRead(10);
                       return errorOutput().contains(text) || m_process.state() == QProcess::NotRunning;
                   },
                   timeout)
            && errorOutput().contains(text);
    }

    bool waitUntilStarted() { return waitForLog("tarnwhistle.app: Started"); }

    // Ends the program with `signal` and tells whether it ended by itself with status 0.
    bool endWith(int signal)
    {
        ::kill(static_cast<pid_t>(m_process.processId()), signal);
        return finish() == 0;
    }

    // Runs to its end; its exit code, or -1 when it crashed or did not end.
    int finish()
    {
        if (!m_process.waitForFinished(60000) || m_process.exitStatus() != QProcess::NormalExit) {
            return -1;
        }
        return m_process.exitCode();
    }

private:
    QProcess m_process;
    QByteArray m_errorOutput;
};

} // namespace tarnwhistle::testing
