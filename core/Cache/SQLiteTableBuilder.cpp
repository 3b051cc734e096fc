/*
 * Gathers column definitions and table-wide constraints as text in two lists, which sql() joins
 * into one statement. Column constraints are appended to the newest definition through
 * lastColumn(), so call order is text order. Names, types and expressions go in exactly as given,
 * so callers must pass valid SQL.
 */
#include "SQLiteTableBuilder.h"

#include <stdexcept>

namespace tarnwhistle {

SQLiteTableBuilder::SQLiteTableBuilder(QString table)
    : m_table(std::move(table))
{
}

SQLiteTableBuilder& SQLiteTableBuilder::ifNotExists()
{
    m_ifNotExists = true;
    return *this;
}

SQLiteTableBuilder& SQLiteTableBuilder::column(const QString& name, const QString& type)
{
    m_columns.append(name + QLatin1Char(' ') + type);
    return *this;
}

QString& SQLiteTableBuilder::lastColumn()
{
    // QList::last() must not be called on an empty list, so a constraint made before any column()
    // throws here.
    if (m_columns.isEmpty()) {
        throw std::logic_error("a column constraint needs a column");
    }
    return m_columns.last();
}

SQLiteTableBuilder& SQLiteTableBuilder::primaryKey()
{
    lastColumn() += QStringLiteral(" PRIMARY KEY");
    return *this;
}

SQLiteTableBuilder& SQLiteTableBuilder::autoIncrement()
{
    // SQLite takes AUTOINCREMENT only after PRIMARY KEY on an INTEGER column, so call primaryKey()
    // just before.
    lastColumn() += QStringLiteral(" AUTOINCREMENT");
    return *this;
}

SQLiteTableBuilder& SQLiteTableBuilder::notNull()
{
    lastColumn() += QStringLiteral(" NOT NULL");
    return *this;
}

SQLiteTableBuilder& SQLiteTableBuilder::unique()
{
    lastColumn() += QStringLiteral(" UNIQUE");
    return *this;
}

SQLiteTableBuilder& SQLiteTableBuilder::defaultValue(const QString& literal)
{
    lastColumn() += QStringLiteral(" DEFAULT ") + literal;
    return *this;
}

SQLiteTableBuilder& SQLiteTableBuilder::check(const QString& expression)
{
    lastColumn() += QStringLiteral(" CHECK (") + expression + QLatin1Char(')');
    return *this;
}

SQLiteTableBuilder& SQLiteTableBuilder::primaryKey(const QStringList& columns)
{
    m_tableConstraints.append(
        QStringLiteral("PRIMARY KEY (") + columns.join(QStringLiteral(", ")) + QLatin1Char(')'));
    return *this;
}

QString SQLiteTableBuilder::sql() const
{
    // A single arg() call fills all places in one pass, so "%1" inside a CHECK expression stays as
    // written. SQLite wants table constraints after the columns.
    return QStringLiteral("CREATE TABLE %1%2 (%3)")
        .arg(m_ifNotExists ? QStringLiteral("IF NOT EXISTS ") : QString(), m_table,
            (m_columns + m_tableConstraints).join(QStringLiteral(", ")));
}

QString SQLiteTableBuilder::index(
    const QString& name, const QString& table, const QStringList& columns, bool ifNotExists)
{
    // Columns "a" and "b" give "(a, b)"; their order is the index's sort order.
    return QStringLiteral("CREATE INDEX %1%2 ON %3 (%4)")
        .arg(ifNotExists ? QStringLiteral("IF NOT EXISTS ") : QString(), name, table,
            columns.join(QStringLiteral(", ")));
}

} // namespace tarnwhistle
