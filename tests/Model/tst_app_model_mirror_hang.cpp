#include "Cache/SQLiteDatabase.h"
#include "Model/AppModel.h"

#include "Support/MirrorModelFixture.h"
#include "Views/InboxRules.h"
#include "Views/ModelWork.h"

#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// What the mirror asks of Slack before it writes.
enum class SlackStep {
    // Which workspace the sign-in writes into: no poll has looked the Slack account up yet.
    accountLookUp,
    // A new token: the one stored has five minutes left, too few for a pass.
    tokenRenewal,
};

// How Slack meets that request.
enum class SlackFault {
    // Takes it and does not answer until it comes back.
    takesItAndWaits,
    // Takes it and never answers; the program quits meanwhile.
    takesItAndWaitsThenAQuit,
    // Refuses the connection.
    refusesTheConnection,
    // Answers 500.
    answers500,
};

const QString viewer = QStringLiteral("users/viewer");

QString shownError(const AppModel& model)
{
    return model.inbox().lastError().value_or(QStringLiteral("(none)"));
}

// A Google Chat poll five minutes after the last, left to run, the present moving past every wait
// met meanwhile: whether it ended within ten seconds, well within the minute Slack's requests may
// take before they time out. The mirror pass that follows is left to run.
bool pollEnds(MirrorModelFixture& fixture, AppModel& model)
{
    fixture.clock.advance(300);
    const std::shared_ptr<bool> done
        = runInBackground(model.googleChat().refresh(QStringLiteral("Google Chat poll")));
    return fixture.runUntil([&done] { return *done; }, 10000);
}

// The inbox items of the message named `message`, by the text `addMessage` gave it.
QList<NotificationItem> itemsOf(const AppModel& model, const QString& message)
{
    const QString text = QStringLiteral("message ") + message.section(QLatin1Char('/'), 3);
    QList<NotificationItem> found;
    for (const NotificationItem& item : model.inbox().items()) {
        if (item.title.contains(text)) {
            found.append(item);
        }
    }
    return found;
}

// The message named `message` is in the inbox once, and was announced once.
bool storedAndAnnounced(const MirrorModelFixture& fixture, const AppModel& model, const QString& message)
{
    const QList<NotificationItem> items = itemsOf(model, message);
    return items.size() == 1 && fixture.notifications.announcedCount(items.first().id) == 1;
}

qsizetype slackRequests(const MirrorModelFixture& fixture, const QString& method)
{
    qsizetype count = 0;
    for (const LoopbackHTTPServer::Request& request : fixture.slackServer.requests()) {
        count += FakeSlackWebAPI::method(request) == method ? 1 : 0;
    }
    return count;
}

} // namespace

Q_DECLARE_METATYPE(SlackStep)
Q_DECLARE_METATYPE(SlackFault)

// A Slack that does not answer holds up nothing of Google Chat: through the model, the real clients
// and the real store against Slack, Google Chat and the relay on the loopback, with no Slack channel
// watched, so that nothing but the mirror talks to Slack.
class AppModelMirrorHangTests : public QObject {
    Q_OBJECT

private slots:
    void googleChatItemsDoNotWaitForSlack_data();
    void googleChatItemsDoNotWaitForSlack();
    void aSlackThatDoesNotAnswerHoldsUpNoGoogleChatPoll_data();
    void aSlackThatDoesNotAnswerHoldsUpNoGoogleChatPoll();
    void aSignOutEndsAPassWaitingOnSlack_data();
    void aSignOutEndsAPassWaitingOnSlack();
    void whatAPollReadWhileAPassWroteTheThreadIsWrittenToo();
    void aStoreThatCannotOweWhatWasReadFailsThePoll();
};

