#include "SQLiteTransaction.h"

#include "SQLiteDatabase.h"

#include <sqlite3.h>

namespace tarnwhistle {

namespace {

// Savepoints nest strictly with the objects that open them, so one name serves them all: a
// release or a rollback names the innermost savepoint of that name.
const QString savepoint = QStringLiteral("nested_transaction");

bool inTransaction(const SQLiteDatabase& database)
{
    return database.handle() && sqlite3_get_autocommit(database.handle()) == 0;
}

} // namespace

SQLiteTransaction::SQLiteTransaction(SQLiteDatabase& database, Kind kind)
    : m_database(database)
    , m_nested(inTransaction(database))
{
    if (m_nested) {
        database.execute(QStringLiteral("SAVEPOINT ") + savepoint);
        return;
    }
    database.execute(
        kind == Kind::write ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN DEFERRED"));
}

SQLiteTransaction::~SQLiteTransaction()
{
    // When SQLite has rolled the outer transaction back by itself, nothing of it is left to undo.
    if (!m_open || !inTransaction(m_database)) {
        return;
    }
    // Nothing useful can be done with a failed rollback here; SQLite has then already rolled the
    // transaction back itself.
    const QByteArray rollback = m_nested
        ? QStringLiteral("ROLLBACK TO %1; RELEASE %1").arg(savepoint).toUtf8()
        : QByteArrayLiteral("ROLLBACK");
    sqlite3_exec(m_database.handle(), rollback.constData(), nullptr, nullptr, nullptr);
}

void SQLiteTransaction::commit()
{
    m_database.execute(m_nested ? QStringLiteral("RELEASE ") + savepoint : QStringLiteral("COMMIT"));
    m_open = false;
}

bool SQLiteTransaction::isActive() const
{
    return m_open && inTransaction(m_database);
}

} // namespace tarnwhistle
