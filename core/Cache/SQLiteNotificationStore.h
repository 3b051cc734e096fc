#pragma once

#include "Cache/APICallLogStore.h"
#include "Cache/APIResponseCache.h"
#include "Cache/MirrorMappingStore.h"
#include "Cache/NotificationItemStore.h"
#include "Cache/PollMetadataStore.h"
#include "Cache/RateLimitLedger.h"
#include "Cache/SQLiteDatabase.h"
#include "Cache/WriteBatching.h"
#include "Foundation/Clock.h"
#include "Foundation/LocalizedError.h"
#include "Models/GitHubPollCheckpoint.h"
#include "Models/GoogleChatSlackMappings.h"
#include "Models/NotificationItem.h"
#include "Models/PollCursor.h"
#include "Models/RateLimit.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwhistle {

// The store's own failure: a mirror mapping that points outside the mirror's channels.
class SQLiteNotificationStoreError : public LocalizedError {
public:
    enum class Kind { invalidBridgeChannelName };

    static SQLiteNotificationStoreError invalidBridgeChannelName() { return SQLiteNotificationStoreError(); }

    Kind kind() const { return Kind::invalidBridgeChannelName; }
    QString errorDescription() const override;

    bool operator==(const SQLiteNotificationStoreError&) const { return true; }

private:
    SQLiteNotificationStoreError() = default;
};

