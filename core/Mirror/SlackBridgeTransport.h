#pragma once

#include "Mirror/SlackBridgeRecords.h"
#include "Models/GoogleChatSlackChannelName.h"

#include <QCoroTask>
#include <QMap>
#include <QString>

#include <optional>

namespace tarnwhistle {

// Everything the mirror reads from or writes to Slack. Only the guarded writer holds one, so no
// other code path can write to Slack.
class SlackBridgeTransport {
public:
    virtual ~SlackBridgeTransport() = default;

    virtual QCoro::Task<SlackBridgeConversation> conversationInfo(QString channelID) = 0;
    virtual QCoro::Task<SlackBridgeConversation> createPublicChannel(GoogleChatSlackChannelName name) = 0;
    virtual QCoro::Task<> setTopic(QString channelID, QString topic) = 0;
    // Without a thread timestamp the message goes to the channel; with one, into that thread.
    virtual QCoro::Task<SlackBridgePostedMessage> postMessage(QString channelID, QString text,
        std::optional<QString> threadTimestamp, QMap<QString, QString> metadata)
        = 0;
    virtual QCoro::Task<> updateMessage(
        QString channelID, QString timestamp, QString text, QMap<QString, QString> metadata)
        = 0;
};

} // namespace tarnwhistle
