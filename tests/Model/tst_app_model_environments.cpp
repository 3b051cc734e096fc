/*
 * Runs a model's environment refresh against a fake GitHub and checks the rows, names, failures,
 * status texts and stored snapshot it leaves. A test builds an EnvironmentFixture, adjusts the
 * fake server or the saved settings, calls make() for a model and waits for its coroutine. A
 * second make() on the same fixture stands for the next launch, since database, settings and
 * tokens belong to the fixture. Trouble comes in two strengths: an HTTP error for one repository,
 * which a refresh survives, and a missing rate-limit table, which fails the refresh as a whole.
 * What was stored is read back through a store opened for the check, not from the model's memory.
 */
#include "Cache/CachedEnvironmentSnapshot.h"
#include "Cache/SQLiteNotificationStore.h"
#include "Model/AppModel.h"

#include "Support/AppModelFixture.h"
#include "Support/FakeGitHubService.h"

#include <QtTest>

#include <sqlite3.h>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

const QString appRepository = QStringLiteral("acme/app");
// The capitals matter: rows and failures carry the name as written here, while the names map, the
// loading set and the environment switch use the lower-case ID "acme/api".
const QString apiRepository = QStringLiteral("Acme/API");
// The body of the fake's 403 answers. A refused names load quotes its message in the error,
// whereas refused deployments show the program's own advice about the Deployments permission.
const QByteArray notAccessible = R"({"message":"Resource not accessible by integration"})";

// environmentGlobs stays at its default, an empty list, which lets both of the app repository's
// environments through. The two flags are separate: a repository yields a row only when it is
// monitored and its environments are on.
RepositorySelection selection(
    const QString& fullName, bool isMonitored = true, bool monitorsEnvironments = true)
{
    RepositorySelection result;
    result.repository = GitHubRepository::fromFullName(fullName, false);
    result.isMonitored = isMonitored;
    result.branchGlobs = FilterSettings::defaultBranchGlobs();
    result.monitorsEnvironments = monitorsEnvironments;
    return result;
}

// Returns a reference into `settings`, so the caller has to keep that object alive. The name is
// compared with its case, so "Acme/API" is found and "acme/api" is not; an unknown name aborts the
// run, which is why nothing is returned after the loop.
const RepositorySelection& selectionOf(const UserSettings& settings, const QString& fullName)
{
    for (const RepositorySelection& entry : settings.repositories) {
        if (entry.repository.fullName == fullName) {
            return entry;
        }
    }
    qFatal("no selection of %s", qPrintable(fullName));
}

// Keeps the order of the rows, so comparing the result with a list checks the sorting too.
QList<QString> rowNames(const QList<GitHubEnvironmentRow>& rows)
{
    QList<QString> names;
    for (const GitHubEnvironmentRow& row : rows) {
        names.append(row.repository.fullName);
    }
    return names;
}

// The model with the real GitHub client and store, and GitHub on the loopback holding two
// repositories with environments; the user is signed in and monitors both.
struct EnvironmentFixture : AppModelFixture {
    FakeGitHubService github;

    EnvironmentFixture()
    {
        // The server has to run before its base URL is handed to the endpoints below. A failing
        // QVERIFY would only return from this constructor and let the test run on, so a server
        // that does not start aborts instead.
        if (!github.start()) {
            qFatal("the fake GitHub did not start");
        }
        endpoints.gitHubAPI = github.baseURL();
        endpoints.gitHubWeb = github.baseURL();
        // Having a token is what makes the model signed in; tests sign out by resetting it.
        githubTokens->token = token();
        github.setEnvironments(appRepository, {QStringLiteral("staging"), QStringLiteral("production")});
        // Only production gets a deployment, so the same row shows an environment with a latest
        // deployment and, in staging, one without.
        github.setLatestDeployment(appRepository, QStringLiteral("production"),
            {41, QStringLiteral("0123456789abcdef"), QStringLiteral("main"), QStringLiteral("hubot"),
                clock.now() - 600, QStringLiteral("success")});
        github.setEnvironments(apiRepository, {QStringLiteral("production")});
        monitor({selection(appRepository), selection(apiRepository)});
    }

