/*
 * Drives GitHub sign-in and sign-out through the app model, with a fake GitHub on the loopback and
 * a clock that moves when a test advances it. A fixture starts the server, points the endpoints at
 * it and saves the settings before a test makes the model. Tests then queue token answers, start
 * the login, step the clock from one token request to the next, and check status text, token
 * store, database and request count. Steps must follow that order: an answer has to be queued
 * before its request goes out, and the clock may move once the wait it should end has begun.
 */
#include "Cache/SQLiteDatabase.h"
#include "Cache/SQLiteNotificationStore.h"
#include "Model/AppModel.h"
#include "Model/DeviceFlowTiming.h"

#include "Support/AppModelFixture.h"
#include "Support/FakeGitHubService.h"

#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// The expected item ID `reviewRequested:acme/app#12` spells this name out again, so the two must
// change together.
const QString repositoryName = QStringLiteral("acme/app");

// The model with the real device flow, GitHub client and store, and GitHub (API and web host) on
// the loopback: one repository with an environment, nobody signed in yet. The user monitors the
// repository and its environments.
struct SignInFixture : AppModelFixture {
    FakeGitHubService github;

    // The server must be running before its base URL is read, and the endpoints and settings must
    // be in place before a test calls `make()`.
    SignInFixture()
    {
        // `qFatal` ends the whole run; a test macro here would merely leave the constructor early
        // and hand the test a half-built fixture.
        if (!github.start()) {
            qFatal("the fake GitHub did not start");
        }
        // API and web host are the same server, so `/user` and the token requests land in one
        // request list.
        endpoints.gitHubAPI = github.baseURL();
        endpoints.gitHubWeb = github.baseURL();
        github.setRepositories({repositoryName});
        github.setEnvironments(repositoryName, {QStringLiteral("production")});
        RepositorySelection selection;
        selection.repository = GitHubRepository::fromFullName(repositoryName, false);
        selection.isMonitored = true;
        selection.branchGlobs = FilterSettings::defaultBranchGlobs();
        selection.monitorsEnvironments = true;
        UserSettings settings;
        settings.repositories = {selection};
        saveSettings(settings);
    }

    // Starts the sign-in and waits until the code is shown, the first wait begun.
    void startUntilCodeShown(AppModel& model)
    {
        // The list of sleeps keeps growing, and loops started by the model may already be in it.
        // Only growth past this count shows that a new wait has begun. If a check in this helper
        // fails, it returns from the helper alone and the calling test runs on.
        const qsizetype sleeps = clock.requestedSleeps().size();
        model.github().login();
        QTRY_VERIFY(model.github().deviceAuthorization().has_value());
        QTRY_VERIFY(clock.requestedSleeps().size() > sleeps);
    }

    // Moves the clock on and lets the sign-in answer what came.
    void pass(double seconds)
    {
        // Used to show that nothing happened as much as that something did, so it waits for no
        // particular event. The loopback sockets need real time whatever the stepped clock says,
        // hence the short real wait between the two rounds of settling.
        clock.advance(seconds);
        settle();
        QTest::qWait(20);
        settle();
    }

    // Moves the clock on by `seconds` and waits until the token request that woke has an answer.
    void pollAfter(double seconds)
    {
        // Exactly one more request is expected. The count can rise before the answer is back in
        // the model, so the real wait afterwards lets the model act on it. With a five-second
        // interval, `pass(4.9)` followed by `pollAfter(0.1)` pins the request to the full
        // interval.
        const qsizetype asked = github.tokenRequestCount();
        clock.advance(seconds);
        QTRY_COMPARE(github.tokenRequestCount(), asked + 1);
        settle();
        QTest::qWait(20);
        settle();
    }
};

} // namespace

// Signing in to GitHub through the model, end to end: the device flow against GitHub on the
// loopback with a stepped clock, the token, the account, the repositories, the first poll and
// the environments; the refusals, cancelling, a sign-in that replaces another, the copy and open
// actions, and signing out.
class AppModelGitHubSignInTests : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs these slots in the order declared here and calls a slot ending in `_data`
    // first, to fill the rows for the test it is named after. A test that needs the model builds
    // its own fixture, so no state passes from one row or test to the next.
    void signInRunsTheFirstPollAndTheEnvironments();
    void aSignInWakesTheLoopsWaitingForGitHub();
    void theRoundAfterASignInComesOnTime();
    void slowDownLengthensEveryLaterWait_data();
    void slowDownLengthensEveryLaterWait();
    void refusals_data();
    void refusals();
    void aCodeThatExpiresWhileWaiting();
    void cancelWhileTheCodeIsShown();
    void aReplacedSignInTouchesNothing_data();
    void aReplacedSignInTouchesNothing();
    void aGitHubResetEndsTheSignInSilently();
    void pollIntervals_data();
    void pollIntervals();
    void unusableIntervalsFromGitHub_data();
    void unusableIntervalsFromGitHub();
    void copyCodeAndOpenPages();
    void aBrowserThatDoesNotOpenIsReported();
    void aVerificationAddressThatIsNoWebPageIsNotOpened_data();
    void aVerificationAddressThatIsNoWebPageIsNotOpened();
    void logout();
    void logoutWhenTheKeyringRefuses();
    void aSnapshotThatWillNotClearLeavesNoCheckpoint_data();
    void aSnapshotThatWillNotClearLeavesNoCheckpoint();
};

