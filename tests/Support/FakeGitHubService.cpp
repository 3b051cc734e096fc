/*
 * Stands in for GitHub in tests: holds an account's repositories, pull requests, issues, check
 * runs and failures in memory and answers HTTP requests from them. The constructor hooks the
 * server to a handler that either holds a request or passes it on. An answered request runs past
 * the observer, then sign-in, then a failure set for its poll scope, then one set for its
 * repository, and what is left goes to the charged REST or GraphQL answer, so those two kinds of
 * failure use no quota. Content, environments and failures by repository are keyed by the
 * lower-cased name, so its case does not matter to the setters. A subject must be added before its
 * comments and reviews.
 */
#include "FakeGitHubService.h"

#include "FakeGitHubWire.h"
#include "Support/ISO8601.h"

#include <QJsonDocument>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>

namespace tarnwhistle::testing {

using namespace fakegithub;

namespace {

// Text that does not parse as an int gives the fallback. Zero and negative numbers parse and come
// through, so the caller has to bound the result.
int queryNumber(const Request& request, const QString& name, int fallback)
{
    bool ok = false;
    const int value = request.queryItemValue(name).toInt(&ok);
    return ok ? value : fallback;
}

} // namespace

// The handler captures `this`, so the service must stay at one address for as long as the server
// may call it.
FakeGitHubService::FakeGitHubService()
{
    m_server.setHandler([this](const Request& request) {
        // Any of the three conditions holds a request. `m_heldScope` is tested for a value first
        // because scopeOf() gives nullopt for requests of neither scope, and two empty optionals
        // compare equal: without the test, those requests would be held whenever no scope is.
        const bool held = m_holding || (m_heldScope && scopeOf(request) == m_heldScope)
            || (m_heldWhen && m_heldWhen(request));
        return held ? Reply::held() : answer(request);
    });
}

bool FakeGitHubService::start()
{
    return m_server.start();
}

QUrl FakeGitHubService::baseURL() const
{
    return m_server.baseURL();
}

// ---- What the service holds ----------------------------------------------------------------

void FakeGitHubService::setUser(const QString& login, qint64 id)
{
    // Set the user before adding content: addMention() and addOwnPullRequest() copy the login into
    // the subject, and a later change does not reach it. The id also picks the budget that
    // requests are charged to, so another id has its own hour.
    m_login = login;
    m_userID = id;
}

void FakeGitHubService::setRepositories(const QList<QString>& fullNames)
{
    m_repositories = fullNames;
}

void FakeGitHubService::addReviewRequest(const QString& repository, const ReviewRequest& pullRequest)
{
    // The values are positional, so a field added in the middle of Subject shifts them in all five
    // add functions. The first is true for pull requests and false for issues and mentions; the
    // ninth is true only here, for a requested review. The request carries one time, which fills
    // both time fields.
    addSubject(repository,
        {true, pullRequest.number, pullRequest.title, pullRequest.author,
            QStringLiteral("Changes for review."), pullRequest.updatedAt, pullRequest.updatedAt,
            pullRequest.isDraft, true, {}, {}});
}

void FakeGitHubService::addMention(const QString& repository, const Mention& mention)
{
    // What makes this issue a mention is its text, which names the login set at this moment.
    addSubject(repository,
        {false, mention.number, mention.title, mention.author,
            QStringLiteral("Could you have a look, @") + m_login + QLatin1Char('?'), mention.createdAt,
            mention.createdAt, false, false, {}, {}});
}

void FakeGitHubService::addIssue(const QString& repository, const Mention& issue)
{
    addSubject(repository,
        {false, issue.number, issue.title, issue.author, QStringLiteral("Something to look into."),
            issue.createdAt, issue.createdAt, false, false, {}, {}});
}

void FakeGitHubService::addOwnPullRequest(
    const QString& repository, qint64 number, const QString& title, Timestamp updatedAt)
{
    // The signed-in login as the author is what sets this apart from addPullRequest().
    addSubject(repository,
        {true, number, title, m_login, QStringLiteral("My changes."), updatedAt, updatedAt, false, false, {},
            {}});
}

void FakeGitHubService::addPullRequest(const QString& repository, qint64 number, const QString& title,
    const QString& author, Timestamp updatedAt)
{
    addSubject(repository,
        {true, number, title, author, QStringLiteral("Some changes."), updatedAt, updatedAt, false, false, {},
            {}});
}

// Ends the process on an unknown number, since a test that comments on a missing subject is itself
// mistaken; operator[] alone would quietly create an empty one. The reference points into
// `m_content`, so do not keep it while subjects are added or removed.
FakeGitHubService::Subject& FakeGitHubService::subject(const QString& repository, qint64 number)
{
    RepositoryContent& content = m_content[lower(repository)];
    if (!content.subjects.contains(number)) {
        qFatal("the fake GitHub holds no subject %lld in %s", number, qPrintable(repository));
    }
    return content.subjects[number];
}

QString FakeGitHubService::addComment(const QString& repository, qint64 number, const Comment& comment)
{
    Subject& commented = subject(repository, number);
    // The id counts within the subject: the first comment on number 7 of octo/app is
    // "IC_octo/app#7_1", the next ends in "_2". The repository is spelled as the caller gave it.
    const QString id
        = QStringLiteral("IC_%1#%2_%3").arg(repository).arg(number).arg(commented.comments.size() + 1);
    commented.comments.append({id, comment});
    // Taking the later time means a comment dated in the past never moves the subject backwards.
    commented.updatedAt = std::max(commented.updatedAt, comment.createdAt);
    return id;
}

// Comments on the same path share one thread, which the first of them opens. There is thus at most
// one thread for a path in a pull request.
QString FakeGitHubService::addReviewThreadComment(
    const QString& repository, qint64 number, const QString& path, const Comment& comment)
{
    Subject& pullRequest = subject(repository, number);
    auto thread = std::find_if(pullRequest.reviewThreads.begin(), pullRequest.reviewThreads.end(),
        [&path](const ReviewThread& candidate) { return candidate.path == path; });
    if (thread == pullRequest.reviewThreads.end()) {
        pullRequest.reviewThreads.append(
            {QStringLiteral("PRRT_%1#%2_%3").arg(repository).arg(number).arg(path), path, {}});
        // Appending may move the list's storage, and `thread` was the old end anyway, so the
        // iterator is taken afresh.
        thread = std::prev(pullRequest.reviewThreads.end());
    }
    // Extends the thread's id, as in "PRRT_octo/app#7_src/a.cpp_1" for the first comment on
    // src/a.cpp.
    const QString id = thread->id + QStringLiteral("_") + QString::number(thread->comments.size() + 1);
    thread->comments.append({id, comment});
    pullRequest.updatedAt = std::max(pullRequest.updatedAt, comment.createdAt);
    return id;
}

QString FakeGitHubService::addReview(const QString& repository, qint64 number, const Review& review)
{
    Subject& pullRequest = subject(repository, number);
    const QString id
        = QStringLiteral("PRR_%1#%2_%3").arg(repository).arg(number).arg(pullRequest.reviews.size() + 1);
    pullRequest.reviews.append({id, review});
    pullRequest.updatedAt = std::max(pullRequest.updatedAt, review.submittedAt);
    return id;
}

void FakeGitHubService::addSubject(const QString& repository, Subject subject)
{
    RepositoryContent& content = m_content[lower(repository)];
    // The first spelling of the name is kept as the full name; later calls that differ only in
    // case add to the same entry.
    if (content.fullName.isEmpty()) {
        content.fullName = repository;
    }
    // A number already in use is replaced, and its comments, threads and reviews go with it.
    content.subjects.insert(subject.number, std::move(subject));
}

void FakeGitHubService::setCheckRuns(const QString& repository, qint64 number, const QList<CheckRun>& runs)
{
    // Stored under the head commit because the check-runs request names a commit and not a pull
    // request. restAnswer() looks up that path segment exactly as it arrives.
    m_checkRuns.insert(headCommit(repository, number), runs);
}

void FakeGitHubService::setWorkflowRunsFailure(const QString& repository, std::optional<Failure> failure)
{
    // A new failure replaces the last one; nullopt lifts it.
    if (failure) {
        m_workflowRunsFailures.insert(lower(repository), std::move(*failure));
    } else {
        m_workflowRunsFailures.remove(lower(repository));
    }
}

void FakeGitHubService::setRepositoryFailure(const QString& repository, std::optional<Failure> failure)
{
    // Covers REST paths below the repository as well as GraphQL operations with a variable that
    // searches it, and lasts until lifted with nullopt.
    if (failure) {
        m_repositoryFailures.insert(lower(repository), std::move(*failure));
    } else {
        m_repositoryFailures.remove(lower(repository));
    }
}

void FakeGitHubService::setRepositoryUnreadable(const QString& repository, bool unreadable)
{
    // Kept apart from the failures: when a repository has both, the failure decides the answer,
    // and lifting it leaves the repository unreadable.
    if (unreadable) {
        m_unreadableRepositories.insert(lower(repository));
    } else {
        m_unreadableRepositories.remove(lower(repository));
    }
}

// Returns nullopt when nothing set for a repository applies, and undatedAnswer() then goes on to
// the normal answer.
std::optional<Reply> FakeGitHubService::repositoryFailureAnswer(const Request& request) const
{
    // Spares the usual case, with nothing set, from parsing the body of each GraphQL request.
    if (m_repositoryFailures.isEmpty() && m_unreadableRepositories.isEmpty()) {
        return std::nullopt;
    }
    const auto answerFor = [this, &request](const QString& repository, bool graphql) -> std::optional<Reply> {
        if (const auto failure = m_repositoryFailures.constFind(repository);
            failure != m_repositoryFailures.cend()) {
            return failureAnswer(*failure, request);
        }
        if (!m_unreadableRepositories.contains(repository)) {
            return std::nullopt;
        }
        // The two interfaces report an unreadable repository differently: REST with a 404, GraphQL
        // with status 200, null data and an error in the body.
        if (!graphql) {
            return notFound();
        }
        return jsonAnswer(200,
            QJsonObject{{QStringLiteral("data"), QJsonValue()},
                {QStringLiteral("errors"),
                    QJsonArray{graphqlError(QStringLiteral("INVALID"), QJsonArray{QStringLiteral("search")},
                        QStringLiteral(
                            "The listed users and repositories cannot be searched either because the "
                            "resources do not exist or you do not have permission to view them."))}}});
    };
    // "/repos/Octo/App/actions/runs" splits into "repos", "Octo", "App" and so on, which gives the
    // key "octo/app".
    const QList<QString> segments = request.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.size() >= 3 && segments.at(0) == QLatin1String("repos")) {
        return answerFor(lower(segments.at(1) + QLatin1Char('/') + segments.at(2)), false);
    }
    if (request.path() != QLatin1String("/graphql")) {
        return std::nullopt;
    }
    // Only search texts passed as variables are examined, not ones written into the query itself.
    // Values that are not strings read as empty text.
    const QJsonObject variables
        = QJsonDocument::fromJson(request.body).object().value(QStringLiteral("variables")).toObject();
    for (auto variable = variables.begin(); variable != variables.end(); ++variable) {
        const std::optional<QString> repository
            = searchTerms(variable.value().toString(), m_login).repository;
        if (!repository) {
            continue;
        }
        // One failing repository fails the whole operation, even if its other searches name
        // healthy ones. With several failing, the first variable in the object's order decides.
        // The name is looked up as searchTerms() returns it, so that has to be the lower-case
        // form.
        if (std::optional<Reply> reply = answerFor(*repository, true)) {
            return reply;
        }
    }
    return std::nullopt;
}

