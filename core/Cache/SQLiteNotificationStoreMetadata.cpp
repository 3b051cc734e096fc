#include "SQLiteNotificationStore.h"

#include "Cache/CacheLogging.h"
#include "Cache/SQLiteTransaction.h"
#include "Cache/StoredForm.h"
#include "Foundation/LocalizedError.h"
#include "Models/BelievedRecords.h"

// The store's poll metadata: the cursor, GitHub's checkpoint and repository reads, and the
// environment snapshot, each a JSON payload under its key, and what a sign-out forgets of them. The
// records of what was read are handed out as far as they can be believed by the store's clock (see
// BelievedRecords).

namespace tarnwhistle {

using namespace storedform;

namespace {

// Earlier versions kept the owed workflow runs inside the checkpoint (its state scope's
// "workflowRunsReadAtByRepository") and, for when that is cleared, in the reads kept beside it
// ("stateWorkflowRuns"). They are still owed until a checkpoint written without them has moved them
// to their own key; what such a member holds that cannot be read is lost already.
GitHubOwedWorkflowRuns owedByEarlierVersions(
    const std::optional<QByteArray>& checkpoint, const std::optional<QByteArray>& reads)
{
    GitHubOwedWorkflowRuns owed;
    const auto take = [&owed](const QJsonValue& member) {
        if (member.isUndefined() || member.isNull()) {
            return;
        }
        try {
            owed.add(
                GitHubOwedWorkflowRuns::fromJson(QJsonObject{{QStringLiteral("sinceByRepository"), member}}));
        } catch (const std::exception& error) {
            qCDebug(lcCache) << "an earlier version's owed workflow runs could not be read:"
                             << localizedDescription(error);
        }
    };
    if (checkpoint) {
        take(QJsonDocument::fromJson(*checkpoint)
                 .object()
                 .value(QStringLiteral("state"))
                 .toObject()
                 .value(QStringLiteral("workflowRunsReadAtByRepository")));
    }
    if (reads) {
        take(QJsonDocument::fromJson(*reads).object().value(QStringLiteral("stateWorkflowRuns")));
    }
    return owed;
}

} // namespace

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
        return believedAt(decode<PollCursor>(*json), m_recordsClock->now());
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
        return believedAt(decode<GitHubPollCheckpoint>(*json), m_recordsClock->now());
    }
    return {};
}

void SQLiteNotificationStore::saveGitHubPollCheckpoint(
    const GitHubPollCheckpoint& checkpoint, const GitHubOwedWorkflowRuns& newlyOwed)
{
    const QByteArray json = encode(checkpoint.toJson());
    const GitHubRepositoryReads reads = GitHubRepositoryReads::of(checkpoint);
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    // What an earlier version owed moves to the runs' own key before the rows that held it are
    // written without it.
    GitHubOwedWorkflowRuns owed = storedOwedWorkflowRuns();
    const GitHubOwedWorkflowRuns owedBefore = owed;
    owed.add(believedAt(
        owedByEarlierVersions(loadMetadata(gitHubPollCheckpointKey), loadMetadata(gitHubRepositoryReadsKey)),
        m_recordsClock->now()));
    owed.add(newlyOwed);
    if (owed != owedBefore) {
        putOwedWorkflowRuns(owed);
    }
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
        return believedAt(decode<GitHubRepositoryReads>(*json), m_recordsClock->now());
    }
    return {};
}

GitHubOwedWorkflowRuns SQLiteNotificationStore::loadOwedWorkflowRuns()
{
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::read);
    GitHubOwedWorkflowRuns owed = storedOwedWorkflowRuns();
    owed.add(
        owedByEarlierVersions(loadMetadata(gitHubPollCheckpointKey), loadMetadata(gitHubRepositoryReadsKey)));
    transaction.commit();
    return believedAt(std::move(owed), m_recordsClock->now());
}

void SQLiteNotificationStore::settleOwedWorkflowRuns(const QSet<QString>& repositories)
{
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    GitHubOwedWorkflowRuns owed = storedOwedWorkflowRuns();
    const GitHubOwedWorkflowRuns owedBefore = owed;
    for (const QString& repository : repositories) {
        owed.settle(repository);
    }
    if (owed != owedBefore) {
        putOwedWorkflowRuns(owed);
    }
    transaction.commit();
}

GitHubOwedWorkflowRuns SQLiteNotificationStore::storedOwedWorkflowRuns()
{
    const auto json = loadMetadata(owedWorkflowRunsKey);
    if (!json) {
        return {};
    }
    try {
        return believedAt(decode<GitHubOwedWorkflowRuns>(*json), m_recordsClock->now());
    } catch (const DecodingError& error) {
        qCDebug(lcCache) << "the owed workflow runs could not be read:" << localizedDescription(error);
        return {};
    }
}

void SQLiteNotificationStore::putOwedWorkflowRuns(const GitHubOwedWorkflowRuns& owed)
{
    if (owed.isEmpty()) {
        removeMetadata(owedWorkflowRunsKey);
    } else {
        putMetadata(owedWorkflowRunsKey, encode(owed.toJson()));
    }
}

void SQLiteNotificationStore::clearGitHubPollCheckpoint()
{
    deleteMetadata(gitHubPollCheckpointKey);
}

void SQLiteNotificationStore::forgetReadsOf(NotificationSource source)
{
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    if (const auto json = loadMetadata(pollCursorKey)) {
        try {
            PollCursor cursor = decode<PollCursor>(*json);
            cursor.forgetKindsOf(source);
            putMetadata(pollCursorKey, encode(cursor.toJson()));
        } catch (const DecodingError& error) {
            // Every poll fails on it until one saves a cursor anew; the other records still go.
            qCDebug(lcCache) << "the cursor could not be read to forget" << rawValue(source)
                             << "in it:" << localizedDescription(error);
        }
    }
    if (source == NotificationSource::github) {
        removeMetadata(gitHubPollCheckpointKey);
        removeMetadata(gitHubRepositoryReadsKey);
        removeMetadata(owedWorkflowRunsKey);
    } else {
        removeMetadata(owedChatPlacesKey(source));
        removeMetadata(chatReadMarksKey(source));
    }
    forgetRateLimitsOf(source);
    transaction.commit();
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
    if (maxAge && !isAtMostAged(snapshot.fetchedAt, now, *maxAge)) {
        return std::nullopt;
    }
    return snapshot;
}

void SQLiteNotificationStore::clearEnvironmentSnapshot()
{
    deleteMetadata(environmentSnapshotKey);
}

} // namespace tarnwhistle
