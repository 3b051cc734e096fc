/*
 * Tests how the store keeps rate limits, cached API responses and the log of API calls. The `init`
 * slot opens a new database file for the test about to run, and `cleanup` closes the store again.
 * Tests write through the store and mostly read back through it; where its answer would not show
 * enough, a second connection to the same file counts rows, plants odd ones or adds triggers that
 * make a write fail. Call times are given as offsets from `T`, and many of them sit exactly on the
 * edge of an hour or a day.
 */
#include "Cache/SQLiteDatabase.h"
#include "Cache/SQLiteError.h"
#include "Cache/SQLiteNotificationStore.h"
#include "Support/ManualClock.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace tarnwhistle;
using tarnwhistle::testing::ManualClock;

namespace {

const Timestamp T = Timestamp::fromUnixSeconds(1'800'000'000);
const QUrl someURL(QStringLiteral("https://api.github.test/graphql"));

// The optional fields other than `remaining` are filled here, so a comparison of whole buckets
// shows whether they survive storage. The wait runs 1.5 s from `updatedAt`: a bucket dated T - 1
// waits until T + 0.5, while its quota resets at T + 599.
RateLimitBucket bucket(const QString& resource, std::optional<qint64> remaining, Timestamp updatedAt)
{
    RateLimitBucket result;
    result.resource = resource;
    result.limit = 5000;
    result.remaining = remaining;
    result.used = 10;
    result.resetAt = updatedAt + 600;
    result.retryAfter = 1.5;
    result.lastError = QStringLiteral("slow down");
    result.updatedAt = updatedAt;
    return result;
}

// Gives the id, then total, last day and last hour: "github 2/1/1" means two calls in all, one of
// them within the day and that one also within the hour.
QString counterText(const APICallCounter& counter)
{
    return QStringLiteral("%1 %2/%3/%4")
        .arg(counter.id())
        .arg(counter.total)
        .arg(counter.last24Hours)
        .arg(counter.lastHour);
}

} // namespace

class StoreAPILogTests : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_directory;
    int m_counter = 0;
    // The store reads this very object, so moving it after `init` changes what the store takes for
    // now. It is declared before `m_store` and so outlives it. `init` does not set it back: once
    // the rate limit test has advanced it by 5 s, later tests in the same run start at T + 5,
    // which is why they pass their times explicitly.
    ManualClock m_clock{T};
    std::unique_ptr<SQLiteNotificationStore> m_store;
    QString m_path;

    // A negative offset dates the call after `T`: -86,401 means T + 86,401. An empty status stands
    // for a call that got no HTTP status at all.
    void record(NotificationSource source, double secondsBeforeT, std::optional<int> status = 200)
    {
        m_store->recordAPICall(source, QStringLiteral("GET"), someURL, status, T - secondsBeforeT);
    }
    // Opens its own connection each time, so it sees what the store has committed and not what a
    // running transaction still holds.
    qint64 count(const QString& sql)
    {
        SQLiteDatabase database = SQLiteDatabase::openFile(m_path);
        return database.prepare(sql).scalarInt64(-1);
    }

private slots:
    void init()
    {
        m_path = m_directory.filePath(QStringLiteral("log-%1.sqlite").arg(++m_counter));
        m_store = std::make_unique<SQLiteNotificationStore>(m_path, m_clock);
    }
    void cleanup() { m_store.reset(); }

    void rateLimitsKeepOneRowPerResourceInNameOrder()
    {
        // With nothing saved the snapshot is still dated: its time is the moment of loading, not
        // that of a bucket.
        QCOMPARE(m_store->loadRateLimitSnapshot(), (RateLimitSnapshot{{}, T}));
        m_store->saveRateLimit(bucket(QStringLiteral("slack"), 3, T));
        m_store->saveRateLimit(bucket(QStringLiteral("graphql"), 100, T));
        m_store->saveRateLimit(bucket(QStringLiteral("core"), 50, T));
        // The second save of `core` lacks three values the first one had. None of the old ones,
        // such as the 50 remaining, may shine through, so a save has to replace the row whole and
        // not merge into it.
        RateLimitBucket later = bucket(QStringLiteral("core"), std::nullopt, T + 3);
        later.resetAt.reset();
        later.lastError.reset();
        m_store->saveRateLimit(later);
        // The clock must pass T + 3 before the load. Were it still at `T`, the later `core` bucket
        // would be dated after now and come back without its `retryAfter`, and the comparison with
        // `later` would fail.
        m_clock.advance(5);
        const RateLimitSnapshot snapshot = m_store->loadRateLimitSnapshot();
        QCOMPARE(snapshot.updatedAt, T + 5);
        QCOMPARE(snapshot.buckets.size(), 3);
        QCOMPARE(snapshot.buckets.at(0), later);
        QCOMPARE(snapshot.buckets.at(1).resource, QStringLiteral("graphql"));
        QCOMPARE(snapshot.buckets.at(2), bucket(QStringLiteral("slack"), 3, T));
        // Looks at the columns themselves: a missing value has to be NULL in the table, not some
        // number or empty text that merely reads back as missing.
        QCOMPARE(count(QStringLiteral(
                     "SELECT COUNT(*) FROM rate_limits WHERE resource = 'core' AND remaining IS NULL "
                     "AND reset_at IS NULL AND last_error IS NULL")),
            qint64(1));
    }

