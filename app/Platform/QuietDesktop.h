#pragma once

#include "Platform/AlertPlaying.h"
#include "Platform/LoginItem.h"
#include "Platform/NotificationPresenting.h"

namespace tarnwhistle {

// Stand-ins for the desktop services on a system where the program has none to offer: no
// notices, no sounds, no login item. Each says so in its answers rather than pretend to work,
// so the model shows notifications as blocked and the login item as unavailable.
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

class QuietAlertPlayer final : public AlertPlaying {
public:
    void playZere() override { }
    void playBundledSound(const QString&) override { }
};

class UnavailableLoginItem final : public LoginItem {
public:
    LoginItemStatus status() const override { return LoginItemStatus::notFound; }
    void registerItem() override;
    void unregisterItem() override { }
};

} // namespace tarnwhistle
