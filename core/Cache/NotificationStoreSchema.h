#pragma once

#include <QStringList>

namespace tarnwhistle {

class SQLiteMigrator;

// The store's schema, reached through its named migrations.
class NotificationStoreSchema {
public:
    NotificationStoreSchema() = delete;

    // The migration names in the order they run.
    static QStringList migrationIdentifiers();

    // Registers every migration with the runner, in order.
    static void registerMigrations(SQLiteMigrator& migrator);
};

} // namespace tarnwhistle
