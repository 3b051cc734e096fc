/*
 * Converts the JSON of Google's userinfo, Chat and People answers to plain records and back, and
 * works out display names from them. Each fromJson reads its fields through a JsonObjectReader and
 * the matching toJson writes the same keys, so a key changed on one side must change on the other.
 * Nested records are requested by type from the reader. For mentions, a message goes through its
 * annotations, lets each one decide whether it mentions a user, and falls back to cutting the name
 * out of the message text when the user record carries none.
 */
#include "GoogleChatWireRecords.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace tarnwhistle {

namespace {

// The name after the leading "@" of a mention piece, or nothing.
std::optional<QString> mentionName(const QString& piece)
{
    if (piece.isEmpty() || !piece.startsWith(QLatin1Char('@'))) {
        return std::nullopt;
    }
    // The blanks after the "@" and at the end go: "@ Ann " gives "Ann". A lone "@" gives nothing,
    // which lets mentionNameInText try its other way of counting.
    const QString rest = piece.mid(1).trimmed();
    if (rest.isEmpty()) {
        return std::nullopt;
    }
    return rest;
}

// Offsets (in code units) of every user-perceived character boundary, the end included.
QList<qsizetype> characterBoundaries(const QString& text)
{
    // The leading 0 makes entry i the offset where character i starts, so the list is one longer
    // than the number of characters. "a😀b" gives 0, 1, 3, 4: three characters in four code units.
    // An empty text gives just 0.
    QList<qsizetype> boundaries{0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // toNextBoundary returns -1 once the end has been passed, which ends the loop.
    for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
        boundaries.append(next);
    }
    return boundaries;
}

// The "@name" an annotation covers in the plain text: first counted in UTF-16 code units,
// then, when that gives nothing, in user-perceived characters.
std::optional<QString> mentionNameInText(const QString& text, qint64 start, qint64 length)
{
    const qint64 units = text.size();
    // The length is compared with what remains after start, because start + length could overflow
    // on huge values from the answer. The first test keeps that remainder from being negative. The
    // caller has already ruled out a negative start and a length below 2.
    if (start <= units && length <= units - start) {
        // A range that fits can still be the wrong one, so the piece must begin with "@" to count.
        // In "😀 @Ann hi" with start 2 and length 4, code units give " @An", which is refused, and
        // the count by characters follows.
        if (auto name = mentionName(text.mid(start, length))) {
            return name;
        }
    }
    // In the same example the boundaries begin 0, 2, 3, 4, 5, 6, 7. Entries 2 and 6 are the
    // offsets 3 and 7, and the text between them is "@Ann".
    const QList<qsizetype> boundaries = characterBoundaries(text);
    const qint64 characters = boundaries.size() - 1;
    // The same overflow-proof test, now in characters. It also keeps start + length at or below
    // the last index of the list, so both lookups that follow stay in range.
    if (start > characters || length > characters - start) {
        return std::nullopt;
    }
    const qsizetype from = boundaries.at(start);
    const qsizetype to = boundaries.at(start + length);
    return mentionName(text.mid(from, to - from));
}

} // namespace

// MARK: userinfo

GoogleUserInfoResponse GoogleUserInfoResponse::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.required<QString>("email"), reader.optional<QString>("name")};
}

QJsonObject GoogleUserInfoResponse::toJson() const
{
    return JsonObjectWriter().set("email", email).set("name", name);
}

// MARK: spaces

GoogleChatSpaceDTO GoogleChatSpaceDTO::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    GoogleChatSpaceDTO space;
    space.name = reader.required<QString>("name");
    space.displayName = reader.optional<QString>("displayName");
    space.spaceType = reader.optional<QString>("spaceType");
    space.externalUserAllowed = reader.optional<bool>("externalUserAllowed");
    // The key is spelled "spaceUri" although the member is spaceURI; toJson must use the same
    // spelling for a written space to read back with its link.
    space.spaceURI = reader.optional<QUrl>("spaceUri");
    return space;
}

QJsonObject GoogleChatSpaceDTO::toJson() const
{
    return JsonObjectWriter()
        .set("name", name)
        .set("displayName", displayName)
        .set("spaceType", spaceType)
        .set("externalUserAllowed", externalUserAllowed)
        .set("spaceUri", spaceURI);
}

GoogleChatListSpacesResponse GoogleChatListSpacesResponse::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    // The empty list stands in when "spaces" is absent, so a page without spaces reads as an empty
    // page and not as an error.
    return {reader.value<QList<GoogleChatSpaceDTO>>("spaces", {}), reader.optional<QString>("nextPageToken")};
}

QJsonObject GoogleChatListSpacesResponse::toJson() const
{
    return JsonObjectWriter().set("spaces", spaces).set("nextPageToken", nextPageToken);
}

// MARK: messages

GoogleChatUserDTO GoogleChatUserDTO::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.required<QString>("name"), reader.optional<QString>("displayName"),
        reader.optional<QString>("type")};
}

QJsonObject GoogleChatUserDTO::toJson() const
{
    return JsonObjectWriter().set("name", name).set("displayName", displayName).set("type", type);
}

