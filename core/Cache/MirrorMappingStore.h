#pragma once

#include "Models/GoogleChatSlackMappings.h"

#include <QString>

#include <optional>

namespace tarnwhistle {

// Which Slack channel mirrors which Google Chat space, and which Slack message mirrors which
// Google Chat message.
class MirrorMappingStore {
public:
    virtual ~MirrorMappingStore() = default;

    virtual std::optional<GoogleChatSlackBridgeMapping> bridgeMapping(const QString& googleSpaceID) = 0;
    virtual void saveBridgeMapping(const GoogleChatSlackBridgeMapping& mapping) = 0;
    virtual std::optional<GoogleChatSlackMessageMapping> bridgeMessageMapping(const QString& googleMessageID)
        = 0;
    virtual void saveBridgeMessageMapping(const GoogleChatSlackMessageMapping& mapping) = 0;
};

} // namespace tarnwhistle