// The one local database: inbox items with their read and dismissed state, poll metadata,
// rate limits, cached answers, the API call log and the mirror mappings.
//
// Every operation is one synchronous transaction on the store's single connection (except
// where noted) and either completes or leaves the database as it was; within a batch
// (writeBatch) it is part of the batch's transaction instead. Failures are thrown as
// SQLiteError, DecodingError, FileSystemError or SQLiteNotificationStoreError. Each part of the
// system sees only the interfaces it uses.
class SQLiteNotificationStore : public NotificationItemStore,
                                public PollMetadataStore,
                                public RateLimitLedger,
                                public APIResponseCache,
                                public APICallLogStore,
                                public MirrorMappingStore,
                                public WriteBatching {
public:
    // Opens the file, creating it (0600, inside a 0700 folder) when missing, and migrates it.
    // A file that is not a sound SQLite database is refused with an error and left as it is.
    explicit SQLiteNotificationStore(const QString& databaseURL, const Clock& clock = SystemClock::shared());
    // A new, empty database in memory with the same schema.
    static std::unique_ptr<SQLiteNotificationStore> inMemory(const Clock& clock = SystemClock::shared());

    SQLiteNotificationStore(const SQLiteNotificationStore&) = delete;
    SQLiteNotificationStore& operator=(const SQLiteNotificationStore&) = delete;

    // What the polls' records (the cursor, GitHub's checkpoint and what it owes, the places a chat
    // source owes), dated by the services' clocks, are judged by when read back: a time later than
    // it was written before the clocks were set back, and is not believed. The store's own clock
    // until set; `clock` must outlive the store.
    void setRecordsClock(const Clock& clock) { m_recordsClock = &clock; }

    // Inbox items.

    std::optional<ItemsRevision> itemsRevision() override;
    // Newest `updatedAt` first.
    QList<NotificationItem> loadItems(bool includeDismissed = false) override;
    // Stores a poll's items in one transaction. A stored item keeps its read and dismissed
    // state, unless it is news or a dismissed item of a standing kind (see the rules in the
    // source). Returns the items whose rows it inserted or changed, as their rows now hold them,
    // and which of them are news.
    ItemsUpsert upsert(const QList<NotificationItem>& items) override;
    void markRead(const QString& id) override;
    void markAllRead() override;
    // Dismisses and marks read; the dismissal time becomes the item's `updatedAt`.
    void dismiss(const QString& id, Timestamp at) override;
    // Dismisses every id of the set as dismiss(id, now) does, all in one transaction: either
    // every known id is dismissed or, on a failure, none is. Unknown ids change nothing; an
    // empty set opens no transaction.
    void dismiss(const QSet<QString>& ids) override;
    void clearItems() override;

    // Poll metadata.

    PollCursor loadCursor() override;
    void saveCursor(const PollCursor& cursor) override;
    GitHubPollCheckpoint loadGitHubPollCheckpoint() override;
    void saveGitHubPollCheckpoint(
        const GitHubPollCheckpoint& checkpoint, const GitHubOwedWorkflowRuns& newlyOwed = {}) override;
    void clearGitHubPollCheckpoint() override;
    GitHubRepositoryReads loadGitHubRepositoryReads() override;
    GitHubOwedWorkflowRuns loadOwedWorkflowRuns() override;
    void settleOwedWorkflowRuns(const QSet<QString>& repositories) override;
    void saveEnvironmentSnapshot(const CachedEnvironmentSnapshot& snapshot) override;
    // The stored snapshot unless it is older than `maxAge` seconds at `now`, or dated after `now`
    // (the clock was set back since, and how old it is cannot be told); a too old one stays stored.
    std::optional<CachedEnvironmentSnapshot> loadEnvironmentSnapshot(
        std::optional<double> maxAge, Timestamp now) override;
    void clearEnvironmentSnapshot() override;

    // The places the chat polls owe, per source; clearCache keeps them and clearAllData forgets them.

    OwedChatPlaces loadOwedChatPlaces(NotificationSource source) override;
    void updateOwedChatPlaces(
        NotificationSource source, const OwedChatPlaces& newlyOwed, const QSet<QString>& settled) override;
    ChatReadMarks loadChatReadMarks(NotificationSource source) override;
    void updateChatReadMarks(
        NotificationSource source, const ChatReadMarks& reached, const QSet<QString>& dropped) override;
    void forgetReadsOf(NotificationSource source) override;

    // Rate limits, response cache and API call log.

    // Replaces the stored bucket of the same resource.
    void saveRateLimit(const RateLimitBucket& bucket) override;
    // Every stored bucket by resource name, dated now.
    RateLimitSnapshot loadRateLimitSnapshot() override;

    void saveAPIResponse(const CachedAPIResponse& response) override;
    std::optional<CachedAPIResponse> loadAPIResponse(const QString& key) override;
    // Removes every cached answer whose key starts with `keyPrefix`, except the one under
    // `keptKey`: answers cached under keys that hold a moving bound (a time, a list of ids)
    // replace their predecessors instead of piling up with every poll.
    void removeAPIResponses(const QString& keyPrefix, const QString& keptKey) override;
    // Removes the stored answers whose key begins with `keyPrefix` (compared exactly, letter
    // case counts) and that were fetched before `fetchedBefore`.
    void removeAPIResponses(const QString& keyPrefix, Timestamp fetchedBefore) override;
    // Logs one call and folds calls older than a day before it into the per-source totals.
    void recordAPICall(NotificationSource source, const QString& method, const QUrl& url,
        std::optional<int> statusCode, Timestamp occurredAt) override;
    // All sources, then github, slack and googleChat.
    QList<APICallCounter> loadAPICallCounters(Timestamp now) override;
    qint64 loadRateLimitedAPICallCount(NotificationSource source, Timestamp since, Timestamp now) override;
    // Newest first, ties by the later row first.
    QList<APICallLogEntry> loadRecentAPICalls(int limit) override;

    // Batches: the transaction every operation run within `writes` is a part of. Inside it
    // each operation is a savepoint, still all-or-nothing on its own.
    void writeBatch(const std::function<void()>& writes) override;

    // Mirror mappings.

    std::optional<GoogleChatSlackBridgeMapping> bridgeMapping(
        const QString& googleSpaceID, const QString& workspaceID) override;
    void saveBridgeMapping(const GoogleChatSlackBridgeMapping& mapping) override;
    std::optional<GoogleChatSlackMessageMapping> bridgeMessageMapping(
        const QString& googleMessageID, const QString& workspaceID) override;
    void saveBridgeMessageMapping(
        const GoogleChatSlackMessageMapping& mapping, const QString& workspaceID) override;
    void noteBridgePost(
        const QString& googleMessageID, const QString& workspaceID, Timestamp attemptedAt) override;
    std::optional<Timestamp> unsettledBridgePost(
        const QString& googleMessageID, const QString& workspaceID) override;
    void oweBridgeThreads(const QMap<QString, QSet<QString>>& threadsBySpace, Timestamp owedAt) override;
    QMap<QString, QSet<QString>> owedBridgeThreads() override;
    void settleBridgeThread(
        const QString& googleSpaceID, const QString& googleThreadID, Timestamp owedAt) override;
    void forgetOwedBridgeThreads(const QSet<QString>& keptSpaceIDs,
        const QSet<QString>& expiringSpaceIDs = {},
        Timestamp expiredBefore = Timestamp::distantPast()) override;
    QSet<QString> bridgedSpaceIDs() override;

    // Clearing.

    // Forgets what was learned from the services (cached answers, rate limits, call log and
    // counters, checkpoint, environment snapshot); keeps the inbox, the cursor, the repositories'
    // reads and the mirror.
    void clearCache();
    // Forgets everything but the mirror mappings, which say what the Slack workspaces hold whatever
    // this program forgets: a space mirrored again into a workspace posts nothing twice there. The
    // schema stays.
    void clearAllData();

private:
    struct StoredState {
        bool isUnread = false;
        bool isDismissed = false;
        // The latest activity the row holds: what the user was last shown of the item.
        double updatedAtUnixSeconds = 0;
        // When the user or a poll dismissed it, while it is dismissed.
        double dismissedAtUnixSeconds = 0;
    };

    SQLiteNotificationStore(SQLiteDatabase database, const Clock& clock);

    static SQLiteDatabase openValidated(const QString& databaseURL);
    void migrate();

    // Within a read transaction of the caller's.
    qsizetype countItems(bool includeDismissed);
    // What an upsert writes of one item, and whether the item is news to the user.
    struct UpsertedRow {
        NotificationItem item;
        bool isNews = false;
    };
    UpsertedRow upsertedItem(const NotificationItem& item, SQLiteStatement& existing);

    // How updateItem finds an item's row: by the item's id, or by the row's own number.
    enum class RowKey { id, rowid };
    // The look-up and the rewrite of updateItem, prepared once for a change of many items.
    struct ItemUpdateStatements {
        SQLiteStatement select;
        SQLiteStatement update;
    };
    ItemUpdateStatements prepareItemUpdate(RowKey key);
    // Reads, changes and rewrites one item (columns and payload) within a write transaction of
    // the caller's; an unknown id or row changes nothing. A dismissal gives the time it happened.
    void updateItem(const QString& id, const std::function<void(NotificationItem&)>& mutate,
        std::optional<Timestamp> dismissedAt = std::nullopt);
    template <class Key>
    void updateItem(const Key& key, const std::function<void(NotificationItem&)>& mutate,
        ItemUpdateStatements& statements, std::optional<Timestamp> dismissedAt = std::nullopt);
    // The numbers of the rows that hold items of `ids`, ascending: the order the table keeps its
    // rows in. Within a transaction of the caller's.
    QList<qint64> storedRows(const QSet<QString>& ids);

    std::optional<QByteArray> loadMetadata(const QString& key);
    void saveMetadata(const QString& key, const QByteArray& json);
    void deleteMetadata(const QString& key);
    // Within a write transaction of the caller's.
    void putMetadata(const QString& key, const QByteArray& json);
    void removeMetadata(const QString& key);
    // The owed runs under their own key; a record that cannot be read counts as none, so that it is
    // written anew rather than failing every poll.
    GitHubOwedWorkflowRuns storedOwedWorkflowRuns();
    void putOwedWorkflowRuns(const GitHubOwedWorkflowRuns& owed);
    // Removes the rate-limit buckets of `source`'s quotas, within a write transaction of the caller's.
    void forgetRateLimitsOf(NotificationSource source);
    // Removes the answers under `keyPrefix`, but `keptKey` and those fetched at or after
    // `fetchedBefore`, where given.
    void removeAPIResponses(const QString& keyPrefix, const std::optional<QString>& keptKey,
        std::optional<Timestamp> fetchedBefore);

    void compactAPICallLogs(Timestamp before);
    APICallCounter apiCallCounter(std::optional<NotificationSource> source, Timestamp now);

    // Every write to the items counts, attempted or done: a failed one may still have changed
    // what a reader holds to be stored.
    void noteItemsWrite() { ++m_itemWrites; }

    SQLiteDatabase m_database;
    const Clock& m_clock;
    const Clock* m_recordsClock = &m_clock;
    quint64 m_itemWrites = 0;
};

} // namespace tarnwhistle
