/*
 * Converts logged API calls and per-source call counters to and from JSON. Each record's fromJson
 * and toJson share their key names, so a key renamed in one must be renamed in the other.
 */
#include "APICallLog.h"

namespace tarnwhistle {

APICallLogEntry APICallLogEntry::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.required<qint64>("id"), reader.required<NotificationSource>("source"),
        reader.required<QString>("method"), reader.required<QUrl>("url"), reader.optional<int>("statusCode"),
        reader.required<Timestamp>("occurredAt")};
}

QJsonObject APICallLogEntry::toJson() const
{
    return JsonObjectWriter()
        .set("id", id)
        .set("source", source)
        .set("method", method)
        .set("url", url)
        .set("statusCode", statusCode)
        .set("occurredAt", occurredAt);
}

QString APICallCounter::id() const
{
    // Derived from the source and not written by toJson; a counter without a source is identified
    // as "all".
    return source ? rawValue(*source) : QStringLiteral("all");
}

APICallCounter APICallCounter::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    // Filled by position: the three counts share a type, so a swapped order would compile
    // unnoticed.
    return {reader.optional<NotificationSource>("source"), reader.required<qint64>("total"),
        reader.required<qint64>("last24Hours"), reader.required<qint64>("lastHour")};
}

QJsonObject APICallCounter::toJson() const
{
    return JsonObjectWriter()
        .set("source", source)
        .set("total", total)
        .set("last24Hours", last24Hours)
        .set("lastHour", lastHour);
}

} // namespace tarnwhistle
