#include "Cache/SQLiteDatabase.h"
#include "Cache/SQLiteNotificationStore.h"
#include "Model/AppModel.h"

#include "Support/MirrorModelFixture.h"

#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

// The mirror through the model, the real clients and the real store against Slack, Google Chat and
// the relay on the loopback: which workspace it writes into, and that it posts each message once.
class AppModelMirrorTests : public QObject {
    Q_OBJECT

private slots:
    void aSpaceIsMirroredIntoTheWorkspaceSignedInNow_data();
    void aSpaceIsMirroredIntoTheWorkspaceSignedInNow();
    void aPostOfUnknownOutcomeIsLookedForBeforeItIsMadeAgain_data();
    void aPostOfUnknownOutcomeIsLookedForBeforeItIsMadeAgain();
};

void AppModelMirrorTests::aSpaceIsMirroredIntoTheWorkspaceSignedInNow_data()
{
    QTest::addColumn<bool>("reset");
    QTest::addColumn<QStringList>("workspaces");
    QTest::newRow("another workspace") << false << QStringList{secondWorkspace};
    QTest::newRow("another workspace after a reset") << true << QStringList{secondWorkspace};
    QTest::newRow("the same workspace again") << false << QStringList{firstWorkspace};
    QTest::newRow("the same workspace after a reset") << true << QStringList{firstWorkspace};
    QTest::newRow("back to the first workspace") << false << QStringList{secondWorkspace, firstWorkspace};
}

// A space mirrored into one workspace; the user signs out of Slack, or resets everything, and signs
// in to each of `workspaces` in turn, polling once in each: every workspace gets the space's
// messages, each once, in one channel of its own; a return finds the channel it had.
void AppModelMirrorTests::aSpaceIsMirroredIntoTheWorkspaceSignedInNow()
{
    QFETCH(bool, reset);
    QFETCH(QStringList, workspaces);
    MirrorModelFixture fixture;
    QStringList posted{fixture.addMessage()};
    AppModel& model = fixture.make();
    fixture.poll(model);
    QCOMPARE(fixture.posts(firstWorkspace, posted.first()), 1);

    for (const QString& workspace : std::as_const(workspaces)) {
        if (reset) {
            model.resetToDefaults();
        } else {
            model.slack().logout();
        }
        fixture.useWorkspace(workspace);
        fixture.signIn();
        posted.append(fixture.addMessage());
        fixture.poll(model);
        QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
        QCOMPARE(model.slack().account()->teamID, workspace);
        for (const QString& message : std::as_const(posted)) {
            QCOMPARE(fixture.posts(workspace, message), 1);
        }
        QCOMPARE(fixture.channels(workspace), 1);
    }
    QCOMPARE(fixture.posts(firstWorkspace, posted.first()), 1);
}

void AppModelMirrorTests::aPostOfUnknownOutcomeIsLookedForBeforeItIsMadeAgain_data()
{
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<bool>("reachedSlack");
    QTest::addColumn<double>("slackClockOffset");
    const QList<std::tuple<const char*, const char*, bool>> outcomes{
        {"the answer is lost", "lost", true},
        {"the answer is lost, and the channel moved on", "moved on", true},
        {"the program quits before the answer", "quit", true},
        {"its record cannot be written", "unrecorded", true},
        {"the relay answers with a 500", "refused", false},
    };
    const QList<std::pair<const char*, double>> clocks{
        {"clocks agree", 0}, {"this computer two hours ahead of Slack", -7200}};
    for (const auto& [name, outcome, reachedSlack] : outcomes) {
        for (const auto& [clockName, offset] : clocks) {
            QTest::addRow("%s, %s", name, clockName)
                << QString::fromLatin1(outcome) << reachedSlack << offset;
        }
    }
}

// A message is posted, but whether the post reached Slack stays unknown to the program (or the
// relay failed it). Once the fault has passed, the next pass finds the copy through Slack's own
// listing of the channel and records it, or posts the message if it never got there: either way
// it is in the channel once, the space goes on, and the thread's next reply goes under that copy.
// This computer's clock may be hours off Slack's.
void AppModelMirrorTests::aPostOfUnknownOutcomeIsLookedForBeforeItIsMadeAgain()
{
    QFETCH(QString, outcome);
    QFETCH(bool, reachedSlack);
    QFETCH(double, slackClockOffset);
    MirrorModelFixture fixture;
    fixture.slackClock.offset = slackClockOffset;
    const QString first = fixture.addMessage();
    AppModel* model = &fixture.make();
    fixture.poll(*model);
    QCOMPARE(fixture.posts(firstWorkspace, first), 1);

    const QString second = fixture.addMessage();
    const QString post = QStringLiteral("post_message");
    if (outcome == QStringLiteral("refused")) {
        fixture.relay.refusedOperations.insert(post, LoopbackHTTPServer::Reply::text(500, "upstream failed"));
    } else if (outcome == QStringLiteral("unrecorded")) {
        SQLiteDatabase::openFile(fixture.databasePath)
            .execute(
                QStringLiteral("CREATE TRIGGER full_disk BEFORE INSERT ON google_chat_slack_message_mappings "
                               "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
    } else {
        fixture.relay.lostAnswers.insert(post,
            outcome == QStringLiteral("quit") ? LoopbackHTTPServer::Reply::silent()
                                              : LoopbackHTTPServer::Reply::closing());
    }
    if (outcome == QStringLiteral("quit")) {
        model = &fixture.quitDuringAPoll(*model, [&] { return fixture.posts(firstWorkspace, second) == 1; });
    } else {
        fixture.poll(*model);
        QVERIFY(model->inbox().lastError());
    }
    QCOMPARE(fixture.posts(firstWorkspace, second), reachedSlack ? 1 : 0);

    fixture.relay.refusedOperations.clear();
    fixture.relay.lostAnswers.clear();
    if (outcome == QStringLiteral("unrecorded")) {
        SQLiteDatabase::openFile(fixture.databasePath).execute(QStringLiteral("DROP TRIGGER full_disk"));
    }
    if (outcome == QStringLiteral("moved on")) {
        // Others wrote in the channel since, more than a page of Slack's listing holds.
        const FakeMirrorRelay::Message posted = fixture.relay.messages.constLast();
        const qint64 later = posted.ts.section(QLatin1Char('.'), 0, 0).toLongLong() + 1;
        for (int note = 1; note <= 450; ++note) {
            fixture.relay.messages.append(
                {posted.channelID, QStringLiteral("%1.%2").arg(later).arg(note, 6, 10, QLatin1Char('0')),
                    QStringLiteral("a note"), std::nullopt, {}});
        }
    }
    fixture.poll(*model);
    QVERIFY2(!model->inbox().lastError(), qPrintable(model->inbox().lastError().value_or(QString())));
    QCOMPARE(fixture.posts(firstWorkspace, second), 1);
    QCOMPARE(fixture.posts(firstWorkspace, first), 1);

    const QString reply = fixture.addReply(second);
    fixture.poll(*model);
    QVERIFY2(!model->inbox().lastError(), qPrintable(model->inbox().lastError().value_or(QString())));
    QCOMPARE(fixture.posts(firstWorkspace, second), 1);
    QCOMPARE(fixture.posts(firstWorkspace, reply), 1);
    QCOMPARE(fixture.copies(firstWorkspace, reply).first().threadTS,
        std::optional(fixture.copies(firstWorkspace, second).first().ts));
}

QTEST_GUILESS_MAIN(AppModelMirrorTests)
#include "tst_app_model_mirror.moc"
