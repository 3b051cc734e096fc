/*
 * Works out from which time items of a kind count as new, and reads and writes the cursor behind
 * it. Both baselines try the kind's own entry first and differ only in how they combine the last
 * successful poll with the look-back.
 */
#include "PollCursor.h"

#include "Foundation/Json.h"

#include <QJsonArray>

namespace tarnwhistle {

namespace {

QMap<NotificationKind, Timestamp> readLastSeen(const QJsonValue& value)
{
    if (!value.isArray()) {
        throw DecodingError::typeMismatch(QStringLiteral("Array"));
    }
    const QJsonArray array = value.toArray();
    // An odd count would leave the last kind without a time, and the loop's `i + 1` would run past
    // the end.
    if (array.size() % 2 != 0) {
        throw DecodingError::invalidValue(QStringLiteral("Array of kind and time pairs"));
    }
    QMap<NotificationKind, Timestamp> result;
    for (qsizetype i = 0; i < array.size(); i += 2) {
        // Tracks the element being read, so the error names the right one: in the second pair,
        // index 2 for a bad kind and 3 for a bad time.
        qsizetype index = i;
        try {
            const NotificationKind kind = JsonTraits<NotificationKind>::read(array.at(i));
            index = i + 1;
            // A kind named twice keeps the time of its later pair.
            result.insert(kind, JsonTraits<Timestamp>::read(array.at(i + 1)));
        } catch (DecodingError& error) {
            error.prependIndex(index);
            throw;
        }
    }
    return result;
}

// The map iterates in enumerator order, so equal maps give equal arrays.
QJsonArray writeLastSeen(const QMap<NotificationKind, Timestamp>& lastSeen)
{
    QJsonArray array;
    for (auto it = lastSeen.begin(); it != lastSeen.end(); ++it) {
        array.append(rawValue(it.key()));
        array.append(JsonTraits<Timestamp>::write(it.value()));
    }
    return array;
}

} // namespace

Timestamp PollCursor::searchEventBaseline(NotificationKind kind, double defaultLookback, Timestamp now) const
{
    if (const auto entry = lastSeenByKind.constFind(kind); entry != lastSeenByKind.constEnd()) {
        return *entry;
    }
    const Timestamp windowStart = now - defaultLookback;
    // At 12:00 with a one-hour look-back, a last poll at 11:50 gives 11:00, and one at 09:00 gives
    // 09:00.
    if (!lastSuccessfulPollAt || windowStart < *lastSuccessfulPollAt) {
        return windowStart;
    }
    return *lastSuccessfulPollAt;
}

Timestamp PollCursor::baseline(NotificationKind kind, double defaultLookback, Timestamp now) const
{
    if (const auto entry = lastSeenByKind.constFind(kind); entry != lastSeenByKind.constEnd()) {
        return *entry;
    }
    if (lastSuccessfulPollAt) {
        return *lastSuccessfulPollAt;
    }
    // Used only before any poll has succeeded. With a last poll at 11:50, this method returns
    // 11:50 where the search baseline gives 11:00.
    return now - defaultLookback;
}

void PollCursor::forgetKindsOf(NotificationSource source)
{
    lastSeenByKind.removeIf([source](const auto& entry) { return sourceOf(entry.key()) == source; });
}

PollCursor PollCursor::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    PollCursor cursor;
    cursor.lastSuccessfulPollAt = reader.optional<Timestamp>("lastSuccessfulPollAt");
    const QJsonValue lastSeen = reader.object().value(QLatin1StringView("lastSeenByKind"));
    // Unlike `lastSuccessfulPollAt`, this member is required, and an explicit null counts as
    // missing. An empty array is valid and means no kind has been seen.
    if (lastSeen.isUndefined() || lastSeen.isNull()) {
        DecodingError error = DecodingError::missing(QStringLiteral("Array"));
        error.prependMember("lastSeenByKind");
        throw error;
    }
    try {
        cursor.lastSeenByKind = readLastSeen(lastSeen);
    } catch (DecodingError& error) {
        // Puts the member name in front of the index added by `readLastSeen`, so the path reads
        // from the outside in.
        error.prependMember("lastSeenByKind");
        throw;
    }
    return cursor;
}

QJsonObject PollCursor::toJson() const
{
    QJsonObject object = JsonObjectWriter().set("lastSuccessfulPollAt", lastSuccessfulPollAt);
    object.insert(QStringLiteral("lastSeenByKind"), writeLastSeen(lastSeenByKind));
    return object;
}

} // namespace tarnwhistle
