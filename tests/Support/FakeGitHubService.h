#pragma once

#include "LoopbackHTTPServer.h"

#include "Foundation/Timestamp.h"
#include "Models/GitHubNotificationPollScope.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace tarnwhistle::testing {

// GitHub's REST and GraphQL API as the GitHub client uses it, on 127.0.0.1, for end-to-end tests
// and benchmarks that run the real client. Every answer is built from what the service holds
// (the signed-in user, the repositories and their open issues and pull requests), so a scenario
// of any size costs a loop of calls, not a fixture.
//
// What it answers:
// - GET /user, and the repository discovery: one installation that reaches every repository, and
//   the user's own repository list, both paged as GitHub pages them (Link: rel="next").
// - POST /graphql: every `search(query: $var, type: ISSUE, first: N, after: $cursor)` of an
//   operation is run against the content (repo:, is:pr, is:issue, is:open, draft:,
//   review-requested:, assignee:, author:, updated: with >=, >, <=, < or a range START..END whose
//   ends may be *, each by date or to the second, sort:updated-desc), newest update first,
//   and paged as GitHub pages it: N results (at most 100) after the cursor, with `issueCount`
//   and `pageInfo { hasNextPage endCursor }`, and no result past the first 1,000. An unknown
//   qualifier answers 422, so a changed search is noticed. Each subject brings its comments
//   as `comments(last: N)` asks, and a pull request its reviews and review threads as
//   `reviews(last: N)`, `reviewThreads(last: N)` and their `comments(last: N)` ask, each list
//   with `pageInfo { hasPreviousPage startCursor }` and no more than the page asked for;
//   `node(id:)` answers the comments of a subject or review thread, or the reviews or review
//   threads of a pull request, that `<list>(last: N, before: $cursor)` asks for. The reaction
//   look-ups answer that nobody reacted.
// - The workflow-run listing answers the runs added, newest created first, paged as GitHub pages
//   REST lists; a waiting run's pending deployments answer its environment (each environment with
//   an id of its own), any other run's 404,
//   as for a run that waits for nothing. A commit's check runs are listed as set, paged as GitHub
//   pages REST lists.
// - Every GraphQL operation answered costs GitHub's published points (graphQLPointCost), charged
//   against the signed-in account's 5,000 of the hour, which its answer reports in GitHub's quota
//   headers (resource "graphql") and in `rateLimit { cost remaining resetAt }` when it selects
//   that; one the hour no longer covers is answered with a RATE_LIMITED error. A `first` or `last`
//   over 100 on any connection is refused with EXCESSIVE_PAGE_SIZE.
// - Every REST request but one answered 304 draws on the account's 5,000 of the hour (resource
//   "core", in the same headers); once they are spent, 403 "API rate limit exceeded".
// - The environment listings answer what was set for the repository (nothing by default): its
//   environments, each one's latest deployment and that deployment's latest status.
// - The device flow on the web host: POST /login/device/code answers the set device code, POST
//   /login/oauth/access_token the queued answers, then "authorization_pending".
// - REST answers carry an ETag and answer 304 to a matching If-None-Match.
// - Once the service has a clock of its own (setClock), every answer, on the API host as on the
//   web host, carries GitHub's `Date` header: the service's time to the second, in GMT
//   ("Sun, 06 Nov 1994 08:49:37 GMT"). What a test adds is dated on that clock, and the service
//   judges `updated:` qualifiers and counts its hours by it, whatever the client's clock says.
// - Anything else answers 404 {"message":"Not Found"}.
//
// A failure set for a scope replaces the answers of that scope's requests (see `scopeOf`); the
// current-user and discovery requests belong to no scope and never fail.
class FakeGitHubService {
public:
    // An open pull request that asks for the signed-in user's review.
    struct ReviewRequest {
        qint64 number = 0;
        QString title;
        QString author;
        Timestamp updatedAt;
        bool isDraft = false;
    };

    // An open issue whose text mentions the signed-in user ("@login"); created and last updated
    // at `createdAt`.
    struct Mention {
        qint64 number = 0;
        QString title;
        QString author;
        Timestamp createdAt;
    };

