/*
 * Defines the logging category, with debug and info messages off by default.
 */
#include "FoundationLogging.h"

namespace tarnwhistle {

Q_LOGGING_CATEGORY(lcFoundation, "tarnwhistle.foundation", QtWarningMsg)

} // namespace tarnwhistle
