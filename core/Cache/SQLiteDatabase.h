#pragma once

#include "SQLiteStatement.h"

#include <QString>
#include <QStringList>

struct sqlite3;

namespace tarnwhistle {

// One connection to a database file or to a private in-memory database. Move-only; closed
// when destroyed.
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
    SQLiteStatement prepare(const QString& sql);

    qint64 lastInsertRowID() const;
    bool tableExists(const QString& table);
    // The column names of a table in declared order; empty when there is no such table.
    QStringList columnNames(const QString& table);

    sqlite3* handle() const { return m_connection; }

private:
    explicit SQLiteDatabase(sqlite3* connection)
        : m_connection(connection)
    {
    }
    static SQLiteDatabase open(const QString& name, int flags, const QString& context);

    sqlite3* m_connection = nullptr;
};

} // namespace tarnwhistle
