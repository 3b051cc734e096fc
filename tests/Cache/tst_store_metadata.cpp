/*
 * Checks what SQLiteNotificationStore remembers between polls: the poll cursor, the GitHub
 * checkpoint with its per-repository reads and owed workflow runs, the chat records, rate limits
 * and the environment snapshot. Qt Test calls init() before each test function or data row, so
 * each starts with its own database file and a new store. Tests mostly save through the store and
 * load back, comparing whole values. Where the stored form itself matters, they go round the store
 * with a second connection to the same file, to plant text the store would not write or to see
 * which rows are left.
 */
#include "Cache/SQLiteDatabase.h"
#include "Cache/SQLiteNotificationStore.h"
#include "Support/ManualClock.h"
#include "Support/RawMetadata.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

using namespace tarnwhistle;

namespace {

// The fixed moment the tests count from, in whole seconds, so sums such as T - 3600 compare
// exactly after a round trip through the database. Tests that expect T + 60 back unchanged need
// the store's clock to be no earlier than that, because later times are not believed.
const Timestamp T = Timestamp::fromReferenceSeconds(800'000'000);

// Builds a snapshot whose two parts differ on purpose: the row holds a state for production only,
// while the repository's list of environment names, keyed by its id, also has staging. A round
// trip that rebuilt the names from the rows would lose staging and fail the comparison.
CachedEnvironmentSnapshot snapshotFetchedAt(Timestamp fetchedAt)
{
    const GitHubRepository repository = GitHubRepository::fromFullName(QStringLiteral("octo/app"), false);
    GitHubEnvironmentState production{repository.fullName, QStringLiteral("production"),
        QUrl(QStringLiteral("https://github.test/octo/app/deployments/production")),
        GitHubDeploymentState{7, QStringLiteral("abcdef1234"), QStringLiteral("main"), QStringLiteral("octo"),
            T, T + 1, std::nullopt}};
    return {{GitHubEnvironmentRow::make(repository, {production})},
        {{repository.id(), {QStringLiteral("production"), QStringLiteral("staging")}}}, fetchedAt};
}

} // namespace

class StoreMetadataTests : public QObject {
    Q_OBJECT

private:
    // Shared by all tests of the run and deleted with the object. It is declared before m_store,
    // so members being destroyed in reverse order means a store still open is closed before its
    // directory goes.
    QTemporaryDir m_directory;
    // Numbers the database files. Without it, data rows of one test would open the same file and
    // find the records of the row before.
    int m_counter = 0;
    // Held by pointer so that a test can replace the store with one that reads a clock of its own,
    // over the same file.
    std::unique_ptr<SQLiteNotificationStore> m_store;
    QString m_path;

    // Writes a row as another version of the program would.
    void putRawMetadata(const QString& key, const QString& value)
    {
        // Only the path is handed over, not m_store, so the value reaches the table without the
        // store encoding or checking it.
        testing::putRawMetadata(m_path, key, value);
    }

    // Reads the stored text without decoding it, which lets a test inspect a record that the store
    // itself would refuse. A key with no row gives a null string.
    QString rawMetadata(const QString& key)
    {
        SQLiteDatabase database = SQLiteDatabase::openFile(m_path);
        SQLiteStatement select = database.prepare(QStringLiteral("SELECT value FROM metadata WHERE key = ?"));
        select.bind(1, key);
        return select.step() ? select.text(0) : QString();
    }

    // Counts rows rather than values: a cursor and a checkpoint that names no repository make 2,
    // however many times each was saved.
    qint64 metadataRows()
    {
        SQLiteDatabase database = SQLiteDatabase::openFile(m_path);
        return database.prepare(QStringLiteral("SELECT COUNT(*) FROM metadata")).scalarInt64(-1);
    }

private slots:
    void init()
    {
        // The counter is raised before use, so the first file is metadata-1.sqlite.
        m_path = m_directory.filePath(QStringLiteral("metadata-%1.sqlite").arg(++m_counter));
        m_store = std::make_unique<SQLiteNotificationStore>(m_path);
    }
    // Qt Test calls this after a failed test too, so the store is closed before the next init()
    // opens another file.
    void cleanup() { m_store.reset(); }