    // A comment on an issue or pull request, or in a review thread.
    struct Comment {
        QString author;
        QString bodyText;
        Timestamp createdAt;
    };

    // What each request of a failing scope is answered with instead.
    struct Failure {
        int statusCode = 500;
        QByteArray body;
        // When set, the answer also carries GitHub's headers of an exhausted quota: remaining 0,
        // this reset, and the resource the request draws on ("graphql" or "core").
        std::optional<Timestamp> rateLimitResetAt;
    };

    FakeGitHubService();

    // Listens on 127.0.0.1 on a free port; false when that fails.
    bool start();
    // The API base to hand to the client ("http://127.0.0.1:<port>").
    QUrl baseURL() const;

    // ---- What the service holds ------------------------------------------------------------

    // The signed-in user; "octo", 12345 until set.
    void setUser(const QString& login, qint64 id);
    const QString& login() const { return m_login; }
    qint64 userID() const { return m_userID; }

    // The repositories discovery lists, by full name ("owner/name"), in this order.
    void setRepositories(const QList<QString>& fullNames);
    const QList<QString>& repositories() const { return m_repositories; }

    // Adds, or replaces the subject with the same number in the same repository. A repository
    // need not be listed to be searched.
    void addReviewRequest(const QString& repository, const ReviewRequest& pullRequest);
    void addMention(const QString& repository, const Mention& mention);
    // An open issue like a mention's, whose text mentions nobody.
    void addIssue(const QString& repository, const Mention& issue);
    // An open pull request of the signed-in user, last updated at `updatedAt`.
    void addOwnPullRequest(
        const QString& repository, qint64 number, const QString& title, Timestamp updatedAt);
    // An open pull request of `author`, last updated at `updatedAt`, which asks nothing of the
    // signed-in user.
    void addPullRequest(const QString& repository, qint64 number, const QString& title, const QString& author,
        Timestamp updatedAt);
    // A comment on the issue or pull request, which it updates; its id, as GitHub's node ids name
    // comments. The subject must have been added.
    QString addComment(const QString& repository, qint64 number, const Comment& comment);
    // A comment in the pull request's review thread on `path`, which begins with its first comment;
    // its id.
    QString addReviewThreadComment(
        const QString& repository, qint64 number, const QString& path, const Comment& comment);
    // A review of a pull request: GitHub's state ("APPROVED", "CHANGES_REQUESTED", "COMMENTED").
    struct Review {
        QString author;
        QString state;
        QString bodyText;
        Timestamp submittedAt;
    };
    // The review, after those added before it, which updates the pull request; its id.
    QString addReview(const QString& repository, qint64 number, const Review& review);
    // A run of the repository's automation. Its listing shows the runs newest created first, paged
    // as GitHub pages REST lists (`per_page`, 30 unless asked, at most 100, and Link: rel="next").
    struct WorkflowRun {
        qint64 id = 0;
        QString name;
        QString branch;
        QString event = QStringLiteral("push");
        QString conclusion = QStringLiteral("failure");
        QString actor;
        Timestamp updatedAt;
        // When it started; a minute before `updatedAt` unless set.
        std::optional<Timestamp> createdAt = std::nullopt;
        // "completed" with its conclusion, or one of GitHub's other states ("waiting", "in_progress")
        // without one.
        QString status = QStringLiteral("completed");
        // While it waits: the environment whose deployment waits for the signed-in user's approval;
        // empty when it waits for nothing.
        QString waitingEnvironment = QString();
        // Which attempt it is: a run run again keeps its id and counts one more.
        int attempt = 1;
        // When the attempt started (`run_started_at`): unless set, `createdAt` for the first and a
        // minute before `updatedAt` for a later one. The run added again without another attempt
        // keeps it, as GitHub keeps it when it moves `updated_at` alone.
        std::optional<Timestamp> attemptStartedAt = std::nullopt;
    };
    // Adds the run, or replaces the one with the same id where it stands in the listing (as a run
    // run again, or one that moved on).
    void addWorkflowRun(const QString& repository, const WorkflowRun& run);
    // Takes the run away, as when it is deleted.
    void removeWorkflowRun(const QString& repository, qint64 id);
    // Answers the repository's workflow-run listing alone with the failure instead (as GitHub does
    // for a sign-in without the Actions permission), or again as usual when none is given.
    void setWorkflowRunsFailure(const QString& repository, std::optional<Failure> failure);

