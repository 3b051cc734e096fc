#include "Cache/SQLiteDatabase.h"
#include "Cache/SQLiteNotificationStore.h"
#include "Model/AppModel.h"
#include "Support/ISO8601.h"

#include "Support/AppModelFixture.h"
#include "Support/FakeMirrorRelay.h"
#include "Support/FakeSlackWebAPI.h"
#include "Support/GoogleChatTestSupport.h"
#include "Support/LoopbackHTTPServer.h"

#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

const QString supportSpace = QStringLiteral("spaces/SUPPORT");
const QString firstWorkspace = QStringLiteral("T1");
const QString secondWorkspace = QStringLiteral("T2");

// The model over the real store and clients, with Slack, Google Chat and the mirror relay on the
// loopback: signed in to both, the one space monitored is mirrored into the Slack workspace
// signed in.
struct MirrorModelFixture : AppModelFixture {
    LoopbackHTTPServer slackServer;
    FakeSlackWebAPI slack;
    LoopbackHTTPServer googleServer;
    FakeGoogleChatService google;
    LoopbackHTTPServer relayServer;
    FakeMirrorRelay relay;
    int messages = 0;

    MirrorModelFixture()
    {
        if (!slackServer.start() || !googleServer.start() || !relayServer.start()) {
            qFatal("a loopback server did not start");
        }
        slackServer.setHandler(
            [this](const LoopbackHTTPServer::Request& request) { return slack.handle(request); });
        google.serve(googleServer);
        serveRelay();
        endpoints.slack = slackServer.baseURL();
        const QUrl googleBase = googleServer.baseURL();
        endpoints.googleChat = {googleBase, googleBase, googleBase, googleBase};
        endpoints.mirrorRelay = relayServer.url(QStringLiteral("/v1/slack-mirror"));
        google.viewerBySpace.insert(supportSpace, QStringLiteral("users/viewer"));
        useWorkspace(firstWorkspace);
        signIn();
    }

    void serveRelay()
    {
        relayServer.setHandler(
            [this](const LoopbackHTTPServer::Request& request) { return relay.handle(request); });
    }

    // Slack and the relay sign the Slack token in to `workspace`, each workspace with a token of its
    // own.
    void useWorkspace(const QString& workspace)
    {
        slack.validToken = QStringLiteral("xoxp-") + workspace;
        slack.teamID = workspace;
        relay.validToken = slack.validToken;
        relay.workspaceID = workspace;
    }

    // Signed in to both services with the space mirrored (again, after a sign-out or a reset).
    void signIn()
    {
        slackTokens->token = token(slack.validToken);
        googleChatTokens->token = token(QStringLiteral("ya29.google"));
        UserSettings settings;
        settings.googleChat.spaces
            = {GoogleChatSpaceSelection{GoogleChatSpace{supportSpace, QStringLiteral("Customer Support"),
                                            QStringLiteral("SPACE"), true, std::nullopt},
                true, true}};
        if (model) {
            model->settingsModel().changeSettings(
                [&settings](UserSettings& current) { current.googleChat = settings.googleChat; });
        } else {
            saveSettings(settings);
        }
    }

    // A new thread in the space a minute ago; returns its message's name.
    QString addMessage()
    {
        const QString id = QStringLiteral("M%1").arg(++messages);
        google.addThread(supportSpace,
            FakeGoogleChatService::rootMessage(supportSpace, id, QStringLiteral("users/1"),
                ISO8601::string(clock.now() - 60), QStringLiteral("message ") + id));
        return supportSpace + QStringLiteral("/messages/") + id;
    }

    // A Google Chat poll, and with it a mirror pass into the workspace Slack is signed in to.
    void poll(AppModel& model)
    {
        clock.advance(300);
        awaitTask(model.slack().loadAccountIfNeeded());
        awaitTask(model.googleChat().refresh(QStringLiteral("Google Chat poll")));
    }

    // How often the message named `message` was posted into `workspace`.
    int posts(const QString& workspace, const QString& message) const
    {
        int count = 0;
        for (const FakeMirrorRelay::Message& posted : relay.messages) {
            if (relay.channels.value(posted.channelID).workspaceID == workspace
                && posted.metadata.value(QStringLiteral("google_message_id")).toString() == message) {
                ++count;
            }
        }
        return count;
    }

    int channels(const QString& workspace) const
    {
        int count = 0;
        for (const FakeMirrorRelay::Channel& channel : relay.channels) {
            count += channel.workspaceID == workspace ? 1 : 0;
        }
        return count;
    }
};

} // namespace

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
    QTest::newRow("the answer is lost") << QStringLiteral("lost") << true;
    QTest::newRow("the answer is lost, and the channel moved on") << QStringLiteral("moved on") << true;
    QTest::newRow("the program quits before the answer") << QStringLiteral("quit") << true;
    QTest::newRow("its record cannot be written") << QStringLiteral("unrecorded") << true;
    QTest::newRow("the relay refuses it") << QStringLiteral("refused") << false;
}

// A message is posted, but whether the post reached Slack stays unknown to the program (or it was
// refused). Once the fault has passed, the next pass finds the copy in the channel and records it,
// or posts the message if it never got there: either way it is in the channel once.
void AppModelMirrorTests::aPostOfUnknownOutcomeIsLookedForBeforeItIsMadeAgain()
{
    QFETCH(QString, outcome);
    QFETCH(bool, reachedSlack);
    MirrorModelFixture fixture;
    fixture.relay.clock = &fixture.clock;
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
        fixture.clock.advance(300);
        const std::shared_ptr<bool> done
            = runInBackground(model->googleChat().refresh(QStringLiteral("Google Chat poll")));
        QVERIFY(QTest::qWaitFor([&] { return fixture.posts(firstWorkspace, second) == 1; }));
        fixture.shutDown();
        QVERIFY(*done);
        model = &fixture.make();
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
        // Others wrote in the channel since, and its history comes a message a page.
        const FakeMirrorRelay::Message posted = fixture.relay.messages.constLast();
        for (int note = 1; note <= 3; ++note) {
            fixture.relay.messages.append({posted.channelID,
                posted.ts.section(QLatin1Char('.'), 0, 0) + QStringLiteral(".99999%1").arg(note),
                QStringLiteral("a note"), std::nullopt, {}});
        }
        fixture.relay.historyPageSize = 1;
    }
    fixture.poll(*model);
    QVERIFY2(!model->inbox().lastError(), qPrintable(model->inbox().lastError().value_or(QString())));
    QCOMPARE(fixture.posts(firstWorkspace, second), 1);
    QCOMPARE(fixture.posts(firstWorkspace, first), 1);
    fixture.poll(*model);
    QCOMPARE(fixture.posts(firstWorkspace, second), 1);
}

QTEST_GUILESS_MAIN(AppModelMirrorTests)
#include "tst_app_model_mirror.moc"
