/*
 * Kills a process in the middle of writing and checks what the database file still holds. The
 * program plays both parts: `main` runs the tests, or, when started with `--store-child`, an
 * endless writer that reports each commit on its standard output. The test collects those reports,
 * kills the child, and then looks for the reported changes in the file. The same file is used for
 * three rounds, so later rounds also check the commits of earlier ones.
 */
#include "Cache/SQLiteDatabase.h"
#include "Cache/SQLiteNotificationStore.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace tarnwhistle;

namespace {

// Shared by writer and checker: the child stores this many items at once, and the test expects
// every batch it finds to have exactly this many.
constexpr int batchSize = 20;

NotificationItem childItem(const QString& id)
{
    return NotificationItem::make(id, NotificationSource::github, NotificationKind::reviewRequested, {}, {},
        QStringLiteral("octo/repo"), QStringLiteral("Please review ") + id, QString(300, QLatin1Char('d')),
        QStringLiteral("octo"), QStringLiteral("octo/repo#1"),
        QUrl(QStringLiteral("https://github.test/octo/repo/pull/1")),
        Timestamp::fromUnixSeconds(1'800'000'000));
}

// Reports a committed change on stdout at once, unbuffered, so that whatever the parent read
// before the kill had really been committed.
void report(const QByteArray& line)
{
    const QByteArray text = line + '\n';
    qsizetype written = 0;
    while (written < text.size()) {
        // `write` may take fewer bytes than it was given, hence the loop. If it fails, `_exit`
        // ends the child with a normal exit, which the test tells apart from its own kill.
        const ssize_t result
            = ::write(STDOUT_FILENO, text.constData() + written, size_t(text.size() - written));
        if (result <= 0) {
            ::_exit(3);
        }
        written += result;
    }
}

// The child: upserts batches and marks items read until it is killed.
int runChild(const QString& path, const QString& round)
{
    SQLiteNotificationStore store(path);
    report("ready");
    // The round is part of the id, so a later child adds new rows to the same file:
    // `reviewRequested:2-0-5` is round 2, batch 0, item 5.
    for (int batch = 0;; ++batch) {
        QList<NotificationItem> items;
        for (int i = 0; i < batchSize; ++i) {
            items.append(childItem(QStringLiteral("reviewRequested:%1-%2-%3").arg(round).arg(batch).arg(i)));
        }
        store.upsertItems(items);
        // Reported only after `upsertItems` has returned; reporting earlier would claim a commit
        // that the kill could still prevent.
        report(QStringLiteral("upserted %1-%2").arg(round).arg(batch).toUtf8());
        const QString readID
            = QStringLiteral("reviewRequested:%1-%2-%3").arg(round).arg(batch).arg(batch % batchSize);
        store.markRead(readID);
        report("read " + readID.toUtf8());
    }
}

} // namespace

class StoreCrashSafetyTests : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_directory;

private slots:
    // Killed at arbitrary moments, the store's file stays sound and keeps every change it
    // had reported as committed.
    void killedWriterLosesNothingItCommitted()
    {
        // Nothing here creates the directory `crash`, so the child's store has to.
        const QString path = m_directory.filePath(QStringLiteral("crash/Cache.sqlite"));
        QSet<QString> upserted;
        QSet<QString> read;
        // Each round waits for a number of reported commits, whatever the machine's speed,
        // then lets the child run on a little so the kill lands at an arbitrary point.
        const std::pair<int, int> rounds[] = {{2, 0}, {5, 7}, {12, 23}};
        int round = 0;
        for (const auto& [commitsBeforeKill, extraMilliseconds] : rounds) {
            ++round;
            QProcess child;
            child.setProgram(QCoreApplication::applicationFilePath());
            child.setArguments({QStringLiteral("--store-child"), path, QString::number(round)});
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start();
            QVERIFY(child.waitForStarted());
            QByteArray output;
            while (output.count("upserted ") < commitsBeforeKill) {
                // Reading blocks until the child reports, for at most a minute, so a child that
                // hangs fails the test instead of stalling it.
                QVERIFY2(child.waitForReadyRead(60'000), "the child stopped reporting commits");
                output += child.readAllStandardOutput();
            }
            if (extraMilliseconds > 0) {
                QTest::qSleep(extraMilliseconds);
            }
            child.kill();
            QVERIFY(child.waitForFinished(30'000));
            // A crash exit shows that the signal ended the child, and not a failed `write`.
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
            // Picks up what was still in the pipe: commits reported between the last read and the
            // kill count as well.
            output += child.readAllStandardOutput();

            const QList<QByteArray> lines = output.split('\n');
            int reported = 0;
            for (const QByteArray& line : lines) {
                if (line.startsWith("upserted ")) {
                    upserted.insert(QString::fromUtf8(line.mid(9)));
                    ++reported;
                } else if (line.startsWith("read ")) {
                    read.insert(QString::fromUtf8(line.mid(5)));
                }
            }
            QVERIFY2(reported > 0, "the child committed nothing before it was killed");
            qInfo("round %d: %d batches reported committed before the kill", round, reported);

            {
                SQLiteDatabase database = SQLiteDatabase::openFile(path);
                SQLiteStatement check = database.prepare(QStringLiteral("PRAGMA integrity_check"));
                QVERIFY(check.step());
                QCOMPARE(check.text(0), QStringLiteral("ok"));
            }
            SQLiteNotificationStore store(path);
            QHash<QString, NotificationItem> byID;
            for (const NotificationItem& item : store.loadItems(true)) {
                byID.insert(item.id, item);
            }
            for (const QString& batch : std::as_const(upserted)) {
                for (int i = 0; i < batchSize; ++i) {
                    QVERIFY2(byID.contains(QStringLiteral("reviewRequested:%1-%2").arg(batch).arg(i)),
                        qPrintable(batch));
                }
            }
            for (const QString& id : std::as_const(read)) {
                QVERIFY2(byID.contains(id) && !byID.value(id).isUnread, qPrintable(id));
            }
            // A batch is all or nothing, also the one the kill interrupted.
            QHash<QString, int> perBatch;
            for (const QString& id : byID.keys()) {
                // Cuts `reviewRequested:1-4-7` down to `reviewRequested:1-4`. A batch committed
                // but not yet reported may be there in full or be absent; a partial one fails.
                perBatch[id.section(QLatin1Char('-'), 0, 1)] += 1;
            }
            for (auto it = perBatch.cbegin(); it != perBatch.cend(); ++it) {
                QCOMPARE(it.value(), batchSize);
            }
        }
    }
};

int main(int argc, char** argv)
{
    // Has to come before the tests are run, or the child would run them too and start children of
    // its own.
    if (argc == 4 && qstrcmp(argv[1], "--store-child") == 0) {
        QCoreApplication application(argc, argv);
        return runChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    QCoreApplication application(argc, argv);
    StoreCrashSafetyTests tests;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tests, argc, argv);
}

#include "tst_store_crash_safety.moc"