    // A missing record loads as its default value, or as no snapshot at all, instead of failing.
    // The row count comes last because it shows that none of the three loads stored the default it
    // returned.
    void newDatabaseGivesEmptyDocumentsWithoutWriting()
    {
        QCOMPARE(m_store->loadCursor(), PollCursor());
        QCOMPARE(m_store->loadGitHubPollCheckpoint(), GitHubPollCheckpoint());
        QCOMPARE(m_store->loadEnvironmentSnapshot(std::nullopt, T), std::nullopt);
        QCOMPARE(metadataRows(), qint64(0));
    }

    void laterSaveReplacesTheEarlier()
    {
        m_store->saveCursor(PollCursor{T, {{NotificationKind::mention, T - 1}}});
        // Names a different kind from the first cursor, so a store that merged the two would still
        // hold the mention entry and fail the comparison.
        const PollCursor later{T + 60, {{NotificationKind::slackMention, T + 30}}};
        m_store->saveCursor(later);
        QCOMPARE(m_store->loadCursor(), later);

        GitHubPollCheckpoint checkpoint;
        checkpoint.state.lastAttemptAt = T;
        m_store->saveGitHubPollCheckpoint(checkpoint);
        checkpoint.conversations.lastSuccessfulAt = T + 5;
        m_store->saveGitHubPollCheckpoint(checkpoint);
        QCOMPARE(m_store->loadGitHubPollCheckpoint(), checkpoint);
        // One row for the cursor and one for the checkpoint. Neither checkpoint names a
        // repository's read, so no row of reads stands beside them.
        QCOMPARE(metadataRows(), qint64(2));

        // The second call finds nothing to delete and must pass as quietly as the first. The
        // cursor loaded afterwards shows that only the checkpoint went.
        m_store->clearGitHubPollCheckpoint();
        m_store->clearGitHubPollCheckpoint();
        QCOMPARE(m_store->loadGitHubPollCheckpoint(), GitHubPollCheckpoint());
        QCOMPARE(m_store->loadCursor(), later);
    }

    void clearingKeepsWhatEachRepositoryWasReadUpTo_data()
    {
        QTest::addColumn<bool>("withTheCache");
        QTest::newRow("the checkpoint alone") << false;
        QTest::newRow("with the cache") << true;
    }

    // Clearing forgets the checkpoint, so both scopes are due at once, but not when each repository
    // was read: the cursor stays, and without these a repository never read would resume from it.
    void clearingKeepsWhatEachRepositoryWasReadUpTo()
    {
        QFETCH(bool, withTheCache);
        // Both ways of clearing must leave the same records behind, so one body of checks serves
        // both data rows.
        const auto clear = [this, withTheCache] {
            if (withTheCache) {
                m_store->clearCache();
            } else {
                m_store->clearGitHubPollCheckpoint();
            }
        };
        QCOMPARE(m_store->loadGitHubRepositoryReads(), GitHubRepositoryReads());
        const QMap<QString, Timestamp> stateReads{{QStringLiteral("octo/app"), T - 60}};
        // Runs GitHub refused since they were read an hour ago.
        const GitHubOwedWorkflowRuns owed{{{QStringLiteral("octo/app"), T - 3600}}};
        GitHubPollCheckpoint checkpoint;
        checkpoint.state = {T, T - 60, stateReads};
        checkpoint.conversations = {T, T - 120, std::nullopt};
        m_store->saveGitHubPollCheckpoint(checkpoint, owed);
        // The conversations scope was saved without a map of repositories, and the reads keep that
        // as no map, which is not the same value as an empty one.
        const GitHubRepositoryReads reads{stateReads, std::nullopt};
        QCOMPARE(m_store->loadGitHubRepositoryReads(), reads);
        QCOMPARE(m_store->loadOwedWorkflowRuns(), owed);

        clear();
        QCOMPARE(m_store->loadGitHubPollCheckpoint(), GitHubPollCheckpoint());
        QCOMPARE(m_store->loadGitHubRepositoryReads(), reads);
        QCOMPARE(m_store->loadOwedWorkflowRuns(), owed);
        // Filling in an empty checkpoint restores the times of each repository and nothing else.
        // The scope's own success time must stay unset, or the scope would no longer be due at
        // once after a clear.
        GitHubPollCheckpoint cleared;
        reads.fillIn(cleared);
        QCOMPARE(cleared.state.lastSuccessfulAtByRepository, std::optional(stateReads));
        QVERIFY(!cleared.state.lastSuccessfulAt);
        QCOMPARE(cleared.conversations, GitHubPollScopeCheckpoint());
        // Owed runs outlive a clear, as just checked. They are settled here so that their row does
        // not count when the table is expected to be empty below.
        m_store->settleOwedWorkflowRuns({QStringLiteral("octo/app")});

        // A checkpoint that names no repository's read leaves none kept.
        m_store->saveGitHubPollCheckpoint({{T, T, std::nullopt}, {T, std::nullopt, std::nullopt}});
        QCOMPARE(m_store->loadGitHubRepositoryReads(), GitHubRepositoryReads());
        clear();
        QCOMPARE(metadataRows(), qint64(0));

        // Clearing everything takes them along.
        m_store->saveGitHubPollCheckpoint(checkpoint, owed);
        // Unlike the two clears above, this one also takes the reads and the owed runs, which were
        // saved again just before so that there is something to lose.
        m_store->clearAllData();
        QCOMPARE(m_store->loadGitHubRepositoryReads(), GitHubRepositoryReads());
        QCOMPARE(m_store->loadOwedWorkflowRuns(), GitHubOwedWorkflowRuns());
    }

