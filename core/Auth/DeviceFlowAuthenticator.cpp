/*
 * Signs in to GitHub through the OAuth device flow and exchanges refresh tokens for new access
 * tokens. The three request methods take the same path: check the client ID, post a form, look at
 * the stop token, check the transport and status, and only then decode the body. An error can
 * arrive in a body with a 2xx status, so the body is tried as an error or as a token before it is
 * given up. waitForToken sits on top and feeds the interval each poll returns into the next sleep.
 */
#include "DeviceFlowAuthenticator.h"

#include "Auth/AuthLogging.h"
#include "Foundation/CancellationError.h"
#include "Foundation/FormRequest.h"
#include "Foundation/Json.h"
#include "Foundation/Text.h"

#include <cmath>

namespace tarnwhistle {

namespace {

const QString deviceCodePath = QStringLiteral("/login/device/code");
const QString accessTokenPath = QStringLiteral("/login/oauth/access_token");
const QString deviceCodeGrantType = QStringLiteral("urn:ietf:params:oauth:grant-type:device_code");
// Seconds added to the last wait when a slow_down answer names no interval of its own.
constexpr double slowDownIncrement = 5;
// Seconds before its expiry at which a refresh token already counts as expired, which leaves time
// for the request to arrive.
constexpr double refreshTokenMargin = 60;

// The answer in GitHub's own form, with snake_case keys and a lifetime in seconds;
// requestDeviceAuthorization turns it into a DeviceAuthorization with a fixed expiry.
struct DeviceCodeResponse {
    QString deviceCode;
    QString userCode;
    QString verificationURI;
    double expiresIn = 0;
    double interval = 0;

    static DeviceCodeResponse fromJson(const QJsonValue& value)
    {
        const JsonObjectReader reader(value);
        // The braces fill the members in declaration order, so the reads must follow it: two
        // swapped strings would still compile.
        return {reader.required<QString>("device_code"), reader.required<QString>("user_code"),
            reader.required<QString>("verification_uri"), reader.required<double>("expires_in"),
            reader.required<double>("interval")};
    }
};

// Only `error` is required, and that tells the two kinds of answer apart: a body without it does
// not decode as an error.
struct DeviceFlowErrorResponse {
    QString error;
    std::optional<QString> errorDescription;
    std::optional<double> interval;

