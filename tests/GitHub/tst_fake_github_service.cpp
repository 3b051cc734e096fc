/*
 * Runs the real GitHub client against a fake GitHub service on the loopback interface and checks
 * what is asked, what the classifier makes of the answers and how failures come out. A test fills
 * the fake through a Harness, polls one scope, passes the input to classify and then compares
 * items and request counts. Other tests look at the fake itself, posting GraphQL to it directly or
 * calling its cost and search functions, since the client tests are worth only as much as its
 * likeness to GitHub. Time comes from a manual clock, so waits for a quota take no real time.
 */
#include "GitHubTestSupport.h"

#include "GitHub/GitHubConversationSearch.h"
#include "GitHub/GitHubQueries.h"
#include "GitHub/GitHubRepositoryFailures.h"
#include "Notifications/NotificationClassifier.h"
#include "Support/AwaitTask.h"
#include "Support/FakeGitHubService.h"
#include "Support/FakeGitHubWire.h"
#include "Support/ISO8601.h"

#include <QJsonDocument>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

// The real GitHub client against the fake service on 127.0.0.1: what each poll scope asks for,
// what comes out of the classifier, and how the client takes the service's failures.
class FakeGitHubServiceTests : public QObject {
    Q_OBJECT

private slots:
    void reviewRequestBecomesOneItem_data();
    void reviewRequestBecomesOneItem();
    void pollOfTwentyRepositoriesReadsEverySearchToItsEnd();
    void scopeFailures_data();
    void scopeFailures();
    void oneRepositoryFailingAlone_data();
    void oneRepositoryFailingAlone();
    void heldRequestsWaitForTheRelease();
    void discoveryReadsEveryPage();
    void operationsCostGitHubsPoints_data();
    void operationsCostGitHubsPoints();
    void updatedQualifiersBoundAsGitHubReadsThem_data();
    void updatedQualifiersBoundAsGitHubReadsThem();
    void budgetsBelongToTheAccount();
    void connectionsAskingMoreThanAPageAreRefused_data();
    void connectionsAskingMoreThanAPageAreRefused();
    void whatMovedAboveANarrowedSearchIsReadOrOwed_data();
    void whatMovedAboveANarrowedSearchIsReadOrOwed();
    void aWorkflowsJobsAreOneCheckSuite();
    void everyAnswerIsDatedByGitHubsClock_data();
    void everyAnswerIsDatedByGitHubsClock();
};

namespace {

using Scope = GitHubNotificationPollScope;

const QString widgets = QStringLiteral("acme/widgets");

// The client over the production loader, talking to the fake service, with a store in memory
// and a clock that never really waits.
struct Harness {
    FakeGitHubService github;
    NetworkDataLoader loader;
    ManualClock clock;
    std::unique_ptr<SQLiteNotificationStore> store = SQLiteNotificationStore::inMemory(clock);
    MemoryTokenStore tokens;
    // Declared last and so destroyed first, while the service, loader, clock, store and tokens it
    // was built with still exist.
    std::unique_ptr<GitHubAPIClient> client;

    Harness()
    {
        // The service has to be listening before the client is made, because the client takes its
        // base URL at that point. A constructor cannot end a test as QVERIFY does, so a failure
        // here stops the program.
        if (!github.start()) {
            qFatal("the fake GitHub service did not start");
        }
        tokens.token = AuthToken{QStringLiteral("ghu_current"), QStringLiteral("ghr_current"),
            QStringLiteral("bearer"), std::nullopt, std::nullopt, std::nullopt};
        // The client gets the same address for both of its bases, so a request to either reaches
        // this fake and enters its counts.
        client = std::make_unique<GitHubAPIClient>(
            tokens, *store, loader, clock, github.baseURL(), github.baseURL());
    }

    // Made afresh on each call from the fake's present login, so it follows a setUser made in the
    // middle of a test.
    GitHubAccount account() const { return GitHubAccount{github.login(), {}, {}, {}}; }

    // Polls with an empty cursor each time, so nothing is carried from an earlier poll through
    // these arguments; what does carry over lies in the client and the store. The monitored flag
    // applies to each repository in the list.
    QCoro::Task<NotificationPollInput> poll(
        Scope scope, const QList<QString>& repositories, FilterSettings settings = {}, bool monitored = true)
    {
        QList<RepositorySelection> selections;
        for (const QString& fullName : repositories) {
            RepositorySelection selection;
            selection.repository = GitHubRepository::fromFullName(fullName, false);
            selection.isMonitored = monitored;
            selections.append(selection);
        }
        return client->pollNotifications(scope, account(), std::move(selections), std::move(settings),
            PollCursor{}, {}, std::nullopt, gitHubAppSettings());
    }

