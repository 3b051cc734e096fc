/*
 * Drives a Google Chat sign-in from the page that is shown to the token that comes back, with a
 * fake prompt in place of a browser and a scripted loader in place of Google. A call to signIn
 * shows its prompt before it returns and then waits; the answer arrives through the prompt's
 * completion or as a URL given to handleCallbackURL, and its code is exchanged for a token. The
 * tests play both of these by hand, so they can send answers late, twice, wrong or after a
 * cancellation. Only the sign-in still waiting may react to them. One test uses a real loader
 * against a loopback server to stop an exchange under way, and the last one tests the browser
 * prompt alone.
 */
#include "Auth/OAuthSupport.h"
#include "Foundation/CancellationError.h"
#include "Foundation/NetworkDataLoader.h"
#include "Linux/BrowserWebAuthenticationPrompt.h"
#include "Model/GoogleChatSignInCoordinator.h"

#include "Support/AwaitTask.h"
#include "Support/LoopbackHTTPServer.h"
#include "Support/ManualClock.h"
#include "Support/ScriptedDataLoader.h"

#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// The client id from the settings below with its domain parts in reverse order. It is defined
// first because the settings are built from it.
const QString scheme
    = QStringLiteral("com.googleusercontent.apps.915467130628-r8dq2wkz0hfy5cnx7jvg4slm3et6pa1b");
// The second value is the redirect address; the part before its colon is what the prompt must
// receive as callback scheme.
const GoogleChatAuthSettings googleSettings{
    QStringLiteral("915467130628-r8dq2wkz0hfy5cnx7jvg4slm3et6pa1b.apps.googleusercontent.com"),
    scheme + QStringLiteral(":/oauth2redirect")};

// What a test sees of one prompt the coordinator showed.
struct ShownPrompt {
    QUrl authorizationURL;
    QString callbackScheme;
    // Calling this plays the browser's answer. It is kept in the record so that a test can still
    // call it after the session has been cancelled.
    WebAuthenticationSession::Completion completion;
    int starts = 0;
    int cancels = 0;

    // Reads the state back out of the page address, since each sign-in makes its own and a test
    // cannot know it beforehand. The address must have a state parameter, because the item found
    // is used at once.
    QString state() const
    {
        return oauth::firstQueryItem(oauth::queryItems(authorizationURL), QStringLiteral("state"))
            ->value.value_or(QString());
    }
    // Answers on the scheme this prompt was given. With the query code=x the address is that
    // scheme followed by :/oauth2redirect?code=x.
    QUrl callback(const QString& query) const
    {
        return QUrl(callbackScheme + QStringLiteral(":/oauth2redirect?") + query);
    }
    // The callback that is expected to succeed: this prompt's own state together with a code.
    QUrl goodCallback() const
    {
        return callback(QStringLiteral("state=") + state() + QStringLiteral("&code=4/0Ab"));
    }
};

// Counts what the coordinator does to a session and never completes on its own. Neither start nor
// cancel calls the completion, so after a cancellation the coordinator must end the wait itself.
class FakeSession final : public WebAuthenticationSession {
public:
    FakeSession(std::shared_ptr<ShownPrompt> shown, bool refuses)
        : m_shown(std::move(shown))
        , m_refuses(refuses)
    {
    }
    bool start() override
    {
        ++m_shown->starts;
        return !m_refuses;
    }
    void cancel() override { ++m_shown->cancels; }

private:
    // Shared with the prompt's list, so the counts can be read whether or not the coordinator
    // still holds the session.
    std::shared_ptr<ShownPrompt> m_shown;
    bool m_refuses;
};

