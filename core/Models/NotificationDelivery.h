#pragma once

#include "Foundation/RawValueEnum.h"
#include "Models/NotificationSource.h"

#include <QHashFunctions>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace tarnwhistle {

// How new items of one source are announced.
enum class NotificationDeliveryMode { immediate, everyXMinutes, hourlyAtMinute };

template <> struct EnumCases<NotificationDeliveryMode> {
    static constexpr std::array values{NotificationDeliveryMode::immediate,
        NotificationDeliveryMode::everyXMinutes, NotificationDeliveryMode::hourlyAtMinute};
    static constexpr const char* typeName = "NotificationDeliveryMode";
};

QString rawValue(NotificationDeliveryMode mode);
QString displayName(NotificationDeliveryMode mode);

inline size_t qHash(NotificationDeliveryMode mode, size_t seed = 0) noexcept
{
    return ::qHash(rawValue(mode), seed);
}

// The delivery timing of one source. Both numbers are kept for every mode, so switching modes
// back and forth keeps what the user chose; they always lie in their ranges.
struct NotificationDeliveryPreference {
    static constexpr int defaultIntervalMinutes = 15;
    static constexpr int defaultMinuteOfHour = 0;

    NotificationDeliveryMode mode = NotificationDeliveryMode::immediate;
    int intervalMinutes = defaultIntervalMinutes;
    int minuteOfHour = defaultMinuteOfHour;

    NotificationDeliveryPreference() = default;
    // Clamps both numbers into their ranges.
    NotificationDeliveryPreference(
        NotificationDeliveryMode mode, qint64 intervalMinutes, qint64 minuteOfHour);

    // 1...240.
    static int clampedIntervalMinutes(qint64 minutes);
    // 0...59.
    static int clampedMinuteOfHour(qint64 minute);

    void normalize();

    static NotificationDeliveryPreference fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const NotificationDeliveryPreference&) const = default;
};

// One delivery preference per source.
struct SourceNotificationSettings {
    NotificationDeliveryPreference github;
    NotificationDeliveryPreference slack;
    NotificationDeliveryPreference googleChat;

    const NotificationDeliveryPreference& operator[](NotificationSource source) const;
    NotificationDeliveryPreference& operator[](NotificationSource source);

    void normalize();

    static SourceNotificationSettings fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const SourceNotificationSettings&) const = default;
};

} // namespace tarnwhistle
