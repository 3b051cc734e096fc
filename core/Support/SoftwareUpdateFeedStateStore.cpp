/*
 * Remembers as text in the user defaults which update channel was last requested, so that a later
 * choice can be compared with it. The comparison works on a loaded state, and it keeps seeing the
 * old channel until recordRequestedChannel has run.
 */
#include "SoftwareUpdateFeedStateStore.h"

#include "Foundation/UserDefaults.h"

namespace tarnwhistle {

bool SoftwareUpdateFeedState::shouldCheckImmediately(SoftwareUpdateChannel channel) const
{
    // With nothing remembered, normal gives false and bleedingEdge gives true.
    return channel != lastRequestedChannel.value_or(SoftwareUpdateChannel::normal);
}

SoftwareUpdateFeedStateStore::SoftwareUpdateFeedStateStore(
    std::shared_ptr<UserDefaults> defaults, QString key)
    : m_defaults(std::move(defaults))
    , m_key(std::move(key))
{
}

SoftwareUpdateFeedState SoftwareUpdateFeedStateStore::load() const
{
    const std::optional<QString> stored = m_defaults->string(m_key);
    if (!stored) {
        return {};
    }
    return SoftwareUpdateFeedState{fromRawValue<SoftwareUpdateChannel>(*stored)};
}

void SoftwareUpdateFeedStateStore::recordRequestedChannel(SoftwareUpdateChannel channel)
{
    m_defaults->setString(m_key, rawValue(channel));
}

void SoftwareUpdateFeedStateStore::clear()
{
    m_defaults->remove(m_key);
}

} // namespace tarnwhistle
