#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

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

// A message as the mirror finds it in a channel: its "ts" and the metadata it was posted with.
struct SlackBridgeMessage {
    QString timestamp;
    QMap<QString, QString> metadata;

    bool operator==(const SlackBridgeMessage&) const = default;
};

// One page of a channel's or a thread's messages, with the cursor of the next page when there is
// one.
struct SlackBridgeMessagePage {
    QList<SlackBridgeMessage> messages;
    std::optional<QString> nextCursor;

    bool operator==(const SlackBridgeMessagePage&) const = default;
};

// One page of the workspace's live public channels, with the cursor of the next page when there
// is one.
struct SlackBridgeChannelPage {
    QList<SlackBridgeConversation> channels;
    std::optional<QString> nextCursor;

    bool operator==(const SlackBridgeChannelPage&) const = default;
};

// The outcome of one mirror pass: how many messages were handled without failure (posted,
// updated or found up to date), and the ready-to-show reason of every space that paused.
struct GoogleChatSlackBridgeStatus {
    int mirroredMessages = 0;
    QMap<QString, QString> pausedSpaces;

    bool operator==(const GoogleChatSlackBridgeStatus&) const = default;
};

// Where the mirror writes now, as Slack answers for it: the workspace signed in to, with a token
// that lasts a pass, or why the mirror waits for Slack.
struct SlackMirrorDestination {
    std::optional<QString> workspaceID;
    // Ready to show; set exactly when there is no workspace.
    std::optional<QString> waiting;
};

} // namespace tarnwhistle
