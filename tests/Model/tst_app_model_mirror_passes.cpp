#include "Model/AppModel.h"
#include "Models/GoogleChatSlackChannelName.h"
#include "Models/GoogleChatSlackMappings.h"
#include "Support/ISO8601.h"

#include "Support/MirrorModelFixture.h"

#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// How the threads of a space reach a pass.
enum class Arrival {
    // One thread a poll.
    oneAPoll,
    // All before the space's first pass.
    beforeTheFirstPass,
    // All between two polls.
    betweenTwoPolls,
    // While Slack is signed out, over polls, and one more when it is back; the first is answered then.
    whileSlackIsSignedOut,
    // The relay refuses posts over a poll; one more comes before it takes them again.
    whilePostsAreRefused,
    // All between two polls, and the program quits once the first has reached Slack; one more comes
    // before the next poll.
    beforeAQuitDuringThePass,
};

// A new thread of someone else's in the Support space, begun a second after the one before, its
// text its id; returns its message's name.
QString begin(MirrorModelFixture& fixture, const QString& id)
{
    fixture.clock.advance(1);
    fixture.google.addThread(supportSpace,
        FakeGoogleChatService::rootMessage(
            supportSpace, id, QStringLiteral("users/1"), ISO8601::string(fixture.clock.now() - 60), id));
    return supportSpace + QStringLiteral("/messages/") + id;
}

// The Google Chat messages whose copies begin Slack threads (are posted into the channel itself),
// in the order they were posted.
QStringList postedRoots(const MirrorModelFixture& fixture)
{
    QStringList roots;
    for (const FakeMirrorRelay::Message& posted : fixture.relay.messages) {
        if (!posted.threadTS) {
            roots.append(posted.metadata.value(QStringLiteral("google_message_id")).toString());
        }
    }
    return roots;
}

} // namespace

Q_DECLARE_METATYPE(Arrival)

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
    void aSpacesThreadsReachSlackInTheOrderTheyBegan_data();
    void aSpacesThreadsReachSlackInTheOrderTheyBegan();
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

void AppModelMirrorPassTests::aSpacesThreadsReachSlackInTheOrderTheyBegan_data()
{
    QTest::addColumn<Arrival>("arrival");
    QTest::newRow("one a poll") << Arrival::oneAPoll;
    QTest::newRow("before the space's first pass") << Arrival::beforeTheFirstPass;
    QTest::newRow("between two polls") << Arrival::betweenTwoPolls;
    QTest::newRow("while Slack is signed out") << Arrival::whileSlackIsSignedOut;
    QTest::newRow("while posts are refused") << Arrival::whilePostsAreRefused;
    QTest::newRow("before a quit during the pass") << Arrival::beforeAQuitDuringThePass;
}

// Every message in Google Chat begins a thread, and their copies in Slack carry no time of their
// own: "the server is down" and, a second later, "it is back up" must reach the channel in that
// order. However the threads reach the mirror (newest first in a space's listing, or read again by
// their names, which say nothing of their time, when they were owed), each is posted once, in the
// order the threads began, and a thread answered later keeps its place.
void AppModelMirrorPassTests::aSpacesThreadsReachSlackInTheOrderTheyBegan()
{
    QFETCH(Arrival, arrival);
    MirrorModelFixture fixture;
    AppModel* model = &fixture.make();
    QStringList roots;
    if (arrival != Arrival::beforeTheFirstPass) {
        roots.append(fixture.addMessage());
        fixture.poll(*model);
        QCOMPARE(postedRoots(fixture), roots);
    }
    // Named against the order they begin in.
    const QStringList ids{QStringLiteral("Z"), QStringLiteral("Y"), QStringLiteral("X")};
    QString answer;
    switch (arrival) {
    case Arrival::oneAPoll:
        for (const QString& id : ids) {
            roots.append(begin(fixture, id));
            fixture.poll(*model);
        }
        break;
    case Arrival::beforeTheFirstPass:
    case Arrival::betweenTwoPolls:
        for (const QString& id : ids) {
            roots.append(begin(fixture, id));
        }
        fixture.poll(*model);
        break;
    case Arrival::whileSlackIsSignedOut:
        model->slack().logout();
        for (const QString& id : ids.first(2)) {
            roots.append(begin(fixture, id));
            fixture.poll(*model);
        }
        roots.append(begin(fixture, ids.last()));
        fixture.clock.advance(1);
        answer = fixture.addReply(roots.at(1));
        fixture.signIn();
        fixture.poll(*model);
        break;
    case Arrival::whilePostsAreRefused:
        fixture.relay.refusedOperations.insert(
            QStringLiteral("post_message"), LoopbackHTTPServer::Reply::text(500, "upstream failed"));
        for (const QString& id : ids.first(2)) {
            roots.append(begin(fixture, id));
        }
        fixture.poll(*model);
        QVERIFY(model->inbox().lastError());
        fixture.relay.refusedOperations.clear();
        roots.append(begin(fixture, ids.last()));
        fixture.poll(*model);
        break;
    case Arrival::beforeAQuitDuringThePass:
        for (const QString& id : ids.first(2)) {
            roots.append(begin(fixture, id));
        }
        model = &fixture.quitDuringAPoll(*model, [&] { return fixture.relay.messages.size() == 2; });
        roots.append(begin(fixture, ids.last()));
        fixture.poll(*model);
        break;
    }
    QVERIFY2(!model->inbox().lastError(), qPrintable(model->inbox().lastError().value_or(QString())));
    QCOMPARE(postedRoots(fixture), roots);
    if (!answer.isEmpty()) {
        QCOMPARE(fixture.posts(firstWorkspace, answer), 1);
        QCOMPARE(fixture.copies(firstWorkspace, answer).first().threadTS,
            std::optional(fixture.copies(firstWorkspace, roots.at(1)).first().ts));
    }
    const qsizetype written = fixture.relay.messages.size();
    fixture.poll(*model);
    QCOMPARE(fixture.relay.messages.size(), written);
}

QTEST_GUILESS_MAIN(AppModelMirrorPassTests)
#include "tst_app_model_mirror_passes.moc"
