#pragma once

#include <QString>

#include <cstddef>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tarnwhistle {

// An open SQLite connection and the compiled statements it keeps for reuse, so that the same
// SQL is not compiled again on every call. Shared by the SQLiteDatabase that opened it and by
// every statement it handed out: the connection is closed only when the last of them is gone,
// so no statement can outlive it, whatever order they are destroyed or moved in.
//
// A connection is opened without SQLite's own mutex and, like everything of ours that touches
// the store, is used from the main thread only; the cache therefore takes no lock either.
class SQLiteConnection {
public:
    // Enough for every statement the store and its migrations use, with room to spare; beyond
    // it the least recently used statement is finalised.
    static constexpr std::size_t capacity = 64;

    // Takes ownership of an open handle.
    explicit SQLiteConnection(sqlite3* handle);
    // Finalises the statements kept for reuse, then closes the handle.
    ~SQLiteConnection();
    SQLiteConnection(const SQLiteConnection&) = delete;
    SQLiteConnection& operator=(const SQLiteConnection&) = delete;

    sqlite3* handle() const { return m_handle; }

    // A statement compiled from `sql` that is ready to run with nothing bound, taken out of the
    // cache; null when none is kept.
    sqlite3_stmt* takeIdle(const QString& sql);
    // Takes back a statement compiled from `sql`, resets it and drops its bindings. It becomes
    // the most recently used; the least recently used one beyond the capacity is finalised.
    void recycle(const QString& sql, sqlite3_stmt* statement) noexcept;
    // Finalises every statement kept for reuse (statements handed out are not affected).
    void clearIdle() noexcept;

private:
    struct Idle {
        QString sql;
        sqlite3_stmt* statement = nullptr;
    };

    sqlite3* m_handle = nullptr;
    // Oldest first. Small enough that a linear search costs less than hashing the SQL text,
    // and reusing it allocates nothing.
    std::vector<Idle> m_idle;
};

} // namespace tarnwhistle
