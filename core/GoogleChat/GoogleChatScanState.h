#pragma once

// What one Google Chat scan has gathered so far, shared by the steps of a space's scan, and the
// helpers those steps share.

#include "Foundation/CancellationError.h"
#include "Foundation/LocalizedError.h"
#include "GoogleChat/GoogleChatAPIClient.h"
#include "Models/ChatReadMarks.h"
#include "Support/ISO8601.h"

namespace tarnwhistle {

namespace googlechatscan {

inline QString describe(const std::exception& error)
{
    if (const auto* localized = dynamic_cast<const LocalizedError*>(&error)) {
        return localized->errorDescription();
    }
    return QString::fromUtf8(error.what());
}

// A failure met once the scan was stopped is the stop's doing, whatever form the failing step
// gave it: the scan ends as cancelled instead of noting an issue and going on.
inline void throwIfCancelled(const std::exception& error, const std::stop_token& stop)
{
    if (isCancellation(error) || stop.stop_requested()) {
        throw CancellationError();
    }
}

// The path of a listing of a space's messages, for log lines.
inline QString messagesPath(const GoogleChatSpace& space)
{
    return QStringLiteral("/v1/") + space.name + QStringLiteral("/messages");
}

// `threadTitle` is the text of the thread's first message, when the scan has read it.
inline GoogleChatScanIssue issue(const GoogleChatSpace& space, std::optional<QString> threadName,
    QString message, std::optional<QString> threadTitle = std::nullopt)
{
    return GoogleChatScanIssue{
        space.name, space.label(), std::move(threadName), std::move(message), std::move(threadTitle)};
}

inline QString threadNameOf(const GoogleChatMessageDTO& message)
{
    return message.thread && message.thread->name ? *message.thread->name : message.name;
}

} // namespace googlechatscan

// A space whose newest messages were listed, for the rest of its scan.
struct GoogleChatAPIClient::ListedSpace {
    GoogleChatSpaceSelection selection;
    QString viewerUserName;
    // Newest first.
    QList<GoogleChatMessageDTO> listing;
    // How many messages the read of the backlog may bring, when the listing reached the space's mark
    // and the backlog is to be read after it.
    std::optional<int> backlogCeiling;
    // The reply mentions the listing holds, judged with the listing when mentions are collected. The
    // listing holds every message newer than its oldest, so the backlog read after it holds no answer
    // of the viewer to them that the listing lacks.
    QList<GoogleChatMentionSignal> mentions = {};
};

struct GoogleChatAPIClient::ScanState {
    GoogleChatScanOptions options;
    std::stop_token stop;
    QList<GoogleChatSpaceSelection> monitored;
    QList<GoogleChatThreadSignal> threads;
    QList<GoogleChatMentionSignal> mentions;
    QSet<QString> checkedThreadIDs;
    QList<GoogleChatScanIssue> issues;
    QList<GoogleChatSpaceScanSummary> spaceSummaries;
    QMap<QString, QString> viewerUserNamesBySpace;
    QSet<QString> unreadSpaceIDs;
    // Per space, the newest message time the listing of its newest messages saw in it. Threads read
    // after it, and older parts of the listing read after it, do not move it.
    QMap<QString, Timestamp> newestSeen;
    // Per space, where the listing of this scan leaves the backlog.
    QMap<QString, ChatPlaceProgress> historyProgress;
    // Per space, the threads this scan read, each with the newest message time it held.
    QMap<QString, QMap<QString, Timestamp>> threadsRead;
    // The threads of the space being scanned that moved since they were last read.
    QSet<QString> movedThreads;
    // Threads produced for the space being scanned.
    qint64 spaceThreads = 0;
    // The reply mentions of the newest listings that they judge alone as the poll will, for the
    // hand-overs: those not in a direct message.
    QList<GoogleChatMentionSignal> listedMentions;
    // Threads read since the scan last handed over what it had read.
    int threadsSinceHandOver = 0;

