#include "Models/ChatReadMarks.h"
#include "Support/ChatPlacesFixture.h"

#include <QtTest>

#include <cmath>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// A customer, whom Slack describes as a member of another team.
const QString customer = QStringLiteral("UEXT");
// The size of a backlog one poll does not read to its end.
constexpr int busy = 2100;

struct ReadRecordsFixture : ChatPlacesFixture {
    // How far the services' clock runs ahead of this computer's, in seconds.
    double serviceAhead = 0;

    ReadRecordsFixture()
    {
        slack.users.insert(customer, FakeSlackWebAPI::user(customer, QStringLiteral("T2"), "dana"));
    }

    // Slack's ts of the service's time `secondsAgo` before its present.
    QString serviceTS(double secondsAgo) const { return slackTS(secondsAgo - serviceAhead); }
    // Google's createTime of the service's time `secondsAgo` before its present, in microseconds.
    QString serviceTime(double secondsAgo) const
    {
        return ISO8601::microsecondString(clock.now() + serviceAhead - secondsAgo);
    }

    // A Slack thread in `channel` begun by `author`, with the replies given as (author, seconds ago,
    // text, also sent to the channel); returns the root's ts.
    struct SlackReply {
        QString author;
        double secondsAgo;
        QString text;
        bool broadcast = false;
    };
    QString addSlackThread(const QString& channel, const QString& author, double secondsAgo,
        const QString& text, const QList<SlackReply>& replies = {})
    {
        const QString rootTS = serviceTS(secondsAgo);
        const QJsonObject root = FakeSlackWebAPI::message(author, rootTS, text);
        slack.history[channel].append(root);
        QJsonArray thread{root};
        for (const SlackReply& reply : replies) {
            const QJsonObject message = FakeSlackWebAPI::message(reply.author, serviceTS(reply.secondsAgo),
                reply.text, rootTS,
                reply.broadcast ? std::optional<QString>(QStringLiteral("thread_broadcast")) : std::nullopt);
            thread.append(message);
            if (reply.broadcast) {
                slack.history[channel].append(message);
            }
        }
        slack.replies.insert(channel + QLatin1Char(':') + rootTS, thread);
        return rootTS;
    }

    // `count` posts of a build bot in `channel`, 10 seconds apart, the newest `newestSecondsAgo`
    // before the service's present.
    void addSlackBotPosts(const QString& channel, int count, double newestSecondsAgo)
    {
        for (int index = 0; index < count; ++index) {
            slack.history[channel].append(
                FakeSlackWebAPI::message(QStringLiteral("B1"), serviceTS(newestSecondsAgo + 10.0 * index),
                    QStringLiteral("build ok"), std::nullopt, QStringLiteral("bot_message")));
        }
    }

    // A Google Chat message of `sender` in `space` at `createTime`, the first of its thread or a
    // reply in the thread of `rootID`; the space's listing holds it, and so does its thread's.
    void addGoogleMessage(const QString& space, const QString& id, const QString& rootID,
        const QString& sender, const QString& createTime, bool mentionsViewer = false)
    {
        QJsonObject message = id == rootID
            ? FakeGoogleChatService::rootMessage(space, id, sender, createTime, QStringLiteral("status?"))
            : FakeGoogleChatService::replyMessage(
                space, rootID, id, sender, createTime, QStringLiteral("done"));
        if (mentionsViewer) {
            message = FakeGoogleChatService::mentioning(message, QStringLiteral("users/viewer"));
        }
        google.historyBySpace[space].append(message);
        google.threadMessages[FakeGoogleChatService::threadName(space, rootID)].append(message);
    }

    // The viewer's discussions in `space`: three threads of 700 messages, one every 10 seconds from
    // `oldest` on.
    void addGoogleBusyThreads(const QString& space, Timestamp oldest)
    {
        for (int index = 0; index < busy; ++index) {
            const QString root = QStringLiteral("busy%1").arg(index % 3);
            const QString id = index < 3 ? root : root + QString::number(index);
            addGoogleMessage(space, id, root, QStringLiteral("users/viewer"),
                ISO8601::microsecondString(oldest + 10.0 * (busy - 1 - index)));
        }
    }

    static QString slackMentionID(const QString& channel, const QString& ts)
    {
        return QStringLiteral("slackMention:T1:") + channel + QLatin1Char(':') + ts;
    }
    static QString googleMentionID(const QString& space, const QString& id)
    {
        return QStringLiteral("googleChatMention:") + space + QStringLiteral("/messages/") + id;
    }
};

} // namespace

