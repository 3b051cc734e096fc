/*
 * Runs Qt Test cases on the SQLite-backed notification store, mostly on real files: the schema a
 * new file gets, migration of older files, the order and cost of reading items, and the refusal of
 * unusable files. A typical case builds a file in some earlier state, opens a store on it so that
 * the migrations run, and then looks at the result through a second, raw connection. Database
 * contents are compared as text or as item ids, so the helper that describes a schema and the
 * expected list must stay in step. Blocks and temporary stores close one connection before the
 * next step changes or inspects the file. File-based cases take their own numbered folder, so they
 * don't depend on the order they run in.
 */
#include "Cache/NotificationStoreSchema.h"
#include "Cache/SQLiteDatabase.h"
#include "Cache/SQLiteError.h"
#include "Cache/SQLiteMigrator.h"
#include "Cache/SQLiteNotificationStore.h"
#include "Support/ApplicationPaths.h"
#include "Support/FileSystemError.h"
#include "Support/ManualClock.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>
#include <sys/stat.h>

using namespace tarnwhistle;

namespace {

// The mask keeps the setuid, setgid and sticky bits besides the usual nine, so an unexpected extra
// bit fails a comparison with 0600 too. A path that can't be examined gives 0, which matches none
// of the modes the tests expect.
mode_t permissions(const QString& path)
{
    struct stat info { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return 0;
    }
    return info.st_mode & 07777;
}

// The marker keeps a file that can't be opened apart from an empty one.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Replaces the whole content, which the truncated-database case relies on when it writes the first
// half of a file over the file itself. A path that can't be opened ends the test program, since
// the test could not mean anything without its input.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qFatal("cannot write %s", qPrintable(path));
    }
    file.write(bytes);
}

