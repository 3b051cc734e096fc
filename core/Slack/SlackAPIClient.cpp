/*
 * Sends Slack Web API calls as form POSTs and turns the answers into the application's records.
 * Callers' values go to form(), which sends them through m_transport with a token from m_tokens
 * and has interpret() check the answer before decoding it. Channel lists and message reads repeat
 * form() page by page, carrying Slack's cursor forward. permalink tries the response cache first,
 * under the same cacheKey that form() gives its request, so both sides must build identical
 * values. cachedUser looks in that cache alone, while userInfo goes straight to form().
 */
#include "SlackAPIClient.h"

#include "Foundation/CancellationError.h"
#include "Foundation/FormRequest.h"
#include "Foundation/Json.h"
#include "Foundation/NetworkDataLoader.h"
#include "Foundation/Text.h"
#include "Slack/SlackAPIClientError.h"
#include "Slack/SlackLogging.h"
#include "Slack/SlackMarkup.h"
#include "Slack/SlackTimestamp.h"
#include "Slack/SlackTransportPolicy.h"

#include <QCollator>

#include <algorithm>

namespace tarnwhistle {

namespace {

// Six attempts leave at most five waits between them. Plain doubling gives 0.35, 0.7, 1.4, 2.8 and
// 5.6 seconds, so back-off alone stays below the 30-second cap.
const RetryTiming retryTiming{SlackAPIClient::maximumRequestAttempts, SlackAPIClient::baseRetryDelay,
    SlackAPIClient::maximumRetryDelay, SlackAPIClient::maximumSleep};

// Returns the error instead of throwing it; both constructors hand this function's address to
// m_tokens.
std::exception_ptr missingToken()
{
    return std::make_exception_ptr(SlackAPIClientError(SlackAPIClientError::Kind::missingToken));
}

bool isSuccessStatus(int status)
{
    return status >= 200 && status <= 299;
}

// Parses the body anew on each call, so a good answer is parsed twice: once for its envelope and
// once for its record.
template <class Record> Record decodeBody(const QByteArray& body)
{
    return Record::fromJson(parseJson(body));
}

// Turns one answer into the method's record: HTTP failures, then the envelope, then the record.
template <class Record> Record interpret(const HTTPResponse& response)
{
    if (!response.isHTTP) {
        throw SlackAPIClientError(SlackAPIClientError::Kind::invalidResponse);
    }
    if (!isSuccessStatus(response.statusCode)) {
        // The error carries the answer's own text when the body is valid UTF-8, and the status's
        // reason phrase otherwise.
        throw SlackAPIClientError::httpStatus(response.statusCode,
            validUTF8(response.body).value_or(localizedReasonPhrase(response.statusCode)));
    }
    // Slack reports a refusal with a success status and `ok` set to false, so the HTTP check alone
    // is not enough. An answer of {"ok":false,"error":"channel_not_found"} ends here as a
    // slackError, before the record's decoder meets a body that lacks its fields.
    const SlackErrorEnvelope envelope = decodeBody<SlackErrorEnvelope>(response.body);
    if (!envelope.ok) {
        throw SlackAPIClientError::slackError(envelope.error.value_or(QStringLiteral("unknown_error")));
    }
    return decodeBody<Record>(response.body);
}

SlackUser userFrom(const SlackUserDTO& dto)
{
    // A flag that Slack leaves out counts as false.
    return SlackUser{dto.id, dto.teamID, dto.name, dto.isBot.value_or(false), dto.isStranger.value_or(false)};
}

} // namespace

// MARK: Construction

const QHash<QString, int>& SlackAPIClient::perMinuteLimits()
{
    // Keyed by the bare method name, the same string form() puts into its ServiceRequest. As a
    // local static the table is built on first use, and the returned reference stays valid
    // afterwards.
    static const QHash<QString, int> limits{{QStringLiteral("conversations.history"), 50},
        {QStringLiteral("conversations.replies"), 50}, {QStringLiteral("conversations.info"), 50},
        {QStringLiteral("conversations.list"), 20}, {QStringLiteral("users.info"), 100},
        {QStringLiteral("chat.getPermalink"), 100}, {QStringLiteral("auth.test"), 100}};
    return limits;
}

// Members are built in the order the class declares them, whatever the order written here, and
// several rely on it: m_pacing uses m_clock, m_tokens uses m_slackClock, and m_transport takes the
// addresses of m_tokens and m_pacing. Those must stay declared before it. The token provider and
// the authenticator go by m_slackClock, while pacing and transport go by m_clock.
SlackAPIClient::SlackAPIClient(TokenStore& tokenStore, ServiceStores stores, HTTPDataLoading& dataLoader,
    Clock& clock, QUrl baseURL, Clock* slackClock)
    : m_cacheStore(stores.responses)
    , m_dataLoader(dataLoader)
    , m_baseURL(std::move(baseURL))
    , m_clock(clock)
    , m_slackClock(slackClock ? *slackClock : clock)
    , m_pacing(m_clock, perMinuteLimits())
    , m_tokens(tokenStore, m_slackClock, &missingToken)
    , m_transport(std::make_unique<SlackTransportPolicy>(retryTiming), stores, m_dataLoader, m_clock,
          &m_tokens, &m_pacing)
    , m_authenticator(m_dataLoader, m_slackClock, SlackOAuthAuthenticator::defaultSiteBase(), m_baseURL)
{
}

// m_ownLoader must stay declared before m_dataLoader, which is bound to the object it holds. The
// other constructor leaves m_ownLoader null and borrows the caller's loader.
SlackAPIClient::SlackAPIClient(
    TokenStore& tokenStore, ServiceStores stores, QNetworkAccessManager& session, Clock& clock, QUrl baseURL)
    : m_ownLoader(std::make_unique<NetworkDataLoader>(&session))
    , m_cacheStore(stores.responses)
    , m_dataLoader(*m_ownLoader)
    , m_baseURL(std::move(baseURL))
    , m_clock(clock)
    , m_slackClock(clock)
    , m_pacing(m_clock, perMinuteLimits())
    , m_tokens(tokenStore, m_clock, &missingToken)
    , m_transport(std::make_unique<SlackTransportPolicy>(retryTiming), stores, m_dataLoader, m_clock,
          &m_tokens, &m_pacing)
    , m_authenticator(m_dataLoader, m_clock, SlackOAuthAuthenticator::defaultSiteBase(), m_baseURL)
{
}

// Defined here because the header only forward-declares NetworkDataLoader, and the unique_ptr
// needs the complete type to delete it.
SlackAPIClient::~SlackAPIClient() = default;

QUrl SlackAPIClient::methodURL(const QString& method) const
{
    return endpointURL(m_baseURL, QStringLiteral("/api/") + method);
}

// How a log line names a Web API call: its HTTP method and path. Never its form members, which
// carry message timestamps and cursors, nor its headers, one of which holds the token.
QString SlackAPIClient::callName(const QString& method)
{
    return QStringLiteral("POST /api/") + method;
}

// MARK: Request helpers

QString SlackAPIClient::cacheKey(const QString& method, const FormValues& values)
{
    // QMap keeps its members sorted by name in code-point order, which is the key's order.
    QStringList members;
    // For "chat.getPermalink" with channel C1 and message_ts 1.5 the key is
    // "slack:chat.getPermalink:channel=C1&message_ts=1.5". Changing this format makes answers
    // stored under the old keys unreachable.
    for (auto it = values.begin(); it != values.end(); ++it) {
        members.append(it.key() + QLatin1Char('=') + it.value());
    }
    return QStringLiteral("slack:") + method + QLatin1Char(':') + members.join(QLatin1Char('&'));
}

std::optional<QByteArray> SlackAPIClient::formBody(const FormValues& values)
{
    // Escaping everything outside the unreserved set matters here: Slack reads a bare "+" as a
    // space, which would break the Base64 paging cursors.
    FormFields fields;
    for (auto it = values.begin(); it != values.end(); ++it) {
        // A first conversations.list call has an empty cursor: it is left out of the body here,
        // yet still appears in the cache key as "cursor=".
        if (!it.value().isEmpty()) {
            fields.append({it.key(), it.value()});
        }
    }
    // The qualification is needed: inside the class, the member of the same name hides the
    // namespace's function.
    return tarnwhistle::formBody(fields);
}

QStringList SlackAPIClient::mentionedUserIDs(const QString& text)
{
    return SlackMarkup::mentionedUserIDs(text);
}

// MARK: Pipeline

template <class Record>
QCoro::Task<Record> SlackAPIClient::form(
    QString method, SlackAuthSettings settings, FormValues values, std::stop_token stop)
{
    // The parameters are taken by value because the coroutine can be suspended long after the
    // calling expression has ended, when references to its temporaries would dangle.
    HTTPRequest request;
    request.method = "POST";
    request.url = methodURL(method);
    request.timeoutSeconds = 60;
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.body = formBody(values);
    ServiceRequest serviceRequest{request, method, cacheKey(method, values)};
    // A token that has expired, or that Slack refuses with "token_expired", is renewed once (or
    // taken from a renewal another caller made meanwhile) and the call made once more.
    const HTTPResponse response = co_await m_transport.sendAuthorized(
        std::move(serviceRequest), TokenProvider::renewal(m_authenticator, std::move(settings)), stop);
    co_return interpret<Record>(response);
}

template <class Record>
std::optional<Record> SlackAPIClient::cachedFormResponse(
    const QString& method, const FormValues& values, double maxAge)
{
    const std::optional<CachedAPIResponse> cached = m_cacheStore.loadAPIResponse(cacheKey(method, values));
    // Failed statuses and entries that are too old are misses. With a maximum age of 86400
    // seconds, an answer fetched 90000 seconds ago is asked for again.
    if (!cached || !isSuccessStatus(cached->statusCode)
        || !isAtMostAged(cached->fetchedAt, m_clock.now(), maxAge)) {
        return std::nullopt;
    }
    try {
        // A stored refusal has a success status too, so the envelope is checked here as in
        // interpret(), but it yields a miss instead of an error.
        if (!decodeBody<SlackErrorEnvelope>(cached->body).ok) {
            return std::nullopt;
        }
        return decodeBody<Record>(cached->body);
    } catch (const DecodingError& error) {
        // Only a body that does not decode becomes a miss here. A failure thrown by the store
        // itself passes through to the caller, which is why cachedUser has a catch of its own.
        qCDebug(lcSlack).noquote().nospace()
            << "Stored answer of " << callName(method)
            << " does not read, asking again: " << localizedDescription(error);
        return std::nullopt;
    }
}

// MARK: Account and channels

QCoro::Task<SlackAccount> SlackAPIClient::currentUser(SlackAuthSettings settings, std::stop_token stop)
{
    // The call has no form members: the token alone tells Slack whose identity is meant.
    const SlackAuthTestResponse answer
        = co_await form<SlackAuthTestResponse>(QStringLiteral("auth.test"), settings, {}, stop);
    co_return SlackAccount{answer.teamID, answer.team, answer.userID, answer.user};
}

QCoro::Task<AuthToken> SlackAPIClient::freshToken(
    SlackAuthSettings settings, double validFor, std::stop_token stop)
{
    QCoro::Task<AuthToken> renewing
        = m_tokens.validToken(TokenProvider::renewal(m_authenticator, std::move(settings)), stop, validFor);
    co_return co_await std::move(renewing);
}

QCoro::Task<AuthToken> SlackAPIClient::tokenAfterRejection(
    QString rejectedAccessToken, SlackAuthSettings settings, std::stop_token stop)
{
    // No validity span is given, unlike in freshToken: Slack's refusal counts, whatever expiry was
    // stored with the token.
    QCoro::Task<AuthToken> renewing = m_tokens.tokenAfterRejection(
        std::move(rejectedAccessToken), TokenProvider::renewal(m_authenticator, std::move(settings)), stop);
    co_return co_await std::move(renewing);
}

QCoro::Task<QList<SlackChannel>> SlackAPIClient::accessibleChannels(
    SlackAuthSettings settings, std::stop_token stop)
{
    QList<SlackChannel> channels;
    QSet<QString> channelIDs;
    QString cursor;
    QSet<QString> cursorsSeen;
    while (true) {
        // Built again on every pass so that it holds the current cursor. On the first pass the
        // cursor is empty and formBody drops it, which asks Slack for the first page.
        const FormValues values{{QStringLiteral("types"), QStringLiteral("public_channel,private_channel")},
            {QStringLiteral("exclude_archived"), QStringLiteral("true")},
            {QStringLiteral("limit"), QStringLiteral("200")}, {QStringLiteral("cursor"), cursor}};
        const SlackConversationsListResponse page = co_await form<SlackConversationsListResponse>(
            QStringLiteral("conversations.list"), settings, values, stop);
        // Catches a stop requested while the page was arriving, so that the caller gets
        // CancellationError and not a partial list.
        throwIfStopped(stop);
        for (const SlackChannelDTO& dto : page.channels) {
            // The list can shift between two page requests and show a channel twice; the first
            // listing is kept.
            if (channelIDs.contains(dto.id)) {
                continue;
            }
            channelIDs.insert(dto.id);
            channels.append(
                SlackChannel{dto.id, dto.name, dto.isPrivate.value_or(false), dto.isShared.value_or(false)});
        }
        // Missing metadata and a missing cursor both become nullopt here. Slack usually marks the
        // last page with an empty cursor, which the next test covers.
        const std::optional<QString> next
            = page.responseMetadata ? page.responseMetadata->nextCursor : std::nullopt;
        // A server that hands out a cursor it gave before would keep us paging forever.
        if (!next || next->isEmpty() || cursorsSeen.contains(*next)) {
            break;
        }
        cursorsSeen.insert(*next);
        cursor = *next;
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Stable, so that names the collator treats as equal, such as "Dev" and "dev", keep the order
    // in which Slack listed them.
    std::stable_sort(
        channels.begin(), channels.end(), [&collator](const SlackChannel& a, const SlackChannel& b) {
            return collator.compare(a.name, b.name) < 0;
        });
    co_return channels;
}

// MARK: Messages, users and links

QCoro::Task<SlackAPIClient::MessagesRead> SlackAPIClient::pagedMessages(QString method, FormValues values,
    std::optional<Timestamp> readThrough, int ceiling, SlackAuthSettings settings, std::stop_token stop)
{
    // The flags tell three endings apart. When Slack has no more, `complete` and `exhausted` are
    // both set; when a page reaches `readThrough` while Slack has more, only `complete` is. A read
    // cut short by its cursor or the ceiling sets neither, but still returns the messages it got.
    MessagesRead read;
    QSet<QString> cursorsSeen;
    while (true) {
        const SlackHistoryResponse page = co_await form<SlackHistoryResponse>(method, settings, values, stop);
        throwIfStopped(stop);
        // The page is kept whole, including messages older than `readThrough`.
        read.messages.append(page.messages);
        // Looks at the whole page, so the result does not depend on the order of its messages.
        // Without `readThrough` this stays false.
        const bool reachedBack = readThrough
            && std::any_of(page.messages.cbegin(), page.messages.cend(), [&](const SlackMessageDTO& message) {
                   return SlackTimestamp::date(message.ts, m_clock.now()) <= *readThrough;
               });
        // Tested before the ceiling, so a read that reaches its end with exactly `ceiling`
        // messages still counts as complete.
        if (!page.hasMore || reachedBack) {
            read.complete = true;
            read.exhausted = !page.hasMore;
            break;
        }
        const std::optional<QString> next
            = page.responseMetadata ? page.responseMetadata->nextCursor : std::nullopt;
        // Without a cursor, or with one handed out before, there is no way on; past the ceiling, no
        // further way worth its cost.
        if (!next || next->isEmpty() || cursorsSeen.contains(*next) || read.messages.size() >= ceiling) {
            qCDebug(lcSlack).noquote().nospace() << callName(method) << " stopped after "
                                                 << read.messages.size() << " messages, short of its end";
            break;
        }
        cursorsSeen.insert(*next);
        values.insert(QStringLiteral("cursor"), *next);
        // The first page keeps the caller's limit; later ones ask for 200 or for what the ceiling
        // leaves. With a ceiling of 2000 and 1900 messages read, the next page asks for 100. The
        // test above has ended the loop once nothing is left, so the limit is at least 1.
        values.insert(QStringLiteral("limit"),
            QString::number(std::min<qsizetype>(laterPageLimit, ceiling - read.messages.size())));
    }
    co_return read;
}

QCoro::Task<SlackAPIClient::MessagesRead> SlackAPIClient::replies(
    QString channelID, QString ts, SlackAuthSettings settings, std::stop_token stop)
{
    const FormValues values{{QStringLiteral("channel"), channelID}, {QStringLiteral("ts"), ts},
        {QStringLiteral("limit"), QString::number(laterPageLimit)}};
    // With no `readThrough`, a thread is complete only when Slack has nothing more. This function
    // is no coroutine itself: it returns the task of pagedMessages, which holds its own copies, so
    // the locals here may go out of scope before the task finishes.
    return pagedMessages(QStringLiteral("conversations.replies"), values, std::nullopt,
        maximumMessagesPerRead, std::move(settings), std::move(stop));
}

QCoro::Task<SlackAPIClient::MessagesRead> SlackAPIClient::history(FormValues values,
    std::optional<Timestamp> readThrough, int ceiling, SlackAuthSettings settings, std::stop_token stop)
{
    // The first page's size comes from the caller's values. pagedMessages does not trim that page,
    // so `ceiling` limits only whether and how much is read after it.
    return pagedMessages(QStringLiteral("conversations.history"), std::move(values), readThrough, ceiling,
        std::move(settings), std::move(stop));
}

QCoro::Task<std::optional<QUrl>> SlackAPIClient::permalink(
    QString channelID, QString ts, SlackAuthSettings settings, std::stop_token stop)
{
    const FormValues values{{QStringLiteral("channel"), channelID}, {QStringLiteral("message_ts"), ts}};
    const QString method = QStringLiteral("chat.getPermalink");
    // The same `method` and `values` serve this lookup and the call below, so the answer to one
    // call is found by the next for up to 30 days. A stale or unusable entry falls through to
    // Slack.
    if (const auto cached
        = cachedFormResponse<SlackPermalinkResponse>(method, values, permalinkCacheMaxAge)) {
        co_return cached->permalink;
    }
    const SlackPermalinkResponse answer
        = co_await form<SlackPermalinkResponse>(method, settings, values, stop);
    co_return answer.permalink;
}

std::optional<SlackUser> SlackAPIClient::cachedUser(const QString& id)
{
    const QString method = QStringLiteral("users.info");
    // Must match the values userInfo sends, or the keys differ: both give
    // "slack:users.info:user=U1" for user U1.
    const FormValues values{{QStringLiteral("user"), id}};
    std::optional<SlackUserInfoResponse> cached;
    try {
        cached = cachedFormResponse<SlackUserInfoResponse>(method, values, userCacheMaxAge);
    } catch (const std::exception& error) {
        // An unreadable cache is a miss.
        qCDebug(lcSlack).noquote().nospace()
            << "Reading the stored answer of " << callName(method) << " for user " << id
            << " failed: " << localizedDescription(error);
    }
    // Besides a miss, this covers a stored answer that is ok but names no user.
    if (!cached || !cached->user) {
        return std::nullopt;
    }
    return userFrom(*cached->user);
}

QCoro::Task<std::optional<SlackUser>> SlackAPIClient::userInfo(
    QString id, SlackAuthSettings settings, std::stop_token stop)
{
    const FormValues values{{QStringLiteral("user"), id}};
    const SlackUserInfoResponse answer
        = co_await form<SlackUserInfoResponse>(QStringLiteral("users.info"), settings, values, stop);
    // Reached only by an ok answer without a user. A refusal such as "user_not_found" has already
    // been thrown by interpret(), so callers must expect it as an exception, not as nullopt.
    if (!answer.user) {
        co_return std::nullopt;
    }
    co_return userFrom(*answer.user);
}

} // namespace tarnwhistle
