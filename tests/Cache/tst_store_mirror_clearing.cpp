/*
 * Checks a SQLite-backed notification store by calling it and reading back the result, either
 * through the store or through a second connection that runs raw SQL on the same file. The first
 * tests cover the bridge records: channel mappings, message mappings, posts not yet settled and
 * threads still owed, with their keys, times and database constraints. The last three fill the
 * store with fillEverything and check what each kind of clearing removes, keeps or rolls back.
 * Failures are forced by triggers written into the database file, so the store meets real SQLite
 * errors. Each test has a database file of its own, so no rows carry over.
 */
#include "Cache/NotificationStoreSchema.h"
#include "Cache/SQLiteDatabase.h"
#include "Cache/SQLiteError.h"
#include "Cache/SQLiteNotificationStore.h"
#include "Support/ManualClock.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

using namespace tarnwhistle;
using tarnwhistle::testing::ManualClock;

namespace {

// A fixed whole second shared by the clock and the records, so that times read back can be
// compared exactly and offsets such as T + 60 stay easy to follow.
const Timestamp T = Timestamp::fromUnixSeconds(1'800'000'000);
const QString workspace = QStringLiteral("T1");

// The reason alone decides whether the mapping is writable: without one it is writable, and with
// one, such as "topic changed", it is not and carries that reason. The two can therefore not
// contradict each other in a test.
GoogleChatSlackBridgeMapping mapping(const QString& space, const QString& channelID,
    const QString& displayName, std::optional<QString> reason = std::nullopt)
{
    return GoogleChatSlackBridgeMapping(
        space, channelID, GoogleChatSlackChannelName(space, displayName), workspace, !reason, reason, T);
}

// The space and thread are the same for each message, so tests vary only the id, timestamp and
// hash. The last argument is in seconds after T: 30 gives T + 30.
GoogleChatSlackMessageMapping message(const QString& id, const QString& ts, const QString& hash, double after)
{
    return {id, QStringLiteral("spaces/A"), QStringLiteral("spaces/A/threads/1"), ts, hash, T + after};
}

} // namespace

// Qt Test runs the private slots as tests, with init before and cleanup after each one. The
// helpers stand outside the slots section so that they are not run as tests.
class StoreMirrorClearingTests : public QObject {
    Q_OBJECT

private:
    // Shared by all the tests and removed with its files on destruction. It is declared before the
    // store, so the store is destroyed first.
    QTemporaryDir m_directory;
    // Numbers the database files, since the directory outlives a single test: the first is
    // mirror-1.sqlite.
    int m_counter = 0;
    // Handed to the store in init and never advanced here, so it stays at T. It must outlive the
    // store, hence its place above it.
    ManualClock m_clock{T};
    std::unique_ptr<SQLiteNotificationStore> m_store;
    QString m_path;

    // Returns the first column of the first row as text, which is why counts are compared with
    // strings such as "1". The connection is its own, so it sees only what the store has
    // committed. A missing row gives a marker that cannot be confused with empty text.
    QString column(const QString& sql)
    {
        SQLiteDatabase database = SQLiteDatabase::openFile(m_path);
        SQLiteStatement statement = database.prepare(sql);
        return statement.step() ? statement.text(0) : QStringLiteral("<no row>");
    }

