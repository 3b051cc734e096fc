#include "SQLiteNotificationStore.h"

#include "Cache/NotificationStoreSchema.h"
#include "Cache/SQLiteError.h"
#include "Cache/SQLiteMigrator.h"
#include "Cache/SQLiteTransaction.h"
#include "Support/ApplicationPaths.h"
#include "Support/FileSystemError.h"
#include "Support/PrivateFile.h"

#include <QFileInfo>

#include <algorithm>

#include <sqlite3.h>
#include <sys/stat.h>

namespace tarnwhistle {

namespace {

constexpr mode_t databaseFileMode = 0600;

// Calls older than this are folded into the per-source totals.
constexpr double apiCallLogRetention = 86'400;
constexpr double recentWindow = 3'600;
constexpr int rateLimitedStatusCode = 429;
// A dismissed start failure stays dismissed this long after its dismissal.
constexpr double workflowStartFailedReopenDelay = 86'400;

const QString pollCursorKey = QStringLiteral("poll_cursor");
const QString gitHubPollCheckpointKey = QStringLiteral("github_poll_checkpoint");
const QString gitHubRepositoryReadsKey = QStringLiteral("github_repository_reads");
const QString environmentSnapshotKey = QStringLiteral("environment_snapshot");

bool isStandingKind(NotificationKind kind)
{
    switch (kind) {
    case NotificationKind::reviewRequested:
    case NotificationKind::assignedSubject:
    case NotificationKind::workflowStartFailed:
    case NotificationKind::approvalRequested:
    case NotificationKind::slackCustomerThread:
    case NotificationKind::slackCustomerQuestion:
    case NotificationKind::googleChatCustomerThread:
    case NotificationKind::googleChatDirectMessage:
        return true;
    case NotificationKind::mention:
    case NotificationKind::reviewThreadReply:
    case NotificationKind::reviewReceived:
    case NotificationKind::pullRequestChecksFailed:
    case NotificationKind::workflowFailed:
    case NotificationKind::slackMention:
    case NotificationKind::googleChatMention:
        return false;
    }
    return false;
}

// What a dismissal at `at` changes of an item: dismissed, read, and dated by the dismissal.
std::function<void(NotificationItem&)> dismissal(Timestamp at)
{
    return [at](NotificationItem& item) {
        item.isDismissed = true;
        item.isUnread = false;
        item.updatedAt = at;
    };
}

QByteArray encode(const QJsonObject& object)
{
    return serializeJson(object);
}

template <class T> T decode(const QByteArray& json)
{
    return readJson<T>(json);
}

QString urlText(const QUrl& url)
{
    return url.toString(QUrl::FullyEncoded);
}

std::optional<QUrl> validURL(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid()) {
        return std::nullopt;
    }
    return url;
}

// Hands out one shared copy of each distinct text among the items of one load: the items of a
// repository, a channel or a space repeat its name and label and often their detail and actor,
// and the items of one subject its title. Equal texts stay equal, so nothing an item compares or
// hashes changes. An address keeps its own path, but shares its scheme and host, which most
// addresses of an inbox repeat.
class SharedTexts {
public:
    void share(std::optional<QUrl>& url)
    {
        if (!url) {
            return;
        }
        QUrl compact = *url;
        QString scheme = url->scheme();
        QString host = url->host();
        share(scheme);
        share(host);
        compact.setScheme(scheme);
        compact.setHost(host);
        // Only ever the same address: one whose parts read back differently stays as it was.
        if (compact == *url) {
            url = std::move(compact);
        }
    }

    void share(QString& text)
    {
        const auto found = m_texts.constFind(text);
        if (found == m_texts.cend()) {
            m_texts.insert(text);
        } else {
            text = *found;
        }
    }

    void shareRepeatedMembers(NotificationItem& item)
    {
        share(item.contextID);
        share(item.contextLabel);
        share(item.repositoryFullName);
        share(item.title);
        share(item.detail);
        if (item.actor) {
            share(*item.actor);
        }
        share(item.subjectID);
        share(item.url);
    }

private:
    QSet<QString> m_texts;
};

// Opening an existing file must not change it when it turns out not to be a database: every
// check here only reads, and writing (journal mode, migrations) starts after they pass.
void checkIsSoundDatabase(SQLiteDatabase& database, const QString& path)
{
    const QString context = QStringLiteral("Could not open the database %1").arg(path);
    QString verdict;
    try {
        SQLiteStatement check = database.prepare(QStringLiteral("PRAGMA quick_check(1)"));
        verdict = check.step() ? check.text(0) : QStringLiteral("no answer to the integrity check");
    } catch (const SQLiteError& error) {
        throw SQLiteError(error.extendedCode(), error.message(), context);
    }
    if (verdict != QStringLiteral("ok")) {
        throw SQLiteError(SQLITE_CORRUPT, QStringLiteral("the file is damaged (%1)").arg(verdict), context);
    }
}

// Tightens the database and its journal files to 0600; SQLite gives new journal files the
// mode of the database file, so after this they are private too. Best effort.
void restrictDatabaseFiles(const QString& path)
{
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        ::chmod(QFile::encodeName(path + QLatin1String(suffix)).constData(), databaseFileMode);
    }
}

} // namespace

