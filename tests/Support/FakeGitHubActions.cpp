// The fake GitHub's automation: a repository's workflow runs, listed and paged as GitHub lists
// them, the deployments a waiting run holds for approval, and the environments with their latest
// deployments.

#include "FakeGitHubService.h"

#include "FakeGitHubWire.h"

#include "Support/ISO8601.h"

#include <algorithm>

namespace tarnwhistle::testing {

using namespace fakegithub;

namespace {

// A run that gives no creation time counts as created 60 seconds before its last update: one
// updated at 12:01:00 was created at 12:00:00. The start of a first attempt, the written
// `created_at` and the order of the listing all take the time from here, so they agree.
Timestamp createdAt(const FakeGitHubService::WorkflowRun& run)
{
    return run.createdAt.value_or(run.updatedAt - 60);
}

// The run as GitHub writes it, in a listing or alone.
QJsonObject runObject(const FakeGitHubService::WorkflowRun& run, const QString& fullName)
{
    const QJsonObject actor{{QStringLiteral("login"), run.actor}};
    // Decides whether the conclusion is written at all: until the status is "completed" it goes
    // out as null, even if the run already holds one.
    const bool completed = run.status == QLatin1String("completed");
    return QJsonObject{{QStringLiteral("id"), run.id}, {QStringLiteral("name"), run.name},
        {QStringLiteral("display_title"), run.name}, {QStringLiteral("head_branch"), run.branch},
        {QStringLiteral("event"), run.event}, {QStringLiteral("status"), run.status},
        {QStringLiteral("conclusion"), completed ? QJsonValue(run.conclusion) : QJsonValue()},
        {QStringLiteral("html_url"),
            webURL(fullName + QStringLiteral("/actions/runs/") + QString::number(run.id))},
        {QStringLiteral("created_at"), ISO8601::string(createdAt(run))},
        {QStringLiteral("updated_at"), ISO8601::string(run.updatedAt)},
        {QStringLiteral("run_attempt"), run.attempt},
        // Set once the run is added.
        {QStringLiteral("run_started_at"), ISO8601::string(*run.attemptStartedAt)},
        {QStringLiteral("actor"), actor}, {QStringLiteral("triggering_actor"), actor},
        {QStringLiteral("repository"), QJsonObject{{QStringLiteral("full_name"), fullName}}}};
}

} // namespace

// Adds a run, or replaces the one with the same id. Whichever it is, the stored run leaves here
// with a start time for its attempt, which `runObject` dereferences without a check. Repositories
// are keyed in lower case, so the caller's spelling of the name does not matter.
void FakeGitHubService::addWorkflowRun(const QString& repository, const WorkflowRun& run)
{
    QList<WorkflowRun>& runs = m_workflowRuns[lower(repository)];
    const auto known = std::find_if(
        runs.begin(), runs.end(), [&run](const WorkflowRun& added) { return added.id == run.id; });
    WorkflowRun added = run;
    // A start time given by the caller wins. Otherwise an update within the same attempt keeps the
    // start already stored, so a changed status does not move it. A first attempt starts when the
    // run was created; a later one 60 seconds before its update, so attempt 2 updated at 12:10:00
    // started at 12:09:00.
    if (!added.attemptStartedAt) {
        if (known != runs.end() && known->attempt == run.attempt) {
            added.attemptStartedAt = known->attemptStartedAt;
        } else {
            added.attemptStartedAt = run.attempt == 1 ? createdAt(run) : run.updatedAt - 60;
        }
    }
    // A replaced run keeps its position, while a new one goes to the front. The stable sort in
    // `workflowRunsAnswer` relies on this order for runs created at the same moment.
    if (known != runs.end()) {
        *known = added;
    } else {
        runs.prepend(added);
    }
}

// Derives one suite for each distinct workflow among `runs`, in the order the workflows first
// appear; no runs give no suites. Nothing is stored, so the suites follow whatever state the check
// runs are in when this is called.
QList<FakeGitHubService::CheckSuite> FakeGitHubService::checkSuitesOf(const QList<CheckRun>& runs)
{
    QList<QString> workflows;
    for (const CheckRun& run : runs) {
        if (!workflows.contains(run.workflow)) {
            workflows.append(run.workflow);
        }
    }
    QList<CheckSuite> suites;
    for (const QString& workflow : workflows) {
        // Starts true and is cleared by the first run that is not queued. With one run completed
        // and another queued, `running` is true and `queued` false, so the suite is IN_PROGRESS;
        // it is QUEUED when all of its runs still wait.
        bool queued = true;
        bool running = false;
        QSet<QString> conclusions;
        for (const CheckRun& run : runs) {
            if (run.workflow != workflow) {
                continue;
            }
            const bool completed = run.status == QLatin1String("completed");
            running = running || !completed;
            queued = queued && run.status == QLatin1String("queued");
            if (completed) {
                // A timeout is folded into "failure" here, so the choice of conclusion below has
                // one value to look for.
                conclusions.insert(run.conclusion == QLatin1String("timed_out") ? QStringLiteral("failure")
                                                                                : run.conclusion);
            }
        }
        // An unfinished run decides before any conclusion does: a suite with one failed and one
        // running check has no conclusion yet.
        if (running) {
            suites.append({queued ? QStringLiteral("QUEUED") : QStringLiteral("IN_PROGRESS"), std::nullopt});
            continue;
        }
        // One failure outweighs cancellations, and a cancellation outweighs the rest. Conclusions
        // not named here, such as "skipped", count as success.
        const QString conclusion = conclusions.contains(QStringLiteral("failure")) ? QStringLiteral("FAILURE")
            : conclusions.contains(QStringLiteral("cancelled")) ? QStringLiteral("CANCELLED")
                                                                : QStringLiteral("SUCCESS");
        suites.append({QStringLiteral("COMPLETED"), conclusion});
    }
    return suites;
}

// The head commit is computed from the number of pushes counted for the pull request rather than
// stored. With no push it comes from the plain repository name; after two pushes "+push2" is
// appended to the name first, which gives another commit.
QString FakeGitHubService::headCommit(const QString& repository, qint64 number) const
{
    const int pushes = m_pushes.value(lower(repository) + QLatin1Char('#') + QString::number(number));
    return pushes == 0 ? headCommitOf(repository, number)
                       : headCommitOf(repository + QStringLiteral("+push") + QString::number(pushes), number);
}

// Moves the pull request to a new head commit by raising its push count. Check runs are stored by
// head commit, so those of the earlier commit stay under it and `checkRun` no longer finds them
// through this pull request.
void FakeGitHubService::pushCommit(const QString& repository, qint64 number, Timestamp at)
{
    Subject& pullRequest = subject(repository, number);
    ++m_pushes[lower(repository) + QLatin1Char('#') + QString::number(number)];
    // A push dated earlier than the last update leaves the time as it is, so `updatedAt` never
    // goes back here.
    pullRequest.updatedAt = std::max(pullRequest.updatedAt, at);
}

// Finds a check by its exact name on the current head commit; the first one wins if several share
// the name. The reference points into the stored list, so callers change the run in place and must
// not keep it across an addition to that list. An unknown name ends the test program.
FakeGitHubService::CheckRun& FakeGitHubService::checkRun(
    const QString& repository, qint64 number, const QString& name)
{
    QList<CheckRun>& runs = m_checkRuns[headCommit(repository, number)];
    const auto found
        = std::find_if(runs.begin(), runs.end(), [&name](const CheckRun& run) { return run.name == name; });
    if (found == runs.end()) {
        qFatal("the fake GitHub holds no check run %s of %s#%lld", qPrintable(name), qPrintable(repository),
            number);
    }
    return *found;
}

// Reuses the stored run instead of adding a second one. The old conclusion and completion time
// must go too, or the run would look both in progress and finished.
void FakeGitHubService::runCheckAgain(
    const QString& repository, qint64 number, const QString& name, Timestamp startedAt)
{
    CheckRun& run = checkRun(repository, number, name);
    run.status = QStringLiteral("in_progress");
    run.conclusion.clear();
    run.startedAt = startedAt;
    run.completedAt.reset();
}

// Ends the check on the current head commit and leaves its start time alone, so after
// `runCheckAgain` the duration is that of the new run.
void FakeGitHubService::completeCheck(const QString& repository, qint64 number, const QString& name,
    const QString& conclusion, Timestamp completedAt)
{
    CheckRun& run = checkRun(repository, number, name);
    run.status = QStringLiteral("completed");
    run.conclusion = conclusion;
    run.completedAt = completedAt;
}

// An id that is not there changes nothing.
void FakeGitHubService::removeWorkflowRun(const QString& repository, qint64 id)
{
    m_workflowRuns[lower(repository)].removeIf([id](const WorkflowRun& run) { return run.id == id; });
}

// Answers three paths under a repository's actions/runs: the listing (5 segments), one run (6) and
// its pending deployments (7). Nothing is returned for any other path, which tells the caller that
// the request is not one of these.
std::optional<Reply> FakeGitHubService::workflowRunsAnswer(
    const Request& request, const QList<QString>& segments) const
{
    const bool listing = segments.size() == 5;
    const bool single = segments.size() == 6;
    const bool pending = segments.size() == 7 && segments.at(6) == QLatin1String("pending_deployments");
    // `value` gives an empty string past the end of the list, so a short path fails the comparison
    // instead of reading out of range.
    if (segments.value(3) != QLatin1String("actions") || segments.value(4) != QLatin1String("runs")
        || (!listing && !single && !pending)) {
        return std::nullopt;
    }
    const QString fullName = segments.at(1) + QLatin1Char('/') + segments.at(2);
    // A failure set for the repository answers all three kinds of request, before any run is
    // looked up.
    if (const auto failure = m_workflowRunsFailures.constFind(lower(fullName));
        failure != m_workflowRunsFailures.cend()) {
        return failureAnswer(*failure, request);
    }
    // This is a copy, so the sort below leaves the stored order untouched.
    QList<WorkflowRun> runs = m_workflowRuns.value(lower(fullName));
    if (single) {
        // One run by its id, whatever page of the listing it has fallen to.
        const qint64 id = segments.at(5).toLongLong();
        const auto run = std::find_if(
            runs.cbegin(), runs.cend(), [id](const WorkflowRun& candidate) { return candidate.id == id; });
        return run == runs.cend() ? notFound() : jsonAnswer(200, runObject(*run, fullName));
    }
    if (pending) {
        const qint64 id = segments.at(5).toLongLong();
        const auto run = std::find_if(
            runs.cbegin(), runs.cend(), [id](const WorkflowRun& candidate) { return candidate.id == id; });
        // A run that waits for no environment is answered like an unknown one, with not found
        // rather than an empty list.
        if (run == runs.cend() || run->waitingEnvironment.isEmpty()) {
            return notFound();
        }
        return jsonAnswer(200,
            QJsonArray{QJsonObject{
                {QStringLiteral("environment"),
                    QJsonObject{{QStringLiteral("id"), environmentID(fullName, run->waitingEnvironment)},
                        {QStringLiteral("name"), run->waitingEnvironment}}},
                {QStringLiteral("current_user_can_approve"), true},
                {QStringLiteral("reviewers"),
                    QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("User")},
                        {QStringLiteral("reviewer"), QJsonObject{{QStringLiteral("login"), m_login}}}}}}}});
    }
    // Newest created first; runs created at the same moment, the one added later first.
    std::stable_sort(runs.begin(), runs.end(),
        [](const WorkflowRun& a, const WorkflowRun& b) { return createdAt(a) > createdAt(b); });
    // The filter goes by the start of the event's name, so "pull_request_target" is left out along
    // with "pull_request".
    const bool withPullRequests
        = request.queryItemValue(QStringLiteral("exclude_pull_requests")) != QLatin1String("true");
    QJsonArray listed;
    for (const WorkflowRun& run : runs) {
        if (!withPullRequests && run.event.startsWith(QLatin1String("pull_request"))) {
            continue;
        }
        listed.append(runObject(run, fullName));
    }
    // Counted after the filter but before paging, so a page reports the size of the whole filtered
    // listing and not its own.
    const qsizetype total = listed.size();
    return paged(request, listed, [total](const QJsonArray& page) {
        return QJsonObject{{QStringLiteral("total_count"), total}, {QStringLiteral("workflow_runs"), page}};
    });
}

