/*
 * Runs ServiceTransport with the GitHub, Slack and Google Chat policies against scripted answers
 * and checks what the caller gets, how long the transport waits, and what it leaves in the store.
 * The main table gives each scenario one expected outcome per service; requestPipeline may first
 * store a quota block, then sends one request while the loader takes one script step per send and
 * a manual clock records the waits. The other tests cover the single attempt and the writing of an
 * answer. Those on writing use a database file, where disk syncs can be counted and a trigger can
 * make one table refuse its inserts.
 */
#include "Cache/SQLiteDatabase.h"
#include "Cache/SQLiteError.h"
#include "Cache/SQLiteNotificationStore.h"
#include "Foundation/CancellationError.h"
#include "GitHub/GitHubTransportPolicy.h"
#include "GoogleChat/GoogleChatTransportPolicy.h"
#include "Slack/SlackTransportPolicy.h"
#include "Support/AwaitTask.h"
#include "Support/ManualClock.h"
#include "Support/MemoryTokenStore.h"
#include "Support/QuotaBackoffCheck.h"
#include "Support/ScriptedDataLoader.h"
#include "Support/SyncCountingVFS.h"
#include "Transport/ServiceTransport.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <stdexcept>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

enum class Service { github, slack, googleChat };

// Where a bucket stored before the request lies, as seen from the request.
enum class Block {
    // No bucket is stored before the request, so blockSeconds plays no part.
    none,
    // The request's own quota.
    own,
    // The bucket named after the whole service.
    wholeService,
    // Another quota of the same service.
    otherQuota,
};

// Each call builds a fresh policy with the default retry timing, because the transport takes
// ownership of the one it is given.
std::unique_ptr<const ServiceTransportPolicy> policyFor(Service service)
{
    switch (service) {
    case Service::github:
        return std::make_unique<GitHubTransportPolicy>(RetryTiming{});
    case Service::slack:
        return std::make_unique<SlackTransportPolicy>(RetryTiming{});
    case Service::googleChat:
        return std::make_unique<GoogleChatTransportPolicy>(RetryTiming{});
    }
    // Reached only for a value outside the enum, since each service returns from the switch.
    return nullptr;
}

// One request of each service, as its client builds it.
ServiceRequest requestFor(Service service)
{
    ServiceRequest request;
    switch (service) {
    case Service::github:
        request.request.url = QUrl(QStringLiteral("https://api.github.com/user"));
        request.method = QStringLiteral("GET /user");
        request.cacheKey = QStringLiteral("rest:/user");
        break;
    case Service::slack:
        request.request.method = "POST";
        request.request.url = QUrl(QStringLiteral("https://slack.com/api/users.info"));
        request.method = QStringLiteral("users.info");
        request.cacheKey = QStringLiteral("slack:users.info:user=U1");
        break;
    // No cacheKey is set for this service, and its rows in the table accordingly expect no stored
    // answer, cached being 0.
    case Service::googleChat:
        request.request.url = QUrl(QStringLiteral("https://chat.googleapis.com/v1/spaces"));
        request.method = QStringLiteral("spaces.list");
        break;
    }
    return request;
}

// Names the bucket to store before the request. For the request's own quota it asks the policy, so
// that the name is the one the transport itself looks up; the other names are written out in the
// table.
QString blockedResource(Service service, Block block, const ServiceTransportPolicy& policy)
{
    // For each service, first the bucket of the whole service, then a quota that the request from
    // requestFor does not use.
    static const QMap<Service, std::pair<QString, QString>> elsewhere{
        {Service::github, {QStringLiteral("github"), QStringLiteral("search")}},
        {Service::slack, {QStringLiteral("slack"), QStringLiteral("slack:conversations.history")}},
        {Service::googleChat,
            {QStringLiteral("googleChat"), QStringLiteral("googleChat:spaces.members.get")}},
    };
    switch (block) {
    // none gets a name only to complete the switch; requestPipeline stores no bucket for it.
    case Block::none:
    case Block::own:
        return policy.rateLimitResource(requestFor(service));
    case Block::wholeService:
        return elsewhere.value(service).first;
    case Block::otherQuota:
        return elsewhere.value(service).second;
    }
    return {};
}

