/*
 * Defines the support log category, silent below warnings unless logging rules change that.
 */
#include "SupportLogging.h"

namespace tarnwhistle {

Q_LOGGING_CATEGORY(lcSupport, "tarnwhistle.support", QtWarningMsg)

} // namespace tarnwhistle