void AppModelGitHubSignInTests::signInRunsTheFirstPollAndTheEnvironments()
{
    SignInFixture fixture;
    // Answers are used up in order, one per token request: pending at 5 seconds, pending at 10,
    // the token at 15.
    fixture.github.queueTokenAnswers({FakeGitHubService::pendingAnswer(), FakeGitHubService::pendingAnswer(),
        FakeGitHubService::tokenAnswer(QStringLiteral("ghu_new"))});
    AppModel& model = fixture.make();
    QStringList statuses;
    // The text is read back from the inbox at each change, which keeps short-lived messages that a
    // check at the end would miss.
    QObject::connect(&model.inbox(), &InboxState::statusMessageChanged,
        [&] { statuses.append(model.inbox().statusMessage()); });

    fixture.startUntilCodeShown(model);
    QVERIFY(model.github().isLoggingIn());
    QCOMPARE(model.github().deviceAuthorization()->userCode, QStringLiteral("WDJB-MJHT"));
    QCOMPARE(model.github().deviceAuthorization()->verificationURI, fixture.github.verificationURL());
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Copy GitHub code WDJB-MJHT to open GitHub"));

    // The first token request goes out one full interval after the code is shown, then one
    // interval after each pending answer.
    fixture.pass(4.9);
    // 4.9 seconds is just short of the five-second interval, so a request sent as soon as the code
    // appears, or early, would be counted here.
    QCOMPARE(fixture.github.tokenRequestCount(), 0);
    fixture.pollAfter(0.1);
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Waiting for GitHub authorization..."));
    fixture.pass(4.9);
    QCOMPARE(fixture.github.tokenRequestCount(), 1);
    fixture.pollAfter(0.1);
    fixture.pollAfter(5);
    QTRY_VERIFY(!model.github().isLoggingIn());

    QCOMPARE(fixture.github.tokenRequestCount(), 3);
    QCOMPARE(fixture.githubTokens->token.value().accessToken, QStringLiteral("ghu_new"));
    QVERIFY(!model.github().deviceAuthorization());
    QCOMPARE(model.github().account().value().login, QStringLiteral("octo"));
    QCOMPARE(model.github().availableRepositories().size(), 1);
    QCOMPARE(model.github().environmentRows().size(), 1);
    QCOMPARE(
        model.github().environmentRows().first().environments.first().name, QStringLiteral("production"));
    // Read through the store, not the model, to show that the first poll was written to the
    // database.
    QVERIFY(fixture.openStore()->loadGitHubPollCheckpoint().state.lastSuccessfulAt);
    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Signed in as octo"));

    // The order matters: the poll and the environments finish before the sign-in is announced, so
    // "Signed in as octo" is the last thing the user sees.
    const QStringList expected{QStringLiteral("Starting GitHub sign-in..."),
        QStringLiteral("Copy GitHub code WDJB-MJHT to open GitHub"),
        QStringLiteral("Waiting for GitHub authorization..."), QStringLiteral("Refreshing..."),
        QStringLiteral("Refreshing environments..."), QStringLiteral("Environments updated"),
        QStringLiteral("Signed in as octo")};
    QStringList seen = statuses;
    // Messages starting with "Updated " are left out of the comparison, so neither their wording
    // nor their number is fixed by this test.
    seen.removeIf([](const QString& text) { return text.startsWith(QStringLiteral("Updated ")); });
    QCOMPARE(seen, expected);
}

