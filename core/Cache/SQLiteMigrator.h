#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace tarnwhistle {

class SQLiteDatabase;

// Applies named migrations once each, in the order they were registered, and records the
// names of the applied ones in a table of its own.
class SQLiteMigrator {
public:
    // The runner's table: one row per applied migration.
    static constexpr const char* tableName = "schema_migrations";

    using Migration = std::function<void(SQLiteDatabase&)>;

    void registerMigration(QString identifier, Migration migration);

    // Runs every migration the database has not recorded, each in a transaction of its own
    // together with its record. The first failure stops the run and is thrown; the
    // migrations before it stay applied and the next run resumes at the failed one.
    void migrate(SQLiteDatabase& database) const;

    static QStringList appliedIdentifiers(SQLiteDatabase& database);

private:
    struct Step {
        QString identifier;
        Migration migration;
    };
    QList<Step> m_steps;
};

} // namespace tarnwhistle
