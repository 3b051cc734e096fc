/*
 * Tests the GitHub Device Flow: asking for a device code, polling for the token, waiting through
 * repeated polls, and refreshing. Most tests queue answers on a ScriptedDataLoader first, then run
 * one authenticator coroutine to its end and check its result or failure along with the requests
 * the loader recorded. Time comes from a ManualClock, which also records the waits between polls.
 * The two tests at the end replace the scripted loader with a NetworkDataLoader that talks to a
 * loopback server.
 */
#include "Auth/DeviceFlowAuthenticator.h"
#include "Foundation/CancellationError.h"
#include "Foundation/NetworkDataLoader.h"

#include "Support/AwaitTask.h"
#include "Support/LoopbackHTTPServer.h"
#include "Support/ManualClock.h"
#include "Support/ScriptedDataLoader.h"

#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;
using Kind = DeviceFlowError::Kind;

// The macro specialises a template in the global namespace, so it must stay outside the anonymous
// namespace and ahead of the first `addColumn<Kind>`.
Q_DECLARE_METATYPE(DeviceFlowError::Kind)

namespace {

const QUrl deviceCodeURL(QStringLiteral("https://github.com/login/device/code"));
const QUrl accessTokenURL(QStringLiteral("https://github.com/login/oauth/access_token"));

AuthSettings settings(const QString& clientID = QStringLiteral("Iv1.client"))
{
    return {clientID, QStringLiteral("tarnwhistle")};
}

// Carries the same codes, lifetime and interval as Fixture::authorization. The line break inside
// the raw string falls between two members, where JSON allows white space.
const QByteArray deviceCodeAnswer = R"({"device_code":"dc-123","user_code":"WDJB-MJHT",
    "verification_uri":"https://github.com/login/device","expires_in":900,"interval":5})";

// The loader and the clock must be declared before the authenticator, because members are
// initialised in declaration order and its initialiser uses both. Tests queue answers and read
// requests on these same two objects after the authenticator has been built.
struct Fixture {
    ScriptedDataLoader loader;
    ManualClock clock;
    DeviceFlowAuthenticator authenticator{loader, clock};

    // The expiry is taken from the clock at the time of the call, so the code has its full 900 s
    // left whenever a test asks for it.
    DeviceAuthorization authorization(double interval = 5) const
    {
        return {QStringLiteral("dc-123"), QStringLiteral("WDJB-MJHT"),
            QUrl(QStringLiteral("https://github.com/login/device")), clock.now() + 900, interval};
    }
};

// The access token ran out 10 s ago and the refresh token has an hour left, far more than the 60 s
// margin, so a refresh goes ahead. The `+/=` in the refresh token are characters that form
// encoding has to escape.
AuthToken renewableToken(Timestamp now)
{
    return {QStringLiteral("ghu_old"), QStringLiteral("ghr_old+/="), QStringLiteral("bearer"), std::nullopt,
        now - 10, now + 3600};
}

// Runs the task to its end and returns the DeviceFlowError it threw, or nullopt if it succeeded. A
// task can only be moved, hence the std::move.
template <class T> std::optional<DeviceFlowError> flowFailure(QCoro::Task<T> task)
{
    return awaitFailure<DeviceFlowError>(std::move(task));
}

} // namespace

// Qt Test runs a slot once for each row of the `_data` slot with the same name, and calls
// init-free slots as they are declared. The tests build their own loader and clock, so no state
// passes from one to the next.
class DeviceFlowTests : public QObject {
    Q_OBJECT

private slots:
    void requestSendsOnlyTheClientID();
    void requestReturnsTheAuthorization();
    void blankClientIDSendsNothing_data();
    void blankClientIDSendsNothing();
    void clientIDIsSentAsStored();
    void requestMapsErrorAnswers_data();
    void requestMapsErrorAnswers();
    void requestPrefersTheErrorAnswerToATokenAnswer();
    void requestRejectsUnusableAnswers_data();
    void requestRejectsUnusableAnswers();
    void requestPassesJSONFailuresOn();
    void httpFailuresCarryTheBody();
    void answerThatIsNotHTTPIsInvalid();
    void transportFailuresPassUnchanged();

    void pollSendsTheDeviceCodeGrant();
    void pollOfAnExpiredCodeSendsNothing();
    void pollPendingIntervals_data();
    void pollPendingIntervals();
    void pollRejectsAnUnusableSlowDownInterval_data();
    void pollRejectsAnUnusableSlowDownInterval();
    void pollReturnsTheToken();
    void pollPrefersATokenToAnError();
    void pollMapsErrorCodes_data();
    void pollMapsErrorCodes();
    void pollOfAnEmptyTokenAndEmptyErrorIsInvalid();
    void pollOfABodyWithoutErrorPassesTheJSONFailure();

    void refreshWithoutUsableRefreshTokenSendsNothing_data();
    void refreshWithoutUsableRefreshTokenSendsNothing();
    void refreshSendsTheRefreshGrant();
    void refreshReturnsOnlyTheNewAnswer();
    void refreshPrefersTheErrorAnswer();

    void waitForTokenPollsThroughTheClock();
    void waitForTokenIsCancelled_data();
    void waitForTokenIsCancelled();
    void requestsStoppedAfterTheirAnswerAreCancelled();
    void waitForTokenPassesFailuresOn();

    void authorizationJSONForm();
    void descriptions_data();
    void descriptions();

    void wholeFlowOverARealServer();
    void signInStoppedWhileAPollIsUnansweredIsCancelled();
};

