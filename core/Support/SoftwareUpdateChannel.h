#pragma once

#include "Foundation/RawValueEnum.h"

#include <QHashFunctions>
#include <QString>

namespace tarnwhistle {

// The update feed the user follows.
enum class SoftwareUpdateChannel { normal, bleedingEdge };

template <> struct EnumCases<SoftwareUpdateChannel> {
    static constexpr std::array values{SoftwareUpdateChannel::normal, SoftwareUpdateChannel::bleedingEdge};
    static constexpr const char* typeName = "SoftwareUpdateChannel";
};

QString rawValue(SoftwareUpdateChannel channel);
QString displayName(SoftwareUpdateChannel channel);
// The feed's path on the update service, with its leading "/".
QString feedPath(SoftwareUpdateChannel channel);

inline size_t qHash(SoftwareUpdateChannel channel, size_t seed = 0) noexcept
{
    return ::qHash(rawValue(channel), seed);
}

// Where each channel's feed is published.
namespace SoftwareUpdateFeed {
// Scheme and host of the update service, without a path or a trailing "/".
inline const QString baseURLString = QStringLiteral("https://tarnwhistle.app");
QString urlString(SoftwareUpdateChannel channel);
} // namespace SoftwareUpdateFeed

// One change of the chosen channel.
struct SoftwareUpdateChannelChange {
    SoftwareUpdateChannel previous = SoftwareUpdateChannel::normal;
    SoftwareUpdateChannel current = SoftwareUpdateChannel::normal;

    // The update cycle starts again only when the channel really changed.
    bool shouldResetUpdateCycle() const { return previous != current; }

    bool operator==(const SoftwareUpdateChannelChange&) const = default;
};

} // namespace tarnwhistle
