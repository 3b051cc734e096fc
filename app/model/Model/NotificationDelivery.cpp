// Which items are new to the user, and how they are announced: at once, or gathered per source
// and announced together every few minutes or once an hour. With them, the desktop's permission
// to show notifications and the diagnostics' notifications: asking for permission or opening the
// desktop's notification settings, a test notice now or in a minute, and the newest inbox item
// posted as a real notification. Each of the diagnostics' actions runs as its own task and
// reports its outcome in the status line; none of them fails to its caller.

#include "NotificationDelivery.h"

#include "Foundation/Clock.h"
#include "Model/DeliveryTiming.h"
#include "Model/InboxState.h"
#include "Model/ModelTasks.h"
#include "Model/SettingsModel.h"
#include "Platform/AlertPlaying.h"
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

NotificationDelivery::NotificationDelivery(Services services, QObject* parent)
    : QObject(parent)
    , m_tasks(services.tasks)
    , m_inbox(services.inbox)
    , m_settings(services.settings)
    , m_clock(services.clock)
    , m_notifications(services.notifications)
    , m_alerts(services.alerts)
    , m_desktop(services.desktop)
{
}

NotificationDelivery::~NotificationDelivery() = default;

void NotificationDelivery::setUnreadBaseline(QSet<QString> unreadIDs)
{
    m_previousUnreadIDs = std::move(unreadIDs);
}

QCoro::Task<> NotificationDelivery::announceNewItems(QSet<QString> startingUnreadIDs)
{
    const QSet<QString> current = m_inbox.unreadIDs();
    // New means unread now, and neither unread when this poll began nor when the inbox was
    // last taken as known: an item is announced once, however many polls see it. An item the
    // store found news (its service reported later activity under it) is announced again, once,
    // also when it was unread all along.
    const QSet<QString> introduced
        = (current - startingUnreadIDs - m_previousUnreadIDs) | (m_inbox.takeNewsIDs() & current);
    m_previousUnreadIDs = current;
    if (introduced.isEmpty()) {
        co_return;
    }
    QList<NotificationItem> items;
    for (const NotificationItem& item : m_inbox.items()) {
        if (introduced.contains(item.id)) {
            items.append(item);
        }
    }
    co_await handleIntroducedItems(items);
}

QCoro::Task<> NotificationDelivery::handleIntroducedItems(QList<NotificationItem> items)
{
    const SourceNotificationSettings& preferences = m_settings.settings().notificationSettings;
    QList<NotificationItem> immediate;
    for (const NotificationItem& item : items) {
        if (preferences[item.source].mode == NotificationDeliveryMode::immediate) {
            immediate.append(item);
        }
    }
    if (!immediate.isEmpty()) {
        playNewNotificationAlert();
        const LocalNotificationBatchResult result = co_await m_notifications.deliver(
            immediate, m_inbox.unreadCount(), m_settings.settings().filters.notificationSound);
        handleRealNotificationDelivery(result);
    }
    for (const NotificationSource source : allCases<NotificationSource>()) {
        if (m_settings.settings().notificationSettings[source].mode == NotificationDeliveryMode::immediate) {
            continue;
        }
        QList<NotificationItem> queued;
        for (const NotificationItem& item : items) {
            if (item.source == source) {
                queued.append(item);
            }
        }
        if (!queued.isEmpty()) {
            enqueueNotificationItems(queued, source);
        }
    }
}

void NotificationDelivery::enqueueNotificationItems(
    const QList<NotificationItem>& items, NotificationSource source)
{
    QSet<QString>& pending = m_pendingNotificationItemIDs[source];
    for (const NotificationItem& item : items) {
        pending.insert(item.id);
    }
    if (!m_pendingNotificationQueuedAt.contains(source)) {
        m_pendingNotificationQueuedAt.insert(source, m_clock.monotonicNow());
    }
    schedulePendingNotificationDelivery(source);
}

