#include "Support/ChatPlacesFixture.h"

#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// A customer, whom Slack describes as a member of another team, and a colleague.
const QString customer = QStringLiteral("UEXT");
const QString colleague = QStringLiteral("U2");
const QString viewer = QStringLiteral("UME");
// Where the threads are: a customer channel, a space and a direct-message space.
const QString channel = answeringChannel;
const QString space = answeringSpace;
const QString directSpace = answeringDirectSpace;

struct ChatJudgementFixture : ChatPlacesFixture {
    ChatJudgementFixture()
    {
        slack.users.insert(customer, FakeSlackWebAPI::user(customer, QStringLiteral("T2"), "dana"));
    }

    // A thread in the customer channel started by `author` `secondsAgo` before the present, with
    // the history holding its root; returns the item ID of its customer thread.
    QString addSlackThread(const QString& author, double secondsAgo)
    {
        const QString ts = slackTS(secondsAgo);
        const QJsonObject root = FakeSlackWebAPI::message(author, ts, QStringLiteral("Is the API down?"));
        slack.history[channel].append(root);
        slack.replies.insert(channel + QLatin1Char(':') + ts, QJsonArray{root});
        return QStringLiteral("slackCustomerThread:T1:") + channel + QLatin1Char(':') + ts;
    }

    void addSlackReply(const QString& itemID, const QString& author, double secondsAgo)
    {
        const QString rootTS = itemID.section(QLatin1Char(':'), -1);
        slack.replies[channel + QLatin1Char(':') + rootTS].append(
            FakeSlackWebAPI::message(author, slackTS(secondsAgo), QStringLiteral("about that"), rootTS));
    }

    // A thread in the space started by somebody `secondsAgo` before the present; returns the item
    // ID of its customer thread.
    QString addGoogleThread(const QString& rootID, double secondsAgo)
    {
        google.addThread(space,
            FakeGoogleChatService::rootMessage(
                space, rootID, QStringLiteral("users/1"), googleTime(secondsAgo), QStringLiteral("status?")));
        return QStringLiteral("googleChatCustomerThread:") + FakeGoogleChatService::threadName(space, rootID);
    }

    // A reply in the thread of `rootID`, which the space's listing holds too, as Google's does.
    void addGoogleReply(const QString& rootID, const QString& id, const QString& sender, double secondsAgo)
    {
        const QJsonObject reply
            = FakeGoogleChatService::replyMessage(space, rootID, id, sender, googleTime(secondsAgo));
        google.historyBySpace[space].append(reply);
        google.threadMessages[FakeGoogleChatService::threadName(space, rootID)].append(reply);
    }

    void addDirectMessage(const QString& id, const QString& sender, double secondsAgo)
    {
        google.addThread(
            directSpace, FakeGoogleChatService::rootMessage(directSpace, id, sender, googleTime(secondsAgo)));
    }

    // The first message of a conversation that makes an item of `kind`; returns the item's ID.
    QString startConversation(NotificationKind kind)
    {
        switch (kind) {
        case NotificationKind::googleChatDirectMessage:
            addDirectMessage(QStringLiteral("M1"), QStringLiteral("users/1"), 600);
            return QStringLiteral("googleChatDirectMessage:") + directSpace;
        case NotificationKind::googleChatCustomerThread:
            return addGoogleThread(QStringLiteral("Q1"), 600);
        default:
            return addSlackThread(customer, 600);
        }
    }

    // A later message in the conversation of `itemID`: the other person's, or the viewer's own.
    void continueConversation(NotificationKind kind, const QString& itemID, bool byViewer)
    {
        switch (kind) {
        case NotificationKind::googleChatDirectMessage:
            addDirectMessage(QStringLiteral("M2"),
                byViewer ? QStringLiteral("users/viewer") : QStringLiteral("users/1"), 60);
            return;
        case NotificationKind::googleChatCustomerThread:
            addGoogleReply(QStringLiteral("Q1"), QStringLiteral("A1"),
                byViewer ? QStringLiteral("users/viewer") : QStringLiteral("users/1"), 60);
            return;
        default:
            addSlackReply(itemID, byViewer ? viewer : customer, 60);
        }
    }

    ChatReadMarks readMarks(NotificationSource source) { return openStore()->loadChatReadMarks(source); }

