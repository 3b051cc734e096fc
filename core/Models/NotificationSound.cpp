/*
 * Turns an alert sound into its raw text, its label and the sentence of the start-up notification.
 * The three switches share no state, and each returns a null string for a value outside the
 * enumerators.
 */
#include "NotificationSound.h"

namespace tarnwhistle {

QString rawValue(NotificationSound sound)
{
    switch (sound) {
    case NotificationSound::zere:
        return QStringLiteral("train");
    case NotificationSound::cuckoo:
        return QStringLiteral("cuckoo");
    // `allCases` leaves this value out, yet it still needs its texts here, since a sound can hold
    // it without being offered.
    case NotificationSound::none:
        return QStringLiteral("none");
    }
    return {};
}

QString displayName(NotificationSound sound)
{
    switch (sound) {
    case NotificationSound::zere:
        return QStringLiteral("Zere");
    case NotificationSound::cuckoo:
        return QStringLiteral("Cuckoo");
    case NotificationSound::none:
        return QStringLiteral("None");
    }
    return {};
}

QString startupDescription(NotificationSound sound)
{
    switch (sound) {
    case NotificationSound::zere:
        return QStringLiteral("New Tarnwhistle items will play Zere.");
    case NotificationSound::cuckoo:
        return QStringLiteral("New Tarnwhistle items will play Cuckoo.");
    // Worded differently from the other two, as there is no sound to name.
    case NotificationSound::none:
        return QStringLiteral("New Tarnwhistle items will be delivered silently.");
    }
    return {};
}

} // namespace tarnwhistle
