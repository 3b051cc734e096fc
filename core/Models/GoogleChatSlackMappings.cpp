/*
 * Builds the two records that tie Google Chat to Slack, one per space and one per message, and
 * carries them to and from JSON. A new space record derives its marker from the space ID, whereas
 * a read one first goes through the same constructor and then has that marker replaced by the
 * stored text. Each toJson() must use the same member names as its fromJson().
 */
#include "GoogleChatSlackMappings.h"

namespace tarnwhistle {

// The marker is computed from `this->googleSpaceID` because the parameter of the same name has
// already been moved from. This relies on googleSpaceID being declared before sourceMarker, as
// members are initialized in declaration order.
GoogleChatSlackBridgeMapping::GoogleChatSlackBridgeMapping(QString googleSpaceID, QString channelID,
    GoogleChatSlackChannelName channelName, QString workspaceID, bool isWritable,
    std::optional<QString> unsafeReason, Timestamp updatedAt)
    : googleSpaceID(std::move(googleSpaceID))
    , channelID(std::move(channelID))
    , channelName(std::move(channelName))
    , workspaceID(std::move(workspaceID))
    , sourceMarker(marker(this->googleSpaceID))
    , isWritable(isWritable)
    , unsafeReason(std::move(unsafeReason))
    , updatedAt(updatedAt)
{
}

QString GoogleChatSlackBridgeMapping::marker(const QString& spaceID)
{
    return QStringLiteral("Tarnwhistle Google Chat mirror ") + GoogleChatSlackChannelName::spaceHash(spaceID)
        + QStringLiteral("; one-way mirror");
}

GoogleChatSlackBridgeMapping GoogleChatSlackBridgeMapping::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    // The channel name is checked by its JsonTraits, so a stored name that breaks the naming rule
    // fails the whole record.
    GoogleChatSlackBridgeMapping mapping(reader.required<QString>("googleSpaceID"),
        reader.required<QString>("channelID"), reader.required<GoogleChatSlackChannelName>("channelName"),
        reader.required<QString>("workspaceID"), reader.required<bool>("isWritable"),
        reader.optional<QString>("unsafeReason"), reader.required<Timestamp>("updatedAt"));
    // Replaces the marker the constructor has just derived, so a record written with a different
    // marker text keeps it when read and written again.
    mapping.sourceMarker = reader.required<QString>("sourceMarker");
    return mapping;
}

QJsonObject GoogleChatSlackBridgeMapping::toJson() const
{
    return JsonObjectWriter()
        .set("googleSpaceID", googleSpaceID)
        .set("channelID", channelID)
        .set("channelName", channelName)
        .set("workspaceID", workspaceID)
        .set("sourceMarker", sourceMarker)
        .set("isWritable", isWritable)
        .set("unsafeReason", unsafeReason)
        .set("updatedAt", updatedAt);
}

GoogleChatSlackMessageMapping GoogleChatSlackMessageMapping::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    // The values fill the fields in declaration order. The first five are all QString, so swapping
    // two of them, here or in the struct, would still compile.
    return {reader.required<QString>("googleMessageID"), reader.required<QString>("googleSpaceID"),
        reader.required<QString>("googleThreadID"), reader.required<QString>("slackTimestamp"),
        reader.required<QString>("contentHash"), reader.required<Timestamp>("sourceUpdatedAt")};
}

QJsonObject GoogleChatSlackMessageMapping::toJson() const
{
    return JsonObjectWriter()
        .set("googleMessageID", googleMessageID)
        .set("googleSpaceID", googleSpaceID)
        .set("googleThreadID", googleThreadID)
        .set("slackTimestamp", slackTimestamp)
        .set("contentHash", contentHash)
        .set("sourceUpdatedAt", sourceUpdatedAt);
}

} // namespace tarnwhistle
