#pragma once

#include "Foundation/Json.h"
#include "Mirror/SlackBridgeRecords.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// The JSON that goes to and comes from the mirror relay. Only the relay transport uses them.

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
    std::optional<QString> oldest;
    std::optional<QString> cursor;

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

// A message of a channel's history, with the metadata it was posted with.
struct BridgeMessageDTO {
    QString ts;
    std::optional<QMap<QString, QString>> metadata;

    static BridgeMessageDTO fromJson(const QJsonValue& value);
};

// The body of a successful answer. Each operation takes only what it needs, but the whole
// answer is always read, so a member of the wrong form fails any operation.
struct SlackMirrorRelayResponse {
    std::optional<BridgeChannelDTO> conversation;
    std::optional<QString> timestamp;
    std::optional<QList<BridgeMessageDTO>> messages;
    std::optional<QString> nextCursor;

    static SlackMirrorRelayResponse fromJson(const QJsonValue& value);
};

} // namespace tarnwhistle
