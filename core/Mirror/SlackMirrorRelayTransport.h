#pragma once

#include "Auth/AuthToken.h"
#include "Auth/TokenStore.h"
#include "Foundation/HTTPDataLoading.h"
#include "Mirror/SlackBridgeTransport.h"
#include "Mirror/SlackMirrorRelayWireRecords.h"

#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace tarnwhistle {

// The mirror's way to Slack: each write and each look at one channel is one JSON POST to the
// maker's relay service, which carries out the Slack call with the user's Slack token and
// answers with the channel or the message timestamp. The relay reads nothing back from a channel:
// a channel's messages and the workspace's public channels are read through Slack's own Web API
// ("conversations.history", "conversations.replies", "conversations.list") with the same token.
//
// A request waits for no rate limit, is not cached and is not logged as an API call, and is not
// retried but for one case; a mirror pass that fails one tries again at the next pass. The stored
// token is sent as it is, and the relay renews nothing: the mirror has the Slack client renew a
// token that is about to expire before each pass, by Slack's clock as its latest answer told it.
// Slack may have moved on since (the computer's clock was set back), so a request that Slack (or the
// relay, passing Slack's answer on) refuses because the token has expired gets the token renewed
// through `renewal` and is sent once more, exactly once, as every Slack call is. The refused request was not
// carried out, so a write goes out once all the same; a request whose answer never came is never sent again.
// A token refused for any other reason (revoked, invalid) fails the request as before. The token store and
// the loader must outlive the transport.
class SlackMirrorRelayTransport final : public SlackBridgeTransport {
public:
    // The token to send with once Slack has refused `rejectedAccessToken` as expired: the Slack
    // client's own renewal, the one every Slack caller shares (Slack takes a refresh token once, so
    // two renewals of one token would fail), or a token another caller renewed meanwhile. The token
    // is stored before it is handed out. A failure is the renewal's (a lost sign-in, a refused grant).
    using TokenRenewal
        = std::function<QCoro::Task<AuthToken>(QString rejectedAccessToken, std::stop_token stop)>;

    static inline const QUrl defaultEndpoint
        = QUrl(QStringLiteral("https://tarnwhistle.app/v1/slack-mirror"));
    static inline const QUrl defaultSlackBaseURL = QUrl(QStringLiteral("https://slack.com"));
    static constexpr double requestTimeout = 60;
    // The size of a page of the Web API's lists the mirror reads.
    static constexpr int messagePageLimit = 200;
    static constexpr int channelPageLimit = 999;

    // Over Qt's network stack through the given manager, which must outlive the transport. Slack's
    // Web API lives under "/api/" on `slackBaseURL`. Without a renewal, a token refused as expired
    // fails the request as any refusal does.
    SlackMirrorRelayTransport(TokenStore& tokenStore, QUrl endpoint, QNetworkAccessManager& session,
        QUrl slackBaseURL = defaultSlackBaseURL, TokenRenewal renewal = {});
    SlackMirrorRelayTransport(TokenStore& tokenStore, QUrl endpoint, HTTPDataLoading& dataLoader,
        QUrl slackBaseURL = defaultSlackBaseURL, TokenRenewal renewal = {});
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
    // The token to send with after `rejectedAccessToken` was refused as expired: renewed, then taken
    // from the store as every token of the pass is (accessToken). A sign-out or a sign-in to another
    // workspace during the renewal ends the pass with CancellationError; any other failure of the
    // renewal fails the request.
    QCoro::Task<QString> tokenAfterExpiry(QString rejectedAccessToken, std::stop_token stop);
    // One request: the stored token, one POST (and one more after an expired token's renewal), and
    // the answer read whole. A stop aborts the transfer (the loader throws CancellationError); once
    // the answer is in, it is used.
    QCoro::Task<SlackMirrorRelayResponse> send(SlackMirrorRelayRequest request, std::stop_token stop);
    HTTPRequest httpRequest(const SlackMirrorRelayRequest& request, const QString& accessToken) const;
    // One call of Slack's Web API with the stored token (and once more after an expired token's
    // renewal); the body of an answer whose "ok" is true.
    QCoro::Task<QByteArray> callSlack(QString method, QList<std::pair<QString, QString>> members,
        std::optional<QString> cursor, std::stop_token stop);
    // One call of Slack's Web API with `token`, its answer as it came.
    QCoro::Task<HTTPResponse> postSlack(
        QString method, QList<std::pair<QString, QString>> members, QString token, std::stop_token stop);
    // The body of an answer of Slack's Web API whose "ok" is true; else the failure it tells.
    static QByteArray slackBody(const HTTPResponse& response);

    TokenStore* m_tokenStore;
    QUrl m_endpoint;
    QUrl m_slackBaseURL;
    // The token the pass under way goes on with, and its workspace; nothing outside a pass.
    std::optional<QString> m_passToken;
    QString m_passWorkspace;
    std::unique_ptr<HTTPDataLoading> m_ownLoader;
    HTTPDataLoading* m_dataLoader;
    TokenRenewal m_renewal;
};

} // namespace tarnwhistle
