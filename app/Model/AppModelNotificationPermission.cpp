// Notification permission and the diagnostics' notifications: asking for permission or opening
// the desktop's notification settings, a test notice now or in a minute, and the newest inbox
// item posted as a real notification. Each action runs as its own task and reports its outcome
// in the status line; none of them fails to its caller.

#include "AppModel.h"

#include "Platform/DesktopActions.h"

#include <algorithm>

namespace tarnwhistle {

namespace {

// Where the user turns notifications back on once the desktop stopped asking.
const QString enableInDesktopSettings
    = QStringLiteral("Enable Tarnwhistle notifications in your desktop's notification settings.");
const QString openDesktopSettingsPath
    = QStringLiteral("Open your desktop's notification settings and enable Tarnwhistle.");

// The permission step's answer as the user sees it: a permission just granted and one granted
// before read the same.
struct LocalNotificationAuthorizationResult {
    enum class Kind { authorized, notAuthorized, failed };

    Kind kind = Kind::authorized;
    QString failureMessage;

    static LocalNotificationAuthorizationResult from(
        const LocalNotificationStartupAuthorizationResult& answer)
    {
        switch (answer.kind) {
        case LocalNotificationStartupAuthorizationResult::Kind::alreadyAuthorized:
        case LocalNotificationStartupAuthorizationResult::Kind::granted:
            return {Kind::authorized, {}};
        case LocalNotificationStartupAuthorizationResult::Kind::notAuthorized:
            return {Kind::notAuthorized, {}};
        case LocalNotificationStartupAuthorizationResult::Kind::failed:
            return {Kind::failed, answer.failureMessage};
        }
        return {Kind::notAuthorized, {}};
    }
};

} // namespace

void AppModel::sendImmediateTestNotification()
{
    tracked(sendTestNotification(0, m_lifetime.get_token()));
}

void AppModel::scheduleOneMinuteTestNotification()
{
    tracked(sendTestNotification(60, m_lifetime.get_token()));
}

QCoro::Task<> AppModel::sendTestNotification(double delay, std::stop_token stop)
{
    const LocalNotificationDeliveryResult result
        = co_await m_notifications.deliverTest(delay, m_settings.filters.notificationSound);
    if (stop.stop_requested()) {
        co_return;
    }
    // The test may have shown the permission prompt, so the settings window reads the answer.
    co_await refreshNotificationAuthorizationStatus();
    if (stop.stop_requested()) {
        co_return;
    }
    switch (result.kind) {
    case LocalNotificationDeliveryResult::Kind::delivered:
        setStatusMessage(QStringLiteral("Sent test notification"));
        setLastError(std::nullopt);
        break;
    case LocalNotificationDeliveryResult::Kind::scheduled:
        setStatusMessage(QStringLiteral("Scheduled test notification for 1 minute"));
        setLastError(std::nullopt);
        break;
    case LocalNotificationDeliveryResult::Kind::notAuthorized:
        setStatusMessage(QStringLiteral("Notifications disabled"));
        setLastError(enableInDesktopSettings);
        break;
    case LocalNotificationDeliveryResult::Kind::failed:
        setStatusMessage(QStringLiteral("Test notification failed"));
        setLastError(result.failureMessage);
        break;
    }
}

void AppModel::sendLatestItemNotification()
{
    tracked(deliverLatestItemNotification(m_lifetime.get_token()));
}

QCoro::Task<> AppModel::deliverLatestItemNotification(std::stop_token stop)
{
    // The inbox is newest first, so the first item still shown is the one updated last. Its read
    // state does not matter and the new-item queues are left alone: this only shows that real
    // notifications, with their alert, reach the desktop.
    const QList<NotificationItem>& items = m_inbox->items();
    const auto latest = std::find_if(
        items.cbegin(), items.cend(), [](const NotificationItem& item) { return !item.isDismissed; });
    if (latest == items.cend()) {
        setStatusMessage(QStringLiteral("No inbox item to notify"));
        setLastError(std::nullopt);
        co_return;
    }
    const QList<NotificationItem> batch{*latest};
    // Sounds as a real delivery does: the notices of a batch are silent and the alert is the
    // model's to play.
    playNewNotificationAlert();
    const LocalNotificationBatchResult result
        = co_await m_notifications.deliver(batch, unreadCount(), m_settings.filters.notificationSound);
    if (stop.stop_requested()) {
        co_return;
    }
    handleRealNotificationDelivery(result);
}

void AppModel::requestNotificationPermission()
{
    tracked(askForNotificationPermission(m_lifetime.get_token()));
}

QCoro::Task<> AppModel::askForNotificationPermission(std::stop_token stop)
{
    const LocalNotificationStartupAuthorizationResult answer
        = co_await m_notifications.requestAuthorizationForStartup();
    if (stop.stop_requested()) {
        co_return;
    }
    const LocalNotificationAuthorizationResult result = LocalNotificationAuthorizationResult::from(answer);
    co_await refreshNotificationAuthorizationStatus();
    if (stop.stop_requested()) {
        co_return;
    }
    switch (result.kind) {
    case LocalNotificationAuthorizationResult::Kind::authorized:
        setStatusMessage(QStringLiteral("Notifications enabled"));
        setLastError(std::nullopt);
        break;
    case LocalNotificationAuthorizationResult::Kind::notAuthorized:
        setStatusMessage(QStringLiteral("Notifications disabled"));
        setLastError(openDesktopSettingsPath);
        break;
    case LocalNotificationAuthorizationResult::Kind::failed:
        setStatusMessage(QStringLiteral("Notification permission failed"));
        setLastError(result.failureMessage);
        break;
    }
}

void AppModel::enableNotificationsOrOpenSettings()
{
    tracked(enableOrOpenNotificationSettings(m_lifetime.get_token()));
}

QCoro::Task<> AppModel::enableOrOpenNotificationSettings(std::stop_token stop)
{
    const LocalNotificationAuthorizationStatus status = co_await m_notifications.authorizationStatus();
    if (stop.stop_requested()) {
        co_return;
    }
    // Only a user never asked can still be asked; any answer given before, yes or no, is changed
    // in the desktop's settings.
    if (status == LocalNotificationAuthorizationStatus::notDetermined) {
        requestNotificationPermission();
        co_return;
    }
    openNotificationSettings();
}

void AppModel::openNotificationSettings()
{
    switch (m_desktop.openNotificationSettings()) {
    case NotificationSettingsOpening::opened:
        setStatusMessage(QStringLiteral("Opened your desktop's notification settings"));
        return;
    case NotificationSettingsOpening::noSettingsProgram:
        setStatusMessage(QStringLiteral("Could not open Notification Settings"));
        setLastError(QStringLiteral("Could not open the desktop's notification settings: neither GNOME "
                                    "Settings nor KDE System Settings is installed. ")
            + openDesktopSettingsPath);
        return;
    case NotificationSettingsOpening::failedToStart:
        setStatusMessage(QStringLiteral("Could not open Notification Settings"));
        setLastError(
            QStringLiteral("The desktop's notification settings did not start. ") + openDesktopSettingsPath);
        return;
    }
}

QCoro::Task<> AppModel::refreshNotificationAuthorizationStatus()
{
    const LocalNotificationAuthorizationStatus status = co_await m_notifications.authorizationStatus();
    struct Wording {
        const char* text;
        bool enabled;
        bool requiresSystemSettings;
    };
    Wording wording{"Unknown", false, false};
    switch (status) {
    case LocalNotificationAuthorizationStatus::authorized:
        wording = {"Enabled", true, false};
        break;
    case LocalNotificationAuthorizationStatus::provisional:
        wording = {"Provisional", true, false};
        break;
    case LocalNotificationAuthorizationStatus::notDetermined:
        wording = {"Not requested", false, false};
        break;
    case LocalNotificationAuthorizationStatus::denied:
        wording = {"Denied", false, true};
        break;
    case LocalNotificationAuthorizationStatus::ephemeral:
        wording = {"Ephemeral", false, true};
        break;
    case LocalNotificationAuthorizationStatus::unknown:
        break;
    }
    setNotificationAuthorizationStatus(QString::fromLatin1(wording.text));
    setNotificationsAreEnabled(wording.enabled);
    setNotificationsRequireSystemSettings(wording.requiresSystemSettings);
}

} // namespace tarnwhistle
