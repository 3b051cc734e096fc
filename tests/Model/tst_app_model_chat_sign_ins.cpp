// The app model's Slack and Google Chat sign-ins: the Slack one through a real browser and the
// loopback receiver on its real port, the Google one through the custom-scheme callback handed in
// as a second launch would, and the channel and space lists they load.

#include "Auth/OAuthSupport.h"
#include "Platform/WebAuthenticationPrompt.h"

#include "Support/AppModelFixture.h"
#include "Support/FakeSlackWebAPI.h"
#include "Support/GoogleChatTestSupport.h"
#include "Support/LoopbackHTTPServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// The port is fixed because the redirect URI names it, so two receivers cannot run at once. Each
// Slack test here that starts a receiver must see it closed again before it ends, or the next test
// finds the port taken. The Host header in sendToReceiver repeats the number as text and has to
// change with it.
constexpr quint16 callbackPort = 17654;
const QString callbackPath = QStringLiteral("/slack/oauth/callback");
// The refusal test compares the whole sentence for its five variants: a wrong, missing or empty
// state is reported to the user in the same words.
const QString mismatchText = QStringLiteral("Slack sign-in state did not match. Start sign-in again.");

// A parameter that is absent and one that has no value both come back as an empty string. A test
// that depends on a value being there has to check that it is not empty, as the Google sign-in
// test does for the state.
QString queryValue(const QUrl& url, const QString& name)
{
    const auto item = oauth::firstQueryItem(oauth::queryItems(url), name);
    return item && item->value ? *item->value : QString();
}

// Slack's authorize page and Web API on the loopback: the page sends the browser straight back
// to the redirect URI with a code and the state it was given, as Slack does once the user allows.
struct FakeSlack {
    LoopbackHTTPServer server;
    FakeSlackWebAPI api;
    // The list is read when a request is answered, not when the server starts, so a test can
    // append to it between two loads, as slackChannelsMerge does with C5.
    QJsonArray channels;
    // Holds the token exchange until the test answers it.
    bool holdExchange = false;

    FakeSlack()
    {
        // This is the access token a finished sign-in is expected to leave in the token store. It
        // differs from the tokens the tests put there beforehand, so a stored value shows which
        // sign-in wrote it.
        api.renewedToken = QStringLiteral("xoxp-signed-in");
        // The handler captures `this`, so the struct has to stay where it was built while the
        // server can still call it.
        server.setHandler([this](const LoopbackHTTPServer::Request& request) { return handle(request); });
    }

    // The authorize page, the held exchange and the channel list are answered here, in that order;
    // whatever is left goes to the shared fake API, which also supplies the error replies.
    LoopbackHTTPServer::Reply handle(const LoopbackHTTPServer::Request& request)
    {
        if (request.path() == QLatin1String("/oauth/v2/authorize")) {
            // For redirect_uri R and state abc the Location becomes R?code=granted-code&state=abc.
            // The state is joined on as it was received, so the receiver gets back what the model
            // put in the page's address.
            const QString target = request.queryItemValue(QStringLiteral("redirect_uri"))
                + QStringLiteral("?code=granted-code&state=")
                + request.queryItemValue(QStringLiteral("state"));
            return {302, {{"Location", target.toUtf8()}, {"Content-Length", "0"}}, {}};
        }
        const QString method = FakeSlackWebAPI::method(request);
        // Holding leaves the model in the middle of its exchange, which is the only way to cancel
        // at that point without racing the answer. The test later answers through
        // answerHeldRequests.
        if (method == QLatin1String("oauth.v2.access") && holdExchange) {
            return LoopbackHTTPServer::Reply::held();
        }
        // The list is served only for the valid bearer token and while the method is not set to
        // fail. Otherwise the request falls through to the shared fake, so a wrong token or a
        // chosen error such as missing_scope gets that fake's answer and not the channels.
        if (method == QLatin1String("conversations.list")
            && request.header("Authorization") == "Bearer " + api.validToken.toUtf8()
            && !api.failingMethods.contains(method)) {
            const QJsonObject body{{QStringLiteral("ok"), true}, {QStringLiteral("channels"), channels},
                {QStringLiteral("response_metadata"),
                    QJsonObject{{QStringLiteral("next_cursor"), QString()}}}};
            return LoopbackHTTPServer::Reply::json(200, QJsonDocument(body).toJson(QJsonDocument::Compact));
        }
        return api.handle(request);
    }

    // The requests are copied out in the order the server recorded them. The tests use the count
    // to prove that a code was exchanged once or not at all, and the browser test reads the form
    // fields of the first one.
    QList<LoopbackHTTPServer::Request> requestsFor(const QString& method) const
    {
        QList<LoopbackHTTPServer::Request> result;
        for (const LoopbackHTTPServer::Request& request : server.requests()) {
            if (FakeSlackWebAPI::method(request) == method) {
                result.append(request);
            }
        }
        return result;
    }
};

// The shared flag is what auto-monitoring goes by: with that setting on, a new channel that
// carries it starts monitored. The private flag is fixed at false because no test here varies it.
QJsonObject slackChannel(const QString& id, const QString& name, bool isShared = false)
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("is_private"), false},
        {QStringLiteral("is_shared"), isShared}};
}

// Sends one raw request to the loopback receiver, as a browser would, and returns the answer.
QByteArray sendToReceiver(const QByteArray& target)
{
    QTcpSocket socket;
    QByteArray answer;
    // The answer may arrive in several pieces, so they are gathered as they come rather than read
    // once at the end.
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
    socket.connectToHost(QHostAddress::LocalHost, callbackPort);
    // qWaitFor keeps the event loop turning, which a blocking wait on the socket would not do for
    // the rest of the program. The receiver and the model need that loop to take the request and
    // act on it while this function waits.
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000)) {
        return {};
    }
    // The empty line ends the headers, and a GET has no body, so the request is complete here. The
    // wait that follows ends when the receiver closes the connection, or after five seconds with
    // whatever has arrived by then.
    socket.write("GET " + target + " HTTP/1.1\r\nHost: localhost:17654\r\n\r\n");
    (void)QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5000);
    // The last read picks up bytes that were buffered when the connection closed. An empty result
    // means that no connection was made or that nothing was answered, so callers check for the
    // status line.
    return answer + socket.readAll();
}

// Sends the browser's redirect with a code and `state` to the receiver; returns the answer.
QByteArray sendCallbackWithCode(const QString& state)
{
    // The code is a bare c because the tests that use this helper look at the outcome and not at
    // the code. The browser test is the one that compares the code sent to the exchange, and its
    // code comes from the fake authorize page.
    return sendToReceiver((callbackPath + QStringLiteral("?code=c&state=") + state).toUtf8());
}

// Tells whether the port is open at this very moment. The operating system completes a TCP
// handshake for a listening socket by itself, so the blocking wait needs no event loop, and a
// caller can check the effect of startLogin or cancelLogin as soon as it returns. A listener of
// another program on that port would count as well.
bool receiverIsListening()
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, callbackPort);
    const bool connected = socket.waitForConnected(2000);
    // The probe goes away without sending a byte. To the receiver it is a connection without a
    // request, which must not end a waiting sign-in;
    // slackConnectionWithoutARequestDoesNotEndTheSignIn covers that rule.
    socket.abort();
    return connected;
}

// A headless Chromium of its own profile, started on the page the model opens.
class HeadlessBrowser {
public:
    // Stopping here keeps a test that fails and returns early from leaving a browser running.
    // After an explicit stop() it does nothing more.
    ~HeadlessBrowser() { stop(); }

    // Distributions name the program differently, so both names are looked up on the PATH and the
    // first hit wins. An empty result means that no browser is installed, which the test turns
    // into a failure before it starts a sign-in.
    static QString executable()
    {
        for (const char* name : {"chromium", "chromium-browser"}) {
            const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
            if (!path.isEmpty()) {
                return path;
            }
        }
        return {};
    }

