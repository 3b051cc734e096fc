#pragma once

namespace tarnwhistle {

class SQLiteDatabase;

// A transaction that rolls back unless committed, so an exception anywhere inside leaves the
// database as it was.
//
// Begun while another transaction is open on the same connection, it is a savepoint within that
// one: its commit hands its changes to the outer transaction, which alone writes them to disk,
// and its rollback undoes only its own changes. So an operation that is one transaction on its
// own stays all-or-nothing when a caller runs several of them in one transaction.
class SQLiteTransaction {
public:
    enum class Kind {
        read, // BEGIN DEFERRED: sees one consistent state of the database
        write, // BEGIN IMMEDIATE: takes the write lock at once, so it never fails half-way on it
    };

    SQLiteTransaction(SQLiteDatabase& database, Kind kind);
    ~SQLiteTransaction();
    SQLiteTransaction(const SQLiteTransaction&) = delete;
    SQLiteTransaction& operator=(const SQLiteTransaction&) = delete;

    void commit();
    // Whether the transaction still runs: false once committed, and once SQLite has rolled it
    // back by itself after a failure inside it (which the failing statement has reported).
    bool isActive() const;

private:
    SQLiteDatabase& m_database;
    // A savepoint within an outer transaction.
    bool m_nested = false;
    bool m_open = true;
};

} // namespace tarnwhistle
