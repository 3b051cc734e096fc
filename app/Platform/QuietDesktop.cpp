/*
 * Answers every notification request with a refusal: permission reads as denied and each delivery
 * as not authorized, whatever the arguments. Each method here is a coroutine that returns at once
 * and awaits nothing, so callers use it like any other presenter. No state is kept, so the calls
 * may come in any order.
 */
#include "QuietDesktop.h"

namespace tarnwhistle {

QCoro::Task<LocalNotificationStartupAuthorizationResult>
QuietNotificationPresenter::requestAuthorizationForStartup()
{
    co_return LocalNotificationStartupAuthorizationResult::notAuthorized();
}

QCoro::Task<LocalNotificationAuthorizationStatus> QuietNotificationPresenter::authorizationStatus()
{
    co_return LocalNotificationAuthorizationStatus::denied;
}

QCoro::Task<LocalNotificationBatchResult> QuietNotificationPresenter::deliver(
    QList<NotificationItem>, int, NotificationSound)
{
    co_return LocalNotificationBatchResult::notAuthorized();
}

QCoro::Task<LocalNotificationDeliveryResult> QuietNotificationPresenter::deliverTest(
    double, NotificationSound)
{
    co_return LocalNotificationDeliveryResult::notAuthorized();
}

QCoro::Task<LocalNotificationDeliveryResult> QuietNotificationPresenter::deliverCrashRecoveryNotification(
    QString)
{
    co_return LocalNotificationDeliveryResult::notAuthorized();
}

QCoro::Task<LocalNotificationDeliveryResult> QuietNotificationPresenter::deliverStartupNotification(
    NotificationSound)
{
    co_return LocalNotificationDeliveryResult::notAuthorized();
}

QCoro::Task<LocalNotificationDeliveryResult>
QuietNotificationPresenter::deliverReleaseNotesUpdateNotification(QString)
{
    co_return LocalNotificationDeliveryResult::notAuthorized();
}

QCoro::Task<> QuietNotificationPresenter::removeNotifications(QSet<QString>)
{
    // No delivery above posts anything, so there is nothing to take back. The co_return is what
    // makes this body a coroutine.
    co_return;
}

} // namespace tarnwhistle
