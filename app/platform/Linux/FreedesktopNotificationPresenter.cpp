/*
 * Shows desktop notifications through the freedesktop notification server on D-Bus and remembers
 * them, so that they can be replaced, closed and clicked. A delivery first checks permission, then
 * reads the server's capabilities, then posts. Posting files the number the server gave under the
 * notice's own identifier in m_shown, while a delayed notice waits in m_pending with its timer.
 * The server's signals carry only that number, so their handlers search m_shown for it. Permission
 * is a stored "asked" flag combined with a live probe of the server.
 */
#include "FreedesktopNotificationPresenter.h"

#include "Linux/NotificationBatchPlan.h"
#include "Platform/AppLogging.h"
#include "Platform/DesktopActions.h"

#include <QCoroDBus>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace tarnwhistle {

namespace {

const QString serverService = QStringLiteral("org.freedesktop.Notifications");
const QString serverPath = QStringLiteral("/org/freedesktop/Notifications");
const QString serverInterface = QStringLiteral("org.freedesktop.Notifications");
const QString applicationName = QStringLiteral("Tarnwhistle");
const QString desktopEntry = QStringLiteral("com.tarnwhistle.app");
const QString permissionAskedKey = QStringLiteral("Notifications/permissionAsked");

const QString idKey = QStringLiteral("id");
const QString sourceKey = QStringLiteral("source");
const QString kindKey = QStringLiteral("kind");
const QString contextKey = QStringLiteral("context");
const QString urlKey = QStringLiteral("url");
const QString soundKey = QStringLiteral("notificationSound");
const QString releaseNotesKind = QStringLiteral("release-notes-update");

// Urgency "normal": new work is worth a banner, never worth staying on screen like an alarm.
constexpr uchar normalUrgency = 1;

QDBusMessage serverCall(const QString& method)
{
    return QDBusMessage::createMethodCall(serverService, serverPath, serverInterface, method);
}

QString failureText(const QDBusMessage& reply)
{
    const QString message = reply.errorMessage();
    return message.isEmpty() ? reply.errorName() : message;
}

// Errors that mean nobody serves notifications on this bus, as opposed to a server that is
// there and failed.
bool meansNoServer(const QDBusMessage& reply)
{
    static const QStringList names{QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
        QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"),
        QStringLiteral("org.freedesktop.DBus.Error.Disconnected")};
    return names.contains(reply.errorName());
}

// The random part keeps notices apart, so a new one does not replace an earlier one of the same
// kind. Only that part is put in upper case, not the prefix.
QString newIdentifier(const QString& prefix)
{
    return prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Only web pages are handed to the browser: the address comes from a chat message or a service's
// answer, and a local file or another program's scheme must not open from a click.
std::optional<QUrl> webPage(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    // Empty text is not a valid URL, so a notice without an address ends here as well. The host
    // check turns away forms such as "https:page".
    if (!url.isValid() || url.host().isEmpty()) {
        return std::nullopt;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) {
        return std::nullopt;
    }
    return url;
}

// A click does something only for these two, so only they offer one.
bool isClickable(const QHash<QString, QString>& userInfo)
{
    return userInfo.value(kindKey) == releaseNotesKind || webPage(userInfo.value(urlKey)).has_value();
}

QHash<QString, QString> notificationUserInfo(const NotificationItem& item)
{
    QHash<QString, QString> userInfo{{idKey, item.id}, {sourceKey, rawValue(item.source)},
        {kindKey, rawValue(item.kind)}, {contextKey, item.contextLabel}};
    if (item.url) {
        // The fully encoded form can be read back by the strict parsing in webPage when the notice
        // is posted and again when it is clicked.
        userInfo.insert(urlKey, item.url->toString(QUrl::FullyEncoded));
    }
    return userInfo;
}

} // namespace

// The settings path is read from m_options because the parameter has been moved from by then. That
// needs m_options to be declared before m_permissionState in the class.
FreedesktopNotificationPresenter::FreedesktopNotificationPresenter(
    DesktopActions& desktop, Options options, QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_desktop(desktop)
    , m_options(std::move(options))
    , m_bus(std::move(bus))
    , m_permissionState(m_options.permissionStatePath, QSettings::IniFormat)
{
    // Leaving early means no signals are connected. The object stays usable: probeServer reports
    // noServer, so deliveries end as not authorized.
    if (!m_bus.isConnected()) {
        qCDebug(lcApp) << "no session bus: desktop notifications are unavailable";
        return;
    }
    // These slots are looked up by their text at run time, so a changed name or parameter list
    // would still compile and simply stop the signals from arriving.
    m_bus.connect(serverService, serverPath, serverInterface, QStringLiteral("NotificationClosed"), this,
        SLOT(onNotificationClosed(uint, uint)));
    m_bus.connect(serverService, serverPath, serverInterface, QStringLiteral("ActionInvoked"), this,
        SLOT(onActionInvoked(uint, QString)));
    // The numbers of one server mean nothing to the next; one that came up in its place would
    // replace or close someone else's notifications under them.
    m_serverWatcher
        = new QDBusServiceWatcher(serverService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_serverWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
        &FreedesktopNotificationPresenter::onServerChanged);
}

FreedesktopNotificationPresenter::~FreedesktopNotificationPresenter() = default;

QString FreedesktopNotificationPresenter::defaultPermissionStatePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/tarnwhistle/notifications.ini");
}

bool FreedesktopNotificationPresenter::wasAsked() const
{
    return m_permissionState.value(permissionAskedKey, false).toBool();
}

void FreedesktopNotificationPresenter::rememberAsked()
{
    m_permissionState.setValue(permissionAskedKey, true);
    // Writes the flag out now instead of at some later moment. If that fails, the flag still holds
    // in memory for this run, but the next one asks again.
    m_permissionState.sync();
    if (m_permissionState.status() != QSettings::NoError) {
        qCDebug(lcApp) << "could not save that notification permission was asked";
    }
}

QCoro::Task<FreedesktopNotificationPresenter::ServerProbe> FreedesktopNotificationPresenter::probeServer()
{
    if (!m_bus.isConnected()) {
        co_return ServerProbe{ServerProbe::Kind::noServer, {}};
    }
    const QDBusPendingCall call = m_bus.asyncCall(serverCall(QStringLiteral("GetServerInformation")));
    const QDBusMessage reply = co_await call;
    // Any reply proves that a server is there; what it says about itself is not used.
    if (reply.type() == QDBusMessage::ReplyMessage) {
        co_return ServerProbe{ServerProbe::Kind::answered, {}};
    }
    // Other errors, such as a timeout, count as a failure of a server that may exist, and callers
    // treat that differently from having none.
    if (meansNoServer(reply)) {
        co_return ServerProbe{ServerProbe::Kind::noServer, {}};
    }
    qCDebug(lcApp) << "the notification server did not answer GetServerInformation:" << reply.errorName();
    co_return ServerProbe{ServerProbe::Kind::failed, failureText(reply)};
}

QCoro::Task<QStringList> FreedesktopNotificationPresenter::serverCapabilities()
{
    const QDBusPendingCall call = m_bus.asyncCall(serverCall(QStringLiteral("GetCapabilities")));
    const QDBusMessage reply = co_await call;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        // Plain text and no buttons suit every server.
        qCDebug(lcApp) << "the notification server did not answer GetCapabilities:" << reply.errorName();
        co_return QStringList();
    }
    co_return reply.arguments().constFirst().toStringList();
}