void NotificationDelivery::schedulePendingNotificationDelivery(NotificationSource source)
{
    // A waiting task delivers the grown set at the time already set.
    if (m_notificationDeliveryTasks.contains(source)) {
        return;
    }
    if (m_pendingNotificationItemIDs.value(source).isEmpty()) {
        return;
    }
    const double delay = notificationDeliveryDelay(source);
    // The task is in the table before its body runs: with nothing left to wait for, the body
    // delivers at once and takes its own entry out, which it could not do after the fact.
    auto task = std::make_shared<ModelTask>(m_tasks.lifetimeToken());
    m_notificationDeliveryTasks.insert(source, task);
    m_tasks.tracked(deliverAfter(source, delay, task->token()));
}

double NotificationDelivery::notificationDeliveryDelay(NotificationSource source) const
{
    const NotificationDeliveryPreference& preference = m_settings.settings().notificationSettings[source];
    switch (preference.mode) {
    case NotificationDeliveryMode::immediate:
        return 0;
    case NotificationDeliveryMode::everyXMinutes: {
        const auto queuedAt = m_pendingNotificationQueuedAt.constFind(source);
        return everyXMinutesDeliveryDelay(preference.intervalMinutes,
            queuedAt == m_pendingNotificationQueuedAt.cend() ? std::nullopt
                                                             : std::optional<MonotonicTime>(*queuedAt),
            m_clock.monotonicNow());
    }
    case NotificationDeliveryMode::hourlyAtMinute:
        return hourlyDeliveryDelay(preference.minuteOfHour, m_clock.now().toDateTime().toLocalTime());
    }
    return 0;
}

QCoro::Task<> NotificationDelivery::deliverAfter(
    NotificationSource source, double delay, std::stop_token stop)
{
    // A sleep cut short counts as finished; a cancelled task delivers nothing.
    co_await m_clock.sleep(delay, stop);
    if (stop.stop_requested()) {
        co_return;
    }
    co_await deliverPendingNotifications(source);
}

QCoro::Task<> NotificationDelivery::deliverPendingNotifications(NotificationSource source)
{
    m_notificationDeliveryTasks.remove(source);
    const QSet<QString> pending = m_pendingNotificationItemIDs.take(source);
    m_pendingNotificationQueuedAt.remove(source);
    if (pending.isEmpty()) {
        co_return;
    }
    // Items read, dismissed or cleared while they waited drop out.
    QList<NotificationItem> batch;
    for (const NotificationItem& item : m_inbox.items()) {
        if (pending.contains(item.id) && item.source == source && item.isUnread && !item.isDismissed) {
            batch.append(item);
        }
    }
    if (batch.isEmpty()) {
        co_return;
    }
    playNewNotificationAlert();
    const LocalNotificationBatchResult result = co_await m_notifications.deliver(
        batch, m_inbox.unreadCount(), m_settings.settings().filters.notificationSound);
    handleRealNotificationDelivery(result);
}

void NotificationDelivery::notificationPreferenceDidChange(NotificationSource source)
{
    if (const std::shared_ptr<ModelTask> task = m_notificationDeliveryTasks.take(source)) {
        task->cancel();
    }
    if (m_pendingNotificationItemIDs.value(source).isEmpty()) {
        return;
    }
    if (m_settings.settings().notificationSettings[source].mode != NotificationDeliveryMode::immediate) {
        schedulePendingNotificationDelivery(source);
        return;
    }
    m_tasks.tracked(deliverPendingNotifications(source));
}

void NotificationDelivery::playNewNotificationAlert()
{
    switch (m_settings.settings().filters.notificationSound) {
    case NotificationSound::zere:
        m_alerts.playZere();
        break;
    case NotificationSound::cuckoo:
        m_alerts.playBundledSound(QStringLiteral("Cuckoo"));
        break;
    case NotificationSound::none:
        break;
    }
}

