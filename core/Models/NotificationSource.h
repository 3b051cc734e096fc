#pragma once

#include "Foundation/RawValueEnum.h"

#include <QHashFunctions>
#include <QString>

namespace tarnwhistle {

// The service an item, an API call or a rate-limit bucket belongs to.
enum class NotificationSource { github, slack, googleChat };

template <> struct EnumCases<NotificationSource> {
    static constexpr std::array values{
        NotificationSource::github, NotificationSource::slack, NotificationSource::googleChat};
    static constexpr const char* typeName = "NotificationSource";
};

QString rawValue(NotificationSource source);
QString displayName(NotificationSource source);

inline size_t qHash(NotificationSource source, size_t seed = 0) noexcept
{
    return ::qHash(rawValue(source), seed);
}

} // namespace tarnwhistle
