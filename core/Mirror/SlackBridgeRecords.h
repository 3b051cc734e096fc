#pragma once

#include <QMap>
#include <QString>

namespace tarnwhistle {

// A Slack conversation as the mirror sees it. `topic` is empty when the channel has none.
struct SlackBridgeConversation {
    QString id;
    QString name;
    bool isChannel = false;
    bool isPrivate = false;
    bool isArchived = false;
    QString topic;
    QString workspaceID;

    bool operator==(const SlackBridgeConversation&) const = default;
};

// The outcome of posting one message: Slack's "ts" of the new message.
struct SlackBridgePostedMessage {
    QString timestamp;

    bool operator==(const SlackBridgePostedMessage&) const = default;
};

// The outcome of one mirror pass: how many messages were handled without failure (posted,
// updated or found up to date), and the ready-to-show reason of every space that paused.
struct GoogleChatSlackBridgeStatus {
    int mirroredMessages = 0;
    QMap<QString, QString> pausedSpaces;

    bool operator==(const GoogleChatSlackBridgeStatus&) const = default;
};

} // namespace tarnwhistle
