// The tray controller without a display: the inbox as a window where there is no tray, the popup
// where there is one, the move between the two when a tray comes or goes, the menu's entries, and
// the icon and tooltip following the unread count.

#include "Views/TrayController.h"

#include "Linux/DesktopSystemTrayWatcher.h"
#include "Platform/PointerPressWatching.h"
#include "Support/AppModelFixture.h"
#include "Support/SwitchableTray.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QWindow>
#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

NotificationItem unreadItem(const QString& id, double minutesAgo = 1)
{
    const Timestamp at = Timestamp::fromUnixSeconds(1'800'000'000 - minutesAgo * 60);
    return NotificationItem::make(id, NotificationSource::github, NotificationKind::reviewRequested,
        QStringLiteral("acme/app"), QStringLiteral("acme/app"), QStringLiteral("acme/app"),
        QStringLiteral("Title of ") + id, QStringLiteral("Detail"), QStringLiteral("octocat"), id,
        std::nullopt, at, at, true);
}

QWidget* inboxStandIn()
{
    auto* content = new QLabel(QStringLiteral("inbox"));
    content->setObjectName(QStringLiteral("inboxContent"));
    content->setFixedSize(640, 600);
    return content;
}

struct CallCounts {
    int openSettings = 0;
    int about = 0;
    int checkForUpdates = 0;
    int quit = 0;
};

TrayActions countingActions(CallCounts& counts)
{
    return {[&counts] { ++counts.openSettings; }, [&counts] { ++counts.about; },
        [&counts] { ++counts.checkForUpdates; }, [&counts] { ++counts.quit; }};
}

QAction* action(const TrayController& controller, const QString& name)
{
    return controller.menu()->findChild<QAction*>(name);
}

// Longer than the controller waits for a tray that went away to come back.
constexpr int trayGoneTimeoutMilliseconds = 15000;

// The inbox's form without a tray: a window with the menu in its menu bar, and no icon showing.
void verifyWindowForm(const TrayController& controller)
{
    QCOMPARE(controller.mode(), TrayController::Mode::window);
    QWidget* window = controller.inboxWindow();
    QCOMPARE(window->objectName(), QStringLiteral("inboxWindow"));
    QCOMPARE(window->windowType(), Qt::Window);
    // Closing it is the last window closing, which ends the program.
    QVERIFY(window->testAttribute(Qt::WA_QuitOnClose));
    auto* menuBar = window->findChild<QMenuBar*>(QStringLiteral("inboxMenuBar"));
    QVERIFY(menuBar);
    QVERIFY(menuBar->actions().contains(controller.menu()->menuAction()));
    QVERIFY(!action(controller, QStringLiteral("trayOpenAction"))->isVisible());
    QVERIFY(!controller.trayIcon() || !controller.trayIcon()->isVisible());
}

// The inbox's form in the tray: the icon shows with the menu, the popup waits for a click. It is
// a window of its own kind, never one Qt keeps from a screen reader.
void verifyTrayForm(const TrayController& controller)
{
    QCOMPARE(controller.mode(), TrayController::Mode::tray);
    QWidget* popup = controller.inboxWindow();
    QCOMPARE(popup->objectName(), QStringLiteral("inboxPopup"));
    QCOMPARE(popup->windowType(), Qt::Tool);
    QVERIFY(popup->windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(!popup->isVisible());
    QVERIFY(!popup->testAttribute(Qt::WA_QuitOnClose));
    QVERIFY(!popup->findChild<QMenuBar*>());
    QVERIFY(action(controller, QStringLiteral("trayOpenAction"))->isVisible());
    QVERIFY(controller.trayIcon());
    QVERIFY(controller.trayIcon()->isVisible());
    QCOMPARE(controller.trayIcon()->contextMenu(), controller.menu());
    QCOMPARE(controller.trayIcon()->toolTip(), controller.toolTip());
}

} // namespace

class TrayControllerTests : public QObject {
    Q_OBJECT

private slots:
    void withoutATrayTheInboxIsAWindow();
    void theInboxIsAWindowToAScreenReaderInBothForms();
    void theShownInboxIsAmongTheProgramsWindowsForAScreenReader_data();
    void theShownInboxIsAmongTheProgramsWindowsForAScreenReader();
    void menuEntriesCallTheirActions_data();
    void menuEntriesCallTheirActions();
    void openShowsThePopupInsideTheScreen();
    void clickTogglesThePopup();
    void theClickThatClosedThePopupDoesNotReopenIt_data();
    void theClickThatClosedThePopupDoesNotReopenIt();
    void thePopupClosesWhenTheFocusGoesElsewhere_data();
    void thePopupClosesWhenTheFocusGoesElsewhere();
    void whatThePopupOpenedKeepsItOpen_data();
    void whatThePopupOpenedKeepsItOpen();
    void escapeClosesThePopup_data();
    void escapeClosesThePopup();
    void aPressOutsideThePopupClosesIt_data();
    void aPressOutsideThePopupClosesIt();
    void pressesAreFollowedOnlyWhileThePopupShows();
    void toolTipFollowsTheUnreadCount();
    void sameCountKeepsTheIcon();
    void aTrayThatComesLaterTakesTheInbox();
    void aTrayThatStaysAwayGivesTheWindowBack();
    void aTrayThatComesStraightBackKeepsThePopup();
    void inTheTrayTheInboxIsMadeWhenFirstShown_data();
    void inTheTrayTheInboxIsMadeWhenFirstShown();
    void withoutATrayTheInboxIsMadeAtOnce();
    void aTrayThatGoesBeforeTheFirstShowMakesTheInboxForTheWindow();
};

void TrayControllerTests::withoutATrayTheInboxIsAWindow()
{
    // The test's session bus has no StatusNotifier watcher and the offscreen platform no X11
    // tray, like a desktop without one.
    DesktopSystemTrayWatcher desktop;
    QVERIFY(!desktop.isTrayAvailable());
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    CallCounts counts;
    QWidget* content = inboxStandIn();
    TrayController controller(model.inbox(), content, countingActions(counts), desktop);

    QCOMPARE(controller.mode(), TrayController::Mode::window);
    QWidget* window = controller.inboxWindow();
    QCOMPARE(window->objectName(), QStringLiteral("inboxWindow"));
    QCOMPARE(window->windowType(), Qt::Window);
    QCOMPARE(window->windowTitle(), QStringLiteral("Tarnwhistle"));
    QVERIFY(window->isVisible());
    QVERIFY(content->isVisible());
    QCOMPARE(content->window(), window);
    // No icon is made before a tray comes: making one would settle how Qt reaches a tray for good.
    QVERIFY(!controller.trayIcon());

    // The menu's entries stay reachable in the window's menu bar; "Open" has nothing to do there.
    auto* menuBar = window->findChild<QMenuBar*>(QStringLiteral("inboxMenuBar"));
    QVERIFY(menuBar);
    QVERIFY(menuBar->actions().contains(controller.menu()->menuAction()));
    QVERIFY(!action(controller, QStringLiteral("trayOpenAction"))->isVisible());

    // Dismissing is for the popup only; a second launch brings the closed window back.
    controller.dismissPopup();
    QVERIFY(window->isVisible());
    window->close();
    QVERIFY(!window->isVisible());
    controller.showInbox();
    QVERIFY(window->isVisible());
    controller.togglePopup();
    QVERIFY(window->isVisible());
}

// On the desktop's accessibility bus the window that holds the inbox is a window (a frame), not a
// filler, as an ordinary window and as the popup alike.
void TrayControllerTests::theInboxIsAWindowToAScreenReaderInBothForms()
{
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    CallCounts counts;
    SwitchableTray tray(false);
    TrayController controller(model.inbox(), inboxStandIn(), countingActions(counts), tray);
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(controller.inboxWindow());
    QVERIFY(window);
    QCOMPARE(controller.mode(), TrayController::Mode::window);
    QCOMPARE(window->role(), QAccessible::Window);
    QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Tarnwhistle"));

    tray.set(true);
    QCOMPARE(controller.mode(), TrayController::Mode::tray);
    QCOMPARE(window->role(), QAccessible::Window);
}

void TrayControllerTests::theShownInboxIsAmongTheProgramsWindowsForAScreenReader_data()
{
    QTest::addColumn<bool>("withTray");
    QTest::newRow("dropped from the icon") << true;
    QTest::newRow("ordinary window") << false;
}

// A screen reader finds a program's windows among the children of its application object; the
// inbox must be there whenever it shows, with what it holds inside it.
void TrayControllerTests::theShownInboxIsAmongTheProgramsWindowsForAScreenReader()
{
    QFETCH(bool, withTray);
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    CallCounts counts;
    QWidget* content = inboxStandIn();
    SwitchableTray tray(withTray);
    TrayController controller(model.inbox(), content, countingActions(counts), tray);
    controller.showInbox();
    QVERIFY(QTest::qWaitForWindowExposed(controller.inboxWindow()));

    QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
    QVERIFY(application);
    QAccessibleInterface* inbox = nullptr;
    for (int index = 0; index < application->childCount(); ++index) {
        QAccessibleInterface* child = application->child(index);
        if (child && child->object() == controller.inboxWindow()) {
            inbox = child;
        }
    }
    QVERIFY2(inbox, "the shown inbox is none of the application's accessible children");
    QCOMPARE(inbox->role(), QAccessible::Window);
    QCOMPARE(inbox->text(QAccessible::Name), QStringLiteral("Tarnwhistle"));
    QVERIFY(!inbox->state().invisible);
    QAccessibleInterface* held = QAccessible::queryAccessibleInterface(content);
    QVERIFY(held);
    QCOMPARE(held->parent(), inbox);
    QVERIFY(inbox->indexOfChild(held) >= 0);
}

void TrayControllerTests::menuEntriesCallTheirActions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expectedSettings");
    QTest::addColumn<int>("expectedAbout");
    QTest::addColumn<int>("expectedUpdates");
    QTest::addColumn<int>("expectedQuit");

    QTest::newRow("settings") << QStringLiteral("traySettingsAction") << QStringLiteral("Settings...") << 1
                              << 0 << 0 << 0;
    QTest::newRow("about") << QStringLiteral("trayAboutAction") << QStringLiteral("About Tarnwhistle") << 0
                           << 1 << 0 << 0;
    QTest::newRow("updates") << QStringLiteral("trayCheckForUpdatesAction")
                             << QStringLiteral("Check for Updates...") << 0 << 0 << 1 << 0;
    QTest::newRow("quit") << QStringLiteral("trayQuitAction") << QStringLiteral("Quit Tarnwhistle") << 0 << 0
                          << 0 << 1;
}