    // Saves a whole new UserSettings, so whatever was set before is replaced, not merged. Tests
    // call it before the make() whose model is to see the selection.
    void monitor(const QList<RepositorySelection>& repositories)
    {
        UserSettings settings;
        settings.repositories = repositories;
        saveSettings(settings);
    }

    // Drops the table over a second connection to the model's database, for good. It is called
    // after make(): sqlite3_open would create an empty database if there were none yet, and the
    // DROP would then fail.
    void breakRateLimitTable()
    {
        sqlite3* handle = nullptr;
        QCOMPARE(sqlite3_open(databasePath.toUtf8().constData(), &handle), SQLITE_OK);
        QCOMPARE(sqlite3_exec(handle, "DROP TABLE rate_limits", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(handle);
    }

    // Takes the rate-limit table out of the store's sight, or puts it back.
    void hideRateLimitTable(bool hidden)
    {
        sqlite3* handle = nullptr;
        QCOMPARE(sqlite3_open(databasePath.toUtf8().constData(), &handle), SQLITE_OK);
        // Renaming keeps the table's rows, so the quotas recorded so far are there again
        // afterwards. Calls have to alternate: hiding twice fails, because rate_limits no longer
        // exists the second time.
        const char* statement = hidden ? "ALTER TABLE rate_limits RENAME TO rate_limits_hidden"
                                       : "ALTER TABLE rate_limits_hidden RENAME TO rate_limits";
        QCOMPARE(sqlite3_exec(handle, statement, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(handle);
    }
};

} // namespace

// The environment matrix end to end: the model, the real client and store against GitHub on the
// loopback. What a refresh shows, records, reports and keeps for the next launch, the names of
// one repository, and switching a repository's environments off.
class AppModelEnvironmentTests : public QObject {
    Q_OBJECT

private slots:
    void refreshShowsRecordsAndKeepsTheMatrix();
    // Qt Test calls a slot ending in _data first and runs the slot of the same name once for each
    // row it adds. Each run builds its own fixture, so the tests do not depend on their order.
    void successTexts_data();
    void successTexts();
    void failedRefreshKeepsTheRows_data();
    void failedRefreshKeepsTheRows();
    void aFailedRefreshStandsUntilARefreshSucceeds();
    void switchingTheLastEnvironmentsOffDropsTheRefreshError();
    void nothingToRefresh_data();
    void nothingToRefresh();
    void aRefreshWhileOneRunsDoesNothing();
    void aGitHubResetDuringARefreshDropsItsResults();
    void failuresKeepTheTenNewest();
    void namesOfOneRepository();
    void aFailedNamesLoadIsRecordedUnderTheRepository();
    void switchingEnvironmentsOff();
    void choosingEnvironmentNames();
};

void AppModelEnvironmentTests::refreshShowsRecordsAndKeepsTheMatrix()
{
    EnvironmentFixture fixture;
    // Only the deployments are refused, the list of environments still answers. That is why this
    // repository ends up with an error in its row and its names known all the same.
    fixture.github.setDeploymentsFailure(apiRepository, 403, notAccessible);
    AppModel& model = fixture.make();
    awaitTask(model.github().refreshEnvironments(false));

    QVERIFY(!model.github().isRefreshingEnvironments());
    // One repository's trouble stays in its row and in the failure list; the error line is for a
    // refresh that fails as a whole.
    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
    // The rows are sorted by name: the settings list acme/app first, yet Acme/API comes out on
    // top.
    QCOMPARE(rowNames(model.github().environmentRows()), (QList<QString>{apiRepository, appRepository}));
    const GitHubEnvironmentRow& api = model.github().environmentRows().at(0);
    QCOMPARE(api.errorMessage,
        std::optional<QString>(QStringLiteral("Grant Deployments: Read to show latest deployments.")));
    const GitHubEnvironmentRow& app = model.github().environmentRows().at(1);
    QVERIFY(!app.errorMessage);
    // Staging before production, whatever order GitHub lists them in.
    QCOMPARE(app.environments.size(), 2);
    QCOMPARE(app.environments.at(0).name, QStringLiteral("staging"));
    QVERIFY(!app.environments.at(0).latestDeployment);
    const GitHubEnvironmentState& production = app.environments.at(1);
    QCOMPARE(production.name, QStringLiteral("production"));
    QCOMPARE(production.latestDeployment.value().id, qint64(41));
    QCOMPARE(production.latestDeployment->latestStatus.value().state, QStringLiteral("success"));

    // The names of both repositories, the failed one's included: its environments were readable.
    QCOMPARE(model.github().environmentNamesByRepositoryID().value(QStringLiteral("acme/api")),
        QList<QString>{QStringLiteral("production")});
    QCOMPARE(model.github().environmentNamesByRepositoryID().value(appRepository).size(), 2);

    QCOMPARE(model.github().environmentProcessingFailures().size(), 1);
    const EnvironmentProcessingFailure& failure = model.github().environmentProcessingFailures().first();
    QCOMPARE(failure.repositoryFullName, apiRepository);
    QCOMPARE(failure.message, QStringLiteral("Grant Deployments: Read to show latest deployments."));
    // Exact equality works because the fixture's clock stands still unless a test advances it.
    QCOMPARE(failure.occurredAt, fixture.clock.now());

    const QString status = model.github().lastEnvironmentRefreshStatus();
    // The time of the refresh stands between the two parts, so only the beginning and the end are
    // compared.
    QVERIFY2(status.startsWith(QStringLiteral("Environments updated at ")), qPrintable(status));
    QVERIFY2(status.endsWith(QStringLiteral("; 1 repos had errors")), qPrintable(status));
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Some deployment data unavailable"));
    QVERIFY(!model.inbox().recentAPICalls().isEmpty());

    // Kept in the store and shown by the next launch before anything is fetched.
    const std::optional<CachedEnvironmentSnapshot> stored
        = fixture.openStore()->loadEnvironmentSnapshot(900, fixture.clock.now());
    QVERIFY(stored);
    QCOMPARE(stored->rows, model.github().environmentRows());
    QCOMPARE(stored->environmentNamesByRepositoryID, model.github().environmentNamesByRepositoryID());
    // Rows and request count are taken before the second make(), so the comparison does not lean
    // on the first model. An unchanged count then shows that the relaunched model's rows came from
    // the store.
    const QList<GitHubEnvironmentRow> shown = model.github().environmentRows();
    const qsizetype requests = fixture.github.requestCount();
    AppModel& relaunched = fixture.make();
    QCOMPARE(relaunched.github().environmentRows(), shown);
    QVERIFY(relaunched.github().lastEnvironmentRefreshStatus().startsWith(
        QStringLiteral("Cached environments from ")));
    QCOMPARE(fixture.github.requestCount(), requests);
}

// `status` is the inbox line expected after the refresh under test. The text about Slack is what
// the logout just before that refresh leaves there, so it stands for a line that was not touched.
void AppModelEnvironmentTests::successTexts_data()
{
    QTest::addColumn<bool>("silently");
    QTest::addColumn<bool>("rowsShown");
    QTest::addColumn<QString>("status");
    QTest::newRow("asked for") << false << false << "Environments updated";
    QTest::newRow("asked for over rows") << false << true << "Environments updated";
    // In the background over rows the line keeps what the last action said; with nothing shown
    // yet it says that the matrix is coming, and then that it came.
    QTest::newRow("background over rows") << true << true << "Signed out of Slack";
    QTest::newRow("background, nothing shown") << true << false << "Environments updated";
}

void AppModelEnvironmentTests::successTexts()
{
    QFETCH(bool, silently);
    QFETCH(bool, rowsShown);
    QFETCH(QString, status);
    EnvironmentFixture fixture;
    AppModel& model = fixture.make();
    // This first refresh exists only to have rows on show, which is what decides whether a
    // background refresh speaks up.
    if (rowsShown) {
        awaitTask(model.github().refreshEnvironments(false));
        QCOMPARE(model.github().environmentRows().size(), 2);
    }
    // Puts a known, unrelated text on the status line. Without it, "Environments updated" could be
    // left over from the first refresh and would prove nothing about the second.
    model.slack().logout();
    awaitTask(model.github().refreshEnvironments(silently));
    QCOMPARE(model.inbox().statusMessage(), status);
    // The environments' own status line is renewed in the background too; `silently` holds back
    // only the inbox line.
    QVERIFY(
        model.github().lastEnvironmentRefreshStatus().startsWith(QStringLiteral("Environments updated at ")));
    QVERIFY(!model.inbox().lastError());
}

// A failure in the background shows in the environments' own status alone; one that was asked for
// also reaches the inbox's status and error lines, which is what `reported` stands for.
void AppModelEnvironmentTests::failedRefreshKeepsTheRows_data()
{
    QTest::addColumn<bool>("silently");
    QTest::addColumn<QString>("refreshStatus");
    QTest::addColumn<bool>("reported");
    QTest::newRow("asked for") << false << "Environment refresh failed" << true;
    QTest::newRow("background") << true << "Environment refresh failed; showing cached data" << false;
}

void AppModelEnvironmentTests::failedRefreshKeepsTheRows()
{
    QFETCH(bool, silently);
    QFETCH(QString, refreshStatus);
    QFETCH(bool, reported);
    EnvironmentFixture fixture;
    AppModel& model = fixture.make();
    // Needs the table still in place: this refresh has to succeed so that there are rows to keep
    // when the next one fails.
    awaitTask(model.github().refreshEnvironments(false));
    const QList<GitHubEnvironmentRow> shown = model.github().environmentRows();
    QCOMPARE(shown.size(), 2);

    // The store can no longer say what GitHub's quotas are: the refresh as a whole fails.
    fixture.breakRateLimitTable();
    awaitTask(model.github().refreshEnvironments(silently));
    QVERIFY(!model.github().isRefreshingEnvironments());
    QCOMPARE(model.github().lastEnvironmentRefreshStatus(), refreshStatus);
    QVERIFY(!model.github().environmentRows().isEmpty());
    QVERIFY(!model.github().environmentProcessingFailures().isEmpty());
    // The newest failure comes first. As this one belongs to no single repository, a fixed title
    // stands where the repository's name would be.
    const EnvironmentProcessingFailure& newest = model.github().environmentProcessingFailures().first();
    QCOMPARE(newest.repositoryFullName, QStringLiteral("Environment refresh"));
    // The table's name in the message shows that the dropped table, and not something else, failed
    // the refresh.
    QVERIFY2(newest.message.contains(QStringLiteral("rate_limits")), qPrintable(newest.message));
    if (reported) {
        QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Using cached data"));
        QCOMPARE(model.inbox().lastError(), std::optional<QString>(newest.message));
    } else {
        // This text is left from the good refresh at the start: the failed background one did not
        // write to the line.
        QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Environments updated"));
        QVERIFY(!model.inbox().lastError());
    }
}

// The environment refresh's failure is its own: a GitHub poll, which clears the error line as it
// begins, leaves it standing; the next good refresh clears it, and signing out of GitHub too.
void AppModelEnvironmentTests::aFailedRefreshStandsUntilARefreshSucceeds()
{
    EnvironmentFixture fixture;
    AppModel& model = fixture.make();
    fixture.hideRateLimitTable(true);
    awaitTask(model.github().refreshEnvironments(false));
    QCOMPARE(model.github().lastEnvironmentRefreshStatus(), QStringLiteral("Environment refresh failed"));
    // Copied, because the text is compared with the error line again after later calls have
    // changed the model.
    const std::optional<QString> failure = model.inbox().lastError();
    QVERIFY(failure);

    // The table has to be back before the poll, so that the poll itself goes well and only the
    // earlier refresh can account for an error on the line.
    fixture.hideRateLimitTable(false);
    awaitTask(model.github().refresh());
    QVERIFY2(model.inbox().statusMessage().startsWith(QStringLiteral("Updated ")),
        qPrintable(model.inbox().statusMessage()));
    QCOMPARE(model.inbox().lastError(), failure);

    awaitTask(model.github().refreshEnvironments(false));
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Environments updated"));
    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));

    // Fails once more, now after a success had cleared the line, so that signing out has an error
    // to remove. The same fault gives the same text, hence the comparison with the first failure.
    fixture.hideRateLimitTable(true);
    awaitTask(model.github().refreshEnvironments(false));
    QCOMPARE(model.inbox().lastError(), failure);
    fixture.hideRateLimitTable(false);
    model.github().logout();
    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
    // Nothing of it comes back with the next poll.
    awaitTask(model.github().refresh());
    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
}

// With environments switched off for the last repository that had them, nothing is left to
// refresh: a failed refresh no longer stands, and the refresh that finds nothing to do says so
// without bringing the failure back.
void AppModelEnvironmentTests::switchingTheLastEnvironmentsOffDropsTheRefreshError()
{
    EnvironmentFixture fixture;
    AppModel& model = fixture.make();
    fixture.hideRateLimitTable(true);
    awaitTask(model.github().refreshEnvironments(false));
    QCOMPARE(model.github().lastEnvironmentRefreshStatus(), QStringLiteral("Environment refresh failed"));
    QVERIFY(model.inbox().lastError());
    fixture.hideRateLimitTable(false);

    // One of two: Acme/API still has its environments on, so there is something left to refresh
    // and the failure stands until that one is switched off too.
    model.github().setRepositoryEnvironmentMonitoring(QStringLiteral("acme/app"), false);
    QVERIFY(model.inbox().lastError());
    model.github().setRepositoryEnvironmentMonitoring(QStringLiteral("acme/api"), false);
    awaitTask(model.github().refreshEnvironments(false));
    QCOMPARE(model.github().lastEnvironmentRefreshStatus(),
        QStringLiteral("Enable environments for a monitored repository"));
    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
    // Nor does a GitHub poll bring it back.
    awaitTask(model.github().refresh());
    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
}

// `emptied` tells whether rows, names and stored snapshot are dropped. Signed out, the selection
// still asks for environments, so the cached ones stay; in the other two cases no selected
// repository wants them any longer.
void AppModelEnvironmentTests::nothingToRefresh_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QList<RepositorySelection>>("repositories");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("emptied");
    QTest::newRow("signed out") << false << QList<RepositorySelection>{selection(appRepository)}
                                << "Connect GitHub to load environments" << false;
    QTest::newRow("nothing monitored") << true << QList<RepositorySelection>{selection(appRepository, false)}
                                       << "Monitor repositories to load environments" << true;
    // One repository is monitored with its environments off, the other has them on but is not
    // monitored. Both flags have to hold for the same repository, so neither counts.
    QTest::newRow("environments off") << true
                                      << QList<RepositorySelection>{selection(appRepository, true, false),
                                             selection(apiRepository, false, true)}
                                      << "Enable environments for a monitored repository" << true;
}

