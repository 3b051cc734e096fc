// The inbox from the keyboard alone, as a user without a pointer meets it: where the focus is when
// it opens, Tab through the header, the pane picker and the pane, the rows' keys and where the focus
// goes when a row leaves, Escape, the customers pane and the environment matrix, the focus ring of
// every stop in a light and a dark palette, and what a screen reader is told of the rows and the
// window. Every step is a key pressed on the control that has the focus.

#include "Cache/CachedEnvironmentSnapshot.h"
#include "Views/EnvironmentStatusCell.h"
#include "Views/InboxWindow.h"
#include "Views/NotificationList.h"

#include "Support/AppModelFixture.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QtTest>

#include <algorithm>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

const Timestamp present = Timestamp::fromUnixSeconds(1'800'000'000);

QUrl page(const QString& id)
{
    return QUrl(QStringLiteral("https://github.com/acme/app/pull/") + id);
}

NotificationItem githubItem(const QString& id, std::optional<QUrl> url, double minutesAgo)
{
    const Timestamp at = present - minutesAgo * 60;
    return NotificationItem::make(id, NotificationSource::github, NotificationKind::reviewRequested,
        QStringLiteral("acme/app"), QStringLiteral("acme/app"), QStringLiteral("acme/app"),
        QStringLiteral("Title of ") + id, QStringLiteral("PR requests your review"),
        QStringLiteral("octocat"), id, std::move(url), at, at, true);
}

// The items a…, one minute apart, newest first, each with its own page.
QList<NotificationItem> githubItems(const QStringList& ids)
{
    QList<NotificationItem> items;
    for (qsizetype index = 0; index < ids.size(); ++index) {
        items.append(githubItem(ids.at(index), page(ids.at(index)), static_cast<double>(index + 1)));
    }
    return items;
}

NotificationItem customerThread(const QString& id, const QString& channel, double minutesAgo)
{
    const Timestamp at = present - minutesAgo * 60;
    return NotificationItem::make(id, NotificationSource::slack, NotificationKind::slackCustomerThread,
        channel, QStringLiteral("#") + channel, QString(), QStringLiteral("Thread ") + id,
        QStringLiteral("Customer asked"), QStringLiteral("Ada"), id,
        QUrl(QStringLiteral("https://example.slack.com/archives/") + id), at, at);
}

bool storedAsRead(AppModelFixture& fixture, const QString& id)
{
    for (const NotificationItem& stored : fixture.openStore()->loadItems(true)) {
        if (stored.id == id) {
            return !stored.isUnread;
        }
    }
    return false;
}

QString currentID(const NotificationListView* list)
{
    const std::optional<NotificationItem> item = list ? list->currentItem() : std::nullopt;
    return item ? item->id : QString();
}

QPalette darkPalette()
{
    QPalette palette;
    const QColor window(0x24, 0x24, 0x24);
    const QColor text(0xee, 0xee, 0xee);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    palette.setColor(QPalette::AlternateBase, QColor(0x2a, 0x2a, 0x2a));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    return palette;
}

// The inbox window over the fixture's model, shown and active, its actions recorded in the order
// they come. The rows count their ages to `present`.
struct KeyboardInbox {
    QStringList calls;
    std::unique_ptr<InboxWindow> window;

    explicit KeyboardInbox(AppModelFixture& fixture, std::optional<QPalette> palette = std::nullopt)
    {
        InboxWindowActions actions;
        actions.openPreferencesWindow = [this] { calls.append(QStringLiteral("openPreferencesWindow")); };
        actions.dismiss = [this] { calls.append(QStringLiteral("dismiss")); };
        actions.quit = [this] { calls.append(QStringLiteral("quit")); };
        window = std::make_unique<InboxWindow>(*fixture.model, fixture.desktop, actions);
        if (palette) {
            window->setPalette(*palette);
        }
        list()->setNow(present);
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

    template <class T = QWidget> T* find(const QString& name) const { return window->findChild<T*>(name); }

    NotificationListView* list() const
    {
        return find<NotificationListView>(QStringLiteral("notificationList"));
    }
    NotificationListView* customerList() const
    {
        return find<NotificationListView>(QStringLiteral("customerWaitingList"));
    }
    QString currentPane() const
    {
        return find<QStackedWidget>(QStringLiteral("paneStack"))->currentWidget()->objectName();
    }

    static QWidget* focused() { return QApplication::focusWidget(); }
    static QString focusedName() { return focused() ? focused()->objectName() : QString(); }

    // A key pressed on whatever has the focus.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        QWidget* target = focused() ? focused() : window.get();
        QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
    }

    // Tab (or Shift+Tab) until the control of that name has the focus; false when it never comes.
    bool tabTo(const QString& name, bool forward = true) const
    {
        for (int step = 0; step < 40 && focusedName() != name; ++step) {
            press(Qt::Key_Tab, forward ? Qt::NoModifier : Qt::ShiftModifier);
        }
        return focusedName() == name;
    }

    // The pane of that picker segment, chosen the way any button is: Tab to it, then Space.
    bool choosePane(const QString& buttonName) const
    {
        if (!tabTo(buttonName, false)) {
            return false;
        }
        press(Qt::Key_Space);
        return true;
    }
};

// The model with both default repositories in the environment matrix, as the last refresh left
// them: dev, staging and production each, with a page for every tile but the first repository's
// staging and the second's production; the second repository's row could not be read whole.
// Signed out after the launch, so the refresh that showing the matrix asks for stops before any
// request and the rows stay as they are.
void makeWithMatrix(AppModelFixture& fixture)
{
    fixture.githubTokens->token = AppModelFixture::token();
    const GitHubRepository first = UserSettings::defaultRepositories().at(0).repository;
    const GitHubRepository second = UserSettings::defaultRepositories().at(1).repository;
    const auto environment = [](const GitHubRepository& repository, const QString& name, bool withPage) {
        std::optional<QUrl> url;
        if (withPage) {
            url = QUrl(QStringLiteral("https://github.com/") + repository.fullName
                + QStringLiteral("/deployments/") + name);
        }
        return GitHubEnvironmentState{repository.fullName, name, url, std::nullopt};
    };
    CachedEnvironmentSnapshot snapshot;
    snapshot.rows = {GitHubEnvironmentRow::make(first,
                         {environment(first, QStringLiteral("dev"), true),
                             environment(first, QStringLiteral("staging"), false),
                             environment(first, QStringLiteral("production"), true)}),
        GitHubEnvironmentRow::make(second,
            {environment(second, QStringLiteral("dev"), true),
                environment(second, QStringLiteral("staging"), true),
                environment(second, QStringLiteral("production"), false)},
            std::nullopt, QStringLiteral("Deployments could not be read"))};
    snapshot.fetchedAt = fixture.clock.now();
    fixture.openStore()->saveEnvironmentSnapshot(snapshot);
    fixture.make();
    QCOMPARE(fixture.model->github().environmentRows().size(), 2);
    fixture.githubTokens->token.reset();
}

// The names of the stops Tab visits from the focus on, until it comes back there.
QStringList tabCycle(const KeyboardInbox& inbox, bool forward)
{
    const QWidget* start = KeyboardInbox::focused();
    QStringList names;
    for (int step = 0; step < 40; ++step) {
        inbox.press(Qt::Key_Tab, forward ? Qt::NoModifier : Qt::ShiftModifier);
        names.append(KeyboardInbox::focusedName());
        if (KeyboardInbox::focused() == start) {
            break;
        }
    }
    return names;
}

// The cell of the matrix that has the focus, as "repository name:environment name".
QString focusedCell()
{
    const auto* cell = qobject_cast<EnvironmentStatusCell*>(KeyboardInbox::focused());
    if (!cell) {
        return QStringLiteral("no cell: ") + KeyboardInbox::focusedName();
    }
    return cell->parentWidget()->property("repositoryID").toString().section(QLatin1Char('/'), 1)
        + QLatin1Char(':') + cell->property("environmentName").toString();
}

} // namespace

