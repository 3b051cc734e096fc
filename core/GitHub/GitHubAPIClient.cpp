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
    m_cacheStore.deleteAPIResponses(keyPrefix, fetchedBefore);
}

QString GitHubAPIClient::decodingErrorMessage(const DecodingError& error)
{
    return error.errorDescription();
}

// ---- Ordering and wording -------------------------------------------------------------------

QList<GitHubRepository> GitHubAPIClient::uniqueRepositories(const QList<GitHubRepository>& repositories)
{
    QSet<QString> seen;
    QList<GitHubRepository> unique;
    for (const GitHubRepository& repository : repositories) {
        const QString identity = repository.fullName.toLower();
        if (seen.contains(identity)) {
            continue;
        }
        seen.insert(identity);
        unique.append(repository);
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(
        unique.begin(), unique.end(), [&collator](const GitHubRepository& a, const GitHubRepository& b) {
            return collator.compare(a.fullName, b.fullName) < 0;
        });
    return unique;
}

QString GitHubAPIClient::queryDate(Timestamp time)
{
    const QDateTime moment = QDateTime::fromMSecsSinceEpoch(
        static_cast<qint64>(std::floor(time.unixSeconds() * 1000.0)), Qt::UTC);
    return QLocale::c().toString(moment.date(), QStringLiteral("yyyy-MM-dd"));
}

QString GitHubAPIClient::environmentSortKey(const QString& name)
{
    const QString lower = name.toLower();
    const auto prefix = [&lower]() {
        if (lower == QLatin1String("dev") || lower == QLatin1String("development")) {
            return QStringLiteral("00-");
        }
        if (lower == QLatin1String("staging") || lower == QLatin1String("stage")) {
            return QStringLiteral("10-");
        }
        if (lower == QLatin1String("qa") || lower == QLatin1String("test")
            || lower == QLatin1String("testing")) {
            return QStringLiteral("20-");
        }
        if (lower == QLatin1String("prod") || lower == QLatin1String("production")) {
            return QStringLiteral("30-");
        }
        return QStringLiteral("40-");
    };
    return prefix() + name;
}

QList<QString> GitHubAPIClient::sortedEnvironmentNames(QList<QString> names)
{
    // Compared by code point after canonical normalisation, so upper case precedes lower case
    // within a group and the order does not depend on the user's locale.
    const auto key = [](const QString& name) {
        return environmentSortKey(name).normalized(QString::NormalizationForm_C).toUcs4();
    };
    std::stable_sort(
        names.begin(), names.end(), [&key](const QString& a, const QString& b) { return key(a) < key(b); });
    return names;
}

QString GitHubAPIClient::deploymentHistoryErrorMessage(const std::exception& error)
{
    const auto* clientError = dynamic_cast<const GitHubAPIClientError*>(&error);
    if (clientError && clientError->kind() == GitHubAPIClientError::Kind::httpStatus
        && clientError->statusCode() == 403) {
        return QStringLiteral("Grant Deployments: Read to show latest deployments.");
    }
    const auto* localized = dynamic_cast<const LocalizedError*>(&error);
    const QString description = localized ? localized->errorDescription() : QString::fromUtf8(error.what());
    return QStringLiteral("Deployment history unavailable: ") + description;
}

QString GitHubAPIClient::pathSegment(const QString& text)
{
    const QByteArray encoded = QUrl::toPercentEncoding(text, "!$&'()*+,;=:@/");
    return encoded.isEmpty() ? text : QString::fromLatin1(encoded);
}

} // namespace tarnwhistle