// Keeps a record of each session it makes, in order, so index 0 is the first sign-in of a test and
// index 1 the one that replaced it.
class FakePrompt final : public WebAuthenticationPrompt {
public:
    std::unique_ptr<WebAuthenticationSession> makeSession(const QUrl& authorizationURL,
        const QString& callbackScheme, WebAuthenticationSession::Completion completion) override
    {
        auto shown = std::make_shared<ShownPrompt>();
        shown->authorizationURL = authorizationURL;
        shown->callbackScheme = callbackScheme;
        shown->completion = std::move(completion);
        prompts.append(shown);
        return std::make_unique<FakeSession>(shown, refusesToStart);
    }

    // The list holds pointers, so a record stays where it is when a second sign-in makes the list
    // grow.
    QList<std::shared_ptr<ShownPrompt>> prompts;
    // Copied into a session when it is made, so it has to be set before signIn is called.
    bool refusesToStart = false;
};

const QByteArray tokenAnswer
    = R"({"access_token":"ya29.a","token_type":"Bearer","expires_in":3599,"refresh_token":"1//r"})";

// The loader, clock and prompt come before the coordinator that works with them, so they are
// created before it and destroyed after it.
struct Fixture {
    ScriptedDataLoader loader;
    ManualClock clock;
    FakePrompt prompt;
    // Held by pointer so that a test can destroy the coordinator while a sign-in is waiting.
    std::unique_ptr<GoogleChatSignInCoordinator> coordinator
        = std::make_unique<GoogleChatSignInCoordinator>(GoogleChatOAuthAuthenticator(loader, clock), prompt);

    ShownPrompt& shown(qsizetype index = 0) { return *prompt.prompts.at(index); }
};

// How a sign-in ended, for the table of outcomes.
QString outcome(QCoro::Task<AuthToken> task)
{
    try {
        // Waits at most 5000 milliseconds and throws what the task threw. With the scripted answer
        // the result reads "token ya29.a".
        return QStringLiteral("token ") + awaitTask(std::move(task), 5000).accessToken;
    } catch (const CancellationError&) {
        // A cancellation is caught ahead of the general case and becomes a fixed word, so a test
        // can tell it from an error with a text. Exceptions of other kinds pass through to the
        // test.
        return QStringLiteral("cancelled");
    } catch (const LocalizedError& error) {
        return error.errorDescription();
    }
}

} // namespace

class GoogleChatSignInTests : public QObject {
    Q_OBJECT

private slots:
    void showsGooglesPageForTheRedirectScheme();
    void completionWithTheCallbackSignsIn();
    void callbackURLHandedInSignsIn();
    void callbackURLsThatAreNotAwaitedAreIgnored_data();
    void callbackURLsThatAreNotAwaitedAreIgnored();
    void closingThePromptCancels();
    void cancelEndsTheWait();
    void cancelWhenIdleIsHarmless();
    void newerSignInCancelsTheWaitingOne();
    void lateCompletionOfAnOlderPromptIsIgnored();
    void lateCallbackOfACancelledSignInIsIgnored();
    void stoppedCallerCancels();
    void stoppedCallerCancelsTheCodeExchange();
    void promptFailures_data();
    void promptFailures();
    void unusableRedirectShowsNoPrompt_data();
    void unusableRedirectShowsNoPrompt();
    void googleErrorInTheCallbackIsNoCancellation();
    void releasedCoordinatorEndsTheWaitAndIgnoresLateCompletions();
    void browserPromptOpensThePage();
};

// The task is not awaited until the end, yet the prompt is already there after signIn: the sign-in
// runs up to its wait within the call.
void GoogleChatSignInTests::showsGooglesPageForTheRedirectScheme()
{
    Fixture f;
    auto task = f.coordinator->signIn(googleSettings);
    QCOMPARE(f.prompt.prompts.size(), 1);
    QCOMPARE(f.shown().callbackScheme, scheme);
    QCOMPARE(f.shown().starts, 1);
    QCOMPARE(f.shown().authorizationURL.host(), QStringLiteral("accounts.google.com"));
    // The state differs between sign-ins, so its length is compared and not its value.
    QCOMPARE(f.shown().state().size(), 43);
    QVERIFY(f.coordinator->isWaiting());
    // Ends the waiting task, so that the test does not leave one behind.
    f.coordinator->cancel();
    QCOMPARE(outcome(std::move(task)), QStringLiteral("cancelled"));
}