void NotificationDelivery::handleRealNotificationDelivery(const LocalNotificationBatchResult& result)
{
    switch (result.kind) {
    case LocalNotificationBatchResult::Kind::delivered:
        setLastNotificationDeliveryStatus(QStringLiteral("Sent %1 real notification%2")
                                              .arg(result.count)
                                              .arg(result.count == 1 ? QString() : QStringLiteral("s")));
        m_inbox.setLastError(std::nullopt);
        break;
    case LocalNotificationBatchResult::Kind::deliveredWithFailures:
        setLastNotificationDeliveryStatus(
            QStringLiteral("Sent %1, failed: %2").arg(result.count).arg(result.failureMessage));
        m_inbox.setLastError(result.failureMessage);
        break;
    case LocalNotificationBatchResult::Kind::notAuthorized:
        setLastNotificationDeliveryStatus(QStringLiteral("Real notification blocked: not authorized"));
        m_inbox.setLastError(
            QStringLiteral("Enable Tarnwhistle notifications in your desktop's notification settings."));
        break;
    }
}

void NotificationDelivery::cancelWaitingDeliveries()
{
    for (const std::shared_ptr<ModelTask>& task : std::as_const(m_notificationDeliveryTasks)) {
        task->cancel();
    }
    m_notificationDeliveryTasks.clear();
    m_pendingNotificationItemIDs.clear();
    m_pendingNotificationQueuedAt.clear();
}

void NotificationDelivery::clearState()
{
    m_previousUnreadIDs.clear();
    m_inbox.takeNewsIDs();
    setLastNotificationDeliveryStatus(QStringLiteral("No real notifications sent yet"));
}

// ---- Permission and the diagnostics' notifications --------------------------------------------

void NotificationDelivery::sendImmediateTestNotification()
{
    m_tasks.tracked(sendTestNotification(0, m_tasks.lifetimeToken()));
}

void NotificationDelivery::scheduleOneMinuteTestNotification()
{
    m_tasks.tracked(sendTestNotification(60, m_tasks.lifetimeToken()));
}

QCoro::Task<> NotificationDelivery::sendTestNotification(double delay, std::stop_token stop)
{
    const LocalNotificationDeliveryResult result
        = co_await m_notifications.deliverTest(delay, m_settings.settings().filters.notificationSound);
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
        m_inbox.setStatusMessage(QStringLiteral("Sent test notification"));
        m_inbox.setLastError(std::nullopt);
        break;
    case LocalNotificationDeliveryResult::Kind::scheduled:
        m_inbox.setStatusMessage(QStringLiteral("Scheduled test notification for 1 minute"));
        m_inbox.setLastError(std::nullopt);
        break;
    case LocalNotificationDeliveryResult::Kind::notAuthorized:
        m_inbox.setStatusMessage(QStringLiteral("Notifications disabled"));
        m_inbox.setLastError(enableInDesktopSettings);
        break;
    case LocalNotificationDeliveryResult::Kind::failed:
        m_inbox.setStatusMessage(QStringLiteral("Test notification failed"));
        m_inbox.setLastError(result.failureMessage);
        break;
    }
}

void NotificationDelivery::sendLatestItemNotification()
{
    m_tasks.tracked(deliverLatestItemNotification(m_tasks.lifetimeToken()));
}

QCoro::Task<> NotificationDelivery::deliverLatestItemNotification(std::stop_token stop)
{
    // The inbox is newest first, so the first item still shown is the one updated last. Its read
    // state does not matter and the new-item queues are left alone: this only shows that real
    // notifications, with their alert, reach the desktop.
    const QList<NotificationItem> items = m_inbox.items();
    const auto latest = std::find_if(
        items.cbegin(), items.cend(), [](const NotificationItem& item) { return !item.isDismissed; });
    if (latest == items.cend()) {
        m_inbox.setStatusMessage(QStringLiteral("No inbox item to notify"));
        m_inbox.setLastError(std::nullopt);
        co_return;
    }
    const QList<NotificationItem> batch{*latest};
    // Sounds as a real delivery does: the notices of a batch are silent and the alert is the
    // model's to play.
    playNewNotificationAlert();
    const LocalNotificationBatchResult result = co_await m_notifications.deliver(
        batch, m_inbox.unreadCount(), m_settings.settings().filters.notificationSound);
    if (stop.stop_requested()) {
        co_return;
    }
    handleRealNotificationDelivery(result);
}