    // The result says that the process started, not that the page loaded. It serves as the answer
    // of the desktop's URL opener, so false tells the model that no browser took the page.
    bool open(const QUrl& url)
    {
        const QString program = executable();
        // An invalid temporary directory would leave the browser without a profile of its own, so
        // it is treated like a missing program.
        if (program.isEmpty() || !m_profile.isValid()) {
            return false;
        }
        m_process.setProgram(program);
        // The separate profile keeps the process from handing the address to a Chromium that is
        // already running and exiting at once. Without a proxy the loopback addresses are reached
        // directly, and without the sandbox the browser also starts as root, as in many
        // containers. The address is passed fully encoded so that the redirect URI nested in its
        // query stays one parameter.
        m_process.setArguments({QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
            QStringLiteral("--disable-gpu"), QStringLiteral("--disable-quic"),
            QStringLiteral("--no-first-run"), QStringLiteral("--disable-background-networking"),
            QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
            QStringLiteral("--no-proxy-server"), QStringLiteral("--user-data-dir=") + m_profile.path(),
            url.toString(QUrl::FullyEncoded)});
        // Both output streams are joined so that output() can show the browser's error messages
        // when the sign-in does not finish.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start();
        return m_process.waitForStarted(10000);
    }

    // The browser is asked to end first, so that it can close its child processes and profile, and
    // is killed only if it is still there after ten seconds. With the second wait the call can
    // block for about fifteen seconds. It may be called more than once, because a process that is
    // not running returns at once.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning) {
            return;
        }
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Reading takes the buffered text away, so a second call returns only what was written since.
    // The browser test therefore keeps the result in a variable.
    QByteArray output() { return m_process.readAll(); }

private:
    // Declared before the process and so destroyed after it: the directory is removed once the
    // browser that writes into it is gone.
    QTemporaryDir m_profile;
    QProcess m_process;
};

// A Google sign-in prompt the test controls: it records the page it was asked to show and lets
// the test end it as the user would.
class ScriptedPrompt final : public WebAuthenticationPrompt {
public:
    // One record for each page the model asked to show, shared between the test and the session.
    // The shared pointer keeps the completion callable after the model has dropped its session,
    // which is how the tests play a late callback from a prompt that was already replaced.
    struct Shown {
        QUrl authorizationURL;
        // The test ends the prompt by calling this: with a callback URL and a null exception for
        // success, or with no URL and a WebAuthenticationError for a closed or failed page.
        WebAuthenticationSession::Completion completion;
        // Counts the model's requests to close the prompt, so a test can tell a single cancel from
        // none or from a repeated one.
        int cancels = 0;
    };

    std::unique_ptr<WebAuthenticationSession> makeSession(const QUrl& authorizationURL, const QString&,
        WebAuthenticationSession::Completion completion) override
    {
        auto shown = std::make_shared<Shown>(Shown{authorizationURL, std::move(completion)});
        // Appending keeps the order of opening: first() is the oldest prompt and last() the
        // newest, which the replacement test relies on to tell the two sign-ins apart.
        prompts.append(shown);
        return std::make_unique<Session>(shown);
    }

    QList<std::shared_ptr<Shown>> prompts;

private:
    class Session final : public WebAuthenticationSession {
    public:
        explicit Session(std::shared_ptr<Shown> shown)
            : m_shown(std::move(shown))
        {
        }
        // Starting succeeds without showing a page. The sign-in then waits until the test calls
        // the completion.
        bool start() override { return true; }
        // The cancel is counted and the completion is left alone, so the model must end its own
        // wait and cannot rely on the prompt to report back.
        void cancel() override { ++m_shown->cancels; }

    private:
        std::shared_ptr<Shown> m_shown;
    };
};

// Google's token endpoint, user info and Chat API on the loopback.
struct FakeGoogle {
    LoopbackHTTPServer server;
    // Read at each request for the space list, so a test can empty it between two loads, as
    // googleSpacesMerge does.
    QJsonArray spaces;
    FakeGoogleChatService chat;
    // A value other than 200 makes the token endpoint answer with that status and an invalid_grant
    // error. With 400 this is how Google rejects a bad or expired code.
    int tokenStatus = 200;
    // Holds the code exchange until the test answers it.
    bool holdToken = false;
    bool userInfoFails = false;

    FakeGoogle()
    {
        server.setHandler([this](const LoopbackHTTPServer::Request& request) { return handle(request); });
    }

    // Paths are compared whole, so /v1/spaces is answered here while a longer path such as
    // /v1/spaces/A/messages goes on to the chat service.
    LoopbackHTTPServer::Reply handle(const LoopbackHTTPServer::Request& request)
    {
        const QString path = request.path();
        if (path == QLatin1String("/token")) {
            // Holding comes before the status check, so a held exchange has no result yet: the
            // test decides it later in answerHeldRequests.
            if (holdToken) {
                return LoopbackHTTPServer::Reply::held();
            }
            if (tokenStatus != 200) {
                return LoopbackHTTPServer::Reply::json(
                    tokenStatus, R"({"error":"invalid_grant","error_description":"Bad Request"})");
            }
            return LoopbackHTTPServer::Reply::json(
                200, R"({"access_token":"ya29.signed-in","token_type":"Bearer","refresh_token":"1//r"})");
        }
        // The address given here becomes the account's email. The sign-in test compares it, and
        // googleSpacesMerge finds it again in the diagnostics of an empty listing.
        if (path == QLatin1String("/v1/userinfo")) {
            if (userInfoFails) {
                return LoopbackHTTPServer::Reply::json(403, R"({"error":{"code":403,"message":"denied"}})");
            }
            return LoopbackHTTPServer::Reply::json(200, R"({"email":"me@example.com","name":"Me"})");
        }
        if (path == QLatin1String("/v1/spaces")) {
            return LoopbackHTTPServer::Reply::json(200,
                QJsonDocument(QJsonObject{{QStringLiteral("spaces"), spaces}})
                    .toJson(QJsonDocument::Compact));
        }
        // The first poll after the sign-in reads the spaces it made monitored.
        return chat.handle(request);
    }

    // Requests are counted by path alone, whatever their query or HTTP method. One that was held
    // counts too, which is why the cancelled exchange still gives 1 for /token.
    qsizetype requestCount(const QString& path) const
    {
        return std::count_if(server.requests().cbegin(), server.requests().cend(),
            [&path](const LoopbackHTTPServer::Request& request) { return request.path() == path; });
    }
};

// Builds an entry as the Chat API lists it. The type can be chosen because direct messages follow
// a monitoring setting of their own.
QJsonObject googleSpace(const QString& name, const QString& displayName, const QString& type = "SPACE")
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("displayName"), displayName},
        {QStringLiteral("spaceType"), type}};
}

// The counterpart of googleSpace on the settings side: a selection as an earlier run would have
// saved it, with the user's choices, which a later load must keep.
GoogleChatSpaceSelection savedSpace(
    const QString& name, const QString& displayName, bool monitored, bool mirrored)
{
    GoogleChatSpaceSelection selection;
    selection.space.name = name;
    selection.space.displayName = displayName;
    selection.space.spaceType = QStringLiteral("SPACE");
    selection.isMonitored = monitored;
    selection.isMirrored = mirrored;
    return selection;
}

// The callback Google's page would send the browser to, for the sign-in the model has opened.
QUrl googleCallback(const QUrl& authorizationURL, const QString& state)
{
    // The scheme is taken from the redirect URI in the opened page, so the tests follow whatever
    // registration the model uses. With a redirect URI of abc:/x and state S the callback is
    // abc:/oauth2redirect?state=S&code=4/0Ab. The state is a separate argument so that a test can
    // hand in a wrong one.
    const QString scheme = QUrl(queryValue(authorizationURL, QStringLiteral("redirect_uri"))).scheme();
    return QUrl(scheme + QStringLiteral(":/oauth2redirect?state=") + state + QStringLiteral("&code=4/0Ab"));
}

} // namespace