    // Something after the user's look at the item of `kind` that is no news: its first message
    // edited, or in Slack the customer's reaction to it or a bot's reply. (In Google Chat an app's
    // reply answers a customer thread, as anybody's but its author's does.)
    void touchConversation(NotificationKind kind, const QString& itemID, const QString& what)
    {
        if (kind == NotificationKind::slackCustomerThread) {
            touchSlackThread(itemID, what);
            return;
        }
        const bool direct = kind == NotificationKind::googleChatDirectMessage;
        const QString place = direct ? directSpace : space;
        const QString rootID = direct ? QStringLiteral("M1") : QStringLiteral("Q1");
        // Google keeps an edited message's creation time and dates the edit apart.
        const auto edit = [this](QJsonArray& messages, const QString& name) {
            for (QJsonValueRef value : messages) {
                QJsonObject message = value.toObject();
                if (message.value(QStringLiteral("name")).toString() == name) {
                    message.insert(QStringLiteral("text"), QStringLiteral("status, please?"));
                    message.insert(QStringLiteral("lastUpdateTime"), googleTime(60));
                    value = message;
                }
            }
        };
        const QString name = place + QStringLiteral("/messages/") + rootID;
        edit(google.historyBySpace[place], name);
        edit(google.threadMessages[FakeGoogleChatService::threadName(place, rootID)], name);
    }

    void touchSlackThread(const QString& itemID, const QString& what)
    {
        const QString rootTS = itemID.section(QLatin1Char(':'), -1);
        QJsonArray& thread = slack.replies[channel + QLatin1Char(':') + rootTS];
        if (what == QLatin1String("bot reply")) {
            // An app's bot user answers: Slack marks its message with the bot and tells of the
            // user that it is a bot.
            QJsonObject reply = FakeSlackWebAPI::message(
                QStringLiteral("UBOT"), slackTS(60), QStringLiteral("Ticket 42 opened"), rootTS);
            reply.insert(QStringLiteral("bot_id"), QStringLiteral("B42"));
            thread.append(reply);
            slack.users.insert(QStringLiteral("UBOT"),
                FakeSlackWebAPI::user(QStringLiteral("UBOT"), QStringLiteral("T1"), "tickets", true));
            return;
        }
        if (what == QLatin1String("bot_message")) {
            QJsonObject reply = FakeSlackWebAPI::message(QString(), slackTS(60),
                QStringLiteral("Ticket 42 opened"), rootTS, QStringLiteral("bot_message"));
            reply.insert(QStringLiteral("bot_id"), QStringLiteral("B42"));
            thread.append(reply);
            return;
        }
        // An edit keeps the message's ts and notes when it was edited; a reaction only adds to it.
        const auto touch = [&](QJsonArray& messages) {
            for (QJsonValueRef value : messages) {
                QJsonObject message = value.toObject();
                if (message.value(QStringLiteral("ts")).toString() != rootTS) {
                    continue;
                }
                if (what == QLatin1String("edit")) {
                    message.insert(QStringLiteral("text"), QStringLiteral("Is the API down again?"));
                    message.insert(QStringLiteral("edited"),
                        QJsonObject{{QStringLiteral("user"), customer}, {QStringLiteral("ts"), slackTS(60)}});
                } else {
                    message.insert(QStringLiteral("reactions"),
                        QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("eyes")},
                            {QStringLiteral("users"), QJsonArray{customer}}, {QStringLiteral("count"), 1}}});
                }
                value = message;
            }
        };
        touch(slack.history[channel]);
        touch(thread);
    }
};

std::optional<NotificationItem> shown(const AppModel& model, const QString& id)
{
    for (const NotificationItem& item : model.inbox().items()) {
        if (item.id == id) {
            return item;
        }
    }
    return std::nullopt;
}

} // namespace

Q_DECLARE_METATYPE(tarnwhistle::NotificationKind)

// A chat thread is judged on what the services answered, never on a look-up or a listing that
// failed: such a thread waits for a poll in which they answer, and its place counts as not read in
// full meanwhile. A later message is news again, whether the user read the item, dismissed it or
// left it unread. Through the model, the real clients and the real store against the services on
// the loopback.
class AppModelChatJudgementTests : public QObject {
    Q_OBJECT

private slots:
    void aSlackThreadWaitsForItsPeopleToBeLookedUp_data();
    void aSlackThreadWaitsForItsPeopleToBeLookedUp();
    void aGoogleChatThreadWaitsForItsReplies_data();
    void aGoogleChatThreadWaitsForItsReplies();
    void aLaterMessageIsNewsWhateverTheUserDidWithTheItem_data();
    void aLaterMessageIsNewsWhateverTheUserDidWithTheItem();
    void onlyAMessageOfSomebodyElseIsNews_data();
    void onlyAMessageOfSomebodyElseIsNews();
};