    // Takes the filter settings separately from poll, so a test that changes them must pass the
    // same ones to both, or the classifier judges by the defaults.
    QList<NotificationItem> classify(
        const NotificationPollInput& input, const FilterSettings& settings = {}) const
    {
        return NotificationClassifier().classify(input, account(), settings, PollCursor{}, {}, clock.now());
    }
};

// Sorts the ids as text, which puts "#10" before "#2". Lists to compare with the result must be
// sorted the same way, not by number.
QList<QString> itemIDs(const QList<NotificationItem>& items, NotificationKind kind)
{
    QList<QString> ids;
    for (const NotificationItem& item : items) {
        if (item.kind == kind) {
            ids.append(item.id);
        }
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Ends with the task, whatever its outcome, so that a test can look at a poll while it runs.
struct Outcome {
    std::optional<NotificationPollInput> input;
    bool done = false;
};

// The task and the shared pointer are taken by value, so they live in the coroutine's frame for as
// long as it runs. The outcome is shared because a test that fails early returns while the poll
// may still be going and will yet write to it.
QCoro::Task<> observe(QCoro::Task<NotificationPollInput> task, std::shared_ptr<Outcome> outcome)
{
    try {
        outcome->input = co_await std::move(task);
    } catch (const std::exception&) {
        // The test reads the missing input as the failure.
    }
    // Set after the try block, so it becomes true on success and on failure alike. Once it is
    // true, an empty input means that the poll threw.
    outcome->done = true;
}

// Turns a row's word into the answer the fake will give. A word it does not know, such as "none",
// gives no failure, which leaves the scope answering normally. The rate limit resets 3600 seconds
// after the given time.
std::optional<FakeGitHubService::Failure> failureNamed(
    const QString& name, const FakeGitHubService& github, Timestamp now)
{
    if (name == QLatin1String("500")) {
        return FakeGitHubService::Failure{500, R"({"message":"Server Error"})", std::nullopt};
    }
    if (name == QLatin1String("404")) {
        return FakeGitHubService::Failure{404, R"({"message":"Not Found"})", std::nullopt};
    }
    if (name == QLatin1String("rate limit")) {
        return github.rateLimitFailure(now + 3600);
    }
    return std::nullopt;
}

// The fake's answer to the GraphQL operation `query` with `variables`.
HTTPResponse postGraphQL(Harness& h, const QString& query, const QJsonObject& variables)
{
    // Goes through the loader and past the client, so a test sees the status and body as they were
    // sent, GraphQL errors included. The request carries no Authorization field.
    HTTPRequest request;
    request.url = h.github.baseURL().resolved(QUrl(QStringLiteral("/graphql")));
    request.method = QByteArrayLiteral("POST");
    request.setHeader("Content-Type", "application/json");
    request.body = QJsonDocument(
        QJsonObject{{QStringLiteral("query"), query}, {QStringLiteral("variables"), variables}})
                       .toJson(QJsonDocument::Compact);
    return awaitTask(h.loader.data(request));
}

} // namespace

void FakeGitHubServiceTests::reviewRequestBecomesOneItem_data()
{
    QTest::addColumn<bool>("draft");
    QTest::addColumn<bool>("draftsWanted");
    QTest::addColumn<bool>("monitored");
    // An empty detail means that no item is expected, so the test stops after the request counts.
    QTest::addColumn<QString>("detail");
    QTest::newRow("ready for review") << false << false << true << "PR requests your review";
    QTest::newRow("draft, drafts left out") << true << false << true << "";
    QTest::newRow("draft, drafts wanted") << true << true << true << "Draft PR requests your review";
    QTest::newRow("repository not monitored") << false << false << false << "";
}

void FakeGitHubServiceTests::reviewRequestBecomesOneItem()
{
    QFETCH(bool, draft);
    QFETCH(bool, draftsWanted);
    QFETCH(bool, monitored);
    QFETCH(QString, detail);
    Harness h;
    const Timestamp updated = h.clock.now() - 3600;
    h.github.addReviewRequest(
        widgets, {42, QStringLiteral("Speed up the parser"), QStringLiteral("ann"), updated, draft});
    FilterSettings settings;
    settings.reviewRequestsIncludeDrafts = draftsWanted;

    // The settings go to the poll and to the classifier, and the monitored flag to the poll alone,
    // which then asks nothing for a repository that is not monitored.
    const QList<NotificationItem> items
        = h.classify(awaitTask(h.poll(Scope::state, {widgets}, settings, monitored)), settings);

    // One search and one page of workflow runs per monitored repository, nothing else.
    QCOMPARE(h.github.requestCount(Scope::state), monitored ? 2 : 0);
    // The total equals the state scope's count, so the poll sent nothing outside its scope. The
    // row with drafts left out makes its two requests as well: the draft is asked for and yields
    // no item.
    QCOMPARE(h.github.requestCount(), h.github.requestCount(Scope::state));
    if (detail.isEmpty()) {
        QVERIFY(items.isEmpty());
        return;
    }
    QCOMPARE(items.size(), 1);
    const NotificationItem& item = items.first();
    QCOMPARE(item.kind, NotificationKind::reviewRequested);
    QCOMPARE(item.id, QStringLiteral("reviewRequested:acme/widgets#42"));
    QCOMPARE(item.repositoryFullName, widgets);
    QCOMPARE(item.title, QStringLiteral("Speed up the parser"));
    QCOMPARE(item.detail, detail);
    QCOMPARE(item.actor, std::optional<QString>(QStringLiteral("ann")));
    QCOMPARE(item.subjectID, QStringLiteral("acme/widgets#42"));
    QCOMPARE(item.url, std::optional<QUrl>(QUrl(QStringLiteral("https://github.com/acme/widgets/pull/42"))));
    QCOMPARE(item.updatedAt, updated);
}

// GitHub hands over a search page by page, newest update first: after each poll's first pages of
// 30, one of 100 brings the rest of each search that has more (the review requests, the pull
// requests awaiting review, whose checks are watched, and the pull requests updated since the
// mention search's start). A mention in each repository comes from the conversations scope. A
// second poll revalidates the REST pages.
void FakeGitHubServiceTests::pollOfTwentyRepositoriesReadsEverySearchToItsEnd()
{
    Harness h;
    QList<QString> repositories;
    QList<QString> expectedRequests;
    QList<QString> expectedMentions;
    for (int r = 0; r < 20; ++r) {
        // The number is padded to two digits, so the names run from org/repo00 to org/repo19.
        const QString name = QStringLiteral("org/repo%1").arg(r, 2, 10, QLatin1Char('0'));
        repositories.append(name);
        // Forty pull requests are ten more than a first page of 30 holds. The update time grows
        // with the number, so the first page has numbers 40 down to 11 and the next page brings 10
        // down to 1.
        for (int n = 1; n <= 40; ++n) {
            h.github.addReviewRequest(name,
                {n, QStringLiteral("Change %1").arg(n), QStringLiteral("dev%1").arg(n % 7),
                    h.clock.now() - 86400 + n});
            expectedRequests.append(QStringLiteral("reviewRequested:%1#%2").arg(name).arg(n));
        }
        h.github.addMention(
            name, {100, QStringLiteral("Question"), QStringLiteral("bob"), h.clock.now() - 7200});
        expectedMentions.append(QStringLiteral("mention:%1#100").arg(name));
    }
    std::sort(expectedRequests.begin(), expectedRequests.end());
    std::sort(expectedMentions.begin(), expectedMentions.end());

    const QList<NotificationItem> stateItems = h.classify(awaitTask(h.poll(Scope::state, repositories)));
    QCOMPARE(itemIDs(stateItems, NotificationKind::reviewRequested), expectedRequests);
    // The earlier comparison looks at review requests alone; the equal size shows that no item of
    // another kind came with them.
    QCOMPARE(stateItems.size(), expectedRequests.size());
    // Four for each repository: the combined search, the page of workflow runs, and one further
    // page for each of the two searches that have more than 30 results. That makes 80 requests.
    QCOMPARE(h.github.requestCount(Scope::state), 20 * 4);

    const QList<NotificationItem> conversationItems
        = h.classify(awaitTask(h.poll(Scope::conversations, repositories)));
    QCOMPARE(itemIDs(conversationItems, NotificationKind::mention), expectedMentions);
    QCOMPARE(conversationItems.size(), expectedMentions.size());
    // The pull-request mention search goes on past its first page: all forty pull requests were
    // updated within its look-back, and any of them may mention the user.
    QCOMPARE(h.github.requestCount(Scope::conversations), 20 * 2);
    // The two polls together: 80 for state and 40 for conversations, with nothing outside the two
    // scopes.
    QCOMPARE(h.github.requestCount(), 20 * 6);

    // The page of runs is answered without a body this time, yet the items must be the same as
    // those of the first poll.
    QCOMPARE(h.classify(awaitTask(h.poll(Scope::state, repositories))), stateItems);
    // The second poll's eighty calls: each page of runs came back unchanged, the searches afresh.
    int notModified = 0;
    // The 80 newest log entries are exactly this poll's, 4 for each of 20 repositories. One GET in
    // each group of four should have come back with 304, which gives 20.
    for (const APICallLogEntry& call : h.store->loadRecentAPICalls(80)) {
        notModified += call.method.startsWith(QLatin1String("GET ")) && call.statusCode == 304 ? 1 : 0;
    }
    QCOMPARE(notModified, 20);
}

void FakeGitHubServiceTests::scopeFailures_data()
{
    QTest::addColumn<QString>("stateFailure");
    QTest::addColumn<QString>("conversationsFailure");
    // A status of 0 means that the scope is expected to succeed and to give its one item.
    QTest::addColumn<int>("stateStatus");
    QTest::addColumn<int>("conversationsStatus");
    QTest::addColumn<int>("stateRequests");
    QTest::addColumn<int>("conversationsRequests");
    const int attempts = GitHubRequests::maximumRequestAttempts;
    // A server error without Retry-After is not asked again; an exhausted quota is waited out and
    // asked again until the attempts run out.
    const QString none = QStringLiteral("none");
    const QString rateLimit = QStringLiteral("rate limit");
    // A failing state poll stops at its first request, so it counts 1 where a good one counts 2.
    // The conversations poll needs 1 either way.
    QTest::newRow("state 500") << QStringLiteral("500") << none << 500 << 0 << 1 << 1;
    QTest::newRow("404 on both") << QStringLiteral("404") << QStringLiteral("404") << 404 << 404 << 1 << 1;
    QTest::newRow("state rate-limited") << rateLimit << none << 403 << 0 << attempts << 1;
    QTest::newRow("conversations rate-limited") << none << rateLimit << 0 << 403 << 2 << attempts;
}

void FakeGitHubServiceTests::scopeFailures()
{
    QFETCH(QString, stateFailure);
    QFETCH(QString, conversationsFailure);
    QFETCH(int, stateStatus);
    QFETCH(int, conversationsStatus);
    QFETCH(int, stateRequests);
    QFETCH(int, conversationsRequests);
    Harness h;
    h.github.addReviewRequest(widgets, {1, QStringLiteral("Fix"), QStringLiteral("ann"), h.clock.now() - 60});
    h.github.addMention(widgets, {2, QStringLiteral("Help"), QStringLiteral("bob"), h.clock.now() - 60});
    // Read before a poll has run, so that the quota's reset lies exactly 3600 seconds after the
    // moment the limited scope is first asked.
    const Timestamp start = h.clock.now();
    const std::optional<FakeGitHubService::Failure> stateAnswer = failureNamed(stateFailure, h.github, start);
    const std::optional<FakeGitHubService::Failure> conversationsAnswer
        = failureNamed(conversationsFailure, h.github, start);
    h.github.setScopeFailure(Scope::state, stateAnswer);
    h.github.setScopeFailure(Scope::conversations, conversationsAnswer);

    // State is polled first and conversations second against the same service, so one scope's
    // failure must leave the other's answers alone. Both scopes have one item waiting, which shows
    // up wherever the status is 0.
    for (const auto& [scope, status, answer, kind] :
        {std::tuple(Scope::state, stateStatus, stateAnswer, NotificationKind::reviewRequested),
            std::tuple(
                Scope::conversations, conversationsStatus, conversationsAnswer, NotificationKind::mention)}) {
        if (status == 0) {
            const QList<NotificationItem> items = h.classify(awaitTask(h.poll(scope, {widgets})));
            QCOMPARE(items.size(), 1);
            QCOMPARE(items.first().kind, kind);
            continue;
        }
        const std::optional<GitHubAPIClientError> error
            = awaitFailure<GitHubAPIClientError>(h.poll(scope, {widgets}));
        QVERIFY(error);
        QCOMPARE(error->kind(), GitHubAPIClientError::Kind::httpStatus);
        QCOMPARE(error->statusCode(), status);
        // The description is put together from the status and the message in the answer's body, as
        // in "GitHub returned HTTP 500: Server Error".
        QCOMPARE(error->errorDescription(),
            QStringLiteral("GitHub returned HTTP %1: ").arg(status)
                + QJsonDocument::fromJson(answer->body).object().value(QStringLiteral("message")).toString());
        // The reset time is set for the rate limit alone; the 500 and 404 answers have none.
        // Asking for the first sleep with value(0) gives 0 if there was none, so a missing wait
        // fails the comparison instead of reading past the end.
        if (answer->rateLimitResetAt) {
            // The first wait runs to the quota's reset, by the client's clock.
            QCOMPARE(h.clock.sleeps().value(0), 3600.0);
        }
    }
    QCOMPARE(h.github.requestCount(Scope::state), stateRequests);
    QCOMPARE(h.github.requestCount(Scope::conversations), conversationsRequests);
    QCOMPARE(h.github.requestCount(), stateRequests + conversationsRequests);
}

void FakeGitHubServiceTests::oneRepositoryFailingAlone_data()
{
    QTest::addColumn<int>("scope");
    // Zero is not an HTTP status: it makes the test mark the repository as unreadable instead of
    // giving it a failing answer. The recorded failure is expected to carry the same 0.
    QTest::addColumn<int>("statusCode");
    QTest::addColumn<QByteArray>("body");
    // Whether the other repository's items still come: only failures of that one repository.
    QTest::addColumn<bool>("contained");
    const QByteArray unreadable; // GitHub's answers for a repository gone or hidden from the user
    for (const Scope scope : {Scope::state, Scope::conversations}) {
        const QByteArray name = rawValue(scope).toUtf8();
        QTest::newRow(name + " gone or hidden") << int(scope) << 0 << unreadable << true;
        QTest::newRow(name + " refused")
            << int(scope) << 403 << QByteArray(R"({"message":"Resource not accessible by integration"})")
            << true;
        QTest::newRow(name + " unavailable for legal reasons")
            << int(scope) << 451 << QByteArray(R"({"message":"Repository access blocked"})") << true;
        // A rejected sign-in or a server error is not taken as the repository's own trouble, so
        // the whole poll fails, though one repository alone gave that answer. The 403 and 451
        // above stay with their repository.
        QTest::newRow(name + " signed out")
            << int(scope) << 401 << QByteArray(R"({"message":"Bad credentials"})") << false;
        QTest::newRow(name + " server error")
            << int(scope) << 500 << QByteArray(R"({"message":"Oops"})") << false;
    }
}

void FakeGitHubServiceTests::oneRepositoryFailingAlone()
{
    QFETCH(int, scope);
    QFETCH(int, statusCode);
    QFETCH(QByteArray, body);
    QFETCH(bool, contained);
    const QString releases = QStringLiteral("tarnwhistle/releases");
    Harness h;
    h.github.addReviewRequest(widgets, {1, QStringLiteral("Fix"), QStringLiteral("ann"), h.clock.now() - 60});
    h.github.addMention(widgets, {2, QStringLiteral("Help"), QStringLiteral("bob"), h.clock.now() - 60});
    if (statusCode == 0) {
        h.github.setRepositoryUnreadable(releases);
    } else {
        h.github.setRepositoryFailure(releases, FakeGitHubService::Failure{statusCode, body, std::nullopt});
    }
    const Scope polled = Scope(scope);
    // The failing repository first: what comes after it still counts.
    QCoro::Task<NotificationPollInput> poll = h.poll(polled, {releases, widgets});
    if (!contained) {
        const std::optional<GitHubAPIClientError> error = awaitFailure<GitHubAPIClientError>(std::move(poll));
        QVERIFY(error);
        QCOMPARE(error->statusCode(), statusCode);
        QVERIFY(!dynamic_cast<const GitHubRepositoriesFailedError*>(&*error));
        return;
    }
    const NotificationPollInput input = awaitTask(std::move(poll));
    const QList<NotificationItem> items = h.classify(input);
    // The one item belongs to acme/widgets, which was polled after the failing repository.
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.first().kind,
        polled == Scope::state ? NotificationKind::reviewRequested : NotificationKind::mention);
    // The scope counts as completed although a repository in it failed; the failure is told
    // through failedRepositories, so a reader of the input has to look at both.
    QCOMPARE(input.completedScopes, QSet<Scope>{polled});
    QCOMPARE(input.failedRepositories.size(), 1);
    const RepositoryPollFailure& failure = input.failedRepositories.first();
    QCOMPARE(failure.repositoryFullName, releases);
    QCOMPARE(failure.scope, polled);
    QCOMPARE(failure.statusCode, statusCode);
    // The failure was recorded under "tarnwhistle/releases", so this lookup shows that letter case
    // does not matter in repository names.
    QVERIFY(input.repositoryFailed(QStringLiteral("Tarnwhistle/Releases"), polled));
    QVERIFY(!input.repositoryFailed(widgets, polled));

    // With the other repository unreadable too, the scope fails and names both.
    h.github.setRepositoryUnreadable(widgets);
    // The first repository still fails as before, so now none is left to give a result, and the
    // poll throws instead of returning an input with failures in it.
    const std::optional<GitHubRepositoriesFailedError> error
        = awaitFailure<GitHubRepositoriesFailedError>(h.poll(polled, {releases, widgets}));
    QVERIFY(error);
    QCOMPARE(error->failures().size(), 2);
    // Failures keep the order in which the repositories were given: the releases repository at 0
    // and acme/widgets at 1.
    QCOMPARE(error->failures().at(1).repositoryFullName, widgets);
}

void FakeGitHubServiceTests::heldRequestsWaitForTheRelease()
{
    Harness h;
    const QList<QString> repositories{widgets, QStringLiteral("acme/gadgets")};
    h.github.addMention(QStringLiteral("acme/gadgets"),
        {7, QStringLiteral("Help"), QStringLiteral("bob"), h.clock.now() - 60});
    // Holding is switched on before the poll is made, because the coroutine starts at once and may
    // send its first request before this function goes on.
    h.github.setHoldRequests(true);
    auto outcome = std::make_shared<Outcome>();
    // The returned task is dropped, which does not stop a QCoro coroutine; the poll runs on and
    // reports through the shared outcome.
    observe(h.poll(Scope::conversations, repositories), outcome);

    QVERIFY(h.github.waitForRequests(1));
    // Whatever the event loop gets up to meanwhile, the poll stays on its first request.
    QTest::qWait(100);
    QVERIFY(!outcome->done);
    // The repositories are asked one after another, so while the first answer is held the second
    // request has not been sent.
    QCOMPARE(h.github.requestCount(), 1);
    QCOMPARE(h.github.heldRequestCount(), 1);

    // Released while holding stays on: the answer goes out and the next request is held in turn.
    h.github.releaseHeldRequests();
    QVERIFY(h.github.waitForRequests(2));
    QCOMPARE(h.github.heldRequestCount(), 1);
    QVERIFY(!outcome->done);

    // Holding ends before the release; the other way round, a request arriving between the two
    // calls would be held with nothing left to let it go.
    h.github.setHoldRequests(false);
    h.github.releaseHeldRequests();
    // Runs the event loop until the poll has ended or ten seconds have passed, so a poll that
    // hangs fails the test instead of blocking it.
    QVERIFY(QTest::qWaitFor([&outcome] { return outcome->done; }, 10000));
    QVERIFY(outcome->input);
    // The mention lies in the second repository, so it can have come only with the answer to the
    // second request.
    QCOMPARE(itemIDs(h.classify(*outcome->input), NotificationKind::mention),
        QList<QString>{QStringLiteral("mention:acme/gadgets#7")});
    QCOMPARE(h.github.requestCount(), 2);
    QCOMPARE(h.github.heldRequestCount(), 0);
}

void FakeGitHubServiceTests::discoveryReadsEveryPage()
{
    Harness h;
    h.github.setUser(QStringLiteral("mona"), 583231);
    QList<QString> names;
    // The 150 names are handed over in falling order. Three padded digits make their order as text
    // the same as their order by number.
    for (int i = 149; i >= 0; --i) {
        names.append(QStringLiteral("org/repo%1").arg(i, 3, 10, QLatin1Char('0')));
    }
    h.github.setRepositories(names);

    QCOMPARE(awaitTask(h.client->currentUser(gitHubAppSettings())).login, QStringLiteral("mona"));
    const QList<GitHubRepository> repositories
        = awaitTask(h.client->accessibleRepositories(gitHubAppSettings()));

    QList<QString> found;
    for (const GitHubRepository& repository : repositories) {
        found.append(repository.fullName);
    }
    std::sort(names.begin(), names.end());
    // The found names are compared as they came, without sorting them, so the repositories must
    // arrive in name order although the fake was given them backwards.
    QCOMPARE(found, names);
    // A hundred repositories fit on a page, so 150 take two pages. The second holds 50 and must
    // not lead to a request for a third.
    QCOMPARE(h.github.requestTargets(),
        (QList<QString>{QStringLiteral("/user"), QStringLiteral("/user/installations?per_page=100"),
            QStringLiteral("/user/installations/1/repositories?per_page=100"),
            QStringLiteral("/user/installations/1/repositories?per_page=100&page=2")}));
}

void FakeGitHubServiceTests::operationsCostGitHubsPoints_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QJsonObject>("variables");
    QTest::addColumn<qint64>("points");
    // GitHub's own example: 1 + 100 + 100 x 50 requests.
    QTest::newRow("repositories, their issues and the issues' labels") << QStringLiteral(
        "query { viewer { login repositories(first: 100) { edges { node { id issues(first: 50) "
        "{ edges { node { id labels(first: 60) { edges { node { id name } } } } } } } } } } }")
                                                                       << QJsonObject() << qint64(51);
    // One search, 100 lists of comments and 100 x 20 lists of reactions make 2101 requests, which
    // is 21 points. The innermost size of 50 adds nothing, because a connection counts once for
    // each parent and not for each node it returns.
    QTest::newRow("a page size from a variable, and the quota's own report is free") << QStringLiteral(
        "query($n: Int!) { rateLimit { cost remaining resetAt } search(query: \"x\", type: "
        "ISSUE, first: $n) { nodes { ... on Issue { comments(last: 20) { nodes { reactions(first: "
        "50) { totalCount } } } } } } }") << QJsonObject{{QStringLiteral("n"), 100}} << qint64(21);
    // No connection means no requests, and the least charge of 1 applies.
    QTest::newRow("nothing but a node costs the least")
        << QStringLiteral("query { viewer { login } }") << QJsonObject() << qint64(1);
    // Four searches of 30 with their last commit's check suites: 4 x (1 + 30 + 30).
    QTest::newRow("a repository's state searches")
        << GitHubQueries::statePollQuery() << QJsonObject() << qint64(2);
    // Three searches of 30, each subject's comments, reviews, threads and the threads' comments:
    // 3 x (1 + 4 x 30 + 30 x 50).
    QTest::newRow("a repository's conversation searches")
        << conversationPollQuery() << QJsonObject() << qint64(49);
}

