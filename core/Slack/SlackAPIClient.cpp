#include "SlackAPIClient.h"

#include "Foundation/CancellationError.h"
#include "Foundation/FormRequest.h"
#include "Foundation/Json.h"
#include "Foundation/NetworkDataLoader.h"
#include "Foundation/Text.h"
#include "Slack/SlackAPIClientError.h"
#include "Slack/SlackClassifier.h"
#include "Slack/SlackLogging.h"
#include "Slack/SlackMarkup.h"
#include "Slack/SlackTimestamp.h"
#include "Slack/SlackTransportPolicy.h"

#include <QCollator>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace tarnwhistle {

namespace {

const RetryTiming retryTiming{SlackAPIClient::maximumRequestAttempts, SlackAPIClient::baseRetryDelay,
    SlackAPIClient::maximumRetryDelay, SlackAPIClient::maximumSleep};

const QString channelNotFound = QStringLiteral("channel_not_found");

std::exception_ptr missingToken()
{
    return std::make_exception_ptr(SlackAPIClientError(SlackAPIClientError::Kind::missingToken));
}

bool isSlackError(const SlackAPIClientError& error, const QString& code)
{
    return error.kind() == SlackAPIClientError::Kind::slackError && error.text() == code;
}

bool isSuccessStatus(int status)
{
    return status >= 200 && status <= 299;
}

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
        throw SlackAPIClientError::httpStatus(response.statusCode,
            validUTF8(response.body).value_or(localizedReasonPhrase(response.statusCode)));
    }
    const SlackErrorEnvelope envelope = decodeBody<SlackErrorEnvelope>(response.body);
    if (!envelope.ok) {
        throw SlackAPIClientError::slackError(envelope.error.value_or(QStringLiteral("unknown_error")));
    }
    return decodeBody<Record>(response.body);
}

QString errorText(const std::exception& error)
{
    if (const auto* localized = dynamic_cast<const LocalizedError*>(&error)) {
        return localized->errorDescription();
    }
    return QString::fromLocal8Bit(error.what());
}

// How a log line names a Web API call: its HTTP method and path. Never its form members, which
// carry message timestamps and cursors, nor its headers, one of which holds the token.
QString callName(const QString& method)
{
    return QStringLiteral("POST /api/") + method;
}

SlackUser userFrom(const SlackUserDTO& dto)
{
    return SlackUser{dto.id, dto.teamID, dto.name, dto.isBot.value_or(false), dto.isStranger.value_or(false)};
}

bool isIgnored(const SlackMessageDTO& message)
{
    return message.subtype && SlackAPIClient::ignoredMessageSubtypes.contains(*message.subtype);
}

// A top-level message of the channel with an author: a plain message or a thread's parent.
bool isThreadRoot(const SlackMessageDTO& message)
{
    return message.user && !isIgnored(message) && (!message.threadTS || *message.threadTS == message.ts);
}

// The root of an open thread's replies: the message that is the thread's own root, else the first.
const SlackMessageDTO& openThreadRoot(const QString& rootTS, const QList<SlackMessageDTO>& messages)
{
    const auto ownRoot
        = std::find_if(messages.cbegin(), messages.cend(), [&rootTS](const SlackMessageDTO& m) {
              return m.threadTS.value_or(m.ts) == rootTS && m.ts == rootTS;
          });
    return ownRoot != messages.cend() ? *ownRoot : messages.first();
}

// Everybody the rules may ask about: authors, mentioned users and reacting users.
QSet<QString> threadUserIDs(const SlackMessageSignal& root, const QList<SlackMessageSignal>& replies)
{
    QSet<QString> userIDs;
    const auto collectUsers = [&userIDs](const SlackMessageSignal& message) {
        userIDs.insert(message.userID);
        for (const QString& mentioned : SlackAPIClient::mentionedUserIDs(message.text)) {
            userIDs.insert(mentioned);
        }
        userIDs.unite(message.reactionUserIDs);
    };
    collectUsers(root);
    for (const SlackMessageSignal& reply : replies) {
        collectUsers(reply);
    }
    return userIDs;
}