void AppModelChatJudgementTests::aSlackThreadWaitsForItsPeopleToBeLookedUp_data()
{
    QTest::addColumn<QString>("author");
    QTest::addColumn<QString>("answeredBy");
    QTest::addColumn<bool>("lookUpFails");
    QTest::addColumn<bool>("customerThread");
    QTest::newRow("a colleague's thread, look-up fails") << colleague << QString() << true << false;
    QTest::newRow("a colleague's thread, look-up answers") << colleague << QString() << false << false;
    QTest::newRow("a customer's thread, look-up fails") << customer << QString() << true << true;
    QTest::newRow("a customer's thread, look-up answers") << customer << QString() << false << true;
    QTest::newRow("a customer's thread a colleague answered, look-up fails")
        << customer << colleague << true << false;
    QTest::newRow("a customer's thread a colleague answered, look-up answers")
        << customer << colleague << false << false;
}

void AppModelChatJudgementTests::aSlackThreadWaitsForItsPeopleToBeLookedUp()
{
    QFETCH(QString, author);
    QFETCH(QString, answeredBy);
    QFETCH(bool, lookUpFails);
    QFETCH(bool, customerThread);
    ChatJudgementFixture fixture;
    const QString id = fixture.addSlackThread(author, 600);
    if (!answeredBy.isEmpty()) {
        fixture.addSlackReply(id, answeredBy, 500);
    }
    if (lookUpFails) {
        fixture.slack.failingMethods.insert(QStringLiteral("users.info"), QStringLiteral("internal_error"));
    }
    AppModel& model = fixture.make();

    fixture.poll(model, NotificationSource::slack);
    QCOMPARE(shown(model, id).has_value(), customerThread && !lookUpFails);
    // The channel was not read in full: it owes what it holds, and its mark stays where it was.
    QCOMPARE(fixture.owedPlaces(NotificationSource::slack).places().contains(channel), lookUpFails);
    QCOMPARE(fixture.readMarks(NotificationSource::slack).readThroughByPlace.contains(channel), !lookUpFails);

    fixture.repair();
    fixture.poll(model, NotificationSource::slack);
    QCOMPARE(shown(model, id).has_value(), customerThread);
    QCOMPARE(fixture.owedPlaces(NotificationSource::slack), OwedChatPlaces());
    QCOMPARE(fixture.notifications.announcedCount(id), customerThread ? 1 : 0);
}

void AppModelChatJudgementTests::aGoogleChatThreadWaitsForItsReplies_data()
{
    QTest::addColumn<QString>("answeredBy");
    QTest::addColumn<bool>("repliesFail");
    QTest::addColumn<bool>("customerThread");
    const QString otherPerson = QStringLiteral("users/2");
    const QString starter = QStringLiteral("users/1");
    QTest::newRow("an answered thread, replies fail") << otherPerson << true << false;
    QTest::newRow("an answered thread, replies read") << otherPerson << false << false;
    QTest::newRow("a waiting thread, replies fail") << starter << true << true;
    QTest::newRow("a waiting thread, replies read") << starter << false << true;
}

void AppModelChatJudgementTests::aGoogleChatThreadWaitsForItsReplies()
{
    QFETCH(QString, answeredBy);
    QFETCH(bool, repliesFail);
    QFETCH(bool, customerThread);
    ChatJudgementFixture fixture;
    const QString root = QStringLiteral("Q1");
    const QString id = fixture.addGoogleThread(root, 600);
    const std::optional<Timestamp> replied = ISO8601::parse(fixture.googleTime(300));
    QVERIFY(replied);
    fixture.addGoogleReply(root, QStringLiteral("A1"), answeredBy, 300);
    if (repliesFail) {
        fixture.google.failingThreads.insert(FakeGoogleChatService::threadName(space, root));
    }
    AppModel& model = fixture.make();

    fixture.poll(model, NotificationSource::googleChat);
    QCOMPARE(shown(model, id).has_value(), customerThread && !repliesFail);
    QCOMPARE(fixture.owedPlaces(NotificationSource::googleChat).places().contains(space), repliesFail);
    QCOMPARE(
        fixture.readMarks(NotificationSource::googleChat).readThroughByPlace.contains(space), !repliesFail);

    fixture.repair();
    fixture.poll(model, NotificationSource::googleChat);
    const std::optional<NotificationItem> item = shown(model, id);
    QCOMPARE(item.has_value(), customerThread);
    if (item) {
        // Its time is that of the latest reply, which only the thread's listing brings.
        QCOMPARE(item->updatedAt, *replied);
    }
    QCOMPARE(fixture.owedPlaces(NotificationSource::googleChat), OwedChatPlaces());
    QCOMPARE(fixture.notifications.announcedCount(id), customerThread ? 1 : 0);
}

