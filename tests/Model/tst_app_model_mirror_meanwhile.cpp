#include "Cache/SQLiteDatabase.h"
#include "Model/AppModel.h"
#include "Models/GoogleChatSlackMappings.h"

#include "Support/MirrorModelFixture.h"

#include <QJsonDocument>
#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// Where the mirror pass after a poll waits while the test acts.
enum class Wait {
    // Nowhere: the test acts between two passes.
    none,
    // Slack's account look-up: no poll has looked the account up yet.
    accountLookUp,
    // The renewal of Slack's token, which has five minutes left, too few for a pass.
    tokenRenewal,
    // The relay's look-up of the Support space's channel, before the pass writes into it.
    channelLookUp,
    // The relay's post of the first message the pass writes into the Support space's channel (into
    // any channel while the space has none).
    post,
};

// What polls come while the pass waits, each after a new reply.
enum class Meanwhile {
    aPoll,
    // A poll at the same instant as the one whose pass waits: the clock has not moved on.
    aPollAtTheSameInstant,
    // The same thread read twice.
    twoPolls,
};

// Who replies while the pass waits.
enum class Replier {
    // The viewer, who answers the customer: the thread is no longer open in the inbox.
    theViewer,
    // The customer, and the user dismisses the thread's item in the inbox.
    theCustomerThenADismissal,
};

// What comes after those polls.
enum class Then {
    // Slack, or the relay, answers.
    theAnswer,
    // The program quits, and is started again.
    aQuitAndAStart,
    // The user signs out of Slack and in again.
    aSignOutOfSlackAndIn,
    // Slack answers, and the store refuses to settle threads until after the next pass.
    theAnswerAndAStoreThatCannotSettle,
};

const QString customer = QStringLiteral("users/1");
const QString viewer = QStringLiteral("users/viewer");
const QString post = QStringLiteral("post_message");

QString shownError(const AppModel& model)
{
    return model.inbox().lastError().value_or(QStringLiteral("(none)"));
}

// A Google Chat poll `seconds` after the last, left to run to its end; its mirror pass is left to
// run in the background. Whether the poll ended.
bool pollAfter(MirrorModelFixture& fixture, AppModel& model, double seconds)
{
    fixture.clock.advance(seconds);
    const std::shared_ptr<bool> done
        = runInBackground(model.googleChat().refresh(QStringLiteral("Google Chat poll")));
    return fixture.runUntil([&done] { return *done; }, 10000);
}

// The relay's handler takes the first `operation` request for the channel `channelID` (for any
// channel when it is empty) and holds it until the test answers it.
void holdTheFirst(MirrorModelFixture& fixture, const QString& operation, const QString& channelID)
{
    auto held = std::make_shared<bool>(false);
    fixture.relayServer.setHandler([&fixture, operation, channelID, held](
                                       const LoopbackHTTPServer::Request& request) {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        if (!*held && body.value(QStringLiteral("operation")).toString() == operation
            && (channelID.isEmpty() || body.value(QStringLiteral("channel_id")).toString() == channelID)) {
            *held = true;
            return LoopbackHTTPServer::Reply::held();
        }
        return fixture.relay.handle(request);
    });
}

// The ID of the channel the mirror made for `space`; empty while it made none.
QString channelOf(const MirrorModelFixture& fixture, const QString& space)
{
    for (const FakeMirrorRelay::Channel& channel : fixture.relay.channels) {
        if (channel.topic == GoogleChatSlackBridgeMapping::marker(space)) {
            return channel.id;
        }
    }
    return {};
}

// Makes the pass after the next poll wait at `wait`, on a request that is taken and not answered.
void holdThePassAt(MirrorModelFixture& fixture, AppModel& model, Wait wait)
{
    switch (wait) {
    case Wait::none:
        break;
    case Wait::accountLookUp:
        fixture.slack.heldMethods.insert(QStringLiteral("auth.test"));
        break;
    case Wait::tokenRenewal:
        fixture.runToItsEnd(model.slack().loadAccountIfNeeded());
        fixture.slack.validTokenExpiresAt = fixture.slackClock.now() + 300;
        fixture.slackTokens->token = AuthToken{fixture.slack.validToken, QStringLiteral("refresh-1"),
            QStringLiteral("user"), std::nullopt, fixture.clock.now() + 300, std::nullopt};
        fixture.slack.heldMethods.insert(QStringLiteral("oauth.v2.access"));
        break;
    case Wait::channelLookUp:
        holdTheFirst(fixture, QStringLiteral("conversation_info"), channelOf(fixture, supportSpace));
        break;
    case Wait::post:
        holdTheFirst(fixture, post, channelOf(fixture, supportSpace));
        break;
    }
}

