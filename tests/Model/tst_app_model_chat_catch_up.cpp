#include "Models/ChatReadMarks.h"
#include "Support/ChatPlacesFixture.h"

#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

struct CatchUpFixture : ChatPlacesFixture {
    // A colleague's root in `channel`, `secondsAgo` before the present, with replies of a colleague
    // `replySecondsAgo` before it; returns the root's ts.
    QString addSlackThread(
        const QString& channel, double secondsAgo, const QList<double>& replySecondsAgo = {})
    {
        const QString rootTS = slackTS(secondsAgo);
        const QJsonObject root
            = FakeSlackWebAPI::message(QStringLiteral("U2"), rootTS, QStringLiteral("plan?"));
        slack.history[channel].append(root);
        slack.replies.insert(channel + QLatin1Char(':') + rootTS, QJsonArray{root});
        for (const double replyAgo : replySecondsAgo) {
            addSlackReply(channel, rootTS, replyAgo, QStringLiteral("on it"));
        }
        return rootTS;
    }

    // A reply of a colleague in the thread of `rootTS`, not sent to the channel; returns the item ID
    // it makes when it mentions the viewer.
    QString addSlackReply(
        const QString& channel, const QString& rootTS, double secondsAgo, const QString& text)
    {
        const QString ts = slackTS(secondsAgo);
        slack.replies[channel + QLatin1Char(':') + rootTS].append(
            FakeSlackWebAPI::message(QStringLiteral("U2"), ts, text, rootTS));
        return QStringLiteral("slackMention:T1:") + channel + QLatin1Char(':') + ts;
    }

    // `count` posts of a build bot in `channel`, 10 seconds apart, the newest `newestSecondsAgo`
    // before the present.
    void addSlackBotPosts(const QString& channel, int count, double newestSecondsAgo)
    {
        for (int index = 0; index < count; ++index) {
            slack.history[channel].append(
                FakeSlackWebAPI::message(QStringLiteral("B1"), slackTS(newestSecondsAgo + 10.0 * index),
                    QStringLiteral("build ok"), std::nullopt, QStringLiteral("bot_message")));
        }
    }

    // Gives `place` of `source` one message of nobody's concern and polls it once: the place is read,
    // and nothing is shown.
    bool readQuietPlace(AppModel& model, NotificationSource source, const QString& place)
    {
        if (source == NotificationSource::slack) {
            addSlackBotPosts(place, 1, 600);
        } else {
            addGoogleThread(place, QStringLiteral("own"), QStringLiteral("users/viewer"), 600);
        }
        poll(model, source);
        if (!shownIDs(model).isEmpty()) {
            qWarning() << "shown after a quiet poll:" << shownIDs(model) << error(model);
            return false;
        }
        return true;
    }

    // A thread in `space` started by `starter`, with answers of a colleague `answersSecondsAgo`
    // before the present; the space's listing holds them all, as Google's does.
    void addGoogleThread(const QString& space, const QString& id, const QString& starter, double secondsAgo,
        const QList<double>& answersSecondsAgo = {})
    {
        const QJsonObject root = FakeGoogleChatService::rootMessage(
            space, id, starter, googleTime(secondsAgo), QStringLiteral("plan?"));
        google.addThread(space, root);
        int number = 0;
        for (const double answerAgo : answersSecondsAgo) {
            addGoogleAnswer(space, id, id + QString::number(++number), answerAgo, false);
        }
    }

    // An answer of a colleague in the thread of `rootID`, mentioning the viewer or not; returns the
    // item ID a mention makes.
    QString addGoogleAnswer(
        const QString& space, const QString& rootID, const QString& id, double secondsAgo, bool mentions)
    {
        QJsonObject reply = FakeGoogleChatService::replyMessage(space, rootID, id, QStringLiteral("users/1"),
            googleTime(secondsAgo), mentions ? QStringLiteral("can you look?") : QStringLiteral("on it"));
        if (mentions) {
            reply = FakeGoogleChatService::mentioning(reply, QStringLiteral("users/viewer"));
        }
        google.threadMessages[FakeGoogleChatService::threadName(space, rootID)].append(reply);
        google.historyBySpace[space].append(reply);
        return QStringLiteral("googleChatMention:") + space + QStringLiteral("/messages/") + id;
    }

    // A colleague's new thread in `place` whose answer mentions the viewer, `secondsAgo` before the
    // present; returns the mention's item ID.
    QString addMention(NotificationSource source, const QString& place, const QString& id, double secondsAgo)
    {
        if (source == NotificationSource::slack) {
            return addSlackMention(place, secondsAgo);
        }
        addGoogleThread(place, id + QStringLiteral("root"), QStringLiteral("users/2"), secondsAgo + 60);
        return addGoogleAnswer(place, id + QStringLiteral("root"), id, secondsAgo, true);
    }

    LoopbackHTTPServer& server(NotificationSource source)
    {
        return source == NotificationSource::slack ? slackServer : googleServer;
    }

    LoopbackHTTPServer::Reply answer(NotificationSource source, const LoopbackHTTPServer::Request& request)
    {
        return source == NotificationSource::slack ? slack.handle(request) : google.handle(request);
    }

