/*
 * Keeps three kinds of rows through the shared database handle: one row per rate-limit bucket, one
 * per cached answer, and one per API call made. Buckets and answers are upserted by their key, so
 * saving again replaces the row. The call log is kept short: recording a call, loading the
 * counters and counting rate-limited calls each first fold the calls older than a day into a
 * running total per source, in the transaction of their own work. Lifetime totals are therefore
 * the folded sum plus the rows still in the log, while figures for the last day or hour come from
 * the log alone.
 */
#include "SQLiteNotificationStore.h"

#include "Cache/SQLiteTransaction.h"
#include "Cache/StoredForm.h"
#include "Models/BelievedRecords.h"

// The store's record of the services: rate-limit buckets, cached answers and the API call log
// with its per-source totals.

namespace tarnwhistle {

using namespace storedform;

namespace {

// Calls older than this are folded into the per-source totals.
constexpr double apiCallLogRetention = 86'400;
// In seconds, like the retention above. It has to stay within that retention, because the last
// hour is counted from log rows only.
constexpr double recentWindow = 3'600;
constexpr int rateLimitedStatusCode = 429;

} // namespace

// The bucket is stored twice in its row, as separate columns and whole as the payload. Loading
// reads only the payload, so a new field of the bucket has to reach its JSON to survive, and both
// forms are written in one statement so that they agree.
void SQLiteNotificationStore::saveRateLimit(const RateLimitBucket& bucket)
{
    const QByteArray payload = encode(bucket.toJson());
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    m_database
        .prepare(QStringLiteral(
            "INSERT INTO rate_limits (resource, remaining, reset_at, last_error, updated_at, payload) "
            "VALUES (?, ?, ?, ?, ?, ?) "
            "ON CONFLICT(resource) DO UPDATE SET remaining = excluded.remaining, reset_at = "
            "excluded.reset_at, "
            "last_error = excluded.last_error, updated_at = excluded.updated_at, payload = excluded.payload"))
        .bindAll(bucket.resource, bucket.remaining,
            bucket.resetAt ? std::optional<double>(bucket.resetAt->unixSeconds()) : std::nullopt,
            bucket.lastError, bucket.updatedAt.unixSeconds(), payload)
        .run();
    transaction.commit();
}

RateLimitSnapshot SQLiteNotificationStore::loadRateLimitSnapshot()
{
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::read);
    SQLiteStatement select
        = m_database.prepare(QStringLiteral("SELECT payload FROM rate_limits ORDER BY resource"));
    RateLimitSnapshot snapshot;
    while (select.step()) {
        snapshot.buckets.append(decode<RateLimitBucket>(select.blob(0)));
    }
    select.reset();
    transaction.commit();
    // One reading of the clock serves both as the snapshot's time and as the moment given to
    // believedAt, so the two cannot differ. The snapshot is thus dated by its loading, not by its
    // newest bucket.
    const Timestamp now = m_clock.now();
    snapshot.updatedAt = now;
    return believedAt(std::move(snapshot), now);
}

// The query cannot filter by source: which source a resource belongs to is decided by the bucket's
// own code. A bucket holding nothing but the name is built for each row to ask it, so belongs must
// go on needing only the resource.
void SQLiteNotificationStore::forgetRateLimitsOf(NotificationSource source)
{
    SQLiteStatement select = m_database.prepare(QStringLiteral("SELECT resource FROM rate_limits"));
    // The names are gathered first and deleted after the select has ended, so that no row is
    // removed from a table that is still being read.
    QList<QString> forgotten;
    while (select.step()) {
        RateLimitBucket bucket;
        bucket.resource = select.text(0);
        if (bucket.belongs(source)) {
            forgotten.append(bucket.resource);
        }
    }
    select.reset();
    SQLiteStatement remove = m_database.prepare(QStringLiteral("DELETE FROM rate_limits WHERE resource = ?"));
    for (const QString& resource : forgotten) {
        remove.bindAll(resource).run();
        // SQLite takes new bindings only on a statement that has been reset, so this readies the
        // delete for the next name.
        remove.reset();
    }
}

