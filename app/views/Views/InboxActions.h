#pragma once

#include "Foundation/WebURL.h"
#include "Model/PreferencesTab.h"
#include "Models/NotificationItem.h"

#include <functional>

namespace tarnwhistle {

class DesktopActions;
class InboxState;
class SettingsModel;

// The three things every pane does to an item: open its page (then mark it read), mark it read,
// dismiss it.
struct NotificationItemActions {
    std::function<void(const NotificationItem&)> open;
    std::function<void(const NotificationItem&)> markRead;
    std::function<void(const NotificationItem&)> dismiss;
};

// The item actions over the inbox. Open hands only http and https pages to the desktop (an item's
// address comes from a service and is never trusted to start anything else); an item without
// such a page is left as it is, otherwise it is marked read whether or not a browser took it.
NotificationItemActions modelItemActions(InboxState& inbox, DesktopActions& desktop);

// What the inbox asks of the application around it. The entry fills these in; tests record them.
struct InboxWindowActions {
    // Opens the settings window (already on the tab the model holds) and brings it to the front.
    std::function<void()> openPreferencesWindow;
    // Closes the tray popup (nothing when the inbox is an ordinary window).
    std::function<void()> dismiss;
    std::function<void()> quit;
};

// Selects `tab` in the settings, opens the settings window, then closes the popup, in this order.
// The tab is written only when it differs, so observers see no change otherwise.
void openPreferences(SettingsModel& settings, const InboxWindowActions& actions, PreferencesTab tab);

} // namespace tarnwhistle
