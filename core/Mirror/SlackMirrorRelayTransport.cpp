#include "SlackMirrorRelayTransport.h"

#include "Foundation/Json.h"
#include "Foundation/NetworkDataLoader.h"
#include "Slack/SlackAPIClientError.h"

#include <QJsonObject>

namespace tarnwhistle {

namespace {

const QByteArray userAgent = QByteArrayLiteral("Tarnwhistle/0.1");

} // namespace

SlackMirrorRelayTransport::SlackMirrorRelayTransport(
    TokenStore& tokenStore, QUrl endpoint, QNetworkAccessManager& session)
    : m_tokenStore(&tokenStore)
    , m_endpoint(std::move(endpoint))
    , m_ownLoader(std::make_unique<NetworkDataLoader>(&session))
    , m_dataLoader(m_ownLoader.get())
{
}

SlackMirrorRelayTransport::SlackMirrorRelayTransport(
    TokenStore& tokenStore, QUrl endpoint, HTTPDataLoading& dataLoader)
    : m_tokenStore(&tokenStore)
    , m_endpoint(std::move(endpoint))
    , m_dataLoader(&dataLoader)
{
}

SlackMirrorRelayTransport::~SlackMirrorRelayTransport() = default;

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

QCoro::Task<SlackBridgeConversation> SlackMirrorRelayTransport::createPublicChannel(
    GoogleChatSlackChannelName name, std::stop_token stop)
{
    SlackMirrorRelayRequest request;
    request.operation = QStringLiteral("create_public_channel");
    request.channelName = name.rawValue();
    const SlackMirrorRelayResponse response = co_await send(std::move(request), stop);
    if (!response.conversation) {
        throw SlackAPIClientError(SlackAPIClientError::Kind::invalidResponse);
    }
    SlackBridgeConversation conversation = response.conversation->conversation();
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
    std::optional<QString> threadTimestamp, QString oldest, std::optional<QString> cursor,
    std::stop_token stop)
{
    SlackMirrorRelayRequest request;
    request.operation = QStringLiteral("conversation_history");
    request.channelID = std::move(channelID);
    request.threadTimestamp = std::move(threadTimestamp);
    request.oldest = std::move(oldest);
    request.cursor = std::move(cursor);
    const SlackMirrorRelayResponse response = co_await send(std::move(request), stop);
    if (!response.messages) {
        throw SlackAPIClientError(SlackAPIClientError::Kind::invalidResponse);
    }
    SlackBridgeMessagePage page;
    for (const BridgeMessageDTO& message : *response.messages) {
        page.messages.append({message.ts, message.metadata.value_or(QMap<QString, QString>())});
    }
    if (response.nextCursor && !response.nextCursor->isEmpty()) {
        page.nextCursor = response.nextCursor;
    }
    co_return page;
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
    // Read before anything leaves the process: without a token nothing is sent at all.
    const std::optional<AuthToken> token = m_tokenStore->load();
    if (!token || token->accessToken.isEmpty()) {
        throw SlackAPIClientError(SlackAPIClientError::Kind::missingToken);
    }
    const HTTPResponse response = co_await m_dataLoader->data(httpRequest(request, token->accessToken), stop);
    if (!response.isSuccess()) {
        const int status = response.isHTTP ? response.statusCode : -1;
        throw SlackAPIClientError::httpStatus(
            status, response.utf8Body().value_or(QStringLiteral("Mirror relay error")));
    }
    SlackMirrorRelayResponse answer = SlackMirrorRelayResponse::fromJson(parseJson(response.body));
    co_return answer;
}

} // namespace tarnwhistle
