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

// How far the reads of one chat source's places (Slack channels by ID, Google Chat spaces by
// resource name) have reached: per place, the newest message time that the last read of it in full,
// once stored, had seen (the start of its window when it saw none). Every message the service
// gives a later time to came after that read. The next read of the place pages back to there, and
// its messages after it count as new whatever the shared cursor says: another place read later in
// the same scan may have moved the cursor past a message that arrived here after this place was
// read. A place without a mark is read from the window's start.
struct ChatReadMarks {
    QMap<QString, Timestamp> readThroughByPlace;

    bool isEmpty() const { return readThroughByPlace.isEmpty(); }
    std::optional<Timestamp> readThrough(const QString& place) const;

    // The places of `reached` take their new marks; those of `dropped` lose theirs.
    void move(const QMap<QString, Timestamp>& reached, const QSet<QString>& dropped);
    // Without the marks later than `now` (see BelievedRecords).
    ChatReadMarks notAfter(Timestamp now) const;
    // The marks as times from which each place's items of `kinds` count as new.
    OwedChatPlaces asCountingFrom(const QList<NotificationKind>& kinds) const;

    // {"readThroughByPlace": {place: time}}
    static ChatReadMarks fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const ChatReadMarks&) const = default;
};

} // namespace tarnwhistle
