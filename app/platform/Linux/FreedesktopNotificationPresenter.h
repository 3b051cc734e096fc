#pragma once

#include "Platform/NotificationPresenting.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QDBusServiceWatcher;
class QTimer;

namespace tarnwhistle {

class DesktopActions;

// The desktop's notifications through the freedesktop notification server on the session bus
// ("org.freedesktop.Notifications"). The server knows nothing of our identifiers, so the presenter
// keeps its own registry from each notice's identifier to the server's number and the notice's
// user information: a notice posted again under the same identifier replaces the one on screen,
// a withdrawal closes it, and a click is traced back to its item.
//
// Linux desktops have no permission to ask for. The presenter keeps the same promise all the
// same: nothing is posted until the user was asked once, and from then on notifications count
// as allowed while a notification server answers. Whether it was asked lives in a file of its own,
// which resetting the application's settings leaves alone, so a reset does not ask again.
class FreedesktopNotificationPresenter final : public QObject, public NotificationPresenting {
    Q_OBJECT

public:
    // The file a sound plays from; empty when there is none, and the server's own sound plays.
    // Only the notices that sound on their own (start-up, test) ask: a batch's are silent.
    using SoundFileLookup = std::function<QString(NotificationSound)>;

    struct Options {
        // The settings file that remembers that the user was asked.
        QString permissionStatePath;
        SoundFileLookup soundFile;
        // The icon's theme name, shown beside each notice.
        QString appIcon = QStringLiteral("com.tarnwhistle.app");
    };

    FreedesktopNotificationPresenter(DesktopActions& desktop, Options options,
        QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~FreedesktopNotificationPresenter() override;

    // "<XDG_CONFIG_HOME>/tarnwhistle/notifications.ini", beside the application's settings file.
    static QString defaultPermissionStatePath();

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
    void removeAllNotifications() override;

Q_SIGNALS:
    // The user clicked the notice of a new version; the entry shows the release notes.
    void releaseNotesNotificationDidActivate();

private Q_SLOTS:
    void onNotificationClosed(uint serverID, uint reason);
    void onActionInvoked(uint serverID, const QString& actionKey);
    void onServerChanged(const QString& service, const QString& oldOwner, const QString& newOwner);

private:
    using UserInfo = QHash<QString, QString>;

    // One notice as it is handed to the server.
    struct Notice {
        QString identifier;
        QString title;
        QString subtitle;
        QString body;
        UserInfo userInfo;
        NotificationSound sound = NotificationSound::none;
    };

    // A notice the server shows now, under its number.
    struct Shown {
        uint serverID = 0;
        UserInfo userInfo;
    };

    // A delayed notice that was not posted yet.
    struct Pending {
        // A child of the presenter, deleted once it fired or was called off.
        QTimer* timer = nullptr;
        UserInfo userInfo;
    };

    struct ServerProbe {
        enum class Kind { answered, noServer, failed };
        Kind kind = Kind::noServer;
        QString failureMessage;
    };

    QCoro::Task<ServerProbe> probeServer();
    QCoro::Task<QStringList> serverCapabilities();
    QCoro::Task<bool> isAllowedToPost();
    // Posts one notice and records it; the server's refusal when it did not take it.
    QCoro::Task<std::optional<QString>> post(Notice notice, QStringList capabilities);
    QCoro::Task<LocalNotificationDeliveryResult> deliverNotice(Notice notice, double delaySeconds);
    void postLater(Notice notice, QStringList capabilities, double delaySeconds);
    static QCoro::Task<> postWhenDue(
        QPointer<FreedesktopNotificationPresenter> self, Notice notice, QStringList capabilities);
    void closeOnServer(uint serverID);
    bool wasAsked() const;
    void rememberAsked();

    DesktopActions& m_desktop;
    Options m_options;
    QDBusConnection m_bus;
    QSettings m_permissionState;
    QDBusServiceWatcher* m_serverWatcher = nullptr;
    QHash<QString, Shown> m_shown;
    QHash<QString, Pending> m_pending;
    // Expires with the presenter, so that a notice that was posted unawaited can tell.
    std::shared_ptr<const bool> m_lifetime = std::make_shared<const bool>(true);
};

} // namespace tarnwhistle
