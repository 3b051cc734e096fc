#include "SQLiteTransaction.h"

#include "SQLiteDatabase.h"

#include <sqlite3.h>

namespace tarnwhistle {

SQLiteTransaction::SQLiteTransaction(SQLiteDatabase& database, Kind kind)
    : m_database(database)
{
    database.execute(
        kind == Kind::write ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN DEFERRED"));
}

SQLiteTransaction::~SQLiteTransaction()
{
    if (m_open && sqlite3_get_autocommit(m_database.handle()) == 0) {
        // Nothing useful can be done with a failed rollback here; SQLite has then already
        // rolled the transaction back itself.
        sqlite3_exec(m_database.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void SQLiteTransaction::commit()
{
    m_database.execute(QStringLiteral("COMMIT"));
    m_open = false;
}

} // namespace tarnwhistle