    void noteSeen(const QString& spaceID, const QList<GoogleChatMessageDTO>& messages)
    {
        for (const GoogleChatMessageDTO& message : messages) {
            const std::optional<Timestamp> created = ISO8601::parse(message.createTime);
            const auto seen = newestSeen.constFind(spaceID);
            if (created && (seen == newestSeen.cend() || *created > *seen)) {
                newestSeen.insert(spaceID, *created);
            }
        }
    }

    // How far each space read in full reached: the newest message it holds, or the window's start
    // when it held none (see emptyReadMark).
    QMap<QString, Timestamp> readThrough() const
    {
        const Timestamp empty = emptyReadMark(options.readThrough, options.since);
        QMap<QString, Timestamp> reached;
        for (const GoogleChatSpaceSelection& selection : monitored) {
            const QString& name = selection.space.name;
            if (!unreadSpaceIDs.contains(name)) {
                reached.insert(name, newestSeen.value(name, empty));
            }
        }
        return reached;
    }

    // The space's mark as the scan began, if it had one.
    std::optional<Timestamp> mark(const QString& spaceID) const
    {
        const auto found = options.readThrough.constFind(spaceID);
        return found == options.readThrough.cend() ? std::nullopt : std::optional<Timestamp>(*found);
    }

    // What each space's next read goes on with: for a space read in full the backlog this scan
    // leaves, else what it had; and the threads read, whatever came of their space, but those its
    // mark reaches: the listing holds every message of a space, replies too.
    QMap<QString, ChatPlaceProgress> progress() const
    {
        const QMap<QString, Timestamp> reached = readThrough();
        QMap<QString, ChatPlaceProgress> result;
        for (const GoogleChatSpaceSelection& selection : monitored) {
            const QString& name = selection.space.name;
            ChatPlaceProgress next = options.progress.value(name);
            if (!unreadSpaceIDs.contains(name) && historyProgress.contains(name)) {
                next.backlog = historyProgress[name].backlog;
            }
            next.threads.insert(threadsRead.value(name));
            const auto newMark = reached.constFind(name);
            result.insert(name, next.pruned(newMark == reached.cend() ? mark(name) : *newMark));
        }
        return result;
    }

    // The threads of `history` (a space's listing) that hold a message the earlier reads of the
    // space did not: one later than the space's mark or in its backlog, and later than the thread's
    // own record. A message without a readable time counts as such.
    QSet<QString> movedThreadNames(const QString& spaceID, const QList<GoogleChatMessageDTO>& history) const
    {
        QSet<QString> moved;
        for (const GoogleChatMessageDTO& message : history) {
            if (!judgedBefore(spaceID, message)) {
                moved.insert(googlechatscan::threadNameOf(message));
            }
        }
        return moved;
    }

    // Whether the earlier reads of `spaceID` judged `message` with the rest of its thread: the
    // listing that made the space's mark held it outside the backlog (and read its thread, which had
    // moved with it), or a read of its thread reached it. A message without a readable time was
    // judged by none.
    bool judgedBefore(const QString& spaceID, const GoogleChatMessageDTO& message) const
    {
        const std::optional<Timestamp> created = ISO8601::parse(message.createTime);
        if (!created) {
            return false;
        }
        return options.progress.value(spaceID).judged(
            *created, googlechatscan::threadNameOf(message), mark(spaceID));
    }

    // Notes how far a thread of `spaceID` was read in `messages`.
    void noteThreadRead(
        const QString& spaceID, const QString& threadName, const QList<GoogleChatMessageDTO>& messages)
    {
        std::optional<Timestamp> newest;
        for (const GoogleChatMessageDTO& message : messages) {
            const std::optional<Timestamp> created = ISO8601::parse(message.createTime);
            if (created && (!newest || *created > *newest)) {
                newest = created;
            }
        }
        if (newest) {
            threadsRead[spaceID].insert(threadName, *newest);
        }
    }

    // A read of the space's messages failed: the issue is reported, and the space was not read in
    // full.
    void noteUnread(GoogleChatScanIssue failure)
    {
        unreadSpaceIDs.insert(failure.spaceID);
        issues.append(std::move(failure));
    }
};

} // namespace tarnwhistle
