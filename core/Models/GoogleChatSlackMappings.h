#pragma once

#include "Foundation/Json.h"
#include "Foundation/Timestamp.h"
#include "Models/GoogleChatSlackChannelName.h"

#include <QString>

#include <optional>

namespace tarnwhistle {

// One mirrored Google Chat space bound to the Slack channel it writes to.
struct GoogleChatSlackBridgeMapping {
    QString googleSpaceID;
    QString channelID;
    GoogleChatSlackChannelName channelName;
    QString workspaceID;
    // The topic text the guarded writer puts on the channel and later insists on finding.
    QString sourceMarker;
    bool isWritable = false;
    std::optional<QString> unsafeReason;
    Timestamp updatedAt;

    // `sourceMarker` always follows from the space; it is never passed in.
    GoogleChatSlackBridgeMapping(QString googleSpaceID, QString channelID,
        GoogleChatSlackChannelName channelName, QString workspaceID, bool isWritable,
        std::optional<QString> unsafeReason, Timestamp updatedAt);

    // "Tarnwhistle Google Chat mirror " + the space hash + "; one-way mirror".
    static QString marker(const QString& spaceID);

    const QString& id() const { return googleSpaceID; }

    // A read record keeps the marker its JSON holds.
    static GoogleChatSlackBridgeMapping fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const GoogleChatSlackBridgeMapping&) const = default;
};

// One Google Chat message that has been mirrored, with what its Slack copy was made from.
struct GoogleChatSlackMessageMapping {
    QString googleMessageID;
    QString googleSpaceID;
    QString googleThreadID;
    QString slackTimestamp;
    QString contentHash;
    Timestamp sourceUpdatedAt;

    static GoogleChatSlackMessageMapping fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const GoogleChatSlackMessageMapping&) const = default;
};

} // namespace tarnwhistle
