#pragma once

#include "Auth/TokenRenewer.h"
#include "Auth/TokenStore.h"
#include "Cache/SQLiteNotificationStore.h"
#include "GoogleChat/GoogleChatAPIClient.h"
#include "GoogleChat/GoogleChatAPIClientError.h"

#include "Foundation/NetworkDataLoader.h"
#include "Support/LoopbackHTTPServer.h"
#include "Support/ManualClock.h"
#include "Support/MemoryTokenStore.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QSet>

#include <memory>
#include <optional>
#include <stop_token>

namespace tarnwhistle::testing {

// A stand-in for the Google token endpoint: hands out the next token (or throws the set
// failure), and while held, keeps every refresh waiting until release() is called.
class ScriptedTokenRefresher final : public QObject, public TokenRenewer<GoogleChatAuthSettings> {
    Q_OBJECT

public:
    AuthToken next;
    std::optional<GoogleChatAPIClientError> failure;
    bool held = false;
    int calls = 0;
    QList<AuthToken> received;

    QCoro::Task<AuthToken> renewToken(AuthToken token, GoogleChatAuthSettings settings) override;
    void release();

signals:
    void released();
};

// A clock for stopping a caller in the middle of a wait: every sleep is recorded and then stays
// suspended until the sleeper's stop token is stopped, when it reports the stop as the real clock
// does. The present never moves.
class HoldingClock final : public QObject, public Clock {
    Q_OBJECT

public:
    explicit HoldingClock(Timestamp now = ManualClock().now())
        : m_now(now)
    {
    }

    Timestamp now() const override { return m_now; }
    MonotonicTime monotonicNow() const override { return MonotonicTime::fromSeconds(1000); }
    QCoro::Task<bool> sleep(double seconds, std::stop_token stop = {}) override;

    const QList<double>& sleeps() const { return m_sleeps; }

signals:
    // A sleep has begun and is now held.
    void sleepStarted();
    void stopArrived();

private:
    Timestamp m_now;
    QList<double> m_sleeps;
};

// A small stand-in for the Chat, People and userinfo APIs behind a LoopbackHTTPServer, for the
// app model's polls: it says who is signed in, lists each space's messages and each thread's,
// answers the viewer's membership per space and names people.
class FakeGoogleChatService {
public:
    QString email = QStringLiteral("viewer@example.com");
    QString name = QStringLiteral("Viewer");
    // When set, "userinfo" answers this status with an error body.
    std::optional<int> userInfoFailure;
    // The viewer's member name by space; a space without one answers 404 to the membership.
    QMap<QString, QString> viewerBySpace;
    // The messages of a space that its listing holds (replies as well as thread starts), and of a
    // thread by thread name, in any order: a listing filters, orders and pages them as the Chat API
    // does. A space with neither messages nor a membership here does not exist: its listing answers
    // 404. Errors come in Google's form, {"error":{"code","message","status"}}, and a request without
    // a bearer token answers 401.
    QMap<QString, QJsonArray> historyBySpace;
    QMap<QString, QJsonArray> threadMessages;
    // Spaces whose listing answers 403.
    QSet<QString> failingHistories;
    // Threads whose listing answers 500.
    QSet<QString> failingThreads;
    // Display names by user resource name; others are not found.
    QMap<QString, QString> peopleNames;
    // When set, every person looked up answers 500 with this message.
    std::optional<QString> peopleError;
    // When set, the Chat API grants each user (each bearer token) at most this many requests in
    // any minute of `clock`; a request beyond that answers 429 RESOURCE_EXHAUSTED without
    // Retry-After, as Google's per-user, per-minute quota does. Refused requests use up nothing.
    // People and userinfo keep quotas of their own.
    std::optional<int> chatRequestsPerMinute;
    // Google's clock: the quota's minutes count by it, and every answer carries its time in `Date`.
    // Without one, the quota is not kept and no answer says its time.
    const Clock* clock = nullptr;

    // How many requests the quota refused so far.
    int quotaRefusals() const { return m_quotaRefusals; }

    LoopbackHTTPServer::Reply handle(const LoopbackHTTPServer::Request& request) const;
    // What `handle` answers, before it says its time.
    LoopbackHTTPServer::Reply answer(const LoopbackHTTPServer::Request& request) const;
    // Makes `server` answer with this service; the service must outlive the server's use.
    void serve(LoopbackHTTPServer& server) const
    {
        server.setHandler([this](const LoopbackHTTPServer::Request& request) { return handle(request); });
    }

    // A thread's root message, with its thread named after it ("spaces/S/threads/<id>").
    static QJsonObject rootMessage(const QString& space, const QString& id, const QString& sender,
        const QString& createTime, const QString& text = QStringLiteral("hello"));
    // A reply in the thread of `rootID`.
    static QJsonObject replyMessage(const QString& space, const QString& rootID, const QString& id,
        const QString& sender, const QString& createTime, const QString& text = QStringLiteral("thanks"));
    static QString threadName(const QString& space, const QString& rootID);
    // `message` with an annotation that mentions `user`, as Google annotates an @-mention.
    static QJsonObject mentioning(QJsonObject message, const QString& user);
    // Adds a thread: its root and replies to the space's listing and to the thread's.
    void addThread(const QString& space, const QJsonObject& root, const QList<QJsonObject>& replies = {});

private:
    LoopbackHTTPServer::Reply people(const LoopbackHTTPServer::Request& request) const;
    // The quota's refusal of a Chat API request, or nothing when it is granted (and counted).
    std::optional<LoopbackHTTPServer::Reply> overQuota(const LoopbackHTTPServer::Request& request) const;

    // The times of the granted requests of the last minute, by bearer.
    mutable QMap<QByteArray, QList<Timestamp>> m_grantedByUser;
    mutable int m_quotaRefusals = 0;
};

// A Google Chat client talking to a server on 127.0.0.1 through the production loader (or
// another loader), with a clock that never really waits and a store in memory (or in a file). Every base
// address, the token endpoint's included, points at the server.
class GoogleChatClientHarness {
public:
    enum class Renewal {
        // Renewals come from `refresher`.
        scripted,
        // Renewals go through the Google sign-in to the server's "/token".
        googleSignIn,
    };

    static GoogleChatAuthSettings authSettings()
    {
        return {QStringLiteral("client-id"), QStringLiteral("app:/oauth2redirect")};
    }

    // The client reads the present and sleeps through `otherClock` when one is given; the
    // store always uses `clock`. The store lives in `storeFile` when one is named.
    explicit GoogleChatClientHarness(HTTPDataLoading* otherLoader = nullptr,
        Renewal renewal = Renewal::scripted, Clock* otherClock = nullptr,
        const QString& storeFile = QString());

    LoopbackHTTPServer server;
    NetworkDataLoader loader;
    ManualClock clock;
    std::unique_ptr<SQLiteNotificationStore> store;
    MemoryTokenStore tokens;
    // Null with Renewal::googleSignIn.
    ScriptedTokenRefresher* refresher = nullptr;
    std::unique_ptr<GoogleChatAPIClient> client;

    // Makes the stored token count as expired.
    void expireToken() { tokens.token->expiresAt = clock.now() + 30; }
    QList<APICallLogEntry> calls() { return store->loadRecentAPICalls(1000); }
    std::optional<RateLimitBucket> bucket(const QString& resource);
    QByteArray authorization(qsizetype request) const;
};

} // namespace tarnwhistle::testing