void SQLiteNotificationStore::saveAPIResponse(const CachedAPIResponse& response)
{
    const QByteArray headers = encode(writeJson(response.headers).toObject());
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    m_database
        .prepare(QStringLiteral(
            "INSERT INTO api_responses (key, url, etag, status_code, headers_json, body, fetched_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?) "
            "ON CONFLICT(key) DO UPDATE SET url = excluded.url, etag = excluded.etag, "
            "status_code = excluded.status_code, headers_json = excluded.headers_json, body = excluded.body, "
            "fetched_at = excluded.fetched_at"))
        .bindAll(response.key, urlText(response.url), response.etag, response.statusCode, headers,
            response.body, response.fetchedAt.unixSeconds())
        .run();
    transaction.commit();
}

// Removes the answers under the prefix except the one stored as keptKey, whatever their age.
void SQLiteNotificationStore::removeAPIResponses(const QString& keyPrefix, const QString& keptKey)
{
    removeAPIResponses(keyPrefix, keptKey, std::nullopt);
}

// Removes the answers under the prefix by age alone. The comparison is strict: an answer fetched
// exactly at fetchedBefore stays.
void SQLiteNotificationStore::removeAPIResponses(const QString& keyPrefix, Timestamp fetchedBefore)
{
    removeAPIResponses(keyPrefix, std::nullopt, fetchedBefore);
}

// Both public forms end here. A condition that is not given is bound as null, which makes its "IS
// NULL" half true and so switches it off. The numbered parameters let one bound value stand in
// several places: with the prefix "ab:", the first three characters of each key are compared with
// "ab:", so "ab:1" goes and "abc:1" stays.
void SQLiteNotificationStore::removeAPIResponses(
    const QString& keyPrefix, const std::optional<QString>& keptKey, std::optional<Timestamp> fetchedBefore)
{
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    // A plain prefix comparison: keys hold "%", "_" and "*" often enough that LIKE or GLOB
    // patterns would need escaping.
    m_database
        .prepare(QStringLiteral("DELETE FROM api_responses WHERE substr(key, 1, length(?1)) = ?1 "
                                "AND (?2 IS NULL OR key <> ?2) AND (?3 IS NULL OR fetched_at < ?3)"))
        .bindAll(keyPrefix, keptKey,
            fetchedBefore ? std::optional<double>(fetchedBefore->unixSeconds()) : std::nullopt)
        .run();
    transaction.commit();
}

std::optional<CachedAPIResponse> SQLiteNotificationStore::loadAPIResponse(const QString& key)
{
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::read);
    SQLiteStatement select
        = m_database.prepare(QStringLiteral("SELECT key, url, etag, status_code, headers_json, body, "
                                            "fetched_at FROM api_responses WHERE key = ?"));
    select.bind(1, key);
    if (!select.step()) {
        return std::nullopt;
    }
    const std::optional<QUrl> url = validURL(select.text(1));
    // An answer whose stored address no longer reads as a valid one is reported like an absent
    // one. Its row is left in place until a save under the same key or a removal replaces or
    // deletes it.
    if (!url) {
        return std::nullopt;
    }
    // The column numbers follow the order of the select list above, so the two must be changed
    // together. The values are read before the reset below, since a statement offers its columns
    // only while it stands on a row.
    CachedAPIResponse response{select.text(0), *url, select.optionalText(2),
        static_cast<int>(select.int64(3)), decode<QMap<QString, QString>>(select.blob(4)), select.blob(5),
        Timestamp::fromUnixSeconds(select.real(6))};
    // Only one step was taken, so the select has not run to its end. Left open, it would keep
    // SQLite's read lock beyond the commit.
    select.reset();
    transaction.commit();
    return response;
}

