#include "SQLiteConnection.h"

#include <sqlite3.h>

#include <iterator>

namespace tarnwhistle {

SQLiteConnection::SQLiteConnection(sqlite3* handle)
    : m_handle(handle)
{
    // recycle() must not throw: with room for one beyond the capacity it never allocates.
    m_idle.reserve(capacity + 1);
}

SQLiteConnection::~SQLiteConnection()
{
    clearIdle();
    // Every statement of ours holds the connection, so none is left here; close_v2 only keeps a
    // statement prepared past this class (through the raw handle) from leaking the connection.
    sqlite3_close_v2(m_handle);
}

sqlite3_stmt* SQLiteConnection::takeIdle(const QString& sql)
{
    // Newest first: a statement used in a loop or by the same operation moments ago is the
    // likeliest to be asked for again.
    for (auto it = m_idle.rbegin(); it != m_idle.rend(); ++it) {
        if (it->sql == sql) {
            sqlite3_stmt* statement = it->statement;
            m_idle.erase(std::next(it).base());
            return statement;
        }
    }
    return nullptr;
}

void SQLiteConnection::recycle(const QString& sql, sqlite3_stmt* statement) noexcept
{
    // A failed last step reports its error again here; it was thrown already, and the
    // statement is ready to run regardless.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    m_idle.push_back({sql, statement});
    if (m_idle.size() > capacity) {
        sqlite3_finalize(m_idle.front().statement);
        m_idle.erase(m_idle.begin());
    }
}

void SQLiteConnection::clearIdle() noexcept
{
    for (const Idle& idle : m_idle) {
        sqlite3_finalize(idle.statement);
    }
    m_idle.clear();
}

} // namespace tarnwhistle
