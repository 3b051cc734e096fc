#include "Model/AppModel.h"
#include "Models/GoogleChatSlackChannelName.h"
#include "Models/GoogleChatSlackMappings.h"

#include "Support/MirrorModelFixture.h"

#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

// The mirror pass through the model, the real clients and the real store against Slack, Google
// Chat and the relay on the loopback: a channel it made but could not record, and what a sign-out
// or a change of the Slack workspace during a pass leaves it to do.
class AppModelMirrorPassTests : public QObject {
    Q_OBJECT

private slots:
    void aChannelMadeButNotRecordedIsTakenUp_data();
    void aChannelMadeButNotRecordedIsTakenUp();
    void aWorkspaceChangeDuringAPassEndsItBeforeItWrites();
    void aSignOutWhileAPostWaitsWritesNothingMore_data();
    void aSignOutWhileAPostWaitsWritesNothingMore();
    void aChannelThatHasTheMirrorsNameIsNamedWithItsCauseAndRemedy_data();
    void aChannelThatHasTheMirrorsNameIsNamedWithItsCauseAndRemedy();
};

void AppModelMirrorPassTests::aChannelMadeButNotRecordedIsTakenUp_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("the answer to its creation is lost") << QStringLiteral("lost");
    QTest::newRow("the program quits before the answer") << QStringLiteral("quit");
    QTest::newRow("its topic is refused once") << QStringLiteral("topic");
    QTest::newRow("the check of the new channel fails once") << QStringLiteral("check");
}

// The first pass makes the space's channel in Slack but ends before it records it. The next pass
// finds that channel through Slack, takes it up (with its topic set, if it never was) and mirrors
// the space into it: one channel, each message once, and the space goes on.
void AppModelMirrorPassTests::aChannelMadeButNotRecordedIsTakenUp()
{
    QFETCH(QString, fault);
    MirrorModelFixture fixture;
    const QString first = fixture.addMessage();
    AppModel* model = &fixture.make();
    const LoopbackHTTPServer::Reply failed = LoopbackHTTPServer::Reply::text(500, "upstream failed");
    if (fault == QStringLiteral("lost")) {
        fixture.relay.lostAnswers.insert(
            QStringLiteral("create_public_channel"), LoopbackHTTPServer::Reply::closing());
    } else if (fault == QStringLiteral("quit")) {
        fixture.relay.lostAnswers.insert(
            QStringLiteral("create_public_channel"), LoopbackHTTPServer::Reply::silent());
    } else if (fault == QStringLiteral("topic")) {
        fixture.relay.refusedOperations.insert(QStringLiteral("set_topic"), failed);
    } else {
        fixture.relay.refusedOperations.insert(QStringLiteral("conversation_info"), failed);
    }
    if (fault == QStringLiteral("quit")) {
        model = &fixture.quitDuringAPoll(*model, [&] { return fixture.channels(firstWorkspace) == 1; });
    } else {
        fixture.poll(*model);
        QVERIFY(model->inbox().lastError());
    }
    QCOMPARE(fixture.channels(firstWorkspace), 1);
    QCOMPARE(fixture.posts(firstWorkspace, first), 0);

    fixture.relay.lostAnswers.clear();
    fixture.relay.refusedOperations.clear();
    const QString second = fixture.addMessage();
    fixture.poll(*model);
    QVERIFY2(!model->inbox().lastError(), qPrintable(model->inbox().lastError().value_or(QString())));
    QCOMPARE(fixture.channels(firstWorkspace), 1);
    const FakeMirrorRelay::Channel channel = fixture.relay.channels.first();
    QCOMPARE(channel.topic, GoogleChatSlackBridgeMapping::marker(supportSpace));
    for (const QString& message : {first, second}) {
        QCOMPARE(fixture.posts(firstWorkspace, message), 1);
        QCOMPARE(fixture.copies(firstWorkspace, message).first().channelID, channel.id);
    }

    const QString third = fixture.addMessage();
    fixture.poll(*model);
    QVERIFY2(!model->inbox().lastError(), qPrintable(model->inbox().lastError().value_or(QString())));
    QCOMPARE(fixture.channels(firstWorkspace), 1);
    for (const QString& message : {first, second, third}) {
        QCOMPARE(fixture.posts(firstWorkspace, message), 1);
    }
}

// A pass begins in one workspace, and while the answer to its first request waits the user signs
// out of Slack and in to another. The pass writes nothing more, in either workspace; the next pass mirrors
// both spaces into the new workspace, each into one channel of its own, each message once.
void AppModelMirrorPassTests::aWorkspaceChangeDuringAPassEndsItBeforeItWrites()
{
    MirrorModelFixture fixture;
    const QString mapped = fixture.addMessage();
    AppModel& model = fixture.make();
    fixture.poll(model);
    QCOMPARE(fixture.posts(firstWorkspace, mapped), 1);

    fixture.spaces.insert(opsSpace, QStringLiteral("Ops"));
    fixture.signIn();
    const QString support = fixture.addMessage();
    const QString ops = fixture.addMessage(opsSpace);
    fixture.holdRelayAnswers();
    const std::shared_ptr<bool> done = fixture.pollInBackground(model);
    QVERIFY(QTest::qWaitFor([&] { return fixture.relayServer.heldRequestCount() == 1; }));
    const qsizetype requestsBefore = fixture.relay.operations().size();
    const int firstWorkspaceChannels = fixture.channels(firstWorkspace);

    model.slack().logout();
    fixture.useWorkspace(secondWorkspace);
    fixture.signIn();
    fixture.answerHeldRelayRequests();
    QVERIFY(QTest::qWaitFor([&] { return *done; }));
    QCOMPARE(fixture.relay.operations().size(), requestsBefore);
    QCOMPARE(fixture.channels(secondWorkspace), 0);
    QCOMPARE(fixture.channels(firstWorkspace), firstWorkspaceChannels);

    fixture.poll(model);
    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
    QCOMPARE(model.slack().account()->teamID, secondWorkspace);
    QCOMPARE(fixture.channels(secondWorkspace), 2);
    for (const QString& message : {mapped, support, ops}) {
        QCOMPARE(fixture.posts(secondWorkspace, message), 1);
    }
    QCOMPARE(fixture.posts(firstWorkspace, support), 0);
    QCOMPARE(fixture.posts(firstWorkspace, ops), 0);
    fixture.poll(model);
    QCOMPARE(fixture.channels(secondWorkspace), 2);
    QCOMPARE(fixture.posts(secondWorkspace, ops), 1);
}

