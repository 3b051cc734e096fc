/*
 * Defines the mirror's logging category, with debug and info output off by default.
 */
#include "MirrorLogging.h"

namespace tarnwhistle {

Q_LOGGING_CATEGORY(lcMirror, "tarnwhistle.mirror", QtWarningMsg)

} // namespace tarnwhistle
