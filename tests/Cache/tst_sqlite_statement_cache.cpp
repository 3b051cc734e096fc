// The connection's reuse of compiled statements, checked against what SQLite itself holds: the
// statements alive on the connection, whether any is still running, and whether the file is
// still open.

#include "Cache/NotificationStoreSchema.h"
#include "Cache/SQLiteConnection.h"
#include "Cache/SQLiteDatabase.h"
#include "Cache/SQLiteError.h"
#include "Cache/SQLiteMigrator.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

using namespace tarnwhistle;

namespace {

// The SQL of every statement alive on the connection, handed out or kept for reuse.
QStringList statementsOn(const SQLiteDatabase& database)
{
    QStringList texts;
    // Passing nullptr asks SQLite for the connection's first statement, and each later call
    // continues from the one given. A text compiled twice is listed twice, which lets the tests
    // tell reuse from a second compilation.
    for (sqlite3_stmt* statement = sqlite3_next_stmt(database.handle(), nullptr); statement != nullptr;
         statement = sqlite3_next_stmt(database.handle(), statement)) {
        texts.append(QString::fromUtf8(sqlite3_sql(statement)));
    }
    // The order in which SQLite walks its statements is no part of what the tests check, so
    // expected lists must be sorted as strings as well.
    texts.sort();
    return texts;
}

// Statements that were stepped and neither finished nor reset: they hold a read (or write) of
// the database open.
int runningStatementsOn(const SQLiteDatabase& database)
{
    int running = 0;
    for (sqlite3_stmt* statement = sqlite3_next_stmt(database.handle(), nullptr); statement != nullptr;
         statement = sqlite3_next_stmt(database.handle(), statement)) {
        running += sqlite3_stmt_busy(statement) != 0 ? 1 : 0;
    }
    return running;
}

// How many of this process's file descriptors point at `path`.
int openDescriptorsOf(const QString& path)
{
    // The links in /proc show resolved paths, so the given path is resolved too. The file must
    // still exist here, because canonicalFilePath() returns an empty string for a missing one.
    const QString target = QFileInfo(path).canonicalFilePath();
    int count = 0;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    // QDir::System keeps descriptors that lead to no regular file or folder, such as pipes and
    // sockets, in the listing. They simply fail the comparison below.
    for (const QString& entry :
        descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        // The whole path has to match, so descriptors of the write-ahead log beside the database,
        // which has a longer name, are not counted.
        if (QFile::symLinkTarget(descriptors.filePath(entry)) == target) {
            ++count;
        }
    }
    return count;
}

// Reads from wherever the statement stands to its end, without resetting it first. A statement
// handed over halfway therefore shows up as missing leading keys.
QList<qint64> keysOf(SQLiteStatement& statement)
{
    QList<qint64> keys;
    while (statement.step()) {
        keys.append(statement.int64(0));
    }
    return keys;
}

// An unbound parameter is NULL in SQLite, so without a binding the first condition lets every row
// through. That makes a binding left over from an earlier use visible: "a" would narrow the result
// to 1 and 3.
const QString selectNames = QStringLiteral("SELECT k FROM names WHERE ?1 IS NULL OR name = ?1 ORDER BY k");

} // namespace

// The exact statement lists compared in these tests rely on execute() leaving no statement alive
// on the connection. Otherwise the setup SQL of databaseWithNames() would appear in them.
class SQLiteStatementCacheTests : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_directory;
    int m_counter = 0;

    // The counter rises on every call, so each row of a data-driven test gets a new file, and no
    // test meets a table created by an earlier one.
    QString newPath() { return m_directory.filePath(QStringLiteral("cache-%1.sqlite").arg(++m_counter)); }

    // Four rows: 1 and 3 named "a", 2 "b", 4 "c".
    static SQLiteDatabase databaseWithNames(const QString& path)
    {
        SQLiteDatabase database = SQLiteDatabase::openFile(path);
        // The journal mode is stored in the file, so a second connection to the same path uses the
        // write-ahead log too.
        database.execute(QStringLiteral("PRAGMA journal_mode = WAL"));
        database.execute(QStringLiteral("CREATE TABLE names (k INTEGER PRIMARY KEY, name TEXT NOT NULL); "
                                        "INSERT INTO names VALUES (1, 'a'), (2, 'b'), (3, 'a'), (4, 'c')"));
        return database;
    }

