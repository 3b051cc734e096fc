#include "NotificationStoreSchema.h"

#include "SQLiteDatabase.h"
#include "SQLiteMigrator.h"
#include "SQLiteTableBuilder.h"

namespace tarnwhistle {

namespace {

using Builder = SQLiteTableBuilder;

const QString text = QStringLiteral("TEXT");
const QString boolean = QStringLiteral("BOOLEAN");
const QString real = QStringLiteral("DOUBLE");
const QString blob = QStringLiteral("BLOB");
const QString integer = QStringLiteral("INTEGER");

// One column per line with its constraints, as in the schema itself.
// clang-format off
QString notificationItemsTable()
{
    return Builder(QStringLiteral("notification_items"))
        .ifNotExists()
        .column(QStringLiteral("id"), text).primaryKey()
        .column(QStringLiteral("source"), text).notNull().defaultValue(QStringLiteral("'github'"))
        .column(QStringLiteral("kind"), text).notNull()
        .column(QStringLiteral("context_id"), text).notNull().defaultValue(QStringLiteral("''"))
        .column(QStringLiteral("context_label"), text).notNull().defaultValue(QStringLiteral("''"))
        .column(QStringLiteral("repository_full_name"), text).notNull()
        .column(QStringLiteral("subject_id"), text).notNull()
        .column(QStringLiteral("is_unread"), boolean).notNull().defaultValue(QStringLiteral("1"))
        .column(QStringLiteral("is_dismissed"), boolean).notNull().defaultValue(QStringLiteral("0"))
        .column(QStringLiteral("created_at"), real).notNull()
        .column(QStringLiteral("updated_at"), real).notNull()
        .column(QStringLiteral("payload"), blob).notNull()
        .sql();
}

QString metadataTable()
{
    return Builder(QStringLiteral("metadata"))
        .ifNotExists()
        .column(QStringLiteral("key"), text).primaryKey()
        .column(QStringLiteral("value"), text).notNull()
        .sql();
}

QString rateLimitsTable()
{
    return Builder(QStringLiteral("rate_limits"))
        .ifNotExists()
        .column(QStringLiteral("resource"), text).primaryKey()
        .column(QStringLiteral("remaining"), integer)
        .column(QStringLiteral("reset_at"), real)
        .column(QStringLiteral("last_error"), text)
        .column(QStringLiteral("updated_at"), real).notNull()
        .column(QStringLiteral("payload"), blob).notNull()
        .sql();
}

QString apiResponsesTable()
{
    return Builder(QStringLiteral("api_responses"))
        .ifNotExists()
        .column(QStringLiteral("key"), text).primaryKey()
        .column(QStringLiteral("url"), text).notNull()
        .column(QStringLiteral("etag"), text)
        .column(QStringLiteral("status_code"), integer).notNull()
        .column(QStringLiteral("headers_json"), blob).notNull()
        .column(QStringLiteral("body"), blob).notNull()
        .column(QStringLiteral("fetched_at"), real).notNull()
        .sql();
}

QString apiCallLogsTable()
{
    return Builder(QStringLiteral("api_call_logs"))
        .ifNotExists()
        .column(QStringLiteral("id"), integer).primaryKey().autoIncrement()
        .column(QStringLiteral("source"), text).notNull()
        .column(QStringLiteral("method"), text).notNull()
        .column(QStringLiteral("url"), text).notNull()
        .column(QStringLiteral("status_code"), integer)
        .column(QStringLiteral("occurred_at"), real).notNull()
        .sql();
}

QString apiCallTotalsTable()
{
    return Builder(QStringLiteral("api_call_totals"))
        .ifNotExists()
        .column(QStringLiteral("source"), text).primaryKey()
        .column(QStringLiteral("compacted_total"), integer).notNull().defaultValue(QStringLiteral("0"))
        .sql();
}

// The first version declared the key without NOT NULL; the rebuild adds it.
QString bridgeMappingsTable(const QString& name, bool keyNotNull, bool ifNotExists)
{
    Builder builder(name);
    if (ifNotExists) {
        builder.ifNotExists();
    }
    builder.column(QStringLiteral("google_space_id"), text).primaryKey();
    if (keyNotNull) {
        builder.notNull();
    }
    return builder.column(QStringLiteral("channel_id"), text).notNull().unique()
        .column(QStringLiteral("channel_name"), text).notNull()
        .check(QStringLiteral("channel_name GLOB 'ext-google-chat-*'"))
        .column(QStringLiteral("workspace_id"), text).notNull()
        .column(QStringLiteral("is_writable"), boolean).notNull().defaultValue(QStringLiteral("0"))
        .column(QStringLiteral("unsafe_reason"), text)
        .column(QStringLiteral("updated_at"), real).notNull()
        .column(QStringLiteral("payload"), blob).notNull()
        .sql();
}

QString bridgeMessageMappingsTable()
{
    return Builder(QStringLiteral("google_chat_slack_message_mappings"))
        .ifNotExists()
        .column(QStringLiteral("google_message_id"), text).primaryKey()
        .column(QStringLiteral("google_space_id"), text).notNull()
        .column(QStringLiteral("google_thread_id"), text).notNull()
        .column(QStringLiteral("slack_timestamp"), text).notNull()
        .column(QStringLiteral("content_hash"), text).notNull()
        .column(QStringLiteral("source_updated_at"), real).notNull()
        .column(QStringLiteral("payload"), blob).notNull()
        .sql();
}

// A space is mirrored into one channel in each Slack workspace it was mirrored to, and a message
// posted once into each.
QString workspaceBridgeMappingsTable(const QString& name)
{
    return Builder(name)
        .column(QStringLiteral("google_space_id"), text).notNull()
        .column(QStringLiteral("channel_id"), text).notNull().unique()
        .column(QStringLiteral("channel_name"), text).notNull()
        .check(QStringLiteral("channel_name GLOB 'ext-google-chat-*'"))
        .column(QStringLiteral("workspace_id"), text).notNull()
        .column(QStringLiteral("is_writable"), boolean).notNull().defaultValue(QStringLiteral("0"))
        .column(QStringLiteral("unsafe_reason"), text)
        .column(QStringLiteral("updated_at"), real).notNull()
        .column(QStringLiteral("payload"), blob).notNull()
        .primaryKey({QStringLiteral("google_space_id"), QStringLiteral("workspace_id")})
        .sql();
}

QString workspaceBridgeMessageMappingsTable(const QString& name)
{
    return Builder(name)
        .column(QStringLiteral("google_message_id"), text).notNull()
        .column(QStringLiteral("workspace_id"), text).notNull()
        .column(QStringLiteral("google_space_id"), text).notNull()
        .column(QStringLiteral("google_thread_id"), text).notNull()
        .column(QStringLiteral("slack_timestamp"), text).notNull()
        .column(QStringLiteral("content_hash"), text).notNull()
        .column(QStringLiteral("source_updated_at"), real).notNull()
        .column(QStringLiteral("payload"), blob).notNull()
        .primaryKey({QStringLiteral("google_message_id"), QStringLiteral("workspace_id")})
        .sql();
}

// A post whose outcome is not known yet: noted before it goes out, and gone with its record.
QString bridgePendingPostsTable()
{
    return Builder(QStringLiteral("google_chat_slack_pending_posts"))
        .ifNotExists()
        .column(QStringLiteral("google_message_id"), text).notNull()
        .column(QStringLiteral("workspace_id"), text).notNull()
        .column(QStringLiteral("attempted_at"), real).notNull()
        .primaryKey({QStringLiteral("google_message_id"), QStringLiteral("workspace_id")})
        .sql();
}

// A thread a mirror pass was to write, owed to the mirror until it is written whole or its space
// is no longer mirrored.
QString bridgeOwedThreadsTable()
{
    return Builder(QStringLiteral("google_chat_slack_owed_threads"))
        .ifNotExists()
        .column(QStringLiteral("google_space_id"), text).notNull()
        .column(QStringLiteral("google_thread_id"), text).notNull()
        .column(QStringLiteral("owed_at"), real).notNull()
        .primaryKey({QStringLiteral("google_space_id"), QStringLiteral("google_thread_id")})
        .sql();
}

// clang-format on

QString index(const char* name, const char* table, const QStringList& columns, bool ifNotExists)
{
    return Builder::index(QString::fromLatin1(name), QString::fromLatin1(table), columns, ifNotExists);
}

void createCoreTables(SQLiteDatabase& database)
{
    database.execute(notificationItemsTable());
    database.execute(index("notification_items_unread_idx", "notification_items",
        {QStringLiteral("is_unread"), QStringLiteral("is_dismissed")}, false));
    database.execute(index("notification_items_repo_idx", "notification_items",
        {QStringLiteral("repository_full_name")}, false));
    database.execute(index("notification_items_source_idx", "notification_items",
        {QStringLiteral("source"), QStringLiteral("context_id")}, false));
    database.execute(metadataTable());
    database.execute(rateLimitsTable());
    database.execute(apiResponsesTable());
    database.execute(apiCallLogsTable());
    database.execute(index("api_call_logs_source_time_idx", "api_call_logs",
        {QStringLiteral("source"), QStringLiteral("occurred_at")}, false));
    database.execute(
        index("api_call_logs_time_idx", "api_call_logs", {QStringLiteral("occurred_at")}, false));
    database.execute(apiCallTotalsTable());
}

// Items stored before they had a source and a context are GitHub items whose context is
// their repository.
void addSourceContextColumns(SQLiteDatabase& database)
{
    const QStringList columns = database.columnNames(QStringLiteral("notification_items"));
    if (!columns.contains(QStringLiteral("source"))) {
        database.execute(QStringLiteral(
            "ALTER TABLE notification_items ADD COLUMN source TEXT NOT NULL DEFAULT 'github'"));
    }
    if (!columns.contains(QStringLiteral("context_id"))) {
        database.execute(
            QStringLiteral("ALTER TABLE notification_items ADD COLUMN context_id TEXT NOT NULL DEFAULT ''"));
        database.execute(QStringLiteral(
            "UPDATE notification_items SET context_id = repository_full_name WHERE context_id = ''"));
    }
    if (!columns.contains(QStringLiteral("context_label"))) {
        database.execute(QStringLiteral(
            "ALTER TABLE notification_items ADD COLUMN context_label TEXT NOT NULL DEFAULT ''"));
        database.execute(QStringLiteral(
            "UPDATE notification_items SET context_label = repository_full_name WHERE context_label = ''"));
    }
    database.execute(index("notification_items_source_idx", "notification_items",
        {QStringLiteral("source"), QStringLiteral("context_id")}, true));
}

void addAPICallLogs(SQLiteDatabase& database)
{
    database.execute(apiCallLogsTable());
    database.execute(index("api_call_logs_source_time_idx", "api_call_logs",
        {QStringLiteral("source"), QStringLiteral("occurred_at")}, true));
    database.execute(index("api_call_logs_time_idx", "api_call_logs", {QStringLiteral("occurred_at")}, true));
}

void addAPICallTotals(SQLiteDatabase& database)
{
    database.execute(apiCallTotalsTable());
}

void addGoogleChatSlackBridge(SQLiteDatabase& database)
{
    database.execute(bridgeMappingsTable(QStringLiteral("google_chat_slack_mappings"), false, true));
    database.execute(index("google_chat_slack_mappings_channel_name_idx", "google_chat_slack_mappings",
        {QStringLiteral("channel_name")}, true));
    database.execute(bridgeMessageMappingsTable());
    database.execute(index("google_chat_slack_message_thread_idx", "google_chat_slack_message_mappings",
        {QStringLiteral("google_space_id"), QStringLiteral("google_thread_id")}, true));
}

// Mirror channels once carried another prefix; only channels in today's name space may be
// written to, so mappings to any other channel are dropped and their spaces mapped afresh.
void renameGoogleChatBridgePrefix(SQLiteDatabase& database)
{
    database.execute(bridgeMappingsTable(QStringLiteral("google_chat_slack_mappings_new"), true, false));
    database.execute(QStringLiteral(
        "INSERT INTO google_chat_slack_mappings_new (google_space_id, channel_id, channel_name, "
        "workspace_id, "
        "is_writable, unsafe_reason, updated_at, payload) "
        "SELECT google_space_id, channel_id, channel_name, workspace_id, is_writable, unsafe_reason, "
        "updated_at, "
        "payload FROM google_chat_slack_mappings WHERE channel_name GLOB 'ext-google-chat-*'"));
    database.execute(QStringLiteral("DROP TABLE google_chat_slack_mappings"));
    database.execute(
        QStringLiteral("ALTER TABLE google_chat_slack_mappings_new RENAME TO google_chat_slack_mappings"));
    database.execute(index("google_chat_slack_mappings_channel_name_idx", "google_chat_slack_mappings",
        {QStringLiteral("channel_name")}, false));
}

void removeGoogleChatSlackOutbox(SQLiteDatabase& database)
{
    database.execute(QStringLiteral("DROP TABLE IF EXISTS google_chat_slack_outbox"));
}

// A mapping belongs to the Slack workspace it was made in: a space mirrored while signed in to
// another workspace is mapped there afresh, and what each workspace holds is kept for a return to
// it. A message's record takes the workspace of its space's mapping; a record whose space has no
// mapping left names a post in no channel the mirror writes to, and goes.
void keyGoogleChatSlackMirrorByWorkspace(SQLiteDatabase& database)
{
    const QString mappingColumns = QStringLiteral("google_space_id, channel_id, channel_name, workspace_id, "
                                                  "is_writable, unsafe_reason, updated_at, payload");
    database.execute(workspaceBridgeMappingsTable(QStringLiteral("google_chat_slack_mappings_new")));
    database.execute(QStringLiteral("INSERT INTO google_chat_slack_mappings_new (%1) SELECT %1 FROM "
                                    "google_chat_slack_mappings")
                         .arg(mappingColumns));
    database.execute(
        workspaceBridgeMessageMappingsTable(QStringLiteral("google_chat_slack_message_mappings_new")));
    database.execute(QStringLiteral(
        "INSERT INTO google_chat_slack_message_mappings_new (google_message_id, workspace_id, "
        "google_space_id, "
        "google_thread_id, slack_timestamp, content_hash, source_updated_at, payload) "
        "SELECT m.google_message_id, s.workspace_id, m.google_space_id, m.google_thread_id, "
        "m.slack_timestamp, "
        "m.content_hash, m.source_updated_at, m.payload FROM google_chat_slack_message_mappings m "
        "JOIN google_chat_slack_mappings s ON s.google_space_id = m.google_space_id"));
    for (const QString& table : {QStringLiteral("google_chat_slack_mappings"),
             QStringLiteral("google_chat_slack_message_mappings")}) {
        database.execute(QStringLiteral("DROP TABLE ") + table);
        database.execute(QStringLiteral("ALTER TABLE %1_new RENAME TO %1").arg(table));
    }
    database.execute(index("google_chat_slack_mappings_channel_name_idx", "google_chat_slack_mappings",
        {QStringLiteral("channel_name")}, false));
    database.execute(index("google_chat_slack_message_thread_idx", "google_chat_slack_message_mappings",
        {QStringLiteral("google_space_id"), QStringLiteral("google_thread_id")}, false));
}

void addGoogleChatSlackPendingPosts(SQLiteDatabase& database)
{
    database.execute(bridgePendingPostsTable());
}

void addGoogleChatSlackOwedThreads(SQLiteDatabase& database)
{
    database.execute(bridgeOwedThreadsTable());
}

// The inbox shows the items that are not dismissed, newest first and, among equally new ones, in
// the order they were first stored. The index keeps them in exactly that order (its entries end
// in the row number, ascending), so a load reads them in it instead of sorting every row, payload
// and all; the dismissed ones, which pile up over time, are not even visited.
void addShownItemsOrderIndex(SQLiteDatabase& database)
{
    database.execute(index("notification_items_shown_order_idx", "notification_items",
        {QStringLiteral("is_dismissed"), QStringLiteral("updated_at DESC")}, true));
}

// A dismissal is kept apart from the item's time, which stays the latest activity the user was
// shown: activity under the item that came before the dismissal but after that is still later.
// Rows dismissed before held their dismissal time as their time, and keep it as both.
void addItemDismissalTime(SQLiteDatabase& database)
{
    if (!database.columnNames(QStringLiteral("notification_items"))
             .contains(QStringLiteral("dismissed_at"))) {
        database.execute(QStringLiteral("ALTER TABLE notification_items ADD COLUMN dismissed_at DOUBLE"));
    }
    database.execute(QStringLiteral("UPDATE notification_items SET dismissed_at = updated_at WHERE "
                                    "is_dismissed = 1 AND dismissed_at IS NULL"));
}

struct NamedMigration {
    const char* identifier;
    void (*migrate)(SQLiteDatabase&);
};

const NamedMigration migrations[] = {
    {"create-core-tables", createCoreTables},
    {"add-source-context-columns", addSourceContextColumns},
    {"add-api-call-logs", addAPICallLogs},
    {"add-api-call-totals", addAPICallTotals},
    {"add-google-chat-slack-bridge", addGoogleChatSlackBridge},
    {"rename-google-chat-bridge-prefix", renameGoogleChatBridgePrefix},
    {"remove-google-chat-slack-outbox", removeGoogleChatSlackOutbox},
    {"add-shown-items-order-index", addShownItemsOrderIndex},
    {"key-google-chat-slack-mirror-by-workspace", keyGoogleChatSlackMirrorByWorkspace},
    {"add-google-chat-slack-pending-posts", addGoogleChatSlackPendingPosts},
    {"add-google-chat-slack-owed-threads", addGoogleChatSlackOwedThreads},
    {"add-item-dismissal-time", addItemDismissalTime},
};

} // namespace

QStringList NotificationStoreSchema::migrationIdentifiers()
{
    QStringList identifiers;
    for (const NamedMigration& migration : migrations) {
        identifiers.append(QString::fromLatin1(migration.identifier));
    }
    return identifiers;
}

void NotificationStoreSchema::registerMigrations(SQLiteMigrator& migrator)
{
    for (const NamedMigration& migration : migrations) {
        migrator.registerMigration(QString::fromLatin1(migration.identifier), migration.migrate);
    }
}

} // namespace tarnwhistle
