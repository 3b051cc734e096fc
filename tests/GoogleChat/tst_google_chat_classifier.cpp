/*
 * Qt Test cases for a classifier that turns one scan of Google Chat threads and mentions into
 * notification items, and that picks out the stored items a later scan has settled. Small builders
 * prepare the data: a Message serves as a root, a reply or a mention, chatThread() and input()
 * assemble messages into a poll, and classify() runs that poll with a fixed clock and a cursor
 * baseline. The data-driven tests keep their variations in tables and check one outcome per row.
 * Several cases sit exactly on a time boundary, because there a tie counts as not later.
 */
#include "GoogleChat/GoogleChatClassifier.h"

#include <QtTest>

using namespace tarnwhistle;

namespace {

// Both the viewerUserName of the built messages and the sender to pass when a message should be
// the viewer's own. The two have to be the same string for the classifier to see such a message as
// written by the viewer.
const QString viewer = QStringLiteral("users/viewer");
// A fixed clock, so the results do not depend on when the tests run. It lies 12 hours and 20
// minutes after nine, later than the times that at() gives in these tests.
const Timestamp now = Timestamp::fromUnixSeconds(1'772'400'000); // 2026-03-01T21:20:00Z
const Timestamp nine = Timestamp::fromUnixSeconds(1'772'355'600); // 2026-03-01T09:00:00Z

// Gives a time on the day of nine. Hours before nine give a negative offset: at(8, 0) is nine -
// 3600 seconds, and at(9, 30) is nine + 1800 seconds. Nothing limits the arguments, so at(9, 90)
// would be 10:30.
Timestamp at(int hour, int minute)
{
    return nine + (hour - 9) * 3600.0 + minute * 60.0;
}

// A message of an ordinary space "spaces/S" (Support) unless changed.
struct Message {
    // Public, so a test can set a field directly where no setter does just that, as
    // directMessageLabels() does with the space's display name.
    GoogleChatMessageSignal signal;

    // The key runs through the ID, the thread name and the text: Message("T") has the ID
    // "spaces/S/messages/T", the thread "spaces/S/threads/T" and the text "Message T". The item
    // IDs and titles expected below are spelled out from this pattern. Each message starts in a
    // thread of its own, so a reply joins its root's thread only through replyTo().
    explicit Message(const QString& key, const QString& sender = QStringLiteral("users/alice"),
        Timestamp createdAt = at(9, 0))
    {
        signal.id = QStringLiteral("spaces/S/messages/") + key;
        signal.spaceID = QStringLiteral("spaces/S");
        signal.spaceDisplayName = QStringLiteral("Support");
        signal.spaceType = QStringLiteral("SPACE");
        signal.viewerUserName = viewer;
        signal.senderName = sender;
        signal.text = QStringLiteral("Message ") + key;
        signal.threadName = QStringLiteral("spaces/S/threads/") + key;
        signal.url = QUrl(QStringLiteral("https://chat.example/S"));
        signal.createdAt = createdAt;
        // Equal to createdAt until updated() is called, so by default a message counts as not
        // edited.
        signal.updatedAt = createdAt;
    }

    // Moves the message to another space and rebuilds its ID and thread name from the old key:
    // "spaces/S/messages/B" moved to "spaces/D" becomes "spaces/D/messages/B". Because the thread
    // name is rewritten too, this has to come before replyTo(); called afterwards, it would take a
    // reply out of its root's thread again. The setters return a reference to the object itself,
    // so a chain that starts from a temporary must be stored by value, as the tests do.
    Message& in(
        const QString& spaceID, const QString& displayName, const QString& type = QStringLiteral("SPACE"))
    {
        const QString key = signal.id.section(QLatin1Char('/'), -1);
        signal.spaceID = spaceID;
        signal.spaceDisplayName = displayName;
        signal.spaceType = type;
        signal.id = spaceID + QStringLiteral("/messages/") + key;
        signal.threadName = spaceID + QStringLiteral("/threads/") + key;
        return *this;
    }
    Message& direct(const QString& spaceID, const QString& displayName)
    {
        return in(spaceID, displayName, QStringLiteral("DIRECT_MESSAGE"));
    }
    // Copies the root's thread name as it is at this moment, so the root must already be in its
    // final space. The reply's own space, ID and time stay as they were; a reply in a direct
    // message needs direct() as well.
    Message& replyTo(const Message& root)
    {
        signal.threadName = root.signal.threadName;
        signal.isThreadReply = true;
        return *this;
    }
    // No value means that the message came without a sender name. That is a different input from a
    // blank name such as "  ", and the tests cover both.
    Message& named(const std::optional<QString>& name)
    {
        signal.senderDisplayName = name;
        return *this;
    }
    Message& text(const QString& text)
    {
        signal.text = text;
        return *this;
    }
    Message& byBot()
    {
        signal.senderIsBot = true;
        return *this;
    }
    // Moves only the edit time. createdAt stays, which lets the tests show that an edit does not
    // change how an item is dated.
    Message& updated(Timestamp time)
    {
        signal.updatedAt = time;
        return *this;
    }
    // Replaces the whole list of mentioned users. A mention signal alone makes no item: the viewer
    // has to be in this list, as the row "viewer not mentioned" in mentionExclusions_data() shows.
    Message& mentioning(const QStringList& users)
    {
        signal.mentionedUserNames = users;
        return *this;
    }
    // Lets a Message be passed where the classifier's static functions take a signal. The test
    // tables still convert by hand, because operator<< deduces the type it is given and that type
    // has to match the column's.
    operator GoogleChatMessageSignal() const { return signal; }
};

// Keeps the replies in the order given, and that order matters when two messages have the same
// time. It does not check that the replies carry the root's thread name; that is left to
// replyTo().
GoogleChatThreadSignal chatThread(const Message& root, const QList<Message>& replies = {})
{
    GoogleChatThreadSignal result{root.signal, {}};
    for (const Message& reply : replies) {
        result.replies.append(reply.signal);
    }
    return result;
}

// Wraps the message as a mention without adding it to a thread. A test that wants the message in
// the scan as well must also put it into a chatThread().
GoogleChatMentionSignal mention(const Message& message)
{
    return GoogleChatMentionSignal{message.signal};
}

// Without a user ID, the viewer can be recognized only by the viewerUserName that the messages
// carry. With one, messages sent under that ID count as the viewer's too.
GoogleChatAccount account(std::optional<QString> userID = std::nullopt)
{
    return GoogleChatAccount{QStringLiteral("viewer@example.com"), std::nullopt, std::move(userID)};
}

// Events count from 08:00.
PollCursor cursorAt(Timestamp baseline)
{
    PollCursor cursor;
    // Only direct messages and mentions get a baseline here. Customer threads need none: the row
    // "old thread, no time window" expects an item for a root that is 365 days old.
    cursor.lastSeenByKind.insert(NotificationKind::googleChatDirectMessage, baseline);
    cursor.lastSeenByKind.insert(NotificationKind::googleChatMention, baseline);
    return cursor;
}

// Runs the classifier with this suite's defaults: mentions on, an account without a user ID, and a
// baseline of 08:00. A message from the default 09:00 is therefore new, while one from exactly
// 08:00 is not.
QList<NotificationItem> classify(const GoogleChatPollInput& input, bool mentions = true,
    const GoogleChatAccount& who = account(), Timestamp baseline = at(8, 0))
{
    return GoogleChatClassifier().classify(input, who, cursorAt(baseline), mentions, now);
}

// Builds a poll in which the replies of every listed thread count as checked. Staleness of a
// customer thread depends on that, so a test for an unchecked thread has to clear checkedThreadIDs
// afterwards.
GoogleChatPollInput input(QList<GoogleChatThreadSignal> threads, QList<GoogleChatMentionSignal> mentions = {})
{
    GoogleChatPollInput result;
    result.threads = std::move(threads);
    result.mentions = std::move(mentions);
    // Walks result.threads and not the parameter, which has been moved from by now and may be
    // empty.
    for (const GoogleChatThreadSignal& t : result.threads) {
        result.checkedThreadIDs.insert(t.root.threadName);
    }
    return result;
}

QStringList idsOf(const QList<NotificationItem>& items)
{
    QStringList ids;
    for (const NotificationItem& item : items) {
        ids.append(item.id);
    }
    return ids;
}

// Makes an item as if an earlier poll had stored it. contextID fills three arguments and the title
// and detail are mere fillers, since the staleness tests turn on the ID, kind, source, times and
// dismissal. createdAt matters for direct messages, where the viewer's answer has to be later than
// it.
NotificationItem stored(const QString& id, NotificationKind kind, const QString& contextID,
    const QString& subjectID, Timestamp createdAt = at(9, 0))
{
    return NotificationItem::make(id, NotificationSource::googleChat, kind, contextID, contextID, contextID,
        QStringLiteral("t"), QStringLiteral("d"), std::nullopt, subjectID, std::nullopt, createdAt);
}

} // namespace

// Qt Test finds the cases through the meta-object, so a new test has to be declared among the
// private slots to run at all. A slot named like a test with _data added runs before that test and
// fills its table; the test then runs once per row and reads the row with QFETCH. Since the
// Q_OBJECT class lives in a .cpp file, its generated .moc has to be included at the end.
class GoogleChatClassifierTests : public QObject {
    Q_OBJECT

private slots:
    void customerThreadItemFields();
    void customerThreadRules_data();
    void customerThreadRules();
    void viewersRootMatchedByAccountUserID();
    void isResolvedIgnoresTheAccount();

    void titleRules_data();
    void titleRules();
    void senderNameRules_data();
    void senderNameRules();
    void directMessageLabels_data();
    void directMessageLabels();
    void directMessagePeopleNames();

    void directMessagesAfterTheViewersAnswer();
    void viewerAnswerAtTheSameTimeDoesNotAnswer();
    void equalTimesTakeTheFirstListedMessage();
    void directMessageAtOrBeforeBaselineMakesNoItem();
    void directMessageWithoutTextNamesItsSender();
    void directMessagesUseTheDefaultLookbackWithoutCursor();

    void mentionItemFields();
    void mentionsOffKeepOtherItems();
    void mentionExclusions_data();
    void mentionExclusions();
    void duplicateMentionLeavesOneItem();
    void anOwedSpaceCountsFromItsOwnTime_data();
    void anOwedSpaceCountsFromItsOwnTime();
    void resultIsNewestFirst();
    void emptyInputGivesNoItems();

    void staleCustomerThreads_data();
    void staleCustomerThreads();
    void customerThreadFoundByItemID();
    void otherSourcesAndDismissedItemsAreNeverStale();
    void staleDirectMessages_data();
    void staleDirectMessages();
    void directMessageWrittenAgainAfterTheAnswerIsNotStale();
    void staleMentions_data();
    void staleMentions();
    void duplicateThreadNamesDoNotBreakIndexes();

    void spaceDiagnosticLines();
    void threadDiagnosticLinesAreLimitedAndStable();
    void threadDiagnosticReasons_data();
    void threadDiagnosticReasons();
};

// Checks the fields of a customer thread item one by one. The root is from 09:00 and edited at
// 09:40, and its author's follow-up is from 09:10 and edited at 09:20. The follow-up leaves the
// thread unanswered but moves updatedAt to 09:10, while both edit times are ignored and createdAt
// stays at the root's 09:00.
void GoogleChatClassifierTests::customerThreadItemFields()
{
    const Message root = Message(QStringLiteral("T"), QStringLiteral("users/alice"), at(9, 0))
                             .named(QStringLiteral("Alice"))
                             .text(QStringLiteral("Need help"))
                             .updated(at(9, 40));
    const Message ownFollowUp = Message(QStringLiteral("R"), QStringLiteral("users/alice"), at(9, 10))
                                    .replyTo(root)
                                    .updated(at(9, 20));
    const QList<NotificationItem> items = classify(input({chatThread(root, {ownFollowUp})}));
    QCOMPARE(items.size(), 1);
    const NotificationItem& item = items.first();
    QCOMPARE(item.id, QStringLiteral("googleChatCustomerThread:spaces/S/threads/T"));
    QCOMPARE(item.source, NotificationSource::googleChat);
    QCOMPARE(item.kind, NotificationKind::googleChatCustomerThread);
    QCOMPARE(item.contextID, QStringLiteral("spaces/S"));
    QCOMPARE(item.contextLabel, QStringLiteral("Support"));
    QCOMPARE(item.repositoryFullName, QStringLiteral("spaces/S"));
    QCOMPARE(item.title, QStringLiteral("Need help"));
    QCOMPARE(item.detail, QStringLiteral("Alice started a Google Chat thread"));
    QCOMPARE(item.actor, std::optional<QString>(QStringLiteral("Alice")));
    QCOMPARE(item.subjectID, QStringLiteral("spaces/S/threads/T"));
    QCOMPARE(item.url, std::optional<QUrl>(QUrl(QStringLiteral("https://chat.example/S"))));
    QCOMPARE(item.createdAt, at(9, 0));
    // Dated by the latest message of somebody other than the viewer; an edit is no news.
    QCOMPARE(item.updatedAt, at(9, 10));
    QVERIFY(item.isUnread);
    QVERIFY(!item.isDismissed);
}

// A thread makes a customer item when somebody other than the viewer started it in an ordinary
// space and nobody but that author has replied. Any other sender settles it, whether a colleague,
// the viewer or an app.
void GoogleChatClassifierTests::customerThreadRules_data()
{
    QTest::addColumn<GoogleChatThreadSignal>("thread");
    QTest::addColumn<bool>("makesItem");

    const Message root(QStringLiteral("T"));
    QTest::newRow("unanswered") << chatThread(root) << true;
    QTest::newRow("replies by the root's author only") << chatThread(
        root, {Message(QStringLiteral("R"), QStringLiteral("users/alice"), at(9, 5)).replyTo(root)})
                                                       << true;
    QTest::newRow("answered by someone else") << chatThread(
        root, {Message(QStringLiteral("R"), QStringLiteral("users/bob"), at(9, 5)).replyTo(root)})
                                              << false;
    QTest::newRow("answered by the viewer")
        << chatThread(root, {Message(QStringLiteral("R"), viewer, at(9, 5)).replyTo(root)}) << false;
    QTest::newRow("answered by an app") << chatThread(
        root, {Message(QStringLiteral("R"), QStringLiteral("users/app"), at(9, 5)).replyTo(root).byBot()})
                                        << false;
    QTest::newRow("root by the viewer") << chatThread(Message(QStringLiteral("T"), viewer)) << false;
    // The space type is recognized whatever its case, so "direct_message" must not pass as an
    // ordinary space.
    QTest::newRow("direct message space in lower case") << chatThread(
        Message(QStringLiteral("T"))
            .in(QStringLiteral("spaces/D"), QStringLiteral("Ann"), QStringLiteral("direct_message")))
                                                        << false;
    QTest::newRow("old thread, no time window")
        << chatThread(Message(QStringLiteral("T"), QStringLiteral("users/alice"), now - 365 * 86400.0))
        << true;
}

void GoogleChatClassifierTests::customerThreadRules()
{
    QFETCH(GoogleChatThreadSignal, thread);
    QFETCH(bool, makesItem);
    const QList<NotificationItem> items = classify(input({thread}), false);
    // Looks for the kind and not for an empty list, because a thread in a direct message space may
    // still give an item of another kind.
    const bool hasCustomerItem = std::any_of(items.begin(), items.end(),
        [](const NotificationItem& item) { return item.kind == NotificationKind::googleChatCustomerThread; });
    QCOMPARE(hasCustomerItem, makesItem);
}

// The root comes from "users/42", while its viewerUserName is "users/viewer". Without a user ID on
// the account it is somebody else's thread and gives one item; once the account says "users/42",
// it is the viewer's own and gives none.
void GoogleChatClassifierTests::viewersRootMatchedByAccountUserID()
{
    const Message root(QStringLiteral("T"), QStringLiteral("users/42"));
    QCOMPARE(classify(input({chatThread(root)}), true, account()).size(), 1);
    QVERIFY(classify(input({chatThread(root)}), true, account(QStringLiteral("users/42"))).isEmpty());
}

// isResolved() goes by whether somebody other than the root's author has replied. A different
// account ID therefore does not change the answer, and a thread without replies stays unresolved.
void GoogleChatClassifierTests::isResolvedIgnoresTheAccount()
{
    const Message root(QStringLiteral("T"));
    const GoogleChatThreadSignal answered
        = chatThread(root, {Message(QStringLiteral("R"), viewer, at(9, 5)).replyTo(root)});
    QVERIFY(GoogleChatClassifier().isResolved(answered, account()));
    QVERIFY(GoogleChatClassifier().isResolved(answered, account(QStringLiteral("users/other"))));
    QVERIFY(!GoogleChatClassifier().isResolved(chatThread(root), account()));
}

// A title is the message text without tags, with entities decoded, trimmed and cut to 120
// characters. If nothing is left, the space's name fills in.
void GoogleChatClassifierTests::titleRules_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");
    QTest::newRow("plain") << QStringLiteral("  Hello there \n") << QStringLiteral("Hello there");
    // The second tag has a line break inside it, so the removal has to match across lines.
    QTest::newRow("tags removed") << QStringLiteral("<b>Bold</b> and <a\nhref=\"x\">link</a>")
                                  << QStringLiteral("Bold and link");
    // A single pass turns "&amp;lt;" into "&lt;" and stops there. Decoding again would give "<"
    // and change what the sender wrote.
    QTest::newRow("entities decoded once") << QStringLiteral("a &amp;lt; b") << QStringLiteral("a &lt; b");
    // Tags are removed before entities are decoded. In the reverse order "&lt;br&gt;" would become
    // a real tag and vanish from the title.
    QTest::newRow("escaped tag shown")
        << QStringLiteral("use &lt;br&gt; here") << QStringLiteral("use <br> here");
    QTest::newRow("white space only") << QStringLiteral(" \n\t ") << QStringLiteral("New thread in Support");
    QTest::newRow("tags only") << QStringLiteral("<p></p>") << QStringLiteral("New thread in Support");
    QTest::newRow("130 characters") << QString(130, QLatin1Char('x')) << QString(120, QLatin1Char('x'));
    // Each flag is two code points but one character.
    QString flags;
    // A flag takes four UTF-16 code units, so cutting by QString length would keep 30 flags and
    // cutting by code points would keep 60. Counting whole characters keeps 120 of the 125 and
    // splits none of them.
    for (int i = 0; i < 125; ++i) {
        flags += QStringLiteral("\U0001F1E9\U0001F1EA");
    }
    QString first120;
    for (int i = 0; i < 120; ++i) {
        first120 += QStringLiteral("\U0001F1E9\U0001F1EA");
    }
    QTest::newRow("characters, not code units") << flags << first120;
}

void GoogleChatClassifierTests::titleRules()
{
    QFETCH(QString, text);
    QFETCH(QString, title);
    QCOMPARE(GoogleChatClassifier::title(Message(QStringLiteral("T")).text(text)), title);
}

// The name comes from the sender's trimmed display name, then in a direct message from the space's
// name, then from the last part of the sender's resource name. An ID made of eight or more digits
// tells a reader nothing, so "Google Chat user" stands in for it.
void GoogleChatClassifierTests::senderNameRules_data()
{
    QTest::addColumn<GoogleChatMessageSignal>("message");
    QTest::addColumn<QString>("name");
    QTest::newRow("display name trimmed")
        << GoogleChatMessageSignal(Message(QStringLiteral("T")).named(QStringLiteral("  Ann ")))
        << QStringLiteral("Ann");
    QTest::newRow("blank display name uses short name")
        << GoogleChatMessageSignal(Message(QStringLiteral("T")).named(QStringLiteral("  ")))
        << QStringLiteral("alice");
    QTest::newRow("nine digits") << GoogleChatMessageSignal(
        Message(QStringLiteral("T"), QStringLiteral("users/123456789")))
                                 << QStringLiteral("Google Chat user");
    QTest::newRow("eight digits") << GoogleChatMessageSignal(
        Message(QStringLiteral("T"), QStringLiteral("users/12345678")))
                                  << QStringLiteral("Google Chat user");
    // The other side of the limit: seven digits may still be a name somebody chose, so they are
    // shown as they are.
    QTest::newRow("seven digits") << GoogleChatMessageSignal(
        Message(QStringLiteral("T"), QStringLiteral("users/1234567")))
                                  << QStringLiteral("1234567");
    // Eight digits outside ASCII. They count as digits too, so the test for an opaque ID must not
    // stop at 0 to 9.
    QTest::newRow("arabic-indic digits") << GoogleChatMessageSignal(Message(
        QStringLiteral("T"), QStringLiteral("users/\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668")))
                                         << QStringLiteral("Google Chat user");
    QTest::newRow("empty sender") << GoogleChatMessageSignal(Message(QStringLiteral("T"), QString()))
                                  << QStringLiteral("Google Chat user");
    // Splitting "//" at the slashes leaves no usable part, so the whole string is returned instead
    // of an empty name.
    QTest::newRow("slashes only") << GoogleChatMessageSignal(Message(QStringLiteral("T"),
        QStringLiteral("//"))) << QStringLiteral("//");
    QTest::newRow("direct message peer") << GoogleChatMessageSignal(
        Message(QStringLiteral("T"), QStringLiteral("users/123456789")).direct("spaces/D", "Ann Lee"))
                                         << QStringLiteral("Ann Lee");
    // A space name that is only a resource name does not count as a person's name, so the result
    // falls through to "bob".
    QTest::newRow("direct message named by resource") << GoogleChatMessageSignal(
        Message(QStringLiteral("T"), QStringLiteral("users/bob")).direct("spaces/D", "spaces/D"))
                                                      << QStringLiteral("bob");
}

void GoogleChatClassifierTests::senderNameRules()
{
    QFETCH(GoogleChatMessageSignal, message);
    QFETCH(QString, name);
    QCOMPARE(GoogleChatClassifier::displayName(message), name);
}

// The actor and the label choose from the same names in a different order. The actor prefers the
// sender's display name, then a usable space name, then the short name "bob". The label prefers
// the space name, then the sender's display name, and ends with "Direct message"; it does not use
// the short name.
void GoogleChatClassifierTests::directMessageLabels_data()
{
    QTest::addColumn<QString>("spaceDisplayName");
    QTest::addColumn<QString>("senderDisplayName");
    QTest::addColumn<QString>("actor");
    QTest::addColumn<QString>("contextLabel");
    QTest::newRow("person's name") << QStringLiteral(" Ann Lee ") << QString() << QStringLiteral("Ann Lee")
                                   << QStringLiteral("Ann Lee");
    QTest::newRow("own resource name") << QStringLiteral("spaces/D") << QString() << QStringLiteral("bob")
                                       << QStringLiteral("Direct message");
    // The capital letter shows that the "spaces/" prefix is matched without regard to case, and
    // that it need not be the message's own space.
    QTest::newRow("other space resource") << QStringLiteral("Spaces/X") << QString() << QStringLiteral("bob")
                                          << QStringLiteral("Direct message");
    QTest::newRow("user resource") << QStringLiteral("users/77") << QString() << QStringLiteral("bob")
                                   << QStringLiteral("Direct message");
    QTest::newRow("opaque id") << QStringLiteral("123456789") << QString() << QStringLiteral("bob")
                               << QStringLiteral("Direct message");
    QTest::newRow("empty") << QString() << QString() << QStringLiteral("bob")
                           << QStringLiteral("Direct message");
    // The blank name reaches the message as a value, unlike the null strings in the rows above,
    // and must be treated like a missing one.
    QTest::newRow("blank sender name")
        << QString() << QStringLiteral("  ") << QStringLiteral("bob") << QStringLiteral("Direct message");
    // Google names no direct-message space: the person who wrote names the conversation.
    QTest::newRow("unnamed space, named sender")
        << QStringLiteral("spaces/D") << QStringLiteral(" Bob Stone ") << QStringLiteral("Bob Stone")
        << QStringLiteral("Bob Stone");
    // Both names are usable here, which shows the two orders apart: the actor is the person who
    // wrote and the label is the conversation.
    QTest::newRow("named space, named sender") << QStringLiteral("Ann Lee") << QStringLiteral("Bob Stone")
                                               << QStringLiteral("Bob Stone") << QStringLiteral("Ann Lee");
}

void GoogleChatClassifierTests::directMessageLabels()
{
    QFETCH(QString, spaceDisplayName);
    QFETCH(QString, senderDisplayName);
    QFETCH(QString, actor);
    QFETCH(QString, contextLabel);
    Message dm
        = Message(QStringLiteral("M"), QStringLiteral("users/bob"), at(9, 0))
              .direct(QStringLiteral("spaces/D"), QStringLiteral("x"))
              .named(senderDisplayName.isNull() ? std::nullopt : std::optional<QString>(senderDisplayName));
    dm.signal.spaceDisplayName = spaceDisplayName;
    const QList<NotificationItem> items = classify(input({chatThread(dm)}));
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.first().actor, std::optional<QString>(actor));
    QCOMPARE(items.first().contextLabel, contextLabel);
    QCOMPARE(items.first().detail, actor + QStringLiteral(" sent you a direct message"));
}