void AppModelMirrorHangTests::googleChatItemsDoNotWaitForSlack_data()
{
    QTest::addColumn<SlackStep>("step");
    QTest::addColumn<SlackFault>("fault");
    const QList<std::pair<const char*, SlackStep>> steps{
        {"the account look-up", SlackStep::accountLookUp}, {"the token renewal", SlackStep::tokenRenewal}};
    const QList<std::pair<const char*, SlackFault>> faults{
        {"Slack takes %s and does not answer", SlackFault::takesItAndWaits},
        {"Slack takes %s and never answers, and the program quits", SlackFault::takesItAndWaitsThenAQuit},
        {"Slack refuses the connection of %s", SlackFault::refusesTheConnection},
        {"Slack answers %s with 500", SlackFault::answers500},
    };
    for (const auto& [faultName, fault] : faults) {
        for (const auto& [stepName, step] : steps) {
            // A renewal runs to its end whoever waits for it (given up, the new refresh token Slack
            // handed out would be lost), and a quit waits for it.
            if (fault != SlackFault::takesItAndWaitsThenAQuit || step != SlackStep::tokenRenewal) {
                QTest::addRow(faultName, stepName) << step << fault;
            }
        }
    }
}

// Before it writes, the mirror asks Slack `step`, which Slack meets with `fault`. Two Google Chat
// polls meanwhile each store and announce a customer's new thread at once, and read the viewer's own
// new thread for the mirror; while Slack does not answer, the one pass under way is all that asks it
// anything. Once Slack is back (or the program is started again), both polls' threads reach the
// workspace, each message once, and the error line clears.
void AppModelMirrorHangTests::googleChatItemsDoNotWaitForSlack()
{
    QFETCH(SlackStep, step);
    QFETCH(SlackFault, fault);
    MirrorModelFixture fixture;
    AppModel* model = &fixture.make();
    const QString method
        = step == SlackStep::accountLookUp ? QStringLiteral("auth.test") : QStringLiteral("oauth.v2.access");
    if (step == SlackStep::tokenRenewal) {
        fixture.runToItsEnd(model->slack().loadAccountIfNeeded());
        QVERIFY(model->slack().account());
        fixture.slack.validTokenExpiresAt = fixture.slackClock.now() + 300;
        fixture.slackTokens->token = AuthToken{fixture.slack.validToken, QStringLiteral("refresh-1"),
            QStringLiteral("user"), std::nullopt, fixture.clock.now() + 300, std::nullopt};
    }
    const bool waits = fault == SlackFault::takesItAndWaits || fault == SlackFault::takesItAndWaitsThenAQuit;
    bool slackDown = true;
    fixture.slackServer.setHandler([&](const LoopbackHTTPServer::Request& request) {
        if (!slackDown || FakeSlackWebAPI::method(request) != method) {
            return fixture.slack.handle(request);
        }
        switch (fault) {
        case SlackFault::takesItAndWaits:
            return LoopbackHTTPServer::Reply::held();
        case SlackFault::takesItAndWaitsThenAQuit:
            return LoopbackHTTPServer::Reply::silent();
        case SlackFault::refusesTheConnection:
        case SlackFault::answers500:
            break;
        }
        return LoopbackHTTPServer::Reply::text(500, "upstream failed");
    });
    if (fault == SlackFault::refusesTheConnection) {
        fixture.slackServer.stopListening();
    }

    QStringList customers;
    QStringList own;
    for (int poll = 0; poll < 2; ++poll) {
        customers.append(fixture.addMessage());
        own.append(fixture.addMessage(supportSpace, viewer));
        QVERIFY2(pollEnds(fixture, *model), qPrintable(QStringLiteral("poll %1").arg(poll)));
        QVERIFY2(storedAndAnnounced(fixture, *model, customers.last()), qPrintable(customers.last()));
        if (waits) {
            // The pass under way waits on its one request; the second poll began no other.
            QVERIFY(QTest::qWaitFor([&] { return slackRequests(fixture, method) == 1; }));
            QVERIFY(model->tasks().runningTaskCount() > 0);
        } else {
            fixture.runWorkToItsEnd();
            QVERIFY2(shownError(*model).startsWith(QStringLiteral("Google Chat mirroring waits for Slack: ")),
                qPrintable(shownError(*model)));
        }
    }
    QCOMPARE(fixture.relay.messages.size(), 0);

    slackDown = false;
    switch (fault) {
    case SlackFault::takesItAndWaits:
        QCOMPARE(fixture.slackServer.answerHeldRequests([&](const LoopbackHTTPServer::Request& request) {
            return fixture.slack.handle(request);
        }),
            1);
        // The pass goes on with what the first poll read.
        fixture.runWorkToItsEnd();
        break;
    case SlackFault::takesItAndWaitsThenAQuit: {
        // The quit does not wait for Slack's answer.
        const std::shared_ptr<bool> quit = runInBackground(model->shutdown());
        QVERIFY(QTest::qWaitFor([&] { return *quit; }, 10000));
        fixture.shutDown();
        model = &fixture.make();
        break;
    }
    case SlackFault::refusesTheConnection:
        QVERIFY(fixture.slackServer.listenAgain());
        break;
    case SlackFault::answers500:
        break;
    }
    fixture.poll(*model);
    QVERIFY2(!model->inbox().lastError(), qPrintable(shownError(*model)));
    QCOMPARE(model->slack().mirrorWait(), std::nullopt);
    const QStringList messages = customers + own;
    for (const QString& message : messages) {
        QVERIFY2(fixture.posts(firstWorkspace, message) == 1, qPrintable(message));
    }
    fixture.poll(*model);
    QCOMPARE(fixture.relay.messages.size(), messages.size());
}

