/*
 * Checks which HTTP requests the GitHub client sends for state polls, environment rows, repository
 * discovery and the signed-in user, and what it makes of the answers. A test typically fills a
 * `FakeGitHub` with canned JSON, installs it as the handler of the fixture's loopback server,
 * awaits one client task, and then compares both the result and the request targets the server
 * recorded. The builder functions produce that JSON in the shape the poll's GraphQL query and REST
 * calls expect. The fake has to be installed before the task is awaited and has to outlive it,
 * because the handler reads the fake's maps at the moment a request arrives.
 */
#include "GitHubTestSupport.h"

#include "Support/AwaitTask.h"
#include "Support/ISO8601.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;
using Reply = LoopbackHTTPServer::Reply;

// Declared first: the test data below holds multi-line raw strings with addresses, which the
// meta-object compiler does not read past.
class GitHubPollTests : public QObject {
    Q_OBJECT

private slots:
    void statePollOfThreeRepositories();
    void statePollOfTwentyRepositoriesCostsWhatItShould();
    // Qt Test pairs a slot ending in `_data` with the slot of the same name without the suffix and
    // runs the latter once per row, so the two must be renamed together.
    void statePollSwitches_data();
    void statePollSwitches();
    void statePollWithoutMonitoredRepositoriesSendsNothing();
    void failureOfALaterRepositoryFailsThePoll();
    void refusedWorkflowRunsCostOnlyThemselves();
    void checkRunsAreReadAcrossPages();
    void checkRunsOfARunningSuiteAreReadUnderAStandingFailure_data();
    void checkRunsOfARunningSuiteAreReadUnderAStandingFailure();
    void environmentMatrix();
    void environmentMatrixWithoutToken();
    void latestDeploymentsShareOneKeyPerName();
    void environmentNamesFailLoudly();
    void discoveryPrefersInstallations();
    void discoveryFallsBackToTheUsersRepositories();
    void currentUserReadsOnePage();
};

namespace {

// GitHub's answers by request target; GraphQL answers by the repository the search names.
struct FakeGitHub {
    // Keyed by the whole request target, path and query as they were sent. The order of the
    // parameters and their percent-encoding therefore count: a client that builds a URL
    // differently gets the 404 below instead of the canned answer.
    QMap<QString, Reply> rest;
    // Maps a full repository name such as "a/one" to the JSON object that goes under "data" in the
    // GraphQL answer.
    QMap<QString, QByteArray> stateAnswers;

