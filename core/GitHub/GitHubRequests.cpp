/*
 * Turns REST paths and GraphQL operations into HTTP requests, sends them through the shared
 * transport and translates unusable answers into client errors. A REST page first looks up the
 * stored answer for its path and sends that answer's etag along, so that a 304 can be served from
 * the store. GraphQL calls post a JSON body and do not consult the store for an answer. Both ways
 * meet in sendAuthorized, which supplies what is needed to renew the token.
 */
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

// The token provider receives this function by address, so the error it gets for an absent token
// is one of this client's own type.
std::exception_ptr missingToken()
{
    return std::make_exception_ptr(GitHubAPIClientError::missingToken());
}

} // namespace

// Members are initialised in the order the header declares them, not in the order of this list.
// The device flow and the token provider use m_gitHubClock, and the transport takes the address of
// m_tokens, so the clock must stay declared before those two and the provider before the
// transport.
GitHubRequests::GitHubRequests(TokenStore& tokenStore, ServiceStores stores, HTTPDataLoading& dataLoader,
    Clock& clock, QUrl apiBase, QUrl webBase, Clock* gitHubClock)
    : m_cacheStore(stores.responses)
    , m_clock(clock)
    , m_gitHubClock(gitHubClock ? *gitHubClock : clock)
    , m_apiBase(std::move(apiBase))
    , m_deviceFlow(dataLoader, m_gitHubClock, std::move(webBase))
    , m_tokens(tokenStore, m_gitHubClock, &missingToken)
    , m_transport(std::make_unique<GitHubTransportPolicy>(retryTiming), stores, dataLoader, clock, &m_tokens)
{
}

GitHubRequests::~GitHubRequests() = default;

RateLimitSnapshot GitHubRequests::rateLimitSnapshot()
{
    return m_transport.stores().rateLimits.loadRateLimitSnapshot();
}

// ---- Authorised requests ------------------------------------------------------------------

HTTPRequest GitHubRequests::apiRequest(QUrl url)
{
    HTTPRequest request;
    request.url = std::move(url);
    request.timeoutSeconds = 60;
    request.headers = {
        {"Accept", "application/vnd.github+json"},
        {"X-GitHub-Api-Version", "2026-03-10"},
    };
    return request;
}

// The renewal is put together for each call, because the settings belong to the call while the
// device flow belongs to this object.
QCoro::Task<HTTPResponse> GitHubRequests::sendAuthorized(
    ServiceRequest request, AuthSettings settings, std::stop_token stop)
{
    HTTPResponse response = co_await m_transport.sendAuthorized(
        std::move(request), TokenProvider::renewal(m_deviceFlow, std::move(settings)), stop);
    co_return response;
}

// ---- REST pages and GraphQL calls ----------------------------------------------------------

QUrl GitHubRequests::apiURL(const QString& pathAndQuery) const
{
    QString base = m_apiBase.toString(QUrl::FullyEncoded);
    // The paths added here begin with a slash, so the base must not end in one: "/v3/" and
    // "/graphql" join to "/v3/graphql", not "/v3//graphql".
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    // Tolerant: a next-page path arrives with its escapes decoded and is encoded again here.
    return QUrl(base + pathAndQuery, QUrl::TolerantMode);
}

// Prefers the body, which can say more than the status does; one that does not read as UTF-8 gives
// way to the general phrase for the status code.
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
    HTTPRequest request = apiRequest(url);
    request.method = "GET";
    // The key holds the path with its query, so each page of a listing has an entry of its own.
    // The label below uses the path alone, so pages 2 and 3 share a label but not an entry.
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
    // A stored answer without an etag gives the server nothing to compare, so the page is then
    // requested in full.
    if (stored && stored->etag) {
        request.setHeader("If-None-Match", stored->etag->toUtf8());
    }
    const QString label = QStringLiteral("GET ") + url.path(QUrl::FullyDecoded);
    // Built before the co_await: g++ 12 miscompiles a braced temporary inside one.
    ServiceRequest serviceRequest{request, label, key};
    const HTTPResponse response
        = co_await sendAuthorized(std::move(serviceRequest), std::move(settings), stop);
    if (!response.isHTTP) {
        throw GitHubAPIClientError::invalidResponse();
    }
    const QString apiHost = m_apiBase.host();
    // A 304 brings no body, so the page and its next link both come from the store. It has to be
    // handled before the success check, which would report it as an error. The entry is loaded
    // again after the wait; if it is gone by then, there is no page to return and the call fails.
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
    // A fresh answer takes its next link from its own headers, and its plain path tells decoding
    // errors apart from those of a stored body.
    co_return RawPage{response.body, nextLinkPath(stringHeaders(response.headers), apiHost), path};
}

QCoro::Task<QByteArray> GitHubRequests::graphqlBody(
    QString query, QJsonObject variables, QString cacheKey, AuthSettings settings, std::stop_token stop)
{
    HTTPRequest request = apiRequest(apiURL(QStringLiteral("/graphql")));
    request.method = "POST";
    request.setHeader("Content-Type", "application/json");
    request.body = serializeJson(GraphQLRequest{std::move(query), std::move(variables)}.toJson());
    ServiceRequest serviceRequest{request, QStringLiteral("GraphQL"), cacheKey};
    const HTTPResponse response
        = co_await sendAuthorized(std::move(serviceRequest), std::move(settings), stop);
    if (!response.isHTTP) {
        throw GitHubAPIClientError::invalidResponse();
    }
    // Only the HTTP status is judged here. A 200 answer whose body lists GraphQL errors passes,
    // and graphqlData or the caller has to look into it.
    if (!response.isSuccess()) {
        throw GitHubAPIClientError::httpStatus(response.statusCode, errorMessage(response));
    }
    co_return response.body;
}

QCoro::Task<GraphQLSearchResponse> GitHubRequests::graphqlSearch(
    QString query, AuthSettings settings, std::stop_token stop)
{
    // The operation is the same for every search and only the search text varies, so the text
    // alone tells the stored answers apart. Two searches with equal text share one key.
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
    // Catches what derives from std::exception and logs it; callers that must know whether the
    // removal worked use the throwing variant.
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
    // The listed characters stay as they are, "@" for one, while a space becomes "%20". The
    // encoded result is pure ASCII, so reading it as Latin-1 loses nothing.
    const QByteArray encoded = QUrl::toPercentEncoding(text, "!$&'()*+,;=:@/");
    return encoded.isEmpty() ? text : QString::fromLatin1(encoded);
}

QString GitHubRequests::repositoryPath(const GitHubRepository& repository)
{
    return QStringLiteral("/repos/") + pathSegment(repository.owner) + QLatin1Char('/')
        + pathSegment(repository.name);
}

} // namespace tarnwhistle