// What the fake charges an operation is what GitHub publishes: the requests its connections need,
// divided by 100 and rounded, at least 1.
void FakeGitHubServiceTests::operationsCostGitHubsPoints()
{
    QFETCH(QString, query);
    QFETCH(QJsonObject, variables);
    // The division rounds to the nearest whole point: 5101 requests give 51, the state searches'
    // 244 give 2, and the conversation searches' 4863 give 49, where cutting would give 48.
    QTEST(FakeGitHubService::graphQLPointCost(query, variables), "points");
}

void FakeGitHubServiceTests::updatedQualifiersBoundAsGitHubReadsThem_data()
{
    QTest::addColumn<QString>("qualifier");
    QTest::addColumn<QString>("updatedAt");
    QTest::addColumn<bool>("found");
    QTest::newRow(">= a date takes its first moment") << "updated:>=2024-05-02"
                                                      << "2024-05-02T00:00:00Z" << true;
    QTest::newRow(">= a date leaves out the day before") << "updated:>=2024-05-02"
                                                         << "2024-05-01T23:59:59Z" << false;
    QTest::newRow("> a date leaves out its last moment") << "updated:>2024-05-02"
                                                         << "2024-05-02T23:59:59Z" << false;
    QTest::newRow("> a date takes the next day") << "updated:>2024-05-02"
                                                 << "2024-05-03T00:00:00Z" << true;
    QTest::newRow("<= a date takes its last moment") << "updated:<=2024-05-02"
                                                     << "2024-05-02T23:59:59Z" << true;
    QTest::newRow("< a date leaves out its first moment") << "updated:<2024-05-02"
                                                          << "2024-05-02T00:00:00Z" << false;
    QTest::newRow("< a date takes the day before") << "updated:<2024-05-02"
                                                   << "2024-05-01T23:59:59Z" << true;
    QTest::newRow("> a moment leaves out that second") << "updated:>2024-05-02T10:00:00Z"
                                                       << "2024-05-02T10:00:00Z" << false;
    QTest::newRow("> a moment takes the next second") << "updated:>2024-05-02T10:00:00Z"
                                                      << "2024-05-02T10:00:01Z" << true;
    // 12:00 at an offset of two hours is 10:00:00 in UTC, so 09:59:59 is the last second that this
    // bound lets in.
    QTest::newRow("< a moment with an offset") << "updated:<2024-05-02T12:00:00+02:00"
                                               << "2024-05-02T09:59:59Z" << true;
    QTest::newRow("< a moment leaves out that second") << "updated:<2024-05-02T12:00:00+02:00"
                                                       << "2024-05-02T10:00:00Z" << false;
    QTest::newRow("a range of dates takes its ends") << "updated:2024-05-01..2024-05-02"
                                                     << "2024-05-02T23:59:59Z" << true;
    QTest::newRow("a range of dates leaves out what follows") << "updated:2024-05-01..2024-05-02"
                                                              << "2024-05-03T00:00:00Z" << false;
    QTest::newRow("a range open at its end") << "updated:2024-05-01..*"
                                             << "2030-01-01T00:00:00Z" << true;
    QTest::newRow("a range open at its start") << "updated:*..2024-05-01"
                                               << "2024-05-02T00:00:00Z" << false;
}

