#include "SQLiteNotificationStore.h"

#include "Cache/NotificationStoreSchema.h"
#include "Cache/SQLiteError.h"
#include "Cache/SQLiteMigrator.h"
#include "Cache/SQLiteTransaction.h"
#include "Cache/StoredForm.h"
#include "Support/ApplicationPaths.h"
#include "Support/FileSystemError.h"
#include "Support/PrivateFile.h"

#include <QFileInfo>

#include <sqlite3.h>
#include <sys/stat.h>

namespace tarnwhistle {

using namespace storedform;

namespace {

constexpr mode_t databaseFileMode = 0600;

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