void FakeGitHubService::removeSubject(const QString& repository, qint64 number)
{
    // find() leaves an unknown repository unknown, where operator[] would add an empty entry.
    // Removing the last subject keeps the repository's entry.
    if (const auto found = m_content.find(lower(repository)); found != m_content.end()) {
        found->subjects.remove(number);
    }
}

void FakeGitHubService::clearContent()
{
    // Drops the subjects with their comments and reviews. The repository list, check runs,
    // environments and failures stay.
    m_content.clear();
}

// Null when no subject was ever added to the repository or the content was cleared. The pointer
// leads into `m_content` and must not be kept across changes to it.
const FakeGitHubService::RepositoryContent* FakeGitHubService::content(const QString& repository) const
{
    const auto found = m_content.constFind(lower(repository));
    return found == m_content.cend() ? nullptr : &*found;
}

// ---- Environments ----------------------------------------------------------------------------

void FakeGitHubService::setEnvironments(const QString& repository, const QList<QString>& names)
{
    // Replaces the names but keeps the deployments, so this and setLatestDeployment() may be
    // called in either order.
    m_environments[lower(repository)].names = names;
}

void FakeGitHubService::setLatestDeployment(
    const QString& repository, const QString& environment, const Deployment& deployment)
{
    // One deployment is kept for each environment, whatever the case of its name; a later call
    // replaces it.
    m_environments[lower(repository)].latestDeployments.insert(lower(environment), deployment);
}

