#pragma once

#include "Foundation/MonotonicTime.h"
#include "Foundation/Timestamp.h"
#include "Models/ChatReadMarks.h"
#include "Models/SlackAccount.h"
#include "Models/SlackSettings.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

// The records of one Slack scan. They are values: every scan builds new ones, the classifier
// reads them, nothing stores them. Texts compare as Unicode strings (canonically equivalent
// spellings are equal); sets and maps compare without regard to order.

namespace tarnwhistle {

// One Slack user as users.info describes them.
struct SlackUser {
    QString id;
    std::optional<QString> teamID;
    std::optional<QString> name;
    bool isBot = false;
    bool isStranger = false;

    // Whether the user counts as a member of the account's workspace: strangers and bots never
    // do; a user Slack describes without a workspace does; otherwise the workspaces must match.
    // The signed-in user's own ID plays no part here (the classifier tests it first).
    bool isInternal(const SlackAccount& account) const;

    static SlackUser fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const SlackUser& other) const;
};

size_t qHash(const SlackUser& user, size_t seed = 0) noexcept;

// One message of a monitored channel, reduced to what the rules need.
struct SlackMessageSignal {
    // teamID ":" channelID ":" ts.
    QString id;
    // The signed-in account's workspace at scan time, not the author's.
    QString teamID;
    QString channelID;
    // "#" and the channel's name.
    QString channelName;
    SlackChannelMode channelMode = SlackChannelMode::customerChannel;
    QString userID;
    // The author's workspace as the message states it ("user_team").
    std::optional<QString> userTeamID;
    // As Slack sent it, mark-up included.
    QString text;
    QString ts;
    // The thread root's ts; a root carries its own ts here.
    std::optional<QString> threadTS;
    QSet<QString> reactionUserIDs;
    std::optional<QUrl> permalink;
    Timestamp createdAt;

    // An absent `id` becomes teamID ":" channelID ":" ts; an absent `createdAt` the time `ts`
    // names (or `now` when it names none).
    static SlackMessageSignal make(std::optional<QString> id, QString teamID, QString channelID,
        QString channelName, SlackChannelMode channelMode, QString userID, std::optional<QString> userTeamID,
        QString text, QString ts, std::optional<QString> threadTS, QSet<QString> reactionUserIDs,
        std::optional<QUrl> permalink, std::optional<Timestamp> createdAt, Timestamp now = Timestamp::now());

    // The ts of the message's thread root, or its own ts outside a thread.
    QString rootTS() const { return threadTS.value_or(ts); }
    // In a thread and not its root.
    bool isThreadReply() const { return threadTS.has_value() && *threadTS != ts; }

    static SlackMessageSignal fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const SlackMessageSignal& other) const;
};

size_t qHash(const SlackMessageSignal& message, size_t seed = 0) noexcept;

// A top-level message with its replies (in Slack's order, never the root itself) and the users
// the scan could look up among authors, mentioned and reacting users, keyed by the asked ID.
struct SlackThreadSignal {
    SlackMessageSignal root;
    QList<SlackMessageSignal> replies;
    QMap<QString, SlackUser> users;

    static SlackThreadSignal fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const SlackThreadSignal& other) const;
};

size_t qHash(const SlackThreadSignal& thread, size_t seed = 0) noexcept;

// A message that mentions the signed-in user, with the users known for it.
struct SlackMentionSignal {
    SlackMessageSignal message;
    QMap<QString, SlackUser> users;

    static SlackMentionSignal fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const SlackMentionSignal& other) const;
};

size_t qHash(const SlackMentionSignal& mention, size_t seed = 0) noexcept;

// What one scan saw in one channel.
struct SlackChannelScanSummary {
    QString channelID;
    QString channelName;
    SlackChannelMode mode = SlackChannelMode::customerChannel;
    qint64 historyMessages = 0;
    qint64 rootMessages = 0;
    qint64 checkedThreads = 0;

    static SlackChannelScanSummary fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const SlackChannelScanSummary& other) const;
};

size_t qHash(const SlackChannelScanSummary& summary, size_t seed = 0) noexcept;

// A problem met while scanning, recorded in place of failing the scan.
struct SlackScanIssue {
    QString channelID;
    // "#" and the channel's name.
    QString channelName;
    // The thread whose replies could not be read; absent for a channel's history or a user.
    std::optional<QString> threadTS;
    QString message;
    // The text of the thread's first message, as far as it is known: what the user knows the
    // thread by.
    std::optional<QString> threadTitle;

    static SlackScanIssue fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const SlackScanIssue& other) const;
};

size_t qHash(const SlackScanIssue& issue, size_t seed = 0) noexcept;

// One read of a channel's newest messages in a scan: when Slack answered it (what was posted after
// waits for the next read), and when what it found was handed over to be shown (at the latest, when
// the scan ended).
struct SlackNewestRead {
    QString channelID;
    MonotonicTime answeredAt;
    MonotonicTime handedOverAt;

    bool operator==(const SlackNewestRead&) const = default;
};

// The result of one scan. No two threads share a thread key, and `checkedThreadIDs` holds
// exactly the keys of `threads`.
struct SlackPollInput {
    QList<SlackThreadSignal> threads;
    QList<SlackMentionSignal> mentions;
    QSet<QString> checkedThreadIDs;
    QSet<QString> missingChannelIDs;
    QList<SlackScanIssue> issues;
    QList<SlackChannelScanSummary> channelSummaries;
    // The channels whose history, or a thread of which, could not be read: their messages may be
    // missing from `threads` and `mentions`. A user the scan could not look up costs no message and
    // leaves its channel out.
    QSet<QString> unreadChannelIDs;
    // The channels read in full, each with the newest message time the read of its history saw in it
    // (the start of the window when it saw none).
    QMap<QString, Timestamp> readThroughByChannel;
    // What each channel's next read goes on with (see ChatPlaceProgress).
    QMap<QString, ChatPlaceProgress> progressByChannel;
    // The reads of the channels' newest messages that succeeded, in the order they began.
    QList<SlackNewestRead> newestReads;
};

// teamID ":" channelID ":" root ts: names one thread throughout the Slack source.
QString slackThreadKey(const QString& teamID, const QString& channelID, const QString& rootTS);
// The key of the thread a message belongs to (its own when it is a root).
QString slackThreadKey(const SlackMessageSignal& message);

} // namespace tarnwhistle
