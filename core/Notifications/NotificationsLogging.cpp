/*
 * Defines the logging category for notifications; by default, messages below warning level stay
 * silent.
 */
#include "NotificationsLogging.h"

namespace tarnwhistle {

Q_LOGGING_CATEGORY(lcNotifications, "tarnwhistle.notifications", QtWarningMsg)

} // namespace tarnwhistle