void TrayControllerTests::menuEntriesCallTheirActions()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(int, expectedSettings);
    QFETCH(int, expectedAbout);
    QFETCH(int, expectedUpdates);
    QFETCH(int, expectedQuit);

    AppModelFixture fixture;
    AppModel& model = fixture.make();
    CallCounts counts;
    SwitchableTray tray(true);
    TrayController controller(model.inbox(), inboxStandIn(), countingActions(counts), tray);

    QCOMPARE(controller.trayIcon()->contextMenu(), controller.menu());
    QStringList names;
    for (QAction* entry : controller.menu()->actions()) {
        if (!entry->isSeparator()) {
            names.append(entry->objectName());
        }
    }
    QCOMPARE(names,
        (QStringList{QStringLiteral("trayOpenAction"), QStringLiteral("traySettingsAction"),
            QStringLiteral("trayAboutAction"), QStringLiteral("trayCheckForUpdatesAction"),
            QStringLiteral("trayQuitAction")}));
    QCOMPARE(action(controller, QStringLiteral("trayOpenAction"))->text(), QStringLiteral("Open"));

    QAction* entry = action(controller, name);
    QVERIFY(entry);
    QCOMPARE(entry->text(), text);
    entry->trigger();
    QCOMPARE(counts.openSettings, expectedSettings);
    QCOMPARE(counts.about, expectedAbout);
    QCOMPARE(counts.checkForUpdates, expectedUpdates);
    QCOMPARE(counts.quit, expectedQuit);
    QVERIFY(!controller.inboxWindow()->isVisible());
}