    // The handler captures `this`, so the fake must neither move nor die while requests can still
    // come in. The maps are read per request, which means entries added after this call count as
    // well.
    void install(LoopbackHTTPServer& server)
    {
        server.setHandler([this](const LoopbackHTTPServer::Request& request) {
            if (request.method == "POST" && request.path() == QLatin1String("/graphql")) {
                const QJsonObject variables = QJsonDocument::fromJson(request.body)
                                                  .object()
                                                  .value(QStringLiteral("variables"))
                                                  .toObject();
                const QString search = variables.value(QStringLiteral("assigned")).toString();
                // The search text starts with the repository, so its first word names it:
                // "repo:a/one is:open assignee:@me sort:updated-desc" gives "repo:a/one", and
                // dropping the five characters of "repo:" leaves "a/one".
                const QString repository = search.section(QLatin1Char(' '), 0, 0).mid(5);
                // A repository without an entry gets a 502 whose body is plain text. One test
                // leaves an entry out on purpose to make a poll fail, and elsewhere a search that
                // should not have been sent shows up as an error.
                if (!stateAnswers.contains(repository)) {
                    return jsonReply(502, "no answer for " + repository.toUtf8());
                }
                return jsonReply(200, R"({"data":)" + stateAnswers.value(repository) + "}");
            }
            // A target without an entry gets a 404 in GitHub's JSON error form. Several tests lean
            // on this and register nothing for a call they want to see refused.
            return rest.value(
                QString::fromUtf8(request.target), jsonReply(404, R"({"message":"Not Found"})"));
        });
    }
};

// Environments are switched on here, so a test that wants a repository left out of the environment
// rows has to clear `monitorsEnvironments` itself.
RepositorySelection selection(const QString& fullName, bool monitored = true)
{
    RepositorySelection result;
    result.repository = GitHubRepository::fromFullName(fullName, false);
    result.isMonitored = monitored;
    result.monitorsEnvironments = true;
    return result;
}

// The number also makes the head commit: pull request 1 has head "sha1", which is the commit the
// check-run targets in these tests name. With the default `suites` the head commit has no check
// suites at all.
QByteArray pullRequestNode(const QString& repository, int number, bool draft, const QByteArray& suites = "[]")
{
    // Each `arg` call fills the lowest place marker still left, so the order repository, number,
    // draft must match %1, %2, %3. The suites are appended afterwards as raw JSON, and the closing
    // text ends, from the inside out, the suites object, the commit, its node, the node list, the
    // commits and the pull request.
    return QStringLiteral(
               R"({"__typename":"PullRequest","id":"PR_%2","number":%2,"title":"PR %2","url":"https://github.com/%1/pull/%2",
        "createdAt":"2026-01-01T00:00:00Z","updatedAt":"2026-01-02T00:00:00Z","state":"OPEN","isDraft":%3,
        "headRefOid":"sha%2","repository":{"nameWithOwner":"%1"},"author":{"login":"dev"},
        "commits":{"nodes":[{"commit":{"checkSuites":{"nodes":)")
               .arg(repository)
               .arg(number)
               .arg(draft ? QStringLiteral("true") : QStringLiteral("false"))
               .toUtf8()
        + suites + "}}}]}}";
}

// All suites are completed and one of them failed, the combination on which a poll goes on to read
// the single check runs of the head commit.
const QByteArray failingSuites
    = R"([{"status":"COMPLETED","conclusion":"SUCCESS"},{"status":"COMPLETED","conclusion":"FAILURE"}])";
// Completed without a failure, so no check runs are read for it.
const QByteArray passingSuites = R"([{"status":"COMPLETED","conclusion":"SUCCESS"}])";

QByteArray searchResult(const QList<QByteArray>& nodes)
{
    QByteArray joined;
    for (const QByteArray& node : nodes) {
        // The comma goes in front of a node once something has been joined, so an empty list gives
        // `{"nodes":[]}` and no comma trails.
        joined += (joined.isEmpty() ? "" : ",") + node;
    }
    return R"({"nodes":[)" + joined + "]}";
}

// The keys are the aliases of the four searches in `statePollText`. The query also asks for
// `issueCount` and `pageInfo`, which these answers leave out, so the poll has to cope without
// them.
QByteArray stateAnswer(const QList<QByteArray>& reviewRequests, const QList<QByteArray>& assigned,
    const QList<QByteArray>& own, const QList<QByteArray>& requested)
{
    return R"({"reviewRequests":)" + searchResult(reviewRequests) + R"(,"assigned":)" + searchResult(assigned)
        + R"(,"ownPullRequests":)" + searchResult(own) + R"(,"reviewRequestedPullRequests":)"
        + searchResult(requested) + "}";
}

// An empty `conclusion` becomes a JSON null, as for a run that has not finished; otherwise the
// text is put in quotes here, since the template has none around %4. After the id has taken %1,
// the three-argument `arg` fills %2, %3 and %4 in one pass with repository, status and conclusion,
// although they appear in the text in another order.
QByteArray runJSON(qint64 id, const QString& repository, const QString& status, const QString& conclusion)
{
    return QStringLiteral(
        R"({"id":%1,"name":"CI","head_branch":"main","event":"push","status":"%3","conclusion":%4,
        "created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:05:00Z","repository":{"full_name":"%2"}})")
        .arg(id)
        .arg(repository, status,
            conclusion.isEmpty() ? QStringLiteral("null") : QLatin1Char('"') + conclusion + QLatin1Char('"'))
        .toUtf8();
}

QByteArray runsAnswer(const QList<QByteArray>& runs)
{
    QByteArray joined;
    for (const QByteArray& run : runs) {
        joined += (joined.isEmpty() ? "" : ",") + run;
    }
    return R"({"total_count":)" + QByteArray::number(runs.size()) + R"(,"workflow_runs":[)" + joined + "]}";
}

// An approval item as a poll makes it of a waiting run that `runJSON` answers: dated by the run's
// update.
NotificationItem approvalItem(const QString& runID, bool dismissed = false)
{
    // Must stay equal to the `updated_at` that `runJSON` writes. Change one without the other and
    // the item no longer matches the state of the run it is meant to come from.
    const Timestamp runUpdatedAt = *ISO8601::parse(QStringLiteral("2026-01-01T00:05:00Z"));
    return NotificationItem::make(QStringLiteral("approval:") + runID, NotificationSource::github,
        NotificationKind::approvalRequested, std::nullopt, std::nullopt, QStringLiteral("a/one"),
        QStringLiteral("Approve"), QString(), std::nullopt, runID, std::nullopt, Timestamp(), runUpdatedAt,
        true, dismissed);
}

// Polls with the state scope alone, as the account "dev". That login turns up in the search for
// the account's own pull requests as `author:dev`, while the other searches name the user as
// `@me`.
QCoro::Task<NotificationPollInput> statePoll(GitHubClientFixture& f, QList<RepositorySelection> repositories,
    FilterSettings settings = {}, QList<NotificationItem> activeItems = {})
{
    return f.client->pollNotifications(GitHubNotificationPollScope::state,
        GitHubAccount{QStringLiteral("dev"), {}, {}, {}}, std::move(repositories), std::move(settings),
        PollCursor{}, std::move(activeItems), std::nullopt, gitHubAppSettings());
}

// Keeps the order of the signals, so comparing the result with a list checks their order and the
// absence of duplicates along with the names.
QList<QString> subjectIDs(const QList<PullRequestSignal>& pullRequests)
{
    QList<QString> ids;
    for (const PullRequestSignal& pullRequest : pullRequests) {
        ids.append(pullRequest.subjectID());
    }
    return ids;
}

// Compared with the sent query as a whole string, so line breaks and indentation count too. It
// asks for check suites of the last commit only and for no bodies, comments or reviews, which is
// why a state poll yields no mention candidates and its pull requests carry no reviews.
const char* const statePollText
    = R"(query TarnwhistleStatePoll($reviewRequests: String!, $assigned: String!, $ownPullRequests: String!, $reviewRequestedPullRequests: String!) {
  reviewRequests: search(query: $reviewRequests, type: ISSUE, first: 30) { ...LightSearch }
  assigned: search(query: $assigned, type: ISSUE, first: 30) { ...LightSearch }
  ownPullRequests: search(query: $ownPullRequests, type: ISSUE, first: 30) { ...LightSearch }
  reviewRequestedPullRequests: search(query: $reviewRequestedPullRequests, type: ISSUE, first: 30) { ...LightSearch }
}
fragment LightSearch on SearchResultItemConnection {
  issueCount
  pageInfo { hasNextPage endCursor }
  nodes {
    __typename
    ... on Issue { id number title url createdAt updatedAt state repository { nameWithOwner } author { login } }
    ... on PullRequest {
      id number title url createdAt updatedAt state isDraft headRefOid repository { nameWithOwner } author { login }
      commits(last: 1) { nodes { commit { checkSuites(first: 100) { nodes { status conclusion } } } } }
    }
  }
})";

} // namespace

// Four repositories are passed and three are polled: b/two is not monitored and has no canned
// answer, so a search for it would get a 502. The other three cover a repository with much to
// report, one with gaps in its answer, and one whose only run awaits an action.
void GitHubPollTests::statePollOfThreeRepositories()
{
    GitHubClientFixture f;
    FakeGitHub github;
    // Pull request 1 is both a review request and the user's own, so it must come out as one
    // signal and cost one check-run look-up. Pull request 3 is a draft found only by the wider
    // review search: it belongs among the pull requests but not among the review requests.
    github.stateAnswers.insert(QStringLiteral("a/one"),
        stateAnswer({pullRequestNode(QStringLiteral("a/one"), 1, false, failingSuites)},
            {R"({"__typename":"Issue","id":"I_2","number":2,"title":"Bug","state":"OPEN","repository":{"nameWithOwner":"a/one"}})"},
            {pullRequestNode(QStringLiteral("a/one"), 1, false, failingSuites)},
            {pullRequestNode(QStringLiteral("a/one"), 3, true)}));
    // The "assigned" search is absent and another is null. Both have to read as no results rather
    // than fail the poll.
    github.stateAnswers.insert(QStringLiteral("c/three"),
        R"({"reviewRequests":{"nodes":[]},"ownPullRequests":{"nodes":[]},"reviewRequestedPullRequests":null})");
    github.stateAnswers.insert(QStringLiteral("d/four"),
        stateAnswer({}, {}, {pullRequestNode(QStringLiteral("d/four"), 9, false, passingSuites)}, {}));
    github.rest.insert(QStringLiteral("/repos/a/one/actions/runs?per_page=100"),
        jsonReply(200,
            runsAnswer({runJSON(100, QStringLiteral("a/one"), QStringLiteral("waiting"), {}),
                runJSON(101, QStringLiteral("a/one"), QStringLiteral("completed"), QStringLiteral("failure")),
                runJSON(102, QStringLiteral("a/one"), QStringLiteral("waiting"), {})})));
    // One reviewer is a user and one a team. Only the user's login is expected among the reviewers
    // further down.
    github.rest.insert(QStringLiteral("/repos/a/one/actions/runs/100/pending_deployments"),
        jsonReply(
            200, R"([{"environment":{"id":5,"name":"prod","html_url":""},"current_user_can_approve":true,
            "reviewers":[{"type":"User","reviewer":{"login":"ann"}},{"type":"Team","reviewer":{"name":"ops"}}]}])"));
    // The check run carries two addresses and two times. The signal is expected to take
    // `details_url` over `html_url`, and the completion time over the start.
    github.rest.insert(QStringLiteral("/repos/a/one/commits/sha1/check-runs?per_page=100"),
        jsonReply(200, R"({"check_runs":[{"id":1,"name":"build","status":"completed","conclusion":"failure",
            "html_url":"https://github.com/a/one/runs/1","details_url":"https://ci.test/1",
            "started_at":"2026-01-02T00:00:00Z","completed_at":"2026-01-02T00:10:00Z"}]})"));
    github.rest.insert(
        QStringLiteral("/repos/c/three/actions/runs?per_page=100"), jsonReply(200, runsAnswer({})));
    // A queued run with the conclusion "action_required" is asked for pending deployments just
    // like a waiting one. No answer is registered for that look-up, so it gets a 404, which must
    // not fail the poll.
    github.rest.insert(QStringLiteral("/repos/d/four/actions/runs?per_page=100"),
        jsonReply(200,
            runsAnswer({runJSON(400, QStringLiteral("d/four"), QStringLiteral("queued"),
                QStringLiteral("action_required"))})));
    github.install(f.server);

    // Three approval items set what the poll may skip. Run 102 already has an open item, so its
    // pending deployments are not asked for again. Run 100 has a dismissed one, which does not
    // count, so it is asked for. The item "not-a-run" has no numeric run ID and must lead to no
    // request.
    const NotificationPollInput input = awaitTask(statePoll(f,
        {selection(QStringLiteral("a/one")), selection(QStringLiteral("b/two"), false),
            selection(QStringLiteral("c/three")), selection(QStringLiteral("d/four"))},
        FilterSettings{},
        {approvalItem(QStringLiteral("102")), approvalItem(QStringLiteral("100"), true),
            approvalItem(QStringLiteral("not-a-run"))}));

    // The full list in order shows that one repository is finished before the next begins, and
    // that within one the search comes first, then the runs, the pending deployments and the check
    // runs. "sha1" appears once although two searches found its pull request.
    QCOMPARE(f.targets(),
        (QList<QString>{QStringLiteral("/graphql"), QStringLiteral("/repos/a/one/actions/runs?per_page=100"),
            QStringLiteral("/repos/a/one/actions/runs/100/pending_deployments"),
            QStringLiteral("/repos/a/one/commits/sha1/check-runs?per_page=100"), QStringLiteral("/graphql"),
            QStringLiteral("/repos/c/three/actions/runs?per_page=100"), QStringLiteral("/graphql"),
            QStringLiteral("/repos/d/four/actions/runs?per_page=100"),
            QStringLiteral("/repos/d/four/actions/runs/400/pending_deployments")}));
    const QJsonObject firstBody = QJsonDocument::fromJson(f.server.requests().at(0).body).object();
    QCOMPARE(firstBody.value(QStringLiteral("query")).toString(), QString::fromUtf8(statePollText));
    QCOMPARE(firstBody.value(QStringLiteral("variables")).toObject(),
        (QJsonObject{{QStringLiteral("reviewRequests"),
                         QStringLiteral("repo:a/one is:pr is:open draft:false review-requested:@me")},
            {QStringLiteral("assigned"), QStringLiteral("repo:a/one is:open assignee:@me sort:updated-desc")},
            {QStringLiteral("ownPullRequests"),
                QStringLiteral("repo:a/one is:pr is:open author:dev sort:updated-desc")},
            {QStringLiteral("reviewRequestedPullRequests"),
                QStringLiteral("repo:a/one is:pr is:open review-requested:@me sort:updated-desc")}}));
    // The answer to the search is kept in the store under a key made of the scope and the
    // repository.
    QVERIFY(f.store->loadAPIResponse(QStringLiteral("graphql:state:a/one")));

    QCOMPARE(subjectIDs(input.pullRequests),
        (QList<QString>{QStringLiteral("a/one#1"), QStringLiteral("a/one#3"), QStringLiteral("d/four#9")}));
    QCOMPARE(subjectIDs(input.reviewRequestPullRequests), QList<QString>{QStringLiteral("a/one#1")});
    QCOMPARE(input.pullRequests.at(1).isDraft, true);
    QCOMPARE(input.pullRequests.at(0).headSHA, std::optional<QString>(QStringLiteral("sha1")));
    QVERIFY(input.pullRequests.at(0).reviews.isEmpty());
    QCOMPARE(input.assignedSubjects.size(), 1);
    QCOMPARE(input.assignedSubjects.at(0).subjectID(), QStringLiteral("a/one#2"));
    QCOMPARE(input.assignedSubjects.at(0).kind, AssignedSubjectKind::issue);
    // The runs of a/one come first, then that of d/four: 100, 101, 102, 400. Run 102 is still
    // listed, since its open item saves only the deployment look-up. A null conclusion reads as
    // unknown, as for run 100.
    QCOMPARE(input.workflowRuns.size(), 4);
    QCOMPARE(input.workflowRuns.at(1).conclusion, WorkflowConclusion::failure);
    QCOMPARE(input.workflowRuns.at(0).conclusion, WorkflowConclusion::unknown);
    QCOMPARE(input.workflowRuns.at(3).conclusion, WorkflowConclusion::actionRequired);
    // Run 400 counts as checked although its look-up was answered with 404, and it adds no
    // deployment. Run 102 is missing because it was never asked about.
    QCOMPARE(input.checkedPendingDeploymentRunIDs, (QSet<qint64>{100, 400}));
    QCOMPARE(input.pendingDeployments.size(), 1);
    const PendingDeploymentSignal& deployment = input.pendingDeployments.at(0);
    QCOMPARE(deployment.run.id, qint64(100));
    QCOMPARE(deployment.environmentName, QStringLiteral("prod"));
    QCOMPARE(deployment.environmentID, qint64(5));
    QCOMPARE(deployment.currentUserCanApprove, true);
    QCOMPARE(deployment.reviewers, QList<QString>{QStringLiteral("ann")});
    QCOMPARE(input.pullRequestChecks.size(), 1);
    const PullRequestCheckSignal& check = input.pullRequestChecks.at(0);
    QCOMPARE(check.subjectID(), QStringLiteral("a/one#1"));
    QCOMPARE(check.headSHA, QStringLiteral("sha1"));
    QCOMPARE(check.checkRuns.at(0).url, std::optional<QUrl>(QUrl(QStringLiteral("https://ci.test/1"))));
    QCOMPARE(check.updatedAt, *ISO8601::parse(QStringLiteral("2026-01-02T00:10:00Z")));
    QVERIFY(input.mentionCandidates.isEmpty());
    QVERIFY(input.viewerReactedItemIDs.isEmpty());
    QCOMPARE(input.completedScopes, QSet<GitHubNotificationPollScope>{GitHubNotificationPollScope::state});
}