    // A check run of a pull request's head commit (the commit its `headRefOid` names): the latest
    // run of one job of a workflow.
    struct CheckRun {
        QString name;
        // "completed" with its conclusion, or "queued" or "in_progress" without one.
        QString status = QStringLiteral("completed");
        QString conclusion = QStringLiteral("failure");
        Timestamp startedAt;
        // Set once it completed.
        std::optional<Timestamp> completedAt = std::nullopt;
        // The workflow whose job it is. As with GitHub Actions, a workflow's run is one check suite
        // and its jobs are the suite's check runs: the suite is in progress while any job runs, and
        // once all completed it failed when one failed or timed out, was cancelled when one was
        // cancelled, and succeeded otherwise.
        QString workflow = QStringLiteral("CI");
    };
    // The check runs of the pull request's head commit, as its check-run listing pages them
    // (`per_page`, 30 unless asked, at most 100, and Link: rel="next"); they replace what it had, as
    // checks run again on the same commit do. A commit without any answers an empty listing.
    void setCheckRuns(const QString& repository, qint64 number, const QList<CheckRun>& runs);
    // The job `name` of the head commit run again, as GitHub runs one job of a workflow again: its
    // latest run is in progress since `startedAt`, so its suite is back in progress without a
    // conclusion, while the suite's other jobs keep their results.
    void runCheckAgain(const QString& repository, qint64 number, const QString& name, Timestamp startedAt);
    // The latest run of the head commit's job `name` ends with `conclusion` at `completedAt`.
    void completeCheck(const QString& repository, qint64 number, const QString& name,
        const QString& conclusion, Timestamp completedAt);
    // A commit pushed to the pull request at `at`: its head moves to the new commit, which has no
    // check runs yet, and the pull request is updated.
    void pushCommit(const QString& repository, qint64 number, Timestamp at);

    // Takes an issue or pull request away, as when it is closed or the request withdrawn.
    void removeSubject(const QString& repository, qint64 number);
    void clearContent();

    // ---- Environments and deployments -------------------------------------------------------

    // One deployment as the environment listings show it: the latest of its environment, with
    // its latest status when `statusState` is set.
    struct Deployment {
        qint64 id = 0;
        QString sha;
        QString ref;
        QString creator;
        Timestamp createdAt;
        std::optional<QString> statusState;
    };

    // The repository's environments, in the order GitHub lists them.
    void setEnvironments(const QString& repository, const QList<QString>& names);
    void setLatestDeployment(
        const QString& repository, const QString& environment, const Deployment& deployment);
    // Answers the repository's environment listing, or its deployment listings, with `statusCode`
    // and `body` instead; nothing undoes it.
    void setEnvironmentsFailure(const QString& repository, int statusCode, QByteArray body);
    void setDeploymentsFailure(const QString& repository, int statusCode, QByteArray body);
    void clearEnvironmentFailures();

    // ---- The device flow (on GitHub's web host, which the tests put at the same address) ----

    struct DeviceCode {
        QString deviceCode = QStringLiteral("dc-1");
        QString userCode = QStringLiteral("WDJB-MJHT");
        double expiresIn = 900;
        double interval = 5;
    };

    void setDeviceCode(const DeviceCode& code) { m_deviceCode = code; }
    // Sends `address` instead of this server's own page as where to enter the code.
    void setVerificationURI(const QUrl& address) { m_verificationURI = address; }
    // Where the device-code answer sends the user to enter the code.
    QUrl verificationURL() const;
    // The answers to the next token requests, in order, each a JSON body GitHub answers with
    // status 200; once they are used up every request is answered "authorization_pending".
    void queueTokenAnswers(const QList<QByteArray>& bodies) { m_tokenAnswers.append(bodies); }
    static QByteArray pendingAnswer() { return R"({"error":"authorization_pending"})"; }
    static QByteArray errorAnswer(const QString& code);
    static QByteArray slowDownAnswer(std::optional<double> interval);
    static QByteArray tokenAnswer(const QString& accessToken);
    qsizetype deviceCodeRequestCount() const;
    qsizetype tokenRequestCount() const;