QString SQLiteNotificationStoreError::errorDescription() const
{
    return QStringLiteral("Bridge mappings require an ext-google-chat-* channel name.");
}

SQLiteNotificationStore::SQLiteNotificationStore(SQLiteDatabase database, const Clock& clock)
    : m_database(std::move(database))
    , m_clock(clock)
{
}

SQLiteNotificationStore::SQLiteNotificationStore(const QString& databaseURL, const Clock& clock)
    : SQLiteNotificationStore(openValidated(databaseURL), clock)
{
    migrate();
}

std::unique_ptr<SQLiteNotificationStore> SQLiteNotificationStore::inMemory(const Clock& clock)
{
    std::unique_ptr<SQLiteNotificationStore> store(
        new SQLiteNotificationStore(SQLiteDatabase::openInMemory(), clock));
    store->migrate();
    return store;
}

SQLiteDatabase SQLiteNotificationStore::openValidated(const QString& databaseURL)
{
    ApplicationPaths::ensureParentDirectory(databaseURL, PathKind::file);
    const QFileInfo info(databaseURL);
    if (info.exists() && !info.isFile()) {
        throw FileSystemError(QStringLiteral("Could not open the database"), databaseURL,
            QStringLiteral("something other than a file is in its place"));
    }
    // Created private before SQLite sees it, so no content is ever readable by others,
    // whatever the umask.
    PrivateFile::createIfMissing(databaseURL);
    SQLiteDatabase database = SQLiteDatabase::openFile(databaseURL);
    checkIsSoundDatabase(database, databaseURL);
    restrictDatabaseFiles(databaseURL);
    // A write-ahead log keeps committed transactions through a crash and lets readers of
    // another process (a second launch, the sqlite3 shell) see a consistent state.
    database.execute(QStringLiteral("PRAGMA journal_mode = WAL"));
    database.execute(QStringLiteral("PRAGMA synchronous = FULL"));
    // The program runs all day and reads the whole inbox only at its start: the file's pages stay
    // in the system's cache, so the connection keeps a small cache of its own (a negative size is
    // in kibibytes) instead of the default two megabytes of heap.
    database.execute(QStringLiteral("PRAGMA cache_size = -512"));
    return database;
}

void SQLiteNotificationStore::migrate()
{
    SQLiteMigrator migrator;
    NotificationStoreSchema::registerMigrations(migrator);
    migrator.migrate(m_database);
}

// Inbox items.

std::optional<ItemsRevision> SQLiteNotificationStore::itemsRevision()
{
    // Another connection's commits show in the file's data version; this connection's own writes
    // do not, and it counts them itself.
    try {
        SQLiteStatement statement = m_database.prepare(QStringLiteral("PRAGMA data_version"));
        if (!statement.step()) {
            return std::nullopt;
        }
        return ItemsRevision{m_itemWrites, statement.int64(0)};
    } catch (const SQLiteError&) {
        return std::nullopt;
    }
}

qsizetype SQLiteNotificationStore::countItems(bool includeDismissed)
{
    SQLiteStatement statement = m_database.prepare(includeDismissed
            ? QStringLiteral("SELECT COUNT(*) FROM notification_items")
            : QStringLiteral("SELECT COUNT(*) FROM notification_items WHERE is_dismissed = 0"));
    return statement.step() ? static_cast<qsizetype>(statement.int64(0)) : 0;
}

QList<NotificationItem> SQLiteNotificationStore::loadItems(bool includeDismissed)
{
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::read);
    SQLiteStatement statement = m_database.prepare(includeDismissed
            ? QStringLiteral("SELECT payload FROM notification_items ORDER BY updated_at DESC")
            : QStringLiteral(
                "SELECT payload FROM notification_items WHERE is_dismissed = 0 ORDER BY updated_at DESC"));
    QList<NotificationItem> items;
    items.reserve(countItems(includeDismissed));
    SharedTexts shared;
    while (statement.step()) {
        items.append(NotificationItem::fromJsonText(statement.blob(0)));
        shared.shareRepeatedMembers(items.last());
    }
    transaction.commit();
    // A count taken in the same read can only be exact, but a list never keeps room it will
    // not use.
    items.squeeze();
    return items;
}