void FakeGitHubService::setEnvironmentsFailure(const QString& repository, int statusCode, QByteArray body)
{
    m_environmentsFailures.insert(lower(repository), Failure{statusCode, std::move(body), std::nullopt});
}

void FakeGitHubService::setDeploymentsFailure(const QString& repository, int statusCode, QByteArray body)
{
    m_deploymentsFailures.insert(lower(repository), Failure{statusCode, std::move(body), std::nullopt});
}

void FakeGitHubService::clearEnvironmentFailures()
{
    // Failures set for a scope, for a whole repository or for its workflow runs are not touched.
    m_environmentsFailures.clear();
    m_deploymentsFailures.clear();
}

// ---- Failures and held requests --------------------------------------------------------------

void FakeGitHubService::setScopeFailure(GitHubNotificationPollScope scope, std::optional<Failure> failure)
{
    if (failure) {
        m_failures.insert(scope, std::move(*failure));
    } else {
        m_failures.remove(scope);
    }
}

void FakeGitHubService::setStateScopeFailure(int statusCode, QByteArray body)
{
    // Without a reset time, failureAnswer() sends the status and body with no quota headers.
    setScopeFailure(GitHubNotificationPollScope::state, Failure{statusCode, std::move(body), std::nullopt});
}

void FakeGitHubService::setConversationsScopeFailure(int statusCode, QByteArray body)
{
    setScopeFailure(
        GitHubNotificationPollScope::conversations, Failure{statusCode, std::move(body), std::nullopt});
}

