/*
 * Wraps a prepared SQLite statement, turning failed binds and steps into SQLiteError and handing
 * the statement back to its connection at the end. The expected round is to bind, step, read
 * columns while step has returned true, and reset before binding again. Moving takes the owner and
 * both raw handles together, so a moved-from statement holds nothing to release.
 */
#include "SQLiteStatement.h"

#include "SQLiteConnection.h"
#include "SQLiteError.h"

#include <sqlite3.h>

#include <utility>

namespace tarnwhistle {

namespace {

// Accepts SQLITE_OK alone, which suits the bind calls; step reports success with other codes and
// does its own check.
void check(sqlite3* connection, int result)
{
    if (result != SQLITE_OK) {
        throw SQLiteError::fromConnection(connection, result);
    }
}

} // namespace

// The handle is read from m_owner because owner has already been moved from. This relies on
// m_owner being declared before m_connection.
SQLiteStatement::SQLiteStatement(
    std::shared_ptr<SQLiteConnection> owner, sqlite3_stmt* statement, QString sql)
    : m_owner(std::move(owner))
    , m_connection(m_owner->handle())
    , m_statement(statement)
    , m_sql(std::move(sql))
{
}

SQLiteStatement::~SQLiteStatement()
{
    release();
}

SQLiteStatement::SQLiteStatement(SQLiteStatement&& other) noexcept
    : m_owner(std::move(other.m_owner))
    , m_connection(std::exchange(other.m_connection, nullptr))
    , m_statement(std::exchange(other.m_statement, nullptr))
    , m_sql(std::move(other.m_sql))
{
}

SQLiteStatement& SQLiteStatement::operator=(SQLiteStatement&& other) noexcept
{
    // Without this test a self-move would release the very statement it is meant to keep.
    if (this != &other) {
        release();
        m_owner = std::move(other.m_owner);
        m_connection = std::exchange(other.m_connection, nullptr);
        m_statement = std::exchange(other.m_statement, nullptr);
        m_sql = std::move(other.m_sql);
    }
    return *this;
}

void SQLiteStatement::release() noexcept
{
    if (m_statement != nullptr) {
        // Needs m_owner and the old m_sql, so a move assignment must release before replacing
        // either. Nulling the member keeps a later release from returning the statement twice.
        m_owner->recycle(m_sql, std::exchange(m_statement, nullptr));
    }
    // The connection closes here when this was the last thing holding it.
    m_owner.reset();
    m_connection = nullptr;
}

SQLiteStatement& SQLiteStatement::bind(int index, qint64 value)
{
    check(m_connection, sqlite3_bind_int64(m_statement, index, value));
    return *this;
}

SQLiteStatement& SQLiteStatement::bind(int index, double value)
{
    check(m_connection, sqlite3_bind_double(m_statement, index, value));
    return *this;
}

SQLiteStatement& SQLiteStatement::bind(int index, const QString& value)
{
    const QByteArray utf8 = value.toUtf8();
    // The size counts UTF-8 bytes, not QString units: "é" is one unit but two bytes.
    // SQLITE_TRANSIENT makes SQLite copy them, as utf8 dies on return.
    check(m_connection,
        sqlite3_bind_text64(m_statement, index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
            SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

SQLiteStatement& SQLiteStatement::bind(int index, const QByteArray& value)
{
    if (value.isEmpty()) {
        // SQLite binds a null data pointer as NULL, so an empty array takes this route.
        check(m_connection, sqlite3_bind_zeroblob(m_statement, index, 0));
        return *this;
    }
    check(m_connection,
        sqlite3_bind_blob64(m_statement, index, value.constData(), static_cast<sqlite3_uint64>(value.size()),
            SQLITE_TRANSIENT));
    return *this;
}

SQLiteStatement& SQLiteStatement::bind(int index, std::nullopt_t)
{
    check(m_connection, sqlite3_bind_null(m_statement, index));
    return *this;
}

bool SQLiteStatement::step()
{
    const int result = sqlite3_step(m_statement);
    if (result == SQLITE_ROW) {
        return true;
    }
    if (result == SQLITE_DONE) {
        return false;
    }
    throw SQLiteError::fromConnection(m_connection, result);
}

void SQLiteStatement::run()
{
    while (step()) { }
}

void SQLiteStatement::reset()
{
    // The result is ignored because it only repeats a failure that step has already thrown.
    // Resetting alone would keep the old bindings, hence the second call.
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
}

bool SQLiteStatement::isNull(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

qint64 SQLiteStatement::int64(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

double SQLiteStatement::real(int column) const
{
    return sqlite3_column_double(m_statement, column);
}

QString SQLiteStatement::text(int column) const
{
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    // Asked after the text call, which may convert the value; the size then matches the converted
    // bytes.
    const int size = sqlite3_column_bytes(m_statement, column);
    return data == nullptr ? QString() : QString::fromUtf8(data, size);
}

QByteArray SQLiteStatement::blob(int column) const
{
    const auto* data = static_cast<const char*>(sqlite3_column_blob(m_statement, column));
    const int size = sqlite3_column_bytes(m_statement, column);
    // SQLite gives a null pointer for an empty BLOB as well as for NULL; only isNull tells them
    // apart.
    return data == nullptr ? QByteArray() : QByteArray(data, size);
}

std::optional<qint64> SQLiteStatement::optionalInt64(int column) const
{
    return isNull(column) ? std::nullopt : std::optional<qint64>(int64(column));
}

std::optional<double> SQLiteStatement::optionalReal(int column) const
{
    return isNull(column) ? std::nullopt : std::optional<double>(real(column));
}

std::optional<QString> SQLiteStatement::optionalText(int column) const
{
    return isNull(column) ? std::nullopt : std::optional<QString>(text(column));
}

qint64 SQLiteStatement::scalarInt64(qint64 fallback)
{
    // The order matters: isNull may look at the column only once step has found a row. An
    // aggregate such as MAX over no rows still yields one row, holding NULL, and so gives the
    // fallback.
    if (!step() || isNull(0)) {
        return fallback;
    }
    return int64(0);
}

} // namespace tarnwhistle