void DeviceFlowTests::requestSendsOnlyTheClientID()
{
    Fixture f;
    f.loader.answerJSON(200, deviceCodeAnswer);
    awaitTask(f.authenticator.requestDeviceAuthorization(settings()));

    // A failed QCOMPARE returns from the test, so `first()` below is not reached with an empty
    // list.
    QCOMPARE(f.loader.requests().size(), 1);
    const HTTPRequest& request = f.loader.requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.url, deviceCodeURL);
    QCOMPARE(request.timeoutSeconds, 60.0);
    QCOMPARE(request.headers,
        (HTTPHeaderFields{
            {"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}}));
    // The whole body is compared, so an additional form field, such as a scope, would fail here.
    QCOMPARE(request.body, std::optional<QByteArray>("client_id=Iv1.client"));
}

void DeviceFlowTests::requestReturnsTheAuthorization()
{
    Fixture f;
    f.loader.answerJSON(200, deviceCodeAnswer);
    const DeviceAuthorization authorization
        = awaitTask(f.authenticator.requestDeviceAuthorization(settings()));
    QCOMPARE(authorization.deviceCode, QStringLiteral("dc-123"));
    QCOMPARE(authorization.userCode, QStringLiteral("WDJB-MJHT"));
    QCOMPARE(authorization.verificationURI, QUrl(QStringLiteral("https://github.com/login/device")));
    // The answer's `expires_in` of 900 is counted from the clock. The manual clock stands still
    // during the request, so the sum is exact.
    QCOMPARE(authorization.expiresAt, f.clock.now() + 900);
    QCOMPARE(authorization.interval, 5.0);
    // Unlike an AuthToken, a device code has no early margin: it holds at 899.9 s and is expired
    // at exactly 900 s.
    QVERIFY(!authorization.isExpired(f.clock.now() + 899.9));
    QVERIFY(authorization.isExpired(f.clock.now() + 900));
}

// Crosses three operations with two blank IDs, giving six rows. White space alone, line breaks and
// tabs included, counts as blank.
void DeviceFlowTests::blankClientIDSendsNothing_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("clientID");
    for (const char* operation : {"request", "poll", "refresh"}) {
        QTest::addRow("%s, empty", operation) << QString::fromLatin1(operation) << QString();
        QTest::addRow("%s, spaces and line break", operation)
            << QString::fromLatin1(operation) << QStringLiteral("  \n\t ");
    }
}

void DeviceFlowTests::blankClientIDSendsNothing()
{
    QFETCH(QString, operation);
    QFETCH(QString, clientID);
    // No answer is queued, because no request may go out. The authorization and the token passed
    // below are usable, which leaves the client ID as the one reason to fail.
    Fixture f;
    std::optional<DeviceFlowError> failure;
    if (operation == QStringLiteral("request")) {
        failure = flowFailure(f.authenticator.requestDeviceAuthorization(settings(clientID)));
    } else if (operation == QStringLiteral("poll")) {
        failure = flowFailure(f.authenticator.pollToken(f.authorization(), settings(clientID), std::nullopt));
    } else {
        failure
            = flowFailure(f.authenticator.refreshToken(renewableToken(f.clock.now()), settings(clientID)));
    }
    QVERIFY(failure);
    QCOMPARE(failure->kind(), Kind::missingClientID);
    QVERIFY(f.loader.requests().isEmpty());
}

void DeviceFlowTests::clientIDIsSentAsStored()
{
    Fixture f;
    f.loader.answerJSON(200, deviceCodeAnswer);
    awaitTask(f.authenticator.requestDeviceAuthorization(settings(QStringLiteral(" Iv1.c+d "))));
    // The blank check does not trim what is sent: the outer spaces arrive as `%20`. The plus must
    // become `%2B`, since a bare plus in a form body reads as a space.
    QCOMPARE(f.loader.requests().first().body, std::optional<QByteArray>("client_id=%20Iv1.c%2Bd%20"));
}

// The codes for pending and slow down have a meaning in a poll only, so here a pending answer
// becomes an unexpected error that quotes its code. If the answer brings a description, that text
// takes the place of the code, and the closing full stop is added.
void DeviceFlowTests::requestMapsErrorAnswers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("description");
    QTest::newRow("device flow disabled") << QByteArray(R"({"error":"device_flow_disabled"})")
                                          << "Device Flow is not enabled for this GitHub App.";
    QTest::newRow("pending is unexpected here") << QByteArray(R"({"error":"authorization_pending"})")
                                                << "GitHub Device Flow error: authorization_pending.";
    QTest::newRow("unknown with description")
        << QByteArray(R"({"error":"odd","error_description":"Something odd happened"})")
        << "GitHub Device Flow error: Something odd happened.";
}

void DeviceFlowTests::requestMapsErrorAnswers()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, description);
    Fixture f;
    f.loader.answerJSON(200, answer);
    const auto failure = flowFailure(f.authenticator.requestDeviceAuthorization(settings()));
    QVERIFY(failure);
    QCOMPARE(failure->errorDescription(), description);
}

// The error wins here although a token stands beside it. Polling decides the other way round, see
// pollPrefersATokenToAnError.
void DeviceFlowTests::requestPrefersTheErrorAnswerToATokenAnswer()
{
    Fixture f;
    f.loader.answerJSON(
        200, R"({"access_token":"ghu_x","token_type":"bearer","error":"incorrect_client_credentials"})");
    const auto failure = flowFailure(f.authenticator.requestDeviceAuthorization(settings()));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), Kind::incorrectClientCredentials);
}