// The state an upsert writes for `item`, judged against its stored row:
//
// - no row: the item as given;
// - a row not dismissed, or a dismissed row of a kind that never reopens: the stored read
//   and dismissed flags are kept;
// - a dismissed start failure reopens once a day has passed since it was dismissed (its
//   stored time); until then it stays dismissed and keeps that time, however often polls
//   report it;
// - another dismissed standing item from GitHub reopens at once;
// - a dismissed Slack or Google Chat standing item reopens only when the service reports
//   activity later than the stored time (the dismissal).
NotificationItem SQLiteNotificationStore::upsertedItem(
    const NotificationItem& item, SQLiteStatement& existing)
{
    existing.reset();
    existing.bind(1, item.id);
    if (!existing.step()) {
        return item;
    }
    const StoredState stored{existing.int64(0) != 0, existing.int64(1) != 0, existing.real(2)};
    existing.reset();

    NotificationItem result = item;
    const auto keep = [&] {
        result.isUnread = stored.isUnread;
        result.isDismissed = stored.isDismissed;
    };
    const auto reopen = [&] {
        result.isUnread = true;
        result.isDismissed = false;
    };
    if (!stored.isDismissed || !isStandingKind(item.kind)) {
        keep();
        return result;
    }
    if (item.kind == NotificationKind::workflowStartFailed) {
        const double sinceDismissal = m_clock.now().unixSeconds() - stored.updatedAtUnixSeconds;
        if (sinceDismissal >= workflowStartFailedReopenDelay) {
            reopen();
        } else {
            keep();
            result.updatedAt = Timestamp::fromUnixSeconds(stored.updatedAtUnixSeconds);
        }
        return result;
    }
    if (item.source == NotificationSource::github
        || item.updatedAt.unixSeconds() > stored.updatedAtUnixSeconds) {
        reopen();
    } else {
        keep();
    }
    return result;
}

void SQLiteNotificationStore::upsertItems(const QList<NotificationItem>& items)
{
    if (items.isEmpty()) {
        return;
    }
    noteItemsWrite();
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    SQLiteStatement existing = m_database.prepare(
        QStringLiteral("SELECT is_unread, is_dismissed, updated_at FROM notification_items WHERE id = ?"));
    SQLiteStatement upsert = m_database.prepare(QStringLiteral(
        "INSERT INTO notification_items (id, source, kind, context_id, context_label, repository_full_name, "
        "subject_id, is_unread, is_dismissed, created_at, updated_at, payload) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(id) DO UPDATE SET source = excluded.source, kind = excluded.kind, "
        "context_id = excluded.context_id, context_label = excluded.context_label, "
        "repository_full_name = excluded.repository_full_name, subject_id = excluded.subject_id, "
        "is_unread = excluded.is_unread, is_dismissed = excluded.is_dismissed, "
        "created_at = excluded.created_at, updated_at = excluded.updated_at, payload = excluded.payload"));
    for (const NotificationItem& item : items) {
        const NotificationItem written = upsertedItem(item, existing);
        upsert.reset();
        upsert
            .bindAll(written.id, rawValue(written.source), rawValue(written.kind), written.contextID,
                written.contextLabel, written.repositoryFullName, written.subjectID, written.isUnread,
                written.isDismissed, written.createdAt.unixSeconds(), written.updatedAt.unixSeconds(),
                encode(written.toJson()))
            .run();
    }
    transaction.commit();
}

SQLiteNotificationStore::ItemUpdateStatements SQLiteNotificationStore::prepareItemUpdate(RowKey key)
{
    if (key == RowKey::rowid) {
        return {m_database.prepare(QStringLiteral("SELECT payload FROM notification_items WHERE rowid = ?")),
            m_database.prepare(QStringLiteral(
                "UPDATE notification_items\nSET is_unread = ?, is_dismissed = ?, updated_at = ?, "
                "payload = ?\nWHERE rowid = ?"))};
    }
    return {m_database.prepare(QStringLiteral("SELECT payload FROM notification_items WHERE id = ?")),
        m_database.prepare(
            QStringLiteral("UPDATE notification_items\nSET is_unread = ?, is_dismissed = ?, updated_at = ?, "
                           "payload = ?\nWHERE id = ?"))};
}

void SQLiteNotificationStore::updateItem(
    const QString& id, const std::function<void(NotificationItem&)>& mutate)
{
    ItemUpdateStatements statements = prepareItemUpdate(RowKey::id);
    updateItem(id, mutate, statements);
}

