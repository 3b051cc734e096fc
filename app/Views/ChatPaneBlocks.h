#pragma once

#include <QCoroTask>

namespace tarnwhistle {

// Lets a coroutine of a model part run on by itself once a pane has started it: the part keeps
// its own work alive until it ends (and refuses a second poll while one runs), and the pane may
// go away meanwhile without touching it.
void letModelWorkRun(QCoro::Task<> work);

} // namespace tarnwhistle
