/*
 * Feeds small hand-built inboxes to the customer rules and compares the waiting list, mention
 * list, per-channel summaries, header counts and footer text with exact expected values. Short
 * seeds are expanded into full notification items whose times are offsets back from one fixed
 * instant, so no result depends on the clock. Data-driven tests take their inbox from table rows,
 * while the others build it inline. The last test puts one inbox through summaries, header and
 * footer, so the three cannot drift apart in what they count.
 */
#include "Views/CustomerRules.h"
#include "Views/InboxRules.h"

#include <QtTest>

using namespace tarnwhistle;

namespace {

// Expected times are written as this instant minus seconds, so a seed of 60 minutes is matched by
// base - 3600.
const Timestamp base = Timestamp::fromUnixSeconds(1'800'000'000);

// Filled by position in the rows below, so field order matters: the two minute values are both
// doubles, and swapping them would still compile. To mark an item read, a row must also spell out
// actor and dismissed, as in nullptr, false, false.
struct Seed {
    const char* id;
    NotificationKind kind;
    const char* context;
    const char* label;
    double createdMinutesAgo;
    double updatedMinutesAgo;
    const char* actor = nullptr;
    bool dismissed = false;
    bool unread = true;
};

NotificationItem item(const Seed& seed)
{
    const QString id = QString::fromLatin1(seed.id);
    // Only the two Google Chat kinds get the Google Chat source. Every other kind gets Slack,
    // including reviewRequested and mention, so the rows using those are left out of the expected
    // lists despite their Slack source.
    const NotificationSource source = seed.kind == NotificationKind::googleChatCustomerThread
            || seed.kind == NotificationKind::googleChatMention
        ? NotificationSource::googleChat
        : NotificationSource::slack;
    // A null actor stays an empty optional rather than becoming an empty string; the summary tests
    // compare against std::nullopt.
    std::optional<QString> actor;
    if (seed.actor) {
        actor = QString::fromLatin1(seed.actor);
    }
    // Minutes become seconds here, so 30 gives base - 1800. Unread is passed before dismissed, the
    // reverse of their order in Seed.
    return NotificationItem::make(id, source, seed.kind, QString::fromLatin1(seed.context),
        QString::fromLatin1(seed.label), QString(), QStringLiteral("Thread ") + id, QStringLiteral("Detail"),
        actor, id, QUrl(QStringLiteral("https://example.slack.com/archives/") + id),
        base - seed.createdMinutesAgo * 60, base - seed.updatedMinutesAgo * 60, seed.unread, seed.dismissed);
}

// Keeps the order of the seeds, which the tie cases rely on as the inbox order.
QList<NotificationItem> items(std::initializer_list<Seed> seeds)
{
    QList<NotificationItem> result;
    for (const Seed& seed : seeds) {
        result.append(item(seed));
    }
    return result;
}

// Reducing items to ids checks selection and order in one comparison, so ids within an inbox
// should differ.
QStringList ids(const QList<NotificationItem>& list)
{
    QStringList result;
    for (const NotificationItem& entry : list) {
        result.append(entry.id);
    }
    return result;
}

constexpr auto customerThread = NotificationKind::slackCustomerThread;
constexpr auto customerQuestion = NotificationKind::slackCustomerQuestion;
constexpr auto chatThread = NotificationKind::googleChatCustomerThread;
constexpr auto slackMention = NotificationKind::slackMention;
constexpr auto chatMention = NotificationKind::googleChatMention;

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data supplies rows to
// the slot with the same name without the suffix. Rename such pairs together, and keep column
// names equal to the names in QFETCH.
class CustomerRulesTests : public QObject {
    Q_OBJECT

private slots:
    void waitingItems_data()
    {
        QTest::addColumn<QList<NotificationItem>>("inbox");
        QTest::addColumn<QStringList>("expected");

        // The customer items were updated 40, 5 and 10 minutes ago, giving question, chat, old.
        // The other kinds were updated 1 minute ago and would come first if they were let through.
        QTest::newRow("only customer kinds, newest update first") << items({{"old", customerThread, "C1",
                                                                                "support", 50, 40},
            {"mention", slackMention, "C1", "support", 1, 1},
            {"review", NotificationKind::reviewRequested, "acme/app", "acme/app", 1, 1},
            {"question", customerQuestion, "C2", "help", 30, 5}, {"chat", chatThread, "S1", "space", 20, 10},
            {"chatMention", chatMention, "S1", "space", 1, 1}}) << QStringList{"question", "chat", "old"};
        QTest::newRow("dismissed leave, read stay")
            << items({{"gone", customerThread, "C1", "support", 5, 1, nullptr, true},
                   {"read", customerThread, "C1", "support", 5, 2, nullptr, false, false}})
            << QStringList{"read"};
        // Items b and a tie at 3 minutes and must stay in that order, so sorting has to be stable
        // and must not fall back to the id.
        QTest::newRow("equal update times keep the inbox order")
            << items({{"b", customerThread, "C1", "support", 5, 3}, {"a", customerThread, "C2", "help", 9, 3},
                   {"c", customerThread, "C1", "support", 5, 4}, {"newer", chatThread, "S1", "space", 9, 1}})
            << QStringList{"newer", "b", "a", "c"};
        QTest::newRow("mentions alone wait for nothing")
            << items({{"m1", slackMention, "C1", "support", 1, 1}, {"m2", chatMention, "S1", "space", 1, 1}})
            << QStringList{};
    }
    void waitingItems()
    {
        QFETCH(QList<NotificationItem>, inbox);
        QFETCH(QStringList, expected);
        QCOMPARE(ids(CustomerRules::waitingItems(inbox)), expected);
    }

    void mentionsCountEveryOpenMentionInInboxOrder()
    {
        // The result follows the inbox, not the update time: m-old, at 90 minutes, stays ahead of
        // m-chat, at 1 minute. It also counts although no customer thread is open in C9. Read
        // mentions count; the dismissed one and the plain mention kind do not.
        const QList<NotificationItem> inbox = items({{"m-old", slackMention, "C9", "elsewhere", 90, 90},
            {"t", customerThread, "C1", "support", 5, 5}, {"m-chat", chatMention, "S1", "space", 1, 1},
            {"m-dismissed", slackMention, "C1", "support", 1, 1, nullptr, true},
            {"m-read", slackMention, "C1", "support", 3, 3, nullptr, false, false},
            {"gh", NotificationKind::mention, "acme/app", "acme/app", 1, 1}});
        QCOMPARE(ids(CustomerRules::mentionItems(inbox)), (QStringList{"m-old", "m-chat", "m-read"}));
        QCOMPARE(CustomerRules::summaryHeader(inbox).mentionCount, 3);
    }

    void summariesPerChannel()
    {
        // Two threads in one Slack channel, one in a Google Chat space; the space's thread was
        // opened first, so its channel leads.
        const QList<NotificationItem> inbox = items({{"s1", customerThread, "C1", "support", 30, 2, "Ada"},
            {"s2", customerQuestion, "C1", "support-renamed", 20, 1, "Grace"},
            {"g1", chatThread, "S1", "Customer space", 60, 10, "Linus"},
            {"read", customerThread, "C1", "support", 10, 5, nullptr, false, false}});
        // C1 was opened 30, 20 and 10 minutes ago, so its oldest time is base - 1800. Its latest
        // update is s2's, 1 minute ago, which gives base - 60 and supplies the label and Grace.
        const QList<CustomerChannelSummary> summaries = CustomerRules::summaries(inbox);
        QCOMPARE(summaries.size(), 2);
        QCOMPARE(summaries[0],
            (CustomerChannelSummary{QStringLiteral("S1"), QStringLiteral("Customer space"), 1, base - 3600,
                base - 600, QStringLiteral("Linus")}));
        // The label and actor of the most recently updated item; the read item still counts.
        QCOMPARE(summaries[1],
            (CustomerChannelSummary{QStringLiteral("C1"), QStringLiteral("support-renamed"), 3, base - 1800,
                base - 60, QStringLiteral("Grace")}));

        // Three items in C1 and one in S1 make 4 open in 2 channels. The oldest time is taken
        // across all channels, here g1's 60 minutes, and there are no mentions.
        const CustomerSummaryHeader header = CustomerRules::summaryHeader(inbox);
        QCOMPARE(header, (CustomerSummaryHeader{4, 2, base - 3600, 0}));
    }

    void summaryTies_data()
    {
        QTest::addColumn<QList<NotificationItem>>("inbox");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<std::optional<QString>>>("actors");

        // zeta leads because it was opened 20 minutes ago. The other two tie at 10, where a
        // case-sensitive comparison would put Billing before accounts.
        QTest::newRow("equal oldest times order by name ignoring case")
            << items({{"b", customerThread, "C2", "Billing", 10, 1},
                   {"a", customerThread, "C1", "accounts", 10, 1},
                   {"z", customerThread, "C3", "zeta", 20, 1}})
            << QStringList{"zeta", "accounts", "Billing"}
            << QList<std::optional<QString>>{std::nullopt, std::nullopt, std::nullopt};
        // Both were updated 2 minutes ago. The second was created earlier, yet the first still
        // wins, so creation time does not break this tie.
        QTest::newRow("equal latest times: the first in the group names the channel")
            << items({{"first", customerThread, "C1", "first-label", 10, 2, "Ada"},
                   {"second", customerThread, "C1", "second-label", 12, 2, "Grace"}})
            << QStringList{"first-label"} << QList<std::optional<QString>>{QStringLiteral("Ada")};
        // The actor belongs to the latest item alone: Ada from the older item is not carried over.
        QTest::newRow("a latest item without actor")
            << items({{"old", customerThread, "C1", "support", 10, 5, "Ada"},
                   {"new", customerThread, "C1", "support", 8, 1}})
            << QStringList{"support"} << QList<std::optional<QString>>{std::nullopt};
    }
    void summaryTies()
    {
        QFETCH(QList<NotificationItem>, inbox);
        QFETCH(QStringList, names);
        QFETCH(QList<std::optional<QString>>, actors);
        // Both lists are filled in the same pass, so equal positions describe the same channel.
        QStringList gotNames;
        QList<std::optional<QString>> gotActors;
        for (const CustomerChannelSummary& summary : CustomerRules::summaries(inbox)) {
            gotNames.append(summary.name);
            gotActors.append(summary.latestActor);
        }
        QCOMPARE(gotNames, names);
        QCOMPARE(gotActors, actors);
    }

    void oldestIsTheEarliestCreatedOfTheGroup()
    {
        // Created and updated order differ: the oldest is by creation, equal creations keep the first.
        const QList<NotificationItem> inbox = items({{"a", customerThread, "C1", "support", 15, 1},
            {"b", customerThread, "C1", "support", 40, 30}, {"c", customerThread, "C1", "support", 40, 20}});
        // The two ends come from different items: 40 minutes since creation gives base - 2400,
        // while the latest update, 1 minute ago, is a's.
        const QList<CustomerChannelSummary> summaries = CustomerRules::summaries(inbox);
        QCOMPARE(summaries.size(), 1);
        QCOMPARE(summaries[0].oldestAt, base - 2400);
        QCOMPARE(summaries[0].latestAt, base - 60);
    }

    void emptyInboxHasNoOldest()
    {
        // With only a mention, the oldest time is std::nullopt rather than some default time, and
        // the mention is still counted.
        const QList<NotificationItem> inbox = items({{"m", slackMention, "C1", "support", 1, 1}});
        QCOMPARE(CustomerRules::summaryHeader(inbox), (CustomerSummaryHeader{0, 0, std::nullopt, 1}));
        QVERIFY(CustomerRules::summaries(inbox).isEmpty());
    }

    void headerAndFooterCountTheSamePlaces_data()
    {
        QTest::addColumn<QList<NotificationItem>>("inbox");
        QTest::addColumn<int>("monitoredChannels");
        QTest::addColumn<int>("monitoredSpaces");
        QTest::addColumn<int>("open");
        QTest::addColumn<int>("places");

        QTest::newRow("nothing waits, three monitored")
            << items({{"m", slackMention, "C9", "eng", 1, 1}}) << 2 << 1 << 0 << 0;
        // Two threads in C1 and one in spaces/S1 give 3 open in 2 places. The mention's space adds
        // no place, even though it shares the label Acme.
        QTest::newRow("threads in two of five monitored places") << items(
            {{"a", customerThread, "C1", "support", 30, 30}, {"b", customerQuestion, "C1", "support", 5, 5},
                {"c", chatThread, "spaces/S1", "Acme", 90, 90},
                {"m", chatMention, "spaces/S2", "Acme", 1, 1}}) << 3
                                                                 << 2 << 3 << 2;
        QTest::newRow("a channel no longer monitored still has a thread")
            << items({{"a", customerThread, "C7", "old", 30, 30}}) << 0 << 0 << 1 << 1;
        // Only a counts. Dismissing b also removes spaces/S1, as nothing else waits there.
        QTest::newRow("read threads count, dismissed ones and their places do not")
            << items({{"a", customerThread, "C1", "support", 30, 30, nullptr, false, false},
                   {"b", chatThread, "spaces/S1", "Acme", 20, 20, nullptr, true}})
            << 1 << 1 << 1 << 1;
    }

    // The footer's "waiting" and "spaces" are the header's "Open" and "Channels": the pane groups
    // the Slack channels and Google Chat spaces with waiting threads, and both lines count those,
    // not the places that are merely monitored.
    void headerAndFooterCountTheSamePlaces()
    {
        QFETCH(QList<NotificationItem>, inbox);
        QFETCH(int, monitoredChannels);
        QFETCH(int, monitoredSpaces);
        QFETCH(int, open);
        QFETCH(int, places);

        const CustomerSummaryHeader header = CustomerRules::summaryHeader(inbox);
        QCOMPARE(header.openCount, open);
        QCOMPARE(header.channelCount, places);
        // QCOMPARE needs both sides to have the same type, hence the cast.
        QCOMPARE(header.channelCount, static_cast<int>(CustomerRules::summaries(inbox).size()));

        // The monitored counts are set so that a footer built from them would fail: the second row
        // has 3 + 2 monitored but must read 2 spaces.
        InboxWindowState state;
        state.items = inbox;
        state.monitoredSlackChannelCount = monitoredChannels;
        state.monitoredGoogleChatSpaceCount = monitoredSpaces;
        QCOMPARE(footerText(MainPane::customers, state),
            QStringLiteral("%1 waiting \u00B7 %2 spaces").arg(open).arg(places));
        QCOMPARE(customerWaitingCount(inbox), open);
        QCOMPARE(customerSpaceCount(inbox), places);
    }
};

// Runs the tests without creating an application object, so tests added here must not depend on
// one or on its event loop. The moc include after it is needed because the Q_OBJECT class is
// defined in this source file.
QTEST_APPLESS_MAIN(CustomerRulesTests)
#include "tst_customer_rules.moc"