void GoogleChatClassifierTests::directMessagePeopleNames()
{
    // The other person of each direct message, named by their latest message that came with a
    // name, whatever order the scan lists the messages in.
    const Message annFirst = Message(QStringLiteral("A1"), QStringLiteral("users/ann"), at(9, 0))
                                 .direct(QStringLiteral("spaces/A"), QString())
                                 .named(QStringLiteral("Ann Lee"));
    const Message annLater = Message(QStringLiteral("A2"), QStringLiteral("users/ann"), at(10, 0))
                                 .direct(QStringLiteral("spaces/A"), QString())
                                 .named(QStringLiteral(" Ann Stone "))
                                 .replyTo(annFirst);
    // The latest message in "spaces/A", but without a name. It must not displace "Ann Stone" from
    // 10:00.
    const Message annUnnamed = Message(QStringLiteral("A3"), QStringLiteral("users/ann"), at(11, 0))
                                   .direct(QStringLiteral("spaces/A"), QString());
    const Message bobLater = Message(QStringLiteral("B2"), QStringLiteral("users/bob"), at(10, 0))
                                 .direct(QStringLiteral("spaces/B"), QString())
                                 .named(QStringLiteral("Bob Stone"));
    const Message bobFirst = Message(QStringLiteral("B1"), QStringLiteral("users/bob"), at(9, 0))
                                 .direct(QStringLiteral("spaces/B"), QString())
                                 .named(QStringLiteral("Robert Stone"));
    // The viewer's own messages, by the viewer's name in the space or by the account's user ID.
    const Message own = Message(QStringLiteral("C1"), viewer, at(12, 0))
                            .direct(QStringLiteral("spaces/B"), QString())
                            .named(QStringLiteral("Viewer"));
    const Message ownByID = Message(QStringLiteral("D1"), QStringLiteral("users/123"), at(9, 0))
                                .direct(QStringLiteral("spaces/D"), QString())
                                .named(QStringLiteral("Viewer"));
    const Message nobodyNamed = Message(QStringLiteral("E1"), QStringLiteral("users/eve"), at(9, 0))
                                    .direct(QStringLiteral("spaces/E"), QString())
                                    .named(QStringLiteral("  "));
    const Message inASpace = Message(QStringLiteral("S1")).named(QStringLiteral("Alice"));

    // The 10:00 message in "spaces/B" is listed before the 09:00 one, so taking the last one
    // listed would wrongly give "Robert Stone". "spaces/D" holds just the viewer's message and
    // "spaces/E" just a blank name, so neither gets an entry, and "spaces/S" is not a direct
    // message.
    const GoogleChatPollInput scan = input(
        {chatThread(annFirst, {annLater}), chatThread(annUnnamed), chatThread(bobLater), chatThread(bobFirst),
            chatThread(own), chatThread(ownByID), chatThread(nobodyNamed), chatThread(inASpace)});
    const QMap<QString, QString> expected{
        {QStringLiteral("spaces/A"), QStringLiteral("Ann Stone")},
        {QStringLiteral("spaces/B"), QStringLiteral("Bob Stone")},
    };
    QCOMPARE(
        GoogleChatClassifier::directMessagePeopleNames(scan, account(QStringLiteral("users/123"))), expected);
    // The extra parentheses keep the comma of the template arguments from being read as a
    // separator of macro arguments.
    QCOMPARE(GoogleChatClassifier::directMessagePeopleNames(GoogleChatPollInput(), account()),
        (QMap<QString, QString>()));
}