// The bounds the fake reads from an "updated:" qualifier are GitHub's: a date stands for its whole
// day, a moment for its whole second, "<" and ">" leave out what they name, and "*" leaves a range
// open.
void FakeGitHubServiceTests::updatedQualifiersBoundAsGitHubReadsThem()
{
    QFETCH(QString, qualifier);
    QFETCH(QString, updatedAt);
    const fakegithub::SearchTerms terms = fakegithub::searchTerms(qualifier, QStringLiteral("octo"));
    // A qualifier that the fake cannot read fails the row here with the fake's own text, before
    // the missing bounds could pass for an open range.
    QVERIFY2(!terms.unsupported, qPrintable(terms.unsupported.value_or(QString())));
    const Timestamp at = *ISO8601::parse(updatedAt);
    // A missing bound leaves its side open, and both bounds include the time they name. An
    // excluding qualifier must therefore arrive already moved: for "updated:>2024-05-02" the lower
    // bound has to lie after 23:59:59 of that day and no later than midnight.
    const bool found = (!terms.updatedSince || at >= *terms.updatedSince)
        && (!terms.updatedUntil || at <= *terms.updatedUntil);
    QTEST(found, "found");
}

// What a token spends of GitHub's hour is its account's: another account signed in meanwhile
// begins with the whole of its own, and an answer to a matching If-None-Match costs nothing.
void FakeGitHubServiceTests::budgetsBelongToTheAccount()
{
    Harness h;
    h.github.setUser(QStringLiteral("mona"), 583231);
    QCOMPARE(awaitTask(h.client->currentUser(gitHubAppSettings())).login, QStringLiteral("mona"));
    // Read after the request for the user and before the poll, so it does not yet include the page
    // of workflow runs that the poll asks for.
    const qint64 monasRequests = h.github.restRequestsRemaining();
    QCOMPARE_LT(monasRequests, FakeGitHubService::restRequestLimit);
    awaitTask(h.poll(Scope::state, {widgets}));
    const qint64 monasPoints = h.github.graphQLPointsRemaining();
    QCOMPARE_LT(monasPoints, FakeGitHubService::graphQLPointLimit);

    h.github.setUser(QStringLiteral("hubot"), 2);
    QCOMPARE(h.github.restRequestsRemaining(), FakeGitHubService::restRequestLimit);
    QCOMPARE(h.github.graphQLPointsRemaining(), FakeGitHubService::graphQLPointLimit);
    // The second account spends from its own budget here; were the two shared, the first account's
    // points would be lower when it comes back below.
    awaitTask(h.poll(Scope::state, {widgets}));

    h.github.setUser(QStringLiteral("mona"), 583231);
    QCOMPARE(h.github.graphQLPointsRemaining(), monasPoints);
    // At most, not equal: the first account's poll spent REST requests after the earlier figure
    // was read. The GraphQL figure was read after that poll and so must match exactly.
    QCOMPARE_LE(h.github.restRequestsRemaining(), monasRequests);

    // The same page asked again with its ETag answers 304, free.
    const qint64 before = h.github.restRequestsRemaining();
    // Sent through the loader without a condition, so it is answered in full with 200 and costs
    // one request. Its ETag then serves for the conditional request.
    HTTPRequest again;
    again.url = h.github.baseURL().resolved(QUrl(QStringLiteral("/user")));
    const HTTPResponse answered = awaitTask(h.loader.data(again));
    QCOMPARE(answered.statusCode, 200);
    QCOMPARE(answered.header("x-ratelimit-resource"), std::optional(QByteArrayLiteral("core")));
    QCOMPARE(h.github.restRequestsRemaining(), before - 1);
    HTTPRequest conditional = again;
    conditional.setHeader("If-None-Match", answered.header("ETag").value_or(QByteArray()));
    QCOMPARE(awaitTask(h.loader.data(conditional)).statusCode, 304);
    // Still one below the starting figure: the full answer took one request and the 304 took none.
    QCOMPARE(h.github.restRequestsRemaining(), before - 1);
}