    // A read of one thread's messages.
    static bool isThreadRead(NotificationSource source, const LoopbackHTTPServer::Request& request)
    {
        if (source == NotificationSource::slack) {
            return FakeSlackWebAPI::method(request) == QLatin1String("conversations.replies");
        }
        return request.path().endsWith(QStringLiteral("/messages"))
            && request.queryItemValue(QStringLiteral("filter")).contains(QStringLiteral("thread.name"));
    }

    // What the requests from `first` on asked for: Slack's methods, Google's paths (a thread's
    // listing as "thread listing").
    QStringList requestedSince(NotificationSource source, qsizetype first)
    {
        QStringList asked;
        const QList<LoopbackHTTPServer::Request>& requests = server(source).requests();
        for (qsizetype index = first; index < requests.size(); ++index) {
            const LoopbackHTTPServer::Request& request = requests.at(index);
            if (source == NotificationSource::slack) {
                asked.append(FakeSlackWebAPI::method(request));
            } else if (isThreadRead(source, request)) {
                asked.append(QStringLiteral("thread listing"));
            } else {
                asked.append(request.path());
            }
        }
        asked.sort();
        return asked;
    }

    // Slack watches `count` customer channels instead of the two, and nothing in Google Chat;
    // each channel holds a build bot's post from ten minutes ago. Returns their IDs.
    QStringList watchSlackChannels(int count)
    {
        UserSettings settings;
        QStringList channels;
        for (int index = 0; index < count; ++index) {
            const QString channel = QStringLiteral("CW%1").arg(index);
            channels.append(channel);
            settings.slack.channels.append(monitoredChannel(channel, QStringLiteral("team-%1").arg(index)));
            addSlackBotPosts(channel, 1, 600);
        }
        saveSettings(settings);
        return channels;
    }

    // The calls Slack refused for its rate limits so far, of `only` that method when given.
    int slackRefusals(const std::optional<QString>& only = std::nullopt) const
    {
        int refused = 0;
        for (auto method = slack.refusedForTheLimit.cbegin(); method != slack.refusedForTheLimit.cend();
             ++method) {
            if (!only || method.key() == *only) {
                refused += method.value();
            }
        }
        return refused;
    }

    // Lets the program run, the present moved on to the end of the earliest wait, one wait at a
    // time up to `limit` (where the fixture's `runUntil` jumps by the latest wait asked for), until
    // `done`; false when it does not get there.
    bool runWaitByWaitUntil(const std::function<bool()>& done, Timestamp limit)
    {
        QDeadlineTimer realLimit(120000);
        while (!done() && !realLimit.hasExpired()) {
            settle();
            const std::optional<Timestamp> deadline = clock.nextDeadline();
            if (!done() && deadline && *deadline <= limit) {
                clock.advance(std::max(*deadline - clock.now(), 0.0));
            }
            QTest::qWait(1);
        }
        return done();
    }
};

} // namespace

Q_DECLARE_METATYPE(tarnwhistle::NotificationSource)

// A developer back from days off to busy channels and spaces: every message that waits for them
// arrives once, however many came after it, in whichever thread of the window, and however the
// reads of its place and its threads fell in time; and a poll that finds nothing new reads each place
// once. Through the model, the real clients and the real store against services on the loopback that
// page, order and limit as Slack and Google do.
class AppModelChatCatchUpTests : public QObject {
    Q_OBJECT

private slots:
    void aMessagePostedWhileAThreadIsReadCountsAtTheNextPoll_data();
    void aMessagePostedWhileAThreadIsReadCountsAtTheNextPoll();
    void aMentionBehindABacklogArrivesOnce_data();
    void aMentionBehindABacklogArrivesOnce();
    void theNewestMentionArrivesBeforeTheBacklogIsRead_data();
    void theNewestMentionArrivesBeforeTheBacklogIsRead();
    void aMentionInAThreadFarBackArrivesOnce_data();
    void aMentionInAThreadFarBackArrivesOnce();
    void aReplyFarBackArrivesWhileTheChannelGoesOn_data();
    void aReplyFarBackArrivesWhileTheChannelGoesOn();
    void aGoogleChatReadThatRanOutOfQuotaGoesOnWhereItStopped();
    void aQuietPollReadsOnlyThePlacesAndTheThreadsThatMoved_data();
    void aQuietPollReadsOnlyThePlacesAndTheThreadsThatMoved();
    void afterASlackCatchUpTheLoopPollsOnTheQuietCadence_data();
    void afterASlackCatchUpTheLoopPollsOnTheQuietCadence();
};

void AppModelChatCatchUpTests::aMessagePostedWhileAThreadIsReadCountsAtTheNextPoll_data()
{
    QTest::addColumn<NotificationSource>("source");
    QTest::addColumn<bool>("replyAfterTheMention");
    for (const NotificationSource source : {NotificationSource::slack, NotificationSource::googleChat}) {
        const QByteArray name = chatSourceName(source).toUtf8();
        QTest::addRow("%s, the thread answered after the mention", name.constData()) << source << true;
        QTest::addRow("%s, the thread answered before it", name.constData()) << source << false;
    }
}