// Unlike the test before it, this one calls `start()`, so the background loops are running when
// the sign-in stores its token.
void AppModelGitHubSignInTests::aSignInWakesTheLoopsWaitingForGitHub()
{
    SignInFixture fixture;
    fixture.github.queueTokenAnswers({FakeGitHubService::tokenAnswer(QStringLiteral("ghu_new"))});
    AppModel& model = fixture.make();
    model.start();
    AppModelFixture::settle();
    // Nobody signed in: the GitHub, environment and chat loops wait for a source, with no timer.
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Connect sources"));
    // Four loops wait while the clock has no sleeper: they are waiting to be woken, not for time
    // to pass. After the sign-in two are left waiting, and both of those are on the clock.
    QCOMPARE(model.polls().waitingLoopCount(), 4);
    QCOMPARE(fixture.clock.sleeperCount(), 0);

    fixture.startUntilCodeShown(model);
    fixture.pollAfter(5);
    QTRY_COMPARE(model.inbox().statusMessage(), QStringLiteral("Signed in as octo"));
    // The stored sign-in woke the GitHub loop and the environment loop; each sleeps its delay.
    QTRY_COMPARE(model.polls().waitingLoopCount(), 2);
    QCOMPARE(fixture.clock.sleeperCount(), 2);
    // The list also holds the device flow's own wait of 5 seconds, so the last two entries are
    // taken. The loops may go to sleep in either order, hence the sort.
    QList<double> sleeps = fixture.clock.requestedSleeps().mid(fixture.clock.requestedSleeps().size() - 2);
    std::sort(sleeps.begin(), sleeps.end());
    QCOMPARE(sleeps, (QList<double>{300, 900}));

    // At its due time the GitHub loop polls the state scope again.
    const std::optional<Timestamp> signInAttempt
        = fixture.openStore()->loadGitHubPollCheckpoint().state.lastAttemptAt;
    QVERIFY(signInAttempt);
    // The clock has stood still since the token request, so this lands exactly on the recorded
    // attempt plus 300.
    fixture.clock.advance(300);
    QTRY_COMPARE(fixture.openStore()->loadGitHubPollCheckpoint().state.lastAttemptAt,
        std::optional<Timestamp>(*signInAttempt + 300));
    QTRY_VERIFY(!model.github().isRefreshing());
}

// The sign-in takes a while after it woke the GitHub loop (here five seconds, while GitHub answers
// who signed in), so its own round begins that long after the loop's wait began. The wait counts
// from that round all the same: the loop reads the scopes when they are due, and a review request
// made right after the sign-in arrives one cadence later, not two.
void AppModelGitHubSignInTests::theRoundAfterASignInComesOnTime()
{
    SignInFixture fixture;
    fixture.github.queueTokenAnswers({FakeGitHubService::tokenAnswer(QStringLiteral("ghu_new"))});
    AppModel& model = fixture.make();
    model.start();
    AppModelFixture::settle();
    QCOMPARE(model.polls().waitingLoopCount(), 4);
    // Empty means that `/user` has not been asked for yet, which keeps "never seen" apart from
    // "seen, but the loop was not waiting".
    std::optional<bool> loopWaitedFirst;
    fixture.github.setRequestObserver([&](const LoopbackHTTPServer::Request& request) {
        // `!loopWaitedFirst` asks whether the optional is empty, not whether its value is false.
        // The block therefore runs for the first `/user` request alone, and later ones do not move
        // the clock again.
        if (request.path() == QLatin1String("/user") && !loopWaitedFirst) {
            // Looks for the loop's 300-second wait at the moment GitHub is asked who signed in. If
            // it were missing, the five seconds below would not come between the wait and the
            // sign-in's round, and the test would prove nothing.
            loopWaitedFirst = fixture.clock.requestedSleeps().contains(300);
            // If the loop began waiting at T, it wakes at T+300, while the sign-in's round starts
            // at T+5 and makes the state scope due at T+305.
            fixture.clock.advance(5);
        }
    });
    fixture.startUntilCodeShown(model);
    fixture.pollAfter(5);
    QTRY_COMPARE(model.inbox().statusMessage(), QStringLiteral("Signed in as octo"));
    QTRY_COMPARE(model.polls().waitingLoopCount(), 2);
    QCOMPARE(loopWaitedFirst, std::optional<bool>(true));
    const std::optional<Timestamp> signInAttempt
        = fixture.openStore()->loadGitHubPollCheckpoint().state.lastAttemptAt;
    QVERIFY(signInAttempt);
    // Added after the sign-in's round has finished, so only a later poll can bring it into the
    // inbox.
    fixture.github.addReviewRequest(repositoryName,
        {12, QStringLiteral("Faster start"), QStringLiteral("hubot"), fixture.clock.now(), false});

    // The loop's first wait ends five seconds before the state scope is due; it waits them out.
    fixture.clock.advance(295);
    // The clock is now at T+300. The loop has woken and gone back to sleep until T+305, where a
    // full new wait would have put the next poll at T+600.
    QTRY_COMPARE(fixture.clock.nextDeadline(), std::optional<Timestamp>(*signInAttempt + 300));
    // The unchanged attempt time shows that the early wake did not poll.
    QCOMPARE(fixture.openStore()->loadGitHubPollCheckpoint().state.lastAttemptAt, signInAttempt);
    fixture.clock.advance(5);
    QTRY_COMPARE(fixture.openStore()->loadGitHubPollCheckpoint().state.lastAttemptAt,
        std::optional<Timestamp>(*signInAttempt + 300));
    QTRY_VERIFY(!model.github().isRefreshing());
    QTRY_COMPARE(
        itemIDs(model.inbox().items()), QList<QString>{QStringLiteral("reviewRequested:acme/app#12")});
    // The observer refers to a local that is destroyed before the fixture, so it is taken off
    // before the test ends.
    fixture.github.setRequestObserver({});
}

