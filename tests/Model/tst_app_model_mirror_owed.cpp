#include "Model/AppModel.h"

#include "Support/MirrorModelFixture.h"

#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// What ends a pass early, or keeps it from writing a thread.
enum class Fault {
    // The relay refuses the first post of the pass once.
    refusedPost,
    // The same, and the program quits before the next poll.
    refusedPostThenQuit,
    // The first post reaches Slack, but its answer is lost on the way.
    lostAnswer,
    // The program quits while the first post's answer is under way.
    quit,
    // The program quits once the first thread is written, the next post not yet sent.
    quitAfterFirstThread,
    // While the first post's answer is under way, the user signs out of Slack and in to another
    // workspace.
    workspaceChange,
    // ... signs out of Slack and in again, to the same workspace.
    signInAgain,
    // ... and Slack's token is renewed.
    tokenRenewal,
};

// The threads the pass is to write, none of them an open item when the next poll comes.
enum class Thread {
    // A customer's thread that the user answered.
    answered,
    // A thread the user began.
    own,
    // A customer's open thread, which the user dismisses after the pass.
    dismissed,
};

} // namespace

Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Thread)

// The mirror through the model, the real clients and the real store against Slack, Google Chat and
// the relay on the loopback: what a pass did not write stays owed, and the next pass writes it,
// whatever ended the pass and though no poll reads the thread as moved or open again.
class AppModelMirrorOwedTests : public QObject {
    Q_OBJECT

private slots:
    void whatAPassDidNotWriteReachesSlackOnce_data();
    void whatAPassDidNotWriteReachesSlackOnce();
};

void AppModelMirrorOwedTests::whatAPassDidNotWriteReachesSlackOnce_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<Thread>("thread");
    const QList<std::pair<const char*, Fault>> faults{
        {"the relay refuses a post once", Fault::refusedPost},
        {"the relay refuses a post once, then a quit", Fault::refusedPostThenQuit},
        {"the answer to the thread's first post is lost", Fault::lostAnswer},
        {"a quit during the pass", Fault::quit},
        {"a quit after the pass's first thread", Fault::quitAfterFirstThread},
        {"a change of workspace during the pass", Fault::workspaceChange},
        {"a sign-out of Slack and in again during the pass", Fault::signInAgain},
        {"a token renewal during the pass", Fault::tokenRenewal},
    };
    for (const auto& [name, fault] : faults) {
        QTest::addRow("%s, an answered thread", name) << fault << Thread::answered;
    }
    QTest::newRow("the relay refuses a post once, the user's own thread")
        << Fault::refusedPost << Thread::own;
    QTest::newRow("the relay refuses a post once, an open thread then dismissed")
        << Fault::refusedPost << Thread::dismissed;
}