    // The owed runs are added to, never moved later, and given up one repository at a time.
    void owedWorkflowRunsKeepTheirEarliestTime()
    {
        const QString app = QStringLiteral("octo/app");
        const QString tools = QStringLiteral("octo/tools");
        GitHubPollCheckpoint checkpoint;
        checkpoint.state = {T, T, QMap<QString, Timestamp>{{app, T}, {tools, T}}};
        m_store->saveGitHubPollCheckpoint(checkpoint, {{{app, T - 3600}}});
        // For app the stored T - 3600 is earlier than the T - 60 offered now, so it stays; tools
        // was not owed yet and enters with T - 10. Taking the later time would skip the runs of
        // almost an hour.
        m_store->saveGitHubPollCheckpoint(checkpoint, {{{app, T - 60}, {tools, T - 10}}});
        QCOMPARE(
            m_store->loadOwedWorkflowRuns(), (GitHubOwedWorkflowRuns{{{app, T - 3600}, {tools, T - 10}}}));

        // octo/other owes nothing, and settling it must neither fail nor disturb tools, which is
        // not named and stays owed.
        m_store->settleOwedWorkflowRuns({app, QStringLiteral("octo/other")});
        QCOMPARE(m_store->loadOwedWorkflowRuns(), (GitHubOwedWorkflowRuns{{{tools, T - 10}}}));
        m_store->settleOwedWorkflowRuns({tools});
        QCOMPARE(m_store->loadOwedWorkflowRuns(), GitHubOwedWorkflowRuns());
        // Nothing owed leaves no row behind.
        m_store->clearGitHubPollCheckpoint();
        // The one row left holds the repository reads of app and tools, which survive clearing the
        // checkpoint.
        QCOMPARE(metadataRows(), qint64(1));

        // A record that cannot be read stands in no poll's way: the next runs owed replace it.
        putRawMetadata(
            QStringLiteral("github_owed_workflow_runs"), QStringLiteral("{\"sinceByRepository\":7}"));
        // The 7 stands where a map belongs. Loading gives an empty record here instead of
        // throwing, as a damaged cursor does.
        QCOMPARE(m_store->loadOwedWorkflowRuns(), GitHubOwedWorkflowRuns());
        m_store->saveGitHubPollCheckpoint(checkpoint, {{{app, T - 5}}});
        QCOMPARE(m_store->loadOwedWorkflowRuns(), (GitHubOwedWorkflowRuns{{{app, T - 5}}}));
    }

