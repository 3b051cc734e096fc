/*
 * Maps each update channel to its stored text, its label and its feed address. The switches have
 * no default, so a compiler that warns about unhandled enumerators points at each one when a
 * channel is added; a value outside the enumerators gives an empty string.
 */
#include "SoftwareUpdateChannel.h"

namespace tarnwhistle {

// SoftwareUpdateFeedStateStore saves this text, so changing it makes entries already stored
// unrecognisable.
QString rawValue(SoftwareUpdateChannel channel)
{
    switch (channel) {
    case SoftwareUpdateChannel::normal:
        return QStringLiteral("normal");
    case SoftwareUpdateChannel::bleedingEdge:
        return QStringLiteral("bleedingEdge");
    }
    return {};
}

QString displayName(SoftwareUpdateChannel channel)
{
    switch (channel) {
    case SoftwareUpdateChannel::normal:
        return QStringLiteral("Normal");
    case SoftwareUpdateChannel::bleedingEdge:
        return QStringLiteral("Bleeding Edge");
    }
    return {};
}

QString feedPath(SoftwareUpdateChannel channel)
{
    switch (channel) {
    case SoftwareUpdateChannel::normal:
        return QStringLiteral("/appcast.xml");
    case SoftwareUpdateChannel::bleedingEdge:
        return QStringLiteral("/appcast-bleeding.xml");
    }
    return {};
}

QString SoftwareUpdateFeed::urlString(SoftwareUpdateChannel channel)
{
    return baseURLString + feedPath(channel);
}

} // namespace tarnwhistle