void FakeGitHubServiceTests::connectionsAskingMoreThanAPageAreRefused_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QJsonObject>("variables");
    QTest::addColumn<bool>("refused");
    QTest::newRow("a search of 100") << QStringLiteral(
        "query($q: String!) { search(query: $q, type: ISSUE, first: 100) { issueCount } }")
                                     << QJsonObject{{QStringLiteral("q"), QStringLiteral("is:open")}}
                                     << false;
    // One above the limit, against the row before that asks for exactly 100, so the two rows fix
    // the boundary.
    QTest::newRow("a search of 101") << QStringLiteral(
        "query($q: String!) { search(query: $q, type: ISSUE, first: 101) { issueCount } }")
                                     << QJsonObject{{QStringLiteral("q"), QStringLiteral("is:open")}} << true;
    // The outer page of 10 is within the limit; the nested connection alone breaks it, and it does
    // so with "last" instead of "first".
    QTest::newRow("nested comments of 101")
        << QStringLiteral(
               "query($q: String!) { search(query: $q, type: ISSUE, first: 10) { nodes { ... on Issue { "
               "comments(last: 101) { nodes { id } } } } } }")
        << QJsonObject{{QStringLiteral("q"), QStringLiteral("is:open")}} << true;
    QTest::newRow("a page size of 200 from a variable")
        << QStringLiteral(
               "query($q: String!, $n: Int!) { search(query: $q, type: ISSUE, first: 10) { nodes { ... on "
               "PullRequest { reviews(last: $n) { nodes { id } } } } } }")
        << QJsonObject{{QStringLiteral("q"), QStringLiteral("is:open")}, {QStringLiteral("n"), 200}} << true;
}