    static DeviceFlowErrorResponse fromJson(const QJsonValue& value)
    {
        const JsonObjectReader reader(value);
        return {reader.required<QString>("error"), reader.optional<QString>("error_description"),
            reader.optional<double>("interval")};
    }
};

// A number of seconds the sign-in will wait or count down: anything but a finite number of
// zero or more would make the poll loop spin or never end.
bool isUsableSeconds(double seconds)
{
    // Infinity would pass the comparison alone, so the finite test has to turn it away. Zero is
    // allowed.
    return std::isfinite(seconds) && seconds >= 0;
}

// Each request method calls this first, so a blank client ID fails before anything is sent.
void checkClientID(const AuthSettings& settings)
{
    if (isBlank(settings.clientID)) {
        throw DeviceFlowError(DeviceFlowError::Kind::missingClientID);
    }
}

// What a log line names of a request: its method and path, never the form it sends (the
// client ID, the device code, the refresh token).
QByteArray requestLine(const HTTPRequest& request)
{
    return request.method + ' ' + request.url.path().toUtf8();
}

// Lets only HTTP answers with a status from 200 to 299 through. A 404, for example, becomes an
// httpStatus error whose text is the body, or the reason phrase when utf8Body gives none.
void checkAnswer(const HTTPResponse& response)
{
    if (!response.isHTTP) {
        throw DeviceFlowError(DeviceFlowError::Kind::invalidResponse);
    }
    if (response.statusCode < 200 || response.statusCode > 299) {
        throw DeviceFlowError::httpStatus(
            response.statusCode, response.utf8Body().value_or(localizedReasonPhrase(response.statusCode)));
    }
}

// Throws the JSON reader's error when the body holds no string "error", and invalidResponse
// when that string is empty.
DeviceFlowErrorResponse decodeDeviceFlowError(const QByteArray& body)
{
    DeviceFlowErrorResponse answer = DeviceFlowErrorResponse::fromJson(parseJson(body));
    if (answer.error.isEmpty()) {
        throw DeviceFlowError(DeviceFlowError::Kind::invalidResponse);
    }
    return answer;
}

// The answer read as GitHub's error answer; nothing when it is none (then it is read as what
// the request asked for). Only the reader's path reaches the log, never a value of the answer.
std::optional<DeviceFlowErrorResponse> errorAnswer(const HTTPRequest& request, const QByteArray& body)
{
    try {
        return decodeDeviceFlowError(body);
    } catch (const DecodingError& error) {
        qCDebug(lcAuth, "The answer to %s is no error answer: %s", requestLine(request).constData(),
            qUtf8Printable(error.errorDescription()));
        return std::nullopt;
    } catch (const DeviceFlowError&) {
        qCDebug(lcAuth, "The answer to %s names an empty error", requestLine(request).constData());
        return std::nullopt;
    }
}

// The poll's counterpart to errorAnswer. An empty access token counts as none, so the caller goes
// on to read the same body as an error.
std::optional<GitHubTokenResponse> tokenAnswer(const HTTPRequest& request, const QByteArray& body)
{
    try {
        GitHubTokenResponse answer = GitHubTokenResponse::fromJson(parseJson(body));
        if (answer.accessToken.isEmpty()) {
            return std::nullopt;
        }
        return answer;
    } catch (const DecodingError& error) {
        qCDebug(lcAuth, "The answer to %s holds no token: %s", requestLine(request).constData(),
            qUtf8Printable(error.errorDescription()));
        return std::nullopt;
    }
}

// Gives a known code its own kind. Any other becomes `unexpected` with GitHub's description, or
// the bare code when there is none. authorization_pending and slow_down are not in the table
// because pollToken deals with them before it calls this.
DeviceFlowError mappedDeviceFlowError(const DeviceFlowErrorResponse& answer)
{
    using Kind = DeviceFlowError::Kind;
    static const QList<std::pair<QString, Kind>> codes{
        {QStringLiteral("expired_token"), Kind::expiredToken},
        {QStringLiteral("access_denied"), Kind::accessDenied},
        {QStringLiteral("incorrect_client_credentials"), Kind::incorrectClientCredentials},
        {QStringLiteral("bad_refresh_token"), Kind::badRefreshToken},
        {QStringLiteral("device_flow_disabled"), Kind::deviceFlowDisabled},
        {QStringLiteral("unsupported_grant_type"), Kind::unsupportedGrantType},
        {QStringLiteral("incorrect_device_code"), Kind::incorrectDeviceCode},
    };
    for (const auto& [code, kind] : codes) {
        if (answer.error == code) {
            return DeviceFlowError(kind);
        }
    }
    return DeviceFlowError::unexpected(answer.errorDescription.value_or(answer.error));
}

} // namespace

// Reads back what toJson writes. These camelCase keys are not those of GitHub's answer, and a key
// changed here must change in toJson too.
DeviceAuthorization DeviceAuthorization::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.required<QString>("deviceCode"), reader.required<QString>("userCode"),
        reader.required<QUrl>("verificationURI"), reader.required<Timestamp>("expiresAt"),
        reader.required<double>("interval")};
}

// The expiry is written as a point in time, not as seconds left, so an authorization read back
// later still ends at the same moment.
QJsonObject DeviceAuthorization::toJson() const
{
    return JsonObjectWriter()
        .set("deviceCode", deviceCode)
        .set("userCode", userCode)
        .set("verificationURI", verificationURI)
        .set("expiresAt", expiresAt)
        .set("interval", interval);
}

