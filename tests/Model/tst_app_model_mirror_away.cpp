#include "Model/AppModel.h"

#include "Support/MirrorModelFixture.h"

#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// What keeps the mirror from writing for a while.
enum class Away {
    // Slack is signed out, and a Google Chat poll comes before it is signed in again.
    signedOut,
    // Signed out and straight back in before Google Chat's next poll.
    signedOutAndBackBeforeAPoll,
    // The program starts before the network is up: Slack does not answer the start's look-up of its
    // account, nor the first Google Chat poll's.
    startedOffline,
};

// What happens in the space while its mirroring is unticked.
enum class Meanwhile {
    // A thread begins and is answered.
    threadBegun,
    // A thread mirrored before is answered.
    threadAnswered,
    // A thread the mirror owed when it was unticked (its post was refused); nothing more comes.
    threadOwed,
    // Nothing happens in the space.
    nothing,
};

} // namespace

Q_DECLARE_METATYPE(Away)
Q_DECLARE_METATYPE(Meanwhile)

// What happened in Google Chat while the mirror could not write, or while a space's mirroring was
// unticked, reaches Slack once it can: through the model, the real clients and the real store against
// Slack, Google Chat and the relay on the loopback, with no Slack channel watched, so that nothing
// but the mirror talks to Slack.
class AppModelMirrorAwayTests : public QObject {
    Q_OBJECT

private slots:
    void whatWasReadWhileSlackCouldNotBeWrittenReachesIt_data();
    void whatWasReadWhileSlackCouldNotBeWrittenReachesIt();
    void aSpaceMirroredAgainGetsWhatCameMeanwhile_data();
    void aSpaceMirroredAgainGetsWhatCameMeanwhile();
    void theMirrorKeepsTheSlackTokenFresh_data();
    void theMirrorKeepsTheSlackTokenFresh();
};

namespace {

// A Google Chat poll, and after it the mirror pass, five minutes after the last, without anything
// else asking Slack who is signed in.
void pollGoogleChat(MirrorModelFixture& fixture, AppModel& model)
{
    fixture.clock.advance(300);
    fixture.runToItsEnd(model.googleChat().refresh(QStringLiteral("Google Chat poll")));
    fixture.runWorkToItsEnd();
}

const QString viewer = QStringLiteral("users/viewer");

QString shownError(const AppModel& model)
{
    return model.inbox().lastError().value_or(QStringLiteral("(none)"));
}

// The messages of `threads` (each a root and its replies, by name) are in the workspace once each,
// every reply under its root's copy, and each thread's messages posted in order.
void verifyMirrored(const MirrorModelFixture& fixture, const QList<QStringList>& threads)
{
    const auto postedAt = [&](const QString& message) {
        for (qsizetype index = 0; index < fixture.relay.messages.size(); ++index) {
            if (fixture.relay.messages.at(index)
                    .metadata.value(QStringLiteral("google_message_id"))
                    .toString()
                == message) {
                return index;
            }
        }
        return qsizetype(-1);
    };
    for (const QStringList& thread : threads) {
        for (const QString& message : thread) {
            QVERIFY2(fixture.posts(firstWorkspace, message) == 1, qPrintable(message));
        }
        const FakeMirrorRelay::Message root = fixture.copies(firstWorkspace, thread.first()).first();
        QCOMPARE(root.threadTS, std::nullopt);
        for (qsizetype index = 1; index < thread.size(); ++index) {
            QCOMPARE(
                fixture.copies(firstWorkspace, thread.at(index)).first().threadTS, std::optional(root.ts));
            QVERIFY(postedAt(thread.at(index - 1)) < postedAt(thread.at(index)));
        }
    }
}

} // namespace

void AppModelMirrorAwayTests::whatWasReadWhileSlackCouldNotBeWrittenReachesIt_data()
{
    QTest::addColumn<Away>("away");
    QTest::newRow("signed out of Slack over a poll") << Away::signedOut;
    QTest::newRow("signed out of Slack and straight back in") << Away::signedOutAndBackBeforeAPoll;
    QTest::newRow("started before the network was up") << Away::startedOffline;
}