// One GraphQL search and one page of runs per monitored repository, plus the check runs of each
// pull request whose checks all completed with a failure.
void GitHubPollTests::statePollOfTwentyRepositoriesCostsWhatItShould()
{
    GitHubClientFixture f;
    FakeGitHub github;
    QList<RepositorySelection> repositories;
    int candidates = 0;
    for (int i = 0; i < 20; ++i) {
        const QString name = QStringLiteral("org/repo%1").arg(i);
        repositories.append(selection(name));
        // Holds for i = 0, 4, 8, 12 and 16, which makes five failing repositories out of twenty.
        const bool failing = i % 4 == 0;
        candidates += failing ? 1 : 0;
        github.stateAnswers.insert(name,
            stateAnswer(
                {}, {}, {pullRequestNode(name, 1, false, failing ? failingSuites : passingSuites)}, {}));
        github.rest.insert(QStringLiteral("/repos/org/repo%1/actions/runs?per_page=100").arg(i),
            jsonReply(
                200, runsAnswer({runJSON(i, name, QStringLiteral("completed"), QStringLiteral("success"))})));
        // Registered for the passing repositories as well, so a needless look-up would get a good
        // answer and be caught by the request count below.
        github.rest.insert(QStringLiteral("/repos/org/repo%1/commits/sha1/check-runs?per_page=100").arg(i),
            jsonReply(
                200, R"({"check_runs":[{"name":"build","status":"completed","conclusion":"failure"}]})"));
    }
    github.install(f.server);
    const NotificationPollInput input = awaitTask(statePoll(f, repositories));
    QCOMPARE(candidates, 5);
    // 20 searches and 20 pages of runs make 40, and the five failing pull requests add one look-up
    // each: 45 requests in all.
    QCOMPARE(f.server.requests().size(), qsizetype(20 * (1 + 1) + candidates));
    QCOMPARE(input.pullRequestChecks.size(), candidates);
    // The store logs one call per request. The limit of 100 lies well above the 45 expected, so it
    // cannot hide surplus calls.
    QCOMPARE(f.store->loadRecentAPICalls(100).size(), 20 * 2 + candidates);
}

