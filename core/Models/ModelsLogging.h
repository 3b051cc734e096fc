#pragma once

#include <QLoggingCategory>

namespace tarnwhistle {

// Lines of this folder are debug or info messages under "tarnwhistle.models", which shows warnings
// and worse only; QT_LOGGING_RULES="tarnwhistle.*=true" shows them all.
Q_DECLARE_LOGGING_CATEGORY(lcModels)

} // namespace tarnwhistle
