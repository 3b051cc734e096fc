/*
 * Stands in for the desktop's notifications: each coroutine records its arguments or bumps a
 * counter, then completes at once with the matching public result field. QCoro tasks start running
 * when called, so the record exists even before the caller awaits the task. The result is read at
 * that same moment, so a test must set it before the call.
 */
#include "RecordingNotificationPresenter.h"

namespace tarnwhistle::testing {

QCoro::Task<LocalNotificationStartupAuthorizationResult>
RecordingNotificationPresenter::requestAuthorizationForStartup()
{
    ++startupAuthorizationRequests;
    co_return startupAuthorizationResult;
}

QCoro::Task<LocalNotificationAuthorizationStatus> RecordingNotificationPresenter::authorizationStatus()
{
    ++authorizationStatusReads;
    co_return status;
}

QCoro::Task<LocalNotificationBatchResult> RecordingNotificationPresenter::deliver(
    QList<NotificationItem> items, int totalUnreadCount, NotificationSound sound)
{
    // The plan has to be made while `items` is still intact, since the list is moved into
    // `batches` below.
    const QList<PlannedNotification> plan = NotificationBatchPlan::plan(items, totalUnreadCount);
    posted.append(plan);
    const auto count = static_cast<int>(plan.size());
    batches.append({std::move(items), totalUnreadCount, sound});
    // A scripted result replaces only the answer; the batch and its planned notices are recorded
    // either way, even for a scripted refusal.
    co_return batchResult.value_or(LocalNotificationBatchResult::delivered(count));
}

QCoro::Task<LocalNotificationDeliveryResult> RecordingNotificationPresenter::deliverTest(
    double seconds, NotificationSound sound)
{
    tests.append({seconds, sound});
    co_return testResult;
}

QCoro::Task<LocalNotificationDeliveryResult> RecordingNotificationPresenter::deliverCrashRecoveryNotification(
    QString message)
{
    crashRecoveryMessages.append(std::move(message));
    co_return crashRecoveryResult;
}

QCoro::Task<LocalNotificationDeliveryResult> RecordingNotificationPresenter::deliverStartupNotification(
    NotificationSound sound)
{
    startupSounds.append(sound);
    co_return startupResult;
}

QCoro::Task<LocalNotificationDeliveryResult>
RecordingNotificationPresenter::deliverReleaseNotesUpdateNotification(QString version)
{
    releaseNotesVersions.append(std::move(version));
    co_return releaseNotesResult;
}

QCoro::Task<> RecordingNotificationPresenter::removeNotifications(QSet<QString> itemIDs)
{
    removals.append(std::move(itemIDs));
    co_return;
}

} // namespace tarnwhistle::testing