// What one service makes of a scenario.
struct Outcome {
    // The answer's status, "cancelled", or the transport failure ("lost", "failed").
    QString result;
    // In seconds and in order. A wait that a stop cuts short is listed at the full length asked
    // for, so a stop during a block of 30 seconds still gives {30}.
    QList<double> sleeps;
    // The statuses of the call-log entries, oldest first; -1 for an entry without one.
    QList<int> logged;
    // The status of the answer stored under the request's cache key; 0 when none is.
    int cached = 0;
    // The stored bucket of the request's quota: "none", "open" (no Retry-After) or
    // "retry-after <seconds>".
    QString bucket;
};

// The scripted service: each step answers one send.
//   "<status>"                   an answer
//   "<status> retry-after <v>"   an answer with that Retry-After
//   "<status> stop"              an answer that arrives together with the caller's stop
//   "lost"                       the connection was lost (retried)
//   "failed"                     any other transport failure (not retried)
//   "cancelled"                  the caller stops while the transfer runs
HTTPResponse answer(const QString& step, const HTTPRequest& request, std::stop_source& stop)
{
    if (step == QLatin1String("lost")) {
        throw HTTPTransportError(HTTPTransportError::Kind::networkConnectionLost);
    }
    if (step == QLatin1String("failed")) {
        throw HTTPTransportError(HTTPTransportError::Kind::other);
    }
    // The stop is requested before the throw, so the transport meets the cancellation with the
    // caller's token already stopped, as when a caller really gives up.
    if (step == QLatin1String("cancelled")) {
        stop.request_stop();
        throw CancellationError();
    }
    const QStringList words = step.split(QLatin1Char(' '));
    HTTPResponse response;
    response.statusCode = words.at(0).toInt();
    response.url = request.url;
    // Slack tells success by the ok member of the body, even under status 200, so this body makes
    // a plain 200 a success there too.
    response.body = R"({"ok":true})";
    // Only a step of three words carries the header: "429 retry-after 2" gives status 429 and a
    // Retry-After of 2, while "200 stop" has two words and gets none.
    if (words.size() == 3 && words.at(1) == QLatin1String("retry-after")) {
        response.headers.append({"Retry-After", words.at(2).toLatin1()});
    }
    // Set before the response is returned, so the stop is already there when the transport first
    // sees the answer.
    if (words.contains(QLatin1String("stop"))) {
        stop.request_stop();
    }
    return response;
}

QString bucketText(const std::optional<RateLimitBucket>& bucket)
{
    if (!bucket) {
        return QStringLiteral("none");
    }
    // A bucket without a Retry-After is told apart from no bucket at all: the first shows that the
    // answer's quota was stored, the second that nothing was written.
    if (!bucket->retryAfter) {
        return QStringLiteral("open");
    }
    // QString::number writes a double with six significant digits. The table's 200000 comes out in
    // full, but a wait of 1000000 would read 1e+06.
    return QStringLiteral("retry-after ") + QString::number(*bucket->retryAfter);
}

} // namespace

// QFETCH and addColumn need these types known to Qt's meta-type system. The macro specialises a
// global template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Service)
Q_DECLARE_METATYPE(Block)
Q_DECLARE_METATYPE(Outcome)

class ServiceTransportTests : public QObject {
    Q_OBJECT

private slots:
    void requestPipeline_data();
    void requestPipeline();
    void singleAttemptNeitherWaitsNorRetries_data();
    void singleAttemptNeitherWaitsNorRetries();
    void answerIsKeptInOneCommit_data();
    void answerIsKeptInOneCommit();
    void failureToKeepTheAnswerKeepsTheLogEntry();
    void failedLogEntryKeepsTheAnswerAndItsQuotaInOneCommit();
};