void AppModelGitHubSignInTests::slowDownLengthensEveryLaterWait_data()
{
    // `named` is the interval sent with the slow-down answer and `longer` the wait that must
    // follow. Without a named interval five seconds are added to the current one: 5 + 5 = 10.
    QTest::addColumn<std::optional<double>>("named");
    QTest::addColumn<double>("longer");
    QTest::newRow("interval named") << std::optional<double>(15) << 15.0;
    QTest::newRow("five seconds more") << std::optional<double>() << 10.0;
}

// The slow-down comes first and a plain pending answer second, so the third wait shows whether the
// longer interval is kept or falls back to 5.
void AppModelGitHubSignInTests::slowDownLengthensEveryLaterWait()
{
    QFETCH(std::optional<double>, named);
    QFETCH(double, longer);
    SignInFixture fixture;
    fixture.github.queueTokenAnswers({FakeGitHubService::slowDownAnswer(named),
        FakeGitHubService::pendingAnswer(), FakeGitHubService::tokenAnswer(QStringLiteral("ghu_new"))});
    AppModel& model = fixture.make();
    fixture.startUntilCodeShown(model);
    fixture.pollAfter(5);
    // Stops half a second short. For the 15-second row that is 14.5 seconds with no new request,
    // then 0.5 more that must bring it.
    fixture.pass(longer - 0.5);
    QCOMPARE(fixture.github.tokenRequestCount(), 1);
    fixture.pollAfter(0.5);
    fixture.pass(longer - 0.5);
    QCOMPARE(fixture.github.tokenRequestCount(), 2);
    fixture.pollAfter(0.5);
    QTRY_COMPARE(model.inbox().statusMessage(), QStringLiteral("Signed in as octo"));
    // `start()` is not called, so no loop sleeps ahead of the device flow and the first three
    // entries are its waits: 5, 15, 15 or 5, 10, 10.
    const QList<double> sleeps = fixture.clock.requestedSleeps().mid(0, 3);
    QCOMPARE(sleeps, (QList<double>{5, longer, longer}));
}

void AppModelGitHubSignInTests::refusals_data()
{
    // `answer` is the raw reply to the token request. The error texts are plain literals, which Qt
    // Test turns into `QString` to match the column.
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("error");
    QTest::newRow("denied on GitHub's page")
        << FakeGitHubService::errorAnswer(QStringLiteral("access_denied")) << "GitHub sign-in was cancelled.";
    QTest::newRow("code expired at GitHub") << FakeGitHubService::errorAnswer(QStringLiteral("expired_token"))
                                            << "The GitHub device code expired. Start sign-in again.";
    QTest::newRow("device flow off") << FakeGitHubService::errorAnswer(QStringLiteral("device_flow_disabled"))
                                     << "Device Flow is not enabled for this GitHub App.";
}

void AppModelGitHubSignInTests::refusals()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, error);
    SignInFixture fixture;
    // The pending answer comes first, so the refusal meets a sign-in that is already polling.
    fixture.github.queueTokenAnswers({FakeGitHubService::pendingAnswer(), answer});
    AppModel& model = fixture.make();
    fixture.startUntilCodeShown(model);
    fixture.pollAfter(5);
    fixture.pollAfter(5);
    QTRY_VERIFY(!model.github().isLoggingIn());
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Login failed"));
    QCOMPARE(model.inbox().lastError(), std::optional<QString>(error));
    QVERIFY(!model.github().deviceAuthorization());
    QVERIFY(!fixture.githubTokens->token);
    // Nothing more is asked.
    fixture.pass(60);
    // Sixty seconds would hold twelve more intervals; the count stays at the two requests made
    // before the refusal.
    QCOMPARE(fixture.github.tokenRequestCount(), 2);
}

void AppModelGitHubSignInTests::aCodeThatExpiresWhileWaiting()
{
    SignInFixture fixture;
    // The code lives 8 seconds and is polled every 5. The first request at 5 is in time, the next
    // would fall at 10, after the code has run out.
    fixture.github.setDeviceCode({QStringLiteral("dc-1"), QStringLiteral("WDJB-MJHT"), 8, 5});
    AppModel& model = fixture.make();
    fixture.startUntilCodeShown(model);
    fixture.pollAfter(5);
    // The next wait ends past the code's life: the poll gives up before asking.
    fixture.pass(5);
    QTRY_VERIFY(!model.github().isLoggingIn());
    // The model ends the sign-in by its own clock without a second request, yet shows the same
    // text as when GitHub itself answers `expired_token`.
    QCOMPARE(fixture.github.tokenRequestCount(), 1);
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Login failed"));
    QCOMPARE(model.inbox().lastError(),
        std::optional<QString>(QStringLiteral("The GitHub device code expired. Start sign-in again.")));
    QVERIFY(!model.github().deviceAuthorization());
}

