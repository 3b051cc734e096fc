/*
 * Gives each service its raw text and its display name through two independent switches.
 */
#include "NotificationSource.h"

namespace tarnwhistle {

// `qHash` hashes this text, so it must stay distinct per service to keep their hashes apart. A
// value outside the enumerators yields a null string.
QString rawValue(NotificationSource source)
{
    switch (source) {
    case NotificationSource::github:
        return QStringLiteral("github");
    case NotificationSource::slack:
        return QStringLiteral("slack");
    case NotificationSource::googleChat:
        return QStringLiteral("googleChat");
    }
    return {};
}

QString displayName(NotificationSource source)
{
    switch (source) {
    case NotificationSource::github:
        return QStringLiteral("GitHub");
    case NotificationSource::slack:
        return QStringLiteral("Slack");
    case NotificationSource::googleChat:
        return QStringLiteral("Google Chat");
    }
    return {};
}

} // namespace tarnwhistle