// The first answer from a server gives granted and stores the flag; later calls give
// alreadyAuthorized while a server answers and notAuthorized otherwise. Once the flag is set, a
// failed probe is no longer reported as failed.
QCoro::Task<LocalNotificationStartupAuthorizationResult>
FreedesktopNotificationPresenter::requestAuthorizationForStartup()
{
    const bool asked = wasAsked();
    const ServerProbe probe = co_await probeServer();
    if (asked) {
        co_return probe.kind == ServerProbe::Kind::answered
            ? LocalNotificationStartupAuthorizationResult::alreadyAuthorized()
            : LocalNotificationStartupAuthorizationResult::notAuthorized();
    }
    switch (probe.kind) {
    case ServerProbe::Kind::answered:
        rememberAsked();
        co_return LocalNotificationStartupAuthorizationResult::granted();
    case ServerProbe::Kind::noServer:
        // Having no server settles the question as well, so a server that appears later leads to
        // alreadyAuthorized, not granted.
        rememberAsked();
        co_return LocalNotificationStartupAuthorizationResult::notAuthorized();
    case ServerProbe::Kind::failed:
        // A server that failed gave no answer; the question stays open for the next try.
        co_return LocalNotificationStartupAuthorizationResult::failed(probe.failureMessage);
    }
    co_return LocalNotificationStartupAuthorizationResult::notAuthorized();
}