// A thread of a root and a reply comes while the mirror cannot write; the polls meanwhile say that
// mirroring waits for Slack, and a second reply comes. Once Slack can be written again, the next
// poll writes every message once, in its thread and in order, and the error line clears.
void AppModelMirrorAwayTests::whatWasReadWhileSlackCouldNotBeWrittenReachesIt()
{
    QFETCH(Away, away);
    MirrorModelFixture fixture;
    bool slackDown = away == Away::startedOffline;
    fixture.slackServer.setHandler([&](const LoopbackHTTPServer::Request& request) {
        return slackDown ? LoopbackHTTPServer::Reply::closing() : fixture.slack.handle(request);
    });
    const QString warmUp = fixture.addMessage();
    AppModel& model = fixture.make();
    // The start looks the Slack account up.
    fixture.runToItsEnd(model.slack().loadAccountIfNeeded());
    if (away == Away::startedOffline) {
        QVERIFY(!model.slack().account());
    } else {
        pollGoogleChat(fixture, model);
        QCOMPARE(fixture.posts(firstWorkspace, warmUp), 1);
        model.slack().logout();
    }
    // A sign-in looks the account up, as Slack's sign-in does.
    const auto signInAgain = [&] {
        fixture.signIn();
        awaitTask(model.slack().loadAccountIfNeeded());
        QCOMPARE(model.slack().account()->teamID, firstWorkspace);
    };
    if (away == Away::signedOutAndBackBeforeAPoll) {
        signInAgain();
    }

    // The viewer answers: the thread holds no open item that would have it read again.
    const QString root = fixture.addMessage();
    const QString reply = fixture.addReply(root, viewer);
    pollGoogleChat(fixture, model);
    const QString later = fixture.addReply(root, viewer);
    pollGoogleChat(fixture, model);
    if (away != Away::signedOutAndBackBeforeAPoll) {
        QCOMPARE(fixture.posts(firstWorkspace, root), 0);
        const QString waits = away == Away::signedOut
            ? QStringLiteral("Google Chat mirroring is paused until you sign in to Slack.")
            : QStringLiteral("Google Chat mirroring waits for Slack: ");
        QVERIFY2(shownError(model).contains(waits), qPrintable(shownError(model)));
        if (away == Away::startedOffline) {
            // The Slack pane says so too, though Slack is signed in.
            QVERIFY(model.slack().mirrorWait().value_or(QString()).startsWith(waits));
        }
        slackDown = false;
        if (away == Away::signedOut) {
            signInAgain();
        }
        pollGoogleChat(fixture, model);
    }
    QVERIFY2(!model.inbox().lastError(), qPrintable(shownError(model)));
    QCOMPARE(model.slack().mirrorWait(), std::nullopt);
    verifyMirrored(fixture, {{root, reply, later}});
    pollGoogleChat(fixture, model);
    verifyMirrored(fixture, {{root, reply, later}});
}

void AppModelMirrorAwayTests::aSpaceMirroredAgainGetsWhatCameMeanwhile_data()
{
    QTest::addColumn<Meanwhile>("meanwhile");
    QTest::newRow("a thread begun and answered") << Meanwhile::threadBegun;
    QTest::newRow("a thread mirrored before answered") << Meanwhile::threadAnswered;
    QTest::newRow("a thread owed when it was unticked") << Meanwhile::threadOwed;
    QTest::newRow("nothing") << Meanwhile::nothing;
}

