/*
 * Turns the parsed JSON of Slack's answers into typed records, one fromJson() for each. An
 * answer's reader takes its plain members directly and reaches nested records, alone or in lists,
 * through the JsonTraits specialization below, which calls their own fromJson(). The records are
 * filled by position, so the order of the values in each return must match the field order in the
 * header; neighbours of the same type could be swapped without a compile error.
 */
#include "SlackResponses.h"

#include "Foundation/Json.h"

#include <concepts>

namespace tarnwhistle {

// The nested wire records are read only, so they have no JSON writing form; this lets the
// shared reader take them as members and list elements.
template <class T>
concept SlackWireRecord
    = std::same_as<T, SlackChannelDTO> || std::same_as<T, SlackResponseMetadata> || std::same_as<T,
        SlackReactionDTO> || std::same_as<T, SlackMessageDTO> || std::same_as<T, SlackUserDTO>;

// Must stand before the first reader call that names one of these records, as the specialization
// has to be known when the template is used. A new nested record has to be added to the concept
// above to be readable as a member.
template <SlackWireRecord T> struct JsonTraits<T> {
    static constexpr const char* name = "Object";
    static T read(const QJsonValue& value) { return T::fromJson(value); }
};

// Asks for "ok" alone, so {"ok": false, "error": "x"} can be read here, while
// SlackConversationsListResponse would fail on it for want of "channels".
SlackErrorEnvelope SlackErrorEnvelope::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.required<bool>("ok"), reader.optional<QString>("error")};
}

SlackAuthTestResponse SlackAuthTestResponse::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.required<bool>("ok"), reader.optional<QString>("error"), reader.optional<QString>("team"),
        reader.required<QString>("team_id"), reader.optional<QString>("user"),
        reader.required<QString>("user_id")};
}

SlackChannelDTO SlackChannelDTO::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.required<QString>("id"), reader.required<QString>("name"),
        reader.optional<bool>("is_private"), reader.optional<bool>("is_shared")};
}

SlackResponseMetadata SlackResponseMetadata::fromJson(const QJsonValue& value)
{
    return {JsonObjectReader(value).optional<QString>("next_cursor")};
}

SlackConversationsListResponse SlackConversationsListResponse::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.required<bool>("ok"), reader.optional<QString>("error"),
        reader.required<QList<SlackChannelDTO>>("channels"),
        reader.optional<SlackResponseMetadata>("response_metadata")};
}

SlackReactionDTO SlackReactionDTO::fromJson(const QJsonValue& value)
{
    return {JsonObjectReader(value).required<QList<QString>>("users")};
}

QSet<QString> SlackMessageDTO::reactionUserIDs() const
{
    QSet<QString> ids;
    // No "reactions" member means nobody reacted, which gives an empty set. The set also merges
    // repeats: reactions by [A, B] and [B] give {A, B}.
    if (!reactions) {
        return ids;
    }
    for (const SlackReactionDTO& reaction : *reactions) {
        for (const QString& user : reaction.users) {
            ids.insert(user);
        }
    }
    return ids;
}

SlackMessageDTO SlackMessageDTO::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    // Only "ts" is required, so a message without an author or text does not fail the page it is
    // in; whoever uses those fields has to handle their absence.
    return {reader.optional<QString>("type"), reader.optional<QString>("subtype"),
        reader.optional<QString>("user"), reader.optional<QString>("user_team"),
        reader.optional<QString>("text"), reader.required<QString>("ts"),
        reader.optional<QString>("thread_ts"), reader.optional<QList<SlackReactionDTO>>("reactions"),
        reader.optional<int>("reply_count"), reader.optional<QString>("latest_reply")};
}

SlackHistoryResponse SlackHistoryResponse::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    // A missing "has_more" is read as false, so such a page counts as the last one by this flag.
    return {reader.required<bool>("ok"), reader.optional<QString>("error"),
        reader.required<QList<SlackMessageDTO>>("messages"), reader.value<bool>("has_more", false),
        reader.optional<SlackResponseMetadata>("response_metadata")};
}

SlackPermalinkResponse SlackPermalinkResponse::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    // An answer with "ok" true but no "permalink" still decodes, so callers must test the link as
    // well as "ok".
    return {
        reader.required<bool>("ok"), reader.optional<QString>("error"), reader.optional<QUrl>("permalink")};
}

SlackUserDTO SlackUserDTO::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    // The two flags stay optional, which keeps "not stated" apart from false until the record is
    // used.
    return {reader.required<QString>("id"), reader.optional<QString>("team_id"),
        reader.optional<QString>("name"), reader.optional<bool>("is_bot"),
        reader.optional<bool>("is_stranger")};
}

SlackUserInfoResponse SlackUserInfoResponse::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.required<bool>("ok"), reader.optional<QString>("error"),
        reader.optional<SlackUserDTO>("user")};
}

} // namespace tarnwhistle