private slots:
    // Binding "a" matches two rows, so the step counts choose the state in which the statement is
    // given back: 0 is untouched, 1 is in the middle of the result, and 3 has gone past the end.
    void reusedStatementStartsAfresh_data()
    {
        QTest::addColumn<int>("steps");
        QTest::addColumn<bool>("resetByHand");
        QTest::newRow("bound, never stepped") << 0 << false;
        QTest::newRow("left after its first row") << 1 << false;
        QTest::newRow("run to its end") << 3 << false;
        QTest::newRow("reset by its user, bound again") << 1 << true;
    }
    void reusedStatementStartsAfresh()
    {
        QFETCH(int, steps);
        QFETCH(bool, resetByHand);
        SQLiteDatabase database = databaseWithNames(newPath());
        {
            // The inner scope matters: the statement goes back to the connection when `first` is
            // destroyed, and the checks below look at it after that.
            SQLiteStatement first = database.prepare(selectNames);
            first.bind(1, QStringLiteral("a"));
            for (int step = 0; step < steps; ++step) {
                // Steps 0 and 1 deliver keys 1 and 3; step 2 finds no more rows and returns false.
                QCOMPARE(first.step(), step < 2);
            }
            if (resetByHand) {
                first.reset();
                first.bind(1, QStringLiteral("a"));
            }
        }
        QCOMPARE(runningStatementsOn(database), 0);

        // Nothing bound: every row, from the first; a stale "a" would give [1, 3] or [3].
        SQLiteStatement unbound = database.prepare(selectNames);
        QCOMPARE(keysOf(unbound), (QList<qint64>{1, 2, 3, 4}));
        // `unbound` is still in use here, so a single entry shows that it is the statement `first`
        // gave back and not a second compilation.
        QCOMPARE(statementsOn(database), QStringList{selectNames});
    }

    void reusedStatementTakesNewBindings()
    {
        SQLiteDatabase database = databaseWithNames(newPath());
        for (const auto& [name, keys] : {std::pair{QStringLiteral("a"), QList<qint64>{1, 3}},
                 std::pair{QStringLiteral("b"), QList<qint64>{2}},
                 std::pair{QStringLiteral("z"), QList<qint64>{}}}) {
            // Destroyed at the end of each pass, so the next pass can take the same compiled
            // statement. No row is named "z", so there the first step already returns false.
            SQLiteStatement statement = database.prepare(selectNames);
            statement.bind(1, name);
            QCOMPARE(keysOf(statement), keys);
        }
        // One compilation served all three.
        QCOMPARE(statementsOn(database), QStringList{selectNames});
        QCOMPARE(database.prepare(selectNames).bind(1, QStringLiteral("c")).scalarInt64(-1), qint64(4));
    }

    void sameTextInUseTwiceAtOnce()
    {
        SQLiteDatabase database = databaseWithNames(newPath());
        {
            SQLiteStatement outer = database.prepare(selectNames);
            // `outer` has not been given back yet, so this must be a separate compiled statement.
            // If the two shared one, resetting and binding `inner` in the loop would rewind
            // `outer` and change its name to "b".
            SQLiteStatement inner = database.prepare(selectNames);
            outer.bind(1, QStringLiteral("a"));
            inner.bind(1, QStringLiteral("b"));
            QList<std::pair<qint64, qint64>> pairs;
            while (outer.step()) {
                // SQLite refuses new bindings on a statement that has been stepped and not reset,
                // so the reset comes first. In the first pass nothing has been stepped and it
                // changes nothing.
                inner.reset();
                inner.bind(1, QStringLiteral("b"));
                QVERIFY(inner.step());
                pairs.append({outer.int64(0), inner.int64(0)});
            }
            QCOMPARE(pairs, (QList<std::pair<qint64, qint64>>{{1, 2}, {3, 2}}));
            QCOMPARE(statementsOn(database), (QStringList{selectNames, selectNames}));
        }
        // Both came back and both are reused before anything new is compiled.
        {
            SQLiteStatement first = database.prepare(selectNames);
            SQLiteStatement second = database.prepare(selectNames);
            QCOMPARE(keysOf(first), (QList<qint64>{1, 2, 3, 4}));
            second.bind(1, QStringLiteral("c"));
            QCOMPARE(keysOf(second), QList<qint64>{4});
            QCOMPARE(statementsOn(database), (QStringList{selectNames, selectNames}));
        }
        QCOMPARE(runningStatementsOn(database), 0);
    }

    void statementWhoseStepFailedIsUsableAgain()
    {
        SQLiteDatabase database = databaseWithNames(newPath());
        const QString insert = QStringLiteral("INSERT INTO names (k, name) VALUES (?, ?)");
        try {
            // Key 2 is already taken. The statement is a temporary, so it is given back while the
            // exception unwinds. sqlite3_reset() repeats the error of a failed step, so an error
            // code from it at that point is no new failure.
            database.prepare(insert).bindAll(2, QStringLiteral("duplicate")).run();
            QFAIL("a duplicate key was stored");
        } catch (const SQLiteError& error) {
            QCOMPARE(error.extendedCode(), SQLITE_CONSTRAINT_PRIMARYKEY);
        }
        QCOMPARE(runningStatementsOn(database), 0);

        // The same statement, taken back after the failure, stores the next row and lets a
        // transaction around it commit.
        database.execute(QStringLiteral("BEGIN IMMEDIATE"));
        database.prepare(insert).bindAll(5, QStringLiteral("e")).run();
        database.execute(QStringLiteral("COMMIT"));
        // Checked before selectNames is prepared below, so the list holds the insert alone: the
        // failed and the successful use shared one compilation.
        QCOMPARE(statementsOn(database), QStringList{insert});
        SQLiteStatement names = database.prepare(selectNames);
        QCOMPARE(keysOf(names), (QList<qint64>{1, 2, 3, 4, 5}));
    }

    void cacheKeepsOnlyTheMostRecentlyUsed()
    {
        SQLiteDatabase database = SQLiteDatabase::openInMemory();
        // Each index gives a text of its own and a result equal to the index, so a statement
        // handed out for the wrong text would return the wrong number.
        const auto text = [](int index) { return QStringLiteral("SELECT %1").arg(index); };
        constexpr int capacity = static_cast<int>(SQLiteConnection::capacity);
        const int total = 3 * capacity;
        for (int index = 0; index < total; ++index) {
            QCOMPARE(database.prepare(text(index)).scalarInt64(-1), qint64(index));
        }
        QStringList kept;
        // Only the last `capacity` texts should remain. With a capacity of 4, for example, 0 to 11
        // are run and 8 to 11 are kept.
        for (int index = total - capacity; index < total; ++index) {
            kept.append(text(index));
        }
        kept.sort();
        QCOMPARE(statementsOn(database), kept);

        // Using the oldest kept one makes it the newest: the next new text pushes out the one
        // after it instead.
        const QString used = text(total - capacity);
        // In the same example 8 is used again, which leaves 9 as the oldest, so running the new
        // text 12 pushes out 9 and keeps 8.
        const QString next = text(total - capacity + 1);
        QCOMPARE(database.prepare(used).scalarInt64(-1), qint64(total - capacity));
        QCOMPARE(database.prepare(text(total)).scalarInt64(-1), qint64(total));
        const QStringList afterUse = statementsOn(database);
        QCOMPARE(afterUse.size(), capacity);
        QVERIFY(afterUse.contains(used));
        QVERIFY(!afterUse.contains(next));
        QVERIFY(afterUse.contains(text(total)));

        // Statements in use do not count: beyond the bound they all stay valid.
        std::vector<SQLiteStatement> inUse;
        for (int index = 0; index < capacity + 5; ++index) {
            inUse.push_back(database.prepare(text(1000 + index)));
        }
        for (int index = 0; index < capacity + 5; ++index) {
            QCOMPARE(inUse[static_cast<std::size_t>(index)].scalarInt64(-1), qint64(1000 + index));
        }
        // Gives back five statements more than the cache may hold, so the surplus has to be
        // finalised for the count below to equal the capacity.
        inUse.clear();
        QCOMPARE(statementsOn(database).size(), capacity);
    }

    void closingFinalisesTheKeptStatements()
    {
        const QString path = newPath();
        {
            SQLiteDatabase database = databaseWithNames(path);
            for (const QString& sql : {selectNames, QStringLiteral("SELECT COUNT(*) FROM names"),
                     QStringLiteral("SELECT name FROM names ORDER BY k")}) {
                SQLiteStatement statement = database.prepare(sql);
                // One step leaves each statement in the middle of its run when it is given back,
                // except that COUNT(*) has just its one row.
                QVERIFY(statement.step());
            }
            QCOMPARE(statementsOn(database).size(), 3);
            // Shows that the descriptor count does find this file, so the zero after closing means
            // something.
            QVERIFY(openDescriptorsOf(path) > 0);
        }
        // Closed for real (a connection kept alive by a statement would still hold the file),
        // and nothing leaked (the sanitizer build checks that).
        QCOMPARE(openDescriptorsOf(path), 0);
    }

    void statementKeepsItsConnectionOpen()
    {
        const QString path = newPath();
        // Declared outside the inner scope so that the statement outlives the SQLiteDatabase it
        // was prepared on.
        std::optional<SQLiteStatement> survivor;
        {
            SQLiteDatabase database = databaseWithNames(path);
            survivor.emplace(database.prepare(selectNames));
            survivor->bind(1, QStringLiteral("a"));
            QVERIFY(survivor->step());
        }
        QCOMPARE(survivor->int64(0), qint64(1));
        QVERIFY(survivor->step());
        QCOMPARE(survivor->int64(0), qint64(3));
        QVERIFY(!survivor->step());
        QVERIFY(openDescriptorsOf(path) > 0);
        // This is the reset of std::optional: it destroys the statement, and with it the last hold
        // on the connection, instead of rewinding it.
        survivor.reset();
        QCOMPARE(openDescriptorsOf(path), 0);
    }

    void movedDatabaseTakesItsStatementsAlong()
    {
        const QString path = newPath();
        SQLiteDatabase original = databaseWithNames(path);
        // Prepared before the move and destroyed after it, so the statement must find its way back
        // to the connection without going through `original`.
        std::optional<SQLiteStatement> live(original.prepare(selectNames));
        SQLiteDatabase moved = std::move(original);
        live.reset();
        // It went back to the connection that now lives in `moved`.
        {
            SQLiteStatement again = moved.prepare(selectNames);
            QCOMPARE(keysOf(again), (QList<qint64>{1, 2, 3, 4}));
            QCOMPARE(statementsOn(moved), QStringList{selectNames});
        }

        // What was moved from refuses with an error instead of touching a closed handle.
        QCOMPARE(original.handle(), nullptr);
        QVERIFY_THROWS_EXCEPTION(SQLiteError, original.prepare(selectNames));
        QVERIFY_THROWS_EXCEPTION(SQLiteError, original.execute(QStringLiteral("SELECT 1")));

        // Assigning another connection over it closes the old one once its statement is gone.
        const QString otherPath = newPath();
        std::optional<SQLiteStatement> held(moved.prepare(QStringLiteral("SELECT COUNT(*) FROM names")));
        moved = SQLiteDatabase::openFile(otherPath);
        // The four rows exist only in the first file, so this answer comes from the old
        // connection, which `held` keeps open after the assignment.
        QCOMPARE(held->scalarInt64(-1), qint64(4));
        QVERIFY(openDescriptorsOf(path) > 0);
        held.reset();
        QCOMPARE(openDescriptorsOf(path), 0);
        QVERIFY(openDescriptorsOf(otherPath) > 0);
    }

    void schemaChangeBetweenTwoUses_data()
    {
        QTest::addColumn<bool>("fromAnotherConnection");
        QTest::newRow("on the same connection") << false;
        QTest::newRow("on another connection to the file") << true;
    }
    void schemaChangeBetweenTwoUses()
    {
        QFETCH(bool, fromAnotherConnection);
        const QString path = newPath();
        SQLiteDatabase database = databaseWithNames(path);
        const QString selectName = QStringLiteral("SELECT name FROM names WHERE k = ?");
        // The temporary is given back at the end of this expression, so no read is running when
        // the table is renamed. The statement kept for reuse was compiled against the old table.
        QCOMPARE(database.prepare(selectName).bind(1, 2).step(), true);

        {
            SQLiteDatabase other = SQLiteDatabase::openFile(path);
            SQLiteDatabase& changer = fromAnotherConnection ? other : database;
            // Same name, columns in another order, other rows.
            changer.execute(QStringLiteral("ALTER TABLE names RENAME TO old_names; "
                                           "CREATE TABLE names (extra TEXT, name TEXT NOT NULL, k INTEGER "
                                           "PRIMARY KEY); "
                                           "INSERT INTO names VALUES ('x', 'renamed', 2)"));
        }
        SQLiteStatement after = database.prepare(selectName);
        after.bind(1, 2);
        QVERIFY(after.step());
        // The old row with key 2 now lives in old_names and still says "b", so a statement still
        // tied to that table would be noticed here.
        QCOMPARE(after.text(0), QStringLiteral("renamed"));
        QVERIFY(!after.step());
        // `after` is a plain statement, so this ends its run without destroying it. SQLite refuses
        // to drop a table while a statement on the same connection is still reading.
        after.reset();

        // A table that is gone is an error, not the old table's rows.
        database.execute(QStringLiteral("DROP TABLE names"));
        // `after` still holds its statement, so this prepare cannot be given that one. The check
        // covers the whole chain and passes whether the error comes from preparing or from
        // stepping.
        QVERIFY_THROWS_EXCEPTION(SQLiteError, database.prepare(selectName).bind(1, 2).step());
    }

    void migrationsLeaveNothingCompiledBehind()
    {
        SQLiteDatabase database = SQLiteDatabase::openInMemory();
        SQLiteMigrator migrator;
        NotificationStoreSchema::registerMigrations(migrator);
        migrator.migrate(database);
        // Checked before tableExists() is called, so a statement used for that query cannot affect
        // the list.
        QCOMPARE(statementsOn(database), QStringList());
        QVERIFY(database.tableExists(QStringLiteral("notification_items")));
    }
};

QTEST_GUILESS_MAIN(SQLiteStatementCacheTests)
#include "tst_sqlite_statement_cache.moc"
