/*
 * Runs the sign-in, token provider and transport of three services against one loopback HTTP
 * server, and checks what happens to calls whose access token is expired, refused, missing or
 * replaced while it is being renewed. A test builds a Rig, puts a token into its slot, chooses the
 * server's answers and starts calls through record(), which leaves each call's end in an Outcome.
 * Qt Test's waiting macros then run the event loop until the calls are done. After that the test
 * compares the outcomes, the requests the server saw, the saves of the token slot and the logged
 * calls.
 */
#include "Auth/DeviceFlowAuthenticator.h"
#include "Auth/DeviceFlowError.h"
#include "Auth/SignInReplacedError.h"
#include "Auth/TokenProvider.h"
#include "Cache/SQLiteNotificationStore.h"
#include "Foundation/CancellationError.h"
#include "Foundation/NetworkDataLoader.h"
#include "GitHub/GitHubAPIClientError.h"
#include "GitHub/GitHubTransportPolicy.h"
#include "GoogleChat/GoogleChatAPIClientError.h"
#include "GoogleChat/GoogleChatOAuthAuthenticator.h"
#include "GoogleChat/GoogleChatTransportPolicy.h"
#include "Slack/SlackAPIClientError.h"
#include "Slack/SlackOAuthAuthenticator.h"
#include "Slack/SlackTransportPolicy.h"
#include "Support/LoopbackHTTPServer.h"
#include "Support/ManualClock.h"
#include "Support/MemoryTokenStore.h"
#include "Transport/ServiceTransport.h"

#include <QtTest>

#include <memory>
#include <optional>
#include <stop_token>
#include <typeinfo>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// The switches over this enum have no default case, so a compiler that checks enum switches can
// point to each one that a new service must be added to. The return after each switch covers a
// value outside the enum.
enum class Service { github, slack, googleChat };

using Reply = LoopbackHTTPServer::Reply;

// Has to equal the access token in each body of grant(), because the tests build the expected
// "Bearer fresh" header and the expected stored token from it.
const QByteArray renewedAccessToken = "fresh";

// How each service's server speaks: its token endpoint, a grant it gives and one it refuses, one
// API call, and its way of refusing a token.
QString tokenPath(Service service)
{
    // These paths must differ from the API paths in Rig::request(). Rig::handle() and
    // Rig::requests() tell a renewal from an API call by this path alone.
    switch (service) {
    case Service::github:
        return QStringLiteral("/login/oauth/access_token");
    case Service::slack:
        return QStringLiteral("/api/oauth.v2.access");
    case Service::googleChat:
        return QStringLiteral("/token");
    }
    return {};
}

// GitHub and Slack hand out a new refresh token, refresh-2, with each grant. Google Chat's grant
// carries none, so after a renewal the slot must still hold the old refresh-1.
Reply grant(Service service)
{
    switch (service) {
    case Service::github:
        return Reply::json(200,
            R"({"access_token":"fresh","expires_in":28800,"refresh_token":"refresh-2",)"
            R"("refresh_token_expires_in":15897600,"token_type":"bearer","scope":""})");
    case Service::slack:
        // The renewed token sits inside authed_user here, not at the top level as in the other two
        // grants.
        return Reply::json(200,
            R"({"ok":true,"authed_user":{"access_token":"fresh","token_type":"user",)"
            R"("expires_in":43200,"refresh_token":"refresh-2"}})");
    case Service::googleChat:
        return Reply::json(200, R"({"access_token":"fresh","token_type":"Bearer","expires_in":3599})");
    }
    return {};
}

// GitHub and Slack refuse with status 200, so their sign-ins have to read the error from the body.
// Google Chat's refusal also shows in its status, 400.
Reply refusedGrant(Service service)
{
    switch (service) {
    case Service::github:
        return Reply::json(200, R"({"error":"bad_refresh_token","error_description":"expired"})");
    case Service::slack:
        return Reply::json(200, R"({"ok":false,"error":"invalid_refresh_token"})");
    case Service::googleChat:
        return Reply::json(400, R"({"error":"invalid_grant","error_description":"Token has been revoked."})");
    }
    return {};
}

Reply accepted(Service service)
{
    switch (service) {
    case Service::github:
        return Reply::json(200, R"({"login":"mona"})");
    case Service::slack:
        return Reply::json(200, R"({"ok":true,"user_id":"U1"})");
    case Service::googleChat:
        return Reply::json(200, R"({"email":"viewer@example.com"})");
    }
    return {};
}

// Slack refuses a token with status 200, the same status as accepted(). A test that must tell the
// two apart therefore has to compare the body as well as the status.
Reply tokenRefused(Service service)
{
    switch (service) {
    case Service::github:
        return Reply::json(401, R"({"message":"Bad credentials"})");
    case Service::slack:
        return Reply::json(200, R"({"ok":false,"error":"token_expired"})");
    case Service::googleChat:
        return Reply::json(401,
            R"({"error":{"code":401,"message":"Request had invalid authentication credentials.",)"
            R"("status":"UNAUTHENTICATED"}})");
    }
    return {};
}

