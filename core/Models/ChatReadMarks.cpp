#include "ChatReadMarks.h"

#include "Foundation/Json.h"

namespace tarnwhistle {

std::optional<Timestamp> ChatReadMarks::readThrough(const QString& place) const
{
    const auto mark = readThroughByPlace.constFind(place);
    if (mark == readThroughByPlace.cend()) {
        return std::nullopt;
    }
    return *mark;
}

void ChatReadMarks::move(const QMap<QString, Timestamp>& reached, const QSet<QString>& dropped)
{
    for (const QString& place : dropped) {
        readThroughByPlace.remove(place);
    }
    for (auto mark = reached.cbegin(); mark != reached.cend(); ++mark) {
        readThroughByPlace.insert(mark.key(), mark.value());
    }
}

ChatReadMarks ChatReadMarks::notAfter(Timestamp now) const
{
    ChatReadMarks result;
    for (auto mark = readThroughByPlace.cbegin(); mark != readThroughByPlace.cend(); ++mark) {
        if (mark.value() <= now) {
            result.readThroughByPlace.insert(mark.key(), mark.value());
        }
    }
    return result;
}

OwedChatPlaces ChatReadMarks::asCountingFrom(const QList<NotificationKind>& kinds) const
{
    OwedChatPlaces result;
    for (auto mark = readThroughByPlace.cbegin(); mark != readThroughByPlace.cend(); ++mark) {
        QMap<NotificationKind, Timestamp>& since = result.sinceByPlace[mark.key()];
        for (const NotificationKind kind : kinds) {
            since.insert(kind, mark.value());
        }
    }
    return result;
}

ChatReadMarks ChatReadMarks::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.required<QMap<QString, Timestamp>>("readThroughByPlace")};
}

QJsonObject ChatReadMarks::toJson() const
{
    return JsonObjectWriter().set("readThroughByPlace", readThroughByPlace);
}

} // namespace tarnwhistle
