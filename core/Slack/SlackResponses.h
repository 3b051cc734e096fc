#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

// The Slack Web API answers as the client reads them. Every body is read twice: first as the
// envelope, whose "ok" decides; only when it is true is the method's own record read. Member
// names are Slack's, matched exactly; unlisted members are ignored; a missing or mistyped
// required member, a mistyped optional one, or one bad element of a list fails the whole answer.
// Nothing here is ever written.

namespace tarnwhistle {

struct SlackErrorEnvelope {
    bool ok = false;
    std::optional<QString> error;

    static SlackErrorEnvelope fromJson(const QJsonValue& value);
};

// "auth.test"
struct SlackAuthTestResponse {
    bool ok = false;
    std::optional<QString> error;
    std::optional<QString> team;
    QString teamID;
    std::optional<QString> user;
    QString userID;

    static SlackAuthTestResponse fromJson(const QJsonValue& value);
};

struct SlackChannelDTO {
    QString id;
    QString name;
    std::optional<bool> isPrivate;
    std::optional<bool> isShared;

    static SlackChannelDTO fromJson(const QJsonValue& value);
};

struct SlackResponseMetadata {
    // An empty text is kept as such: it is Slack's way of saying there is no next page.
    std::optional<QString> nextCursor;

    static SlackResponseMetadata fromJson(const QJsonValue& value);
};

// "conversations.list"
struct SlackConversationsListResponse {
    bool ok = false;
    std::optional<QString> error;
    QList<SlackChannelDTO> channels;
    std::optional<SlackResponseMetadata> responseMetadata;

    static SlackConversationsListResponse fromJson(const QJsonValue& value);
};

struct SlackReactionDTO {
    QList<QString> users;

    static SlackReactionDTO fromJson(const QJsonValue& value);
};

struct SlackMessageDTO {
    std::optional<QString> type;
    std::optional<QString> subtype;
    std::optional<QString> user;
    std::optional<QString> userTeam;
    std::optional<QString> text;
    // Slack's decimal text, kept exactly as sent.
    QString ts;
    std::optional<QString> threadTS;
    std::optional<QList<SlackReactionDTO>> reactions;
    // A thread's root in a history: how many replies it has, and the ts of the latest.
    std::optional<int> replyCount;
    std::optional<QString> latestReply;

    // Everyone who reacted, over all reactions.
    QSet<QString> reactionUserIDs() const;

    static SlackMessageDTO fromJson(const QJsonValue& value);
};

// "conversations.history" and "conversations.replies"
struct SlackHistoryResponse {
    bool ok = false;
    std::optional<QString> error;
    QList<SlackMessageDTO> messages;
    // More messages lie beyond this page; the metadata's cursor names the next one.
    bool hasMore = false;
    std::optional<SlackResponseMetadata> responseMetadata;

    static SlackHistoryResponse fromJson(const QJsonValue& value);
};

// "chat.getPermalink"
struct SlackPermalinkResponse {
    bool ok = false;
    std::optional<QString> error;
    std::optional<QUrl> permalink;

    static SlackPermalinkResponse fromJson(const QJsonValue& value);
};

struct SlackUserDTO {
    QString id;
    std::optional<QString> teamID;
    std::optional<QString> name;
    std::optional<bool> isBot;
    std::optional<bool> isStranger;

    static SlackUserDTO fromJson(const QJsonValue& value);
};

// "users.info"
struct SlackUserInfoResponse {
    bool ok = false;
    std::optional<QString> error;
    std::optional<SlackUserDTO> user;

    static SlackUserInfoResponse fromJson(const QJsonValue& value);
};

} // namespace tarnwhistle
