#pragma once

namespace tarnwhistle {

class SQLiteDatabase;

// A transaction that rolls back unless committed, so an exception anywhere inside leaves the
// database as it was.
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

private:
    SQLiteDatabase& m_database;
    bool m_open = true;
};

} // namespace tarnwhistle