Q_DECLARE_METATYPE(tarnwhistle::NotificationSource)

// What the chat reads record of the places they read, and what the polls then pass as read: a
// record holds only what a read really judged, at the service's own precision and in the service's
// own clock, and it goes with the items it made. Through the model, the real clients and the real
// store against services on the loopback that page, order and limit as Slack and Google do.
class AppModelChatReadRecordsTests : public QObject {
    Q_OBJECT

private slots:
    void aGoogleMentionInTheSecondWhereAReadStoppedArrivesOnce();
    void anAnsweredMentionIsNeverAnnounced_data();
    void anAnsweredMentionIsNeverAnnounced();
    void anOpenCustomerThreadComesBackAfterClearingTheCache_data();
    void anOpenCustomerThreadComesBackAfterClearingTheCache();
    void aBacklogIsReadToItsEndWhateverThisComputersClockSays_data();
    void aBacklogIsReadToItsEndWhateverThisComputersClockSays();
};

// After a day off, 2,100 newer messages hide a mention in a space, in a thread read the day before:
// the first poll stops short of it, at a message 0.4 seconds after it, in the same second. The next
// reads go on from that message to the microsecond, as Google compares times.
void AppModelChatReadRecordsTests::aGoogleMentionInTheSecondWhereAReadStoppedArrivesOnce()
{
    const QString space = answeringSpace;
    ReadRecordsFixture fixture;
    fixture.addGoogleMessage(space, QStringLiteral("own"), QStringLiteral("own"),
        QStringLiteral("users/viewer"), fixture.serviceTime(600));
    AppModel* model = &fixture.make();
    fixture.poll(*model, NotificationSource::googleChat);
    QVERIFY2(fixture.shownIDs(*model).isEmpty(), qPrintable(fixture.error(*model)));

    model = &fixture.restartAfter(86400);
    // The oldest message the first poll reads lies 0.6 seconds into its second; the mention 0.2.
    const Timestamp stop = Timestamp::fromReferenceSeconds(
                               std::floor((fixture.clock.now() - 10.0 * busy - 300).referenceSeconds()))
        + 0.6;
    // A colleague's answer in the viewer's thread of yesterday.
    fixture.addGoogleMessage(space, QStringLiteral("M1"), QStringLiteral("own"), QStringLiteral("users/1"),
        ISO8601::microsecondString(stop - 0.4), true);
    const QString mention = ReadRecordsFixture::googleMentionID(space, QStringLiteral("M1"));
    fixture.addGoogleBusyThreads(space, stop);

    int polls = 0;
    while (polls < 3 && !fixture.shownIDs(*model).contains(mention)) {
        fixture.poll(*model, NotificationSource::googleChat);
        ++polls;
        QVERIFY2(!model->inbox().lastError(), qPrintable(fixture.error(*model)));
    }
    QVERIFY2(fixture.shownIDs(*model).contains(mention), qPrintable(QString::number(polls)));
    QVERIFY(polls >= 2);
    fixture.poll(*model, NotificationSource::googleChat);
    fixture.poll(*model, NotificationSource::googleChat);
    QCOMPARE(fixture.shownIDs(*model), QList<QString>{mention});
    QCOMPARE(fixture.notifications.announcedCount(mention), 1);
    QVERIFY(!fixture.openStore()->loadChatReadMarks(NotificationSource::googleChat).progress(space).backlog);
}

void AppModelChatReadRecordsTests::anAnsweredMentionIsNeverAnnounced_data()
{
    QTest::addColumn<NotificationSource>("source");
    QTest::addColumn<bool>("inAReply");
    for (const NotificationSource source : {NotificationSource::slack, NotificationSource::googleChat}) {
        const QByteArray name = chatSourceName(source).toUtf8();
        const char* reply
            = source == NotificationSource::slack ? "a reply also sent to the channel" : "a reply";
        QTest::addRow("%s, %s", name.constData(), reply) << source << true;
        QTest::addRow("%s, the thread's first message", name.constData()) << source << false;
    }
}

