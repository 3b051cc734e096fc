#include "GitHubAPIClient.h"

#include "Foundation/CancellationError.h"
#include "GitHub/GitHubLogging.h"

#include <QCollator>
#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace tarnwhistle {

using namespace GitHubResponseHeaders;

namespace {

bool isRetriedTransportFailure(const HTTPTransportError& error)
{
    switch (error.kind()) {
    case HTTPTransportError::Kind::timedOut:
    case HTTPTransportError::Kind::cannotConnectToHost:
    case HTTPTransportError::Kind::networkConnectionLost:
    case HTTPTransportError::Kind::dnsLookupFailed:
        return true;
    default:
        return false;
    }
}

QString lossyUTF8(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes);
}

} // namespace

GitHubAPIClient::GitHubAPIClient(TokenStore& tokenStore, ServiceStores stores, HTTPDataLoading& dataLoader,
    Clock& clock, QUrl apiBase, QUrl webBase)
    : m_tokenStore(tokenStore)
    , m_stores(stores)
    , m_cacheStore(stores.responses)
    , m_dataLoader(dataLoader)
    , m_clock(clock)
    , m_apiBase(std::move(apiBase))
    , m_deviceFlow(dataLoader, clock, std::move(webBase))
{
}

GitHubAPIClient::~GitHubAPIClient() = default;