// The error each service's client has always given for an empty token slot, and for an expired
// token that cannot be renewed for want of a refresh token.
std::exception_ptr missingTokenError(Service service)
{
    switch (service) {
    case Service::github:
        // The three services use unrelated error types, so the result is an exception_ptr, which
        // can hold any of them. sameError() rethrows it to look inside.
        return std::make_exception_ptr(GitHubAPIClientError::missingToken());
    case Service::slack:
        return std::make_exception_ptr(SlackAPIClientError(SlackAPIClientError::Kind::missingToken));
    case Service::googleChat:
        return std::make_exception_ptr(
            GoogleChatAPIClientError(GoogleChatAPIClientError::Kind::missingToken));
    }
    return {};
}

// GitHub reports this with its sign-in's error type. Slack and Google Chat use the same type as
// for a missing token but another kind, so the comparison of texts in sameError() has to tell
// those two apart.
std::exception_ptr noRefreshTokenError(Service service)
{
    switch (service) {
    case Service::github:
        return std::make_exception_ptr(DeviceFlowError(DeviceFlowError::Kind::badRefreshToken));
    case Service::slack:
        return std::make_exception_ptr(
            SlackAPIClientError(SlackAPIClientError::Kind::expiredTokenNeedsReconnect));
    case Service::googleChat:
        return std::make_exception_ptr(
            GoogleChatAPIClientError(GoogleChatAPIClientError::Kind::expiredTokenNeedsReconnect));
    }
    return {};
}

// The error type of the service's sign-in, which a refused grant is reported in.
bool isSignInError(Service service, const std::exception& error)
{
    // Checks the type alone, since the cast says nothing about the kind of error. For Slack and
    // Google Chat the sign-in shares its error type with the API client.
    switch (service) {
    case Service::github:
        return dynamic_cast<const DeviceFlowError*>(&error) != nullptr;
    case Service::slack:
        return dynamic_cast<const SlackAPIClientError*>(&error) != nullptr;
    case Service::googleChat:
        return dynamic_cast<const GoogleChatAPIClientError*>(&error) != nullptr;
    }
    return false;
}

// The same type and the same text to show.
bool sameError(std::exception_ptr actual, std::exception_ptr expected)
{
    // A null pointer means that there was no error, and it matches nothing, not even another null.
    // A caller that ended with a response therefore fails the comparison, and rethrowing a null
    // pointer, which is undefined, is avoided.
    if (!actual || !expected) {
        return false;
    }
    // An exception_ptr can be examined only by rethrowing it, so the expected error is rethrown
    // inside the handler of the actual one to have both at hand. The expected error must be a
    // LocalizedError, because the catch-all below does not cover what is thrown inside its sibling
    // handler.
    try {
        std::rethrow_exception(actual);
    } catch (const LocalizedError& thrown) {
        try {
            std::rethrow_exception(expected);
        } catch (const LocalizedError& wanted) {
            // Both are caught by their base type, so typeid is needed to compare the types that
            // were really thrown. A class derived from the expected one does not count as the
            // same.
            if (typeid(thrown) != typeid(wanted)) {
                qWarning() << "thrown" << typeid(thrown).name() << "expected" << typeid(wanted).name();
                return false;
            }
            if (thrown.errorDescription() != wanted.errorDescription()) {
                qWarning() << "thrown" << thrown.errorDescription() << "expected"
                           << wanted.errorDescription();
                return false;
            }
            return true;
        }
    } catch (...) {
    }
    // Reached when the actual error is not a LocalizedError, which has no text to compare.
    return false;
}

// What one caller ended with.
struct Outcome {
    // Set last by record(), so once it is true either the response or the error is filled in.
    // Tests wait for it before they read the other two.
    bool done = false;
    std::optional<HTTPResponse> response;
    std::exception_ptr error;
};