void AppModelChatJudgementTests::aLaterMessageIsNewsWhateverTheUserDidWithTheItem_data()
{
    QTest::addColumn<NotificationKind>("kind");
    // What the user did with the item: "read", "dismissed", or nothing ("unread").
    QTest::addColumn<QString>("look");
    QTest::addColumn<QString>("next");
    // Whether the next message comes half a minute before the user's look, after the program last
    // read the conversation: the user did not see it either.
    QTest::addColumn<bool>("nextFirst");
    QTest::addColumn<bool>("stillShown");
    QTest::addColumn<bool>("unread");
    QTest::addColumn<int>("announcements");
    for (const NotificationKind kind : {NotificationKind::googleChatDirectMessage,
             NotificationKind::googleChatCustomerThread, NotificationKind::slackCustomerThread}) {
        const QByteArray name = rawValue(kind).toUtf8();
        QTest::addRow("%s dismissed half a minute after a later message", name.constData())
            << kind << QStringLiteral("dismissed") << QStringLiteral("later message") << true << true << true
            << 2;
        QTest::addRow("%s read half a minute after a later message", name.constData())
            << kind << QStringLiteral("read") << QStringLiteral("later message") << true << true << true << 2;
        QTest::addRow("%s read, a later message", name.constData())
            << kind << QStringLiteral("read") << QStringLiteral("later message") << false << true << true
            << 2;
        QTest::addRow("%s read, nothing new", name.constData())
            << kind << QStringLiteral("read") << QStringLiteral("nothing new") << false << true << false << 1;
        QTest::addRow("%s read, the user's own reply", name.constData())
            << kind << QStringLiteral("read") << QStringLiteral("own reply") << false << false << false << 1;
        QTest::addRow("%s dismissed, a later message", name.constData())
            << kind << QStringLiteral("dismissed") << QStringLiteral("later message") << false << true << true
            << 2;
        QTest::addRow("%s still unread, a later message", name.constData())
            << kind << QStringLiteral("unread") << QStringLiteral("later message") << false << true << true
            << 2;
        QTest::addRow("%s still unread, nothing new", name.constData())
            << kind << QStringLiteral("unread") << QStringLiteral("nothing new") << false << true << true
            << 1;
    }
}

void AppModelChatJudgementTests::aLaterMessageIsNewsWhateverTheUserDidWithTheItem()
{
    QFETCH(NotificationKind, kind);
    QFETCH(QString, look);
    QFETCH(QString, next);
    QFETCH(bool, nextFirst);
    QFETCH(bool, stillShown);
    QFETCH(bool, unread);
    QFETCH(int, announcements);
    const NotificationSource source = sourceOf(kind);
    ChatJudgementFixture fixture;
    const QString id = fixture.startConversation(kind);
    AppModel& model = fixture.make();
    fixture.poll(model, source);
    const std::optional<NotificationItem> first = shown(model, id);
    QVERIFY(first && first->isUnread);
    QCOMPARE(fixture.notifications.announcedCount(id), 1);
    const auto lookAtIt = [&] {
        if (look == QLatin1String("dismissed")) {
            model.inbox().dismiss(*first);
        } else if (look == QLatin1String("read")) {
            model.inbox().markRead(*first);
        }
    };
    const auto comeNext = [&] {
        if (next != QLatin1String("nothing new")) {
            fixture.continueConversation(kind, id, next == QLatin1String("own reply"));
        }
    };
    fixture.clock.advance(120);
    if (nextFirst) {
        comeNext();
        fixture.clock.advance(30);
        lookAtIt();
    } else {
        lookAtIt();
        fixture.clock.advance(120);
        comeNext();
    }
    // The second poll brings what came meanwhile, the third nothing.
    for (int poll = 0; poll < 2; ++poll) {
        fixture.poll(model, source);
        const std::optional<NotificationItem> item = shown(model, id);
        QCOMPARE(item.has_value(), stillShown);
        if (item) {
            QCOMPARE(item->isUnread, unread);
        }
        QCOMPARE(model.inbox().unreadIDs().contains(id), unread);
        QCOMPARE(fixture.notifications.announcedCount(id), announcements);
    }
}