// Every table with its columns (name, declared type, NOT NULL, default, key) and every named
// index, in a stable order, so two databases can be compared as text.
QStringList schemaOf(SQLiteDatabase& database)
{
    QStringList description;
    // The sqlite_ filter leaves out SQLite's own tables, such as the sqlite_sequence that
    // AUTOINCREMENT brings with it.
    SQLiteStatement tables = database.prepare(QStringLiteral(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name"));
    QStringList names;
    while (tables.step()) {
        names.append(tables.text(0));
    }
    for (const QString& table : names) {
        SQLiteStatement columns = database.prepare(QStringLiteral(
            "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?) ORDER BY name"));
        columns.bind(1, table);
        while (columns.step()) {
            // The default is SQL text with its quotes, so a source column reads
            // "notification_items.source TEXT NOT NULL DEFAULT 'github'". SQLite gives pk as the
            // position within the primary key, or 0 for other columns; both columns of a
            // two-column key therefore get KEY, without their order. Passing all values to one arg
            // call keeps a percent sign in a value from being taken as a placeholder.
            description.append(
                QStringLiteral("%1.%2 %3%4%5%6")
                    .arg(table, columns.text(0), columns.text(1),
                        columns.int64(2) ? QStringLiteral(" NOT NULL") : QString(),
                        columns.isNull(3) ? QString() : QStringLiteral(" DEFAULT ") + columns.text(3),
                        columns.int64(4) ? QStringLiteral(" KEY") : QString()));
        }
    }
    // The join gives one row for each column of an index and group_concat folds them into one line
    // for each index. The indexes SQLite makes for UNIQUE and PRIMARY KEY are left out, and the
    // direction of an index column is not part of the text, so only a test of the reading order
    // can notice a wrong one.
    SQLiteStatement indexes = database.prepare(QStringLiteral(
        "SELECT m.name, m.tbl_name, group_concat(i.name, ',') FROM sqlite_master m, "
        "pragma_index_info(m.name) i "
        "WHERE m.type = 'index' AND m.name NOT LIKE 'sqlite_autoindex%' GROUP BY m.name ORDER BY m.name"));
    while (indexes.step()) {
        description.append(
            QStringLiteral("index %1 on %2(%3)").arg(indexes.text(0), indexes.text(1), indexes.text(2)));
    }
    return description;
}

// Must follow the order schemaOf produces: tables by name, their columns by name, then all indexes
// by name. A migration that changes a table, column or index needs a change here. UNIQUE, CHECK
// and AUTOINCREMENT don't show up in these lines; the test of a new database looks for them in the
// CREATE text.
const QStringList expectedSchema{
    "api_call_logs.id INTEGER KEY",
    "api_call_logs.method TEXT NOT NULL",
    "api_call_logs.occurred_at DOUBLE NOT NULL",
    "api_call_logs.source TEXT NOT NULL",
    "api_call_logs.status_code INTEGER",
    "api_call_logs.url TEXT NOT NULL",
    "api_call_totals.compacted_total INTEGER NOT NULL DEFAULT 0",
    "api_call_totals.source TEXT KEY",
    "api_responses.body BLOB NOT NULL",
    "api_responses.etag TEXT",
    "api_responses.fetched_at DOUBLE NOT NULL",
    "api_responses.headers_json BLOB NOT NULL",
    "api_responses.key TEXT KEY",
    "api_responses.status_code INTEGER NOT NULL",
    "api_responses.url TEXT NOT NULL",
    "google_chat_slack_mappings.channel_id TEXT NOT NULL",
    "google_chat_slack_mappings.channel_name TEXT NOT NULL",
    "google_chat_slack_mappings.google_space_id TEXT NOT NULL KEY",
    "google_chat_slack_mappings.is_writable BOOLEAN NOT NULL DEFAULT 0",
    "google_chat_slack_mappings.payload BLOB NOT NULL",
    "google_chat_slack_mappings.unsafe_reason TEXT",
    "google_chat_slack_mappings.updated_at DOUBLE NOT NULL",
    "google_chat_slack_mappings.workspace_id TEXT NOT NULL KEY",
    "google_chat_slack_message_mappings.content_hash TEXT NOT NULL",
    "google_chat_slack_message_mappings.google_message_id TEXT NOT NULL KEY",
    "google_chat_slack_message_mappings.google_space_id TEXT NOT NULL",
    "google_chat_slack_message_mappings.google_thread_id TEXT NOT NULL",
    "google_chat_slack_message_mappings.payload BLOB NOT NULL",
    "google_chat_slack_message_mappings.slack_timestamp TEXT NOT NULL",
    "google_chat_slack_message_mappings.source_updated_at DOUBLE NOT NULL",
    "google_chat_slack_message_mappings.workspace_id TEXT NOT NULL KEY",
    "google_chat_slack_owed_threads.google_space_id TEXT NOT NULL KEY",
    "google_chat_slack_owed_threads.google_thread_id TEXT NOT NULL KEY",
    "google_chat_slack_owed_threads.owed_at DOUBLE NOT NULL",
    "google_chat_slack_pending_posts.attempted_at DOUBLE NOT NULL",
    "google_chat_slack_pending_posts.google_message_id TEXT NOT NULL KEY",
    "google_chat_slack_pending_posts.workspace_id TEXT NOT NULL KEY",
    "metadata.key TEXT KEY",
    "metadata.value TEXT NOT NULL",
    "notification_items.context_id TEXT NOT NULL DEFAULT ''",
    "notification_items.context_label TEXT NOT NULL DEFAULT ''",
    "notification_items.created_at DOUBLE NOT NULL",
    "notification_items.dismissed_at DOUBLE",
    "notification_items.id TEXT KEY",
    "notification_items.is_dismissed BOOLEAN NOT NULL DEFAULT 0",
    "notification_items.is_unread BOOLEAN NOT NULL DEFAULT 1",
    "notification_items.kind TEXT NOT NULL",
    "notification_items.payload BLOB NOT NULL",
    "notification_items.repository_full_name TEXT NOT NULL",
    "notification_items.source TEXT NOT NULL DEFAULT 'github'",
    "notification_items.subject_id TEXT NOT NULL",
    "notification_items.updated_at DOUBLE NOT NULL",
    "rate_limits.last_error TEXT",
    "rate_limits.payload BLOB NOT NULL",
    "rate_limits.remaining INTEGER",
    "rate_limits.reset_at DOUBLE",
    "rate_limits.resource TEXT KEY",
    "rate_limits.updated_at DOUBLE NOT NULL",
    "schema_migrations.identifier TEXT NOT NULL KEY",
    "index api_call_logs_source_time_idx on api_call_logs(source,occurred_at)",
    "index api_call_logs_time_idx on api_call_logs(occurred_at)",
    "index google_chat_slack_mappings_channel_name_idx on google_chat_slack_mappings(channel_name)",
    "index google_chat_slack_message_thread_idx on "
    "google_chat_slack_message_mappings(google_space_id,google_thread_id)",
    "index notification_items_repo_idx on notification_items(repository_full_name)",
    "index notification_items_shown_order_idx on notification_items(is_dismissed,updated_at)",
    "index notification_items_source_idx on notification_items(source,context_id)",
    "index notification_items_unread_idx on notification_items(is_unread,is_dismissed)",
};

// Returns the CREATE statement SQLite keeps for a table, where constraints can be seen that the
// column listing leaves out. An unknown name gives a null string, so a later contains check fails.
QString tableSQL(SQLiteDatabase& database, const QString& table)
{
    SQLiteStatement statement
        = database.prepare(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = ?"));
    statement.bind(1, table);
    return statement.step() ? statement.text(0) : QString();
}

// The tables an early version created in its first migration, before items had a source
// and a context; the caller adds what a later version had.
void createEarlyTables(SQLiteDatabase& database, const QString& extraItemColumns = {})
{
    // The extra columns go straight after the payload's definition, so a non-empty argument has to
    // begin with a comma. Without it the table has nine columns, the payload last.
    database.execute(QStringLiteral(
        "CREATE TABLE notification_items (id TEXT PRIMARY KEY, kind TEXT NOT NULL, repository_full_name TEXT "
        "NOT NULL, "
        "subject_id TEXT NOT NULL, is_unread BOOLEAN NOT NULL DEFAULT 1, is_dismissed BOOLEAN NOT NULL "
        "DEFAULT 0, "
        "created_at DOUBLE NOT NULL, updated_at DOUBLE NOT NULL, payload BLOB NOT NULL%1);"
        "CREATE INDEX notification_items_unread_idx ON notification_items (is_unread, is_dismissed);"
        "CREATE INDEX notification_items_repo_idx ON notification_items (repository_full_name);"
        "CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
        "CREATE TABLE rate_limits (resource TEXT PRIMARY KEY, remaining INTEGER, reset_at DOUBLE, last_error "
        "TEXT, "
        "updated_at DOUBLE NOT NULL, payload BLOB NOT NULL);"
        "CREATE TABLE api_responses (key TEXT PRIMARY KEY, url TEXT NOT NULL, etag TEXT, status_code INTEGER "
        "NOT NULL, "
        "headers_json BLOB NOT NULL, body BLOB NOT NULL, fetched_at DOUBLE NOT NULL);")
                         .arg(extraItemColumns));
}

// Marks the first count migrations as done without running them, so opening a store runs only the
// rest. The caller has to create what those migrations would have made. The names come from the
// current list, so a count stays right only while new migrations are not put among the first ones.
void recordMigrations(SQLiteDatabase& database, int count)
{
    database.execute(QStringLiteral("CREATE TABLE schema_migrations (identifier TEXT NOT NULL PRIMARY KEY)"));
    const QStringList identifiers = NotificationStoreSchema::migrationIdentifiers().mid(0, count);
    for (const QString& identifier : identifiers) {
        database.prepare(QStringLiteral("INSERT INTO schema_migrations (identifier) VALUES (?)"))
            .bind(1, identifier)
            .run();
    }
}

// The JSON has no source and no context, as fits a row from before those columns. The values are
// pasted in unescaped, so an id or repository with a quote or backslash would break it. For
// "octo/one" the subject becomes "octo/one#1".
QByteArray itemPayload(const QString& id, const QString& repository)
{
    return QStringLiteral(
        R"({"id":"%1","kind":"mention","repositoryFullName":"%2","title":"T","detail":"D",)"
        R"("subjectID":"%2#1","createdAt":1,"updatedAt":2,"isUnread":true,"isDismissed":false})")
        .arg(id, repository)
        .toUtf8();
}

// Leaves is_unread and is_dismissed to their defaults of 1 and 0, and writes the times 1 and 2;
// all four agree with what itemPayload puts in the JSON.
void insertEarlyItem(SQLiteDatabase& database, const QString& id, const QString& repository)
{
    database
        .prepare(QStringLiteral("INSERT INTO notification_items (id, kind, repository_full_name, subject_id, "
                                "created_at, updated_at, payload) VALUES (?, 'mention', ?, ?, 1, 2, ?)"))
        .bindAll(id, repository, repository + QStringLiteral("#1"), itemPayload(id, repository))
        .run();
}

// Items in the order they are first stored: some equally new, some dismissed.
QList<NotificationItem> itemsOfMixedAges()
{
    // An item is unread exactly when it is not dismissed, so the two flags never contradict each
    // other.
    const auto item = [](const char* id, double updatedAt, bool dismissed) {
        return NotificationItem::make(QString::fromLatin1(id), NotificationSource::github,
            NotificationKind::mention, std::nullopt, std::nullopt, QStringLiteral("octo/repo"),
            QStringLiteral("Title %1").arg(QLatin1StringView(id)), QStringLiteral("Mentioned you"),
            QStringLiteral("hubot"), QStringLiteral("octo/repo#1"),
            QUrl(QStringLiteral("https://example.com/1")), Timestamp::fromReferenceSeconds(1),
            Timestamp::fromReferenceSeconds(updatedAt), !dismissed, dismissed);
    };
    // Four items share the time 20, and their stored order e, a, b, g is deliberately not
    // alphabetical: a read that broke ties by id would put a before e and fail. By time the shown
    // items come out as c (30), then e, a, g (20), then f (10); with the dismissed ones, d (40)
    // leads and b falls between a and g.
    return {item("mention:e", 20, false), item("mention:c", 30, false), item("mention:a", 20, false),
        item("mention:d", 40, true), item("mention:b", 20, true), item("mention:f", 10, false),
        item("mention:g", 20, false)};
}

QStringList idsOf(const QList<NotificationItem>& items)
{
    QStringList ids;
    for (const NotificationItem& item : items) {
        ids.append(item.id);
    }
    return ids;
}

// The items as a query of the stored rows returns their payloads, in its order.
QList<NotificationItem> itemsReadBy(SQLiteDatabase& database, const QString& sql)
{
    // The query has to select the payload as its first column, because the items are rebuilt from
    // that JSON alone.
    SQLiteStatement statement = database.prepare(sql);
    QList<NotificationItem> items;
    while (statement.step()) {
        items.append(NotificationItem::fromJsonText(statement.blob(0)));
    }
    return items;
}

// Has to equal the identifier the schema registers. It is used both to make the migration look
// unapplied and to check that it ran.
const char* const shownOrderMigration = "add-shown-items-order-index";

// A store file as the version before the index of the shown order left it: the schema of every
// earlier migration, with `items` stored by that schema's store.
void writeStoreWithoutShownOrderIndex(const QString& path, const QList<NotificationItem>& items)
{
    // The store is a temporary, closed at the end of this statement, so the raw connection below
    // works on a finished file. Dropping the index and deleting its record belong together: with
    // the record left behind, the migrator would take the step as done and the index would stay
    // missing.
    SQLiteNotificationStore(path).upsertItems(items);
    SQLiteDatabase database = SQLiteDatabase::openFile(path);
    database.execute(QStringLiteral("DROP INDEX notification_items_shown_order_idx"));
    database.prepare(QStringLiteral("DELETE FROM schema_migrations WHERE identifier = ?"))
        .bind(1, QString::fromLatin1(shownOrderMigration))
        .run();
}

// Every statement that reads the items' payloads, as it finishes on any connection opened while
// it is installed: its text and how many sorts it made.
class ItemReadTrace {
public:
    // One finished statement; a count of 0 sorts means that SQLite delivered the rows without
    // sorting them.
    struct Read {
        QString sql;
        int sorts = 0;
    };

    // Registers install with SQLite for the whole process, so it runs for each connection opened
    // from here on; connections already open are not traced. The list is emptied first because it
    // is static and still holds what an earlier data row recorded. The cast is there because
    // SQLite's registration function takes a pointer without arguments, although it calls the
    // function with three.
    ItemReadTrace()
    {
        reads().clear();
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&install));
    }
    // Ends only the registration for new connections. A connection opened meanwhile keeps its
    // callback until it closes, and since the list is static, a late call still has somewhere to
    // write.
    ~ItemReadTrace() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&install)); }
    // A copy would withdraw the shared registration when it was destroyed, while the first object
    // still counted on it.
    ItemReadTrace(const ItemReadTrace&) = delete;
    ItemReadTrace& operator=(const ItemReadTrace&) = delete;

    // Static because the SQLite callbacks get no object to write to: the trace is installed with a
    // null context.
    static QList<Read>& reads()
    {
        static QList<Read> all;
        return all;
    }