// The values of a row follow the order of the columns. Runs are read as soon as either workflow
// failures or approvals are on, and not at all when both are off. With approvals off, the request
// also leaves pull requests out of the runs and no pending deployments are asked for. The drafts
// switch only decides whether the review search contains `draft:false`.
void GitHubPollTests::statePollSwitches_data()
{
    QTest::addColumn<bool>("workflows");
    QTest::addColumn<bool>("approvals");
    QTest::addColumn<bool>("drafts");
    QTest::addColumn<QList<QString>>("targets");
    QTest::addColumn<QString>("reviewRequests");
    const QString waiting = QStringLiteral("/repos/a/one/actions/runs/7/pending_deployments");
    QTest::newRow("approvals only") << false << true << false
                                    << QList<QString>{QStringLiteral("/graphql"),
                                           QStringLiteral("/repos/a/one/actions/runs?per_page=100"), waiting}
                                    << "repo:a/one is:pr is:open draft:false review-requested:@me";
    QTest::newRow("workflow failures only")
        << true << false << true
        << QList<QString>{QStringLiteral("/graphql"),
               QStringLiteral("/repos/a/one/actions/runs?per_page=100&exclude_pull_requests=true")}
        << "repo:a/one is:pr is:open review-requested:@me";
    QTest::newRow("neither") << false << false << false << QList<QString>{QStringLiteral("/graphql")}
                             << "repo:a/one is:pr is:open draft:false review-requested:@me";
}

void GitHubPollTests::statePollSwitches()
{
    QFETCH(bool, workflows);
    QFETCH(bool, approvals);
    QFETCH(bool, drafts);
    QFETCH(QList<QString>, targets);
    QFETCH(QString, reviewRequests);
    GitHubClientFixture f;
    FakeGitHub github;
    github.stateAnswers.insert(QStringLiteral("a/one"), stateAnswer({}, {}, {}, {}));
    // "Waiting" is written with a capital on purpose: the poll must recognise the status whatever
    // its case, or the row with approvals on would lack its third request.
    const Reply runs
        = jsonReply(200, runsAnswer({runJSON(7, QStringLiteral("a/one"), QStringLiteral("Waiting"), {})}));
    // Both forms of the target give the same runs, so a wrong choice between them shows up in the
    // comparison of the targets and not as a failed poll.
    github.rest.insert(QStringLiteral("/repos/a/one/actions/runs?per_page=100"), runs);
    github.rest.insert(
        QStringLiteral("/repos/a/one/actions/runs?per_page=100&exclude_pull_requests=true"), runs);
    github.rest.insert(
        QStringLiteral("/repos/a/one/actions/runs/7/pending_deployments"), jsonReply(200, "[]"));
    github.install(f.server);
    FilterSettings settings;
    settings.workflowFailuresEnabled = workflows;
    settings.approvalRequestsEnabled = approvals;
    settings.reviewRequestsIncludeDrafts = drafts;
    const NotificationPollInput input
        = awaitTask(statePoll(f, {selection(QStringLiteral("a/one"))}, settings));
    QCOMPARE(f.targets(), targets);
    const QJsonObject variables = QJsonDocument::fromJson(f.server.requests().at(0).body)
                                      .object()
                                      .value(QStringLiteral("variables"))
                                      .toObject();
    QCOMPARE(variables.value(QStringLiteral("reviewRequests")).toString(), reviewRequests);
    // With approvals on, run 7 counts as checked even though its list of pending deployments came
    // back empty.
    QCOMPARE(input.checkedPendingDeploymentRunIDs.contains(7), approvals);
}