    // ---- Failures --------------------------------------------------------------------------

    void setScopeFailure(GitHubNotificationPollScope scope, std::optional<Failure> failure);
    void setStateScopeFailure(int statusCode, QByteArray body);
    void setConversationsScopeFailure(int statusCode, QByteArray body);
    void clearScopeFailures() { m_failures.clear(); }
    // Answers every request about one repository (its REST paths, and the GraphQL searches that
    // name it) with the failure instead; nothing clears it.
    void setRepositoryFailure(const QString& repository, std::optional<Failure> failure);
    // The repository as GitHub shows a repository that is gone or hidden from the user: its REST
    // paths answer 404, and a GraphQL search naming it answers with GitHub's "cannot be searched"
    // error.
    void setRepositoryUnreadable(const QString& repository, bool unreadable = true);
    // GitHub's answer to an exhausted quota: 403 {"message":"API rate limit exceeded for user ID
    // <id>."} with the quota headers. The client waits until `resetAt` by its own clock and
    // tries again; after its last attempt the scope fails with the 403.
    Failure rateLimitFailure(Timestamp resetAt) const;

    // ---- Slow answers ----------------------------------------------------------------------

    // While on, requests are read but left unanswered until releaseHeldRequests().
    void setHoldRequests(bool hold) { m_holding = hold; }
    // Holds only the requests of `scope` (see `scopeOf`), until the holding stops (nothing).
    void setHoldScope(std::optional<GitHubNotificationPollScope> scope) { m_heldScope = scope; }
    // Holds only the requests `which` picks (a REST request of a scope, say), until it is unset.
    void setHoldWhen(std::function<bool(const LoopbackHTTPServer::Request&)> which)
    {
        m_heldWhen = std::move(which);
    }
    // Answers every held request as the service stands now. Requests that arrive later are held
    // again while holding is on.
    void releaseHeldRequests();
    qsizetype heldRequestCount() const { return m_server.heldRequestCount(); }

    // ---- The GraphQL budget ------------------------------------------------------------------

    // The points an hour GitHub grants a token for GraphQL.
    static constexpr qint64 graphQLPointLimit = 5000;
    // GitHub's published cost of an operation: the requests its connections need (one for a
    // connection at the top, and for one nested in others as many as the `first`/`last` of those
    // may hand over nodes), divided by 100 and rounded, at least 1.
    static qint64 graphQLPointCost(const QString& query, const QJsonObject& variables);
    // The hour is counted by this clock (the real one until set): a test hands it its own, so that
    // the hour's points come back when its clock passes the reset. Once set, every answer is dated
    // by it (`Date`); until then none carries the header.
    void setClock(std::function<Timestamp()> now) { m_now = std::move(now); }
    // The points left of the signed-in account's hour, and those every operation answered so far
    // cost.
    qint64 graphQLPointsRemaining() const;
    qint64 graphQLPointsCharged() const { return m_pointsCharged; }
    // The operations refused because the hour's points were spent.
    qsizetype refusedGraphQLOperationCount() const { return m_refusedGraphQLOperations; }

    // ---- The REST budget ---------------------------------------------------------------------

    // The requests an hour GitHub grants an account for REST; an answer to a matching
    // If-None-Match costs none.
    static constexpr qint64 restRequestLimit = 5000;
    // The requests left of the signed-in account's hour, and those refused because it was spent.
    qint64 restRequestsRemaining() const;
    qsizetype refusedRESTRequestCount() const { return m_refusedRESTRequests; }

    // ---- What was asked --------------------------------------------------------------------

    // Called with each request as it is about to be answered (a held one when it is released),
    // before the answer is made: a test changes what the service holds, or its clock, there, as
    // happens on GitHub between two requests of a poll.
    void setRequestObserver(std::function<void(const LoopbackHTTPServer::Request&)> observer)
    {
        m_requestObserver = std::move(observer);
    }