void AppModelMirrorPassTests::aSignOutWhileAPostWaitsWritesNothingMore_data()
{
    QTest::addColumn<bool>("googleChat");
    QTest::newRow("Google Chat") << true;
    QTest::newRow("Slack") << false;
}

// A pass has a post under way, with more to write after it (another post, and a new space's
// channel, topic and post), when the user signs out of Google Chat or of Slack: the pass writes
// nothing after it.
void AppModelMirrorPassTests::aSignOutWhileAPostWaitsWritesNothingMore()
{
    QFETCH(bool, googleChat);
    MirrorModelFixture fixture;
    fixture.addMessage();
    AppModel& model = fixture.make();
    fixture.poll(model);

    fixture.spaces.insert(opsSpace, QStringLiteral("Ops"));
    fixture.signIn();
    fixture.addMessage();
    fixture.addMessage();
    fixture.addMessage(opsSpace);
    fixture.relay.heldOperations.insert(QStringLiteral("post_message"));
    const std::shared_ptr<bool> done = fixture.pollInBackground(model);
    QVERIFY(QTest::qWaitFor([&] { return fixture.relayServer.heldRequestCount() == 1; }));
    const qsizetype requestsBefore = fixture.relay.operations().size();
    const int channelsBefore = fixture.channels(firstWorkspace);

    if (googleChat) {
        model.googleChat().logout();
    } else {
        model.slack().logout();
    }
    fixture.answerHeldRelayRequests();
    QVERIFY(QTest::qWaitFor([&] { return *done; }));
    QCOMPARE(fixture.relay.operations().size(), requestsBefore);
    QCOMPARE(fixture.channels(firstWorkspace), channelsBefore);
}

void AppModelMirrorPassTests::aChannelThatHasTheMirrorsNameIsNamedWithItsCauseAndRemedy_data()
{
    QTest::addColumn<bool>("archived");
    QTest::addColumn<bool>("isPrivate");
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("remedy");
    const QString marker = GoogleChatSlackBridgeMapping::marker(supportSpace);
    const QString rename = QStringLiteral("Rename that channel in Slack to free the name.");
    QTest::newRow("archived") << true << false << marker << QStringLiteral("taken by an archived channel")
                              << QStringLiteral("Unarchive that channel in Slack if the mirror made it, or "
                                                "rename it to free the name.");
    QTest::newRow("private") << false << true << QString()
                             << QStringLiteral("taken by a private channel (or one hidden from you)")
                             << rename;
    QTest::newRow("another's topic")
        << false << false << QStringLiteral("Team chat")
        << QStringLiteral("taken by a channel the mirror did not make (its topic is another's)") << rename;
}

// The workspace has a channel of the name the mirror would give the space's channel, which the
// mirror will not use. Every pass says so in the space's own name: the name that is taken, why the
// mirror will not use that channel, and what the user can do; and nothing is written into it.
void AppModelMirrorPassTests::aChannelThatHasTheMirrorsNameIsNamedWithItsCauseAndRemedy()
{
    QFETCH(bool, archived);
    QFETCH(bool, isPrivate);
    QFETCH(QString, topic);
    QFETCH(QString, cause);
    QFETCH(QString, remedy);
    MirrorModelFixture fixture;
    const QString name
        = GoogleChatSlackChannelName(supportSpace, QStringLiteral("Customer Support")).rawValue();
    fixture.relay.channels.insert(QStringLiteral("C99"),
        FakeMirrorRelay::Channel{
            QStringLiteral("C99"), name, topic, true, isPrivate, archived, firstWorkspace});
    const QString message = fixture.addMessage();
    AppModel& model = fixture.make();
    for (int pass = 0; pass < 2; ++pass) {
        fixture.poll(model);
        const QString error = model.inbox().lastError().value_or(QString());
        QCOMPARE(error,
            QStringLiteral("Customer Support: Not mirrored into Slack: the channel name #") + name
                + QStringLiteral(" is ") + cause + QStringLiteral(", which the mirror does not write into. ")
                + remedy);
        QCOMPARE(fixture.posts(firstWorkspace, message), 0);
        // Only creations, each refused: nothing touched the channel of that name.
        const QStringList writes = fixture.relay.writes();
        QCOMPARE(writes.count(QStringLiteral("create_public_channel")), writes.size());
        QCOMPARE(fixture.relay.channels.size(), 1);
        QCOMPARE(fixture.relay.channels.value(QStringLiteral("C99")).topic, topic);
    }
}

QTEST_GUILESS_MAIN(AppModelMirrorPassTests)
#include "tst_app_model_mirror_passes.moc"
