#pragma once

#include "Foundation/Json.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

// The answers of the Chat API, the People API and the userinfo endpoint as the Google Chat client
// reads them, and the error body any of them sends with a failing status. Reading is strict: a
// missing required member, or any member of the wrong type, fails the whole answer, and a bad
// element fails its list rather than being skipped. Only the Google Chat client uses these.

namespace tarnwhistle {

struct GoogleUserInfoResponse {
    QString email;
    std::optional<QString> name;

    static GoogleUserInfoResponse fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};

struct GoogleChatSpaceDTO {
    QString name;
    std::optional<QString> displayName;
    std::optional<QString> spaceType;
    std::optional<bool> externalUserAllowed;
    // Read from "spaceUri".
    std::optional<QUrl> spaceURI;

    static GoogleChatSpaceDTO fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};

struct GoogleChatListSpacesResponse {
    QList<GoogleChatSpaceDTO> spaces;
    std::optional<QString> nextPageToken;

    static GoogleChatListSpacesResponse fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};

struct GoogleChatUserDTO {
    QString name;
    std::optional<QString> displayName;
    std::optional<QString> type;

    static GoogleChatUserDTO fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};

struct GoogleChatThreadDTO {
    std::optional<QString> name;

    static GoogleChatThreadDTO fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};

struct GoogleChatUserMentionDTO {
    std::optional<GoogleChatUserDTO> user;
    std::optional<QString> type;

    static GoogleChatUserMentionDTO fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};

struct GoogleChatAnnotationDTO {
    std::optional<QString> type;
    std::optional<qint64> length;
    std::optional<qint64> startIndex;
    std::optional<GoogleChatUserMentionDTO> userMention;

    // A "USER_MENTION" annotation whose mention is a "MENTION" of a user.
    const GoogleChatUserDTO* mentionedUser() const;

    static GoogleChatAnnotationDTO fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};

struct GoogleChatMessageDTO {
    QString name;
    std::optional<GoogleChatUserDTO> sender;
    // Kept as text; the scan interprets them.
    std::optional<QString> createTime;
    std::optional<QString> lastUpdateTime;
    std::optional<QString> text;
    std::optional<QString> formattedText;
    // Absent and empty are told apart.
    std::optional<QList<GoogleChatAnnotationDTO>> annotations;
    std::optional<GoogleChatThreadDTO> thread;
    std::optional<bool> threadReply;

    // The users the message's mention annotations name, in annotation order, duplicates kept.
    QList<QString> mentionedUserNames() const;
    // Display names of mentioned users: the annotation's own name, else the "@name" the
    // annotation covers in the plain text; the first name found for a user wins.
    QMap<QString, QString> mentionedUserDisplayNames() const;

    static GoogleChatMessageDTO fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};

struct GoogleChatListMessagesResponse {
    QList<GoogleChatMessageDTO> messages;
    std::optional<QString> nextPageToken;

    static GoogleChatListMessagesResponse fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};

struct GoogleChatMembershipDTO {
    std::optional<QString> name;
    std::optional<GoogleChatUserDTO> member;
    std::optional<QString> state;

    static GoogleChatMembershipDTO fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};

struct GooglePeopleFieldMetadataDTO {
    std::optional<bool> primary;

    static GooglePeopleFieldMetadataDTO fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const GooglePeopleFieldMetadataDTO&) const = default;
};

struct GooglePeopleNameDTO {
    std::optional<QString> displayName;
    std::optional<GooglePeopleFieldMetadataDTO> metadata;

    static GooglePeopleNameDTO fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const GooglePeopleNameDTO&) const = default;
};

// A person from the People API; also the body of a cached profile.
struct GooglePeoplePersonDTO {
    std::optional<QString> resourceName;
    std::optional<QList<GooglePeopleNameDTO>> names;

    // The first non-blank display name, primary names first, trimmed.
    std::optional<QString> displayName() const;

    static GooglePeoplePersonDTO fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const GooglePeoplePersonDTO&) const = default;
};

struct GooglePeopleStatusDTO {
    std::optional<qint64> code;
    std::optional<QString> message;

    static GooglePeopleStatusDTO fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};

struct GooglePeoplePersonResponse {
    std::optional<GooglePeoplePersonDTO> person;
    std::optional<QString> requestedResourceName;
    std::optional<GooglePeopleStatusDTO> status;
    std::optional<qint64> httpStatusCode;

    static GooglePeoplePersonResponse fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};

struct GooglePeopleBatchGetResponse {
    // Required: an answer without it is no answer.
    QList<GooglePeoplePersonResponse> responses;

    static GooglePeopleBatchGetResponse fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};

struct GoogleError {
    std::optional<qint64> code;
    QString message;
    std::optional<QString> status;

    static GoogleError fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};

struct GoogleErrorEnvelope {
    GoogleError error;

    static GoogleErrorEnvelope fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};

} // namespace tarnwhistle