// GitHub hands at most 100 nodes of any connection: asking for more is refused, not cut.
void FakeGitHubServiceTests::connectionsAskingMoreThanAPageAreRefused()
{
    QFETCH(QString, query);
    QFETCH(QJsonObject, variables);
    Harness h;
    const HTTPResponse response = postGraphQL(h, query, variables);
    // A GraphQL refusal comes with HTTP status 200, so it has to be read from the errors in the
    // body.
    QCOMPARE(response.statusCode, 200);
    const QJsonArray errors
        = QJsonDocument::fromJson(response.body).object().value(QStringLiteral("errors")).toArray();
    // Counts as a refusal only when the first error has this type, so a query that fails for
    // another reason does not pass for one.
    const bool refused = !errors.isEmpty()
        && errors.first().toObject().value(QStringLiteral("type")).toString()
            == QLatin1String("EXCESSIVE_PAGE_SIZE");
    QTEST(refused, "refused");
}

// A workflow's run is one check suite and its jobs the suite's check runs, as with GitHub Actions:
// running one job again puts its suite back in progress without a conclusion while its other jobs
// keep their results, and the suite of another workflow stays as it was.
void FakeGitHubServiceTests::aWorkflowsJobsAreOneCheckSuite()
{
    Harness h;
    const Timestamp now = h.clock.now();
    h.github.addOwnPullRequest(widgets, 3, QStringLiteral("Faster start"), now - 600);
    using CheckRun = FakeGitHubService::CheckRun;
    const QString completed = QStringLiteral("completed");
    // The first two runs name no workflow and share one suite; the third names "Title" and gets a
    // suite of its own. The shared suite comes first in the lists compared below.
    h.github.setCheckRuns(widgets, 3,
        {CheckRun{QStringLiteral("build"), completed, QStringLiteral("failure"), now - 300, now - 200},
            CheckRun{QStringLiteral("test"), completed, QStringLiteral("success"), now - 300, now - 250},
            CheckRun{QStringLiteral("title"), completed, QStringLiteral("success"), now - 300, now - 280,
                QStringLiteral("Title")}});
    QString headSHA;
    // Besides returning each suite as "STATUS CONCLUSION", it stores the pull request's head
    // commit in headSHA. It has to run once before headSHA is used to fetch the check runs.
    const auto suites = [&h, &headSHA] {
        const HTTPResponse response = postGraphQL(h,
            QStringLiteral(
                "query($q: String!) { search(query: $q, type: ISSUE, first: 10) { nodes { ... on "
                "PullRequest { headRefOid commits(last: 1) { nodes { commit { checkSuites(first: 10) "
                "{ nodes { status conclusion } } } } } } } } }"),
            {{QStringLiteral("q"), QStringLiteral("repo:acme/widgets is:pr is:open")}});
        const QJsonObject answer = QJsonDocument::fromJson(response.body).object();
        // Indexing a JSON value that lacks the key or index gives an undefined value, so an
        // unexpected answer ends as an empty list and a failed comparison, not a crash.
        const QJsonObject pullRequest
            = answer[QStringLiteral("data")][QStringLiteral("search")][QStringLiteral("nodes")][0].toObject();
        headSHA = pullRequest.value(QStringLiteral("headRefOid")).toString();
        QList<QString> found;
        for (const QJsonValue suite :
            pullRequest[QStringLiteral("commits")][QStringLiteral("nodes")][0][QStringLiteral("commit")]
                       [QStringLiteral("checkSuites")][QStringLiteral("nodes")]
                           .toArray()) {
            // A conclusion of null is not a string, so the fallback "-" is used and a running
            // suite reads "IN_PROGRESS -".
            found.append(suite[QStringLiteral("status")].toString() + QLatin1Char(' ')
                + suite[QStringLiteral("conclusion")].toString(QStringLiteral("-")));
        }
        return found;
    };
    // The shared suite holds a failed and a successful job, and the failure decides its
    // conclusion.
    QCOMPARE(
        suites(), (QList<QString>{QStringLiteral("COMPLETED FAILURE"), QStringLiteral("COMPLETED SUCCESS")}));

    h.github.runCheckAgain(widgets, 3, QStringLiteral("test"), now - 10);
    QCOMPARE(
        suites(), (QList<QString>{QStringLiteral("IN_PROGRESS -"), QStringLiteral("COMPLETED SUCCESS")}));
    const QList<PullRequestCheckRunSignal> runs = awaitTask(h.client->statePoller().fetchCheckRuns(
        GitHubRepository::fromFullName(widgets, false), headSHA, gitHubAppSettings()));
    // Running "test" again replaces its earlier run: there are still three, in the order they were
    // set, with the failed "build" first.
    QCOMPARE(runs.size(), 3);
    QVERIFY(runs.at(0).isFailure());
    QCOMPARE(runs.at(1).status, QStringLiteral("in_progress"));
    QCOMPARE(runs.at(1).conclusion, std::nullopt);

    // Success for the repeated job does not clear the suite. "build" still has its failure, so the
    // suite completes as failed again.
    h.github.completeCheck(widgets, 3, QStringLiteral("test"), QStringLiteral("success"), now - 5);
    QCOMPARE(
        suites(), (QList<QString>{QStringLiteral("COMPLETED FAILURE"), QStringLiteral("COMPLETED SUCCESS")}));
}