QCoro::Task<LocalNotificationAuthorizationStatus> FreedesktopNotificationPresenter::authorizationStatus()
{
    // Unlike the startup request, this only reads the flag, so asking for the status does not use
    // up the first question. The server is left alone until the question has been settled.
    if (!wasAsked()) {
        co_return LocalNotificationAuthorizationStatus::notDetermined;
    }
    const ServerProbe probe = co_await probeServer();
    switch (probe.kind) {
    case ServerProbe::Kind::answered:
        co_return LocalNotificationAuthorizationStatus::authorized;
    case ServerProbe::Kind::noServer:
        co_return LocalNotificationAuthorizationStatus::denied;
    case ServerProbe::Kind::failed:
        co_return LocalNotificationAuthorizationStatus::unknown;
    }
    co_return LocalNotificationAuthorizationStatus::unknown;
}

QCoro::Task<bool> FreedesktopNotificationPresenter::isAllowedToPost()
{
    // This goes through the startup request, so a first delivery can settle the question and store
    // the flag by itself.
    const LocalNotificationStartupAuthorizationResult answer = co_await requestAuthorizationForStartup();
    co_return answer.kind == LocalNotificationStartupAuthorizationResult::Kind::alreadyAuthorized
        || answer.kind == LocalNotificationStartupAuthorizationResult::Kind::granted;
}

// Sends one notice and returns nothing on success or the error text on failure. Permission is the
// caller's business and is not checked here.
QCoro::Task<std::optional<QString>> FreedesktopNotificationPresenter::post(
    Notice notice, QStringList capabilities)
{
    const bool markup = capabilities.contains(QStringLiteral("body-markup"));
    // A server that reads markup needs "a < b" sent as "a &lt; b", while one that does not would
    // show the entity literally. The title goes out unescaped, since the summary is plain text.
    const auto text = [markup](const QString& plain) { return markup ? plain.toHtmlEscaped() : plain; };
    // The server has a summary and a body only, so the subtitle leads the body.
    QStringList lines;
    for (const QString& line : {notice.subtitle, notice.body}) {
        if (!line.isEmpty()) {
            lines.append(text(line));
        }
    }

    QStringList actions;
    if (capabilities.contains(QStringLiteral("actions")) && isClickable(notice.userInfo)) {
        // Actions travel as pairs of key and label. The key "default" stands for a click on the
        // notice itself.
        actions = {QStringLiteral("default"), QStringLiteral("Open")};
    }

    // The urgency hint has to travel as a D-Bus byte, hence the explicit uchar; a plain int would
    // be sent as a 32-bit integer.
    QVariantMap hints{{QStringLiteral("urgency"), QVariant::fromValue<uchar>(normalUrgency)},
        {QStringLiteral("desktop-entry"), desktopEntry}};
    // Silence is asked for explicitly, because a server may otherwise play a sound of its own. The
    // sound file is looked up only for other sounds, and an empty path leaves the choice to the
    // server.
    if (notice.sound == NotificationSound::none) {
        hints.insert(QStringLiteral("suppress-sound"), true);
    } else if (m_options.soundFile) {
        const QString file = m_options.soundFile(notice.sound);
        if (!file.isEmpty()) {
            hints.insert(QStringLiteral("sound-file"), file);
        }
    }

    // When this identifier is still shown, passing its number makes the server replace that notice
    // in place instead of adding a second one.
    const uint replacing = m_shown.value(notice.identifier).serverID;
    QDBusMessage message = serverCall(QStringLiteral("Notify"));
    // The order and types must match the signature of Notify, which is why the timeout is a
    // qint32. Its value -1 leaves the display time to the server.
    message << applicationName << replacing << m_options.appIcon << notice.title
            << lines.join(QLatin1Char('\n')) << actions << hints << qint32(-1);
    const QDBusPendingCall call = m_bus.asyncCall(message);
    // A delayed notice may still be on its way when the presenter goes at the end of the process.
    const std::weak_ptr<const bool> alive = m_lifetime;
    const QDBusMessage reply = co_await call;
    // This must come before any member is touched, as the object may be gone after the wait. No
    // failure is reported in that case.
    if (alive.expired()) {
        co_return std::nullopt;
    }
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        co_return failureText(reply);
    }
    // An insert under a known identifier overwrites the old number, so close and click signals are
    // matched against the latest one.
    m_shown.insert(notice.identifier, Shown{reply.arguments().constFirst().toUInt(), notice.userInfo});
    co_return std::nullopt;
}

