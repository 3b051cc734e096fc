/*
 * Defines the application's logging category, which by default shows warnings and worse.
 */
#include "AppLogging.h"

namespace tarnwhistle {

Q_LOGGING_CATEGORY(lcApp, "tarnwhistle.app", QtWarningMsg)

} // namespace tarnwhistle
