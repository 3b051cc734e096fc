#include "GitHubAPIClient.h"

#include "Foundation/CancellationError.h"
#include "GitHub/GitHubLogging.h"
#include "GitHub/GitHubTransportPolicy.h"

#include <QCollator>
#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace tarnwhistle {

using namespace GitHubResponseHeaders;

namespace {

const RetryTiming retryTiming{GitHubAPIClient::maximumRequestAttempts, GitHubAPIClient::baseRetryDelay,
    GitHubAPIClient::maximumRetryDelay, GitHubAPIClient::longestWait};

} // namespace

GitHubAPIClient::GitHubAPIClient(TokenStore& tokenStore, ServiceStores stores, HTTPDataLoading& dataLoader,
    Clock& clock, QUrl apiBase, QUrl webBase)
    : m_tokenStore(tokenStore)
    , m_cacheStore(stores.responses)
    , m_transport(std::make_unique<GitHubTransportPolicy>(retryTiming), stores, dataLoader, clock)
    , m_clock(clock)
    , m_apiBase(std::move(apiBase))
    , m_deviceFlow(dataLoader, clock, std::move(webBase))
{
}

GitHubAPIClient::~GitHubAPIClient() = default;

RateLimitSnapshot GitHubAPIClient::rateLimitSnapshot()
{
    return m_transport.stores().rateLimits.loadRateLimitSnapshot();
}

// ---- Authorised requests ------------------------------------------------------------------

QCoro::Task<HTTPRequest> GitHubAPIClient::authorizedRequest(
    QUrl url, AuthSettings settings, std::stop_token stop)
{
    const AuthToken token = co_await currentToken(std::move(settings), stop);
    HTTPRequest request;
    request.url = std::move(url);
    request.timeoutSeconds = 60;
    request.headers = {
        {"Authorization", "Bearer " + token.accessToken.toUtf8()},
        {"Accept", "application/vnd.github+json"},
        {"X-GitHub-Api-Version", "2026-03-10"},
        {"User-Agent", "Tarnwhistle/0.1"},
    };
    co_return request;
}

QCoro::Task<AuthToken> GitHubAPIClient::currentToken(AuthSettings settings, std::stop_token stop)
{
    if (m_renewal.isRunning()) {
        // GitHub rotates refresh tokens: a second renewal with the same refresh token would
        // fail and look like a lost sign-in, so later callers take the first one's result.
        co_return co_await awaitRenewal(m_renewal.join(), stop);
    }
    // Read afresh on every request: another request may have renewed and saved it meanwhile.
    const std::optional<AuthToken> token = m_tokenStore.load();
    if (!token) {
        throw GitHubAPIClientError::missingToken();
    }
    if (!token->isExpired(m_clock.now())) {
        co_return *token;
    }
    QCoro::Task<AuthToken> renewal = m_renewal.run(
        [this, current = *token, settings = std::move(settings)] { return renewToken(current, settings); });
    co_return co_await awaitRenewal(std::move(renewal), stop);
}

QCoro::Task<AuthToken> GitHubAPIClient::awaitRenewal(QCoro::Task<AuthToken> renewal, std::stop_token stop)
{
    std::optional<AuthToken> renewed;
    try {
        renewed = co_await std::move(renewal);
    } catch (...) {
        // A caller that stopped meanwhile hears of its stop rather than of the renewal's failure.
        throwIfStopped(stop);
        throw;
    }
    throwIfStopped(stop);
    const AuthToken token = *renewed;
    co_return token;
}

QCoro::Task<AuthToken> GitHubAPIClient::renewToken(AuthToken token, AuthSettings settings)
{
    // Not tied to the caller's stop: an abandoned renewal could leave GitHub holding a new
    // refresh token that nobody saved.
    const AuthToken renewed = co_await m_deviceFlow.refreshToken(std::move(token), std::move(settings));
    m_tokenStore.save(renewed);
    co_return renewed;
}

// ---- The road's rules, kept by the transport policy ----------------------------------------

QString GitHubAPIClient::githubRateLimitResource(const HTTPRequest& request)
{
    return GitHubTransportPolicy::githubRateLimitResource(request);
}

bool GitHubAPIClient::isRateLimitResponse(const HTTPResponse& response)
{
    return GitHubTransportPolicy::isRateLimitResponse(response);
}

double GitHubAPIClient::backoffDelay(int attempt)
{
    return retryTiming.backoffDelay(attempt);
}