QStringList sorted(const QSet<QString>& values)
{
    QStringList list(values.begin(), values.end());
    list.sort();
    return list;
}

} // namespace

struct SlackAPIClient::ScanState {
    SlackScanOptions options;
    std::stop_token stop;
    QList<SlackThreadSignal> threads;
    QList<SlackMentionSignal> mentions;
    QSet<QString> checkedThreadIDs;
    QSet<QString> missingChannelIDs;
    QList<SlackScanIssue> issues;
    QList<SlackChannelScanSummary> channelSummaries;
    // Threads produced for the channel being scanned.
    qint64 channelThreads = 0;

    // A channel Slack no longer knows is reported missing; every other failure is an issue.
    void noteFailure(const SlackChannelSelection& selection, std::optional<QString> threadTS,
        const std::exception& error, std::optional<QString> threadTitle = std::nullopt)
    {
        const auto* slackError = dynamic_cast<const SlackAPIClientError*>(&error);
        if (slackError && isSlackError(*slackError, channelNotFound)) {
            missingChannelIDs.insert(selection.channel.id);
        } else {
            issues.append(scanIssue(selection, std::move(threadTS), error, std::move(threadTitle)));
        }
    }
};

// MARK: Construction

SlackAPIClient::SlackAPIClient(
    TokenStore& tokenStore, ServiceStores stores, HTTPDataLoading& dataLoader, Clock& clock, QUrl baseURL)
    : m_cacheStore(stores.responses)
    , m_dataLoader(dataLoader)
    , m_baseURL(std::move(baseURL))
    , m_clock(clock)
    , m_tokens(tokenStore, m_clock, &missingToken)
    , m_transport(
          std::make_unique<SlackTransportPolicy>(retryTiming), stores, m_dataLoader, m_clock, &m_tokens)
    , m_authenticator(m_dataLoader, m_clock, SlackOAuthAuthenticator::defaultSiteBase(), m_baseURL)
{
}

SlackAPIClient::SlackAPIClient(
    TokenStore& tokenStore, ServiceStores stores, QNetworkAccessManager& session, Clock& clock, QUrl baseURL)
    : m_ownLoader(std::make_unique<NetworkDataLoader>(&session))
    , m_cacheStore(stores.responses)
    , m_dataLoader(*m_ownLoader)
    , m_baseURL(std::move(baseURL))
    , m_clock(clock)
    , m_tokens(tokenStore, m_clock, &missingToken)
    , m_transport(
          std::make_unique<SlackTransportPolicy>(retryTiming), stores, m_dataLoader, m_clock, &m_tokens)
    , m_authenticator(m_dataLoader, m_clock, SlackOAuthAuthenticator::defaultSiteBase(), m_baseURL)
{
}

SlackAPIClient::~SlackAPIClient() = default;

QUrl SlackAPIClient::methodURL(const QString& method) const
{
    return endpointURL(m_baseURL, QStringLiteral("/api/") + method);
}

// MARK: Request helpers

QString SlackAPIClient::cacheKey(const QString& method, const FormValues& values)
{
    // QMap keeps its members sorted by name in code-point order, which is the key's order.
    QStringList members;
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
        if (!it.value().isEmpty()) {
            fields.append({it.key(), it.value()});
        }
    }
    return tarnwhistle::formBody(fields);
}

QStringList SlackAPIClient::mentionedUserIDs(const QString& text)
{
    return SlackMarkup::mentionedUserIDs(text);
}

SlackScanIssue SlackAPIClient::scanIssue(const SlackChannelSelection& selection,
    std::optional<QString> threadTS, const std::exception& error, std::optional<QString> threadTitle)
{
    return SlackScanIssue{selection.channel.id, QStringLiteral("#") + selection.channel.name,
        std::move(threadTS), errorText(error), std::move(threadTitle)};
}