    // Puts at least one record in each area the clearing tests look at. The cursor, the checkpoint
    // and the environment snapshot each take one metadata row, and those three are the count
    // failingClearChangesNothing expects.
    void fillEverything()
    {
        m_store->upsertItems({NotificationItem::make(QStringLiteral("mention:a"), NotificationSource::github,
            NotificationKind::mention, {}, {}, QStringLiteral("o/r"), QStringLiteral("t"),
            QStringLiteral("d"), {}, QStringLiteral("o/r#1"), {}, T)});
        m_store->saveCursor(PollCursor{T, {{NotificationKind::mention, T - 5}}});
        GitHubPollCheckpoint checkpoint;
        checkpoint.state.lastAttemptAt = T;
        m_store->saveGitHubPollCheckpoint(checkpoint);
        {
            // The environment snapshot is a document of its own; any stored value will do here.
            SQLiteDatabase database = SQLiteDatabase::openFile(m_path);
            // No columns are named, so this insert depends on the table having exactly two, in
            // this order. The surrounding scope closes the connection before the store writes
            // again.
            database.execute(QStringLiteral("INSERT INTO metadata VALUES ('environment_snapshot', '{}')"));
        }
        m_store->saveRateLimit(RateLimitBucket{QStringLiteral("core"), 10, 5, 5, {}, {}, {}, T});
        m_store->saveAPIResponse(CachedAPIResponse{
            QStringLiteral("k"), QUrl(QStringLiteral("https://x.test")), {}, 200, {}, "body", T});
        // 90'000 seconds are 25 hours, so the two recorded calls lie more than a day apart, and
        // they belong to different sources.
        m_store->recordAPICall(NotificationSource::github, QStringLiteral("GET"),
            QUrl(QStringLiteral("https://x.test")), 200, T - 90'000);
        m_store->recordAPICall(
            NotificationSource::slack, QStringLiteral("GET"), QUrl(QStringLiteral("https://x.test")), 200, T);
        m_store->saveBridgeMapping(
            mapping(QStringLiteral("spaces/A"), QStringLiteral("C1"), QStringLiteral("Ops")));
        m_store->saveBridgeMessageMapping(
            message(QStringLiteral("m1"), QStringLiteral("1.1"), QStringLiteral("h"), 0), workspace);
    }

private slots:
    void init()
    {
        m_path = m_directory.filePath(QStringLiteral("mirror-%1.sqlite").arg(++m_counter));
        // Opening the store also sets up the tables, as tests run raw SQL on them before the store
        // has saved anything.
        m_store = std::make_unique<SQLiteNotificationStore>(m_path, m_clock);
    }
    // Runs after a failed test too, so a store left over from one test does not stay open into the
    // next.
    void cleanup() { m_store.reset(); }

    void mappingRoundTripsAndReplaces()
    {
        QCOMPARE(m_store->bridgeMapping(QStringLiteral("spaces/A"), workspace), std::nullopt);
        const auto first = mapping(QStringLiteral("spaces/A"), QStringLiteral("C1"), QStringLiteral("Ops"));
        m_store->saveBridgeMapping(first);
        QCOMPARE(m_store->bridgeMapping(QStringLiteral("spaces/A"), workspace), std::optional(first));

        // Same space and workspace as the first mapping, but a new channel, name and reason, so
        // the save has to replace the record and turn it from writable to not writable.
        const auto moved = mapping(QStringLiteral("spaces/A"), QStringLiteral("C9"),
            QStringLiteral("Ops renamed"), QStringLiteral("topic changed"));
        m_store->saveBridgeMapping(moved);
        QCOMPARE(m_store->bridgeMapping(QStringLiteral("spaces/A"), workspace), std::optional(moved));
        // Reads the columns themselves to show that they follow the replacement. In SQLite, ||
        // yields NULL if one operand is NULL, so this query suits only a row that has a reason.
        QCOMPARE(
            column(QStringLiteral("SELECT channel_id || '|' || channel_name || '|' || is_writable || '|' || "
                                  "unsafe_reason FROM google_chat_slack_mappings")),
            QStringLiteral("C9|%1|0|topic changed").arg(moved.channelName.rawValue()));
    }

    // A space mirrored into two workspaces has a channel in each, and a message posted into one
    // workspace is not posted into the other.
    void eachWorkspaceKeepsItsOwnMappings()
    {
        const QString other = QStringLiteral("T2");
        const auto here = mapping(QStringLiteral("spaces/A"), QStringLiteral("C1"), QStringLiteral("Ops"));
        // Only the channel and the workspace differ from the first mapping, so the workspace must
        // be part of the key for both to be kept.
        auto there = mapping(QStringLiteral("spaces/A"), QStringLiteral("C7"), QStringLiteral("Ops"));
        there.workspaceID = other;
        m_store->saveBridgeMapping(here);
        QCOMPARE(m_store->bridgeMapping(QStringLiteral("spaces/A"), other), std::nullopt);
        m_store->saveBridgeMapping(there);
        QCOMPARE(m_store->bridgeMapping(QStringLiteral("spaces/A"), workspace), std::optional(here));
        QCOMPARE(m_store->bridgeMapping(QStringLiteral("spaces/A"), other), std::optional(there));

        const auto posted = message(QStringLiteral("m1"), QStringLiteral("1.1"), QStringLiteral("h1"), 0);
        m_store->saveBridgeMessageMapping(posted, workspace);
        QCOMPARE(m_store->bridgeMessageMapping(QStringLiteral("m1"), other), std::nullopt);
        // The same message id and hash with another timestamp: 7.7 against 1.1 shows at once if a
        // lookup takes the wrong workspace's record.
        const auto postedThere
            = message(QStringLiteral("m1"), QStringLiteral("7.7"), QStringLiteral("h1"), 0);
        m_store->saveBridgeMessageMapping(postedThere, other);
        // Read again after the second save, to show that it did not overwrite the first
        // workspace's record.
        QCOMPARE(m_store->bridgeMessageMapping(QStringLiteral("m1"), workspace), std::optional(posted));
        QCOMPARE(m_store->bridgeMessageMapping(QStringLiteral("m1"), other), std::optional(postedThere));
    }

    // A post stays unsettled, from its earliest attempt, until its record is saved in its workspace.
    void aPostIsUnsettledUntilItsRecordIsSaved()
    {
        const QString other = QStringLiteral("T2");
        QCOMPARE(m_store->unsettledBridgePost(QStringLiteral("m1"), workspace), std::nullopt);
        m_store->noteBridgePost(QStringLiteral("m1"), workspace, T);
        // A later attempt must not move the time: the post stays unsettled from T, not T + 60. The
        // other workspace's attempt below keeps its own time, T + 30.
        m_store->noteBridgePost(QStringLiteral("m1"), workspace, T + 60);
        m_store->noteBridgePost(QStringLiteral("m1"), other, T + 30);
        QCOMPARE(m_store->unsettledBridgePost(QStringLiteral("m1"), workspace), std::optional(T));

        {
            SQLiteDatabase database = SQLiteDatabase::openFile(m_path);
            // A trigger is stored in the database file, so one created on this connection also
            // stops inserts made by the store's.
            database.execute(QStringLiteral("CREATE TRIGGER full_disk BEFORE INSERT ON "
                                            "google_chat_slack_message_mappings BEGIN SELECT RAISE(ABORT, "
                                            "'database or disk is full'); END"));
        }
        const auto posted = message(QStringLiteral("m1"), QStringLiteral("1.1"), QStringLiteral("h"), 0);
        QVERIFY_THROWS_EXCEPTION(SQLiteError, m_store->saveBridgeMessageMapping(posted, workspace));
        // The failed save must leave the post unsettled. If the note were cleared without the
        // record being written, nothing would show that the message may already have been posted.
        QCOMPARE(m_store->unsettledBridgePost(QStringLiteral("m1"), workspace), std::optional(T));
        SQLiteDatabase::openFile(m_path).execute(QStringLiteral("DROP TRIGGER full_disk"));

        m_store->saveBridgeMessageMapping(posted, workspace);
        QCOMPARE(m_store->unsettledBridgePost(QStringLiteral("m1"), workspace), std::nullopt);
        // Saving the record in one workspace settles the post there only.
        QCOMPARE(m_store->unsettledBridgePost(QStringLiteral("m1"), other), std::optional(T + 30));
    }

    // A thread stays owed, across a reopening of the store, until it is settled or its space is no
    // longer mirrored; owing it again changes nothing. A settling that was owed it before it was owed
    // last (a pass that wrote what an earlier scan read) leaves it owed.
    void aThreadStaysOwedUntilSettledOrItsSpaceIsNoLongerMirrored()
    {
        const QString a = QStringLiteral("spaces/A");
        const QString b = QStringLiteral("spaces/B");
        QCOMPARE(m_store->owedBridgeThreads(), (QMap<QString, QSet<QString>>{}));
        m_store->oweBridgeThreads({{a, {a + QStringLiteral("/threads/1"), a + QStringLiteral("/threads/2")}},
                                      {b, {b + QStringLiteral("/threads/3")}}},
            T);
        // Moves the time thread 1 was last owed to T + 60 without adding a second entry; threads 2
        // and 3 stay at T.
        m_store->oweBridgeThreads({{a, {a + QStringLiteral("/threads/1")}}}, T + 60);
        // The new store opens the file before the assignment destroys the old one, so both are
        // briefly open. What is read next can only come from the file.
        m_store = std::make_unique<SQLiteNotificationStore>(m_path, m_clock);
        QCOMPARE(m_store->owedBridgeThreads(),
            (QMap<QString, QSet<QString>>{
                {a, {a + QStringLiteral("/threads/1"), a + QStringLiteral("/threads/2")}},
                {b, {b + QStringLiteral("/threads/3")}}}));

        // T is earlier than T + 60, when the thread was last owed, so this settles nothing. The
        // second call passes T + 60 itself, and an equal time is enough.
        m_store->settleBridgeThread(a, a + QStringLiteral("/threads/1"), T);
        QVERIFY(m_store->owedBridgeThreads().value(a).contains(a + QStringLiteral("/threads/1")));
        m_store->settleBridgeThread(a, a + QStringLiteral("/threads/1"), T + 60);
        // The set names the spaces to keep, not those to forget: thread 3 of spaces/B goes, and
        // thread 2 of spaces/A stays.
        m_store->forgetOwedBridgeThreads({a});
        QCOMPARE(m_store->owedBridgeThreads(),
            (QMap<QString, QSet<QString>>{{a, {a + QStringLiteral("/threads/2")}}}));
        // An empty set means that no space is mirrored any longer, so it forgets all owed threads
        // rather than doing nothing.
        m_store->forgetOwedBridgeThreads({});
        QCOMPARE(m_store->owedBridgeThreads(), (QMap<QString, QSet<QString>>{}));
    }

    // What a paused space owes from before a time is forgotten, counted from when each thread was
    // last owed: a thread owed long ago and again lately stays. Other spaces keep theirs.
    void whatAPausedSpaceOwesExpiresFromWhenItWasLastOwed()
    {
        const QString a = QStringLiteral("spaces/A");
        const QString b = QStringLiteral("spaces/B");
        const QString old = a + QStringLiteral("/threads/old");
        const QString again = a + QStringLiteral("/threads/again");
        const QString recent = a + QStringLiteral("/threads/recent");
        const QString elsewhere = b + QStringLiteral("/threads/old");
        m_store->oweBridgeThreads({{a, {old, again}}, {b, {elsewhere}}}, T);
        m_store->oweBridgeThreads({{a, {again, recent}}}, T + 86400);
        // The first set holds the spaces still mirrored, the second the paused ones, and the time
        // is the cutoff for the paused ones. "old" was last owed at T, before T + 3600, and goes;
        // "again" and "recent" were last owed at T + 86400 and stay. The thread in spaces/B is as
        // old as "old" but its space is not paused.
        m_store->forgetOwedBridgeThreads({a, b}, {a}, T + 3600);
        QCOMPARE(m_store->owedBridgeThreads(),
            (QMap<QString, QSet<QString>>{{a, {again, recent}}, {b, {elsewhere}}}));
    }

    // The spaces with a channel in any workspace, whichever workspace it is.
    void theBridgedSpacesAreThoseWithAChannelInAnyWorkspace()
    {
        QCOMPARE(m_store->bridgedSpaceIDs(), QSet<QString>{});
        auto a = mapping(QStringLiteral("spaces/A"), QStringLiteral("C1"), QStringLiteral("A"));
        m_store->saveBridgeMapping(a);
        // The second save puts the same space in another workspace under another channel. The
        // space must still come back, once, beside spaces/B.
        a.workspaceID = QStringLiteral("T-other");
        a.channelID = QStringLiteral("C9");
        m_store->saveBridgeMapping(a);
        m_store->saveBridgeMapping(
            mapping(QStringLiteral("spaces/B"), QStringLiteral("C2"), QStringLiteral("B")));
        QCOMPARE(m_store->bridgedSpaceIDs(),
            (QSet<QString>{QStringLiteral("spaces/A"), QStringLiteral("spaces/B")}));
    }

    void channelOfAnotherSpaceIsRefusedByTheDatabase()
    {
        const auto a = mapping(QStringLiteral("spaces/A"), QStringLiteral("C1"), QStringLiteral("A"));
        const auto b = mapping(QStringLiteral("spaces/B"), QStringLiteral("C2"), QStringLiteral("B"));
        m_store->saveBridgeMapping(a);
        m_store->saveBridgeMapping(b);
        // Caught by hand because the test needs the error's extended code, which tells a broken
        // unique constraint from other constraint failures.
        try {
            m_store->saveBridgeMapping(
                mapping(QStringLiteral("spaces/B"), QStringLiteral("C1"), QStringLiteral("B")));
            QFAIL("the duplicate channel should have been refused");
        } catch (const SQLiteError& error) {
            QCOMPARE(error.extendedCode(), SQLITE_CONSTRAINT_UNIQUE);
        }
        QCOMPARE(m_store->bridgeMapping(QStringLiteral("spaces/A"), workspace), std::optional(a));
        // spaces/B still has C2, so the refused save did not first drop the mapping it was to
        // replace.
        QCOMPARE(m_store->bridgeMapping(QStringLiteral("spaces/B"), workspace), std::optional(b));
    }

    // The name type cannot hold a name outside the mirror's channels; the table refuses one
    // that reaches it some other way.
    void tableRefusesChannelsOutsideTheMirror()
    {
        SQLiteDatabase database = SQLiteDatabase::openFile(m_path);
        try {
            // The table is still empty, so no existing row can cause a uniqueness error ahead of
            // the check constraint expected here.
            database.execute(
                QStringLiteral("INSERT INTO google_chat_slack_mappings VALUES ('s', 'C', 'general', 'T', "
                               "1, NULL, 0, x'7b7d')"));
            QFAIL("the channel should have been refused");
        } catch (const SQLiteError& error) {
            QCOMPARE(error.extendedCode(), SQLITE_CONSTRAINT_CHECK);
        }
        QCOMPARE(SQLiteNotificationStoreError::invalidBridgeChannelName().errorDescription(),
            QStringLiteral("Bridge mappings require an ext-google-chat-* channel name."));
    }

    void messageMappingKeepsItsSpaceAndThread()
    {
        m_store->saveBridgeMessageMapping(
            message(QStringLiteral("m1"), QStringLiteral("1.1"), QStringLiteral("h1"), 0), workspace);
        auto changed = message(QStringLiteral("m1"), QStringLiteral("2.2"), QStringLiteral("h2"), 30);
        // The second save uses the same message id but names another space. The timestamp and hash
        // columns take the new values, 2.2 and h2, while google_space_id keeps spaces/A from the
        // first save.
        changed.googleSpaceID = QStringLiteral("spaces/elsewhere");
        m_store->saveBridgeMessageMapping(changed, workspace);
        QCOMPARE(m_store->bridgeMessageMapping(QStringLiteral("m1"), workspace), std::optional(changed));
        QCOMPARE(
            column(QStringLiteral("SELECT google_space_id || '|' || slack_timestamp || '|' || content_hash "
                                  "FROM google_chat_slack_message_mappings")),
            QStringLiteral("spaces/A|2.2|h2"));
        QCOMPARE(m_store->bridgeMessageMapping(QStringLiteral("unknown"), workspace), std::nullopt);
    }

    void clearCacheKeepsInboxCursorAndMirror()
    {
        fillEverything();
        // Taken before the clearing, so the comparison covers the full items and cursor, not just
        // their presence.
        const QList<NotificationItem> items = m_store->loadItems(true);
        const PollCursor cursor = m_store->loadCursor();
        m_store->clearCache();
        QCOMPARE(m_store->loadItems(true), items);
        QCOMPARE(m_store->loadCursor(), cursor);
        QCOMPARE(m_store->loadGitHubPollCheckpoint(), GitHubPollCheckpoint());
        // Of the three metadata rows only the cursor's is left; the checkpoint and the environment
        // snapshot are gone.
        QCOMPARE(column(QStringLiteral("SELECT COUNT(*) FROM metadata")), QStringLiteral("1"));
        QVERIFY(m_store->loadRateLimitSnapshot().buckets.isEmpty());
        QCOMPARE(m_store->loadAPIResponse(QStringLiteral("k")), std::nullopt);
        for (const APICallCounter& counter : m_store->loadAPICallCounters(T)) {
            QCOMPARE(counter.total, qint64(0));
        }
        QVERIFY(m_store->bridgeMapping(QStringLiteral("spaces/A"), workspace).has_value());
        QVERIFY(m_store->bridgeMessageMapping(QStringLiteral("m1"), workspace).has_value());
    }

    void clearAllDataKeepsOnlyTheMirror()
    {
        fillEverything();
        m_store->clearAllData();
        QVERIFY(m_store->loadItems(true).isEmpty());
        QCOMPARE(m_store->loadCursor(), PollCursor());
        // Unlike clearCache, this removes the cursor as well, so no metadata row remains.
        QCOMPARE(column(QStringLiteral("SELECT COUNT(*) FROM metadata")), QStringLiteral("0"));
        QVERIFY(m_store->loadRateLimitSnapshot().buckets.isEmpty());
        // A counter is returned even with no calls left, so cleared calls show as a total of zero,
        // not as an empty list.
        QCOMPARE(m_store->loadAPICallCounters(T).first().total, qint64(0));
        QVERIFY(m_store->bridgeMapping(QStringLiteral("spaces/A"), workspace).has_value());
        QVERIFY(m_store->bridgeMessageMapping(QStringLiteral("m1"), workspace).has_value());
        // The schema stays: every migration is still recorded.
        QCOMPARE(column(QStringLiteral("SELECT COUNT(*) FROM schema_migrations")),
            QString::number(NotificationStoreSchema::migrationIdentifiers().size()));
    }

    void failingClearChangesNothing()
    {
        fillEverything();
        {
            SQLiteDatabase database = SQLiteDatabase::openFile(m_path);
            // SQLite fires a trigger once per affected row, so this one depends on the calls
            // recorded by fillEverything: with no totals to delete, the clearing would succeed.
            database.execute(QStringLiteral("CREATE TRIGGER keep_totals BEFORE DELETE ON api_call_totals "
                                            "BEGIN SELECT RAISE(ABORT, 'kept'); END"));
        }
        QVERIFY_THROWS_EXCEPTION(SQLiteError, m_store->clearAllData());
        // Items, metadata and responses must all still be there, wherever in the clearing the
        // error struck. This holds only if the deletions are undone together.
        QCOMPARE(m_store->loadItems(true).size(), 1);
        QCOMPARE(column(QStringLiteral("SELECT COUNT(*) FROM metadata")), QStringLiteral("3"));
        QVERIFY(m_store->loadAPIResponse(QStringLiteral("k")).has_value());
        // The trigger is still in place, so the smaller clearing fails on the same table. The
        // checkpoint, which a successful clearCache removes, must survive it.
        QVERIFY_THROWS_EXCEPTION(SQLiteError, m_store->clearCache());
        QVERIFY(m_store->loadGitHubPollCheckpoint().state.lastAttemptAt.has_value());
    }
};

// Runs the tests under QCoreApplication, so no display is needed. The moc include that follows is
// required because the Q_OBJECT class is declared in a source file, not a header.
QTEST_GUILESS_MAIN(StoreMirrorClearingTests)
#include "tst_store_mirror_clearing.moc"