bool waitsForSlack(Wait wait)
{
    return wait == Wait::accountLookUp || wait == Wait::tokenRenewal;
}

// Whether the pass waits where it was made to: its request taken and not answered.
bool passWaits(const MirrorModelFixture& fixture, Wait wait)
{
    const LoopbackHTTPServer& server = waitsForSlack(wait) ? fixture.slackServer : fixture.relayServer;
    return QTest::qWaitFor([&] { return server.heldRequestCount() == 1; });
}

// The request the pass waits on is answered, and the pass goes on.
void answerThePass(MirrorModelFixture& fixture, Wait wait)
{
    fixture.slack.heldMethods.clear();
    LoopbackHTTPServer& server = waitsForSlack(wait) ? fixture.slackServer : fixture.relayServer;
    const qsizetype answered
        = server.answerHeldRequests([&fixture, wait](const LoopbackHTTPServer::Request& request) {
              return waitsForSlack(wait) ? fixture.slack.handle(request) : fixture.relay.handle(request);
          });
    if (answered != 1) {
        qFatal("the pass was not waiting");
    }
    fixture.relayServer.setHandler(
        [&fixture](const LoopbackHTTPServer::Request& request) { return fixture.relay.handle(request); });
    fixture.runWorkToItsEnd();
}

void setSupportMirrored(AppModel& model, bool mirrored)
{
    model.settingsModel().changeSettings([mirrored](UserSettings& settings) {
        for (GoogleChatSpaceSelection& selection : settings.googleChat.spaces) {
            if (selection.space.name == supportSpace) {
                selection.isMirrored = mirrored;
            }
        }
    });
}

// A new thread of the customer's in `space`, begun a second after the one before; returns its
// message's name.
QString beginThread(MirrorModelFixture& fixture, const QString& space)
{
    fixture.clock.advance(1);
    return fixture.addMessage(space, customer);
}

// The Google Chat messages whose copies begin Slack threads in the channel `channelID`, in the order
// they were posted.
QStringList postedRoots(const MirrorModelFixture& fixture, const QString& channelID)
{
    QStringList roots;
    for (const FakeMirrorRelay::Message& posted : fixture.relay.messages) {
        if (!posted.threadTS && posted.channelID == channelID) {
            roots.append(posted.metadata.value(QStringLiteral("google_message_id")).toString());
        }
    }
    return roots;
}

const char* const refusedSettle
    = "CREATE TRIGGER no_settling BEFORE DELETE ON google_chat_slack_owed_threads "
      "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END";

} // namespace

Q_DECLARE_METATYPE(Wait)
Q_DECLARE_METATYPE(Meanwhile)
Q_DECLARE_METATYPE(Replier)
Q_DECLARE_METATYPE(Then)

// The mirror through the model, the real clients and the real store against Slack, Google Chat and
// the relay on the loopback, while a pass waits for Slack or the relay: what a poll reads meanwhile,
// and a space unticked meanwhile.
class AppModelMirrorMeanwhileTests : public QObject {
    Q_OBJECT

private slots:
    void aReplyReadWhileThePassWaitsReachesSlackOnce_data();
    void aReplyReadWhileThePassWaitsReachesSlackOnce();
    void aSpaceUntickedDuringAPassGetsNothingMore_data();
    void aSpaceUntickedDuringAPassGetsNothingMore();

private:
    static AppModel& afterThePolls(MirrorModelFixture& fixture, AppModel& model, Wait wait, Then then);
};

