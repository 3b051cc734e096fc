/*
 * Checks how Slack threads and mentions become notification items, which stored items count as
 * stale, and what the diagnostic lines report. Small builders create users, channels, messages and
 * threads on a fixed clock. The helpers classify and stale wrap them in a SlackPollInput and pass
 * it to a default-constructed SlackClassifier, so a test states only what matters to it. Most
 * rules are tables: a _data slot lists the inputs with the expected outcome, and its partner slot
 * runs once per row. Tests share only constants, so they can run in any order.
 */
#include "Slack/SlackClassifier.h"

#include <QtTest>

using namespace tarnwhistle;

namespace {

// The order of these constants matters: account copies viewer, and objects at file scope are
// initialized from top to bottom within one source file.
const QString viewer = QStringLiteral("UME");
const SlackAccount account{QStringLiteral("T1"), QStringLiteral("Acme"), viewer, QStringLiteral("me")};
// A fixed present keeps timestamps, look-back limits and generated keys the same on each run. It
// is handed to the classifier as the current time, so the tests do not depend on the system clock.
const Timestamp now = Timestamp::fromUnixSeconds(1'800'000'000);

// Users by role; the thread's user map holds whichever the test names.
SlackUser member(const QString& id, const QString& name = {})
{
    // A member shares the account's team T1 and has both closing flags off. An empty name becomes
    // nullopt and not an empty string, because the classifier treats those two differently, as
    // actorFallsBackToUserID shows.
    return SlackUser{
        id, QStringLiteral("T1"), name.isEmpty() ? std::nullopt : std::optional(name), false, false};
}
SlackUser withoutTeam(const QString& id)
{
    // The missing team is the point here: a known user without a team still counts as internal,
    // unlike a user who is absent from the map altogether.
    return SlackUser{id, std::nullopt, std::nullopt, false, false};
}
SlackUser otherTeam(const QString& id)
{
    return SlackUser{id, QStringLiteral("T2"), std::nullopt, false, false};
}
SlackUser bot(const QString& id)
{
    // Same team as a member, so in a customer channel only the bot flag can make this user
    // external.
    return SlackUser{id, QStringLiteral("T1"), std::nullopt, true, false};
}
SlackUser stranger(const QString& id)
{
    // Team T1 again, so the last flag alone has to outweigh the matching team.
    return SlackUser{id, QStringLiteral("T1"), std::nullopt, false, true};
}

// Messages are posted `minutes` after a fixed hour; thread replies name the root's ts.
struct Channel {
    QString id = QStringLiteral("C1");
    QString name = QStringLiteral("#support");
    SlackChannelMode mode = SlackChannelMode::customerChannel;

    // Builds a root when threadTS is left out and a reply when it is given. The channel's own mode
    // travels with the message, and that mode later decides which rules the classifier applies to
    // the thread.
    SlackMessageSignal post(const QString& author, int minutes,
        const QString& text = QStringLiteral("help please"), std::optional<QString> threadTS = std::nullopt,
        QSet<QString> reactions = {}) const
    {
        // Minute 0 is one hour before now, so minute 1 is 1800000000 - 3600 + 60 = 1799996460 and
        // the ts reads "1799996460.000000". Keep minutes below 60, or the message lies at or after
        // the present.
        const Timestamp at = now - 3600 + minutes * 60;
        const QString ts = QString::asprintf("%.6f", at.unixSeconds());
        // The ts is part of the permalink too, so messages posted at different minutes have
        // different URLs and a test can tell whether an item links to the root or to the mention.
        return SlackMessageSignal::make(std::nullopt, account.teamID, id, name, mode, author, std::nullopt,
            text, ts, std::move(threadTS), std::move(reactions),
            QUrl(QStringLiteral("https://acme.slack.test/p") + ts), std::nullopt, now);
    }
};

const Channel customerChannel;
const Channel teamChannel{
    QStringLiteral("C2"), QStringLiteral("#customer-questions"), SlackChannelMode::customerQuestions};

SlackThreadSignal threadOf(const SlackMessageSignal& root, QList<SlackMessageSignal> replies = {},
    const QList<SlackUser>& users = {})
{
    // The map is keyed by user ID, so if a test lists the same ID twice, the later entry replaces
    // the earlier one. Authors who are not listed stay unknown to the classifier, which is a case
    // of its own.
    QMap<QString, SlackUser> map;
    for (const SlackUser& user : users) {
        map.insert(user.id, user);
    }
    return SlackThreadSignal{root, std::move(replies), map};
}

SlackMessageSignal reply(const Channel& channel, const SlackMessageSignal& root, const QString& author,
    int minutes, const QString& text = QStringLiteral("on it"), QSet<QString> reactions = {})
{
    // Passing the root's ts as the thread ts is what ties the reply to its thread. A mention built
    // this way gets the root's thread key as its subject.
    return channel.post(author, minutes, text, root.ts, std::move(reactions));
}

QList<NotificationItem> classify(const QList<SlackThreadSignal>& threads,
    const QList<SlackMentionSignal>& mentions = {}, bool mentionsEnabled = true,
    const PollCursor& cursor = {})
{
    // With the default cursor there is no mention baseline, so a mention's age is limited only by
    // the look-back. Tests that need owed channels call the classifier directly, since this helper
    // does not pass them on.
    SlackPollInput input;
    input.threads = threads;
    input.mentions = mentions;
    return SlackClassifier().classify(input, account, cursor, mentionsEnabled, now);
}

QStringList ids(const QList<NotificationItem>& items)
{
    QStringList result;
    for (const NotificationItem& item : items) {
        result.append(item.id);
    }
    return result;
}

NotificationItem storedItem(const QString& id, NotificationKind kind, const QString& subjectID,
    NotificationSource source = NotificationSource::slack, bool dismissed = false)
{
    // The context is C1 even for items that stand for threads in C2. The stale tests therefore
    // rely on the identifier, subject, kind, source and dismissed flag, and not on the channel
    // stored in the item.
    return NotificationItem::make(id, source, kind, std::nullopt, std::nullopt, QStringLiteral("C1"),
        QStringLiteral("t"), QStringLiteral("d"), std::nullopt, subjectID, std::nullopt, now, std::nullopt,
        true, dismissed);
}

QSet<QString> stale(const QList<NotificationItem>& items, const QList<SlackThreadSignal>& threads)
{
    // Only threads are filled in, so staleness of mention items is also judged from the messages
    // inside the scanned threads and not from a mention list.
    SlackPollInput input;
    input.threads = threads;
    return SlackClassifier().staleItemIDs(items, input, account);
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order of
// declaration. A slot named like another with _data added is not a test itself: it supplies the
// rows for that test.
class SlackClassifierTests : public QObject {
    Q_OBJECT

private slots:
    void customerThreadRootAuthor_data();
    void customerThreadRootAuthor();
    void customerThreadAnswers_data();
    void customerThreadAnswers();
    void teamChannelQuestions_data();
    void teamChannelQuestions();
    void threadItemFields();
    void identifierUsesRootTimestamp();

    void titles_data();
    void titles();
    void titleKeepsOneHundredTwentyCharacters();
    void fallbackTitles();

    void mentionItemFields();
    void mentionsThatMakeNoItem_data();
    void mentionsThatMakeNoItem();
    void mentionsSwitchedOff();
    void anOwedChannelCountsFromItsOwnTime_data();
    void anOwedChannelCountsFromItsOwnTime();
    void actorFallsBackToUserID();
    void mergesByIdentityAndOrdersNewestFirst();

    void staleItems_data();
    void staleItems();
    void staleLooksUpThreadsByEitherItemPrefix();
    void staleToleratesRepeatedThreadKeys();

    void channelDiagnosticLines();
    void threadDiagnosticLines_data();
    void threadDiagnosticLines();
    void diagnosticsKeepThirtyNewestInStableOrder();
};

// MARK: Thread items

void SlackClassifierTests::customerThreadRootAuthor_data()
{
    // The rows pin who counts as internal in a customer channel: the viewer, or a known user with
    // neither flag set whose team is T1 or missing. Other root authors are external and their
    // thread makes an item. An unknown user counts as external, so a failed user lookup leads to a
    // notification and not to silence.
    QTest::addColumn<QString>("author");
    QTest::addColumn<QList<SlackUser>>("users");
    QTest::addColumn<bool>("makesItem");
    QTest::newRow("viewer") << viewer << QList<SlackUser>{} << false;
    QTest::newRow("member of the team") << QStringLiteral("U1") << QList<SlackUser>{member("U1")} << false;
    QTest::newRow("member without team")
        << QStringLiteral("U1") << QList<SlackUser>{withoutTeam("U1")} << false;
    QTest::newRow("unknown user") << QStringLiteral("U1") << QList<SlackUser>{} << true;
    QTest::newRow("bot") << QStringLiteral("U1") << QList<SlackUser>{bot("U1")} << true;
    QTest::newRow("stranger") << QStringLiteral("U1") << QList<SlackUser>{stranger("U1")} << true;
    QTest::newRow("other team") << QStringLiteral("U1") << QList<SlackUser>{otherTeam("U1")} << true;
}

void SlackClassifierTests::customerThreadRootAuthor()
{
    QFETCH(QString, author);
    QFETCH(QList<SlackUser>, users);
    QFETCH(bool, makesItem);
    // The thread has no replies and no reactions, so the root author alone decides the outcome.
    const QList<NotificationItem> items = classify({threadOf(customerChannel.post(author, 1), {}, users)});
    QCOMPARE(items.size(), makesItem ? 1 : 0);
}

void SlackClassifierTests::customerThreadAnswers_data()
{
    // The root comes from an external customer in each row, so the thread would make an item by
    // default and only the replies and reactions can suppress it.
    const SlackMessageSignal root = customerChannel.post(QStringLiteral("UEXT"), 1);
    const SlackUser customer = otherTeam(QStringLiteral("UEXT"));
    QTest::addColumn<SlackThreadSignal>("signal");
    QTest::addColumn<bool>("makesItem");
    QTest::newRow("no answer") << threadOf(root, {}, {customer}) << true;
    QTest::newRow("reply by another team")
        << threadOf(root, {reply(customerChannel, root, "U2", 2)}, {customer, otherTeam("U2")}) << true;
    QTest::newRow("reply by unknown user")
        << threadOf(root, {reply(customerChannel, root, "U2", 2)}, {customer}) << true;
    QTest::newRow("reply by bot") << threadOf(root, {reply(customerChannel, root, "U2", 2)},
        {customer, bot("U2")}) << true;
    QTest::newRow("reply by stranger")
        << threadOf(root, {reply(customerChannel, root, "U2", 2)}, {customer, stranger("U2")}) << true;
    // The viewer is not in the user map here, yet the reply counts as an answer: the viewer is
    // recognized by the account's user ID and needs no lookup.
    QTest::newRow("reply by viewer") << threadOf(root, {reply(customerChannel, root, viewer, 2)}, {customer})
                                     << false;
    QTest::newRow("reply by member") << threadOf(root, {reply(customerChannel, root, "U2", 2)},
        {customer, member("U2")}) << false;
    // Work on a copy, since the other rows need the root without reactions. An internal user's
    // reaction settles the thread just as a reply would.
    SlackMessageSignal reacted = root;
    reacted.reactionUserIDs = {QStringLiteral("U2")};
    QTest::newRow("member reacted to the root") << threadOf(reacted, {}, {customer, member("U2")}) << false;
    // Reactions on replies count as well, not only those on the root. The reply is by the
    // customer, so the viewer's reaction is the only internal sign in this thread.
    QTest::newRow("viewer reacted to a reply")
        << threadOf(root, {reply(customerChannel, root, "UEXT", 2, "more", {viewer})}, {customer}) << false;
    // The reaction sits on the customer's own follow-up message. It is external, just like the
    // reply, so the thread stays open.
    QTest::newRow("customer reacted to own root")
        << threadOf(root, {reply(customerChannel, root, "UEXT", 2, "more", {"UEXT"})}, {customer}) << true;
}

void SlackClassifierTests::customerThreadAnswers()
{
    QFETCH(SlackThreadSignal, signal);
    QFETCH(bool, makesItem);
    QCOMPARE(classify({signal}).size(), makesItem ? 1 : 0);
    // Being resolved is the exact opposite of making an item only because the root author is
    // external in each row. A row with an internal root author would need an expectation of its
    // own.
    QCOMPARE(SlackClassifier().isResolved(signal, account), !makesItem);
}

void SlackClassifierTests::teamChannelQuestions_data()
{
    // Team channels follow a looser rule than customer channels: a reply or reaction by anyone but
    // the author settles the question, whether that user is internal, a bot, a stranger or
    // unknown. The author's own activity leaves it open.
    const SlackMessageSignal root = teamChannel.post(QStringLiteral("U1"), 1);
    QTest::addColumn<SlackThreadSignal>("signal");
    QTest::addColumn<bool>("makesItem");
    QTest::newRow("question by a colleague") << threadOf(root, {}, {member("U1")}) << true;
    // The viewer's own question makes no item even without an answer, because there is nobody
    // else's question to attend to.
    QTest::newRow("question by the viewer") << threadOf(teamChannel.post(viewer, 1)) << false;
    QTest::newRow("reply by the viewer") << threadOf(root, {reply(teamChannel, root, viewer, 2)}) << false;
    QTest::newRow("reply by a bot") << threadOf(root, {reply(teamChannel, root, "UB", 2)}, {bot("UB")})
                                    << false;
    QTest::newRow("reply by a stranger")
        << threadOf(root, {reply(teamChannel, root, "US", 2)}, {stranger("US")}) << false;
    SlackMessageSignal reacted = root;
    // UX has no entry in the user map. In a customer channel such a reaction would leave the
    // thread open, while here it is enough that the user is not the author.
    reacted.reactionUserIDs = {QStringLiteral("UX")};
    QTest::newRow("reaction by anyone else") << threadOf(reacted) << false;
    QTest::newRow("follow-up by the author")
        << threadOf(root, {reply(teamChannel, root, "U1", 2, "anyone?", {"U1"})}) << true;
    SlackMessageSignal selfReacted = root;
    selfReacted.reactionUserIDs = {QStringLiteral("U1")};
    QTest::newRow("author reacted to own question") << threadOf(selfReacted) << true;
}

void SlackClassifierTests::teamChannelQuestions()
{
    QFETCH(SlackThreadSignal, signal);
    QFETCH(bool, makesItem);
    const QList<NotificationItem> items = classify({signal});
    QCOMPARE(items.size(), makesItem ? 1 : 0);
    // The kind is checked only when an item is expected, since first() must not be called on an
    // empty list. QCOMPARE leaves the function on failure, so a missing item never gets this far.
    if (makesItem) {
        QCOMPARE(items.first().kind, NotificationKind::slackCustomerQuestion);
    }
}

void SlackClassifierTests::threadItemFields()
{
    const SlackMessageSignal root
        = customerChannel.post(QStringLiteral("UEXT"), 1, QStringLiteral("Our build is red"));
    // Posted eight minutes after the root by the same customer. It keeps the thread open and
    // separates the two times checked below: the item is created at minute 1 and updated at minute
    // 9.
    const SlackMessageSignal later = reply(customerChannel, root, QStringLiteral("UEXT"), 9);
    const QList<NotificationItem> items = classify(
        {threadOf(root, {later}, {SlackUser{"UEXT", "T2", QStringLiteral("dana"), false, false}})});
    QCOMPARE(items.size(), 1);
    const NotificationItem& item = items.first();
    // The thread key is team, channel and root ts joined by colons. It serves twice: on its own as
    // the subject, and behind the kind's prefix as the item's ID.
    const QString key = QStringLiteral("T1:C1:") + root.ts;
    QCOMPARE(item.id, QStringLiteral("slackCustomerThread:") + key);
    QCOMPARE(item.source, NotificationSource::slack);
    QCOMPARE(item.kind, NotificationKind::slackCustomerThread);
    QCOMPARE(item.contextID, QStringLiteral("C1"));
    QCOMPARE(item.contextLabel, QStringLiteral("#support"));
    QCOMPARE(item.repositoryFullName, QStringLiteral("C1"));
    QCOMPARE(item.title, QStringLiteral("Our build is red"));
    QCOMPARE(item.detail, QStringLiteral("dana started a customer thread"));
    QCOMPARE(item.actor, std::optional<QString>(QStringLiteral("dana")));
    QCOMPARE(item.subjectID, key);
    QCOMPARE(item.url, root.permalink);
    QCOMPARE(item.createdAt, root.createdAt);
    QCOMPARE(item.updatedAt, later.createdAt);
    QVERIFY(item.isUnread && !item.isDismissed);

    // The same fields in a team channel show that the channel's mode changes both the wording of
    // the detail and the prefix of the ID.
    const QList<NotificationItem> questions
        = classify({threadOf(teamChannel.post("U1", 1), {}, {member("U1", "lee")})});
    QCOMPARE(questions.first().detail, QStringLiteral("lee asked a customer question"));
    QVERIFY(questions.first().id.startsWith(QStringLiteral("slackCustomerQuestion:T1:C2:")));
}

void SlackClassifierTests::identifierUsesRootTimestamp()
{
    // The ts must reach the key as the original text. Passing it through a number could turn
    // "12.000100" into "12.0001", and the key would no longer match the message.
    SlackMessageSignal root
        = SlackMessageSignal::make(std::nullopt, "T1", "C1", "#support", SlackChannelMode::customerChannel,
            "UEXT", std::nullopt, "hi", "12.000100", std::nullopt, {}, std::nullopt, std::nullopt, now);
    QCOMPARE(classify({threadOf(root)}).first().id, QStringLiteral("slackCustomerThread:T1:C1:12.000100"));
    // A root that Slack lists with a thread ts of its own is keyed by that.
    root.threadTS = QStringLiteral("12.000100");
    // The ts and the thread ts are set to the same value, the form a root takes once it carries a
    // thread ts. The subject has to stay the same as for the plain root above.
    root.ts = QStringLiteral("12.000100");
    QCOMPARE(classify({threadOf(root)}).first().subjectID, QStringLiteral("T1:C1:12.000100"));
}

// MARK: Titles

void SlackClassifierTests::titles_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");
    // Covers three renderings in one text: a mention shows its label behind an at sign, a link
    // shows its label in place of the address, and the entity is decoded.
    QTest::newRow("label, link label and entity")
        << QStringLiteral("<@U9|dana> see <https://docs.test/x|the docs> &amp; more")
        << QStringLiteral("@dana see the docs & more");
    // U2 is in the user map as alice, which titles() sets up for each row. The name from the map
    // replaces the label bob carried by the message.
    QTest::newRow("known user wins over label")
        << QStringLiteral("ping <@U2|bob>") << QStringLiteral("ping @alice");
    QTest::newRow("unknown user without label") << QStringLiteral("<@U9>") << QStringLiteral("@U9");
    // With no ID after the at sign, the token still yields text: "@@" and not a lone "@".
    QTest::newRow("bare at sign") << QStringLiteral("x <@> y") << QStringLiteral("x @@ y");
    QTest::newRow("channel with label")
        << QStringLiteral("see <#C9|general>") << QStringLiteral("see #general");
    QTest::newRow("channel without label") << QStringLiteral("see <#C9>") << QStringLiteral("see #C9");
    QTest::newRow("special mention") << QStringLiteral("<!here> help") << QStringLiteral("here help");
    // For a special mention the title keeps the part before the caret and ignores the label, so
    // "@oncall" does not show up.
    QTest::newRow("user group") << QStringLiteral("<!subteam^S1|@oncall> help")
                                << QStringLiteral("subteam help");
    QTest::newRow("link without label")
        << QStringLiteral("<https://x.test/a>") << QStringLiteral("https://x.test/a");
    // An empty link vanishes, but the spaces on both sides of it stay. That is why the expected
    // title has two spaces in each gap: inner whitespace is not collapsed.
    QTest::newRow("empty link") << QStringLiteral("a <> b <|> c") << QStringLiteral("a  b  c");
    // Without a closing bracket there is no token, so the rest of the text is kept as written.
    QTest::newRow("unclosed bracket") << QStringLiteral("a < b") << QStringLiteral("a < b");
    // Tokens have to be rendered before entities are decoded. In the reverse order the decoded
    // "<@U2>" would look like a real mention and come out as "@alice", since U2 is known.
    QTest::newRow("escaped token stays unrendered")
        << QStringLiteral("&lt;@U2&gt; said hi") << QStringLiteral("<@U2> said hi");
    // Decoding must not run over its own output. If "&amp;" were replaced before "&lt;", then
    // "&amp;lt;" would first become "&lt;" and then "<", which is not what the sender typed.
    QTest::newRow("entities decode once, in order")
        << QStringLiteral("&amp;lt; &amp;amp;") << QStringLiteral("&lt; &amp;");
    QTest::newRow("trimmed") << QStringLiteral("  \n hello \t") << QStringLiteral("hello");
}

void SlackClassifierTests::titles()
{
    QFETCH(QString, text);
    QFETCH(QString, title);
    // The author UEXT is not in the map, so the thread is external and makes an item whatever its
    // text. That makes first() valid for each row.
    const QList<NotificationItem> items = classify({threadOf(customerChannel.post("UEXT", 1, text), {},
        {SlackUser{"U2", "T1", QStringLiteral("alice"), false, false}})});
    QCOMPARE(items.first().title, title);
}

void SlackClassifierTests::titleKeepsOneHundredTwentyCharacters()
{
    // Each "é" is written as "e" and a combining accent: two code units, one character.
    QString text;
    // 130 characters of two code units each make 260 units, more than the limit. Keeping 120 whole
    // characters gives 240 units; a cut at 120 units would leave only 60 characters, and an odd
    // cut could split a letter from its accent.
    for (int i = 0; i < 130; ++i) {
        text += QStringLiteral("e\u0301");
    }
    const QString title = classify({threadOf(customerChannel.post("UEXT", 1, text))}).first().title;
    QCOMPARE(title.size(), 240);
    QCOMPARE(title, text.left(240));
}

void SlackClassifierTests::fallbackTitles()
{
    // Text that is blank after trimming would leave the item without a title, so the channel name
    // steps in. The wording is the same for both channel modes.
    QCOMPARE(classify({threadOf(customerChannel.post("UEXT", 1, " \n\t "))}).first().title,
        QStringLiteral("New thread in #support"));
    QCOMPARE(classify({threadOf(teamChannel.post("U1", 1, QString()))}).first().title,
        QStringLiteral("New thread in #customer-questions"));
}

// MARK: Mentions

void SlackClassifierTests::mentionItemFields()
{
    // The viewer wrote the root, so the thread makes no item of its own and the mention is the
    // only item expected.
    const SlackMessageSignal root = teamChannel.post(viewer, 1, QStringLiteral("deploy?"));
    // The viewer is missing from the mention's user map, so the title falls back to the label "me"
    // inside the token.
    const SlackMessageSignal mention = reply(teamChannel, root, "U2", 5, QStringLiteral("<@UME|me> done"));
    const QList<NotificationItem> items = classify(
        {threadOf(root, {mention})}, {SlackMentionSignal{mention, {{"U2", member("U2", "alice")}}}});
    // A mention is identified by its message ID, while its subject is the key of the thread around
    // it. Two mentions in one thread thus stay separate items that point to the same thread.
    QCOMPARE(ids(items), QStringList{QStringLiteral("slackMention:") + mention.id});
    const NotificationItem& item = items.first();
    QCOMPARE(item.kind, NotificationKind::slackMention);
    QCOMPARE(item.title, QStringLiteral("@me done"));
    QCOMPARE(item.detail, QStringLiteral("alice mentioned you"));
    QCOMPARE(item.actor, std::optional<QString>(QStringLiteral("alice")));
    QCOMPARE(item.subjectID, QStringLiteral("T1:C2:") + root.ts);
    QCOMPARE(item.contextID, QStringLiteral("C2"));
    QCOMPARE(item.contextLabel, QStringLiteral("#customer-questions"));
    QCOMPARE(item.url, mention.permalink);
    QCOMPARE(item.createdAt, mention.createdAt);
    QCOMPARE(item.updatedAt, mention.createdAt);
}

void SlackClassifierTests::mentionsThatMakeNoItem_data()
{
    QTest::addColumn<QList<SlackThreadSignal>>("threads");
    QTest::addColumn<SlackMentionSignal>("mention");
    QTest::addColumn<PollCursor>("cursor");
    QTest::addColumn<bool>("makesItem");

    // The shared setup has a mention at minute 5 in a thread that the viewer started at minute 1.
    // The first row proves that this setup makes an item, so each later row differs from it by the
    // condition being tested.
    const SlackMessageSignal root = teamChannel.post(viewer, 1, QStringLiteral("deploy?"));
    const SlackMessageSignal mention = reply(teamChannel, root, "U2", 5, QStringLiteral("<@UME> done"));
    const SlackMentionSignal signal{mention, {}};
    QTest::newRow("plain mention") << QList<SlackThreadSignal>{threadOf(root, {mention})} << signal
                                   << PollCursor{} << true;

    SlackMentionSignal byViewer = signal;
    // Only the author changes. The text still names the viewer, so it is the authorship that rules
    // the mention out.
    byViewer.message.userID = viewer;
    QTest::newRow("written by the viewer") << QList<SlackThreadSignal>{} << byViewer << PollCursor{} << false;

    SlackMentionSignal otherUser = signal;
    otherUser.message.text = QStringLiteral("<@U7> done");
    QTest::newRow("mentions someone else")
        << QList<SlackThreadSignal>{} << otherUser << PollCursor{} << false;

    // The baseline is exclusive: a mention at exactly the last seen time has been handled already,
    // while one that is a single second newer still counts.
    PollCursor atMention;
    atMention.lastSeenByKind.insert(NotificationKind::slackMention, mention.createdAt);
    QTest::newRow("at the baseline") << QList<SlackThreadSignal>{} << signal << atMention << false;
    PollCursor justBefore;
    justBefore.lastSeenByKind.insert(NotificationKind::slackMention, mention.createdAt - 1);
    QTest::newRow("after the baseline") << QList<SlackThreadSignal>{} << signal << justBefore << true;
    SlackMentionSignal old = signal;
    // One second past the look-back limit. The cursor is empty, so this limit is the only thing
    // that can reject the mention.
    old.message.createdAt = now - SlackClassifier::mentionLookbackSeconds - 1;
    QTest::newRow("older than the look-back") << QList<SlackThreadSignal>{} << old << PollCursor{} << false;

    // The customer's root names the viewer and also makes a thread item. That item already covers
    // the message, so a second one for the mention would be a duplicate.
    const SlackMessageSignal customerRoot = customerChannel.post("UEXT", 1, QStringLiteral("<@UME> help"));
    QTest::newRow("root of a thread item") << QList<SlackThreadSignal>{threadOf(customerRoot)}
                                           << SlackMentionSignal{customerRoot, {}} << PollCursor{} << false;

    const SlackMessageSignal answer = reply(teamChannel, root, viewer, 6, QStringLiteral("thanks"));
    QTest::newRow("viewer answered later")
        << QList<SlackThreadSignal>{threadOf(root, {mention, answer})} << signal << PollCursor{} << false;
    // Minute 4 is before the mention at minute 5. A message can only answer a mention if it was
    // posted after it.
    const SlackMessageSignal earlier = reply(teamChannel, root, viewer, 4, QStringLiteral("any news?"));
    QTest::newRow("viewer wrote only before")
        << QList<SlackThreadSignal>{threadOf(root, {earlier, mention})} << signal << PollCursor{} << true;
    // The viewer reacts to a message from minute 7 and so must have read past the mention, which
    // counts as having dealt with it.
    const SlackMessageSignal reactedLater = reply(teamChannel, root, "U2", 7, QStringLiteral("ok"), {viewer});
    QTest::newRow("viewer reacted to a later message")
        << QList<SlackThreadSignal>{threadOf(root, {mention, reactedLater})} << signal << PollCursor{}
        << false;
    SlackMessageSignal reactedMention = mention;
    reactedMention.reactionUserIDs = {viewer};
    QTest::newRow("viewer reacted to the mention")
        << QList<SlackThreadSignal>{threadOf(root, {reactedMention})} << signal << PollCursor{} << false;
    // Reactions are stored as user IDs without a time, so the time of the message they belong to
    // has to stand in. The root is from minute 1, before the mention, so this reaction proves
    // nothing about it.
    SlackMessageSignal reactedRoot = root;
    reactedRoot.reactionUserIDs = {viewer};
    QTest::newRow("viewer reacted to an earlier message")
        << QList<SlackThreadSignal>{threadOf(reactedRoot, {mention})} << signal << PollCursor{} << true;
}

void SlackClassifierTests::mentionsThatMakeNoItem()
{
    QFETCH(QList<SlackThreadSignal>, threads);
    QFETCH(SlackMentionSignal, mention);
    QFETCH(PollCursor, cursor);
    QFETCH(bool, makesItem);
    SlackPollInput input;
    input.threads = threads;
    input.mentions = {mention};
    const QList<NotificationItem> items = SlackClassifier().classify(input, account, cursor, true, now);
    // Looks for the mention's ID instead of comparing counts, because the row with the customer's
    // root also yields a thread item.
    QCOMPARE(ids(items).contains(QStringLiteral("slackMention:") + mention.message.id), makesItem);
}

void SlackClassifierTests::mentionsSwitchedOff()
{
    const SlackMessageSignal root = customerChannel.post("UEXT", 1, QStringLiteral("hi"));
    // With mentions enabled this message would qualify: it is recent, written by someone else and
    // outside any scanned thread. The switch has to drop it while the thread item remains.
    const SlackMessageSignal mention = customerChannel.post("U2", 3, QStringLiteral("<@UME>"));
    const QList<NotificationItem> items
        = classify({threadOf(root)}, {SlackMentionSignal{mention, {}}}, false);
    QCOMPARE(ids(items), QStringList{QStringLiteral("slackCustomerThread:T1:C1:") + root.ts});
}

void SlackClassifierTests::anOwedChannelCountsFromItsOwnTime_data()
{
    QTest::addColumn<QString>("owedChannel");
    QTest::addColumn<int>("owedFromMinute");
    QTest::addColumn<QStringList>("expectedChannels");
    // Both mentions are from minute 10; the cursor counts from minute 20.
    QTest::newRow("nothing owed") << QString() << 0 << QStringList();
    // Minute 5 is before the mention at minute 10, so the mention in C2 counts. The one in C1 is
    // still measured against the cursor's minute 20 and stays out.
    QTest::newRow("owed from before the mention")
        << QStringLiteral("C2") << 5 << QStringList{QStringLiteral("C2")};
    // The owed time is exclusive, like the cursor's baseline: a mention at exactly minute 10 is
    // not counted again.
    QTest::newRow("owed from the mention on") << QStringLiteral("C2") << 10 << QStringList();
    // An owed time later than the cursor must not move the start forward. The earlier time, minute
    // 20, applies, and a mention from minute 10 lies before it.
    QTest::newRow("owed from after the cursor") << QStringLiteral("C1") << 30 << QStringList();
}

// A channel the polls owe counts its mentions from its own time where that is earlier than the
// cursor's; every other channel still counts from the cursor.
void SlackClassifierTests::anOwedChannelCountsFromItsOwnTime()
{
    QFETCH(QString, owedChannel);
    QFETCH(int, owedFromMinute);
    QFETCH(QStringList, expectedChannels);
    const SlackMessageSignal inCustomerChannel
        = customerChannel.post("U2", 10, QStringLiteral("<@UME> look"));
    const SlackMessageSignal inTeamChannel = teamChannel.post("U2", 10, QStringLiteral("<@UME> look"));
    PollCursor cursor;
    cursor.lastSeenByKind.insert(NotificationKind::slackMention, now - 3600 + 20 * 60);
    OwedChatPlaces owed;
    // The row that owes nothing leaves the map without entries, so both channels fall back to the
    // cursor. Otherwise the entry is keyed by channel ID and then by notification kind, which
    // allows each kind its own start time.
    if (!owedChannel.isEmpty()) {
        owed.sinceByPlace.insert(
            owedChannel, {{NotificationKind::slackMention, now - 3600 + owedFromMinute * 60}});
    }
    SlackPollInput input;
    input.mentions = {SlackMentionSignal{inCustomerChannel, {}}, SlackMentionSignal{inTeamChannel, {}}};
    QStringList channels;
    for (const NotificationItem& item : SlackClassifier().classify(input, account, cursor, true, now, owed)) {
        // The two mentions differ only in their channel, so the list of context IDs shows which of
        // them got through.
        channels.append(item.contextID);
    }
    QCOMPARE(channels, expectedChannels);
}

void SlackClassifierTests::actorFallsBackToUserID()
{
    // Three levels follow: an author missing from the map and a known author without a name both
    // show the user ID, while a name that is set is used even when empty.
    const SlackMessageSignal root = customerChannel.post("UEXT", 1);
    QCOMPARE(classify({threadOf(root)}).first().actor, std::optional<QString>(QStringLiteral("UEXT")));
    QCOMPARE(classify({threadOf(root, {}, {otherTeam("UEXT")})}).first().detail,
        QStringLiteral("UEXT started a customer thread"));
    // A name that is present but empty is still the name.
    SlackUser blank = otherTeam("UEXT");
    blank.name = QString();
    QCOMPARE(classify({threadOf(root, {}, {blank})}).first().actor, std::optional<QString>(QString()));
}

void SlackClassifierTests::mergesByIdentityAndOrdersNewestFirst()
{
    const SlackMessageSignal older = customerChannel.post("UEXT", 1);
    const SlackMessageSignal newer = teamChannel.post("U1", 2);
    // At minute 20 this reply makes its thread the most recently updated item, although the root
    // is from minute 2. Ordering by creation time would put the mention from minute 10 first.
    const SlackMessageSignal newerReply = reply(teamChannel, newer, "U1", 20);
    const SlackMessageSignal mention = customerChannel.post("U3", 10, QStringLiteral("<@UME>"));
    // The two signals share one message and so one identity, but only the second can resolve U3 to
    // kim. The actor in the result therefore tells which of them was kept.
    SlackMentionSignal first{mention, {}};
    SlackMentionSignal repeated{mention, {{"U3", member("U3", "kim")}}};
    const QList<NotificationItem> items
        = classify({threadOf(older), threadOf(newer, {newerReply}), threadOf(older)}, {first, repeated});
    // Five inputs give three items: the repeated thread and the repeated mention each collapse
    // into one. The update times run from minute 20 over 10 to 1.
    QCOMPARE(ids(items),
        (QStringList{QStringLiteral("slackCustomerQuestion:T1:C2:") + newer.ts,
            QStringLiteral("slackMention:") + mention.id,
            QStringLiteral("slackCustomerThread:T1:C1:") + older.ts}));
    QCOMPARE(items.first().updatedAt, newerReply.createdAt);
    // Equal update times: the first made wins.
    QCOMPARE(items.at(1).actor, std::optional<QString>(QStringLiteral("U3")));
}

// MARK: Stale items

void SlackClassifierTests::staleItems_data()
{
    QTest::addColumn<QList<NotificationItem>>("items");
    QTest::addColumn<QList<SlackThreadSignal>>("threads");
    QTest::addColumn<bool>("isStale");

    const SlackMessageSignal root = customerChannel.post("UEXT", 1);
    const QString key = slackThreadKey(root);
    // The stored item is built with the same prefix and key that classify would use, so it can be
    // matched to the scanned thread.
    const NotificationItem threadItem = storedItem(
        QStringLiteral("slackCustomerThread:") + key, NotificationKind::slackCustomerThread, key);
    const SlackUser customer = otherTeam("UEXT");
    const SlackThreadSignal answered
        = threadOf(root, {reply(customerChannel, root, "U2", 2)}, {customer, member("U2")});

    QTest::newRow("answered by a member") << QList{threadItem} << QList{answered} << true;
    QTest::newRow("reply by another team")
        << QList{threadItem}
        << QList{threadOf(root, {reply(customerChannel, root, "U2", 2)}, {customer, otherTeam("U2")})}
        << false;
    QTest::newRow("reply by a bot") << QList{threadItem}
                                    << QList{threadOf(root, {reply(customerChannel, root, "U2", 2)},
                                           {customer, bot("U2")})}
                                    << false;
    QTest::newRow("reply by a stranger")
        << QList{threadItem}
        << QList{threadOf(root, {reply(customerChannel, root, "U2", 2)}, {customer, stranger("U2")})}
        << false;
    // A thread missing from the scan says nothing about its state, so the item is kept. Treating
    // absence as an answer would clear open items whenever a poll covers fewer threads.
    QTest::newRow("thread not in the scan") << QList{threadItem} << QList<SlackThreadSignal>{} << false;
    // The answered thread would make this item stale, but it is already dismissed and there is
    // nothing left to clear.
    NotificationItem dismissed = threadItem;
    dismissed.isDismissed = true;
    QTest::newRow("already dismissed") << QList{dismissed} << QList{answered} << false;
    NotificationItem github = threadItem;
    // The ID and subject still match the answered thread, so only the source keeps the item out of
    // the result.
    github.source = NotificationSource::github;
    QTest::newRow("other source") << QList{github} << QList{answered} << false;

    const SlackMessageSignal question = teamChannel.post("U1", 1);
    const QString questionKey = slackThreadKey(question);
    const NotificationItem questionItem = storedItem(QStringLiteral("slackCustomerQuestion:") + questionKey,
        NotificationKind::slackCustomerQuestion, questionKey);
    SlackMessageSignal reactedByOther = question;
    reactedByOther.reactionUserIDs = {QStringLiteral("U9")};
    QTest::newRow("question reacted to by another user")
        << QList{questionItem} << QList{threadOf(reactedByOther)} << true;
    // The author's own reaction does not answer the question, the same rule that classify applies
    // to team channels.
    SlackMessageSignal reactedByAuthor = question;
    reactedByAuthor.reactionUserIDs = {QStringLiteral("U1")};
    QTest::newRow("question reacted to by its author")
        << QList{questionItem} << QList{threadOf(reactedByAuthor)} << false;

    const SlackMessageSignal mention = reply(teamChannel, question, "U1", 5, QStringLiteral("<@UME> ?"));
    // The subject leads to the thread and the ID without its prefix leads to the message inside
    // it. Both are needed, because only what the viewer did at or after the mention makes the item
    // stale.
    const NotificationItem mentionItem = storedItem(
        QStringLiteral("slackMention:") + mention.id, NotificationKind::slackMention, questionKey);
    SlackMessageSignal mentionReacted = mention;
    mentionReacted.reactionUserIDs = {viewer};
    QTest::newRow("viewer reacted to the mention")
        << QList{mentionItem} << QList{threadOf(question, {mentionReacted})} << true;
    SlackMessageSignal earlierReacted = question;
    earlierReacted.reactionUserIDs = {viewer};
    QTest::newRow("viewer reacted to an earlier message")
        << QList{mentionItem} << QList{threadOf(earlierReacted, {mention})} << false;
    // The viewer's reply is from minute 3 and the mention from minute 5, so it is no answer. In
    // the next row the reply comes at minute 8 and settles the mention.
    QTest::newRow("viewer posted before the mention")
        << QList{mentionItem} << QList{threadOf(question, {reply(teamChannel, question, viewer, 3), mention})}
        << false;
    QTest::newRow("viewer answered after the mention")
        << QList{mentionItem} << QList{threadOf(question, {mention, reply(teamChannel, question, viewer, 8)})}
        << true;
    // The thread was scanned but the mention is not among its messages, so there is no point in
    // time to compare with, and the item is kept.
    QTest::newRow("mention not in the scan") << QList{mentionItem} << QList{threadOf(question)} << false;
    NotificationItem unprefixed = mentionItem;
    // Without the prefix the message ID cannot be taken from the item's ID. The item is left alone
    // even though the viewer reacted to the mention.
    unprefixed.id = mention.id;
    QTest::newRow("mention id without prefix")
        << QList{unprefixed} << QList{threadOf(question, {mentionReacted})} << false;
}

void SlackClassifierTests::staleItems()
{
    QFETCH(QList<NotificationItem>, items);
    QFETCH(QList<SlackThreadSignal>, threads);
    QFETCH(bool, isStale);
    // Each row holds one item, so the expected set has either that item's ID or nothing.
    QCOMPARE(stale(items, threads), isStale ? QSet<QString>{items.first().id} : QSet<QString>{});
}

void SlackClassifierTests::staleLooksUpThreadsByEitherItemPrefix()
{
    // A customer-channel thread answered by a colleague, stored under the other kind's prefix and
    // with a subject that matches nothing: the identifier still finds it, judged by its own mode.
    const SlackMessageSignal root = customerChannel.post("UEXT", 1);
    const QString key = slackThreadKey(root);
    // U2 is a known member, so this reply settles the thread under the customer-channel rule.
    const SlackThreadSignal answered
        = threadOf(root, {reply(customerChannel, root, "U2", 2)}, {member("U2")});
    const NotificationItem asQuestion = storedItem(QStringLiteral("slackCustomerQuestion:") + key,
        NotificationKind::slackCustomerQuestion, QStringLiteral("x"));
    QCOMPARE(stale({asQuestion}, {answered}), QSet<QString>{asQuestion.id});

    // A team-channel thread answered by anyone, stored as a customer thread.
    const SlackMessageSignal question = teamChannel.post("U1", 1);
    // UEXT is not in the user map, so under the customer-channel rule the reply would leave the
    // thread open. The item can only be stale if the thread's own mode decides and not the kind
    // stored in the item.
    const SlackThreadSignal answeredQuestion = threadOf(question, {reply(teamChannel, question, "UEXT", 2)});
    const NotificationItem asThread
        = storedItem(QStringLiteral("slackCustomerThread:") + slackThreadKey(question),
            NotificationKind::slackCustomerThread, QStringLiteral("y"));
    QCOMPARE(stale({asThread}, {answeredQuestion}), QSet<QString>{asThread.id});
}

void SlackClassifierTests::staleToleratesRepeatedThreadKeys()
{
    const SlackMessageSignal root = customerChannel.post("UEXT", 1);
    const QString key = slackThreadKey(root);
    const NotificationItem item = storedItem(
        QStringLiteral("slackCustomerThread:") + key, NotificationKind::slackCustomerThread, key);
    // Both signals have the same root and so the same key, and only the second holds the viewer's
    // reply. Swapping them in the input has to flip the result.
    const SlackThreadSignal open = threadOf(root);
    const SlackThreadSignal answered = threadOf(root, {reply(customerChannel, root, viewer, 2)});
    // The first thread of a repeated key is the one judged.
    QCOMPARE(stale({item}, {open, answered}), QSet<QString>{});
    QCOMPARE(stale({item}, {answered, open}), QSet<QString>{item.id});
}

// MARK: Diagnostics

void SlackClassifierTests::channelDiagnosticLines()
{
    SlackPollInput input;
    // The three numbers are history, roots and checked. A channel with all three at zero gets no
    // line, while the last one keeps its line because two threads were checked although its
    // history was empty.
    input.channelSummaries = {
        SlackChannelScanSummary{"C1", "#support", SlackChannelMode::customerChannel, 40, 5, 7},
        SlackChannelScanSummary{"C3", "#quiet", SlackChannelMode::customerChannel, 0, 0, 0},
        SlackChannelScanSummary{"C2", "#customer-questions", SlackChannelMode::customerQuestions, 0, 0, 2},
    };
    QCOMPARE(SlackClassifier().diagnosticLines(input, account),
        (QStringList{QStringLiteral("#support: Customer channel, history 40, roots 5, checked 7"),
            QStringLiteral("#customer-questions: Team channel, history 0, roots 0, checked 2")}));
    QVERIFY(SlackClassifier().diagnosticLines(SlackPollInput{}, account).isEmpty());
}

void SlackClassifierTests::threadDiagnosticLines_data()
{
    QTest::addColumn<SlackThreadSignal>("signal");
    QTest::addColumn<QString>("ending");
    // Each expected ending starts with the channel mode and the author's display name, which is
    // the user ID where no name is known. The channel name and time in front are added by the test
    // itself.
    const SlackMessageSignal customerRoot = customerChannel.post("UEXT", 1);
    QTest::newRow("customer thread") << threadOf(customerRoot, {}, {otherTeam("UEXT")})
                                     << QStringLiteral(" [Customer] UEXT: creates customer notification");
    QTest::newRow("customer channel, viewer's root")
        << threadOf(customerChannel.post(viewer, 1))
        << QStringLiteral(" [Customer] UME: ignored, root author is internal");
    QTest::newRow("customer channel, answered")
        << threadOf(customerRoot, {reply(customerChannel, customerRoot, viewer, 2)})
        << QStringLiteral(" [Customer] UEXT: ignored, internal reply or reaction already exists");
    const SlackMessageSignal question = teamChannel.post("U1", 1);
    QTest::newRow("team question") << threadOf(question, {}, {member("U1", "lee")})
                                   << QStringLiteral(" [Team] lee: creates team notification");
    QTest::newRow("team channel, viewer's root") << threadOf(
        teamChannel.post(viewer, 1)) << QStringLiteral(" [Team] UME: ignored, root author is you");
    QTest::newRow("team channel, answered")
        << threadOf(question, {reply(teamChannel, question, "U2", 2)})
        << QStringLiteral(" [Team] U1: ignored, another user already replied or reacted");
}

void SlackClassifierTests::threadDiagnosticLines()
{
    QFETCH(SlackThreadSignal, signal);
    QFETCH(QString, ending);
    SlackPollInput input;
    input.threads = {signal};
    const QStringList lines = SlackClassifier().diagnosticLines(input, account);
    // No channel summaries are given, so the single line comes from the thread.
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first(),
        signal.root.channelName + QLatin1Char(' ')
            + SlackClassifier::diagnosticTimeText(signal.root.createdAt) + ending);
    // The reasons say exactly what classify does.
    const bool creates = ending.contains(QStringLiteral("creates"));
    QCOMPARE(classify({signal}).size(), creates ? 1 : 0);
}

void SlackClassifierTests::diagnosticsKeepThirtyNewestInStableOrder()
{
    SlackPollInput input;
    // The authors U0 to U30 post at minutes 0 to 30, so the number in the name shows the age
    // directly.
    for (int i = 0; i < 31; ++i) {
        input.threads.append(threadOf(customerChannel.post(QStringLiteral("U%1").arg(i), i)));
    }
    // Two roots posted at the same moment, the later one in input order first in the list.
    SlackMessageSignal twin = customerChannel.post(QStringLiteral("TWIN"), 40);
    input.threads.append(threadOf(customerChannel.post(QStringLiteral("FIRST"), 40)));
    twin.id += QStringLiteral("-b");
    input.threads.append(threadOf(twin));
    const QStringList lines = SlackClassifier().diagnosticLines(input, account);
    // 31 numbered threads and the two from minute 40 make 33, so the three oldest, U0 to U2, are
    // dropped. FIRST and TWIN lead in the order they were added, U30 follows at index 2, and U3
    // ends the list at index 29.
    QCOMPARE(lines.size(), 30);
    QVERIFY(lines.at(0).contains(QStringLiteral("] FIRST:")));
    QVERIFY(lines.at(1).contains(QStringLiteral("] TWIN:")));
    QVERIFY(lines.at(2).contains(QStringLiteral("] U30:")));
    QVERIFY(lines.at(29).contains(QStringLiteral("] U3:")));
}

// Runs the tests with a QCoreApplication and no GUI. The moc include after it is needed because a
// Q_OBJECT class defined in a source file has its meta-object code generated into that .moc file.
QTEST_GUILESS_MAIN(SlackClassifierTests)
#include "tst_slack_classifier.moc"