void AppModelGitHubSignInTests::cancelWhileTheCodeIsShown()
{
    SignInFixture fixture;
    // A token is ready on purpose: a poll that survived the cancel would sign the user in and fail
    // the checks below.
    fixture.github.queueTokenAnswers({FakeGitHubService::tokenAnswer(QStringLiteral("ghu_new"))});
    AppModel& model = fixture.make();
    fixture.startUntilCodeShown(model);
    // The spies start once the code is shown, so they count the changes made by the cancel and by
    // anything that follows it.
    QSignalSpy loggingIn(&model.github(), &GitHubSource::isLoggingInChanged);
    QSignalSpy statuses(&model.inbox(), &InboxState::statusMessageChanged);

    model.github().cancelLogin();
    // Checked without waiting, since `cancelLogin()` must have its effect by the time it returns.
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Sign-in cancelled"));
    QVERIFY(!model.github().deviceAuthorization());
    QVERIFY(!model.github().isLoggingIn());
    QVERIFY(!model.inbox().lastError());
    fixture.pass(3600);
    QCOMPARE(fixture.github.tokenRequestCount(), 0);
    QVERIFY(!fixture.githubTokens->token);
    // One change each: the abandoned attempt must not report its end a second time while the hour
    // passes.
    QCOMPARE(loggingIn.size(), 1);
    QCOMPARE(statuses.size(), 1);
    QCOMPARE(fixture.clock.sleeperCount(), 0);
}

void AppModelGitHubSignInTests::aReplacedSignInTouchesNothing_data()
{
    // The two rows leave the first attempt either asleep between polls or with a request on its
    // way, where the answer can still arrive after the attempt has been replaced.
    QTest::addColumn<bool>("tokenRequestUnderway");
    QTest::newRow("waiting for its next poll") << false;
    QTest::newRow("its token request underway") << true;
}

void AppModelGitHubSignInTests::aReplacedSignInTouchesNothing()
{
    QFETCH(bool, tokenRequestUnderway);
    SignInFixture fixture;
    AppModel& model = fixture.make();
    fixture.startUntilCodeShown(model);
    if (tokenRequestUnderway) {
        fixture.github.queueTokenAnswers({FakeGitHubService::tokenAnswer(QStringLiteral("ghu_old"))});
        // Holding starts before the clock moves, so the token request reaches the server but its
        // answer, with the old token, stays there.
        fixture.github.setHoldRequests(true);
        fixture.clock.advance(5);
        QVERIFY(fixture.github.waitForRequests(fixture.github.requestCount() + 1));
    }

    // The user starts over: the first attempt is left behind wherever it stood.
    fixture.github.setDeviceCode({QStringLiteral("dc-2"), QStringLiteral("KQRS-TUVW"), 900, 5});
    QSignalSpy loggingIn(&model.github(), &GitHubSource::isLoggingInChanged);
    model.github().login();
    if (tokenRequestUnderway) {
        // The old answer is let go only after the second `login()`, so it comes back to a model
        // that has moved on. Holding is switched off first, or the new attempt's own requests
        // would be held too.
        fixture.github.setHoldRequests(false);
        fixture.github.releaseHeldRequests();
    }
    // There may be no code for a moment while the second one is fetched; the default value gives
    // an empty code to compare instead of reading an empty optional.
    QTRY_COMPARE(model.github().deviceAuthorization().value_or(DeviceAuthorization()).userCode,
        QStringLiteral("KQRS-TUVW"));
    AppModelFixture::settle();
    QTest::qWait(50);
    AppModelFixture::settle();
    QVERIFY(model.github().isLoggingIn());
    // `isLoggingIn` stays true right through the replacement, so a view bound to it does not
    // flicker.
    QCOMPARE(loggingIn.size(), 0);
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Copy GitHub code KQRS-TUVW to open GitHub"));
    QVERIFY(!model.inbox().lastError());
    QVERIFY(!fixture.githubTokens->token);
    QVERIFY(!model.github().account());

    // Only the new attempt goes on polling, and it finishes the sign-in.
    const qsizetype asked = fixture.github.tokenRequestCount();
    fixture.github.queueTokenAnswers({FakeGitHubService::tokenAnswer(QStringLiteral("ghu_new"))});
    fixture.pollAfter(5);
    QTRY_COMPARE(model.inbox().statusMessage(), QStringLiteral("Signed in as octo"));
    QCOMPARE(fixture.github.tokenRequestCount(), asked + 1);
    // Searches from the newest request backwards, because an earlier token request may belong to
    // the first attempt and carry its code.
    const auto tokenRequest = std::find_if(fixture.github.requests().crbegin(),
        fixture.github.requests().crend(), [](const LoopbackHTTPServer::Request& request) {
            return request.path() == QLatin1String("/login/oauth/access_token");
        });
    QVERIFY(tokenRequest->body.contains("device_code=dc-2"));
    QVERIFY(fixture.githubTokens->token);
}