// Qt Test runs the private slots one after another, and the Slack ones depend on that because they
// share one port. Each test builds its own fixture and fake service, so tokens, settings and
// recorded requests do not carry over. A slot whose name ends in _data supplies the rows for the
// test it is named after.
class AppModelChatSignInTests : public QObject {
    Q_OBJECT

private slots:
    void slackSignInThroughARealBrowser();
    void slackRedirectWithAnotherStateIsRefused_data();
    void slackRedirectWithAnotherStateIsRefused();
    void slackConnectionWithoutARequestDoesNotEndTheSignIn();
    void slackTokenExchangeFailureIsShown();
    void slackAccountLookupFailureStillSignsIn();
    void slackCancelStopsTheReceiver();
    void slackReceiverStopsWithTheModel();
    void slackCancelOrResetDuringTheExchangeStoresNoToken_data();
    void slackCancelOrResetDuringTheExchangeStoresNoToken();
    void slackSignOutCancelsASignInUnderWay();
    void slackPageThatNoBrowserTakesFailsTheSignIn();
    void slackWithoutAUsableRegistrationStartsNothing();
    void slackChannelsMerge();
    void slackChannelLoadFailureKeepsTheSelections();

    void googleSignInWithTheCallbackHandedIn();
    void googleCallbackWithAnotherStateIsIgnored();
    void googlePromptClosedByTheUser();
    void googleCancelEndsTheSignIn_data();
    void googleCancelEndsTheSignIn();
    void googleNewerSignInReplacesTheWaitingOne();
    void googleResetDuringThePromptStoresNoToken();
    void googleTokenExchangeFailureIsShown();
    void googleSignOut();
    void googleSpacesMerge();

private:
    // Both start helpers have to run before the model is made, because they fill in the endpoints
    // it is built with. They return void because QVERIFY leaves a function without a value when it
    // fails.
    void startFakeSlack(AppModelFixture& f, FakeSlack& slack);
    void startFakeGoogle(AppModelFixture& f, FakeGoogle& google);
    // A model whose Google sign-in page goes to `prompt` rather than to the browser.
    static AppModel& makeWithPrompt(AppModelFixture& f, ScriptedPrompt& prompt);
};

void AppModelChatSignInTests::startFakeSlack(AppModelFixture& f, FakeSlack& slack)
{
    // The server must be running before its base URL is read, as the address handed to the model
    // includes the port it listens on.
    QVERIFY(slack.server.start());
    f.endpoints.slack = slack.server.baseURL();
}

void AppModelChatSignInTests::startFakeGoogle(AppModelFixture& f, FakeGoogle& google)
{
    QVERIFY(google.server.start());
    const QUrl base = google.server.baseURL();
    // The four Google Chat addresses all lead to the one fake server, which tells token, user info
    // and chat requests apart by their path.
    f.endpoints.googleChat = {base, base, base, base};
}

AppModel& AppModelChatSignInTests::makeWithPrompt(AppModelFixture& f, ScriptedPrompt& prompt)
{
    AppModelServices services = f.services();
    services.webAuthenticationPrompt = &prompt;
    f.model = std::make_unique<AppModel>(services);
    f.settle();
    return *f.model;
}

// ---- Slack ------------------------------------------------------------------------------------

void AppModelChatSignInTests::slackSignInThroughARealBrowser()
{
    // CI installs the browser with the project's dependencies; without it this test must fail,
    // not pass unseen.
    QVERIFY2(!HeadlessBrowser::executable().isEmpty(), "chromium is not installed (scripts/install-deps)");
    AppModelFixture f;
    FakeSlack slack;
    startFakeSlack(f, slack);
    // The listing has general first although the saved list is expected to begin with
    // customer-questions. That shows the model sorts by name and does not keep Slack's order.
    slack.channels = {slackChannel(QStringLiteral("C2"), QStringLiteral("general")),
        slackChannel(QStringLiteral("C1"), QStringLiteral("customer-questions"))};
    HeadlessBrowser browser;
    // The real browser takes the place of the desktop's opener, so the page the model builds is
    // followed through the redirect to the receiver without the test touching the callback.
    f.desktop.urlOpener = [&browser](const QUrl& url) { return browser.open(url); };
    AppModel& model = f.make();

    model.slack().startLogin();
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Opening Slack sign-in..."));
    QVERIFY(model.slack().isLoggingIn());
    QVERIFY(model.slack().oauthAuthorization().has_value());
    // The state is kept now because the authorization is cleared when the sign-in ends; by the
    // time the opened page is checked, the model no longer has it.
    const QString state = model.slack().oauthAuthorization()->state;

    // A minute is allowed because the browser starts cold with an empty profile. The wait returns
    // as soon as an account is known.
    const bool done = QTest::qWaitFor([&] { return model.slack().account().has_value(); }, 60000);
    const QByteArray browserOutput = browser.output();
    QVERIFY2(done,
        qPrintable(model.inbox().lastError().value_or(model.inbox().statusMessage()) + QStringLiteral("\n")
            + QString::fromUtf8(browserOutput)));
    // The sign-in ends with the first poll of the team channel it made monitored.
    QVERIFY(QTest::qWaitFor(
        [&] {
            // The three conditions belong together. A model that is not refreshing may simply not
            // have begun its poll, so the poll status must also have left its initial text, and
            // the two channels must have been saved.
            return model.settingsModel().settings().slack.channels.size() == 2
                && !model.slack().isRefreshing()
                && model.slack().lastBackfillStatus() != QLatin1String("No Slack poll yet");
        },
        10000));
    f.settle();
    browser.stop();

    // The status line tells the outcome of that poll, the latest thing the sign-in did.
    QVERIFY2(model.inbox().statusMessage().startsWith(QStringLiteral("Updated ")),
        qPrintable(model.inbox().statusMessage()));
    QCOMPARE(model.inbox().lastError(), std::nullopt);
    QVERIFY(!model.slack().isLoggingIn());
    QCOMPARE(model.slack().oauthAuthorization(), std::nullopt);
    QCOMPARE(f.slackTokens->token->accessToken, QStringLiteral("xoxp-signed-in"));
    QCOMPARE(model.slack().account()->userID, QStringLiteral("UME"));
    QCOMPARE(model.slack().availableChannels().size(), 2);
    // Of the two channels, customer-questions is the team channel, so it is the one expected to be
    // monitored after the first load without the user choosing it.
    QCOMPARE(model.settingsModel().settings().slack.channels.first().channel.name,
        QStringLiteral("customer-questions"));
    QVERIFY(model.settingsModel().settings().slack.channels.first().isMonitored);

    // The browser was sent to the authorize page with the sign-in's state and PKCE challenge,
    // and the code it brought back was exchanged once, with the verifier.
    QCOMPARE(f.desktop.openedURLs.size(), 1);
    const QUrl page = f.desktop.openedURLs.first();
    QCOMPARE(queryValue(page, QStringLiteral("state")), state);
    const auto exchanges = slack.requestsFor(QStringLiteral("oauth.v2.access"));
    QCOMPARE(exchanges.size(), 1);
    const QMap<QString, QString> fields = FakeSlackWebAPI::fields(exchanges.first());
    QCOMPARE(fields.value(QStringLiteral("code")), QStringLiteral("granted-code"));
    // PKCE ties the exchange to the page: the page carries the challenge derived from a secret
    // verifier, and the exchange sends the verifier itself. Deriving the challenge again from the
    // sent verifier must give the value on the page, which is the check Slack makes.
    QCOMPARE(oauth::codeChallenge(fields.value(QStringLiteral("code_verifier"))),
        queryValue(page, QStringLiteral("code_challenge")));
    // A finished sign-in must give the port back, or the next startLogin could not listen on it.
    QVERIFY(!receiverIsListening());
}

