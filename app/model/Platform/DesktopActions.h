#pragma once

#include <QString>
#include <QUrl>

namespace tarnwhistle {

// What came of asking the desktop to show its notification settings: shown, no settings program
// the application knows of is installed, or the one installed did not start.
enum class NotificationSettingsOpening { opened, noSettingsProgram, failedToStart };

// What the model asks of the desktop outside notifications: a page opened in the user's
// browser, a text put on the clipboard, the desktop's notification settings opened. The entry
// wires the desktop's own; the tests record the calls instead.
class DesktopActions {
public:
    virtual ~DesktopActions() = default;

    // False when nothing on this desktop took the page.
    virtual bool openURL(const QUrl& url) = 0;
    virtual void copyToClipboard(const QString& text) = 0;
    virtual NotificationSettingsOpening openNotificationSettings() = 0;
};

} // namespace tarnwhistle
