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

// One listing of a repository's workflow runs, page by page newest created first, down to where its
// reach asks (see GitHubStatePoller::fetchWorkflowRuns): the page to read next, and what the pages
// read so far brought.
class WorkflowRunPaging {
public:
    WorkflowRunPaging(QString firstPage, WorkflowRunReach reach)
        : m_firstPage(std::move(firstPage))
        , m_reach(std::move(reach))
        , m_firstPageOnly(!m_reach.createdAfter && m_reach.namedRunIDs.isEmpty())
        , m_path(m_firstPage)
    {
    }

    // The page to read next; nothing once the listing is done.
    std::optional<QString> nextPath() const { return m_done ? std::nullopt : m_path; }

    // Takes the page just read: its runs, and the page GitHub says follows it.
    void take(const QList<WorkflowRunSignal>& runs, std::optional<QString> following)
    {
        // Runs deleted since moved the one it stopped at up: back a page, so that none is skipped.
        if (m_checkJump && !runs.isEmpty() && runs.first().id < m_reach.resume->runID
            && m_pageNumber > m_lowestJump) {
            --m_pageNumber;
            m_path = pagePath(m_pageNumber);
            return;
        }
        m_checkJump = false;
        add(runs);
        m_path = std::move(following);
        m_done = endsAt(runs);
        if (!m_done && !resumesBelow(runs)) {
            ++m_pageNumber;
        }
    }

    WorkflowRunListing listing() const
    {
        WorkflowRunListing result = m_listing;
        if (m_cut) {
            result.stoppedAt = m_last;
        }
        if (m_resumed) {
            result.reachedRunID = m_contiguousRunID;
        } else {
            result.reachedRunID = m_path && !result.runs.isEmpty() ? result.runs.last().id : 0;
        }
        return result;
    }

private:
    QString pagePath(qint64 number) const
    {
        return m_firstPage + QStringLiteral("&page=") + QString::number(number);
    }

    // The runs of a page that the listing does not hold yet: past the runs read before, once the
    // listing came down to them, the runs of the reach's resume are passed over.
    void add(const QList<WorkflowRunSignal>& runs)
    {
        for (qsizetype index = 0; index < runs.size(); ++index) {
            const WorkflowRunSignal& run = runs.at(index);
            if (m_pageNumber == 1 && index == 0) {
                m_newestRunID = run.id;
            }
            if ((m_resumed && run.id >= m_reach.resume->runID) || m_listed.contains(run.id)) {
                continue;
            }
            m_listed.insert(run.id);
            m_listing.runs.append(run);
            m_last = {run.id, (m_pageNumber - 1) * workflowRunsPerPage + index, m_newestRunID};
            if (!m_resumed) {
                m_contiguousRunID = run.id;
            }
        }
    }

    // Whether the listing ends with the page of `runs`.
    bool endsAt(const QList<WorkflowRunSignal>& runs)
    {
        // A page that says more follow but brought nothing would be asked for again and again.
        if (m_firstPageOnly || runs.isEmpty() || reaches(runs.last(), m_reach)) {
            return true;
        }
        if (m_listing.runs.size() < workflowRunCeiling) {
            return false;
        }
        // Past what was created since the last read, only the runs standing items name are wanted
        // below: read by their id, they owe nothing.
        if (m_path && reachesCreation(runs.last(), m_reach)) {
            m_listing.stoppedAboveNamedRuns = true;
        } else {
            m_cut = m_path.has_value();
        }
        return true;
    }

    // Whether the listing, down to what the listing that stopped read, goes on below the run where
    // that one stopped: on the page it stood on then or a later one (runs created since push it
    // down).
    bool resumesBelow(const QList<WorkflowRunSignal>& runs)
    {
        const std::optional<WorkflowRunResume>& resume = m_reach.resume;
        if (!m_path || !resume || m_resumed || runs.last().id > resume->newestRunID) {
            return false;
        }
        m_resumed = true;
        m_lowestJump = m_pageNumber + 1;
        m_pageNumber = std::max(m_lowestJump, resume->position / workflowRunsPerPage + 1);
        m_path = pagePath(m_pageNumber);
        m_checkJump = true;
        return true;
    }

    const QString m_firstPage;
    const WorkflowRunReach m_reach;
    const bool m_firstPageOnly;
    std::optional<QString> m_path;
    bool m_done = false;
    qint64 m_pageNumber = 1;
    WorkflowRunListing m_listing;
    QSet<qint64> m_listed;
    // Past the runs read before, once the listing came down to them. `m_lowestJump` is the first
    // page it may go back to.
    bool m_resumed = false;
    qint64 m_lowestJump = 0;
    bool m_checkJump = false;
    qint64 m_contiguousRunID = 0;
    qint64 m_newestRunID = 0;
    WorkflowRunResume m_last;
    bool m_cut = false;
};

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
    WorkflowRunPaging paging(std::move(firstPage), std::move(reach));
    while (const std::optional<QString> path = paging.nextPath()) {
        throwIfStopped(stop);
        const RESTPage<WorkflowRunsResponse> page
            = co_await m_requests.restPage<WorkflowRunsResponse>(*path, settings, stop);
        QList<WorkflowRunSignal> runs;
        runs.reserve(page.value.workflowRuns.size());
        for (const WorkflowRunDTO& run : page.value.workflowRuns) {
            runs.append(workflowRunSignal(run));
        }
        paging.take(runs, page.nextPath);
    }
    co_return paging.listing();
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