void AppModelChatSignInTests::slackRedirectWithAnotherStateIsRefused_data()
{
    // How the redirect's query is made from the expected state.
    QTest::addColumn<int>("variant");
    // The numbers index the list of queries in the test. The rows cannot hold the queries
    // themselves, because the state they are made from is known only after startLogin.
    QTest::newRow("last character differs") << 0;
    QTest::newRow("one character more") << 1;
    QTest::newRow("no state") << 2;
    QTest::newRow("state without a value") << 3;
    QTest::newRow("empty state") << 4;
}

void AppModelChatSignInTests::slackRedirectWithAnotherStateIsRefused()
{
    QFETCH(int, variant);
    AppModelFixture f;
    FakeSlack slack;
    startFakeSlack(f, slack);
    AppModel& model = f.make();
    model.slack().startLogin();
    const QString state = model.slack().oauthAuthorization()->state;
    // The last character is swapped for one that surely differs: a state xyzQ becomes xyzA, and
    // xyzA becomes xyzB. The length stays the same, so a comparison that stops short or looks only
    // at the length would let it through.
    const QString changed = state.left(state.size() - 1) + (state.endsWith(QLatin1Char('A')) ? "B" : "A");
    // The order must match the rows. For a state xyzQ the queries end in state=xyzA, state=xyzQA,
    // no state at all, a bare state, and state= with nothing after it.
    const QStringList queries{QStringLiteral("code=c&state=") + changed,
        QStringLiteral("code=c&state=") + state + "A", QStringLiteral("code=c"),
        QStringLiteral("code=c&state"), QStringLiteral("code=c&state=")};
    const QString target = callbackPath + QLatin1Char('?') + queries.at(variant);

    const QByteArray answer = sendToReceiver(target.toUtf8());
    // The browser gets an ordinary answer even for a refused redirect; the refusal itself is
    // reported in the app.
    QVERIFY(answer.startsWith("HTTP/1.1 200"));
    QVERIFY(QTest::qWaitFor([&] { return !model.slack().isLoggingIn(); }, 5000));
    QCOMPARE(model.inbox().lastError(), mismatchText);
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Slack sign-in failed"));
    QCOMPARE(model.slack().oauthAuthorization(), std::nullopt);
    // The state is checked before the code is used, so a refused redirect must not reach the token
    // endpoint.
    QVERIFY(slack.requestsFor(QStringLiteral("oauth.v2.access")).isEmpty());
    QCOMPARE(f.slackTokens->token, std::nullopt);
    QVERIFY(!receiverIsListening());
}

void AppModelChatSignInTests::slackConnectionWithoutARequestDoesNotEndTheSignIn()
{
    // Browsers open connections ahead of need and close some unused: such a connection is no
    // callback, and the real one that follows still signs in.
    AppModelFixture f;
    FakeSlack slack;
    startFakeSlack(f, slack);
    AppModel& model = f.make();
    model.slack().startLogin();
    const QString state = model.slack().oauthAuthorization()->state;
    {
        // The socket connects and closes without writing anything. The block ends its life before
        // the wait, so nothing of it is left when the real callback comes.
        QTcpSocket preconnect;
        preconnect.connectToHost(QHostAddress::LocalHost, callbackPort);
        QVERIFY(preconnect.waitForConnected(5000));
        preconnect.disconnectFromHost();
    }
    // Nothing is expected to happen, so there is no condition to wait for. The fixed pause gives
    // the receiver time to notice the connection come and go before the test checks that the
    // sign-in is still waiting.
    QTest::qWait(200);
    QVERIFY(model.slack().isLoggingIn());
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Opening Slack sign-in..."));
    QCOMPARE(model.inbox().lastError(), std::nullopt);

    // The receiver must still be listening on the same port with the same expected state, so the
    // state read before the empty connection is used here.
    const QByteArray answer = sendCallbackWithCode(state);
    QVERIFY(answer.startsWith("HTTP/1.1 200"));
    QVERIFY(QTest::qWaitFor([&] { return model.slack().account().has_value(); }, 10000));
    QCOMPARE(f.slackTokens->token->accessToken, QStringLiteral("xoxp-signed-in"));
}

void AppModelChatSignInTests::slackTokenExchangeFailureIsShown()
{
    AppModelFixture f;
    FakeSlack slack;
    startFakeSlack(f, slack);
    // The fake fails one token grant, and the message shown to the user is expected to carry the
    // HTTP status 500.
    slack.api.failingGrants = 1;
    AppModel& model = f.make();
    model.slack().startLogin();
    const QString state = model.slack().oauthAuthorization()->state;
    sendCallbackWithCode(state);

    QVERIFY(QTest::qWaitFor(
        [&] { return model.inbox().statusMessage() == QLatin1String("Slack sign-in failed"); }, 10000));
    QVERIFY(model.inbox().lastError().has_value());
    QVERIFY2(
        model.inbox().lastError()->contains(QStringLiteral("500")), qPrintable(*model.inbox().lastError()));
    QVERIFY(!model.slack().isLoggingIn());
    QCOMPARE(model.slack().oauthAuthorization(), std::nullopt);
    QCOMPARE(f.slackTokens->token, std::nullopt);
    QCOMPARE(model.slack().account(), std::nullopt);
    QVERIFY(!receiverIsListening());
}

void AppModelChatSignInTests::slackAccountLookupFailureStillSignsIn()
{
    AppModelFixture f;
    FakeSlack slack;
    startFakeSlack(f, slack);
    // Only the account look-up fails. The exchange and the channel list still work, so the test
    // separates having a token from knowing whose it is.
    slack.api.failingMethods.insert(QStringLiteral("auth.test"), QStringLiteral("invalid_auth"));
    slack.channels = {slackChannel(QStringLiteral("C1"), QStringLiteral("general"))};
    AppModel& model = f.make();
    model.slack().startLogin();
    const QString state = model.slack().oauthAuthorization()->state;
    sendCallbackWithCode(state);

    // The channels arriving proves that the sign-in went on after the failed look-up: the list is
    // served only for a valid token.
    QVERIFY(QTest::qWaitFor([&] { return model.slack().availableChannels().size() == 1; }, 10000));
    // The channel load tries the look-up once more, and keeps quiet about its failure.
    QVERIFY(
        QTest::qWaitFor([&] { return slack.requestsFor(QStringLiteral("auth.test")).size() == 2; }, 10000));
    f.settle();
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Signed in to Slack"));
    QVERIFY(model.inbox().lastError().has_value());
    // The text is that of the first look-up failure. Were the second one, during the channel load,
    // reported as well, it would replace this prefix.
    QVERIFY2(model.inbox().lastError()->startsWith(
                 QStringLiteral("Signed in to Slack, but account lookup failed: ")),
        qPrintable(*model.inbox().lastError()));
    QVERIFY(!model.slack().isLoggingIn());
    QCOMPARE(f.slackTokens->token->accessToken, QStringLiteral("xoxp-signed-in"));
    QCOMPARE(model.slack().account(), std::nullopt);
}

void AppModelChatSignInTests::slackCancelStopsTheReceiver()
{
    AppModelFixture f;
    FakeSlack slack;
    startFakeSlack(f, slack);
    AppModel& model = f.make();
    model.slack().startLogin();
    // The check comes straight after startLogin, with no event loop in between, so the receiver
    // must be listening by the time startLogin returns. A fast browser could otherwise be
    // redirected to a closed port.
    QVERIFY(receiverIsListening());
    model.slack().cancelLogin();

    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Slack sign-in cancelled"));
    QVERIFY(!model.slack().isLoggingIn());
    QCOMPARE(model.slack().oauthAuthorization(), std::nullopt);
    QCOMPARE(model.inbox().lastError(), std::nullopt);
    // Closing is immediate too: cancelLogin must have freed the port when it returns, because the
    // next startLogin listens on it again.
    QVERIFY(!receiverIsListening());

    // A new sign-in after the cancel works as the first would.
    model.slack().startLogin();
    QVERIFY(model.slack().isLoggingIn());
    QVERIFY(receiverIsListening());
    model.slack().cancelLogin();
}