void AppModelGitHubSignInTests::aGitHubResetEndsTheSignInSilently()
{
    SignInFixture fixture;
    fixture.github.queueTokenAnswers({FakeGitHubService::tokenAnswer(QStringLiteral("ghu_new"))});
    AppModel& model = fixture.make();
    fixture.startUntilCodeShown(model);
    model.resetGitHubAppSettings();
    // The reset's own message has to stand. It must not be replaced by "Sign-in cancelled" or an
    // error from the attempt it ended, not even an hour later.
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Reset GitHub Sign-In"));
    QVERIFY(!model.github().isLoggingIn());
    QVERIFY(!model.github().deviceAuthorization());
    fixture.pass(3600);
    QCOMPARE(fixture.github.tokenRequestCount(), 0);
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Reset GitHub Sign-In"));
    QVERIFY(!fixture.githubTokens->token);
}

void AppModelGitHubSignInTests::pollIntervals_data()
{
    // The rule behind the rows: a value that is not finite, not positive, or too small to make one
    // nanosecond becomes 5 seconds; anything above a day becomes 86,400; the rest is kept in whole
    // nanoseconds, so 1.0000000004 becomes 1.
    QTest::addColumn<double>("named");
    QTest::addColumn<double>("waited");
    const double infinity = std::numeric_limits<double>::infinity();
    QTest::newRow("not a number") << std::nan("") << 5.0;
    QTest::newRow("infinite") << infinity << 5.0;
    QTest::newRow("minus infinite") << -infinity << 5.0;
    QTest::newRow("zero") << 0.0 << 5.0;
    QTest::newRow("negative") << -1.0 << 5.0;
    QTest::newRow("below a nanosecond") << 1e-12 << 5.0;
    QTest::newRow("fraction") << 2.5 << 2.5;
    QTest::newRow("past whole nanoseconds") << 1.0000000004 << 1.0;
    QTest::newRow("a day") << 86'400.0 << 86'400.0;
    QTest::newRow("more than a day") << 86'400.5 << 86'400.0;
    QTest::newRow("huge") << 1e300 << 86'400.0;
}

void AppModelGitHubSignInTests::pollIntervals()
{
    QFETCH(double, named);
    QFETCH(double, waited);
    // `QCOMPARE` allows doubles a relative difference of about one in 10^12. The 4e-10 cut from
    // the "past whole nanoseconds" row is well above that, so the check still notices it.
    QCOMPARE(deviceFlowPollInterval(named), waited);
}