// One direct message space gives one item, made from what the other person wrote after the
// viewer's last message. Ann's 09:00 message was answered at 10:00, so the item comes from 10:05.
// The edit at 10:07 moves neither of its dates. The ID is built from the space, so a later message
// there gives the same ID.
void GoogleChatClassifierTests::directMessagesAfterTheViewersAnswer()
{
    const QString space = QStringLiteral("spaces/D");
    const Message first = Message(QStringLiteral("A"), QStringLiteral("users/ann"), at(9, 0))
                              .direct(space, QStringLiteral("Ann"));
    const Message answer
        = Message(QStringLiteral("B"), viewer, at(10, 0)).direct(space, QStringLiteral("Ann"));
    const Message later = Message(QStringLiteral("C"), QStringLiteral("users/ann"), at(10, 5))
                              .direct(space, QStringLiteral("Ann"))
                              .text(QStringLiteral("Are you there?"))
                              .updated(at(10, 7));
    const QList<NotificationItem> items
        = classify(input({chatThread(first), chatThread(answer), chatThread(later)}));
    QCOMPARE(items.size(), 1);
    const NotificationItem& item = items.first();
    QCOMPARE(item.id, QStringLiteral("googleChatDirectMessage:spaces/D"));
    QCOMPARE(item.kind, NotificationKind::googleChatDirectMessage);
    QCOMPARE(item.subjectID, space);
    QCOMPARE(item.contextID, space);
    QCOMPARE(item.repositoryFullName, space);
    QCOMPARE(item.createdAt, at(10, 5));
    QCOMPARE(item.updatedAt, at(10, 5));
    QCOMPARE(item.title, QStringLiteral("Are you there?"));
    QCOMPARE(item.actor, std::optional<QString>(QStringLiteral("Ann")));
}