void DeviceFlowTests::requestRejectsUnusableAnswers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("verification URI no URL") << QByteArray(
        R"({"device_code":"d","user_code":"u","verification_uri":"http://[::1","expires_in":900,"interval":5})");
    QTest::newRow("verification URI empty") << QByteArray(
        R"({"device_code":"d","user_code":"u","verification_uri":"","expires_in":900,"interval":5})");
    QTest::newRow("negative interval") << QByteArray(
        R"({"device_code":"d","user_code":"u","verification_uri":"https://github.com/login/device","expires_in":900,"interval":-5})");
    QTest::newRow("negative lifetime") << QByteArray(
        R"({"device_code":"d","user_code":"u","verification_uri":"https://github.com/login/device","expires_in":-1,"interval":5})");
}

void DeviceFlowTests::requestRejectsUnusableAnswers()
{
    QFETCH(QByteArray, answer);
    Fixture f;
    f.loader.answerJSON(200, answer);
    // The failure must be a DeviceFlowError with a readable text, in contrast to the DecodingError
    // of requestPassesJSONFailuresOn.
    const auto failure = flowFailure(f.authenticator.requestDeviceAuthorization(settings()));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), Kind::invalidResponse);
    QCOMPARE(failure->errorDescription(), QStringLiteral("GitHub returned an invalid Device Flow response."));
}

void DeviceFlowTests::requestPassesJSONFailuresOn()
{
    Fixture f;
    // An empty error makes no error answer, so the body is read as a device code and fails there.
    f.loader.answerJSON(200, R"({"access_token":"","error":""})");
    // This answer lacks `expires_in`. In the next one, 1e999 is beyond the range of a double, so
    // the lifetime cannot be read as a finite number.
    f.loader.answerJSON(
        200, R"({"device_code":"d","user_code":"u","verification_uri":"https://x","interval":5})");
    f.loader.answerJSON(200,
        R"({"device_code":"d","user_code":"u","verification_uri":"https://x","expires_in":1e999,"interval":5})");
    // Each round takes the next queued answer, so the three bodies are tried in the order above.
    for (int i = 0; i < 3; ++i) {
        QVERIFY(awaitFailure<DecodingError>(f.authenticator.requestDeviceAuthorization(settings())));
    }
}

void DeviceFlowTests::httpFailuresCarryTheBody()
{
    Fixture f;
    f.loader.answer(422, "Unprocessable: client_id is wrong");
    // The bytes 0xFF and 0xFE cannot occur in UTF-8, so this body is no readable text and the
    // message below falls back to the wording for status 503. The space after `\xfe` also ends the
    // escape, which would otherwise swallow the `b` as a further hex digit.
    f.loader.answer(503, QByteArray("\xff\xfe broken", 9));
    auto failure = flowFailure(f.authenticator.requestDeviceAuthorization(settings()));
    QVERIFY(failure);
    // The status and the text of the body are both part of the error's value, not just of its
    // message.
    QCOMPARE(*failure, DeviceFlowError::httpStatus(422, QStringLiteral("Unprocessable: client_id is wrong")));
    QCOMPARE(failure->errorDescription(),
        QStringLiteral("GitHub returned HTTP 422: Unprocessable: client_id is wrong"));
    // The second queued answer goes to a poll, which shows that token requests treat HTTP failures
    // like the device code request does.
    failure = flowFailure(f.authenticator.pollToken(f.authorization(), settings(), std::nullopt));
    QVERIFY(failure);
    QCOMPARE(failure->errorDescription(), QStringLiteral("GitHub returned HTTP 503: service unavailable"));
}

void DeviceFlowTests::answerThatIsNotHTTPIsInvalid()
{
    Fixture f;
    HTTPResponse response;
    response.isHTTP = false;
    // The body alone would make a good authorization, so the failure can come only from the
    // `isHTTP` flag.
    response.body = deviceCodeAnswer;
    f.loader.answerResponse(response);
    const auto failure = flowFailure(f.authenticator.requestDeviceAuthorization(settings()));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), Kind::invalidResponse);
}

// Network failures keep their own type and kind and are not wrapped in a DeviceFlowError, so a
// caller can tell a timeout from a refusal by GitHub. One is tried through a poll, the other
// through a refresh.
void DeviceFlowTests::transportFailuresPassUnchanged()
{
    Fixture f;
    f.loader.fail(HTTPTransportError(HTTPTransportError::Kind::timedOut));
    f.loader.fail(HTTPTransportError(HTTPTransportError::Kind::dnsLookupFailed));
    const auto first
        = awaitFailure<HTTPTransportError>(f.authenticator.pollToken(f.authorization(), settings(), 5.0));
    QVERIFY(first);
    QCOMPARE(first->kind(), HTTPTransportError::Kind::timedOut);
    const auto second = awaitFailure<HTTPTransportError>(
        f.authenticator.refreshToken(renewableToken(f.clock.now()), settings()));
    QVERIFY(second);
    QCOMPARE(second->kind(), HTTPTransportError::Kind::dnsLookupFailed);
}

