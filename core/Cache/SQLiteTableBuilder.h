#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tarnwhistle {

// Builds the text of a CREATE TABLE statement, one column at a time:
//
//   SQLiteTableBuilder("metadata").ifNotExists()
//       .column("key", "TEXT").primaryKey()
//       .column("value", "TEXT").notNull()
//       .sql();
//
// Each constraint applies to the column added last, in the order the calls are made.
class SQLiteTableBuilder {
public:
    explicit SQLiteTableBuilder(QString table);

    SQLiteTableBuilder& ifNotExists();
    SQLiteTableBuilder& column(const QString& name, const QString& type);
    SQLiteTableBuilder& primaryKey();
    SQLiteTableBuilder& autoIncrement();
    SQLiteTableBuilder& notNull();
    SQLiteTableBuilder& unique();
    // `literal` is SQL: a number, or a quoted text such as "'github'".
    SQLiteTableBuilder& defaultValue(const QString& literal);
    SQLiteTableBuilder& check(const QString& expression);
    // A key made of several columns: a constraint of the table, after its columns.
    SQLiteTableBuilder& primaryKey(const QStringList& columns);

    QString sql() const;

    // CREATE INDEX [IF NOT EXISTS] name ON table (columns).
    static QString index(
        const QString& name, const QString& table, const QStringList& columns, bool ifNotExists = false);

private:
    QString& lastColumn();

    QString m_table;
    bool m_ifNotExists = false;
    QStringList m_columns;
    QStringList m_tableConstraints;
};

} // namespace tarnwhistle