// Only builds the failure; it takes effect once handed to a setter such as setScopeFailure(). The
// reset time is what makes failureAnswer() add the headers of a spent quota. No budget is changed.
FakeGitHubService::Failure FakeGitHubService::rateLimitFailure(Timestamp resetAt) const
{
    const QJsonObject body{
        {QStringLiteral("message"), QStringLiteral("API rate limit exceeded for user ID %1.").arg(m_userID)}};
    return {403, compact(body), resetAt};
}

void FakeGitHubService::releaseHeldRequests()
{
    // Calls answer() directly and so skips the holding test: released requests are answered even
    // if the hold is still on. The observer, the failures and the quota come into play now, not
    // when the request arrived.
    m_server.answerHeldRequests([this](const Request& request) { return answer(request); });
}

// ---- What was asked ------------------------------------------------------------------------

qsizetype FakeGitHubService::requestCount(GitHubNotificationPollScope scope) const
{
    // Classifies the recorded requests afresh on each call. Those of neither scope are not counted
    // for either.
    return std::count_if(m_server.requests().cbegin(), m_server.requests().cend(),
        [scope](const Request& request) { return scopeOf(request) == scope; });
}

QList<QString> FakeGitHubService::requestTargets() const
{
    QList<QString> targets;
    for (const Request& request : m_server.requests()) {
        targets.append(QString::fromUtf8(request.target));
    }
    return targets;
}

