#pragma once

#include "Platform/DesktopActions.h"

namespace tarnwhistle {

// The Linux desktop's own handlers. Without a graphical application object (the program runs
// headless until it has windows) pages open through xdg-open and the clipboard is left alone.
class SystemDesktopActions final : public DesktopActions {
public:
    bool openURL(const QUrl& url) override;
    void copyToClipboard(const QString& text) override;
    // The notification page of GNOME's or KDE's settings, whichever is installed.
    NotificationSettingsOpening openNotificationSettings() override;
};

} // namespace tarnwhistle