void ServiceTransportTests::requestPipeline_data()
{
    QTest::addColumn<Service>("service");
    QTest::addColumn<Block>("block");
    // The Retry-After of the bucket stored beforehand, counted from the moment of the request.
    QTest::addColumn<double>("blockSeconds");
    QTest::addColumn<QStringList>("script");
    // When true, the first wait of the clock requests the caller's stop.
    QTest::addColumn<bool>("stopInWait");
    QTest::addColumn<Outcome>("expected");
    // The sleeps are those of the service's quota back-off, whose random part the expected
    // sleeps leave out.
    QTest::addColumn<bool>("quotaBackoff");

    // Turns one scenario into three rows, one for each service, with the same block and script but
    // an outcome of its own. Only the Google Chat row can ask for the loose comparison of sleeps;
    // GitHub and Slack sleeps are compared value by value.
    const auto add = [](const char* scenario, Block block, double blockSeconds, const QStringList& script,
                         bool stopInWait, const Outcome& github, const Outcome& slack,
                         const Outcome& googleChat, bool googleQuotaBackoff = false) {
        // The values have to be streamed in the order in which the columns were added above.
        QTest::addRow("GitHub: %s", scenario)
            << Service::github << block << blockSeconds << script << stopInWait << github << false;
        QTest::addRow("Slack: %s", scenario)
            << Service::slack << block << blockSeconds << script << stopInWait << slack << false;
        QTest::addRow("Google Chat: %s", scenario) << Service::googleChat << block << blockSeconds << script
                                                   << stopInWait << googleChat << googleQuotaBackoff;
    };
    // Each wait is twice the one before, starting at 0.35. Five waits lie between six sends, and
    // nothing is waited for after the last.
    const QList<double> backoff{0.35, 0.7, 1.4, 2.8, 5.6};
    // Google's quota is per user and minute: its back-off reaches past a minute.
    const QList<double> googleQuotaBackoff{1, 2, 4, 8, 16, 32, 32};
    // Eight answers serve the longest run: Google Chat sends eight times with seven waits between.
    // GitHub and Slack give up after six sends and leave two steps of the script unused.
    const QStringList eightRateLimits(8, QStringLiteral("429"));
    const QList<int> eightRateLimitsLogged(8, 429);
    // For lost connections all three services stop at six sends, Google Chat included; its longer
    // back-off belongs to rate limits alone.
    const QStringList sixLostConnections(6, QStringLiteral("lost"));

    // What is logged and what is stored.
    add("an answer", Block::none, 0, {"200"}, false, {"200", {}, {200}, 200, "none"},
        {"200", {}, {200}, 200, "open"}, {"200", {}, {200}, 0, "open"});
    // GitHub does not store the 304 as an answer, whereas Slack keeps it under the cache key.
    // Neither Slack nor Google Chat writes a bucket here, though a 200 leaves them an open one.
    add("a 304", Block::none, 0, {"304"}, false, {"304", {}, {304}, 0, "none"},
        {"304", {}, {304}, 304, "none"}, {"304", {}, {304}, 0, "none"});
    // Without a Retry-After a 503 is final: one send, no wait, and the answer is still stored
    // where the request has a cache key.
    add("a server error without Retry-After", Block::none, 0, {"503"}, false, {"503", {}, {503}, 503, "none"},
        {"503", {}, {503}, 503, "none"}, {"503", {}, {503}, 0, "none"});

    // The wait for a stored block, and its cap.
    add("a block of the request's quota", Block::own, 30, {"200"}, false,
        {"200", {30}, {200}, 200, "retry-after 30"}, {"200", {30}, {200}, 200, "open"},
        {"200", {30}, {200}, 0, "open"});
    // Slack and Google Chat wait for the bucket of the whole service, but GitHub sends at once.
    // The last field shows the request's own bucket, so GitHub reads "none" although the stored
    // block is still there.
    add("a block of the whole service", Block::wholeService, 30, {"200"}, false,
        {"200", {}, {200}, 200, "none"}, {"200", {30}, {200}, 200, "open"}, {"200", {30}, {200}, 0, "open"});
    // A block on one quota must not hold back requests that count against another.
    add("a block of another quota", Block::otherQuota, 30, {"200"}, false, {"200", {}, {200}, 200, "none"},
        {"200", {}, {200}, 200, "open"}, {"200", {}, {200}, 0, "open"});
    // A block of 200000 seconds is waited for only up to 86400, and the request then goes out
    // although 113600 seconds remain. GitHub's bucket stays as it was because this answer carries
    // no quota to replace it.
    add("a block longer than a day", Block::own, 200000, {"200"}, false,
        {"200", {86400}, {200}, 200, "retry-after 200000"}, {"200", {86400}, {200}, 200, "open"},
        {"200", {86400}, {200}, 0, "open"});

    // The retry timing.
    add("rate-limited answers until the attempts run out", Block::none, 0, eightRateLimits, false,
        {"429", backoff, {429, 429, 429, 429, 429, 429}, 429, "none"},
        {"429", backoff, {429, 429, 429, 429, 429, 429}, 429, "open"},
        {"429", googleQuotaBackoff, eightRateLimitsLogged, 0, "open"}, true);
    // The two seconds are waited once. The 429 also stores them as a bucket, but that block has
    // run out when the second attempt starts, so no further wait is listed.
    add("a rate-limited answer with Retry-After", Block::none, 0, {"429 retry-after 2", "200"}, false,
        {"200", {2}, {429, 200}, 200, "retry-after 2"}, {"200", {2}, {429, 200}, 200, "open"},
        {"200", {2}, {429, 200}, 0, "open"});
    // GitHub and Google Chat wait and send again even after a 200 when it carries Retry-After.
    // Slack returns the first 200, keeps the demand in its bucket and never takes the second step.
    add("a success with Retry-After", Block::none, 0, {"200 retry-after 2", "200"}, false,
        {"200", {2}, {200, 200}, 200, "retry-after 2"}, {"200", {}, {200}, 200, "retry-after 2"},
        {"200", {2}, {200, 200}, 0, "open"});
    // The demanded wait is cut to a day; the stored bucket then holds the next attempt back
    // for the rest. The first entry, more than a day older than the second, is folded into the
    // call totals.
    add("a Retry-After longer than a day", Block::none, 0, {"429 retry-after 100000", "200"}, false,
        {"200", {86400, 13600}, {200}, 200, "retry-after 100000"},
        {"200", {86400, 13600}, {200}, 200, "open"}, {"200", {86400, 13600}, {200}, 0, "open"});
    // A lost connection is logged without a status, hence the -1, and each retry takes the next
    // step of the back-off.
    add("transient transport failures", Block::none, 0, {"lost", "lost", "200"}, false,
        {"200", {0.35, 0.7}, {-1, -1, 200}, 200, "none"}, {"200", {0.35, 0.7}, {-1, -1, 200}, 200, "open"},
        {"200", {0.35, 0.7}, {-1, -1, 200}, 0, "open"});
    add("six transient transport failures", Block::none, 0, sixLostConnections, false,
        {"lost", backoff, {-1, -1, -1, -1, -1, -1}, 0, "none"},
        {"lost", backoff, {-1, -1, -1, -1, -1, -1}, 0, "none"},
        {"lost", backoff, {-1, -1, -1, -1, -1, -1}, 0, "none"});
    // A failure of another kind is not retried: one entry, no wait, and the error reaches the
    // caller.
    add("another transport failure", Block::none, 0, {"failed"}, false, {"failed", {}, {-1}, 0, "none"},
        {"failed", {}, {-1}, 0, "none"}, {"failed", {}, {-1}, 0, "none"});

    // Cancellation in a wait and in a send.
    add("a stop during a stored-block wait", Block::own, 30, {"200"}, true,
        {"cancelled", {30}, {}, 0, "retry-after 30"}, {"cancelled", {30}, {}, 0, "retry-after 30"},
        {"cancelled", {30}, {}, 0, "retry-after 30"});
    // The 429 is logged and stored before the wait begins, so a stop in the back-off loses neither
    // the entry nor the answer.
    add("a stop during a back-off", Block::none, 0, {"429"}, true, {"cancelled", {0.35}, {429}, 429, "none"},
        {"cancelled", {0.35}, {429}, 429, "open"}, {"cancelled", {1}, {429}, 0, "open"}, true);
    // Slack takes this 503 as final and does not wait, so the stop, which comes only with a sleep,
    // is never requested. The Retry-After goes into the bucket for all three.
    add("a stop during a Retry-After wait", Block::none, 0, {"503 retry-after 5"}, true,
        {"cancelled", {5}, {503}, 503, "retry-after 5"}, {"503", {}, {503}, 503, "retry-after 5"},
        {"cancelled", {5}, {503}, 0, "retry-after 5"});
    // The request had already gone out when the stop came, so it counts as a call and is logged
    // without a status.
    add("a stop during a send", Block::none, 0, {"cancelled"}, false, {"cancelled", {}, {-1}, 0, "none"},
        {"cancelled", {}, {-1}, 0, "none"}, {"cancelled", {}, {-1}, 0, "none"});
    // GitHub and Google Chat still hand over an answer that arrives with the stop. Slack reports
    // the cancellation, yet the answer has been logged and stored by then.
    add("a stop that arrives with the answer", Block::none, 0, {"200 stop"}, false,
        {"200", {}, {200}, 200, "none"}, {"cancelled", {}, {200}, 200, "open"},
        {"200", {}, {200}, 0, "open"});
}

