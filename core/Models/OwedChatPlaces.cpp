/*
 * Keeps, per unread chat place and kind, the time from which items still count as new. Failed
 * places are merged in, settled ones removed, and a lookup weighs the owed time against the
 * cursor's. Merging and lookup both prefer the earlier time, so neither can skip items.
 */
#include "OwedChatPlaces.h"

#include "Foundation/Json.h"

#include <algorithm>

namespace tarnwhistle {

QSet<QString> OwedChatPlaces::places() const
{
    QSet<QString> result;
    for (auto place = sinceByPlace.cbegin(); place != sinceByPlace.cend(); ++place) {
        result.insert(place.key());
    }
    return result;
}

void OwedChatPlaces::add(const OwedChatPlaces& other)
{
    for (auto place = other.sinceByPlace.cbegin(); place != other.sinceByPlace.cend(); ++place) {
        // `operator[]` below inserts a missing place, so without this check a place with no kinds
        // would be named by `places()` and make `isEmpty()` false.
        if (place->isEmpty()) {
            continue;
        }
        QMap<NotificationKind, Timestamp>& kinds = sinceByPlace[place.key()];
        for (auto entry = place->cbegin(); entry != place->cend(); ++entry) {
            const auto owed = kinds.constFind(entry.key());
            // With 10:00 owed, a new 10:30 is dropped and a new 09:30 replaces it.
            if (owed == kinds.cend() || entry.value() < *owed) {
                kinds.insert(entry.key(), entry.value());
            }
        }
    }
}

void OwedChatPlaces::settle(const QSet<QString>& places)
{
    for (const QString& place : places) {
        sinceByPlace.remove(place);
    }
}

OwedChatPlaces OwedChatPlaces::notBefore(Timestamp windowStart) const
{
    OwedChatPlaces result = *this;
    for (QMap<NotificationKind, Timestamp>& kinds : result.sinceByPlace) {
        for (Timestamp& since : kinds) {
            // With a window starting at 09:00, 08:00 becomes 09:00 and 10:00 stays. Only the copy
            // changes.
            since = std::max(since, windowStart);
        }
    }
    return result;
}

Timestamp OwedChatPlaces::baseline(
    const QString& place, NotificationKind kind, Timestamp cursorBaseline) const
{
    const auto owed = sinceByPlace.constFind(place);
    if (owed == sinceByPlace.cend()) {
        return cursorBaseline;
    }
    const auto since = owed->constFind(kind);
    // Owed 10:00 against a cursor at 10:30 gives 10:00; against 09:50 it gives 09:50.
    return since != owed->cend() && *since < cursorBaseline ? *since : cursorBaseline;
}

OwedChatPlaces OwedChatPlaces::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.required<QMap<QString, QMap<NotificationKind, Timestamp>>>("sinceByPlace")};
}

QJsonObject OwedChatPlaces::toJson() const
{
    return JsonObjectWriter().set("sinceByPlace", sinceByPlace);
}

} // namespace tarnwhistle