void NotificationDelivery::requestNotificationPermission()
{
    m_tasks.tracked(askForNotificationPermission(m_tasks.lifetimeToken()));
}

QCoro::Task<> NotificationDelivery::askForNotificationPermission(std::stop_token stop)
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
        m_inbox.setStatusMessage(QStringLiteral("Notifications enabled"));
        m_inbox.setLastError(std::nullopt);
        break;
    case LocalNotificationAuthorizationResult::Kind::notAuthorized:
        m_inbox.setStatusMessage(QStringLiteral("Notifications disabled"));
        m_inbox.setLastError(openDesktopSettingsPath);
        break;
    case LocalNotificationAuthorizationResult::Kind::failed:
        m_inbox.setStatusMessage(QStringLiteral("Notification permission failed"));
        m_inbox.setLastError(result.failureMessage);
        break;
    }
}

void NotificationDelivery::enableNotificationsOrOpenSettings()
{
    m_tasks.tracked(enableOrOpenNotificationSettings(m_tasks.lifetimeToken()));
}

QCoro::Task<> NotificationDelivery::enableOrOpenNotificationSettings(std::stop_token stop)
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

void NotificationDelivery::openNotificationSettings()
{
    switch (m_desktop.openNotificationSettings()) {
    case NotificationSettingsOpening::opened:
        m_inbox.setStatusMessage(QStringLiteral("Opened your desktop's notification settings"));
        return;
    case NotificationSettingsOpening::noSettingsProgram:
        m_inbox.setStatusMessage(QStringLiteral("Could not open Notification Settings"));
        m_inbox.setLastError(
            QStringLiteral("Could not open the desktop's notification settings: neither GNOME "
                           "Settings nor KDE System Settings is installed. ")
            + openDesktopSettingsPath);
        return;
    case NotificationSettingsOpening::failedToStart:
        m_inbox.setStatusMessage(QStringLiteral("Could not open Notification Settings"));
        m_inbox.setLastError(
            QStringLiteral("The desktop's notification settings did not start. ") + openDesktopSettingsPath);
        return;
    }
}

QCoro::Task<> NotificationDelivery::refreshNotificationAuthorizationStatus()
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

QCoro::Task<> NotificationDelivery::sendStartupNotification()
{
    const LocalNotificationDeliveryResult result = co_await m_notifications.deliverStartupNotification(
        m_settings.settings().filters.notificationSound);
    co_await refreshNotificationAuthorizationStatus();
    switch (result.kind) {
    case LocalNotificationDeliveryResult::Kind::delivered:
        setLastNotificationDeliveryStatus(QStringLiteral("Sent startup notification"));
        m_inbox.setLastError(std::nullopt);
        break;
    case LocalNotificationDeliveryResult::Kind::scheduled:
        setLastNotificationDeliveryStatus(QStringLiteral("Scheduled startup notification"));
        m_inbox.setLastError(std::nullopt);
        break;
    case LocalNotificationDeliveryResult::Kind::notAuthorized:
        setLastNotificationDeliveryStatus(QStringLiteral("Startup notification blocked: not authorized"));
        break;
    case LocalNotificationDeliveryResult::Kind::failed:
        setLastNotificationDeliveryStatus(QStringLiteral("Startup notification failed"));
        m_inbox.setLastError(result.failureMessage);
        break;
    }
}

} // namespace tarnwhistle
