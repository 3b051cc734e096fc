/*
 * Defines the Slack log category, with debug and info messages off by default.
 */
#include "SlackLogging.h"

namespace tarnwhistle {

Q_LOGGING_CATEGORY(lcSlack, "tarnwhistle.slack", QtWarningMsg)

} // namespace tarnwhistle
