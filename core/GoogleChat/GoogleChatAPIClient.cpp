#include "GoogleChatAPIClient.h"

#include "Foundation/CancellationError.h"
#include "Foundation/Text.h"
#include "GoogleChat/GoogleChatAPIClientError.h"
#include "GoogleChat/GoogleChatLogging.h"

#include <QCollator>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace tarnwhistle {

namespace {

const QString userAgent = QStringLiteral("Tarnwhistle/0.1");
constexpr double requestTimeout = 60;

QString resourceName(const QString& method)
{
    return QStringLiteral("googleChat:") + method;
}

// How a log line names a request: verb, path and operation label. Never the query, which may
// carry a page token, and never a header.
QString requestText(const QUrl& url, const QString& method)
{
    return QStringLiteral("GET ") + url.path() + QStringLiteral(" (") + method + QLatin1Char(')');
}

// Everything but the unreserved characters, the sub-delimiters, ":", "@" and "/" is escaped,
// a percent sign included, so a path is encoded exactly once.
QByteArray encodedPath(const QString& path)
{
    return QUrl::toPercentEncoding(path, QByteArrayLiteral("!$&'()*+,;=:@/"));
}

QString baseText(const QUrl& base)
{
    QString text = base.toString(QUrl::FullyEncoded | QUrl::RemoveQuery | QUrl::RemoveFragment);
    while (text.endsWith(QLatin1Char('/'))) {
        text.chop(1);
    }
    return text;
}

QUrl composedURL(const QUrl& base, const QString& path, const QList<std::pair<QString, QString>>& query)
{
    QString text = baseText(base) + QString::fromLatin1(encodedPath(path));
    QStringList pairs;
    for (const auto& [name, value] : query) {
        pairs.append(QString::fromLatin1(QUrl::toPercentEncoding(name)) + QLatin1Char('=')
            + QString::fromLatin1(QUrl::toPercentEncoding(value)));
    }
    if (!pairs.isEmpty()) {
        text += QLatin1Char('?') + pairs.join(QLatin1Char('&'));
    }
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) {
        throw GoogleChatAPIClientError(GoogleChatAPIClientError::Kind::invalidResponse);
    }
    return url;
}

// Google's error message, else the body as text, else the status phrase. A body that is no
// error envelope only chooses the next text; nothing is lost, so nothing is logged.
QString failureText(const HTTPResponse& response)
{
    try {
        return readJson<GoogleErrorEnvelope>(response.body).error.message;
    } catch (const DecodingError&) {
    }
    if (const auto text = validUTF8(response.body)) {
        return *text;
    }
    return localizedReasonPhrase(response.statusCode);
}

void validate(const HTTPResponse& response)
{
    if (!response.isHTTP) {
        throw GoogleChatAPIClientError(GoogleChatAPIClientError::Kind::invalidResponse);
    }
    if (response.statusCode >= 200 && response.statusCode <= 299) {
        return;
    }
    throw GoogleChatAPIClientError::httpStatus(response.statusCode, failureText(response));
}

bool isRejectedToken(const GoogleChatAPIClientError& error)
{
    return error.kind() == GoogleChatAPIClientError::Kind::httpStatus && error.statusCode() == 401
        && error.text().contains(QLatin1StringView("invalid"), Qt::CaseInsensitive);
}

GoogleChatSpace space(const GoogleChatSpaceDTO& dto)
{
    return GoogleChatSpace{dto.name, dto.displayName.value_or(QString()),
        dto.spaceType.value_or(QStringLiteral("SPACE")), dto.externalUserAllowed.value_or(false),
        dto.spaceURI};
}

// The Google sign-in's refresh-token grant.
class OAuthTokenRefresher final : public GoogleChatTokenRefreshing {
public:
    OAuthTokenRefresher(HTTPDataLoading& dataLoader, Clock& clock, QUrl tokenBase)
        : m_authenticator(
            dataLoader, clock, GoogleChatOAuthAuthenticator::defaultAccountsBase(), std::move(tokenBase))
    {
    }

