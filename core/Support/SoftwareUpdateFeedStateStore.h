#pragma once

#include "Support/SoftwareUpdateChannel.h"

#include <QString>

#include <memory>
#include <optional>

namespace tarnwhistle {

class UserDefaults;

// What the application remembers about the feed it handed to the update framework.
struct SoftwareUpdateFeedState {
    std::optional<SoftwareUpdateChannel> lastRequestedChannel;

    // True when the chosen channel is not the one last requested; nothing remembered counts as
    // the normal feed.
    bool shouldCheckImmediately(SoftwareUpdateChannel channel) const;

    bool operator==(const SoftwareUpdateFeedState&) const = default;
};

// Keeps the last requested channel as its raw value text under one key of the user defaults.
class SoftwareUpdateFeedStateStore final {
public:
    // The application's key.
    static inline const QString defaultKey = QStringLiteral("Tarnwhistle.LastSoftwareUpdateFeedChannel");

    SoftwareUpdateFeedStateStore(std::shared_ptr<UserDefaults> defaults, QString key);

    // Never fails: no entry, an entry that is no text or a text that names no channel all read
    // as nothing remembered.
    SoftwareUpdateFeedState load() const;
    void recordRequestedChannel(SoftwareUpdateChannel channel);
    void clear();

    const std::shared_ptr<UserDefaults>& defaults() const { return m_defaults; }
    const QString& key() const { return m_key; }

private:
    const std::shared_ptr<UserDefaults> m_defaults;
    const QString m_key;
};

} // namespace tarnwhistle
