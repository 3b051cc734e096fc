/*
 * Drives the inbox window and its notification list the way a user does, with mouse clicks on real
 * widgets, and reads the outcome back from labels, rows, the store and the recorded actions. The
 * window tests fill the fixture's store first, then build the model with make(), then put the
 * window over it; rows and quotas saved to the store have to be there before make(). Two tests use
 * the list view alone, to check how it replaces its items without losing rows or the scroll
 * position. Checks that follow a click or a model change directly expect the effect at once, while
 * the QTRY ones let the event loop run until it arrives.
 */
#include "Views/InboxWindow.h"
#include "Views/NotificationList.h"

#include "Support/AppModelFixture.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// Builds an unread item whose two timestamps are equal and whose title is "Title of " plus the id,
// so a row can be traced back to its item. Tests that care about order give each item its own
// minutesAgo.
NotificationItem item(const QString& id, std::optional<QUrl> url, double minutesAgo = 1)
{
    // A larger minutesAgo means an older item: 1 gives 1,799,999,940 and 3 gives 1,799,999,820.
    // The base is a constant, so the order of the items does not depend on when the test runs.
    const Timestamp at = Timestamp::fromUnixSeconds(1'800'000'000 - minutesAgo * 60);
    return NotificationItem::make(id, NotificationSource::github, NotificationKind::reviewRequested,
        QStringLiteral("acme/app"), QStringLiteral("acme/app"), QStringLiteral("acme/app"),
        QStringLiteral("Title of ") + id, QStringLiteral("Detail"), QStringLiteral("octocat"), id,
        std::move(url), at, at, true);
}

std::optional<QUrl> web(const QString& path)
{
    return QUrl(QStringLiteral("https://github.com/acme/app/pull/") + path);
}

// Asks the store rather than the model, so it proves that the read mark was saved and not merely
// shown. An id the store does not return also gives false, so a negated check does not prove that
// the item is still there.
bool storedAsRead(AppModelFixture& fixture, const QString& id)
{
    for (const NotificationItem& stored : fixture.openStore()->loadItems(true)) {
        if (stored.id == id) {
            return !stored.isUnread;
        }
    }
    return false;
}

// The window over the fixture's model, with its actions recorded in the order they come.
struct WindowUnderTest {
    // Tests compare the whole list, so an extra call or a swapped order fails as surely as a
    // missing one. Declared before the window, it is destroyed after it and is still there for any
    // action that runs while the window goes.
    QStringList calls;
    std::unique_ptr<InboxWindow> window;

    // The actions capture this, so the object must stay where it was built and not be moved.
    // Declare it after the fixture: locals are destroyed in reverse order, and the window then
    // goes before the model it was built on.
    explicit WindowUnderTest(AppModelFixture& fixture)
    {
        AppModel* model = fixture.model.get();
        InboxWindowActions actions;
        // The tab is read when the action runs, not when it is set up, so the entry shows whether
        // the tab had been chosen before the settings were opened.
        actions.openPreferencesWindow = [this, model] {
            calls.append(QStringLiteral("openPreferencesWindow:")
                + rawValue(model->settingsModel().selectedPreferencesTab()));
        };
        actions.dismiss = [this] { calls.append(QStringLiteral("dismiss")); };
        actions.quit = [this] { calls.append(QStringLiteral("quit")); };
        window = std::make_unique<InboxWindow>(*model, fixture.desktop, actions);
        window->show();
        // A failed check returns from this constructor only. The failure is recorded, but the body
        // of the test goes on.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    // Searches all descendants and gives null when no child has both this name and this type. Most
    // callers use the result straight away; the rate-limit test relies on the null to show that a
    // widget does not exist.
    template <class T = QWidget> T* find(const QString& name) const { return window->findChild<T*>(name); }

    NotificationListView* list() const
    {
        return find<NotificationListView>(QStringLiteral("notificationList"));
    }

    // The list describes its row buttons as rectangles in viewport coordinates, so the click goes
    // to the viewport at the centre of the rectangle and not to a button widget.
    void click(int row, RowButton button) const
    {
        const QRect rect = list()->buttonRect(row, button);
        // An empty rectangle means that the row has no such button, and its centre would be a
        // point of no meaning. The check leaves this helper before the click is sent, though the
        // calling test carries on.
        QVERIFY(!rect.isEmpty());
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    }
};

// Counts a button as visible if nothing between it and root hides it, whether or not root itself
// is on screen. Only QPushButton and its subclasses are collected; other kinds of QAbstractButton
// are left out.
QStringList visibleButtonTexts(const QWidget& root)
{
    QStringList texts;
    for (const QPushButton* button : root.findChildren<QPushButton*>()) {
        if (button->isVisibleTo(&root)) {
            texts.append(button->text());
        }
    }
    return texts;
}

} // namespace

// The window over a real model: what a user sees on a fresh profile, the buttons of the rows and
// of the header, the pane picker and the rate-limit banner.
class InboxWindowTests : public QObject {
    Q_OBJECT

private slots:
    void aFreshProfileAsksToConnectSources()
    {
        AppModelFixture fixture;
        fixture.make();
        WindowUnderTest ui(fixture);

        QCOMPARE(ui.find<QLabel>(QStringLiteral("accountLabel"))->text(), QStringLiteral("Not signed in"));
        QWidget* empty = ui.find(QStringLiteral("emptyInboxView"));
        QVERIFY(empty->isVisible());
        QVERIFY(!ui.list()->isVisible());
        QCOMPARE(
            ui.find<QLabel>(QStringLiteral("emptyInboxTitle"))->text(), QStringLiteral("Connect Sources"));
        QCOMPARE(visibleButtonTexts(*ui.window), QStringList{QStringLiteral("Connect Sources")});
        QCOMPARE(ui.find<QLabel>(QStringLiteral("unreadBadge"))->text(), QStringLiteral("0"));
        QVERIFY(!ui.find(QStringLiteral("markAllReadButton"))->isEnabled());
        QVERIFY(!ui.find(QStringLiteral("bannerArea"))->isVisible());
        // The default repositories are saved as monitored, yet nothing is polled before GitHub is
        // signed in.
        QVERIFY(!fixture.model->github().monitoredRepositories().isEmpty());
        QCOMPARE(ui.find<QLabel>(QStringLiteral("footerText"))->text(),
            QStringLiteral("0 repos \u00B7 0 Slack \u00B7 0 Chat"));

        // The settings open on the sources tab and the popup closes.
        fixture.model->settingsModel().setSelectedPreferencesTab(PreferencesTab::alerts);
        // The tab was moved to alerts just before, so "sources" in the recorded call can only come
        // from this click.
        QTest::mouseClick(
            empty->findChild<QPushButton*>(QStringLiteral("connectSourcesButton")), Qt::LeftButton);
        QCOMPARE(ui.calls, (QStringList{"openPreferencesWindow:sources", "dismiss"}));
    }

    // A sign-in the keyring would not give at the start may be stored: the empty inbox says the
    // keyring could not be read rather than asking to connect sources, and says what it always
    // says once the keyring answers.
    void aKeyringThatCannotBeReadIsNamedInsteadOfAskingToConnect()
    {
        AppModelFixture fixture;
        // Token and failure are both set before make(), because the first reading of the keyring
        // belongs to the start of the model. The token is there all along; only loading it fails.
        fixture.githubTokens->token = AppModelFixture::token();
        fixture.githubTokens->failLoading = true;
        fixture.make();
        WindowUnderTest ui(fixture);
        QCOMPARE(ui.find<QLabel>(QStringLiteral("emptyInboxTitle"))->text(),
            QStringLiteral("Could not read the keyring"));
        QCOMPARE(visibleButtonTexts(*ui.window), QStringList{QStringLiteral("Connect Sources")});

        // Any change the window follows reads the slots again.
        fixture.githubTokens->failLoading = false;
        fixture.model->inbox().setStatusMessage(QStringLiteral("Cache cleared"));
        QTRY_COMPARE(ui.find<QLabel>(QStringLiteral("emptyInboxTitle"))->text(), QStringLiteral("Sign in"));
    }

    void openOpensThePageThenMarksRead()
    {
        AppModelFixture fixture;
        fixture.openStore()->upsertItems({item(QStringLiteral("a"), web(QStringLiteral("1")))});
        fixture.make();
        WindowUnderTest ui(fixture);
        QCOMPARE(ui.list()->items().size(), 1);
        QCOMPARE(ui.find<QLabel>(QStringLiteral("unreadBadge"))->text(), QStringLiteral("1"));
        QVERIFY(!ui.list()->buttonRect(0, RowButton::markRead).isEmpty());

        ui.click(0, RowButton::open);
        // This and the store check do not wait: the page is opened and the read mark saved within
        // the click itself. The row and the badge may follow later, hence the QTRY checks below.
        QCOMPARE(fixture.desktop.openedURLs, QList<QUrl>{*web(QStringLiteral("1"))});
        QVERIFY(storedAsRead(fixture, QStringLiteral("a")));
        // The row stays, read: no Read button any more, and the badge drops.
        QTRY_VERIFY(ui.list()->buttonRect(0, RowButton::markRead).isEmpty());
        QCOMPARE(ui.list()->items().size(), 1);
        QVERIFY(!ui.list()->buttonRect(0, RowButton::dismiss).isEmpty());
        QTRY_COMPARE(ui.find<QLabel>(QStringLiteral("unreadBadge"))->text(), QStringLiteral("0"));
    }

    void openIgnoresAnythingButAWebPage_data()
    {
        // The column type has to match both the QFETCH in the test and the values streamed into
        // the rows. That is why each row wraps its address in std::optional<QUrl> instead of
        // passing a plain QUrl.
        QTest::addColumn<std::optional<QUrl>>("url");
        QTest::newRow("no address") << std::optional<QUrl>();
        QTest::newRow("a local file") << std::optional<QUrl>(QUrl(QStringLiteral("file:///etc/passwd")));
        QTest::newRow("a script") << std::optional<QUrl>(QUrl(QStringLiteral("javascript:alert(1)")));
        QTest::newRow("another scheme") << std::optional<QUrl>(QUrl(QStringLiteral("ssh://github.com/acme")));
    }

    void openIgnoresAnythingButAWebPage()
    {
        QFETCH(std::optional<QUrl>, url);
        AppModelFixture fixture;
        fixture.openStore()->upsertItems({item(QStringLiteral("a"), url)});
        fixture.make();
        WindowUnderTest ui(fixture);

        ui.click(0, RowButton::open);
        // The checks below expect that nothing happened, so pending work gets its chance to run
        // first; otherwise a late effect would go unnoticed.
        AppModelFixture::settle();
        QVERIFY(fixture.desktop.openedURLs.isEmpty());
        QVERIFY(!storedAsRead(fixture, QStringLiteral("a")));
        QVERIFY(!ui.list()->buttonRect(0, RowButton::markRead).isEmpty());
    }

    // Acts on the middle row first and then on the top one, so a mix-up between row numbers and
    // items would show in the neighbours.
    void readAndDismissActOnTheirRowOnly()
    {
        AppModelFixture fixture;
        fixture.openStore()->upsertItems({item(QStringLiteral("a"), web(QStringLiteral("1")), 1),
            item(QStringLiteral("b"), web(QStringLiteral("2")), 2),
            item(QStringLiteral("c"), web(QStringLiteral("3")), 3)});
        fixture.make();
        WindowUnderTest ui(fixture);
        QCOMPARE(itemIDs(ui.list()->items()), (QList<QString>{"a", "b", "c"}));

        ui.click(1, RowButton::markRead);
        QTRY_VERIFY(storedAsRead(fixture, QStringLiteral("b")));
        QTRY_VERIFY(ui.list()->buttonRect(1, RowButton::markRead).isEmpty());
        QVERIFY(!ui.list()->buttonRect(0, RowButton::markRead).isEmpty());
        QVERIFY(!storedAsRead(fixture, QStringLiteral("a")));

        ui.click(0, RowButton::dismiss);
        QTRY_COMPARE(itemIDs(ui.list()->items()), (QList<QString>{"b", "c"}));
        // Of the three unread items, b was read and a was dismissed, which leaves c as the only
        // one that counts.
        QCOMPARE(ui.find<QLabel>(QStringLiteral("unreadBadge"))->text(), QStringLiteral("1"));
        QVERIFY(fixture.desktop.openedURLs.isEmpty());

        // The last two go with Mark all read and Dismiss; the empty state takes the list's place.
        QTest::mouseClick(ui.find<QAbstractButton>(QStringLiteral("markAllReadButton")), Qt::LeftButton);
        QTRY_COMPARE(ui.find<QLabel>(QStringLiteral("unreadBadge"))->text(), QStringLiteral("0"));
        QVERIFY(!ui.find(QStringLiteral("markAllReadButton"))->isEnabled());
        // Both dismissals aim at row 0: the first removes b, and c moves up into its place. The
        // wait between them matters, since a click sent before the list has changed would meet b
        // again.
        ui.click(0, RowButton::dismiss);
        QTRY_COMPARE(itemIDs(ui.list()->items()), QList<QString>{"c"});
        ui.click(0, RowButton::dismiss);
        QTRY_VERIFY(ui.find(QStringLiteral("emptyInboxView"))->isVisible());
    }

    void replacingItemsKeepsTheRowsThatStay_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("one dismissed") << QStringList{"a", "b", "c", "d"} << QStringList{"a", "c", "d"};
        QTest::newRow("new on top") << QStringList{"a", "b"} << QStringList{"x", "y", "a", "b"};
        // Worked through: a moves from row 0 to 1, c stays at 2 and e stays at 4, while the
        // indexes of b and d must become invalid. The new n, m and z take rows 0, 3 and 5.
        QTest::newRow("removed and added in several places")
            << QStringList{"a", "b", "c", "d", "e"} << QStringList{"n", "a", "c", "m", "e", "z"};
        QTest::newRow("reordered") << QStringList{"a", "b", "c"} << QStringList{"c", "a", "b"};
        // Moves, a removal and an insertion in one replacement: a goes from 0 to 3, b from 1 to 2
        // and d from 3 to 0, while c disappears and x comes in at row 1.
        QTest::newRow("reordered with changes")
            << QStringList{"a", "b", "c", "d"} << QStringList{"d", "x", "b", "a"};
    }

    // Persistent indexes stand for what a view holds on to, such as its selection. They survive
    // only if the model reports its changes as rows inserted, removed or moved; a model reset
    // would invalidate them all.
    void replacingItemsKeepsTheRowsThatStay()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        const auto itemsOf = [](const QStringList& ids, bool unread) {
            QList<NotificationItem> result;
            for (const QString& id : ids) {
                NotificationItem entry = item(id, web(id));
                entry.isUnread = unread;
                result.append(entry);
            }
            return result;
        };
        NotificationListView view{NotificationItemActions{}};
        view.resize(400, 300);
        view.setItems(itemsOf(before, true));
        // Taken between the two setItems calls, so each index is bound to a row of the old list
        // and has to be carried over to the new one.
        QList<QPersistentModelIndex> rows;
        for (int row = 0; row < before.size(); ++row) {
            rows.append(QPersistentModelIndex(view.model()->index(row, 0)));
        }
        // Set up after the first filling, so it counts only resets caused by the replacement.
        QSignalSpy resets(view.model(), &QAbstractItemModel::modelReset);

        // The kept items come back read: their rows show the new values.
        view.setItems(itemsOf(after, false));
        QCOMPARE(itemIDs(view.items()), QList<QString>(after.begin(), after.end()));
        QCOMPARE(resets.count(), 0);
        for (int index = 0; index < before.size(); ++index) {
            // indexOf gives -1 for an id that is gone, the same value the next line uses for an
            // invalid index. With a, b, c, d becoming a, c, d, the expected rows are 0, -1, 1 and
            // 2.
            const int expectedRow = static_cast<int>(after.indexOf(before.at(index)));
            QCOMPARE(rows.at(index).isValid() ? rows.at(index).row() : -1, expectedRow);
        }
        for (int row = 0; row < after.size(); ++row) {
            QVERIFY(!view.items().at(row).isUnread);
            QCOMPARE(view.model()->index(row, 0).data().toString(), view.items().at(row).title);
        }
    }

    // Replaces the items while the list is scrolled to its middle. With a model reset, or with
    // rows built afresh, the view could jump.
    void aLongInboxKeepsItsScrollPosition()
    {
        QList<NotificationItem> items;
        for (int index = 0; index < 200; ++index) {
            items.append(item(QStringLiteral("i%1").arg(index), web(QString::number(index)), index));
        }
        NotificationListView view{NotificationItemActions{}};
        view.resize(400, 300);
        view.setItems(items);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Half of the maximum puts the viewport near row 100 of 200 if the rows are alike in
        // height, so the rows changed below, 120 and 150, lie under the visible part and should
        // not move it.
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
        const int position = view.verticalScrollBar()->value();
        QVERIFY(position > 0);

        items.removeAt(150);
        // The removal at 150 comes after this index, so 120 still names the item i120.
        items[120].isUnread = false;
        view.setItems(items);
        // Lets any layout the view has put off take place before the position is compared.
        QCoreApplication::processEvents();
        QCOMPARE(view.verticalScrollBar()->value(), position);
        // Rows on screen have their buttons; rows far off screen are not laid out near the viewport.
        const int visibleRow = view.indexAt(QPoint(50, 50)).row();
        // indexAt gives row -1 where there is no item, so this rules out an empty spot as well as
        // a list that is still at its top.
        QVERIFY(visibleRow > 0);
        QVERIFY(view.viewport()->rect().intersects(view.buttonRect(visibleRow, RowButton::dismiss)));
        QVERIFY(!view.viewport()->rect().intersects(view.buttonRect(0, RowButton::dismiss)));
    }

    // Not on screen (the tray's popup closed, or the window minimised), the window builds no rows
    // and follows no change; shown, it shows the model's items as they are then.
    void aWindowNotShownDoesNoWorkForItsList()
    {
        AppModelFixture fixture;
        fixture.openStore()->upsertItems({item(QStringLiteral("a"), web(QStringLiteral("1")), 1),
            item(QStringLiteral("b"), web(QStringLiteral("2")), 2)});
        AppModel& model = fixture.make();
        QWidget popup;
        // The popup owns the window and deletes it. As a child that was never hidden itself, the
        // window appears and disappears with the popup, which is how the test switches it on and
        // off.
        auto* window = new InboxWindow(model, fixture.desktop, InboxWindowActions{}, &popup);
        auto* list = window->findChild<NotificationListView*>(QStringLiteral("notificationList"));
        auto* badge = window->findChild<QLabel*>(QStringLiteral("unreadBadge"));
        AppModelFixture::settle();
        QCOMPARE(list->model()->rowCount(), 0);
        QVERIFY(!list->agesAreTicking());

        popup.show();
        // Compared without letting the event loop turn: the rows must be filled while the popup is
        // being shown, not some time afterwards.
        QCOMPARE(itemIDs(list->items()), (QList<QString>{"a", "b"}));
        QCOMPARE(badge->text(), QStringLiteral("2"));
        QVERIFY(list->agesAreTicking());

        // Changes while the popup is closed wait for it to open again.
        popup.hide();
        QVERIFY(!list->agesAreTicking());
        // Starting from a, b this becomes n, a, b and then n, a. Both are unread, so the badge
        // reads 2 before and after, and it is the list of ids that tells the old state from the
        // new one.
        QList<NotificationItem> changed = model.inbox().items();
        changed.prepend(item(QStringLiteral("n"), web(QStringLiteral("3"))));
        changed.removeLast();
        model.inbox().setItems(changed);
        AppModelFixture::settle();
        QCOMPARE(itemIDs(list->items()), (QList<QString>{"a", "b"}));
        QCOMPARE(badge->text(), QStringLiteral("2"));
        popup.show();
        QCOMPARE(itemIDs(list->items()), (QList<QString>{"n", "a"}));
        QCOMPARE(badge->text(), QStringLiteral("2"));
        QVERIFY(list->agesAreTicking());

        // Minimised, the same; brought back, it catches up. (Checked before the event loop turns:
        // the offscreen platform reports a minimised window as exposed, and shows it again.)
        popup.setWindowState(Qt::WindowMinimized);
        QVERIFY(!list->agesAreTicking());
        // Drops the first item, so n, a becomes a. The list must go on showing both until the
        // window is restored.
        model.inbox().setItems(model.inbox().items().mid(1));
        QCOMPARE(itemIDs(list->items()), (QList<QString>{"n", "a"}));
        popup.setWindowState(Qt::WindowNoState);
        QCOMPARE(itemIDs(list->items()), QList<QString>{"a"});
        QCOMPARE(badge->text(), QStringLiteral("1"));
        QVERIFY(list->agesAreTicking());

        // Behind another pane the list waits too, and its ages stand still.
        window->selectPane(MainPane::customers);
        QVERIFY(!list->agesAreTicking());
        model.inbox().setItems(changed);
        AppModelFixture::settle();
        QCOMPARE(itemIDs(list->items()), QList<QString>{"a"});
        // The window itself is on screen here, so the badge in its header follows the change to
        // two unread items at once. Only the list, hidden behind the other pane, still holds its
        // single old row.
        QCOMPARE(badge->text(), QStringLiteral("2"));
        window->selectPane(MainPane::inbox);
        QCOMPARE(itemIDs(list->items()), (QList<QString>{"n", "a"}));
        QVERIFY(list->agesAreTicking());
    }

    void thePanePickerSwitchesThePane()
    {
        AppModelFixture fixture;
        fixture.make();
        WindowUnderTest ui(fixture);
        auto* panes = ui.find<QStackedWidget>(QStringLiteral("paneStack"));
        QWidget* picker = ui.find(QStringLiteral("panePicker"));
        QCOMPARE(panes->currentWidget()->objectName(), QStringLiteral("inboxPane"));

        // The inbox is the pane shown at the start, so it comes last: that way each click has to
        // change the pane, and a dead button cannot pass.
        const std::pair<const char*, const char*> steps[] = {{"customersPaneButton", "customersPane"},
            {"environmentsPaneButton", "environmentsPane"}, {"inboxPaneButton", "inboxPane"}};
        for (const auto& [button, pane] : steps) {
            QTest::mouseClick(picker->findChild<QAbstractButton*>(QLatin1String(button)), Qt::LeftButton);
            QCOMPARE(panes->currentWidget()->objectName(), QLatin1String(pane));
            QVERIFY(picker->findChild<QAbstractButton*>(QLatin1String(button))->isChecked());
        }
        // Each pane has its own status line: the environments one answers the refresh that the
        // switch to it started (no GitHub sign-in here).
        QTest::mouseClick(
            picker->findChild<QAbstractButton*>(QStringLiteral("environmentsPaneButton")), Qt::LeftButton);
        QTRY_COMPARE(ui.find<QLabel>(QStringLiteral("statusText"))->text(),
            QStringLiteral("Connect GitHub to load environments"));
        QTest::mouseClick(
            picker->findChild<QAbstractButton*>(QStringLiteral("customersPaneButton")), Qt::LeftButton);
        QCOMPARE(ui.find<QLabel>(QStringLiteral("statusText"))->text(), QStringLiteral("No Slack poll yet"));
        QCOMPARE(ui.find<QLabel>(QStringLiteral("footerText"))->text(),
            QStringLiteral("0 waiting \u00B7 0 spaces"));
    }

    // Saves a used-up quota, 0 of 5000 calls left, before the model is made, so the block is
    // already in force when the window first appears.
    void aBlockedQuotaShowsTheRateLimitBanner()
    {
        AppModelFixture fixture;
        RateLimitBucket exhausted;
        exhausted.resource = QStringLiteral("core");
        exhausted.limit = 5000;
        exhausted.remaining = 0;
        exhausted.updatedAt = fixture.clock.now();
        fixture.openStore()->saveRateLimit(exhausted);
        fixture.make();
        // Confirms that the model sees the block before the window is looked at, so a failure here
        // points to the model and one further down to the view.
        QVERIFY(fixture.model->inbox().rateLimitSnapshot().currentBlocker());
        WindowUnderTest ui(fixture);

        QWidget* banner = ui.find(QStringLiteral("rateLimitBanner"));
        QVERIFY(banner);
        QVERIFY(banner->isVisible());
        QCOMPARE(banner->findChild<QLabel*>(QStringLiteral("rateLimitTitle"))->text(),
            QStringLiteral("GitHub REST API is rate limited"));
        QCOMPARE(banner->findChild<QLabel*>(QStringLiteral("rateLimitDetail"))->text(),
            QStringLiteral("Polling is paused for GitHub REST API."));
        // A null result is what is expected: with no error set, the warning line does not exist at
        // all, rather than being hidden.
        QVERIFY(!ui.find(QStringLiteral("warningLine")));
    }

    // The column cut says whether the message is too long for three lines at the given window
    // width, and so whether the label must show a shortened text or the message exactly as it is.
    void theWarningLineShowsWholeLines_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<bool>("cut");
        // Four lines by its own line breaks, one more than the limit, so it is cut even in a
        // window wide enough to need no wrapping.
        const QString skipped = QStringLiteral(
            "Slack skipped 3 API calls in 3 channels:\n"
            "#customer-escalations, thread \u201CDeploy to production is stuck\u2026\u201D: Could not "
            "connect to the server at 127.0.0.1 (connection refused)\n"
            "#support: Could not connect to the server at 127.0.0.1 (connection refused)\n"
            "#general: Could not connect to the server at 127.0.0.1 (connection refused)");
        QTest::newRow("one short line") << QStringLiteral("Sign in to Slack first.") << 640 << false;
        QTest::newRow("three calls skipped, wide") << skipped << 640 << true;
        QTest::newRow("three calls skipped, narrow") << skipped << 360 << true;
        QTest::newRow("one long paragraph")
            << QStringLiteral("GitHub API returned HTTP 500: ").repeated(12) << 480 << true;
        // 400 letters without a space give no place to break between words, so the line has to be
        // broken inside the word to stay within the width.
        QTest::newRow("a word longer than the line")
            << QStringLiteral("x").repeated(400) + QStringLiteral(" end") << 400 << true;
        QTest::newRow("two lines that fit")
            << QStringLiteral("Slack skipped 1 API call in 1 channel:\n#support: not_in_channel") << 640
            << false;
    }

    // However long the error, the line shows at most three whole lines of it: every line it shows
    // has the room it needs, and a text cut short ends in an ellipsis (the whole of it is in the
    // diagnostics).
    void theWarningLineShowsWholeLines()
    {
        QFETCH(QString, message);
        QFETCH(int, windowWidth);
        QFETCH(bool, cut);
        AppModelFixture fixture;
        fixture.make();
        // Set before the window is built, so the warning is there from the first layout, and the
        // resize below then makes it fit a new width.
        fixture.model->inbox().setLastError(message);
        WindowUnderTest ui(fixture);
        ui.window->resize(windowWidth, InboxWindow::defaultHeight);
        QTest::qWait(0);
        QCoreApplication::processEvents();

        QWidget* line = ui.find(QStringLiteral("warningLine"));
        QVERIFY(line && line->isVisible());
        auto* text = line->findChild<QLabel*>(QStringLiteral("warningText"));
        QVERIFY(text);
        // Waits until the layout has given the label a width inside the resized window; measuring
        // earlier could compare the text with an outdated size.
        QTRY_VERIFY(text->width() < windowWidth);
        QCoreApplication::processEvents();

        const QFontMetrics metrics(text->font());
        // A label that wraps needs a height that depends on its width, and its plain size hint may
        // be wrong for the width it really has. A label that does not wrap is measured by its size
        // hint.
        const int needed
            = text->hasHeightForWidth() ? text->heightForWidth(text->width()) : text->sizeHint().height();
        QVERIFY2(needed <= text->height(),
            qPrintable(QStringLiteral("needs %1 px, has %2").arg(needed).arg(text->height())));
        // The label's text carries its own line breaks, one for each line shown. The width check
        // in the loop makes sure that none of these lines would need wrapping again, so the count
        // is the true number of lines.
        const QStringList shown = text->text().split(QLatin1Char('\n'));
        QVERIFY2(shown.size() <= 3, qPrintable(text->text()));
        // The label must have room for each line in full: three lines in a font 16 px high need at
        // least 48 px.
        QVERIFY(text->height() >= shown.size() * metrics.height());
        for (const QString& shownLine : shown) {
            QVERIFY2(
                metrics.horizontalAdvance(shownLine) <= text->contentsRect().width(), qPrintable(shownLine));
        }
        const QChar ellipsis(0x2026);
        if (cut) {
            QVERIFY2(text->text().endsWith(ellipsis), qPrintable(text->text()));
            // The ellipsis alone would not prove a cut, since it could simply be added to the full
            // message; the text must also be shorter.
            QVERIFY(text->text().size() < message.size());
        } else {
            QCOMPARE(text->text(), message);
        }
        // The whole message stays with the line, for reading aloud and for the diagnostics.
        QCOMPARE(text->property("fullText").toString(), message);
        QCOMPARE(text->accessibleName(), message);
    }

    // Starts from the diagnostics tab, so the click itself has to choose sources. The recorded
    // order shows the tab chosen first, then the settings opened, then the popup closed.
    void settingsOpensTheSourcesTabThenCloses()
    {
        AppModelFixture fixture;
        fixture.make();
        fixture.model->settingsModel().setSelectedPreferencesTab(PreferencesTab::diagnostics);
        WindowUnderTest ui(fixture);

        auto* settings = ui.find<QAbstractButton>(QStringLiteral("settingsButton"));
        QCOMPARE(settings->toolTip(), QStringLiteral("Settings"));
        QTest::mouseClick(settings, Qt::LeftButton);
        QCOMPARE(fixture.model->settingsModel().selectedPreferencesTab(), PreferencesTab::sources);
        QCOMPARE(ui.calls, (QStringList{"openPreferencesWindow:sources", "dismiss"}));

        QTest::mouseClick(ui.find<QAbstractButton>(QStringLiteral("quitButton")), Qt::LeftButton);
        QCOMPARE(ui.calls.last(), QStringLiteral("quit"));
    }
};

// Widgets need a QApplication, which this macro creates before it runs the tests. The moc output
// is included after it because the test class, with its Q_OBJECT, is defined in this source file
// and not in a header.
QTEST_MAIN(InboxWindowTests)
#include "tst_inbox_window.moc"
