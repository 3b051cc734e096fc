/*
 * Keeps four tables of mirror state, and every method here opens its own read or write transaction
 * and commits it as its last database step. A post is recorded with noteBridgePost, shows up in
 * unsettledBridgePost, and stops being pending when saveBridgeMessageMapping stores its result. A
 * thread enters the owed list through oweBridgeThreads, is listed by owedBridgeThreads, and leaves
 * through settleBridgeThread or forgetOwedBridgeThreads. Mappings are written as an encoded
 * payload beside plain columns, and the loaders rebuild them from the payload alone. Times are
 * stored as Unix seconds so that SQL can compare them.
 */
#include "SQLiteNotificationStore.h"

#include "Cache/SQLiteTransaction.h"
#include "Cache/StoredForm.h"

// The store's mirror mappings, per Slack workspace: a Google Chat space to its Slack channel, a
// message to its post, and the posts whose outcome is not known yet; and the threads owed to the
// mirror, whatever the workspace.

namespace tarnwhistle {

using namespace storedform;

std::optional<GoogleChatSlackBridgeMapping> SQLiteNotificationStore::bridgeMapping(
    const QString& googleSpaceID, const QString& workspaceID)
{
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::read);
    SQLiteStatement select = m_database.prepare(QStringLiteral(
        "SELECT payload FROM google_chat_slack_mappings WHERE google_space_id = ? AND workspace_id = ?"));
    select.bindAll(googleSpaceID, workspaceID);
    std::optional<GoogleChatSlackBridgeMapping> mapping;
    if (select.step()) {
        // A payload that fails to decode throws out of here, so an empty result means just one
        // thing: there is no row for this space and workspace.
        mapping = decode<GoogleChatSlackBridgeMapping>(select.blob(0));
    }
    // The single step leaves the SELECT open on its row. Resetting it first lets the commit really
    // end the read; an open SELECT would keep its snapshot.
    select.reset();
    transaction.commit();
    return mapping;
}

// The row is keyed by space and workspace together, so one space can have a channel in each of two
// workspaces. Saving the same pair again replaces everything but the key. A refused channel name
// throws before the transaction opens.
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
                           "ON CONFLICT(google_space_id, workspace_id) DO UPDATE SET "
                           "channel_id = excluded.channel_id, channel_name = excluded.channel_name, "
                           "is_writable = excluded.is_writable, unsafe_reason = excluded.unsafe_reason, "
                           "updated_at = excluded.updated_at, payload = excluded.payload"))
        .bindAll(mapping.googleSpaceID, mapping.channelID, mapping.channelName.rawValue(),
            mapping.workspaceID, mapping.isWritable, mapping.unsafeReason, mapping.updatedAt.unixSeconds(),
            encode(mapping.toJson()))
        .run();
    transaction.commit();
}

std::optional<GoogleChatSlackMessageMapping> SQLiteNotificationStore::bridgeMessageMapping(
    const QString& googleMessageID, const QString& workspaceID)
{
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::read);
    SQLiteStatement select
        = m_database.prepare(QStringLiteral("SELECT payload FROM google_chat_slack_message_mappings "
                                            "WHERE google_message_id = ? AND workspace_id = ?"));
    select.bindAll(googleMessageID, workspaceID);
    std::optional<GoogleChatSlackMessageMapping> mapping;
    if (select.step()) {
        mapping = decode<GoogleChatSlackMessageMapping>(select.blob(0));
    }
    select.reset();
    transaction.commit();
    return mapping;
}

// Saves where a message was posted and settles its pending post. On a repeated save the space and
// thread columns keep their first values, while the payload is replaced whole, and the payload is
// what bridgeMessageMapping reads.
void SQLiteNotificationStore::saveBridgeMessageMapping(
    const GoogleChatSlackMessageMapping& mapping, const QString& workspaceID)
{
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    m_database
        .prepare(QStringLiteral(
            "INSERT INTO google_chat_slack_message_mappings (google_message_id, workspace_id, "
            "google_space_id, "
            "google_thread_id, slack_timestamp, content_hash, source_updated_at, payload) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
            "ON CONFLICT(google_message_id, workspace_id) DO UPDATE SET slack_timestamp = "
            "excluded.slack_timestamp, "
            "content_hash = excluded.content_hash, source_updated_at = excluded.source_updated_at, "
            "payload = excluded.payload"))
        .bindAll(mapping.googleMessageID, workspaceID, mapping.googleSpaceID, mapping.googleThreadID,
            mapping.slackTimestamp, mapping.contentHash, mapping.sourceUpdatedAt.unixSeconds(),
            encode(mapping.toJson()))
        .run();
    // This must stay in the same transaction as the insert above. Committed apart, an interruption
    // between them could leave a message both mapped and pending, or neither. Deleting a row that
    // was never noted does nothing.
    m_database
        .prepare(QStringLiteral(
            "DELETE FROM google_chat_slack_pending_posts WHERE google_message_id = ? AND workspace_id = ?"))
        .bindAll(mapping.googleMessageID, workspaceID)
        .run();
    transaction.commit();
}

// Repeated attempts keep the earliest time: noted at 100 and again at 160, the row still says 100.
// In the update, the bare attempted_at is the stored value and excluded.attempted_at the new one.
void SQLiteNotificationStore::noteBridgePost(
    const QString& googleMessageID, const QString& workspaceID, Timestamp attemptedAt)
{
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    m_database
        .prepare(
            QStringLiteral("INSERT INTO google_chat_slack_pending_posts (google_message_id, workspace_id, "
                           "attempted_at) VALUES (?, ?, ?) ON CONFLICT(google_message_id, workspace_id) "
                           "DO UPDATE SET attempted_at = min(attempted_at, excluded.attempted_at)"))
        .bindAll(googleMessageID, workspaceID, attemptedAt.unixSeconds())
        .run();
    transaction.commit();
}

