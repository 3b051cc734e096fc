/*
 * Checks that the inbox shows exactly what the database holds while reading it no more often than
 * needed. Each test fills a real database file, loads the inbox once, changes something and
 * reloads, then compares the list and the number of reads. A poll first writes its items and
 * dismissals; the reload after it either shows the changes already followed in memory or, when
 * something else may have interfered, reads the store again. A wrapper around the store counts the
 * reads and can fail a write or run code between two of them. The lists to compare with are read
 * from the store behind that wrapper, so they do not add to the count.
 */
#include "Cache/SQLiteNotificationStore.h"
#include "Model/InboxState.h"
#include "Model/ModelTasks.h"

#include "Support/AwaitTask.h"
#include "Support/RecordingNotificationPresenter.h"
#include "Support/SteppedClock.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>
#include <stdexcept>

#include <sqlite3.h>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// A smaller number of minutes means a newer item, which stands nearer the front of the list. With
// 2.5 the time is 150 seconds before the base. The kind is a review request, which matters where
// dismissed items may come back.
NotificationItem item(const QString& id, double minutesAgo = 1)
{
    // The base is a constant and not the current time, so two calls with the same arguments give
    // the same item and a poll can bring an unchanged one.
    const Timestamp at = Timestamp::fromUnixSeconds(1'800'000'000 - minutesAgo * 60);
    return NotificationItem::make(id, NotificationSource::github, NotificationKind::reviewRequested,
        QStringLiteral("acme/app"), QStringLiteral("acme/app"), QStringLiteral("acme/app"),
        QStringLiteral("Title of ") + id, QStringLiteral("Detail"), QStringLiteral("octocat"), id,
        std::nullopt, at, at);
}

// Works on a copy, and the id and the times stay as they are.
NotificationItem ofKind(NotificationItem item, NotificationKind kind)
{
    item.kind = kind;
    return item;
}

// A Slack customer thread; like the chat sources' items it names no repository, which reading
// the item back fills in.
NotificationItem customerThread(const QString& id, double minutesAgo)
{
    const Timestamp at = Timestamp::fromUnixSeconds(1'800'000'000 - minutesAgo * 60);
    return NotificationItem::make(id, NotificationSource::slack, NotificationKind::slackCustomerThread,
        QStringLiteral("C1"), QStringLiteral("#customers"), QString(), QStringLiteral("Thread ") + id,
        QStringLiteral("A question"), QStringLiteral("dana"), id, std::nullopt, at, at);
}

// Changes the content but not the time, so the item should be updated without moving in the list.
NotificationItem retitled(NotificationItem item, const QString& title)
{
    item.title = title;
    return item;
}

// The store's items, counting how often they are read.
class CountingItemStore final : public NotificationItemStore {
public:
    // The wrapper keeps a reference, so the store has to outlive it.
    explicit CountingItemStore(SQLiteNotificationStore& store)
        : m_store(store)
    {
    }

    // Counts the loads made through this wrapper. Loads the tests make on the store itself are
    // left out.
    int reads = 0;
    // When set, the store cannot tell whether its items changed.
    bool revisionUnknown = false;
    // When set, the write fails as a full disk or a lost file would fail it.
    bool upsertFails = false;
    // Affects the dismissal of a set of ids, which is the form a poll uses; dismissing one id
    // still works.
    bool dismissalFails = false;
    // Runs right after each upsert, before the caller goes on.
    std::function<void()> afterUpsert;

    // An empty revision tells the inbox that it cannot rely on comparing revisions, so it has to
    // read.
    std::optional<ItemsRevision> itemsRevision() override
    {
        return revisionUnknown ? std::nullopt : m_store.itemsRevision();
    }
    QList<NotificationItem> loadItems(bool includeDismissed) override
    {
        ++reads;
        return m_store.loadItems(includeDismissed);
    }
    ItemsUpsert upsert(const QList<NotificationItem>& items) override
    {
        // Throws before the store is touched, so a failed upsert leaves nothing behind and the
        // code after it does not run.
        if (upsertFails) {
            throw std::runtime_error("the items could not be stored");
        }
        ItemsUpsert stored = m_store.upsert(items);
        // At this moment a poll has stored its items but not yet dismissed the stale ones, which
        // is where a test can slip in a foreign write.
        if (afterUpsert) {
            afterUpsert();
        }
        return stored;
    }
    void markRead(const QString& id) override { m_store.markRead(id); }
    void markAllRead() override { m_store.markAllRead(); }
    void dismiss(const QString& id, Timestamp at) override { m_store.dismiss(id, at); }
    void dismiss(const QSet<QString>& ids) override
    {
        // Fails without dismissing anything, after an upsert that may already have succeeded.
        if (dismissalFails) {
            throw std::runtime_error("the items could not be dismissed");
        }
        m_store.dismiss(ids);
    }
    void clearItems() override { m_store.clearItems(); }

private:
    SQLiteNotificationStore& m_store;
};

// The baselines the inbox hands the delivery, in order.
struct BaselineRecorder {
    QList<QSet<QString>> baselines;
};

// The inbox over a real database file, with a second connection to it as another process has.
struct InboxFixture {
    // The order of the members matters: the path needs the folder, the stores need the path and
    // the clock, and the inbox needs all of them. Destruction runs the other way, so the database
    // is closed before its folder is removed.
    QTemporaryDir folder;
    QString path = folder.filePath(QStringLiteral("Cache.sqlite"));
    SteppedClock clock;
    // Tests use this directly for their preparations and for the expected lists, so that neither
    // counts as a read by the inbox.
    SQLiteNotificationStore store{path, clock};
    CountingItemStore items{store};
    ModelTasks tasks;
    RecordingNotificationPresenter notifications;
    // The items reach the inbox through the counting wrapper, while the other store roles go
    // straight to the same database.
    InboxState inbox{{tasks, clock, items, store, store, store, notifications}};
    BaselineRecorder delivery;

    // Records each baseline the inbox announces, in place of the delivery that would receive it.
    InboxFixture()
    {
        QObject::connect(&inbox, &InboxState::unreadBaselineReplaced, &inbox,
            [this](const QSet<QString>& unreadIDs) { delivery.baselines.append(unreadIDs); });
    }

    // Opens the same file a second time. What is written here does not pass through the inbox's
    // own store object, so that object must learn of it from the database.
    std::unique_ptr<SQLiteNotificationStore> otherConnection()
    {
        return std::make_unique<SQLiteNotificationStore>(path, clock);
    }

    // What a poll does with the inbox once it has classified what it read.
    void storePoll(const QList<NotificationItem>& classified, const QSet<QString>& staleIDs = {})
    {
        awaitTask(inbox.storePollResult(classified, staleIDs));
    }
    // The complete sequence of a poll: write first, then let the inbox show the result.
    void poll(const QList<NotificationItem>& classified, const QSet<QString>& staleIDs = {})
    {
        storePoll(classified, staleIDs);
        inbox.loadCachedState(false);
    }
};

using Prepare = std::function<void(InboxFixture&)>;

// Keeps the order of the items, so comparing two of these lists checks the sorting too.
QList<QString> ids(const QList<NotificationItem>& items)
{
    QList<QString> result;
    for (const NotificationItem& entry : items) {
        result.append(entry.id);
    }
    return result;
}

} // namespace

// The inbox reads the stored items again only when they may have changed: by its own store, by
// another connection to the file, or by a value set on it; what a reload shows is always what is
// stored.
class InboxStateTests : public QObject {
    Q_OBJECT

private slots:
    void reloadReadsOnlyWhatMayHaveChanged_data();
    void reloadReadsOnlyWhatMayHaveChanged();
    void aSkippedReadStillRenewsTheBaseline();
    void aPollIsFollowedWithoutReadingTheStore_data();
    void aPollIsFollowedWithoutReadingTheStore();
    void aPollThatChangesNothingAnnouncesNothing();
    void anotherWriterMeansAReload_data();
    void anotherWriterMeansAReload();
    void pollsFollowOneAnotherBeforeAReload();
    void itemsOfEqualTimeStayInTheStoresOrder_data();
    void itemsOfEqualTimeStayInTheStoresOrder();
    void aFailedWriteFallsBackToTheStore_data();
    void aFailedWriteFallsBackToTheStore();
};

// The read counts include the first load: 1 means that the reload read nothing, 2 that it read the
// store again.
void InboxStateTests::reloadReadsOnlyWhatMayHaveChanged_data()
{
    QTest::addColumn<std::function<void(InboxFixture&)>>("change");
    QTest::addColumn<int>("reads");
    QTest::addColumn<QList<QString>>("shown");

    using Change = std::function<void(InboxFixture&)>;
    const QList<QString> a{QStringLiteral("a")};
    // The item b is stored at 0 minutes and a at 1, so b is the newer one and comes first.
    const QList<QString> ba{QStringLiteral("b"), QStringLiteral("a")};
    QTest::newRow("nothing written") << Change([](InboxFixture&) {}) << 1 << a;
    // The write goes through the inbox's own store object but not through the inbox, whose list is
    // therefore out of date.
    QTest::newRow("written through the inbox's store")
        << Change([](InboxFixture& fixture) { fixture.items.upsertItems({item(QStringLiteral("b"), 0)}); })
        << 2 << ba;
    QTest::newRow("written through another connection") << Change([](InboxFixture& fixture) {
        fixture.otherConnection()->upsertItems({item(QStringLiteral("b"), 0)});
    }) << 2 << ba;
    QTest::newRow("dismissed through another connection") << Change([](InboxFixture& fixture) {
        fixture.otherConnection()->dismiss(QStringLiteral("a"), fixture.clock.now());
    }) << 2 << QList<QString>();
    // Plain SQL passes by all of the store's methods, so the change can be noticed only from the
    // database itself.
    QTest::newRow("changed by plain SQL on another connection") << Change([](InboxFixture& fixture) {
        sqlite3* handle = nullptr;
        QCOMPARE(sqlite3_open(fixture.path.toUtf8().constData(), &handle), SQLITE_OK);
        QCOMPARE(
            sqlite3_exec(handle, "DELETE FROM notification_items", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(handle);
    }) << 2 << QList<QString>();
    // The store is unchanged here, but the list in memory no longer matches it. The reload has to
    // read again and bring a back.
    QTest::newRow("items set on the inbox")
        << Change([](InboxFixture& fixture) { fixture.inbox.setItems({}); }) << 2 << a;
    // Nothing has changed, yet without a revision the inbox cannot know that, so it reads to be
    // sure.
    QTest::newRow("a store that cannot tell")
        << Change([](InboxFixture& fixture) { fixture.items.revisionUnknown = true; }) << 2 << a;
}

void InboxStateTests::reloadReadsOnlyWhatMayHaveChanged()
{
    QFETCH(std::function<void(InboxFixture&)>, change);
    QFETCH(int, reads);
    QFETCH(QList<QString>, shown);

    InboxFixture fixture;
    // Stored before the first load, so the inbox starts with a already in its list.
    fixture.store.upsertItems({item(QStringLiteral("a"))});
    fixture.inbox.loadCachedState(true);
    QCOMPARE(fixture.items.reads, 1);
    QVERIFY(fixture.inbox.itemsMatchStore() || fixture.items.revisionUnknown);

    change(fixture);
    fixture.inbox.loadCachedState(false);
    QCOMPARE(fixture.items.reads, reads);
    QCOMPARE(ids(fixture.inbox.items()), shown);
    // Compares with a fresh read, so a row with a wrong expectation cannot hide a difference from
    // the store.
    QCOMPARE(ids(fixture.inbox.items()), ids(fixture.store.loadItems(false)));
    // After a reload the list matches the store, except where no revision was available to confirm
    // it.
    QCOMPARE(fixture.inbox.itemsMatchStore(), !fixture.items.revisionUnknown);
}

void InboxStateTests::aSkippedReadStillRenewsTheBaseline()
{
    InboxFixture fixture;
    fixture.store.upsertItems({item(QStringLiteral("a")), item(QStringLiteral("b"), 2)});
    fixture.inbox.loadCachedState(true);
    // Set up after the first load, so it sees only what the second one announces.
    QSignalSpy changes(&fixture.inbox, &InboxState::itemsChanged);
    fixture.inbox.loadCachedState(true);
    QCOMPARE(fixture.items.reads, 1);
    QCOMPARE(changes.size(), 0);
    // Two loads announce two baselines although the store was read once: skipping the read must
    // not skip the announcement.
    QCOMPARE(fixture.delivery.baselines.size(), 2);
    QCOMPARE(fixture.delivery.baselines.last(), (QSet<QString>{QStringLiteral("a"), QStringLiteral("b")}));
}

// Every case starts from the items a, b and c, one, two and three minutes old, with what
// `prepare` did to them; what the poll then stores and dismisses is followed without reading the
// store, and the inbox shows what a fresh read would.
void InboxStateTests::aPollIsFollowedWithoutReadingTheStore_data()
{
    // The last column lists ids from newest to oldest. Titles and read marks are covered by the
    // comparison of whole items in the test itself.
    QTest::addColumn<Prepare>("prepare");
    QTest::addColumn<QList<NotificationItem>>("classified");
    QTest::addColumn<QSet<QString>>("staleIDs");
    QTest::addColumn<QList<QString>>("shown");

    const QString a = QStringLiteral("a");
    const QString b = QStringLiteral("b");
    const QString c = QStringLiteral("c");
    const QString n = QStringLiteral("n");
    const QString t = QStringLiteral("t");
    const Prepare asStored = [](InboxFixture&) {};
    const QList<QString> abc{a, b, c};
    using Items = QList<NotificationItem>;
    using IDs = QSet<QString>;
    using Shown = QList<QString>;

    QTest::newRow("nothing") << asStored << Items() << IDs() << abc;
    QTest::newRow("a new item") << asStored << Items{item(n, 0)} << IDs() << Shown{n, a, b, c};
    // At 2.5 minutes the new item belongs between b at 2 and c at 3, so adding it at either end
    // would be wrong.
    QTest::newRow("a new item between shown ones")
        << asStored << Items{item(n, 2.5)} << IDs() << Shown{a, b, n, c};
    QTest::newRow("a new oldest item") << asStored << Items{item(n, 9)} << IDs() << Shown{a, b, c, n};
    // The time stays at 2 minutes, so b keeps its place and just its title changes.
    QTest::newRow("an item changed in its place")
        << asStored << Items{retitled(item(b, 2), QStringLiteral("Renamed"))} << IDs() << abc;
    QTest::newRow("an item moved to a newer time")
        << asStored << Items{item(c, 0)} << IDs() << Shown{c, a, b};
    // The item a goes from 1 minute to 4 and so falls behind c at 3.
    QTest::newRow("an item moved to an older time")
        << asStored << Items{item(a, 4)} << IDs() << Shown{b, c, a};
    // The poll brings b as a newly made item, without the read mark. The inbox must keep the mark
    // that the store keeps.
    QTest::newRow("a read item stays read")
        << Prepare([](InboxFixture& fixture) { fixture.store.markRead(QStringLiteral("b")); })
        << Items{item(b, 2)} << IDs() << abc;
    // The poll brings back the same mention at the same time. It stays out of the list, while the
    // review request in the next row returns.
    QTest::newRow("a dismissed mention stays dismissed") << Prepare([](InboxFixture& fixture) {
        fixture.store.upsertItems({ofKind(item(QStringLiteral("m"), 0.5), NotificationKind::mention)});
        fixture.store.dismiss(QStringLiteral("m"), fixture.clock.now());
    }) << Items{ofKind(item(QStringLiteral("m"), 0.5), NotificationKind::mention)}
                                                         << IDs() << abc;
    // Review requests are what item() makes. A poll that still finds one brings it back after a
    // dismissal, to its old place at 2 minutes.
    QTest::newRow("a dismissed review request reopens") << Prepare([](InboxFixture& fixture) {
        fixture.store.dismiss(QStringLiteral("b"), fixture.clock.now());
    }) << Items{item(b, 2)} << IDs() << abc;
    // The poll brings the failure with a newer time, 0.2 minutes instead of 0.5. For this kind,
    // later activity alone does not undo a dismissal made so recently.
    QTest::newRow("a start failure dismissed within the day stays dismissed")
        << Prepare([](InboxFixture& fixture) {
               fixture.store.upsertItems(
                   {ofKind(item(QStringLiteral("f"), 0.5), NotificationKind::workflowStartFailed)});
               fixture.store.dismiss(QStringLiteral("f"), fixture.clock.now());
           })
        << Items{ofKind(item(QStringLiteral("f"), 0.2), NotificationKind::workflowStartFailed)} << IDs()
        << abc;
    // The dismissal is set back by 600 so that it falls after activity 20 minutes ago and before
    // activity half a minute ago. The next two rows use one time on either side of it.
    const Prepare dismissedThread = [](InboxFixture& fixture) {
        fixture.store.upsertItems({customerThread(QStringLiteral("t"), 20)});
        fixture.store.dismiss(QStringLiteral("t"), fixture.clock.now() - 600);
    };
    QTest::newRow("a customer thread reopens on later activity")
        << dismissedThread << Items{customerThread(t, 0.5)} << IDs() << Shown{t, a, b, c};
    // The polled thread has the time it had before the dismissal, so nothing has happened since
    // and it stays away.
    QTest::newRow("a customer thread without later activity stays dismissed")
        << dismissedThread << Items{customerThread(t, 20)} << IDs() << abc;
    // Reading such an item back fills in its repository. The item followed in memory must have the
    // same value filled in, or it would differ from the stored one.
    QTest::newRow("a new item that names no repository")
        << asStored << Items{customerThread(n, 1.5)} << IDs() << Shown{a, n, b, c};
    QTest::newRow("stale items leave") << asStored << Items() << IDs{a, c} << Shown{b};
    QTest::newRow("unknown stale ids change nothing")
        << asStored << Items() << IDs{QStringLiteral("gone")} << abc;
    // The item is stored first and dismissed afterwards, so it is in the store but not in the
    // list. In the other order it would be shown.
    QTest::newRow("an item stored and found stale") << asStored << Items{item(n, 0)} << IDs{n} << abc;
    // The id may appear in the list only once. Which of the two titles it has is decided by the
    // comparison with the store.
    QTest::newRow("an item given twice") << asStored
                                         << Items{retitled(item(n, 0), QStringLiteral("First")),
                                                retitled(item(n, 0), QStringLiteral("Second"))}
                                         << IDs() << Shown{n, a, b, c};
    // From a, b and c at 1, 2 and 3 minutes, a leaves, c moves to 0.5 and n arrives at 0, which
    // gives n, c, b. The item c was read beforehand and has to stay so.
    QTest::newRow("all at once") << Prepare([](InboxFixture& fixture) {
        fixture.store.markRead(QStringLiteral("c"));
    }) << Items{item(n, 0), retitled(item(b, 2), QStringLiteral("Renamed")), item(c, 0.5)}
                                 << IDs{a} << Shown{n, c, b};
    // The items come with the older one first and must still be sorted. The stale id c names
    // nothing that is left.
    QTest::newRow("into an empty inbox") << Prepare([](InboxFixture& fixture) { fixture.store.clearItems(); })
                                         << Items{item(b, 2), item(a, 1)} << IDs{c} << Shown{a, b};
}

void InboxStateTests::aPollIsFollowedWithoutReadingTheStore()
{
    QFETCH(Prepare, prepare);
    QFETCH(QList<NotificationItem>, classified);
    QFETCH(QSet<QString>, staleIDs);
    QFETCH(QList<QString>, shown);

    InboxFixture fixture;
    fixture.store.upsertItems(
        {item(QStringLiteral("a"), 1), item(QStringLiteral("b"), 2), item(QStringLiteral("c"), 3)});
    // Runs before the first load, so what it writes is part of the first read and does not force a
    // second.
    prepare(fixture);
    fixture.inbox.loadCachedState(true);
    QCOMPARE(fixture.items.reads, 1);

    fixture.poll(classified, staleIDs);
    QCOMPARE(ids(fixture.inbox.items()), shown);
    // Compares whole items and not just ids, so a wrong title, read mark or repository fails here
    // as well.
    QCOMPARE(fixture.inbox.items(), fixture.store.loadItems(false));
    QCOMPARE(fixture.items.reads, 1);
    QVERIFY(fixture.inbox.itemsMatchStore());
    // The stale ids are passed on for removing their notifications even when they match no stored
    // item, and also when there are none.
    QCOMPARE(fixture.notifications.removals.last(), staleIDs);
}

void InboxStateTests::aPollThatChangesNothingAnnouncesNothing()
{
    InboxFixture fixture;
    const QList<NotificationItem> polled{item(QStringLiteral("a"), 1), item(QStringLiteral("b"), 2)};
    // The poll later brings these very items, so storing them again changes nothing.
    fixture.store.upsertItems(polled);
    fixture.store.markRead(QStringLiteral("b"));
    fixture.inbox.loadCachedState(true);
    QSignalSpy changes(&fixture.inbox, &InboxState::itemsChanged);

    fixture.poll(polled, {QStringLiteral("gone")});
    // A poll without items or stale ids must be just as quiet.
    fixture.poll({}, {});
    QCOMPARE(changes.size(), 0);
    QCOMPARE(fixture.items.reads, 1);
    // The item b was marked read in the store before the load, and polling it again has not made
    // it unread.
    QCOMPARE(fixture.inbox.unreadIDs(), QSet<QString>{QStringLiteral("a")});

    // A poll that does change something announces it once.
    fixture.poll({item(QStringLiteral("n"), 0)});
    // The poll writes and then reloads, but listeners hear of the change once.
    QCOMPARE(changes.size(), 1);
    QCOMPARE(fixture.inbox.unreadIDs(), (QSet<QString>{QStringLiteral("a"), QStringLiteral("n")}));
    QCOMPARE(fixture.items.reads, 1);
}

// Whatever another connection writes before the poll's writes, amid them or before the inbox
// shows them, only a read of the store can tell; so can something the inbox did meanwhile.
void InboxStateTests::anotherWriterMeansAReload_data()
{
    QTest::addColumn<Prepare>("beforePoll");
    QTest::addColumn<Prepare>("afterPoll");
    QTest::addColumn<bool>("otherItemShown");

    // The item o comes from the other connection and is in no poll, so finding it in the list
    // proves that the store was read.
    const auto otherWrite = [](InboxFixture& fixture) {
        fixture.otherConnection()->upsertItems({item(QStringLiteral("o"), 0.5)});
    };
    const Prepare nothing = [](InboxFixture&) {};
    QTest::newRow("before the poll") << Prepare(otherWrite) << nothing << true;
    QTest::newRow("amid the poll's writes") << Prepare([otherWrite](InboxFixture& fixture) {
        fixture.items.afterUpsert = [&fixture, otherWrite] {
            fixture.items.afterUpsert = {};
            otherWrite(fixture);
        };
    }) << nothing << true;
    // By now the poll's changes have been followed in memory, but they no longer cover everything
    // that is in the database.
    QTest::newRow("after the poll's writes") << nothing << Prepare(otherWrite) << true;
    // No other connection writes here, so o never appears. The inbox's own write after the poll is
    // enough to require a read.
    QTest::newRow("the inbox's own action after the poll's writes")
        << nothing
        << Prepare([](InboxFixture& fixture) { fixture.inbox.markRead(fixture.inbox.items().constLast()); })
        << false;
}

void InboxStateTests::anotherWriterMeansAReload()
{
    QFETCH(Prepare, beforePoll);
    QFETCH(Prepare, afterPoll);
    QFETCH(bool, otherItemShown);

    InboxFixture fixture;
    fixture.store.upsertItems({item(QStringLiteral("a"), 1), item(QStringLiteral("b"), 2)});
    fixture.inbox.loadCachedState(true);

    beforePoll(fixture);
    // Uses storePoll and not poll, because afterPoll has to run between the writes and the reload.
    fixture.storePoll({item(QStringLiteral("n"), 0)}, {QStringLiteral("b")});
    afterPoll(fixture);
    fixture.inbox.loadCachedState(false);

    // The first load and one more. What was followed in memory is dropped in favour of a full
    // read.
    QCOMPARE(fixture.items.reads, 2);
    QCOMPARE(fixture.inbox.items(), fixture.store.loadItems(false));
    QCOMPARE(ids(fixture.inbox.items()).contains(QStringLiteral("o")), otherItemShown);
    QVERIFY(fixture.inbox.itemsMatchStore());
}

void InboxStateTests::pollsFollowOneAnotherBeforeAReload()
{
    InboxFixture fixture;
    fixture.store.upsertItems({item(QStringLiteral("a"), 1), item(QStringLiteral("b"), 2)});
    fixture.inbox.loadCachedState(true);

    // A chat poll may store its items while a GitHub poll waits to show its own.
    fixture.storePoll({item(QStringLiteral("n"), 0)}, {QStringLiteral("b")});
    // Stores n again unchanged together with a new thread. Both polls have to be followed on top
    // of each other before anything is shown.
    fixture.storePoll({customerThread(QStringLiteral("t"), 1.5), item(QStringLiteral("n"), 0)});
    fixture.inbox.loadCachedState(false);

    // Two polls in a row by the same inbox are no foreign change, so the first read is still the
    // only one.
    QCOMPARE(fixture.items.reads, 1);
    // The times are 0 for n, 1 for a and 1.5 for t, while b was dismissed by the first poll.
    QCOMPARE(ids(fixture.inbox.items()),
        (QList<QString>{QStringLiteral("n"), QStringLiteral("a"), QStringLiteral("t")}));
    QCOMPARE(fixture.inbox.items(), fixture.store.loadItems(false));
}

// Items of one time come in the order the store keeps them in. An item that keeps its time keeps
// its place among them; where an item takes a place beside another of its time, the store decides.
void InboxStateTests::itemsOfEqualTimeStayInTheStoresOrder_data()
{
    QTest::addColumn<QList<NotificationItem>>("classified");
    QTest::addColumn<QSet<QString>>("staleIDs");
    QTest::addColumn<int>("reads");

    using Items = QList<NotificationItem>;
    using IDs = QSet<QString>;
    const QString a = QStringLiteral("a");
    QTest::newRow("an item changed in its place")
        << Items{retitled(item(a, 1), QStringLiteral("Renamed"))} << IDs() << 1;
    // Taking an item out leaves the order of the others as it is, so no read is needed.
    QTest::newRow("one of them dismissed") << Items() << IDs{a} << 1;
    // Nothing else has the time 0 or 0.5, so the place of each item follows from its time alone.
    QTest::newRow("new items at times of their own")
        << Items{item(QStringLiteral("n"), 0), item(QStringLiteral("m"), 0.5)} << IDs() << 1;
    // Four items already have the time 1. Where the new one stands among them cannot be told from
    // the times, so the store is read.
    QTest::newRow("a new item at their time") << Items{item(QStringLiteral("n"), 1)} << IDs() << 2;
    // The item e moves from 2 minutes to the shared time 1 and is then in the same position as a
    // new one.
    QTest::newRow("an item moved to their time") << Items{item(QStringLiteral("e"), 1)} << IDs() << 2;
    // The two share no time with the stored items but share one with each other, which leaves
    // their order open just the same.
    QTest::newRow("two new items of one time")
        << Items{item(QStringLiteral("n"), 0), item(QStringLiteral("m"), 0)} << IDs() << 2;
}

void InboxStateTests::itemsOfEqualTimeStayInTheStoresOrder()
{
    QFETCH(QList<NotificationItem>, classified);
    QFETCH(QSet<QString>, staleIDs);
    QFETCH(int, reads);

    InboxFixture fixture;
    // Stored in an order of their own, neither that of their ids nor its reverse.
    fixture.store.upsertItems({item(QStringLiteral("c"), 1), item(QStringLiteral("a"), 1),
        item(QStringLiteral("d"), 1), item(QStringLiteral("b"), 1), item(QStringLiteral("e"), 2)});
    fixture.inbox.loadCachedState(true);

    fixture.poll(classified, staleIDs);
    QCOMPARE(fixture.inbox.items(), fixture.store.loadItems(false));
    // Checked after the list, so a row with 1 shows that the right order was reached without a
    // second read.
    QCOMPARE(fixture.items.reads, reads);
}

void InboxStateTests::aFailedWriteFallsBackToTheStore_data()
{
    QTest::addColumn<bool>("upsertFails");
    QTest::addColumn<bool>("dismissalFails");

    // Nothing of the poll reaches the store, so n must not be shown.
    QTest::newRow("the upsert fails") << true << false;
    // Leaves the poll half done: n is stored, but b is not dismissed. The inbox has to show this
    // state as it is.
    QTest::newRow("the dismissal fails after the upsert") << false << true;
}

void InboxStateTests::aFailedWriteFallsBackToTheStore()
{
    QFETCH(bool, upsertFails);
    QFETCH(bool, dismissalFails);

    InboxFixture fixture;
    fixture.store.upsertItems({item(QStringLiteral("a"), 1), item(QStringLiteral("b"), 2)});
    fixture.inbox.loadCachedState(true);

    // Switched on after the first load, so that only the poll meets the failure.
    fixture.items.upsertFails = upsertFails;
    fixture.items.dismissalFails = dismissalFails;
    // The error must reach the caller of the poll and not be swallowed by the inbox.
    QVERIFY_THROWS_EXCEPTION(
        std::runtime_error, fixture.storePoll({item(QStringLiteral("n"), 0)}, {QStringLiteral("b")}));
    // What was followed in memory may not match a poll that broke off, so the list is brought back
    // in line with the store.
    fixture.inbox.reloadAfterFailedPoll("GitHub");

    QCOMPARE(fixture.inbox.items(), fixture.store.loadItems(false));
    // The new item is there exactly when the upsert went through, which is the case where the
    // dismissal fails; that flag therefore serves as the expected value.
    QCOMPARE(ids(fixture.inbox.items()).contains(QStringLiteral("n")), dismissalFails);
    QVERIFY(fixture.inbox.itemsMatchStore());

    // The next poll is followed in memory again.
    fixture.items.upsertFails = false;
    fixture.items.dismissalFails = false;
    // Taken after the recovery, so the test does not depend on how many reads the recovery needed.
    const int reads = fixture.items.reads;
    fixture.poll({item(QStringLiteral("m"), 0.5)}, {QStringLiteral("b")});
    // The earlier failure must not leave the inbox reading the store after each poll from then on.
    QCOMPARE(fixture.items.reads, reads);
    QCOMPARE(fixture.inbox.items(), fixture.store.loadItems(false));
}

// Needs no display, as the inbox is tested without any window.
QTEST_GUILESS_MAIN(InboxStateTests)
#include "tst_inbox_state.moc"
