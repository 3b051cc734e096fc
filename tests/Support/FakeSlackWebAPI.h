#pragma once

#include "LoopbackHTTPServer.h"

#include "Foundation/Clock.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace tarnwhistle::testing {

class FakeMirrorRelay;

// A small stand-in for Slack's Web API behind a LoopbackHTTPServer: it answers the methods the
// client calls from the data it holds, rejects every token but the current one, and the current one
// once it has expired, with "token_expired" (a call without a token "not_authed"), answers a method
// it does not have with "unknown_method" (HTTP 200, as every answer but a rate limit), and hands out
// a new token and a new refresh token on every grant, which revokes the refresh token it used.
class FakeSlackWebAPI {
public:
    QString validToken = QStringLiteral("xoxp-1");
    // The token the first grant hands out; later grants hand out this with "-2", "-3", ... after it.
    QString renewedToken = QStringLiteral("xoxp-2");
    // When the current token expires, by `clock`: 12 hours after the grant that handed it out.
    // Nothing: it never does (the token a test begins with, unless it says otherwise).
    std::optional<Timestamp> validTokenExpiresAt;
    static constexpr double tokenLifetime = 43200;
    // The workspace and the user "auth.test" says the token signs in, in workspace "Acme".
    QString teamID = QStringLiteral("T1");
    QString userID = QStringLiteral("UME");
    // Messages by channel ID ("conversations.history") and by "channel:ts" ("conversations.replies"),
    // in any order: the history answers newest first, a thread its first message and then its
    // replies oldest first, each filtered by "oldest", "latest" and "inclusive" and paged by "limit"
    // (100 unless asked, at most 999) and "cursor" as Slack does, with "has_more" and the next
    // cursor in "response_metadata": the next page goes on after the last message of the one before,
    // however many messages came meanwhile; a cursor it did not hand out is "invalid_cursor". The
    // history holds the roots and the replies also sent to the channel ("thread_broadcast"). A root
    // with replies carries "reply_count", "reply_users", "reply_users_count" and "latest_reply"
    // from its thread, a root without replies none of them.
    QMap<QString, QJsonArray> history;
    QMap<QString, QJsonArray> replies;
    // Calls each method may take per minute of `clock`, counted for each workspace apart (the one
    // `teamID` names as the call arrives) as Slack does: a renewed token and the token of a sign-in
    // again to the same workspace share the minute, and another workspace has a minute of its own.
    // A call over the limit answers 429 "ratelimited" with the seconds to wait in "Retry-After". The
    // minute is the real one while `clock` is unset.
    const Clock* clock = nullptr;
    QMap<QString, int> perMinuteLimits{{QStringLiteral("conversations.history"), 50},
        {QStringLiteral("conversations.replies"), 50}, {QStringLiteral("conversations.info"), 50},
        {QStringLiteral("conversations.list"), 20}, {QStringLiteral("users.info"), 100},
        {QStringLiteral("chat.getPermalink"), 100}, {QStringLiteral("auth.test"), 100}};
    // Called with each request of the Web API before it is answered (a message posted meanwhile).
    std::function<void(const QString& method, const QMap<QString, QString>& members)> onCall;
    // "users.info" answers by user ID; an unknown ID gets "user_not_found".
    QMap<QString, QJsonObject> users;
    // Channels that answer "channel_not_found".
    QSet<QString> missingChannels;
    // Methods that answer with this Slack error instead.
    QMap<QString, QString> failingMethods;
    // Calls of one method for one channel ("conversations.history:C2") that answer with this Slack
    // error instead.
    QMap<QString, QString> failingChannelCalls;
    // Methods whose limit for the minute is spent, with the seconds they ask to wait: each call
    // answers as Slack does, HTTP 429 with that "Retry-After" and {"ok":false,"error":"ratelimited"}.
    QMap<QString, int> rateLimitedMethods;
    // Methods whose calls are held unanswered until the server's answerHeldRequests() (a slow
    // Slack); hand that `handle` to answer them as if they had come now.
    QSet<QString> heldMethods;
    // A slow link: every answer takes this many seconds of the test's clock, which `elapse` moves on
    // by as much between the call's arrival, when its token is judged and it is counted against its
    // method's minute, and its answer (nothing while either is unset).
    double secondsPerAnswer = 0;
    std::function<void(double seconds)> elapse;
    // Grants of the token request so far (those that failed too), and how many of the next ones
    // fail with 500. A refresh token a grant used is refused with "invalid_refresh_token" after.
    int grants = 0;
    int failingGrants = 0;
    // The relay that writes into this Slack: the channels it made in the workspace of the token are
    // this Slack's too. "conversations.list" lists the public ones, and "conversations.history" and
    // "conversations.replies" their messages as the relay dated them by Slack's clock, each with the
    // metadata it was posted with only when "include_all_metadata" asks for it.
    const FakeMirrorRelay* mirrorRelay = nullptr;