// A space mirrored already; two new threads of the kind in it, each of a root and a reply. The
// pass that is to write them meets `fault` at its first post and ends, or pauses the space; when
// the next poll comes neither thread is open in the inbox, and neither moves again. Within the next
// two passes every message of both reaches the workspace signed in to, once, each reply under its
// root, without an error, and so does the viewer's follow-up in the second thread that came after
// that pass, after the thread's earlier messages; nothing more goes into a workspace the user left.
void AppModelMirrorOwedTests::whatAPassDidNotWriteReachesSlackOnce()
{
    QFETCH(Fault, fault);
    QFETCH(Thread, thread);
    MirrorModelFixture fixture;
    const QString warmUp = fixture.addMessage();
    AppModel* model = &fixture.make();
    fixture.poll(*model);
    QCOMPARE(fixture.posts(firstWorkspace, warmUp), 1);

    // Two threads of the kind, each of a root and a reply.
    const QString viewer = QStringLiteral("users/viewer");
    const QString customer = QStringLiteral("users/1");
    QStringList messages;
    for (int index = 0; index < 2; ++index) {
        const QString id = QStringLiteral("T%1").arg(index);
        const QString rootAuthor = thread == Thread::own ? viewer : customer;
        const QString replyAuthor = thread == Thread::answered ? viewer : customer;
        const QString created = ISO8601::string(fixture.clock.now() - 120 + index);
        const QJsonObject root = FakeGoogleChatService::rootMessage(
            supportSpace, id, rootAuthor, created, QStringLiteral("question ") + id);
        const QJsonObject reply
            = FakeGoogleChatService::replyMessage(supportSpace, id, id + QStringLiteral("R"), replyAuthor,
                ISO8601::string(fixture.clock.now() - 60 + index), QStringLiteral("reply ") + id);
        fixture.google.addThread(supportSpace, root, {reply});
        messages.append(supportSpace + QStringLiteral("/messages/") + id);
        messages.append(supportSpace + QStringLiteral("/messages/") + id + QStringLiteral("R"));
    }

    const QString post = QStringLiteral("post_message");
    QString workspace = firstWorkspace;
    qsizetype firstWorkspaceMessages = -1;
    switch (fault) {
    case Fault::refusedPost:
    case Fault::refusedPostThenQuit:
        fixture.relay.refusedOperations.insert(post, LoopbackHTTPServer::Reply::text(500, "upstream failed"));
        fixture.poll(*model);
        break;
    case Fault::lostAnswer:
        fixture.relay.lostAnswers.insert(post, LoopbackHTTPServer::Reply::closing());
        fixture.poll(*model);
        break;
    case Fault::quit:
        fixture.relay.lostAnswers.insert(post, LoopbackHTTPServer::Reply::silent());
        // The quit comes once the pass's first post has reached Slack.
        model = &fixture.quitDuringAPoll(*model, [&] { return fixture.relay.messages.size() == 2; });
        break;
    case Fault::quitAfterFirstThread: {
        // The post after the first thread's two never reaches Slack, and the program quits.
        bool stopped = false;
        fixture.relayServer.setHandler([&](const LoopbackHTTPServer::Request& request) {
            const QString operation = QJsonDocument::fromJson(request.body)
                                          .object()
                                          .value(QStringLiteral("operation"))
                                          .toString();
            if (operation == post && fixture.relay.messages.size() == 3) {
                stopped = true;
                return LoopbackHTTPServer::Reply::silent();
            }
            return fixture.relay.handle(request);
        });
        model = &fixture.quitDuringAPoll(*model, [&] { return stopped; });
        fixture.relayServer.setHandler(
            [&](const LoopbackHTTPServer::Request& request) { return fixture.relay.handle(request); });
        QCOMPARE(fixture.relay.messages.size(), 3);
        break;
    }
    case Fault::workspaceChange:
    case Fault::signInAgain:
    case Fault::tokenRenewal: {
        fixture.relay.heldOperations.insert(post);
        const std::shared_ptr<bool> done = fixture.pollInBackground(*model);
        QVERIFY(QTest::qWaitFor([&] { return fixture.relayServer.heldRequestCount() == 1; }));
        if (fault != Fault::tokenRenewal) {
            model->slack().logout();
        }
        if (fault == Fault::workspaceChange) {
            workspace = secondWorkspace;
            fixture.useWorkspace(workspace);
        } else {
            // A token of its own for each sign-in, and for each renewal, in the same workspace.
            fixture.slack.validToken = fixture.relay.validToken = QStringLiteral("xoxp-T1-renewed");
        }
        fixture.signIn();
        firstWorkspaceMessages = fixture.relay.messages.size();
        fixture.answerHeldRelayRequests();
        QVERIFY(QTest::qWaitFor([&] { return *done; }));
        break;
    }
    }
    fixture.relay.refusedOperations.clear();
    fixture.relay.lostAnswers.clear();
    fixture.relay.heldOperations.clear();
    if (fault == Fault::refusedPostThenQuit) {
        model = &fixture.make();
    }
    // The viewer follows up in the second thread before the next poll.
    const QString followUp = supportSpace + QStringLiteral("/messages/T1F");
    {
        const QJsonObject message
            = FakeGoogleChatService::replyMessage(supportSpace, QStringLiteral("T1"), QStringLiteral("T1F"),
                viewer, ISO8601::string(fixture.clock.now() - 30), QStringLiteral("follow-up"));
        fixture.google.historyBySpace[supportSpace].append(message);
        fixture.google.threadMessages[FakeGoogleChatService::threadName(supportSpace, QStringLiteral("T1"))]
            .append(message);
    }
    if (thread == Thread::dismissed) {
        const QList<NotificationItem> items = model->inbox().items();
        for (const NotificationItem& item : items) {
            if (item.title.startsWith(QStringLiteral("question "))) {
                model->inbox().dismiss(item);
            }
        }
    }
    const auto threadsInSlack = [&] {
        for (const QString& message : std::as_const(messages)) {
            QCOMPARE(fixture.posts(workspace, message), 1);
        }
        for (qsizetype index = 0; index < messages.size(); index += 2) {
            const FakeMirrorRelay::Message root = fixture.copies(workspace, messages.at(index)).first();
            QCOMPARE(root.threadTS, std::nullopt);
            QCOMPARE(
                fixture.copies(workspace, messages.at(index + 1)).first().threadTS, std::optional(root.ts));
        }
        QCOMPARE(fixture.posts(workspace, followUp), 1);
        const FakeMirrorRelay::Message secondRoot = fixture.copies(workspace, messages.at(2)).first();
        QCOMPARE(fixture.copies(workspace, followUp).first().threadTS, std::optional(secondRoot.ts));
        // Posted after the thread's earlier messages.
        const auto postedAt = [&](const QString& message) {
            for (qsizetype index = 0; index < fixture.relay.messages.size(); ++index) {
                const FakeMirrorRelay::Message& posted = fixture.relay.messages.at(index);
                if (fixture.relay.channels.value(posted.channelID).workspaceID == workspace
                    && posted.metadata.value(QStringLiteral("google_message_id")).toString() == message) {
                    return index;
                }
            }
            return qsizetype(-1);
        };
        QVERIFY(postedAt(messages.at(2)) < postedAt(messages.at(3)));
        QVERIFY(postedAt(messages.at(3)) < postedAt(followUp));
    };

    fixture.poll(*model);
    QVERIFY2(!model->inbox().lastError(), qPrintable(model->inbox().lastError().value_or(QString())));
    // Neither thread is open: no poll reads it as moved or open again.
    for (const NotificationItem& item : model->inbox().items()) {
        QVERIFY2(!item.title.startsWith(QStringLiteral("question ")), qPrintable(item.title));
    }
    threadsInSlack();
    fixture.poll(*model);
    QVERIFY2(!model->inbox().lastError(), qPrintable(model->inbox().lastError().value_or(QString())));
    threadsInSlack();
    if (fault == Fault::workspaceChange) {
        // The workspace the user left got nothing after the change.
        qsizetype left = 0;
        for (const FakeMirrorRelay::Message& message : std::as_const(fixture.relay.messages)) {
            left += fixture.relay.channels.value(message.channelID).workspaceID == firstWorkspace ? 1 : 0;
        }
        QCOMPARE(left, firstWorkspaceMessages);
    }
}

QTEST_GUILESS_MAIN(AppModelMirrorOwedTests)
#include "tst_app_model_mirror_owed.moc"