// An answer has to be later than the message it settles. Here both are from 10:05, so that message
// still waits, while the one from 09:00 is settled and must not lend the item its title.
void GoogleChatClassifierTests::viewerAnswerAtTheSameTimeDoesNotAnswer()
{
    const QString space = QStringLiteral("spaces/D");
    const Message first = Message(QStringLiteral("A"), QStringLiteral("users/ann"), at(9, 0))
                              .direct(space, QStringLiteral("Ann"));
    const Message answer
        = Message(QStringLiteral("B"), viewer, at(10, 5)).direct(space, QStringLiteral("Ann"));
    const Message later = Message(QStringLiteral("C"), QStringLiteral("users/ann"), at(10, 5))
                              .direct(space, QStringLiteral("Ann"))
                              .text(QStringLiteral("Later"));
    const QList<NotificationItem> items
        = classify(input({chatThread(first), chatThread(answer), chatThread(later)}));
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.first().createdAt, at(10, 5));
    QCOMPARE(items.first().title, QStringLiteral("Later"));
}

// Both messages are from 09:30, so time cannot choose between them. The root is listed ahead of
// its replies and wins, which keeps the title the same from poll to poll.
void GoogleChatClassifierTests::equalTimesTakeTheFirstListedMessage()
{
    const QString space = QStringLiteral("spaces/D");
    const Message root = Message(QStringLiteral("A"), QStringLiteral("users/ann"), at(9, 30))
                             .direct(space, QStringLiteral("Ann"))
                             .text(QStringLiteral("Root"));
    Message reply = Message(QStringLiteral("B"), QStringLiteral("users/ann"), at(9, 30))
                        .direct(space, QStringLiteral("Ann"))
                        .text(QStringLiteral("Reply"));
    reply.replyTo(root);
    const QList<NotificationItem> items = classify(input({chatThread(root, {reply})}));
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.first().title, QStringLiteral("Root"));
}