// A thread of each of two places moved, so a poll reads them after the places' histories, the first
// place's first (it moved last); just before that read, a mention comes in the first place, its
// thread is answered (after the mention, or before it) and a later mention comes in the other
// place's thread, which the poll reads next and which moves the cursor on.
void AppModelChatCatchUpTests::aMessagePostedWhileAThreadIsReadCountsAtTheNextPoll()
{
    QFETCH(NotificationSource, source);
    QFETCH(bool, replyAfterTheMention);
    const bool slack = source == NotificationSource::slack;
    const QString first = slack ? answeringChannel : answeringSpace;
    const QString second = slack ? failingChannel : failingSpace;
    CatchUpFixture fixture;
    QString rootTS;
    QString otherRootTS;
    if (slack) {
        rootTS = fixture.addSlackThread(first, 600, {590});
        otherRootTS = fixture.addSlackThread(second, 700, {690});
    } else {
        fixture.addGoogleThread(first, QStringLiteral("R"), QStringLiteral("users/2"), 600, {590});
        fixture.addGoogleThread(second, QStringLiteral("R2"), QStringLiteral("users/2"), 700, {690});
    }
    AppModel& model = fixture.make();
    fixture.poll(model, source);
    QVERIFY2(fixture.shownIDs(model).isEmpty(), qPrintable(fixture.error(model)));

    if (slack) {
        fixture.addSlackReply(first, rootTS, 100, QStringLiteral("any news?"));
        fixture.addSlackReply(second, otherRootTS, 200, QStringLiteral("any news?"));
    } else {
        fixture.addGoogleAnswer(first, QStringLiteral("R"), QStringLiteral("R9"), 100, false);
        fixture.addGoogleAnswer(second, QStringLiteral("R2"), QStringLiteral("R29"), 200, false);
    }
    QString late;
    QString other;
    fixture.server(source).setHandler([&](const LoopbackHTTPServer::Request& request) {
        if (late.isEmpty() && CatchUpFixture::isThreadRead(source, request)) {
            late = fixture.addMention(source, first, QStringLiteral("LATE"), 20);
            const double replyAgo = replyAfterTheMention ? 10 : 30;
            if (slack) {
                fixture.addSlackReply(first, rootTS, replyAgo, QStringLiteral("done"));
            } else {
                fixture.addGoogleAnswer(first, QStringLiteral("R"), QStringLiteral("R10"), replyAgo, false);
            }
            other = slack
                ? fixture.addSlackReply(second, otherRootTS, 5, QStringLiteral("<@UME> can you look?"))
                : fixture.addGoogleAnswer(second, QStringLiteral("R2"), QStringLiteral("OTHER"), 5, true);
        }
        return fixture.answer(source, request);
    });
    fixture.poll(model, source);
    QVERIFY(!late.isEmpty());
    QVERIFY2(fixture.shownIDs(model).contains(other), qPrintable(fixture.error(model)));

    fixture.poll(model, source);
    QVERIFY2(fixture.shownIDs(model).contains(late), qPrintable(fixture.error(model)));
    fixture.poll(model, source);
    QCOMPARE(fixture.notifications.announcedCount(late), 1);
    QCOMPARE(fixture.notifications.announcedCount(other), 1);
}

void AppModelChatCatchUpTests::aMentionBehindABacklogArrivesOnce_data()
{
    QTest::addColumn<NotificationSource>("source");
    QTest::addColumn<int>("later");
    QTest::addColumn<bool>("restartBetween");
    for (const NotificationSource source : {NotificationSource::slack, NotificationSource::googleChat}) {
        const QByteArray name = chatSourceName(source).toUtf8();
        QTest::addRow("%s, 2,100 newer", name.constData()) << source << 2100 << false;
    }
    // One past what a poll reads of a place: Slack stops at 2,000 messages, Google Chat after the
    // page that passes 2,000 (of 100, then 1,000 each).
    QTest::newRow("Slack, the 2,001st, a restart and a new mention between the polls")
        << NotificationSource::slack << 2000 << true;
    QTest::newRow("Google Chat, the 2,101st, a restart and a new mention between the polls")
        << NotificationSource::googleChat << 2100 << true;
}

