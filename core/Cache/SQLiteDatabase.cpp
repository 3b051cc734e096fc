/*
 * Opens SQLite connections and runs SQL on them, turning failed opens, executions and compilations
 * into SQLiteError. Both ways of opening go through one helper, which sets up error codes and lock
 * waiting before anyone sees the connection. Prepared statements come from the shared connection's
 * cache or are compiled anew, and each shares ownership of that connection. After a move the
 * source holds no connection, and running or preparing SQL on it throws.
 */
#include "SQLiteDatabase.h"

#include "SQLiteConnection.h"
#include "SQLiteError.h"

#include <sqlite3.h>

#include <utility>

namespace tarnwhistle {

namespace {

// How long a statement waits for another process's lock before failing with SQLITE_BUSY.
constexpr int busyTimeoutMilliseconds = 5000;

} // namespace

SQLiteDatabase::SQLiteDatabase(sqlite3* connection)
{
    try {
        m_connection = std::make_shared<SQLiteConnection>(connection);
    } catch (...) {
        // No destructor runs for an object whose constructor threw, so the handle must be closed
        // here.
        sqlite3_close_v2(connection);
        throw;
    }
}

SQLiteDatabase SQLiteDatabase::open(const QString& name, int flags, const QString& context)
{
    sqlite3* connection = nullptr;
    const int result = sqlite3_open_v2(name.toUtf8().constData(), &connection, flags, nullptr);
    if (result != SQLITE_OK) {
        // The message belongs to the connection, so it is copied before the close. The handle is
        // null when SQLite could not allocate it; both calls accept that.
        SQLiteError error = SQLiteError::fromConnection(connection, result, context);
        sqlite3_close_v2(connection);
        throw error;
    }
    // Owned from here on, so the handle is closed on every later exit.
    SQLiteDatabase database(connection);
    sqlite3_extended_result_codes(connection, 1);
    sqlite3_busy_timeout(connection, busyTimeoutMilliseconds);
    return database;
}

SQLiteDatabase SQLiteDatabase::openFile(const QString& path)
{
    const QString context = QStringLiteral("Could not open the database %1").arg(path);
    SQLiteDatabase database
        = open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, context);
    // SQLite quietly falls back to read-only when the file cannot be written; every later
    // write would then fail, so refuse the file now with a clear reason.
    if (sqlite3_db_readonly(database.handle(), "main") == 1) {
        throw SQLiteError(SQLITE_READONLY, QStringLiteral("the file can only be read"), context);
    }
    return database;
}

SQLiteDatabase SQLiteDatabase::openInMemory()
{
    return open(QStringLiteral(":memory:"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
        QStringLiteral("Could not open an in-memory database"));
}

SQLiteDatabase::~SQLiteDatabase() = default;
SQLiteDatabase::SQLiteDatabase(SQLiteDatabase&& other) noexcept = default;
SQLiteDatabase& SQLiteDatabase::operator=(SQLiteDatabase&& other) noexcept = default;

sqlite3* SQLiteDatabase::handle() const
{
    return m_connection ? m_connection->handle() : nullptr;
}

sqlite3* SQLiteDatabase::openHandle() const
{
    if (!m_connection) {
        throw SQLiteError(SQLITE_MISUSE, QStringLiteral("the connection was closed"));
    }
    return m_connection->handle();
}

void SQLiteDatabase::execute(const QString& sql)
{
    sqlite3* connection = openHandle();
    // Statements run in turn up to the first failure; without an enclosing transaction, those
    // before it stay in effect.
    const int result = sqlite3_exec(connection, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) {
        throw SQLiteError::fromConnection(connection, result);
    }
}

SQLiteStatement SQLiteDatabase::prepare(const QString& sql)
{
    sqlite3* connection = openHandle();
    if (sqlite3_stmt* idle = m_connection->takeIdle(sql)) {
        return SQLiteStatement(m_connection, idle, sql);
    }
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* statement = nullptr;
    // The length counts the terminating zero, which spares SQLite a copy: "SELECT 1" passes 9.
    // Only the first statement in the text is compiled.
    const int result = sqlite3_prepare_v2(
        connection, utf8.constData(), static_cast<int>(utf8.size()) + 1, &statement, nullptr);
    if (result != SQLITE_OK) {
        sqlite3_finalize(statement);
        throw SQLiteError::fromConnection(connection, result);
    }
    return SQLiteStatement(m_connection, statement, sql);
}

void SQLiteDatabase::clearStatementCache()
{
    if (m_connection) {
        m_connection->clearIdle();
    }
}

qint64 SQLiteDatabase::lastInsertRowID() const
{
    return sqlite3_last_insert_rowid(openHandle());
}

bool SQLiteDatabase::tableExists(const QString& table)
{
    // The comparison is case-sensitive, unlike SQLite's own table names: "Items" does not find a
    // table created as "items". Views do not count.
    SQLiteStatement statement
        = prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"));
    statement.bind(1, table);
    return statement.step();
}

QStringList SQLiteDatabase::columnNames(const QString& table)
{
    SQLiteStatement statement = prepare(QStringLiteral("SELECT name FROM pragma_table_info(?) ORDER BY cid"));
    statement.bind(1, table);
    QStringList names;
    while (statement.step()) {
        names.append(statement.text(0));
    }
    return names;
}

} // namespace tarnwhistle