private:
    // SQLite calls this while it opens a connection, and any result but SQLITE_OK would make that
    // opening fail.
    static int install(sqlite3* connection, const char**, const sqlite3_api_routines*)
    {
        sqlite3_trace_v2(connection, SQLITE_TRACE_PROFILE, &finished, nullptr);
        return SQLITE_OK;
    }

    // SQLite calls this when a statement finishes; for a profile event the third argument is the
    // prepared statement and the fourth, unused here, points to the running time.
    static int finished(unsigned, void*, void* statement, void*)
    {
        auto* compiled = static_cast<sqlite3_stmt*>(statement);
        const QString sql = QString::fromUtf8(sqlite3_sql(compiled));
        // The text is the SQL as it was prepared, with placeholders unfilled. Matching its start
        // leaves out writes and also the EXPLAIN form of the same query, so asking for a plan adds
        // no entry.
        if (sql.startsWith(QStringLiteral("SELECT payload FROM notification_items"))) {
            // The final 1 sets the counter back to zero after reading, so a prepared statement
            // that is run again reports only the sorts of its latest run.
            reads().append({sql, sqlite3_stmt_status(compiled, SQLITE_STMTSTATUS_SORT, 1)});
        }
        return 0;
    }
};

// Asks SQLite how it would run the query, without running it. Column 3 holds the readable
// description of each step, such as the index used or a temporary B-tree for sorting; the steps
// are joined so that one contains check covers the whole plan.
QString queryPlan(SQLiteDatabase& database, const QString& sql)
{
    SQLiteStatement plan = database.prepare(QStringLiteral("EXPLAIN QUERY PLAN ") + sql);
    QStringList steps;
    while (plan.step()) {
        steps.append(plan.text(3));
    }
    return steps.join(QStringLiteral("; "));
}

// The name has to be one that fromRawValue accepts, since its result is dereferenced without a
// check; the callers pass names starting with "ext-google-chat-". The workspace is fixed to T1,
// which is why lookups under T1 find these mappings.
GoogleChatSlackBridgeMapping mapping(const QString& space, const QString& channelID, const QString& name)
{
    return GoogleChatSlackBridgeMapping(space, channelID, *GoogleChatSlackChannelName::fromRawValue(name),
        QStringLiteral("T1"), true, std::nullopt, Timestamp::fromReferenceSeconds(10));
}

} // namespace

// The private slots are the tests, and Qt Test calls them in the order they are declared. One
// object serves them all, so the folder and the counter are shared while the database paths are
// not.
class StoreSchemaTests : public QObject {
    Q_OBJECT

private:
    // Removed with its content when the test object is destroyed, so the tests don't clean up
    // their files.
    QTemporaryDir m_directory;
    int m_counter = 0;