void DeviceFlowTests::pollSendsTheDeviceCodeGrant()
{
    Fixture f;
    // A poll needs some answer to complete; pending is enough, since only the request is examined.
    f.loader.answerJSON(200, R"({"error":"authorization_pending"})");
    awaitTask(f.authenticator.pollToken(f.authorization(), settings(), std::nullopt));
    const HTTPRequest& request = f.loader.requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.url, accessTokenURL);
    QCOMPARE(request.headers,
        (HTTPHeaderFields{
            {"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}}));
    // The fields stand in a fixed order, and the colons of the grant type are sent as `%3A`. The
    // comparison is by bytes, so a different order or escaping fails even if a server would accept
    // it.
    QCOMPARE(request.body,
        std::optional<QByteArray>("client_id=Iv1.client&device_code=dc-123&grant_type=urn%3Aietf%3Aparams%"
                                  "3Aoauth%3Agrant-type%3Adevice_code"));
}

void DeviceFlowTests::pollOfAnExpiredCodeSendsNothing()
{
    Fixture f;
    DeviceAuthorization authorization = f.authorization();
    // An expiry equal to the current time already counts as expired. The check comes before the
    // request, so no answer is needed.
    authorization.expiresAt = f.clock.now();
    const auto failure = flowFailure(f.authenticator.pollToken(authorization, settings(), 5.0));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), Kind::expiredToken);
    QVERIFY(f.loader.requests().isEmpty());
}

// A pending answer keeps the current interval, and 5 s applies where there is none, which is also
// the interval of the authorization used. A slow down adds 5 s, so 5 becomes 10, unless the answer
// names an interval. That one replaces the current value even if it is shorter: 30 becomes 15, and
// 0 is accepted.
void DeviceFlowTests::pollPendingIntervals_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<std::optional<double>>("currentInterval");
    QTest::addColumn<double>("next");
    const QByteArray pending = R"({"error":"authorization_pending"})";
    const QByteArray slowDown = R"({"error":"slow_down"})";
    const QByteArray slowDownTo15 = R"({"error":"slow_down","interval":15})";
    QTest::newRow("pending, no current interval") << pending << std::optional<double>() << 5.0;
    QTest::newRow("pending, current 7") << pending << std::optional<double>(7) << 7.0;
    QTest::newRow("slow down, current 5") << slowDown << std::optional<double>(5) << 10.0;
    QTest::newRow("slow down, no current interval") << slowDown << std::optional<double>() << 10.0;
    QTest::newRow("slow down to 15, current 5") << slowDownTo15 << std::optional<double>(5) << 15.0;
    QTest::newRow("slow down to 15, current 30") << slowDownTo15 << std::optional<double>(30) << 15.0;
    QTest::newRow("slow down to 0") << QByteArray(R"({"error":"slow_down","interval":0})")
                                    << std::optional<double>(5) << 0.0;
}

void DeviceFlowTests::pollPendingIntervals()
{
    QFETCH(QByteArray, answer);
    QFETCH(std::optional<double>, currentInterval);
    QFETCH(double, next);
    Fixture f;
    f.loader.answerJSON(200, answer);
    const DeviceFlowPollResult result
        = awaitTask(f.authenticator.pollToken(f.authorization(5), settings(), currentInterval));
    // Pending is a regular result and not a failure; it carries the interval to wait before the
    // next poll.
    QCOMPARE(result, DeviceFlowPollResult(DeviceFlowPending{next}));
}

// A negative interval makes the answer invalid. -1e300 is still a finite double, so it gets
// through the JSON reader and has to be caught by the check of the value.
void DeviceFlowTests::pollRejectsAnUnusableSlowDownInterval_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("negative") << QByteArray(R"({"error":"slow_down","interval":-3})");
    QTest::newRow("huge negative") << QByteArray(R"({"error":"slow_down","interval":-1e300})");
}

void DeviceFlowTests::pollRejectsAnUnusableSlowDownInterval()
{
    QFETCH(QByteArray, answer);
    Fixture f;
    f.loader.answerJSON(200, answer);
    const auto failure = flowFailure(f.authenticator.pollToken(f.authorization(), settings(), 5.0));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), Kind::invalidResponse);
}

void DeviceFlowTests::pollReturnsTheToken()
{
    Fixture f;
    f.loader.answerJSON(200, R"({"access_token":"ghu_new","token_type":"bearer","expires_in":28800,
        "refresh_token":"ghr_new","refresh_token_expires_in":15897600,"scope":""})");
    const DeviceFlowPollResult result
        = awaitTask(f.authenticator.pollToken(f.authorization(), settings(), 5.0));
    // Both lifetimes are counted from the clock: 28800 s for the access token and 15897600 s for
    // the refresh token. The empty scope must come back as a set, empty string.
    const AuthToken expected{QStringLiteral("ghu_new"), QStringLiteral("ghr_new"), QStringLiteral("bearer"),
        QString(""), f.clock.now() + 28800, f.clock.now() + 15897600};
    QCOMPARE(result, DeviceFlowPollResult(expected));
}

// A token that has been granted must not be lost because an error stands beside it, so a poll
// looks for the token first. The device code request and the refresh look for the error first.
void DeviceFlowTests::pollPrefersATokenToAnError()
{
    Fixture f;
    f.loader.answerJSON(
        200, R"({"access_token":"ghu_new","token_type":"bearer","error":"authorization_pending"})");
    const DeviceFlowPollResult result
        = awaitTask(f.authenticator.pollToken(f.authorization(), settings(), 5.0));
    // Checked before the next line because std::get throws if the variant holds the other
    // alternative.
    QVERIFY(std::holds_alternative<AuthToken>(result));
    QCOMPARE(std::get<AuthToken>(result).accessToken, QStringLiteral("ghu_new"));
}

// Pending and slow down are missing from these rows because they make a result, not a failure. A
// code that is not known maps to `unexpected`, so new codes from GitHub still end the sign-in with
// an error.
void DeviceFlowTests::pollMapsErrorCodes_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<Kind>("kind");
    QTest::newRow("expired") << "expired_token" << Kind::expiredToken;
    QTest::newRow("denied") << "access_denied" << Kind::accessDenied;
    QTest::newRow("client credentials") << "incorrect_client_credentials" << Kind::incorrectClientCredentials;
    QTest::newRow("bad refresh token") << "bad_refresh_token" << Kind::badRefreshToken;
    QTest::newRow("disabled") << "device_flow_disabled" << Kind::deviceFlowDisabled;
    QTest::newRow("grant type") << "unsupported_grant_type" << Kind::unsupportedGrantType;
    QTest::newRow("device code") << "incorrect_device_code" << Kind::incorrectDeviceCode;
    QTest::newRow("unknown") << "brand_new_code" << Kind::unexpected;
}