void TrayControllerTests::openShowsThePopupInsideTheScreen()
{
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    CallCounts counts;
    QWidget* content = inboxStandIn();
    SwitchableTray tray(true);
    TrayController controller(model.inbox(), content, countingActions(counts), tray);
    QWidget* popup = controller.inboxWindow();
    QCOMPARE(popup->objectName(), QStringLiteral("inboxPopup"));
    QVERIFY(!popup->isVisible());

    action(controller, QStringLiteral("trayOpenAction"))->trigger();
    QVERIFY(popup->isVisible());
    QCOMPARE(popup->windowType(), Qt::Tool);
    QCOMPARE(content->window(), popup);
    QCOMPARE(popup->size(), QSize(640, 600));
    QVERIFY(QGuiApplication::primaryScreen()->availableGeometry().contains(popup->geometry()));

    controller.dismissPopup();
    QVERIFY(!popup->isVisible());
    QCOMPARE(counts.openSettings + counts.about + counts.checkForUpdates + counts.quit, 0);
}

void TrayControllerTests::clickTogglesThePopup()
{
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    CallCounts counts;
    SwitchableTray tray(true);
    TrayController controller(model.inbox(), inboxStandIn(), countingActions(counts), tray);
    QWidget* popup = controller.inboxWindow();

    emit controller.trayIcon()->activated(QSystemTrayIcon::Trigger);
    QVERIFY(popup->isVisible());
    emit controller.trayIcon()->activated(QSystemTrayIcon::Trigger);
    QVERIFY(!popup->isVisible());
    // Other clicks leave it alone: the menu is the panel's business.
    QTest::qWait(350);
    emit controller.trayIcon()->activated(QSystemTrayIcon::Context);
    emit controller.trayIcon()->activated(QSystemTrayIcon::MiddleClick);
    QVERIFY(!popup->isVisible());
    emit controller.trayIcon()->activated(QSystemTrayIcon::Trigger);
    QVERIFY(popup->isVisible());
    // A second launch brings it forward without closing it.
    controller.showInbox();
    QVERIFY(popup->isVisible());
}

