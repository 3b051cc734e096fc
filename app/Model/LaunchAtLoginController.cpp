/*
 * Turns starting at login on or off, asking the login item for its status first so that nothing is
 * registered or unregistered again needlessly.
 */
#include "LaunchAtLoginController.h"

namespace tarnwhistle {

void LaunchAtLoginController::enable()
{
    switch (m_item.status()) {
    case LoginItemStatus::enabled:
    // Awaiting approval counts as registered: enabling leaves it alone, disabling unregisters it.
    case LoginItemStatus::requiresApproval:
        return;
    case LoginItemStatus::notRegistered:
    case LoginItemStatus::notFound:
    case LoginItemStatus::other:
        m_item.registerItem();
        return;
    }
}

void LaunchAtLoginController::disable()
{
    switch (m_item.status()) {
    case LoginItemStatus::notRegistered:
    case LoginItemStatus::notFound:
        return;
    case LoginItemStatus::enabled:
    case LoginItemStatus::requiresApproval:
    case LoginItemStatus::other:
        m_item.unregisterItem();
        return;
    }
}

} // namespace tarnwhistle
