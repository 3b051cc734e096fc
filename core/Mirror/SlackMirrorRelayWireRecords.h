#pragma once

#include "Foundation/Json.h"
#include "Mirror/SlackBridgeRecords.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// The JSON that goes to and comes from the mirror relay, and what the mirror reads through Slack's
// own Web API. Only the relay transport uses them.

namespace tarnwhistle {

// One relay request; members without a value are left out, never written as null.
struct SlackMirrorRelayRequest {
    QString operation;
    std::optional<QString> channelID;
    std::optional<QString> channelName;
    std::optional<QString> topic;
    std::optional<QString> text;
    std::optional<QMap<QString, QString>> metadata;
    std::optional<QString> threadTimestamp;
    std::optional<QString> timestamp;

    QJsonObject toJson() const;
};

// A channel topic as Slack reports it.
struct BridgeTopicDTO {
    std::optional<QString> value;

    static BridgeTopicDTO fromJson(const QJsonValue& value);
};

// A channel with the member names of Slack's conversation object.
struct BridgeChannelDTO {
    QString id;
    QString name;
    std::optional<BridgeTopicDTO> topic;
    std::optional<bool> isChannel;
    std::optional<bool> isPrivate;
    std::optional<bool> isArchived;
    std::optional<QString> contextTeamID;
    std::optional<QList<QString>> sharedTeamIDs;

    static BridgeChannelDTO fromJson(const QJsonValue& value);

    // Absent flags are false and an absent topic is empty. The workspace is the channel's own
    // team even when that is empty, else the first team it is shared with, else empty.
    SlackBridgeConversation conversation() const;
};

// The body of a successful answer. Each operation takes only what it needs, but the whole
// answer is always read, so a member of the wrong form fails any operation.
struct SlackMirrorRelayResponse {
    std::optional<BridgeChannelDTO> conversation;
    std::optional<QString> timestamp;

    static SlackMirrorRelayResponse fromJson(const QJsonValue& value);
};

// A message of "conversations.history" or "conversations.replies": its "ts", and the metadata it
// was posted with as one map, the event type under "event_type" beside the payload's members.
// Metadata that is no such object, and payload members that are no text, say nothing about the
// mirror's posts and are left out.
struct BridgeHistoryMessageDTO {
    QString ts;
    QMap<QString, QString> metadata;

    static BridgeHistoryMessageDTO fromJson(const QJsonValue& value);
};

// The next cursor inside an answer's "response_metadata"; an empty one means the last page.
std::optional<QString> bridgeNextCursor(const JsonObjectReader& answer);

// A page of "conversations.history" or "conversations.replies".
struct BridgeHistoryResponse {
    QList<BridgeHistoryMessageDTO> messages;
    std::optional<QString> nextCursor;

    static BridgeHistoryResponse fromJson(const QJsonValue& value);
};

// A page of "conversations.list".
struct BridgeChannelListResponse {
    QList<BridgeChannelDTO> channels;
    std::optional<QString> nextCursor;

    static BridgeChannelListResponse fromJson(const QJsonValue& value);
};

} // namespace tarnwhistle
