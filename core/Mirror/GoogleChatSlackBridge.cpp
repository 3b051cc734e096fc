#include "GoogleChatSlackBridge.h"

#include "Foundation/CancellationError.h"
#include "Mirror/MirrorLogging.h"

#include <QHash>

#include <algorithm>
#include <exception>

namespace tarnwhistle {

namespace {

QList<GoogleChatMessageSignal> repliesInTimeOrder(QList<GoogleChatMessageSignal> replies)
{
    std::stable_sort(replies.begin(), replies.end(),
        [](const GoogleChatMessageSignal& a, const GoogleChatMessageSignal& b) {
            return a.createdAt < b.createdAt;
        });
    return replies;
}

// When the thread began: its root's time, or a reply's when one is dated earlier (a root read in
// place of the thread's first message that is gone).
Timestamp beganAt(const GoogleChatThreadSignal& thread)
{
    Timestamp began = thread.root.createdAt;
    for (const GoogleChatMessageSignal& reply : thread.replies) {
        began = std::min(began, reply.createdAt);
    }
    return began;
}

// The threads of each space in the order they began, oldest first, as they were written in Google
// Chat; a scan lists them newest first, and those it read again after them by name. The spaces keep
// the order in which the threads first name them; threads that began at the same time keep theirs.
QList<GoogleChatThreadSignal> inOrderBegun(const QList<GoogleChatThreadSignal>& threads)
{
    struct Place {
        qsizetype space;
        Timestamp began;
        qsizetype index;
    };
    QHash<QString, qsizetype> spaces;
    QList<Place> places;
    places.reserve(threads.size());
    for (qsizetype index = 0; index < threads.size(); ++index) {
        const GoogleChatThreadSignal& thread = threads.at(index);
        if (!spaces.contains(thread.root.spaceID)) {
            spaces.insert(thread.root.spaceID, spaces.size());
        }
        places.append({spaces.value(thread.root.spaceID), beganAt(thread), index});
    }
    std::stable_sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
        return a.space != b.space ? a.space < b.space : a.began < b.began;
    });
    QList<GoogleChatThreadSignal> ordered;
    ordered.reserve(threads.size());
    for (const Place& place : std::as_const(places)) {
        ordered.append(threads.at(place.index));
    }
    return ordered;
}

QString failureText(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const LocalizedError& error) {
        return error.errorDescription();
    } catch (const std::exception& error) {
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
        return QStringLiteral("Google Chat mirroring failed.");
    }
}

} // namespace

GoogleChatSlackBridge::GoogleChatSlackBridge(
    MirrorMappingStore& store, std::unique_ptr<GuardedSlackBridgeWriter> writer, const Clock& clock)
    : m_store(&store)
    , m_writer(std::move(writer))
    , m_clock(&clock)
{
}

QSet<QString> GoogleChatSlackBridge::mirroredSpaceIDs(const QList<GoogleChatSpaceSelection>& selections)
{
    QSet<QString> spaceIDs;
    for (const GoogleChatSpaceSelection& selection : selections) {
        if (selection.isMirrored && !selection.space.isDirectMessage()) {
            spaceIDs.insert(selection.space.name);
        }
    }
    return spaceIDs;
}

QCoro::Task<GoogleChatSlackBridgeStatus> GoogleChatSlackBridge::mirror(
    Owing owing, MirroredNow isMirrored, QString workspaceID, std::stop_token stop)
{
    m_writer->beginPass(workspaceID);
    GoogleChatSlackBridgeStatus status;
    QHash<QString, GoogleChatSlackBridgeMapping> verifiedMappings;

    // The copies carry no time of their own: a channel reads in the order they were posted.
    for (const GoogleChatThreadSignal& thread : inOrderBegun(owing.threads)) {
        const QString spaceID = thread.root.spaceID;
        // Asked anew for each thread: a space unticked while the pass writes gets nothing more.
        if (status.pausedSpaces.contains(spaceID) || !isMirrored(spaceID)) {
            continue;
        }
        std::exception_ptr failure;
        // What the pass was doing, for the log line of a failure.
        QString step = QStringLiteral("finding its channel");
        try {
            std::optional<GoogleChatSlackBridgeMapping> mapping;
            if (const auto cached = verifiedMappings.constFind(spaceID); cached != verifiedMappings.cend()) {
                mapping = *cached;
            } else {
                mapping = co_await verifiedMapping(spaceID, thread.root.spaceDisplayName, workspaceID, stop);
                throwIfStopped(stop);
                verifiedMappings.insert(spaceID, *mapping);
            }
            // Replies go under the root's Slack message, so a failed root holds its replies back.
            step = QStringLiteral("message ") + thread.root.id;
            const QString rootTimestamp = co_await mirror(thread.root, *mapping, std::nullopt, stop);
            ++status.mirroredMessages;
            throwIfStopped(stop);
            const QList<GoogleChatMessageSignal> replies = repliesInTimeOrder(thread.replies);
            for (const GoogleChatMessageSignal& reply : replies) {
                step = QStringLiteral("message ") + reply.id;
                co_await mirror(reply, *mapping, rootTimestamp, stop);
                ++status.mirroredMessages;
                throwIfStopped(stop);
            }
            settleThread(thread, owing.owedAt);
        } catch (const CancellationError&) {
            // A stop is nobody's failure: no space pauses and no mapping is marked for it.
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // A request torn down by the stop may fail in its own way; that is still the stop.
            throwIfStopped(stop);
            const QString reason = failureText(failure);
            qCDebug(lcMirror).noquote().nospace() << "Mirroring space " << spaceID << " failed (" << step
                                                  << "), paused for this pass: " << reason;
            // The space's threads not written yet stay owed, and the next pass writes them.
            status.pausedSpaces.insert(spaceID, reason);
            markUnwritable(spaceID, workspaceID, reason);
        }
    }
    co_return status;
}

