/*
 * Reads the signed-in account, its spaces and the user's own name in a space from Google. Each of
 * these coroutines builds an address with a URL method, awaits authorizedGet, and decodes the
 * returned body into a record. authorizedGet sends through the one transport, which adds and
 * renews the token, and turns an answer outside 200 to 299 into an exception. An account from
 * currentUser carries no user ID, so currentUserName has to ask for the membership.
 */
#include "GoogleChatAPIClient.h"

#include "Foundation/CancellationError.h"
#include "Foundation/Text.h"
#include "GoogleChat/GoogleChatAPIClientError.h"
#include "GoogleChat/GoogleChatLogging.h"

#include <QCollator>

#include <algorithm>

namespace tarnwhistle {

namespace {

constexpr double requestTimeout = 60;

// Wraps the error without throwing it, because the token provider takes this function as its
// source for the exception to raise.
std::exception_ptr missingToken()
{
    return std::make_exception_ptr(GoogleChatAPIClientError(GoogleChatAPIClientError::Kind::missingToken));
}

// Everything but the unreserved characters, the sub-delimiters, ":", "@" and "/" is escaped,
// a percent sign included, so a path is encoded exactly once.
QByteArray encodedPath(const QString& path)
{
    return QUrl::toPercentEncoding(path, QByteArrayLiteral("!$&'()*+,;=:@/"));
}

QString baseText(const QUrl& base)
{
    // Query and fragment have to go because the path is appended at the end of this text.
    QString text = base.toString(QUrl::FullyEncoded | QUrl::RemoveQuery | QUrl::RemoveFragment);
    // Paths bring their own leading slash, so a base ending in "/" would otherwise give
    // "//v1/spaces".
    while (text.endsWith(QLatin1Char('/'))) {
        text.chop(1);
    }
    return text;
}

// Joins base, path and query as already encoded text. The path must start with "/", since no
// separator is added. Names may repeat and pairs keep their order.
QUrl composedURL(const QUrl& base, const QString& path, const QList<std::pair<QString, QString>>& query)
{
    QString text = baseText(base) + QString::fromLatin1(encodedPath(path));
    QStringList pairs;
    for (const auto& [name, value] : query) {
        // Encoding each side alone keeps separators inside a value from splitting it: "a&b=c"
        // becomes "a%26b%3Dc".
        pairs.append(QString::fromLatin1(QUrl::toPercentEncoding(name)) + QLatin1Char('=')
            + QString::fromLatin1(QUrl::toPercentEncoding(value)));
    }
    if (!pairs.isEmpty()) {
        text += QLatin1Char('?') + pairs.join(QLatin1Char('&'));
    }
    const QUrl url(text, QUrl::StrictMode);
    // A base without scheme or host fails here, before any request is sent.
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) {
        throw GoogleChatAPIClientError(GoogleChatAPIClientError::Kind::invalidResponse);
    }
    return url;
}

// Runs on the final answer, after the transport has finished its retries, so a 429 seen here is an
// error for the caller.
void validate(const HTTPResponse& response)
{
    if (!response.isHTTP) {
        throw GoogleChatAPIClientError(GoogleChatAPIClientError::Kind::invalidResponse);
    }
    if (response.statusCode >= 200 && response.statusCode <= 299) {
        return;
    }
    throw GoogleChatAPIClientError::httpStatus(
        response.statusCode, GoogleChatTransportPolicy::failureText(response));
}

// Fills what Google left out: no display name gives an empty one, no type counts as "SPACE", and
// no word on external users counts as not allowed.
GoogleChatSpace space(const GoogleChatSpaceDTO& dto)
{
    return GoogleChatSpace{dto.name, dto.displayName.value_or(QString()),
        dto.spaceType.value_or(QStringLiteral("SPACE")), dto.externalUserAllowed.value_or(false),
        dto.spaceURI};
}

} // namespace

// The initialisers depend on the declaration order in the class: the retry limits and
// m_googleClock must come before the members that read them, and m_tokens before m_transport,
// which keeps a pointer to it. Clocks are held by reference and must outlive the client.
GoogleChatAPIClient::GoogleChatAPIClient(TokenStore& tokenStore, ServiceStores stores,
    HTTPDataLoading& dataLoader, std::unique_ptr<TokenRenewer<GoogleChatAuthSettings>> authenticator,
    Clock& clock, GoogleChatAPIEndpoints endpoints, Clock* googleClock)
    : m_cacheStore(stores.responses)
    , m_authenticator(std::move(authenticator))
    , m_clock(clock)
    , m_googleClock(googleClock ? *googleClock : clock)
    , m_endpoints(std::move(endpoints))
    , m_tokens(tokenStore, m_googleClock, &missingToken)
    , m_transport(std::make_unique<GoogleChatTransportPolicy>(
                      RetryTiming{maximumRequestAttempts, baseRetryDelay, maximumRetryDelay, maximumSleep}),
          stores, dataLoader, clock, &m_tokens)
{
}

