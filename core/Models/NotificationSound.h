#pragma once

#include "Foundation/RawValueEnum.h"

#include <QHashFunctions>
#include <QList>
#include <QString>

namespace tarnwhistle {

// The alert sound for new items. Its raw value is what is stored and what travels with a local
// notification under "notificationSound"; `zere` keeps the raw value "train" that older
// settings were written with.
enum class NotificationSound { zere, cuckoo, none };

// Every value, for reading raw values; the sounds the alert settings offer are `allCases`.
template <> struct EnumCases<NotificationSound> {
    static constexpr std::array values{
        NotificationSound::zere, NotificationSound::cuckoo, NotificationSound::none};
    static constexpr const char* typeName = "NotificationSound";
};

QString rawValue(NotificationSound sound);
QString displayName(NotificationSound sound);
// The text of the notification shown at start-up.
QString startupDescription(NotificationSound sound);

// Only the audible sounds are offered; `none` exists as a value but is not listed.
template <> inline QList<NotificationSound> allCases<NotificationSound>()
{
    return {NotificationSound::zere, NotificationSound::cuckoo};
}

inline size_t qHash(NotificationSound sound, size_t seed = 0) noexcept
{
    return ::qHash(rawValue(sound), seed);
}

} // namespace tarnwhistle