template <class Key>
void SQLiteNotificationStore::updateItem(
    const Key& key, const std::function<void(NotificationItem&)>& mutate, ItemUpdateStatements& statements)
{
    SQLiteStatement& select = statements.select;
    select.reset();
    select.bind(1, key);
    if (!select.step()) {
        return;
    }
    NotificationItem item = NotificationItem::fromJsonText(select.blob(0));
    select.reset();
    mutate(item);
    statements.update.reset();
    statements.update
        .bindAll(item.isUnread, item.isDismissed, item.updatedAt.unixSeconds(), encode(item.toJson()), key)
        .run();
}

QList<qint64> SQLiteNotificationStore::storedRows(const QSet<QString>& ids)
{
    // Looked up in the order of the ids' index, whose pages are then read one after another.
    QList<QString> sortedIDs(ids.cbegin(), ids.cend());
    std::sort(sortedIDs.begin(), sortedIDs.end());
    SQLiteStatement locate
        = m_database.prepare(QStringLiteral("SELECT rowid FROM notification_items WHERE id = ?"));
    QList<qint64> rows;
    rows.reserve(sortedIDs.size());
    for (const QString& id : std::as_const(sortedIDs)) {
        locate.reset();
        locate.bind(1, id);
        if (locate.step()) {
            rows.append(locate.int64(0));
        }
    }
    locate.reset();
    std::sort(rows.begin(), rows.end());
    return rows;
}

void SQLiteNotificationStore::markRead(const QString& id)
{
    noteItemsWrite();
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    updateItem(id, [](NotificationItem& item) { item.isUnread = false; });
    transaction.commit();
}

void SQLiteNotificationStore::markAllRead()
{
    noteItemsWrite();
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    SQLiteStatement select = m_database.prepare(
        QStringLiteral("SELECT id, payload FROM notification_items WHERE is_unread = 1"));
    QList<std::pair<QString, NotificationItem>> unread;
    while (select.step()) {
        unread.append({select.text(0), NotificationItem::fromJsonText(select.blob(1))});
    }
    select.reset();
    SQLiteStatement update = m_database.prepare(
        QStringLiteral("UPDATE notification_items SET is_unread = 0, payload = ? WHERE id = ?"));
    for (auto& [id, item] : unread) {
        item.isUnread = false;
        update.reset();
        update.bindAll(encode(item.toJson()), id).run();
    }
    transaction.commit();
}

void SQLiteNotificationStore::dismiss(const QString& id, Timestamp at)
{
    noteItemsWrite();
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    updateItem(id, dismissal(at));
    transaction.commit();
}

// One transaction for the whole set: a poll can find thousands of items gone, and a commit of
// its own for each would wait for the disk as often. The rows are changed in the order the table
// keeps them, so that each page of rows is read and written once, where the set's own order would
// visit the pages at random.
void SQLiteNotificationStore::dismiss(const QSet<QString>& ids)
{
    if (ids.isEmpty()) {
        return;
    }
    noteItemsWrite();
    const std::function<void(NotificationItem&)> dismissNow = dismissal(m_clock.now());
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    const QList<qint64> rows = storedRows(ids);
    ItemUpdateStatements statements = prepareItemUpdate(RowKey::rowid);
    for (const qint64 row : rows) {
        updateItem(row, dismissNow, statements);
    }
    transaction.commit();
}

void SQLiteNotificationStore::clearItems()
{
    noteItemsWrite();
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    m_database.execute(QStringLiteral("DELETE FROM notification_items"));
    transaction.commit();
}

// Poll metadata.

std::optional<QByteArray> SQLiteNotificationStore::loadMetadata(const QString& key)
{
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::read);
    SQLiteStatement select = m_database.prepare(QStringLiteral("SELECT value FROM metadata WHERE key = ?"));
    select.bind(1, key);
    std::optional<QByteArray> value;
    if (select.step()) {
        value = select.text(0).toUtf8();
    }
    select.reset();
    transaction.commit();
    return value;
}

void SQLiteNotificationStore::saveMetadata(const QString& key, const QByteArray& json)
{
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    putMetadata(key, json);
    transaction.commit();
}

void SQLiteNotificationStore::deleteMetadata(const QString& key)
{
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    removeMetadata(key);
    transaction.commit();
}

void SQLiteNotificationStore::putMetadata(const QString& key, const QByteArray& json)
{
    m_database
        .prepare(QStringLiteral("INSERT INTO metadata (key, value) VALUES (?, ?)\n"
                                "ON CONFLICT(key) DO UPDATE SET value = excluded.value"))
        .bindAll(key, QString::fromUtf8(json))
        .run();
}

void SQLiteNotificationStore::removeMetadata(const QString& key)
{
    m_database.prepare(QStringLiteral("DELETE FROM metadata WHERE key = ?")).bind(1, key).run();
}

