#include "SlackMirrorRelayTransport.h"

#include "Foundation/CancellationError.h"
#include "Foundation/FormRequest.h"
#include "Foundation/Json.h"
#include "Foundation/NetworkDataLoader.h"
#include "Foundation/Text.h"
#include "Slack/SlackAPIClientError.h"
#include "Slack/SlackResponses.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tarnwhistle {

namespace {

const QByteArray userAgent = QByteArrayLiteral("Tarnwhistle/0.1");

// The relay's refusal to create a channel whose name the workspace has taken: its error code as
// the answer's JSON "error" or as the whole body.
bool isNameTaken(const SlackAPIClientError& error)
{
    if (error.kind() != SlackAPIClientError::Kind::httpStatus) {
        return false;
    }
    const QString nameTaken = QStringLiteral("name_taken");
    if (error.text().trimmed() == nameTaken) {
        return true;
    }
    const QJsonDocument document = QJsonDocument::fromJson(error.text().toUtf8());
    return document.isObject() && document.object().value(QStringLiteral("error")).toString() == nameTaken;
}

} // namespace

SlackMirrorRelayTransport::SlackMirrorRelayTransport(
    TokenStore& tokenStore, QUrl endpoint, QNetworkAccessManager& session, QUrl slackBaseURL)
    : m_tokenStore(&tokenStore)
    , m_endpoint(std::move(endpoint))
    , m_slackBaseURL(std::move(slackBaseURL))
    , m_ownLoader(std::make_unique<NetworkDataLoader>(&session))
    , m_dataLoader(m_ownLoader.get())
{
}

SlackMirrorRelayTransport::SlackMirrorRelayTransport(
    TokenStore& tokenStore, QUrl endpoint, HTTPDataLoading& dataLoader, QUrl slackBaseURL)
    : m_tokenStore(&tokenStore)
    , m_endpoint(std::move(endpoint))
    , m_slackBaseURL(std::move(slackBaseURL))
    , m_dataLoader(&dataLoader)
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
    const QByteArray body = co_await postSlack(QStringLiteral("auth.test"), {}, std::move(token), stop);
    const SlackAuthTestResponse answer = SlackAuthTestResponse::fromJson(parseJson(body));
    if (answer.teamID.isEmpty()) {
        throw SlackAPIClientError(SlackAPIClientError::Kind::invalidResponse);
    }
    co_return answer.teamID;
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
    QCoro::Task<QByteArray> call = postSlack(std::move(method), std::move(members), std::move(token), stop);
    co_return co_await std::move(call);
}

QCoro::Task<QByteArray> SlackMirrorRelayTransport::postSlack(
    QString method, QList<std::pair<QString, QString>> members, QString token, std::stop_token stop)
{
    HTTPRequest http
        = formPostRequest(endpointURL(m_slackBaseURL, QStringLiteral("/api/") + method), members);
    http.setHeader("Authorization", QByteArrayLiteral("Bearer ") + token.toUtf8());
    http.setHeader("User-Agent", userAgent);
    const HTTPResponse response = co_await m_dataLoader->data(http, stop);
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
    co_return response.body;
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
    const QString token = co_await accessToken(stop);
    const HTTPRequest http = httpRequest(request, token);
    const HTTPResponse response = co_await m_dataLoader->data(http, stop);
    if (!response.isSuccess()) {
        const int status = response.isHTTP ? response.statusCode : -1;
        throw SlackAPIClientError::httpStatus(
            status, response.utf8Body().value_or(QStringLiteral("Mirror relay error")));
    }
    SlackMirrorRelayResponse answer = SlackMirrorRelayResponse::fromJson(parseJson(response.body));
    co_return answer;
}

} // namespace tarnwhistle
