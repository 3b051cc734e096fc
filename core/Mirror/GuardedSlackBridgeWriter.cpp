/*
 * Turns mirror requests into Slack calls and places its checks ahead of them. A mapping comes from
 * creating a channel or, when the name is taken, from searching the public listing for it; the
 * mapping's source marker in the topic then identifies the channel. Posting and updating both
 * fetch the channel again and compare it with the mapping before they write. Finding a post walks
 * the message pages by cursor and matches on metadata. Nothing is cached here, so callers keep the
 * mapping and pass it back in.
 */
#include "GuardedSlackBridgeWriter.h"

#include "Foundation/CancellationError.h"
#include "Mirror/MirrorLogging.h"
#include "Slack/SlackAPIClientError.h"

#include <QSet>

namespace tarnwhistle {

namespace {

// Slack must have created exactly the channel that was asked for, public and live, in the
// workspace the user is signed in to; anything else is left alone and never written to.
bool isRequestedChannel(const SlackBridgeConversation& conversation, const GoogleChatSlackChannelName& name,
    const QString& workspaceID)
{
    return conversation.name == name.rawValue() && conversation.isChannel && !conversation.isPrivate
        && !conversation.isArchived && conversation.workspaceID == workspaceID;
}

} // namespace

GuardedSlackBridgeWriter::GuardedSlackBridgeWriter(
    std::unique_ptr<SlackBridgeTransport> transport, const Clock& clock)
    : m_transport(std::move(transport))
    , m_clock(&clock)
{
}

QCoro::Task<GoogleChatSlackBridgeMapping> GuardedSlackBridgeWriter::createMapping(
    QString googleSpaceID, QString displayName, QString workspaceID, std::stop_token stop)
{
    const GoogleChatSlackChannelName name(googleSpaceID, displayName);
    std::optional<SlackBridgeConversation> conversation
        = co_await m_transport->createPublicChannel(name, stop);
    // A stop here can leave a channel that exists without a topic. The next call gets no
    // conversation from the create request, finds the channel by name and, as its topic is empty,
    // still sets the marker.
    throwIfStopped(stop);
    const bool created = conversation.has_value();
    if (!created) {
        // Made by an earlier pass whose answer was lost, or which ended before its channel was
        // checked and recorded.
        conversation = co_await channelNamed(name, stop);
        throwIfStopped(stop);
        // Private channels are not listed: one the listing does not hold is taken to be private.
        if (!conversation) {
            throw SlackBridgeWriterError::nameTaken(
                name.rawValue(), SlackBridgeWriterError::TakenBy::privateChannel);
        }
        // Tested ahead of the general check below, which also rejects archived channels but with
        // an error that doesn't tell the user what to do.
        if (conversation->isArchived) {
            throw SlackBridgeWriterError::nameTaken(
                name.rawValue(), SlackBridgeWriterError::TakenBy::archivedChannel);
        }
    }
    // Covers both paths. For a channel found by name, the name and archived state are already
    // settled, so what is left to decide is its kind, privacy and workspace.
    if (!isRequestedChannel(*conversation, name, workspaceID)) {
        throw SlackBridgeWriterError::invalidCreatedChannel();
    }
    // Built before the topic is set because the marker to write is read from the mapping.
    GoogleChatSlackBridgeMapping mapping(
        googleSpaceID, conversation->id, name, workspaceID, false, std::nullopt, m_clock->now());
    // A channel just created gets the marker whatever topic Slack reports for it. One that was
    // found is stamped only when its topic is empty, so a topic somebody else wrote is never
    // overwritten.
    if (created || conversation->topic.isEmpty()) {
        co_await m_transport->setTopic(conversation->id, mapping.sourceMarker, stop);
    } else if (!conversation->topic.contains(mapping.sourceMarker)) {
        throw SlackBridgeWriterError::nameTaken(
            name.rawValue(), SlackBridgeWriterError::TakenBy::foreignChannel);
    }
    co_return mapping;
}

// Returns at the first mismatch, so the order decides which reason is reported: a channel that
// lost the prefix fails the name comparison too, but is reported as namePrefixMissing.
std::optional<QString> GuardedSlackBridgeWriter::unsafeReason(
    const SlackBridgeConversation& conversation, const GoogleChatSlackBridgeMapping& mapping)
{
    if (conversation.id != mapping.channelID) {
        return channelIDChanged;
    }
    if (conversation.workspaceID != mapping.workspaceID) {
        return workspaceMismatch;
    }
    if (!conversation.name.startsWith(GoogleChatSlackChannelName::prefix)) {
        return namePrefixMissing;
    }
    if (conversation.name != mapping.channelName.rawValue()) {
        return nameMismatch;
    }
    if (!conversation.isChannel || conversation.isPrivate || conversation.isArchived) {
        return notActivePublicChannel;
    }
    // The marker may sit anywhere in the topic, so text added around it does not pause the mirror.
    if (!conversation.topic.contains(mapping.sourceMarker)) {
        return sourceMarkerMissing;
    }
    return std::nullopt;
}

QCoro::Task<> GuardedSlackBridgeWriter::verify(GoogleChatSlackBridgeMapping mapping, std::stop_token stop)
{
    const SlackBridgeConversation conversation
        = co_await m_transport->conversationInfo(mapping.channelID, stop);
    if (const std::optional<QString> reason = unsafeReason(conversation, mapping)) {
        throw SlackBridgeWriterError::unsafeDestination(*reason);
    }
}

QCoro::Task<SlackBridgePostedMessage> GuardedSlackBridgeWriter::post(QString text,
    std::optional<QString> threadTimestamp, QMap<QString, QString> metadata,
    GoogleChatSlackBridgeMapping mapping, std::stop_token stop)
{
    co_await verify(mapping, stop);
    // The check took a round trip to Slack, and a stop requested meanwhile must keep the write
    // from being sent.
    throwIfStopped(stop);
    const SlackBridgePostedMessage posted = co_await m_transport->postMessage(
        mapping.channelID, std::move(text), std::move(threadTimestamp), std::move(metadata), stop);
    // No stop check follows the post: the message exists by now, and throwing would lose the
    // timestamp the caller needs to update it.
    co_return posted;
}

QCoro::Task<> GuardedSlackBridgeWriter::update(QString text, QString timestamp,
    QMap<QString, QString> metadata, GoogleChatSlackBridgeMapping mapping, std::stop_token stop)
{
    co_await verify(mapping, stop);
    throwIfStopped(stop);
    co_await m_transport->updateMessage(
        mapping.channelID, std::move(timestamp), std::move(text), std::move(metadata), stop);
}

QCoro::Task<std::optional<SlackBridgeMessage>> GuardedSlackBridgeWriter::findPost(
    GoogleChatSlackBridgeMapping mapping, std::optional<QString> threadTimestamp, QString googleMessageID,
    std::stop_token stop)
{
    std::optional<QString> cursor;
    // A cursor handed out twice would page in a circle.
    QSet<QString> cursorsSeen;
    for (int pages = 1;; ++pages) {
        const SlackBridgeMessagePage page
            = co_await m_transport->messages(mapping.channelID, threadTimestamp, cursor, stop);
        throwIfStopped(stop);
        for (const SlackBridgeMessage& message : page.messages) {
            // This is the key that GoogleChatSlackBridge::metadata fills with the message's ID. A
            // message without it yields an empty string, which matches no non-empty ID.
            if (message.metadata.value(QStringLiteral("google_message_id")) == googleMessageID) {
                co_return message;
            }
        }
        // Tested before the ceiling, so a listing that ends exactly on page 10 counts as fully
        // read and logs nothing. With a further cursor on page 10, the look gives up without an
        // eleventh request.
        if (!page.nextCursor || cursorsSeen.contains(*page.nextCursor)) {
            co_return std::nullopt;
        }
        if (pages == maximumPagesPerLook) {
            // So many messages came after it that the post is taken not to have reached Slack.
            qCDebug(lcMirror).noquote().nospace()
                << "The look for the post of " << googleMessageID << " ended after " << pages << " pages";
            co_return std::nullopt;
        }
        cursorsSeen.insert(*page.nextCursor);
        cursor = page.nextCursor;
    }
}

QCoro::Task<std::optional<SlackBridgeConversation>> GuardedSlackBridgeWriter::channelNamed(
    GoogleChatSlackChannelName name, std::stop_token stop)
{
    std::optional<QString> cursor;
    QSet<QString> cursorsSeen;
    // Reads at most maximumPagesPerLook pages. An empty result therefore means the name was not on
    // the pages read, which createMapping reports as a private channel.
    for (int pages = 1; pages <= maximumPagesPerLook; ++pages) {
        const SlackBridgeChannelPage page = co_await m_transport->publicChannels(cursor, stop);
        throwIfStopped(stop);
        for (const SlackBridgeConversation& channel : page.channels) {
            if (channel.name == name.rawValue()) {
                co_return channel;
            }
        }
        if (!page.nextCursor || cursorsSeen.contains(*page.nextCursor)) {
            break;
        }
        cursorsSeen.insert(*page.nextCursor);
        cursor = page.nextCursor;
    }
    co_return std::nullopt;
}

} // namespace tarnwhistle
