#pragma once

#include "Mirror/SlackBridgeRecords.h"
#include "Models/GoogleChatSlackChannelName.h"

#include <QCoroTask>
#include <QMap>
#include <QString>

#include <optional>
#include <stop_token>

namespace tarnwhistle {

// Everything the mirror reads from or writes to Slack. Only the guarded writer holds one, so no
// other code path can write to Slack. When `stop` is requested before an operation's answer
// arrives, the operation ends with CancellationError; a write may then have reached Slack or not.
class SlackBridgeTransport {
public:
    virtual ~SlackBridgeTransport() = default;

    // A pass begins: its requests go to `workspaceID`, the workspace signed in now. Once Slack is
    // signed out, or signed in to another workspace, every request ends with CancellationError
    // before anything is sent, until the next pass begins; a token renewed for the same workspace
    // carries the pass on.
    virtual void beginPass(const QString& workspaceID) = 0;

    virtual QCoro::Task<SlackBridgeConversation> conversationInfo(
        QString channelID, std::stop_token stop = {})
        = 0;
    // Nothing when the workspace has a channel of that name already (Slack's "name_taken").
    virtual QCoro::Task<std::optional<SlackBridgeConversation>> createPublicChannel(
        GoogleChatSlackChannelName name, std::stop_token stop = {})
        = 0;
    virtual QCoro::Task<> setTopic(QString channelID, QString topic, std::stop_token stop = {}) = 0;
    // Without a thread timestamp the message goes to the channel; with one, into that thread.
    virtual QCoro::Task<SlackBridgePostedMessage> postMessage(QString channelID, QString text,
        std::optional<QString> threadTimestamp, QMap<QString, QString> metadata, std::stop_token stop = {})
        = 0;
    virtual QCoro::Task<> updateMessage(QString channelID, QString timestamp, QString text,
        QMap<QString, QString> metadata, std::stop_token stop = {})
        = 0;
    // One page of a channel's messages, each with its metadata: the channel's own, newest first,
    // or with a thread timestamp that thread's, its first message first. `cursor` asks for the
    // page after the one that gave it.
    virtual QCoro::Task<SlackBridgeMessagePage> messages(QString channelID,
        std::optional<QString> threadTimestamp, std::optional<QString> cursor, std::stop_token stop = {})
        = 0;
    // One page of the workspace's public channels, archived ones included; `cursor` as above.
    virtual QCoro::Task<SlackBridgeChannelPage> publicChannels(
        std::optional<QString> cursor, std::stop_token stop = {})
        = 0;
};

} // namespace tarnwhistle