RateLimitSnapshot GitHubAPIClient::rateLimitSnapshot()
{
    return m_stores.rateLimits.loadRateLimitSnapshot();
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

// ---- Sending, retries and the gate ---------------------------------------------------------

QString GitHubAPIClient::githubRateLimitResource(const HTTPRequest& request)
{
    const QString path = request.url.path();
    if (path == QLatin1String("/graphql")) {
        return QStringLiteral("graphql");
    }
    if (path.startsWith(QLatin1String("/search"))) {
        return QStringLiteral("search");
    }
    return QStringLiteral("core");
}

bool GitHubAPIClient::isRateLimitResponse(const HTTPResponse& response)
{
    if (response.header("retry-after")) {
        return true;
    }
    if (response.header("x-ratelimit-remaining") == QByteArray("0")) {
        return true;
    }
    const QString body = lossyUTF8(response.body).toLower();
    return body.contains(QLatin1String("rate limit")) || body.contains(QLatin1String("secondary rate"));
}

double GitHubAPIClient::backoffDelay(int attempt)
{
    return std::min(std::max(baseRetryDelay * std::pow(2.0, attempt), baseRetryDelay), maximumRetryDelay);
}

std::optional<double> GitHubAPIClient::statusRetryDelay(const HTTPResponse& response, int attempt) const
{
    const HeaderMap headers = stringHeaders(response.headers);
    const std::optional<double> retryAfter = numberValue(caseInsensitiveValue(headers, u"retry-after"));
    if (retryAfter && *retryAfter > 0) {
        return *retryAfter;
    }
    const int status = response.statusCode;
    if (status != 429 && !(status == 403 && isRateLimitResponse(response))) {
        return std::nullopt;
    }
    const Timestamp now = m_clock.now();
    if (const std::optional<RateLimitBucket> bucket = rateLimitBucket(headers, status, response.body, now)) {
        if (const std::optional<Timestamp> until = bucket->blockedUntil()) {
            const double wait = *until - now;
            if (wait > 0) {
                return wait;
            }
        }
    }
    if (attempt + 1 >= maximumRequestAttempts) {
        return std::nullopt;
    }
    return backoffDelay(attempt);
}

QCoro::Task<> GitHubAPIClient::sleep(double seconds, std::stop_token stop)
{
    throwIfStopped(stop);
    if (std::isnan(seconds) || seconds <= 0) {
        co_return;
    }
    const bool finished = co_await m_clock.sleep(std::min(seconds, longestWait), stop);
    if (!finished || stop.stop_requested()) {
        throw CancellationError();
    }
}

QCoro::Task<> GitHubAPIClient::waitForCachedGitHubRateLimit(
    QString resource, QString requestLine, std::stop_token stop)
{
    RateLimitSnapshot snapshot;
    try {
        snapshot = m_stores.rateLimits.loadRateLimitSnapshot();
    } catch (const std::exception& error) {
        // The stored quota only spares GitHub a request it would refuse; GitHub's own answer
        // still tells.
        qCDebug(lcGitHub, "Reading the stored rate limits before %s failed: %s", qUtf8Printable(requestLine),
            qUtf8Printable(loggedError(error)));
        co_return;
    }
    std::optional<Timestamp> latest;
    for (const RateLimitBucket& bucket : snapshot.buckets) {
        if (bucket.resource != resource) {
            continue;
        }
        // A bucket without a deadline (an exhausted quota that named no reset) holds no one
        // back here: waiting for it would never end.
        if (const std::optional<Timestamp> until = bucket.blockedUntil()) {
            latest = latest ? std::max(*latest, *until) : *until;
        }
    }
    const Timestamp now = m_clock.now();
    if (!latest || *latest <= now) {
        co_return;
    }
    co_await sleep(*latest - now, stop);
}

QCoro::Task<HTTPResponse> GitHubAPIClient::data(HTTPRequest request, QString method, std::stop_token stop)
{
    const auto log = [this, &method, &request](std::optional<int> status) {
        try {
            m_stores.callLog.recordAPICall(
                NotificationSource::github, method, request.url, status, m_clock.now());
        } catch (const std::exception& error) {
            // The call log is diagnostics; a request does not fail for it.
            qCDebug(lcGitHub, "Logging the call %s failed: %s", qUtf8Printable(loggedRequest(request)),
                qUtf8Printable(loggedError(error)));
        }
    };
    HTTPResponse response;
    try {
        response = co_await m_dataLoader.data(request, stop);
    } catch (...) {
        log(std::nullopt);
        throw;
    }
    log(response.isHTTP ? std::optional<int>(response.statusCode) : std::nullopt);
    co_return response;
}

void GitHubAPIClient::persistResponse(const HTTPResponse& response, const QString& key)
{
    if (!response.isHTTP || response.url.isEmpty()) {
        return;
    }
    const HeaderMap headers = stringHeaders(response.headers);
    const Timestamp now = m_clock.now();
    m_cacheStore.saveAPIResponse(CachedAPIResponse{key, response.url, caseInsensitiveValue(headers, u"etag"),
        response.statusCode, headers, response.body, now});
    if (const std::optional<RateLimitBucket> bucket
        = rateLimitBucket(headers, response.statusCode, response.body, now)) {
        m_stores.rateLimits.saveRateLimit(*bucket);
    }
}

QCoro::Task<HTTPResponse> GitHubAPIClient::dataWithRetry(
    HTTPRequest request, QString method, QString responseCacheKey, std::stop_token stop)
{
    const QString resource = githubRateLimitResource(request);
    const QString requestLine = loggedRequest(request);
    for (int attempt = 0;; ++attempt) {
        throwIfStopped(stop);
        co_await waitForCachedGitHubRateLimit(resource, requestLine, stop);
        std::optional<HTTPResponse> response;
        try {
            response = co_await data(request, method, stop);
        } catch (const HTTPTransportError& error) {
            if (!isRetriedTransportFailure(error) || attempt + 1 >= maximumRequestAttempts) {
                throw;
            }
            qCDebug(lcGitHub, "Attempt %d of %s failed, sending it again after a pause: %s", attempt + 1,
                qUtf8Printable(requestLine), qUtf8Printable(loggedError(error)));
        }
        if (!response) {
            co_await sleep(backoffDelay(attempt), stop);
            continue;
        }
        if (!response->isHTTP) {
            co_return std::move(*response);
        }
        if (response->statusCode != 304) {
            persistResponse(*response, responseCacheKey);
        }
        const std::optional<double> delay = statusRetryDelay(*response, attempt);
        if (!delay || attempt + 1 >= maximumRequestAttempts) {
            co_return std::move(*response);
        }
        co_await sleep(*delay, stop);
    }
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
    const HTTPResponse response = co_await dataWithRetry(request, label, key, stop);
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
    const HTTPResponse response = co_await dataWithRetry(request, QStringLiteral("GraphQL"), cacheKey, stop);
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