void DeviceFlowTests::pollMapsErrorCodes()
{
    QFETCH(QString, code);
    QFETCH(Kind, kind);
    Fixture f;
    f.loader.answerJSON(200, QStringLiteral(R"({"error":"%1"})").arg(code).toUtf8());
    const auto failure = flowFailure(f.authenticator.pollToken(f.authorization(), settings(), 5.0));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), kind);
    // Only an unexpected error has to quote the code it came from. The fixed texts of the other
    // kinds are checked in descriptions().
    if (kind == Kind::unexpected) {
        QCOMPARE(failure->errorDescription(),
            QStringLiteral("GitHub Device Flow error: ") + code + QStringLiteral("."));
    }
}

// Empty strings count as neither a token nor an error. The body itself can be decoded, so the
// failure is an invalid response and not a DecodingError.
void DeviceFlowTests::pollOfAnEmptyTokenAndEmptyErrorIsInvalid()
{
    Fixture f;
    f.loader.answerJSON(200, R"({"access_token":"","token_type":"bearer","error":""})");
    const auto failure = flowFailure(f.authenticator.pollToken(f.authorization(), settings(), 5.0));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), Kind::invalidResponse);
}

// With no usable token and no error member, the reader's own failure reaches the caller. A body
// that is not JSON at all ends the same way.
void DeviceFlowTests::pollOfABodyWithoutErrorPassesTheJSONFailure()
{
    Fixture f;
    f.loader.answerJSON(200, R"({"access_token":""})");
    f.loader.answerJSON(200, "not json");
    QVERIFY(awaitFailure<DecodingError>(f.authenticator.pollToken(f.authorization(), settings(), 5.0)));
    QVERIFY(awaitFailure<DecodingError>(f.authenticator.pollToken(f.authorization(), settings(), 5.0)));
}

// The refresh token has the same early margin as the access token: with 60 s left it is no longer
// used, with 61 s it is. A missing lifetime means that it does not expire, while an empty refresh
// token counts as none.
void DeviceFlowTests::refreshWithoutUsableRefreshTokenSendsNothing_data()
{
    QTest::addColumn<std::optional<QString>>("refreshToken");
    QTest::addColumn<std::optional<double>>("refreshExpiresIn");
    QTest::addColumn<bool>("sends");
    QTest::newRow("no refresh token") << std::optional<QString>() << std::optional<double>() << false;
    QTest::newRow("empty refresh token")
        << std::optional<QString>(QString()) << std::optional<double>() << false;
    QTest::newRow("refresh token expires in 30 s")
        << std::optional<QString>("ghr") << std::optional<double>(30) << false;
    QTest::newRow("refresh token expires in 60 s")
        << std::optional<QString>("ghr") << std::optional<double>(60) << false;
    QTest::newRow("refresh token expired")
        << std::optional<QString>("ghr") << std::optional<double>(-5) << false;
    QTest::newRow("refresh token expires in 61 s")
        << std::optional<QString>("ghr") << std::optional<double>(61) << true;
    QTest::newRow("refresh token without lifetime")
        << std::optional<QString>("ghr") << std::optional<double>() << true;
}

void DeviceFlowTests::refreshWithoutUsableRefreshTokenSendsNothing()
{
    QFETCH(std::optional<QString>, refreshToken);
    QFETCH(std::optional<double>, refreshExpiresIn);
    QFETCH(bool, sends);
    Fixture f;
    // Queued for the refusing rows too, so that a request sent by mistake is answered and then
    // shows in the count below.
    f.loader.answerJSON(200, R"({"access_token":"ghu_new","token_type":"bearer"})");
    // The access token has no expiry here. The rows that send prove that a refresh does not ask
    // whether the access token has run out.
    AuthToken token{QStringLiteral("ghu_old"), refreshToken, QStringLiteral("bearer"), std::nullopt,
        std::nullopt, std::nullopt};
    if (refreshExpiresIn) {
        token.refreshTokenExpiresAt = f.clock.now() + *refreshExpiresIn;
    }
    const auto failure = flowFailure(f.authenticator.refreshToken(token, settings()));
    // The two checks belong together: a row either sends one request and succeeds, or sends
    // nothing and fails.
    QCOMPARE(f.loader.requests().size(), sends ? 1 : 0);
    QCOMPARE(bool(failure), !sends);
    if (failure) {
        QCOMPARE(failure->kind(), Kind::badRefreshToken);
    }
}