    // The version before kept the owed runs in the checkpoint's state scope and in the reads kept
    // beside it, the latter also after a clear. They stay owed until the next checkpoint is written,
    // which moves them to their own key in the same transaction.
    void owedWorkflowRunsOfTheVersionBeforeAreCarriedOver()
    {
        const QString app = QStringLiteral("octo/app");
        const QString tools = QStringLiteral("octo/tools");
        // Fixed notation with no decimals keeps all digits: at(-3600) gives 799996400. QString's
        // default for doubles has six significant digits and would write 8e+08, losing the offset.
        const auto at = [](double offset) { return QString::number(T.referenceSeconds() + offset, 'f', 0); };
        putRawMetadata(QStringLiteral("github_poll_checkpoint"),
            QStringLiteral(
                "{\"state\":{\"lastSuccessfulAt\":%1,\"lastSuccessfulAtByRepository\":{\"octo/app\":%1},"
                "\"workflowRunsReadAtByRepository\":{\"octo/app\":%2}},\"conversations\":{}}")
                .arg(at(0), at(-3600)));
        // octo/app is owed in both old records, octo/tools in this one alone, so the expected
        // result can only come from joining the two.
        putRawMetadata(QStringLiteral("github_repository_reads"),
            QStringLiteral(
                "{\"state\":{\"octo/app\":%1},\"stateWorkflowRuns\":{\"octo/app\":%2,\"octo/tools\":%3}}")
                .arg(at(0), at(-3600), at(-7200)));
        const GitHubOwedWorkflowRuns owed{{{app, T - 3600}, {tools, T - 7200}}};
        QCOMPARE(m_store->loadOwedWorkflowRuns(), owed);

        GitHubPollCheckpoint checkpoint = m_store->loadGitHubPollCheckpoint();
        checkpoint.state.lastAttemptAt = T + 60;
        // No owed runs are passed, so the ones expected next must have been carried over by the
        // store from the old records, not handed in by the caller.
        m_store->saveGitHubPollCheckpoint(checkpoint);
        QCOMPARE(m_store->loadOwedWorkflowRuns(), owed);
        QVERIFY(
            !rawMetadata(QStringLiteral("github_poll_checkpoint")).contains(QStringLiteral("workflowRuns")));
        // The capital W matters: the search is case-sensitive and the old key here is
        // stateWorkflowRuns, while the one in the checkpoint begins with a small w.
        QVERIFY(
            !rawMetadata(QStringLiteral("github_repository_reads")).contains(QStringLiteral("WorkflowRuns")));
        // octo/tools was named only in the reads, so finding it here proves that those were moved
        // too.
        QVERIFY(rawMetadata(QStringLiteral("github_owed_workflow_runs")).contains(tools));
    }

    // The limit lies just after now: an offset of 0 is still believed, an offset of 1 second is
    // not.
    void timesLaterThanTheClockAreNotBelieved_data()
    {
        QTest::addColumn<double>("offset");
        QTest::addColumn<bool>("believed");
        QTest::newRow("an hour earlier") << -3600.0 << true;
        QTest::newRow("now") << 0.0 << true;
        QTest::newRow("a second later") << 1.0 << false;
        QTest::newRow("nine hours later") << 9 * 3600.0 << false;
    }

