#pragma once

#include "Linux/NotificationBatchPlan.h"
#include "Platform/NotificationPresenting.h"

#include <QList>
#include <QSet>
#include <QString>

#include <algorithm>
#include <optional>

namespace tarnwhistle::testing {

// A presenter that shows nothing: it writes down every call in the order it came and answers
// with the results the test scripted, so a test can check what the model asked the desktop for
// and how it reacted to a refusal.
class RecordingNotificationPresenter final : public NotificationPresenting {
public:
    struct Batch {
        QList<NotificationItem> items;
        int totalUnreadCount = 0;
        NotificationSound sound = NotificationSound::none;
    };
    struct Test {
        double seconds = 0;
        NotificationSound sound = NotificationSound::none;
    };

    // Scripted answers; each is used for every call of its kind until changed.
    LocalNotificationStartupAuthorizationResult startupAuthorizationResult
        = LocalNotificationStartupAuthorizationResult::alreadyAuthorized();
    LocalNotificationAuthorizationStatus status = LocalNotificationAuthorizationStatus::authorized;
    // When unset, a batch answers `delivered` with the number of notices its plan holds.
    std::optional<LocalNotificationBatchResult> batchResult;
    LocalNotificationDeliveryResult testResult = LocalNotificationDeliveryResult::delivered();
    LocalNotificationDeliveryResult crashRecoveryResult = LocalNotificationDeliveryResult::delivered();
    LocalNotificationDeliveryResult startupResult = LocalNotificationDeliveryResult::delivered();
    LocalNotificationDeliveryResult releaseNotesResult = LocalNotificationDeliveryResult::delivered();

    // What was asked, in order.
    int startupAuthorizationRequests = 0;
    int authorizationStatusReads = 0;
    QList<Batch> batches;
    // The notices of every batch, as the desktop presenter would post them.
    QList<PlannedNotification> posted;
    QList<Test> tests;
    QList<QString> crashRecoveryMessages;
    QList<NotificationSound> startupSounds;
    QList<QString> releaseNotesVersions;
    QList<QSet<QString>> removals;
    int removeAllCount = 0;

    // How many batches announced the item `id`.
    int announcedCount(const QString& id) const
    {
        int count = 0;
        for (const Batch& batch : batches) {
            count += int(std::count_if(batch.items.cbegin(), batch.items.cend(),
                [&id](const NotificationItem& item) { return item.id == id; }));
        }
        return count;
    }
    // Every item announced, once for each batch that announced it.
    QList<QString> announcedIDs() const
    {
        QList<QString> ids;
        for (const Batch& batch : batches) {
            for (const NotificationItem& item : batch.items) {
                ids.append(item.id);
            }
        }
        return ids;
    }
    // The items of `ids` that were not announced exactly once, each with how often it was.
    QList<QString> notAnnouncedOnce(const QList<QString>& ids) const
    {
        QList<QString> wrong;
        for (const QString& id : ids) {
            if (announcedCount(id) != 1) {
                wrong.append(id + QStringLiteral(" x") + QString::number(announcedCount(id)));
            }
        }
        return wrong;
    }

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
    void removeAllNotifications() override { ++removeAllCount; }
};

} // namespace tarnwhistle::testing