void AppModelEnvironmentTests::nothingToRefresh()
{
    QFETCH(bool, signedIn);
    QFETCH(QList<RepositorySelection>, repositories);
    QFETCH(QString, status);
    QFETCH(bool, emptied);
    EnvironmentFixture fixture;
    // The first launch fills the store, so that the second one has a snapshot to keep or to drop.
    AppModel& shownModel = fixture.make();
    awaitTask(shownModel.github().refreshEnvironments(false));
    QCOMPARE(shownModel.github().environmentRows().size(), 2);
    fixture.monitor(repositories);
    if (!signedIn) {
        fixture.githubTokens->token.reset();
    }
    // The next launch, within the snapshot's age, with the changed selection.
    AppModel& model = fixture.make();
    // What the new model shows from the snapshot before it is asked to refresh; the signed-out
    // case has to leave exactly this.
    const QList<GitHubEnvironmentRow> before = model.github().environmentRows();
    const qsizetype requests = fixture.github.requestCount();
    awaitTask(model.github().refreshEnvironments(false));
    QCOMPARE(model.github().lastEnvironmentRefreshStatus(), status);
    QCOMPARE(fixture.github.requestCount(), requests);
    QVERIFY(!model.github().isRefreshingEnvironments());
    // Asks the store itself, because a model with no rows could still leave a snapshot behind for
    // the next launch.
    const bool snapshotKept
        = fixture.openStore()->loadEnvironmentSnapshot(900, fixture.clock.now()).has_value();
    if (emptied) {
        QVERIFY(model.github().environmentRows().isEmpty());
        QVERIFY(model.github().environmentNamesByRepositoryID().isEmpty());
        QVERIFY(!snapshotKept);
    } else {
        QCOMPARE(model.github().environmentRows(), before);
        QVERIFY(snapshotKept);
    }
}

