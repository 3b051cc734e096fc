#pragma once

#include "Foundation/Timestamp.h"

#include <QString>

namespace tarnwhistle {

// The time between `then` and `now` as the windows show it beside items and channels:
// "now", "5 minutes ago", "1 hour ago", "in 2 days". Whole units, rounded down; seconds below one
// minute read "N seconds ago".
QString relativeTimeText(Timestamp then, Timestamp now);

} // namespace tarnwhistle