void SQLiteNotificationStore::recordAPICall(NotificationSource source, const QString& method, const QUrl& url,
    std::optional<int> statusCode, Timestamp occurredAt)
{
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    m_database
        .prepare(QStringLiteral("INSERT INTO api_call_logs (source, method, url, status_code, occurred_at)\n"
                                "VALUES (?, ?, ?, ?, ?)"))
        .bindAll(rawValue(source), method, urlText(url), statusCode, occurredAt.unixSeconds())
        .run();
    // The cutoff is reckoned from this call's own time rather than the clock. A call at second
    // 200,000 folds those before 113,600, and the row just inserted cannot be among them.
    compactAPICallLogs(occurredAt - apiCallLogRetention);
    transaction.commit();
}

// Moves the calls before `before` from the log into the per-source totals, inside the
// caller's transaction, so every call is counted exactly once.
void SQLiteNotificationStore::compactAPICallLogs(Timestamp before)
{
    // Runs with every logged call. The grouping below reads the whole log through the
    // source-and-time index; asking the time index first keeps the usual case, nothing old
    // enough, from reading a day of calls each time.
    const bool anyOld
        = m_database.prepare(QStringLiteral("SELECT 1 FROM api_call_logs WHERE occurred_at < ? LIMIT 1"))
              .bind(1, before.unixSeconds())
              .scalarInt64(0)
        != 0;
    if (!anyOld) {
        return;
    }
    SQLiteStatement groups = m_database.prepare(QStringLiteral(
        "SELECT source, COUNT(*) AS count\nFROM api_call_logs\nWHERE occurred_at < ?\nGROUP BY source"));
    groups.bind(1, before.unixSeconds());
    QList<std::pair<QString, qint64>> counts;
    while (groups.step()) {
        counts.append({groups.text(0), groups.int64(1)});
    }
    groups.reset();
    if (counts.isEmpty()) {
        return;
    }
    // Adds to what was folded before: a source with a total of 40 and 3 old calls ends at 43, and
    // a source folded for the first time gets its row here.
    SQLiteStatement add = m_database.prepare(QStringLiteral(
        "INSERT INTO api_call_totals (source, compacted_total) VALUES (?, ?) "
        "ON CONFLICT(source) DO UPDATE SET compacted_total = compacted_total + excluded.compacted_total"));
    for (const auto& [source, count] : counts) {
        add.reset();
        add.bindAll(source, count).run();
    }
    // This must use the same cutoff as the count above. A later one would delete calls that were
    // not added to a total, an earlier one would leave counted calls to be added again.
    m_database.prepare(QStringLiteral("DELETE FROM api_call_logs WHERE occurred_at < ?"))
        .bind(1, before.unixSeconds())
        .run();
}

// Opens no transaction itself. The total is put together from two queries, so a caller needs one
// around the call: a fold committed between them by another connection would make calls go missing
// from the sum. With now at 200,000, the day starts at 113,600 and the hour at 196,400, both
// inclusive, which matches the fold's strict "before".
APICallCounter SQLiteNotificationStore::apiCallCounter(
    std::optional<NotificationSource> source, Timestamp now)
{
    const double day = (now - apiCallLogRetention).unixSeconds();
    const double hour = (now - recentWindow).unixSeconds();
    APICallCounter counter;
    counter.source = source;
    if (!source) {
        // SUM over an empty table gives null, which COALESCE turns into 0 until the first fold.
        const qint64 compacted
            = m_database
                  .prepare(QStringLiteral("SELECT COALESCE(SUM(compacted_total), 0) FROM api_call_totals"))
                  .scalarInt64();
        const qint64 live
            = m_database.prepare(QStringLiteral("SELECT COUNT(*) FROM api_call_logs")).scalarInt64();
        counter.total = compacted + live;
        counter.last24Hours
            = m_database.prepare(QStringLiteral("SELECT COUNT(*) FROM api_call_logs WHERE occurred_at >= ?"))
                  .bind(1, day)
                  .scalarInt64();
        counter.lastHour
            = m_database.prepare(QStringLiteral("SELECT COUNT(*) FROM api_call_logs WHERE occurred_at >= ?"))
                  .bind(1, hour)
                  .scalarInt64();
        return counter;
    }
    const QString name = rawValue(*source);
    const qint64 compacted
        = m_database.prepare(QStringLiteral("SELECT compacted_total FROM api_call_totals WHERE source = ?"))
              .bind(1, name)
              .scalarInt64();
    const qint64 live
        = m_database.prepare(QStringLiteral("SELECT COUNT(*) FROM api_call_logs WHERE source = ?"))
              .bind(1, name)
              .scalarInt64();
    counter.total = compacted + live;
    const QString windowed
        = QStringLiteral("SELECT COUNT(*) FROM api_call_logs WHERE source = ? AND occurred_at >= ?");
    counter.last24Hours = m_database.prepare(windowed).bindAll(name, day).scalarInt64();
    counter.lastHour = m_database.prepare(windowed).bindAll(name, hour).scalarInt64();
    return counter;
}