GoogleChatThreadDTO GoogleChatThreadDTO::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.optional<QString>("name")};
}

QJsonObject GoogleChatThreadDTO::toJson() const
{
    return JsonObjectWriter().set("name", name);
}

GoogleChatUserMentionDTO GoogleChatUserMentionDTO::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.optional<GoogleChatUserDTO>("user"), reader.optional<QString>("type")};
}

QJsonObject GoogleChatUserMentionDTO::toJson() const
{
    return JsonObjectWriter().set("user", user).set("type", type);
}

const GoogleChatUserDTO* GoogleChatAnnotationDTO::mentionedUser() const
{
    // Two types have to agree: the annotation must be a USER_MENTION and the mention inside it a
    // MENTION, since Google also uses USER_MENTION for a user being added. An absent type compares
    // unequal to the text and so counts as no mention.
    if (type != QStringLiteral("USER_MENTION") || !userMention) {
        return nullptr;
    }
    if (userMention->type != QStringLiteral("MENTION") || !userMention->user) {
        return nullptr;
    }
    // The pointer leads into this annotation's own userMention, so it is valid only while the
    // annotation lives and is not changed.
    return &*userMention->user;
}

GoogleChatAnnotationDTO GoogleChatAnnotationDTO::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    GoogleChatAnnotationDTO annotation;
    annotation.type = reader.optional<QString>("type");
    annotation.length = reader.optional<qint64>("length");
    annotation.startIndex = reader.optional<qint64>("startIndex");
    annotation.userMention = reader.optional<GoogleChatUserMentionDTO>("userMention");
    return annotation;
}

QJsonObject GoogleChatAnnotationDTO::toJson() const
{
    return JsonObjectWriter()
        .set("type", type)
        .set("length", length)
        .set("startIndex", startIndex)
        .set("userMention", userMention);
}

// Names come in annotation order and repeats are kept: a user mentioned twice appears twice.
QList<QString> GoogleChatMessageDTO::mentionedUserNames() const
{
    QList<QString> names;
    // value_or yields a temporary list that lives until the loop ends. The user pointer leads into
    // it, so the name is copied out and the pointer must not be kept.
    for (const GoogleChatAnnotationDTO& annotation : annotations.value_or(QList<GoogleChatAnnotationDTO>())) {
        if (const GoogleChatUserDTO* user = annotation.mentionedUser()) {
            names.append(user->name);
        }
    }
    return names;
}

// Maps a mentioned user's name field to a display name. Users for whom no display name is found
// are left out, so a name from mentionedUserNames may have no entry here.
QMap<QString, QString> GoogleChatMessageDTO::mentionedUserDisplayNames() const
{
    QMap<QString, QString> names;
    for (const GoogleChatAnnotationDTO& annotation : annotations.value_or(QList<GoogleChatAnnotationDTO>())) {
        const GoogleChatUserDTO* user = annotation.mentionedUser();
        if (!user) {
            continue;
        }
        std::optional<QString> name;
        // A display name made of blanks counts as missing, which sends the annotation on to the
        // message text.
        const QString given = user->displayName.value_or(QString()).trimmed();
        if (!given.isEmpty()) {
            name = given;
        } else if (text && annotation.startIndex && *annotation.startIndex >= 0 && annotation.length
            && *annotation.length >= 2) {
            // The shortest usable mention is "@" and one character, hence the minimum length of 2.
            // The test for a negative start belongs here because mentionNameInText checks only the
            // upper limits before it uses start as an index.
            name = mentionNameInText(*text, *annotation.startIndex, *annotation.length);
        }
        // The first name found for a user wins. An annotation that gave no name inserts nothing,
        // so a later mention of the same user can still supply one.
        if (name && !names.contains(user->name)) {
            names.insert(user->name, *name);
        }
    }
    return names;
}

GoogleChatMessageDTO GoogleChatMessageDTO::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    GoogleChatMessageDTO message;
    // The name is the one field a message must have; the rest may be absent. Both times stay text
    // as received, with no date parsing here.
    message.name = reader.required<QString>("name");
    message.sender = reader.optional<GoogleChatUserDTO>("sender");
    message.createTime = reader.optional<QString>("createTime");
    message.lastUpdateTime = reader.optional<QString>("lastUpdateTime");
    message.text = reader.optional<QString>("text");
    message.formattedText = reader.optional<QString>("formattedText");
    // Kept optional, unlike the lists of a page, so an absent list stays distinct from an empty
    // one. The mention methods treat both as no annotations.
    message.annotations = reader.optional<QList<GoogleChatAnnotationDTO>>("annotations");
    message.thread = reader.optional<GoogleChatThreadDTO>("thread");
    message.threadReply = reader.optional<bool>("threadReply");
    return message;
}

QJsonObject GoogleChatMessageDTO::toJson() const
{
    return JsonObjectWriter()
        .set("name", name)
        .set("sender", sender)
        .set("createTime", createTime)
        .set("lastUpdateTime", lastUpdateTime)
        .set("text", text)
        .set("formattedText", formattedText)
        .set("annotations", annotations)
        .set("thread", thread)
        .set("threadReply", threadReply);
}