// The baseline itself counts as seen: a message from exactly 08:00 makes no item. Counting it
// would report the last message of the previous poll again.
void GoogleChatClassifierTests::directMessageAtOrBeforeBaselineMakesNoItem()
{
    const Message atBaseline = Message(QStringLiteral("A"), QStringLiteral("users/ann"), at(8, 0))
                                   .direct(QStringLiteral("spaces/D"), QStringLiteral("Ann"));
    const Message before = Message(QStringLiteral("B"), QStringLiteral("users/ann"), at(7, 0))
                               .direct(QStringLiteral("spaces/E"), QStringLiteral("Eve"));
    QVERIFY(classify(input({chatThread(atBaseline), chatThread(before)})).isEmpty());
}

// The text is nothing but a tag, so no title is left after the clean-up. For a direct message the
// substitute names the sender instead of the space.
void GoogleChatClassifierTests::directMessageWithoutTextNamesItsSender()
{
    const Message dm = Message(QStringLiteral("A"), QStringLiteral("users/ann"), at(9, 0))
                           .direct(QStringLiteral("spaces/D"), QStringLiteral("Ann"))
                           .text(QStringLiteral("<img>"));
    QCOMPARE(classify(input({chatThread(dm)})).first().title, QStringLiteral("Direct message from Ann"));
}

// An empty cursor has no baseline for direct messages, so the classifier falls back to its own
// window, counted from now. The message from six days ago falls inside it and the one from eight
// days ago outside. Here classify() of the classifier is called directly, because the helper would
// supply a cursor.
void GoogleChatClassifierTests::directMessagesUseTheDefaultLookbackWithoutCursor()
{
    const Message recent = Message(QStringLiteral("A"), QStringLiteral("users/ann"), now - 6 * 86400.0)
                               .direct(QStringLiteral("spaces/D"), QStringLiteral("Ann"));
    const Message old = Message(QStringLiteral("B"), QStringLiteral("users/eve"), now - 8 * 86400.0)
                            .direct(QStringLiteral("spaces/E"), QStringLiteral("Eve"));
    const QList<NotificationItem> items = GoogleChatClassifier().classify(
        input({chatThread(recent), chatThread(old)}), account(), PollCursor(), true, now);
    QCOMPARE(idsOf(items), QStringList{QStringLiteral("googleChatDirectMessage:spaces/D")});
}

// The item's ID is built from the message, while its subject is the thread, so two mentions in one
// thread can stand side by side. Both dates are the message's 09:30; the edit at 09:45 does not
// count.
void GoogleChatClassifierTests::mentionItemFields()
{
    const Message root(QStringLiteral("T"), viewer, at(9, 0));
    const Message reply = Message(QStringLiteral("R"), QStringLiteral("users/bob"), at(9, 30))
                              .replyTo(root)
                              .named(QStringLiteral("Bob"))
                              .text(QStringLiteral("@you look"))
                              .updated(at(9, 45))
                              .mentioning({viewer});
    const QList<NotificationItem> items = classify(input({chatThread(root, {reply})}, {mention(reply)}));
    // The viewer's thread was answered by Bob, so only the mention makes an item.
    QCOMPARE(items.size(), 1);
    const NotificationItem& item = items.first();
    QCOMPARE(item.id, QStringLiteral("googleChatMention:spaces/S/messages/R"));
    QCOMPARE(item.kind, NotificationKind::googleChatMention);
    QCOMPARE(item.contextLabel, QStringLiteral("Support"));
    QCOMPARE(item.title, QStringLiteral("@you look"));
    QCOMPARE(item.detail, QStringLiteral("Bob mentioned you"));
    QCOMPARE(item.subjectID, QStringLiteral("spaces/S/threads/T"));
    QCOMPARE(item.createdAt, at(9, 30));
    QCOMPARE(item.updatedAt, at(9, 30));
}

// The poll holds one customer thread, one direct message and one mention, so switching mentions
// off takes the count from three to two. The thread in "spaces/X" adds nothing itself, because the
// viewer started it.
void GoogleChatClassifierTests::mentionsOffKeepOtherItems()
{
    const Message root(QStringLiteral("T"), QStringLiteral("users/alice"), at(9, 0));
    const Message dm = Message(QStringLiteral("A"), QStringLiteral("users/ann"), at(9, 0))
                           .direct(QStringLiteral("spaces/D"), QStringLiteral("Ann"));
    const Message other = Message(QStringLiteral("U"), viewer, at(9, 0)).in("spaces/X", "X");
    const Message reply = Message(QStringLiteral("R"), QStringLiteral("users/bob"), at(9, 30))
                              .in("spaces/X", "X")
                              .mentioning({viewer});
    const GoogleChatPollInput poll
        = input({chatThread(root), chatThread(dm), chatThread(other, {reply})}, {mention(reply)});
    QCOMPARE(classify(poll, false).size(), 2);
    QCOMPARE(classify(poll, true).size(), 3);
}

