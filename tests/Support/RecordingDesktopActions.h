#pragma once

#include "Platform/DesktopActions.h"

#include <QList>

#include <functional>

namespace tarnwhistle::testing {

// Keeps what the model asked of the desktop; the answers are the test's to choose.
class RecordingDesktopActions final : public DesktopActions {
public:
    QList<QUrl> openedURLs;
    QList<QString> copiedTexts;
    int notificationSettingsOpenings = 0;
    bool opensURLs = true;
    // Whether a settings program is installed, and whether it starts.
    bool hasNotificationSettings = true;
    bool notificationSettingsStart = true;
    // When set, pages are handed to it (a real browser, say) and its answer is returned.
    std::function<bool(const QUrl&)> urlOpener;

    bool openURL(const QUrl& url) override
    {
        openedURLs.append(url);
        return urlOpener ? urlOpener(url) : opensURLs;
    }
    void copyToClipboard(const QString& text) override { copiedTexts.append(text); }
    NotificationSettingsOpening openNotificationSettings() override
    {
        ++notificationSettingsOpenings;
        if (!hasNotificationSettings) {
            return NotificationSettingsOpening::noSettingsProgram;
        }
        return notificationSettingsStart ? NotificationSettingsOpening::opened
                                         : NotificationSettingsOpening::failedToStart;
    }
};

} // namespace tarnwhistle::testing
