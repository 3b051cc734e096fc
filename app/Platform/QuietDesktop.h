#pragma once

#include "Platform/NotificationPresenting.h"

namespace tarnwhistle {

// A stand-in for the desktop's notification service where the program has none to offer. It says
// so in its answers rather than pretend to work, so the model shows notifications as blocked.
class QuietNotificationPresenter final : public NotificationPresenting {
public:
    QCoro::Task<LocalNotificationStartupAuthorizationResult> requestAuthorizationForStartup() override;
    QCoro::Task<LocalNotificationAuthorizationStatus> authorizationStatus() override;
    QCoro::Task<LocalNotificationBatchResult> deliver(
        QList<NotificationItem> items, int totalUnreadCount, NotificationSound sound) override;
    QCoro::Task<LocalNotificationDeliveryResult> deliverTest(
        double seconds, NotificationSound sound) override;
    QCoro::Task<LocalNotificationDeliveryResult> deliverCrashRecoveryNotification(QString message) override;
    QCoro::Task<LocalNotificationDeliveryResult> deliverStartupNotification(NotificationSound sound) override;
    QCoro::Task<LocalNotificationDeliveryResult> deliverReleaseNotesUpdateNotification(
        QString version) override;
    QCoro::Task<> removeNotifications(QSet<QString> itemIDs) override;
    void removeAllNotifications() override { }
};

} // namespace tarnwhistle