// After a day off, a mention waits behind `later` newer messages of its place, more than one poll
// reads of a place: the polls that follow go on where the last stopped until they reach it. With
// `restartBetween`, the program quits after the first poll and a colleague mentions the viewer
// again before it starts: both mentions arrive, once each, and nothing stays owed.
void AppModelChatCatchUpTests::aMentionBehindABacklogArrivesOnce()
{
    QFETCH(NotificationSource, source);
    QFETCH(int, later);
    QFETCH(bool, restartBetween);
    const bool slack = source == NotificationSource::slack;
    const QString place = slack ? answeringChannel : answeringSpace;
    CatchUpFixture fixture;
    AppModel* model = &fixture.make();
    QVERIFY(fixture.readQuietPlace(*model, source, place));

    model = &fixture.restartAfter(86400);
    const QString mention = fixture.addMention(source, place, QStringLiteral("M1"), 10.0 * later + 120);
    if (slack) {
        fixture.addSlackBotPosts(place, later, 60);
    } else {
        // The viewer's discussions with a colleague: three threads, one message every 10 seconds, the
        // oldest three their first messages.
        for (int thread = 0; thread < 3; ++thread) {
            QList<double> answers;
            for (int index = thread; index < later - 3; index += 3) {
                answers.append(60 + 10.0 * index);
            }
            fixture.addGoogleThread(place, QStringLiteral("busy%1").arg(thread),
                QStringLiteral("users/viewer"), 60 + 10.0 * (later - 3 + thread), answers);
        }
    }
    QList<QString> expected{mention};
    int polls = 0;
    if (restartBetween) {
        fixture.poll(*model, source);
        ++polls;
        QVERIFY2(!model->inbox().lastError(), qPrintable(fixture.error(*model)));
        QVERIFY(!fixture.shownIDs(*model).contains(mention));
        model = &fixture.restartAfter(300);
        expected.prepend(fixture.addMention(source, place, QStringLiteral("M2"), 30));
    }
    while (polls < 3 && !fixture.shownIDs(*model).contains(mention)) {
        fixture.poll(*model, source);
        ++polls;
        QVERIFY2(!model->inbox().lastError(), qPrintable(fixture.error(*model)));
    }
    QVERIFY2(fixture.shownIDs(*model).contains(mention), qPrintable(QString::number(polls)));
    QVERIFY(polls >= 2);

    fixture.poll(*model, source);
    fixture.poll(*model, source);
    QCOMPARE(fixture.shownIDs(*model), expected);
    QCOMPARE(fixture.notifications.notAnnouncedOnce(expected), QList<QString>{});
    QVERIFY(fixture.owedPlaces(source).isEmpty());
    QVERIFY(!fixture.openStore()->loadChatReadMarks(source).progress(place).backlog);
}

void AppModelChatCatchUpTests::theNewestMentionArrivesBeforeTheBacklogIsRead_data()
{
    QTest::addColumn<NotificationSource>("source");
    QTest::addColumn<int>("threads");
    QTest::addColumn<bool>("quitWhileReading");
    QTest::addColumn<int>("heldRead");
    for (const NotificationSource source : {NotificationSource::slack, NotificationSource::googleChat}) {
        const QByteArray name = chatSourceName(source).toUtf8();
        QTest::addRow("%s", name.constData()) << source << 60 << false << 0;
        QTest::addRow("%s, the program quits while it reads the backlog", name.constData())
            << source << 60 << true << 30;
        QTest::addRow("%s, the program quits before the 26th thread is read", name.constData())
            << source << 26 << true << 26;
    }
}

// After a weekend off, `threads` threads of a place were answered while the program was off, and a
// minute ago a colleague mentioned the viewer; the oldest of the threads holds a mention too. The
// poll reads the threads one by one: the newest mention is stored and announced while the backlog's
// threads are still being read (in Google Chat, as soon as the place's newest messages were
// listed), and every mention arrives, announced once, also when the program quits before the poll
// ends (while its `heldRead`th thread read is under way). Before the next poll a colleague mentions
// the viewer again.
void AppModelChatCatchUpTests::theNewestMentionArrivesBeforeTheBacklogIsRead()
{
    QFETCH(NotificationSource, source);
    QFETCH(int, threads);
    QFETCH(bool, quitWhileReading);
    QFETCH(int, heldRead);
    const bool slack = source == NotificationSource::slack;
    const QString place = slack ? answeringChannel : answeringSpace;
    CatchUpFixture fixture;
    AppModel* model = &fixture.make();
    QVERIFY(fixture.readQuietPlace(*model, source, place));

    model = &fixture.restartAfter(60 * 3600);
    QString oldest;
    for (int thread = 0; thread < threads; ++thread) {
        const double ago = 3600 + 600.0 * thread;
        const QString id = QStringLiteral("W%1").arg(thread);
        const bool last = thread == threads - 1;
        if (slack) {
            const QString rootTS = fixture.addSlackThread(place, ago, {ago - 30});
            if (last) {
                oldest
                    = fixture.addSlackReply(place, rootTS, ago - 60, QStringLiteral("<@UME> can you look?"));
            }
        } else {
            // The viewer's discussions with a colleague.
            fixture.addGoogleThread(place, id, QStringLiteral("users/viewer"), ago, {ago - 30});
            if (last) {
                oldest = fixture.addGoogleAnswer(place, id, id + QStringLiteral("m"), ago - 60, true);
            }
        }
    }
    const QString newest = fixture.addMention(source, place, QStringLiteral("NEW"), 60);

    // The thread reads of the poll, and those once the newest mention was announced; with a quit,
    // the `heldRead`th is held.
    int reads = 0;
    int readsAfterAnnouncement = 0;
    bool announcedBeforeTheHeldRead = false;
    fixture.server(source).setHandler([&](const LoopbackHTTPServer::Request& request) {
        if (CatchUpFixture::isThreadRead(source, request)) {
            const bool announced = fixture.notifications.announcedCount(newest) > 0;
            readsAfterAnnouncement += announced ? 1 : 0;
            if (++reads == heldRead && quitWhileReading) {
                announcedBeforeTheHeldRead = announced;
                return LoopbackHTTPServer::Reply::held();
            }
        }
        return fixture.answer(source, request);
    });
    QString fresh;
    if (quitWhileReading) {
        fixture.clock.advance(300);
        const std::shared_ptr<bool> done
            = runInBackground(slack ? model->slack().refresh(QStringLiteral("Slack poll"))
                                    : model->googleChat().refresh(QStringLiteral("Google Chat poll")));
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (fixture.clock.sleeperCount() > 0) {
                    fixture.clock.advance(fixture.clock.requestedSleeps().last());
                }
                return fixture.server(source).heldRequestCount() > 0;
            },
            60000));
        QVERIFY(!*done);
        QVERIFY(announcedBeforeTheHeldRead);
        // Google lists the answers with the place's messages: the oldest thread's mention came with
        // the newest; in Slack it waits for its thread.
        const QList<QString> stored = slack ? QList<QString>{newest} : QList<QString>{newest, oldest};
        QCOMPARE(itemIDs(fixture.openStore()->loadItems()), stored);
        fixture.shutDown();
        fixture.server(source).setHandler(
            [&](const LoopbackHTTPServer::Request& request) { return fixture.answer(source, request); });
        fixture.releaseHeldCalls();
        fresh = fixture.addMention(source, place, QStringLiteral("FRESH"), 30);
        model = &fixture.make();
    } else {
        fixture.poll(*model, source);
        QVERIFY2(!model->inbox().lastError(), qPrintable(fixture.error(*model)));
        QVERIFY2(readsAfterAnnouncement >= threads / 2, qPrintable(QString::number(readsAfterAnnouncement)));
        QCOMPARE(fixture.shownIDs(*model), (QList<QString>{newest, oldest}));
        fresh = fixture.addMention(source, place, QStringLiteral("FRESH"), 30);
    }
    fixture.poll(*model, source);
    QVERIFY2(!model->inbox().lastError(), qPrintable(fixture.error(*model)));
    const QList<QString> expected{fresh, newest, oldest};
    QCOMPARE(fixture.shownIDs(*model), expected);

    fixture.poll(*model, source);
    fixture.poll(*model, source);
    QCOMPARE(fixture.shownIDs(*model), expected);
    QCOMPARE(fixture.notifications.notAnnouncedOnce(expected), QList<QString>{});
    QVERIFY(fixture.owedPlaces(source).isEmpty());
}

