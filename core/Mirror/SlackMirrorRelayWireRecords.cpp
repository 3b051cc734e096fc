/*
 * Serializes the mirror's relay requests and reads the JSON answers of the relay and of Slack's
 * Web API into records. The transport fills a request and writes it through toJson; each answer
 * goes through a fromJson that wraps the value in a JsonObjectReader and reaches nested records
 * through the JsonTraits specializations. Those specializations come first because they must be
 * declared before the readers below instantiate them.
 */
#include "SlackMirrorRelayWireRecords.h"

namespace tarnwhistle {

// The answer's records are only ever read.
template <> struct JsonTraits<BridgeTopicDTO> {
    static constexpr const char* name = "Object";
    static BridgeTopicDTO read(const QJsonValue& value) { return BridgeTopicDTO::fromJson(value); }
};

template <> struct JsonTraits<BridgeChannelDTO> {
    static constexpr const char* name = "Object";
    static BridgeChannelDTO read(const QJsonValue& value) { return BridgeChannelDTO::fromJson(value); }
};

template <> struct JsonTraits<BridgeHistoryMessageDTO> {
    static constexpr const char* name = "Object";
    static BridgeHistoryMessageDTO read(const QJsonValue& value)
    {
        return BridgeHistoryMessageDTO::fromJson(value);
    }
};

// The transport sets only what an operation needs: a "set_topic" request goes out with just
// "operation", "channel_id" and "topic".
QJsonObject SlackMirrorRelayRequest::toJson() const
{
    return JsonObjectWriter()
        .set("operation", operation)
        .set("channel_id", channelID)
        .set("channel_name", channelName)
        .set("topic", topic)
        .set("text", text)
        .set("metadata", metadata)
        .set("thread_ts", threadTimestamp)
        .set("ts", timestamp);
}

BridgeTopicDTO BridgeTopicDTO::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.optional<QString>("value")};
}

BridgeChannelDTO BridgeChannelDTO::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    BridgeChannelDTO channel;
    channel.id = reader.required<QString>("id");
    channel.name = reader.required<QString>("name");
    channel.topic = reader.optional<BridgeTopicDTO>("topic");
    channel.isChannel = reader.optional<bool>("is_channel");
    channel.isPrivate = reader.optional<bool>("is_private");
    channel.isArchived = reader.optional<bool>("is_archived");
    channel.contextTeamID = reader.optional<QString>("context_team_id");
    channel.sharedTeamIDs = reader.optional<QList<QString>>("shared_team_ids");
    return channel;
}

SlackBridgeConversation BridgeChannelDTO::conversation() const
{
    QString workspaceID;
    // The test is for presence, not content: an empty contextTeamID with sharedTeamIDs {"T1"}
    // gives an empty workspace, not "T1".
    if (contextTeamID) {
        workspaceID = *contextTeamID;
    } else if (sharedTeamIDs && !sharedTeamIDs->isEmpty()) {
        workspaceID = sharedTeamIDs->first();
    }
    // These are matched by position, and the three flags share a type, so swapping two of them
    // would still compile.
    return {id, name, isChannel.value_or(false), isPrivate.value_or(false), isArchived.value_or(false),
        topic ? topic->value.value_or(QString()) : QString(), workspaceID};
}

SlackMirrorRelayResponse SlackMirrorRelayResponse::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    // Both are optional since operations answer with different members; the transport throws
    // invalidResponse when the one it needs is absent.
    return {reader.optional<BridgeChannelDTO>("conversation"), reader.optional<QString>("ts")};
}

BridgeHistoryMessageDTO BridgeHistoryMessageDTO::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    BridgeHistoryMessageDTO message{reader.required<QString>("ts"), {}};
    // toObject() gives an empty object for a missing or mistyped member, so a message without
    // usable metadata keeps an empty map and the page is still read.
    const QJsonObject metadata = reader.object().value(QStringLiteral("metadata")).toObject();
    const QJsonValue eventType = metadata.value(QStringLiteral("event_type"));
    if (eventType.isString()) {
        message.metadata.insert(QStringLiteral("event_type"), eventType.toString());
    }
    const QJsonObject payload = metadata.value(QStringLiteral("event_payload")).toObject();
    // An "event_payload" of {"a": "7", "b": 3} adds only "a" with "7"; the number is skipped, not
    // converted.
    for (auto member = payload.begin(); member != payload.end(); ++member) {
        if (member.value().isString()) {
            message.metadata.insert(member.key(), member.value().toString());
        }
    }
    return message;
}

std::optional<QString> bridgeNextCursor(const JsonObjectReader& answer)
{
    const QJsonObject metadata = answer.object().value(QStringLiteral("response_metadata")).toObject();
    const QString cursor = metadata.value(QStringLiteral("next_cursor")).toString();
    // A missing "response_metadata", a missing cursor and one that is not a string all arrive here
    // as an empty string, so paging ends in each case.
    if (cursor.isEmpty()) {
        return std::nullopt;
    }
    return cursor;
}

BridgeHistoryResponse BridgeHistoryResponse::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.required<QList<BridgeHistoryMessageDTO>>("messages"), bridgeNextCursor(reader)};
}

BridgeChannelListResponse BridgeChannelListResponse::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.required<QList<BridgeChannelDTO>>("channels"), bridgeNextCursor(reader)};
}

} // namespace tarnwhistle