void GoogleChatSignInTests::completionWithTheCallbackSignsIn()
{
    Fixture f;
    f.loader.answerJSON(200, tokenAnswer);
    auto task = f.coordinator->signIn(googleSettings);
    f.shown().completion(f.shown().goodCallback(), nullptr);
    QCOMPARE(outcome(std::move(task)), QStringLiteral("token ya29.a"));
    QCOMPARE(f.loader.requests().size(), 1);
    const auto fields = decodeFormBody(f.loader.requests().first().body.value_or(QByteArray()));
    // The slash is back in the code after the form body is decoded. The index relies on the order
    // in which the request writes its fields.
    QCOMPARE(fields.at(2), (std::pair<QString, QString>("code", "4/0Ab")));
    QVERIFY(!f.coordinator->isWaiting());
}

void GoogleChatSignInTests::callbackURLHandedInSignsIn()
{
    Fixture f;
    f.loader.answerJSON(200, tokenAnswer);
    auto task = f.coordinator->signIn(googleSettings);
    QVERIFY(f.coordinator->handleCallbackURL(f.shown().goodCallback()));
    // The same URL is refused the second time, although the exchange has not been awaited yet:
    // accepting a callback uses up the wait. The single request further down shows that the code
    // is sent once.
    QVERIFY(!f.coordinator->handleCallbackURL(f.shown().goodCallback()));
    QCOMPARE(outcome(std::move(task)), QStringLiteral("token ya29.a"));
    QCOMPARE(f.loader.requests().size(), 1);
}

// Each row fills one of two columns: a query to send on the right scheme, or a wrong scheme.
void GoogleChatSignInTests::callbackURLsThatAreNotAwaitedAreIgnored_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("otherScheme");
    QTest::newRow("wrong state") << "state=forged&code=4/0Ab" << QString();
    QTest::newRow("no state") << "code=4/0Ab" << QString();
    // The parameter is present but has no equals sign, so it must not count as a match.
    QTest::newRow("state without value") << "state&code=4/0Ab" << QString();
    QTest::newRow("other scheme") << QString() << "com.example.other";
}

void GoogleChatSignInTests::callbackURLsThatAreNotAwaitedAreIgnored()
{
    QFETCH(QString, query);
    QFETCH(QString, otherScheme);
    Fixture f;
    f.loader.answerJSON(200, tokenAnswer);
    auto task = f.coordinator->signIn(googleSettings);
    // For the wrong scheme the address carries the correct state, so the scheme alone is the
    // reason to refuse it.
    const QUrl stray = otherScheme.isEmpty() ? f.shown().callback(query)
                                             : QUrl(otherScheme + QStringLiteral(":/oauth2redirect?state=")
                                                 + f.shown().state() + QStringLiteral("&code=x"));
    QVERIFY(!f.coordinator->handleCallbackURL(stray));
    // Lets the event loop run, so that an exchange started by mistake would show up among the
    // requests.
    QTest::qWait(10);
    QVERIFY(f.coordinator->isWaiting());
    QVERIFY(f.loader.requests().isEmpty());

    // A stray URL must not use up the wait: the genuine one still signs in after it.
    QVERIFY(f.coordinator->handleCallbackURL(f.shown().goodCallback()));
    QCOMPARE(outcome(std::move(task)), QStringLiteral("token ya29.a"));
}

// A closed login page reaches the coordinator as an error of the kind canceledLogin. It has to
// come out as a cancellation, while other prompt errors keep their text.
void GoogleChatSignInTests::closingThePromptCancels()
{
    Fixture f;
    auto task = f.coordinator->signIn(googleSettings);
    f.shown().completion(std::nullopt,
        std::make_exception_ptr(WebAuthenticationError(WebAuthenticationError::Kind::canceledLogin)));
    QCOMPARE(outcome(std::move(task)), QStringLiteral("cancelled"));
    QVERIFY(f.loader.requests().isEmpty());
    QVERIFY(!f.coordinator->isWaiting());
}