void DeviceFlowTests::refreshSendsTheRefreshGrant()
{
    Fixture f;
    f.loader.answerJSON(200, R"({"access_token":"ghu_new","token_type":"bearer"})");
    awaitTask(f.authenticator.refreshToken(renewableToken(f.clock.now()), settings()));
    const HTTPRequest& request = f.loader.requests().first();
    QCOMPARE(request.url, accessTokenURL);
    QCOMPARE(request.headers,
        (HTTPHeaderFields{
            {"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}}));
    // The refresh token `ghr_old+/=` must arrive escaped as `%2B%2F%3D`; a bare plus would reach
    // the server as a space.
    QCOMPARE(request.body,
        std::optional<QByteArray>(
            "client_id=Iv1.client&grant_type=refresh_token&refresh_token=ghr_old%2B%2F%3D"));
}

void DeviceFlowTests::refreshReturnsOnlyTheNewAnswer()
{
    Fixture f;
    f.loader.answerJSON(200, R"({"access_token":"ghu_new","token_type":"bearer","expires_in":28800})");
    const AuthToken token
        = awaitTask(f.authenticator.refreshToken(renewableToken(f.clock.now()), settings()));
    // The old refresh token and its expiry are not carried over when the answer leaves them out. A
    // caller that stores this result therefore has no refresh token afterwards.
    QCOMPARE(token,
        (AuthToken{QStringLiteral("ghu_new"), std::nullopt, QStringLiteral("bearer"), std::nullopt,
            f.clock.now() + 28800, std::nullopt}));
}

// The three answers are used up in order by the three refreshes below. The second holds a token
// and an error, and the error wins. The third has no error but lacks `token_type`, so reading it
// fails in the decoder.
void DeviceFlowTests::refreshPrefersTheErrorAnswer()
{
    Fixture f;
    f.loader.answerJSON(200,
        R"({"error":"bad_refresh_token","error_description":"The refresh token passed is incorrect or expired."})");
    f.loader.answerJSON(
        200, R"({"access_token":"ghu_new","token_type":"bearer","error":"unsupported_grant_type"})");
    f.loader.answerJSON(200, R"({"access_token":"ghu_new"})");
    auto failure = flowFailure(f.authenticator.refreshToken(renewableToken(f.clock.now()), settings()));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), Kind::badRefreshToken);
    failure = flowFailure(f.authenticator.refreshToken(renewableToken(f.clock.now()), settings()));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), Kind::unsupportedGrantType);
    QVERIFY(
        awaitFailure<DecodingError>(f.authenticator.refreshToken(renewableToken(f.clock.now()), settings())));
}

// Follows the interval through a whole wait. It starts at 5 and the first sleep comes before the
// first poll. Pending keeps 5, the plain slow down raises it to 10, and the last one sets 20,
// after which the token arrives. That makes the sleeps 5, 5, 10, 20.
void DeviceFlowTests::waitForTokenPollsThroughTheClock()
{
    Fixture f;
    f.loader.answerJSON(200, R"({"error":"authorization_pending"})");
    f.loader.answerJSON(200, R"({"error":"slow_down"})");
    f.loader.answerJSON(200, R"({"error":"slow_down","interval":20})");
    f.loader.answerJSON(200, R"({"access_token":"ghu_new","token_type":"bearer"})");
    QList<double> pending;
    // The callback runs once for each pending answer with the interval that the next sleep will
    // use, so its list equals the sleeps without the first one.
    const AuthToken token = awaitTask(f.authenticator.waitForToken(f.authorization(5), settings(), {},
        [&pending](const DeviceFlowPending& p) { pending.append(p.nextPollInterval); }));
    QCOMPARE(token.accessToken, QStringLiteral("ghu_new"));
    QCOMPARE(f.clock.sleeps(), (QList<double>{5, 5, 10, 20}));
    QCOMPARE(pending, (QList<double>{5, 10, 20}));
    QCOMPARE(f.loader.requests().size(), 4);
}

// The `requests` column says how many polls have gone out when the stop takes effect. A stop
// before or during the first wait leaves it at 0, since polling starts after that wait.
void DeviceFlowTests::waitForTokenIsCancelled_data()
{
    QTest::addColumn<QString>("moment");
    QTest::addColumn<int>("requests");
    QTest::newRow("stopped before it starts") << "before" << 0;
    QTest::newRow("stopped during the first wait") << "first wait" << 0;
    QTest::newRow("stopped during the wait after a pending answer") << "second wait" << 1;
    QTest::newRow("stopped while a poll is out, answered pending") << "poll answered" << 1;
    QTest::newRow("stopped while a poll is out, answered with the token") << "poll granted" << 1;
    QTest::newRow("stopped while a poll is out, failing in transport") << "poll failed" << 1;
}

void DeviceFlowTests::waitForTokenIsCancelled()
{
    QFETCH(QString, moment);
    QFETCH(int, requests);
    std::stop_source stop;
    // Sleeps go through a clock that stops the sign-in during the chosen wait.
    int sleeps = 0;
    // The count in `onSleep` starts at 1, so the 0 used for the other moments matches no sleep and
    // the clock then stops nothing.
    const int stoppingSleep = moment == QStringLiteral("first wait") ? 1
        : moment == QStringLiteral("second wait")                    ? 2
                                                                     : 0;
    ManualClock clock;
    clock.onSleep = [&](double) {
        if (++sleeps == stoppingSleep) {
            stop.request_stop();
        }
    };
    ScriptedDataLoader loader;
    const DeviceFlowAuthenticator authenticator(loader, clock);
    loader.setHandler([&](const HTTPRequest&) {
        // The stop falls while the request is being handled, before the loader has an answer to
        // give. The three moments that start with "poll" differ only in what comes back
        // afterwards.
        if (moment.startsWith(QStringLiteral("poll"))) {
            stop.request_stop();
        }
        // The transport failure follows the stop, so the caller must see the cancellation in its
        // place.
        if (moment == QStringLiteral("poll failed")) {
            throw HTTPTransportError(HTTPTransportError::Kind::networkConnectionLost);
        }
        HTTPResponse response;
        // Even a granted token is dropped once the stop has been requested.
        response.body = moment == QStringLiteral("poll granted")
            ? QByteArray(R"({"access_token":"ghu_new","token_type":"bearer"})")
            : QByteArray(R"({"error":"authorization_pending"})");
        return response;
    });
    // The stop is set before the task is created, so the wait must notice it without sleeping
    // through an interval and polling.
    if (moment == QStringLiteral("before")) {
        stop.request_stop();
    }
    const DeviceAuthorization authorization{QStringLiteral("dc-123"), QStringLiteral("WDJB-MJHT"),
        QUrl(QStringLiteral("https://github.com/login/device")), clock.now() + 900, 5};
    QVERIFY(awaitFailure<CancellationError>(
        authenticator.waitForToken(authorization, settings(), stop.get_token())));
    QCOMPARE(loader.requests().size(), requests);
}