    const QList<LoopbackHTTPServer::Request>& requests() const { return m_server.requests(); }
    qsizetype requestCount() const { return m_server.requests().size(); }
    qsizetype requestCount(GitHubNotificationPollScope scope) const;
    // The request targets (path and query) in the order they came.
    QList<QString> requestTargets() const;
    // Runs the event loop until `count` requests in all have been read.
    bool waitForRequests(qsizetype count, int timeoutMilliseconds = 10000)
    {
        return m_server.waitForRequests(count, timeoutMilliseconds);
    }
    // The poll scope a request belongs to: the state and conversation searches and the reaction
    // look-ups by their GraphQL operation, the workflow-run, deployment and check-run listings
    // to the state scope; nothing for the user, discovery and environment requests.
    static std::optional<GitHubNotificationPollScope> scopeOf(const LoopbackHTTPServer::Request& request);

    LoopbackHTTPServer& server() { return m_server; }

private:
    struct StoredComment {
        QString id;
        Comment comment;
    };

    struct ReviewThread {
        QString id;
        QString path;
        QList<StoredComment> comments;
    };

    struct StoredReview {
        QString id;
        Review review;
    };

    // One issue or pull request as the service keeps it.
    struct Subject {
        bool isPullRequest = false;
        qint64 number = 0;
        QString title;
        QString author;
        QString bodyText;
        Timestamp createdAt;
        Timestamp updatedAt;
        bool isDraft = false;
        bool reviewRequested = false;
        QList<StoredComment> comments;
        QList<ReviewThread> reviewThreads;
        QList<StoredReview> reviews = {};
    };

    struct RepositoryContent {
        QString fullName;
        QMap<qint64, Subject> subjects;
    };

    struct EnvironmentContent {
        QList<QString> names;
        // By lower-cased environment name.
        QHash<QString, Deployment> latestDeployments;
    };

    // The answer as it goes out: dated by the service's clock once it has one.
    LoopbackHTTPServer::Reply answer(const LoopbackHTTPServer::Request& request);
    LoopbackHTTPServer::Reply undatedAnswer(const LoopbackHTTPServer::Request& request);
    LoopbackHTTPServer::Reply deviceFlowAnswer(const LoopbackHTTPServer::Request& request);
    // The id of the repository's environment `name`, the same in every answer.
    qint64 environmentID(const QString& repository, const QString& name) const;
    std::optional<LoopbackHTTPServer::Reply> environmentAnswer(
        const LoopbackHTTPServer::Request& request, const QList<QString>& segments) const;
    LoopbackHTTPServer::Reply restAnswer(const LoopbackHTTPServer::Request& request) const;
    // The answers below /repos/{o}/{r}/actions/runs, if the request is one.
    std::optional<LoopbackHTTPServer::Reply> workflowRunsAnswer(
        const LoopbackHTTPServer::Request& request, const QList<QString>& segments) const;
    // The answer for a request about a failing or unreadable repository, if it is one.
    std::optional<LoopbackHTTPServer::Reply> repositoryFailureAnswer(
        const LoopbackHTTPServer::Request& request) const;
    LoopbackHTTPServer::Reply graphqlAnswer(const LoopbackHTTPServer::Request& request) const;
    // An hour's budget of one account: when it ends, and what it has spent.
    struct Budget {
        std::optional<Timestamp> resetAt;
        qint64 used = 0;
    };
    // The answer charged against the hour's points, with the quota headers.
    LoopbackHTTPServer::Reply chargedGraphQLAnswer(const LoopbackHTTPServer::Request& request);
    // The REST answer charged against the hour's requests, with the quota headers.
    LoopbackHTTPServer::Reply chargedRESTAnswer(const LoopbackHTTPServer::Request& request);
    // The signed-in account's budget, a new hour begun if the last one ended.
    Budget& openBudget(QHash<qint64, Budget>& budgets);
    qint64 usedInWindow(const QHash<qint64, Budget>& budgets) const;
    Timestamp now() const;
    LoopbackHTTPServer::Reply failureAnswer(
        const Failure& failure, const LoopbackHTTPServer::Request& request) const;
    LoopbackHTTPServer::Reply searchAnswer(const QString& query, const QJsonObject& variables) const;
    LoopbackHTTPServer::Reply subjectReactionsAnswer(const QJsonObject& variables) const;
    LoopbackHTTPServer::Reply reactedNodesAnswer(const QJsonObject& variables) const;
    LoopbackHTTPServer::Reply earlierListAnswer(const QString& query, const QJsonObject& variables) const;
    LoopbackHTTPServer::Reply paged(const LoopbackHTTPServer::Request& request, const QJsonArray& items,
        const std::function<QJsonValue(const QJsonArray& page)>& wrap) const;
    QJsonArray repositoryList() const;
    // A check suite as GitHub's GraphQL API writes it: "COMPLETED" with a conclusion ("FAILURE",
    // "CANCELLED", "SUCCESS"), else "QUEUED" or "IN_PROGRESS" without one.
    struct CheckSuite {
        QString status;
        std::optional<QString> conclusion;
    };
    // The suites of a commit's check runs: one per workflow, in the order of its first job.
    static QList<CheckSuite> checkSuitesOf(const QList<CheckRun>& runs);
    // The commit a pull request's head stands at.
    QString headCommit(const QString& repository, qint64 number) const;
    // The latest run of the head commit's job `name`.
    CheckRun& checkRun(const QString& repository, qint64 number, const QString& name);
    // A pull request's `commits(last: 1)`: its head commit with the suites of its check runs.
    QJsonObject headCommitChecks(
        const QString& repositoryFullName, qint64 number, const QString& query) const;
    QJsonObject subjectNode(
        const RepositoryContent& repository, const Subject& subject, const QString& query) const;
    void addSubject(const QString& repository, Subject subject);
    Subject& subject(const QString& repository, qint64 number);
    const RepositoryContent* content(const QString& repository) const;

