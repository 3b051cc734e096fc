#pragma once

#include "Auth/TokenStore.h"
#include "Foundation/HTTPDataLoading.h"
#include "Mirror/SlackBridgeTransport.h"
#include "Mirror/SlackMirrorRelayWireRecords.h"

#include <QUrl>

#include <memory>

class QNetworkAccessManager;

namespace tarnwhistle {

// The mirror's way to Slack: each operation is one JSON POST to the maker's relay service,
// which carries out the Slack call with the user's Slack token and answers with the channel, the
// message timestamp or a page of a channel's messages.
//
// A relay request is made exactly once: it is not retried, waits for no rate limit, is not
// cached and is not logged as an API call. The stored token is sent as it is; renewing it is
// the Slack client's business. The token store and the loader must outlive the transport.
class SlackMirrorRelayTransport final : public SlackBridgeTransport {
public:
    static inline const QUrl defaultEndpoint
        = QUrl(QStringLiteral("https://tarnwhistle.app/v1/slack-mirror"));
    static constexpr double requestTimeout = 60;

    // Over Qt's network stack through the given manager, which must outlive the transport.
    SlackMirrorRelayTransport(TokenStore& tokenStore, QUrl endpoint, QNetworkAccessManager& session);
    SlackMirrorRelayTransport(TokenStore& tokenStore, QUrl endpoint, HTTPDataLoading& dataLoader);
    ~SlackMirrorRelayTransport() override;

    SlackMirrorRelayTransport(const SlackMirrorRelayTransport&) = delete;
    SlackMirrorRelayTransport& operator=(const SlackMirrorRelayTransport&) = delete;

    const QUrl& endpoint() const { return m_endpoint; }

    QCoro::Task<SlackBridgeConversation> conversationInfo(
        QString channelID, std::stop_token stop = {}) override;
    QCoro::Task<SlackBridgeConversation> createPublicChannel(
        GoogleChatSlackChannelName name, std::stop_token stop = {}) override;
    QCoro::Task<> setTopic(QString channelID, QString topic, std::stop_token stop = {}) override;
    QCoro::Task<SlackBridgePostedMessage> postMessage(QString channelID, QString text,
        std::optional<QString> threadTimestamp, QMap<QString, QString> metadata,
        std::stop_token stop = {}) override;
    QCoro::Task<> updateMessage(QString channelID, QString timestamp, QString text,
        QMap<QString, QString> metadata, std::stop_token stop = {}) override;
    QCoro::Task<SlackBridgeMessagePage> messages(QString channelID, std::optional<QString> threadTimestamp,
        QString oldest, std::optional<QString> cursor, std::stop_token stop = {}) override;

private:
    // One request: the stored token, one POST, and the answer read whole. A stop aborts the
    // transfer (the loader throws CancellationError); once the answer is in, it is used.
    QCoro::Task<SlackMirrorRelayResponse> send(SlackMirrorRelayRequest request, std::stop_token stop);
    HTTPRequest httpRequest(const SlackMirrorRelayRequest& request, const QString& accessToken) const;

    TokenStore* m_tokenStore;
    QUrl m_endpoint;
    std::unique_ptr<HTTPDataLoading> m_ownLoader;
    HTTPDataLoading* m_dataLoader;
};

} // namespace tarnwhistle