void AppModelEnvironmentTests::aRefreshWhileOneRunsDoesNothing()
{
    EnvironmentFixture fixture;
    AppModel& model = fixture.make();
    // The fake takes requests without answering them, which keeps the first refresh running for as
    // long as the test needs.
    fixture.github.setHoldRequests(true);
    // Shared between the test and the coroutine, so the flag stays valid for whichever of them
    // ends last.
    auto first = std::make_shared<bool>(false);
    // Task and flag are passed as parameters, not captured: parameters are moved into the
    // coroutine's frame, while the lambda object is gone at the end of this statement, long before
    // the co_await resumes. The returned task is dropped and the coroutine runs on.
    [](QCoro::Task<> task, std::shared_ptr<bool> done) -> QCoro::Task<> {
        co_await std::move(task);
        *done = true;
    }(model.github().refreshEnvironments(false), first);
    // Waits until a request has reached the server, so the refresh is known to be in the middle of
    // its work when the second one starts.
    QVERIFY(fixture.github.waitForRequests(1));
    QVERIFY(model.github().isRefreshingEnvironments());
    const qsizetype asked = fixture.github.requestCount();
    // Has to return while the answers are still held, so the second call cannot be waiting for the
    // first one.
    awaitTask(model.github().refreshEnvironments(false));
    AppModelFixture::settle();
    QCOMPARE(fixture.github.requestCount(), asked);
    // Still the text of the first refresh: the second call left the status line alone as well.
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Refreshing environments..."));

    // Holding is switched off before the release; the other way round, requests the refresh still
    // makes afterwards could be held again and it would not finish.
    fixture.github.setHoldRequests(false);
    fixture.github.releaseHeldRequests();
    QTRY_VERIFY(*first);
    QCOMPARE(model.github().environmentRows().size(), 2);
    QVERIFY(!model.github().isRefreshingEnvironments());
}