void TrayControllerTests::theClickThatClosedThePopupDoesNotReopenIt_data()
{
    // Whether the press on the icon moved the focus away from the popup before the icon's
    // activation came (a panel that takes the focus), or only the activation came.
    QTest::addColumn<bool>("focusMovedFirst");
    QTest::newRow("focus moved to the panel first") << true;
    QTest::newRow("activation alone") << false;
}

void TrayControllerTests::theClickThatClosedThePopupDoesNotReopenIt()
{
    QFETCH(bool, focusMovedFirst);
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    CallCounts counts;
    SwitchableTray tray(true);
    TrayController controller(model.inbox(), inboxStandIn(), countingActions(counts), tray);
    QWidget* popup = controller.inboxWindow();
    QWidget panel;

    controller.showInbox();
    QVERIFY(QTest::qWaitForWindowActive(popup));
    if (focusMovedFirst) {
        panel.show();
        panel.activateWindow();
        QTRY_VERIFY(!popup->isVisible());
    }
    emit controller.trayIcon()->activated(QSystemTrayIcon::Trigger);
    QVERIFY(!popup->isVisible());
    // A later click opens it as usual.
    QTest::qWait(350);
    emit controller.trayIcon()->activated(QSystemTrayIcon::Trigger);
    QVERIFY(popup->isVisible());
    QVERIFY(QTest::qWaitForWindowActive(popup));
}

void TrayControllerTests::thePopupClosesWhenTheFocusGoesElsewhere_data()
{
    QTest::addColumn<QString>("elsewhere");
    QTest::newRow("another window of the program") << QStringLiteral("window");
    QTest::newRow("a window that is no widget") << QStringLiteral("bare window");
    QTest::newRow("after a dialog the popup opened") << QStringLiteral("dialog first");
    QTest::newRow("the icon's menu") << QStringLiteral("menu");
}

// Like a menu, the popup goes when the user turns to something else; the next click on the icon
// opens it again, with the focus.
void TrayControllerTests::thePopupClosesWhenTheFocusGoesElsewhere()
{
    QFETCH(QString, elsewhere);
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    CallCounts counts;
    QWidget* content = inboxStandIn();
    SwitchableTray tray(true);
    TrayController controller(model.inbox(), content, countingActions(counts), tray);
    QWidget* popup = controller.inboxWindow();
    QWidget other;
    other.resize(200, 100);
    QWindow bare;
    bare.resize(200, 100);

    emit controller.trayIcon()->activated(QSystemTrayIcon::Trigger);
    QVERIFY(QTest::qWaitForWindowActive(popup));
    if (elsewhere == QLatin1String("dialog first")) {
        // The dialog stands in front of the popup, which stays; from the dialog the user turns
        // to another window.
        auto* dialog = new QWidget(content, Qt::Dialog);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        QVERIFY(popup->isVisible());
    }
    if (elsewhere == QLatin1String("menu")) {
        // The menu replaces the popup and stays for the user's choice.
        controller.menu()->popup(QPoint(100, 100));
        QVERIFY(QTest::qWaitForWindowExposed(controller.menu()));
        QVERIFY(!popup->isVisible());
        QTest::qWait(50);
        QVERIFY(controller.menu()->isVisible());
        controller.menu()->hide();
    } else if (elsewhere == QLatin1String("bare window")) {
        bare.show();
        bare.requestActivate();
    } else {
        other.show();
        other.activateWindow();
    }
    QTRY_VERIFY(!popup->isVisible());

    QTest::qWait(350);
    emit controller.trayIcon()->activated(QSystemTrayIcon::Trigger);
    QVERIFY(popup->isVisible());
    QVERIFY(QTest::qWaitForWindowActive(popup));
    QCOMPARE(counts.openSettings + counts.about + counts.checkForUpdates + counts.quit, 0);
}

void TrayControllerTests::whatThePopupOpenedKeepsItOpen_data()
{
    QTest::addColumn<QString>("opened");
    QTest::newRow("dialog") << QStringLiteral("dialog");
    QTest::newRow("context menu") << QStringLiteral("menu");
}

