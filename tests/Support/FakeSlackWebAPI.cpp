/*
 * Answers Slack Web API calls from data a test fills in: histories, threads and users of its own,
 * and the channels and messages of a `FakeMirrorRelay` when one is attached. A call goes from
 * `handle` to `replyTo`, which judges token and rate limit first, lets the scripted delay pass,
 * then grants a token or goes on past the scripted failures to `answer`. `answer` changes nothing
 * itself; histories and threads from either source end in `messagesPage`, which filters, sorts and
 * pages them. The token `grant` issues is the one later calls are checked against.
 */
#include "FakeSlackWebAPI.h"

#include "FakeMirrorRelay.h"
#include "ScriptedDataLoader.h"

#include <QJsonDocument>

#include <cmath>

namespace tarnwhistle::testing {

namespace {

// Takes the object by value so that "ok" can be added to the caller's members without touching the
// original.
LoopbackHTTPServer::Reply ok(QJsonObject object)
{
    object.insert(QStringLiteral("ok"), true);
    return LoopbackHTTPServer::Reply::json(200, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Slack reports a failed call in the body, under status 200, so a client has to read "ok" and
// cannot go by the status.
LoopbackHTTPServer::Reply slackError(const QString& code)
{
    const QJsonObject object{{QStringLiteral("ok"), false}, {QStringLiteral("error"), code}};
    return LoopbackHTTPServer::Reply::json(200, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A double still tells neighbouring ts values apart: near 1700000000 its steps are about
// 0.0000002, finer than the six decimals of a ts. A message without a ts counts as 0.
double tsSeconds(const QJsonObject& message)
{
    return message.value(QStringLiteral("ts")).toString().toDouble();
}

// A message outside any thread counts as a root too; a thread's first message may carry its own ts
// as "thread_ts".
bool isThreadRoot(const QJsonObject& message)
{
    const QString threadTS = message.value(QStringLiteral("thread_ts")).toString();
    return threadTS.isEmpty() || threadTS == message.value(QStringLiteral("ts")).toString();
}

// Reads back what `nextCursor` wrote: the base64 text is decoded and the "offset:" prefix skipped,
// so a cursor made from 100 gives 100. No cursor means the first page.
qsizetype cursorOffset(const QMap<QString, QString>& members)
{
    const QString cursor = members.value(QStringLiteral("cursor"));
    return cursor.isEmpty()
        ? 0
        : QByteArray::fromBase64(cursor.toLatin1()).mid(QByteArrayLiteral("offset:").size()).toLongLong();
}

QString nextCursor(qsizetype offset)
{
    return QString::fromLatin1(("offset:" + QByteArray::number(offset)).toBase64());
}

// Form members arrive as text, and both spellings of a set flag are accepted; a missing member
// reads as empty and so as false.
bool isTrue(const QString& member)
{
    return member == QLatin1String("true") || member == QLatin1String("1");
}

// Slack's answer to a call over its method's limit: 429, the seconds to wait, and "ratelimited".
LoopbackHTTPServer::Reply rateLimitedReply(int retryAfter)
{
    LoopbackHTTPServer::Reply reply
        = LoopbackHTTPServer::Reply::json(429, QByteArrayLiteral(R"({"ok":false,"error":"ratelimited"})"));
    reply.headers.append({QByteArrayLiteral("Retry-After"), QByteArray::number(retryAfter)});
    return reply;
}
} // namespace

// One page of a history (newest first) or of a thread (its first message, then the replies
// oldest first), as Slack answers it.
LoopbackHTTPServer::Reply FakeSlackWebAPI::messagesPage(
    const QMap<QString, QString>& members, const QJsonArray& all, bool thread) const
{
    // Decides whether messages exactly at "oldest" or "latest" belong to the result. With messages
    // at 10, 20 and 30, oldest 10 and latest 30, the inclusive form keeps all three and the other
    // only 20.
    const bool inclusive = members.value(QStringLiteral("inclusive")) == QLatin1String("true")
        || members.value(QStringLiteral("inclusive")) == QLatin1String("1");
    const QString oldestText = members.value(QStringLiteral("oldest"));
    const QString latestText = members.value(QStringLiteral("latest"));
    QList<QJsonObject> messages;
    for (const QJsonValue& value : all) {
        const QJsonObject message = value.toObject();
        const double ts = tsSeconds(message);
        const bool afterOldest
            = oldestText.isEmpty() || (inclusive ? ts >= oldestText.toDouble() : ts > oldestText.toDouble());
        const bool beforeLatest
            = latestText.isEmpty() || (inclusive ? ts <= latestText.toDouble() : ts < latestText.toDouble());
        // A reply shows in the history only when it was also sent to the channel.
        const bool listed = thread || isThreadRoot(message)
            || message.value(QStringLiteral("subtype")).toString() == QLatin1String("thread_broadcast");
        if (afterOldest && beforeLatest && listed) {
            messages.append(message);
        }
    }
    // The stored order does not matter, since paging below relies on this one. In a thread the
    // root goes first whatever its ts, and only the replies are compared by time.
    std::stable_sort(messages.begin(), messages.end(), [thread](const QJsonObject& a, const QJsonObject& b) {
        if (thread && isThreadRoot(a) != isThreadRoot(b)) {
            return isThreadRoot(a);
        }
        return thread ? tsSeconds(a) < tsSeconds(b) : tsSeconds(a) > tsSeconds(b);
    });
    const QString asked = members.value(QStringLiteral("limit"));
    // The limit is held between 1 and 999. Text that is no number reads as 0 and becomes 1, so a
    // page with more to come is never empty and its cursor has a message to name.
    const qsizetype limit = asked.isEmpty() ? 100 : std::clamp<qsizetype>(asked.toInt(), 1, 999);
    // The cursor names the last message handed out: the page goes on after it.
    const QString cursor = members.value(QStringLiteral("cursor"));
    qsizetype offset = 0;
    if (!cursor.isEmpty()) {
        const QByteArray decoded = QByteArray::fromBase64(cursor.toLatin1());
        if (!decoded.startsWith(QByteArrayLiteral("after:"))) {
            return slackError(QStringLiteral("invalid_cursor"));
        }
        const QByteArray after = decoded.mid(QByteArrayLiteral("after:").size());
        // The place is looked up anew on each call, so messages that arrive between pages shift
        // nothing: after a page of 5 and 4, a new 6 at the head still lets the next page begin
        // with 3. The lookup runs on the filtered list, so a message that is no longer in it gives
        // an empty last page.
        const auto next = std::find_if(messages.cbegin(), messages.cend(), [&](const QJsonObject& message) {
            return message.value(QStringLiteral("ts")).toString().toLatin1() == after;
        });
        offset = next == messages.cend() ? messages.size() : std::distance(messages.cbegin(), next) + 1;
    }
    QJsonArray page;
    const QString channel = members.value(QStringLiteral("channel"));
    for (qsizetype i = offset; i < std::min(messages.size(), offset + limit); ++i) {
        // Only a history shows how long its threads are; the messages of a thread are handed out
        // as they are stored.
        page.append(thread ? messages.at(i)
                           : withThreadFigures(messages.at(i), threadReplies(channel, messages.at(i))));
    }
    // True only when messages remain beyond this page: with 5 messages and a limit of 2, offsets 0
    // and 2 have more, offset 4 does not.
    const bool hasMore = offset + limit < messages.size();
    QJsonObject body{{QStringLiteral("messages"), page}, {QStringLiteral("has_more"), hasMore}};
    const QString last
        = page.isEmpty() ? QString() : page.last().toObject().value(QStringLiteral("ts")).toString();
    body.insert(QStringLiteral("response_metadata"),
        QJsonObject{{QStringLiteral("next_cursor"),
            hasMore ? QString::fromLatin1(("after:" + last.toLatin1()).toBase64()) : QString()}});
    return ok(body);
}

// Works out a root's thread figures from the thread itself, so a test that adds a reply need not
// keep them in step. Replies at 10 by U1, 12 by U2 and 11 by U1 give a count of 3, the users U1
// and U2, and 12 as the latest. A reply that was also sent to the channel is returned unchanged.
QJsonObject FakeSlackWebAPI::withThreadFigures(QJsonObject root, const QJsonArray& thread)
{
    const QString ts = root.value(QStringLiteral("ts")).toString();
    if (!isThreadRoot(root)) {
        return root;
    }
    // Only a root with replies carries the thread's figures.
    for (const char* figure : {"reply_count", "reply_users", "reply_users_count", "latest_reply"}) {
        root.remove(QLatin1String(figure));
    }
    int count = 0;
    QString latest;
    QJsonArray users;
    for (const QJsonValue& value : thread) {
        const QJsonObject reply = value.toObject();
        // A stored thread may include its root, which is not one of its own replies.
        if (reply.value(QStringLiteral("ts")).toString() == ts) {
            continue;
        }
        ++count;
        if (latest.isEmpty() || tsSeconds(reply) > latest.toDouble()) {
            latest = reply.value(QStringLiteral("ts")).toString();
        }
        const QJsonValue user = reply.value(QStringLiteral("user"));
        // Each author is listed once, in order of first appearance; a reply without a user still
        // adds to the count.
        if (!user.isUndefined() && !users.contains(user)) {
            users.append(user);
        }
    }
    if (count > 0) {
        root.insert(QStringLiteral("thread_ts"), ts);
        root.insert(QStringLiteral("reply_count"), count);
        root.insert(QStringLiteral("reply_users"), users);
        root.insert(QStringLiteral("reply_users_count"), users.size());
        root.insert(QStringLiteral("latest_reply"), latest);
    }
    return root;
}

// Yields the thread in the form `withThreadFigures` counts. For a relay's channel only the ts of
// each reply is given, so such roots get a count and a latest reply but an empty list of users.
// Other channels are looked up under "channel:ts", and a thread that is not stored gives an empty
// array.
QJsonArray FakeSlackWebAPI::threadReplies(const QString& channel, const QJsonObject& root) const
{
    const QString ts = root.value(QStringLiteral("ts")).toString();
    if (mirrorRelay && mirrorRelay->channels.contains(channel)) {
        QJsonArray thread;
        for (const FakeMirrorRelay::Message& message : mirrorRelay->messages) {
            if (message.channelID == channel && message.threadTS == ts) {
                thread.append(QJsonObject{{QStringLiteral("ts"), message.ts}});
            }
        }
        return thread;
    }
    return replies.value(channel + QLatin1Char(':') + ts);
}

// Token expiry, rate limits and the Date header share this one source of time, so a test that sets
// `clock` governs them together.
Timestamp FakeSlackWebAPI::now() const
{
    return clock ? clock->now() : Timestamp::now();
}

// Issues a new user token and makes it the only valid one, so the token before it is refused from
// then on. `grants` counts attempts, failed ones included.
LoopbackHTTPServer::Reply FakeSlackWebAPI::grant(const QMap<QString, QString>& members)
{
    ++grants;
    // A scripted failure comes before the refresh token is marked as used, so the client can try
    // again with the same one.
    if (failingGrants > 0) {
        --failingGrants;
        return LoopbackHTTPServer::Reply::text(500, "grant failed");
    }
    const QString refreshToken = members.value(QStringLiteral("refresh_token"));
    if (!refreshToken.isEmpty()) {
        // A refresh token works once; a second use is refused and leaves the valid token as it is.
        if (m_usedRefreshTokens.contains(refreshToken)) {
            return slackError(QStringLiteral("invalid_refresh_token"));
        }
        m_usedRefreshTokens.insert(refreshToken);
    }
    ++m_issuedTokens;
    // The number makes each token differ from the last: the first issue is `renewedToken` itself,
    // the second ends in "-2". The refresh token below runs one ahead, so the first issue hands
    // out "refresh-2".
    validToken
        = m_issuedTokens == 1 ? renewedToken : renewedToken + QStringLiteral("-%1").arg(m_issuedTokens);
    validTokenExpiresAt = now() + tokenLifetime;
    return ok({{QStringLiteral("authed_user"),
        QJsonObject{{QStringLiteral("access_token"), validToken},
            {QStringLiteral("token_type"), QStringLiteral("user")},
            {QStringLiteral("refresh_token"), QStringLiteral("refresh-%1").arg(m_issuedTokens + 1)},
            {QStringLiteral("expires_in"), tokenLifetime}}}});
}

// Keeps a sliding window of sixty seconds for each method that has a limit, and returns a refusal
// or, when the call fits, nothing after recording it. A method without a limit is not recorded.
std::optional<LoopbackHTTPServer::Reply> FakeSlackWebAPI::rateLimited(const QString& method)
{
    const auto limit = perMinuteLimits.constFind(method);
    if (limit == perMinuteLimits.cend()) {
        return std::nullopt;
    }
    const Timestamp now = this->now();
    // The workspace is part of the key, so after a change of `teamID` the calls count against a
    // window of their own.
    QList<Timestamp>& times = m_callTimes[teamID + QLatin1Char(' ') + method];
    times.removeIf([now](Timestamp at) { return now - at >= 60; });
    // The wait runs until the oldest recorded call leaves the window, rounded up so that a client
    // that waits it out gets through. With a limit of 2 and calls at 0 and 10 seconds, a call at
    // 25.5 is told 35. A refused call is not recorded and so does not lengthen the wait.
    if (times.size() >= *limit) {
        return rateLimitedReply(std::max(1, static_cast<int>(std::ceil(60 - (now - times.first())))));
    }
    times.append(now);
    return std::nullopt;
}

namespace {

// The messages the relay posted into one channel, as Slack lists them: the channel's own, or with
// `thread` that thread's first message and its replies.
QJsonArray relayMessages(const FakeMirrorRelay& relay, const QString& channel,
    const std::optional<QString>& thread, bool withMetadata)
{
    QJsonArray listed;
    for (const FakeMirrorRelay::Message& message : relay.messages) {
        // Without `thread` only messages outside threads pass; with it, the message of that ts and
        // those that name it as their thread.
        const bool inPlace
            = thread ? message.ts == *thread || message.threadTS == *thread : !message.threadTS;
        if (message.channelID != channel || !inPlace) {
            continue;
        }
        QJsonObject object{{QStringLiteral("type"), QStringLiteral("message")},
            {QStringLiteral("ts"), message.ts}, {QStringLiteral("text"), message.text}};
        if (message.threadTS) {
            object.insert(QStringLiteral("thread_ts"), *message.threadTS);
        }
        // The relay's metadata is one flat object, while Slack keeps the event type apart from its
        // payload: {"event_type":"x","id":1} becomes event type "x" with the payload {"id":1}. The
        // type is taken out of a copy, so the relay's message keeps its own.
        if (withMetadata && !message.metadata.isEmpty()) {
            QJsonObject payload = message.metadata;
            const QJsonValue eventType = payload.take(QStringLiteral("event_type"));
            object.insert(QStringLiteral("metadata"),
                QJsonObject{
                    {QStringLiteral("event_type"), eventType}, {QStringLiteral("event_payload"), payload}});
        }
        listed.append(object);
    }
    return listed;
}

// "conversations.list" of the relay's channels in `workspace`: public ones, the archived left out
// when asked, paged by "limit" (100 unless asked, at most 1000) and "cursor".
LoopbackHTTPServer::Reply relayChannels(
    const FakeMirrorRelay* relay, const QString& workspace, const QMap<QString, QString>& members)
{
    QJsonArray all;
    // Without a relay the list is empty and still a successful answer. The map is ordered by ID as
    // text, which puts C10 before C2 and stays the same from page to page.
    const QMap<QString, FakeMirrorRelay::Channel> channels
        = relay ? relay->channels : QMap<QString, FakeMirrorRelay::Channel>();
    for (const FakeMirrorRelay::Channel& channel : channels) {
        if (channel.workspaceID != workspace || channel.isPrivate
            || (channel.isArchived && isTrue(members.value(QStringLiteral("exclude_archived"))))) {
            continue;
        }
        all.append(QJsonObject{{QStringLiteral("id"), channel.id}, {QStringLiteral("name"), channel.name},
            {QStringLiteral("is_channel"), channel.isChannel}, {QStringLiteral("is_private"), false},
            {QStringLiteral("is_archived"), channel.isArchived},
            {QStringLiteral("context_team_id"), channel.workspaceID},
            {QStringLiteral("topic"), QJsonObject{{QStringLiteral("value"), channel.topic}}}});
    }
    const QString asked = members.value(QStringLiteral("limit"));
    const qsizetype limit = asked.isEmpty() ? 100 : std::clamp<qsizetype>(asked.toInt(), 1, 1000);
    // This cursor is a plain offset into the filtered list, unlike the one of `messagesPage`: a
    // caller has to repeat "exclude_archived" from page to page for it to point at the same place.
    const qsizetype offset = cursorOffset(members);
    const bool hasMore = offset + limit < all.size();
    QJsonArray page;
    for (qsizetype i = offset; i < std::min(all.size(), offset + limit); ++i) {
        page.append(all.at(i));
    }
    return ok({{QStringLiteral("channels"), page},
        {QStringLiteral("response_metadata"),
            QJsonObject{{QStringLiteral("next_cursor"), hasMore ? nextCursor(offset + limit) : QString()}}}});
}

} // namespace

// A name that occurs more than once keeps the value decoded last.
QMap<QString, QString> FakeSlackWebAPI::fields(const LoopbackHTTPServer::Request& request)
{
    QMap<QString, QString> result;
    for (const auto& [name, value] : decodeFormBody(request.body)) {
        result.insert(name, value);
    }
    return result;
}

// Everything after the second slash is the method: "/api/users.info" splits into an empty part,
// "api" and "users.info".
QString FakeSlackWebAPI::method(const LoopbackHTTPServer::Request& request)
{
    return request.path().section(QLatin1Char('/'), 2);
}

// Returns the refusal a call meets before its content is read, or nothing when it may go on. The
// token is judged before the limit, so a call with a bad token uses up none of its method's
// minute.
std::optional<LoopbackHTTPServer::Reply> FakeSlackWebAPI::refusedOnArrival(
    const LoopbackHTTPServer::Request& request, const QString& name)
{
    // A client asks for a new token just when its old one no longer works, so this method needs
    // none and is under no limit here.
    if (name == QLatin1String("oauth.v2.access")) {
        return std::nullopt;
    }
    if (!request.header("Authorization")) {
        return slackError(QStringLiteral("not_authed"));
    }
    if (request.header("Authorization") != "Bearer " + validToken.toUtf8() || tokenHasExpired()) {
        return slackError(QStringLiteral("token_expired"));
    }
    std::optional<LoopbackHTTPServer::Reply> refused;
    // A method listed here is refused at each call, with the listed seconds to wait, and its
    // window is left alone; the others are measured against their minute.
    if (const auto limited = rateLimitedMethods.constFind(name); limited != rateLimitedMethods.constEnd()) {
        refused = rateLimitedReply(*limited);
    } else {
        refused = rateLimited(name);
    }
    if (refused) {
        ++refusedForTheLimit[name];
    }
    return refused;
}

LoopbackHTTPServer::Reply FakeSlackWebAPI::handle(const LoopbackHTTPServer::Request& request)
{
    LoopbackHTTPServer::Reply reply = replyTo(request);
    // Replies that are held or otherwise not answered get no date. The time is read after
    // `replyTo`, so whatever `elapse` adds to the clock is included.
    if (clock && reply.behaviour == LoopbackHTTPServer::Reply::Behaviour::answer) {
        reply.headers.append({"Date", httpDateField(now())});
    }
    return reply;
}

LoopbackHTTPServer::Reply FakeSlackWebAPI::replyTo(const LoopbackHTTPServer::Request& request)
{
    const QString name = method(request);
    // A held call stops here: its token is not judged, and it counts neither against a limit nor
    // as answered.
    if (heldMethods.contains(name)) {
        return LoopbackHTTPServer::Reply::held();
    }
    // Slack judges a call's token and counts it against its method's minute when it arrives; on a
    // slow link only the answer comes later.
    std::optional<LoopbackHTTPServer::Reply> refused = refusedOnArrival(request, name);
    if (secondsPerAnswer > 0 && elapse) {
        elapse(secondsPerAnswer);
    }
    if (refused) {
        return *refused;
    }
    const QMap<QString, QString> members = fields(request);
    // Token requests leave here, so `answered`, `onCall` and the scripted failures below do not
    // apply to them.
    if (name == QLatin1String("oauth.v2.access")) {
        return grant(members);
    }
    // Calls that fail by script below are counted as well. The hook runs before the scripts and
    // the data are read, so what it changes already holds for this call.
    ++answered[name];
    if (onCall) {
        onCall(name, members);
    }
    if (const auto failure = failingMethods.constFind(name); failure != failingMethods.constEnd()) {
        return slackError(*failure);
    }
    const QString channel = members.value(QStringLiteral("channel"));
    // The key joins method and channel, as in "conversations.history:C1", so one channel can fail
    // while the others answer.
    if (const auto failure = failingChannelCalls.constFind(name + QLatin1Char(':') + channel);
        failure != failingChannelCalls.constEnd()) {
        return slackError(*failure);
    }
    return answer(name, members);
}

LoopbackHTTPServer::Reply FakeSlackWebAPI::answer(
    const QString& name, const QMap<QString, QString>& members) const
{
    const QString channel = members.value(QStringLiteral("channel"));
    if (name == QLatin1String("auth.test")) {
        return ok({{QStringLiteral("team"), QStringLiteral("Acme")}, {QStringLiteral("team_id"), teamID},
            {QStringLiteral("user"), QStringLiteral("me")}, {QStringLiteral("user_id"), userID}});
    }
    // Checked ahead of both sources, so a test can make a relay's channel vanish too.
    if ((name == QLatin1String("conversations.history") || name == QLatin1String("conversations.replies"))
        && missingChannels.contains(channel)) {
        return slackError(QStringLiteral("channel_not_found"));
    }
    if (name == QLatin1String("conversations.list")) {
        return relayChannels(mirrorRelay, teamID, members);
    }
    // A channel the relay knows is answered from the relay even if `history` or `replies` has an
    // entry for it. One made in another workspace is reported as not found.
    if (mirrorRelay && mirrorRelay->channels.contains(channel)
        && (name == QLatin1String("conversations.history")
            || name == QLatin1String("conversations.replies"))) {
        if (mirrorRelay->channels.value(channel).workspaceID != teamID) {
            return slackError(QStringLiteral("channel_not_found"));
        }
        const bool thread = name == QLatin1String("conversations.replies");
        return messagesPage(members,
            relayMessages(*mirrorRelay, channel,
                thread ? std::optional(members.value(QStringLiteral("ts"))) : std::nullopt,
                isTrue(members.value(QStringLiteral("include_all_metadata")))),
            thread);
    }
    // A channel or thread with nothing stored gives an empty page, not an error; only
    // `missingChannels` makes it unknown.
    if (name == QLatin1String("conversations.history")) {
        return messagesPage(members, history.value(channel), false);
    }
    if (name == QLatin1String("conversations.replies")) {
        const QString key = channel + QLatin1Char(':') + members.value(QStringLiteral("ts"));
        return messagesPage(members, replies.value(key), true);
    }
    if (name == QLatin1String("chat.getPermalink")) {
        return ok({{QStringLiteral("permalink"),
            permalinkFor(channel, members.value(QStringLiteral("message_ts")))}});
    }
    if (name == QLatin1String("users.info")) {
        const QString id = members.value(QStringLiteral("user"));
        if (!users.contains(id)) {
            return slackError(QStringLiteral("user_not_found"));
        }
        return ok({{QStringLiteral("user"), users.value(id)}});
    }
    // Slack answers a method it does not have as it answers every other failure.
    return slackError(QStringLiteral("unknown_method"));
}

// Builds a message in Slack's form for a test to store. Optional members are left out, not set to
// null, because `isThreadRoot` and the list of reply authors go by what is present.
QJsonObject FakeSlackWebAPI::message(const QString& user, const QString& ts, const QString& text,
    std::optional<QString> threadTS, std::optional<QString> subtype, const QStringList& reactions)
{
    QJsonObject object{{QStringLiteral("type"), QStringLiteral("message")}, {QStringLiteral("ts"), ts},
        {QStringLiteral("text"), text}};
    if (!user.isEmpty()) {
        object.insert(QStringLiteral("user"), user);
    }
    if (threadTS) {
        object.insert(QStringLiteral("thread_ts"), *threadTS);
    }
    if (subtype) {
        object.insert(QStringLiteral("subtype"), *subtype);
    }
    // `reactions` holds the users who reacted, all with the same "eyes": U1 and U2 make one
    // reaction with a count of 2.
    if (!reactions.isEmpty()) {
        object.insert(QStringLiteral("reactions"),
            QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("eyes")},
                {QStringLiteral("users"), QJsonArray::fromStringList(reactions)},
                {QStringLiteral("count"), reactions.size()}}});
    }
    return object;
}

// The parameter `teamID` hides the fake's own member of that name, so a user can belong to another
// workspace, or to none when it is unset.
QJsonObject FakeSlackWebAPI::user(
    const QString& id, std::optional<QString> teamID, const QString& name, bool isBot, bool isStranger)
{
    QJsonObject object{{QStringLiteral("id"), id}, {QStringLiteral("name"), name},
        {QStringLiteral("is_bot"), isBot}, {QStringLiteral("is_stranger"), isStranger}};
    if (teamID) {
        object.insert(QStringLiteral("team_id"), *teamID);
    }
    return object;
}

// The link carries the ts without its dot: 1700000000.000001 in C1 ends in "C1/p1700000000000001".
// The dot is removed from a copy, since `remove` changes the string it is called on.
QString FakeSlackWebAPI::permalinkFor(const QString& channel, const QString& ts)
{
    return QStringLiteral("https://acme.slack.test/archives/") + channel + QStringLiteral("/p")
        + QString(ts).remove(QLatin1Char('.'));
}

} // namespace tarnwhistle::testing
