#include "GitHubRequests.h"

#include "Foundation/CancellationError.h"
#include "GitHub/GitHubLogging.h"
#include "GitHub/GitHubQueries.h"
#include "GitHub/GitHubResponseHeaders.h"
#include "GitHub/GitHubTransportPolicy.h"

namespace tarnwhistle {

using namespace GitHubResponseHeaders;

namespace {

const RetryTiming retryTiming{GitHubRequests::maximumRequestAttempts, GitHubRequests::baseRetryDelay,
    GitHubRequests::maximumRetryDelay, GitHubRequests::longestWait};

} // namespace

GitHubRequests::GitHubRequests(TokenStore& tokenStore, ServiceStores stores, HTTPDataLoading& dataLoader,
    Clock& clock, QUrl apiBase, QUrl webBase)
    : m_tokenStore(tokenStore)
    , m_cacheStore(stores.responses)
    , m_transport(std::make_unique<GitHubTransportPolicy>(retryTiming), stores, dataLoader, clock)
    , m_clock(clock)
    , m_apiBase(std::move(apiBase))
    , m_deviceFlow(dataLoader, clock, std::move(webBase))
{
}

GitHubRequests::~GitHubRequests() = default;

RateLimitSnapshot GitHubRequests::rateLimitSnapshot()
{
    return m_transport.stores().rateLimits.loadRateLimitSnapshot();
}

// ---- Authorised requests ------------------------------------------------------------------

QCoro::Task<HTTPRequest> GitHubRequests::authorizedRequest(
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

QCoro::Task<AuthToken> GitHubRequests::currentToken(AuthSettings settings, std::stop_token stop)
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

QCoro::Task<AuthToken> GitHubRequests::awaitRenewal(QCoro::Task<AuthToken> renewal, std::stop_token stop)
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

QCoro::Task<AuthToken> GitHubRequests::renewToken(AuthToken token, AuthSettings settings)
{
    // Not tied to the caller's stop: an abandoned renewal could leave GitHub holding a new
    // refresh token that nobody saved.
    const AuthToken renewed = co_await m_deviceFlow.refreshToken(std::move(token), std::move(settings));
    m_tokenStore.save(renewed);
    co_return renewed;
}

// ---- REST pages and GraphQL calls ----------------------------------------------------------

QUrl GitHubRequests::apiURL(const QString& pathAndQuery) const
{
    QString base = m_apiBase.toString(QUrl::FullyEncoded);
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    // Tolerant: a next-page path arrives with its escapes decoded and is encoded again here.
    return QUrl(base + pathAndQuery, QUrl::TolerantMode);
}

QString GitHubRequests::errorMessage(const HTTPResponse& response)
{
    if (const std::optional<QString> text = response.utf8Body()) {
        return *text;
    }
    return localizedReasonPhrase(response.statusCode);
}

QCoro::Task<GitHubRequests::RawPage> GitHubRequests::restPageBody(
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

QCoro::Task<QByteArray> GitHubRequests::graphqlBody(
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

QCoro::Task<GraphQLSearchResponse> GitHubRequests::graphqlSearch(
    QString query, AuthSettings settings, std::stop_token stop)
{
    const QString cacheKey = QStringLiteral("graphql:") + query;
    QJsonObject variables{{QStringLiteral("query"), query}};
    co_return co_await graphql<GraphQLSearchResponse>(
        GitHubQueries::searchQuery(), std::move(variables), cacheKey, std::move(settings), stop);
}

void GitHubRequests::removeSupersededResponses(const QString& keyPrefix, Timestamp fetchedBefore)
{
    m_cacheStore.removeAPIResponses(keyPrefix, fetchedBefore);
}

void GitHubRequests::removeSupersededResponsesQuietly(const QString& keyPrefix, Timestamp fetchedBefore)
{
    try {
        removeSupersededResponses(keyPrefix, fetchedBefore);
    } catch (const std::exception& error) {
        // Housekeeping of the cache; the look-up or poll that tidies up does not fail for it.
        qCDebug(
            lcGitHub, "Removing superseded stored answers failed: %s", qUtf8Printable(loggedError(error)));
    }
}

QString GitHubRequests::decodingErrorMessage(const DecodingError& error)
{
    return error.errorDescription();
}

// ---- Paths -----------------------------------------------------------------------------------

QString GitHubRequests::pathSegment(const QString& text)
{
    const QByteArray encoded = QUrl::toPercentEncoding(text, "!$&'()*+,;=:@/");
    return encoded.isEmpty() ? text : QString::fromLatin1(encoded);
}

QString GitHubRequests::repositoryPath(const GitHubRepository& repository)
{
    return QStringLiteral("/repos/") + pathSegment(repository.owner) + QLatin1Char('/')
        + pathSegment(repository.name);
}

} // namespace tarnwhistle