void AppModelEnvironmentTests::aGitHubResetDuringARefreshDropsItsResults()
{
    EnvironmentFixture fixture;
    AppModel& model = fixture.make();
    fixture.github.setHoldRequests(true);
    auto done = std::make_shared<bool>(false);
    // Parameters instead of captures, for the lambda object does not outlive this statement while
    // the coroutine does.
    [](QCoro::Task<> task, std::shared_ptr<bool> flag) -> QCoro::Task<> {
        co_await std::move(task);
        *flag = true;
    }(model.github().refreshEnvironments(false), done);
    QVERIFY(fixture.github.waitForRequests(1));

    model.resetGitHubAppSettings();
    // The reset ends the refresh at once as far as the model tells, although its coroutine still
    // waits for an answer.
    QVERIFY(!model.github().isRefreshingEnvironments());
    fixture.github.setHoldRequests(false);
    // The answers arrive only now, after the reset. The coroutine still runs to its end, which the
    // flag shows, but its results must not reach the model, the status lines or the store.
    fixture.github.releaseHeldRequests();
    QTRY_VERIFY(*done);
    AppModelFixture::settle();
    QVERIFY(model.github().environmentRows().isEmpty());
    QVERIFY(model.github().environmentNamesByRepositoryID().isEmpty());
    QVERIFY(model.github().environmentProcessingFailures().isEmpty());
    // The reset's own text: the late end of the refresh did not write over it.
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Reset GitHub Sign-In"));
    QCOMPARE(model.github().lastEnvironmentRefreshStatus(), QStringLiteral("No environment refresh yet"));
    QVERIFY(!fixture.openStore()->loadEnvironmentSnapshot(900, fixture.clock.now()));
}