    LoopbackHTTPServer m_server;
    QString m_login = QStringLiteral("octo");
    qint64 m_userID = 12345;
    QList<QString> m_repositories;
    // By full name in lower case: GitHub matches repository names regardless of case.
    QHash<QString, RepositoryContent> m_content;
    QHash<GitHubNotificationPollScope, Failure> m_failures;
    // By lower-cased full name.
    QHash<QString, Failure> m_repositoryFailures;
    QSet<QString> m_unreadableRepositories;
    QHash<QString, QList<WorkflowRun>> m_workflowRuns;
    // By head commit.
    QHash<QString, QList<CheckRun>> m_checkRuns;
    // The commits pushed to pull requests, by lower-cased subject ("owner/name#number"): a pull
    // request without any stands at the commit headCommitOf names.
    QHash<QString, int> m_pushes;
    // By lower-cased full name.
    QHash<QString, Failure> m_workflowRunsFailures;
    // By lower-cased full name.
    QHash<QString, EnvironmentContent> m_environments;
    // Per repository, the environments waiting runs named that its environment list does not, in
    // the order they were first asked about: each keeps its own id after the listed ones.
    mutable QHash<QString, QList<QString>> m_unlistedEnvironments;
    QHash<QString, Failure> m_environmentsFailures;
    QHash<QString, Failure> m_deploymentsFailures;
    DeviceCode m_deviceCode;
    std::optional<QUrl> m_verificationURI;
    QList<QByteArray> m_tokenAnswers;
    bool m_holding = false;
    std::optional<GitHubNotificationPollScope> m_heldScope;
    std::function<bool(const LoopbackHTTPServer::Request&)> m_heldWhen;
    std::function<void(const LoopbackHTTPServer::Request&)> m_requestObserver;
    std::function<Timestamp()> m_now;
    // The hour's GraphQL points and REST requests, by account id.
    QHash<qint64, Budget> m_graphQLBudgets;
    QHash<qint64, Budget> m_restBudgets;
    qint64 m_pointsCharged = 0;
    qsizetype m_refusedGraphQLOperations = 0;
    qsizetype m_refusedRESTRequests = 0;
};

} // namespace tarnwhistle::testing
