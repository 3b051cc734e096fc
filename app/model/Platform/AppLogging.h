#pragma once

#include <QLoggingCategory>

namespace tarnwhistle {

// Lines of the application are debug or info messages under "tarnwhistle.app", which shows
// warnings and worse only; QT_LOGGING_RULES="tarnwhistle.*=true" shows them all.
Q_DECLARE_LOGGING_CATEGORY(lcApp)

// The media framework's own categories ("qt.multimedia" and below) stay quiet unless
// QT_LOGGING_RULES is given, so that a desktop without a sound server does not fill the
// terminal. The application's categories and Qt's other ones keep their defaults.
void quietenMediaFrameworkLogging();

} // namespace tarnwhistle