void AppModelChatJudgementTests::onlyAMessageOfSomebodyElseIsNews_data()
{
    QTest::addColumn<NotificationKind>("kind");
    // What the user did with the item: "read", "dismissed", or nothing ("unread").
    QTest::addColumn<QString>("look");
    QTest::addColumn<QString>("next");
    const NotificationKind thread = NotificationKind::googleChatCustomerThread;
    const NotificationKind direct = NotificationKind::googleChatDirectMessage;
    const NotificationKind slackThread = NotificationKind::slackCustomerThread;
    const QString read = QStringLiteral("read");
    const QString dismissed = QStringLiteral("dismissed");
    const QString unread = QStringLiteral("unread");
    QTest::newRow("Google Chat thread read, its question edited") << thread << read << QStringLiteral("edit");
    QTest::newRow("Google Chat thread dismissed, its question edited")
        << thread << dismissed << QStringLiteral("edit");
    QTest::newRow("Google Chat thread still unread, its question edited")
        << thread << unread << QStringLiteral("edit");
    QTest::newRow("Google Chat direct message read, edited") << direct << read << QStringLiteral("edit");
    QTest::newRow("Google Chat direct message still unread, edited")
        << direct << unread << QStringLiteral("edit");
    QTest::newRow("Slack thread read, its question edited") << slackThread << read << QStringLiteral("edit");
    QTest::newRow("Slack thread still unread, its question edited")
        << slackThread << unread << QStringLiteral("edit");
    QTest::newRow("Slack thread read, the customer's reaction")
        << slackThread << read << QStringLiteral("reaction");
    QTest::newRow("Slack thread read, a bot user's reply")
        << slackThread << read << QStringLiteral("bot reply");
    QTest::newRow("Slack thread dismissed, a bot user's reply")
        << slackThread << dismissed << QStringLiteral("bot reply");
    QTest::newRow("Slack thread read, an integration's post")
        << slackThread << read << QStringLiteral("bot_message");
}

// An edit, a reaction or an app's message is no news: an item stays as the user left it (read,
// dismissed, or unread) and is not announced again, poll after poll. The customer's next message
// then still makes it news, once.
void AppModelChatJudgementTests::onlyAMessageOfSomebodyElseIsNews()
{
    QFETCH(NotificationKind, kind);
    QFETCH(QString, look);
    QFETCH(QString, next);
    const NotificationSource source = sourceOf(kind);
    ChatJudgementFixture fixture;
    const QString id = fixture.startConversation(kind);
    AppModel& model = fixture.make();
    fixture.poll(model, source);
    const std::optional<NotificationItem> first = shown(model, id);
    QVERIFY(first && first->isUnread);
    const bool dismissed = look == QLatin1String("dismissed");
    const bool unread = look == QLatin1String("unread");
    if (dismissed) {
        model.inbox().dismiss(*first);
    } else if (!unread) {
        model.inbox().markRead(*first);
    }

    fixture.clock.advance(120);
    fixture.touchConversation(kind, id, next);
    for (int poll = 0; poll < 2; ++poll) {
        fixture.poll(model, source);
        const std::optional<NotificationItem> item = shown(model, id);
        QCOMPARE(item.has_value(), !dismissed);
        if (item) {
            QCOMPARE(item->isUnread, unread);
        }
        QCOMPARE(model.inbox().unreadIDs().contains(id), unread);
        QCOMPARE(fixture.notifications.announcedCount(id), 1);
    }

    fixture.clock.advance(120);
    fixture.continueConversation(kind, id, false);
    for (int poll = 0; poll < 2; ++poll) {
        fixture.poll(model, source);
        const std::optional<NotificationItem> item = shown(model, id);
        QVERIFY(item && item->isUnread);
        QCOMPARE(fixture.notifications.announcedCount(id), 2);
    }
}

QTEST_GUILESS_MAIN(AppModelChatJudgementTests)
#include "tst_app_model_chat_judgement.moc"
