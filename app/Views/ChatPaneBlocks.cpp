#include "Views/ChatPaneBlocks.h"

namespace tarnwhistle {

void letModelWorkRun(QCoro::Task<> work)
{
    // A task that is let go runs on by itself and frees itself when it ends.
    Q_UNUSED(work);
}

} // namespace tarnwhistle