    // The first call gives "case-1/Cache.sqlite", the next "case-2/Cache.sqlite". The folder is
    // not created: a store makes its own, but a test that opens a raw database or writes a file
    // first has to call mkpath.
    QString freshPath()
    {
        return m_directory.filePath(QStringLiteral("case-%1/Cache.sqlite").arg(++m_counter));
    }

private slots:
    void applicationPathsFollowTheDataDirectory()
    {
        // The variable belongs to the whole process, so its value is kept here and put back at the
        // end for the tests that follow.
        const QByteArray previous = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_directory.filePath(QStringLiteral("xdg"))));
        const QString base = m_directory.filePath(QStringLiteral("xdg/Tarnwhistle"));
        QCOMPARE(ApplicationPaths::applicationSupportDirectory(), base);
        QCOMPARE(ApplicationPaths::cacheDatabaseURL(), base + QStringLiteral("/Cache.sqlite"));
        QCOMPARE(ApplicationPaths::debugAuthDirectory(), base + QStringLiteral("/DebugAuth"));
        qputenv("XDG_DATA_HOME", previous);
    }

    void ensureParentDirectoryMakesPrivateFolders()
    {
        // With PathKind::directory the path itself is the folder to make, including the missing
        // folders above it.
        const QString folder = m_directory.filePath(QStringLiteral("paths/a/b"));
        ApplicationPaths::ensureParentDirectory(folder, PathKind::directory);
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(permissions(folder), mode_t(0700));

        // Without a kind the path names a file: only the folder around it is made, and the file
        // must still not exist afterwards.
        const QString file = m_directory.filePath(QStringLiteral("paths/c/file.txt"));
        ApplicationPaths::ensureParentDirectory(file);
        QVERIFY(QFileInfo(QFileInfo(file).absolutePath()).isDir());
        QVERIFY(!QFileInfo::exists(file));

        // A folder that already exists with wider rights has to be narrowed again, not just
        // accepted because it is there.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        ApplicationPaths::ensureParentDirectory(folder, PathKind::directory);
        QCOMPARE(permissions(folder), mode_t(0700));

        // A null path and a relative one are refused, so no folder can appear in whatever
        // directory the program was started from.
        QVERIFY_THROWS_EXCEPTION(FileSystemError, ApplicationPaths::ensureParentDirectory(QString()));
        QVERIFY_THROWS_EXCEPTION(
            FileSystemError, ApplicationPaths::ensureParentDirectory(QStringLiteral("relative/x.sqlite")));
    }

    void newDatabaseHasTheWholeSchemaAndPrivateFiles()
    {
        const QString path = freshPath();
        // With the process mask cleared, the modes checked below come from the store's own code.
        // Under a mask of 077 a file would end up as 0600 even if nothing asked for it.
        const mode_t previous = ::umask(0);
        {
            SQLiteNotificationStore store(path);
            // The write makes sure that the -wal and -shm files exist. They have to be checked
            // inside this block, because SQLite normally removes both when the last connection
            // closes.
            store.recordAPICall(NotificationSource::github, QStringLiteral("GET"),
                QUrl(QStringLiteral("https://x")), 200, Timestamp::now());
            QCOMPARE(permissions(path), mode_t(0600));
            QVERIFY(QFile::exists(path + QStringLiteral("-wal")));
            QCOMPARE(permissions(path + QStringLiteral("-wal")), mode_t(0600));
            QCOMPARE(permissions(path + QStringLiteral("-shm")), mode_t(0600));
        }
        ::umask(previous);
        QCOMPARE(permissions(QFileInfo(path).absolutePath()), mode_t(0700));

        SQLiteDatabase database = SQLiteDatabase::openFile(path);
        QCOMPARE(schemaOf(database), expectedSchema);
        QCOMPARE(
            SQLiteMigrator::appliedIdentifiers(database), NotificationStoreSchema::migrationIdentifiers());
        // The column listing can't show these constraints, so they are looked up in the stored
        // CREATE text. The match is literal: a change of spacing in the migration's SQL fails here
        // as well.
        QVERIFY(tableSQL(database, QStringLiteral("google_chat_slack_mappings"))
                    .contains(QStringLiteral("channel_id TEXT NOT NULL UNIQUE")));
        QVERIFY(tableSQL(database, QStringLiteral("google_chat_slack_mappings"))
                    .contains(QStringLiteral("CHECK (channel_name GLOB 'ext-google-chat-*')")));
        QVERIFY(
            tableSQL(database, QStringLiteral("api_call_logs")).contains(QStringLiteral("AUTOINCREMENT")));
    }

    void existingLooseFileIsTightened()
    {
        const QString path = freshPath();
        // Creates the file and closes it again, so that the change of mode below hits a file no
        // connection has open.
        SQLiteNotificationStore(path).clearItems();
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
        SQLiteNotificationStore reopened(path);
        QCOMPARE(permissions(path), mode_t(0600));
    }

    void reopeningRunsNoMigrationAndChangesNothing()
    {
        const QString path = freshPath();
        {
            SQLiteNotificationStore store(path);
            store.saveCursor(PollCursor{Timestamp::fromReferenceSeconds(5), {}});
        }
        // SQLite raises schema_version with each change of the schema. An equal number after
        // reopening therefore shows that nothing was created, altered or dropped, not even
        // something put back afterwards, which comparing two schema descriptions could not tell.
        qint64 schemaVersion = 0;
        {
            SQLiteDatabase database = SQLiteDatabase::openFile(path);
            schemaVersion = database.prepare(QStringLiteral("PRAGMA schema_version")).scalarInt64();
        }
        {
            SQLiteNotificationStore store(path);
            QCOMPARE(
                store.loadCursor().lastSuccessfulPollAt, std::optional(Timestamp::fromReferenceSeconds(5)));
        }
        SQLiteDatabase database = SQLiteDatabase::openFile(path);
        QCOMPARE(database.prepare(QStringLiteral("PRAGMA schema_version")).scalarInt64(), schemaVersion);
        QCOMPARE(
            SQLiteMigrator::appliedIdentifiers(database), NotificationStoreSchema::migrationIdentifiers());
    }

    void migratesFromTheFirstSchema()
    {
        const QString path = freshPath();
        // SQLite creates a missing file but not a missing folder, and here the raw connection
        // comes before any store.
        QDir().mkpath(QFileInfo(path).absolutePath());
        {
            SQLiteDatabase database = SQLiteDatabase::openFile(path);
            createEarlyTables(database);
            // Only the first migration counts as done, so opening the store below has to run all
            // the later ones on a table that already holds rows.
            recordMigrations(database, 1);
            insertEarlyItem(database, QStringLiteral("mention:a"), QStringLiteral("octo/one"));
            insertEarlyItem(database, QStringLiteral("mention:b"), QStringLiteral("octo/two"));
        }
        {
            SQLiteNotificationStore store(path);
            const QList<NotificationItem> items = store.loadItems(true);
            QCOMPARE(items.size(), 2);
        }
        SQLiteDatabase database = SQLiteDatabase::openFile(path);
        QCOMPARE(schemaOf(database), expectedSchema);
        QCOMPARE(
            SQLiteMigrator::appliedIdentifiers(database), NotificationStoreSchema::migrationIdentifiers());
        // The added columns come last, after the payload.
        QCOMPARE(database.columnNames(QStringLiteral("notification_items")).mid(9),
            (QStringList{"source", "context_id", "context_label", "dismissed_at"}));
        // The old rows had no source or context: the source comes out as github, and both the
        // context id and its label as the repository's name, for example "octo/one" for mention:a.
        SQLiteStatement migrated = database.prepare(QStringLiteral(
            "SELECT id, source, context_id, context_label FROM notification_items ORDER BY id"));
        QStringList seen;
        while (migrated.step()) {
            seen.append(
                QStringList{migrated.text(0), migrated.text(1), migrated.text(2), migrated.text(3)}.join(
                    '|'));
        }
        QCOMPARE(
            seen, (QStringList{"mention:a|github|octo/one|octo/one", "mention:b|github|octo/two|octo/two"}));
    }

    // A store written before dismissals were kept apart held the dismissal time as a dismissed
    // item's time. It keeps it as both: a dismissed start failure stays away a day from it, and a
    // dismissed thread reopens on activity after it, as they did; items not dismissed have none.
    void olderStoreKeepsItsDismissalTimes()
    {
        const Timestamp now = Timestamp::fromUnixSeconds(1'800'000'000);
        // Both stores get this fixed clock, so the ages of the dismissals below don't depend on
        // when the test runs.
        testing::ManualClock clock(now);
        const QString path = freshPath();
        const auto item = [](const QString& id, NotificationKind kind, Timestamp at) {
            return NotificationItem::make(id, NotificationSource::github, kind, QStringLiteral("octo/app"),
                QStringLiteral("octo/app"), QStringLiteral("octo/app"), QStringLiteral("T"),
                QStringLiteral("D"), std::nullopt, QStringLiteral("1"), std::nullopt, at, at);
        };
        // The times are those of the last activity, each earlier than the item's dismissal. Only
        // the last item is never dismissed.
        const QList<NotificationItem> items{item(QStringLiteral("workflowStartFailed:recent"),
                                                NotificationKind::workflowStartFailed, now - 7200),
            item(QStringLiteral("workflowStartFailed:old"), NotificationKind::workflowStartFailed,
                now - 200'000),
            item(QStringLiteral("slackCustomerThread:quiet"), NotificationKind::slackCustomerThread,
                now - 600),
            item(QStringLiteral("mention:open"), NotificationKind::mention, now - 50)};
        // A day has 86,400 seconds. The recent start failure was dismissed 3,600 seconds ago and
        // is still within it; the old one, at 90,000 seconds, is past it. The thread was dismissed
        // 60 seconds ago, after its last activity 600 seconds ago.
        const QHash<QString, Timestamp> dismissals{
            {items.at(0).id, now - 3600}, {items.at(1).id, now - 90'000}, {items.at(2).id, now - 60}};
        // The file is first written with the current schema and then taken back to the older form,
        // which saves spelling out the old tables.
        SQLiteNotificationStore(path, clock).upsertItems(items);
        {
            // What the older version held: no column of its own, the dismissal as the item's time.
            SQLiteDatabase database = SQLiteDatabase::openFile(path);
            // The column and the migration's record have to go together, or the next store would
            // not run the step that brings the column back.
            database.execute(QStringLiteral("ALTER TABLE notification_items DROP COLUMN dismissed_at"));
            database.execute(
                QStringLiteral("DELETE FROM schema_migrations WHERE identifier = 'add-item-dismissal-time'"));
            // Works on copies, so the list keeps the activity times that are stored again further
            // down.
            for (NotificationItem dismissed : items.mid(0, 3)) {
                dismissed.isDismissed = true;
                dismissed.isUnread = false;
                dismissed.updatedAt = dismissals.value(dismissed.id);
                // The columns and the payload are both rewritten, so that the row's flags and time
                // agree with its JSON.
                database
                    .prepare(QStringLiteral("UPDATE notification_items SET is_unread = 0, is_dismissed = 1, "
                                            "updated_at = ?, payload = ? WHERE id = ?"))
                    .bindAll(
                        dismissed.updatedAt.unixSeconds(), serializeJson(dismissed.toJson()), dismissed.id)
                    .run();
            }
        }
        SQLiteNotificationStore store(path, clock);
        {
            SQLiteDatabase database = SQLiteDatabase::openFile(path);
            SQLiteStatement rows = database.prepare(
                QStringLiteral("SELECT id, dismissed_at FROM notification_items ORDER BY id"));
            // The optional keeps a missing dismissal time apart from a time of 0.
            QHash<QString, std::optional<double>> kept;
            while (rows.step()) {
                kept.insert(rows.text(0), rows.isNull(1) ? std::nullopt : std::optional(rows.real(1)));
            }
            QCOMPARE(kept.size(), 4);
            // For the three dismissed items the new column has to hold the time that had been
            // written over updated_at; the open item must have NULL there, not a made-up time.
            for (const NotificationItem& stored : items) {
                const auto dismissal = dismissals.constFind(stored.id);
                QCOMPARE(kept.value(stored.id),
                    dismissal == dismissals.cend() ? std::nullopt : std::optional(dismissal->unixSeconds()));
            }
        }
        // Stores the items again with their original activity times. The old start failure returns
        // because its dismissal is more than a day back, while the recent one stays away; the
        // thread stays away too, since its activity at 600 seconds ago is older than its dismissal
        // at 60.
        store.upsertItems(items);
        QStringList shown;
        for (const NotificationItem& loaded : store.loadItems(false)) {
            shown.append(loaded.id);
        }
        // Sorted because only which items are shown matters here, not their order.
        shown.sort();
        QCOMPARE(shown, (QStringList{"mention:open", "workflowStartFailed:old"}));
    }

    // An older store gains the index on its first open and reads the same items in the same
    // order: newest first, equally new ones in the order they were first stored.
    void olderStoreGainsTheShownOrderIndexAndReadsTheSameItems()
    {
        const QString path = freshPath();
        writeStoreWithoutShownOrderIndex(path, itemsOfMixedAges());
        QList<NotificationItem> shownBefore;
        QList<NotificationItem> allBefore;
        {
            SQLiteDatabase database = SQLiteDatabase::openFile(path);
            // The older file must differ from the current schema by this one line alone, which
            // also checks the helper that wrote it.
            QStringList olderSchema = expectedSchema;
            olderSchema.removeAll(QStringLiteral(
                "index notification_items_shown_order_idx on notification_items(is_dismissed,updated_at)"));
            QCOMPARE(schemaOf(database), olderSchema);
            // What the older version read.
            shownBefore = itemsReadBy(database,
                QStringLiteral("SELECT payload FROM notification_items WHERE is_dismissed = 0 ORDER BY "
                               "updated_at DESC"));
            allBefore = itemsReadBy(
                database, QStringLiteral("SELECT payload FROM notification_items ORDER BY updated_at DESC"));
        }
        // Spelled out so that the comparison after the migration doesn't rest on a result that was
        // wrong from the start. The ties matter most: an ascending index read backwards would give
        // equally new rows as g, a, e instead of e, a, g.
        QCOMPARE(idsOf(shownBefore),
            (QStringList{"mention:c", "mention:e", "mention:a", "mention:g", "mention:f"}));
        QCOMPARE(idsOf(allBefore),
            (QStringList{
                "mention:d", "mention:c", "mention:e", "mention:a", "mention:b", "mention:g", "mention:f"}));

        // The first pass migrates the file and the second opens it already migrated; both have to
        // read the same.
        for (int open = 0; open < 2; ++open) {
            SQLiteNotificationStore store(path);
            QCOMPARE(store.loadItems(false), shownBefore);
            QCOMPARE(store.loadItems(true), allBefore);
        }
        SQLiteDatabase database = SQLiteDatabase::openFile(path);
        QCOMPARE(schemaOf(database), expectedSchema);
        // Applied last, after the migrations that came later in the list.
        QStringList applied = SQLiteMigrator::appliedIdentifiers(database);
        QCOMPARE(applied.last(), QString::fromLatin1(shownOrderMigration));
        QStringList identifiers = NotificationStoreSchema::migrationIdentifiers();
        // Here the order of application differs from the order of the list, so both are sorted and
        // compared only for having the same members.
        applied.sort();
        identifiers.sort();
        QCOMPARE(applied, identifiers);
    }

    // Both rows go through the same checks, because an index built over existing rows has to serve
    // the read just as well as one filled by inserts.
    void shownItemsAreReadInTheIndexOrderWithoutSorting_data()
    {
        QTest::addColumn<bool>("olderFile");
        QTest::newRow("new store") << false;
        QTest::newRow("older store, migrated") << true;
    }

    // The inbox's read walks the index; only the read of every item, dismissed ones included,
    // still sorts.
    void shownItemsAreReadInTheIndexOrderWithoutSorting()
    {
        QFETCH(bool, olderFile);
        const QString path = freshPath();
        if (olderFile) {
            writeStoreWithoutShownOrderIndex(path, itemsOfMixedAges());
        } else {
            // This store is gone before the trace below is installed, so none of its statements
            // are recorded.
            SQLiteNotificationStore(path).upsertItems(itemsOfMixedAges());
        }
        // Has to come before the store, since only connections opened after it are traced.
        ItemReadTrace trace;
        SQLiteNotificationStore store(path);
        QCOMPARE(idsOf(store.loadItems(false)),
            (QStringList{"mention:c", "mention:e", "mention:a", "mention:g", "mention:f"}));
        QCOMPARE(idsOf(store.loadItems(true)),
            (QStringList{
                "mention:d", "mention:c", "mention:e", "mention:a", "mention:b", "mention:g", "mention:f"}));
        // A copy taken now, so the further reads at the end of the test, which add to the shared
        // list, don't change it. The entries follow the calls: index 0 is the read of shown items,
        // index 1 the read of all. The size check below guards both accesses.
        const QList<ItemReadTrace::Read> reads = ItemReadTrace::reads();
        QCOMPARE(reads.size(), 2);

        SQLiteDatabase database = SQLiteDatabase::openFile(path);
        const QString shownPlan = queryPlan(database, reads[0].sql);
        // Makes sure the plan examined is that of the read of shown items and not of some other
        // query.
        QVERIFY2(reads[0].sql.contains(QStringLiteral("is_dismissed = 0")), qPrintable(reads[0].sql));
        QVERIFY2(shownPlan.contains(QStringLiteral("USING INDEX notification_items_shown_order_idx")),
            qPrintable(shownPlan));
        QVERIFY2(!shownPlan.contains(QStringLiteral("TEMP B-TREE")), qPrintable(shownPlan));
        // The plan says what SQLite intends to do on this second connection; the counter says what
        // happened when the store itself ran the query.
        QCOMPARE(reads[0].sorts, 0);
        // The counter does see a sort where there is one.
        QVERIFY2(queryPlan(database, reads[1].sql).contains(QStringLiteral("TEMP B-TREE FOR ORDER BY")),
            qPrintable(reads[1].sql));
        QCOMPARE(reads[1].sorts, 1);

        // Equally new items stay in the order they were first stored, also when one of them
        // changes and comes back to the same time.
        store.markRead(QStringLiteral("mention:e"));
        // The dismissal time equals the item's own time of 20, so mention:a leaves the shown list
        // but keeps its place among the equally new items in the full one. Reading mention:e must
        // not move it either.
        store.dismiss(QStringLiteral("mention:a"), Timestamp::fromReferenceSeconds(20));
        QCOMPARE(
            idsOf(store.loadItems(false)), (QStringList{"mention:c", "mention:e", "mention:g", "mention:f"}));
        QCOMPARE(idsOf(store.loadItems(true)),
            (QStringList{
                "mention:d", "mention:c", "mention:e", "mention:a", "mention:b", "mention:g", "mention:f"}));
    }

    void backFillsOnlyTheMissingContextLabel()
    {
        const QString path = freshPath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        {
            SQLiteDatabase database = SQLiteDatabase::openFile(path);
            // The table already has a source and a context id but no label, although only the
            // first migration is recorded below. The later migrations therefore meet two columns
            // that are already there and have to add just the rest.
            createEarlyTables(database,
                QStringLiteral(", source TEXT NOT NULL DEFAULT 'github', "
                               "context_id TEXT NOT NULL DEFAULT ''"));
            recordMigrations(database, 1);
            // The context id differs from the repository's name, so the test can tell a kept id
            // from one filled in again.
            database.execute(QStringLiteral("INSERT INTO notification_items (id, source, kind, context_id, "
                                            "repository_full_name, subject_id, "
                                            "created_at, updated_at, payload) VALUES ('slackMention:x', "
                                            "'slack', 'slackMention', 'T1:C1', "
                                            "'acme', 'x', 1, 2, x'7b7d')"));
        }
        SQLiteNotificationStore store(path);
        SQLiteDatabase database = SQLiteDatabase::openFile(path);
        SQLiteStatement row = database.prepare(
            QStringLiteral("SELECT source, context_id, context_label FROM notification_items"));
        QVERIFY(row.step());
        QCOMPARE(row.text(0), QStringLiteral("slack"));
        // A value already present has to survive. Filling all context columns from the repository,
        // as happens for rows that have none, would turn "T1:C1" into "acme".
        QCOMPARE(row.text(1), QStringLiteral("T1:C1"));
        QCOMPARE(row.text(2), QStringLiteral("acme"));
    }

    // The first mirror tables: channels of another prefix are dropped, and the outbox; the channels
    // kept, and the posts made into them, belong to the workspace of their channel, and a post whose
    // space has no channel left goes.
    void rebuildKeepsOnlyMirrorChannelsPerWorkspaceAndDropsTheOutbox()
    {
        const QString path = freshPath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        const QByteArray kept = serializeJson(mapping(
            QStringLiteral("spaces/keep"), QStringLiteral("C1"), QStringLiteral("ext-google-chat-keep"))
                                                  .toJson());
        {
            SQLiteDatabase database = SQLiteDatabase::openFile(path);
            createEarlyTables(database,
                QStringLiteral(", source TEXT NOT NULL DEFAULT 'github', context_id TEXT NOT "
                               "NULL DEFAULT '', context_label TEXT NOT NULL DEFAULT ''"));
            // Neither table has the workspace in its key yet: a space can have only one channel,
            // and the posts have no workspace column at all, so the migration has to find it
            // through the channel of their space.
            database.execute(QStringLiteral(
                "CREATE TABLE api_call_logs (id INTEGER PRIMARY KEY AUTOINCREMENT, source TEXT NOT NULL, "
                "method TEXT NOT NULL, url TEXT NOT NULL, status_code INTEGER, occurred_at DOUBLE NOT NULL);"
                "CREATE INDEX api_call_logs_source_time_idx ON api_call_logs (source, occurred_at);"
                "CREATE INDEX api_call_logs_time_idx ON api_call_logs (occurred_at);"
                "CREATE INDEX notification_items_source_idx ON notification_items (source, context_id);"
                "CREATE TABLE api_call_totals (source TEXT PRIMARY KEY, compacted_total INTEGER NOT NULL "
                "DEFAULT 0);"
                // The mirror's first channels had another prefix.
                "CREATE TABLE google_chat_slack_mappings (google_space_id TEXT PRIMARY KEY, channel_id TEXT "
                "NOT NULL "
                "UNIQUE, channel_name TEXT NOT NULL, workspace_id TEXT NOT NULL, is_writable BOOLEAN NOT "
                "NULL "
                "DEFAULT 0, unsafe_reason TEXT, updated_at DOUBLE NOT NULL, payload BLOB NOT NULL);"
                "CREATE INDEX google_chat_slack_mappings_channel_name_idx ON google_chat_slack_mappings "
                "(channel_name);"
                "CREATE TABLE google_chat_slack_message_mappings (google_message_id TEXT PRIMARY KEY, "
                "google_space_id "
                "TEXT NOT NULL, google_thread_id TEXT NOT NULL, slack_timestamp TEXT NOT NULL, content_hash "
                "TEXT NOT "
                "NULL, source_updated_at DOUBLE NOT NULL, payload BLOB NOT NULL);"
                "CREATE INDEX google_chat_slack_message_thread_idx ON google_chat_slack_message_mappings "
                "(google_space_id, google_thread_id);"
                "CREATE TABLE google_chat_slack_outbox (id INTEGER PRIMARY KEY, body TEXT);"
                "INSERT INTO google_chat_slack_mappings VALUES ('spaces/old', 'C2', 'gchat-old', 'T1', 1, "
                "NULL, 1, "
                "x'7b7d');"));
            // One post for each space, alike but for the ids, so only the fate of its channel
            // decides whether a post stays. The INSERT names no columns, so its values have to
            // follow the order in the CREATE TABLE above.
            for (const QString& space : {QStringLiteral("keep"), QStringLiteral("old")}) {
                const QByteArray posted = serializeJson(
                    GoogleChatSlackMessageMapping{QStringLiteral("spaces/%1/messages/m").arg(space),
                        QStringLiteral("spaces/") + space, QStringLiteral("spaces/%1/threads/t").arg(space),
                        QStringLiteral("1.1"), QStringLiteral("hash"), Timestamp::fromReferenceSeconds(10)}
                        .toJson());
                database
                    .prepare(QStringLiteral("INSERT INTO google_chat_slack_message_mappings VALUES (?, ?, ?, "
                                            "'1.1', 'hash', 10, ?)"))
                    .bindAll(QStringLiteral("spaces/%1/messages/m").arg(space),
                        QStringLiteral("spaces/") + space, QStringLiteral("spaces/%1/threads/t").arg(space),
                        posted)
                    .run();
            }
            database
                .prepare(QStringLiteral("INSERT INTO google_chat_slack_mappings VALUES ('spaces/keep', 'C1', "
                                        "'ext-google-chat-keep', 'T1', 1, NULL, 1, ?)"))
                .bind(1, kept)
                .run();
            // Five migrations count as done, matching the tables made by hand above; the rebuild
            // is among those left to run.
            recordMigrations(database, 5);
        }
        SQLiteNotificationStore store(path);
        // The channel row said T1, so the mapping is found under T1 and not under T2. The post had
        // no workspace of its own and is found under T1 because it took over that of its space's
        // channel.
        QVERIFY(store.bridgeMapping(QStringLiteral("spaces/keep"), QStringLiteral("T1")).has_value());
        QCOMPARE(store.bridgeMapping(QStringLiteral("spaces/keep"), QStringLiteral("T2")), std::nullopt);
        QVERIFY(store.bridgeMessageMapping(QStringLiteral("spaces/keep/messages/m"), QStringLiteral("T1")));
        // "gchat-old" lacks the prefix "ext-google-chat-", so its mapping goes, and with it the
        // post, which has no channel left to take a workspace from.
        QCOMPARE(store.bridgeMessageMapping(QStringLiteral("spaces/old/messages/m"), QStringLiteral("T1")),
            std::nullopt);
        QCOMPARE(store.bridgeMapping(QStringLiteral("spaces/old"), QStringLiteral("T1")), std::nullopt);
        // The dropped space and its channel can be mapped again.
        store.saveBridgeMapping(mapping(
            QStringLiteral("spaces/old"), QStringLiteral("C2"), QStringLiteral("ext-google-chat-old")));
        QVERIFY(store.bridgeMapping(QStringLiteral("spaces/old"), QStringLiteral("T1")).has_value());

        SQLiteDatabase database = SQLiteDatabase::openFile(path);
        QCOMPARE(schemaOf(database), expectedSchema);
        QVERIFY(!database.tableExists(QStringLiteral("google_chat_slack_outbox")));
    }

    // A value past 4 GiB must be refused whole, not have its length cut to 32 bits and its
    // first few bytes kept. The bytes are never written, so the large
    // buffer costs no memory.
    void oversizedValuesAreRefusedNotTruncated()
    {
        // The size is 2 to the power of 32 plus 5, so a length cut to 32 bits would be 5 and the
        // insert would quietly succeed with five bytes. The shift needs a qsizetype of 64 bits.
        const qsizetype size = (qsizetype(1) << 32) + 5;
        SQLiteDatabase database = SQLiteDatabase::openInMemory();
        database.execute(QStringLiteral("CREATE TABLE t (value)"));
        QByteArray blob(size, Qt::Uninitialized);
        // Either bind or step may throw; what counts is that no row has been stored, as the next
        // line checks.
        QVERIFY_THROWS_EXCEPTION(
            SQLiteError, database.prepare(QStringLiteral("INSERT INTO t VALUES (?)")).bind(1, blob).step());
        QCOMPARE(database.prepare(QStringLiteral("SELECT count(*) FROM t")).scalarInt64(), qint64(0));
    }

    void migrationFailureKeepsEarlierStepsAndResumes()
    {
        SQLiteDatabase database = SQLiteDatabase::openInMemory();
        // The second migration captures this by reference, so the same migrator can fail once and
        // then succeed.
        bool secondFails = true;
        SQLiteMigrator migrator;
        migrator.registerMigration(QStringLiteral("one"),
            [](SQLiteDatabase& db) { db.execute(QStringLiteral("CREATE TABLE one (x)")); });
        // Creates its table before it fails, so there is something to undo. Without the rollback
        // the table would remain, and the second attempt would stop at CREATE TABLE.
        migrator.registerMigration(QStringLiteral("two"), [&](SQLiteDatabase& db) {
            db.execute(QStringLiteral("CREATE TABLE two (x)"));
            if (secondFails) {
                db.execute(QStringLiteral("INSERT INTO missing VALUES (1)"));
            }
        });
        migrator.registerMigration(QStringLiteral("three"),
            [](SQLiteDatabase& db) { db.execute(QStringLiteral("CREATE TABLE three (x)")); });
        QVERIFY_THROWS_EXCEPTION(SQLiteError, migrator.migrate(database));
        // The first step stays recorded and the failed one is not. The third is missing too: the
        // migrator stops at a failure and does not go on to steps that may build on it.
        QCOMPARE(SQLiteMigrator::appliedIdentifiers(database), QStringList{QStringLiteral("one")});
        QVERIFY(database.tableExists(QStringLiteral("one")));
        QVERIFY(!database.tableExists(QStringLiteral("two")));
        secondFails = false;
        // Runs the same list again. The first step must be skipped, since creating its table twice
        // would be an error; the other two then follow in order.
        migrator.migrate(database);
        QCOMPARE(SQLiteMigrator::appliedIdentifiers(database), (QStringList{"one", "two", "three"}));
    }

    // Two in-memory stores open at the same time must not share one database: the cursor saved in
    // the first leaves the second with the default one.
    void inMemoryStoresAreIndependent()
    {
        auto first = SQLiteNotificationStore::inMemory();
        auto second = SQLiteNotificationStore::inMemory();
        first->saveCursor(PollCursor{Timestamp::fromReferenceSeconds(1), {}});
        QCOMPARE(second->loadCursor(), PollCursor());
        QCOMPARE(first->loadCursor().lastSuccessfulPollAt, std::optional(Timestamp::fromReferenceSeconds(1)));
    }

    // Something that is not a sound database is refused with a clear error and not changed:
    // the application then runs on an in-memory store and the file stays for the user.
    void unusableFilesAreRefusedAndLeftAlone_data()
    {
        QTest::addColumn<QString>("kind");
        // A part of SQLite's own reason, looked for within the longer text of the error.
        QTest::addColumn<QString>("message");
        QTest::newRow("random bytes") << "random"
                                      << "file is not a database";
        QTest::newRow("truncated database") << "truncated"
                                            << "malformed";
        QTest::newRow("text file") << "text"
                                   << "file is not a database";
    }
    void unusableFilesAreRefusedAndLeftAlone()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        const QString path = freshPath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (kind == QStringLiteral("random")) {
            QByteArray bytes(64 * 1024, Qt::Uninitialized);
            // The fixed seed gives the same bytes on each run, so a failure can be repeated.
            QRandomGenerator generator(42);
            for (char& byte : bytes) {
                byte = static_cast<char>(generator.bounded(256));
            }
            writeFile(path, bytes);
        } else if (kind == QStringLiteral("truncated")) {
            {
                // The titles alone come to 400 times 200, or 80,000 characters, which puts the
                // file well above the 40,000 bytes checked below. The block closes the store
                // first, so that its rows are in the main file and not still in the -wal file.
                SQLiteNotificationStore store(path);
                QList<NotificationItem> items;
                for (int i = 0; i < 400; ++i) {
                    items.append(NotificationItem::make(QStringLiteral("mention:%1").arg(i),
                        NotificationSource::github, NotificationKind::mention, {}, {}, QStringLiteral("o/r"),
                        QString(200, QLatin1Char('t')), QStringLiteral("d"), {}, QStringLiteral("o/r#1"), {},
                        Timestamp()));
                }
                store.upsertItems(items);
            }
            const QByteArray whole = readFile(path);
            QVERIFY(whole.size() > 40'000);
            // The first half keeps SQLite's header, so the file still looks like a database. It is
            // refused as malformed and not, as in the other two cases, for not being a database.
            writeFile(path, whole.left(whole.size() / 2));
        } else {
            writeFile(path, "Just some notes, not a database.\n");
        }
        // A store narrows a usable file to 0600 when it opens it. Starting from 0644 shows whether
        // a refused file had its mode changed as well.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
        const QByteArray before = readFile(path);
        // Written as try and catch because the error's text is checked too. QFAIL leaves the test,
        // so a store that opens can't slip through to the checks below.
        try {
            SQLiteNotificationStore store(path);
            QFAIL("the file should have been refused");
        } catch (const SQLiteError& error) {
            QVERIFY2(
                error.errorDescription().startsWith(QStringLiteral("Could not open the database ") + path),
                qPrintable(error.errorDescription()));
            QVERIFY2(error.errorDescription().contains(message), qPrintable(error.errorDescription()));
        }
        QCOMPARE(readFile(path), before);
        QCOMPARE(permissions(path), mode_t(0644));
        // Only the file itself may be there; a leftover -wal, -shm or journal file beside it would
        // show up in this list.
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("Cache.sqlite")});
    }

    void folderInPlaceOfTheFileIsRefused()
    {
        const QString path = freshPath();
        // Makes a folder with the very name the database file should have.
        QDir().mkpath(path);
        try {
            SQLiteNotificationStore store(path);
            QFAIL("the folder should have been refused");
        } catch (const FileSystemError& error) {
            QVERIFY2(error.errorDescription().contains(QStringLiteral("something other than a file")),
                qPrintable(error.errorDescription()));
        }
        QVERIFY(QFileInfo(path).isDir());
    }

    void unreachableFolderIsRefused()
    {
        // An ordinary file stands where the folder should be, so the folder can't be created by
        // any user. Taking away permissions instead would not stop a test run as root.
        const QString blocker = m_directory.filePath(QStringLiteral("blocker"));
        writeFile(blocker, "x");
        QVERIFY_THROWS_EXCEPTION(
            FileSystemError, SQLiteNotificationStore(blocker + QStringLiteral("/Cache.sqlite")));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc include has to follow
// because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(StoreSchemaTests)
#include "tst_store_schema.moc"