PollCursor SQLiteNotificationStore::loadCursor()
{
    if (const auto json = loadMetadata(pollCursorKey)) {
        return decode<PollCursor>(*json);
    }
    return {};
}

void SQLiteNotificationStore::saveCursor(const PollCursor& cursor)
{
    saveMetadata(pollCursorKey, encode(cursor.toJson()));
}

GitHubPollCheckpoint SQLiteNotificationStore::loadGitHubPollCheckpoint()
{
    if (const auto json = loadMetadata(gitHubPollCheckpointKey)) {
        return decode<GitHubPollCheckpoint>(*json);
    }
    return {};
}

void SQLiteNotificationStore::saveGitHubPollCheckpoint(const GitHubPollCheckpoint& checkpoint)
{
    const QByteArray json = encode(checkpoint.toJson());
    const GitHubRepositoryReads reads = GitHubRepositoryReads::of(checkpoint);
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    putMetadata(gitHubPollCheckpointKey, json);
    // The repositories' reads are kept apart as well: clearing the checkpoint leaves them.
    if (reads == GitHubRepositoryReads()) {
        removeMetadata(gitHubRepositoryReadsKey);
    } else {
        putMetadata(gitHubRepositoryReadsKey, encode(reads.toJson()));
    }
    transaction.commit();
}

GitHubRepositoryReads SQLiteNotificationStore::loadGitHubRepositoryReads()
{
    if (const auto json = loadMetadata(gitHubRepositoryReadsKey)) {
        return decode<GitHubRepositoryReads>(*json);
    }
    return {};
}

void SQLiteNotificationStore::clearGitHubPollCheckpoint()
{
    deleteMetadata(gitHubPollCheckpointKey);
}

void SQLiteNotificationStore::saveEnvironmentSnapshot(const CachedEnvironmentSnapshot& snapshot)
{
    saveMetadata(environmentSnapshotKey, encode(snapshot.toJson()));
}

std::optional<CachedEnvironmentSnapshot> SQLiteNotificationStore::loadEnvironmentSnapshot(
    std::optional<double> maxAge, Timestamp now)
{
    const auto json = loadMetadata(environmentSnapshotKey);
    if (!json) {
        return std::nullopt;
    }
    CachedEnvironmentSnapshot snapshot = decode<CachedEnvironmentSnapshot>(*json);
    if (maxAge && now - snapshot.fetchedAt > *maxAge) {
        return std::nullopt;
    }
    return snapshot;
}

void SQLiteNotificationStore::clearEnvironmentSnapshot()
{
    deleteMetadata(environmentSnapshotKey);
}

// Rate limits, response cache and API call log.

void SQLiteNotificationStore::saveRateLimit(const RateLimitBucket& bucket)
{
    const QByteArray payload = encode(bucket.toJson());
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    m_database
        .prepare(QStringLiteral(
            "INSERT INTO rate_limits (resource, remaining, reset_at, last_error, updated_at, payload) "
            "VALUES (?, ?, ?, ?, ?, ?) "
            "ON CONFLICT(resource) DO UPDATE SET remaining = excluded.remaining, reset_at = "
            "excluded.reset_at, "
            "last_error = excluded.last_error, updated_at = excluded.updated_at, payload = excluded.payload"))
        .bindAll(bucket.resource, bucket.remaining,
            bucket.resetAt ? std::optional<double>(bucket.resetAt->unixSeconds()) : std::nullopt,
            bucket.lastError, bucket.updatedAt.unixSeconds(), payload)
        .run();
    transaction.commit();
}

RateLimitSnapshot SQLiteNotificationStore::loadRateLimitSnapshot()
{
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::read);
    SQLiteStatement select
        = m_database.prepare(QStringLiteral("SELECT payload FROM rate_limits ORDER BY resource"));
    RateLimitSnapshot snapshot;
    while (select.step()) {
        snapshot.buckets.append(decode<RateLimitBucket>(select.blob(0)));
    }
    select.reset();
    transaction.commit();
    snapshot.updatedAt = m_clock.now();
    return snapshot;
}

void SQLiteNotificationStore::saveAPIResponse(const CachedAPIResponse& response)
{
    const QByteArray headers = encode(writeJson(response.headers).toObject());
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    m_database
        .prepare(QStringLiteral(
            "INSERT INTO api_responses (key, url, etag, status_code, headers_json, body, fetched_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?) "
            "ON CONFLICT(key) DO UPDATE SET url = excluded.url, etag = excluded.etag, "
            "status_code = excluded.status_code, headers_json = excluded.headers_json, body = excluded.body, "
            "fetched_at = excluded.fetched_at"))
        .bindAll(response.key, urlText(response.url), response.etag, response.statusCode, headers,
            response.body, response.fetchedAt.unixSeconds())
        .run();
    transaction.commit();
}