// The arguments are taken by value because a coroutine keeps running after its first wait, when
// references to the caller's objects might no longer hold.
QCoro::Task<LocalNotificationBatchResult> FreedesktopNotificationPresenter::deliver(
    QList<NotificationItem> items, int totalUnreadCount, NotificationSound sound)
{
    // An empty batch succeeds without asking for permission or calling the server.
    if (items.isEmpty()) {
        co_return LocalNotificationBatchResult::delivered(0);
    }
    const bool allowed = co_await isAllowedToPost();
    if (!allowed) {
        co_return LocalNotificationBatchResult::notAuthorized();
    }
    const QStringList capabilities = co_await serverCapabilities();

    QHash<QString, NotificationItem> itemsByID;
    for (const NotificationItem& item : std::as_const(items)) {
        // When two items share an id, the later one supplies the user info.
        itemsByID.insert(item.id, item);
    }
    int count = 0;
    QStringList failures;
    for (const PlannedNotification& planned : NotificationBatchPlan::plan(items, totalUnreadCount)) {
        UserInfo userInfo;
        // A planned notice without an item carries only the sound entry, so it has neither a page
        // nor a kind and offers no "Open" action.
        if (planned.itemID) {
            userInfo = notificationUserInfo(itemsByID.value(*planned.itemID));
        }
        // Records the sound asked for, even though the notice itself is posted silent.
        userInfo.insert(soundKey, rawValue(sound));
        // Silent, each of them: the model plays the batch's one alert itself, so six notices
        // never make six sounds, and the alert sounds even where the server ignores sound hints.
        const Notice notice{planned.identifier, planned.title, planned.subtitle, planned.body, userInfo,
            NotificationSound::none};
        const std::optional<QString> failure = co_await post(notice, capabilities);
        // A refused notice does not stop the rest. With five planned and two refused, the result
        // is a count of 3 and the text of the first refusal.
        if (failure) {
            failures.append(*failure);
        } else {
            ++count;
        }
    }
    if (failures.isEmpty()) {
        co_return LocalNotificationBatchResult::delivered(count);
    }
    co_return LocalNotificationBatchResult::deliveredWithFailures(count, failures.constFirst());
}

QCoro::Task<LocalNotificationDeliveryResult> FreedesktopNotificationPresenter::deliverNotice(
    Notice notice, double delaySeconds)
{
    const bool allowed = co_await isAllowedToPost();
    if (!allowed) {
        co_return LocalNotificationDeliveryResult::notAuthorized();
    }
    const QStringList capabilities = co_await serverCapabilities();
    // Permission and capabilities are settled now, and a delayed notice is later posted with these
    // same capabilities. A delay of zero or less posts at once.
    if (delaySeconds > 0) {
        postLater(std::move(notice), capabilities, delaySeconds);
        co_return LocalNotificationDeliveryResult::scheduled();
    }
    const std::optional<QString> failure = co_await post(notice, capabilities);
    if (failure) {
        co_return LocalNotificationDeliveryResult::failed(*failure);
    }
    co_return LocalNotificationDeliveryResult::delivered();
}

void FreedesktopNotificationPresenter::postLater(Notice notice, QStringList capabilities, double delaySeconds)
{
    // Rounding up keeps a tiny delay from becoming zero: 0.0004 s is 0.4 ms and waits 1 ms, while
    // 60 s gives 60000. The cap, about 24.8 days, keeps the conversion to int in range.
    const double milliseconds
        = std::min(std::ceil(delaySeconds * 1000.0), double(std::numeric_limits<int>::max()));
    // As a child of the presenter the timer is destroyed with it, so the callback cannot run on a
    // presenter that is gone.
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(int(milliseconds));
    const QString identifier = notice.identifier;
    connect(timer, &QTimer::timeout, this, [this, identifier, notice, capabilities] {
        // The entry leaves m_pending before the post starts, so a later removal no longer finds
        // this timer. Deletion is deferred because the code is running inside the timer's own
        // signal.
        if (const Pending pending = m_pending.take(identifier); pending.timer) {
            pending.timer->deleteLater();
        }
        // The coroutine takes its own copies of the notice and capabilities, since the captured
        // ones go with the timer while the post may still be waiting.
        postWhenDue(QPointer<FreedesktopNotificationPresenter>(this), notice, capabilities);
    });
    m_pending.insert(identifier, Pending{timer, notice.userInfo});
    timer->start();
}

