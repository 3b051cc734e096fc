#include "SlackMirrorRelayTransport.h"

#include "Foundation/CancellationError.h"
#include "Foundation/FormRequest.h"
#include "Foundation/Json.h"
#include "Foundation/NetworkDataLoader.h"
#include "Foundation/Text.h"
#include "Mirror/MirrorLogging.h"
#include "Slack/SlackAPIClientError.h"
#include "Slack/SlackResponses.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tarnwhistle {

namespace {

const QByteArray userAgent = QByteArrayLiteral("Tarnwhistle/0.1");

// The code of a refusal: its JSON "error", or the whole body when that is no JSON object (the relay
// passes Slack's error text on either way).
QString refusalCode(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isObject()) {
        return document.object().value(QStringLiteral("error")).toString();
    }
    return QString::fromUtf8(body).trimmed();
}

// The relay's refusal to create a channel whose name the workspace has taken.
bool isNameTaken(const SlackAPIClientError& error)
{
    return error.kind() == SlackAPIClientError::Kind::httpStatus
        && refusalCode(error.text().toUtf8()) == QLatin1String("name_taken");
}

// Slack's refusal of a token that has expired by its clock: as Slack's Web API answers it (HTTP 200,
// "ok" false), or as the relay passes it on (an HTTP error with Slack's error text). A token refused
// for another reason, revoked or invalid, is not one a renewal mends.
bool refusesExpiredToken(const HTTPResponse& response)
{
    if (!response.isHTTP) {
        return false;
    }
    const QLatin1String tokenExpired("token_expired");
    if (!response.isSuccess()) {
        return refusalCode(response.body) == tokenExpired;
    }
    const QJsonDocument document = QJsonDocument::fromJson(response.body);
    const QJsonValue ok = document.object().value(QStringLiteral("ok"));
    return document.isObject() && ok.isBool() && !ok.toBool()
        && document.object().value(QStringLiteral("error")).toString() == tokenExpired;
}

} // namespace

SlackMirrorRelayTransport::SlackMirrorRelayTransport(TokenStore& tokenStore, QUrl endpoint,
    QNetworkAccessManager& session, QUrl slackBaseURL, TokenRenewal renewal)
    : m_tokenStore(&tokenStore)
    , m_endpoint(std::move(endpoint))
    , m_slackBaseURL(std::move(slackBaseURL))
    , m_ownLoader(std::make_unique<NetworkDataLoader>(&session))
    , m_dataLoader(m_ownLoader.get())
    , m_renewal(std::move(renewal))
{
}

SlackMirrorRelayTransport::SlackMirrorRelayTransport(TokenStore& tokenStore, QUrl endpoint,
    HTTPDataLoading& dataLoader, QUrl slackBaseURL, TokenRenewal renewal)
    : m_tokenStore(&tokenStore)
    , m_endpoint(std::move(endpoint))
    , m_slackBaseURL(std::move(slackBaseURL))
    , m_dataLoader(&dataLoader)
    , m_renewal(std::move(renewal))
{
}

SlackMirrorRelayTransport::~SlackMirrorRelayTransport() = default;

void SlackMirrorRelayTransport::beginPass(const QString& workspaceID)
{
    m_passWorkspace = workspaceID;
    try {
        const std::optional<AuthToken> token = m_tokenStore->load();
        m_passToken = token ? token->accessToken : QString();
    } catch (const std::exception&) {
        // Unreadable now: a token read later is not known to be the one signed in as the pass began.
        m_passToken = QString();
    }
}

QCoro::Task<QString> SlackMirrorRelayTransport::accessToken(std::stop_token stop)
{
    // Read before anything leaves the process: without a token nothing is sent at all.
    const std::optional<AuthToken> token = m_tokenStore->load();
    const QString accessToken = token ? token->accessToken : QString();
    if (m_passToken && accessToken != *m_passToken) {
        if (accessToken.isEmpty()) {
            // Signed out: the pass ends here.
            throw CancellationError();
        }
        // Slack renews a token routinely, for the same workspace; a sign-in to another workspace
        // ends the pass here. Whatever keeps Slack from saying which it is ends it too.
        std::optional<QString> workspace;
        try {
            workspace = co_await workspaceOf(accessToken, stop);
        } catch (const std::exception&) {
            workspace = std::nullopt;
        }
        if (workspace != m_passWorkspace) {
            throw CancellationError();
        }
        m_passToken = accessToken;
    }
    if (accessToken.isEmpty()) {
        throw SlackAPIClientError(SlackAPIClientError::Kind::missingToken);
    }
    co_return accessToken;
}

QCoro::Task<QString> SlackMirrorRelayTransport::workspaceOf(QString token, std::stop_token stop)
{
    const HTTPResponse response = co_await postSlack(QStringLiteral("auth.test"), {}, std::move(token), stop);
    const SlackAuthTestResponse answer = SlackAuthTestResponse::fromJson(parseJson(slackBody(response)));
    if (answer.teamID.isEmpty()) {
        throw SlackAPIClientError(SlackAPIClientError::Kind::invalidResponse);
    }
    co_return answer.teamID;
}

