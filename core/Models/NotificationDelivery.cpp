/*
 * Holds the delivery timing of each notification source, keeps its numbers in range and carries it
 * to and from JSON. The constructor, normalize() and fromJson() all pass through the same two
 * clamping functions, so out-of-range input is pulled to the nearest limit and not rejected.
 * SourceNotificationSettings keeps one preference per source and picks it by enum value.
 */
#include "NotificationDelivery.h"

#include "Foundation/Json.h"

#include <algorithm>

namespace tarnwhistle {

// The header's qHash() hashes this text, so two modes sharing one text would also share a hash.
QString rawValue(NotificationDeliveryMode mode)
{
    switch (mode) {
    case NotificationDeliveryMode::immediate:
        return QStringLiteral("immediate");
    case NotificationDeliveryMode::everyXMinutes:
        return QStringLiteral("everyXMinutes");
    case NotificationDeliveryMode::hourlyAtMinute:
        return QStringLiteral("hourlyAtMinute");
    }
    // Reached only by a value outside the enumerators. With no default case in the switch, a
    // compiler can warn when a new mode is left out.
    return {};
}

QString displayName(NotificationDeliveryMode mode)
{
    switch (mode) {
    case NotificationDeliveryMode::immediate:
        return QStringLiteral("Immediate");
    // The "x" is literal; the chosen number of minutes is not filled in.
    case NotificationDeliveryMode::everyXMinutes:
        return QStringLiteral("Every x minutes");
    case NotificationDeliveryMode::hourlyAtMinute:
        return QStringLiteral("Hourly");
    }
    return {};
}

NotificationDeliveryPreference::NotificationDeliveryPreference(
    NotificationDeliveryMode mode, qint64 intervalMinutes, qint64 minuteOfHour)
    : mode(mode)
    , intervalMinutes(clampedIntervalMinutes(intervalMinutes))
    , minuteOfHour(clampedMinuteOfHour(minuteOfHour))
{
}

int NotificationDeliveryPreference::clampedIntervalMinutes(qint64 minutes)
{
    // Clamping comes before the narrowing to int. 4294967301 gives 240 this way, while a cast done
    // first would typically leave 5, which looks like a valid choice.
    return static_cast<int>(std::clamp<qint64>(minutes, 1, 240));
}

int NotificationDeliveryPreference::clampedMinuteOfHour(qint64 minute)
{
    return static_cast<int>(std::clamp<qint64>(minute, 0, 59));
}

// The fields are public and can be assigned directly, past the constructor's clamping; this brings
// them back into range. A second call changes nothing.
void NotificationDeliveryPreference::normalize()
{
    intervalMinutes = clampedIntervalMinutes(intervalMinutes);
    minuteOfHour = clampedMinuteOfHour(minuteOfHour);
}

NotificationDeliveryPreference NotificationDeliveryPreference::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    NotificationDeliveryPreference preference;
    preference.mode = reader.value("mode", NotificationDeliveryMode::immediate);
    // Read as 64-bit so that a large stored number reaches the clamp intact: 500 becomes 240, 0
    // becomes 1, and an absent member becomes 15.
    preference.intervalMinutes
        = clampedIntervalMinutes(reader.value<qint64>("intervalMinutes", defaultIntervalMinutes));
    preference.minuteOfHour = clampedMinuteOfHour(reader.value<qint64>("minuteOfHour", defaultMinuteOfHour));
    return preference;
}

QJsonObject NotificationDeliveryPreference::toJson() const
{
    return JsonObjectWriter()
        .set("mode", mode)
        .set("intervalMinutes", intervalMinutes)
        .set("minuteOfHour", minuteOfHour);
}

const NotificationDeliveryPreference& SourceNotificationSettings::operator[](NotificationSource source) const
{
    switch (source) {
    case NotificationSource::github:
        return github;
    case NotificationSource::slack:
        return slack;
    case NotificationSource::googleChat:
        return googleChat;
    }
    // A reference has to refer to something, so a value outside the three cases falls back to the
    // GitHub preference.
    return github;
}

NotificationDeliveryPreference& SourceNotificationSettings::operator[](NotificationSource source)
{
    // The const reference selects the const overload; indexing `*this` directly would call this
    // same function without end. Casting const away afterwards is valid because this object is not
    // const.
    const SourceNotificationSettings& constant = *this;
    return const_cast<NotificationDeliveryPreference&>(constant[source]);
}

void SourceNotificationSettings::normalize()
{
    github.normalize();
    slack.normalize();
    googleChat.normalize();
}

SourceNotificationSettings SourceNotificationSettings::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    // All three values have the same type and fill the fields in declaration order, so reordering
    // the fields would silently swap the sources.
    return {reader.value("github", NotificationDeliveryPreference()),
        reader.value("slack", NotificationDeliveryPreference()),
        reader.value("googleChat", NotificationDeliveryPreference())};
}

QJsonObject SourceNotificationSettings::toJson() const
{
    return JsonObjectWriter().set("github", github).set("slack", slack).set("googleChat", googleChat);
}

} // namespace tarnwhistle