std::optional<double> GitHubAPIClient::statusRetryDelay(const HTTPResponse& response, int attempt) const
{
    return m_transport.retryDelay(response, attempt);
}

// ---- REST pages and GraphQL calls ----------------------------------------------------------

QUrl GitHubAPIClient::apiURL(const QString& pathAndQuery) const
{
    QString base = m_apiBase.toString(QUrl::FullyEncoded);
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    // Tolerant: a next-page path arrives with its escapes decoded and is encoded again here.
    return QUrl(base + pathAndQuery, QUrl::TolerantMode);
}

QString GitHubAPIClient::errorMessage(const HTTPResponse& response)
{
    if (const std::optional<QString> text = response.utf8Body()) {
        return *text;
    }
    return localizedReasonPhrase(response.statusCode);
}

QCoro::Task<GitHubAPIClient::RawPage> GitHubAPIClient::restPageBody(
    QString path, AuthSettings settings, std::stop_token stop)
{
    const QUrl url = apiURL(path);
    if (!url.isValid()) {
        throw GitHubAPIClientError::invalidResponse();
    }
    HTTPRequest request = co_await authorizedRequest(url, std::move(settings), stop);
    request.method = "GET";
    const QString key = QStringLiteral("rest:") + path;
    std::optional<CachedAPIResponse> stored;
    try {
        stored = m_cacheStore.loadAPIResponse(key);
    } catch (const std::exception& error) {
        // Without the stored answer the request goes out unconditionally.
        qCDebug(lcGitHub, "Reading the stored answer for %s failed: %s",
            qUtf8Printable(loggedRequest(request)), qUtf8Printable(loggedError(error)));
        stored.reset();
    }
    if (stored && stored->etag) {
        request.setHeader("If-None-Match", stored->etag->toUtf8());
    }
    const QString label = QStringLiteral("GET ") + url.path(QUrl::FullyDecoded);
    // Built before the co_await: g++ 12 miscompiles a braced temporary inside one.
    ServiceRequest serviceRequest{request, label, key};
    const HTTPResponse response = co_await m_transport.send(std::move(serviceRequest), stop);
    if (!response.isHTTP) {
        throw GitHubAPIClientError::invalidResponse();
    }
    const QString apiHost = m_apiBase.host();
    if (response.statusCode == 304) {
        const std::optional<CachedAPIResponse> cached = m_cacheStore.loadAPIResponse(key);
        if (!cached) {
            throw GitHubAPIClientError::invalidResponse();
        }
        co_return RawPage{
            cached->body, nextLinkPath(cached->headers, apiHost), path + QStringLiteral(" (cached)")};
    }
    if (!response.isSuccess()) {
        throw GitHubAPIClientError::httpStatus(response.statusCode, errorMessage(response));
    }
    co_return RawPage{response.body, nextLinkPath(stringHeaders(response.headers), apiHost), path};
}

QCoro::Task<QByteArray> GitHubAPIClient::graphqlBody(
    QString query, QJsonObject variables, QString cacheKey, AuthSettings settings, std::stop_token stop)
{
    HTTPRequest request
        = co_await authorizedRequest(apiURL(QStringLiteral("/graphql")), std::move(settings), stop);
    request.method = "POST";
    request.setHeader("Content-Type", "application/json");
    request.body = serializeJson(GraphQLRequest{std::move(query), std::move(variables)}.toJson());
    ServiceRequest serviceRequest{request, QStringLiteral("GraphQL"), cacheKey};
    const HTTPResponse response = co_await m_transport.send(std::move(serviceRequest), stop);
    if (!response.isHTTP) {
        throw GitHubAPIClientError::invalidResponse();
    }
    if (!response.isSuccess()) {
        throw GitHubAPIClientError::httpStatus(response.statusCode, errorMessage(response));
    }
    co_return response.body;
}

void GitHubAPIClient::removeSupersededResponses(const QString& keyPrefix, Timestamp fetchedBefore)
{
    m_cacheStore.removeAPIResponses(keyPrefix, fetchedBefore);
}

QString GitHubAPIClient::decodingErrorMessage(const DecodingError& error)
{
    return error.errorDescription();
}

// ---- Paths -----------------------------------------------------------------------------------

QString GitHubAPIClient::pathSegment(const QString& text)
{
    const QByteArray encoded = QUrl::toPercentEncoding(text, "!$&'()*+,;=:@/");
    return encoded.isEmpty() ? text : QString::fromLatin1(encoded);
}

} // namespace tarnwhistle