void SQLiteNotificationStore::removeAPIResponses(const QString& keyPrefix, const QString& keptKey)
{
    removeAPIResponses(keyPrefix, keptKey, std::nullopt);
}

void SQLiteNotificationStore::removeAPIResponses(const QString& keyPrefix, Timestamp fetchedBefore)
{
    removeAPIResponses(keyPrefix, std::nullopt, fetchedBefore);
}

void SQLiteNotificationStore::removeAPIResponses(
    const QString& keyPrefix, const std::optional<QString>& keptKey, std::optional<Timestamp> fetchedBefore)
{
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    // A plain prefix comparison: keys hold "%", "_" and "*" often enough that LIKE or GLOB
    // patterns would need escaping.
    m_database
        .prepare(QStringLiteral("DELETE FROM api_responses WHERE substr(key, 1, length(?1)) = ?1 "
                                "AND (?2 IS NULL OR key <> ?2) AND (?3 IS NULL OR fetched_at < ?3)"))
        .bindAll(keyPrefix, keptKey,
            fetchedBefore ? std::optional<double>(fetchedBefore->unixSeconds()) : std::nullopt)
        .run();
    transaction.commit();
}

std::optional<CachedAPIResponse> SQLiteNotificationStore::loadAPIResponse(const QString& key)
{
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::read);
    SQLiteStatement select
        = m_database.prepare(QStringLiteral("SELECT key, url, etag, status_code, headers_json, body, "
                                            "fetched_at FROM api_responses WHERE key = ?"));
    select.bind(1, key);
    if (!select.step()) {
        return std::nullopt;
    }
    const std::optional<QUrl> url = validURL(select.text(1));
    if (!url) {
        return std::nullopt;
    }
    CachedAPIResponse response{select.text(0), *url, select.optionalText(2),
        static_cast<int>(select.int64(3)), decode<QMap<QString, QString>>(select.blob(4)), select.blob(5),
        Timestamp::fromUnixSeconds(select.real(6))};
    select.reset();
    transaction.commit();
    return response;
}

void SQLiteNotificationStore::recordAPICall(NotificationSource source, const QString& method, const QUrl& url,
    std::optional<int> statusCode, Timestamp occurredAt)
{
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    m_database
        .prepare(QStringLiteral("INSERT INTO api_call_logs (source, method, url, status_code, occurred_at)\n"
                                "VALUES (?, ?, ?, ?, ?)"))
        .bindAll(rawValue(source), method, urlText(url), statusCode, occurredAt.unixSeconds())
        .run();
    compactAPICallLogs(occurredAt - apiCallLogRetention);
    transaction.commit();
}

// Moves the calls before `before` from the log into the per-source totals, inside the
// caller's transaction, so every call is counted exactly once.
void SQLiteNotificationStore::compactAPICallLogs(Timestamp before)
{
    // Runs with every logged call. The grouping below reads the whole log through the
    // source-and-time index; asking the time index first keeps the usual case, nothing old
    // enough, from reading a day of calls each time.
    const bool anyOld
        = m_database.prepare(QStringLiteral("SELECT 1 FROM api_call_logs WHERE occurred_at < ? LIMIT 1"))
              .bind(1, before.unixSeconds())
              .scalarInt64(0)
        != 0;
    if (!anyOld) {
        return;
    }
    SQLiteStatement groups = m_database.prepare(QStringLiteral(
        "SELECT source, COUNT(*) AS count\nFROM api_call_logs\nWHERE occurred_at < ?\nGROUP BY source"));
    groups.bind(1, before.unixSeconds());
    QList<std::pair<QString, qint64>> counts;
    while (groups.step()) {
        counts.append({groups.text(0), groups.int64(1)});
    }
    groups.reset();
    if (counts.isEmpty()) {
        return;
    }
    SQLiteStatement add = m_database.prepare(QStringLiteral(
        "INSERT INTO api_call_totals (source, compacted_total) VALUES (?, ?) "
        "ON CONFLICT(source) DO UPDATE SET compacted_total = compacted_total + excluded.compacted_total"));
    for (const auto& [source, count] : counts) {
        add.reset();
        add.bindAll(source, count).run();
    }
    m_database.prepare(QStringLiteral("DELETE FROM api_call_logs WHERE occurred_at < ?"))
        .bind(1, before.unixSeconds())
        .run();
}

