#pragma once

// What one Slack scan has gathered so far, shared by the steps of a channel's scan.

#include "Models/ChatReadMarks.h"
#include "Slack/SlackAPIClient.h"
#include "Slack/SlackTimestamp.h"

#include <QHash>

#include <map>

namespace tarnwhistle {

struct SlackAPIClient::ScanState {
    SlackScanOptions options;
    std::stop_token stop;
    QList<SlackThreadSignal> threads;
    QList<SlackMentionSignal> mentions;
    QSet<QString> checkedThreadIDs;
    QSet<QString> missingChannelIDs;
    QList<SlackScanIssue> issues;
    QList<SlackChannelScanSummary> channelSummaries;
    QSet<QString> unreadChannelIDs;
    // Per channel, the newest message time the read of its newest history saw in it. Threads read
    // after it, and older parts of the history read after it, do not move it.
    QMap<QString, Timestamp> newestSeen;
    // Per channel, where the history read of this scan leaves the backlog and the look over the
    // window's older messages.
    QMap<QString, ChatPlaceProgress> historyProgress;
    // Per channel, the threads this scan judged, each with the newest message time it read there.
    QMap<QString, QMap<QString, Timestamp>> threadsRead;
    // Per channel, the roots its history held and the threads produced for it.
    QMap<QString, qint64> rootsByChannel;
    QMap<QString, qint64> threadsByChannel;
    // The roots of the histories read whose threads are still to be read.
    QList<PendingRoot> movedRoots;
    // Threads read since the scan last handed over what it had read.
    int threadsSinceHandOver = 0;
    // When the last read of the channels' newest messages ended (the first is the read of the
    // histories), and per channel the ts of the newest message any read of this scan held: the next
    // read of the newest messages begins after it.
    MonotonicTime newestReadAt;
    QMap<QString, QString> newestTS;
    // The links being looked up, by message ID, each with the threads (their first message) and
    // the mentions of this scan it is for; and those found, which a later look-up takes.
    struct LinkLookup {
        QCoro::Task<std::optional<QUrl>> task;
        QList<qsizetype> threads;
        QList<qsizetype> mentions;
    };
    std::map<QString, LinkLookup> linkLookups;
    QHash<QString, std::optional<QUrl>> linksFound;

    // The reads of the channels' newest messages whose findings are not handed over yet, each with
    // when Slack answered it, and those handed over.
    QList<std::pair<QString, MonotonicTime>> newestReadsUnhanded;
    QList<SlackNewestRead> newestReads;

    void noteNewestRead(const QString& channelID, MonotonicTime answeredAt)
    {
        newestReadsUnhanded.append({channelID, answeredAt});
    }
    // What the reads so far found is handed over (or the scan ends) at `now`.
    void noteHandedOver(MonotonicTime now)
    {
        for (const auto& [channelID, answeredAt] : std::as_const(newestReadsUnhanded)) {
            newestReads.append(SlackNewestRead{channelID, answeredAt, now});
        }
        newestReadsUnhanded.clear();
    }

    void noteSeen(const QString& channelID, const QList<SlackMessageDTO>& messages, Timestamp now)
    {
        for (const SlackMessageDTO& message : messages) {
            const Timestamp posted = SlackTimestamp::date(message.ts, now);
            const auto seen = newestSeen.constFind(channelID);
            if (seen == newestSeen.cend() || posted > *seen) {
                newestSeen.insert(channelID, posted);
            }
        }
        noteNewest(channelID, messages, now);
    }

    // Notes the newest ts of `messages` for the next read of the channel's newest messages.
    void noteNewest(const QString& channelID, const QList<SlackMessageDTO>& messages, Timestamp now)
    {
        for (const SlackMessageDTO& message : messages) {
            const auto newest = newestTS.constFind(channelID);
            if (newest == newestTS.cend()
                || SlackTimestamp::date(message.ts, now) > SlackTimestamp::date(*newest, now)) {
                newestTS.insert(channelID, message.ts);
            }
        }
    }

    // The channel's mark as the scan began, if it had one.
    std::optional<Timestamp> mark(const QString& channelID) const
    {
        const auto found = options.readThrough.constFind(channelID);
        return found == options.readThrough.cend() ? std::nullopt : std::optional<Timestamp>(*found);
    }

    // Whether the earlier reads of `channelID` judged a reply of the thread of `rootTS` posted at
    // `posted` with the rest of its thread: the history that made the channel's mark held it outside
    // the backlog, or a read of its thread reached it.
    bool judgedBefore(const QString& channelID, const QString& rootTS, Timestamp posted) const
    {
        return options.progress.value(channelID).judged(posted, rootTS, mark(channelID));
    }

    // How far each channel read in full reached: the newest message its history's newest part
    // holds, or the window's start when it held none (see emptyReadMark).
    QMap<QString, Timestamp> readThrough() const
    {
        const Timestamp empty = emptyReadMark(options.readThrough, options.since);
        QMap<QString, Timestamp> reached;
        for (const SlackChannelSelection& selection : options.selections) {
            const QString& id = selection.channel.id;
            if (selection.isMonitored && !unreadChannelIDs.contains(id) && !missingChannelIDs.contains(id)) {
                reached.insert(id, newestSeen.value(id, empty));
            }
        }
        return reached;
    }

    // What each channel's next read goes on with: for a channel read in full the backlog and the look
    // over the window this scan leaves, else what it had; and the threads read, whatever came of
    // their channel. The history holds a thread's root and not its replies, so the mark says
    // nothing of them: the record of a thread with replies is kept while its root lies in the
    // window. A root alone is all of its thread, and its record goes once the mark holds it.
    QMap<QString, ChatPlaceProgress> progress() const
    {
        const QMap<QString, Timestamp> reached = readThrough();
        QMap<QString, ChatPlaceProgress> result;
        for (const SlackChannelSelection& selection : options.selections) {
            const QString& id = selection.channel.id;
            if (!selection.isMonitored || missingChannelIDs.contains(id)) {
                continue;
            }
            ChatPlaceProgress next = options.progress.value(id);
            if (!unreadChannelIDs.contains(id) && historyProgress.contains(id)) {
                const ChatPlaceProgress& read = historyProgress[id];
                next.backlog = read.backlog;
                next.sweepBefore = read.sweepBefore;
            }
            next.threads.insert(threadsRead.value(id));
            const auto newMark = reached.constFind(id);
            const std::optional<Timestamp> mark
                = newMark == reached.cend() ? this->mark(id) : std::optional<Timestamp>(*newMark);
            next.threads.removeIf([&](const auto& record) {
                const std::optional<double> root = SlackTimestamp::seconds(record.key());
                if (!root) {
                    return true;
                }
                const Timestamp posted = Timestamp::fromUnixSeconds(*root);
                return posted < options.since || (record.value() <= posted && next.covers(posted, mark));
            });
            result.insert(id, next);
        }
        return result;
    }

    // A channel Slack no longer knows is reported missing; every other failure is an issue, and
    // leaves the channel unread.
    void noteFailure(const SlackChannelSelection& selection, std::optional<QString> threadTS,
        const std::exception& error, std::optional<QString> threadTitle = std::nullopt);
};

} // namespace tarnwhistle