// With nothing to poll, the scope still counts as completed, so a caller can tell an empty result
// from a poll that did not run.
void GitHubPollTests::statePollWithoutMonitoredRepositoriesSendsNothing()
{
    GitHubClientFixture f;
    const NotificationPollInput input = awaitTask(statePoll(f, {selection(QStringLiteral("a/one"), false)}));
    QVERIFY(f.server.requests().isEmpty());
    QVERIFY(input.pullRequests.isEmpty() && input.workflowRuns.isEmpty());
    QCOMPARE(input.completedScopes, QSet<GitHubNotificationPollScope>{GitHubNotificationPollScope::state});
}

// a/one answers in full and b/two has no entry, so its search gets a 502. A server error in one
// repository throws away the signals already gathered from the others, and the caller sees the
// original status.
void GitHubPollTests::failureOfALaterRepositoryFailsThePoll()
{
    GitHubClientFixture f;
    FakeGitHub github;
    github.stateAnswers.insert(QStringLiteral("a/one"), stateAnswer({}, {}, {}, {}));
    github.rest.insert(
        QStringLiteral("/repos/a/one/actions/runs?per_page=100"), jsonReply(200, runsAnswer({})));
    github.install(f.server);
    const auto error = awaitFailure<GitHubAPIClientError>(
        statePoll(f, {selection(QStringLiteral("a/one")), selection(QStringLiteral("b/two"))}));
    QVERIFY(error);
    QCOMPARE(error->statusCode(), 502);
}

// A sign-in without the Actions permission: GitHub refuses the workflow runs of a repository whose
// searches answer. That costs the runs alone; the repository's other signals count, and it is not
// taken for a repository that could not be read.
void GitHubPollTests::refusedWorkflowRunsCostOnlyThemselves()
{
    GitHubClientFixture f;
    FakeGitHub github;
    github.stateAnswers.insert(QStringLiteral("a/one"),
        stateAnswer({pullRequestNode(QStringLiteral("a/one"), 1, false)}, {}, {}, {}));
    // No pending-deployment or check-run answers are needed here: without runs there is nothing to
    // approve, and the pull request has no suites.
    github.rest.insert(QStringLiteral("/repos/a/one/actions/runs?per_page=100"),
        jsonReply(403, R"({"message":"Resource not accessible by integration"})"));
    github.install(f.server);
    const NotificationPollInput input = awaitTask(statePoll(f, {selection(QStringLiteral("a/one"))}));

    QCOMPARE(subjectIDs(input.reviewRequestPullRequests), QList<QString>{QStringLiteral("a/one#1")});
    QVERIFY(input.workflowRuns.isEmpty());
    QCOMPARE(input.completedScopes, QSet<GitHubNotificationPollScope>{GitHubNotificationPollScope::state});
    // The refusal is recorded with its status and the part it concerns. `repositoryFailed` must
    // nevertheless say no for the state scope, because the searches of that repository were read.
    QCOMPARE(input.failedRepositories.size(), 1);
    const RepositoryPollFailure& refused = input.failedRepositories.first();
    QCOMPARE(refused.repositoryFullName, QStringLiteral("a/one"));
    QCOMPARE(refused.statusCode, 403);
    QCOMPARE(refused.part, RepositoryPart::workflowRuns);
    QVERIFY(!input.repositoryFailed(QStringLiteral("a/one"), GitHubNotificationPollScope::state));
}

// Calls the poller's check-run method directly, without a poll around it. Each page names the next
// in its Link header, and the third has none, which ends the reading after 100 + 100 + 50 = 250
// runs.
void GitHubPollTests::checkRunsAreReadAcrossPages()
{
    GitHubClientFixture f;
    FakeGitHub github;
    // The links have to be absolute and lead back to this very server, so they are built from its
    // base address rather than written out.
    const QString base = f.server.baseURL().toString();
    const auto page = [](int first, int count) {
        QByteArray runs;
        for (int i = first; i < first + count; ++i) {
            runs += (runs.isEmpty() ? "" : ",")
                + QStringLiteral(R"({"name":"check %1","status":"queued"})").arg(i).toUtf8();
        }
        return R"({"check_runs":[)" + runs + "]}";
    };
    const QString path = QStringLiteral("/repos/a/one/commits/abc/check-runs?per_page=100");
    github.rest.insert(path,
        jsonReply(200, page(0, 100), {{"Link", ("<" + base + path + "&page=2>; rel=\"next\"").toUtf8()}}));
    github.rest.insert(path + "&page=2",
        jsonReply(200, page(100, 100), {{"Link", ("<" + base + path + "&page=3>; rel=\"next\"").toUtf8()}}));
    github.rest.insert(path + "&page=3", jsonReply(200, page(200, 50)));
    github.install(f.server);
    const QList<PullRequestCheckRunSignal> runs = awaitTask(
        f.client->statePoller().fetchCheckRuns(GitHubRepository::fromFullName(QStringLiteral("a/one"), false),
            QStringLiteral("abc"), gitHubAppSettings()));
    QCOMPARE(runs.size(), 250);
    // The last index holding "check 249" shows that the pages were joined in order with nothing
    // lost between them.
    QCOMPARE(runs.at(249).name, QStringLiteral("check 249"));
    // These check runs are queued and carry no times at all, so their update time falls back to
    // the distant past.
    QCOMPARE(runs.at(0).updatedAt, Timestamp::distantPast());
}