// A dialog or a menu opened from the inbox takes the focus from the popup without closing it: the
// user's answer there still reaches the inbox, which has the focus back afterwards.
void TrayControllerTests::whatThePopupOpenedKeepsItOpen()
{
    QFETCH(QString, opened);
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    CallCounts counts;
    auto* content = new QLineEdit(QStringLiteral("filter"));
    content->setFixedSize(640, 600);
    SwitchableTray tray(true);
    TrayController controller(model.inbox(), content, countingActions(counts), tray);
    QWidget* popup = controller.inboxWindow();
    emit controller.trayIcon()->activated(QSystemTrayIcon::Trigger);
    QVERIFY(QTest::qWaitForWindowActive(popup));

    if (opened == QLatin1String("dialog")) {
        QWidget dialog(content, Qt::Dialog);
        auto* answer = new QLineEdit(&dialog);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QTest::keyClicks(answer, QStringLiteral("yes"));
        QTest::qWait(50);
        QVERIFY(popup->isVisible());
        QCOMPARE(answer->text(), QStringLiteral("yes"));
        dialog.hide();
        popup->activateWindow();
    } else {
        QMenu menu(content);
        QAction* copy = menu.addAction(QStringLiteral("Copy"));
        QSignalSpy chosen(copy, &QAction::triggered);
        menu.popup(content->mapToGlobal(QPoint(10, 10)));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        QTest::qWait(50);
        QVERIFY(popup->isVisible());
        // Escape closes the menu alone.
        QTest::keyClick(&menu, Qt::Key_Escape);
        QTRY_VERIFY(!menu.isVisible());
        QVERIFY(popup->isVisible());
        menu.popup(content->mapToGlobal(QPoint(10, 10)));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        QTest::keyClick(&menu, Qt::Key_Down);
        QTest::keyClick(&menu, Qt::Key_Return);
        QCOMPARE(chosen.size(), 1);
    }
    QVERIFY(QTest::qWaitForWindowActive(popup));
    QVERIFY(popup->isVisible());
    QTest::keyClicks(content, QStringLiteral("!"));
    QCOMPARE(content->text(), QStringLiteral("filter!"));
}

void TrayControllerTests::escapeClosesThePopup_data()
{
    QTest::addColumn<bool>("focusInside");
    QTest::newRow("focus in the inbox") << true;
    QTest::newRow("focus on the popup itself") << false;
}

// Escape that the inbox does not use itself closes the popup, as it closes a menu; in the window
// it does nothing.
void TrayControllerTests::escapeClosesThePopup()
{
    QFETCH(bool, focusInside);
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    CallCounts counts;
    auto* content = new QLineEdit(QStringLiteral("filter"));
    content->setFixedSize(640, 600);
    SwitchableTray tray(true);
    TrayController controller(model.inbox(), content, countingActions(counts), tray);
    QWidget* popup = controller.inboxWindow();

    emit controller.trayIcon()->activated(QSystemTrayIcon::Trigger);
    QVERIFY(QTest::qWaitForWindowActive(popup));
    QWidget* target = focusInside ? static_cast<QWidget*>(content) : popup;
    if (focusInside) {
        // The popup opens with the keyboard in the inbox.
        QCOMPARE(QApplication::focusWidget(), content);
    } else {
        popup->setFocus();
    }
    QTest::keyClick(target, Qt::Key_Escape);
    QVERIFY(!popup->isVisible());
    QCOMPARE(content->text(), QStringLiteral("filter"));

    // Without a tray the window is the program, and stays.
    tray.set(false);
    QTRY_COMPARE_WITH_TIMEOUT(controller.mode(), TrayController::Mode::window, trayGoneTimeoutMilliseconds);
    QVERIFY(QTest::qWaitForWindowActive(popup));
    QTest::keyClick(focusInside ? static_cast<QWidget*>(content) : popup, Qt::Key_Escape);
    QVERIFY(popup->isVisible());
}

// Presses the test makes where it puts the pointer.
class ScriptedPresses : public PointerPressWatching {
public:
    void follow(bool following) override { this->following = following; }

    void pressAt(QPoint position)
    {
        QCursor::setPos(position);
        emit pressed();
    }

    bool following = false;
};

void TrayControllerTests::aPressOutsideThePopupClosesIt_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("closes");
    QTest::newRow("in the popup") << QStringLiteral("popup") << false;
    QTest::newRow("on a dialog the popup opened") << QStringLiteral("dialog") << false;
    QTest::newRow("on another window of the program") << QStringLiteral("window") << true;
    QTest::newRow("on no window of the program") << QStringLiteral("nowhere") << true;
}