void AppModelGitHubSignInTests::unusableIntervalsFromGitHub_data()
{
    // An interval of zero counts as 5, and a slow-down without a number then makes it 10. One of
    // 1e12 is held to 86,400, and five more seconds do not lift it past that. A slow-down that
    // names zero gives 5, not 5 + 5.
    QTest::addColumn<double>("codeInterval");
    QTest::addColumn<std::optional<double>>("slowDownInterval");
    QTest::addColumn<QList<double>>("waits");
    QTest::newRow("code interval zero") << 0.0 << std::optional<double>() << QList<double>{5, 10};
    QTest::newRow("code interval huge") << 1e12 << std::optional<double>() << QList<double>{86'400, 86'400};
    QTest::newRow("slow-down to zero") << 5.0 << std::optional<double>(0) << QList<double>{5, 5};
    QTest::newRow("slow-down to huge") << 5.0 << std::optional<double>(1e15) << QList<double>{5, 86'400};
}

void AppModelGitHubSignInTests::unusableIntervalsFromGitHub()
{
    QFETCH(double, codeInterval);
    QFETCH(std::optional<double>, slowDownInterval);
    QFETCH(QList<double>, waits);
    SignInFixture fixture;
    // The code lives 1e7 seconds, far more than the 172,800 of two day-long waits, so expiry
    // cannot end the sign-in before the intervals are checked.
    fixture.github.setDeviceCode({QStringLiteral("dc-1"), QStringLiteral("WDJB-MJHT"), 1e7, codeInterval});
    fixture.github.queueTokenAnswers({FakeGitHubService::slowDownAnswer(slowDownInterval)});
    AppModel& model = fixture.make();
    fixture.startUntilCodeShown(model);
    fixture.pollAfter(waits.at(0));
    // The second wait is asked for once the slow-down answer has been handled; only then is the
    // list complete enough to compare.
    QTRY_COMPARE(fixture.clock.requestedSleeps().size(), 2);
    QCOMPARE(fixture.clock.requestedSleeps(), waits);
    QVERIFY(model.github().isLoggingIn());
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Waiting for GitHub authorization..."));
    model.github().cancelLogin();
}

void AppModelGitHubSignInTests::copyCodeAndOpenPages()
{
    SignInFixture fixture;
    AppModel& model = fixture.make();
    // Without a pending code there is nothing to copy.
    model.github().copyDeviceCode();
    QVERIFY(fixture.desktop.copiedTexts.isEmpty());
    QVERIFY(fixture.desktop.openedURLs.isEmpty());

    fixture.startUntilCodeShown(model);
    model.github().copyDeviceCode();
    QCOMPARE(fixture.desktop.copiedTexts, QList<QString>{QStringLiteral("WDJB-MJHT")});
    QCOMPARE(fixture.desktop.openedURLs, QList<QUrl>{fixture.github.verificationURL()});
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Copied GitHub code and opened GitHub"));

    model.github().openInstallPage();
    // The install page is a fixed public address, unaffected by the endpoints the fixture
    // redirects. `last()` is used because the verification page was opened before it.
    QCOMPARE(fixture.desktop.openedURLs.last(),
        QUrl(QStringLiteral("https://github.com/apps/tarnwhistle/installations/new")));
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Copied GitHub code and opened GitHub"));
    QVERIFY(!model.inbox().lastError());
    model.github().cancelLogin();
}

void AppModelGitHubSignInTests::aVerificationAddressThatIsNoWebPageIsNotOpened_data()
{
    // Each row breaks one condition: the first two have a scheme that is not a web one, the third
    // is `https` with an empty host.
    QTest::addColumn<QString>("address");
    QTest::newRow("a local file") << QStringLiteral("file:///etc/passwd");
    QTest::newRow("another program's scheme") << QStringLiteral("x-launch:run?cmd=1");
    QTest::newRow("no host") << QStringLiteral("https:///login/device");
}

void AppModelGitHubSignInTests::aVerificationAddressThatIsNoWebPageIsNotOpened()
{
    QFETCH(QString, address);
    SignInFixture fixture;
    // Set before the login, because the address comes with the device code. The code must still be
    // shown: a bad address stops the opening, not the sign-in.
    fixture.github.setVerificationURI(QUrl(address));
    AppModel& model = fixture.make();
    fixture.startUntilCodeShown(model);
    model.github().copyDeviceCode();
    // The code is still copied for the user to enter; nothing is handed to the desktop.
    QCOMPARE(fixture.desktop.copiedTexts, QList<QString>{QStringLiteral("WDJB-MJHT")});
    QVERIFY(fixture.desktop.openedURLs.isEmpty());
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Copied GitHub code"));
    QVERIFY(model.inbox().lastError().value_or(QString()).contains(QStringLiteral("not a web page")));
    model.github().cancelLogin();
}

void AppModelGitHubSignInTests::aBrowserThatDoesNotOpenIsReported()
{
    SignInFixture fixture;
    fixture.desktop.opensURLs = false;
    AppModel& model = fixture.make();
    fixture.startUntilCodeShown(model);
    model.github().copyDeviceCode();
    QCOMPARE(fixture.desktop.copiedTexts, QList<QString>{QStringLiteral("WDJB-MJHT")});
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Copied GitHub code"));
    const QString error = model.inbox().lastError().value_or(QString());
    // The error names the address, so the user can still reach the page by hand; the install page
    // below is held to the same rule.
    QVERIFY2(error.contains(fixture.github.verificationURL().toDisplayString()), qPrintable(error));
    // The sign-in goes on: the user can still enter the code by hand.
    QVERIFY(model.github().isLoggingIn());
    QVERIFY(model.github().deviceAuthorization());

    model.github().openInstallPage();
    QVERIFY(model.inbox().lastError().value_or(QString()).contains(
        QStringLiteral("/apps/tarnwhistle/installations/new")));
    model.github().cancelLogin();
}

void AppModelGitHubSignInTests::logout()
{
    SignInFixture fixture;
    fixture.github.queueTokenAnswers({FakeGitHubService::tokenAnswer(QStringLiteral("ghu_new"))});
    AppModel& model = fixture.make();
    fixture.startUntilCodeShown(model);
    fixture.pollAfter(5);
    QTRY_COMPARE(model.inbox().statusMessage(), QStringLiteral("Signed in as octo"));
    // Makes sure a snapshot was stored, so that its absence after signing out means it was
    // removed.
    QVERIFY(fixture.openStore()->loadEnvironmentSnapshot(900, fixture.clock.now()));
    const QList<NotificationItem> items = model.inbox().items();
    const UserSettings settings = model.settingsModel().settings();

    model.github().logout();
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Signed out"));
    QVERIFY(!fixture.githubTokens->token);
    QVERIFY(!model.github().account());
    QVERIFY(model.github().environmentRows().isEmpty());
    QVERIFY(model.github().environmentNamesByRepositoryID().isEmpty());
    QVERIFY(!fixture.openStore()->loadEnvironmentSnapshot(900, fixture.clock.now()));
    // Equal to a default-made checkpoint, so no attempt or success time of the old account is left
    // to delay the next sign-in's polling.
    QCOMPARE(fixture.openStore()->loadGitHubPollCheckpoint(), GitHubPollCheckpoint());
    // What the user chose and what the inbox holds stay.
    QCOMPARE(model.inbox().items(), items);
    QCOMPARE(model.settingsModel().settings(), settings);
    QCOMPARE(model.github().availableRepositories().size(), 1);

    // Signing out again, with nothing stored, is no failure.
    model.github().logout();
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Signed out"));
    QVERIFY(!model.inbox().lastError());
}

void AppModelGitHubSignInTests::logoutWhenTheKeyringRefuses()
{
    SignInFixture fixture;
    // The token is stored before the model is made, so the test begins signed in and needs no
    // device flow.
    fixture.githubTokens->token = AppModelFixture::token();
    AppModel& model = fixture.make();
    awaitTask(model.github().refresh());
    awaitTask(model.github().refreshEnvironments(false));
    QVERIFY(model.github().account());
    QCOMPARE(model.github().environmentRows().size(), 1);

    fixture.githubTokens->failClearing = true;
    model.github().logout();
    QVERIFY(model.inbox().lastError().value_or(QString()).contains(QStringLiteral("the keyring is locked")));
    // When the token cannot be removed, the account and environments stay as well. The model would
    // otherwise look signed out while the keyring still held a working token.
    QVERIFY(model.github().account());
    QCOMPARE(model.github().environmentRows().size(), 1);
    QVERIFY(fixture.githubTokens->token);
}

// Runs on `QCoreApplication`, which gives the waits an event loop without needing a display. Slots
// run in the order the class declares them, so the two defined below are run like the others.
QTEST_GUILESS_MAIN(AppModelGitHubSignInTests)
void AppModelGitHubSignInTests::aSnapshotThatWillNotClearLeavesNoCheckpoint_data()
{
    // Signing out and resetting the GitHub sign-in both clear the snapshot and the checkpoint, so
    // both are held to the same outcome.
    QTest::addColumn<bool>("reset");
    QTest::newRow("sign out") << false;
    QTest::newRow("reset the GitHub sign-in") << true;
}

void AppModelGitHubSignInTests::aSnapshotThatWillNotClearLeavesNoCheckpoint()
{
    QFETCH(bool, reset);
    SignInFixture fixture;
    fixture.githubTokens->token = AppModelFixture::token();
    AppModel& model = fixture.make();
    awaitTask(model.github().refresh());
    awaitTask(model.github().refreshEnvironments(false));
    QVERIFY(fixture.openStore()->loadEnvironmentSnapshot(900, fixture.clock.now()));
    // Both records must exist first, or finding the checkpoint empty at the end would show
    // nothing.
    QVERIFY(fixture.openStore()->loadGitHubPollCheckpoint() != GitHubPollCheckpoint());
    {
        // The database refuses to drop the environment snapshot, and only that.
        SQLiteDatabase database = SQLiteDatabase::openFile(fixture.databasePath);
        // The trigger is part of the database's schema, so it outlives this connection and also
        // applies to the model's. `RAISE(ABORT)` makes the delete statement fail and undoes it;
        // the `WHEN` clause leaves other metadata rows free to go.
        database.execute(QStringLiteral("CREATE TRIGGER keep_snapshot BEFORE DELETE ON metadata "
                                        "WHEN OLD.key = 'environment_snapshot' "
                                        "BEGIN SELECT RAISE(ABORT, 'kept'); END"));
    }

    if (reset) {
        model.resetGitHubAppSettings();
    } else {
        model.github().logout();
    }
    // Each is cleared on its own: the one that failed does not keep the other.
    QCOMPARE(fixture.openStore()->loadGitHubPollCheckpoint(), GitHubPollCheckpoint());
    // The snapshot still being there proves that the trigger did stop the delete, and so that the
    // checkpoint was cleared in spite of a real failure.
    QVERIFY(fixture.openStore()->loadEnvironmentSnapshot(900, fixture.clock.now()));
}

#include "tst_app_model_github_sign_in.moc"