// The receiver belongs to the program, not to the model: a model that goes while its sign-in
// waits must not leave the port held for a redirect nobody takes.
void AppModelChatSignInTests::slackReceiverStopsWithTheModel()
{
    AppModelFixture f;
    FakeSlack slack;
    startFakeSlack(f, slack);
    AppModel& model = f.make();
    model.slack().startLogin();
    QVERIFY(receiverIsListening());

    // Shutting down ends the model, so the `model` reference must not be used after this line.
    f.shutDown();
    QVERIFY(!receiverIsListening());
}

void AppModelChatSignInTests::slackCancelOrResetDuringTheExchangeStoresNoToken_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("cancel") << false;
    QTest::newRow("reset to defaults") << true;
}

void AppModelChatSignInTests::slackCancelOrResetDuringTheExchangeStoresNoToken()
{
    QFETCH(bool, reset);
    AppModelFixture f;
    FakeSlack slack;
    startFakeSlack(f, slack);
    // Set before the sign-in begins, so that the exchange cannot be answered before the test has
    // cancelled or reset.
    slack.holdExchange = true;
    AppModel& model = f.make();
    model.slack().startLogin();
    const QString state = model.slack().oauthAuthorization()->state;
    sendCallbackWithCode(state);
    // The cancel must fall after the exchange has been sent and before its answer. One held
    // request proves exactly that state.
    QVERIFY(QTest::qWaitFor([&] { return slack.server.heldRequestCount() == 1; }, 10000));
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Completing Slack sign-in..."));

    if (reset) {
        model.resetToDefaults();
    } else {
        model.slack().cancelLogin();
    }
    // Kept so that the check after the late answer can show that the status did not change in
    // between.
    const QString status = model.inbox().statusMessage();
    QVERIFY(!model.slack().isLoggingIn());
    // The answer comes from the shared API and not from slack.handle, which would hold the request
    // again because holdExchange is still set. It is the normal answer to the exchange, so a model
    // that still listened for it would have something to store.
    slack.server.answerHeldRequests(
        [&slack](const LoopbackHTTPServer::Request& request) { return slack.api.handle(request); });
    // The late answer must have no effect, so there is nothing to wait for. The pause gives it
    // time to arrive before the store and status are checked.
    QTest::qWait(200);
    f.settle();

    QCOMPARE(f.slackTokens->token, std::nullopt);
    QCOMPARE(model.slack().account(), std::nullopt);
    QCOMPARE(model.inbox().statusMessage(), status);
    QCOMPARE(model.inbox().statusMessage(),
        reset ? QStringLiteral("Reset to defaults") : QStringLiteral("Slack sign-in cancelled"));
    QVERIFY(!model.slack().isLoggingIn());
    QCOMPARE(model.inbox().lastError(), std::nullopt);
    QVERIFY(!receiverIsListening());
}

void AppModelChatSignInTests::slackSignOutCancelsASignInUnderWay()
{
    AppModelFixture f;
    FakeSlack slack;
    startFakeSlack(f, slack);
    // An older token is in place while a new sign-in waits. Signing out has to end both: the
    // waiting receiver and the stored token.
    f.slackTokens->token = AppModelFixture::token(QStringLiteral("xoxp-old"));
    AppModel& model = f.make();
    model.slack().startLogin();
    model.slack().logout();

    // The sign-out is what the user asked for, so its message must be the last one and not be
    // hidden by that of the cancelled sign-in.
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Signed out of Slack"));
    QVERIFY(!model.slack().isLoggingIn());
    QCOMPARE(model.slack().oauthAuthorization(), std::nullopt);
    QCOMPARE(f.slackTokens->token, std::nullopt);
    QVERIFY(!receiverIsListening());
}

void AppModelChatSignInTests::slackPageThatNoBrowserTakesFailsTheSignIn()
{
    AppModelFixture f;
    FakeSlack slack;
    startFakeSlack(f, slack);
    f.desktop.opensURLs = false;
    AppModel& model = f.make();
    model.slack().startLogin();

    // No wait is needed: the desktop says at once whether it took the page, so the failure is
    // known when startLogin returns. The receiver must not stay open for a redirect that cannot
    // come.
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Slack sign-in failed"));
    QCOMPARE(
        model.inbox().lastError(), QStringLiteral("Could not open the Slack sign-in page in a web browser."));
    QVERIFY(!model.slack().isLoggingIn());
    QVERIFY(!receiverIsListening());
}

void AppModelChatSignInTests::slackWithoutAUsableRegistrationStartsNothing()
{
    AppModelFixture f;
    UserSettings settings;
    // The brackets should hold an IP address, so this text does not parse as a URL. No
    // authorization can be built from it, and the model must stop before it opens a page or a
    // port.
    settings.slack.auth.redirectURI = QStringLiteral("http://[not a host]:17654/slack/oauth/callback");
    f.saveSettings(settings);
    AppModel& model = f.make();
    // Taken before the attempt, because a sign-in that never starts must leave the status line
    // alone and report only the error.
    const QString status = model.inbox().statusMessage();

    model.slack().startLogin();
    QCOMPARE(model.inbox().lastError(), QStringLiteral("Enter the Slack Client ID first."));
    QCOMPARE(model.inbox().statusMessage(), status);
    QVERIFY(!model.slack().isLoggingIn());
    QCOMPARE(model.slack().oauthAuthorization(), std::nullopt);
    QVERIFY(f.desktop.openedURLs.isEmpty());
    QVERIFY(!receiverIsListening());
}

