#pragma once

#include "SQLiteStatement.h"

#include <QString>
#include <QStringList>

#include <memory>

struct sqlite3;

namespace tarnwhistle {

class SQLiteConnection;

// One connection to a database file or to a private in-memory database. Move-only; closed
// when destroyed, or when the last statement it prepared is, if that outlives it.
class SQLiteDatabase {
public:
    // Opens the file for reading and writing, creating it when missing. Throws SQLiteError,
    // also when the file can only be opened read-only.
    static SQLiteDatabase openFile(const QString& path);
    // A new, empty database that lives as long as the connection.
    static SQLiteDatabase openInMemory();

    ~SQLiteDatabase();
    SQLiteDatabase(SQLiteDatabase&& other) noexcept;
    SQLiteDatabase& operator=(SQLiteDatabase&& other) noexcept;
    SQLiteDatabase(const SQLiteDatabase&) = delete;
    SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

    // Runs one or more statements without parameters.
    void execute(const QString& sql);
    // A statement compiled from `sql`, with nothing bound. One used before with the same text
    // comes back from the connection's cache when it is not in use, so only the first prepare
    // of a text compiles it; statements of the same text in use at once are distinct.
    SQLiteStatement prepare(const QString& sql);
    // Finalises the statements kept for reuse. They stay correct across schema changes (SQLite
    // compiles them again when it sees one); this gives back their memory when they will not
    // be used again, as after migrations.
    void clearStatementCache();

    qint64 lastInsertRowID() const;
    bool tableExists(const QString& table);
    // The column names of a table in declared order; empty when there is no such table.
    QStringList columnNames(const QString& table);

    // Null once moved from.
    sqlite3* handle() const;

private:
    explicit SQLiteDatabase(sqlite3* connection);
    static SQLiteDatabase open(const QString& name, int flags, const QString& context);
    // The open handle; throws when this object was moved from.
    sqlite3* openHandle() const;

    // Shared with the statements handed out, which keep it open while they live.
    std::shared_ptr<SQLiteConnection> m_connection;
};

} // namespace tarnwhistle