void GitHubPollTests::checkRunsOfARunningSuiteAreReadUnderAStandingFailure_data()
{
    // The check suites of the pull request's head commit "sha1".
    QTest::addColumn<QByteArray>("suites");
    // The failed-checks item the user has: "open", "dismissed", "earlier commit" (open, for the
    // commit the head stood at before), or "none".
    QTest::addColumn<QString>("item");
    QTest::addColumn<bool>("read");
    // One suite is still running and none has failed, so the suites alone give no reason to read
    // the check runs. Whether they are read then depends on the item of the row. The last row is
    // the reverse case: an open failure leads to no request once all suites have passed.
    const QByteArray running
        = R"([{"status":"IN_PROGRESS","conclusion":null},{"status":"COMPLETED","conclusion":"SUCCESS"}])";
    QTest::newRow("a suite failed") << failingSuites << QStringLiteral("none") << true;
    QTest::newRow("a suite runs under the open failure") << running << QStringLiteral("open") << true;
    QTest::newRow("a suite runs, no failure") << running << QStringLiteral("none") << false;
    QTest::newRow("a suite runs under a dismissed failure")
        << running << QStringLiteral("dismissed") << false;
    QTest::newRow("a suite runs under a failure of an earlier commit")
        << running << QStringLiteral("earlier commit") << false;
    QTest::newRow("every suite passed under the open failure")
        << passingSuites << QStringLiteral("open") << false;
}

// A job run again puts its whole suite back in progress while the failed job beside it keeps its
// result: while the failure the user has stands, the check runs tell whether it still fails. Where
// no failure stands, a running suite costs no request.
void GitHubPollTests::checkRunsOfARunningSuiteAreReadUnderAStandingFailure()
{
    QFETCH(QByteArray, suites);
    QFETCH(QString, item);
    QFETCH(bool, read);
    GitHubClientFixture f;
    FakeGitHub github;
    github.stateAnswers.insert(QStringLiteral("a/one"),
        stateAnswer({}, {}, {pullRequestNode(QStringLiteral("a/one"), 1, false, suites)}, {}));
    github.rest.insert(
        QStringLiteral("/repos/a/one/actions/runs?per_page=100"), jsonReply(200, runsAnswer({})));
    const QString checkRuns = QStringLiteral("/repos/a/one/commits/sha1/check-runs?per_page=100");
    // Answered in each row, so a row that expects no reading passes only because nothing was
    // asked. One check has failed while another still runs, and that must be enough for a signal.
    github.rest.insert(checkRuns,
        jsonReply(200, R"({"check_runs":[{"name":"build","status":"completed","conclusion":"failure"},
            {"name":"test","status":"in_progress","conclusion":null}]})"));
    github.install(f.server);
    QList<NotificationItem> items;
    if (item != QLatin1String("none")) {
        // The head commit of pull request 1 is "sha1", and the item's ID ends in the commit it was
        // raised for. With "sha0" the failure belongs to a head that has since been replaced, so
        // it does not stand for the current one.
        const QString commit
            = item == QLatin1String("earlier commit") ? QStringLiteral("sha0") : QStringLiteral("sha1");
        items.append(NotificationItem::make(QStringLiteral("pullRequestChecksFailed:a/one#1@") + commit,
            NotificationSource::github, NotificationKind::pullRequestChecksFailed, std::nullopt, std::nullopt,
            QStringLiteral("a/one"), QStringLiteral("PR 1"),
            QStringLiteral("build failed after all PR checks completed"), std::nullopt,
            QStringLiteral("a/one#1"), std::nullopt, Timestamp(), std::nullopt, true,
            item == QLatin1String("dismissed")));
    }
    const NotificationPollInput input
        = awaitTask(statePoll(f, {selection(QStringLiteral("a/one"))}, FilterSettings{}, items));
    QCOMPARE(f.targets().contains(checkRuns), read);
    QCOMPARE(input.pullRequestChecks.size(), read ? 1 : 0);
}