DeviceFlowAuthenticator::DeviceFlowAuthenticator(HTTPDataLoading& dataLoader, Clock& clock, QUrl webBase)
    : m_dataLoader(&dataLoader)
    , m_clock(&clock)
    , m_webBase(std::move(webBase))
{
}

HTTPRequest DeviceFlowAuthenticator::formRequest(
    const QString& path, const QList<std::pair<QString, QString>>& fields) const
{
    HTTPRequest request = formPostRequest(endpointURL(m_webBase, path), fields);
    // Without this header GitHub answers these endpoints with form-encoded text, which parseJson
    // cannot read.
    request.setHeader("Accept", "application/json");
    return request;
}

QCoro::Task<DeviceAuthorization> DeviceFlowAuthenticator::requestDeviceAuthorization(
    AuthSettings settings, std::stop_token stop) const
{
    checkClientID(settings);
    // Requests are built before the co_await: g++ 12 miscompiles braced lists inside one.
    const HTTPRequest request
        = formRequest(deviceCodePath, {{QStringLiteral("client_id"), settings.clientID}});
    const HTTPResponse response = co_await m_dataLoader->data(request, stop);
    // The stop comes before any look at the answer, so a stopped call ends as cancelled even if
    // GitHub answered with an error.
    throwIfStopped(stop);
    checkAnswer(response);
    // An error body with a 2xx status passes checkAnswer. If it were not looked for here, it would
    // surface as a decoding failure over a missing device_code.
    if (const std::optional<DeviceFlowErrorResponse> error = errorAnswer(request, response.body)) {
        throw mappedDeviceFlowError(*error);
    }
    const DeviceCodeResponse answer = DeviceCodeResponse::fromJson(parseJson(response.body));
    // Strict mode makes malformed text an invalid URL, where the default mode would try to repair
    // it.
    const QUrl verificationURI(answer.verificationURI, QUrl::StrictMode);
    if (answer.verificationURI.isEmpty() || !verificationURI.isValid()) {
        throw DeviceFlowError(DeviceFlowError::Kind::invalidResponse);
    }
    // Zero passes: an expires_in of 0 gives an authorization that is already expired at its first
    // poll.
    if (!isUsableSeconds(answer.expiresIn) || !isUsableSeconds(answer.interval)) {
        throw DeviceFlowError(DeviceFlowError::Kind::invalidResponse);
    }
    // The lifetime counts from the moment the answer is handled: with an expires_in of 900, an
    // answer handled at 12:00:00 expires at 12:15:00.
    co_return DeviceAuthorization{answer.deviceCode, answer.userCode, verificationURI,
        m_clock->now() + answer.expiresIn, answer.interval};
}

// Makes one poll and returns the token or the next wait; final refusals throw. Here the token is
// looked for first and the error second, and a body that is neither throws from
// decodeDeviceFlowError.
QCoro::Task<DeviceFlowPollResult> DeviceFlowAuthenticator::pollToken(DeviceAuthorization authorization,
    AuthSettings settings, std::optional<double> currentInterval, std::stop_token stop) const
{
    checkClientID(settings);
    // The moment of expiry itself counts as expired. This check also ends waitForToken's loop when
    // the user never responds, without another request.
    if (authorization.isExpired(m_clock->now())) {
        throw DeviceFlowError(DeviceFlowError::Kind::expiredToken);
    }
    const HTTPRequest request = formRequest(accessTokenPath,
        {
            {QStringLiteral("client_id"), settings.clientID},
            {QStringLiteral("device_code"), authorization.deviceCode},
            {QStringLiteral("grant_type"), deviceCodeGrantType},
        });
    const HTTPResponse response = co_await m_dataLoader->data(request, stop);
    throwIfStopped(stop);
    checkAnswer(response);
    if (const std::optional<GitHubTokenResponse> token = tokenAnswer(request, response.body)) {
        co_return token->authToken(m_clock->now());
    }
    const DeviceFlowErrorResponse error = decodeDeviceFlowError(response.body);
    const double lastWait = currentInterval.value_or(authorization.interval);
    if (error.error == QStringLiteral("authorization_pending")) {
        // Keeps the last wait, so an interval raised by an earlier slow_down stays in force and
        // does not fall back to the authorization's own.
        co_return DeviceFlowPending{lastWait};
    }
    if (error.error == QStringLiteral("slow_down")) {
        // This value goes straight into the next sleep, so it passes the same test as the first
        // interval.
        if (error.interval && !isUsableSeconds(*error.interval)) {
            throw DeviceFlowError(DeviceFlowError::Kind::invalidResponse);
        }
        // GitHub's interval wins. Without one the wait grows with each slow_down: from 5 to 10,
        // then to 15, because waitForToken passes the longer wait back in.
        co_return DeviceFlowPending{error.interval.value_or(lastWait + slowDownIncrement)};
    }
    throw mappedDeviceFlowError(error);
}

