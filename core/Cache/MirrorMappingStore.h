#pragma once

#include "Foundation/Timestamp.h"
#include "Models/GoogleChatSlackMappings.h"

#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

namespace tarnwhistle {

// Which Slack channel mirrors which Google Chat space, and which Slack message mirrors which
// Google Chat message, in each Slack workspace: what was mirrored into one workspace says nothing
// about another, and stays for a return to it.
class MirrorMappingStore {
public:
    virtual ~MirrorMappingStore() = default;

    virtual std::optional<GoogleChatSlackBridgeMapping> bridgeMapping(
        const QString& googleSpaceID, const QString& workspaceID)
        = 0;
    // Replaces the mapping of the same space in the mapping's workspace.
    virtual void saveBridgeMapping(const GoogleChatSlackBridgeMapping& mapping) = 0;
    virtual std::optional<GoogleChatSlackMessageMapping> bridgeMessageMapping(
        const QString& googleMessageID, const QString& workspaceID)
        = 0;
    // Also settles the post noted for the message in the workspace, in the same transaction.
    virtual void saveBridgeMessageMapping(
        const GoogleChatSlackMessageMapping& mapping, const QString& workspaceID)
        = 0;

    // A post of the message into the workspace goes out at `attemptedAt`: until its record is saved,
    // whether it reached Slack is not known. A post noted before keeps its earlier time.
    virtual void noteBridgePost(
        const QString& googleMessageID, const QString& workspaceID, Timestamp attemptedAt)
        = 0;
    // When the earliest post of the message into the workspace that has no record yet went out.
    virtual std::optional<Timestamp> unsettledBridgePost(
        const QString& googleMessageID, const QString& workspaceID)
        = 0;

    // The threads (by name, per space) that the mirror is to write: each stays owed to it,
    // whichever workspace it writes into and whatever ends the pass, until it is settled as written
    // whole. A thread owed again takes the later time: the last time a read found it owed.
    virtual void oweBridgeThreads(const QMap<QString, QSet<QString>>& threadsBySpace, Timestamp owedAt) = 0;
    // The threads owed, per space.
    virtual QMap<QString, QSet<QString>> owedBridgeThreads() = 0;
    // The thread was written whole as it was owed at `owedAt`: it is owed no more, unless a read
    // found it owed again after that (what that read found is still to be written).
    virtual void settleBridgeThread(
        const QString& googleSpaceID, const QString& googleThreadID, Timestamp owedAt)
        = 0;
    // What is owed to any space but `keptSpaceIDs` is forgotten, and what is owed to
    // `expiringSpaceIDs` from before `expiredBefore`.
    virtual void forgetOwedBridgeThreads(const QSet<QString>& keptSpaceIDs,
        const QSet<QString>& expiringSpaceIDs = {}, Timestamp expiredBefore = Timestamp::distantPast())
        = 0;
    // The spaces with a channel in any workspace: the spaces the mirror has written into Slack.
    virtual QSet<QString> bridgedSpaceIDs() = 0;
};

} // namespace tarnwhistle
