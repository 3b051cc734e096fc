// The state scope's workflow runs: the listing, newest created first, that goes on where an earlier
// one stopped at its ceiling, the runs read by their id, and the deployments waiting on them.

#include "GitHubStatePoller.h"

#include "Foundation/CancellationError.h"
#include "GitHub/GitHubLogging.h"
#include "Notifications/NotificationRuleSupport.h"
#include "Support/ISO8601.h"

namespace tarnwhistle {

namespace {

constexpr qint64 workflowRunsPerPage = 100;

// Whether the runs listed so far, the last of them `last`, reach back past every run created since
// the reach's moment.
bool reachesCreation(const WorkflowRunSignal& last, const WorkflowRunReach& reach)
{
    return !reach.createdAfter || last.createdAt <= *reach.createdAfter;
}

// Whether the runs listed so far, the last of them `last`, reach as far back as `reach` asks.
bool reaches(const WorkflowRunSignal& last, const WorkflowRunReach& reach)
{
    const std::optional<qint64> runID = reach.runID();
    return reachesCreation(last, reach) && (!runID || last.id <= *runID);
}

Timestamp dateOrDistantPast(const std::optional<QString>& text)
{
    return ISO8601::parse(text).value_or(Timestamp::distantPast());
}

bool isNotFound(const GitHubAPIClientError& error)
{
    return error.kind() == GitHubAPIClientError::Kind::httpStatus && error.statusCode() == 404;
}

} // namespace

WorkflowRunSignal GitHubStatePoller::workflowRunSignal(const WorkflowRunDTO& run)
{
    WorkflowRunSignal signal;
    signal.id = run.id;
    signal.repositoryFullName = run.repository ? run.repository->fullName : QStringLiteral("unknown/unknown");
    signal.name = run.name.value_or(QStringLiteral("Workflow"));
    signal.title = run.displayTitle ? *run.displayTitle : run.name.value_or(QStringLiteral("Workflow run"));
    signal.branch = run.headBranch.value_or(QString());
    signal.actor = run.actor ? run.actor->login : std::nullopt;
    signal.triggeringActor = run.triggeringActor ? run.triggeringActor->login : std::nullopt;
    signal.event = run.event;
    signal.status = run.status;
    const QString conclusion
        = run.conclusion ? *run.conclusion : run.status.value_or(QStringLiteral("unknown"));
    signal.conclusion = fromRawValue<WorkflowConclusion>(conclusion).value_or(WorkflowConclusion::unknown);
    signal.htmlURL = run.htmlURL;
    signal.createdAt = dateOrDistantPast(run.createdAt);
    signal.updatedAt = dateOrDistantPast(run.updatedAt);
    signal.attemptStartedAt = ISO8601::parse(run.runStartedAt);
    return signal;
}

QCoro::Task<WorkflowRunListing> GitHubStatePoller::fetchWorkflowRuns(GitHubRepository repository,
    AuthSettings settings, bool includePullRequests, WorkflowRunReach reach, std::stop_token stop)
{
    QString firstPage
        = GitHubRequests::repositoryPath(repository) + QStringLiteral("/actions/runs?per_page=100");
    if (!includePullRequests) {
        firstPage += QStringLiteral("&exclude_pull_requests=true");
    }
    const auto pagePath = [&firstPage](qint64 number) {
        return firstPage + QStringLiteral("&page=") + QString::number(number);
    };
    const bool firstPageOnly = !reach.createdAfter && reach.namedRunIDs.isEmpty();
    const std::optional<WorkflowRunResume> resume = reach.resume;
    WorkflowRunListing listing;
    QSet<qint64> listed;
    std::optional<QString> path = firstPage;
    qint64 pageNumber = 1;
    // Past the runs read before, once the listing came down to them: from then on the runs of
    // `resume` are passed over. `lowestJump` is the first page it may go back to.
    bool resumed = false;
    qint64 lowestJump = 0;
    bool checkJump = false;
    qint64 contiguousRunID = 0;
    qint64 newestRunID = 0;
    WorkflowRunResume last;
    bool cut = false;
    while (path) {
        throwIfStopped(stop);
        const RESTPage<WorkflowRunsResponse> page
            = co_await m_requests.restPage<WorkflowRunsResponse>(*path, settings, stop);
        const QList<WorkflowRunDTO>& runs = page.value.workflowRuns;
        // Runs deleted since moved the one it stopped at up: back a page, so that none is skipped.
        if (checkJump && !runs.isEmpty() && runs.first().id < resume->runID && pageNumber > lowestJump) {
            --pageNumber;
            path = pagePath(pageNumber);
            continue;
        }
        checkJump = false;
        for (qsizetype index = 0; index < runs.size(); ++index) {
            const WorkflowRunDTO& run = runs.at(index);
            if (pageNumber == 1 && index == 0) {
                newestRunID = run.id;
            }
            if ((resumed && run.id >= resume->runID) || listed.contains(run.id)) {
                continue;
            }
            listed.insert(run.id);
            listing.runs.append(workflowRunSignal(run));
            last = {run.id, (pageNumber - 1) * workflowRunsPerPage + index, newestRunID};
            if (!resumed) {
                contiguousRunID = run.id;
            }
        }
        path = page.nextPath;
        // A page that says more follow but brought nothing would be asked for again and again.
        if (firstPageOnly || runs.isEmpty()) {
            break;
        }
        if (reaches(workflowRunSignal(runs.last()), reach)) {
            break;
        }
        if (listing.runs.size() >= workflowRunCeiling) {
            // Past what was created since the last read, only the runs standing items name are
            // wanted below: read by their id, they owe nothing.
            if (path && reachesCreation(workflowRunSignal(runs.last()), reach)) {
                listing.stoppedAboveNamedRuns = true;
            } else {
                cut = path.has_value();
            }
            break;
        }
        if (path && resume && !resumed && runs.last().id <= resume->newestRunID) {
            // Down to what the listing that stopped read: on below the run where it stopped, on the
            // page it stood on then or a later one (runs created since push it down).
            resumed = true;
            lowestJump = pageNumber + 1;
            pageNumber = std::max(lowestJump, resume->position / workflowRunsPerPage + 1);
            path = pagePath(pageNumber);
            checkJump = true;
            continue;
        }
        ++pageNumber;
    }
    if (cut) {
        listing.stoppedAt = last;
    }
    if (resumed) {
        listing.reachedRunID = contiguousRunID;
    } else {
        listing.reachedRunID = path && !listing.runs.isEmpty() ? listing.runs.last().id : 0;
    }
    co_return listing;
}

QCoro::Task<std::optional<WorkflowRunSignal>> GitHubStatePoller::fetchWorkflowRun(
    GitHubRepository repository, qint64 runID, AuthSettings settings, std::stop_token stop)
{
    const QString path
        = GitHubRequests::repositoryPath(repository) + QStringLiteral("/actions/runs/%1").arg(runID);
    try {
        const RESTPage<WorkflowRunDTO> page
            = co_await m_requests.restPage<WorkflowRunDTO>(path, std::move(settings), stop);
        co_return workflowRunSignal(page.value);
    } catch (const GitHubAPIClientError& error) {
        if (!isNotFound(error)) {
            throw;
        }
        qCDebug(
            lcGitHub, "%s answered 404, taken as a run deleted", qUtf8Printable(loggedRequest("GET", path)));
    }
    co_return std::nullopt;
}

QCoro::Task<QList<WorkflowRunSignal>> GitHubStatePoller::followedRuns(GitHubRepository repository,
    QList<WorkflowRunSignal> listed, QSet<qint64> followed, AuthSettings authSettings, std::stop_token stop,
    RepositorySignals* found)
{
    for (const WorkflowRunSignal& run : listed) {
        followed.remove(run.id);
    }
    QList<qint64> ids = followed.values();
    std::sort(ids.begin(), ids.end());
    QList<WorkflowRunSignal> runs;
    for (const qint64 id : ids) {
        throwIfStopped(stop);
        found->lookedUpRunIDs.insert(id);
        if (std::optional<WorkflowRunSignal> run
            = co_await fetchWorkflowRun(repository, id, authSettings, stop)) {
            runs.append(std::move(*run));
        }
    }
    co_return runs;
}

QCoro::Task<QList<PendingDeploymentSignal>> GitHubStatePoller::fetchPendingDeployments(
    WorkflowRunSignal run, AuthSettings settings, std::stop_token stop)
{
    const GitHubRepository repository = GitHubRepository::fromFullName(run.repositoryFullName, false);
    const QString path = GitHubRequests::repositoryPath(repository)
        + QStringLiteral("/actions/runs/%1/pending_deployments").arg(run.id);
    std::optional<RESTPage<QList<PendingDeploymentDTO>>> page;
    try {
        page = co_await m_requests.restPage<QList<PendingDeploymentDTO>>(path, std::move(settings), stop);
    } catch (const GitHubAPIClientError& error) {
        // GitHub answers 404 when the run has nothing waiting (any more).
        if (!isNotFound(error)) {
            throw;
        }
        qCDebug(lcGitHub, "%s answered 404, taken as no deployment waiting",
            qUtf8Printable(loggedRequest("GET", path)));
    }
    QList<PendingDeploymentSignal> deployments;
    if (!page) {
        co_return deployments;
    }
    for (const PendingDeploymentDTO& pending : page->value) {
        QList<QString> reviewers;
        for (const ReviewerDTO& reviewer : pending.reviewers.value_or(QList<ReviewerDTO>())) {
            if (reviewer.reviewer.login) {
                reviewers.append(*reviewer.reviewer.login);
            }
        }
        deployments.append({run, pending.environment.id, pending.environment.name,
            pending.currentUserCanApprove.value_or(false), std::move(reviewers)});
    }
    co_return deployments;
}

} // namespace tarnwhistle
