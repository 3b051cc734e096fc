#pragma once

#include "Foundation/Timestamp.h"
#include "Models/ChatReadMarks.h"

#include <QHashFunctions>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

// What one Google Chat scan reports: plain value records, read by the classifier, the app model
// and the mirror. Names of spaces, messages, threads and users are the service's resource names
// ("spaces/…", "users/…", a message or thread name below its space's name).

namespace tarnwhistle {

// A Chat user as the service describes one.
struct GoogleChatUser {
    QString name;
    std::optional<QString> displayName;
    std::optional<QString> type;

    // "BOT" in any letter case; the text is not trimmed.
    bool isBot() const;

    static GoogleChatUser fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const GoogleChatUser&) const = default;
};

size_t qHash(const GoogleChatUser& user, size_t seed = 0) noexcept;

// One message of a monitored space, reduced to what the inbox rules and the mirror need.
struct GoogleChatMessageSignal {
    QString id;
    QString spaceID;
    // The space's display name when it is not blank, else the space's resource name.
    QString spaceDisplayName;
    // "SPACE", "GROUP_CHAT" or "DIRECT_MESSAGE" as the service names it.
    QString spaceType;
    // The signed-in user's resource name in this space.
    QString viewerUserName;
    QString senderName;
    std::optional<QString> senderDisplayName;
    // The sender is an app ("BOT"), not a person.
    bool senderIsBot = false;
    QString text;
    // The message's thread, or the message's own name when it names none.
    QString threadName;
    bool isThreadReply = false;
    // In annotation order, duplicates kept.
    QList<QString> mentionedUserNames;
    QMap<QString, QString> mentionedUserDisplayNames;
    // The link of the message's space.
    std::optional<QUrl> url;
    Timestamp createdAt;
    Timestamp updatedAt;

    // An absent `updatedAt` becomes `createdAt`.
    static GoogleChatMessageSignal make(QString id, QString spaceID, QString spaceDisplayName,
        QString spaceType, QString viewerUserName, QString senderName,
        std::optional<QString> senderDisplayName, QString text, QString threadName, bool isThreadReply,
        QList<QString> mentionedUserNames, QMap<QString, QString> mentionedUserDisplayNames,
        std::optional<QUrl> url, Timestamp createdAt, std::optional<Timestamp> updatedAt = std::nullopt);

    bool isInDirectMessageSpace() const;

    // Members with a default ("spaceType", "senderIsBot", "text", "isThreadReply", the two mention
    // members, "updatedAt") may be absent or null; one present with the wrong type still fails.
    static GoogleChatMessageSignal fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const GoogleChatMessageSignal&) const = default;
};

size_t qHash(const GoogleChatMessageSignal& signal, size_t seed = 0) noexcept;

// A root message with the replies the scan listed, oldest first.
struct GoogleChatThreadSignal {
    GoogleChatMessageSignal root;
    QList<GoogleChatMessageSignal> replies;

    // The root followed by the replies.
    QList<GoogleChatMessageSignal> messages() const;

    static GoogleChatThreadSignal fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const GoogleChatThreadSignal&) const = default;
};

size_t qHash(const GoogleChatThreadSignal& thread, size_t seed = 0) noexcept;

// A message that mentions the signed-in user; the message's id is its identity.
struct GoogleChatMentionSignal {
    GoogleChatMessageSignal message;

    static GoogleChatMentionSignal fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const GoogleChatMentionSignal&) const = default;
};

size_t qHash(const GoogleChatMentionSignal& mention, size_t seed = 0) noexcept;

// The counts of one scan for one space.
struct GoogleChatSpaceScanSummary {
    QString spaceID;
    QString spaceName;
    qint64 historyMessages = 0;
    qint64 rootMessages = 0;
    qint64 checkedThreads = 0;

    static GoogleChatSpaceScanSummary fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const GoogleChatSpaceScanSummary&) const = default;
};

size_t qHash(const GoogleChatSpaceScanSummary& summary, size_t seed = 0) noexcept;

// A problem met while scanning, kept in place of failing the whole scan.
struct GoogleChatScanIssue {
    QString spaceID;
    QString spaceName;
    // Absent when the issue concerns the whole space.
    std::optional<QString> threadName;
    QString message;
    // The text of the thread's first message, as far as it is known: what the user knows the
    // thread by.
    std::optional<QString> threadTitle;

    static GoogleChatScanIssue fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const GoogleChatScanIssue&) const = default;
};

size_t qHash(const GoogleChatScanIssue& issue, size_t seed = 0) noexcept;

// The whole result of one scan and the input of the classifier.
struct GoogleChatPollInput {
    QList<GoogleChatThreadSignal> threads;
    // One per message id.
    QList<GoogleChatMentionSignal> mentions;
    QSet<QString> checkedThreadIDs;
    QList<GoogleChatScanIssue> issues;
    QList<GoogleChatSpaceScanSummary> spaceSummaries;
    // The signed-in user's resource name in each space, by space name.
    QMap<QString, QString> viewerUserNamesBySpace;
    // The spaces (by name) whose viewer, history, or a thread of which, could not be read: their
    // messages may be missing from `threads` and `mentions`. A person the scan could not name costs
    // no message and leaves its space out.
    QSet<QString> unreadSpaceIDs;
    // The spaces read in full, each with the newest message time the listing of the space saw in it
    // (the start of the window when it saw none).
    QMap<QString, Timestamp> readThroughBySpace;
    // What each space's next read goes on with (see ChatPlaceProgress).
    QMap<QString, ChatPlaceProgress> progressBySpace;
};

} // namespace tarnwhistle