void AppModelChatSignInTests::slackChannelsMerge()
{
    AppModelFixture f;
    FakeSlack slack;
    startFakeSlack(f, slack);
    // The token must be the one the fake accepts, since the channel list is served only for that
    // bearer token.
    f.slackTokens->token = AppModelFixture::token(slack.api.validToken);
    UserSettings settings;
    // The name has spaces, a hash and a different case from the listed SUPPORT, and still must
    // match it. C3 therefore comes out monitored and in customerQuestions mode.
    settings.slack.teamChannelName = QStringLiteral(" #Support ");
    // With this off, the new shared channels C1 and C4 must start unmonitored. The second half of
    // the test turns it on to show the difference.
    settings.slack.autoMonitorSlackConnectChannels = false;
    // C9 is saved and monitored but missing from the listing. The merge must keep it, so a channel
    // that Slack does not return does not cost the user a choice.
    const SlackChannel kept{QStringLiteral("C9"), QStringLiteral("archive"), false, false};
    // Saved under its old name and listed as SUPPORT. Channels are matched by id, so the entry
    // takes the new name instead of appearing twice.
    const SlackChannel renamed{QStringLiteral("C3"), QStringLiteral("old-name"), false, false};
    settings.slack.channels = {SlackChannelSelection{kept, true, SlackChannelMode::customerChannel},
        SlackChannelSelection{renamed, false, SlackChannelMode::customerChannel},
        // A record written elsewhere holds C3 twice: the first selection wins.
        SlackChannelSelection{renamed, true, SlackChannelMode::customerQuestions}};
    f.saveSettings(settings);
    slack.channels = {slackChannel(QStringLiteral("C1"), QStringLiteral("Beta"), true),
        slackChannel(QStringLiteral("C2"), QStringLiteral("alpha")),
        slackChannel(QStringLiteral("C3"), QStringLiteral("SUPPORT")),
        slackChannel(QStringLiteral("C4"), QStringLiteral("zeta"), true)};
    AppModel& model = f.make();

    awaitTask(model.slack().loadChannels());

    QCOMPARE(model.inbox().lastError(), std::nullopt);
    // Four channels are available because that is what Slack listed, while the merged selections
    // number five: the saved C9 is added to them.
    QCOMPARE(model.slack().availableChannels().size(), 4);
    // Loading the channels also looks up the account, so a model started with a stored token
    // learns who is signed in without a new sign-in.
    QCOMPARE(model.slack().account()->userID, QStringLiteral("UME"));
    // This refers to the list inside the model, not to a copy. It is valid only until the model is
    // shut down below.
    const QList<SlackChannelSelection>& merged = model.settingsModel().settings().slack.channels;
    QStringList names;
    for (const SlackChannelSelection& selection : merged) {
        names.append(selection.channel.name + QLatin1Char(':') + (selection.isMonitored ? "on" : "off")
            + QLatin1Char(':') + rawValue(selection.mode));
    }
    // The order ignores case: alpha, archive, Beta, SUPPORT, zeta. Sorting by character code would
    // put Beta and SUPPORT ahead of alpha.
    QCOMPARE(names,
        QStringList({"alpha:off:customerChannel", "archive:on:customerChannel", "Beta:off:customerChannel",
            "SUPPORT:on:customerQuestions", "zeta:off:customerChannel"}));
    // Saved to the defaults as well.
    QCOMPARE(UserSettingsStore(f.defaults, UserSettingsStore::defaultKey).load().slack.channels, merged);

    // With auto-monitoring on, a new shared channel starts monitored.
    UserSettings later = model.settingsModel().settings();
    later.slack.autoMonitorSlackConnectChannels = true;
    // The settings were copied first, so they outlive the model. Saving them after it has gone and
    // before the next one is made lets the new model start from them.
    f.shutDown();
    f.saveSettings(later);
    // C5 is the only channel without a saved selection in this second load, so the auto-monitoring
    // setting can be seen on it alone.
    slack.channels.append(slackChannel(QStringLiteral("C5"), QStringLiteral("ext-acme"), true));
    AppModel& again = f.make();
    awaitTask(again.slack().loadChannels());
    const auto found = std::find_if(again.settingsModel().settings().slack.channels.cbegin(),
        again.settingsModel().settings().slack.channels.cend(),
        [](const SlackChannelSelection& selection) { return selection.id() == QLatin1String("C5"); });
    QVERIFY(found != again.settingsModel().settings().slack.channels.cend());
    QVERIFY(found->isMonitored);
    // Auto-monitoring turns the channel on but does not make it the team channel, so it keeps the
    // ordinary customer mode.
    QCOMPARE(found->mode, SlackChannelMode::customerChannel);
}

void AppModelChatSignInTests::slackChannelLoadFailureKeepsTheSelections()
{
    AppModelFixture f;
    FakeSlack slack;
    startFakeSlack(f, slack);
    f.slackTokens->token = AppModelFixture::token(slack.api.validToken);
    slack.api.failingMethods.insert(QStringLiteral("conversations.list"), QStringLiteral("missing_scope"));
    UserSettings settings;
    // The saved selection is monitored, so a load that cleared or rebuilt the list after an error
    // would show in the comparison at the end.
    settings.slack.channels
        = {SlackChannelSelection{{QStringLiteral("C1"), QStringLiteral("general"), false, false}, true, {}}};
    f.saveSettings(settings);
    AppModel& model = f.make();

    awaitTask(model.slack().loadChannels());

    QVERIFY(model.inbox().lastError().has_value());
    QVERIFY2(model.inbox().lastError()->contains(QStringLiteral("missing_scope")),
        qPrintable(*model.inbox().lastError()));
    QCOMPARE(model.settingsModel().settings().slack.channels, settings.slack.channels);
    QVERIFY(model.slack().availableChannels().isEmpty());
}

// ---- Google Chat ------------------------------------------------------------------------------

void AppModelChatSignInTests::googleSignInWithTheCallbackHandedIn()
{
    AppModelFixture f;
    FakeGoogle google;
    startFakeGoogle(f, google);
    // Listed in the opposite order to the one expected. Sorted by display name without regard to
    // case, alpha comes before Beta, so spaces/A must be first in the settings.
    google.spaces = {googleSpace(QStringLiteral("spaces/B"), QStringLiteral("Beta")),
        googleSpace(QStringLiteral("spaces/A"), QStringLiteral("alpha"))};
    google.chat.viewerBySpace = {{QStringLiteral("spaces/A"), QStringLiteral("users/viewer")},
        {QStringLiteral("spaces/B"), QStringLiteral("users/viewer")}};
    AppModel& model = f.make();

    model.googleChat().startLogin();
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Opening Google Chat sign-in..."));
    QVERIFY(model.googleChat().isLoggingIn());
    // The Google tests settle after startLogin before they look for the page, so the work that
    // opens it has finished when openedURLs or the prompts are read.
    f.settle();
    // The page opened in the user's browser.
    QCOMPARE(f.desktop.openedURLs.size(), 1);
    const QUrl page = f.desktop.openedURLs.first();
    const QString state = queryValue(page, QStringLiteral("state"));
    // An absent state would read as an empty string, and the callback built from it would prove
    // nothing, so its presence is checked first.
    QVERIFY(!state.isEmpty());

    // A true result means that the callback belongs to the waiting sign-in and was taken. The
    // exchange and the loads that follow run later, on the event loop.
    QVERIFY(model.googleChat().handleCallbackURL(googleCallback(page, state)));
    // The sign-in ends with the first poll of the spaces it made monitored.
    QVERIFY(QTest::qWaitFor(
        [&] {
            // As with Slack, a model that is not refreshing may not have begun, so the poll status
            // must have left its initial text before the results are checked.
            return model.googleChat().availableSpaces().size() == 2 && !model.googleChat().isRefreshing()
                && model.googleChat().lastBackfillStatus() != QLatin1String("No Google Chat poll yet");
        },
        10000));
    f.settle();

    QCOMPARE(f.googleChatTokens->token->accessToken, QStringLiteral("ya29.signed-in"));
    QCOMPARE(model.googleChat().account()->email, QStringLiteral("me@example.com"));
    QVERIFY(!model.googleChat().isLoggingIn());
    QCOMPARE(model.inbox().lastError(), std::nullopt);
    // The status line tells the outcome of that poll, the latest thing the sign-in did.
    QVERIFY2(model.inbox().statusMessage().startsWith(QStringLiteral("Updated ")),
        qPrintable(model.inbox().statusMessage()));
    QVERIFY2(model.googleChat().lastSpaceLoadStatus().startsWith(
                 QStringLiteral("Loaded 2 Google Chat spaces at ")),
        qPrintable(model.googleChat().lastSpaceLoadStatus()));
    QCOMPARE(model.settingsModel().settings().googleChat.spaces.size(), 2);
    QCOMPARE(
        model.settingsModel().settings().googleChat.spaces.first().space.name, QStringLiteral("spaces/A"));
    QVERIFY(!model.googleChat().isLoadingSpaces());
    // The same callback a second time finds nothing waiting.
    QVERIFY(!model.googleChat().handleCallbackURL(googleCallback(page, state)));
    // The repeated callback was turned away before any exchange, so the single-use code was sent
    // once.
    QCOMPARE(google.requestCount(QStringLiteral("/token")), 1);
}

