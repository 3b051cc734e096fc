/*
 * Takes a request through a fixed row of gates: it is recorded, then checked for a scripted
 * failure by index, for its route, token and operation name, and last for a scripted refusal. Only
 * what passes them reaches `answer`, which reads and changes `channels` and `messages`. The reply
 * may then be swapped or held back, after the change has been made. The record is two lists that
 * grow together, operation names and bodies, and the questions a test asks afterwards about the
 * traffic are answered from them.
 */
#include "FakeMirrorRelay.h"

#include "FakeSlackWebAPI.h"

#include <QJsonDocument>

namespace tarnwhistle::testing {

namespace {

LoopbackHTTPServer::Reply ok(const QJsonObject& body)
{
    return LoopbackHTTPServer::Reply::json(200, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

LoopbackHTTPServer::Reply notFound()
{
    return LoopbackHTTPServer::Reply::text(404, "channel_not_found");
}

LoopbackHTTPServer::Reply refused(const QString& code)
{
    const QJsonObject body{{QStringLiteral("ok"), false}, {QStringLiteral("error"), code}};
    return LoopbackHTTPServer::Reply::json(400, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// `handle` refuses a name outside this set before `answer` sees it, so a new operation needs an
// entry here as well as a branch there.
const QSet<QString> relayOperations{QStringLiteral("conversation_info"),
    QStringLiteral("create_public_channel"), QStringLiteral("set_topic"), QStringLiteral("post_message"),
    QStringLiteral("update_message")};

} // namespace

LoopbackHTTPServer::Reply FakeMirrorRelay::handle(const LoopbackHTTPServer::Request& request)
{
    // A body that is no JSON object parses to an empty one: it is recorded with an empty operation
    // and, once past the route and token checks, refused as unknown.
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    m_operations.append(body.value(QStringLiteral("operation")).toString());
    m_bodies.append(body);
    // The count takes in requests turned away below, and `forgetRequests` leaves it running: after
    // three requests the next has index 3, whatever was forgotten.
    const int index = m_requestCount++;
    if (failures.contains(index)) {
        return failures.value(index);
    }
    if (request.method != "POST" || request.path() != QStringLiteral("/v1/slack-mirror")) {
        return LoopbackHTTPServer::Reply::text(404, "no such route");
    }
    const QString accepted = slack ? slack->validToken : validToken;
    if (request.header("Authorization") != QByteArrayLiteral("Bearer ") + accepted.toUtf8()) {
        return LoopbackHTTPServer::Reply::text(401, "invalid_auth");
    }
    if (slack && slack->tokenHasExpired()) {
        return LoopbackHTTPServer::Reply::text(401, "token_expired");
    }
    const QString operation = body.value(QStringLiteral("operation")).toString();
    if (!relayOperations.contains(operation)) {
        return refused(QStringLiteral("unknown_operation"));
    }
    if (refusedOperations.contains(operation)) {
        return refusedOperations.value(operation);
    }
    // `answer` runs as an argument, hence even when `lostAnswers` has an entry for the operation:
    // the channel or message is made and only the reply is replaced.
    const LoopbackHTTPServer::Reply reply = lostAnswers.value(operation, answer(body));
    if (heldOperations.contains(operation)) {
        m_heldAnswers.append({request.body, reply});
        return LoopbackHTTPServer::Reply::held();
    }
    return reply;
}

LoopbackHTTPServer::Reply FakeMirrorRelay::heldAnswer(const LoopbackHTTPServer::Request& request)
{
    // Held answers are found by the raw request body. Two requests with equal bodies are answered
    // in order of arrival, since a match is taken out of the list.
    for (qsizetype i = 0; i < m_heldAnswers.size(); ++i) {
        if (m_heldAnswers.at(i).first == request.body) {
            return m_heldAnswers.takeAt(i).second;
        }
    }
    return LoopbackHTTPServer::Reply::text(500, "no answer held");
}

LoopbackHTTPServer::Reply FakeMirrorRelay::answer(const QJsonObject& body)
{
    const QString operation = body.value(QStringLiteral("operation")).toString();
    const QString channelID = body.value(QStringLiteral("channel_id")).toString();
    // Creation comes before the lookup below, which would turn it away for naming no existing
    // channel.
    if (operation == QStringLiteral("create_public_channel")) {
        const QString name = body.value(QStringLiteral("channel_name")).toString();
        for (const Channel& existing : std::as_const(channels)) {
            if (existing.name == name && existing.workspaceID == workspaceID) {
                return refused(QStringLiteral("name_taken"));
            }
        }
        // IDs run C1, C2 and on across all workspaces; a taken name uses up no number.
        Channel channel{
            QStringLiteral("C%1").arg(m_nextChannel++), name, QString(), true, false, false, workspaceID};
        channels.insert(channel.id, channel);
        return ok({{QStringLiteral("conversation"), conversation(channel)}});
    }
    // This check also keeps `channels[channelID]` below from inserting an empty channel under an
    // unknown ID.
    if (!channels.contains(channelID) || channels.value(channelID).workspaceID != workspaceID) {
        return notFound();
    }
    Channel& channel = channels[channelID];
    if (operation == QStringLiteral("conversation_info")) {
        return ok({{QStringLiteral("conversation"), conversation(channel)}});
    }
    // An archived channel takes no writes.
    if (channel.isArchived) {
        return refused(QStringLiteral("is_archived"));
    }
    if (operation == QStringLiteral("set_topic")) {
        channel.topic = body.value(QStringLiteral("topic")).toString();
        return ok({});
    }
    if (operation == QStringLiteral("post_message")) {
        const qint64 seconds = clock ? qint64(clock->now().unixSeconds()) : 1700000000;
        // The part after the dot counts messages over all channels, so two posts in one second
        // still differ: without a clock the first two are 1700000000.000001 and 1700000000.000002.
        Message message{channelID,
            QStringLiteral("%1.%2").arg(seconds).arg(m_nextMessage++, 6, 10, QLatin1Char('0')),
            body.value(QStringLiteral("text")).toString(), std::nullopt,
            body.value(QStringLiteral("metadata")).toObject()};
        // Without the field `threadTS` stays unset, which marks a message of the channel itself.
        if (body.contains(QStringLiteral("thread_ts"))) {
            message.threadTS = body.value(QStringLiteral("thread_ts")).toString();
        }
        messages.append(message);
        return ok({{QStringLiteral("ts"), message.ts}});
    }
    if (operation == QStringLiteral("update_message")) {
        const QString ts = body.value(QStringLiteral("ts")).toString();
        // An update keeps the message's place, ts and thread but replaces text and metadata
        // together, so a request without metadata clears what was there.
        for (Message& message : messages) {
            if (message.channelID == channelID && message.ts == ts) {
                message.text = body.value(QStringLiteral("text")).toString();
                message.metadata = body.value(QStringLiteral("metadata")).toObject();
                return ok({});
            }
        }
        return LoopbackHTTPServer::Reply::text(404, "message_not_found");
    }
    return refused(QStringLiteral("unknown_operation"));
}

QJsonObject FakeMirrorRelay::conversation(const Channel& channel)
{
    return {
        {QStringLiteral("id"), channel.id},
        {QStringLiteral("name"), channel.name},
        {QStringLiteral("is_channel"), channel.isChannel},
        {QStringLiteral("is_private"), channel.isPrivate},
        {QStringLiteral("is_archived"), channel.isArchived},
        {QStringLiteral("context_team_id"), channel.workspaceID},
        {QStringLiteral("topic"), QJsonObject{{QStringLiteral("value"), channel.topic}}},
    };
}

QStringList FakeMirrorRelay::writes() const
{
    // Names are recorded before any check, so writes that were refused or failed are listed too.
    QStringList writes;
    for (const QString& operation : m_operations) {
        if (operation != QStringLiteral("conversation_info")) {
            writes.append(operation);
        }
    }
    return writes;
}

// A look counts for the very next request only: info C1, post C1, post C1 gives false, because the
// second post follows a post. A write that is first on record gives false as well; a record
// without message writes gives true.
bool FakeMirrorRelay::everyMessageWriteFollowsACheck() const
{
    for (qsizetype i = 0; i < m_bodies.size(); ++i) {
        const QString operation = m_operations.at(i);
        if (operation != QStringLiteral("post_message") && operation != QStringLiteral("update_message")) {
            continue;
        }
        const QString channel = m_bodies.at(i).value(QStringLiteral("channel_id")).toString();
        if (i == 0 || m_operations.at(i - 1) != QStringLiteral("conversation_info")
            || m_bodies.at(i - 1).value(QStringLiteral("channel_id")).toString() != channel) {
            return false;
        }
    }
    return true;
}

void FakeMirrorRelay::forgetRequests()
{
    // Channels, messages, held answers and the counters behind the IDs stay.
    m_operations.clear();
    m_bodies.clear();
}

std::optional<FakeMirrorRelay::Message> FakeMirrorRelay::message(const QString& ts) const
{
    for (const Message& message : messages) {
        if (message.ts == ts) {
            return message;
        }
    }
    return std::nullopt;
}

} // namespace tarnwhistle::testing
