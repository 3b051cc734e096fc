#include "SQLiteNotificationStore.h"

#include "Cache/SQLiteTransaction.h"
#include "Cache/StoredForm.h"

// The store's poll metadata: the cursor, GitHub's checkpoint and repository reads, and the
// environment snapshot, each a JSON payload under its key.

namespace tarnwhistle {

using namespace storedform;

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

} // namespace tarnwhistle