void GoogleChatSignInTests::cancelEndsTheWait()
{
    Fixture f;
    auto task = f.coordinator->signIn(googleSettings);
    f.coordinator->cancel();
    // The second call finds nothing waiting, so the session is cancelled once and not twice.
    f.coordinator->cancel();
    QCOMPARE(outcome(std::move(task)), QStringLiteral("cancelled"));
    QCOMPARE(f.shown().cancels, 1);
    QVERIFY(f.loader.requests().isEmpty());
}

void GoogleChatSignInTests::cancelWhenIdleIsHarmless()
{
    Fixture f;
    f.coordinator->cancel();
    f.coordinator->cancel();
    QVERIFY(!f.coordinator->isWaiting());
    QVERIFY(
        !f.coordinator->handleCallbackURL(QUrl(scheme + QStringLiteral(":/oauth2redirect?state=s&code=c"))));
}

// One sign-in waits at a time. Starting another cancels the first session and ends its task, while
// the new one goes on waiting.
void GoogleChatSignInTests::newerSignInCancelsTheWaitingOne()
{
    Fixture f;
    f.loader.answerJSON(200, tokenAnswer);
    auto first = f.coordinator->signIn(googleSettings);
    auto second = f.coordinator->signIn(googleSettings);
    QCOMPARE(f.prompt.prompts.size(), 2);
    QCOMPARE(f.shown(0).cancels, 1);
    QCOMPARE(f.shown(1).starts, 1);
    // The different states are what let a callback be matched to its own sign-in, as both prompts
    // share one scheme.
    QVERIFY(f.shown(0).state() != f.shown(1).state());
    QCOMPARE(outcome(std::move(first)), QStringLiteral("cancelled"));
    // The end of the first task must not clear the wait that by now belongs to the second.
    QVERIFY(f.coordinator->isWaiting());

    // The first prompt's callback belongs to the cancelled sign-in.
    QVERIFY(!f.coordinator->handleCallbackURL(f.shown(0).goodCallback()));
    QVERIFY(f.coordinator->handleCallbackURL(f.shown(1).goodCallback()));
    QCOMPARE(outcome(std::move(second)), QStringLiteral("token ya29.a"));
    QCOMPARE(f.loader.requests().size(), 1);
}

void GoogleChatSignInTests::lateCompletionOfAnOlderPromptIsIgnored()
{
    Fixture f;
    f.loader.answerJSON(200, tokenAnswer);
    auto first = f.coordinator->signIn(googleSettings);
    auto second = f.coordinator->signIn(googleSettings);
    QCOMPARE(outcome(std::move(first)), QStringLiteral("cancelled"));

    // The cancelled prompt reports late, both as a success and as a cancellation.
    f.shown(0).completion(f.shown(0).goodCallback(), nullptr);
    f.shown(0).completion(std::nullopt,
        std::make_exception_ptr(WebAuthenticationError(WebAuthenticationError::Kind::canceledLogin)));
    // Gives the late reports time to do harm before the test checks that the second sign-in still
    // waits and nothing was requested.
    QTest::qWait(20);
    QVERIFY(f.coordinator->isWaiting());
    QVERIFY(f.loader.requests().isEmpty());

    f.shown(1).completion(f.shown(1).goodCallback(), nullptr);
    QCOMPARE(outcome(std::move(second)), QStringLiteral("token ya29.a"));
}

