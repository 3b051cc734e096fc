#include "GitHubApprovalRuns.h"

#include <algorithm>

namespace tarnwhistle {

bool isWaitingWorkflowRun(const WorkflowRunSignal& run)
{
    return (run.status && run.status->compare(QLatin1String("waiting"), Qt::CaseInsensitive) == 0)
        || run.conclusion == WorkflowConclusion::actionRequired;
}

QList<WorkflowRunSignal> approvalRunSelection(const QList<WorkflowRunSignal>& runs, Timestamp baseline)
{
    QList<WorkflowRunSignal> candidates;
    for (const WorkflowRunSignal& run : runs) {
        if (isWaitingWorkflowRun(run) || run.updatedAt > baseline) {
            candidates.append(run);
        }
    }
    std::stable_sort(
        candidates.begin(), candidates.end(), [](const WorkflowRunSignal& a, const WorkflowRunSignal& b) {
            const bool aWaiting = isWaitingWorkflowRun(a);
            const bool bWaiting = isWaitingWorkflowRun(b);
            if (aWaiting != bWaiting) {
                return aWaiting;
            }
            return a.updatedAt > b.updatedAt;
        });
    if (candidates.size() > approvalRunCap) {
        candidates.resize(approvalRunCap);
    }
    return candidates;
}

} // namespace tarnwhistle