APICallCounter SQLiteNotificationStore::apiCallCounter(
    std::optional<NotificationSource> source, Timestamp now)
{
    const double day = (now - apiCallLogRetention).unixSeconds();
    const double hour = (now - recentWindow).unixSeconds();
    APICallCounter counter;
    counter.source = source;
    if (!source) {
        const qint64 compacted
            = m_database
                  .prepare(QStringLiteral("SELECT COALESCE(SUM(compacted_total), 0) FROM api_call_totals"))
                  .scalarInt64();
        const qint64 live
            = m_database.prepare(QStringLiteral("SELECT COUNT(*) FROM api_call_logs")).scalarInt64();
        counter.total = compacted + live;
        counter.last24Hours
            = m_database.prepare(QStringLiteral("SELECT COUNT(*) FROM api_call_logs WHERE occurred_at >= ?"))
                  .bind(1, day)
                  .scalarInt64();
        counter.lastHour
            = m_database.prepare(QStringLiteral("SELECT COUNT(*) FROM api_call_logs WHERE occurred_at >= ?"))
                  .bind(1, hour)
                  .scalarInt64();
        return counter;
    }
    const QString name = rawValue(*source);
    const qint64 compacted
        = m_database.prepare(QStringLiteral("SELECT compacted_total FROM api_call_totals WHERE source = ?"))
              .bind(1, name)
              .scalarInt64();
    const qint64 live
        = m_database.prepare(QStringLiteral("SELECT COUNT(*) FROM api_call_logs WHERE source = ?"))
              .bind(1, name)
              .scalarInt64();
    counter.total = compacted + live;
    const QString windowed
        = QStringLiteral("SELECT COUNT(*) FROM api_call_logs WHERE source = ? AND occurred_at >= ?");
    counter.last24Hours = m_database.prepare(windowed).bindAll(name, day).scalarInt64();
    counter.lastHour = m_database.prepare(windowed).bindAll(name, hour).scalarInt64();
    return counter;
}

QList<APICallCounter> SQLiteNotificationStore::loadAPICallCounters(Timestamp now)
{
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    compactAPICallLogs(now - apiCallLogRetention);
    QList<APICallCounter> counters{apiCallCounter(std::nullopt, now)};
    for (NotificationSource source : allCases<NotificationSource>()) {
        counters.append(apiCallCounter(source, now));
    }
    transaction.commit();
    return counters;
}

qint64 SQLiteNotificationStore::loadRateLimitedAPICallCount(
    NotificationSource source, Timestamp since, Timestamp now)
{
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    compactAPICallLogs(now - apiCallLogRetention);
    const qint64 count
        = m_database
              .prepare(QStringLiteral("SELECT COUNT(*)\nFROM api_call_logs\n"
                                      "WHERE source = ? AND status_code = ? AND occurred_at >= ?"))
              .bindAll(rawValue(source), rateLimitedStatusCode, since.unixSeconds())
              .scalarInt64();
    transaction.commit();
    return count;
}

QList<APICallLogEntry> SQLiteNotificationStore::loadRecentAPICalls(int limit)
{
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::read);
    SQLiteStatement select = m_database.prepare(
        QStringLiteral("SELECT id, source, method, url, status_code, occurred_at\nFROM api_call_logs\n"
                       "ORDER BY occurred_at DESC, id DESC\nLIMIT ?"));
    select.bind(1, limit);
    QList<APICallLogEntry> entries;
    while (select.step()) {
        const std::optional<NotificationSource> source = fromRawValue<NotificationSource>(select.text(1));
        const std::optional<QUrl> url = validURL(select.text(3));
        if (!source || !url) {
            continue;
        }
        const std::optional<qint64> status = select.optionalInt64(4);
        entries.append({select.int64(0), *source, select.text(2), *url,
            status ? std::optional<int>(static_cast<int>(*status)) : std::nullopt,
            Timestamp::fromUnixSeconds(select.real(5))});
    }
    select.reset();
    transaction.commit();
    return entries;
}

// Batches.

void SQLiteNotificationStore::writeBatch(const std::function<void()>& writes)
{
    std::optional<SQLiteTransaction> batch;
    try {
        batch.emplace(m_database, SQLiteTransaction::Kind::write);
    } catch (const SQLiteError&) {
        // Each write then takes its own transaction and meets the same obstacle on its own, as
        // it would have without the batch.
        writes();
        return;
    }
    try {
        writes();
    } catch (...) {
        // The writes that succeeded before the failure are kept, as they would have been one
        // at a time; the failure is what the caller hears of.
        try {
            if (batch->isActive()) {
                batch->commit();
            }
        } catch (const SQLiteError&) {
        }
        throw;
    }
    // SQLite may have rolled the batch back itself after a failure inside it, which the write
    // that failed has already thrown; what came after it then ran on its own.
    if (batch->isActive()) {
        batch->commit();
    }
}

// Mirror mappings.

