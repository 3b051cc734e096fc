#include "Slack/SlackAPIClient.h"
#include "Support/ChatPlacesFixture.h"

#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

struct ChatReadsFixture : ChatPlacesFixture {
    // `count` messages in `channel`, 30 seconds apart, the newest `newestSecondsAgo` before the
    // present: a build bot's, and every tenth a colleague's, which is a thread root of its own.
    void addSlackChatter(const QString& channel, int count, double newestSecondsAgo)
    {
        for (int index = 0; index < count; ++index) {
            const QString ts = slackTS(newestSecondsAgo + 30.0 * index);
            if (index % 10 != 0) {
                slack.history[channel].append(FakeSlackWebAPI::message(QStringLiteral("B1"), ts,
                    QStringLiteral("build %1 passed").arg(index), std::nullopt,
                    QStringLiteral("bot_message")));
                continue;
            }
            const QJsonObject message
                = FakeSlackWebAPI::message(QStringLiteral("U2"), ts, QStringLiteral("chatter %1").arg(index));
            slack.history[channel].append(message);
            slack.replies.insert(channel + QLatin1Char(':') + ts, QJsonArray{message});
        }
    }

    // A colleague's thread in `channel` of `replies` replies, 10 seconds apart and the last
    // `secondsAgo` before the present; the reply numbered `mentionAt` (from 1) mentions the
    // viewer. Returns that mention's item ID.
    QString addSlackThreadMentioningAt(const QString& channel, int replies, int mentionAt, double secondsAgo)
    {
        const QString rootTS = slackTS(secondsAgo + 10.0 * (replies + 1));
        const QJsonObject root
            = FakeSlackWebAPI::message(QStringLiteral("U2"), rootTS, QStringLiteral("release plan"), rootTS);
        QJsonArray thread{root};
        QString mentionTS;
        for (int number = 1; number <= replies; ++number) {
            const QString ts = slackTS(secondsAgo + 10.0 * (replies - number));
            const bool mentions = number == mentionAt;
            thread.append(FakeSlackWebAPI::message(QStringLiteral("U2"), ts,
                mentions ? QStringLiteral("<@UME> over to you") : QStringLiteral("reply %1").arg(number),
                rootTS));
            if (mentions) {
                mentionTS = ts;
            }
        }
        slack.history[channel].append(root);
        slack.replies.insert(channel + QLatin1Char(':') + rootTS, thread);
        return QStringLiteral("slackMention:T1:") + channel + QLatin1Char(':') + mentionTS;
    }

    // A thread the viewer started in `space`, `secondsAgo` before the present.
    void addGoogleOwnMessage(const QString& space, double secondsAgo)
    {
        google.addThread(space,
            FakeGoogleChatService::rootMessage(
                space, QStringLiteral("own"), QStringLiteral("users/viewer"), googleTime(secondsAgo)));
    }

    // A discussion in `space` started by `starter` and answered `count` times by a colleague, 30
    // seconds apart, the last answer `newestSecondsAgo` before the present.
    void addGoogleBusyThread(const QString& space, const QString& starter, int count, double newestSecondsAgo)
    {
        QList<QJsonObject> answers;
        for (int index = count - 1; index >= 0; --index) {
            answers.append(FakeGoogleChatService::replyMessage(space, QStringLiteral("busy"),
                QStringLiteral("busy%1").arg(index), QStringLiteral("users/1"),
                googleTime(newestSecondsAgo + 30.0 * index), QStringLiteral("answer %1").arg(index)));
        }
        google.addThread(space,
            FakeGoogleChatService::rootMessage(space, QStringLiteral("busy"), starter,
                googleTime(newestSecondsAgo + 30.0 * count), QStringLiteral("what do we ship?")),
            answers);
    }

    // The program quits for a while and starts again.
    AppModel& restartAfter(double seconds)
    {
        shutDown();
        clock.advance(seconds);
        return make();
    }