void FakeGitHubServiceTests::everyAnswerIsDatedByGitHubsClock_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::newRow("the signed-in user") << QByteArray("GET") << QStringLiteral("/user");
    QTest::newRow("a workflow-run listing")
        << QByteArray("GET") << QStringLiteral("/repos/acme/widgets/actions/runs");
    QTest::newRow("a GraphQL operation") << QByteArray("POST") << QStringLiteral("/graphql");
    QTest::newRow("a path GitHub does not have") << QByteArray("GET") << QStringLiteral("/nothing/here");
    QTest::newRow("the device code, on the web host")
        << QByteArray("POST") << QStringLiteral("/login/device/code");
}

// GitHub dates each answer, whatever it is, by its own clock: the second it is in, in GMT, as HTTP
// writes dates. A fake given no clock of its own sends no date at all.
void FakeGitHubServiceTests::everyAnswerIsDatedByGitHubsClock()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    Harness h;
    HTTPRequest request;
    request.method = method;
    request.url = h.github.baseURL().resolved(QUrl(path));
    request.setHeader("Authorization", "Bearer ghu_current");
    // The GraphQL path gets a full operation with its variables; the other paths are asked with an
    // empty body.
    if (path == QLatin1String("/graphql")) {
        request.setHeader("Content-Type", "application/json");
        const Timestamp since = h.clock.now() - 3600;
        const QJsonObject variables = conversationSearchVariables(
            GitHubRepository::fromFullName(widgets, false), h.account(), since, since)
                                          .toJson();
        request.body = QJsonDocument(QJsonObject{{QStringLiteral("query"), conversationPollQuery()},
                                         {QStringLiteral("variables"), variables}})
                           .toJson(QJsonDocument::Compact);
    }
    // The fake has no clock yet, so the answer must lack the field altogether. The same request is
    // sent once more after the clock is set.
    QCOMPARE(awaitTask(h.loader.data(request)).header("Date"), std::nullopt);

    // 8:49:37 and most of a second on a Sunday in November 1994; the computer's clock is in 2027.
    h.github.setClock([] { return Timestamp::fromUnixSeconds(784111777.8); });
    const HTTPResponse answer = awaitTask(h.loader.data(request));
    // The status differs by row, since one path does not exist; what counts is that an answer came
    // at all.
    QVERIFY(answer.statusCode > 0);
    QCOMPARE(answer.header("Date"), QByteArray("Sun, 06 Nov 1994 08:49:37 GMT"));
}

