#include "FakeSlackWebAPI.h"

#include "ScriptedDataLoader.h"

#include <QJsonDocument>

namespace tarnwhistle::testing {

namespace {

LoopbackHTTPServer::Reply ok(QJsonObject object)
{
    object.insert(QStringLiteral("ok"), true);
    return LoopbackHTTPServer::Reply::json(200, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

LoopbackHTTPServer::Reply slackError(const QString& code)
{
    const QJsonObject object{{QStringLiteral("ok"), false}, {QStringLiteral("error"), code}};
    return LoopbackHTTPServer::Reply::json(200, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

double tsSeconds(const QJsonObject& message)
{
    return message.value(QStringLiteral("ts")).toString().toDouble();
}

bool isThreadRoot(const QJsonObject& message)
{
    const QString threadTS = message.value(QStringLiteral("thread_ts")).toString();
    return threadTS.isEmpty() || threadTS == message.value(QStringLiteral("ts")).toString();
}

// One page of a history (newest first) or of a thread (its first message, then the replies
// oldest first), as Slack answers it.
LoopbackHTTPServer::Reply messagesPage(
    const QMap<QString, QString>& members, const QJsonArray& all, bool thread)
{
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
        if (afterOldest && beforeLatest) {
            messages.append(message);
        }
    }
    std::stable_sort(messages.begin(), messages.end(), [thread](const QJsonObject& a, const QJsonObject& b) {
        if (thread && isThreadRoot(a) != isThreadRoot(b)) {
            return isThreadRoot(a);
        }
        return thread ? tsSeconds(a) < tsSeconds(b) : tsSeconds(a) > tsSeconds(b);
    });
    const QString asked = members.value(QStringLiteral("limit"));
    const qsizetype limit = asked.isEmpty() ? 100 : std::clamp<qsizetype>(asked.toInt(), 1, 999);
    const QString cursor = members.value(QStringLiteral("cursor"));
    const qsizetype offset = cursor.isEmpty()
        ? 0
        : QByteArray::fromBase64(cursor.toLatin1()).mid(QByteArrayLiteral("offset:").size()).toLongLong();
    QJsonArray page;
    for (qsizetype i = offset; i < std::min(messages.size(), offset + limit); ++i) {
        page.append(messages.at(i));
    }
    const bool hasMore = offset + limit < messages.size();
    QJsonObject body{{QStringLiteral("messages"), page}, {QStringLiteral("has_more"), hasMore}};
    body.insert(QStringLiteral("response_metadata"),
        QJsonObject{{QStringLiteral("next_cursor"),
            hasMore ? QString::fromLatin1(("offset:" + QByteArray::number(offset + limit)).toBase64())
                    : QString()}});
    return ok(body);
}

} // namespace

QMap<QString, QString> FakeSlackWebAPI::fields(const LoopbackHTTPServer::Request& request)
{
    QMap<QString, QString> result;
    for (const auto& [name, value] : decodeFormBody(request.body)) {
        result.insert(name, value);
    }
    return result;
}

QString FakeSlackWebAPI::method(const LoopbackHTTPServer::Request& request)
{
    return request.path().section(QLatin1Char('/'), 2);
}

LoopbackHTTPServer::Reply FakeSlackWebAPI::handle(const LoopbackHTTPServer::Request& request)
{
    const QString name = method(request);
    if (heldMethods.contains(name)) {
        return LoopbackHTTPServer::Reply::held();
    }
    const QMap<QString, QString> members = fields(request);
    if (name == QLatin1String("oauth.v2.access")) {
        ++grants;
        if (failingGrants > 0) {
            --failingGrants;
            return LoopbackHTTPServer::Reply::text(500, "grant failed");
        }
        validToken = renewedToken;
        return ok({{QStringLiteral("authed_user"),
            QJsonObject{{QStringLiteral("access_token"), renewedToken},
                {QStringLiteral("token_type"), QStringLiteral("user")},
                {QStringLiteral("refresh_token"), QStringLiteral("refresh-2")},
                {QStringLiteral("expires_in"), 43200}}}});
    }
    if (request.header("Authorization") != "Bearer " + validToken.toUtf8()) {
        return slackError(QStringLiteral("token_expired"));
    }
    if (const auto limited = rateLimitedMethods.constFind(name); limited != rateLimitedMethods.constEnd()) {
        LoopbackHTTPServer::Reply reply = LoopbackHTTPServer::Reply::json(
            429, QByteArrayLiteral(R"({"ok":false,"error":"ratelimited"})"));
        reply.headers.append({QByteArrayLiteral("Retry-After"), QByteArray::number(*limited)});
        return reply;
    }
    if (const auto failure = failingMethods.constFind(name); failure != failingMethods.constEnd()) {
        return slackError(*failure);
    }
    const QString channel = members.value(QStringLiteral("channel"));
    if (const auto failure = failingChannelCalls.constFind(name + QLatin1Char(':') + channel);
        failure != failingChannelCalls.constEnd()) {
        return slackError(*failure);
    }
    if (name == QLatin1String("auth.test")) {
        return ok({{QStringLiteral("team"), QStringLiteral("Acme")}, {QStringLiteral("team_id"), teamID},
            {QStringLiteral("user"), QStringLiteral("me")}, {QStringLiteral("user_id"), userID}});
    }
    if ((name == QLatin1String("conversations.history") || name == QLatin1String("conversations.replies"))
        && missingChannels.contains(channel)) {
        return slackError(QStringLiteral("channel_not_found"));
    }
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
    return LoopbackHTTPServer::Reply::text(404, "unknown method");
}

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
    if (!reactions.isEmpty()) {
        object.insert(QStringLiteral("reactions"),
            QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("eyes")},
                {QStringLiteral("users"), QJsonArray::fromStringList(reactions)},
                {QStringLiteral("count"), reactions.size()}}});
    }
    return object;
}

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

QString FakeSlackWebAPI::permalinkFor(const QString& channel, const QString& ts)
{
    return QStringLiteral("https://acme.slack.test/archives/") + channel + QStringLiteral("/p")
        + QString(ts).remove(QLatin1Char('.'));
}

} // namespace tarnwhistle::testing
