#include "Support/LongPollFixture.h"

#include <QtTest>

#include <algorithm>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

// Slack polls that run long, as a catch-up after days off does, against a Slack on the loopback that
// limits each method per minute as the service does: through the model, the real clients and the
// real store.
class AppModelChatLongPollTests : public QObject {
    Q_OBJECT

private slots:
    void aMentionPostedDuringAPollArrivesWithinTheQuietCadence_data();
    void aMentionPostedDuringAPollArrivesWithinTheQuietCadence();
    void aReplyInAnOldThreadIsShownWhateverTheChannelsTakeToRead_data();
    void aReplyInAnOldThreadIsShownWhateverTheChannelsTakeToRead();
};

void AppModelChatLongPollTests::aReplyInAnOldThreadIsShownWhateverTheChannelsTakeToRead_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<double>("answerSeconds");
    QTest::newRow("60 channels, more than Slack reads in a minute") << 60 << 0.0;
    QTest::newRow("40 channels on a slow link") << 40 << 1.6;
    QTest::newRow("45 channels") << 45 << 0.0;
    QTest::newRow("40 channels") << 40 << 0.0;
}

// The program starts with `channels` monitored customer channels whose threads no poll has read yet,
// Slack answering each call after `answerSeconds` and each method no more often than its limit
// allows. Just after the start-up's poll read a colleague's 40-minute-old thread, the colleague
// mentions the viewer in it. However long a read of every channel's newest messages takes, the
// polls go on reading threads and windows, and the mention is shown within a bounded time.
void AppModelChatLongPollTests::aReplyInAnOldThreadIsShownWhateverTheChannelsTakeToRead()
{
    QFETCH(int, channels);
    QFETCH(double, answerSeconds);
    constexpr double bound = 10 * 60;
    LongPollFixture fixture;
    const QString channel = fixture.watchManyChannels(channels).first();
    // Its latest reply, a minute old, puts it first among the threads to read; a build bot posted
    // in the channel since it began.
    const QString rootTS = fixture.slackTS(2400);
    fixture.addSlackThread(channel, 2400, {60});
    fixture.slack.history[channel].append(FakeSlackWebAPI::message(QStringLiteral("B1"), fixture.slackTS(600),
        QStringLiteral("build ok"), std::nullopt, QStringLiteral("bot_message")));
    fixture.slack.secondsPerAnswer = answerSeconds;
    fixture.slack.elapse = [&fixture](double seconds) { fixture.clock.advance(seconds); };
    const QString threadKey = channel + QLatin1Char(':') + rootTS;
    QString mention;
    Timestamp postedAt;
    fixture.slackServer.setHandler([&](const LoopbackHTTPServer::Request& request) {
        LoopbackHTTPServer::Reply reply = fixture.slack.handle(request);
        const QMap<QString, QString> members = FakeSlackWebAPI::fields(request);
        if (mention.isEmpty() && reply.statusCode == 200
            && FakeSlackWebAPI::method(request) == QLatin1String("conversations.replies")
            && members.value(QStringLiteral("channel")) + QLatin1Char(':')
                    + members.value(QStringLiteral("ts"))
                == threadKey) {
            const QString ts = fixture.slackTS(0);
            fixture.slack.replies[threadKey].append(FakeSlackWebAPI::message(
                QStringLiteral("U2"), ts, QStringLiteral("<@UME> can you look?"), rootTS));
            mention = QStringLiteral("slackMention:T1:") + channel + QLatin1Char(':') + ts;
            postedAt = fixture.clock.now();
        }
        return reply;
    });

    AppModel& model = fixture.make();
    model.start();
    QVERIFY(fixture.runLoopsUntil([&] { return !mention.isEmpty(); }, bound));
    const bool shown
        = fixture.runLoopsUntil([&] { return fixture.shownIDs(model).contains(mention); }, bound);
    QVERIFY2(shown,
        qPrintable(QStringLiteral("not shown %1 s after it was posted; %2 Slack requests")
                       .arg(fixture.clock.now() - postedAt)
                       .arg(fixture.slackServer.requests().size())));
}

void AppModelChatLongPollTests::aMentionPostedDuringAPollArrivesWithinTheQuietCadence_data()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("a quiet poll") << 0;
    QTest::newRow("a catch-up of 150 threads") << 150;
}