    // A wait a service asked for ends no later than its length from now: one dated after now was
    // written while the clock ran ahead, and comes back without its wait, the quota it tells of kept.
    void aWaitDatedAfterNowIsNotBelieved()
    {
        // A whole day ahead, so the bucket is dated after now whether the clock stands at `T` or
        // at T + 5.
        m_store->saveRateLimit(bucket(QStringLiteral("core"), 0, T + 86'400));
        m_store->saveRateLimit(bucket(QStringLiteral("graphql"), 0, T - 1));
        const QList<RateLimitBucket> buckets = m_store->loadRateLimitSnapshot().buckets;
        QCOMPARE(buckets.size(), 2);
        RateLimitBucket ahead = bucket(QStringLiteral("core"), 0, T + 86'400);
        ahead.retryAfter.reset();
        QCOMPARE(buckets.at(0), ahead);
        QCOMPARE(buckets.at(1), bucket(QStringLiteral("graphql"), 0, T - 1));
        // `T` falls inside the wait that began at T - 1 and ends at T + 0.5.
        QVERIFY(buckets.at(1).isBlocked(T));
    }

    void responsesReplaceWholeIncludingTheEntityTag()
    {
        // The body's length is passed because a plain C string would end at the first NUL. The 24
        // bytes are 16 of JSON, the NUL, the six letters of "binary" and the literal's own closing
        // NUL, so zero bytes are tested both inside and at the end.
        CachedAPIResponse response{QStringLiteral("rest:/user"),
            QUrl(QStringLiteral("https://api.github.test/user")), QStringLiteral("W/\"abc\""), 200,
            {{QStringLiteral("ETag"), QStringLiteral("W/\"abc\"")},
                {QStringLiteral("Link"), QStringLiteral("<https://x>; rel=\"next\"")}},
            QByteArray("{\"login\":\"octo\"}\0binary", 24), T};
        m_store->saveAPIResponse(response);
        QCOMPARE(m_store->loadAPIResponse(response.key), std::optional(response));

        // Saved under the same key with its optional parts emptied, so leftovers of the first
        // response would show up in the comparison.
        response.etag.reset();
        response.headers.clear();
        response.body.clear();
        response.fetchedAt = T + 10;
        m_store->saveAPIResponse(response);
        QCOMPARE(m_store->loadAPIResponse(response.key), std::optional(response));
        QCOMPARE(m_store->loadAPIResponse(QStringLiteral("rest:/unknown")), std::nullopt);
    }

    // Only keys that really start with the prefix go, and the kept one stays; characters that
    // are wildcards elsewhere match only themselves.
    void supersededResponsesAreRemovedByKeyPrefix()
    {
        // Against the prefix ending in `C_1&`, `CX1` would match if the underscore were a
        // wildcard, and `C_10` would match if the closing `&` were dropped. The first two keys
        // should go, and the third matches too but is the one named to be kept.
        const QStringList keys{QStringLiteral("slack:conversations.history:channel=C_1&oldest=1"),
            QStringLiteral("slack:conversations.history:channel=C_1&oldest=2"),
            QStringLiteral("slack:conversations.history:channel=C_1&oldest=3"),
            QStringLiteral("slack:conversations.history:channel=CX1&oldest=1"),
            QStringLiteral("slack:conversations.history:channel=C_10&oldest=1"),
            QStringLiteral("slack:users.info:user=U1")};
        for (const QString& key : keys) {
            m_store->saveAPIResponse(
                CachedAPIResponse{key, someURL, std::nullopt, 200, {}, QByteArray("{}"), T});
        }
        m_store->removeAPIResponses(QStringLiteral("slack:conversations.history:channel=C_1&"), keys.at(2));
        QStringList left;
        for (const QString& key : keys) {
            if (m_store->loadAPIResponse(key)) {
                left.append(key);
            }
        }
        QCOMPARE(left, (QStringList{keys.at(2), keys.at(3), keys.at(4), keys.at(5)}));
    }

    void responsesOfAFamilyFetchedBeforeATimeAreRemoved()
    {
        const auto save = [this](const QString& key, Timestamp fetchedAt) {
            m_store->saveAPIResponse({key, someURL, std::nullopt, 200, {}, "{}", fetchedAt});
        };
        // The limit is exclusive: of the two keys with the prefix, the one fetched at T - 60 goes
        // and the one fetched at exactly `T` stays. The others are just as old as the removed one,
        // so only their keys can save them.
        save(QStringLiteral("graphql:reacted-nodes:a,b"), T - 60);
        save(QStringLiteral("graphql:reacted-nodes:c"), T);
        save(QStringLiteral("graphql:reacted-nodes%:x"), T - 60);
        save(QStringLiteral("Graphql:reacted-nodes:old"), T - 60);
        save(QStringLiteral("rest:/user"), T - 60);
        m_store->removeAPIResponses(QStringLiteral("graphql:reacted-nodes:"), T);
        QVERIFY(!m_store->loadAPIResponse(QStringLiteral("graphql:reacted-nodes:a,b")));
        QVERIFY(m_store->loadAPIResponse(QStringLiteral("graphql:reacted-nodes:c")));
        // The prefix is text, not a pattern, and letter case counts.
        QVERIFY(m_store->loadAPIResponse(QStringLiteral("graphql:reacted-nodes%:x")));
        QVERIFY(m_store->loadAPIResponse(QStringLiteral("Graphql:reacted-nodes:old")));
        QVERIFY(m_store->loadAPIResponse(QStringLiteral("rest:/user")));
    }

    void responseWithAnUnreadableAddressReadsAsMissing()
    {
        {
            SQLiteDatabase database = SQLiteDatabase::openFile(m_path);
            // The values come without column names, so they depend on the number and order of the
            // table's columns and must change with the schema. The space in the host makes the
            // address invalid; the row is then skipped on reading but not deleted.
            database.execute(
                QStringLiteral("INSERT INTO api_responses VALUES ('k', 'http://exa mple', NULL, 200, "
                               "x'7b7d', x'', 0)"));
        }
        QCOMPARE(m_store->loadAPIResponse(QStringLiteral("k")), std::nullopt);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM api_responses")), qint64(1));
    }

    // Every call is counted exactly once: in the log while it is younger than a day, in the
    // totals afterwards.
    void recordingCompactsCallsOlderThanADay()
    {
        // The first two calls are more than a day older than the last one at `T`, so recording
        // that one moves them from the log to the totals. The call exactly 86,400 s old is not yet
        // older than a day and stays, which leaves two rows.
        record(NotificationSource::github, 86'400 + 1);
        record(NotificationSource::slack, 86'400 + 5);
        record(NotificationSource::github, 86'400);
        record(NotificationSource::github, 0);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM api_call_logs")), qint64(2));
        QCOMPARE(count(QStringLiteral("SELECT compacted_total FROM api_call_totals WHERE source = 'github'")),
            qint64(1));
        QCOMPARE(count(QStringLiteral("SELECT compacted_total FROM api_call_totals WHERE source = 'slack'")),
            qint64(1));
        // Totals add up over several compactions.
        record(NotificationSource::github, -86'400 - 1);
        // The call at T + 86,401 puts the edge of the day at T + 1, so the two github calls at T -
        // 86,400 and `T` join the one compacted before: 1 + 2 = 3. The clock has not moved, so the
        // day is measured from the recorded call's time.
        QCOMPARE(count(QStringLiteral("SELECT compacted_total FROM api_call_totals WHERE source = 'github'")),
            qint64(3));
    }

    void countersAtTheirBoundaries()
    {
        // At 90,000 s this call is older than a day and counts in the total alone, the one at 100
        // s counts in all three numbers, and the slack call at 7,200 s misses the hour. That gives
        // 2/1/1 and 1/1/0, summed as 3/2/1 under "all"; a source without calls is still listed,
        // with zeros.
        record(NotificationSource::github, 90'000);
        record(NotificationSource::github, 100);
        record(NotificationSource::slack, 7'200);
        const QList<APICallCounter> counters = m_store->loadAPICallCounters(T);
        QStringList texts;
        for (const APICallCounter& counter : counters) {
            texts.append(counterText(counter));
        }
        QCOMPARE(texts, (QStringList{"all 3/2/1", "github 2/1/1", "slack 1/1/0", "googleChat 0/0/0"}));
        QCOMPARE(counters.first().source, std::nullopt);

        // A call exactly an hour or a day old still counts in that window.
        record(NotificationSource::googleChat, 3'600, std::nullopt);
        // Half a second later the windows begin at T - 3,599.5 and T - 86,399.5, so both calls
        // drop out of the window they just fitted: 2/2/1 becomes 2/1/0.
        record(NotificationSource::googleChat, 86'400);
        QCOMPARE(counterText(m_store->loadAPICallCounters(T).at(3)), QStringLiteral("googleChat 2/2/1"));
        // A moment later the day-old call has moved to the totals and the total stays.
        QCOMPARE(
            counterText(m_store->loadAPICallCounters(T + 0.5).at(3)), QStringLiteral("googleChat 2/1/0"));
    }

    void rateLimitedCallsCountOnlyTooManyRequests()
    {
        // Of the slack calls, those at 10, 20 and 4,000 s got status 429. A window of 3,600 s
        // holds two of them, one of 5,000 s all three. Asked at T + 86,400 - 15, a day reaches
        // back to T - 15, so only the call at T - 10 is left.
        record(NotificationSource::slack, 10, 429);
        record(NotificationSource::slack, 20, 429);
        record(NotificationSource::slack, 30, std::nullopt);
        record(NotificationSource::slack, 40, 403);
        record(NotificationSource::github, 10, 429);
        record(NotificationSource::slack, 4'000, 429);
        QCOMPARE(m_store->loadRateLimitedAPICallCount(NotificationSource::slack, T - 3'600, T), qint64(2));
        QCOMPARE(m_store->loadRateLimitedAPICallCount(NotificationSource::slack, T - 5'000, T), qint64(3));
        QCOMPARE(
            m_store->loadRateLimitedAPICallCount(NotificationSource::googleChat, T - 5'000, T), qint64(0));
        // Older than a day is compacted away, whatever `since` asks for.
        QCOMPARE(
            m_store->loadRateLimitedAPICallCount(NotificationSource::slack, T - 200'000, T + 86'400 - 15),
            qint64(1));
    }

    void recentCallsNewestFirstWithTiesByRow()
    {
        for (int i = 0; i < 14; ++i) {
            // Calls 0 to 3 share the time `T`, and the later inserted comes first among them;
            // calls 4 to 13 are i seconds older. Call 13, the oldest, is the one without a status,
            // and it comes last once the limit of 20 takes in all 14.
            m_store->recordAPICall(NotificationSource::github, QStringLiteral("call %1").arg(i), someURL,
                i == 13 ? std::nullopt : std::optional<int>(200), T - (i < 4 ? 0 : i));
        }
        const QList<APICallLogEntry> recent = m_store->loadRecentAPICalls(12);
        QCOMPARE(recent.size(), 12);
        QStringList methods;
        for (const APICallLogEntry& entry : recent) {
            methods.append(entry.method);
        }
        QCOMPARE(methods,
            (QStringList{"call 3", "call 2", "call 1", "call 0", "call 4", "call 5", "call 6", "call 7",
                "call 8", "call 9", "call 10", "call 11"}));
        QCOMPARE(recent.first().url, someURL);
        QCOMPARE(recent.first().occurredAt.unixSeconds(), T.unixSeconds());
        QCOMPARE(m_store->loadRecentAPICalls(20).last().statusCode, std::nullopt);
    }

    void recentCallsSkipRowsThatDoNotRead()
    {
        record(NotificationSource::github, 1);
        {
            SQLiteDatabase database = SQLiteDatabase::openFile(m_path);
            // The time is written in fixed notation as 1800000000.000. Both planted rows are newer
            // than the good one, and the limit of 3 has room for all three, so the two are missing
            // because they do not read and not because of the limit.
            database.execute(QStringLiteral(
                "INSERT INTO api_call_logs (source, method, url, status_code, occurred_at) VALUES "
                "('pager', 'GET', 'https://x.test', 200, %1), ('github', 'GET', 'not a url', 200, %1)")
                                 .arg(T.unixSeconds(), 0, 'f', 3));
        }
        const QList<APICallLogEntry> recent = m_store->loadRecentAPICalls(3);
        QCOMPARE(recent.size(), 1);
        QCOMPARE(recent.first().source, NotificationSource::github);
    }

    // A batch is one transaction: another connection sees none of it until it ends, then all.
    void batchCommitsItsWritesTogether()
    {
        SQLiteDatabase other = SQLiteDatabase::openFile(m_path);
        const auto rows = [&other] {
            return other
                .prepare(QStringLiteral("SELECT (SELECT COUNT(*) FROM api_call_logs) + "
                                        "(SELECT COUNT(*) FROM rate_limits)"))
                .scalarInt64(-1);
        };
        m_store->writeBatch([&] {
            record(NotificationSource::github, 0);
            m_store->saveRateLimit(bucket(QStringLiteral("core"), 10, T));
            // A batch within a batch is part of it.
            m_store->writeBatch([&] { record(NotificationSource::slack, 0); });
            // Inside the lambda a failed comparison returns from the lambda only; the batch then
            // ends as usual and the test runs on, though it is marked as failed. The nested batch
            // has already ended here, so a count of 0 also shows that it did not commit by itself.
            QCOMPARE(rows(), qint64(0));
        });
        QCOMPARE(rows(), qint64(3));
    }

    // Each operation in a batch stays all-or-nothing; what succeeded is kept however the batch
    // ends, as it would be write by write, and the failure reaches the caller.
    void batchKeepsWhatSucceededAndUndoesWhatFailed()
    {
        {
            SQLiteDatabase other = SQLiteDatabase::openFile(m_path);
            other.execute(
                QStringLiteral("CREATE TRIGGER poison BEFORE INSERT ON api_responses "
                               "WHEN NEW.key = 'poison' BEGIN SELECT RAISE(ABORT, 'poisoned'); END"));
            other.execute(
                QStringLiteral("CREATE TRIGGER poison_item BEFORE INSERT ON notification_items "
                               "WHEN NEW.id = 'mention:poison' BEGIN SELECT RAISE(ABORT, 'poisoned'); END"));
        }
        const auto response = [](const QString& key) {
            return CachedAPIResponse{key, someURL, std::nullopt, 200, {}, QByteArray("{}"), T};
        };
        // The failure ends the batch.
        QVERIFY_THROWS_EXCEPTION(SQLiteError, m_store->writeBatch([&] {
            record(NotificationSource::github, 0);
            m_store->saveAPIResponse(response(QStringLiteral("kept")));
            m_store->saveAPIResponse(response(QStringLiteral("poison")));
            // Not reached, since the exception has left the lambda by then; that is why `after` is
            // the sole bucket at the end.
            m_store->saveRateLimit(bucket(QStringLiteral("never"), 1, T));
        }));
        // The failures are handled inside, and the batch goes on. An operation of many rows that
        // fails half-way takes back all of its own rows and nothing else.
        const auto mention = [](const QString& id) {
            return NotificationItem::make(id, NotificationSource::github, NotificationKind::mention,
                std::nullopt, std::nullopt, QStringLiteral("octo/repo"), QStringLiteral("Title"),
                QStringLiteral("Mentioned you"), std::nullopt, QStringLiteral("octo/repo#1"), std::nullopt,
                T);
        };
        m_store->writeBatch([&] {
            try {
                m_store->saveAPIResponse(response(QStringLiteral("poison")));
            } catch (const SQLiteError&) {
            }
            try {
                // The refused item comes last, so two rows have been written when the operation
                // fails and have to be taken back.
                m_store->upsertItems({mention(QStringLiteral("mention:a")),
                    mention(QStringLiteral("mention:b")), mention(QStringLiteral("mention:poison"))});
            } catch (const SQLiteError&) {
            }
            m_store->saveRateLimit(bucket(QStringLiteral("after"), 1, T));
        });
        QVERIFY(m_store->loadItems(true).isEmpty());
        QCOMPARE(m_store->loadRecentAPICalls(10).size(), 1);
        QVERIFY(m_store->loadAPIResponse(QStringLiteral("kept")));
        QVERIFY(!m_store->loadAPIResponse(QStringLiteral("poison")));
        const QList<RateLimitBucket> buckets = m_store->loadRateLimitSnapshot().buckets;
        QCOMPARE(buckets.size(), 1);
        QCOMPARE(buckets.first().resource, QStringLiteral("after"));
        // Nothing is left open: the store writes on its own again.
        record(NotificationSource::slack, 0);
        // A new connection finds both calls, the one from the failed batch and the one just
        // recorded, so no transaction is holding them back.
        SQLiteDatabase other = SQLiteDatabase::openFile(m_path);
        QCOMPARE(
            other.prepare(QStringLiteral("SELECT COUNT(*) FROM api_call_logs")).scalarInt64(), qint64(2));
    }
};

QTEST_GUILESS_MAIN(StoreAPILogTests)
#include "tst_store_api_log.moc"
