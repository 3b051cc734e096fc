#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace tarnwhistle {

class SQLiteConnection;

// One prepared statement, made by SQLiteDatabase::prepare. Parameters are bound by position,
// counted from 1; columns are read by index, counted from 0. Move-only. When destroyed it is
// reset and goes back to its connection for the next prepare of the same SQL; it keeps the
// connection open while it lives.
class SQLiteStatement {
public:
    ~SQLiteStatement();
    SQLiteStatement(SQLiteStatement&& other) noexcept;
    SQLiteStatement& operator=(SQLiteStatement&& other) noexcept;
    SQLiteStatement(const SQLiteStatement&) = delete;
    SQLiteStatement& operator=(const SQLiteStatement&) = delete;

    SQLiteStatement& bind(int index, qint64 value);
    SQLiteStatement& bind(int index, int value) { return bind(index, static_cast<qint64>(value)); }
    SQLiteStatement& bind(int index, bool value) { return bind(index, static_cast<qint64>(value ? 1 : 0)); }
    SQLiteStatement& bind(int index, double value);
    SQLiteStatement& bind(int index, const QString& value);
    // Bytes go in as a BLOB; an empty array is an empty BLOB, never NULL.
    SQLiteStatement& bind(int index, const QByteArray& value);
    SQLiteStatement& bind(int index, std::nullopt_t);
    template <class T> SQLiteStatement& bind(int index, const std::optional<T>& value)
    {
        return value ? bind(index, *value) : bind(index, std::nullopt);
    }
    // Text given as a literal would otherwise turn into a Boolean.
    SQLiteStatement& bind(int index, const char* value) = delete;

    // Binds every argument in order, starting at position 1.
    template <class... Args> SQLiteStatement& bindAll(const Args&... values)
    {
        int index = 0;
        (bind(++index, values), ...);
        return *this;
    }

    // Moves to the next row; false when there is none. Throws SQLiteError.
    bool step();
    // Runs the statement to its end, ignoring any rows.
    void run();
    // Makes the statement ready to run again and drops its bindings.
    void reset();

    bool isNull(int column) const;
    qint64 int64(int column) const;
    double real(int column) const;
    QString text(int column) const;
    QByteArray blob(int column) const;
    std::optional<qint64> optionalInt64(int column) const;
    std::optional<double> optionalReal(int column) const;
    std::optional<QString> optionalText(int column) const;

    // The first column of the first row, or `fallback` when there is no row or it is NULL.
    qint64 scalarInt64(qint64 fallback = 0);

private:
    friend class SQLiteDatabase;
    SQLiteStatement(std::shared_ptr<SQLiteConnection> owner, sqlite3_stmt* statement, QString sql);
    void release() noexcept;

    std::shared_ptr<SQLiteConnection> m_owner;
    sqlite3* m_connection = nullptr;
    sqlite3_stmt* m_statement = nullptr;
    // The text it was compiled from, under which it goes back to the connection.
    QString m_sql;
};

} // namespace tarnwhistle