void ServiceTransportTests::requestPipeline()
{
    QFETCH(Service, service);
    QFETCH(Block, block);
    QFETCH(double, blockSeconds);
    QFETCH(QStringList, script);
    QFETCH(bool, stopInWait);
    QFETCH(Outcome, expected);
    QFETCH(bool, quotaBackoff);

    std::stop_source stop;
    ManualClock clock;
    // Requesting the stop from inside the sleep places it exactly in the wait, without threads or
    // real time.
    clock.onSleep = [&stop, stopInWait](double) {
        if (stopInWait) {
            stop.request_stop();
        }
    };
    const auto store = SQLiteNotificationStore::inMemory(clock);
    ScriptedDataLoader loader;
    // The script is captured by reference and used up step by step. A send too many throws a
    // failure that is not retried, so it shows up as "failed" instead of going on for ever.
    loader.setHandler([&script, &stop](const HTTPRequest& request) {
        if (script.isEmpty()) {
            throw HTTPTransportError(HTTPTransportError::Kind::other, QStringLiteral("sent once too often"));
        }
        return answer(script.takeFirst(), request, stop);
    });
    // The policy moves into the transport, so the test reaches it through transport.policy() from
    // here on.
    ServiceTransport transport(policyFor(service), *store, loader, clock);
    const ServiceRequest request = requestFor(service);
    const QString resource = transport.policy().rateLimitResource(request);
    if (block != Block::none) {
        RateLimitBucket bucket;
        bucket.resource = blockedResource(service, block, transport.policy());
        bucket.retryAfter = blockSeconds;
        // Stamped with the clock's present time, so the block still has its full blockSeconds to
        // run when the request is sent.
        bucket.updatedAt = clock.now();
        store->saveRateLimit(bucket);
    }

    Outcome outcome;
    try {
        outcome.result = QString::number(awaitTask(transport.send(request, stop.get_token())).statusCode);
    } catch (const CancellationError&) {
        outcome.result = QStringLiteral("cancelled");
    } catch (const HTTPTransportError& error) {
        outcome.result = error.kind() == HTTPTransportError::Kind::networkConnectionLost
            ? QStringLiteral("lost")
            : QStringLiteral("failed");
    }
    outcome.sleeps = clock.sleeps();
    const QList<APICallLogEntry> calls = store->loadRecentAPICalls(100);
    // The store gives the newest call first; walking backwards puts the statuses in the order of
    // the script.
    for (auto call = calls.crbegin(); call != calls.crend(); ++call) {
        outcome.logged.append(call->statusCode.value_or(-1));
        QCOMPARE(call->source, transport.policy().source());
        QCOMPARE(call->method, request.method);
        QCOMPARE(call->url, request.request.url);
    }
    if (const std::optional<CachedAPIResponse> cached = store->loadAPIResponse(request.cacheKey)) {
        outcome.cached = cached->statusCode;
        QCOMPARE(cached->url, request.request.url);
    }
    std::optional<RateLimitBucket> bucket;
    // Only the request's own quota is of interest, so a bucket stored for the whole service or
    // another quota is passed over.
    for (const RateLimitBucket& stored : store->loadRateLimitSnapshot().buckets) {
        if (stored.resource == resource) {
            bucket = stored;
        }
    }
    outcome.bucket = bucketText(bucket);

    QCOMPARE(outcome.result, expected.result);
    // The random part of this back-off rules out an exact comparison. The number of waits is
    // checked first, then their lengths against the policy's own timing.
    if (quotaBackoff) {
        QCOMPARE(outcome.sleeps.size(), expected.sleeps.size());
        QVERIFY(followsQuotaBackoff(outcome.sleeps, transport.policy().quotaBackoff()));
    } else {
        QCOMPARE(outcome.sleeps, expected.sleeps);
    }
    QCOMPARE(outcome.logged, expected.logged);
    // Every send leaves one entry, and nothing is logged that was not sent.
    const QList<APICallCounter> counters = store->loadAPICallCounters(clock.now());
    // The totals are used because the list of recent calls can be shorter: after the Retry-After
    // of 100000 seconds only one entry is listed, while the counter must still say 2. For a stop
    // before the first send the counter must exist and say 0.
    const auto counter = std::find_if(counters.cbegin(), counters.cend(),
        [&transport](const APICallCounter& c) { return c.source == transport.policy().source(); });
    QVERIFY(counter != counters.cend());
    QCOMPARE(counter->total, qint64(loader.requests().size()));
    QCOMPARE(outcome.cached, expected.cached);
    QCOMPARE(outcome.bucket, expected.bucket);
}