QSet<QString> GoogleChatSlackBridge::owedThreadNames(const QList<GoogleChatSpaceSelection>& selections)
{
    const QSet<QString> mirroredSpaces = mirroredSpaceIDs(selections);
    QSet<QString> names;
    try {
        const QMap<QString, QSet<QString>> owed = m_store->owedBridgeThreads();
        for (auto space = owed.cbegin(); space != owed.cend(); ++space) {
            if (mirroredSpaces.contains(space.key())) {
                names.unite(space.value());
            }
        }
    } catch (const std::exception&) {
        // They stay owed: a later scan reads them again.
        qCDebug(lcMirror).noquote().nospace()
            << "Reading the threads owed to the mirror failed: " << failureText(std::current_exception());
    }
    return names;
}

GoogleChatSlackBridge::Owing GoogleChatSlackBridge::owe(QList<GoogleChatThreadSignal> threads,
    const QList<GoogleChatSpaceSelection>& selections, Timestamp windowStart)
{
    const QSet<QString> mirroredSpaces = mirroredSpaceIDs(selections);
    // The spaces the mirror wrote into Slack and whose mirroring is unticked now.
    QSet<QString> untickedSpaces;
    for (const QString& space : m_store->bridgedSpaceIDs()) {
        if (!mirroredSpaces.contains(space)) {
            untickedSpaces.insert(space);
        }
    }
    const Timestamp owedAt = nextOwingTime();
    oweThreads(threads, mirroredSpaces + untickedSpaces, owedAt);
    try {
        m_store->forgetOwedBridgeThreads(mirroredSpaces + untickedSpaces, untickedSpaces, windowStart);
    } catch (const std::exception&) {
        // What is owed to a space no longer mirrored is never read again; forgetting it is tidiness.
        qCDebug(lcMirror).noquote().nospace() << "Forgetting the threads owed to spaces no longer mirrored "
                                                 "failed: "
                                              << failureText(std::current_exception());
    }
    return {std::move(threads), owedAt};
}

Timestamp GoogleChatSlackBridge::nextOwingTime()
{
    // A millisecond: nothing beside the window of days the times are compared with, and well above
    // the smallest difference the stored times keep.
    constexpr double owingStep = 0.001;
    m_lastOwedAt = std::max(m_clock->now(), m_lastOwedAt + owingStep);
    return m_lastOwedAt;
}

void GoogleChatSlackBridge::oweThreads(
    const QList<GoogleChatThreadSignal>& threads, const QSet<QString>& spaces, Timestamp owedAt)
{
    QMap<QString, QSet<QString>> due;
    for (const GoogleChatThreadSignal& thread : threads) {
        if (spaces.contains(thread.root.spaceID)) {
            due[thread.root.spaceID].insert(thread.root.threadName);
        }
    }
    // Not caught: unless what the mirror is to write is stored first, a pass that ends early (or
    // none at all) would lose it, since the poll goes on to record these threads as read.
    m_store->oweBridgeThreads(due, owedAt);
}

void GoogleChatSlackBridge::settleThread(const GoogleChatThreadSignal& thread, Timestamp owedAt)
{
    try {
        // A poll that read the thread again after the one this pass writes for (while the pass waited
        // for Slack, or wrote) owed it anew: what that poll read is still to be written.
        m_store->settleBridgeThread(thread.root.spaceID, thread.root.threadName, owedAt);
    } catch (const std::exception&) {
        // Still owed, the thread is read and passed over again, which writes nothing twice.
        qCDebug(lcMirror).noquote().nospace() << "Settling the thread " << thread.root.threadName
                                              << " failed: " << failureText(std::current_exception());
    }
}