void AppModelChatSignInTests::googleCallbackWithAnotherStateIsIgnored()
{
    AppModelFixture f;
    FakeGoogle google;
    startFakeGoogle(f, google);
    AppModel& model = f.make();
    model.googleChat().startLogin();
    f.settle();
    const QUrl page = f.desktop.openedURLs.first();
    const QString state = queryValue(page, QStringLiteral("state"));

    // One callback has the right scheme with a wrong state, the next the right state with a
    // foreign scheme. Both must match. Unlike Slack's receiver, where a wrong state ends the
    // sign-in, a stray callback here leaves it waiting.
    QVERIFY(!model.googleChat().handleCallbackURL(googleCallback(page, state + QStringLiteral("x"))));
    QVERIFY(
        !model.googleChat().handleCallbackURL(QUrl(QStringLiteral("com.example.other:/cb?state=") + state)));
    QTest::qWait(50);
    f.settle();
    QVERIFY(model.googleChat().isLoggingIn());
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Opening Google Chat sign-in..."));
    QCOMPARE(model.inbox().lastError(), std::nullopt);
    QCOMPARE(google.requestCount(QStringLiteral("/token")), 0);

    // The right one still completes the sign-in.
    QVERIFY(model.googleChat().handleCallbackURL(googleCallback(page, state)));
    QVERIFY(QTest::qWaitFor([&] { return model.googleChat().account().has_value(); }, 10000));
}

void AppModelChatSignInTests::googlePromptClosedByTheUser()
{
    AppModelFixture f;
    FakeGoogle google;
    startFakeGoogle(f, google);
    ScriptedPrompt prompt;
    AppModel& model = makeWithPrompt(f, prompt);

    model.googleChat().startLogin();
    f.settle();
    QCOMPARE(prompt.prompts.size(), 1);
    // The prompt replaces the browser, so the desktop must not have been asked to open the page as
    // well.
    QVERIFY(f.desktop.openedURLs.isEmpty());
    // A completion without a URL must carry the reason as an exception. The canceledLogin kind
    // stands for the user closing the page, which is reported as a cancellation and not as an
    // error.
    prompt.prompts.first()->completion(std::nullopt,
        std::make_exception_ptr(WebAuthenticationError(WebAuthenticationError::Kind::canceledLogin)));
    QVERIFY(QTest::qWaitFor([&] { return !model.googleChat().isLoggingIn(); }, 5000));

    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Google Chat sign-in cancelled"));
    QCOMPARE(model.inbox().lastError(), std::nullopt);
    QCOMPARE(f.googleChatTokens->token, std::nullopt);
    QCOMPARE(google.requestCount(QStringLiteral("/token")), 0);

    // The sign-in can be started again, and a page failure is a failure, not a cancellation.
    model.googleChat().startLogin();
    f.settle();
    QCOMPARE(prompt.prompts.size(), 2);
    prompt.prompts.last()->completion(std::nullopt,
        std::make_exception_ptr(
            WebAuthenticationError(WebAuthenticationError::Kind::failed, QStringLiteral("no page"))));
    QVERIFY(QTest::qWaitFor([&] { return !model.googleChat().isLoggingIn(); }, 5000));
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Google Chat sign-in failed"));
    // The detail given with the failure is appended to a fixed sentence, so the user sees both
    // that the page failed and why.
    QCOMPARE(model.inbox().lastError(), QStringLiteral("The sign-in page could not be shown: no page"));
}

void AppModelChatSignInTests::googleCancelEndsTheSignIn_data()
{
    QTest::addColumn<bool>("inTheBrowser");
    QTest::addColumn<bool>("exchanging");
    // The browser's tab cannot be closed from here: only the wait for its callback ends.
    QTest::newRow("waiting on the browser") << true << false;
    QTest::newRow("waiting on a prompt") << false << false;
    // This row goes through the browser because its callback is handed in with handleCallbackURL,
    // which moves the sign-in from waiting to exchanging.
    QTest::newRow("exchanging the code") << true << true;
}