void AppModelChatCatchUpTests::aMentionInAThreadFarBackArrivesOnce_data()
{
    QTest::addColumn<int>("newer");
    QTest::newRow("root among the newest 100") << 50;
    QTest::newRow("root 150 messages back") << 150;
    QTest::newRow("root 1,100 messages back") << 1100;
}

// A colleague's thread started yesterday, and `newer` channel messages came after it; then someone
// mentions the viewer in the thread. Slack's history holds the thread's root only.
void AppModelChatCatchUpTests::aMentionInAThreadFarBackArrivesOnce()
{
    QFETCH(int, newer);
    CatchUpFixture fixture;
    const QString rootTS
        = fixture.addSlackThread(answeringChannel, 10.0 * newer + 3600, {10.0 * newer + 3000});
    fixture.addSlackBotPosts(answeringChannel, newer, 600);
    AppModel& model = fixture.make();
    fixture.poll(model, NotificationSource::slack);
    QVERIFY2(fixture.shownIDs(model).isEmpty(), qPrintable(fixture.error(model)));

    const QString mention
        = fixture.addSlackReply(answeringChannel, rootTS, 60, QStringLiteral("<@UME> can you look?"));
    fixture.poll(model, NotificationSource::slack);
    QVERIFY2(!model.inbox().lastError(), qPrintable(fixture.error(model)));
    QCOMPARE(fixture.shownIDs(model), QList<QString>{mention});
    fixture.poll(model, NotificationSource::slack);
    QCOMPARE(fixture.shownIDs(model), QList<QString>{mention});
    QCOMPARE(fixture.notifications.announcedCount(mention), 1);
}

void AppModelChatCatchUpTests::aReplyFarBackArrivesWhileTheChannelGoesOn_data()
{
    QTest::addColumn<int>("newer");
    QTest::addColumn<int>("owed");
    QTest::addColumn<int>("older");
    QTest::addColumn<bool>("restartBetween");
    QTest::addColumn<bool>("foundAtFirstPoll");
    QTest::newRow("root 1,500 messages back") << 1500 << 0 << 1000 << false << false;
    QTest::newRow("root 3,000 messages back") << 3000 << 0 << 1000 << false << false;
    QTest::newRow("root 1,500 messages back, 6,000 owed") << 1500 << 6000 << 1000 << false << false;
    QTest::newRow("root 3,000 messages back, 6,000 owed") << 3000 << 6000 << 1000 << false << false;
    // At the first poll after the reply, 29 messages stand above the 970 (or 1,969) after the root:
    // the root is the first message past the history's first page of 999, or the first past the
    // look's page of 999 below it.
    QTest::newRow("root the 1,000th message of the window, a restart and a new mention after a poll")
        << 970 << 0 << 1000 << true << true;
    QTest::newRow("root the 1,999th message of the window, a restart and a new mention after a poll")
        << 1969 << 0 << 0 << true << false;
}

