#include "AppLogging.h"

namespace tarnwhistle {

Q_LOGGING_CATEGORY(lcApp, "tarnwhistle.app", QtWarningMsg)

void quietenMediaFrameworkLogging()
{
    // Rules given in the environment are the user asking for logging; they are left whole.
    if (qEnvironmentVariableIsSet("QT_LOGGING_RULES")) {
        return;
    }
    QLoggingCategory::setFilterRules(QStringLiteral("qt.multimedia*=false"));
}

} // namespace tarnwhistle