QCoro::Task<QString> SlackMirrorRelayTransport::tokenAfterExpiry(
    QString rejectedAccessToken, std::stop_token stop)
{
    std::exception_ptr failure;
    try {
        QCoro::Task<AuthToken> renewing = m_renewal(std::move(rejectedAccessToken), stop);
        co_await std::move(renewing);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    // The renewal stored its token, which goes on with the pass only in the pass's workspace, as any
    // token read from the store does. A renewal that failed because Slack was signed out, or signed
    // in anew, meanwhile ends the pass as that sign-out or sign-in does; any other failure is the
    // request's.
    QString token = co_await accessToken(stop);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return token;
}

QCoro::Task<SlackBridgeConversation> SlackMirrorRelayTransport::conversationInfo(
    QString channelID, std::stop_token stop)
{
    SlackMirrorRelayRequest request;
    request.operation = QStringLiteral("conversation_info");
    request.channelID = std::move(channelID);
    const SlackMirrorRelayResponse response = co_await send(std::move(request), stop);
    if (!response.conversation) {
        throw SlackAPIClientError(SlackAPIClientError::Kind::invalidResponse);
    }
    SlackBridgeConversation conversation = response.conversation->conversation();
    co_return conversation;
}

QCoro::Task<std::optional<SlackBridgeConversation>> SlackMirrorRelayTransport::createPublicChannel(
    GoogleChatSlackChannelName name, std::stop_token stop)
{
    SlackMirrorRelayRequest request;
    request.operation = QStringLiteral("create_public_channel");
    request.channelName = name.rawValue();
    std::optional<SlackMirrorRelayResponse> response;
    try {
        response = co_await send(std::move(request), stop);
    } catch (const SlackAPIClientError& error) {
        if (!isNameTaken(error)) {
            throw;
        }
    }
    if (!response) {
        co_return std::nullopt;
    }
    if (!response->conversation) {
        throw SlackAPIClientError(SlackAPIClientError::Kind::invalidResponse);
    }
    std::optional<SlackBridgeConversation> conversation = response->conversation->conversation();
    co_return conversation;
}

QCoro::Task<> SlackMirrorRelayTransport::setTopic(QString channelID, QString topic, std::stop_token stop)
{
    SlackMirrorRelayRequest request;
    request.operation = QStringLiteral("set_topic");
    request.channelID = std::move(channelID);
    request.topic = std::move(topic);
    co_await send(std::move(request), stop);
}

QCoro::Task<SlackBridgePostedMessage> SlackMirrorRelayTransport::postMessage(QString channelID, QString text,
    std::optional<QString> threadTimestamp, QMap<QString, QString> metadata, std::stop_token stop)
{
    SlackMirrorRelayRequest request;
    request.operation = QStringLiteral("post_message");
    request.channelID = std::move(channelID);
    request.text = std::move(text);
    request.metadata = std::move(metadata);
    request.threadTimestamp = std::move(threadTimestamp);
    const SlackMirrorRelayResponse response = co_await send(std::move(request), stop);
    if (!response.timestamp || response.timestamp->isEmpty()) {
        throw SlackAPIClientError(SlackAPIClientError::Kind::invalidResponse);
    }
    SlackBridgePostedMessage posted{*response.timestamp};
    co_return posted;
}

QCoro::Task<> SlackMirrorRelayTransport::updateMessage(
    QString channelID, QString timestamp, QString text, QMap<QString, QString> metadata, std::stop_token stop)
{
    SlackMirrorRelayRequest request;
    request.operation = QStringLiteral("update_message");
    request.channelID = std::move(channelID);
    request.timestamp = std::move(timestamp);
    request.text = std::move(text);
    request.metadata = std::move(metadata);
    co_await send(std::move(request), stop);
}

QCoro::Task<SlackBridgeMessagePage> SlackMirrorRelayTransport::messages(QString channelID,
    std::optional<QString> threadTimestamp, std::optional<QString> cursor, std::stop_token stop)
{
    // A thread's replies are not in its channel's history; its own listing holds them.
    QList<std::pair<QString, QString>> members{{QStringLiteral("channel"), channelID}};
    if (threadTimestamp) {
        members.append({QStringLiteral("ts"), *threadTimestamp});
    }
    members.append({QStringLiteral("include_all_metadata"), QStringLiteral("true")});
    members.append({QStringLiteral("limit"), QString::number(messagePageLimit)});
    const QString method
        = threadTimestamp ? QStringLiteral("conversations.replies") : QStringLiteral("conversations.history");
    const QByteArray body = co_await callSlack(method, std::move(members), std::move(cursor), stop);
    const BridgeHistoryResponse answer = BridgeHistoryResponse::fromJson(parseJson(body));
    SlackBridgeMessagePage page;
    for (const BridgeHistoryMessageDTO& message : answer.messages) {
        page.messages.append({message.ts, message.metadata});
    }
    page.nextCursor = answer.nextCursor;
    co_return page;
}

QCoro::Task<SlackBridgeChannelPage> SlackMirrorRelayTransport::publicChannels(
    std::optional<QString> cursor, std::stop_token stop)
{
    QList<std::pair<QString, QString>> members{{QStringLiteral("types"), QStringLiteral("public_channel")},
        {QStringLiteral("exclude_archived"), QStringLiteral("false")},
        {QStringLiteral("limit"), QString::number(channelPageLimit)}};
    const QString method = QStringLiteral("conversations.list");
    const QByteArray body = co_await callSlack(method, std::move(members), std::move(cursor), stop);
    const BridgeChannelListResponse answer = BridgeChannelListResponse::fromJson(parseJson(body));
    SlackBridgeChannelPage page;
    for (const BridgeChannelDTO& channel : answer.channels) {
        page.channels.append(channel.conversation());
    }
    page.nextCursor = answer.nextCursor;
    co_return page;
}

QCoro::Task<QByteArray> SlackMirrorRelayTransport::callSlack(QString method,
    QList<std::pair<QString, QString>> members, std::optional<QString> cursor, std::stop_token stop)
{
    if (cursor) {
        members.append({QStringLiteral("cursor"), *cursor});
    }
    QString token = co_await accessToken(stop);
    HTTPResponse response = co_await postSlack(method, members, token, stop);
    if (m_renewal && refusesExpiredToken(response)) {
        qCDebug(lcMirror).noquote() << "Slack refused" << method
                                    << "for an expired token; renewing it and calling once more";
        token = co_await tokenAfterExpiry(std::move(token), stop);
        throwIfStopped(stop);
        response = co_await postSlack(std::move(method), std::move(members), std::move(token), stop);
    }
    co_return slackBody(response);
}

QCoro::Task<HTTPResponse> SlackMirrorRelayTransport::postSlack(
    QString method, QList<std::pair<QString, QString>> members, QString token, std::stop_token stop)
{
    HTTPRequest http
        = formPostRequest(endpointURL(m_slackBaseURL, QStringLiteral("/api/") + method), members);
    http.setHeader("Authorization", QByteArrayLiteral("Bearer ") + token.toUtf8());
    http.setHeader("User-Agent", userAgent);
    return m_dataLoader->data(std::move(http), stop);
}

QByteArray SlackMirrorRelayTransport::slackBody(const HTTPResponse& response)
{
    if (!response.isHTTP) {
        throw SlackAPIClientError(SlackAPIClientError::Kind::invalidResponse);
    }
    if (!response.isSuccess()) {
        throw SlackAPIClientError::httpStatus(response.statusCode,
            validUTF8(response.body).value_or(localizedReasonPhrase(response.statusCode)));
    }
    const SlackErrorEnvelope envelope = SlackErrorEnvelope::fromJson(parseJson(response.body));
    if (!envelope.ok) {
        throw SlackAPIClientError::slackError(envelope.error.value_or(QStringLiteral("unknown_error")));
    }
    return response.body;
}

HTTPRequest SlackMirrorRelayTransport::httpRequest(
    const SlackMirrorRelayRequest& request, const QString& accessToken) const
{
    HTTPRequest http;
    http.method = "POST";
    http.url = m_endpoint;
    http.timeoutSeconds = requestTimeout;
    http.setHeader("Authorization", QByteArrayLiteral("Bearer ") + accessToken.toUtf8());
    http.setHeader("Content-Type", "application/json");
    http.setHeader("User-Agent", userAgent);
    http.body = serializeJson(request.toJson());
    // A post sent twice is a message shown twice: when the connection drops before the answer, the
    // mirror looks for the post in its channel rather than have it sent again unseen.
    http.sendOnce = request.operation == QLatin1String("post_message");
    return http;
}

QCoro::Task<SlackMirrorRelayResponse> SlackMirrorRelayTransport::send(
    SlackMirrorRelayRequest request, std::stop_token stop)
{
    QString token = co_await accessToken(stop);
    HTTPRequest http = httpRequest(request, token);
    HTTPResponse response = co_await m_dataLoader->data(http, stop);
    // Refused, the request was not carried out: sent again, a write still goes out once.
    if (m_renewal && refusesExpiredToken(response)) {
        qCDebug(lcMirror).noquote() << "The relay refused" << request.operation
                                    << "for an expired token; renewing it and sending once more";
        token = co_await tokenAfterExpiry(std::move(token), stop);
        throwIfStopped(stop);
        http = httpRequest(request, token);
        response = co_await m_dataLoader->data(http, stop);
    }
    if (!response.isSuccess()) {
        const int status = response.isHTTP ? response.statusCode : -1;
        throw SlackAPIClientError::httpStatus(
            status, response.utf8Body().value_or(QStringLiteral("Mirror relay error")));
    }
    SlackMirrorRelayResponse answer = SlackMirrorRelayResponse::fromJson(parseJson(response.body));
    co_return answer;
}

} // namespace tarnwhistle