// Sorts a request by its text alone, without looking at the service's state. It gives nullopt for
// what belongs to neither poll, such as "/user" or a GraphQL operation without a search.
std::optional<GitHubNotificationPollScope> FakeGitHubService::scopeOf(const Request& request)
{
    const QString path = request.path();
    if (request.method == "POST" && path == QLatin1String("/graphql")) {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        const QString query = body.value(QStringLiteral("query")).toString();
        const QJsonObject variables = body.value(QStringLiteral("variables")).toObject();
        // These are exact pieces of query text: a space after the parenthesis in the client's
        // query would already change the scope found here.
        if (query.contains(QLatin1String("nodes(ids:")) || query.contains(QLatin1String("node(id:"))
            || query.contains(QLatin1String("repository(owner:"))) {
            return GitHubNotificationPollScope::conversations;
        }
        // The conversation searches look back to a date; the state searches take what is open now.
        bool anySearch = false;
        QRegularExpressionMatchIterator fields = searchField().globalMatch(query);
        while (fields.hasNext()) {
            anySearch = true;
            // The match's second capture names the variable that holds the search text. A single
            // dated search makes the whole operation a conversations request, so the loop may stop
            // there, while "state" needs all searches to have been seen.
            const QString text = variables.value(fields.next().captured(2)).toString();
            if (text.contains(QLatin1String("updated:"))) {
                return GitHubNotificationPollScope::conversations;
            }
        }
        return anySearch ? std::optional(GitHubNotificationPollScope::state) : std::nullopt;
    }
    const QList<QString> segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The size test guards at(3) and at(4), while value(5) gives an empty string past the end.
    // "/repos/o/r/actions/runs" has five segments and matches; "/repos/o/r/commits/abc" has five
    // too but lacks "check-runs", so it does not.
    if (segments.size() >= 5 && segments.at(0) == QLatin1String("repos")
        && ((segments.at(3) == QLatin1String("actions") && segments.at(4) == QLatin1String("runs"))
            || (segments.at(3) == QLatin1String("commits")
                && segments.value(5) == QLatin1String("check-runs")))) {
        return GitHubNotificationPollScope::state;
    }
    return std::nullopt;
}

// ---- Answers -------------------------------------------------------------------------------

Reply FakeGitHubService::answer(const Request& request)
{
    // Wraps all the ways to answer, refusals included, so that each carries the service's time.
    // With no clock set, no Date is added here.
    Reply reply = undatedAnswer(request);
    // Read after the observer had its turn: a test moves the service's clock there.
    if (m_now) {
        reply.headers.append({"Date", httpDateField(m_now())});
    }
    return reply;
}

Reply FakeGitHubService::undatedAnswer(const Request& request)
{
    // Runs before anything is looked up, so content or failures changed by the observer already
    // apply to this same request.
    if (m_requestObserver) {
        m_requestObserver(request);
    }
    // Sign-in comes before failures and quotas, and so is still answered when both scopes fail or
    // the hour is spent.
    if (request.path().startsWith(QLatin1String("/login/"))) {
        return deviceFlowAnswer(request);
    }
    if (const std::optional<GitHubNotificationPollScope> scope = scopeOf(request)) {
        if (const auto failure = m_failures.constFind(*scope); failure != m_failures.cend()) {
            return failureAnswer(*failure, request);
        }
    }
    if (std::optional<Reply> failure = repositoryFailureAnswer(request)) {
        return std::move(*failure);
    }
    if (request.path() == QLatin1String("/graphql")) {
        return request.method == "POST" ? chargedGraphQLAnswer(request) : notFound();
    }
    if (request.method != "GET") {
        return notFound();
    }
    return chargedRESTAnswer(request);
}