// A press outside the popup closes it even where it moves no focus (the bare desktop, the panel);
// a press in the popup or in what it opened is the user at work there.
void TrayControllerTests::aPressOutsideThePopupClosesIt()
{
    QFETCH(QString, where);
    QFETCH(bool, closes);
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    CallCounts counts;
    QWidget* content = inboxStandIn();
    content->setFixedSize(200, 150);
    SwitchableTray tray(true);
    TrayController controller(model.inbox(), content, countingActions(counts), tray);
    ScriptedPresses presses;
    controller.followPointerPresses(presses);
    QWidget* popup = controller.inboxWindow();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QWidget dialog(content, Qt::Dialog);
    QWidget window;
    for (QWidget* other : {&dialog, &window}) {
        other->setFixedSize(100, 100);
    }
    dialog.move(screen.topLeft() + QPoint(300, 0));
    window.move(screen.topLeft() + QPoint(300, 200));
    if (where == QLatin1String("window")) {
        // On screen already, behind the popup that opens.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    // Without the icon's place the popup drops from the pointer, here in the top left corner.
    QCursor::setPos(screen.topLeft());
    emit controller.trayIcon()->activated(QSystemTrayIcon::Trigger);
    QVERIFY(QTest::qWaitForWindowExposed(popup));
    QVERIFY(QTest::qWaitForWindowActive(popup));
    QCOMPARE(popup->geometry(), QRect(screen.topLeft(), QSize(200, 150)));

    QPoint position = screen.bottomRight() - QPoint(10, 10);
    if (where == QLatin1String("popup")) {
        position = popup->geometry().center();
    } else if (where == QLatin1String("dialog")) {
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        position = dialog.geometry().center();
    } else if (where == QLatin1String("window")) {
        position = window.geometry().center();
    }
    QVERIFY(popup->isVisible());
    presses.pressAt(position);
    QCOMPARE(!popup->isVisible(), closes);

    if (closes) {
        // Had the press been on the icon, the icon's activation would follow: it opens nothing.
        emit controller.trayIcon()->activated(QSystemTrayIcon::Trigger);
        QVERIFY(!popup->isVisible());
    }
    QCOMPARE(counts.openSettings + counts.about + counts.checkForUpdates + counts.quit, 0);
}

void TrayControllerTests::pressesAreFollowedOnlyWhileThePopupShows()
{
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    CallCounts counts;
    SwitchableTray tray(true);
    TrayController controller(model.inbox(), inboxStandIn(), countingActions(counts), tray);
    ScriptedPresses presses;
    controller.followPointerPresses(presses);
    QWidget* popup = controller.inboxWindow();
    QVERIFY(!presses.following);

    controller.showInbox();
    QVERIFY(presses.following);
    controller.dismissPopup();
    QVERIFY(!presses.following);
    QTest::qWait(350);
    emit controller.trayIcon()->activated(QSystemTrayIcon::Trigger);
    QVERIFY(presses.following);
    QTest::keyClick(popup, Qt::Key_Escape);
    QVERIFY(!presses.following);

    // The window that stands in for the tray is no popup: a press elsewhere leaves it, and it
    // follows none.
    controller.showInbox();
    tray.set(false);
    QTRY_COMPARE_WITH_TIMEOUT(controller.mode(), TrayController::Mode::window, trayGoneTimeoutMilliseconds);
    QVERIFY(popup->isVisible());
    QVERIFY(!presses.following);
    presses.pressAt(QGuiApplication::primaryScreen()->geometry().bottomRight());
    QVERIFY(popup->isVisible());
}

void TrayControllerTests::toolTipFollowsTheUnreadCount()
{
    AppModelFixture fixture;
    const NotificationItem first = unreadItem(QStringLiteral("a"));
    const NotificationItem second = unreadItem(QStringLiteral("b"), 2);
    fixture.openStore()->upsertItems({first, second});
    AppModel& model = fixture.make();
    CallCounts counts;
    SwitchableTray tray(true);
    TrayController controller(model.inbox(), inboxStandIn(), countingActions(counts), tray);

    QCOMPARE(controller.toolTip(), QStringLiteral("Tarnwhistle, 2 unread notifications"));
    QCOMPARE(controller.trayIcon()->toolTip(), controller.toolTip());
    QVERIFY(!controller.trayIcon()->icon().isNull());

    model.inbox().markRead(first);
    QTRY_COMPARE(controller.toolTip(), QStringLiteral("Tarnwhistle, 1 unread notifications"));
    model.inbox().dismiss(second);
    QTRY_COMPARE(controller.toolTip(), QStringLiteral("Tarnwhistle, no unread notifications"));
    QCOMPARE(model.inbox().unreadCount(), 0);
}

void TrayControllerTests::sameCountKeepsTheIcon()
{
    AppModelFixture fixture;
    fixture.openStore()->upsertItems({unreadItem(QStringLiteral("a"))});
    AppModel& model = fixture.make();
    CallCounts counts;
    SwitchableTray tray(true);
    TrayController controller(model.inbox(), inboxStandIn(), countingActions(counts), tray);
    const qint64 drawn = controller.trayIcon()->icon().cacheKey();

    emit model.inbox().itemsChanged();
    QCOMPARE(controller.trayIcon()->icon().cacheKey(), drawn);

    fixture.openStore()->upsertItems({unreadItem(QStringLiteral("b"))});
    awaitTask(model.github().refresh());
    QTRY_COMPARE(controller.toolTip(), QStringLiteral("Tarnwhistle, 2 unread notifications"));
    QVERIFY(controller.trayIcon()->icon().cacheKey() != drawn);
}

void TrayControllerTests::aTrayThatComesLaterTakesTheInbox()
{
    AppModelFixture fixture;
    fixture.openStore()->upsertItems({unreadItem(QStringLiteral("a"))});
    AppModel& model = fixture.make();
    CallCounts counts;
    // What the user typed into the inbox stands for all it holds.
    auto* content = new QLineEdit(QStringLiteral("half-typed filter"));
    content->setFixedSize(640, 600);
    content->setCursorPosition(4);
    const QPointer<QLineEdit> alive(content);
    SwitchableTray tray(false);
    TrayController controller(model.inbox(), content, countingActions(counts), tray);
    verifyWindowForm(controller);
    QVERIFY(controller.inboxWindow()->isVisible());
    QSignalSpy modeChanges(&controller, &TrayController::modeChanged);

    tray.set(true);
    QCOMPARE(modeChanges.size(), 1);
    verifyTrayForm(controller);
    QCOMPARE(controller.trayIcon()->toolTip(), QStringLiteral("Tarnwhistle, 1 unread notifications"));
    QVERIFY(!controller.trayIcon()->icon().isNull());

    // The same inbox drops from the icon, as it was.
    emit controller.trayIcon()->activated(QSystemTrayIcon::Trigger);
    QWidget* popup = controller.inboxWindow();
    QVERIFY(popup->isVisible());
    QVERIFY(alive);
    QCOMPARE(content->window(), popup);
    QCOMPARE(content->text(), QStringLiteral("half-typed filter"));
    QCOMPARE(content->cursorPosition(), 4);
    QCOMPARE(popup->size(), QSize(640, 600));
    QVERIFY(QGuiApplication::primaryScreen()->availableGeometry().contains(popup->geometry()));

    // The icon keeps following the count after the move.
    model.inbox().markRead(model.inbox().items().first());
    QTRY_COMPARE(controller.trayIcon()->toolTip(), QStringLiteral("Tarnwhistle, no unread notifications"));
    QCOMPARE(counts.quit, 0);
}

void TrayControllerTests::aTrayThatStaysAwayGivesTheWindowBack()
{
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    CallCounts counts;
    QWidget* content = inboxStandIn();
    SwitchableTray tray(true);
    TrayController controller(model.inbox(), content, countingActions(counts), tray);
    verifyTrayForm(controller);
    controller.showInbox();
    QVERIFY(controller.inboxWindow()->isVisible());

    // Without its icon the program could not be reached: the inbox comes back as the window,
    // in front.
    tray.set(false);
    QTRY_COMPARE_WITH_TIMEOUT(controller.mode(), TrayController::Mode::window, trayGoneTimeoutMilliseconds);
    verifyWindowForm(controller);
    QVERIFY(controller.inboxWindow()->isVisible());
    QCOMPARE(content->window(), controller.inboxWindow());

    // And it goes into the tray again when the tray is back.
    tray.set(true);
    verifyTrayForm(controller);
    QCOMPARE(content->window(), controller.inboxWindow());
    QCOMPARE(counts.openSettings + counts.about + counts.checkForUpdates + counts.quit, 0);
}

void TrayControllerTests::aTrayThatComesStraightBackKeepsThePopup()
{
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    CallCounts counts;
    SwitchableTray tray(true);
    TrayController controller(model.inbox(), inboxStandIn(), countingActions(counts), tray);
    QSignalSpy modeChanges(&controller, &TrayController::modeChanged);

    // A panel that restarts: no window flashes up in between.
    tray.set(false);
    tray.set(true);
    QVERIFY(!modeChanges.wait(trayGoneTimeoutMilliseconds / 3));
    verifyTrayForm(controller);
}

// The inbox made on demand, and how often it was made.
struct CountingInbox {
    int made = 0;
    QPointer<QWidget> content;

    TrayController::ContentFactory factory()
    {
        return [this] {
            ++made;
            content = inboxStandIn();
            return content.data();
        };
    }
};

void TrayControllerTests::inTheTrayTheInboxIsMadeWhenFirstShown_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("icon click") << QStringLiteral("click");
    QTest::newRow("Open entry") << QStringLiteral("open");
    QTest::newRow("second launch") << QStringLiteral("launch");
}

