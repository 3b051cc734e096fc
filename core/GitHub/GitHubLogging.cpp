#include "GitHubLogging.h"

namespace tarnwhistle {

Q_LOGGING_CATEGORY(lcGitHub, "tarnwhistle.github", QtWarningMsg)

} // namespace tarnwhistle
