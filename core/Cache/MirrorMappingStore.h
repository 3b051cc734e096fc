#pragma once

#include "Models/GoogleChatSlackMappings.h"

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
    virtual void saveBridgeMessageMapping(
        const GoogleChatSlackMessageMapping& mapping, const QString& workspaceID)
        = 0;
};

} // namespace tarnwhistle