void DeviceFlowTests::requestsStoppedAfterTheirAnswerAreCancelled()
{
    // The answer arrives, but the caller has given up meanwhile: it hears of its stop, not of
    // the answer.
    Fixture f;
    std::stop_source stop;
    // The handler holds `stop` by reference, so after the assignments below it stops the new
    // source, not the one that is already used up.
    f.loader.setHandler([&stop](const HTTPRequest& request) {
        stop.request_stop();
        HTTPResponse response;
        response.url = request.url;
        // One handler serves three operations: the device code path gets an authorization, and the
        // token path, shared by poll and refresh, gets a token. Each answer would be a success if
        // the stop were ignored.
        response.body = request.url.path() == QStringLiteral("/login/device/code")
            ? deviceCodeAnswer
            : QByteArray(R"({"access_token":"ghu_new","token_type":"bearer"})");
        return response;
    });
    QVERIFY(awaitFailure<CancellationError>(
        f.authenticator.requestDeviceAuthorization(settings(), stop.get_token())));
    // A stop cannot be taken back, so each call needs a new source. With the old one the next call
    // would start out stopped, and its request would be missing from the final count of 3.
    stop = std::stop_source();
    QVERIFY(awaitFailure<CancellationError>(
        f.authenticator.pollToken(f.authorization(), settings(), 5.0, stop.get_token())));
    stop = std::stop_source();
    QVERIFY(awaitFailure<CancellationError>(
        f.authenticator.refreshToken(renewableToken(f.clock.now()), settings(), stop.get_token())));
    QCOMPARE(f.loader.requests().size(), 3);
}

void DeviceFlowTests::waitForTokenPassesFailuresOn()
{
    Fixture f;
    // The first answer keeps the wait going and the second ends it, so the failure comes from
    // inside the polling loop.
    f.loader.answerJSON(200, R"({"error":"authorization_pending"})");
    f.loader.answerJSON(200, R"({"error":"access_denied"})");
    const auto failure = flowFailure(f.authenticator.waitForToken(f.authorization(), settings()));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), Kind::accessDenied);

    // The device code runs out while the user has not answered: no request after expiry.
    Fixture g;
    g.loader.setHandler([](const HTTPRequest&) {
        HTTPResponse response;
        response.body = R"({"error":"authorization_pending"})";
        return response;
    });
    // With 12 s to live and 5 s between polls, requests go out at 5 s and 10 s. The third would
    // fall at 15 s, after the expiry, so the wait ends with the expired error and two requests.
    DeviceAuthorization shortLived = g.authorization(5);
    shortLived.expiresAt = g.clock.now() + 12;
    const auto expired = flowFailure(g.authenticator.waitForToken(shortLived, settings()));
    QVERIFY(expired);
    QCOMPARE(expired->kind(), Kind::expiredToken);
    QCOMPARE(g.loader.requests().size(), 2);
}

// This is the form written by toJson, with its own member names, and not GitHub's answer with
// `device_code` and the like. The expiry is stored as reference seconds; its fraction of .25 is
// exact in binary and survives the round trip unchanged.
void DeviceFlowTests::authorizationJSONForm()
{
    const DeviceAuthorization authorization{QStringLiteral("dc"), QStringLiteral("UC-1"),
        QUrl(QStringLiteral("https://github.com/login/device")),
        Timestamp::fromReferenceSeconds(800000000.25), 5.5};
    const QJsonObject json = authorization.toJson();
    // The keys come back sorted, so the expected list is alphabetical and does not follow the
    // order of the fields.
    QCOMPARE(
        json.keys(), (QStringList{"deviceCode", "expiresAt", "interval", "userCode", "verificationURI"}));
    QCOMPARE(json.value(QStringLiteral("verificationURI")).toString(),
        QStringLiteral("https://github.com/login/device"));
    QCOMPARE(json.value(QStringLiteral("expiresAt")).toDouble(), 800000000.25);
    QCOMPARE(DeviceAuthorization::fromJson(parseJson(serializeJson(json))), authorization);
}

// Lists the kinds whose text is fixed. Unexpected errors and HTTP failures build their text from
// the answer and are checked in the tests that provoke them.
void DeviceFlowTests::descriptions_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("description");
    QTest::newRow("missing client ID") << Kind::missingClientID << "Enter the GitHub App Client ID first.";
    QTest::newRow("invalid") << Kind::invalidResponse << "GitHub returned an invalid Device Flow response.";
    QTest::newRow("expired") << Kind::expiredToken << "The GitHub device code expired. Start sign-in again.";
    QTest::newRow("denied") << Kind::accessDenied << "GitHub sign-in was cancelled.";
    QTest::newRow("client credentials")
        << Kind::incorrectClientCredentials
        << "GitHub rejected Tarnwhistle's bundled GitHub App Client ID. Update or "
           "reinstall Tarnwhistle, then try again. If it persists, include the Client "
           "ID and app version from Diagnostics when reporting it.";
    QTest::newRow("bad refresh token")
        << Kind::badRefreshToken << "Your GitHub sign-in expired or was revoked. Connect GitHub again.";
    QTest::newRow("disabled") << Kind::deviceFlowDisabled
                              << "Device Flow is not enabled for this GitHub App.";
    QTest::newRow("grant type") << Kind::unsupportedGrantType
                                << "GitHub rejected the Device Flow grant type.";
    QTest::newRow("device code") << Kind::incorrectDeviceCode
                                 << "GitHub rejected the device code. Start sign-in again.";
}