void TrayControllerTests::inTheTrayTheInboxIsMadeWhenFirstShown()
{
    QFETCH(QString, how);
    AppModelFixture fixture;
    fixture.openStore()->upsertItems({unreadItem(QStringLiteral("a"))});
    AppModel& model = fixture.make();
    CallCounts counts;
    CountingInbox inbox;
    SwitchableTray tray(true);
    TrayController controller(model.inbox(), inbox.factory(), countingActions(counts), tray);

    // Until the popup opens nobody sees the inbox: the icon, its count and its menu are there
    // without it.
    verifyTrayForm(controller);
    QCOMPARE(inbox.made, 0);
    QVERIFY(!controller.content());
    QCOMPARE(controller.trayIcon()->toolTip(), QStringLiteral("Tarnwhistle, 1 unread notifications"));
    controller.dismissPopup();
    QCOMPARE(inbox.made, 0);

    const auto show = [&] {
        if (how == QLatin1String("click")) {
            emit controller.trayIcon()->activated(QSystemTrayIcon::Trigger);
        } else if (how == QLatin1String("open")) {
            action(controller, QStringLiteral("trayOpenAction"))->trigger();
        } else {
            controller.showInbox();
        }
    };
    show();
    QWidget* popup = controller.inboxWindow();
    QVERIFY(popup->isVisible());
    QCOMPARE(inbox.made, 1);
    QVERIFY(inbox.content);
    QCOMPARE(controller.content(), inbox.content.data());
    QVERIFY(inbox.content->isVisible());
    QCOMPARE(inbox.content->window(), popup);
    QCOMPARE(popup->size(), QSize(640, 600));
    QVERIFY(QGuiApplication::primaryScreen()->availableGeometry().contains(popup->geometry()));

    // Later openings show the same inbox.
    controller.dismissPopup();
    QVERIFY(!popup->isVisible());
    QTest::qWait(350);
    show();
    QVERIFY(popup->isVisible());
    QCOMPARE(inbox.made, 1);
    QCOMPARE(controller.content(), inbox.content.data());
    QCOMPARE(popup->size(), QSize(640, 600));
    QCOMPARE(counts.openSettings + counts.about + counts.checkForUpdates + counts.quit, 0);
}

