/*
 * Words a login item's status for display and switches the item on or off, reading its status
 * afresh on each call and acting only where that status calls for it.
 */
#include "LaunchAtLoginController.h"

namespace tarnwhistle {

QString launchAtLoginStatusText(LoginItemStatus status)
{
    switch (status) {
    case LoginItemStatus::notRegistered:
        return QStringLiteral("Not registered to start at login.");
    case LoginItemStatus::enabled:
        return QStringLiteral("Enabled: starts at login.");
    case LoginItemStatus::requiresApproval:
        return QStringLiteral("Waiting for approval in the desktop's autostart settings.");
    case LoginItemStatus::notFound:
        return QStringLiteral("Unavailable for this installation.");
    case LoginItemStatus::other:
        break;
    }
    // Reached for `other` and for a value outside the enumerators, so the function returns a text
    // in every case.
    return QStringLiteral("Login item status is unknown.");
}

void LaunchAtLoginController::enable()
{
    switch (m_item.status()) {
    case LoginItemStatus::enabled:
    case LoginItemStatus::requiresApproval:
        return;
    case LoginItemStatus::notRegistered:
    case LoginItemStatus::notFound:
    // An unclear state counts as not yet registered here, while `disable` counts it as registered,
    // so either call still acts on it.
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
    // An item still awaiting approval is withdrawn too.
    case LoginItemStatus::requiresApproval:
    case LoginItemStatus::other:
        m_item.unregisterItem();
        return;
    }
}

} // namespace tarnwhistle