Reply FakeGitHubService::failureAnswer(const Failure& failure, const Request& request) const
{
    Reply reply = Reply::json(failure.statusCode, failure.body);
    // These headers claim a spent quota whatever the account's real budget says, under the
    // resource the path belongs to. The reset is rounded up to whole seconds, 1000.2 becoming
    // 1001, so a client that waits for it does not return too early.
    if (failure.rateLimitResetAt) {
        const QByteArray resource = request.path() == QLatin1String("/graphql") ? "graphql" : "core";
        reply.headers.append({
            {"x-ratelimit-limit", "5000"},
            {"x-ratelimit-remaining", "0"},
            {"x-ratelimit-used", "5000"},
            {"x-ratelimit-reset",
                QByteArray::number(qint64(std::ceil(failure.rateLimitResetAt->unixSeconds())))},
            {"x-ratelimit-resource", resource},
        });
    }
    return reply;
}

// Finds the answer without charging for it; chargedRESTAnswer() counts it afterwards and leaves a
// 304 free.
Reply FakeGitHubService::restAnswer(const Request& request) const
{
    const QList<QString> segments = request.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // value() gives an empty string past the end, so a position the path does not have simply
    // fails to match.
    const auto is = [&segments](qsizetype position, const char* text) {
        return segments.value(position) == QLatin1String(text);
    };
    if (segments == QList<QString>{QStringLiteral("user")}) {
        return withETag(request,
            jsonAnswer(200,
                QJsonObject{{QStringLiteral("login"), m_login}, {QStringLiteral("id"), m_userID},
                    {QStringLiteral("type"), QStringLiteral("User")}, {QStringLiteral("name"), QJsonValue()},
                    {QStringLiteral("html_url"), webURL(m_login)}}));
    }
    if (segments.size() == 2 && is(0, "user") && is(1, "installations")) {
        QJsonArray installations;
        // With no repositories there is no installation either, and the listing below answers 404
        // for it. Otherwise there is exactly one, with id 1, which is the only id that listing
        // accepts.
        if (!m_repositories.isEmpty()) {
            installations.append(QJsonObject{{QStringLiteral("id"), 1},
                {QStringLiteral("account"), QJsonObject{{QStringLiteral("login"), m_login}}}});
        }
        return paged(request, installations, [](const QJsonArray& page) {
            return QJsonObject{
                {QStringLiteral("total_count"), page.size()}, {QStringLiteral("installations"), page}};
        });
    }
    if (segments.size() == 4 && is(0, "user") && is(1, "installations") && is(3, "repositories")) {
        if (m_repositories.isEmpty() || !is(2, "1")) {
            return notFound();
        }
        // Taken from the whole list, since the wrapper is given just one page of it.
        const qsizetype total = m_repositories.size();
        return paged(request, repositoryList(), [total](const QJsonArray& page) {
            return QJsonObject{
                {QStringLiteral("total_count"), total}, {QStringLiteral("repositories"), page}};
        });
    }
    if (segments.size() == 2 && is(0, "user") && is(1, "repos")) {
        return paged(request, repositoryList(), [](const QJsonArray& page) { return page; });
    }
    // From here on the path has an owner, a name and at least one more segment, so at(1) and at(2)
    // exist. The bare "/repos/owner/name" ends here with a 404.
    if (segments.size() < 4 || !is(0, "repos")) {
        return notFound();
    }
    // An empty optional means the path is not about environments, and the next kind is tried.
    if (std::optional<Reply> environments = environmentAnswer(request, segments)) {
        return std::move(*environments);
    }
    if (std::optional<Reply> runs = workflowRunsAnswer(request, segments)) {
        return std::move(*runs);
    }
    // Below a repository: everything else the polls ask for is empty.
    if (segments.size() == 6 && is(3, "commits") && is(5, "check-runs")) {
        QJsonArray listed;
        // Ids are positions in the list, starting at 1, so they repeat from one request to the
        // next until the runs are set anew. Runs of different commits share the same numbers.
        qint64 id = 0;
        for (const CheckRun& run : m_checkRuns.value(segments.at(4))) {
            QJsonObject object{{QStringLiteral("id"), ++id}, {QStringLiteral("name"), run.name},
                {QStringLiteral("status"), run.status},
                {QStringLiteral("started_at"), ISO8601::string(run.startedAt)},
                {QStringLiteral("html_url"),
                    webURL(segments.at(1) + QLatin1Char('/') + segments.at(2) + QStringLiteral("/runs/")
                        + QString::number(id))}};
            // A conclusion set on a run that is not yet completed is withheld and sent as null.
            object.insert(QStringLiteral("conclusion"),
                run.status == QLatin1String("completed") ? QJsonValue(run.conclusion) : QJsonValue());
            object.insert(QStringLiteral("completed_at"),
                run.completedAt ? QJsonValue(ISO8601::string(*run.completedAt)) : QJsonValue());
            listed.append(object);
        }
        const qsizetype total = listed.size();
        return paged(request, listed, [total](const QJsonArray& page) {
            return QJsonObject{{QStringLiteral("total_count"), total}, {QStringLiteral("check_runs"), page}};
        });
    }
    return notFound();
}

