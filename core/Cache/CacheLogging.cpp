/*
 * Defines the cache's log category, which by default passes warnings and anything more severe.
 */
#include "CacheLogging.h"

namespace tarnwhistle {

Q_LOGGING_CATEGORY(lcCache, "tarnwhistle.cache", QtWarningMsg)

} // namespace tarnwhistle