void AppModelChatSignInTests::googleCancelEndsTheSignIn()
{
    QFETCH(bool, inTheBrowser);
    QFETCH(bool, exchanging);
    AppModelFixture f;
    FakeGoogle google;
    // The hold is set in the exchanging row alone. The other rows never reach the token endpoint,
    // so it would have no effect there.
    google.holdToken = exchanging;
    startFakeGoogle(f, google);
    ScriptedPrompt prompt;
    AppModel& model = inTheBrowser ? f.make() : makeWithPrompt(f, prompt);

    model.googleChat().startLogin();
    f.settle();
    const QUrl page = inTheBrowser ? f.desktop.openedURLs.first() : prompt.prompts.first()->authorizationURL;
    const QString state = queryValue(page, QStringLiteral("state"));
    if (exchanging) {
        QVERIFY(model.googleChat().handleCallbackURL(googleCallback(page, state)));
        // The cancel has to meet an exchange that is under way, so the test waits until the
        // request has reached the server.
        QVERIFY(google.server.waitForRequests(1));
        QVERIFY(model.googleChat().isLoggingIn());
    }
    model.googleChat().cancelLogin();
    if (!inTheBrowser) {
        // A prompt can be closed from the app, so the model must have told it to close, and only
        // once.
        QCOMPARE(prompt.prompts.first()->cancels, 1);
    }
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Google Chat sign-in cancelled"));
    QVERIFY(!model.googleChat().isLoggingIn());
    QCOMPARE(model.inbox().lastError(), std::nullopt);

    // The browser's late callback of the cancelled sign-in, and a late answer to its exchange,
    // change nothing.
    QVERIFY(!model.googleChat().handleCallbackURL(googleCallback(page, state)));
    // The late answer is a success with a token of its own. If the cancelled exchange were still
    // followed, ya29.late would end up in the store and the check below would catch it.
    google.server.answerHeldRequests([](const LoopbackHTTPServer::Request&) {
        return LoopbackHTTPServer::Reply::json(
            200, R"({"access_token":"ya29.late","token_type":"Bearer","refresh_token":"1//r"})");
    });
    QTest::qWait(50);
    f.settle();
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Google Chat sign-in cancelled"));
    QVERIFY(!model.googleChat().isLoggingIn());
    QCOMPARE(f.googleChatTokens->token, std::nullopt);
    // The exchanging row keeps the one request sent before the cancel. In the other two the code
    // was never exchanged, so the count is 0.
    QCOMPARE(google.requestCount(QStringLiteral("/token")), exchanging ? 1 : 0);
    QCOMPARE(model.inbox().lastError(), std::nullopt);

    // The sign-in can be started again.
    model.googleChat().startLogin();
    f.settle();
    QVERIFY(model.googleChat().isLoggingIn());
    QCOMPARE(inTheBrowser ? f.desktop.openedURLs.size() : prompt.prompts.size(), 2);
}

void AppModelChatSignInTests::googleNewerSignInReplacesTheWaitingOne()
{
    AppModelFixture f;
    FakeGoogle google;
    startFakeGoogle(f, google);
    ScriptedPrompt prompt;
    AppModel& model = makeWithPrompt(f, prompt);

    model.googleChat().startLogin();
    f.settle();
    // Started without cancelling the first, as when a user presses the button again after losing
    // sight of the page.
    model.googleChat().startLogin();
    f.settle();
    QCOMPARE(prompt.prompts.size(), 2);
    // The replaced sign-in ended quietly: the newer one is still waiting.
    QVERIFY(model.googleChat().isLoggingIn());
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Opening Google Chat sign-in..."));

    // The first prompt's late callback is no answer to the second.
    const QUrl first = prompt.prompts.first()->authorizationURL;
    // This callback is correct in itself: it carries the first page's own state. It must be
    // ignored because its sign-in has been replaced, not because its content is wrong.
    prompt.prompts.first()->completion(
        googleCallback(first, queryValue(first, QStringLiteral("state"))), nullptr);
    QTest::qWait(50);
    f.settle();
    QVERIFY(model.googleChat().isLoggingIn());
    QCOMPARE(google.requestCount(QStringLiteral("/token")), 0);

    const QUrl second = prompt.prompts.last()->authorizationURL;
    prompt.prompts.last()->completion(
        googleCallback(second, queryValue(second, QStringLiteral("state"))), nullptr);
    QVERIFY(QTest::qWaitFor([&] { return model.googleChat().account().has_value(); }, 10000));
    // One exchange in total proves that the code of the replaced sign-in was not used, even after
    // the second one succeeded.
    QCOMPARE(google.requestCount(QStringLiteral("/token")), 1);
    QCOMPARE(f.googleChatTokens->token->accessToken, QStringLiteral("ya29.signed-in"));
}

void AppModelChatSignInTests::googleResetDuringThePromptStoresNoToken()
{
    AppModelFixture f;
    FakeGoogle google;
    startFakeGoogle(f, google);
    AppModel& model = f.make();
    model.googleChat().startLogin();
    f.settle();
    const QUrl page = f.desktop.openedURLs.first();
    const QString state = queryValue(page, QStringLiteral("state"));

    // The reset has to end the waiting sign-in along with the settings. The callback that follows
    // has the right state and must still find nothing waiting, or a token would be stored after
    // the user had cleared everything.
    model.resetToDefaults();
    QVERIFY(!model.googleChat().handleCallbackURL(googleCallback(page, state)));
    QTest::qWait(50);
    f.settle();
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Reset to defaults"));
    QVERIFY(!model.googleChat().isLoggingIn());
    QCOMPARE(f.googleChatTokens->token, std::nullopt);
    QCOMPARE(google.requestCount(QStringLiteral("/token")), 0);
}

void AppModelChatSignInTests::googleTokenExchangeFailureIsShown()
{
    AppModelFixture f;
    FakeGoogle google;
    startFakeGoogle(f, google);
    google.tokenStatus = 400;
    AppModel& model = f.make();
    model.googleChat().startLogin();
    f.settle();
    const QUrl page = f.desktop.openedURLs.first();
    QVERIFY(model.googleChat().handleCallbackURL(
        googleCallback(page, queryValue(page, QStringLiteral("state")))));
    QVERIFY(QTest::qWaitFor([&] { return !model.googleChat().isLoggingIn(); }, 10000));

    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Google Chat sign-in failed"));
    QVERIFY(model.inbox().lastError().has_value());
    // Either the error code or its description is enough. The test requires that Google's reason
    // reaches the user, not a particular wording.
    QVERIFY2(model.inbox().lastError()->contains(QStringLiteral("invalid_grant"))
            || model.inbox().lastError()->contains(QStringLiteral("Bad Request")),
        qPrintable(*model.inbox().lastError()));
    QCOMPARE(f.googleChatTokens->token, std::nullopt);
    QCOMPARE(model.googleChat().account(), std::nullopt);
}

void AppModelChatSignInTests::googleSignOut()
{
    AppModelFixture f;
    FakeGoogle google;
    startFakeGoogle(f, google);
    f.googleChatTokens->token = AppModelFixture::token(QStringLiteral("ya29.old"));
    UserSettings settings;
    settings.googleChat.spaces
        = {savedSpace(QStringLiteral("spaces/A"), QStringLiteral("alpha"), true, false)};
    f.saveSettings(settings);
    google.spaces = {googleSpace(QStringLiteral("spaces/A"), QStringLiteral("alpha"))};
    AppModel& model = f.make();
    // The load fills in the spaces, the account and the load status, so the sign-out has something
    // to clear in each.
    awaitTask(model.googleChat().loadSpaces());
    QCOMPARE(model.googleChat().availableSpaces().size(), 1);
    QVERIFY(model.googleChat().account().has_value());

    model.googleChat().logout();

    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Signed out of Google Chat"));
    QCOMPARE(f.googleChatTokens->token, std::nullopt);
    QCOMPARE(model.googleChat().account(), std::nullopt);
    QVERIFY(model.googleChat().availableSpaces().isEmpty());
    QVERIFY(!model.googleChat().isLoadingSpaces());
    // The status returns to its initial text, so the view does not show a load time that belongs
    // to the account just signed out.
    QCOMPARE(model.googleChat().lastSpaceLoadStatus(), QStringLiteral("No Google Chat space refresh yet"));
    // The selections are the user's choices, not account data: they stay through a sign-out, so
    // signing in again finds the same spaces monitored.
    QCOMPARE(model.settingsModel().settings().googleChat.spaces.size(), 1);

    // A keyring that refuses to erase leaves everything but the error as it was.
    f.googleChatTokens->token = AppModelFixture::token(QStringLiteral("ya29.again"));
    // The store now refuses to drop the token. The status must then not claim a sign-out, because
    // the token is still there and would be used again.
    f.googleChatTokens->failClearing = true;
    model.googleChat().logout();
    QVERIFY(model.inbox().lastError().has_value());
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Google Chat sign-in cancelled"));
    QVERIFY(f.googleChatTokens->token.has_value());
}

void AppModelChatSignInTests::googleSpacesMerge()
{
    AppModelFixture f;
    FakeGoogle google;
    startFakeGoogle(f, google);
    f.googleChatTokens->token = AppModelFixture::token(QStringLiteral("ya29.t"));
    UserSettings settings;
    // The two settings pull apart: the ordinary new space N must start off, while the new direct
    // message D must start on.
    settings.googleChat.autoMonitorNewSpaces = false;
    settings.googleChat.subscribeToAllDirectMessages = true;
    // A record written elsewhere holds spaces/K twice: the first selection wins.
    settings.googleChat.spaces = {savedSpace(QStringLiteral("spaces/K"), QStringLiteral("kept"), true, true),
        savedSpace(QStringLiteral("spaces/K"), QStringLiteral("kept"), false, false),
        savedSpace(QStringLiteral("spaces/Z"), QStringLiteral("zz unlisted"), true, false)};
    f.saveSettings(settings);
    // K comes back under a new display name, N and D are new, and Z is missing. The type of D is
    // in lower case and must still be recognised as a direct message.
    google.spaces = {googleSpace(QStringLiteral("spaces/K"), QStringLiteral("Kept renamed")),
        googleSpace(QStringLiteral("spaces/N"), QStringLiteral("new space")),
        googleSpace(QStringLiteral("spaces/D"), QStringLiteral("a direct message"),
            QStringLiteral("direct_message"))};
    AppModel& model = f.make();

    awaitTask(model.googleChat().loadSpaces());

    QStringList merged;
    for (const GoogleChatSpaceSelection& selection : model.settingsModel().settings().googleChat.spaces) {
        merged.append(selection.space.name + QLatin1Char(':') + (selection.isMonitored ? "on" : "off")
            + (selection.isMirrored ? ":mirrored" : ""));
    }
    // The order follows the display names: a direct message, Kept renamed, new space, zz unlisted.
    // K keeps both flags of its first saved selection, and Z stays although it was not listed.
    QCOMPARE(merged, QStringList({"spaces/D:on", "spaces/K:on:mirrored", "spaces/N:off", "spaces/Z:on"}));
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Google Chat spaces updated"));
    QCOMPARE(UserSettingsStore(f.defaults, UserSettingsStore::defaultKey).load().googleChat.spaces,
        model.settingsModel().settings().googleChat.spaces);

    // An empty listing names the account in the diagnostics.
    google.spaces = {};
    awaitTask(model.googleChat().loadSpaces());
    QVERIFY(model.googleChat().lastSpaceLoadStatus().startsWith(
        QStringLiteral("No Google Chat spaces returned at ")));
    QVERIFY2(model.googleChat().lastDiagnosticDetails().startsWith(
                 QStringLiteral("Google Chat returned zero spaces for me@example.com. ")),
        qPrintable(model.googleChat().lastDiagnosticDetails()));
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("No Google Chat spaces found"));
    // The four selections D, K, N and Z survive the empty listing. A load that returns nothing
    // must not wipe what the user has chosen to follow.
    QCOMPARE(model.settingsModel().settings().googleChat.spaces.size(), 4);
}

// The tests need an event loop for their sockets and timers but no windows, so a core application
// is enough and they run without a display.
QTEST_GUILESS_MAIN(AppModelChatSignInTests)

#include "tst_app_model_chat_sign_ins.moc"
