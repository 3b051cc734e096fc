/*
 * Connects what the user does to an item with the inbox state and the desktop, and leads from the
 * inbox to a tab of the settings.
 */
#include "InboxActions.h"

#include "Model/InboxState.h"
#include "Model/SettingsModel.h"
#include "Platform/DesktopActions.h"

namespace tarnwhistle {

NotificationItemActions modelItemActions(InboxState& inbox, DesktopActions& desktop)
{
    NotificationItemActions actions;
    // The lambdas hold references, so the inbox and the desktop must outlive the returned actions.
    actions.open = [&inbox, &desktop](const NotificationItem& item) {
        if (!item.url || !isOpenableWebURL(*item.url)) {
            return;
        }
        desktop.openURL(*item.url);
        inbox.markRead(item);
    };
    actions.markRead = [&inbox](const NotificationItem& item) { inbox.markRead(item); };
    actions.dismiss = [&inbox](const NotificationItem& item) { inbox.dismiss(item); };
    return actions;
}

void openPreferences(SettingsModel& settings, const InboxWindowActions& actions, PreferencesTab tab)
{
    if (settings.selectedPreferencesTab() != tab) {
        settings.setSelectedPreferencesTab(tab);
    }
    // Either callback may be empty; its step is then skipped and the tab stays selected.
    if (actions.openPreferencesWindow) {
        actions.openPreferencesWindow();
    }
    if (actions.dismiss) {
        actions.dismiss();
    }
}

} // namespace tarnwhistle
