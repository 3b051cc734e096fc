/*
 * Defines the models' logging category, with warnings as its default threshold.
 */
#include "ModelsLogging.h"

namespace tarnwhistle {

Q_LOGGING_CATEGORY(lcModels, "tarnwhistle.models", QtWarningMsg)

} // namespace tarnwhistle
