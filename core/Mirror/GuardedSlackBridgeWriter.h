#pragma once

#include "Foundation/Clock.h"
#include "Mirror/SlackBridgeTransport.h"
#include "Mirror/SlackBridgeWriterError.h"
#include "Models/GoogleChatSlackMappings.h"

#include <QCoroTask>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>
#include <stop_token>

namespace tarnwhistle {

// The only part of the mirror that changes anything in Slack, and the only one that reads from it.
// It creates the mirror channel of a space and stamps its topic with the space's source marker
// (or takes up the channel it made for the space before without recording it), and before every
// post and update it asks Slack afresh for the channel and refuses to write unless the channel is
// still the public, unarchived, marked channel it created, in the same workspace, under the same
// name. It never deletes, archives or renames anything, and it remembers nothing between calls.
class GuardedSlackBridgeWriter {
public:
    // The reasons of the safety checks, in the order they are tested.
    static inline const QString channelIDChanged = QStringLiteral("channel ID changed");
    static inline const QString workspaceMismatch
        = QStringLiteral("workspace does not match the authorized user");
    static inline const QString namePrefixMissing
        = QStringLiteral("channel name no longer starts with ext-google-chat-");
    static inline const QString nameMismatch = QStringLiteral("channel name does not match its mapping");
    static inline const QString notActivePublicChannel
        = QStringLiteral("destination is not an active public channel");
    static inline const QString sourceMarkerMissing
        = QStringLiteral("channel source marker is missing or changed");

    // Owns `transport` for its whole life; `clock` dates new mappings and must outlive the writer.
    explicit GuardedSlackBridgeWriter(
        std::unique_ptr<SlackBridgeTransport> transport, const Clock& clock = SystemClock::shared());

    GuardedSlackBridgeWriter(const GuardedSlackBridgeWriter&) = delete;
    GuardedSlackBridgeWriter& operator=(const GuardedSlackBridgeWriter&) = delete;

    // The pages a look reads at most: a channel's messages (newest first) for a post, the
    // workspace's public channels for a channel.
    static constexpr int maximumPagesPerLook = 10;

    // Every operation ends with CancellationError when `stop` is requested before its last
    // request has been answered; a stop between the check and the write prevents the write. So
    // does every operation of a pass once Slack is signed out or signed in to another workspace.

    // A mirror pass begins, in `workspaceID`, the workspace signed in now.
    void beginPass(const QString& workspaceID) { m_transport->beginPass(workspaceID); }

    // Creates the public channel of a space and sets its topic to the space's marker. When the
    // workspace has the channel's name taken, the live public channel of that name is taken up
    // instead: the mirror made it before and its record was lost. Its topic is set to the marker
    // when it has none. A channel of the name that is archived, private (not listed) or has another
    // topic is refused with a nameTaken error that says which and what the user can do. The
    // mapping comes back not yet writable and not stored: the caller verifies and stores it.
    QCoro::Task<GoogleChatSlackBridgeMapping> createMapping(
        QString googleSpaceID, QString displayName, QString workspaceID, std::stop_token stop = {});
    // Fails with an unsafe destination when the channel fails one of the safety checks.
    QCoro::Task<> verify(GoogleChatSlackBridgeMapping mapping, std::stop_token stop = {});
    QCoro::Task<SlackBridgePostedMessage> post(QString text, std::optional<QString> threadTimestamp,
        QMap<QString, QString> metadata, GoogleChatSlackBridgeMapping mapping, std::stop_token stop = {});
    QCoro::Task<> update(QString text, QString timestamp, QMap<QString, QString> metadata,
        GoogleChatSlackBridgeMapping mapping, std::stop_token stop = {});
    // The message that a post of the Google Chat message `googleMessageID` made in the mapping's
    // channel (into the thread of `threadTimestamp`, when given), as its metadata names it, if there
    // is one: Slack's own listing, newest first in a channel and whole in a thread, page after page
    // until found, up to the ceiling. Only reads; this computer's clock plays no part.
    QCoro::Task<std::optional<SlackBridgeMessage>> findPost(GoogleChatSlackBridgeMapping mapping,
        std::optional<QString> threadTimestamp, QString googleMessageID, std::stop_token stop = {});

    // The first safety check `conversation` fails for `mapping`, if any.
    static std::optional<QString> unsafeReason(
        const SlackBridgeConversation& conversation, const GoogleChatSlackBridgeMapping& mapping);

private:
    // The public channel named `name` in the workspace, archived or not, if the first pages hold it.
    QCoro::Task<std::optional<SlackBridgeConversation>> channelNamed(
        GoogleChatSlackChannelName name, std::stop_token stop);

    std::unique_ptr<SlackBridgeTransport> m_transport;
    const Clock* m_clock;
};

} // namespace tarnwhistle