void AppModelMirrorMeanwhileTests::aReplyReadWhileThePassWaitsReachesSlackOnce_data()
{
    QTest::addColumn<Wait>("wait");
    QTest::addColumn<Meanwhile>("meanwhile");
    QTest::addColumn<Then>("then");
    QTest::addColumn<Replier>("replier");
    const QList<std::pair<const char*, Wait>> waits{{"the Slack account look-up", Wait::accountLookUp},
        {"the token renewal", Wait::tokenRenewal}, {"the relay's post", Wait::post}};
    const QList<std::pair<const char*, Meanwhile>> polls{{"a poll", Meanwhile::aPoll},
        {"a poll at the same instant", Meanwhile::aPollAtTheSameInstant}, {"two polls", Meanwhile::twoPolls}};
    for (const auto& [waitName, wait] : waits) {
        for (const auto& [pollName, meanwhile] : polls) {
            QTest::addRow("%s, %s", waitName, pollName)
                << wait << meanwhile << Then::theAnswer << Replier::theViewer;
        }
    }
    QTest::newRow("the Slack account look-up, a poll, the customer's reply dismissed")
        << Wait::accountLookUp << Meanwhile::aPoll << Then::theAnswer << Replier::theCustomerThenADismissal;
    const QList<std::pair<const char*, Then>> thens{{"a quit and a start", Then::aQuitAndAStart},
        {"a sign-out of Slack and in", Then::aSignOutOfSlackAndIn},
        {"a store that cannot settle", Then::theAnswerAndAStoreThatCannotSettle}};
    for (const auto& [thenName, then] : thens) {
        QTest::addRow("the Slack account look-up, a poll, %s", thenName)
            << Wait::accountLookUp << Meanwhile::aPoll << then << Replier::theViewer;
    }
}

// The pass after a poll carries a customer's new thread, and waits (`wait`) before it writes it, or
// while it does; meanwhile `replier` replies, `meanwhile` reads the reply, and the thread is no
// longer open, so that no poll reads it for the inbox again. Whatever `then` comes after, within the
// next pass every message of the thread reaches the workspace once, each reply under the thread's
// first message, without an error, and the pass after writes nothing.
void AppModelMirrorMeanwhileTests::aReplyReadWhileThePassWaitsReachesSlackOnce()
{
    QFETCH(Wait, wait);
    QFETCH(Meanwhile, meanwhile);
    QFETCH(Then, then);
    QFETCH(Replier, replier);
    MirrorModelFixture fixture;
    AppModel* model = &fixture.make();
    const QString root = fixture.addMessage(supportSpace, customer);
    holdThePassAt(fixture, *model, wait);
    QVERIFY(pollAfter(fixture, *model, 300));
    QVERIFY(passWaits(fixture, wait));

    QStringList replies;
    for (int poll = 0; poll < (meanwhile == Meanwhile::twoPolls ? 2 : 1); ++poll) {
        const double seconds = meanwhile == Meanwhile::aPollAtTheSameInstant ? 0 : 300;
        fixture.clock.advance(seconds);
        const Timestamp before = fixture.clock.now();
        replies.append(fixture.addReply(root, replier == Replier::theViewer ? viewer : customer));
        QVERIFY(pollAfter(fixture, *model, 0));
        QCOMPARE(fixture.clock.now(), before);
    }
    if (replier == Replier::theCustomerThenADismissal) {
        const QList<NotificationItem> items = model->inbox().items();
        QCOMPARE(items.size(), 1);
        model->inbox().dismiss(items.first());
    }
    model = &afterThePolls(fixture, *model, wait, then);

    fixture.poll(*model);
    if (then == Then::theAnswerAndAStoreThatCannotSettle) {
        SQLiteDatabase::openFile(fixture.databasePath).execute(QStringLiteral("DROP TRIGGER no_settling"));
    }
    QVERIFY2(!model->inbox().lastError(), qPrintable(shownError(*model)));
    QCOMPARE(fixture.posts(firstWorkspace, root), 1);
    const FakeMirrorRelay::Message rootCopy = fixture.copies(firstWorkspace, root).first();
    for (const QString& reply : std::as_const(replies)) {
        QVERIFY2(fixture.posts(firstWorkspace, reply) == 1, qPrintable(reply));
        QCOMPARE(fixture.copies(firstWorkspace, reply).first().threadTS, std::optional(rootCopy.ts));
    }
    const qsizetype written = fixture.relay.messages.size();
    fixture.poll(*model);
    QVERIFY2(!model->inbox().lastError(), qPrintable(shownError(*model)));
    QCOMPARE(fixture.relay.messages.size(), written);
}