// Takes a write transaction although it loads, because it folds old calls first. The first counter
// covers the calls of all sources and the others follow in the order of allCases. That first one
// is queried on its own, not summed from the rest, so it also includes rows whose source text
// matches no current case.
QList<APICallCounter> SQLiteNotificationStore::loadAPICallCounters(Timestamp now)
{
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    compactAPICallLogs(now - apiCallLogRetention);
    QList<APICallCounter> counters{apiCallCounter(std::nullopt, now)};
    for (NotificationSource source : allCases<NotificationSource>()) {
        counters.append(apiCallCounter(source, now));
    }
    transaction.commit();
    return counters;
}

// Folded calls keep no status code, so the answer reaches back one day at most: a since of two
// days ago counts the same calls as one of exactly a day ago. Folding before counting keeps that
// limit the same whether or not a call was recorded lately.
qint64 SQLiteNotificationStore::loadRateLimitedAPICallCount(
    NotificationSource source, Timestamp since, Timestamp now)
{
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    compactAPICallLogs(now - apiCallLogRetention);
    const qint64 count
        = m_database
              .prepare(QStringLiteral("SELECT COUNT(*)\nFROM api_call_logs\n"
                                      "WHERE source = ? AND status_code = ? AND occurred_at >= ?"))
              .bindAll(rawValue(source), rateLimitedStatusCode, since.unixSeconds())
              .scalarInt64();
    transaction.commit();
    return count;
}

QList<APICallLogEntry> SQLiteNotificationStore::loadRecentAPICalls(int limit)
{
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::read);
    SQLiteStatement select = m_database.prepare(
        QStringLiteral("SELECT id, source, method, url, status_code, occurred_at\nFROM api_call_logs\n"
                       "ORDER BY occurred_at DESC, id DESC\nLIMIT ?"));
    // The limit applies to the rows read, before unreadable ones are passed over below, so fewer
    // entries than asked for can come back even when the log holds more. SQLite takes a negative
    // limit as none.
    select.bind(1, limit);
    QList<APICallLogEntry> entries;
    while (select.step()) {
        const std::optional<NotificationSource> source = fromRawValue<NotificationSource>(select.text(1));
        const std::optional<QUrl> url = validURL(select.text(3));
        // A row with an unknown source or an invalid address is left out of the list, but it stays
        // in the log and still counts in the overall totals.
        if (!source || !url) {
            continue;
        }
        const std::optional<qint64> status = select.optionalInt64(4);
        entries.append({select.int64(0), *source, select.text(2), *url,
            status ? std::optional<int>(static_cast<int>(*status)) : std::nullopt,
            Timestamp::fromUnixSeconds(select.real(5))});
    }
    select.reset();
    transaction.commit();
    return entries;
}

} // namespace tarnwhistle