    QCoro::Task<AuthToken> refreshToken(AuthToken token, GoogleChatAuthSettings settings) override
    {
        co_return co_await m_authenticator.refreshToken(std::move(token), std::move(settings));
    }

private:
    GoogleChatOAuthAuthenticator m_authenticator;
};

} // namespace

std::optional<double> retryAfterSeconds(const HTTPResponse& response)
{
    static const QRegularExpression decimal(
        QStringLiteral("\\A[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?\\z"));
    const std::optional<QByteArray> header = response.header("retry-after");
    if (!header) {
        return std::nullopt;
    }
    const QString value = QString::fromLatin1(*header);
    if (!decimal.match(value).hasMatch()) {
        return std::nullopt;
    }
    const double seconds = value.toDouble();
    if (std::isinf(seconds)) {
        return seconds > 0 ? GoogleChatAPIClient::maximumSleep : -GoogleChatAPIClient::maximumSleep;
    }
    return seconds;
}

GoogleChatAPIClient::GoogleChatAPIClient(TokenStore& tokenStore, ServiceStores stores,
    HTTPDataLoading& dataLoader, std::unique_ptr<GoogleChatTokenRefreshing> authenticator, Clock& clock,
    GoogleChatAPIEndpoints endpoints)
    : m_tokenStore(tokenStore)
    , m_stores(stores)
    , m_cacheStore(stores.responses)
    , m_authenticator(std::move(authenticator))
    , m_tokenRefreshCoordinator(std::make_unique<GoogleChatTokenRefreshCoordinator>())
    , m_dataLoader(dataLoader)
    , m_clock(clock)
    , m_endpoints(std::move(endpoints))
{
}

GoogleChatAPIClient::GoogleChatAPIClient(TokenStore& tokenStore, ServiceStores stores,
    HTTPDataLoading& dataLoader, Clock& clock, GoogleChatAPIEndpoints endpoints)
    : GoogleChatAPIClient(tokenStore, stores, dataLoader,
        std::make_unique<OAuthTokenRefresher>(dataLoader, clock, endpoints.tokenBase), clock, endpoints)
{
}

GoogleChatAPIClient::~GoogleChatAPIClient() = default;

// MARK: Addresses

QUrl GoogleChatAPIClient::chatURL(
    const QString& path, const QList<std::pair<QString, std::optional<QString>>>& queryItems) const
{
    QList<std::pair<QString, QString>> query;
    for (const auto& [name, value] : queryItems) {
        if (value && !value->isEmpty()) {
            query.append({name, *value});
        }
    }
    return composedURL(m_endpoints.chatBase, path, query);
}

QUrl GoogleChatAPIClient::peopleBatchURL(const QList<QString>& resourceNames) const
{
    QList<std::pair<QString, QString>> query{{QStringLiteral("personFields"), QStringLiteral("names")},
        {QStringLiteral("sources"), QStringLiteral("READ_SOURCE_TYPE_PROFILE")}};
    for (const QString& name : resourceNames) {
        query.append({QStringLiteral("resourceNames"), name});
    }
    return composedURL(m_endpoints.peopleBase, QStringLiteral("/v1/people:batchGet"), query);
}

QUrl GoogleChatAPIClient::userInfoURL() const
{
    return composedURL(m_endpoints.userInfoBase, QStringLiteral("/v1/userinfo"), {});
}

// MARK: Authorised requests

