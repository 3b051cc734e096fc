#pragma once

#include "Foundation/MonotonicTime.h"
#include "Foundation/Timestamp.h"
#include "Model/ModelTask.h"
#include "Model/PropertyAssign.h"
#include "Models/NotificationItem.h"
#include "Platform/NotificationPresenting.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <stop_token>

namespace tarnwhistle {

class AlertPlaying;
class Clock;
class DesktopActions;
class InboxState;
class ModelTasks;
class SettingsModel;

// Which items are new to the user and how they are announced: at once, or gathered per source
// and announced together every few minutes or once an hour, with the alert sound; and the
// desktop's permission for it, with the notifications the diagnostics send to try it. It announces
// from the inbox, times and sounds by the settings, and reports in the inbox's status and error
// lines.
//
// Every property announces a change only when its value changes.
class NotificationDelivery : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString notificationAuthorizationStatus READ notificationAuthorizationStatus NOTIFY
            notificationAuthorizationStatusChanged)
    Q_PROPERTY(
        bool notificationsAreEnabled READ notificationsAreEnabled NOTIFY notificationsAreEnabledChanged)
    Q_PROPERTY(bool notificationsRequireSystemSettings READ notificationsRequireSystemSettings NOTIFY
            notificationsRequireSystemSettingsChanged)
    Q_PROPERTY(QString lastNotificationDeliveryStatus READ lastNotificationDeliveryStatus NOTIFY
            lastNotificationDeliveryStatusChanged)

public:
    // What the delivery is built on; every reference must outlive it.
    struct Services {
        ModelTasks& tasks;
        InboxState& inbox;
        const SettingsModel& settings;
        Clock& clock;
        NotificationPresenting& notifications;
        AlertPlaying& alerts;
        DesktopActions& desktop;
    };

    explicit NotificationDelivery(Services services, QObject* parent = nullptr);
    ~NotificationDelivery() override;

    NotificationDelivery(const NotificationDelivery&) = delete;
    NotificationDelivery& operator=(const NotificationDelivery&) = delete;

    const QString& notificationAuthorizationStatus() const { return m_notificationAuthorizationStatus; }
    bool notificationsAreEnabled() const { return m_notificationsAreEnabled; }
    bool notificationsRequireSystemSettings() const { return m_notificationsRequireSystemSettings; }
    const QString& lastNotificationDeliveryStatus() const { return m_lastNotificationDeliveryStatus; }

    // Takes the inbox's unread items as known: none of them is announced as new later.
    void setUnreadBaseline(QSet<QString> unreadIDs);
    // Announces what is unread now and was neither unread when a poll began (`startingUnreadIDs`)
    // nor known before, and what is unread now that the polls' stores found news since the last
    // announcement; completes once the immediate ones are posted.
    QCoro::Task<> announceNewItems(QSet<QString> startingUnreadIDs);

    // Re-times or flushes a source's waiting notifications after its delivery preference was
    // changed and saved.
    void notificationPreferenceDidChange(NotificationSource source);

    // Notification permission and the diagnostics' notifications. Each reports in the status
    // line (the latest-item test in the delivery status) and returns at once.
    void sendImmediateTestNotification();
    void scheduleOneMinuteTestNotification();
    void sendLatestItemNotification();
    void requestNotificationPermission();
    // Asks when the user was never asked; otherwise only the desktop's settings can change it.
    void enableNotificationsOrOpenSettings();
    void openNotificationSettings();

    // Reads the desktop's permission anew into the permission properties.
    QCoro::Task<> refreshNotificationAuthorizationStatus();
    // Greets a user who has just allowed notifications, and says in the delivery status how it went.
    QCoro::Task<> sendStartupNotification();

    // A reset's steps: no waiting notification is delivered any more, and what the delivery knew
    // and last said is forgotten.
    void cancelWaitingDeliveries();
    void clearState();

signals:
    void notificationAuthorizationStatusChanged();
    void notificationsAreEnabledChanged();
    void notificationsRequireSystemSettingsChanged();
    void lastNotificationDeliveryStatusChanged();

private:
    void setNotificationAuthorizationStatus(QString value)
    {
        assignProperty(*this, m_notificationAuthorizationStatus, std::move(value),
            &NotificationDelivery::notificationAuthorizationStatusChanged);
    }
    void setNotificationsAreEnabled(bool value)
    {
        assignProperty(*this, m_notificationsAreEnabled, std::move(value),
            &NotificationDelivery::notificationsAreEnabledChanged);
    }
    void setNotificationsRequireSystemSettings(bool value)
    {
        assignProperty(*this, m_notificationsRequireSystemSettings, std::move(value),
            &NotificationDelivery::notificationsRequireSystemSettingsChanged);
    }
    void setLastNotificationDeliveryStatus(QString value)
    {
        assignProperty(*this, m_lastNotificationDeliveryStatus, std::move(value),
            &NotificationDelivery::lastNotificationDeliveryStatusChanged);
    }

    // New items and their delivery.
    QCoro::Task<> handleIntroducedItems(QList<NotificationItem> items);
    void enqueueNotificationItems(const QList<NotificationItem>& items, NotificationSource source);
    void schedulePendingNotificationDelivery(NotificationSource source);
    double notificationDeliveryDelay(NotificationSource source) const;
    QCoro::Task<> deliverAfter(NotificationSource source, double delay, std::stop_token stop);
    QCoro::Task<> deliverPendingNotifications(NotificationSource source);
    void playNewNotificationAlert();
    void handleRealNotificationDelivery(const LocalNotificationBatchResult& result);

    // Permission and the diagnostics' notifications.
    QCoro::Task<> sendTestNotification(double delay, std::stop_token stop);
    QCoro::Task<> deliverLatestItemNotification(std::stop_token stop);
    QCoro::Task<> askForNotificationPermission(std::stop_token stop);
    QCoro::Task<> enableOrOpenNotificationSettings(std::stop_token stop);

    ModelTasks& m_tasks;
    InboxState& m_inbox;
    const SettingsModel& m_settings;
    Clock& m_clock;
    NotificationPresenting& m_notifications;
    AlertPlaying& m_alerts;
    DesktopActions& m_desktop;

    QString m_notificationAuthorizationStatus = QStringLiteral("Unknown");
    bool m_notificationsAreEnabled = false;
    bool m_notificationsRequireSystemSettings = false;
    QString m_lastNotificationDeliveryStatus = QStringLiteral("No real notifications sent yet");

    QHash<NotificationSource, std::shared_ptr<ModelTask>> m_notificationDeliveryTasks;
    QHash<NotificationSource, QSet<QString>> m_pendingNotificationItemIDs;
    // When the first item of each source's pending batch was queued, on the elapsed time.
    QHash<NotificationSource, MonotonicTime> m_pendingNotificationQueuedAt;
    // The unread items already taken as known; an item is announced once, however many polls see it.
    QSet<QString> m_previousUnreadIDs;
};

} // namespace tarnwhistle