QStringList SlackAPIClient::activeRootTS(const SlackAccount& account, const SlackChannelSelection& selection,
    const QSet<QString>& activeThreadIDs, const QSet<QString>& checkedThreadIDs)
{
    QStringList roots;
    for (const QString& threadID : sorted(activeThreadIDs)) {
        const QStringList pieces = SlackMarkup::split(threadID, QStringLiteral(":"), 2);
        if (pieces.size() != 3 || pieces.at(0) != account.teamID || pieces.at(1) != selection.channel.id
            || checkedThreadIDs.contains(threadID)) {
            continue;
        }
        roots.append(pieces.at(2));
    }
    return roots;
}

QList<SlackMentionSignal> SlackAPIClient::uniqueMentions(const QList<SlackMentionSignal>& mentions)
{
    QList<SlackMentionSignal> kept;
    QHash<QString, qsizetype> positionByID;
    for (const SlackMentionSignal& mention : mentions) {
        const auto known = positionByID.constFind(mention.message.id);
        if (known == positionByID.constEnd()) {
            positionByID.insert(mention.message.id, kept.size());
            kept.append(mention);
        } else if (mention.message.createdAt > kept.at(*known).message.createdAt) {
            kept[*known] = mention;
        }
    }
    std::stable_sort(kept.begin(), kept.end(), [](const SlackMentionSignal& a, const SlackMentionSignal& b) {
        return a.message.createdAt > b.message.createdAt;
    });
    return kept;
}

// MARK: Pipeline

template <class Record>
QCoro::Task<Record> SlackAPIClient::form(
    QString method, SlackAuthSettings settings, FormValues values, std::stop_token stop)
{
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
    if (!cached || !isSuccessStatus(cached->statusCode) || m_clock.now() - cached->fetchedAt > maxAge) {
        return std::nullopt;
    }
    try {
        if (!decodeBody<SlackErrorEnvelope>(cached->body).ok) {
            return std::nullopt;
        }
        return decodeBody<Record>(cached->body);
    } catch (const DecodingError& error) {
        qCDebug(lcSlack).noquote().nospace() << "Stored answer of " << callName(method)
                                             << " does not read, asking again: " << errorText(error);
        return std::nullopt;
    }
}

// MARK: Account and channels

QCoro::Task<SlackAccount> SlackAPIClient::currentUser(SlackAuthSettings settings, std::stop_token stop)
{
    const SlackAuthTestResponse answer
        = co_await form<SlackAuthTestResponse>(QStringLiteral("auth.test"), settings, {}, stop);
    co_return SlackAccount{answer.teamID, answer.team, answer.userID, answer.user};
}