// After a weekend off, `threads` threads of a channel were answered while the program was off, more
// than Slack lets a poll read in two minutes; as the poll begins, a colleague mentions the viewer in
// the channel just read. The mention is announced once, within the minute Slack's polls are apart
// when nothing keeps them busy: by the catch-up, which reads the channels' newest messages again at
// that pace, or, after a quiet poll, by the next one. No thread is read twice, and once the mention
// stands a poll reads each channel once, and the mention's thread.
void AppModelChatLongPollTests::aMentionPostedDuringAPollArrivesWithinTheQuietCadence()
{
    QFETCH(int, threads);
    constexpr double quietCadence = 60;
    LongPollFixture fixture;
    AppModel* model = &fixture.make();
    QVERIFY(fixture.readQuietChannel(*model, answeringChannel));

    model = &fixture.restartAfter(60 * 3600);
    for (int thread = 0; thread < threads; ++thread) {
        const double ago = 3600 + 600.0 * thread;
        fixture.addSlackThread(answeringChannel, ago, {ago - 30});
    }
    QString mention;
    Timestamp postedAt;
    QMap<QString, int> threadReads;
    fixture.slackServer.setHandler([&](const LoopbackHTTPServer::Request& request) {
        const QString method = FakeSlackWebAPI::method(request);
        const QMap<QString, QString> members = FakeSlackWebAPI::fields(request);
        if (mention.isEmpty() && method == QLatin1String("conversations.history")
            && members.value(QStringLiteral("channel")) == failingChannel) {
            mention = fixture.addSlackMention(answeringChannel, 0);
            postedAt = fixture.clock.now();
        }
        LoopbackHTTPServer::Reply reply = fixture.slack.handle(request);
        if (method == QLatin1String("conversations.replies") && reply.statusCode == 200) {
            ++threadReads[members.value(QStringLiteral("ts"))];
        }
        return reply;
    });
    // A poll `after` seconds after the last ended; the present moves on to the end of each wait as it
    // comes, as time would. Notes when the mention was announced.
    std::optional<Timestamp> announcedAt;
    const auto poll = [&](double after) {
        fixture.clock.advance(after);
        const std::shared_ptr<bool> done
            = runInBackground(model->slack().refresh(QStringLiteral("Slack poll")));
        const bool ended = QTest::qWaitFor(
            [&] {
                if (!announcedAt && !mention.isEmpty() && fixture.notifications.announcedCount(mention) > 0) {
                    announcedAt = fixture.clock.now();
                }
                if (const std::optional<Timestamp> deadline = fixture.clock.nextDeadline()) {
                    fixture.clock.advance(std::max(0.0, *deadline - fixture.clock.now()));
                }
                return *done;
            },
            60000);
        fixture.settle();
        if (!announcedAt && !mention.isEmpty() && fixture.notifications.announcedCount(mention) > 0) {
            announcedAt = fixture.clock.now();
        }
        return ended && !model->inbox().lastError();
    };
    QVERIFY2(poll(300), qPrintable(fixture.error(*model)));
    QVERIFY(!mention.isEmpty());
    const Timestamp firstPollEnded = fixture.clock.now();
    QCOMPARE(announcedAt.has_value(), threads > 0);
    if (threads > 0) {
        // The catch-up went on well past the cadence after the mention came.
        QVERIFY2(
            firstPollEnded - postedAt > quietCadence, qPrintable(QString::number(firstPollEnded - postedAt)));
    } else {
        QVERIFY2(poll(quietCadence), qPrintable(fixture.error(*model)));
    }
    QVERIFY(announcedAt.has_value());
    QVERIFY2(*announcedAt - postedAt <= quietCadence, qPrintable(QString::number(*announcedAt - postedAt)));

    // Each channel once, and the thread of the mention, which is read as long as its item stands.
    const qsizetype before = fixture.slackServer.requests().size();
    QVERIFY2(poll(quietCadence), qPrintable(fixture.error(*model)));
    QCOMPARE(fixture.requestedSince(before),
        (QStringList{QStringLiteral("conversations.history"), QStringLiteral("conversations.history"),
            QStringLiteral("conversations.replies")}));
    QCOMPARE(fixture.shownIDs(*model), QList<QString>{mention});
    QCOMPARE(fixture.notifications.announcedCount(mention), 1);
    QCOMPARE(threadReads.size(), threads + 1);
    for (auto read = threadReads.cbegin(); read != threadReads.cend(); ++read) {
        QVERIFY2(read.value() == 1, qPrintable(read.key()));
    }
}

QTEST_GUILESS_MAIN(AppModelChatLongPollTests)
#include "tst_app_model_chat_long_polls.moc"