    // The history reads of each channel, or the listings of each space's messages, so far.
    QMap<QString, int> placeReads(NotificationSource source) const
    {
        QMap<QString, int> reads;
        if (source == NotificationSource::slack) {
            for (const LoopbackHTTPServer::Request& request : slackServer.requests()) {
                if (FakeSlackWebAPI::method(request) == QLatin1String("conversations.history")) {
                    ++reads[FakeSlackWebAPI::fields(request).value(QStringLiteral("channel"))];
                }
            }
            return reads;
        }
        for (const LoopbackHTTPServer::Request& request : googleServer.requests()) {
            const QString filter = request.queryItemValue(QStringLiteral("filter"));
            if (request.path().endsWith(QStringLiteral("/messages"))
                && !filter.contains(QStringLiteral("thread"))) {
                ++reads[request.path().section(QLatin1Char('/'), 2, 3)];
            }
        }
        return reads;
    }

    QList<QString> shownIDs(const AppModel& model) const { return itemIDs(model.inbox().items()); }
};

QString sourceName(NotificationSource source)
{
    return source == NotificationSource::slack ? QStringLiteral("Slack") : QStringLiteral("Google Chat");
}

} // namespace

Q_DECLARE_METATYPE(tarnwhistle::NotificationSource)
Q_DECLARE_METATYPE(tarnwhistle::NotificationKind)

// What a channel or space holds for the user arrives however much came after it while the program
// was off or while a scan read the other places, announced once; a quiet poll still reads each place
// once. Through the model, the real clients and the real store against services on the loopback
// that page as Slack and Google do.
class AppModelChatReadsTests : public QObject {
    Q_OBJECT

private slots:
    void aSlackMentionBehindLaterMessagesArrives_data();
    void aSlackMentionBehindLaterMessagesArrives();
    void aSlackMentionDeepInAThreadArrives_data();
    void aSlackMentionDeepInAThreadArrives();
    void aGoogleChatItemBehindLaterMessagesArrives_data();
    void aGoogleChatItemBehindLaterMessagesArrives();
    void aMessageThatCameAfterItsPlaceWasReadCountsAtTheNextPoll_data();
    void aMessageThatCameAfterItsPlaceWasReadCountsAtTheNextPoll();
    void aQuietPollReadsEachPlaceOnce_data();
    void aQuietPollReadsEachPlaceOnce();
    void aReadThatStopsShortLeavesItsPlaceABacklog();
    void aMarkThatCannotBeWrittenOnlyMakesTheNextReadLonger();
};

void AppModelChatReadsTests::aSlackMentionBehindLaterMessagesArrives_data()
{
    QTest::addColumn<int>("later");
    QTest::newRow("99 later") << 99;
    QTest::newRow("100 later") << 100;
    QTest::newRow("250 later") << 250;
    QTest::newRow("1,200 later") << 1200;
}

// A mention, then `later` messages in the same channel, all while the program was off.
void AppModelChatReadsTests::aSlackMentionBehindLaterMessagesArrives()
{
    QFETCH(int, later);
    ChatReadsFixture fixture;
    fixture.addSlackChatter(answeringChannel, 1, 600);
    AppModel* model = &fixture.make();
    fixture.poll(*model, NotificationSource::slack);
    QVERIFY(fixture.shownIDs(*model).isEmpty());

    model = &fixture.restartAfter(86400);
    const QString mention = fixture.addSlackMention(answeringChannel, 30.0 * (later + 1) + 60);
    fixture.addSlackChatter(answeringChannel, later, 60);
    fixture.poll(*model, NotificationSource::slack);
    QVERIFY2(!model->inbox().lastError(), qPrintable(model->inbox().lastError().value_or(QString())));
    QCOMPARE(fixture.shownIDs(*model), QList<QString>{mention});

    fixture.poll(*model, NotificationSource::slack);
    QCOMPARE(fixture.shownIDs(*model), QList<QString>{mention});
    QCOMPARE(fixture.notifications.announcedCount(mention), 1);
}