void AppModelMirrorHangTests::aSlackThatDoesNotAnswerHoldsUpNoGoogleChatPoll_data()
{
    // Where Google Chat's poll comes: "start-up", with Slack's account not looked up yet, or
    // "refresh", the inbox's Refresh with a Slack channel watched, whose poll Slack takes and does not
    // answer, or "customers refresh", the customers pane's Refresh of the same.
    QTest::addColumn<QString>("when");
    QTest::newRow("the program starts") << QStringLiteral("start-up");
    QTest::newRow("the user refreshes") << QStringLiteral("refresh");
    QTest::newRow("the user refreshes the customers pane") << QStringLiteral("customers refresh");
}

// Slack takes every request and does not answer: a customer's new thread in Google Chat is stored
// and announced by the start-up's Google Chat poll, or by the Refresh's, at once. No time passes
// meanwhile, so neither a loop's next poll nor a time-out of Slack's requests plays a part.
void AppModelMirrorHangTests::aSlackThatDoesNotAnswerHoldsUpNoGoogleChatPoll()
{
    QFETCH(QString, when);
    MirrorModelFixture fixture;
    const bool atStartUp = when == QLatin1String("start-up");
    if (!atStartUp) {
        fixture.slack.teamID = firstWorkspace;
    }
    AppModel& model = fixture.make();
    if (!atStartUp) {
        awaitTask(model.slack().loadAccountIfNeeded());
        model.settingsModel().changeSettings([](UserSettings& settings) {
            settings.slack.channels = {SlackChannelSelection{
                SlackChannel{QStringLiteral("C1"), QStringLiteral("support"), false, false}, true,
                SlackChannelMode::customerChannel}};
        });
    }
    fixture.slackServer.setHandler(
        [](const LoopbackHTTPServer::Request&) { return LoopbackHTTPServer::Reply::silent(); });
    const QString customer = fixture.addMessage();
    const Timestamp before = fixture.clock.now();
    const qsizetype askedBefore = fixture.slackServer.requests().size();
    std::shared_ptr<bool> refreshed;
    if (atStartUp) {
        model.start();
    } else if (when == QLatin1String("refresh")) {
        refreshed = runInBackground(model.refreshAll(QStringLiteral("Manual refresh")));
    } else {
        startPaneRefresh(model, MainPane::customers);
    }
    QVERIFY2(QTest::qWaitFor([&] { return storedAndAnnounced(fixture, model, customer); }, 10000),
        qPrintable(shownError(model)));
    QCOMPARE(fixture.clock.now(), before);
    // Slack was asked, and has not answered.
    QVERIFY(fixture.slackServer.requests().size() > askedBefore);
    if (refreshed) {
        QVERIFY(!*refreshed);
    }
}

void AppModelMirrorHangTests::aSignOutEndsAPassWaitingOnSlack_data()
{
    QTest::addColumn<bool>("googleChat");
    QTest::newRow("a sign-out of Slack") << false;
    QTest::newRow("a sign-out of Google Chat") << true;
}