void TrayControllerTests::withoutATrayTheInboxIsMadeAtOnce()
{
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    CallCounts counts;
    CountingInbox inbox;
    SwitchableTray tray(false);
    TrayController controller(model.inbox(), inbox.factory(), countingActions(counts), tray);

    // The window is the program and shows at once, with the inbox in it.
    verifyWindowForm(controller);
    QCOMPARE(inbox.made, 1);
    QVERIFY(controller.inboxWindow()->isVisible());
    QCOMPARE(inbox.content->window(), controller.inboxWindow());
    QCOMPARE(controller.content(), inbox.content.data());

    // Into the tray and back again, it stays the same inbox.
    tray.set(true);
    verifyTrayForm(controller);
    controller.showInbox();
    QCOMPARE(inbox.content->window(), controller.inboxWindow());
    QCOMPARE(controller.inboxWindow()->size(), QSize(640, 600));
    tray.set(false);
    QTRY_COMPARE_WITH_TIMEOUT(controller.mode(), TrayController::Mode::window, trayGoneTimeoutMilliseconds);
    verifyWindowForm(controller);
    QCOMPARE(inbox.made, 1);
    QVERIFY(inbox.content);
    QCOMPARE(inbox.content->window(), controller.inboxWindow());
}

void TrayControllerTests::aTrayThatGoesBeforeTheFirstShowMakesTheInboxForTheWindow()
{
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    CallCounts counts;
    CountingInbox inbox;
    SwitchableTray tray(true);
    TrayController controller(model.inbox(), inbox.factory(), countingActions(counts), tray);
    QCOMPARE(inbox.made, 0);

    // A panel restarting takes nothing out of the waiting.
    tray.set(false);
    tray.set(true);
    QCOMPARE(inbox.made, 0);

    // Without its icon the program shows its window, which holds the inbox.
    tray.set(false);
    QTRY_COMPARE_WITH_TIMEOUT(controller.mode(), TrayController::Mode::window, trayGoneTimeoutMilliseconds);
    verifyWindowForm(controller);
    QCOMPARE(inbox.made, 1);
    QVERIFY(controller.inboxWindow()->isVisible());
    QVERIFY(inbox.content->isVisible());
    QCOMPARE(inbox.content->window(), controller.inboxWindow());

    tray.set(true);
    verifyTrayForm(controller);
    emit controller.trayIcon()->activated(QSystemTrayIcon::Trigger);
    QVERIFY(controller.inboxWindow()->isVisible());
    QCOMPARE(inbox.made, 1);
    QCOMPARE(inbox.content->window(), controller.inboxWindow());
    QCOMPARE(controller.inboxWindow()->size(), QSize(640, 600));
}

QTEST_MAIN(TrayControllerTests)
#include "tst_tray_controller.moc"