void AppModelChatReadsTests::aSlackMentionDeepInAThreadArrives_data()
{
    QTest::addColumn<int>("replies");
    QTest::addColumn<int>("mentionAt");
    QTest::newRow("reply 51 of 150") << 150 << 51;
    QTest::newRow("reply 99 of 150") << 150 << 99;
    QTest::newRow("reply 120 of 150") << 150 << 120;
    QTest::newRow("reply 301 of 320") << 320 << 301;
}

// The thread's replies are read to their end, also while the program runs.
void AppModelChatReadsTests::aSlackMentionDeepInAThreadArrives()
{
    QFETCH(int, replies);
    QFETCH(int, mentionAt);
    ChatReadsFixture fixture;
    AppModel& model = fixture.make();
    fixture.poll(model, NotificationSource::slack);
    const QString mention = fixture.addSlackThreadMentioningAt(answeringChannel, replies, mentionAt, 60);
    fixture.poll(model, NotificationSource::slack);
    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
    QCOMPARE(fixture.shownIDs(model), QList<QString>{mention});
    fixture.poll(model, NotificationSource::slack);
    QCOMPARE(fixture.notifications.announcedCount(mention), 1);
}

void AppModelChatReadsTests::aGoogleChatItemBehindLaterMessagesArrives_data()
{
    QTest::addColumn<NotificationKind>("kind");
    QTest::addColumn<int>("later");
    for (const NotificationKind kind :
        {NotificationKind::googleChatMention, NotificationKind::googleChatDirectMessage}) {
        const char* name = kind == NotificationKind::googleChatMention ? "mention" : "direct message";
        QTest::addRow("%s, 99 later", name) << kind << 99;
        QTest::addRow("%s, 1,200 later", name) << kind << 1200;
    }
}

// A mention in an answer, or the first of a colleague's direct messages, then `later` messages in
// the same space while the program was off. The direct-message item starts where the unanswered
// messages start.
void AppModelChatReadsTests::aGoogleChatItemBehindLaterMessagesArrives()
{
    QFETCH(NotificationKind, kind);
    QFETCH(int, later);
    const bool direct = kind == NotificationKind::googleChatDirectMessage;
    const QString space = direct ? answeringDirectSpace : answeringSpace;
    ChatReadsFixture fixture;
    fixture.addGoogleOwnMessage(space, 600);
    AppModel* model = &fixture.make();
    fixture.poll(*model, NotificationSource::googleChat);
    QVERIFY(fixture.shownIDs(*model).isEmpty());

    model = &fixture.restartAfter(86400);
    const double itemSecondsAgo = 30.0 * (later + 1) + 60;
    const std::optional<Timestamp> itemTime = ISO8601::parse(fixture.googleTime(itemSecondsAgo));
    const QString id = fixture.addGoogleItem(kind, space, QStringLiteral("M1"), itemSecondsAgo);
    // A discussion of the viewer's with a colleague, or the colleague writing on: its first message
    // and its answers.
    fixture.addGoogleBusyThread(
        space, direct ? QStringLiteral("users/1") : QStringLiteral("users/viewer"), later - 1, 60);
    fixture.poll(*model, NotificationSource::googleChat);
    QVERIFY2(!model->inbox().lastError(), qPrintable(model->inbox().lastError().value_or(QString())));
    QCOMPARE(fixture.shownIDs(*model), QList<QString>{id});
    QCOMPARE(std::optional<Timestamp>(model->inbox().items().first().createdAt), itemTime);

    fixture.poll(*model, NotificationSource::googleChat);
    QCOMPARE(fixture.shownIDs(*model), QList<QString>{id});
    QCOMPARE(fixture.notifications.announcedCount(id), 1);
}

void AppModelChatReadsTests::aMessageThatCameAfterItsPlaceWasReadCountsAtTheNextPoll_data()
{
    QTest::addColumn<NotificationSource>("source");
    QTest::addColumn<bool>("postedBeforeTheOther");
    for (const NotificationSource source : {NotificationSource::slack, NotificationSource::googleChat}) {
        const QByteArray name = sourceName(source).toUtf8();
        QTest::addRow("%s, posted before the later place's item", name.constData()) << source << true;
        QTest::addRow("%s, posted after it", name.constData()) << source << false;
    }
}

