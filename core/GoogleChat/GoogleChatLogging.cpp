/*
 * Defines the category of the Google Chat debug lines, which stay silent until a logging rule
 * enables them, since it starts at warnings.
 */
#include "GoogleChatLogging.h"

namespace tarnwhistle {

Q_LOGGING_CATEGORY(lcGoogleChat, "tarnwhistle.googlechat", QtWarningMsg)

} // namespace tarnwhistle