void GoogleChatSignInTests::lateCallbackOfACancelledSignInIsIgnored()
{
    Fixture f;
    auto task = f.coordinator->signIn(googleSettings);
    // Built while the sign-in waits, so the state in it was valid once; after the cancellation it
    // must be refused on both ways in.
    const QUrl callback = f.shown().goodCallback();
    f.coordinator->cancel();
    QCOMPARE(outcome(std::move(task)), QStringLiteral("cancelled"));
    QVERIFY(!f.coordinator->handleCallbackURL(callback));
    f.shown().completion(callback, nullptr);
    QTest::qWait(20);
    QVERIFY(f.loader.requests().isEmpty());
}

// A stop request acts like cancel(): it cancels the session once and ends the task as cancelled.
void GoogleChatSignInTests::stoppedCallerCancels()
{
    Fixture f;
    std::stop_source stop;
    auto task = f.coordinator->signIn(googleSettings, stop.get_token());
    stop.request_stop();
    QCOMPARE(outcome(std::move(task)), QStringLiteral("cancelled"));
    QCOMPARE(f.shown().cancels, 1);
    QVERIFY(!f.coordinator->isWaiting());

    // A caller that had already stopped gets its prompt taken down at once.
    std::stop_source stopped;
    stopped.request_stop();
    // The token is already stopped when signIn is called, so no later event is needed to end the
    // wait.
    QCOMPARE(
        outcome(f.coordinator->signIn(googleSettings, stopped.get_token())), QStringLiteral("cancelled"));
    QVERIFY(f.loader.requests().isEmpty());
}

// Stops the caller in the second phase, when the callback has been accepted and the token request
// is on its way. The real loader is used because a request has to be in flight for the stop to cut
// it off.
void GoogleChatSignInTests::stoppedCallerCancelsTheCodeExchange()
{
    LoopbackHTTPServer tokenEndpoint;
    QVERIFY(tokenEndpoint.start());
    // The endpoint never answers, so the task can end only through the stop or by running out of
    // time.
    tokenEndpoint.setHandler([](const auto&) { return LoopbackHTTPServer::Reply::silent(); });
    NetworkDataLoader loader;
    ManualClock clock;
    FakePrompt prompt;
    // Only the token address points to the loopback server; the page address keeps its default and
    // is never opened, as the prompt is fake.
    GoogleChatSignInCoordinator coordinator(
        GoogleChatOAuthAuthenticator(
            loader, clock, GoogleChatOAuthAuthenticator::defaultAccountsBase(), tokenEndpoint.baseURL()),
        prompt);
    std::stop_source stop;
    // Queued, so the stop arrives while the endpoint holds the code exchange unanswered.
    connect(
        &tokenEndpoint, &LoopbackHTTPServer::requestReceived, this, [&stop] { stop.request_stop(); },
        Qt::QueuedConnection);
    auto task = coordinator.signIn(googleSettings, stop.get_token());
    QVERIFY(coordinator.handleCallbackURL(prompt.prompts.first()->goodCallback()));
    QCOMPARE(outcome(std::move(task)), QStringLiteral("cancelled"));
    // One request shows that the stop came after the exchange had been sent and not before.
    QCOMPARE(tokenEndpoint.requests().size(), 1);
    QCOMPARE(tokenEndpoint.requests().first().path(), QStringLiteral("/token"));
    QVERIFY(!coordinator.isWaiting());
}

void GoogleChatSignInTests::promptFailures_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("result");
    const QString invalid = QStringLiteral("Google Chat returned an invalid response.");
    QTest::newRow("refuses to start") << "refuse" << invalid;
    // A completion with neither a URL nor an error must still end the sign-in, and it counts as an
    // invalid answer, not as a cancellation.
    QTest::newRow("neither URL nor error") << "nothing" << invalid;
    QTest::newRow("other prompt error") << "error"
                                        << "The sign-in page could not be shown: no browser";
}