// A colleague's thread has `older` channel messages before it and `newer` after it, all read; with
// `owed`, that many more came while the program was off, and are owed as a backlog. Then a colleague
// mentions the viewer in the thread, and the channel goes on: 29 messages before every poll, so the
// channel's mark passes the reply at the first poll. The mention arrives once, within the bound the
// Slack client states: one round of its look over the window's messages read before, a page of 999
// a poll below the newest part (the backlog not yet read passed over), plus one poll; what the
// catch-up read of the owed messages counts among them. With `restartBetween`, the root lies one
// past the first poll's page of the look: the program quits after that poll, and a colleague
// mentions the viewer in the channel before it starts again; both mentions arrive, once each.
void AppModelChatCatchUpTests::aReplyFarBackArrivesWhileTheChannelGoesOn()
{
    QFETCH(int, newer);
    QFETCH(int, owed);
    QFETCH(int, older);
    QFETCH(bool, restartBetween);
    QFETCH(bool, foundAtFirstPoll);
    constexpr int goingOn = 29;
    CatchUpFixture fixture;
    const double rootAgo = 600 + 10.0 * newer + 30;
    const QString rootTS = fixture.addSlackThread(answeringChannel, rootAgo, {rootAgo - 5});
    fixture.addSlackBotPosts(answeringChannel, newer, 600);
    fixture.addSlackBotPosts(answeringChannel, older, rootAgo + 30);
    AppModel* model = &fixture.make();
    const auto owesABacklog = [&fixture] {
        return fixture.openStore()
            ->loadChatReadMarks(NotificationSource::slack)
            .progress(answeringChannel)
            .backlog.has_value();
    };
    int settling = 0;
    do {
        fixture.poll(*model, NotificationSource::slack);
        QVERIFY2(!model->inbox().lastError(), qPrintable(fixture.error(*model)));
    } while (owesABacklog() && ++settling < 5);
    QVERIFY(!owesABacklog());
    QVERIFY(fixture.shownIDs(*model).isEmpty());

    if (owed > 0) {
        model = &fixture.restartAfter(10.0 * owed + 600);
        fixture.addSlackBotPosts(answeringChannel, owed, 300);
    }
    const QString mention
        = fixture.addSlackReply(answeringChannel, rootTS, 60, QStringLiteral("<@UME> can you look?"));
    const int bound = (older + newer + 1 + owed + 998) / 999 + 1;
    QList<QString> expected{mention};
    int polls = 0;
    const auto pollAsTheChannelGoesOn = [&] {
        // Posted after the reply, before the poll reads the channel.
        fixture.addSlackBotPosts(answeringChannel, goingOn, -10.0 * goingOn - 10);
        fixture.poll(*model, NotificationSource::slack);
        ++polls;
    };
    if (restartBetween) {
        pollAsTheChannelGoesOn();
        QVERIFY2(!model->inbox().lastError(), qPrintable(fixture.error(*model)));
        QCOMPARE(fixture.shownIDs(*model).contains(mention), foundAtFirstPoll);
        model = &fixture.restartAfter(300);
        expected.prepend(fixture.addSlackMention(answeringChannel, 30));
        pollAsTheChannelGoesOn();
        QVERIFY2(!model->inbox().lastError(), qPrintable(fixture.error(*model)));
    }
    while (polls < bound && !fixture.shownIDs(*model).contains(mention)) {
        pollAsTheChannelGoesOn();
        QVERIFY2(!model->inbox().lastError(), qPrintable(fixture.error(*model)));
    }
    QVERIFY2(fixture.shownIDs(*model).contains(mention),
        qPrintable(QStringLiteral("not within %1 polls").arg(bound)));
    fixture.poll(*model, NotificationSource::slack);
    fixture.poll(*model, NotificationSource::slack);
    QCOMPARE(fixture.shownIDs(*model), expected);
    QCOMPARE(fixture.notifications.notAnnouncedOnce(expected), QList<QString>{});
}