QCoro::Task<> FreedesktopNotificationPresenter::postWhenDue(
    QPointer<FreedesktopNotificationPresenter> self, Notice notice, QStringList capabilities)
{
    if (!self) {
        co_return;
    }
    const std::optional<QString> failure = co_await self->post(notice, capabilities);
    // Nobody awaits this result, as the caller was told "scheduled" long before, so a refusal can
    // only be logged.
    if (failure) {
        qCDebug(lcApp) << "the scheduled notice was refused by the notification server";
    }
}

QCoro::Task<LocalNotificationDeliveryResult> FreedesktopNotificationPresenter::deliverTest(
    double seconds, NotificationSound sound)
{
    // The wording and the scheduling in deliverNotice use the same test, so the text matches what
    // happens.
    const bool delayed = seconds > 0;
    Notice notice{newIdentifier(QStringLiteral("tarnwhistle.test.")),
        delayed ? QStringLiteral("Scheduled Tarnwhistle test") : QStringLiteral("Tarnwhistle test"),
        QStringLiteral("Diagnostics"),
        // The delayed test always names a minute: that is the only delay the diagnostics offer.
        delayed ? QStringLiteral("This delayed test notification fired after 1 minute.")
                : QStringLiteral("Desktop notification delivery is working."),
        {{kindKey, QStringLiteral("test")}, {contextKey, QStringLiteral("Diagnostics")},
            {soundKey, rawValue(sound)}},
        sound};
    co_return co_await deliverNotice(std::move(notice), seconds);
}

QCoro::Task<LocalNotificationDeliveryResult>
FreedesktopNotificationPresenter::deliverCrashRecoveryNotification(QString message)
{
    // With neither a page nor the release notes kind, this notice offers no action when clicked.
    Notice notice{newIdentifier(QStringLiteral("tarnwhistle.startup.recovery.")),
        QStringLiteral("Tarnwhistle recovered from a crash"), QStringLiteral("Startup"), message,
        {{kindKey, QStringLiteral("startup-recovery")}, {contextKey, QStringLiteral("Startup")},
            {soundKey, rawValue(NotificationSound::none)}},
        NotificationSound::none};
    co_return co_await deliverNotice(std::move(notice), 0);
}

QCoro::Task<LocalNotificationDeliveryResult> FreedesktopNotificationPresenter::deliverStartupNotification(
    NotificationSound sound)
{
    Notice notice{newIdentifier(QStringLiteral("tarnwhistle.startup.")),
        QStringLiteral("Tarnwhistle notifications enabled"), QStringLiteral("Getting Started"),
        startupDescription(sound),
        {{kindKey, QStringLiteral("startup")}, {contextKey, QStringLiteral("Getting Started")},
            {soundKey, rawValue(sound)}},
        sound};
    co_return co_await deliverNotice(std::move(notice), 0);
}

QCoro::Task<LocalNotificationDeliveryResult>
FreedesktopNotificationPresenter::deliverReleaseNotesUpdateNotification(QString version)
{
    // The identifier comes from the version and not from a random part, so announcing the same
    // version again replaces the notice still on screen. Its kind alone makes it clickable,
    // without a page.
    Notice notice{QStringLiteral("tarnwhistle.release-notes.") + version,
        QStringLiteral("Tarnwhistle updated"), QStringLiteral("Release Notes"),
        QStringLiteral("View what changed in ") + version + QLatin1Char('.'),
        {{kindKey, releaseNotesKind}, {contextKey, QStringLiteral("Release Notes")},
            {soundKey, rawValue(NotificationSound::none)}},
        NotificationSound::none};
    co_return co_await deliverNotice(std::move(notice), 0);
}