// A QCoro task starts at once and runs on after its Task object is dropped, which is how the tests
// use this one. Both parameters are taken by value so that they live in the coroutine, and the
// shared pointer keeps the outcome alive even if a failed check makes the test return early.
QCoro::Task<> record(QCoro::Task<HTTPResponse> task, std::shared_ptr<Outcome> outcome)
{
    // Every exception is caught and kept, since nobody awaits the dropped task and the error would
    // otherwise be lost to the test.
    try {
        outcome->response = co_await std::move(task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

// One service's transport over a real server on 127.0.0.1 with the service's own sign-in as the
// renewer, as its client builds them; the API and the token endpoint share the server.
class Rig {
public:
    explicit Rig(Service service)
        : service(service)
        , store(SQLiteNotificationStore::inMemory(clock))
    {
        // A failed QVERIFY would merely return from the constructor and let the test go on with a
        // server that is not running, so the whole process is ended instead.
        if (!server.start()) {
            qFatal("The loopback server did not start");
        }
        const QUrl base = server.baseURL();
        std::unique_ptr<const ServiceTransportPolicy> policy;
        switch (service) {
        case Service::github:
            m_github = std::make_unique<DeviceFlowAuthenticator>(loader, clock, base);
            policy = std::make_unique<GitHubTransportPolicy>(RetryTiming{});
            break;
        case Service::slack:
            // Slack's and Google Chat's sign-ins take two base URLs. Both point at the loopback
            // server, so that renewals arrive at handle().
            m_slack = std::make_unique<SlackOAuthAuthenticator>(loader, clock, base, base);
            policy = std::make_unique<SlackTransportPolicy>(RetryTiming{});
            break;
        case Service::googleChat:
            m_google = std::make_unique<GoogleChatOAuthAuthenticator>(loader, clock, base, base);
            policy = std::make_unique<GoogleChatTransportPolicy>(RetryTiming{});
            break;
        }
        // The provider is built on the same slot that the tests read and write through `tokens`,
        // which is how a sign-out or a new sign-in in the middle of a renewal reaches it.
        provider = std::make_unique<TokenProvider>(tokens, clock, missingToken(service));
        transport
            = std::make_unique<ServiceTransport>(std::move(policy), *store, loader, clock, provider.get());
        // The handler keeps a pointer to this rig, so a Rig has to stay where it was built. It is
        // installed before the constructor returns, and so before a test can send its first
        // request.
        server.setHandler([this](const LoopbackHTTPServer::Request& request) { return handle(request); });
    }

    Service service;
    LoopbackHTTPServer server;
    NetworkDataLoader loader;
    // Has to be declared before `store`: members are built in the order of their declaration, and
    // the constructor makes the store with this clock.
    ManualClock clock;
    std::unique_ptr<SQLiteNotificationStore> store;
    // Tests assign its `token` field directly to play the user. Such a change does not add to
    // `saves`, so that count speaks of the provider's own writes.
    MemoryTokenStore tokens;
    std::unique_ptr<TokenProvider> provider;
    // Declared after the provider, to which it holds a plain pointer, and therefore destroyed
    // before it.
    std::unique_ptr<ServiceTransport> transport;
    // Answers of the token endpoint in turn; a grant once they are used up.
    QList<Reply> tokenAnswers;
    // Which API requests the API refuses for their token.
    enum class Refusal { none, firstRequest, everyRequest };
    // Read anew by handle() for each API request. It has no effect on the token endpoint, whose
    // refusals are queued in tokenAnswers.
    Refusal refusal = Refusal::none;
    // Called when the API refuses a token, before it answers.
    std::function<void()> onRefusal;

    // A stored token that is still valid, or one that expires within the minute.
    void storeToken(bool expired, std::optional<QString> refreshToken = QStringLiteral("refresh-1"))
    {
        // Thirty seconds before its expiry a token is not yet out of date, but the tests expect it
        // to be renewed before the first send. With 3600 seconds left it goes out as it is, as
        // "Bearer stale".
        tokens.token = AuthToken{QStringLiteral("stale"), std::move(refreshToken), QStringLiteral("Bearer"),
            std::nullopt, clock.now() + (expired ? 30 : 3600), std::nullopt};
    }

    // Each call brings a renewal of its own, so when several callers cause a single token request,
    // the sharing is the provider's work and not the rig's. The default stop token can never ask
    // for a stop.
    QCoro::Task<HTTPResponse> send(std::stop_token stop = {})
    {
        return transport->sendAuthorized(request(), renewal(), stop);
    }

    QList<LoopbackHTTPServer::Request> renewals() const { return requests(true); }
    // The bearer of each API request, in order.
    QList<QByteArray> bearers() const
    {
        QList<QByteArray> sent;
        for (const LoopbackHTTPServer::Request& request : requests(false)) {
            // A request without the header adds an empty entry instead of being skipped, so the
            // list keeps one entry for each API request and a missing bearer shows up in the
            // comparison.
            sent.append(request.header("Authorization").value_or(QByteArray()));
        }
        return sent;
    }
    qsizetype loggedCalls() { return store->loadRecentAPICalls(1000).size(); }

private:
    // The result is a plain function pointer, and only a lambda without captures converts to one.
    // The service therefore cannot be captured, and each case has a lambda that names its own.
    static std::exception_ptr (*missingToken(Service service))()
    {
        switch (service) {
        case Service::github:
            return [] { return missingTokenError(Service::github); };
        case Service::slack:
            return [] { return missingTokenError(Service::slack); };
        case Service::googleChat:
            return [] { return missingTokenError(Service::googleChat); };
        }
        return nullptr;
    }

    // Dereferences the authenticator that the constructor made for this service, so the two
    // switches must agree. The client ids and redirect addresses can be any text, since handle()
    // looks only at the path.
    TokenProvider::Renewal renewal()
    {
        switch (service) {
        case Service::github:
            return TokenProvider::renewal(*m_github, AuthSettings{QStringLiteral("Iv1.client"), {}});
        case Service::slack:
            return TokenProvider::renewal(
                *m_slack, SlackAuthSettings{QStringLiteral("client-id"), QStringLiteral("app:/slack")});
        case Service::googleChat:
            return TokenProvider::renewal(*m_google,
                GoogleChatAuthSettings{QStringLiteral("client-id"), QStringLiteral("app:/google")});
        }
        return {};
    }

    // The inner `request.method` is the HTTP verb and is set just for Slack, which posts. The
    // outer `method` names the API call, such as "auth.test".
    ServiceRequest request() const
    {
        ServiceRequest request;
        switch (service) {
        case Service::github:
            request.request.url = server.url(QStringLiteral("/user"));
            request.request.setHeader("Accept", "application/vnd.github+json");
            request.method = QStringLiteral("GET /user");
            request.cacheKey = QStringLiteral("rest:/user");
            break;
        case Service::slack:
            request.request.method = "POST";
            request.request.url = server.url(QStringLiteral("/api/auth.test"));
            request.request.setHeader("Content-Type", "application/x-www-form-urlencoded");
            request.method = QStringLiteral("auth.test");
            request.cacheKey = QStringLiteral("slack:auth.test:");
            break;
        case Service::googleChat:
            request.request.url = server.url(QStringLiteral("/v1/userinfo"));
            request.request.setHeader("Accept", "application/json");
            request.method = QStringLiteral("userinfo");
            break;
        }
        return request;
    }

    Reply handle(const LoopbackHTTPServer::Request& request)
    {
        if (request.path() == tokenPath(service)) {
            // Each queued answer serves one renewal. With a single refusal queued, the first
            // renewal is refused and the second gets a grant, which the test of failed renewals
            // relies on.
            return tokenAnswers.isEmpty() ? grant(service) : tokenAnswers.takeFirst();
        }
        // The server's list already holds the request being answered, so the count is 1 during the
        // first API request and 2 during the second. Renewals are left out of it, so one that
        // comes between two sends does not shift the count.
        const bool firstSend = requests(false).size() == 1;
        if (refusal == Refusal::none || (refusal == Refusal::firstRequest && !firstSend)) {
            return accepted(service);
        }
        // Runs before the refusal is returned, so a token that the hook puts into the slot is
        // there by the time the transport learns that the old one was refused.
        if (onRefusal) {
            onRefusal();
        }
        return tokenRefused(service);
    }

    QList<LoopbackHTTPServer::Request> requests(bool toTokenEndpoint) const
    {
        QList<LoopbackHTTPServer::Request> found;
        for (const LoopbackHTTPServer::Request& request : server.requests()) {
            // Whatever does not go to the token path counts as an API request, so a call to an
            // unexpected path also shows up in bearers(). The order of arrival is kept.
            if ((request.path() == tokenPath(service)) == toTokenEndpoint) {
                found.append(request);
            }
        }
        return found;
    }

    // The constructor fills the one that belongs to the rig's service, and the other two stay
    // null.
    std::unique_ptr<DeviceFlowAuthenticator> m_github;
    std::unique_ptr<SlackOAuthAuthenticator> m_slack;
    std::unique_ptr<GoogleChatOAuthAuthenticator> m_google;
};

// What happens to the slot while a renewal runs.
enum class Meanwhile {
    nothing,
    // The user signs out: the slot is emptied.
    signOut,
    // The user signs in again, to this account or another: the slot holds the new sign-in's token.
    newSignIn,
    // The user signs out once the renewal has ended.
    signOutAfterwards,
};

// How the callers that stayed end.
enum class Ending { renewedToken, missingToken, signInReplaced, storeError };

// What the user does to the slot while the renewal runs.
void changeSlot(Rig& rig, Meanwhile meanwhile)
{
    // The other two values change nothing here. For signOutAfterwards the test empties the slot
    // itself once the callers have ended.
    if (meanwhile == Meanwhile::signOut) {
        rig.tokens.clear();
    } else if (meanwhile == Meanwhile::newSignIn) {
        // These tokens differ from the stored stale and refresh-1 and from the granted fresh and
        // refresh-2, so a check can tell whose token was sent or kept. The long expiry keeps the
        // new sign-in from needing a renewal of its own.
        rig.tokens.token = AuthToken{QStringLiteral("other"), QStringLiteral("refresh-9"),
            QStringLiteral("Bearer"), std::nullopt, rig.clock.now() + 3600, std::nullopt};
    }
}

bool endedAs(const Outcome& outcome, Ending ending, Service service)
{
    switch (ending) {
    case Ending::renewedToken:
        // The error is checked first, and the response is tested for presence before its status is
        // read, so a caller that failed gives false here.
        return !outcome.error && outcome.response && outcome.response->statusCode == 200;
    case Ending::missingToken:
        return sameError(outcome.error, missingTokenError(service));
    case Ending::signInReplaced:
        return sameError(outcome.error, std::make_exception_ptr(SignInReplacedError()));
    case Ending::storeError:
        // Status and text must match what the token store throws while failSaving is set, because
        // sameError() compares the descriptions word for word.
        return sameError(outcome.error,
            std::make_exception_ptr(
                TokenStoreError::keychainStatus(-25308, QStringLiteral("the keyring is locked"))));
    }
    return false;
}

} // namespace

// The macro has to stand at global scope, which is why the unnamed namespace is closed before it
// and opened again after it. It lets these enums travel through the test data columns.
Q_DECLARE_METATYPE(Service)
Q_DECLARE_METATYPE(Meanwhile)
Q_DECLARE_METATYPE(Ending)

namespace {

// The column must be called "service", since QFETCH looks a column up by the name of the variable
// it declares.
void addServiceRows()
{
    QTest::addColumn<Service>("service");
    QTest::newRow("GitHub") << Service::github;
    QTest::newRow("Slack") << Service::slack;
    QTest::newRow("Google Chat") << Service::googleChat;
}

} // namespace

// Qt Test runs each private slot as a test and takes the rows from the slot with the same name
// plus _data, so the two must be renamed together. A test runs once for each row and builds a new
// Rig each time, so no state passes from one row to the next.
class TokenProviderTests : public QObject {
    Q_OBJECT

private slots:
    void concurrentCallersShareOneRenewal_data() { addServiceRows(); }
    void concurrentCallersShareOneRenewal();
    void failedRenewalReachesEveryCallerAndTheNextCallTriesAgain_data() { addServiceRows(); }
    void failedRenewalReachesEveryCallerAndTheNextCallTriesAgain();
    void callerThatStopsDoesNotStopTheRenewal_data() { addServiceRows(); }
    void callerThatStopsDoesNotStopTheRenewal();
    void rejectedTokenIsRenewedAndSentOnceMore_data();
    void rejectedTokenIsRenewedAndSentOnceMore();
    void expiredTokenWithoutRefreshTokenFailsWithTheServicesError_data() { addServiceRows(); }
    void expiredTokenWithoutRefreshTokenFailsWithTheServicesError();
    void missingTokenFailsWithTheServicesError_data();
    void missingTokenFailsWithTheServicesError();
    void renewalOfASignInThatLeftIsDropped_data();
    void renewalOfASignInThatLeftIsDropped();
};

void TokenProviderTests::concurrentCallersShareOneRenewal()
{
    QFETCH(Service, service);
    Rig rig(service);
    rig.storeToken(true);
    QList<std::shared_ptr<Outcome>> outcomes;
    // All three calls start before the event loop gets to run again, so the second and third ask
    // for a token while the first one's renewal is still open.
    for (int caller = 0; caller < 3; ++caller) {
        outcomes.append(std::make_shared<Outcome>());
        record(rig.send(), outcomes.last());
    }
    QTRY_VERIFY(
        std::all_of(outcomes.cbegin(), outcomes.cend(), [](const auto& outcome) { return outcome->done; }));

    for (const auto& outcome : outcomes) {
        QVERIFY(!outcome->error);
        QCOMPARE(outcome->response->statusCode, 200);
    }
    QCOMPARE(rig.renewals().size(), 1);
    // Three API requests, all with the renewed token: no caller sent the stale one first.
    QCOMPARE(rig.bearers(), QList<QByteArray>(3, "Bearer " + renewedAccessToken));
    // Stored once, before any caller used it.
    QCOMPARE(rig.tokens.saves, 1);
    QCOMPARE(rig.tokens.token->accessToken, QString::fromLatin1(renewedAccessToken));
    // Shows both ways of handling a grant: a new refresh token replaces the old one, and where the
    // grant has none, as with Google Chat, the old one is kept.
    QCOMPARE(rig.tokens.token->refreshToken, service == Service::googleChat ? "refresh-1" : "refresh-2");
    QVERIFY(!rig.provider->isRenewing());
}

void TokenProviderTests::failedRenewalReachesEveryCallerAndTheNextCallTriesAgain()
{
    QFETCH(Service, service);
    Rig rig(service);
    rig.storeToken(true);
    // One refusal is queued, so the later call in this test falls through to the default grant.
    rig.tokenAnswers = {refusedGrant(service)};
    const AuthToken before = *rig.tokens.token;
    QList<std::shared_ptr<Outcome>> outcomes;
    for (int caller = 0; caller < 3; ++caller) {
        outcomes.append(std::make_shared<Outcome>());
        record(rig.send(), outcomes.last());
    }
    QTRY_VERIFY(
        std::all_of(outcomes.cbegin(), outcomes.cend(), [](const auto& outcome) { return outcome->done; }));

    for (const auto& outcome : outcomes) {
        QVERIFY(outcome->error);
        try {
            std::rethrow_exception(outcome->error);
        } catch (const std::exception& error) {
            QVERIFY2(isSignInError(service, error), error.what());
        }
        // Comparing each caller with the first shows that all three got the same failure, and not
        // merely one of the right type.
        QVERIFY(sameError(outcome->error, outcomes.first()->error));
    }
    QCOMPARE(rig.renewals().size(), 1);
    QVERIFY(rig.bearers().isEmpty());
    QCOMPARE(rig.tokens.saves, 0);
    // A refused renewal leaves the slot untouched: the old token is neither removed nor altered.
    QCOMPARE(*rig.tokens.token, before);
    QVERIFY(!rig.provider->isRenewing());

    // Nothing of the failure is kept: the next call asks again.
    auto next = std::make_shared<Outcome>();
    record(rig.send(), next);
    QTRY_VERIFY(next->done);
    QVERIFY(!next->error);
    // The count includes the failed renewal: one refused for the first three callers, one granted
    // for this call. The bearers hold a single entry, because the first three never reached the
    // API.
    QCOMPARE(rig.renewals().size(), 2);
    QCOMPARE(rig.bearers(), QList<QByteArray>{"Bearer " + renewedAccessToken});
    QCOMPARE(rig.tokens.saves, 1);
}

void TokenProviderTests::callerThatStopsDoesNotStopTheRenewal()
{
    QFETCH(Service, service);
    Rig rig(service);
    rig.storeToken(true);
    // The held answer keeps the renewal open for as long as the test needs, so the stop is certain
    // to fall in the middle of it.
    rig.tokenAnswers = {Reply::held()};
    std::stop_source leaving;
    auto gone = std::make_shared<Outcome>();
    auto staying = std::make_shared<Outcome>();
    // The caller that will leave goes first, so the renewal is the one its call set off. That is
    // the harder case, as its stop must not take the renewal away from the other caller.
    record(rig.send(leaving.get_token()), gone);
    record(rig.send(), staying);
    // Waits until the token request has reached the server. Without this the stop could come
    // before there is a renewal to outlive it.
    QTRY_COMPARE(rig.server.heldRequestCount(), qsizetype(1));

    leaving.request_stop();
    // The returned count shows that exactly one token request was waiting, although two callers
    // needed the token.
    QCOMPARE(rig.server.answerHeldRequests([service](const auto&) { return grant(service); }), qsizetype(1));
    QTRY_VERIFY(gone->done && staying->done);

    QVERIFY(sameError(gone->error, std::make_exception_ptr(CancellationError())));
    QVERIFY(!staying->error);
    QCOMPARE(rig.renewals().size(), 1);
    // Only the caller that stayed sent its request.
    QCOMPARE(rig.bearers(), QList<QByteArray>{"Bearer " + renewedAccessToken});
    QCOMPARE(rig.tokens.saves, 1);
    QCOMPARE(rig.tokens.token->accessToken, QString::fromLatin1(renewedAccessToken));
}

void TokenProviderTests::rejectedTokenIsRenewedAndSentOnceMore_data()
{
    QTest::addColumn<Service>("service");
    QTest::addColumn<bool>("refusesEveryToken");
    QTest::addColumn<bool>("replacedMeanwhile");
    QTest::addColumn<int>("renewals");
    QTest::addColumn<QList<QByteArray>>("bearers");
    QTest::addColumn<bool>("endsRefused");

    const QByteArray stale = "Bearer stale";
    const QByteArray renewed = "Bearer " + renewedAccessToken;
    const QByteArray other = "Bearer other";
    // In the "refused once" rows the stale token is refused, one renewal follows and the fresh
    // token is accepted, which gives one renewal and two bearers. GitHub has a row of its own
    // below, because its refusal leads to no renewal.
    for (const auto& [name, service] :
        {std::pair{"Slack", Service::slack}, std::pair{"Google Chat", Service::googleChat}}) {
        QTest::addRow("%s: refused once", name)
            << service << false << false << 1 << QList<QByteArray>{stale, renewed} << false;
        // The second refusal is the answer; there is no third send and no second renewal.
        QTest::addRow("%s: refused twice", name)
            << service << true << false << 1 << QList<QByteArray>{stale, renewed} << true;
        // Another caller renewed while this one was refused: its token is used as it is.
        QTest::addRow("%s: replaced meanwhile", name)
            << service << false << true << 0 << QList<QByteArray>{stale, other} << false;
    }
    // GitHub's 401 has never renewed the token: it is the answer.
    QTest::newRow("GitHub: a 401 is the answer")
        << Service::github << true << false << 0 << QList<QByteArray>{stale} << true;
}

void TokenProviderTests::rejectedTokenIsRenewedAndSentOnceMore()
{
    QFETCH(Service, service);
    QFETCH(bool, refusesEveryToken);
    QFETCH(bool, replacedMeanwhile);
    QFETCH(int, renewals);
    QFETCH(QList<QByteArray>, bearers);
    QFETCH(bool, endsRefused);
    Rig rig(service);
    // The token still has an hour left, so nothing is renewed before the first send and the
    // refusal by the API is the sole cause of a renewal.
    rig.storeToken(false);
    rig.refusal = refusesEveryToken ? Rig::Refusal::everyRequest : Rig::Refusal::firstRequest;
    if (replacedMeanwhile) {
        // Puts another valid token into the slot while the first request is being refused. The
        // second send should then carry "Bearer other" without any request to the token endpoint.
        rig.onRefusal = [&rig] {
            rig.tokens.token = AuthToken{QStringLiteral("other"), QStringLiteral("refresh-9"),
                QStringLiteral("Bearer"), std::nullopt, rig.clock.now() + 3600, std::nullopt};
        };
    }
    auto outcome = std::make_shared<Outcome>();
    record(rig.send(), outcome);
    QTRY_VERIFY(outcome->done);

    // A token that is refused to the end is not an error at this level: the caller gets the
    // service's refusal as an ordinary response.
    QVERIFY(!outcome->error);
    const Reply expected = endsRefused ? tokenRefused(service) : accepted(service);
    QCOMPARE(outcome->response->statusCode, expected.statusCode);
    // For Slack this is the check that counts, since its refusal and its success both have status
    // 200.
    QCOMPARE(outcome->response->body, expected.body);
    QCOMPARE(rig.renewals().size(), renewals);
    QCOMPARE(rig.bearers(), bearers);
    // Each renewal is saved exactly once. In the "replaced meanwhile" rows both numbers are 0,
    // because the hook writes the slot directly.
    QCOMPARE(rig.tokens.saves, renewals);
    // Every send is logged once; the renewal is not a call of the API.
    QCOMPARE(rig.loggedCalls(), bearers.size());
}

void TokenProviderTests::expiredTokenWithoutRefreshTokenFailsWithTheServicesError()
{
    QFETCH(Service, service);
    Rig rig(service);
    rig.storeToken(true, std::nullopt);
    const AuthToken before = *rig.tokens.token;
    auto outcome = std::make_shared<Outcome>();
    record(rig.send(), outcome);
    QTRY_VERIFY(outcome->done);

    QVERIFY(sameError(outcome->error, noRefreshTokenError(service)));
    // The list covers both kinds of request, so this shows that neither the token endpoint nor the
    // API was contacted.
    QVERIFY(rig.server.requests().isEmpty());
    QCOMPARE(*rig.tokens.token, before);
    QCOMPARE(rig.loggedCalls(), 0);
}

void TokenProviderTests::missingTokenFailsWithTheServicesError_data()
{
    QTest::addColumn<Service>("service");
    QTest::addColumn<bool>("emptySlot");
    for (const auto& [name, service] : {std::pair{"GitHub", Service::github},
             std::pair{"Slack", Service::slack}, std::pair{"Google Chat", Service::googleChat}}) {
        QTest::addRow("%s: empty slot", name) << service << true;
        // A bearer without a token would only be refused.
        QTest::addRow("%s: empty access token", name) << service << false;
    }
}

void TokenProviderTests::missingTokenFailsWithTheServicesError()
{
    QFETCH(Service, service);
    QFETCH(bool, emptySlot);
    Rig rig(service);
    if (!emptySlot) {
        rig.storeToken(false);
        // The expiry and the refresh token stay in place, so the empty access token alone has to
        // cause the error, and no renewal is tried to replace it.
        rig.tokens.token->accessToken.clear();
    }
    auto outcome = std::make_shared<Outcome>();
    record(rig.send(), outcome);
    QTRY_VERIFY(outcome->done);

    QVERIFY(sameError(outcome->error, missingTokenError(service)));
    QVERIFY(rig.server.requests().isEmpty());
    QCOMPARE(rig.loggedCalls(), 0);
}

void TokenProviderTests::renewalOfASignInThatLeftIsDropped_data()
{
    QTest::addColumn<Service>("service");
    QTest::addColumn<Meanwhile>("meanwhile");
    QTest::addColumn<bool>("grantRefused");
    QTest::addColumn<bool>("saveFails");
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<std::optional<QString>>("stored");

    // Stands for an empty slot in the "stored" column, which gives the access token expected in
    // the slot after the callers have ended.
    const std::optional<QString> none;
    for (const auto& [name, service] : {std::pair{"GitHub", Service::github},
             std::pair{"Slack", Service::slack}, std::pair{"Google Chat", Service::googleChat}}) {
        QTest::addRow("%s: signed out during the renewal", name)
            << service << Meanwhile::signOut << false << false << Ending::missingToken << none;
        QTest::addRow("%s: signed in anew during the renewal", name)
            << service << Meanwhile::newSignIn << false << false << Ending::signInReplaced
            << std::optional(QStringLiteral("other"));
        QTest::addRow("%s: signed out after the renewal ended", name)
            << service << Meanwhile::signOutAfterwards << false << false << Ending::renewedToken << none;
    }
    // A refusal speaks of the sign-in that left, whose slot is empty now.
    QTest::newRow("Slack: renewal refused after a sign-out")
        << Service::slack << Meanwhile::signOut << true << false << Ending::missingToken << none;
    // The sign-in is still the one stored: its renewal fails as it always has.
    QTest::newRow("Slack: the renewed token cannot be saved")
        << Service::slack << Meanwhile::nothing << false << true << Ending::storeError
        << std::optional(QStringLiteral("stale"));
}

// A renewal is under way, awaited by two callers and by a third that stops, when the slot changes
// `meanwhile`. The renewal's answer is stored only while the sign-in it renewed is still the one
// stored; otherwise nothing of it is used, and the callers that stayed end with a failure that
// says so. The caller that stopped hears of its stop whatever happened.
void TokenProviderTests::renewalOfASignInThatLeftIsDropped()
{
    QFETCH(Service, service);
    QFETCH(Meanwhile, meanwhile);
    QFETCH(bool, grantRefused);
    QFETCH(bool, saveFails);
    QFETCH(Ending, ending);
    QFETCH(std::optional<QString>, stored);
    Rig rig(service);
    rig.storeToken(true);
    rig.tokens.failSaving = saveFails;
    rig.tokenAnswers = {Reply::held()};
    std::stop_source leaving;
    auto gone = std::make_shared<Outcome>();
    // As the first caller, the one that stops is also the one whose call sets off the renewal that
    // the other two wait for.
    record(rig.send(leaving.get_token()), gone);
    QList<std::shared_ptr<Outcome>> staying{std::make_shared<Outcome>(), std::make_shared<Outcome>()};
    for (const auto& outcome : staying) {
        record(rig.send(), outcome);
    }
    QTRY_COMPARE(rig.server.heldRequestCount(), qsizetype(1));

    // The slot changes while the token request is held and before it is answered, so the grant or
    // refusal comes back to a slot that may no longer hold the sign-in it was asked for.
    changeSlot(rig, meanwhile);
    leaving.request_stop();
    QCOMPARE(rig.server.answerHeldRequests([service, grantRefused](const auto&) {
        return grantRefused ? refusedGrant(service) : grant(service);
    }),
        qsizetype(1));
    QTRY_VERIFY(gone->done && staying.first()->done && staying.last()->done);
    // Comes after the callers have ended, so they still succeed with the renewed token. The
    // sign-out then shows in the stored token and in the next call.
    if (meanwhile == Meanwhile::signOutAfterwards) {
        rig.tokens.clear();
    }

    QVERIFY(sameError(gone->error, std::make_exception_ptr(CancellationError())));
    for (const auto& outcome : staying) {
        QVERIFY(endedAs(*outcome, ending, service));
    }
    QCOMPARE(rig.renewals().size(), 1);
    // Nothing was sent with a token of a sign-in that left, nor with the new sign-in's on its behalf.
    QCOMPARE(rig.bearers(),
        ending == Ending::renewedToken ? QList<QByteArray>(2, "Bearer " + renewedAccessToken)
                                       : QList<QByteArray>());
    // Compares the access token, or its absence, with the row's expectation: nothing after a
    // sign-out, "other" after a new sign-in, and "stale" when the save failed.
    QCOMPARE(rig.tokens.token ? std::optional(rig.tokens.token->accessToken) : std::nullopt, stored);
    QVERIFY(!rig.provider->isRenewing());

    // The next caller finds the slot as the user left it.
    auto next = std::make_shared<Outcome>();
    // Started after the counts above were checked, since this call may send requests of its own.
    // Where a token is left in the slot, the check is just that the call comes to an end.
    record(rig.send(), next);
    QTRY_VERIFY(next->done);
    if (!stored) {
        QVERIFY(sameError(next->error, missingTokenError(service)));
    }
}

// Provides a main function with an event loop but no GUI, which is enough for the network and the
// tasks. The moc output is included below because the Q_OBJECT class is defined in a source file
// and not in a header.
QTEST_GUILESS_MAIN(TokenProviderTests)
#include "tst_token_provider.moc"