GoogleChatListMessagesResponse GoogleChatListMessagesResponse::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    // As with spaces, an absent "messages" reads as an empty page.
    return {
        reader.value<QList<GoogleChatMessageDTO>>("messages", {}), reader.optional<QString>("nextPageToken")};
}

QJsonObject GoogleChatListMessagesResponse::toJson() const
{
    return JsonObjectWriter().set("messages", messages).set("nextPageToken", nextPageToken);
}

GoogleChatMembershipDTO GoogleChatMembershipDTO::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.optional<QString>("name"), reader.optional<GoogleChatUserDTO>("member"),
        reader.optional<QString>("state")};
}

QJsonObject GoogleChatMembershipDTO::toJson() const
{
    return JsonObjectWriter().set("name", name).set("member", member).set("state", state);
}

// MARK: people

GooglePeopleFieldMetadataDTO GooglePeopleFieldMetadataDTO::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.optional<bool>("primary")};
}

QJsonObject GooglePeopleFieldMetadataDTO::toJson() const
{
    return JsonObjectWriter().set("primary", primary);
}

GooglePeopleNameDTO GooglePeopleNameDTO::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {
        reader.optional<QString>("displayName"), reader.optional<GooglePeopleFieldMetadataDTO>("metadata")};
}

QJsonObject GooglePeopleNameDTO::toJson() const
{
    return JsonObjectWriter().set("displayName", displayName).set("metadata", metadata);
}

// Picks the first display name that is not blank, with names marked primary ahead of the others.
std::optional<QString> GooglePeoplePersonDTO::displayName() const
{
    // Works on a copy, since the reordering below must not change the record.
    QList<GooglePeopleNameDTO> ordered = names.value_or(QList<GooglePeopleNameDTO>());
    const auto isPrimary = [](const GooglePeopleNameDTO& name) {
        // A name without metadata, or whose metadata lacks the flag, counts as not primary.
        return name.metadata && name.metadata->primary.value_or(false);
    };
    // The stable form keeps the received order within both groups: A, B (primary), C becomes B, A,
    // C. If B is blank, A is returned next, not C.
    std::stable_partition(ordered.begin(), ordered.end(), isPrimary);
    for (const GooglePeopleNameDTO& name : ordered) {
        const QString trimmedName = name.displayName.value_or(QString()).trimmed();
        if (!trimmedName.isEmpty()) {
            return trimmedName;
        }
    }
    return std::nullopt;
}

GooglePeoplePersonDTO GooglePeoplePersonDTO::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.optional<QString>("resourceName"), reader.optional<QList<GooglePeopleNameDTO>>("names")};
}

QJsonObject GooglePeoplePersonDTO::toJson() const
{
    return JsonObjectWriter().set("resourceName", resourceName).set("names", names);
}

GooglePeopleStatusDTO GooglePeopleStatusDTO::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.optional<qint64>("code"), reader.optional<QString>("message")};
}

QJsonObject GooglePeopleStatusDTO::toJson() const
{
    return JsonObjectWriter().set("code", code).set("message", message);
}

GooglePeoplePersonResponse GooglePeoplePersonResponse::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    GooglePeoplePersonResponse response;
    // Person and status are each optional, so an entry that reports only a status for the
    // requested resource name still reads.
    response.person = reader.optional<GooglePeoplePersonDTO>("person");
    response.requestedResourceName = reader.optional<QString>("requestedResourceName");
    response.status = reader.optional<GooglePeopleStatusDTO>("status");
    response.httpStatusCode = reader.optional<qint64>("httpStatusCode");
    return response;
}

QJsonObject GooglePeoplePersonResponse::toJson() const
{
    return JsonObjectWriter()
        .set("person", person)
        .set("requestedResourceName", requestedResourceName)
        .set("status", status)
        .set("httpStatusCode", httpStatusCode);
}

GooglePeopleBatchGetResponse GooglePeopleBatchGetResponse::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    // Unlike the page lists, "responses" is required: an answer without it is not taken for an
    // empty batch.
    return {reader.required<QList<GooglePeoplePersonResponse>>("responses")};
}

QJsonObject GooglePeopleBatchGetResponse::toJson() const
{
    return JsonObjectWriter().set("responses", responses);
}

// MARK: errors

GoogleError GoogleError::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    // Only the message is required. GoogleChatTransportPolicy::failureText relies on this: an
    // error object without a message does not read as an envelope, so the body text is used in its
    // place.
    return {reader.optional<qint64>("code"), reader.required<QString>("message"),
        reader.optional<QString>("status")};
}

QJsonObject GoogleError::toJson() const
{
    return JsonObjectWriter().set("code", code).set("message", message).set("status", status);
}

GoogleErrorEnvelope GoogleErrorEnvelope::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.required<GoogleError>("error")};
}

QJsonObject GoogleErrorEnvelope::toJson() const
{
    return JsonObjectWriter().set("error", error);
}

} // namespace tarnwhistle