QCoro::Task<> FreedesktopNotificationPresenter::removeNotifications(QSet<QString> itemIDs)
{
    if (itemIDs.isEmpty()) {
        co_return;
    }
    // A notice belongs to an item by its identifier, the item prefix followed by the id, or by the
    // id in its user info. Either match is enough.
    const auto belongs = [&itemIDs](const QString& identifier, const UserInfo& userInfo) {
        return (identifier.startsWith(NotificationBatchPlan::itemIdentifierPrefix)
                   && itemIDs.contains(identifier.mid(NotificationBatchPlan::itemIdentifierPrefix.size())))
            || (userInfo.contains(idKey) && itemIDs.contains(userInfo.value(idKey)));
    };
    for (auto pending = m_pending.begin(); pending != m_pending.end();) {
        if (belongs(pending.key(), pending->userInfo)) {
            // A pending notice has not reached the server, so stopping its timer is all it takes.
            // The erase returns the next entry, which is why only the other branch advances.
            pending->timer->stop();
            pending->timer->deleteLater();
            pending = m_pending.erase(pending);
        } else {
            ++pending;
        }
    }
    // Forget them first, so a notice posted while the server answers is not closed by mistake.
    QList<uint> closing;
    for (auto shown = m_shown.begin(); shown != m_shown.end();) {
        if (belongs(shown.key(), shown->userInfo)) {
            closing.append(shown->serverID);
            shown = m_shown.erase(shown);
        } else {
            ++shown;
        }
    }
    if (!m_bus.isConnected()) {
        co_return;
    }
    // The loop runs over its own list because m_shown can change during each wait, for instance
    // when the server signals that a notice closed.
    for (const uint serverID : std::as_const(closing)) {
        QDBusMessage message = serverCall(QStringLiteral("CloseNotification"));
        message << serverID;
        const QDBusPendingCall call = m_bus.asyncCall(message);
        const QDBusMessage reply = co_await call;
        if (reply.type() != QDBusMessage::ReplyMessage) {
            // Most often the user closed it already.
            qCDebug(lcApp) << "the notification server did not close a notice:" << reply.errorName();
        }
    }
}

void FreedesktopNotificationPresenter::removeAllNotifications()
{
    for (const Pending& pending : std::as_const(m_pending)) {
        pending.timer->stop();
        pending.timer->deleteLater();
    }
    m_pending.clear();
    // The map is emptied before the server is told, so the close signals that follow find nothing
    // to erase.
    const QHash<QString, Shown> shown = std::exchange(m_shown, {});
    for (const Shown& notice : shown) {
        closeOnServer(notice.serverID);
    }
}

void FreedesktopNotificationPresenter::closeOnServer(uint serverID)
{
    if (!m_bus.isConnected()) {
        return;
    }
    QDBusMessage message = serverCall(QStringLiteral("CloseNotification"));
    message << serverID;
    // The reply is not waited for, which lets plain functions use this; an error from the server
    // goes unnoticed.
    m_bus.asyncCall(message);
}

void FreedesktopNotificationPresenter::onNotificationClosed(uint serverID, uint)
{
    // The map is keyed by identifier, so the number has to be searched for. A number not found
    // here, such as that of another program's notice, is ignored.
    for (auto shown = m_shown.begin(); shown != m_shown.end(); ++shown) {
        if (shown->serverID == serverID) {
            m_shown.erase(shown);
            return;
        }
    }
}

void FreedesktopNotificationPresenter::onActionInvoked(uint serverID, const QString&)
{
    // Every action is the same click: the notice's default action and its "Open" button.
    const auto shown = std::find_if(m_shown.cbegin(), m_shown.cend(),
        [serverID](const Shown& notice) { return notice.serverID == serverID; });
    if (shown == m_shown.cend()) {
        return;
    }
    // Works on a copy, since the code reached from here might change m_shown and leave the
    // iterator invalid. The click itself does not remove the entry.
    const UserInfo userInfo = shown->userInfo;
    if (userInfo.value(kindKey) == releaseNotesKind) {
        Q_EMIT releaseNotesNotificationDidActivate();
        return;
    }
    // The address is checked again at the click, by the same rule that decided whether to offer
    // the action.
    if (const std::optional<QUrl> url = webPage(userInfo.value(urlKey))) {
        if (!m_desktop.openURL(*url)) {
            qCDebug(lcApp) << "no browser took the page of a clicked notification";
        }
    }
}

void FreedesktopNotificationPresenter::onServerChanged(
    const QString&, const QString& oldOwner, const QString&)
{
    // Only a server that went away takes its numbers along; the first one to start has none yet.
    if (!oldOwner.isEmpty()) {
        // A first start has an empty old owner and changes nothing, while a server that exits or
        // is replaced has a name there and clears the map. Pending notices stay, as they have no
        // number yet.
        m_shown.clear();
    }
}

} // namespace tarnwhistle
