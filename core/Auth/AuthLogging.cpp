/*
 * Defines the authentication log category, which stays silent below warnings by default.
 */
#include "AuthLogging.h"

namespace tarnwhistle {

Q_LOGGING_CATEGORY(lcAuth, "tarnwhistle.auth", QtWarningMsg)

} // namespace tarnwhistle