// Covers how much a failure costs at each level. Failed environments leave a row with only a
// message, a failed deployment look-up takes the whole deployment history of its row, and a failed
// status look-up takes nothing but the status. The other repositories keep their rows in each
// case.
void GitHubPollTests::environmentMatrix()
{
    GitHubClientFixture f;
    FakeGitHub github;
    // A/two: the second deployment look-up fails with 500; b/one: 403 on its second look-up;
    // c/three: the status look-up fails; d/four: the environments themselves fail.
    github.rest.insert(QStringLiteral("/repos/A/two/environments?per_page=100"),
        jsonReply(
            200, R"({"environments":[{"id":1,"name":"production"},{"id":2,"name":"qa & load+test"}]})"));
    github.rest.insert(QStringLiteral("/repos/A/two/deployments?environment=production&per_page=1"),
        jsonReply(200,
            R"([{"id":11,"sha":"abc","ref":"main","environment":"production","created_at":"2026-01-01T00:00:00Z"}])"));
    // The name "qa & load+test" has to be fully encoded: a bare "&" would start a new parameter
    // and a bare "+" can be read as a space. With any other encoding the fake would answer 404
    // instead of this 500, and the expected message would not match.
    github.rest.insert(
        QStringLiteral("/repos/A/two/deployments?environment=qa%20%26%20load%2Btest&per_page=1"),
        jsonReply(500, "boom"));
    github.rest.insert(QStringLiteral("/repos/b/one/environments?per_page=100"),
        jsonReply(200,
            R"({"environments":[{"id":3,"name":"qa"},{"id":4,"name":"dev"},{"id":5,"name":"Prod-EU"},{"id":6,"name":"preprod"}]})"));
    github.rest.insert(QStringLiteral("/repos/b/one/deployments?environment=dev&per_page=1"),
        jsonReply(200, R"([{"id":21,"environment":"dev"}])"));
    github.rest.insert(QStringLiteral("/repos/b/one/deployments?environment=Prod-EU&per_page=1"),
        jsonReply(403, R"({"message":"Resource not accessible by integration"})"));
    github.rest.insert(QStringLiteral("/repos/c/three/environments?per_page=100"),
        jsonReply(200,
            R"({"environments":[{"id":7,"name":"prod","html_url":"https://github.com/c/three/deployments/prod"}]})"));
    // The deployment has neither a `sha` nor a `created_at`. The first is expected to become an
    // empty string, and the second to be filled from `updated_at`.
    github.rest.insert(QStringLiteral("/repos/c/three/deployments?environment=prod&per_page=1"),
        jsonReply(200,
            R"([{"id":31,"environment":"prod","creator":{"login":"ann"},"updated_at":"2026-02-01T00:00:00Z"}])"));
    github.rest.insert(
        QStringLiteral("/repos/c/three/deployments/31/statuses?per_page=1"), jsonReply(500, "down"));
    github.rest.insert(QStringLiteral("/repos/d/four/environments?per_page=100"),
        jsonReply(404, R"({"message":"Not Found"})"));
    github.install(f.server);

    RepositorySelection bOne = selection(QStringLiteral("b/one"));
    // The globs pick two of the four environments. "prod*" matches "Prod-EU" regardless of case
    // but not "preprod", where the text does not start with it.
    bOne.environmentGlobs = {QStringLiteral("prod*"), QStringLiteral("dev")};
    RepositorySelection skipped = selection(QStringLiteral("e/five"));
    skipped.monitorsEnvironments = false;
    const QList<GitHubEnvironmentRow> rows = awaitTask(f.client->repositoryEnvironments(
        {bOne, selection(QStringLiteral("d/four")), selection(QStringLiteral("A/two")),
            selection(QStringLiteral("c/three")), skipped, selection(QStringLiteral("f/six"), false)},
        gitHubAppSettings()));

    // Six selections give four rows: e/five has environments switched off and f/six is not
    // monitored. The rows come sorted by name, not in the order they were passed.
    QCOMPARE(rows.size(), 4);
    const GitHubEnvironmentRow& aTwo = rows.at(0);
    QCOMPARE(aTwo.repository.fullName, QStringLiteral("A/two"));
    QCOMPARE(aTwo.errorMessage,
        std::optional<QString>(
            QStringLiteral("Deployment history unavailable: GitHub returned HTTP 500: boom")));
    QCOMPARE(aTwo.environments.size(), 2);
    // The look-up for "production" succeeded, yet its deployment is not shown, because a later
    // look-up in the same repository failed.
    QVERIFY(!aTwo.environments.at(0).latestDeployment && !aTwo.environments.at(1).latestDeployment);

    const GitHubEnvironmentRow& bRow = rows.at(1);
    QCOMPARE(bRow.repository.fullName, QStringLiteral("b/one"));
    QCOMPARE(bRow.errorMessage,
        std::optional<QString>(QStringLiteral("Grant Deployments: Read to show latest deployments.")));
    // All four names are listed although the globs chose two, so a user can see what else there is
    // to pick. The order checked here is neither the one GitHub answered in nor the alphabetical
    // one.
    QCOMPARE(bRow.availableEnvironmentNames,
        (QList<QString>{QStringLiteral("dev"), QStringLiteral("qa"), QStringLiteral("Prod-EU"),
            QStringLiteral("preprod")}));
    QCOMPARE(bRow.environments.size(), 2);
    QCOMPARE(bRow.environments.at(0).name, QStringLiteral("dev"));
    QCOMPARE(bRow.environments.at(1).name, QStringLiteral("Prod-EU"));
    QVERIFY(!bRow.environments.at(0).latestDeployment);

    const GitHubEnvironmentRow& cRow = rows.at(2);
    QVERIFY(!cRow.errorMessage);
    const GitHubDeploymentState deployment = *cRow.environments.at(0).latestDeployment;
    QCOMPARE(deployment.id, qint64(31));
    QCOMPARE(deployment.actor, std::optional<QString>(QStringLiteral("ann")));
    QCOMPARE(deployment.sha, QString());
    QCOMPARE(deployment.createdAt, *ISO8601::parse(QStringLiteral("2026-02-01T00:00:00Z")));
    // The status look-up got a 500. The deployment stays, its status is empty, and the row carries
    // no error message.
    QVERIFY(!deployment.latestStatus);
    QCOMPARE(cRow.environments.at(0).htmlURL,
        std::optional<QUrl>(QUrl(QStringLiteral("https://github.com/c/three/deployments/prod"))));

    const GitHubEnvironmentRow& dRow = rows.at(3);
    // The row says what GitHub said, not the JSON it said it in.
    QCOMPARE(
        dRow.errorMessage, std::optional<QString>(QStringLiteral("GitHub returned HTTP 404: Not Found")));
    QVERIFY(dRow.environments.isEmpty() && dRow.availableEnvironmentNames.isEmpty());

    // No status is asked for a row whose deployment history failed, and the 403 stops the look-ups.
    for (const QString& target : f.targets()) {
        QVERIFY2(!target.startsWith(QLatin1String("/repos/A/two/deployments/11")), qPrintable(target));
        QVERIFY2(!target.contains(QLatin1String("environment=preprod")), qPrintable(target));
        QVERIFY2(!target.startsWith(QLatin1String("/repos/e/five")), qPrintable(target));
    }
    QVERIFY(f.targets().contains(
        QStringLiteral("/repos/A/two/deployments?environment=qa%20%26%20load%2Btest&per_page=1")));
}

// A missing token does not throw. Each repository gets a row that tells the user to sign in, and
// no request goes out.
void GitHubPollTests::environmentMatrixWithoutToken()
{
    GitHubClientFixture f;
    f.tokens.token.reset();
    const QList<GitHubEnvironmentRow> rows = awaitTask(f.client->repositoryEnvironments(
        {selection(QStringLiteral("a/one")), selection(QStringLiteral("b/two"))}, gitHubAppSettings()));
    QCOMPARE(rows.size(), 2);
    for (const GitHubEnvironmentRow& row : rows) {
        QCOMPARE(row.errorMessage, std::optional<QString>(QStringLiteral("Sign in to GitHub first.")));
    }
    QVERIFY(f.server.requests().isEmpty());
}

// "Prod" and "prod" differ only in case and share the lower-case key "prod", so the later one in
// the list replaces the earlier: deployment 2 remains, not 1. "staging" has no deployments and
// therefore gets no entry at all.
void GitHubPollTests::latestDeploymentsShareOneKeyPerName()
{
    GitHubClientFixture f;
    FakeGitHub github;
    github.rest.insert(QStringLiteral("/repos/a/one/deployments?environment=Prod&per_page=1"),
        jsonReply(200, R"([{"id":1,"environment":"Prod"}])"));
    github.rest.insert(QStringLiteral("/repos/a/one/deployments?environment=prod&per_page=1"),
        jsonReply(200, R"([{"id":2,"environment":"prod"}])"));
    github.rest.insert(
        QStringLiteral("/repos/a/one/deployments?environment=staging&per_page=1"), jsonReply(200, "[]"));
    github.install(f.server);
    const QList<EnvironmentDTO> environments{{1, QStringLiteral("Prod"), std::nullopt},
        {2, QStringLiteral("staging"), std::nullopt}, {3, QStringLiteral("prod"), std::nullopt}};
    const QMap<QString, DeploymentDTO> deployments
        = awaitTask(f.client->environmentLoader().fetchLatestDeployments(
            GitHubRepository::fromFullName(QStringLiteral("a/one"), false), environments,
            gitHubAppSettings()));
    QCOMPARE(deployments.keys(), QList<QString>{QStringLiteral("prod")});
    QCOMPARE(deployments.value(QStringLiteral("prod")).id, qint64(2));
}

// Unlike the environment rows, which turn a failure into a message, this call throws. The names
// come back sorted, and b/two has no entry, so it is refused with 404.
void GitHubPollTests::environmentNamesFailLoudly()
{
    GitHubClientFixture f;
    FakeGitHub github;
    github.rest.insert(QStringLiteral("/repos/a/one/environments?per_page=100"),
        jsonReply(200, R"({"environments":[{"id":1,"name":"production"},{"id":2,"name":"dev"}]})"));
    github.install(f.server);
    QCOMPARE(awaitTask(f.client->repositoryEnvironmentNames(
                 GitHubRepository::fromFullName(QStringLiteral("a/one"), false), gitHubAppSettings())),
        (QList<QString>{QStringLiteral("dev"), QStringLiteral("production")}));
    const auto error = awaitFailure<GitHubAPIClientError>(f.client->repositoryEnvironmentNames(
        GitHubRepository::fromFullName(QStringLiteral("b/two"), false), gitHubAppSettings()));
    QVERIFY(error);
    QCOMPARE(error->statusCode(), 404);
}

// Two pages list one installation each, and each installation has its own list of repositories,
// which makes four requests and none to the user's own repository list. "Org/Tool" and "org/tool"
// are the same repository to GitHub, so one stays: the first found, with its spelling and its
// private flag. The result is sorted by name.
void GitHubPollTests::discoveryPrefersInstallations()
{
    GitHubClientFixture f;
    FakeGitHub github;
    const QString base = f.server.baseURL().toString();
    github.rest.insert(QStringLiteral("/user/installations?per_page=100"),
        jsonReply(200, R"({"installations":[{"id":1}]})",
            {{"Link", ("<" + base + "/user/installations?per_page=100&page=2>; rel=\"next\"").toUtf8()}}));
    github.rest.insert(QStringLiteral("/user/installations?per_page=100&page=2"),
        jsonReply(200, R"({"installations":[{"id":2}]})"));
    github.rest.insert(QStringLiteral("/user/installations/1/repositories?per_page=100"),
        jsonReply(200,
            R"({"repositories":[{"full_name":"Org/Tool","private":true},{"full_name":"zeta/a","private":false}]})"));
    github.rest.insert(QStringLiteral("/user/installations/2/repositories?per_page=100"),
        jsonReply(200,
            R"({"repositories":[{"full_name":"org/tool","private":false},{"full_name":"Alpha/b","private":false,"html_url":"https://github.com/Alpha/b"}]})"));
    github.install(f.server);
    const QList<GitHubRepository> repositories
        = awaitTask(f.client->accessibleRepositories(gitHubAppSettings()));
    QList<QString> names;
    for (const GitHubRepository& repository : repositories) {
        names.append(repository.fullName);
    }
    QCOMPARE(names,
        (QList<QString>{QStringLiteral("Alpha/b"), QStringLiteral("Org/Tool"), QStringLiteral("zeta/a")}));
    QVERIFY(repositories.at(1).isPrivate);
    QCOMPARE(repositories.at(1).owner, QStringLiteral("Org"));
    QCOMPARE(f.server.requests().size(), 4);
}

void GitHubPollTests::discoveryFallsBackToTheUsersRepositories()
{
    GitHubClientFixture f;
    FakeGitHub github;
    github.rest.insert(QStringLiteral("/user/installations?per_page=100"),
        jsonReply(200, R"({"installations":[{"id":1}]})"));
    // One failing installation is enough to give up on the installations altogether and read the
    // user's repositories instead.
    github.rest.insert(
        QStringLiteral("/user/installations/1/repositories?per_page=100"), jsonReply(500, "down"));
    github.rest.insert(
        QStringLiteral(
            "/user/repos?per_page=100&affiliation=owner,collaborator,organization_member&sort=pushed"),
        jsonReply(200, R"([{"full_name":"me/mine","private":false},{"full_name":"odd","private":true}])"));
    github.install(f.server);
    const QList<GitHubRepository> repositories
        = awaitTask(f.client->accessibleRepositories(gitHubAppSettings()));
    QCOMPARE(repositories.size(), 2);
    QCOMPARE(repositories.at(0).fullName, QStringLiteral("me/mine"));
    // "odd" has no slash, so the whole text serves as both owner and name instead of being
    // dropped.
    QCOMPARE(repositories.at(1).owner, QStringLiteral("odd"));
    QCOMPARE(repositories.at(1).name, QStringLiteral("odd"));

    // When the fallback fails too, its failure is the one reported.
    GitHubClientFixture g;
    const auto error
        = awaitFailure<GitHubAPIClientError>(g.client->accessibleRepositories(gitHubAppSettings()));
    QVERIFY(error);
    QCOMPARE(g.targets().last(),
        QStringLiteral(
            "/user/repos?per_page=100&affiliation=owner,collaborator,organization_member&sort=pushed"));
}

// The answer names a next page, but a user is a single object with nothing to continue, so the
// link must not be followed. Just one answer is queued.
void GitHubPollTests::currentUserReadsOnePage()
{
    GitHubClientFixture f;
    f.server.enqueue(
        jsonReply(200, R"({"login":"octo","name":"Octo Cat","avatar_url":"https://avatars.test/1"})",
            {{"Link", ("<" + f.server.baseURL().toString() + "/user?page=2>; rel=\"next\"").toUtf8()}}));
    const GitHubAccount account = awaitTask(f.client->currentUser(gitHubAppSettings()));
    QCOMPARE(account,
        (GitHubAccount{QStringLiteral("octo"), QStringLiteral("Octo Cat"),
            QUrl(QStringLiteral("https://avatars.test/1")), std::nullopt}));
    QCOMPARE(f.server.requests().size(), 1);
}

// No test needs a window, so a core application is enough to run the event loop. The include after
// it has to stay, since a class with `Q_OBJECT` declared in a source file gets its generated code
// that way.
QTEST_GUILESS_MAIN(GitHubPollTests)
#include "tst_github_polls.moc"
