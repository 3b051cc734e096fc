// Which items are new to the user, and how they are announced: at once, or gathered per source
// and announced together every few minutes or once an hour.

#include "AppModel.h"

#include "Model/DeliveryTiming.h"
#include "Platform/AlertPlaying.h"

namespace tarnwhistle {

// Compares the unread items with those already known and announces only the newcomers. Items whose
// source is set to immediate go out in one batch, while the rest are queued by ID per source, with
// one timer task for each source. When a timer runs out, the queued IDs are matched against the
// inbox as it stands then, so the queue never holds stale copies of items. A changed preference
// drops the running timer and either plans a new one or delivers what is queued. Both routes end
// in the same alert sound and the same status and error texts.
QCoro::Task<> AppModel::announceNewItems(QSet<QString> startingUnreadIDs)
{
    const QSet<QString> current = unreadIDs();
    // New means unread now, and neither unread when this poll began nor when the inbox was
    // last taken as known: an item is announced once, however many polls see it.
    const QSet<QString> introduced = current - startingUnreadIDs - m_previousUnreadIDs;
    // Replaced, not merged, and before the first wait, so a poll that runs during the delivery
    // does not announce these items again. An item that was read at one poll and is unread at a
    // later one counts as new. With a and b unread now and only a known before, b alone is
    // introduced.
    m_previousUnreadIDs = current;
    if (introduced.isEmpty()) {
        co_return;
    }
    QList<NotificationItem> items;
    for (const NotificationItem& item : m_inbox->items()) {
        if (introduced.contains(item.id)) {
            items.append(item);
        }
    }
    co_await handleIntroducedItems(items);
}

QCoro::Task<> AppModel::handleIntroducedItems(QList<NotificationItem> items)
{
    const SourceNotificationSettings& preferences = m_settings.notificationSettings;
    QList<NotificationItem> immediate;
    for (const NotificationItem& item : items) {
        if (preferences[item.source].mode == NotificationDeliveryMode::immediate) {
            immediate.append(item);
        }
    }
    if (!immediate.isEmpty()) {
        playNewNotificationAlert();
        // One call covers the immediate items of all sources. The count passed along is that of
        // the whole inbox, not the size of this batch.
        const LocalNotificationBatchResult result = co_await m_notifications.deliver(
            immediate, unreadCount(), m_settings.filters.notificationSound);
        handleRealNotificationDelivery(result);
    }
    for (const NotificationSource source : allCases<NotificationSource>()) {
        if (m_settings.notificationSettings[source].mode == NotificationDeliveryMode::immediate) {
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

void AppModel::enqueueNotificationItems(const QList<NotificationItem>& items, NotificationSource source)
{
    // The subscript creates an empty set for a source with nothing queued, and being a set it
    // absorbs an ID that is queued twice.
    QSet<QString>& pending = m_pendingNotificationItemIDs[source];
    for (const NotificationItem& item : items) {
        pending.insert(item.id);
    }
    // Only the first item of a queue sets the time. Items at 12:00 and 12:07 leave 12:00 stored,
    // so a steady trickle cannot keep pushing the delivery back.
    if (!m_pendingNotificationQueuedAt.contains(source)) {
        m_pendingNotificationQueuedAt.insert(source, m_clock.now());
    }
    schedulePendingNotificationDelivery(source);
}

void AppModel::schedulePendingNotificationDelivery(NotificationSource source)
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
    auto task = std::make_shared<ModelTask>(m_lifetime.get_token());
    m_notificationDeliveryTasks.insert(source, task);
    tracked(deliverAfter(source, delay, task->token()));
}

double AppModel::notificationDeliveryDelay(NotificationSource source) const
{
    const NotificationDeliveryPreference& preference = m_settings.notificationSettings[source];
    switch (preference.mode) {
    case NotificationDeliveryMode::immediate:
        return 0;
    case NotificationDeliveryMode::everyXMinutes: {
        // Without a stored queue time the calculation gets nullopt rather than a made-up time.
        const auto queuedAt = m_pendingNotificationQueuedAt.constFind(source);
        return everyXMinutesDeliveryDelay(preference.intervalMinutes,
            queuedAt == m_pendingNotificationQueuedAt.cend() ? std::nullopt
                                                             : std::optional<Timestamp>(*queuedAt),
            m_clock.now());
    }
    case NotificationDeliveryMode::hourlyAtMinute:
        // The minute of the hour is meant on the user's clock, and in zones with a half-hour
        // offset it differs from the UTC minute.
        return hourlyDeliveryDelay(preference.minuteOfHour, m_clock.now().toDateTime().toLocalTime());
    }
    return 0;
}

QCoro::Task<> AppModel::deliverAfter(NotificationSource source, double delay, std::stop_token stop)
{
    // A sleep cut short counts as finished; a cancelled task delivers nothing.
    co_await m_clock.sleep(delay, stop);
    if (stop.stop_requested()) {
        co_return;
    }
    co_await deliverPendingNotifications(source);
}

QCoro::Task<> AppModel::deliverPendingNotifications(NotificationSource source)
{
    // Task entry, IDs and queue time all go before the first wait. Items that arrive during the
    // delivery then start a fresh queue with its own timer instead of joining one that has already
    // fired. The IDs are not put back if the delivery fails.
    m_notificationDeliveryTasks.remove(source);
    const QSet<QString> pending = m_pendingNotificationItemIDs.take(source);
    m_pendingNotificationQueuedAt.remove(source);
    if (pending.isEmpty()) {
        co_return;
    }
    // Items read, dismissed or cleared while they waited drop out.
    QList<NotificationItem> batch;
    for (const NotificationItem& item : m_inbox->items()) {
        if (pending.contains(item.id) && item.source == source && item.isUnread && !item.isDismissed) {
            batch.append(item);
        }
    }
    if (batch.isEmpty()) {
        co_return;
    }
    playNewNotificationAlert();
    const LocalNotificationBatchResult result
        = co_await m_notifications.deliver(batch, unreadCount(), m_settings.filters.notificationSound);
    handleRealNotificationDelivery(result);
}

void AppModel::notificationPreferenceDidChange(NotificationSource source)
{
    // The entry has to leave the table here, since scheduling returns early while one is present
    // and the new preference would then have no effect. The queued IDs and their first queue time
    // stay, so a changed interval still counts from the first waiting item.
    if (const std::shared_ptr<ModelTask> task = m_notificationDeliveryTasks.take(source)) {
        task->cancel();
    }
    if (m_pendingNotificationItemIDs.value(source).isEmpty()) {
        return;
    }
    if (m_settings.notificationSettings[source].mode != NotificationDeliveryMode::immediate) {
        schedulePendingNotificationDelivery(source);
        return;
    }
    // Switching to immediate releases what has gathered so far at once, without a timer.
    tracked(deliverPendingNotifications(source));
}

void AppModel::playNewNotificationAlert()
{
    switch (m_settings.filters.notificationSound) {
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

void AppModel::handleRealNotificationDelivery(const LocalNotificationBatchResult& result)
{
    switch (result.kind) {
    case LocalNotificationBatchResult::Kind::delivered:
        // A count of 1 gives "Sent 1 real notification", a count of 3 "Sent 3 real notifications".
        setLastNotificationDeliveryStatus(QStringLiteral("Sent %1 real notification%2")
                                              .arg(result.count)
                                              .arg(result.count == 1 ? QString() : QStringLiteral("s")));
        // A full success clears the error line, whatever put the text there.
        setLastError(std::nullopt);
        break;
    case LocalNotificationBatchResult::Kind::deliveredWithFailures:
        setLastNotificationDeliveryStatus(
            QStringLiteral("Sent %1, failed: %2").arg(result.count).arg(result.failureMessage));
        setLastError(result.failureMessage);
        break;
    case LocalNotificationBatchResult::Kind::notAuthorized:
        setLastNotificationDeliveryStatus(QStringLiteral("Real notification blocked: not authorized"));
        setLastError(
            QStringLiteral("Enable Tarnwhistle notifications in your desktop's notification settings."));
        break;
    }
}

} // namespace tarnwhistle
