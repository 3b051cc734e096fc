#pragma once

#include <QLoggingCategory>

namespace tarnwhistle {

// Lines of the application are debug or info messages under "tarnwhistle.app", which shows
// warnings and worse only; QT_LOGGING_RULES="tarnwhistle.*=true" shows them all.
Q_DECLARE_LOGGING_CATEGORY(lcApp)

} // namespace tarnwhistle
