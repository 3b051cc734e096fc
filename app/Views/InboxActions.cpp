/*
 * Connects the inbox's controls to the model and the desktop.
 */
#include "InboxActions.h"

#include "Model/AppModel.h"
#include "Platform/DesktopActions.h"

namespace tarnwhistle {

// The callbacks hold references, so the model and desktop must outlive the returned actions.
NotificationItemActions modelItemActions(AppModel& model, DesktopActions& desktop)
{
    NotificationItemActions actions;
    actions.open = [&model, &desktop](const NotificationItem& item) {
        // An item without an openable web address is neither opened nor marked read.
        if (!item.url || !isOpenableWebURL(*item.url)) {
            return;
        }
        desktop.openURL(*item.url);
        model.inbox().markRead(item);
    };
    actions.markRead = [&model](const NotificationItem& item) { model.inbox().markRead(item); };
    actions.dismiss = [&model](const NotificationItem& item) { model.inbox().dismiss(item); };
    return actions;
}

void openPreferences(AppModel& model, const InboxWindowActions& actions, PreferencesTab tab)
{
    // The tab is chosen before the window is asked for, and dismissal comes last. Either callback
    // may be unset.
    if (model.settingsModel().selectedPreferencesTab() != tab) {
        model.settingsModel().setSelectedPreferencesTab(tab);
    }
    if (actions.openPreferencesWindow) {
        actions.openPreferencesWindow();
    }
    if (actions.dismiss) {
        actions.dismiss();
    }
}

} // namespace tarnwhistle