// Between two polls a colleague mentions the viewer in a thread (in one of its replies, or in its
// first message), and the viewer answers in the thread. No poll then or later announces the mention,
// though the place's listing holds it at every poll and its thread is not read again.
void AppModelChatReadRecordsTests::anAnsweredMentionIsNeverAnnounced()
{
    QFETCH(NotificationSource, source);
    QFETCH(bool, inAReply);
    const bool slack = source == NotificationSource::slack;
    ReadRecordsFixture fixture;
    AppModel& model = fixture.make();
    fixture.poll(model, source);
    QVERIFY2(fixture.shownIDs(model).isEmpty(), qPrintable(fixture.error(model)));

    QString mention;
    if (slack) {
        const QString ask = QStringLiteral("<@UME> can you look?");
        const QString plain = QStringLiteral("the deploy is stuck");
        const QString rootTS
            = fixture.addSlackThread(answeringChannel, QStringLiteral("U2"), 240, inAReply ? plain : ask,
                {{QStringLiteral("U2"), 200, inAReply ? ask : plain, inAReply},
                    {QStringLiteral("UME"), 100, QStringLiteral("on it")}});
        mention = ReadRecordsFixture::slackMentionID(
            answeringChannel, inAReply ? fixture.serviceTS(200) : rootTS);
    } else {
        const QString root = QStringLiteral("R1");
        fixture.addGoogleMessage(
            answeringSpace, root, root, QStringLiteral("users/1"), fixture.serviceTime(240), !inAReply);
        fixture.addGoogleMessage(answeringSpace, QStringLiteral("R1a"), root, QStringLiteral("users/1"),
            fixture.serviceTime(200), inAReply);
        fixture.addGoogleMessage(answeringSpace, QStringLiteral("R1b"), root, QStringLiteral("users/viewer"),
            fixture.serviceTime(100));
        mention
            = ReadRecordsFixture::googleMentionID(answeringSpace, inAReply ? QStringLiteral("R1a") : root);
    }
    for (int poll = 0; poll < 4; ++poll) {
        fixture.poll(model, source);
        QVERIFY2(!model.inbox().lastError(), qPrintable(fixture.error(model)));
        QVERIFY2(!fixture.shownIDs(model).contains(mention), qPrintable(QString::number(poll)));
    }
    QCOMPARE(fixture.notifications.announcedCount(mention), 0);
}

void AppModelChatReadRecordsTests::anOpenCustomerThreadComesBackAfterClearingTheCache_data()
{
    QTest::addColumn<NotificationSource>("source");
    QTest::newRow("Slack") << NotificationSource::slack;
    QTest::newRow("Google Chat") << NotificationSource::googleChat;
}

// A customer's question stands unanswered; the user clears the cache, which empties the inbox. The
// next poll finds the question again, though nothing moved in its thread, and keeps it.
void AppModelChatReadRecordsTests::anOpenCustomerThreadComesBackAfterClearingTheCache()
{
    QFETCH(NotificationSource, source);
    ReadRecordsFixture fixture;
    QString thread;
    if (source == NotificationSource::slack) {
        const QString rootTS
            = fixture.addSlackThread(answeringChannel, customer, 600, QStringLiteral("Is the API down?"));
        thread = QStringLiteral("slackCustomerThread:T1:") + answeringChannel + QLatin1Char(':') + rootTS;
    } else {
        fixture.addGoogleMessage(answeringSpace, QStringLiteral("Q1"), QStringLiteral("Q1"),
            QStringLiteral("users/1"), fixture.serviceTime(600));
        thread = QStringLiteral("googleChatCustomerThread:")
            + FakeGoogleChatService::threadName(answeringSpace, QStringLiteral("Q1"));
    }
    AppModel& model = fixture.make();
    fixture.poll(model, source);
    fixture.poll(model, source);
    QCOMPARE(fixture.shownIDs(model), QList<QString>{thread});

    model.clearCache();
    QVERIFY(model.inbox().items().isEmpty());
    QVERIFY(fixture.openStore()->loadChatReadMarks(source).isEmpty());
    fixture.poll(model, source);
    QVERIFY2(!model.inbox().lastError(), qPrintable(fixture.error(model)));
    QCOMPARE(fixture.shownIDs(model), QList<QString>{thread});
    fixture.poll(model, source);
    QCOMPARE(fixture.shownIDs(model), QList<QString>{thread});
}