    // What the polls read is dated by the clock that wrote it. Written while the clock ran ahead, a
    // time later than now tells nothing of what was read: in every record it counts as never read,
    // and what it owed is owed from the distant past, which each reading brings forward to the
    // start of its look-back. Times from before stay as they are. How far the chat reads reached is
    // no such record: its times are the services' own, which this computer's clock may trail.
    void timesLaterThanTheClockAreNotBelieved()
    {
        QFETCH(double, offset);
        QFETCH(bool, believed);
        testing::ManualClock clock(T);
        // The store from init() reads no clock the test can set. This one takes its now from a
        // clock standing at T, which makes T + offset earlier or later than now by exactly the
        // offset.
        m_store = std::make_unique<SQLiteNotificationStore>(m_path, clock);
        const Timestamp at = T + offset;
        // Earlier than now in all data rows. Each record pairs it with the time under test, so a
        // store that threw away the whole record for one bad time would fail.
        const Timestamp before = T - 60;
        const QString app = QStringLiteral("octo/app");
        const QString tools = QStringLiteral("octo/tools");
        const QString channel = QStringLiteral("C1");
        const QString other = QStringLiteral("C2");
        const PollCursor cursor{
            at, {{NotificationKind::mention, at}, {NotificationKind::slackMention, before}}};
        GitHubPollCheckpoint checkpoint;
        checkpoint.state = {at, at, QMap<QString, Timestamp>{{app, at}, {tools, before}}};
        // Written before repositories were told apart: every repository was read at its success.
        checkpoint.conversations = {at, at, std::nullopt};
        const GitHubOwedWorkflowRuns owed{{{app, at}, {tools, before}}};
        const OwedChatPlaces places{{{channel, {{NotificationKind::slackMention, at}}},
            {other, {{NotificationKind::slackMention, before}}}}};
        m_store->saveCursor(cursor);
        m_store->saveGitHubPollCheckpoint(checkpoint, owed);
        m_store->updateOwedChatPlaces(NotificationSource::slack, places, {});
        const ChatReadMarks marks{{{channel, at}, {other, before}}, {}};
        m_store->updateChatReadMarks(NotificationSource::slack, marks, {});

        if (believed) {
            QCOMPARE(m_store->loadChatReadMarks(NotificationSource::slack), marks);
            QCOMPARE(m_store->loadCursor(), cursor);
            QCOMPARE(m_store->loadGitHubPollCheckpoint(), checkpoint);
            QCOMPARE(m_store->loadGitHubRepositoryReads(), GitHubRepositoryReads::of(checkpoint));
            QCOMPARE(m_store->loadOwedWorkflowRuns(), owed);
            QCOMPARE(m_store->loadOwedChatPlaces(NotificationSource::slack), places);
            return;
        }
        const Timestamp never = Timestamp::distantPast();
        // The kind dated later than now is dropped from the map, as if never seen, while
        // slackMention keeps its T - 60.
        QCOMPARE(
            m_store->loadCursor(), (PollCursor{std::nullopt, {{NotificationKind::slackMention, before}}}));
        const QMap<QString, Timestamp> stateReads{{tools, before}};
        // For the conversations an empty map is expected where none was saved. No map would mean
        // that all repositories were read at the scope's success, but that success is not
        // believed; an empty map says that none was read.
        QCOMPARE(m_store->loadGitHubPollCheckpoint(),
            (GitHubPollCheckpoint{{std::nullopt, std::nullopt, stateReads},
                {std::nullopt, std::nullopt, QMap<QString, Timestamp>()}}));
        QCOMPARE(m_store->loadGitHubRepositoryReads(), (GitHubRepositoryReads{stateReads, std::nullopt}));
        // An entry with an unbelievable time is moved to the distant past, not removed. Removing
        // it would forget that app still has runs owed.
        QCOMPARE(m_store->loadOwedWorkflowRuns(), (GitHubOwedWorkflowRuns{{{app, never}, {tools, before}}}));
        QCOMPARE(m_store->loadOwedChatPlaces(NotificationSource::slack),
            (OwedChatPlaces{{{channel, {{NotificationKind::slackMention, never}}},
                {other, {{NotificationKind::slackMention, before}}}}}));
        QCOMPARE(m_store->loadChatReadMarks(NotificationSource::slack), marks);
    }

