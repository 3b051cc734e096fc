// The tray icon as a desktop panel sees it: under a real X server, with a StatusNotifierWatcher on
// the test's session bus (python3-dbusmock, the way a panel provides one), Qt's tray is available,
// registers the icon with the watcher, and the icon's tooltip read over D-Bus is the sentence a
// screen reader gives. A watcher that comes after the program, as a panel started at the same
// login can, still gets the icon. Run through xvfb-run with the xcb platform.

#include "Views/TrayController.h"

#include "Linux/DesktopSystemTrayWatcher.h"
#include "Support/AppModelFixture.h"
#include "Support/StatusNotifierWatcherMock.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QLabel>
#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// The title of the item's "ToolTip" property, (sa(iiay)ss): icon name, icon pictures, title, text.
QString itemToolTipTitle(const QString& service)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        service, itemPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get.setArguments({itemInterface, QStringLiteral("ToolTip")});
    // The item is served by this very process, so the call must not block the event loop that
    // answers it.
    const QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(get);
    waitUntil([&pending] { return pending.isFinished(); });
    const QDBusMessage reply = pending.reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return QStringLiteral("<no answer: %1>").arg(reply.errorMessage());
    }
    const QDBusArgument toolTip
        = reply.arguments().first().value<QDBusVariant>().variant().value<QDBusArgument>();
    QString iconName;
    QString title;
    QString text;
    toolTip.beginStructure();
    toolTip >> iconName;
    toolTip.beginArray();
    while (!toolTip.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray pixels;
        toolTip.beginStructure();
        toolTip >> width >> height >> pixels;
        toolTip.endStructure();
    }
    toolTip.endArray();
    toolTip >> title >> text;
    toolTip.endStructure();
    return title;
}

NotificationItem unreadMention(const QString& id)
{
    const Timestamp at = Timestamp::fromUnixSeconds(1'800'000'000);
    return NotificationItem::make(id, NotificationSource::github, NotificationKind::mention,
        QStringLiteral("acme/app"), QStringLiteral("acme/app"), QStringLiteral("acme/app"),
        QStringLiteral("Title"), QStringLiteral("Detail"), QStringLiteral("octocat"), id, std::nullopt, at,
        at, true);
}

// Longer than the controller waits for a tray that went away to come back.
constexpr int trayTimeoutMilliseconds = 15000;

} // namespace

class TrayStatusNotifierTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    // First: Qt settles how its icons reach a tray when it is first asked, once per process.
    void aWatcherThatComesLaterGetsTheIcon();
    void iconRegistersAndSaysTheUnreadCount();

private:
    StatusNotifierWatcherMock m_watcher;
};

void TrayStatusNotifierTests::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY2(
        QDBusConnection::sessionBus().isConnected(), "no session bus: run the tests inside dbus-run-session");
    QVERIFY2(!isOnSessionBus(watcherName), "another StatusNotifierWatcher is on the test's bus");
}

void TrayStatusNotifierTests::cleanupTestCase()
{
    m_watcher.stop();
}

void TrayStatusNotifierTests::aWatcherThatComesLaterGetsTheIcon()
{
    AppModelFixture fixture;
    fixture.openStore()->upsertItems({unreadMention(QStringLiteral("a"))});
    AppModel& model = fixture.make();
    DesktopSystemTrayWatcher desktop;
    TrayController controller(model.inbox(), new QLabel(QStringLiteral("inbox")), TrayActions{}, desktop);
    QCOMPARE(controller.mode(), TrayController::Mode::window);
    QVERIFY(controller.inboxWindow()->isVisible());

    // The panel starts a little after the program, as at login.
    QTest::qWait(2000);
    QCOMPARE(controller.mode(), TrayController::Mode::window);
    QString failure = m_watcher.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QTRY_COMPARE_WITH_TIMEOUT(controller.mode(), TrayController::Mode::tray, trayTimeoutMilliseconds);
    QVERIFY(!controller.inboxWindow()->isVisible());
    QVERIFY(controller.trayIcon()->isVisible());
    QVERIFY2(
        waitUntil([] { return !registeredItems().isEmpty(); }), "the icon never registered with the watcher");
    QCOMPARE(
        itemToolTipTitle(registeredItems().last()), QStringLiteral("Tarnwhistle, 1 unread notifications"));

    // A panel that ends and stays away gives the window back.
    m_watcher.stop();
    QTRY_COMPARE_WITH_TIMEOUT(controller.mode(), TrayController::Mode::window, trayTimeoutMilliseconds);
    QVERIFY(controller.inboxWindow()->isVisible());

    // The next panel gets the icon again.
    failure = m_watcher.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QTRY_COMPARE_WITH_TIMEOUT(controller.mode(), TrayController::Mode::tray, trayTimeoutMilliseconds);
    QVERIFY(!controller.inboxWindow()->isVisible());
    QVERIFY2(waitUntil([] { return !registeredItems().isEmpty(); }),
        "the icon never registered with the second watcher");
    QCOMPARE(
        itemToolTipTitle(registeredItems().last()), QStringLiteral("Tarnwhistle, 1 unread notifications"));
}

void TrayStatusNotifierTests::iconRegistersAndSaysTheUnreadCount()
{
    if (!m_watcher.isRunning()) {
        const QString failure = m_watcher.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
    m_watcher.clearCalls();
    QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());

    AppModelFixture fixture;
    QList<NotificationItem> unread;
    for (const char* id : {"a", "b", "c"}) {
        unread.append(unreadMention(QString::fromLatin1(id)));
    }
    fixture.openStore()->upsertItems(unread);
    AppModel& model = fixture.make();
    DesktopSystemTrayWatcher desktop;
    TrayController controller(model.inbox(), new QLabel(QStringLiteral("inbox")), TrayActions{}, desktop);
    QCOMPARE(controller.mode(), TrayController::Mode::tray);
    QVERIFY(controller.trayIcon()->isVisible());

    QVERIFY2(
        waitUntil([] { return !registeredItems().isEmpty(); }), "the icon never registered with the watcher");
    const QString item = registeredItems().last();
    // A well-known "org.kde.StatusNotifierItem-..." name or, as Qt registers, its unique bus name.
    QVERIFY(!item.isEmpty());
    QCOMPARE(itemToolTipTitle(item), QStringLiteral("Tarnwhistle, 3 unread notifications"));

    model.inbox().markRead(unread.first());
    QVERIFY(waitUntil(
        [&item] { return itemToolTipTitle(item) == QStringLiteral("Tarnwhistle, 2 unread notifications"); }));
}

QTEST_MAIN(TrayStatusNotifierTests)
#include "tst_tray_status_notifier.moc"