// One poll reads the first place (#general, or a first direct-message space), then waits for the
// second, less than the minute after which a long Slack poll reads the newest messages again;
// meanwhile an item comes in each, and the second place's item moves the cursor. The first place's
// item came after its read: the next poll brings it, whichever came first.
void AppModelChatReadsTests::aMessageThatCameAfterItsPlaceWasReadCountsAtTheNextPoll()
{
    QFETCH(NotificationSource, source);
    QFETCH(bool, postedBeforeTheOther);
    const bool slack = source == NotificationSource::slack;
    const QString first = slack ? answeringChannel : answeringDirectSpace;
    const QString second = slack ? failingChannel : failingDirectSpace;
    ChatReadsFixture fixture;
    AppModel& model = fixture.make();
    fixture.poll(model, source);

    // The second place's read waits until released.
    bool holding = true;
    const auto heldRead = [&](const LoopbackHTTPServer::Request& request) {
        if (slack) {
            return FakeSlackWebAPI::method(request) == QLatin1String("conversations.history")
                && FakeSlackWebAPI::fields(request).value(QStringLiteral("channel")) == second;
        }
        return request.path() == QStringLiteral("/v1/") + second + QStringLiteral("/messages");
    };
    const auto answer = [&](const LoopbackHTTPServer::Request& request) {
        if (holding && heldRead(request)) {
            return LoopbackHTTPServer::Reply::held();
        }
        return slack ? fixture.slack.handle(request) : fixture.google.handle(request);
    };
    LoopbackHTTPServer& server = slack ? fixture.slackServer : fixture.googleServer;
    server.setHandler(answer);
    fixture.clock.advance(300);
    const std::shared_ptr<bool> done
        = runInBackground(slack ? model.slack().refresh(QStringLiteral("Slack poll"))
                                : model.googleChat().refresh(QStringLiteral("Google Chat poll")));
    QVERIFY(QTest::qWaitFor([&server] { return server.heldRequestCount() > 0; }));

    fixture.clock.advance(45);
    const double firstAgo = postedBeforeTheOther ? 40 : 10;
    const NotificationKind kind
        = slack ? NotificationKind::slackMention : NotificationKind::googleChatDirectMessage;
    const QString firstItem = slack ? fixture.addSlackMention(first, firstAgo)
                                    : fixture.addGoogleItem(kind, first, QStringLiteral("M1"), firstAgo);
    const QString secondItem = slack ? fixture.addSlackMention(second, 20)
                                     : fixture.addGoogleItem(kind, second, QStringLiteral("M2"), 20);
    holding = false;
    server.answerHeldRequests(answer);
    QTRY_VERIFY(*done);
    AppModelFixture::settle();
    QCOMPARE(fixture.shownIDs(model), QList<QString>{secondItem});

    fixture.poll(model, source);
    QCOMPARE(fixture.shownIDs(model).size(), 2);
    QVERIFY(fixture.shownIDs(model).contains(firstItem));
    fixture.poll(model, source);
    QCOMPARE(fixture.shownIDs(model).size(), 2);
    QCOMPARE(fixture.notifications.announcedCount(firstItem), 1);
    QCOMPARE(fixture.notifications.announcedCount(secondItem), 1);
}

void AppModelChatReadsTests::aQuietPollReadsEachPlaceOnce_data()
{
    QTest::addColumn<NotificationSource>("source");
    QTest::newRow("Slack") << NotificationSource::slack;
    QTest::newRow("Google Chat") << NotificationSource::googleChat;
}