void GoogleChatSignInTests::promptFailures()
{
    QFETCH(QString, how);
    QFETCH(QString, result);
    Fixture f;
    f.prompt.refusesToStart = how == QStringLiteral("refuse");
    auto task = f.coordinator->signIn(googleSettings);
    // The refusing prompt needs no step here: the false from start() has to end the sign-in by
    // itself.
    if (how == QStringLiteral("nothing")) {
        f.shown().completion(std::nullopt, nullptr);
    } else if (how == QStringLiteral("error")) {
        f.shown().completion(std::nullopt,
            std::make_exception_ptr(
                WebAuthenticationError(WebAuthenticationError::Kind::failed, QStringLiteral("no browser"))));
    }
    QCOMPARE(outcome(std::move(task)), result);
    QVERIFY(!f.coordinator->isWaiting());
    QVERIFY(f.loader.requests().isEmpty());
}

// Each of these addresses lacks a scheme, without which no callback could be recognised.
void GoogleChatSignInTests::unusableRedirectShowsNoPrompt_data()
{
    QTest::addColumn<QString>("redirectURI");
    QTest::newRow("empty") << QString();
    QTest::newRow("no scheme") << QStringLiteral("oauth2redirect");
    QTest::newRow("empty scheme") << QStringLiteral(":/oauth2redirect");
}

void GoogleChatSignInTests::unusableRedirectShowsNoPrompt()
{
    QFETCH(QString, redirectURI);
    Fixture f;
    const GoogleChatAuthSettings settings{googleSettings.clientID, redirectURI};
    // The settings are rejected before a session is made, so the user is not sent to a page that
    // could not lead back.
    QCOMPARE(outcome(f.coordinator->signIn(settings)),
        QStringLiteral("Google Chat returned an invalid response."));
    QVERIFY(f.prompt.prompts.isEmpty());
}

void GoogleChatSignInTests::googleErrorInTheCallbackIsNoCancellation()
{
    Fixture f;
    auto task = f.coordinator->signIn(googleSettings);
    // The state matches, so the callback is accepted and ends the wait even though it reports an
    // error. Its access_denied is shown as an error text, and no code is exchanged.
    QVERIFY(f.coordinator->handleCallbackURL(
        f.shown().callback(QStringLiteral("error=access_denied&state=") + f.shown().state())));
    QCOMPARE(outcome(std::move(task)), QStringLiteral("Google Chat returned access_denied."));
    QVERIFY(f.loader.requests().isEmpty());
}

void GoogleChatSignInTests::releasedCoordinatorEndsTheWaitAndIgnoresLateCompletions()
{
    Fixture f;
    auto task = f.coordinator->signIn(googleSettings);
    // A copy of the pointer to the record, whose completion is called after the coordinator is
    // gone.
    const auto shown = f.prompt.prompts.first();
    f.coordinator.reset();
    // The completion outlives the coordinator, so it must not touch it. The task has to end as
    // cancelled and may not take the good callback as a success.
    shown->completion(shown->goodCallback(), nullptr);
    QCOMPARE(outcome(std::move(task)), QStringLiteral("cancelled"));
    QVERIFY(f.loader.requests().isEmpty());
}

// The prompt takes the function that opens a page, so the test can note the addresses and decide
// whether opening succeeds.
void GoogleChatSignInTests::browserPromptOpensThePage()
{
    QList<QUrl> opened;
    bool opens = true;
    BrowserWebAuthenticationPrompt prompt([&](const QUrl& url) {
        opened.append(url);
        return opens;
    });
    const QUrl page(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth?state=s"));
    // This prompt only opens the page; the answer comes back another way. The completion fails the
    // test if start or cancel ever calls it.
    auto session = prompt.makeSession(
        page, scheme, [](auto, auto) { QFAIL("the browser prompt never completes itself"); });
    QVERIFY(session->start());
    session->cancel();
    QCOMPARE(opened, QList<QUrl>{page});
    opens = false;
    // The false of the opening function is handed on by start(), which is how a sign-in learns
    // that no page was shown.
    QVERIFY(!prompt.makeSession(page, scheme, {})->start());
}

QTEST_GUILESS_MAIN(GoogleChatSignInTests)
#include "tst_google_chat_sign_in.moc"