// The steps of `then`, which the polls during the pass's wait came before; the model that goes on.
AppModel& AppModelMirrorMeanwhileTests::afterThePolls(
    MirrorModelFixture& fixture, AppModel& model, Wait wait, Then then)
{
    switch (then) {
    case Then::theAnswer:
        answerThePass(fixture, wait);
        return model;
    case Then::theAnswerAndAStoreThatCannotSettle:
        SQLiteDatabase::openFile(fixture.databasePath).execute(QString::fromLatin1(refusedSettle));
        answerThePass(fixture, wait);
        return model;
    case Then::aQuitAndAStart:
        fixture.shutDown();
        fixture.slack.heldMethods.clear();
        return fixture.make();
    case Then::aSignOutOfSlackAndIn:
        model.slack().logout();
        fixture.slack.heldMethods.clear();
        fixture.signIn();
        return model;
    }
    return model;
}

void AppModelMirrorMeanwhileTests::aSpaceUntickedDuringAPassGetsNothingMore_data()
{
    QTest::addColumn<Wait>("wait");
    QTest::newRow("between two passes") << Wait::none;
    QTest::newRow("while the pass waits for Slack's account look-up") << Wait::accountLookUp;
    QTest::newRow("while the pass waits for the token renewal") << Wait::tokenRenewal;
    QTest::newRow("while the relay looks up the space's channel") << Wait::channelLookUp;
    QTest::newRow("while the relay posts the space's first thread") << Wait::post;
}

// Support and Ops are mirrored, and each has three new threads; the user unticks "Mirror" on Support
// while the pass that is to write them waits (`wait`). Support gets nothing more than the thread
// the pass was writing, while Ops gets all of its threads; nor does the next poll's pass write into
// Support. Once the user ticks it again, the next pass writes what was left into Support, each
// message once and in the order the threads began; and the pass after writes nothing.
void AppModelMirrorMeanwhileTests::aSpaceUntickedDuringAPassGetsNothingMore()
{
    QFETCH(Wait, wait);
    MirrorModelFixture fixture;
    fixture.spaces.insert(opsSpace, QStringLiteral("Ops"));
    fixture.signIn();
    AppModel* model = &fixture.make();
    // The viewer's own, which no later poll reads again.
    fixture.addMessage(supportSpace, viewer);
    fixture.addMessage(opsSpace, viewer);
    fixture.poll(*model);
    const QString support = channelOf(fixture, supportSpace);
    const QString ops = channelOf(fixture, opsSpace);
    QCOMPARE(postedRoots(fixture, support).size(), 1);
    if (wait == Wait::accountLookUp) {
        // Started again, the program has not looked up Slack's account yet.
        model = &fixture.make();
    }

    QStringList supportRoots = postedRoots(fixture, support);
    QStringList opsRoots = postedRoots(fixture, ops);
    QStringList newSupportRoots;
    for (int thread = 0; thread < 3; ++thread) {
        newSupportRoots.append(beginThread(fixture, supportSpace));
        opsRoots.append(beginThread(fixture, opsSpace));
    }
    holdThePassAt(fixture, *model, wait);
    if (wait == Wait::none) {
        setSupportMirrored(*model, false);
        fixture.poll(*model);
    } else {
        QVERIFY(pollAfter(fixture, *model, 300));
        QVERIFY(passWaits(fixture, wait));
        setSupportMirrored(*model, false);
        answerThePass(fixture, wait);
    }
    if (wait == Wait::channelLookUp || wait == Wait::post) {
        // The thread the pass was writing is written whole.
        supportRoots.append(newSupportRoots.takeFirst());
    }
    QCOMPARE(postedRoots(fixture, support), supportRoots);
    QCOMPARE(postedRoots(fixture, ops), opsRoots);
    fixture.poll(*model);
    QCOMPARE(postedRoots(fixture, support), supportRoots);

    setSupportMirrored(*model, true);
    fixture.poll(*model);
    QVERIFY2(!model->inbox().lastError(), qPrintable(shownError(*model)));
    QCOMPARE(postedRoots(fixture, support), supportRoots + newSupportRoots);
    QCOMPARE(postedRoots(fixture, ops), opsRoots);
    const qsizetype written = fixture.relay.messages.size();
    fixture.poll(*model);
    QCOMPARE(fixture.relay.messages.size(), written);
}

QTEST_GUILESS_MAIN(AppModelMirrorMeanwhileTests)
#include "tst_app_model_mirror_meanwhile.moc"
