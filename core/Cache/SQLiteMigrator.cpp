#include "SQLiteMigrator.h"

#include "SQLiteDatabase.h"
#include "SQLiteTransaction.h"

#include <QSet>

namespace tarnwhistle {

namespace {

bool isRecorded(SQLiteDatabase& database, const QString& identifier)
{
    SQLiteStatement statement = database.prepare(QStringLiteral("SELECT 1 FROM %1 WHERE identifier = ?")
                                                     .arg(QLatin1StringView(SQLiteMigrator::tableName)));
    statement.bind(1, identifier);
    return statement.step();
}

} // namespace

void SQLiteMigrator::registerMigration(QString identifier, Migration migration)
{
    m_steps.append({std::move(identifier), std::move(migration)});
}

QStringList SQLiteMigrator::appliedIdentifiers(SQLiteDatabase& database)
{
    if (!database.tableExists(QString::fromLatin1(tableName))) {
        return {};
    }
    SQLiteStatement statement = database.prepare(
        QStringLiteral("SELECT identifier FROM %1 ORDER BY rowid").arg(QLatin1StringView(tableName)));
    QStringList identifiers;
    while (statement.step()) {
        identifiers.append(statement.text(0));
    }
    return identifiers;
}

void SQLiteMigrator::migrate(SQLiteDatabase& database) const
{
    // The statements compiled here run once, and the tables they name may have changed under
    // the ones compiled before: keeping any of them only costs memory. Also when a step fails.
    struct ClearStatementCacheOnExit {
        SQLiteDatabase& database;
        ~ClearStatementCacheOnExit() { database.clearStatementCache(); }
    } clearStatementCache{database};

    const QStringList recorded = appliedIdentifiers(database);
    const QSet<QString> applied(recorded.begin(), recorded.end());
    bool tableReady = database.tableExists(QString::fromLatin1(tableName));
    for (const Step& step : m_steps) {
        if (applied.contains(step.identifier)) {
            continue;
        }
        SQLiteTransaction transaction(database, SQLiteTransaction::Kind::write);
        if (!tableReady) {
            database.execute(
                QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (identifier TEXT NOT NULL PRIMARY KEY)")
                    .arg(QLatin1StringView(tableName)));
        }
        // Another process may have applied it since the list was read; the write lock held
        // now makes this answer final.
        if (isRecorded(database, step.identifier)) {
            transaction.commit();
            tableReady = true;
            continue;
        }
        step.migration(database);
        database
            .prepare(
                QStringLiteral("INSERT INTO %1 (identifier) VALUES (?)").arg(QLatin1StringView(tableName)))
            .bind(1, step.identifier)
            .run();
        transaction.commit();
        tableReady = true;
    }
}

} // namespace tarnwhistle