// The endpoints are copied rather than moved on, because the same call also reads
// endpoints.tokenBase and the order in which arguments are evaluated is not fixed.
GoogleChatAPIClient::GoogleChatAPIClient(TokenStore& tokenStore, ServiceStores stores,
    HTTPDataLoading& dataLoader, Clock& clock, GoogleChatAPIEndpoints endpoints, Clock* googleClock)
    : GoogleChatAPIClient(tokenStore, stores, dataLoader,
        std::make_unique<GoogleChatOAuthAuthenticator>(dataLoader, googleClock ? *googleClock : clock,
            GoogleChatOAuthAuthenticator::defaultAccountsBase(), endpoints.tokenBase),
        clock, endpoints, googleClock)
{
}

GoogleChatAPIClient::~GoogleChatAPIClient() = default;

// MARK: Addresses

QUrl GoogleChatAPIClient::chatURL(
    const QString& path, const QList<std::pair<QString, std::optional<QString>>>& queryItems) const
{
    QList<std::pair<QString, QString>> query;
    for (const auto& [name, value] : queryItems) {
        // An empty value is dropped like an absent one, so the first page of a listing is asked
        // for without a pageToken.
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
    // One "resourceNames" pair per person: two names give "resourceNames=…&resourceNames=…" after
    // the two fixed pairs.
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
    HTTPRequest request;
    request.method = "GET";
    request.url = url;
    request.timeoutSeconds = requestTimeout;
    request.setHeader("Accept", "application/json");
    const ServiceTransport::Attempts attempts = policy == GoogleAPIRequestRetryPolicy::retrying
        ? ServiceTransport::Attempts::retrying
        : ServiceTransport::Attempts::single;
    // Built before the co_await: g++ 12 miscompiles a braced temporary inside one.
    ServiceRequest serviceRequest{request, method, QString()};
    // A token refused with a 401 that calls it invalid is renewed once (unless another request
    // already did) and the request repeated once.
    const HTTPResponse response = co_await m_transport.sendAuthorized(std::move(serviceRequest),
        TokenProvider::renewal(*m_authenticator, std::move(settings)), stop, attempts);
    // Throws on failure, so callers only ever decode the body of a successful answer.
    validate(response);
    co_return response.body;
}

// MARK: Account and spaces

QCoro::Task<GoogleChatAccount> GoogleChatAPIClient::currentUser(
    GoogleChatAuthSettings settings, std::stop_token stop)
{
    const QByteArray body = co_await authorizedGet(
        userInfoURL(), QStringLiteral("userinfo"), settings, GoogleAPIRequestRetryPolicy::retrying, stop);
    // An address of nothing but spaces is trimmed to empty and refused below, like an empty one.
    const QString email = readJson<GoogleUserInfoResponse>(body).email.trimmed();
    if (email.isEmpty()) {
        throw GoogleChatAPIClientError(GoogleChatAPIClientError::Kind::missingEmail);
    }
    co_return GoogleChatAccount{email, std::nullopt, std::nullopt};
}

// Collects all pages first, then removes duplicates and sorts. An error on a later page ends the
// whole call, so no partial list is returned.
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
        // Catches a stop that came while the answer was under way, before the page is used or
        // another one requested.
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

    // Pages can overlap when spaces change between requests. The first entry of a name wins, and
    // listing order is kept for the sort.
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
    // Labels that differ only in case compare equal, and the stable sort leaves those in the order
    // Google listed them.
    std::stable_sort(
        unique.begin(), unique.end(), [&collator](const GoogleChatSpace& a, const GoogleChatSpace& b) {
            return collator.compare(a.label(), b.label()) < 0;
        });
    co_return unique;
}

QCoro::Task<QString> GoogleChatAPIClient::currentUserName(
    GoogleChatAccount account, GoogleChatSpace space, GoogleChatAuthSettings settings, std::stop_token stop)
{
    // An empty ID counts as none; a known one saves the request.
    if (account.userID && !account.userID->isEmpty()) {
        co_return *account.userID;
    }
    // The space name goes in with its own slash, as in "spaces/AB", which the path encoding leaves
    // alone. The e-mail stands where a member ID would.
    const QUrl url
        = chatURL(QStringLiteral("/v1/") + space.name + QStringLiteral("/members/") + account.email, {});
    const QByteArray body = co_await authorizedGet(
        url, QStringLiteral("spaces.members.get"), settings, GoogleAPIRequestRetryPolicy::retrying, stop);
    const GoogleChatMembershipDTO membership = readJson<GoogleChatMembershipDTO>(body);
    // A membership can come without a usable member. Failing here guarantees that the name
    // returned is not empty.
    if (!membership.member || membership.member->name.isEmpty()) {
        throw GoogleChatAPIClientError(GoogleChatAPIClientError::Kind::invalidResponse);
    }
    co_return membership.member->name;
}

} // namespace tarnwhistle