// Gives the tests a QCoreApplication, whose event loop the server and the client need, without a
// graphical session.
QTEST_GUILESS_MAIN(FakeGitHubServiceTests)
void FakeGitHubServiceTests::whatMovedAboveANarrowedSearchIsReadOrOwed_data()
{
    // The number of issues updated since the read began, the one with the mention included, so the
    // test adds one fewer plain issue than this.
    QTest::addColumn<int>("moved");
    QTest::newRow("fewer than GitHub hands over") << 50;
    QTest::newRow("one more than GitHub hands over") << 1001;
}

// An earlier poll cut the issue mention search; this one goes on below where it stopped, and reads
// what moved above that bound since the unfinished read began with the same search from then on.
// When more moved than GitHub hands over, the read stays unfinished, still counted from when it
// began, and owed up to where the read of what moved stopped.
void FakeGitHubServiceTests::whatMovedAboveANarrowedSearchIsReadOrOwed()
{
    QFETCH(int, moved);
    Harness h;
    // Cut to the whole second, because GitHub's times are written to the second; with a fraction,
    // the bounds compared at the end would not come back equal.
    const Timestamp now = Timestamp::fromUnixSeconds(std::floor(h.clock.now().unixSeconds()));
    const Timestamp began = now - 3600;
    // The unfinished read began an hour ago and had got down to an hour before that. What lies
    // below this bound is still to be read, and what changed after the start has to be read as
    // well.
    const Timestamp upTo = began - 3600;
    h.github.addIssue(widgets, {1, QStringLiteral("Below the bound"), QStringLiteral("ann"), upTo - 60});
    // The oldest of what moved mentions the user; the rest were updated a second apart after it.
    h.github.addMention(widgets, {2, QStringLiteral("Moved"), QStringLiteral("bob"), began + 1});
    // Issue n is updated at began + 1 + n. With 1001 moved, the newest is at began + 1001, which
    // is still well before now, and the numbers from 101 up do not meet issues 1 and 2.
    for (int n = 1; n < moved; ++n) {
        h.github.addIssue(
            widgets, {100 + n, QStringLiteral("Report %1").arg(n), QStringLiteral("carl"), began + 1 + n});
    }
    RepositorySelection selection;
    selection.repository = GitHubRepository::fromFullName(widgets, false);
    selection.isMonitored = true;
    // For each repository, the unfinished read holds when it began and, under the name of each
    // search that was cut, how far down that search had come.
    const QMap<QString, GitHubUnfinishedRead> unfinished{
        {widgets, GitHubUnfinishedRead{began, {{QStringLiteral("issueMentions"), upTo}}}}};
    // Calls the client directly, because Harness::poll has no way to pass in an unfinished read.
    const NotificationPollInput input
        = awaitTask(h.client->pollNotifications(Scope::conversations, h.account(), {selection}, {},
            PollCursor{}, {}, std::nullopt, gitHubAppSettings(), {}, {}, unfinished));

    const QList<QString> mentions = itemIDs(h.classify(input), NotificationKind::mention);
    if (moved <= 1000) {
        QCOMPARE(mentions, QList<QString>{QStringLiteral("mention:acme/widgets#2")});
        QCOMPARE(input.unfinishedReads, (QMap<QString, GitHubUnfinishedRead>{}));
        // A read that is now complete is dated from when it first began, not from this poll, so a
        // change made in between is not taken as already read.
        QCOMPARE(input.repositoryReadStarts.value(widgets), began);
    } else {
        // The mention is the one result of what moved GitHub did not hand over.
        QCOMPARE(mentions, QList<QString>());
        // Results come newest first, so the 1000 handed over run from began + 1001 down to began +
        // 2. That last time becomes the new bound, and the mention at began + 1 lies below it for
        // a later poll. The start stays at began.
        QCOMPARE(input.unfinishedReads,
            (QMap<QString, GitHubUnfinishedRead>{
                {widgets, GitHubUnfinishedRead{began, {{QStringLiteral("issueMentions"), began + 2}}}}}));
        // An unfinished read gives no start for the repository; having one would mark the part
        // still owed as read.
        QVERIFY(!input.repositoryReadStarts.contains(widgets));
    }
}

#include "tst_fake_github_service.moc"