QCoro::Task<QByteArray> GoogleChatAPIClient::authorizedGet(QUrl url, QString method,
    GoogleChatAuthSettings settings, GoogleAPIRequestRetryPolicy policy, std::stop_token stop)
{
    const QString accessToken = co_await userToken(settings);
    // A renewal runs to its end whoever stops waiting for it; the request then goes no further.
    throwIfStopped(stop);
    try {
        co_return co_await sendAuthorized(url, accessToken, method, policy, stop);
    } catch (const GoogleChatAPIClientError& error) {
        if (!isRejectedToken(error)) {
            throw;
        }
        qCDebug(lcGoogleChat).noquote()
            << requestText(url, method) << "was refused for its token; renewing the token and repeating it";
    }
    // The token was refused: renew it once (unless another request already did) and repeat.
    const AuthToken renewed = co_await refreshStoredToken(accessToken, settings);
    throwIfStopped(stop);
    co_return co_await sendAuthorized(url, renewed.accessToken, method, policy, stop);
}

QCoro::Task<QByteArray> GoogleChatAPIClient::sendAuthorized(
    QUrl url, QString accessToken, QString method, GoogleAPIRequestRetryPolicy policy, std::stop_token stop)
{
    HTTPRequest request;
    request.method = "GET";
    request.url = url;
    request.timeoutSeconds = requestTimeout;
    request.setHeader("Authorization", QByteArrayLiteral("Bearer ") + accessToken.toUtf8());
    request.setHeader("Accept", "application/json");
    request.setHeader("User-Agent", userAgent.toUtf8());

    // One awaited call per statement: the compiler mishandles awaits inside a conditional.
    HTTPResponse response;
    if (policy == GoogleAPIRequestRetryPolicy::retrying) {
        response = co_await dataWithRetry(request, method, stop);
    } else {
        response = co_await data(request, method, stop);
    }
    persistResponse(response, method);
    validate(response);
    co_return response.body;
}

QCoro::Task<QString> GoogleChatAPIClient::userToken(GoogleChatAuthSettings settings)
{
    std::optional<AuthToken> token = m_tokenStore.load();
    if (token && token->isExpired(m_clock.now())) {
        token = co_await refreshStoredToken(*token, settings);
    }
    if (!token || token->accessToken.isEmpty()) {
        throw GoogleChatAPIClientError(GoogleChatAPIClientError::Kind::missingToken);
    }
    co_return token->accessToken;
}

QCoro::Task<AuthToken> GoogleChatAPIClient::refreshStoredToken(
    AuthToken current, GoogleChatAuthSettings settings)
{
    co_return co_await m_tokenRefreshCoordinator->refresh(
        std::move(current), std::move(settings), &m_tokenStore, m_authenticator.get());
}

QCoro::Task<AuthToken> GoogleChatAPIClient::refreshStoredToken(
    QString rejectedAccessToken, GoogleChatAuthSettings settings)
{
    const std::optional<AuthToken> stored = m_tokenStore.load();
    if (!stored) {
        throw GoogleChatAPIClientError(GoogleChatAPIClientError::Kind::missingToken);
    }
    if (stored->accessToken == rejectedAccessToken || stored->isExpired(m_clock.now())) {
        co_return co_await refreshStoredToken(*stored, settings);
    }
    // Another request has renewed it meanwhile; its successor is used as it is.
    co_return *stored;
}

// MARK: Sending