    // The maximum is inclusive: with 900 allowed, an age of 900 returns the snapshot and 901 does
    // not. A negative age asks as of a moment before the fetch.
    void snapshotAge_data()
    {
        QTest::addColumn<std::optional<double>>("maxAge");
        QTest::addColumn<double>("age");
        QTest::addColumn<bool>("returned");
        QTest::newRow("exactly the maximum age") << std::optional<double>(900) << 900.0 << true;
        QTest::newRow("a second too old") << std::optional<double>(900) << 901.0 << false;
        // Dated after now: the clock was set back since, and how old it is cannot be told.
        QTest::newRow("from the future") << std::optional<double>(900) << -3600.0 << false;
        QTest::newRow("a second in the future") << std::optional<double>(900) << -1.0 << false;
        QTest::newRow("no maximum, very old") << std::optional<double>() << 10'000'000.0 << true;
    }
    void snapshotAge()
    {
        QFETCH(std::optional<double>, maxAge);
        QFETCH(double, age);
        QFETCH(bool, returned);
        const CachedEnvironmentSnapshot snapshot = snapshotFetchedAt(T);
        m_store->saveEnvironmentSnapshot(snapshot);
        // The snapshot is always fetched at T and the asking time moves instead, so an age of
        // -3600 asks as of an hour before the fetch.
        const auto loaded = m_store->loadEnvironmentSnapshot(maxAge, T + age);
        QCOMPARE(loaded, returned ? std::optional(snapshot) : std::nullopt);
        // A snapshot too old to show stays stored.
        QCOMPARE(m_store->loadEnvironmentSnapshot(std::nullopt, T), std::optional(snapshot));
        // As with the checkpoint, clearing a second time with nothing stored must do no harm.
        m_store->clearEnvironmentSnapshot();
        m_store->clearEnvironmentSnapshot();
        QCOMPARE(m_store->loadEnvironmentSnapshot(std::nullopt, T), std::nullopt);
    }

    void aSignOutForgetsWhatItsSourceRead_data()
    {
        QTest::addColumn<NotificationSource>("source");
        QTest::newRow("GitHub") << NotificationSource::github;
        QTest::newRow("Slack") << NotificationSource::slack;
        QTest::newRow("Google Chat") << NotificationSource::googleChat;
    }

    // What one source's polls read, and the waits its service asked of the account, go with the
    // account; the other sources' records, and the last successful poll of any source, stay.
    void aSignOutForgetsWhatItsSourceRead()
    {
        QFETCH(NotificationSource, source);
        const QString app = QStringLiteral("octo/app");
        // One kind each source's polls have seen.
        const QMap<NotificationSource, NotificationKind> seenKind{
            {NotificationSource::github, NotificationKind::mention},
            {NotificationSource::slack, NotificationKind::slackMention},
            {NotificationSource::googleChat, NotificationKind::googleChatDirectMessage}};
        // T is the last successful poll, which belongs to no single source; the loop adds one seen
        // kind for each of the three.
        PollCursor cursor{T, {}};
        for (auto seen = seenKind.cbegin(); seen != seenKind.cend(); ++seen) {
            cursor.lastSeenByKind.insert(seen.value(), T - 1);
        }
        m_store->saveCursor(cursor);
        GitHubPollCheckpoint checkpoint;
        checkpoint.state = {T, T, QMap<QString, Timestamp>{{app, T}}};
        const GitHubOwedWorkflowRuns owedRuns{{{app, T - 60}}};
        m_store->saveGitHubPollCheckpoint(checkpoint, owedRuns);
        QMap<NotificationSource, OwedChatPlaces> owedPlaces;
        for (const NotificationSource chat : {NotificationSource::slack, NotificationSource::googleChat}) {
            OwedChatPlaces owed;
            // Both chat sources use the same place name, P1, so forgetting one source by place
            // name alone would take the other's record and fail.
            owed.sinceByPlace.insert(QStringLiteral("P1"), {{seenKind.value(chat), T - 10}});
            m_store->updateOwedChatPlaces(chat, owed, {});
            m_store->updateChatReadMarks(chat, {{{QStringLiteral("P1"), T}}, {}}, {});
            owedPlaces.insert(chat, owed);
        }

        // Each source's service asked it to wait.
        const QMap<NotificationSource, QString> quota{{NotificationSource::github, QStringLiteral("graphql")},
            {NotificationSource::slack, QStringLiteral("slack:conversations.history")},
            {NotificationSource::googleChat, QStringLiteral("googleChat:spaces.messages.list")}};
        for (const QString& resource : quota) {
            RateLimitBucket waited;
            waited.resource = resource;
            waited.retryAfter = 30;
            waited.updatedAt = T;
            m_store->saveRateLimit(waited);
        }

        m_store->forgetReadsOf(source);
        for (auto waited = quota.cbegin(); waited != quota.cend(); ++waited) {
            const QList<RateLimitBucket> buckets = m_store->loadRateLimitSnapshot().buckets;
            const bool kept = std::any_of(buckets.cbegin(), buckets.cend(),
                [&waited](const RateLimitBucket& bucket) { return bucket.resource == waited.value(); });
            // Compares two booleans, so a bucket that wrongly stays and one that wrongly goes both
            // fail. With Slack signed out, only the bucket named slack:conversations.history may
            // be missing.
            QCOMPARE(kept, waited.key() != source);
        }
        // The expected cursor is the saved one less the kind of the source signed out. T is left
        // in it, so losing the last successful poll fails here as well.
        PollCursor kept = cursor;
        kept.lastSeenByKind.remove(seenKind.value(source));
        QCOMPARE(m_store->loadCursor(), kept);
        const bool gitHub = source == NotificationSource::github;
        // Comparing the equality with !gitHub covers both outcomes in one line: the GitHub records
        // must differ from the saved ones after a GitHub sign-out and match them after any other.
        QCOMPARE(m_store->loadGitHubPollCheckpoint() == checkpoint, !gitHub);
        QCOMPARE(m_store->loadGitHubRepositoryReads() == GitHubRepositoryReads::of(checkpoint), !gitHub);
        QCOMPARE(m_store->loadOwedWorkflowRuns() == owedRuns, !gitHub);
        for (auto owed = owedPlaces.cbegin(); owed != owedPlaces.cend(); ++owed) {
            QCOMPARE(m_store->loadOwedChatPlaces(owed.key()) == owed.value(), owed.key() != source);
            // The sense is the reverse of the line above: the marks must be empty for the source
            // signed out and present for the other.
            QCOMPARE(m_store->loadChatReadMarks(owed.key()).isEmpty(), owed.key() == source);
        }
    }