QJsonArray FakeGitHubService::repositoryList() const
{
    QJsonArray list;
    qint64 id = 0;
    for (const QString& fullName : m_repositories) {
        // Ids again follow the position, so another order in setRepositories() gives the
        // repositories other ids. "octo/app" splits into the owner "octo" and the name "app".
        list.append(QJsonObject{{QStringLiteral("id"), ++id},
            {QStringLiteral("name"), fullName.section(QLatin1Char('/'), 1)},
            {QStringLiteral("full_name"), fullName}, {QStringLiteral("private"), false},
            {QStringLiteral("html_url"), webURL(fullName)},
            {QStringLiteral("owner"),
                QJsonObject{{QStringLiteral("login"), fullName.section(QLatin1Char('/'), 0, 0)}}}});
    }
    return list;
}

// One page of a listing and, while more follow, GitHub's Link header to the next and the last.
Reply FakeGitHubService::paged(const Request& request, const QJsonArray& items,
    const std::function<QJsonValue(const QJsonArray& page)>& wrap) const
{
    // Missing or unreadable numbers mean 30 items and page 1. Others are bounded: per_page=500
    // gives 100, per_page=0 gives 1, page=-2 gives page 1.
    const int perPage = std::clamp(queryNumber(request, QStringLiteral("per_page"), 30), 1, 100);
    const int page = std::max(queryNumber(request, QStringLiteral("page"), 1), 1);
    // Widened before the multiplication, because a very large page number times 100 would overflow
    // an int.
    const qsizetype first = qsizetype(page - 1) * perPage;
    QJsonArray slice;
    // A page past the end starts beyond the last item, so the loop does not run and the answer is
    // an empty page with status 200.
    for (qsizetype i = first; i < std::min(first + perPage, items.size()); ++i) {
        slice.append(items.at(i));
    }
    Reply reply = jsonAnswer(200, wrap(slice));
    // Rounds up: 65 items at 30 a page give (65 + 29) / 30 = 3 pages. An empty listing still
    // counts as one.
    const int lastPage = std::max(int((items.size() + perPage - 1) / perPage), 1);
    if (page < lastPage) {
        // Starts from the request's own query so that per_page and other parameters carry over;
        // the old page is removed first, or the link would hold two.
        const auto link = [&request, this](int number) {
            QUrlQuery query(QUrl(QString::fromUtf8(request.target)).query());
            query.removeAllQueryItems(QStringLiteral("page"));
            query.addQueryItem(QStringLiteral("page"), QString::number(number));
            QUrl url = m_server.url(request.path());
            url.setQuery(query);
            return "<" + url.toEncoded() + ">";
        };
        // On page 1 of 3 this names page 2 as next and page 3 as last. Page 3 itself gets no Link,
        // which tells the client to stop.
        reply.headers.append(
            {"Link", link(page + 1) + "; rel=\"next\", " + link(lastPage) + "; rel=\"last\""});
    }
    return withETag(request, std::move(reply));
}

} // namespace tarnwhistle::testing