    // Every answer says Slack's time in `Date` while `clock` is set.
    LoopbackHTTPServer::Reply handle(const LoopbackHTTPServer::Request& request);
    // The present by `clock`, the real one while it is unset.
    Timestamp now() const;
    // Whether the current token has expired.
    bool tokenHasExpired() const { return validTokenExpiresAt && now() >= *validTokenExpiresAt; }
    // The answers of each method so far that were not refused for the rate limit, and those that were.
    QMap<QString, int> answered;
    QMap<QString, int> refusedForTheLimit;

    // The members of a request's form body by name.
    static QMap<QString, QString> fields(const LoopbackHTTPServer::Request& request);
    static QString method(const LoopbackHTTPServer::Request& request);

    static QJsonObject message(const QString& user, const QString& ts,
        const QString& text = QStringLiteral("hello"), std::optional<QString> threadTS = std::nullopt,
        std::optional<QString> subtype = std::nullopt, const QStringList& reactions = {});
    static QJsonObject user(const QString& id, std::optional<QString> teamID, const QString& name,
        bool isBot = false, bool isStranger = false);
    static QString permalinkFor(const QString& channel, const QString& ts);

private:
    // What `handle` answers, before it says its time.
    LoopbackHTTPServer::Reply replyTo(const LoopbackHTTPServer::Request& request);
    // The answer of a call that was let through, by its method.
    LoopbackHTTPServer::Reply answer(const QString& name, const QMap<QString, QString>& members) const;
    LoopbackHTTPServer::Reply messagesPage(
        const QMap<QString, QString>& members, const QJsonArray& all, bool thread) const;
    // The messages of the thread `root` begins in `channel`, the relay's when it made the channel.
    QJsonArray threadReplies(const QString& channel, const QJsonObject& root) const;
    // The thread's figures a root carries in a history: "reply_count", "reply_users",
    // "reply_users_count" and "latest_reply" while it has replies, none of them while it has none.
    static QJsonObject withThreadFigures(QJsonObject root, const QJsonArray& thread);
    // What Slack refuses a call with as it arrives: a missing, stale or expired token, or a method
    // whose minute is spent; else the call counts against its method's minute.
    std::optional<LoopbackHTTPServer::Reply> refusedOnArrival(
        const LoopbackHTTPServer::Request& request, const QString& name);
    // A 429 when `method` has used up its calls of the last minute in the current token's workspace;
    // else the call counts.
    std::optional<LoopbackHTTPServer::Reply> rateLimited(const QString& method);

    LoopbackHTTPServer::Reply grant(const QMap<QString, QString>& members);

    // When the calls of the last minute came, by workspace and method.
    QMap<QString, QList<Timestamp>> m_callTimes;
    QSet<QString> m_usedRefreshTokens;
    int m_issuedTokens = 0;
};

} // namespace tarnwhistle::testing
