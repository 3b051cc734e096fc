#include "SQLiteError.h"

#include <sqlite3.h>

namespace tarnwhistle {

SQLiteError::SQLiteError(int extendedCode, QString message, QString context)
    : m_extendedCode(extendedCode)
    , m_message(std::move(message))
    , m_context(std::move(context))
{
}

SQLiteError SQLiteError::fromConnection(sqlite3* connection, int resultCode, QString context)
{
    if (connection == nullptr) {
        return SQLiteError(resultCode, QString::fromUtf8(sqlite3_errstr(resultCode)), std::move(context));
    }
    const int extended = sqlite3_extended_errcode(connection);
    // The connection's code can be stale when the failure did not come from the connection
    // itself (for example a misuse); the code the call returned decides.
    const int code = (extended & 0xff) == (resultCode & 0xff) ? extended : resultCode;
    return SQLiteError(code, QString::fromUtf8(sqlite3_errmsg(connection)), std::move(context));
}

QString SQLiteError::errorDescription() const
{
    const QString detail = QStringLiteral("%1 (SQLite error %2)").arg(m_message).arg(m_extendedCode);
    if (m_context.isEmpty()) {
        return QStringLiteral("Database error: ") + detail;
    }
    return m_context + QStringLiteral(": ") + detail;
}

} // namespace tarnwhistle