void GoogleChatClassifierTests::mentionExclusions_data()
{
    QTest::addColumn<GoogleChatPollInput>("poll");

    // A direct message already gives an item for its space, so a mention inside it would report
    // the same message twice.
    const Message dm = Message(QStringLiteral("A"), QStringLiteral("users/ann"), at(9, 0))
                           .direct(QStringLiteral("spaces/D"), QStringLiteral("Ann"))
                           .mentioning({viewer});
    QTest::newRow("in a direct message space") << input({chatThread(dm)}, {mention(dm)});

    // The customer thread item already stands for this root, so no mention item is added next to
    // it.
    const Message customerRoot
        = Message(QStringLiteral("T"), QStringLiteral("users/alice"), at(9, 0)).mentioning({viewer});
    QTest::newRow("root of a customer thread") << input({chatThread(customerRoot)}, {mention(customerRoot)});

    const Message root(QStringLiteral("T"), viewer, at(9, 0));
    const Message asking = Message(QStringLiteral("R"), QStringLiteral("users/bob"), at(9, 30))
                               .replyTo(root)
                               .mentioning({viewer});
    // One minute after the question is enough: a later message of the viewer in the same thread
    // counts as the answer.
    const Message answer = Message(QStringLiteral("S"), viewer, at(9, 31)).replyTo(root);
    QTest::newRow("viewer wrote afterwards")
        << input({chatThread(root, {asking, answer})}, {mention(asking)});

    const Message notViewer = Message(QStringLiteral("R"), QStringLiteral("users/bob"), at(9, 30))
                                  .replyTo(root)
                                  .mentioning({"users/x"});
    QTest::newRow("viewer not mentioned") << input({chatThread(root, {notViewer})}, {mention(notViewer)});

    const Message own = Message(QStringLiteral("R"), viewer, at(9, 30)).replyTo(root).mentioning({viewer});
    QTest::newRow("viewer's own message") << input({chatThread(root, {own})}, {mention(own)});

    const Message early = Message(QStringLiteral("R"), QStringLiteral("users/bob"), at(8, 0))
                              .replyTo(root)
                              .mentioning({viewer});
    QTest::newRow("at the baseline") << input({chatThread(root, {early})}, {mention(early)});
}

void GoogleChatClassifierTests::mentionExclusions()
{
    QFETCH(GoogleChatPollInput, poll);
    const QList<NotificationItem> items = classify(poll);
    // Checks just the mention kind, because some of these polls rightly give a direct message or a
    // customer thread item.
    QVERIFY(std::none_of(items.begin(), items.end(),
        [](const NotificationItem& item) { return item.kind == NotificationKind::googleChatMention; }));
}

// Two signals with the same message ID give one item, and the first one listed wins, so the title
// is the default "Message R". The thread list is empty, which shows that a mention does not need
// its thread in the scan.
void GoogleChatClassifierTests::duplicateMentionLeavesOneItem()
{
    const Message root(QStringLiteral("T"), viewer, at(9, 0));
    const Message reply = Message(QStringLiteral("R"), QStringLiteral("users/bob"), at(9, 30))
                              .replyTo(root)
                              .mentioning({viewer});
    Message edited = reply;
    edited.text(QStringLiteral("second copy"));
    const QList<NotificationItem> items = classify(input({}, {mention(reply), mention(edited)}));
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.first().title, QStringLiteral("Message R"));
}

void GoogleChatClassifierTests::anOwedSpaceCountsFromItsOwnTime_data()
{
    QTest::addColumn<QString>("owedSpace");
    QTest::addColumn<QString>("owedKind");
    QTest::addColumn<int>("owedFromHour");
    QTest::addColumn<QStringList>("expected");
    const QString direct = rawValue(NotificationKind::googleChatDirectMessage);
    const QString mentions = rawValue(NotificationKind::googleChatMention);
    // Every message is from 09:10; the cursor counts from 10:00.
    QTest::newRow("nothing owed") << QString() << direct << 9 << QStringList();
    // "spaces/D1" counts from 09:00, so its message from 09:10 is new. "spaces/D2" and the two
    // mentions still count from 10:00 and stay out.
    QTest::newRow("a direct-message space") << QStringLiteral(
        "spaces/D1") << direct << 9 << QStringList{QStringLiteral("googleChatDirectMessage:spaces/D1")};
    QTest::newRow("a space's mentions") << QStringLiteral(
        "spaces/S") << mentions << 9 << QStringList{QStringLiteral("googleChatMention:spaces/S/messages/m")};
    // A debt holds for one kind in one space. "spaces/D1" owes mentions here, so its direct
    // message is still measured against the cursor.
    QTest::newRow("another kind owed") << QStringLiteral("spaces/D1") << mentions << 9 << QStringList();
    QTest::newRow("owed from after the message")
        << QStringLiteral("spaces/D1") << direct << 10 << QStringList();
    QTest::newRow("owed from after the cursor")
        << QStringLiteral("spaces/S") << mentions << 11 << QStringList();
}

// A space the polls owe counts its direct messages and mentions from its own time of the kind,
// where that is earlier than the cursor's; every other space still counts from the cursor.
void GoogleChatClassifierTests::anOwedSpaceCountsFromItsOwnTime()
{
    QFETCH(QString, owedSpace);
    QFETCH(QString, owedKind);
    QFETCH(int, owedFromHour);
    QFETCH(QStringList, expected);
    // Two direct messages and two mentions, each in a different space, so the expected IDs show
    // exactly which space got the earlier start.
    const GoogleChatPollInput scan = input(
        {chatThread(Message(QStringLiteral("d1"), QStringLiteral("users/alice"), at(9, 10))
                        .direct(QStringLiteral("spaces/D1"), QStringLiteral("Alice"))),
            chatThread(Message(QStringLiteral("d2"), QStringLiteral("users/bob"), at(9, 10))
                           .direct(QStringLiteral("spaces/D2"), QStringLiteral("Bob")))},
        {mention(Message(QStringLiteral("m"), QStringLiteral("users/carol"), at(9, 10)).mentioning({viewer})),
            mention(Message(QStringLiteral("n"), QStringLiteral("users/carol"), at(9, 10))
                        .in(QStringLiteral("spaces/T"), QStringLiteral("Ops"))
                        .mentioning({viewer}))});
    OwedChatPlaces owed;
    // An empty name stands for no debt, and then the kind and hour of the row are not used.
    if (!owedSpace.isEmpty()) {
        owed.sinceByPlace.insert(
            owedSpace, {{fromRawValue<NotificationKind>(owedKind).value(), at(owedFromHour, 0)}});
    }
    const QList<NotificationItem> items
        = GoogleChatClassifier().classify(scan, account(), cursorAt(at(10, 0)), true, now, owed);
    QCOMPARE(idsOf(items), expected);
}

// The order runs across the kinds: the direct message from 10:00 comes between the customer
// threads from 11:00 and 09:00, although it is listed last in the input.
void GoogleChatClassifierTests::resultIsNewestFirst()
{
    const Message a(QStringLiteral("A"), QStringLiteral("users/alice"), at(9, 0));
    const Message b(QStringLiteral("B"), QStringLiteral("users/alice"), at(11, 0));
    const Message dm = Message(QStringLiteral("C"), QStringLiteral("users/ann"), at(10, 0))
                           .direct(QStringLiteral("spaces/D"), QStringLiteral("Ann"));
    const QList<NotificationItem> items = classify(input({chatThread(a), chatThread(b), chatThread(dm)}));
    QCOMPARE(idsOf(items),
        (QStringList{QStringLiteral("googleChatCustomerThread:spaces/S/threads/B"),
            QStringLiteral("googleChatDirectMessage:spaces/D"),
            QStringLiteral("googleChatCustomerThread:spaces/S/threads/A")}));
}

void GoogleChatClassifierTests::emptyInputGivesNoItems()
{
    QVERIFY(classify(GoogleChatPollInput()).isEmpty());
}