// Gives an environment a number that starts at 1, whatever the case of its name. Names that are
// not listed are remembered in the order they are first asked for and numbered after the listed
// ones: with two listed, the first unlisted one gets 1 + 2 + 0 = 3.
qint64 FakeGitHubService::environmentID(const QString& repository, const QString& name) const
{
    // The listed environments are numbered as the listing numbers them.
    const QList<QString> listed = m_environments.value(lower(repository)).names;
    const auto isNamed = [&name](const QString& candidate) { return lower(candidate) == lower(name); };
    if (const auto found = std::find_if(listed.cbegin(), listed.cend(), isNamed); found != listed.cend()) {
        return 1 + (found - listed.cbegin());
    }
    QList<QString>& unlisted = m_unlistedEnvironments[lower(repository)];
    if (!unlisted.contains(lower(name))) {
        unlisted.append(lower(name));
    }
    return 1 + listed.size() + unlisted.indexOf(lower(name));
}

// Answers a repository's environments, the deployments of one environment and the statuses of one
// deployment; nothing is returned for other paths.
std::optional<Reply> FakeGitHubService::environmentAnswer(
    const Request& request, const QList<QString>& segments) const
{
    const QString repository = lower(segments.value(1) + QLatin1Char('/') + segments.value(2));
    const bool environments = segments.size() == 4 && segments.at(3) == QLatin1String("environments");
    const bool deployments = segments.size() == 4 && segments.at(3) == QLatin1String("deployments");
    const bool statuses = segments.size() == 6 && segments.at(3) == QLatin1String("deployments")
        && segments.at(5) == QLatin1String("statuses");
    if (!environments && !deployments && !statuses) {
        return std::nullopt;
    }
    // Deployments and their statuses share one table of failures, so a failure set there hits both
    // while the environments still answer.
    const QHash<QString, Failure>& failures = environments ? m_environmentsFailures : m_deploymentsFailures;
    if (const auto failure = failures.constFind(repository); failure != failures.cend()) {
        return failureAnswer(*failure, request);
    }
    const EnvironmentContent content = m_environments.value(repository);
    if (environments) {
        QJsonArray list;
        qint64 id = 0;
        for (const QString& name : content.names) {
            // Counting up from 1 in list order has to match `environmentID`, or a pending
            // deployment would name an id that this listing gives to another environment.
            list.append(QJsonObject{{QStringLiteral("id"), ++id}, {QStringLiteral("name"), name},
                {QStringLiteral("html_url"),
                    webURL(segments.at(1) + QLatin1Char('/') + segments.at(2)
                        + QStringLiteral("/deployments/") + name)}});
        }
        return withETag(request,
            jsonAnswer(200,
                QJsonObject{
                    {QStringLiteral("total_count"), list.size()}, {QStringLiteral("environments"), list}}));
    }
    if (deployments) {
        QJsonArray list;
        const QString environment = request.queryItemValue(QStringLiteral("environment"));
        // At most one deployment is held per environment, so the list has one entry or none; an
        // unknown environment gives an empty list, not an error. The entry repeats the
        // environment's name as the request spelled it.
        if (const auto found = content.latestDeployments.constFind(lower(environment));
            found != content.latestDeployments.cend()) {
            list.append(QJsonObject{{QStringLiteral("id"), found->id}, {QStringLiteral("sha"), found->sha},
                {QStringLiteral("ref"), found->ref}, {QStringLiteral("environment"), environment},
                {QStringLiteral("creator"), QJsonObject{{QStringLiteral("login"), found->creator}}},
                {QStringLiteral("created_at"), ISO8601::string(found->createdAt)},
                {QStringLiteral("updated_at"), ISO8601::string(found->createdAt)}});
        }
        return withETag(request, jsonAnswer(200, list));
    }
    QJsonArray list;
    const qint64 deploymentID = segments.at(4).toLongLong();
    for (const Deployment& deployment : content.latestDeployments) {
        // A deployment without a status state yields an empty list, the same as an id that matches
        // nothing.
        if (deployment.id == deploymentID && deployment.statusState) {
            list.append(QJsonObject{{QStringLiteral("state"), *deployment.statusState},
                {QStringLiteral("created_at"), ISO8601::string(deployment.createdAt)},
                {QStringLiteral("updated_at"), ISO8601::string(deployment.createdAt)}});
        }
    }
    return withETag(request, jsonAnswer(200, list));
}

} // namespace tarnwhistle::testing