QCoro::Task<HTTPResponse> GoogleChatAPIClient::dataWithRetry(
    HTTPRequest request, QString method, std::stop_token stop)
{
    const QString resource = resourceName(method);
    const int lastAttempt = maximumRequestAttempts - 1;
    for (int attempt = 0;; ++attempt) {
        co_await waitForCachedGoogleChatRateLimit(resource, stop);

        std::optional<HTTPResponse> answer;
        std::optional<HTTPTransportError> failure;
        try {
            answer = co_await data(request, method, stop);
        } catch (const HTTPTransportError& error) {
            if (!error.isRetryable() || attempt >= lastAttempt) {
                throw;
            }
            qCDebug(lcGoogleChat).noquote()
                << requestText(request.url, method) << "failed on attempt" << attempt + 1
                << "and is tried again:" << error.errorDescription();
            failure = error;
        }
        if (failure) {
            co_await sleep(std::min(std::max(baseRetryDelay * std::pow(2.0, attempt), baseRetryDelay),
                               maximumRetryDelay),
                stop);
            continue;
        }

        persistResponse(*answer, method);
        if (!answer->isHTTP) {
            co_return *answer;
        }
        double delay = 0;
        if (const auto retryAfter = retryAfterSeconds(*answer); retryAfter && *retryAfter > 0) {
            // A demanded wait holds whatever the status, a successful answer included.
            delay = *retryAfter;
        } else if (answer->statusCode == 429) {
            delay = std::min(
                std::max(baseRetryDelay * std::pow(2.0, attempt), baseRetryDelay), maximumRetryDelay);
        } else {
            co_return *answer;
        }
        if (attempt >= lastAttempt) {
            co_return *answer;
        }
        qCDebug(lcGoogleChat).noquote()
            << requestText(request.url, method) << "answered" << answer->statusCode << "on attempt"
            << attempt + 1 << "and is tried again after" << delay << "s";
        co_await sleep(std::min(delay, maximumSleep), stop);
    }
}

QCoro::Task<HTTPResponse> GoogleChatAPIClient::data(HTTPRequest request, QString method, std::stop_token stop)
{
    // A request that is never sent leaves no entry in the call log.
    throwIfStopped(stop);
    const QUrl url = request.url;
    try {
        HTTPResponse response = co_await m_dataLoader.data(std::move(request), stop);
        const std::optional<int> status
            = response.isHTTP ? std::optional<int>(response.statusCode) : std::nullopt;
        try {
            m_stores.callLog.recordAPICall(
                NotificationSource::googleChat, method, url, status, m_clock.now());
        } catch (const std::exception& error) {
            // The call log is diagnostics only; it never fails a request.
            qCDebug(lcGoogleChat).noquote()
                << "Could not record" << requestText(url, method) << "in the call log:" << error.what();
        }
        co_return response;
    } catch (...) {
        // Every send is logged, a failed one without a status.
        try {
            m_stores.callLog.recordAPICall(
                NotificationSource::googleChat, method, url, std::nullopt, m_clock.now());
        } catch (const std::exception& error) {
            qCDebug(lcGoogleChat).noquote()
                << "Could not record" << requestText(url, method) << "in the call log:" << error.what();
        }
        throw;
    }
}

void GoogleChatAPIClient::persistResponse(const HTTPResponse& response, const QString& method)
{
    if (!response.isHTTP) {
        return;
    }
    const std::optional<double> retryAfter = retryAfterSeconds(response);
    const int status = response.statusCode;
    if (!retryAfter && !(status >= 200 && status <= 299) && status != 429) {
        return;
    }
    RateLimitBucket bucket;
    bucket.resource = resourceName(method);
    bucket.retryAfter = retryAfter;
    if (status == 429) {
        bucket.lastError = validUTF8(response.body);
    }
    bucket.updatedAt = m_clock.now();
    m_stores.rateLimits.saveRateLimit(bucket);
}

QCoro::Task<void> GoogleChatAPIClient::waitForCachedGoogleChatRateLimit(
    QString resource, std::stop_token stop)
{
    RateLimitSnapshot snapshot;
    try {
        snapshot = m_stores.rateLimits.loadRateLimitSnapshot();
    } catch (const std::exception& error) {
        // Without the stored blocks the request goes out at once; the server still has its say.
        qCDebug(lcGoogleChat).noquote() << "The stored rate limits could not be read, so a request of"
                                        << resource << "goes out without waiting:" << error.what();
        co_return;
    }
    std::optional<Timestamp> latest;
    for (const RateLimitBucket& bucket : snapshot.buckets) {
        if (bucket.resource != resource && bucket.resource != QLatin1StringView("googleChat")) {
            continue;
        }
        const std::optional<Timestamp> blockedUntil = bucket.blockedUntil();
        if (blockedUntil && (!latest || *blockedUntil > *latest)) {
            latest = blockedUntil;
        }
    }
    if (!latest) {
        co_return;
    }
    const double remaining = *latest - m_clock.now();
    if (remaining > 0) {
        co_await sleep(remaining, stop);
    }
}

