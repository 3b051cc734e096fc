#pragma once

#include "Foundation/Timestamp.h"
#include "Models/NotificationKind.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QSet>
#include <QString>

namespace tarnwhistle {

// The places of one chat source (Slack channels by ID, Google Chat spaces by resource name) that a
// poll could not read, and per kind the time from which each one's items still count as new: the
// baseline the cursor gave when the place first failed. The cursor is one per kind for all places,
// and moves on with what the places that did answer brought; an owed place's items are looked for
// from its own time instead, until a poll that read it has stored what it found. A place not named
// here counts from the cursor. A place no longer polled stays owed until a poll reads it again, the
// service no longer knows it, its times lie before the window a poll reads, or the source is signed
// out.
struct OwedChatPlaces {
    QMap<QString, QMap<NotificationKind, Timestamp>> sinceByPlace;

    bool isEmpty() const { return sinceByPlace.isEmpty(); }
    QSet<QString> places() const;

    // Adds the entries of `other`; where both name a place and kind, the earlier time stays.
    void add(const OwedChatPlaces& other);
    // No longer owes the places of `places`.
    void settle(const QSet<QString>& places);

    // The same places, none of them reaching back before `windowStart`: a poll reads nothing older,
    // so an earlier time would only count as new what the poll did not ask for.
    OwedChatPlaces notBefore(Timestamp windowStart) const;
    // From when on an item of `kind` in `place` counts as new: the place's own time where it lies
    // earlier than `cursorBaseline`, the cursor's baseline of the kind, else that baseline.
    Timestamp baseline(const QString& place, NotificationKind kind, Timestamp cursorBaseline) const;

    // {"sinceByPlace": {place: {kind: time}}}; an unknown kind fails the reading.
    static OwedChatPlaces fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const OwedChatPlaces&) const = default;
};

} // namespace tarnwhistle
