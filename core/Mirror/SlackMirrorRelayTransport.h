#pragma once

#include "Auth/TokenStore.h"
#include "Foundation/HTTPDataLoading.h"
#include "Mirror/SlackBridgeTransport.h"
#include "Mirror/SlackMirrorRelayWireRecords.h"

#include <QUrl>

#include <memory>

class QNetworkAccessManager;

namespace tarnwhistle {

// The mirror's way to Slack: each write and each look at one channel is one JSON POST to the
// maker's relay service, which carries out the Slack call with the user's Slack token and
// answers with the channel or the message timestamp. The relay reads nothing back from a channel:
// a channel's messages and the workspace's public channels are read through Slack's own Web API
// ("conversations.history", "conversations.replies", "conversations.list") with the same token.
//
// A request is made exactly once: it is not retried, waits for no rate limit, is not cached and
// is not logged as an API call; a mirror pass that fails one tries again at the next pass. The
// stored token is sent as it is: the relay renews nothing, so the mirror has the Slack client renew
// a token that is about to expire before each pass. The token store and the loader must outlive
// the transport.
class SlackMirrorRelayTransport final : public SlackBridgeTransport {
public:
    static inline const QUrl defaultEndpoint
        = QUrl(QStringLiteral("https://tarnwhistle.app/v1/slack-mirror"));
    static inline const QUrl defaultSlackBaseURL = QUrl(QStringLiteral("https://slack.com"));
    static constexpr double requestTimeout = 60;
    // The size of a page of the Web API's lists the mirror reads.
    static constexpr int messagePageLimit = 200;
    static constexpr int channelPageLimit = 999;

    // Over Qt's network stack through the given manager, which must outlive the transport. Slack's
    // Web API lives under "/api/" on `slackBaseURL`.
    SlackMirrorRelayTransport(TokenStore& tokenStore, QUrl endpoint, QNetworkAccessManager& session,
        QUrl slackBaseURL = defaultSlackBaseURL);
    SlackMirrorRelayTransport(TokenStore& tokenStore, QUrl endpoint, HTTPDataLoading& dataLoader,
        QUrl slackBaseURL = defaultSlackBaseURL);
    ~SlackMirrorRelayTransport() override;

    SlackMirrorRelayTransport(const SlackMirrorRelayTransport&) = delete;
    SlackMirrorRelayTransport& operator=(const SlackMirrorRelayTransport&) = delete;

    const QUrl& endpoint() const { return m_endpoint; }

    QCoro::Task<SlackBridgeConversation> conversationInfo(
        QString channelID, std::stop_token stop = {}) override;
    void beginPass(const QString& workspaceID) override;
    QCoro::Task<std::optional<SlackBridgeConversation>> createPublicChannel(
        GoogleChatSlackChannelName name, std::stop_token stop = {}) override;
    QCoro::Task<> setTopic(QString channelID, QString topic, std::stop_token stop = {}) override;
    QCoro::Task<SlackBridgePostedMessage> postMessage(QString channelID, QString text,
        std::optional<QString> threadTimestamp, QMap<QString, QString> metadata,
        std::stop_token stop = {}) override;
    QCoro::Task<> updateMessage(QString channelID, QString timestamp, QString text,
        QMap<QString, QString> metadata, std::stop_token stop = {}) override;
    QCoro::Task<SlackBridgeMessagePage> messages(QString channelID, std::optional<QString> threadTimestamp,
        std::optional<QString> cursor, std::stop_token stop = {}) override;
    QCoro::Task<SlackBridgeChannelPage> publicChannels(
        std::optional<QString> cursor, std::stop_token stop = {}) override;

private:
    // The stored token, when the pass under way may go on with it: the token it began with, or a
    // token that Slack's "auth.test" places in the pass's workspace (a renewal). A sign-out, or a
    // token of another workspace or of none Slack names, ends the pass with CancellationError.
    QCoro::Task<QString> accessToken(std::stop_token stop);
    // The workspace Slack signs `token` in to.
    QCoro::Task<QString> workspaceOf(QString token, std::stop_token stop);
    // One request: the stored token, one POST, and the answer read whole. A stop aborts the
    // transfer (the loader throws CancellationError); once the answer is in, it is used.
    QCoro::Task<SlackMirrorRelayResponse> send(SlackMirrorRelayRequest request, std::stop_token stop);
    HTTPRequest httpRequest(const SlackMirrorRelayRequest& request, const QString& accessToken) const;
    // One call of Slack's Web API with the stored token; the body of an answer whose "ok" is true.
    QCoro::Task<QByteArray> callSlack(QString method, QList<std::pair<QString, QString>> members,
        std::optional<QString> cursor, std::stop_token stop);
    // One call of Slack's Web API with `token`; the body of an answer whose "ok" is true.
    QCoro::Task<QByteArray> postSlack(
        QString method, QList<std::pair<QString, QString>> members, QString token, std::stop_token stop);

    TokenStore* m_tokenStore;
    QUrl m_endpoint;
    QUrl m_slackBaseURL;
    // The token the pass under way goes on with, and its workspace; nothing outside a pass.
    std::optional<QString> m_passToken;
    QString m_passWorkspace;
    std::unique_ptr<HTTPDataLoading> m_ownLoader;
    HTTPDataLoading* m_dataLoader;
};

} // namespace tarnwhistle
