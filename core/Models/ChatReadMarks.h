#pragma once

#include "Foundation/Timestamp.h"
#include "Models/NotificationKind.h"
#include "Models/OwedChatPlaces.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

namespace tarnwhistle {

// What the next read of one place goes on with, beyond its mark.
struct ChatPlaceProgress {
    // The older part of a backlog that a read stopped short of (at its ceiling): the messages after
    // `from` (the place's mark before the backlog came) and before `until` (the oldest message read).
    // The next reads go on from `until`, newest first, until they reach `from`; the backlog's
    // messages count as new meanwhile.
    struct Backlog {
        Timestamp from;
        Timestamp until;

        bool operator==(const Backlog&) const = default;
    };
    std::optional<Backlog> backlog;
    // Where the look over the window's older messages for threads that moved goes on: before this
    // time, newest first. Nothing: below the newest page.
    std::optional<Timestamp> sweepBefore;
    // The threads read, each with the newest message time its read held (by the thread's key within
    // the place). A thread is read again only once it holds a later message. Each source keeps the
    // records it needs (see pruned).
    QMap<QString, Timestamp> threads;

    bool isEmpty() const { return !backlog && !sweepBefore && threads.isEmpty(); }
    // The newest message time read in `thread`: its own record only. The mark is set by the place's
    // other messages and says nothing of a thread whose replies the place's listing does not hold.
    std::optional<Timestamp> threadReadThrough(const QString& thread) const;
    // Whether a message of `time` was read by the reads that made the mark: no later than the mark
    // and outside the backlog.
    bool covers(Timestamp time, std::optional<Timestamp> mark) const;
    // Whether the earlier reads judged a message of `time` in `thread` with the rest of its thread:
    // the reads that made the mark held it (see covers), or a read of its thread reached it.
    bool judged(Timestamp time, const QString& thread, std::optional<Timestamp> mark) const;
    // Without the thread records that the mark reaches: for a place whose listing holds every
    // message, replies too, such a record says no more than the mark.
    ChatPlaceProgress pruned(std::optional<Timestamp> mark) const;

    static ChatPlaceProgress fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const ChatPlaceProgress&) const = default;
};

// How far the reads of one chat source's places (Slack channels by ID, Google Chat spaces by
// resource name) have reached: per place, the newest message time that the last read of its
// history (Slack) or listing (Google Chat) in full, once stored, had seen (the start of its window
// when it saw none). Threads read after that read do not move it: every message the service gives
// a later time to came after that read, or was read in a thread only. The next read of the place
// pages back to there, and its messages after it count as new whatever the shared cursor says:
// another place read later in the same scan may have moved the cursor past a message that arrived
// here after this place was read. A place without a mark is read from the window's start.
// `progressByPlace` holds what the next read goes on with (see ChatPlaceProgress).
struct ChatReadMarks {
    QMap<QString, Timestamp> readThroughByPlace;
    QMap<QString, ChatPlaceProgress> progressByPlace;

    bool isEmpty() const { return readThroughByPlace.isEmpty() && progressByPlace.isEmpty(); }
    std::optional<Timestamp> readThrough(const QString& place) const;
    ChatPlaceProgress progress(const QString& place) const { return progressByPlace.value(place); }

    // The places of `reached` take their new marks, and their new progress as it is where it names
    // them (an empty progress clears the place's); those of `dropped` lose both.
    void move(const ChatReadMarks& reached, const QSet<QString>& dropped);
    // The marks as times from which each place's items of `kinds` count as new: the mark, or the
    // start of the place's backlog when it has one.
    OwedChatPlaces asCountingFrom(const QList<NotificationKind>& kinds) const;

    // {"readThroughByPlace": {place: time}, "progressByPlace": {place: {...}}}; a record written
    // before places had progress reads as one without it.
    static ChatReadMarks fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const ChatReadMarks&) const = default;
};

// The mark of a place whose read saw no message since `windowStart`: the window's start. That is a
// time of this computer's clock, while the marks are times of the service's, which the clocks of
// either may pass: it is taken no later than the latest of the source's `marks` before the read,
// all of them times the service had given, so a clock running ahead marks no message as read
// before the service wrote it.
Timestamp emptyReadMark(const QMap<QString, Timestamp>& marks, Timestamp windowStart);

} // namespace tarnwhistle