std::optional<GoogleChatSlackBridgeMapping> SQLiteNotificationStore::bridgeMapping(
    const QString& googleSpaceID)
{
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::read);
    SQLiteStatement select = m_database.prepare(
        QStringLiteral("SELECT payload FROM google_chat_slack_mappings WHERE google_space_id = ?"));
    select.bind(1, googleSpaceID);
    std::optional<GoogleChatSlackBridgeMapping> mapping;
    if (select.step()) {
        mapping = decode<GoogleChatSlackBridgeMapping>(select.blob(0));
    }
    select.reset();
    transaction.commit();
    return mapping;
}

void SQLiteNotificationStore::saveBridgeMapping(const GoogleChatSlackBridgeMapping& mapping)
{
    // The name type already holds the rule; checking again here keeps the store the last
    // guard before anything is written, whatever built the mapping.
    if (!GoogleChatSlackChannelName::fromRawValue(mapping.channelName.rawValue())) {
        throw SQLiteNotificationStoreError::invalidBridgeChannelName();
    }
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    m_database
        .prepare(
            QStringLiteral("INSERT INTO google_chat_slack_mappings (google_space_id, channel_id, "
                           "channel_name, workspace_id, "
                           "is_writable, unsafe_reason, updated_at, payload) VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
                           "ON CONFLICT(google_space_id) DO UPDATE SET channel_id = excluded.channel_id, "
                           "channel_name = excluded.channel_name, workspace_id = excluded.workspace_id, "
                           "is_writable = excluded.is_writable, unsafe_reason = excluded.unsafe_reason, "
                           "updated_at = excluded.updated_at, payload = excluded.payload"))
        .bindAll(mapping.googleSpaceID, mapping.channelID, mapping.channelName.rawValue(),
            mapping.workspaceID, mapping.isWritable, mapping.unsafeReason, mapping.updatedAt.unixSeconds(),
            encode(mapping.toJson()))
        .run();
    transaction.commit();
}

std::optional<GoogleChatSlackMessageMapping> SQLiteNotificationStore::bridgeMessageMapping(
    const QString& googleMessageID)
{
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::read);
    SQLiteStatement select = m_database.prepare(
        QStringLiteral("SELECT payload FROM google_chat_slack_message_mappings WHERE google_message_id = ?"));
    select.bind(1, googleMessageID);
    std::optional<GoogleChatSlackMessageMapping> mapping;
    if (select.step()) {
        mapping = decode<GoogleChatSlackMessageMapping>(select.blob(0));
    }
    select.reset();
    transaction.commit();
    return mapping;
}

void SQLiteNotificationStore::saveBridgeMessageMapping(const GoogleChatSlackMessageMapping& mapping)
{
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    m_database
        .prepare(QStringLiteral(
            "INSERT INTO google_chat_slack_message_mappings (google_message_id, google_space_id, "
            "google_thread_id, "
            "slack_timestamp, content_hash, source_updated_at, payload) VALUES (?, ?, ?, ?, ?, ?, ?) "
            "ON CONFLICT(google_message_id) DO UPDATE SET slack_timestamp = excluded.slack_timestamp, "
            "content_hash = excluded.content_hash, source_updated_at = excluded.source_updated_at, "
            "payload = excluded.payload"))
        .bindAll(mapping.googleMessageID, mapping.googleSpaceID, mapping.googleThreadID,
            mapping.slackTimestamp, mapping.contentHash, mapping.sourceUpdatedAt.unixSeconds(),
            encode(mapping.toJson()))
        .run();
    transaction.commit();
}

// Clearing.

void SQLiteNotificationStore::clearCache()
{
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    SQLiteStatement deleteKey = m_database.prepare(QStringLiteral("DELETE FROM metadata WHERE key = ?"));
    deleteKey.bind(1, environmentSnapshotKey).run();
    deleteKey.reset();
    deleteKey.bind(1, gitHubPollCheckpointKey).run();
    m_database.execute(QStringLiteral("DELETE FROM api_responses"));
    m_database.execute(QStringLiteral("DELETE FROM rate_limits"));
    m_database.execute(QStringLiteral("DELETE FROM api_call_logs"));
    m_database.execute(QStringLiteral("DELETE FROM api_call_totals"));
    transaction.commit();
}

void SQLiteNotificationStore::clearAllData()
{
    noteItemsWrite();
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    m_database.execute(QStringLiteral("DELETE FROM notification_items"));
    m_database.execute(QStringLiteral("DELETE FROM metadata"));
    m_database.execute(QStringLiteral("DELETE FROM api_responses"));
    m_database.execute(QStringLiteral("DELETE FROM rate_limits"));
    m_database.execute(QStringLiteral("DELETE FROM api_call_logs"));
    m_database.execute(QStringLiteral("DELETE FROM api_call_totals"));
    transaction.commit();
}

} // namespace tarnwhistle