// A stored item goes stale only on evidence in the scan. A missing thread, or one whose replies
// were not checked, proves nothing, so the item stays.
void GoogleChatClassifierTests::staleCustomerThreads_data()
{
    QTest::addColumn<GoogleChatPollInput>("poll");
    QTest::addColumn<bool>("stale");

    const Message root(QStringLiteral("T"));
    const Message other = Message(QStringLiteral("R"), QStringLiteral("users/bob"), at(9, 5)).replyTo(root);
    const Message own = Message(QStringLiteral("R"), QStringLiteral("users/alice"), at(9, 5)).replyTo(root);
    QTest::newRow("thread missing") << input({}) << false;
    QTest::newRow("unanswered") << input({chatThread(root)}) << false;
    QTest::newRow("answered by someone else") << input({chatThread(root, {other})}) << true;
    QTest::newRow("replies by the author") << input({chatThread(root, {own})}) << false;
    GoogleChatPollInput unchecked = input({chatThread(root, {other})});
    // The reply by Bob is still in the thread, but without the checked mark it must not settle the
    // item.
    unchecked.checkedThreadIDs.clear();
    QTest::newRow("answered but not checked") << unchecked << false;
    // Keeps the thread name "spaces/S/threads/T" and changes just the space's type. Such a thread
    // can no longer be a customer thread, so the item is stale even without a reply.
    const Message directRoot = Message(QStringLiteral("T")).direct(QStringLiteral("spaces/S"), "Ann");
    QTest::newRow("now a direct message thread") << input({chatThread(directRoot)}) << true;
}

void GoogleChatClassifierTests::staleCustomerThreads()
{
    QFETCH(GoogleChatPollInput, poll);
    QFETCH(bool, stale);
    const NotificationItem item = stored(QStringLiteral("googleChatCustomerThread:spaces/S/threads/T"),
        NotificationKind::googleChatCustomerThread, QStringLiteral("spaces/S"),
        QStringLiteral("spaces/S/threads/T"));
    QCOMPARE(GoogleChatClassifier().staleItemIDs({item}, {}, poll, account()).contains(item.id), stale);
}

// The subject matches no thread, so the thread has to be found from the part of the item's ID
// after the kind's prefix.
void GoogleChatClassifierTests::customerThreadFoundByItemID()
{
    const Message root(QStringLiteral("T"));
    const Message other = Message(QStringLiteral("R"), QStringLiteral("users/bob"), at(9, 5)).replyTo(root);
    const NotificationItem item = stored(QStringLiteral("googleChatCustomerThread:spaces/S/threads/T"),
        NotificationKind::googleChatCustomerThread, QStringLiteral("spaces/S"),
        QStringLiteral("something else"));
    QCOMPARE(GoogleChatClassifier().staleItemIDs({item}, {}, input({chatThread(root, {other})}), account()),
        QSet<QString>{item.id});
}

void GoogleChatClassifierTests::otherSourcesAndDismissedItemsAreNeverStale()
{
    const Message root(QStringLiteral("T"));
    const Message other = Message(QStringLiteral("R"), QStringLiteral("users/bob"), at(9, 5)).replyTo(root);
    NotificationItem dismissed = stored(QStringLiteral("googleChatCustomerThread:spaces/S/threads/T"),
        NotificationKind::googleChatCustomerThread, QStringLiteral("spaces/S"),
        QStringLiteral("spaces/S/threads/T"));
    dismissed.isDismissed = true;
    // Each of the two items differs from a stale one in a single point: the first is dismissed,
    // the second comes from another source. The same thread did make an item stale in
    // customerThreadFoundByItemID().
    NotificationItem slack = dismissed;
    slack.isDismissed = false;
    slack.source = NotificationSource::slack;
    QVERIFY(GoogleChatClassifier()
                .staleItemIDs({dismissed, slack}, {}, input({chatThread(root, {other})}), account())
                .isEmpty());
}

// The stored item is from 09:00, and a message of the viewer in its space settles it from later
// than that: 09:01 does, 09:00 does not.
void GoogleChatClassifierTests::staleDirectMessages_data()
{
    QTest::addColumn<QString>("itemID");
    QTest::addColumn<GoogleChatPollInput>("poll");
    QTest::addColumn<bool>("stale");

    const QString id = QStringLiteral("googleChatDirectMessage:spaces/D");
    const auto viewerAt = [](Timestamp time, const QString& space) {
        return chatThread(Message(QStringLiteral("V"), viewer, time).direct(space, QStringLiteral("Ann")));
    };
    QTest::newRow("viewer wrote later") << id << input({viewerAt(at(9, 1), "spaces/D")}) << true;
    QTest::newRow("viewer wrote at the same time") << id << input({viewerAt(at(9, 0), "spaces/D")}) << false;
    QTest::newRow("viewer wrote in another space") << id << input({viewerAt(at(9, 1), "spaces/E")}) << false;
    // The item's subject still says "spaces/D" here, yet it stays. The space is read from the ID,
    // and an ID without the kind's prefix names none.
    QTest::newRow("without prefix") << QStringLiteral("spaces/D") << input({viewerAt(at(9, 1), "spaces/D")})
                                    << false;
    // An item whose ID names a message and not a space. Finding that direct message in the scan
    // makes the item stale, although nobody answered it, since direct message items are keyed by
    // their space.
    const Message keyed = Message(QStringLiteral("K"), QStringLiteral("users/ann"), at(8, 0))
                              .direct(QStringLiteral("spaces/Q"), QStringLiteral("Ann"));
    QTest::newRow("keyed by a direct message's id")
        << QStringLiteral("googleChatDirectMessage:spaces/Q/messages/K") << input({chatThread(keyed)})
        << true;
}

void GoogleChatClassifierTests::staleDirectMessages()
{
    QFETCH(QString, itemID);
    QFETCH(GoogleChatPollInput, poll);
    QFETCH(bool, stale);
    const NotificationItem item = stored(itemID, NotificationKind::googleChatDirectMessage,
        QStringLiteral("spaces/D"), QStringLiteral("spaces/D"), at(9, 0));
    QCOMPARE(GoogleChatClassifier().staleItemIDs({item}, {}, poll, account()).contains(itemID), stale);
}

// They write at 09:00, the viewer answers at 10:00 and they write again at 10:05, all between
// two polls. The stored item of 09:00 was answered, but the poll finds the space waiting again
// and must not dismiss the item it has just made.
void GoogleChatClassifierTests::directMessageWrittenAgainAfterTheAnswerIsNotStale()
{
    const QString space = QStringLiteral("spaces/D");
    const QString id = QStringLiteral("googleChatDirectMessage:spaces/D");
    const Message first = Message(QStringLiteral("A"), QStringLiteral("users/ann"), at(9, 0))
                              .direct(space, QStringLiteral("Ann"));
    const Message answer
        = Message(QStringLiteral("B"), viewer, at(10, 0)).direct(space, QStringLiteral("Ann"));
    const Message later = Message(QStringLiteral("C"), QStringLiteral("users/ann"), at(10, 5))
                              .direct(space, QStringLiteral("Ann"));
    // Has the same ID as the item the new poll makes, because both belong to one space. That is
    // why comparing times alone is not enough here.
    const NotificationItem earlier
        = stored(id, NotificationKind::googleChatDirectMessage, space, space, at(9, 0));

    const GoogleChatPollInput poll = input({chatThread(first), chatThread(answer), chatThread(later)});
    const QList<NotificationItem> classified = classify(poll);
    QCOMPARE(idsOf(classified), QStringList{id});
    QCOMPARE(classified.first().createdAt, at(10, 5));
    // The second argument carries the items of the current poll. An ID found there is still
    // waiting and is kept, even though the answer from 10:00 is later than the stored 09:00.
    QVERIFY(!GoogleChatClassifier().staleItemIDs({earlier}, classified, poll, account()).contains(id));

    // Without the second message the answer settles the stored item.
    const GoogleChatPollInput answered = input({chatThread(first), chatThread(answer)});
    QCOMPARE(GoogleChatClassifier().staleItemIDs({earlier}, classify(answered), answered, account()),
        QSet<QString>{id});
}

