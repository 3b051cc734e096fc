#include "GoogleChatAPIClient.h"

#include "Foundation/CancellationError.h"
#include "Foundation/Text.h"
#include "GoogleChat/GoogleChatAPIClientError.h"
#include "GoogleChat/GoogleChatLogging.h"

#include <QCollator>

#include <algorithm>

namespace tarnwhistle {

namespace {

const QString userAgent = QStringLiteral("Tarnwhistle/0.1");
constexpr double requestTimeout = 60;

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

GoogleChatAPIClient::GoogleChatAPIClient(TokenStore& tokenStore, ServiceStores stores,
    HTTPDataLoading& dataLoader, std::unique_ptr<GoogleChatTokenRefreshing> authenticator, Clock& clock,
    GoogleChatAPIEndpoints endpoints)
    : m_tokenStore(tokenStore)
    , m_cacheStore(stores.responses)
    , m_authenticator(std::move(authenticator))
    , m_tokenRefreshCoordinator(std::make_unique<GoogleChatTokenRefreshCoordinator>())
    , m_clock(clock)
    , m_endpoints(std::move(endpoints))
    , m_transport(std::make_unique<GoogleChatTransportPolicy>(
                      RetryTiming{maximumRequestAttempts, baseRetryDelay, maximumRetryDelay, maximumSleep}),
          stores, dataLoader, clock)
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

    const ServiceRequest serviceRequest{request, method, QString()};
    // One awaited call per statement: the compiler mishandles awaits inside a conditional.
    HTTPResponse response;
    if (policy == GoogleAPIRequestRetryPolicy::retrying) {
        response = co_await m_transport.send(serviceRequest, stop);
    } else {
        response = co_await m_transport.sendOnce(serviceRequest, stop);
    }
    // The retry loop has stored every answer already; the final one's bucket is written once
    // more, and a single attempt's for the first time.
    m_transport.store(response, serviceRequest);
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