// The pass after a poll waits on a Slack that took its account look-up and does not answer, when the
// user signs out of Slack or of Google Chat and in again: the pass ends there, and the next poll's
// pass writes what the first poll read, each message once, without waiting for the first pass's
// request to time out.
void AppModelMirrorHangTests::aSignOutEndsAPassWaitingOnSlack()
{
    QFETCH(bool, googleChat);
    MirrorModelFixture fixture;
    AppModel& model = fixture.make();
    fixture.slack.heldMethods.insert(QStringLiteral("auth.test"));
    const QString customer = fixture.addMessage();
    const QString own = fixture.addMessage(supportSpace, viewer);
    QVERIFY(pollEnds(fixture, model));
    QVERIFY(storedAndAnnounced(fixture, model, customer));
    QVERIFY(QTest::qWaitFor([&] { return fixture.slackServer.heldRequestCount() == 1; }));

    if (googleChat) {
        model.googleChat().logout();
    } else {
        model.slack().logout();
    }
    fixture.slack.heldMethods.clear();
    fixture.signIn();
    fixture.poll(model);
    QVERIFY2(!model.inbox().lastError(), qPrintable(shownError(model)));
    QCOMPARE(fixture.posts(firstWorkspace, customer), 1);
    QCOMPARE(fixture.posts(firstWorkspace, own), 1);
    // The request the ended pass made has nobody waiting for it any more.
    QCOMPARE(fixture.slackServer.answerHeldRequests(
                 [&](const LoopbackHTTPServer::Request& request) { return fixture.slack.handle(request); }),
        0);
    fixture.poll(model);
    QCOMPARE(fixture.relay.messages.size(), 2);
}

// The pass after a poll is writing the viewer's new thread, its post waiting for the relay's answer,
// when the viewer replies in the thread and the next poll reads it again. That poll ends without
// waiting for the pass; the pass writes what it had, and the poll after it writes the reply once,
// under the thread's first message.
void AppModelMirrorHangTests::whatAPollReadWhileAPassWroteTheThreadIsWrittenToo()
{
    MirrorModelFixture fixture;
    AppModel& model = fixture.make();
    const QString root = fixture.addMessage(supportSpace, viewer);
    fixture.relay.heldOperations.insert(QStringLiteral("post_message"));
    QVERIFY(pollEnds(fixture, model));
    QVERIFY(QTest::qWaitFor([&] { return fixture.relayServer.heldRequestCount() == 1; }));

    const QString reply = fixture.addReply(root, viewer);
    QVERIFY(pollEnds(fixture, model));
    fixture.answerHeldRelayRequests();
    fixture.runWorkToItsEnd();
    QCOMPARE(fixture.posts(firstWorkspace, root), 1);

    fixture.poll(model);
    QVERIFY2(!model.inbox().lastError(), qPrintable(shownError(model)));
    QCOMPARE(fixture.posts(firstWorkspace, root), 1);
    QCOMPARE(fixture.posts(firstWorkspace, reply), 1);
    QCOMPARE(fixture.copies(firstWorkspace, reply).first().threadTS,
        std::optional(fixture.copies(firstWorkspace, root).first().ts));
}

// The store refuses to keep what a poll read for the mirror: the poll fails before it stores or
// announces anything, and no pass begins. Once the store takes it again, the next poll stores the
// thread and its pass writes it once.
void AppModelMirrorHangTests::aStoreThatCannotOweWhatWasReadFailsThePoll()
{
    MirrorModelFixture fixture;
    AppModel& model = fixture.make();
    SQLiteDatabase::openFile(fixture.databasePath)
        .execute(QStringLiteral("CREATE TRIGGER full_disk BEFORE INSERT ON google_chat_slack_owed_threads "
                                "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
    const QString customer = fixture.addMessage();
    fixture.poll(model);
    QCOMPARE(model.googleChat().lastBackfillStatus(), QStringLiteral("Google Chat poll failed"));
    QVERIFY2(shownError(model).contains(QStringLiteral("database or disk is full")),
        qPrintable(shownError(model)));
    QVERIFY(itemsOf(model, customer).isEmpty());
    QVERIFY(fixture.relayServer.requests().isEmpty());

    SQLiteDatabase::openFile(fixture.databasePath).execute(QStringLiteral("DROP TRIGGER full_disk"));
    fixture.poll(model);
    QVERIFY2(!model.inbox().lastError(), qPrintable(shownError(model)));
    QVERIFY(storedAndAnnounced(fixture, model, customer));
    QCOMPARE(fixture.posts(firstWorkspace, customer), 1);
}

QTEST_GUILESS_MAIN(AppModelMirrorHangTests)
#include "tst_app_model_mirror_hang.moc"