// The answer is compared with the mentioning message in the scan, not with the stored item. The
// item is dated 09:00 and the message 09:30, so if the item's date decided, a viewer's message
// from 09:30 would wrongly settle it.
void GoogleChatClassifierTests::staleMentions_data()
{
    QTest::addColumn<GoogleChatPollInput>("poll");
    QTest::addColumn<bool>("stale");
    const Message root(QStringLiteral("T"), viewer, at(9, 0));
    const Message asking = Message(QStringLiteral("R"), QStringLiteral("users/bob"), at(9, 30))
                               .replyTo(root)
                               .mentioning({viewer});
    const Message answer = Message(QStringLiteral("S"), viewer, at(9, 31)).replyTo(root);
    const Message sameTime = Message(QStringLiteral("S"), viewer, at(9, 30)).replyTo(root);
    QTest::newRow("viewer wrote afterwards") << input({chatThread(root, {asking, answer})}) << true;
    QTest::newRow("viewer wrote at the same time") << input({chatThread(root, {asking, sameTime})}) << false;
    QTest::newRow("no answer") << input({chatThread(root, {asking})}) << false;
    // There is a later message of the viewer, but without the mentioning message there is no time
    // to compare it with, so the item is kept.
    QTest::newRow("message not in the scan") << input({chatThread(root, {answer})}) << false;
}

void GoogleChatClassifierTests::staleMentions()
{
    QFETCH(GoogleChatPollInput, poll);
    QFETCH(bool, stale);
    const NotificationItem item
        = stored(QStringLiteral("googleChatMention:spaces/S/messages/R"), NotificationKind::googleChatMention,
            QStringLiteral("spaces/S"), QStringLiteral("spaces/S/threads/T"));
    QCOMPARE(GoogleChatClassifier().staleItemIDs({item}, {}, poll, account()).contains(item.id), stale);
}

// The two roots have different message IDs but one thread name. Looking threads up by name has to
// cope with the repeat, and the result is a single item, because a customer item's ID is built
// from the thread name.
void GoogleChatClassifierTests::duplicateThreadNamesDoNotBreakIndexes()
{
    const Message first(QStringLiteral("T"));
    Message second(QStringLiteral("U"));
    second.signal.threadName = first.signal.threadName;
    const GoogleChatPollInput poll = input({chatThread(first), chatThread(second)});
    const NotificationItem item = stored(QStringLiteral("googleChatCustomerThread:spaces/S/threads/T"),
        NotificationKind::googleChatCustomerThread, QStringLiteral("spaces/S"),
        QStringLiteral("spaces/S/threads/T"));
    QVERIFY(GoogleChatClassifier().staleItemIDs({item}, {}, poll, account()).isEmpty());
    QCOMPARE(classify(poll).size(), 1);
}

// A space with nothing counted gets no line, so "Empty" is left out. The first of the three
// numbers is the history count, as the 12 shows.
void GoogleChatClassifierTests::spaceDiagnosticLines()
{
    GoogleChatPollInput poll;
    poll.spaceSummaries = {{QStringLiteral("spaces/E"), QStringLiteral("Empty"), 0, 0, 0},
        {QStringLiteral("spaces/S"), QStringLiteral("Support"), 12, 3, 3}};
    QCOMPARE(GoogleChatClassifier().diagnosticLines(poll, account()),
        QStringList{QStringLiteral("Support: history 12, roots 3, checked 3")});
    QVERIFY(GoogleChatClassifier().diagnosticLines(GoogleChatPollInput(), account()).isEmpty());
}

void GoogleChatClassifierTests::threadDiagnosticLinesAreLimitedAndStable()
{
    QList<GoogleChatThreadSignal> threads;
    // The roots are one minute apart, from 09:00 for S0 to 09:44 for S44, so their order by time
    // is known exactly.
    for (int i = 0; i < 45; ++i) {
        Message root(QStringLiteral("T%1").arg(i), QStringLiteral("users/alice"), at(9, 0) + i * 60.0);
        root.text(QString());
        root.signal.spaceDisplayName = QStringLiteral("S%1").arg(i);
        threads.append(chatThread(root));
    }
    // Two roots at the same moment keep their input order.
    threads[10].root.createdAt = threads[44].root.createdAt;
    threads[10].root.spaceDisplayName = QStringLiteral("Tie");
    const QStringList lines = GoogleChatClassifier().diagnosticLines(input(threads), account());
    // The newest 30 of the 45 are kept: "Tie" and S44 from 09:44, then S43 down to S16. That is 1
    // + 29 lines. "Tie" comes first because it stands at index 10 in the input, ahead of index 44,
    // and the sort must keep that order.
    QCOMPARE(lines.size(), 30);
    QVERIFY(lines.at(0).startsWith(QStringLiteral("Tie ")));
    QVERIFY(lines.at(1).startsWith(QStringLiteral("S44 ")));
    QVERIFY(lines.at(2).startsWith(QStringLiteral("S43 ")));
    QVERIFY(lines.last().startsWith(QStringLiteral("S16 ")));
}

// The table holds just the end of a line, which states the sender where it matters and the reason.
// The beginning is checked apart, against the space's name.
void GoogleChatClassifierTests::threadDiagnosticReasons_data()
{
    QTest::addColumn<GoogleChatThreadSignal>("thread");
    QTest::addColumn<QString>("ending");
    const Message root(QStringLiteral("T"));
    QTest::newRow("customer") << chatThread(root) << QStringLiteral(" alice: creates customer notification");
    QTest::newRow("answered") << chatThread(
        root, {Message(QStringLiteral("R"), QStringLiteral("users/bob"), at(9, 5)).replyTo(root)})
                              << QStringLiteral(": ignored, another user already replied");
    const Message directOwn = Message(QStringLiteral("T"), viewer).direct(QStringLiteral("spaces/D"), "Ann");
    QTest::newRow("viewer's root in a direct message")
        << chatThread(directOwn) << QStringLiteral(": ignored, root author is you");
    const Message direct
        = Message(QStringLiteral("T"), QStringLiteral("users/ann")).direct(QStringLiteral("spaces/D"), "Ann");
    // The viewer's reply does not change the reason given here. For a direct message the line goes
    // by who wrote the root, which is Ann.
    QTest::newRow("answered direct message") << chatThread(
        direct, {Message(QStringLiteral("R"), viewer, at(9, 5)).direct("spaces/D", "Ann").replyTo(direct)})
                                             << QStringLiteral(" Ann: creates direct message notification");
}

void GoogleChatClassifierTests::threadDiagnosticReasons()
{
    QFETCH(GoogleChatThreadSignal, thread);
    QFETCH(QString, ending);
    // Filled by hand and not through input(), so there are no checked threads and no space
    // summaries. The one line that comes out is the thread's.
    GoogleChatPollInput poll;
    poll.threads = {thread};
    const QStringList lines = GoogleChatClassifier().diagnosticLines(poll, account());
    QCOMPARE(lines.size(), 1);
    // Prints the whole line on a failure, since a plain check would not show what the ending was.
    QVERIFY2(lines.first().endsWith(ending), qPrintable(lines.first()));
    QVERIFY(lines.first().startsWith(thread.root.spaceDisplayName + QLatin1Char(' ')));
}

// The classifier needs no window, so the tests run on a QCoreApplication and work on a machine
// without a display.
QTEST_GUILESS_MAIN(GoogleChatClassifierTests)
#include "tst_google_chat_classifier.moc"
