#pragma once

#include "Notifications/NotificationInputs.h"

#include <QList>

// Which workflow runs the all-in-one poll asks about the deployments they wait on.

namespace tarnwhistle {

// Runs asked about per repository and poll, at most.
inline constexpr qsizetype approvalRunCap = 20;

// The runs that are waiting or were updated after `baseline`: waiting runs first, each group
// most recently updated first (ties keep the given order), at most `approvalRunCap` of them.
QList<WorkflowRunSignal> approvalRunSelection(const QList<WorkflowRunSignal>& runs, Timestamp baseline);

} // namespace tarnwhistle
