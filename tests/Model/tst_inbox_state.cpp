#include "Cache/SQLiteNotificationStore.h"
#include "Model/InboxState.h"
#include "Model/ModelTasks.h"

#include "Support/RecordingNotificationPresenter.h"
#include "Support/SteppedClock.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

#include <sqlite3.h>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

NotificationItem item(const QString& id, double minutesAgo = 1)
{
    const Timestamp at = Timestamp::fromUnixSeconds(1'800'000'000 - minutesAgo * 60);
    return NotificationItem::make(id, NotificationSource::github, NotificationKind::reviewRequested,
        QStringLiteral("acme/app"), QStringLiteral("acme/app"), QStringLiteral("acme/app"),
        QStringLiteral("Title of ") + id, QStringLiteral("Detail"), QStringLiteral("octocat"), id,
        std::nullopt, at, at);
}

// The store's items, counting how often they are read.
class CountingItemStore final : public NotificationItemStore {
public:
    explicit CountingItemStore(SQLiteNotificationStore& store)
        : m_store(store)
    {
    }

    int reads = 0;
    // When set, the store cannot tell whether its items changed.
    bool revisionUnknown = false;

    std::optional<ItemsRevision> itemsRevision() override
    {
        return revisionUnknown ? std::nullopt : m_store.itemsRevision();
    }
    QList<NotificationItem> loadItems(bool includeDismissed) override
    {
        ++reads;
        return m_store.loadItems(includeDismissed);
    }
    void upsertItems(const QList<NotificationItem>& items) override { m_store.upsertItems(items); }
    void markRead(const QString& id) override { m_store.markRead(id); }
    void markAllRead() override { m_store.markAllRead(); }
    void dismiss(const QString& id, Timestamp at) override { m_store.dismiss(id, at); }
    void dismiss(const QSet<QString>& ids) override { m_store.dismiss(ids); }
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
    QTemporaryDir folder;
    QString path = folder.filePath(QStringLiteral("Cache.sqlite"));
    SteppedClock clock;
    SQLiteNotificationStore store{path, clock};
    CountingItemStore items{store};
    ModelTasks tasks;
    RecordingNotificationPresenter notifications;
    InboxState inbox{{tasks, clock, items, store, store, store, notifications}};
    BaselineRecorder delivery;

    InboxFixture()
    {
        QObject::connect(&inbox, &InboxState::unreadBaselineReplaced, &inbox,
            [this](const QSet<QString>& unreadIDs) { delivery.baselines.append(unreadIDs); });
    }

    std::unique_ptr<SQLiteNotificationStore> otherConnection()
    {
        return std::make_unique<SQLiteNotificationStore>(path, clock);
    }
};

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
};

void InboxStateTests::reloadReadsOnlyWhatMayHaveChanged_data()
{
    QTest::addColumn<std::function<void(InboxFixture&)>>("change");
    QTest::addColumn<int>("reads");
    QTest::addColumn<QList<QString>>("shown");

    using Change = std::function<void(InboxFixture&)>;
    const QList<QString> a{QStringLiteral("a")};
    const QList<QString> ba{QStringLiteral("b"), QStringLiteral("a")};
    QTest::newRow("nothing written") << Change([](InboxFixture&) {}) << 1 << a;
    QTest::newRow("written through the inbox's store")
        << Change([](InboxFixture& fixture) { fixture.items.upsertItems({item(QStringLiteral("b"), 0)}); })
        << 2 << ba;
    QTest::newRow("written through another connection") << Change([](InboxFixture& fixture) {
        fixture.otherConnection()->upsertItems({item(QStringLiteral("b"), 0)});
    }) << 2 << ba;
    QTest::newRow("dismissed through another connection") << Change([](InboxFixture& fixture) {
        fixture.otherConnection()->dismiss(QStringLiteral("a"), fixture.clock.now());
    }) << 2 << QList<QString>();
    QTest::newRow("changed by plain SQL on another connection") << Change([](InboxFixture& fixture) {
        sqlite3* handle = nullptr;
        QCOMPARE(sqlite3_open(fixture.path.toUtf8().constData(), &handle), SQLITE_OK);
        QCOMPARE(
            sqlite3_exec(handle, "DELETE FROM notification_items", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(handle);
    }) << 2 << QList<QString>();
    QTest::newRow("items set on the inbox")
        << Change([](InboxFixture& fixture) { fixture.inbox.setItems({}); }) << 2 << a;
    QTest::newRow("a store that cannot tell")
        << Change([](InboxFixture& fixture) { fixture.items.revisionUnknown = true; }) << 2 << a;
}

void InboxStateTests::reloadReadsOnlyWhatMayHaveChanged()
{
    QFETCH(std::function<void(InboxFixture&)>, change);
    QFETCH(int, reads);
    QFETCH(QList<QString>, shown);

    InboxFixture fixture;
    fixture.store.upsertItems({item(QStringLiteral("a"))});
    fixture.inbox.loadCachedState(true);
    QCOMPARE(fixture.items.reads, 1);
    QVERIFY(fixture.inbox.itemsMatchStore() || fixture.items.revisionUnknown);

    change(fixture);
    fixture.inbox.loadCachedState(false);
    QCOMPARE(fixture.items.reads, reads);
    QCOMPARE(ids(fixture.inbox.items()), shown);
    QCOMPARE(ids(fixture.inbox.items()), ids(fixture.store.loadItems(false)));
    QCOMPARE(fixture.inbox.itemsMatchStore(), !fixture.items.revisionUnknown);
}

void InboxStateTests::aSkippedReadStillRenewsTheBaseline()
{
    InboxFixture fixture;
    fixture.store.upsertItems({item(QStringLiteral("a")), item(QStringLiteral("b"), 2)});
    fixture.inbox.loadCachedState(true);
    QSignalSpy changes(&fixture.inbox, &InboxState::itemsChanged);
    fixture.inbox.loadCachedState(true);
    QCOMPARE(fixture.items.reads, 1);
    QCOMPARE(changes.size(), 0);
    QCOMPARE(fixture.delivery.baselines.size(), 2);
    QCOMPARE(fixture.delivery.baselines.last(), (QSet<QString>{QStringLiteral("a"), QStringLiteral("b")}));
}

QTEST_GUILESS_MAIN(InboxStateTests)
#include "tst_inbox_state.moc"