    // A cursor that cannot be read is left for the next poll to replace; the rest still goes.
    void aSignOutForgetsTheRestBesideAnUnreadableCursor()
    {
        putRawMetadata(QStringLiteral("poll_cursor"), QStringLiteral("{\"lastSeenByKind\": 5}"));
        GitHubPollCheckpoint checkpoint;
        checkpoint.state.lastAttemptAt = T;
        m_store->saveGitHubPollCheckpoint(checkpoint);
        // Must not throw, although removing GitHub's kinds needs the cursor and loading this one
        // fails. The checkpoint cleared next shows that the work went on past it.
        m_store->forgetReadsOf(NotificationSource::github);
        QCOMPARE(m_store->loadGitHubPollCheckpoint(), GitHubPollCheckpoint());
        QCOMPARE(rawMetadata(QStringLiteral("poll_cursor")), QStringLiteral("{\"lastSeenByKind\": 5}"));
    }

    // Loading a damaged cursor or snapshot throws and leaves the row in place, so the failure
    // repeats until something replaces the record. Saving does not depend on reading the old
    // value, which is how the cursor recovers at the end.
    void damagedDocumentFailsAndStays()
    {
        {
            // The inner block closes this connection before the store reads the same file.
            SQLiteDatabase database = SQLiteDatabase::openFile(m_path);
            database.execute(
                QStringLiteral("INSERT INTO metadata VALUES ('poll_cursor', '{\"lastSeenByKind\": 5}'), "
                               "('environment_snapshot', '{\"rows\": []}')"));
        }
        QVERIFY_THROWS_EXCEPTION(DecodingError, m_store->loadCursor());
        QVERIFY_THROWS_EXCEPTION(DecodingError, m_store->loadEnvironmentSnapshot(std::nullopt, T));
        QCOMPARE(metadataRows(), qint64(2));
        m_store->saveCursor(PollCursor());
        QCOMPARE(m_store->loadCursor(), PollCursor());
    }
};

// Runs the tests under QCoreApplication, so no display is needed. The include after it brings in
// moc's output, which a Q_OBJECT class defined in a .cpp file needs in order to link.
QTEST_GUILESS_MAIN(StoreMetadataTests)
#include "tst_store_metadata.moc"