void AppModelEnvironmentTests::failuresKeepTheTenNewest()
{
    EnvironmentFixture fixture;
    // With a single monitored repository that is refused, each refresh adds exactly one failure.
    fixture.monitor({selection(apiRepository)});
    fixture.github.setDeploymentsFailure(apiRepository, 403, notAccessible);
    AppModel& model = fixture.make();
    Timestamp first;
    // Eleven refreshes a minute apart, at 0, 60 and so on up to 600 s, for a list that holds ten.
    // The failure at 0 falls out, so the oldest one left is from 60 s, the time noted in the
    // second round.
    for (int refresh = 0; refresh < 11; ++refresh) {
        if (refresh == 1) {
            first = fixture.clock.now();
        }
        awaitTask(model.github().refreshEnvironments(true));
        fixture.clock.advance(60);
    }
    const QList<EnvironmentProcessingFailure>& failures = model.github().environmentProcessingFailures();
    QCOMPARE(failures.size(), 10);
    // The clock moved once more after the last refresh and stands at 660 s, so the newest failure,
    // from 600 s, is 60 s old.
    QCOMPARE(failures.first().occurredAt, fixture.clock.now() - 60);
    QCOMPARE(failures.last().occurredAt, first);
    // The failures share repository and text, so only their IDs tell them apart.
    QSet<QUuid> ids;
    for (const EnvironmentProcessingFailure& failure : failures) {
        ids.insert(failure.id);
    }
    QCOMPARE(ids.size(), 10);
}