// Gives the first attempt's time while the post is still pending. Nothing comes back both for a
// message never noted and for one whose mapping has been saved since.
std::optional<Timestamp> SQLiteNotificationStore::unsettledBridgePost(
    const QString& googleMessageID, const QString& workspaceID)
{
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::read);
    SQLiteStatement select
        = m_database.prepare(QStringLiteral("SELECT attempted_at FROM google_chat_slack_pending_posts WHERE "
                                            "google_message_id = ? AND workspace_id = ?"));
    select.bindAll(googleMessageID, workspaceID);
    std::optional<Timestamp> attemptedAt;
    if (select.step()) {
        attemptedAt = Timestamp::fromUnixSeconds(select.real(0));
    }
    select.reset();
    transaction.commit();
    return attemptedAt;
}

// Owing a thread again moves its time forward, never back: 100 then 160 gives 160, and a late 90
// changes nothing. That is the opposite of noteBridgePost, and settleBridgeThread depends on it.
// All threads go in under one transaction; a space with an empty set adds no row.
void SQLiteNotificationStore::oweBridgeThreads(
    const QMap<QString, QSet<QString>>& threadsBySpace, Timestamp owedAt)
{
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    SQLiteStatement insert = m_database.prepare(QStringLiteral(
        "INSERT INTO google_chat_slack_owed_threads (google_space_id, google_thread_id, owed_at) "
        "VALUES (?, ?, ?) ON CONFLICT(google_space_id, google_thread_id) "
        "DO UPDATE SET owed_at = max(owed_at, excluded.owed_at)"));
    for (auto space = threadsBySpace.cbegin(); space != threadsBySpace.cend(); ++space) {
        for (const QString& thread : space.value()) {
            insert.bindAll(space.key(), thread, owedAt.unixSeconds()).run();
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // without this the second thread would throw.
            insert.reset();
        }
    }
    transaction.commit();
}

QMap<QString, QSet<QString>> SQLiteNotificationStore::owedBridgeThreads()
{
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::read);
    SQLiteStatement select = m_database.prepare(
        QStringLiteral("SELECT google_space_id, google_thread_id FROM google_chat_slack_owed_threads"));
    QMap<QString, QSet<QString>> owed;
    while (select.step()) {
        // The index operator makes the set on a space's first row, so each space in the result has
        // at least one thread.
        owed[select.text(0)].insert(select.text(1));
    }
    select.reset();
    transaction.commit();
    return owed;
}

// Removes the thread only if it has not been owed again since owedAt. Settled with 100, a row at
// 100 goes, but one that oweBridgeThreads has meanwhile moved to 160 stays for another round.
// owedBridgeThreads hands out no times, so the caller must bring its own.
void SQLiteNotificationStore::settleBridgeThread(
    const QString& googleSpaceID, const QString& googleThreadID, Timestamp owedAt)
{
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    m_database
        .prepare(QStringLiteral("DELETE FROM google_chat_slack_owed_threads WHERE google_space_id = ? "
                                "AND google_thread_id = ? AND owed_at <= ?"))
        .bindAll(googleSpaceID, googleThreadID, owedAt.unixSeconds())
        .run();
    transaction.commit();
}

// A space outside keptSpaceIDs loses all its threads, even if it is also in expiringSpaceIDs. A
// space in both sets loses only threads owed strictly before expiredBefore: with a limit of 200,
// one owed at 199 goes and one at 200 stays. A space that is kept but not expiring is left alone.
void SQLiteNotificationStore::forgetOwedBridgeThreads(
    const QSet<QString>& keptSpaceIDs, const QSet<QString>& expiringSpaceIDs, Timestamp expiredBefore)
{
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    // The spaces owed anything, read where they are changed: not the threads.
    SQLiteStatement select = m_database.prepare(
        QStringLiteral("SELECT DISTINCT google_space_id FROM google_chat_slack_owed_threads"));
    // The IDs are collected and the SELECT reset before anything is deleted, so no rows are
    // removed from the table while it is still being walked.
    QList<QString> owedSpaceIDs;
    while (select.step()) {
        owedSpaceIDs.append(select.text(0));
    }
    select.reset();
    SQLiteStatement remove = m_database.prepare(
        QStringLiteral("DELETE FROM google_chat_slack_owed_threads WHERE google_space_id = ?"));
    SQLiteStatement expire = m_database.prepare(QStringLiteral(
        "DELETE FROM google_chat_slack_owed_threads WHERE google_space_id = ? AND owed_at < ?"));
    for (const QString& space : std::as_const(owedSpaceIDs)) {
        if (!keptSpaceIDs.contains(space)) {
            remove.bindAll(space).run();
            remove.reset();
        } else if (expiringSpaceIDs.contains(space)) {
            expire.bindAll(space, expiredBefore.unixSeconds()).run();
            expire.reset();
        }
    }
    transaction.commit();
}

// Looks across all workspaces, so a space mapped in two of them appears once. Mappings with
// is_writable false count too.
QSet<QString> SQLiteNotificationStore::bridgedSpaceIDs()
{
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::read);
    SQLiteStatement select = m_database.prepare(
        QStringLiteral("SELECT DISTINCT google_space_id FROM google_chat_slack_mappings"));
    QSet<QString> spaces;
    while (select.step()) {
        spaces.insert(select.text(0));
    }
    select.reset();
    transaction.commit();
    return spaces;
}

} // namespace tarnwhistle