// Once a poll has read the places, a poll that finds nothing new reads each one page.
void AppModelChatReadsTests::aQuietPollReadsEachPlaceOnce()
{
    QFETCH(NotificationSource, source);
    ChatReadsFixture fixture;
    if (source == NotificationSource::slack) {
        fixture.addSlackChatter(answeringChannel, 150, 600);
    } else {
        fixture.addGoogleBusyThread(answeringSpace, QStringLiteral("users/viewer"), 150, 600);
    }
    AppModel& model = fixture.make();
    fixture.poll(model, source);
    const QMap<QString, int> first = fixture.placeReads(source);
    QVERIFY(std::all_of(first.cbegin(), first.cend(), [](int reads) { return reads >= 1; }));

    fixture.poll(model, source);
    const QMap<QString, int> both = fixture.placeReads(source);
    QCOMPARE(both.keys(), first.keys());
    for (auto place = both.cbegin(); place != both.cend(); ++place) {
        QCOMPARE(place.value() - first.value(place.key()), 1);
    }
}

// A read that stops at its ceiling, short of where the channel was last read, reads what it
// reached and leaves the rest as the channel's backlog, which the next poll goes on with.
void AppModelChatReadsTests::aReadThatStopsShortLeavesItsPlaceABacklog()
{
    ChatReadsFixture fixture;
    fixture.addSlackChatter(answeringChannel, 1, 600);
    AppModel* model = &fixture.make();
    fixture.poll(*model, NotificationSource::slack);
    QVERIFY(fixture.owedPlaces(NotificationSource::slack).isEmpty());

    model = &fixture.restartAfter(86400);
    const int later = SlackAPIClient::maximumMessagesPerRead + 100;
    const QString oldest = fixture.addSlackMention(answeringChannel, 10.0 * (later + 1) + 60);
    const QString newest = fixture.addSlackMention(answeringChannel, 30);
    for (int index = 0; index < later; ++index) {
        const QString ts = fixture.slackTS(60 + 10.0 * index);
        fixture.slack.history[answeringChannel].append(FakeSlackWebAPI::message(QStringLiteral("B1"), ts,
            QStringLiteral("build ok"), std::nullopt, QStringLiteral("bot_message")));
    }
    fixture.poll(*model, NotificationSource::slack);
    QCOMPARE(fixture.shownIDs(*model), QList<QString>{newest});
    QVERIFY(fixture.owedPlaces(NotificationSource::slack).isEmpty());
    QVERIFY(
        fixture.openStore()->loadChatReadMarks(NotificationSource::slack).progress(answeringChannel).backlog);

    fixture.poll(*model, NotificationSource::slack);
    QCOMPARE(fixture.shownIDs(*model), (QList<QString>{newest, oldest}));
    QVERIFY(!fixture.openStore()
                 ->loadChatReadMarks(NotificationSource::slack)
                 .progress(answeringChannel)
                 .backlog);
}

// The poll's items are stored and the poll succeeds; the next poll reads back from the older mark
// and brings nothing twice.
void AppModelChatReadsTests::aMarkThatCannotBeWrittenOnlyMakesTheNextReadLonger()
{
    ChatReadsFixture fixture;
    AppModel& model = fixture.make();
    fixture.poll(model, NotificationSource::slack);
    const ChatReadMarks marks = fixture.openStore()->loadChatReadMarks(NotificationSource::slack);
    QCOMPARE(marks.readThroughByPlace.keys(), (QList<QString>{answeringChannel, failingChannel}));

    fixture.refuse(QStringLiteral("full_disk"),
        QStringLiteral("BEFORE INSERT ON metadata WHEN NEW.key LIKE '%chat_read_marks'"));
    const QString mention = fixture.addSlackMention(answeringChannel, 60);
    fixture.poll(model, NotificationSource::slack);
    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
    QCOMPARE(fixture.shownIDs(model), QList<QString>{mention});
    QCOMPARE(fixture.openStore()->loadChatReadMarks(NotificationSource::slack), marks);
    fixture.stopRefusing(QStringLiteral("full_disk"));

    fixture.poll(model, NotificationSource::slack);
    QCOMPARE(fixture.shownIDs(model), QList<QString>{mention});
    QCOMPARE(fixture.notifications.announcedCount(mention), 1);
    QVERIFY(fixture.openStore()->loadChatReadMarks(NotificationSource::slack) != marks);
}

QTEST_GUILESS_MAIN(AppModelChatReadsTests)
#include "tst_app_model_chat_reads.moc"