// Google lists a user's messages at most 6 times a minute and answers 429 without Retry-After
// beyond that. Twelve threads moved while the program was off; after the listings of three spaces
// and three threads, the poll runs out of quota at the same thread each time it starts over. The
// threads read are not read again: the next polls go on with the rest, the mention in the first
// thread that ran out arrives, and the error clears.
void AppModelChatCatchUpTests::aGoogleChatReadThatRanOutOfQuotaGoesOnWhereItStopped()
{
    constexpr int threads = 12;
    constexpr int perMinute = 6;
    CatchUpFixture fixture;
    fixture.addGoogleThread(answeringSpace, QStringLiteral("own"), QStringLiteral("users/viewer"), 600);
    AppModel* model = &fixture.make();
    fixture.poll(*model, NotificationSource::googleChat);
    QVERIFY2(!model->inbox().lastError(), qPrintable(fixture.error(*model)));

    model = &fixture.restartAfter(3600);
    QString mention;
    for (int thread = 0; thread < threads; ++thread) {
        // Read newest first: the fourth is the first the quota refuses.
        const QString id = QStringLiteral("Q%1").arg(thread);
        const double ago = 120 + 60.0 * thread;
        fixture.addGoogleThread(answeringSpace, id, QStringLiteral("users/viewer"), ago, {ago - 30});
        if (thread == 3) {
            mention = fixture.addGoogleAnswer(answeringSpace, id, id + QStringLiteral("m"), ago - 40, true);
        }
    }
    QList<Timestamp> listed;
    int threadListings = 0;
    fixture.googleServer.setHandler([&](const LoopbackHTTPServer::Request& request) {
        if (request.path().endsWith(QStringLiteral("/messages"))) {
            const Timestamp now = fixture.clock.now();
            listed.removeIf([now](Timestamp at) { return now - at >= 60; });
            if (listed.size() >= perMinute) {
                return LoopbackHTTPServer::Reply::json(429,
                    R"({"error":{"code":429,"message":"Quota exceeded","status":"RESOURCE_EXHAUSTED"}})");
            }
            listed.append(now);
            threadListings += CatchUpFixture::isThreadRead(NotificationSource::googleChat, request) ? 1 : 0;
        }
        return fixture.google.handle(request);
    });
    int polls = 0;
    while (polls < 5 && (!fixture.shownIDs(*model).contains(mention) || model->inbox().lastError())) {
        fixture.poll(*model, NotificationSource::googleChat);
        ++polls;
    }
    QVERIFY2(fixture.shownIDs(*model).contains(mention), qPrintable(fixture.error(*model)));
    QVERIFY2(!model->inbox().lastError(), qPrintable(fixture.error(*model)));
    // Starting over, each poll would list the threads that ran out and those before them again.
    QVERIFY2(threadListings < 2 * threads, qPrintable(QString::number(threadListings)));
    // Nothing moved: only the thread that holds the open mention is read again.
    const int listedBefore = threadListings;
    fixture.poll(*model, NotificationSource::googleChat);
    QCOMPARE(threadListings, listedBefore + 1);
    QCOMPARE(fixture.notifications.announcedCount(mention), 1);
}

void AppModelChatCatchUpTests::aQuietPollReadsOnlyThePlacesAndTheThreadsThatMoved_data()
{
    QTest::addColumn<NotificationSource>("source");
    QTest::addColumn<bool>("oneThreadMoved");
    for (const NotificationSource source : {NotificationSource::slack, NotificationSource::googleChat}) {
        const QByteArray name = chatSourceName(source).toUtf8();
        QTest::addRow("%s, nothing new", name.constData()) << source << false;
        QTest::addRow("%s, one thread answered", name.constData()) << source << true;
    }
}

// Two places of 100 answered threads each, read once; the next poll reads each place once, and a
// thread again only when it was answered since.
void AppModelChatCatchUpTests::aQuietPollReadsOnlyThePlacesAndTheThreadsThatMoved()
{
    QFETCH(NotificationSource, source);
    QFETCH(bool, oneThreadMoved);
    const bool slack = source == NotificationSource::slack;
    const QStringList places
        = slack ? QStringList{answeringChannel, failingChannel} : QStringList{answeringSpace, failingSpace};
    CatchUpFixture fixture;
    QString movedRootTS;
    for (const QString& place : places) {
        for (int thread = 0; thread < 100; ++thread) {
            const double ago = 7200 + 60.0 * thread;
            if (slack) {
                movedRootTS = fixture.addSlackThread(place, ago, {ago - 30});
            } else {
                fixture.addGoogleThread(
                    place, QStringLiteral("T%1").arg(thread), QStringLiteral("users/2"), ago, {ago - 30});
            }
        }
    }
    AppModel& model = fixture.make();
    fixture.poll(model, source);
    QVERIFY2(!model.inbox().lastError(), qPrintable(fixture.error(model)));

    if (oneThreadMoved) {
        if (slack) {
            fixture.addSlackReply(places.last(), movedRootTS, 60, QStringLiteral("shipped"));
        } else {
            fixture.addGoogleAnswer(places.last(), QStringLiteral("T99"), QStringLiteral("T99x"), 60, false);
        }
    }
    const qsizetype before = fixture.server(source).requests().size();
    fixture.poll(model, source);
    QVERIFY2(!model.inbox().lastError(), qPrintable(fixture.error(model)));
    QStringList expected;
    if (slack) {
        expected = {QStringLiteral("conversations.history"), QStringLiteral("conversations.history")};
        if (oneThreadMoved) {
            expected.append(QStringLiteral("conversations.replies"));
        }
    } else {
        // The direct-message spaces are listed too.
        for (const QString& space :
            {answeringDirectSpace, failingDirectSpace, answeringSpace, failingSpace}) {
            expected.append(QStringLiteral("/v1/") + space + QStringLiteral("/messages"));
        }
        if (oneThreadMoved) {
            expected.append(QStringLiteral("thread listing"));
        }
    }
    expected.sort();
    QCOMPARE(fixture.requestedSince(source, before), expected);
}

void AppModelChatCatchUpTests::afterASlackCatchUpTheLoopPollsOnTheQuietCadence_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<bool>("tokenExpires");
    QTest::addColumn<bool>("refusedThroughout");
    QTest::addColumn<double>("cadence");
    QTest::newRow("no thread to read, nothing refused") << 0 << false << false << 60.0;
    QTest::newRow("four threads a channel, within Slack's limit") << 4 << false << false << 60.0;
    QTest::newRow("four threads a channel, the token renewed in the middle") << 4 << true << false << 60.0;
    // Slack asks every thread read to wait 90 s, six times over, and the client gives up on it: the
    // next poll waits for what Slack asked, with the margin, and no longer.
    QTest::newRow("every thread read refused, the client gives up") << 1 << false << true << 94.5;
}