QCoro::Task<AuthToken> DeviceFlowAuthenticator::renewToken(AuthToken token, AuthSettings settings)
{
    return refreshToken(std::move(token), std::move(settings));
}

QCoro::Task<AuthToken> DeviceFlowAuthenticator::refreshToken(
    AuthToken token, AuthSettings settings, std::stop_token stop) const
{
    checkClientID(settings);
    // Uses the same kind as a refusal by GitHub, so callers handle a missing token and a rejected
    // one alike.
    if (!token.refreshToken || token.refreshToken->isEmpty()) {
        throw DeviceFlowError(DeviceFlowError::Kind::badRefreshToken);
    }
    // With the margin of 60, a token that expires at 12:01:00 is refused from 12:00:00 on. One
    // without a known expiry is tried.
    if (token.refreshTokenExpiresAt && *token.refreshTokenExpiresAt <= m_clock->now() + refreshTokenMargin) {
        throw DeviceFlowError(DeviceFlowError::Kind::badRefreshToken);
    }
    const HTTPRequest request = formRequest(accessTokenPath,
        {
            {QStringLiteral("client_id"), settings.clientID},
            {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
            {QStringLiteral("refresh_token"), *token.refreshToken},
        });
    const HTTPResponse response = co_await m_dataLoader->data(request, stop);
    throwIfStopped(stop);
    checkAnswer(response);
    if (const std::optional<DeviceFlowErrorResponse> error = errorAnswer(request, response.body)) {
        throw mappedDeviceFlowError(*error);
    }
    // A body that is neither an error nor a token throws the reader's error here, where
    // tokenAnswer would return nothing.
    co_return GitHubTokenResponse::fromJson(parseJson(response.body)).authToken(m_clock->now());
}

QCoro::Task<AuthToken> DeviceFlowAuthenticator::waitForToken(DeviceAuthorization authorization,
    AuthSettings settings, std::stop_token stop,
    std::function<void(const DeviceFlowPending&)> onPending) const
{
    // The sleep precedes the first poll too, since GitHub's minimum wait already applies to it.
    double wait = authorization.interval;
    while (true) {
        // Awaited outside the condition: GCC 12 can leak a frame awaited inside one.
        const bool slept = co_await m_clock->sleep(wait, stop);
        if (!slept) {
            throw CancellationError();
        }
        throwIfStopped(stop);
        DeviceFlowPollResult result;
        try {
            result = co_await pollToken(authorization, settings, wait, stop);
        } catch (const HTTPTransportError&) {
            // A transfer that failed as the user gave up is their giving up.
            throwIfStopped(stop);
            // Without a stop, a failed transfer ends the whole sign-in; it is not retried.
            throw;
        }
        throwIfStopped(stop);
        if (const auto* token = std::get_if<AuthToken>(&result)) {
            co_return *token;
        }
        const DeviceFlowPending pending = std::get<DeviceFlowPending>(result);
        // Runs before the wait it announces. An empty function is allowed, and calling it untested
        // would throw.
        if (onPending) {
            onPending(pending);
        }
        wait = pending.nextPollInterval;
    }
}

} // namespace tarnwhistle