void ServiceTransportTests::singleAttemptNeitherWaitsNorRetries_data()
{
    QTest::addColumn<Service>("service");
    QTest::newRow("GitHub") << Service::github;
    QTest::newRow("Slack") << Service::slack;
    QTest::newRow("Google Chat") << Service::googleChat;
}

void ServiceTransportTests::singleAttemptNeitherWaitsNorRetries()
{
    QFETCH(Service, service);
    ManualClock clock;
    const auto store = SQLiteNotificationStore::inMemory(clock);
    ScriptedDataLoader loader;
    // Both reasons to wait are present, a stored block of 30 seconds and a Retry-After of 2, so an
    // empty list of sleeps shows that neither is obeyed.
    loader.answer(429, "{}", {{"Retry-After", "2"}});
    ServiceTransport transport(policyFor(service), *store, loader, clock);
    const ServiceRequest request = requestFor(service);
    RateLimitBucket block;
    block.resource = transport.policy().rateLimitResource(request);
    block.retryAfter = 30;
    block.updatedAt = clock.now();
    store->saveRateLimit(block);

    const HTTPResponse response = awaitTask(transport.sendOnce(request, {}));
    QCOMPARE(response.statusCode, 429);
    QVERIFY(clock.sleeps().isEmpty());
    QCOMPARE(store->loadRecentAPICalls(10).size(), 1);
    // Storing is the caller's step.
    QVERIFY(!store->loadAPIResponse(request.cacheKey));
    // The bucket is unchanged: the Retry-After of 2 in the answer has not replaced the stored 30.
    QCOMPARE(store->loadRateLimitSnapshot().buckets, QList<RateLimitBucket>{block});

    // A request stopped before it goes out is neither sent nor logged.
    std::stop_source stop;
    stop.request_stop();
    QVERIFY(awaitFailure<CancellationError>(transport.sendOnce(request, stop.get_token())));
    QCOMPARE(loader.requests().size(), 1);
    QCOMPARE(store->loadRecentAPICalls(10).size(), 1);
}