// A space's mirroring is unticked for a day, polled every six hours meanwhile, and ticked again:
// the next poll writes what came in the space meanwhile, each message once, in its thread and in
// order, and nothing else.
void AppModelMirrorAwayTests::aSpaceMirroredAgainGetsWhatCameMeanwhile()
{
    QFETCH(Meanwhile, meanwhile);
    MirrorModelFixture fixture;
    // The viewer's own threads: none holds an open item that would have it read again.
    const QString earlier = fixture.addMessage(supportSpace, viewer);
    AppModel& model = fixture.make();
    QList<QStringList> threads{{earlier}};
    QString owed;
    if (meanwhile == Meanwhile::threadOwed) {
        owed = fixture.addMessage(supportSpace, viewer);
        fixture.relay.refusedOperations.insert(
            QStringLiteral("post_message"), LoopbackHTTPServer::Reply::text(500, "upstream failed"));
    }
    fixture.poll(model);
    fixture.relay.refusedOperations.clear();
    QCOMPARE(fixture.posts(firstWorkspace, earlier), meanwhile == Meanwhile::threadOwed ? 0 : 1);
    const GoogleChatSpace space{
        supportSpace, fixture.spaces.value(supportSpace), QStringLiteral("SPACE"), true, std::nullopt};
    model.settingsModel().setGoogleChatSpaceMirrored(space, false);

    for (int poll = 0; poll < 4; ++poll) {
        fixture.clock.advance(6 * 3600 - 300);
        if (poll == 1 && meanwhile == Meanwhile::threadBegun) {
            const QString root = fixture.addMessage(supportSpace, viewer);
            threads.append({root, fixture.addReply(root, viewer)});
        } else if (poll == 1 && meanwhile == Meanwhile::threadAnswered) {
            threads.first().append(fixture.addReply(earlier, viewer));
        }
        fixture.poll(model);
    }
    if (meanwhile == Meanwhile::threadOwed) {
        threads.append({owed});
    }
    const qsizetype written = fixture.relay.messages.size();
    QCOMPARE(written, meanwhile == Meanwhile::threadOwed ? 0 : 1);

    model.settingsModel().setGoogleChatSpaceMirrored(space, true);
    fixture.poll(model);
    QVERIFY2(!model.inbox().lastError(), qPrintable(shownError(model)));
    verifyMirrored(fixture, threads);
    qsizetype messages = 0;
    for (const QStringList& thread : std::as_const(threads)) {
        messages += thread.size();
    }
    QCOMPARE(fixture.relay.messages.size(), messages);
    fixture.poll(model);
    QCOMPARE(fixture.relay.messages.size(), messages);
}

void AppModelMirrorAwayTests::theMirrorKeepsTheSlackTokenFresh_data()
{
    QTest::addColumn<double>("hoursLater");
    QTest::addColumn<int>("renewals");
    QTest::newRow("the token has an hour left") << 1.0 << 0;
    QTest::newRow("the token is about to expire") << 11.95 << 1;
    QTest::newRow("the token has expired") << 13.0 << 1;
    QTest::newRow("the token has expired twice over") << 25.0 << 1;
}

// Slack's token lasts 12 hours and nothing but the mirror talks to Slack. A message comes `hoursLater`
// after the sign-in: before it writes, the mirror renews a token that has expired or is about to,
// once, and writes with the new one; a day later it renews the renewed token with the refresh token
// that renewal gave, and writes again.
void AppModelMirrorAwayTests::theMirrorKeepsTheSlackTokenFresh()
{
    QFETCH(double, hoursLater);
    QFETCH(int, renewals);
    MirrorModelFixture fixture;
    fixture.slack.validTokenExpiresAt = fixture.slackClock.now() + FakeSlackWebAPI::tokenLifetime;
    fixture.slackTokens->token
        = AuthToken{fixture.slack.validToken, QStringLiteral("refresh-1"), QStringLiteral("user"),
            std::nullopt, fixture.clock.now() + FakeSlackWebAPI::tokenLifetime, std::nullopt};
    AppModel& model = fixture.make();
    // The start looks the Slack account up.
    fixture.runToItsEnd(model.slack().loadAccountIfNeeded());
    const QString first = fixture.addMessage();
    pollGoogleChat(fixture, model);
    QCOMPARE(fixture.posts(firstWorkspace, first), 1);

    fixture.clock.advance(hoursLater * 3600 - 300);
    const QString second = fixture.addMessage();
    pollGoogleChat(fixture, model);
    QVERIFY2(!model.inbox().lastError(), qPrintable(shownError(model)));
    QCOMPARE(fixture.posts(firstWorkspace, second), 1);
    QCOMPARE(fixture.slack.grants, renewals);
    QCOMPARE(fixture.slackTokens->token->accessToken, fixture.slack.validToken);

    fixture.clock.advance(24 * 3600 - 300);
    const QString third = fixture.addMessage();
    pollGoogleChat(fixture, model);
    QVERIFY2(!model.inbox().lastError(), qPrintable(shownError(model)));
    QCOMPARE(fixture.posts(firstWorkspace, third), 1);
    QCOMPARE(fixture.slack.grants, renewals + 1);
    QCOMPARE(fixture.slackTokens->token->accessToken, fixture.slack.validToken);
}

QTEST_GUILESS_MAIN(AppModelMirrorAwayTests)
#include "tst_app_model_mirror_away.moc"