class InboxKeyboardTests : public QObject {
    Q_OBJECT

private slots:
    void rowKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<std::optional<RowButton>>("button");
        const Qt::KeyboardModifiers none = Qt::NoModifier;
        QTest::newRow("Enter") << int(Qt::Key_Return) << none << std::optional(RowButton::open);
        QTest::newRow("Enter on the keypad")
            << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier)
            << std::optional(RowButton::open);
        QTest::newRow("M") << int(Qt::Key_M) << none << std::optional(RowButton::markRead);
        QTest::newRow("Shift+M") << int(Qt::Key_M) << Qt::KeyboardModifiers(Qt::ShiftModifier)
                                 << std::optional(RowButton::markRead);
        QTest::newRow("Delete") << int(Qt::Key_Delete) << none << std::optional(RowButton::dismiss);
        QTest::newRow("Ctrl+M") << int(Qt::Key_M) << Qt::KeyboardModifiers(Qt::ControlModifier)
                                << std::optional<RowButton>();
        QTest::newRow("Alt+Enter") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::AltModifier)
                                   << std::optional<RowButton>();
        QTest::newRow("Shift+Delete")
            << int(Qt::Key_Delete) << Qt::KeyboardModifiers(Qt::ShiftModifier) << std::optional<RowButton>();
        QTest::newRow("Space") << int(Qt::Key_Space) << none << std::optional<RowButton>();
        QTest::newRow("Backspace") << int(Qt::Key_Backspace) << none << std::optional<RowButton>();
        QTest::newRow("Down") << int(Qt::Key_Down) << none << std::optional<RowButton>();
    }

    void rowKeys()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(std::optional<RowButton>, button);
        QCOMPARE(rowButtonForKey(key, modifiers), button);
    }

    // Enter right after opening acts on what shows the focus: the first row, not a header button.
    void theInboxOpensWithTheFocusOnItsFirstRow()
    {
        AppModelFixture fixture;
        fixture.openStore()->upsertItems(githubItems({"a", "b", "c"}));
        fixture.make();
        KeyboardInbox inbox(fixture);

        QCOMPARE(KeyboardInbox::focused(), inbox.list());
        QCOMPARE(currentID(inbox.list()), QStringLiteral("a"));
        inbox.press(Qt::Key_Return);
        QCOMPARE(fixture.desktop.openedURLs, QList<QUrl>{page(QStringLiteral("a"))});
        QTRY_VERIFY(storedAsRead(fixture, QStringLiteral("a")));
        QVERIFY(!fixture.model->github().isRefreshing());
        QVERIFY(inbox.calls.isEmpty());
    }

    void arrowsHomeAndEndMoveBetweenRows_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QString>("current");
        QTest::newRow("down") << QList<int>{Qt::Key_Down} << QStringLiteral("b");
        QTest::newRow("down, down, up")
            << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Up} << QStringLiteral("b");
        QTest::newRow("up at the top stays") << QList<int>{Qt::Key_Up} << QStringLiteral("a");
        QTest::newRow("end") << QList<int>{Qt::Key_End} << QStringLiteral("h");
        QTest::newRow("down at the end stays")
            << QList<int>{Qt::Key_End, Qt::Key_Down} << QStringLiteral("h");
        QTest::newRow("end, then home") << QList<int>{Qt::Key_End, Qt::Key_Home} << QStringLiteral("a");
        QTest::newRow("end, then up") << QList<int>{Qt::Key_End, Qt::Key_Up} << QStringLiteral("g");
    }

    // The keys move the current row, and the list scrolls to show it whole.
    void arrowsHomeAndEndMoveBetweenRows()
    {
        QFETCH(QList<int>, keys);
        QFETCH(QString, current);
        AppModelFixture fixture;
        fixture.openStore()->upsertItems(githubItems({"a", "b", "c", "d", "e", "f", "g", "h"}));
        fixture.make();
        KeyboardInbox inbox(fixture);
        QCOMPARE(KeyboardInbox::focused(), inbox.list());

        for (const int key : keys) {
            inbox.press(key);
        }
        QCOMPARE(currentID(inbox.list()), current);
        QVERIFY(inbox.list()->hasFocus());
        QVERIFY(inbox.list()->viewport()->rect().contains(
            inbox.list()->visualRect(inbox.list()->currentIndex())));
        QVERIFY(fixture.desktop.openedURLs.isEmpty());
    }

    void rowKeysActOnTheCurrentRow_data()
    {
        QTest::addColumn<int>("downs");
        QTest::addColumn<QKeySequence>("key");
        QTest::addColumn<QList<QUrl>>("opened");
        QTest::addColumn<QStringList>("read");
        QTest::addColumn<QStringList>("shown");
        const QStringList all{"a", "b", "c", "d"};
        QTest::newRow("Enter opens the page and marks the item read")
            << 1 << QKeySequence(Qt::Key_Return) << QList<QUrl>{page(QStringLiteral("b"))} << QStringList{"b"}
            << all;
        QTest::newRow("Enter on the keypad")
            << 1 << QKeySequence(Qt::KeypadModifier | Qt::Key_Enter) << QList<QUrl>{page(QStringLiteral("b"))}
            << QStringList{"b"} << all;
        QTest::newRow("Enter on an item without a page does nothing")
            << 2 << QKeySequence(Qt::Key_Return) << QList<QUrl>{} << QStringList{} << all;
        QTest::newRow("M marks the item read")
            << 1 << QKeySequence(Qt::Key_M) << QList<QUrl>{} << QStringList{"b"} << all;
        QTest::newRow("Delete dismisses the item") << 1 << QKeySequence(Qt::Key_Delete) << QList<QUrl>{}
                                                   << QStringList{} << QStringList{"a", "c", "d"};
        QTest::newRow("Ctrl+M is no row key")
            << 1 << QKeySequence(Qt::CTRL | Qt::Key_M) << QList<QUrl>{} << QStringList{} << all;
    }

    void rowKeysActOnTheCurrentRow()
    {
        QFETCH(int, downs);
        QFETCH(QKeySequence, key);
        QFETCH(QList<QUrl>, opened);
        QFETCH(QStringList, read);
        QFETCH(QStringList, shown);
        AppModelFixture fixture;
        QList<NotificationItem> items = githubItems({"a", "b", "c", "d"});
        items[2].url.reset();
        fixture.openStore()->upsertItems(items);
        fixture.make();
        KeyboardInbox inbox(fixture);

        for (int step = 0; step < downs; ++step) {
            inbox.press(Qt::Key_Down);
        }
        QTest::keySequence(KeyboardInbox::focused(), key);
        QCOMPARE(fixture.desktop.openedURLs, opened);
        QTRY_COMPARE(itemIDs(inbox.list()->items()), QList<QString>(shown.begin(), shown.end()));
        // (A dismissed item is stored as read too.)
        for (const QString& id : shown) {
            QTRY_COMPARE(storedAsRead(fixture, id), read.contains(id));
        }
        // A row read by its key loses its Read button as it does by a click.
        for (const QString& id : read) {
            const int row = static_cast<int>(itemIDs(inbox.list()->items()).indexOf(id));
            QTRY_VERIFY(inbox.list()->buttonRect(row, RowButton::markRead).isEmpty());
        }
        QVERIFY(inbox.calls.isEmpty());
    }

    void aDismissedRowHandsTheFocusToItsNeighbour_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<int>("downs");
        QTest::addColumn<QString>("next");
        QTest::newRow("the row below") << QStringList{"a", "b", "c"} << 1 << QStringLiteral("c");
        QTest::newRow("the first row") << QStringList{"a", "b", "c"} << 0 << QStringLiteral("b");
        QTest::newRow("the row above, after the last")
            << QStringList{"a", "b", "c"} << 2 << QStringLiteral("b");
        QTest::newRow("the empty state, after the only one") << QStringList{"a"} << 0 << QString();
    }

    void aDismissedRowHandsTheFocusToItsNeighbour()
    {
        QFETCH(QStringList, ids);
        QFETCH(int, downs);
        QFETCH(QString, next);
        AppModelFixture fixture;
        fixture.openStore()->upsertItems(githubItems(ids));
        fixture.make();
        KeyboardInbox inbox(fixture);
        for (int step = 0; step < downs; ++step) {
            inbox.press(Qt::Key_Down);
        }
        const QString dismissed = currentID(inbox.list());

        inbox.press(Qt::Key_Delete);
        QTRY_VERIFY(!itemIDs(inbox.list()->items()).contains(dismissed));
        AppModelFixture::settle();
        if (next.isEmpty()) {
            // Nothing left: the empty inbox's own button, whose focus shows.
            QTRY_VERIFY(inbox.find(QStringLiteral("emptyInboxView"))->isVisible());
            QCOMPARE(KeyboardInbox::focusedName(), QStringLiteral("connectSourcesButton"));
            return;
        }
        QCOMPARE(KeyboardInbox::focused(), inbox.list());
        QCOMPARE(currentID(inbox.list()), next);
        // The next Delete goes on from there.
        inbox.press(Qt::Key_Delete);
        QTRY_VERIFY(!itemIDs(inbox.list()->items()).contains(next));
    }

    void escapeClosesThePopup_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::newRow("on a row") << QStringLiteral("notificationList");
        QTest::newRow("on Refresh") << QStringLiteral("refreshButton");
        QTest::newRow("on Quit") << QStringLiteral("quitButton");
        QTest::newRow("on a pane segment") << QStringLiteral("environmentsPaneButton");
    }

    void escapeClosesThePopup()
    {
        QFETCH(QString, focus);
        AppModelFixture fixture;
        fixture.openStore()->upsertItems(githubItems({"a", "b"}));
        fixture.make();
        KeyboardInbox inbox(fixture);
        QVERIFY(inbox.tabTo(focus));

        inbox.press(Qt::Key_Escape);
        QCOMPARE(inbox.calls, QStringList{QStringLiteral("dismiss")});
        QVERIFY(fixture.desktop.openedURLs.isEmpty());
        QVERIFY(!storedAsRead(fixture, QStringLiteral("a")));
    }

    // Tab goes down the window as it reads: the header's buttons, every pane segment, the list; and
    // round again. Shift+Tab goes back the same way. A disabled button is passed over.
    void tabGoesThroughTheHeaderThePickerAndTheList()
    {
        AppModelFixture fixture;
        fixture.openStore()->upsertItems(githubItems({"a", "b"}));
        fixture.make();
        KeyboardInbox inbox(fixture);
        QCOMPARE(KeyboardInbox::focused(), inbox.list());

        const QStringList forward{"refreshButton", "settingsButton", "markAllReadButton", "quitButton",
            "inboxPaneButton", "customersPaneButton", "environmentsPaneButton", "notificationList"};
        QCOMPARE(tabCycle(inbox, true), forward);
        QStringList backward(forward.crbegin() + 1, forward.crend());
        backward.append(QStringLiteral("notificationList"));
        QCOMPARE(tabCycle(inbox, false), backward);
        // Tab only moves: nothing was pressed on the way.
        QVERIFY(inbox.calls.isEmpty());
        QCOMPARE(inbox.currentPane(), QStringLiteral("inboxPane"));

        // With everything read, Mark all read cannot be pressed and Tab passes it by.
        inbox.press(Qt::Key_M);
        inbox.press(Qt::Key_Down);
        inbox.press(Qt::Key_M);
        QTRY_VERIFY(!inbox.find(QStringLiteral("markAllReadButton"))->isEnabled());
        QVERIFY(inbox.tabTo(QStringLiteral("settingsButton")));
        inbox.press(Qt::Key_Tab);
        QCOMPARE(KeyboardInbox::focusedName(), QStringLiteral("quitButton"));
    }

    // Space on Mark all read marks everything read; the button, no longer usable, hands the focus
    // to the rows it marked rather than to its neighbour, Quit.
    void markAllReadHandsTheFocusToTheRows()
    {
        AppModelFixture fixture;
        fixture.openStore()->upsertItems(githubItems({"a", "b"}));
        fixture.make();
        KeyboardInbox inbox(fixture);
        QVERIFY(inbox.tabTo(QStringLiteral("markAllReadButton")));

        inbox.press(Qt::Key_Space);
        QTRY_VERIFY(!inbox.find(QStringLiteral("markAllReadButton"))->isEnabled());
        QVERIFY(storedAsRead(fixture, QStringLiteral("a")));
        QVERIFY(storedAsRead(fixture, QStringLiteral("b")));
        QCOMPARE(KeyboardInbox::focused(), inbox.list());
        inbox.press(Qt::Key_Space);
        QVERIFY(inbox.calls.isEmpty());
    }

    void everyStopShowsItsFocus_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("shown");
        for (const bool dark : {false, true}) {
            const char* palette = dark ? "dark" : "light";
            QTest::addRow("items, %s", palette) << dark << QStringLiteral("items");
            QTest::addRow("empty inbox, %s", palette) << dark << QStringLiteral("empty");
            QTest::addRow("matrix with its banner, %s", palette) << dark << QStringLiteral("matrix");
        }
    }

    // Each control that Tab reaches, all the way round, looks different while it has the focus, in
    // a light and in a dark palette alike.
    void everyStopShowsItsFocus()
    {
        QFETCH(bool, dark);
        QFETCH(QString, shown);
        AppModelFixture fixture;
        if (shown == QLatin1String("items")) {
            fixture.openStore()->upsertItems(githubItems({"a", "b"}));
            fixture.make();
        } else if (shown == QLatin1String("empty")) {
            fixture.make();
        } else {
            makeWithMatrix(fixture);
        }
        KeyboardInbox inbox(fixture, dark ? std::optional(darkPalette()) : std::nullopt);
        if (shown == QLatin1String("matrix")) {
            QVERIFY(inbox.choosePane(QStringLiteral("environmentsPaneButton")));
            AppModelFixture::settle();
            QVERIFY(inbox.find(QStringLiteral("diagnosticsButton")));
        }

        const QList<QWidget*> stops = inbox.window->tabStops();
        // From the header down to the pane's own controls.
        QCOMPARE(stops.first()->objectName(), QStringLiteral("refreshButton"));
        QVERIFY(inbox.find<QStackedWidget>(QStringLiteral("paneStack"))
                    ->currentWidget()
                    ->isAncestorOf(stops.last()));
        QVERIFY(inbox.tabTo(stops.first()->objectName()));
        QCOMPARE(KeyboardInbox::focused(), stops.first());
        for (QWidget* stop : stops) {
            QCOMPARE(KeyboardInbox::focused(), stop);
            const QString name = stop->objectName();
            const QImage withFocus = stop->grab().toImage();
            inbox.press(Qt::Key_Tab);
            QVERIFY(!stop->hasFocus());
            const QImage withoutFocus = stop->grab().toImage();
            QVERIFY2(
                withFocus != withoutFocus, qPrintable(name + QStringLiteral(" looks the same with focus")));
        }
        QCOMPARE(KeyboardInbox::focused(), stops.first());
    }

    // Space on a segment shows its pane and leaves the focus there; Tab then goes into the pane.
    // In the customers pane the rows take the same keys as the inbox's, and the last one leaving
    // leaves the focus on what the pane says instead.
    void theCustomersPaneByKeyboard()
    {
        AppModelFixture fixture;
        fixture.openStore()->upsertItems({githubItem(QStringLiteral("g"), page(QStringLiteral("g")), 1),
            customerThread(QStringLiteral("t1"), QStringLiteral("support"), 2),
            customerThread(QStringLiteral("t2"), QStringLiteral("support"), 3),
            customerThread(QStringLiteral("t3"), QStringLiteral("billing"), 4)});
        fixture.make();
        KeyboardInbox inbox(fixture);

        QVERIFY(inbox.choosePane(QStringLiteral("customersPaneButton")));
        QCOMPARE(inbox.currentPane(), QStringLiteral("customersPane"));
        QCOMPARE(KeyboardInbox::focusedName(), QStringLiteral("customersPaneButton"));
        inbox.customerList()->setNow(present);
        QVERIFY(inbox.tabTo(QStringLiteral("customerWaitingList")));
        QCOMPARE(currentID(inbox.customerList()), QStringLiteral("t1"));

        inbox.press(Qt::Key_Down);
        QCOMPARE(currentID(inbox.customerList()), QStringLiteral("t2"));
        inbox.press(Qt::Key_Return);
        QCOMPARE(fixture.desktop.openedURLs,
            QList<QUrl>{QUrl(QStringLiteral("https://example.slack.com/archives/t2"))});
        QTRY_VERIFY(storedAsRead(fixture, QStringLiteral("t2")));

        inbox.press(Qt::Key_Delete);
        QTRY_COMPARE(itemIDs(inbox.customerList()->items()), (QList<QString>{"t1", "t3"}));
        QCOMPARE(KeyboardInbox::focused(), inbox.customerList());
        QCOMPARE(currentID(inbox.customerList()), QStringLiteral("t3"));
        inbox.press(Qt::Key_Delete);
        QTRY_COMPARE(itemIDs(inbox.customerList()->items()), QList<QString>{"t1"});
        QCOMPARE(currentID(inbox.customerList()), QStringLiteral("t1"));
        inbox.press(Qt::Key_Delete);
        QTRY_VERIFY(inbox.find(QStringLiteral("customersEmptyState"))->isVisible());
        QCOMPARE(KeyboardInbox::focusedName(), QStringLiteral("customersEmptyState"));
        QCOMPARE(KeyboardInbox::focused()->accessibleName(), QStringLiteral("No customer threads waiting"));
        // The GitHub item was never touched, and the inbox pane is one Space away.
        QVERIFY(!storedAsRead(fixture, QStringLiteral("g")));
        QVERIFY(inbox.choosePane(QStringLiteral("inboxPaneButton")));
        QCOMPARE(inbox.currentPane(), QStringLiteral("inboxPane"));
        QVERIFY(inbox.tabTo(QStringLiteral("notificationList")));
        QCOMPARE(itemIDs(inbox.list()->items()), QList<QString>{"g"});
        QVERIFY(inbox.calls.isEmpty());
    }

    // The customers pane scrolls as a whole; moving through its rows scrolls it to the current one,
    // and to its very top (the totals) for the first.
    void theCustomersPaneScrollsToTheCurrentRow()
    {
        AppModelFixture fixture;
        QList<NotificationItem> threads;
        for (int index = 0; index < 12; ++index) {
            threads.append(
                customerThread(QStringLiteral("t%1").arg(index), QStringLiteral("support"), index + 1));
        }
        fixture.openStore()->upsertItems(threads);
        fixture.make();
        KeyboardInbox inbox(fixture);
        QVERIFY(inbox.choosePane(QStringLiteral("customersPaneButton")));
        QVERIFY(inbox.tabTo(QStringLiteral("customerWaitingList")));
        auto* scroll = inbox.find<QScrollArea>(QStringLiteral("customersScrollArea"));
        NotificationListView* list = inbox.customerList();
        const auto currentRowShows = [&] {
            const QRect row = list->visualRect(list->currentIndex());
            const QRect inPane(list->viewport()->mapTo(scroll->viewport(), row.topLeft()), row.size());
            return scroll->viewport()->rect().contains(inPane);
        };

        // The list is as tall as all its cards: it has nothing to scroll of its own, which would
        // cut the first or the last card.
        QCOMPARE(list->verticalScrollBar()->maximum(), 0);
        inbox.press(Qt::Key_End);
        QCOMPARE(currentID(list), QStringLiteral("t11"));
        QCOMPARE(list->verticalScrollBar()->value(), 0);
        QTRY_VERIFY(scroll->verticalScrollBar()->value() > 0);
        QTRY_VERIFY(currentRowShows());
        inbox.press(Qt::Key_Up);
        QTRY_VERIFY(currentRowShows());
        inbox.press(Qt::Key_Home);
        QCOMPARE(currentID(list), QStringLiteral("t0"));
        QTRY_COMPARE(scroll->verticalScrollBar()->value(), 0);
        QVERIFY(currentRowShows());
    }

    // The matrix is one stop of the Tab chain, after the banner's button, on the first tile that
    // opens a page; the arrows move between such tiles in the grid, Home and End to the ends of a
    // row, Ctrl with them to the ends of the matrix; Enter and Space open the tile's page. Tab leaves
    // the matrix at once, and comes back to the tile the keyboard was on.
    void theEnvironmentMatrixByKeyboard()
    {
        AppModelFixture fixture;
        makeWithMatrix(fixture);
        const GitHubRepository first = UserSettings::defaultRepositories().at(0).repository;
        const GitHubRepository second = UserSettings::defaultRepositories().at(1).repository;
        KeyboardInbox inbox(fixture);

        QVERIFY(inbox.choosePane(QStringLiteral("environmentsPaneButton")));
        QCOMPARE(inbox.currentPane(), QStringLiteral("environmentsPane"));
        AppModelFixture::settle();
        QCOMPARE(fixture.model->github().environmentRows().size(), 2);
        QCOMPARE(KeyboardInbox::focusedName(), QStringLiteral("environmentsPaneButton"));
        inbox.press(Qt::Key_Tab);
        QCOMPARE(KeyboardInbox::focusedName(), QStringLiteral("diagnosticsButton"));
        inbox.press(Qt::Key_Tab);

        const QString a = first.name.toLower();
        const QString b = second.name.toLower();
        QCOMPARE(focusedCell(), a + QStringLiteral(":dev"));
        const std::pair<QKeyCombination, QString> steps[] = {
            {Qt::Key_Right, a + ":production"}, // past the tile without a page
            {Qt::Key_Right, a + ":production"}, // the end of the row
            {Qt::Key_Down, b + ":staging"}, // the nearest tile with a page below
            {Qt::Key_Left, b + ":dev"},
            {Qt::Key_Up, a + ":dev"},
            {Qt::Key_Up, a + ":dev"},
            {Qt::Key_End, a + ":production"},
            {Qt::Key_Home, a + ":dev"},
            {Qt::CTRL | Qt::Key_End, b + ":staging"},
            {Qt::CTRL | Qt::Key_Home, a + ":dev"},
        };
        for (const auto& [key, cell] : steps) {
            inbox.press(key.key(), key.keyboardModifiers());
            QCOMPARE(focusedCell(), cell);
        }

        const auto pageOf = [](const GitHubRepository& repository, const QString& environment) {
            return QUrl(QStringLiteral("https://github.com/") + repository.fullName
                + QStringLiteral("/deployments/") + environment);
        };
        inbox.press(Qt::Key_Return);
        QCOMPARE(fixture.desktop.openedURLs, QList<QUrl>{pageOf(first, QStringLiteral("dev"))});
        inbox.press(Qt::Key_Right);
        inbox.press(Qt::Key_Space);
        QCOMPARE(fixture.desktop.openedURLs,
            (QList<QUrl>{pageOf(first, QStringLiteral("dev")), pageOf(first, QStringLiteral("production"))}));
        QCOMPARE(focusedCell(), a + QStringLiteral(":production"));

        // One stop, whichever tile it is on: Tab goes on to the header, Shift+Tab back to that tile.
        const QList<QWidget*> stops = inbox.window->tabStops();
        const auto tiles = std::count_if(stops.cbegin(), stops.cend(),
            [](const QWidget* stop) { return qobject_cast<const EnvironmentStatusCell*>(stop) != nullptr; });
        QCOMPARE(tiles, 1);
        inbox.press(Qt::Key_Tab);
        QCOMPARE(KeyboardInbox::focusedName(), QStringLiteral("refreshButton"));
        inbox.press(Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(focusedCell(), a + QStringLiteral(":production"));
        inbox.press(Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(KeyboardInbox::focusedName(), QStringLiteral("diagnosticsButton"));
        inbox.press(Qt::Key_Tab);
        QCOMPARE(focusedCell(), a + QStringLiteral(":production"));

        // A tile tells a screen reader where it stands.
        inbox.press(Qt::Key_Down);
        QCOMPARE(focusedCell(), b + QStringLiteral(":staging"));
        QVERIFY2(KeyboardInbox::focused()->accessibleName().startsWith(
                     second.fullName + QStringLiteral(", staging: ")),
            qPrintable(KeyboardInbox::focused()->accessibleName()));
        QAccessibleInterface* tile = QAccessible::queryAccessibleInterface(KeyboardInbox::focused());
        QVERIFY(tile);
        QVERIFY(tile->state().focused);

        // The desktop turning dark makes the tiles anew; the keyboard stays where it was.
        inbox.window->setPalette(darkPalette());
        AppModelFixture::settle();
        QCOMPARE(focusedCell(), b + QStringLiteral(":staging"));

        // Its repository no longer watched, the tile goes; the focus goes to the matrix's first.
        fixture.model->github().setRepositoryEnvironmentMonitoring(second.id(), false);
        QTRY_COMPARE(fixture.model->github().environmentRows().size(), 1);
        AppModelFixture::settle();
        QCOMPARE(focusedCell(), a + QStringLiteral(":dev"));

        inbox.press(Qt::Key_Escape);
        QCOMPARE(inbox.calls, QStringList{QStringLiteral("dismiss")});
    }

    // A click on a tile opens its page as it always did, and leaves the keyboard where it was.
    void aClickOnATileLeavesTheFocus()
    {
        AppModelFixture fixture;
        makeWithMatrix(fixture);
        const GitHubRepository second = UserSettings::defaultRepositories().at(1).repository;
        KeyboardInbox inbox(fixture);
        QVERIFY(inbox.choosePane(QStringLiteral("environmentsPaneButton")));
        AppModelFixture::settle();
        QCOMPARE(KeyboardInbox::focusedName(), QStringLiteral("environmentsPaneButton"));

        EnvironmentStatusCell* staging = nullptr;
        for (EnvironmentStatusCell* cell : inbox.window->findChildren<EnvironmentStatusCell*>()) {
            if (cell->parentWidget()->property("repositoryID").toString() == second.id()
                && cell->property("environmentName").toString() == QStringLiteral("staging")) {
                staging = cell;
            }
        }
        QVERIFY(staging);
        QTest::mouseClick(staging, Qt::LeftButton);
        QCOMPARE(fixture.desktop.openedURLs,
            QList<QUrl>{QUrl(QStringLiteral("https://github.com/") + second.fullName
                + QStringLiteral("/deployments/staging"))});
        QCOMPARE(KeyboardInbox::focusedName(), QStringLiteral("environmentsPaneButton"));
        QVERIFY(!staging->hasFocus());
    }

    // A row reads its kind and title, then its context, age, detail, whether it is read, and its
    // keys; its tooltip names the keys. Read only while the item is unread.
    void rowsTellAScreenReaderWhatTheyShow()
    {
        AppModelFixture fixture;
        NotificationItem read = customerThread(QStringLiteral("t"), QStringLiteral("support"), 120);
        read.isUnread = false;
        fixture.openStore()->upsertItems(
            {githubItem(QStringLiteral("a"), page(QStringLiteral("a")), 5), read});
        fixture.make();
        KeyboardInbox inbox(fixture);

        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(inbox.list());
        QVERIFY(list);
        QCOMPARE(list->text(QAccessible::Name), QStringLiteral("Inbox"));
        QAccessibleInterface* first = list->child(0);
        QAccessibleInterface* second = list->child(1);
        QVERIFY(first && second);
        QCOMPARE(first->text(QAccessible::Name), QStringLiteral("Review requested: Title of a"));
        QCOMPARE(first->text(QAccessible::Description),
            QStringLiteral("acme/app, 5 minutes ago. PR requests your review. Unread. "
                           "Enter: Open, M: Read, Delete: Dismiss"));
        QCOMPARE(second->text(QAccessible::Name), QStringLiteral("Customer thread: Thread t"));
        QCOMPARE(second->text(QAccessible::Description),
            QStringLiteral("#support, 2 hours ago. Customer asked. Read. Enter: Open, Delete: Dismiss"));
        const QAbstractItemModel* rows = inbox.list()->model();
        QCOMPARE(rows->index(0, 0).data(Qt::ToolTipRole).toString(),
            QStringLiteral("Enter: Open, M: Read, Delete: Dismiss"));
        QCOMPARE(rows->index(1, 0).data(Qt::ToolTipRole).toString(),
            QStringLiteral("Enter: Open, Delete: Dismiss"));

        // Read by its key, the row says so and no longer offers the key.
        inbox.press(Qt::Key_M);
        QTRY_COMPARE(list->child(0)->text(QAccessible::Description),
            QStringLiteral(
                "acme/app, 5 minutes ago. PR requests your review. Read. Enter: Open, Delete: Dismiss"));
    }

    // On the desktop's accessibility bus the inbox is a window (a frame), not a filler.
    void theInboxIsAWindowToAScreenReader()
    {
        AppModelFixture fixture;
        fixture.make();
        KeyboardInbox inbox(fixture);
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(inbox.window.get());
        QVERIFY(window);
        QCOMPARE(window->role(), QAccessible::Window);
        QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Tarnwhistle"));

        // Inside another window (the tray's popup) it is a part of that window, no window itself.
        QWidget popup;
        auto* inside = new InboxWindow(*fixture.model, fixture.desktop, InboxWindowActions{}, &popup);
        QCOMPARE(QAccessible::queryAccessibleInterface(inside)->role(), QAccessible::Client);
    }
};

QTEST_MAIN(InboxKeyboardTests)
#include "tst_inbox_keyboard.moc"
