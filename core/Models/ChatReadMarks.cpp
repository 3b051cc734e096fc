/*
 * Tracks how far each chat place was read and answers from that whether a message was already
 * dealt with. A place's mark speaks for the messages up to its time, its backlog cuts a gap out of
 * that range, and a thread's own record can speak for messages the mark does not cover. move
 * merges the outcome of a read into the held marks, and asCountingFrom turns them into the times
 * from which items count as new.
 */
#include "ChatReadMarks.h"

#include "Foundation/Json.h"

#include <algorithm>

namespace tarnwhistle {

std::optional<Timestamp> ChatPlaceProgress::threadReadThrough(const QString& thread) const
{
    const auto record = threads.constFind(thread);
    return record == threads.cend() ? std::nullopt : std::optional<Timestamp>(*record);
}

bool ChatPlaceProgress::judged(Timestamp time, const QString& thread, std::optional<Timestamp> mark) const
{
    // With a mark of 100 and a backlog from 40 to 70, a message at 50 is not covered, but a record
    // of 60 for its thread still makes it judged.
    if (covers(time, mark)) {
        return true;
    }
    const std::optional<Timestamp> record = threadReadThrough(thread);
    return record && time <= *record;
}

bool ChatPlaceProgress::covers(Timestamp time, std::optional<Timestamp> mark) const
{
    // Both ends of the backlog are exclusive, as the messages at those times were read. With a
    // mark of 100 and a backlog from 40 to 70, times 40, 70 and 100 are covered, while 41 to 69
    // and 101 are not. Without a mark nothing is covered.
    return mark && time <= *mark && !(backlog && time > backlog->from && time < backlog->until);
}

ChatPlaceProgress ChatPlaceProgress::pruned(std::optional<Timestamp> mark) const
{
    ChatPlaceProgress result = *this;
    // Without a mark there is nothing to compare with, so every thread record stays.
    if (mark) {
        result.threads.removeIf([mark](const auto& record) { return record.value() <= *mark; });
    }
    return result;
}

ChatPlaceProgress ChatPlaceProgress::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    ChatPlaceProgress progress;
    const std::optional<Timestamp> from = reader.optional<Timestamp>("backlogFrom");
    const std::optional<Timestamp> until = reader.optional<Timestamp>("backlogUntil");
    // A gap needs both ends, so a document that holds only one of them reads as having no backlog.
    if (from && until) {
        progress.backlog = Backlog{*from, *until};
    }
    progress.sweepBefore = reader.optional<Timestamp>("sweepBefore");
    progress.threads
        = reader.optional<QMap<QString, Timestamp>>("threads").value_or(QMap<QString, Timestamp>());
    return progress;
}

QJsonObject ChatPlaceProgress::toJson() const
{
    JsonObjectWriter writer;
    if (backlog) {
        writer.set("backlogFrom", backlog->from).set("backlogUntil", backlog->until);
    }
    writer.set("sweepBefore", sweepBefore);
    if (!threads.isEmpty()) {
        writer.set("threads", threads);
    }
    return writer;
}

std::optional<Timestamp> ChatReadMarks::readThrough(const QString& place) const
{
    const auto mark = readThroughByPlace.constFind(place);
    if (mark == readThroughByPlace.cend()) {
        return std::nullopt;
    }
    return *mark;
}

void ChatReadMarks::move(const ChatReadMarks& reached, const QSet<QString>& dropped)
{
    // Drops go first, so a place that is in both `dropped` and `reached` ends up with its new
    // values.
    for (const QString& place : dropped) {
        readThroughByPlace.remove(place);
        progressByPlace.remove(place);
    }
    for (auto mark = reached.readThroughByPlace.cbegin(); mark != reached.readThroughByPlace.cend(); ++mark) {
        // The new mark replaces the old one even when it is earlier; no maximum is taken.
        readThroughByPlace.insert(mark.key(), mark.value());
    }
    for (auto progress = reached.progressByPlace.cbegin(); progress != reached.progressByPlace.cend();
         ++progress) {
        // An empty progress is removed, not stored: progress() gives the same answer either way,
        // but a stored one would keep isEmpty() false and make equal states compare as different.
        if (progress->isEmpty()) {
            progressByPlace.remove(progress.key());
        } else {
            progressByPlace.insert(progress.key(), *progress);
        }
    }
}

OwedChatPlaces ChatReadMarks::asCountingFrom(const QList<NotificationKind>& kinds) const
{
    OwedChatPlaces result;
    for (auto mark = readThroughByPlace.cbegin(); mark != readThroughByPlace.cend(); ++mark) {
        Timestamp from = mark.value();
        if (const std::optional<ChatPlaceProgress::Backlog> backlog = progress(mark.key()).backlog) {
            // A mark of 10:00 with a backlog from 9:00 counts from 9:00, so the unread part of the
            // backlog still counts as new.
            from = std::min(from, backlog->from);
        }
        // The lookup creates the place's entry, so it is there even when `kinds` is empty.
        QMap<NotificationKind, Timestamp>& since = result.sinceByPlace[mark.key()];
        for (const NotificationKind kind : kinds) {
            since.insert(kind, from);
        }
    }
    return result;
}

ChatReadMarks ChatReadMarks::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    ChatReadMarks marks{reader.required<QMap<QString, Timestamp>>("readThroughByPlace"), {}};
    const QJsonValue progress = value.toObject().value(QStringLiteral("progressByPlace"));
    // The marks are required, but a progress member that is missing or not an object is passed
    // over and leaves every place without progress.
    if (progress.isObject()) {
        const QJsonObject places = progress.toObject();
        for (auto place = places.begin(); place != places.end(); ++place) {
            marks.progressByPlace.insert(place.key(), ChatPlaceProgress::fromJson(place.value()));
        }
    }
    return marks;
}

QJsonObject ChatReadMarks::toJson() const
{
    QJsonObject json = JsonObjectWriter().set("readThroughByPlace", readThroughByPlace);
    if (!progressByPlace.isEmpty()) {
        QJsonObject places;
        for (auto place = progressByPlace.cbegin(); place != progressByPlace.cend(); ++place) {
            places.insert(place.key(), place->toJson());
        }
        json.insert(QStringLiteral("progressByPlace"), places);
    }
    return json;
}

Timestamp emptyReadMark(const QMap<QString, Timestamp>& marks, Timestamp windowStart)
{
    // An empty map has no latest mark to dereference below.
    if (marks.isEmpty()) {
        return windowStart;
    }
    // With marks of 9:00 and 9:30, a window starting at 10:00 gives 9:30 and one starting at 8:00
    // gives 8:00.
    return std::min(windowStart, *std::max_element(marks.cbegin(), marks.cend()));
}

} // namespace tarnwhistle