void AppModelEnvironmentTests::namesOfOneRepository()
{
    EnvironmentFixture fixture;
    // Acme/API is selected but neither monitored nor switched on for environments: its names can
    // be loaded even so, as they are needed to choose from before it is switched on.
    fixture.monitor({selection(appRepository), selection(apiRepository, false, false)});
    AppModel& model = fixture.make();
    fixture.github.setHoldRequests(true);
    const GitHubRepository repository = GitHubRepository::fromFullName(apiRepository, false);
    auto done = std::make_shared<bool>(false);
    [](QCoro::Task<> task, std::shared_ptr<bool> flag) -> QCoro::Task<> {
        co_await std::move(task);
        *flag = true;
    }(model.github().loadRepositoryEnvironmentNames(repository), done);
    QVERIFY(fixture.github.waitForRequests(1));
    QCOMPARE(model.github().loadingEnvironmentRepositoryIDs(), QSet<QString>{QStringLiteral("acme/api")});

    // A second load of the same repository while the first runs asks nothing.
    awaitTask(model.github().loadRepositoryEnvironmentNames(repository));
    AppModelFixture::settle();
    // Exactly one request in total, which also shows that making the model asked GitHub for
    // nothing.
    QCOMPARE(fixture.github.requestCount(), 1);

    fixture.github.setHoldRequests(false);
    fixture.github.releaseHeldRequests();
    QTRY_VERIFY(*done);
    QVERIFY(model.github().loadingEnvironmentRepositoryIDs().isEmpty());
    QCOMPARE(model.github().environmentNamesByRepositoryID().value(QStringLiteral("acme/api")),
        QList<QString>{QStringLiteral("production")});
    QVERIFY(!model.inbox().lastError());
    // The names of a selected repository are kept even though it shows no row.
    const std::optional<CachedEnvironmentSnapshot> stored
        = fixture.openStore()->loadEnvironmentSnapshot(900, fixture.clock.now());
    QVERIFY(stored);
    QVERIFY(stored->rows.isEmpty());
    QCOMPARE(stored->environmentNamesByRepositoryID, model.github().environmentNamesByRepositoryID());
}

void AppModelEnvironmentTests::aFailedNamesLoadIsRecordedUnderTheRepository()
{
    EnvironmentFixture fixture;
    AppModel& model = fixture.make();
    awaitTask(model.github().refreshEnvironments(false));
    // The names from a good refresh, copied to show that a failed load leaves them as they were.
    const EnvironmentNamesByRepository known = model.github().environmentNamesByRepositoryID();
    // Here the list of environments is refused, not the deployments, so this failure is about the
    // names themselves.
    fixture.github.setEnvironmentsFailure(apiRepository, 403, notAccessible);
    awaitTask(
        model.github().loadRepositoryEnvironmentNames(GitHubRepository::fromFullName(apiRepository, false)));

    // Put together from the HTTP status and the message in the fake's answer.
    const QString text
        = QStringLiteral("GitHub API returned HTTP 403: Resource not accessible by integration");
    QCOMPARE(model.inbox().lastError(), std::optional<QString>(text));
    QCOMPARE(model.github().environmentProcessingFailures().first().repositoryFullName, apiRepository);
    QCOMPARE(model.github().environmentProcessingFailures().first().message, text);
    QCOMPARE(model.github().environmentNamesByRepositoryID(), known);
    QVERIFY(model.github().loadingEnvironmentRepositoryIDs().isEmpty());

    // Without a token nothing is asked.
    fixture.githubTokens->token.reset();
    const qsizetype requests = fixture.github.requestCount();
    awaitTask(
        model.github().loadRepositoryEnvironmentNames(GitHubRepository::fromFullName(appRepository, false)));
    // Unlike a refresh without a token, which only says so in its status, a names load reports it
    // on the error line, here with a full stop.
    QCOMPARE(model.inbox().lastError(),
        std::optional<QString>(QStringLiteral("Connect GitHub to load environments.")));
    QCOMPARE(fixture.github.requestCount(), requests);
}