void ServiceTransportTests::answerIsKeptInOneCommit_data()
{
    QTest::addColumn<Service>("service");
    QTest::addColumn<bool>("authorized");
    // Each service is tried on both roads, which gives six rows.
    for (const bool authorized : {false, true}) {
        const char* road = authorized ? "one authorised send" : "with retries";
        QTest::addRow("GitHub, %s", road) << Service::github << authorized;
        QTest::addRow("Slack, %s", road) << Service::slack << authorized;
        QTest::addRow("Google Chat, %s", road) << Service::googleChat << authorized;
    }
}

// The call's log entry, the stored answer and its quota reach the disk in one commit: a poll of
// many requests waits for the disk once a request, not once for each thing it keeps.
void ServiceTransportTests::answerIsKeptInOneCommit()
{
    QFETCH(Service, service);
    QFETCH(bool, authorized);
    // Created before the store opens its database, so that the store's syncs are counted. The
    // database is a file because SQLite has nothing to sync for one in memory.
    SyncCountingVFS vfs;
    QTemporaryDir folder;
    ManualClock clock;
    SQLiteNotificationStore store(folder.filePath(QStringLiteral("Cache.sqlite")), clock);
    ScriptedDataLoader loader;
    loader.answer(200, R"({"ok":true})", {{"X-RateLimit-Remaining", "4999"}, {"X-RateLimit-Limit", "5000"}});
    MemoryTokenStore tokens;
    tokens.token = AuthToken{QStringLiteral("token"), std::nullopt, QStringLiteral("bearer"), std::nullopt,
        std::nullopt, std::nullopt};
    TokenProvider provider(
        tokens, clock, [] { return std::make_exception_ptr(std::runtime_error("no token")); });
    ServiceTransport transport(policyFor(service), store, loader, clock, &provider);
    const ServiceRequest request = requestFor(service);

    // Opening the store may sync as well, so only the difference from here on counts.
    const int before = SyncCountingVFS::syncs();
    const HTTPResponse response = authorized
        ? awaitTask(transport.sendAuthorized(request, {}, {}, ServiceTransport::Attempts::single))
        : awaitTask(transport.send(request, {}));
    const int syncs = SyncCountingVFS::syncs() - before;
    QCOMPARE(response.statusCode, 200);

    // What was kept: the log entry, and the answer or its quota as the service keeps them.
    QCOMPARE(store.loadRecentAPICalls(10).size(), 1);
    // At least one of the two must have been kept. With the log entry alone, a single sync would
    // prove nothing about writes being joined.
    const bool cached = store.loadAPIResponse(request.cacheKey).has_value();
    const bool quota = !store.loadRateLimitSnapshot().buckets.isEmpty();
    QVERIFY(cached || quota);
    qInfo("kept the log entry%s%s with %d syncs", cached ? ", the answer" : "", quota ? ", the quota" : "",
        syncs);
    QCOMPARE(syncs, 1);
}