void AppModelChatReadRecordsTests::aBacklogIsReadToItsEndWhateverThisComputersClockSays_data()
{
    QTest::addColumn<NotificationSource>("source");
    QTest::addColumn<double>("serviceAhead");
    for (const NotificationSource source : {NotificationSource::slack, NotificationSource::googleChat}) {
        const QByteArray name = chatSourceName(source).toUtf8();
        QTest::addRow("%s, this computer 10 minutes behind", name.constData()) << source << 600.0;
        QTest::addRow("%s, this computer 10 minutes ahead", name.constData()) << source << -600.0;
        QTest::addRow("%s, this computer 3 hours behind", name.constData()) << source << 3 * 3600.0;
    }
}

// After a day off, a mention waits behind 2,100 newer messages of its place, which goes on meanwhile,
// while this computer's clock and the service's differ: the polls that follow go on where the last
// stopped, until they reach it, and bring it once.
void AppModelChatReadRecordsTests::aBacklogIsReadToItsEndWhateverThisComputersClockSays()
{
    QFETCH(NotificationSource, source);
    QFETCH(double, serviceAhead);
    const bool slack = source == NotificationSource::slack;
    const QString place = slack ? answeringChannel : answeringSpace;
    ReadRecordsFixture fixture;
    fixture.serviceAhead = serviceAhead;
    if (slack) {
        fixture.addSlackBotPosts(place, 1, 600);
    } else {
        fixture.addGoogleMessage(place, QStringLiteral("own"), QStringLiteral("own"),
            QStringLiteral("users/viewer"), fixture.serviceTime(600));
    }
    AppModel* model = &fixture.make();
    fixture.poll(*model, source);
    QVERIFY2(fixture.shownIDs(*model).isEmpty(), qPrintable(fixture.error(*model)));

    model = &fixture.restartAfter(86400);
    const double mentionAgo = 10.0 * busy + 120;
    QString mention;
    if (slack) {
        const QString ts = fixture.serviceTS(mentionAgo);
        fixture.slack.history[place].append(
            FakeSlackWebAPI::message(QStringLiteral("U2"), ts, QStringLiteral("<@UME> can you look?")));
        mention = ReadRecordsFixture::slackMentionID(place, ts);
        fixture.addSlackBotPosts(place, busy, 60);
    } else {
        fixture.addGoogleMessage(place, QStringLiteral("Mroot"), QStringLiteral("Mroot"),
            QStringLiteral("users/2"), fixture.serviceTime(mentionAgo + 60));
        fixture.addGoogleMessage(place, QStringLiteral("M1"), QStringLiteral("Mroot"),
            QStringLiteral("users/1"), fixture.serviceTime(mentionAgo), true);
        mention = ReadRecordsFixture::googleMentionID(place, QStringLiteral("M1"));
        fixture.addGoogleBusyThreads(place, fixture.clock.now() + serviceAhead - 60 - 10.0 * (busy - 1));
    }
    // The place goes on meanwhile: a message of the viewer's as each poll begins, by the service's
    // clock.
    int posted = 0;
    const auto pollAsThePlaceGoesOn = [&] {
        const double now = -299;
        if (slack) {
            fixture.slack.history[place].append(FakeSlackWebAPI::message(
                QStringLiteral("UME"), fixture.serviceTS(now), QStringLiteral("deploying")));
        } else {
            const QString id = QStringLiteral("live%1").arg(++posted);
            fixture.addGoogleMessage(place, id, id, QStringLiteral("users/viewer"), fixture.serviceTime(now));
        }
        fixture.poll(*model, source);
    };
    int polls = 0;
    while (polls < 3 && !fixture.shownIDs(*model).contains(mention)) {
        pollAsThePlaceGoesOn();
        ++polls;
        QVERIFY2(!model->inbox().lastError(), qPrintable(fixture.error(*model)));
    }
    QVERIFY2(fixture.shownIDs(*model).contains(mention), qPrintable(QString::number(polls)));
    QVERIFY(polls >= 2);

    pollAsThePlaceGoesOn();
    pollAsThePlaceGoesOn();
    QCOMPARE(fixture.shownIDs(*model), QList<QString>{mention});
    QCOMPARE(fixture.notifications.announcedCount(mention), 1);
    QVERIFY(fixture.owedPlaces(source).isEmpty());
    QVERIFY(!fixture.openStore()->loadChatReadMarks(source).progress(place).backlog);
}

QTEST_GUILESS_MAIN(AppModelChatReadRecordsTests)
#include "tst_app_model_chat_read_records.moc"