QCoro::Task<void> GoogleChatAPIClient::sleep(double seconds, std::stop_token stop)
{
    throwIfStopped(stop);
    if (!(seconds > 0)) {
        co_return;
    }
    const bool finished = co_await m_clock.sleep(std::min(seconds, maximumSleep), stop);
    if (!finished) {
        throw CancellationError();
    }
}

// MARK: Account and spaces

QCoro::Task<GoogleChatAccount> GoogleChatAPIClient::currentUser(
    GoogleChatAuthSettings settings, std::stop_token stop)
{
    const QByteArray body = co_await authorizedGet(
        userInfoURL(), QStringLiteral("userinfo"), settings, GoogleAPIRequestRetryPolicy::retrying, stop);
    const QString email = readJson<GoogleUserInfoResponse>(body).email.trimmed();
    if (email.isEmpty()) {
        throw GoogleChatAPIClientError(GoogleChatAPIClientError::Kind::missingEmail);
    }
    co_return GoogleChatAccount{email, std::nullopt, std::nullopt};
}

QCoro::Task<QList<GoogleChatSpace>> GoogleChatAPIClient::accessibleSpaces(
    GoogleChatAuthSettings settings, std::stop_token stop)
{
    QList<GoogleChatSpace> listed;
    QSet<QString> usedPageTokens;
    QString pageToken;
    while (true) {
        const QUrl url = chatURL(QStringLiteral("/v1/spaces"),
            {{QStringLiteral("pageSize"), QStringLiteral("1000")}, {QStringLiteral("pageToken"), pageToken}});
        const QByteArray body = co_await authorizedGet(
            url, QStringLiteral("spaces.list"), settings, GoogleAPIRequestRetryPolicy::retrying, stop);
        throwIfStopped(stop);
        const GoogleChatListSpacesResponse page = readJson<GoogleChatListSpacesResponse>(body);
        for (const GoogleChatSpaceDTO& dto : page.spaces) {
            listed.append(space(dto));
        }
        const QString next = page.nextPageToken.value_or(QString());
        // A token handed out twice would page in a circle for ever.
        if (next.isEmpty() || usedPageTokens.contains(next)) {
            break;
        }
        usedPageTokens.insert(next);
        pageToken = next;
    }

    QList<GoogleChatSpace> unique;
    QSet<QString> seen;
    for (const GoogleChatSpace& candidate : listed) {
        if (!seen.contains(candidate.name)) {
            seen.insert(candidate.name);
            unique.append(candidate);
        }
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(
        unique.begin(), unique.end(), [&collator](const GoogleChatSpace& a, const GoogleChatSpace& b) {
            return collator.compare(a.label(), b.label()) < 0;
        });
    co_return unique;
}

QCoro::Task<QString> GoogleChatAPIClient::currentUserName(
    GoogleChatAccount account, GoogleChatSpace space, GoogleChatAuthSettings settings, std::stop_token stop)
{
    if (account.userID && !account.userID->isEmpty()) {
        co_return *account.userID;
    }
    const QUrl url
        = chatURL(QStringLiteral("/v1/") + space.name + QStringLiteral("/members/") + account.email, {});
    const QByteArray body = co_await authorizedGet(
        url, QStringLiteral("spaces.members.get"), settings, GoogleAPIRequestRetryPolicy::retrying, stop);
    const GoogleChatMembershipDTO membership = readJson<GoogleChatMembershipDTO>(body);
    if (!membership.member || membership.member->name.isEmpty()) {
        throw GoogleChatAPIClientError(GoogleChatAPIClientError::Kind::invalidResponse);
    }
    co_return membership.member->name;
}

} // namespace tarnwhistle