// A store that refuses the quota fails the request as before; what was written before the
// refusal is kept as it would be write by write.
void ServiceTransportTests::failureToKeepTheAnswerKeepsTheLogEntry()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Cache.sqlite"));
    ManualClock clock;
    SQLiteNotificationStore store(path, clock);
    {
        // The trigger becomes part of the database's schema, so it also acts on the store's own
        // connection. The block closes this second connection before the request is sent.
        SQLiteDatabase other = SQLiteDatabase::openFile(path);
        // RAISE(ABORT) undoes only the failing insert and leaves the surrounding transaction open,
        // so the writes before it can still be committed.
        other.execute(QStringLiteral(
            "CREATE TRIGGER poison BEFORE INSERT ON rate_limits BEGIN SELECT RAISE(ABORT, 'poisoned'); END"));
    }
    ScriptedDataLoader loader;
    loader.answer(200, R"({"ok":true})");
    // Slack suits this test because it stores a bucket even for a 200 without quota headers, so
    // the insert that the trigger refuses does take place.
    ServiceTransport transport(policyFor(Service::slack), store, loader, clock);
    const ServiceRequest request = requestFor(Service::slack);

    QVERIFY(awaitFailure<SQLiteError>(transport.send(request, {})));
    QCOMPARE(store.loadRecentAPICalls(10).size(), 1);
    QCOMPARE(store.loadAPIResponse(request.cacheKey)->statusCode, 200);
    QVERIFY(store.loadRateLimitSnapshot().buckets.isEmpty());

    // The store goes on as before.
    {
        SQLiteDatabase other = SQLiteDatabase::openFile(path);
        other.execute(QStringLiteral("DROP TRIGGER poison"));
    }
    loader.answer(200, R"({"ok":true})");
    QCOMPARE(awaitTask(transport.send(request, {})).statusCode, 200);
    // The entry of the failed request and that of the new one; the quota refused before is now
    // stored as the only bucket.
    QCOMPARE(store.loadRecentAPICalls(10).size(), 2);
    QCOMPARE(store.loadRateLimitSnapshot().buckets.size(), 1);
}