QCoro::Task<GoogleChatSlackBridgeMapping> GoogleChatSlackBridge::verifiedMapping(
    QString googleSpaceID, QString displayName, QString workspaceID, std::stop_token stop)
{
    // A space mirrored into another workspace before is mapped here afresh, as on its first pass.
    std::optional<GoogleChatSlackBridgeMapping> mapping = m_store->bridgeMapping(googleSpaceID, workspaceID);
    if (!mapping) {
        mapping = co_await m_writer->createMapping(googleSpaceID, displayName, workspaceID, stop);
        // Stopped here, the new channel stays unstored, as after a failed check of it.
        throwIfStopped(stop);
    }
    co_await m_writer->verify(*mapping, stop);
    GoogleChatSlackBridgeMapping writable = *mapping;
    writable.isWritable = true;
    writable.unsafeReason = std::nullopt;
    writable.updatedAt = m_clock->now();
    m_store->saveBridgeMapping(writable);
    co_return writable;
}

QCoro::Task<QString> GoogleChatSlackBridge::mirror(GoogleChatMessageSignal message,
    GoogleChatSlackBridgeMapping mapping, std::optional<QString> threadTimestamp, std::stop_token stop)
{
    const QString hash = contentHash(message);
    const QMap<QString, QString> messageMetadata = metadata(message, hash);
    std::optional<GoogleChatSlackMessageMapping> stored
        = m_store->bridgeMessageMapping(message.id, mapping.workspaceID);
    const bool recorded = stored.has_value();
    if (!recorded) {
        QCoro::Task<std::optional<GoogleChatSlackMessageMapping>> finding
            = unsettledPost(message, messageMetadata, mapping, threadTimestamp, stop);
        stored = co_await std::move(finding);
    }
    if (stored && stored->contentHash == hash && stored->sourceUpdatedAt >= message.updatedAt) {
        if (!recorded) {
            m_store->saveBridgeMessageMapping(*stored, mapping.workspaceID);
        }
        QString unchanged = stored->slackTimestamp;
        co_return unchanged;
    }

    const QString text = renderedText(message);
    QString slackTimestamp;
    if (stored) {
        // An edit changes the Slack message in place, wherever it sits.
        slackTimestamp = stored->slackTimestamp;
        co_await m_writer->update(text, slackTimestamp, messageMetadata, mapping, stop);
    } else {
        // Noted before it goes out: should its answer never come, or its record not be written, the
        // next pass looks for it before posting again.
        m_store->noteBridgePost(message.id, mapping.workspaceID, m_clock->now());
        const SlackBridgePostedMessage posted
            = co_await m_writer->post(text, threadTimestamp, messageMetadata, mapping, stop);
        slackTimestamp = posted.timestamp;
    }
    // No stop check before this: a message that reached Slack is recorded, which settles the post
    // noted for it; otherwise the next pass has to look for it.
    m_store->saveBridgeMessageMapping(GoogleChatSlackMessageMapping{message.id, message.spaceID,
                                          message.threadName, slackTimestamp, hash, message.updatedAt},
        mapping.workspaceID);
    co_return slackTimestamp;
}

QCoro::Task<std::optional<GoogleChatSlackMessageMapping>> GoogleChatSlackBridge::unsettledPost(
    GoogleChatMessageSignal message, QMap<QString, QString> messageMetadata,
    GoogleChatSlackBridgeMapping mapping, std::optional<QString> threadTimestamp, std::stop_token stop)
{
    if (!m_store->unsettledBridgePost(message.id, mapping.workspaceID)) {
        co_return std::nullopt;
    }
    const std::optional<SlackBridgeMessage> found
        = co_await m_writer->findPost(mapping, threadTimestamp, message.id, stop);
    throwIfStopped(stop);
    if (!found) {
        // It never reached Slack: it is posted now, once.
        co_return std::nullopt;
    }
    // The copy is up to date when it carries what a post of the message would carry now; otherwise
    // it is updated in place.
    const bool upToDate = found->metadata == messageMetadata;
    co_return GoogleChatSlackMessageMapping{message.id, message.spaceID, message.threadName, found->timestamp,
        found->metadata.value(QStringLiteral("content_hash")),
        upToDate ? message.updatedAt : Timestamp::distantPast()};
}

void GoogleChatSlackBridge::markUnwritable(
    const QString& googleSpaceID, const QString& workspaceID, const QString& reason)
{
    // Best effort: when the stored mapping cannot be read or written, the pause alone remains.
    try {
        std::optional<GoogleChatSlackBridgeMapping> mapping
            = m_store->bridgeMapping(googleSpaceID, workspaceID);
        if (!mapping) {
            return;
        }
        mapping->isWritable = false;
        mapping->unsafeReason = reason;
        mapping->updatedAt = m_clock->now();
        if (GoogleChatSlackChannelName::fromRawValue(mapping->channelName.rawValue())) {
            m_store->saveBridgeMapping(*mapping);
        }
    } catch (const std::exception&) {
        qCDebug(lcMirror).noquote().nospace()
            << "Marking the mapping of space " << googleSpaceID
            << " unwritable failed: " << failureText(std::current_exception());
        return;
    }
}

} // namespace tarnwhistle