void AppModelEnvironmentTests::switchingEnvironmentsOff()
{
    EnvironmentFixture fixture;
    AppModel& model = fixture.make();
    awaitTask(model.github().refreshEnvironments(false));
    QCOMPARE(model.github().environmentRows().size(), 2);

    // An id that names no selection changes and saves nothing.
    fixture.defaults->remove(UserSettingsStore::defaultKey);
    model.github().setRepositoryEnvironmentMonitoring(QStringLiteral("other/repo"), false);
    // The saved settings were removed just before, so any save would have put the key back.
    QVERIFY(!fixture.defaults->data(UserSettingsStore::defaultKey));
    QCOMPARE(model.github().environmentRows().size(), 2);

    // Takes effect without a refresh: the row, the names and the stored snapshot lose the
    // repository at once.
    model.github().setRepositoryEnvironmentMonitoring(QStringLiteral("acme/api"), false);
    QCOMPARE(rowNames(model.github().environmentRows()), QList<QString>{appRepository});
    QVERIFY(!model.github().environmentNamesByRepositoryID().contains(QStringLiteral("acme/api")));
    const std::optional<CachedEnvironmentSnapshot> stored
        = fixture.openStore()->loadEnvironmentSnapshot(900, fixture.clock.now());
    QVERIFY(stored);
    QCOMPARE(rowNames(stored->rows), QList<QString>{appRepository});
    // Read back through a settings store of its own, to compare what was written with what the
    // model holds.
    const UserSettings saved = UserSettingsStore(fixture.defaults, UserSettingsStore::defaultKey).load();
    QCOMPARE(saved.repositories, model.settingsModel().settings().repositories);
    QVERIFY(!selectionOf(saved, apiRepository).monitorsEnvironments);
    QVERIFY(selectionOf(saved, appRepository).monitorsEnvironments);

    // Switching on again fetches nothing until the next refresh.
    const qsizetype requests = fixture.github.requestCount();
    model.github().setRepositoryEnvironmentMonitoring(QStringLiteral("acme/api"), true);
    QCOMPARE(fixture.github.requestCount(), requests);
    // Only the setting is back so far; the row was dropped, not hidden, and has to be fetched
    // again.
    QCOMPARE(model.github().environmentRows().size(), 1);
    awaitTask(model.github().refreshEnvironments(false));
    QCOMPARE(model.github().environmentRows().size(), 2);
}

void AppModelEnvironmentTests::choosingEnvironmentNames()
{
    EnvironmentFixture fixture;
    AppModel& model = fixture.make();
    // The pattern matches production and not staging. It is set before the first refresh, so the
    // single environment below is the result of filtering, not of removing one from a row.
    model.github().updateRepositoryEnvironmentNames(appRepository, {QStringLiteral("prod*")});
    const UserSettings saved = UserSettingsStore(fixture.defaults, UserSettingsStore::defaultKey).load();
    QCOMPARE(selectionOf(saved, appRepository).environmentGlobs, QList<QString>{QStringLiteral("prod*")});
    QVERIFY(selectionOf(saved, apiRepository).environmentGlobs.isEmpty());
    awaitTask(model.github().refreshEnvironments(false));
    // Index 1, because Acme/API sorts before acme/app.
    const GitHubEnvironmentRow& app = model.github().environmentRows().at(1);
    QCOMPARE(app.environments.size(), 1);
    QCOMPARE(app.environments.first().name, QStringLiteral("production"));
    // Every name stays offered for choosing.
    QCOMPARE(model.github().environmentNamesByRepositoryID().value(appRepository).size(), 2);
}

// Runs the tests under a QCoreApplication, which gives the network and the coroutines an event
// loop without needing a display.
QTEST_GUILESS_MAIN(AppModelEnvironmentTests)
#include "tst_app_model_environments.moc"