// The call log is diagnostics: a store that refuses the entry still keeps the answer and its
// quota, in the one commit, and the request succeeds.
void ServiceTransportTests::failedLogEntryKeepsTheAnswerAndItsQuotaInOneCommit()
{
    SyncCountingVFS vfs;
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Cache.sqlite"));
    ManualClock clock;
    SQLiteNotificationStore store(path, clock);
    {
        SQLiteDatabase other = SQLiteDatabase::openFile(path);
        other.execute(QStringLiteral("CREATE TRIGGER poison BEFORE INSERT ON api_call_logs BEGIN SELECT "
                                     "RAISE(ABORT, 'poisoned'); END"));
    }
    ScriptedDataLoader loader;
    // GitHub stored no bucket for a bare 200 in the table above, so these headers give it a quota
    // to keep.
    loader.answer(200, R"({"ok":true})", {{"X-RateLimit-Remaining", "4999"}, {"X-RateLimit-Limit", "5000"}});
    ServiceTransport transport(policyFor(Service::github), store, loader, clock);
    const ServiceRequest request = requestFor(Service::github);

    const int before = SyncCountingVFS::syncs();
    QCOMPARE(awaitTask(transport.send(request, {})).statusCode, 200);
    // The refused log entry must not split the work: the answer and the quota still share a single
    // commit.
    QCOMPARE(SyncCountingVFS::syncs() - before, 1);
    QVERIFY(store.loadRecentAPICalls(10).isEmpty());
    QCOMPARE(store.loadAPIResponse(request.cacheKey)->statusCode, 200);
    const QList<RateLimitBucket> buckets = store.loadRateLimitSnapshot().buckets;
    QCOMPARE(buckets.size(), 1);
    // The value comes from the X-RateLimit-Remaining header, which shows that the bucket was
    // filled from this answer.
    QCOMPARE(buckets.first().remaining, std::optional<qint64>(4999));
}

// The test class is declared in a source file, so the moc output has to be included here, after
// the class.
QTEST_GUILESS_MAIN(ServiceTransportTests)
#include "tst_service_transport.moc"