// The program runs over the weekend with 40 customer channels watched, the computer asleep; on
// Monday the Slack loop's poll catches up with `threads` threads answered in each channel. Slack
// would refuse the calls of a method past its limit for the minute: the client keeps to it, and
// meets no refusal. The loop then polls on the quiet cadence: a mention posted 20 seconds after
// the catch-up shows within it. With `tokenExpires`, Slack's token expires during the catch-up and
// is renewed; with `refusedThroughout`, Slack refuses every thread read of the catch-up.
void AppModelChatCatchUpTests::afterASlackCatchUpTheLoopPollsOnTheQuietCadence()
{
    QFETCH(int, threads);
    QFETCH(bool, tokenExpires);
    QFETCH(bool, refusedThroughout);
    QFETCH(double, cadence);
    const QString replies = QStringLiteral("conversations.replies");
    CatchUpFixture fixture;
    const QStringList channels = fixture.watchSlackChannels(40);
    if (tokenExpires) {
        fixture.slackTokens->token = AuthToken{fixture.slack.validToken, QStringLiteral("refresh-1"),
            QStringLiteral("user"), std::nullopt, std::nullopt, std::nullopt};
    }
    AppModel& model = fixture.make();
    model.start();
    const auto pollEnded = [&fixture, &model] {
        return !model.slack().isRefreshing() && fixture.clock.sleeperCount() > 0
            && model.slack().lastBackfillStatus() != QStringLiteral("No Slack poll yet");
    };
    QVERIFY(fixture.runWaitByWaitUntil(pollEnded, fixture.clock.now()));
    QVERIFY2(!model.inbox().lastError(), qPrintable(fixture.error(model)));

    // Monday: the loop's sleep ends with the weekend's threads to read.
    fixture.clock.setNow(fixture.clock.now() + 60 * 3600);
    for (const QString& channel : channels) {
        for (int thread = 0; thread < threads; ++thread) {
            const double ago = 3600 + 600.0 * thread;
            fixture.addSlackThread(channel, ago, {ago - 60});
        }
    }
    if (tokenExpires) {
        fixture.slack.validTokenExpiresAt = fixture.clock.now() + 30;
    }
    if (refusedThroughout) {
        fixture.slack.rateLimitedMethods.insert(replies, 90);
    }
    const qsizetype requestsBefore = fixture.slackServer.requests().size();
    fixture.clock.advance(0);
    const auto caughtUp
        = [&] { return fixture.slackServer.requests().size() > requestsBefore && pollEnded(); };
    QVERIFY(fixture.runWaitByWaitUntil(caughtUp, fixture.clock.now() + 86400));
    QVERIFY(model.slack().lastBackfillStatus().startsWith(QStringLiteral("Slack poll at ")));
    QCOMPARE(fixture.slackRefusals() > 0, refusedThroughout);
    if (refusedThroughout) {
        // Six times each, and then the client gave up.
        QCOMPARE(fixture.slackRefusals(replies), 6 * channels.size());
        QVERIFY(model.inbox().lastError());
    }
    QCOMPARE(fixture.slack.grants, tokenExpires ? 1 : 0);
    const double slept = fixture.clock.requestedSleeps().last();

    fixture.slack.rateLimitedMethods.clear();
    fixture.clock.advance(20);
    const Timestamp posted = fixture.clock.now();
    const QString mention = fixture.addSlackMention(channels.last(), 0);
    QVERIFY(fixture.runWaitByWaitUntil(
        [&] { return fixture.shownIDs(model).contains(mention); }, posted + 2 * 3600));
    const double shownAfter = fixture.clock.now() - posted;
    QVERIFY2(shownAfter <= cadence - 20 + 5, qPrintable(QString::number(shownAfter)));
    QCOMPARE(fixture.notifications.announcedCount(mention), 1);
    QCOMPARE(slept, cadence);

    // The hour after it is quiet: each poll comes a cadence on and asks one thing of each channel,
    // besides the thread of the mention, which holds an open item and is followed at every poll.
    if (!refusedThroughout) {
        for (int poll = 0; poll < 2; ++poll) {
            const qsizetype before = fixture.slackServer.requests().size();
            const Timestamp from = fixture.clock.now();
            QVERIFY(fixture.runWaitByWaitUntil(
                [&] { return fixture.slackServer.requests().size() > before && pollEnded(); },
                from + cadence));
            QMap<QString, int> asked;
            for (qsizetype index = before; index < fixture.slackServer.requests().size(); ++index) {
                ++asked[FakeSlackWebAPI::method(fixture.slackServer.requests().at(index))];
            }
            QCOMPARE(asked,
                (QMap<QString, int>{
                    {QStringLiteral("conversations.history"), int(channels.size())}, {replies, 1}}));
        }
    }
}

QTEST_GUILESS_MAIN(AppModelChatCatchUpTests)
#include "tst_app_model_chat_catch_up.moc"