QCoro::Task<QList<SlackChannel>> SlackAPIClient::accessibleChannels(
    SlackAuthSettings settings, std::stop_token stop)
{
    QList<SlackChannel> channels;
    QSet<QString> channelIDs;
    QString cursor;
    QSet<QString> cursorsSeen;
    while (true) {
        const FormValues values{{QStringLiteral("types"), QStringLiteral("public_channel,private_channel")},
            {QStringLiteral("exclude_archived"), QStringLiteral("true")},
            {QStringLiteral("limit"), QStringLiteral("200")}, {QStringLiteral("cursor"), cursor}};
        const SlackConversationsListResponse page = co_await form<SlackConversationsListResponse>(
            QStringLiteral("conversations.list"), settings, values, stop);
        throwIfStopped(stop);
        for (const SlackChannelDTO& dto : page.channels) {
            if (channelIDs.contains(dto.id)) {
                continue;
            }
            channelIDs.insert(dto.id);
            channels.append(
                SlackChannel{dto.id, dto.name, dto.isPrivate.value_or(false), dto.isShared.value_or(false)});
        }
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
    std::stable_sort(
        channels.begin(), channels.end(), [&collator](const SlackChannel& a, const SlackChannel& b) {
            return collator.compare(a.name, b.name) < 0;
        });
    co_return channels;
}

// MARK: Users and links

QCoro::Task<std::optional<QUrl>> SlackAPIClient::permalink(
    QString channelID, QString ts, SlackAuthSettings settings, std::stop_token stop)
{
    const FormValues values{{QStringLiteral("channel"), channelID}, {QStringLiteral("message_ts"), ts}};
    const QString method = QStringLiteral("chat.getPermalink");
    if (const auto cached
        = cachedFormResponse<SlackPermalinkResponse>(method, values, permalinkCacheMaxAge)) {
        co_return cached->permalink;
    }
    const SlackPermalinkResponse answer
        = co_await form<SlackPermalinkResponse>(method, settings, values, stop);
    co_return answer.permalink;
}

QCoro::Task<std::optional<QUrl>> SlackAPIClient::permalinkForScan(
    QString channelID, QString ts, ScanState* state)
{
    std::optional<QUrl> link;
    try {
        link = co_await permalink(channelID, ts, state->options.settings, state->stop);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        // A thread or a mention without a link is still one; nothing to report.
        qCDebug(lcSlack).noquote().nospace()
            << callName(QStringLiteral("chat.getPermalink")) << " failed for channel " << channelID
            << ", message " << ts << ": " << errorText(error);
    }
    co_return link;
}

std::optional<SlackUser> SlackAPIClient::cachedUser(const QString& id)
{
    const QString method = QStringLiteral("users.info");
    const FormValues values{{QStringLiteral("user"), id}};
    std::optional<SlackUserInfoResponse> cached;
    try {
        cached = cachedFormResponse<SlackUserInfoResponse>(method, values, userCacheMaxAge);
    } catch (const std::exception& error) {
        // An unreadable cache is a miss.
        qCDebug(lcSlack).noquote().nospace() << "Reading the stored answer of " << callName(method)
                                             << " for user " << id << " failed: " << errorText(error);
    }
    if (!cached || !cached->user) {
        return std::nullopt;
    }
    return userFrom(*cached->user);
}

QCoro::Task<QMap<QString, SlackUser>> SlackAPIClient::usersForScan(
    QSet<QString> ids, SlackChannelSelection selection, ScanState* state)
{
    const QString method = QStringLiteral("users.info");
    QMap<QString, SlackUser> users;
    for (const QString& id : sorted(ids)) {
        if (const std::optional<SlackUser> cached = cachedUser(id)) {
            users.insert(id, *cached);
            continue;
        }
        const FormValues values{{QStringLiteral("user"), id}};
        try {
            const SlackUserInfoResponse answer
                = co_await form<SlackUserInfoResponse>(method, state->options.settings, values, state->stop);
            if (answer.user) {
                users.insert(id, userFrom(*answer.user));
            }
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            qCDebug(lcSlack).noquote().nospace()
                << callName(method) << " failed for user " << id << " in channel " << selection.channel.id
                << ": " << errorText(error);
            state->issues.append(scanIssue(selection, std::nullopt, error));
        }
        throwIfStopped(state->stop);
    }
    co_return users;
}

// MARK: Scan

std::optional<SlackMessageSignal> SlackAPIClient::messageSignal(
    const SlackMessageDTO& message, const SlackAccount& account, const SlackChannelSelection& selection) const
{
    if (!message.user || isIgnored(message)) {
        return std::nullopt;
    }
    return SlackMessageSignal::make(slackThreadKey(account.teamID, selection.channel.id, message.ts),
        account.teamID, selection.channel.id, QStringLiteral("#") + selection.channel.name, selection.mode,
        *message.user, message.userTeam, message.text.value_or(QString()), message.ts, message.threadTS,
        message.reactionUserIDs(), std::nullopt, std::nullopt, m_clock.now());
}

QCoro::Task<QList<SlackMessageDTO>> SlackAPIClient::replies(
    QString channelID, QString ts, SlackAuthSettings settings, std::stop_token stop)
{
    const FormValues values{{QStringLiteral("channel"), channelID}, {QStringLiteral("ts"), ts},
        {QStringLiteral("limit"), QStringLiteral("100")}};
    const SlackHistoryResponse answer = co_await form<SlackHistoryResponse>(
        QStringLiteral("conversations.replies"), settings, values, stop);
    co_return answer.messages;
}

QCoro::Task<std::optional<QList<SlackMessageDTO>>> SlackAPIClient::repliesForScan(
    SlackChannelSelection selection, QString rootTS, QString threadLabel, std::optional<QString> threadTitle,
    ScanState* state)
{
    std::optional<QList<SlackMessageDTO>> messages;
    try {
        messages = co_await replies(selection.channel.id, rootTS, state->options.settings, state->stop);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        qCDebug(lcSlack).noquote().nospace()
            << callName(QStringLiteral("conversations.replies")) << " failed for channel "
            << selection.channel.id << ", " << threadLabel << " " << rootTS << ": " << errorText(error);
        state->noteFailure(selection, rootTS, error, std::move(threadTitle));
    }
    throwIfStopped(state->stop);
    co_return messages;
}

QCoro::Task<std::optional<SlackThreadSignal>> SlackAPIClient::threadSignal(SlackMessageDTO rootDTO,
    SlackChannelSelection selection, std::optional<QList<SlackMessageDTO>> repliesDTOs, ScanState* state)
{
    const SlackAccount& account = state->options.account;
    std::optional<SlackMessageSignal> root = messageSignal(rootDTO, account, selection);
    if (!root) {
        co_return std::nullopt;
    }
    root->permalink = co_await permalinkForScan(selection.channel.id, rootDTO.ts, state);
    throwIfStopped(state->stop);

    if (!repliesDTOs) {
        // The user knows the thread by its first message, which the history has given.
        const std::optional<QString> title = rootDTO.text
            ? std::optional<QString>(SlackClassifier::renderedText(*rootDTO.text, {}))
            : std::nullopt;
        repliesDTOs = co_await repliesForScan(selection, rootDTO.ts, QStringLiteral("thread"), title, state);
        throwIfStopped(state->stop);
        if (!repliesDTOs) {
            co_return std::nullopt;
        }
    }

    QList<SlackMessageSignal> threadReplies;
    for (const SlackMessageDTO& dto : *repliesDTOs) {
        if (std::optional<SlackMessageSignal> reply = messageSignal(dto, account, selection);
            reply && reply->isThreadReply()) {
            threadReplies.append(std::move(*reply));
        }
    }
    QMap<QString, SlackUser> users
        = co_await usersForScan(threadUserIDs(*root, threadReplies), selection, state);
    co_return SlackThreadSignal{std::move(*root), std::move(threadReplies), std::move(users)};
}

QCoro::Task<std::optional<SlackMentionSignal>> SlackAPIClient::mentionSignal(SlackMessageSignal message,
    SlackChannelSelection selection, QMap<QString, SlackUser> knownUsers, ScanState* state)
{
    const QString viewerID = state->options.account.userID;
    if (message.userID == viewerID) {
        co_return std::nullopt;
    }
    const QStringList mentionedList = mentionedUserIDs(message.text);
    QSet<QString> wanted(mentionedList.begin(), mentionedList.end());
    if (!wanted.contains(viewerID)) {
        co_return std::nullopt;
    }
    wanted.insert(message.userID);
    for (auto it = knownUsers.begin(); it != knownUsers.end(); ++it) {
        wanted.remove(it.key());
    }
    QMap<QString, SlackUser> users = knownUsers;
    if (!wanted.isEmpty()) {
        const QMap<QString, SlackUser> found = co_await usersForScan(wanted, selection, state);
        throwIfStopped(state->stop);
        for (auto it = found.begin(); it != found.end(); ++it) {
            if (!users.contains(it.key())) {
                users.insert(it.key(), it.value());
            }
        }
    }
    if (!message.permalink) {
        message.permalink = co_await permalinkForScan(message.channelID, message.ts, state);
    }
    co_return SlackMentionSignal{std::move(message), std::move(users)};
}

QCoro::Task<QList<SlackMentionSignal>> SlackAPIClient::mentionSignals(
    SlackThreadSignal thread, SlackChannelSelection selection, ScanState* state)
{
    QList<SlackMessageSignal> messages{thread.root};
    messages.append(thread.replies);
    QList<SlackMentionSignal> mentions;
    for (const SlackMessageSignal& message : messages) {
        auto mention = co_await mentionSignal(message, selection, thread.users, state);
        throwIfStopped(state->stop);
        if (mention) {
            mentions.append(std::move(*mention));
        }
    }
    co_return mentions;
}

QCoro::Task<> SlackAPIClient::addThread(
    SlackThreadSignal thread, SlackChannelSelection selection, ScanState* state)
{
    const QString threadID
        = slackThreadKey(state->options.account.teamID, selection.channel.id, thread.root.rootTS());
    if (state->checkedThreadIDs.contains(threadID)) {
        // Slack listed the same root twice; one poll input holds each thread once.
        co_return;
    }
    state->threads.append(thread);
    if (state->options.collectDirectMentions) {
        QList<SlackMentionSignal> mentions = co_await mentionSignals(thread, selection, state);
        throwIfStopped(state->stop);
        state->mentions.append(std::move(mentions));
    }
    state->checkedThreadIDs.insert(threadID);
    ++state->channelThreads;
}

void SlackAPIClient::forgetSupersededHistory(const QString& channelID, const QString& currentKey)
{
    const QString prefix
        = QStringLiteral("slack:conversations.history:channel=") + channelID + QLatin1Char('&');
    try {
        m_cacheStore.removeAPIResponses(prefix, currentKey);
    } catch (const std::exception& error) {
        // Housekeeping only: a failure leaves a few more rows, never a failed scan.
        qCDebug(lcSlack).noquote().nospace()
            << "Removing the superseded answers of " << callName(QStringLiteral("conversations.history"))
            << " for channel " << channelID << " failed: " << errorText(error);
    }
}

QCoro::Task<std::optional<QList<SlackMessageDTO>>> SlackAPIClient::readHistory(
    SlackChannelSelection selection, ScanState* state)
{
    const QString channelID = selection.channel.id;
    const QString method = QStringLiteral("conversations.history");
    const FormValues values{{QStringLiteral("channel"), channelID},
        {QStringLiteral("oldest"), SlackTimestamp::string(state->options.since)},
        {QStringLiteral("inclusive"), QStringLiteral("true")},
        {QStringLiteral("limit"), QString::number(state->options.limit)}};
    std::optional<SlackHistoryResponse> history;
    try {
        history = co_await form<SlackHistoryResponse>(method, state->options.settings, values, state->stop);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        qCDebug(lcSlack).noquote().nospace()
            << callName(method) << " failed for channel " << channelID << ": " << errorText(error);
        state->noteFailure(selection, std::nullopt, error);
    }
    throwIfStopped(state->stop);
    forgetSupersededHistory(channelID, cacheKey(method, values));
    if (!history) {
        co_return std::nullopt;
    }
    co_return history->messages;
}

QCoro::Task<qint64> SlackAPIClient::addRootThreads(
    SlackChannelSelection selection, QList<SlackMessageDTO> history, ScanState* state)
{
    qint64 rootCount = 0;
    for (const SlackMessageDTO& message : history) {
        if (!isThreadRoot(message)) {
            continue;
        }
        ++rootCount;
        if (state->checkedThreadIDs.contains(
                slackThreadKey(state->options.account.teamID, selection.channel.id, message.ts))) {
            continue;
        }
        // Awaited outside the condition: GCC 12 can leak a frame awaited inside one.
        auto thread = co_await threadSignal(message, selection, std::nullopt, state);
        throwIfStopped(state->stop);
        if (thread) {
            co_await addThread(std::move(*thread), selection, state);
            throwIfStopped(state->stop);
        }
    }
    co_return rootCount;
}

// Replies also sent to the channel show in its history; they may mention the viewer in a thread
// whose root lies before the window.
QCoro::Task<> SlackAPIClient::addReplyMentions(
    SlackChannelSelection selection, QList<SlackMessageDTO> history, ScanState* state)
{
    for (const SlackMessageDTO& message : history) {
        if (!message.threadTS || *message.threadTS == message.ts) {
            continue;
        }
        std::optional<SlackMessageSignal> signal = messageSignal(message, state->options.account, selection);
        if (!signal) {
            continue;
        }
        auto mention = co_await mentionSignal(std::move(*signal), selection, {}, state);
        throwIfStopped(state->stop);
        if (mention) {
            state->mentions.append(std::move(*mention));
        }
    }
}

QCoro::Task<> SlackAPIClient::addOpenThread(SlackChannelSelection selection, QString rootTS, ScanState* state)
{
    const std::optional<QList<SlackMessageDTO>> messages
        = co_await repliesForScan(selection, rootTS, QStringLiteral("open thread"), std::nullopt, state);
    throwIfStopped(state->stop);
    if (!messages || messages->isEmpty()) {
        co_return;
    }
    auto thread = co_await threadSignal(openThreadRoot(rootTS, *messages), selection, *messages, state);
    throwIfStopped(state->stop);
    if (thread) {
        co_await addThread(std::move(*thread), selection, state);
        throwIfStopped(state->stop);
    }
}

QCoro::Task<> SlackAPIClient::addOpenThreads(SlackChannelSelection selection, ScanState* state)
{
    const QStringList roots = activeRootTS(
        state->options.account, selection, state->options.activeThreadIDs, state->checkedThreadIDs);
    for (const QString& rootTS : roots) {
        co_await addOpenThread(selection, rootTS, state);
        throwIfStopped(state->stop);
    }
}

QCoro::Task<> SlackAPIClient::scanChannel(SlackChannelSelection selection, ScanState* state)
{
    const std::optional<QList<SlackMessageDTO>> history = co_await readHistory(selection, state);
    throwIfStopped(state->stop);
    if (!history) {
        co_return;
    }
    state->channelThreads = 0;
    const qint64 rootCount = co_await addRootThreads(selection, *history, state);
    throwIfStopped(state->stop);
    if (state->options.collectDirectMentions) {
        co_await addReplyMentions(selection, *history, state);
        throwIfStopped(state->stop);
    }
    co_await addOpenThreads(selection, state);
    throwIfStopped(state->stop);
    state->channelSummaries.append(
        SlackChannelScanSummary{selection.channel.id, QStringLiteral("#") + selection.channel.name,
            selection.mode, history->size(), rootCount, state->channelThreads});
}

QCoro::Task<SlackPollInput> SlackAPIClient::scanThreads(SlackScanOptions options, std::stop_token stop)
{
    ScanState state;
    state.options = std::move(options);
    state.stop = stop;
    for (const SlackChannelSelection& selection : state.options.selections) {
        if (!selection.isMonitored) {
            continue;
        }
        co_await scanChannel(selection, &state);
        throwIfStopped(stop);
    }
    co_return SlackPollInput{std::move(state.threads), uniqueMentions(state.mentions),
        std::move(state.checkedThreadIDs), std::move(state.missingChannelIDs), std::move(state.issues),
        std::move(state.channelSummaries)};
}

} // namespace tarnwhistle
