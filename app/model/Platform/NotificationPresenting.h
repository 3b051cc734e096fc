#pragma once

#include "Models/NotificationItem.h"
#include "Models/NotificationSound.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

namespace tarnwhistle {

// What became of a batch of new items handed to the desktop. The model shows the count and the
// first failure, so a batch that half worked is told apart from one that did not go out at all.
struct LocalNotificationBatchResult {
    enum class Kind { delivered, deliveredWithFailures, notAuthorized };

    Kind kind = Kind::delivered;
    // Requests that were added, the summary included.
    int count = 0;
    // The first failure's description; empty unless deliveredWithFailures.
    QString failureMessage;

    static LocalNotificationBatchResult delivered(int count) { return {Kind::delivered, count, {}}; }
    static LocalNotificationBatchResult deliveredWithFailures(int count, QString firstFailure)
    {
        return {Kind::deliveredWithFailures, count, std::move(firstFailure)};
    }
    static LocalNotificationBatchResult notAuthorized() { return {Kind::notAuthorized, 0, {}}; }

    friend bool operator==(const LocalNotificationBatchResult&, const LocalNotificationBatchResult&)
        = default;
};

// What became of one notice (test, crash recovery, start-up, new version).
struct LocalNotificationDeliveryResult {
    enum class Kind { delivered, scheduled, notAuthorized, failed };

    Kind kind = Kind::delivered;
    // The system's refusal; empty unless failed.
    QString failureMessage;

    static LocalNotificationDeliveryResult delivered() { return {Kind::delivered, {}}; }
    static LocalNotificationDeliveryResult scheduled() { return {Kind::scheduled, {}}; }
    static LocalNotificationDeliveryResult notAuthorized() { return {Kind::notAuthorized, {}}; }
    static LocalNotificationDeliveryResult failed(QString message)
    {
        return {Kind::failed, std::move(message)};
    }

    friend bool operator==(const LocalNotificationDeliveryResult&, const LocalNotificationDeliveryResult&)
        = default;
};

// The answer of the permission step at start-up. Only `granted` means the user just said yes,
// which is when the model greets them with the start-up notice.
struct LocalNotificationStartupAuthorizationResult {
    enum class Kind { alreadyAuthorized, granted, notAuthorized, failed };

    Kind kind = Kind::alreadyAuthorized;
    // The request's failure; empty unless failed.
    QString failureMessage;

    static LocalNotificationStartupAuthorizationResult alreadyAuthorized()
    {
        return {Kind::alreadyAuthorized, {}};
    }
    static LocalNotificationStartupAuthorizationResult granted() { return {Kind::granted, {}}; }
    static LocalNotificationStartupAuthorizationResult notAuthorized() { return {Kind::notAuthorized, {}}; }
    static LocalNotificationStartupAuthorizationResult failed(QString message)
    {
        return {Kind::failed, std::move(message)};
    }

    friend bool operator==(const LocalNotificationStartupAuthorizationResult&,
        const LocalNotificationStartupAuthorizationResult&)
        = default;
};

// The permission as the settings window shows it. A desktop without a notion of permission
// reports `authorized`; the finer cases exist for desktops that ask.
enum class LocalNotificationAuthorizationStatus {
    authorized,
    provisional,
    notDetermined,
    denied,
    ephemeral,
    unknown
};

// How the model reaches the desktop's notifications. Every operation answers with a result and
// never throws: a notice that cannot be shown must not stop a poll or the start-up, and the model
// turns the result into the status line itself. The desktop implementation is
// LocalNotificationPresenter; the tests use a recording fake.
class NotificationPresenting {
public:
    virtual ~NotificationPresenting() = default;

    // Asks for permission only when it was never asked, so later starts stay quiet.
    virtual QCoro::Task<LocalNotificationStartupAuthorizationResult> requestAuthorizationForStartup() = 0;
    // Reads the permission without asking the user.
    virtual QCoro::Task<LocalNotificationAuthorizationStatus> authorizationStatus() = 0;

    // Posts the newest items one by one and folds the rest into one summary, so a burst after a
    // long sleep does not bury the desktop. An empty list posts nothing and is not a failure.
    // Every notice of the batch is silent: the model plays the batch's one alert itself, which
    // sounds even where the desktop ignores a notice's sound. `sound` is recorded with the items.
    virtual QCoro::Task<LocalNotificationBatchResult> deliver(
        QList<NotificationItem> items, int totalUnreadCount, NotificationSound sound)
        = 0;
    // The diagnostics button: a notice now, or one scheduled after `seconds` when above 0.
    virtual QCoro::Task<LocalNotificationDeliveryResult> deliverTest(double seconds, NotificationSound sound)
        = 0;
    virtual QCoro::Task<LocalNotificationDeliveryResult> deliverCrashRecoveryNotification(QString message)
        = 0;
    virtual QCoro::Task<LocalNotificationDeliveryResult> deliverStartupNotification(NotificationSound sound)
        = 0;
    virtual QCoro::Task<LocalNotificationDeliveryResult> deliverReleaseNotesUpdateNotification(
        QString version)
        = 0;

    // Takes back the notices of items the user has read or dismissed elsewhere, so the desktop
    // does not keep showing what the inbox no longer does. An empty set does nothing.
    virtual QCoro::Task<> removeNotifications(QSet<QString> itemIDs) = 0;
    // Reset forgets everything the application ever showed, pending and shown alike.
    virtual void removeAllNotifications() = 0;
};

} // namespace tarnwhistle
