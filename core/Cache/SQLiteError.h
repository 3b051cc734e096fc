#pragma once

#include "Foundation/LocalizedError.h"

#include <QString>

struct sqlite3;

namespace tarnwhistle {

// A failure reported by SQLite, with its extended result code and message.
class SQLiteError : public LocalizedError {
public:
    SQLiteError(int extendedCode, QString message, QString context = {});

    // Reads the code and message of the connection's last failure.
    static SQLiteError fromConnection(sqlite3* connection, int resultCode, QString context = {});

    // The primary result code (SQLITE_CONSTRAINT, SQLITE_NOTADB, ...).
    int code() const { return m_extendedCode & 0xff; }
    // The extended result code (SQLITE_CONSTRAINT_UNIQUE, ...).
    int extendedCode() const { return m_extendedCode; }
    const QString& message() const { return m_message; }

    QString errorDescription() const override;

private:
    int m_extendedCode;
    QString m_message;
    QString m_context;
};

} // namespace tarnwhistle
