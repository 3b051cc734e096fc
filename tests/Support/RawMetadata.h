#pragma once

#include "Cache/SQLiteDatabase.h"

#include <QString>

namespace tarnwhistle::testing {

// Writes a row of the store's metadata in the database at `databasePath` straight through SQLite,
// as another version of the program would.
inline void putRawMetadata(const QString& databasePath, const QString& key, const QString& value)
{
    SQLiteDatabase database = SQLiteDatabase::openFile(databasePath);
    database
        .prepare(QStringLiteral("INSERT INTO metadata (key, value) VALUES (?, ?) "
                                "ON CONFLICT(key) DO UPDATE SET value = excluded.value"))
        .bindAll(key, value)
        .run();
}

} // namespace tarnwhistle::testing