void DeviceFlowTests::descriptions()
{
    QFETCH(Kind, kind);
    QFETCH(QString, description);
    QCOMPARE(DeviceFlowError(kind).errorDescription(), description);
}

// Runs request, two polls and a refresh over real HTTP, so that the encoding of the forms and the
// reading of the answers are tested together with the network loader. The replies are used in the
// order they are queued, which has to match the order of the calls.
void DeviceFlowTests::wholeFlowOverARealServer()
{
    LoopbackHTTPServer server;
    QVERIFY(server.start());
    // The server's address is known after start(), so it is put into the answer here. The interval
    // of 0 is valid and lets the polls follow each other without a pause.
    server.enqueue(LoopbackHTTPServer::Reply::json(200,
        QStringLiteral(
            R"({"device_code":"dc-9","user_code":"ABCD-EFGH","verification_uri":"%1/login/device","expires_in":900,"interval":0})")
            .arg(server.baseURL().toString())
            .toUtf8()));
    server.enqueue(LoopbackHTTPServer::Reply::json(200, R"({"error":"authorization_pending"})"));
    server.enqueue(LoopbackHTTPServer::Reply::json(200,
        R"({"access_token":"ghu_1","token_type":"bearer","expires_in":28800,"refresh_token":"ghr_1+x","refresh_token_expires_in":15897600})"));
    server.enqueue(LoopbackHTTPServer::Reply::json(
        200, R"({"access_token":"ghu_2","token_type":"bearer","refresh_token":"ghr_2"})"));

    NetworkDataLoader loader;
    ManualClock clock;
    // The third argument puts the server's address in the place of github.com; the paths stay the
    // same.
    const DeviceFlowAuthenticator authenticator(loader, clock, server.baseURL());
    const DeviceAuthorization authorization = awaitTask(authenticator.requestDeviceAuthorization(settings()));
    QCOMPARE(authorization.userCode, QStringLiteral("ABCD-EFGH"));
    const AuthToken token = awaitTask(authenticator.waitForToken(authorization, settings()));
    // The plus has to survive the JSON answer here, because the refresh sends this value back.
    QCOMPARE(token.refreshToken, std::optional<QString>("ghr_1+x"));
    const AuthToken renewed = awaitTask(authenticator.refreshToken(token, settings()));
    QCOMPARE(renewed.accessToken, QStringLiteral("ghu_2"));

    QCOMPARE(server.requests().size(), 4);
    // Request 0 asks for the device code, 1 and 2 are the polls, and 3 is the refresh. The second
    // poll is left out as a repeat of the first.
    const QStringList paths{
        server.requests().at(0).path(), server.requests().at(1).path(), server.requests().at(3).path()};
    QCOMPARE(
        paths, (QStringList{"/login/device/code", "/login/oauth/access_token", "/login/oauth/access_token"}));
    for (const auto& request : server.requests()) {
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.header("Accept"), std::optional<QByteArray>("application/json"));
        QCOMPARE(
            request.header("Content-Type"), std::optional<QByteArray>("application/x-www-form-urlencoded"));
    }
    // Compares the decoded fields, as a server would see them. If the plus had been sent
    // unescaped, it would decode to a space and `ghr_1+x` would not match.
    QCOMPARE(decodeFormBody(server.requests().at(3).body),
        (QList<std::pair<QString, QString>>{
            {"client_id", "Iv1.client"}, {"grant_type", "refresh_token"}, {"refresh_token", "ghr_1+x"}}));
}

// Covers a stop while the connection is open and no answer comes. The wait must end through the
// stop token alone, since the silent reply gives the loader nothing to return.
void DeviceFlowTests::signInStoppedWhileAPollIsUnansweredIsCancelled()
{
    LoopbackHTTPServer server;
    QVERIFY(server.start());
    std::stop_source stop;
    server.setHandler([&server, &stop](const LoopbackHTTPServer::Request&) {
        // Once the poll is out, from the event loop, as a click on Cancel would.
        QTimer::singleShot(0, &server, [&stop] { stop.request_stop(); });
        return LoopbackHTTPServer::Reply::silent();
    });
    NetworkDataLoader loader;
    ManualClock clock;
    const DeviceFlowAuthenticator authenticator(loader, clock, server.baseURL());
    const DeviceAuthorization authorization{QStringLiteral("dc-9"), QStringLiteral("ABCD-EFGH"),
        server.url(QStringLiteral("/login/device")), clock.now() + 900, 5};
    QVERIFY(awaitFailure<CancellationError>(
        authenticator.waitForToken(authorization, settings(), stop.get_token())));
    // One sleep and one request show that the stop took effect during the first poll, not during a
    // wait, and that no further poll followed.
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(clock.sleeps(), QList<double>{5});
}

// Starts a QCoreApplication, which supplies the event loop for the timers and sockets without
// needing a display. The moc file is included after it because the class with Q_OBJECT is defined
// in this source file and not in a header.
QTEST_GUILESS_MAIN(DeviceFlowTests)
#include "tst_device_flow.moc"
