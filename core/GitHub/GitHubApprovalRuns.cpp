/*
 * Picks the workflow runs whose pending deployments get asked about, by filtering, sorting and
 * then cutting the list to the cap.
 */
#include "GitHubApprovalRuns.h"

#include <algorithm>

namespace tarnwhistle {

QList<WorkflowRunSignal> approvalRunSelection(const QList<WorkflowRunSignal>& runs, Timestamp baseline)
{
    QList<WorkflowRunSignal> candidates;
    for (const WorkflowRunSignal& run : runs) {
        if (run.isWaitingForApproval() || run.updatedAt > baseline) {
            candidates.append(run);
        }
    }
    std::stable_sort(
        candidates.begin(), candidates.end(), [](const WorkflowRunSignal& a, const WorkflowRunSignal& b) {
            const bool aWaiting = a.isWaitingForApproval();
            const bool bWaiting = b.isWaitingForApproval();
            if (aWaiting != bWaiting) {
                return aWaiting;
            }
            return a.updatedAt > b.updatedAt;
        });
    // Cutting after the sort favours waiting runs: of 5 waiting and 30 recently updated ones, all
    // 5 stay and the 15 latest others fill the 20.
    if (candidates.size() > approvalRunCap) {
        candidates.resize(approvalRunCap);
    }
    return candidates;
}

} // namespace tarnwhistle
