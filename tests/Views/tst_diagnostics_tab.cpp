/*
 * Checks the text helpers behind the diagnostics tab with tables and direct calls, and the tab
 * itself as a widget on top of an AppModel. The widget tests follow one path: tokens, settings or
 * database rows go into an AppModelFixture, make() then builds the model from them, and the tab is
 * built from that model. Clicks go to buttons found by object name, settle() lets pending work
 * run, and results are read from the labels, the model and, where storage matters, a newly opened
 * store. The order matters, because what the fixture holds has to be in place before make(). Each
 * test that needs a model has its own fixture, so no state passes from one test to the next.
 */
#include "Cache/SQLiteDatabase.h"
#include "Model/SoftwareUpdateController.h"
#include "Model/SourceDiagnostics.h"
#include "Views/APICallViews.h"
#include "Views/DiagnosticsRules.h"
#include "Views/DiagnosticsTab.h"
#include "Views/PreferencesWindow.h"
#include "Views/RateLimitViews.h"
#include "Views/ViewStyle.h"

#include "Support/AppModelFixture.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

// Lets an optional account be the type of a test table column, so that "no account" can be a row
// like the others. The macro specialises a Qt template and therefore has to stand at global scope.
Q_DECLARE_METATYPE(std::optional<SlackAccount>)

namespace {

// An absent label gives "<missing>" instead of a null dereference, so a renamed object shows up as
// a readable mismatch in the comparison.
QString labelText(const QWidget& root, const QString& objectName)
{
    const auto* label = root.findChild<QLabel*>(objectName);
    return label ? label->text() : QStringLiteral("<missing>");
}

// QWidget::isVisible() is true only when the ancestors are shown too, so a test has to call show()
// on the tab before it expects true here. An absent label counts as not shown; a negated check
// alone therefore does not prove that the label exists.
bool labelShown(const QWidget& root, const QString& objectName)
{
    const auto* label = root.findChild<QLabel*>(objectName);
    return label && label->isVisible();
}

// Returns null when no button has that name. The callers use the result directly, so an object
// name changed in the tab has to be changed in these tests as well.
QPushButton* button(const QWidget& root, const QString& objectName)
{
    return root.findChild<QPushButton*>(objectName);
}

// A section's buttons in the order of its grid.
QStringList buttonTitles(const QWidget& tab, const QString& sectionName)
{
    QStringList titles;
    auto* section = tab.findChild<QWidget*>(sectionName);
    // The section and its grid have to exist, since neither pointer is checked. The grid's name is
    // searched below the section, because several sections can use the same name for their grids.
    auto* grid = section->findChild<QWidget*>(QStringLiteral("diagnosticsButtonGrid"))->layout();
    for (int i = 0; i < grid->count(); ++i) {
        // An item that holds a spacer or a nested layout has no widget. The cast then gives null
        // and the item is skipped, so just the titles remain.
        if (auto* entry = qobject_cast<QPushButton*>(grid->itemAt(i)->widget())) {
            titles.append(entry->text());
        }
    }
    return titles;
}

QStringList appButtonTitles(const QWidget& tab)
{
    return buttonTitles(tab, QStringLiteral("appSection"));
}

// Builds the same value on each call, with a fixed time. seedStore() saves one copy and the
// clear-cache test compares what it loads with another, so a time taken from a running clock would
// break that comparison.
GoogleChatSlackBridgeMapping bridgeMapping()
{
    return GoogleChatSlackBridgeMapping(QStringLiteral("spaces/A"), QStringLiteral("C1"),
        GoogleChatSlackChannelName(QStringLiteral("spaces/A"), QStringLiteral("Ops")), QStringLiteral("T1"),
        true, std::nullopt, Timestamp::fromUnixSeconds(1'800'000'000));
}

// An inbox item, a poll cursor, a quota, logged calls and one mirrored space and message, all in
// the model's database before the model opens it.
void seedStore(AppModelFixture& fixture)
{
    // The times below are offsets from the fixture's clock, not from the real one. The ages of the
    // seeded calls therefore stay the same however long the test takes.
    const Timestamp now = fixture.clock.now();
    auto store = fixture.openStore();
    store->upsertItems({NotificationItem::make(QStringLiteral("mention:a"), NotificationSource::github,
        NotificationKind::mention, {}, {}, QStringLiteral("o/r"), QStringLiteral("Mentioned"),
        QStringLiteral("d"), {}, QStringLiteral("o/r#1"), {}, now)});
    // The cursor gets two different times, now and five seconds earlier for mentions, so the later
    // comparison covers the overall time as well as the one kept for a kind.
    store->saveCursor(PollCursor{now, {{NotificationKind::mention, now - 5}}});
    RateLimitBucket core;
    core.resource = QStringLiteral("core");
    core.limit = 5000;
    core.remaining = 4987;
    // The fraction is deliberate data: the card is expected to say "Retry after 12 seconds", so
    // 12.9 has to be cut down and not rounded up to 13.
    core.retryAfter = 12.9;
    core.updatedAt = now;
    store->saveRateLimit(core);
    // Ten seconds old, so this call counts as recent and appears in the list as well as in each
    // GitHub counter.
    store->recordAPICall(NotificationSource::github, QStringLiteral("GET notifications"),
        QUrl(QStringLiteral("https://api.github.com/notifications")), 200, now - 10);
    // A day old: the store keeps it only in its totals, not among the recent calls.
    store->recordAPICall(NotificationSource::slack, QStringLiteral("conversations.history"),
        QUrl(QStringLiteral("https://slack.com/api/conversations.history")), 429, now - 90'000);
    // The mapping and the message saved after it share the space "spaces/A" and the team "T1". The
    // clear-cache test looks both up again by those values.
    store->saveBridgeMapping(bridgeMapping());
    store->saveBridgeMessageMapping(
        {QStringLiteral("spaces/A/messages/m1"), QStringLiteral("spaces/A"),
            QStringLiteral("spaces/A/threads/1"), QStringLiteral("1.1"), QStringLiteral("hash"), now},
        QStringLiteral("T1"));
}

// Records what the update controller asks of its updater; it can always check.
class IdleUpdater final : public SoftwareUpdater {
public:
    bool canCheckForUpdates() const override { return true; }
    std::optional<QString> clearFeedURLFromUserDefaults() override { return std::nullopt; }
    void checkForUpdatesInBackground() override { }
    void resetUpdateCycle() override { }
    void checkForUpdates() override { }
};

// Reports an accessory application without windows and ignores requests to change that, so a
// controller can be built here without touching the activation of the test process.
class IdleActivation final : public ApplicationActivation {
public:
    Policy activationPolicy() const override { return Policy::accessory; }
    void setActivationPolicy(Policy) override { }
    void activateIgnoringOtherApps() override { }
    QList<Window> windows() const override { return {}; }
};

} // namespace

// Qt Test runs the private slots in the order of their declaration, and a slot whose name ends in
// "_data" fills the table for the slot it is named after. In the widget tests the fixture is
// declared before the tab, so the tab is destroyed first, while its model still exists.
class DiagnosticsTabTests : public QObject {
    Q_OBJECT

private slots:
    void appVersion_data();
    void appVersion();
    void gitHubAppRows_data();
    void gitHubAppRows();
    void unreadableRepositoriesAreListed();
    void slackWorkspace_data();
    void slackWorkspace();
    void accountAndCounts();

    void emptyTabShowsNoDataAndZeroCounters();
    void seededTabShowsQuotaAndCalls();
    void clearCacheKeepsMappingsAndCursor();
    void failingClearCacheChangesNothing();
    void resetAsksFirstAndCancelChangesNothing();
    void resetGitHubSignInLeavesTheOtherSources();
    void refreshNowPollsEverySourceInTurn();
    void modelChangesUpdateInPlace();
    void spaceRefreshNeedsAGoogleSignIn();
    void updateButtonComesFirstWithAController();
    void notificationsSectionNamesWhatLinuxHas();
    void contentKeepsClearOfTheScrollBar();
};

// The build goes into parentheses only when there is a version in front of it: "1.4" and "27" give
// "1.4 (27)", while "27" alone stays "27". "Unknown" is left for the case where both are empty.
void DiagnosticsTabTests::appVersion_data()
{
    QTest::addColumn<QString>("shortVersion");
    QTest::addColumn<QString>("build");
    QTest::addColumn<QString>("expected");
    QTest::newRow("both") << "1.4"
                          << "27"
                          << "1.4 (27)";
    QTest::newRow("version only") << "1.4"
                                  << ""
                                  << "1.4";
    QTest::newRow("build only") << ""
                                << "27"
                                << "27";
    QTest::newRow("neither") << ""
                             << ""
                             << "Unknown";
}

void DiagnosticsTabTests::appVersion()
{
    QFETCH(QString, shortVersion);
    QFETCH(QString, build);
    QFETCH(QString, expected);
    QCOMPARE(diagnosticsAppVersionText(shortVersion, build), expected);
}

// The client ID and the slug are treated differently. Three spaces as a client ID are shown
// unchanged and only an empty one reads "Not configured", whereas a slug is trimmed first, so "
// \n" counts as not configured and leaves no install address.
void DiagnosticsTabTests::gitHubAppRows_data()
{
    QTest::addColumn<QString>("clientID");
    QTest::addColumn<QString>("slug");
    QTest::addColumn<QString>("clientIDText");
    QTest::addColumn<QString>("slugText");
    QTest::addColumn<QString>("installText");
    QTest::newRow("blank") << ""
                           << "  \n"
                           << "Not configured"
                           << "Not configured"
                           << "Not available";
    QTest::newRow("blank client ID kept as stored")
        << "   "
        << "tarnwhistle"
        << "   "
        << "tarnwhistle"
        << "https://github.com/apps/tarnwhistle/installations/new";
    // The cleaned slug has to be used in both places: "  My-App \n" becomes "my-app" in its own
    // row and in the path of the install address.
    QTest::newRow("slug trimmed and lower-cased") << "Iv1.abc"
                                                  << "  My-App \n"
                                                  << "Iv1.abc"
                                                  << "my-app"
                                                  << "https://github.com/apps/my-app/installations/new";
}

void DiagnosticsTabTests::gitHubAppRows()
{
    QFETCH(QString, clientID);
    QFETCH(QString, slug);
    AuthSettings auth;
    auth.clientID = clientID;
    auth.appSlug = slug;
    // QTEST compares the value with the column named by its second argument in the current row, so
    // the three expected texts need no QFETCH.
    QTEST(diagnosticsClientIDText(auth), "clientIDText");
    QTEST(diagnosticsAppSlugText(auth), "slugText");
    QTEST(diagnosticsInstallURLText(auth), "installText");
}

// First checks the text for none, one and many repositories, then that the tab hides its label
// when there is nothing to report.
void DiagnosticsTabTests::unreadableRepositoriesAreListed()
{
    QCOMPARE(unreadableRepositoriesDetails({}), std::nullopt);
    QCOMPARE(
        unreadableRepositoriesDetails({{QStringLiteral("tarnwhistle/releases"), QStringLiteral("gone")}}),
        std::optional<QString>(
            QStringLiteral("Repositories GitHub would not let the polls read:\ntarnwhistle/releases: gone")));
    // Fourteen repositories are two more than the text lists by name. The limit of twelve shows in
    // the expected lines below.
    QList<std::pair<QString, QString>> many;
    for (int index = 1; index <= 14; ++index) {
        many.append({QStringLiteral("o/r%1").arg(index), QStringLiteral("gone")});
    }
    const QStringList lines
        = unreadableRepositoriesDetails(many).value_or(QString()).split(QLatin1Char('\n'));
    // One heading, twelve repositories and the closing "and 2 more" make 14 lines. Because the
    // heading has index 0, index 12 holds the twelfth repository, the last one named.
    QCOMPARE(lines.size(), 14);
    QCOMPARE(lines.at(12), QStringLiteral("o/r12: gone"));
    QCOMPARE(lines.last(), QStringLiteral("and 2 more"));

    // With every repository read, or nobody signed in, the tab says nothing about it.
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    DiagnosticsTab tab(diagnosticsParts(model), diagnosticsMaintenance(model), nullptr);
    tab.resize(700, 900);
    tab.show();
    // The label has to be found first, since labelShown() also answers false for a label that does
    // not exist.
    QVERIFY(tab.findChild<QLabel*>(QStringLiteral("unreadableRepositoriesLabel")));
    QVERIFY(!labelShown(tab, QStringLiteral("unreadableRepositoriesLabel")));
}

void DiagnosticsTabTests::slackWorkspace_data()
{
    QTest::addColumn<std::optional<SlackAccount>>("account");
    QTest::addColumn<QString>("expected");
    QTest::newRow("signed out") << std::optional<SlackAccount>() << "Not connected";
    QTest::newRow("team name") << std::optional(SlackAccount{"T1", QStringLiteral("Acme"), "U1",
        std::nullopt}) << "Acme";
    // Without a team name the team ID stands in. The account also carries "ada", which must not be
    // picked up as the workspace.
    QTest::newRow("team ID without a name")
        << std::optional(SlackAccount{"T1", std::nullopt, "U1", QStringLiteral("ada")}) << "T1";
}

void DiagnosticsTabTests::slackWorkspace()
{
    QFETCH(std::optional<SlackAccount>, account);
    QFETCH(QString, expected);
    QCOMPARE(diagnosticsSlackWorkspaceText(account), expected);
}

// Covers the one-line texts that need no table: an absent account, an address with spaces around
// it, counts, an empty application ID and the two titles of the spaces button.
void DiagnosticsTabTests::accountAndCounts()
{
    QCOMPARE(diagnosticsGoogleChatAccountText(std::nullopt), QStringLiteral("Not connected"));
    GoogleChatAccount account;
    // The spaces on both sides have to be gone from the displayed text.
    account.email = QStringLiteral(" ada@example.com ");
    QCOMPARE(diagnosticsGoogleChatAccountText(account), QStringLiteral("ada@example.com"));
    QCOMPARE(diagnosticsMonitoredText(0), QStringLiteral("0 monitored"));
    QCOMPARE(diagnosticsMonitoredText(12), QStringLiteral("12 monitored"));
    QCOMPARE(diagnosticsApplicationIDText({}), QStringLiteral("Unknown"));
    QCOMPARE(diagnosticsApplicationIDText(QStringLiteral("com.tarnwhistle.app")),
        QStringLiteral("com.tarnwhistle.app"));
    QCOMPARE(diagnosticsRefreshSpacesTitle(true), QStringLiteral("Loading Spaces"));
    QCOMPARE(diagnosticsRefreshSpacesTitle(false), QStringLiteral("Refresh Spaces"));
}

// The fixture gets no tokens, settings or rows, so the tab has to show its placeholder texts and
// zeros instead of leaving its sections blank.
void DiagnosticsTabTests::emptyTabShowsNoDataAndZeroCounters()
{
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    DiagnosticsTab tab(diagnosticsParts(model), diagnosticsMaintenance(model), nullptr);
    tab.resize(700, 900);
    // The visibility checks below depend on this call; in a tab that was never shown, labelShown()
    // would be false for each label.
    tab.show();

    QCOMPARE(labelText(tab, QStringLiteral("rateLimitEmptyText")), QStringLiteral("No rate-limit data yet."));
    QVERIFY(labelShown(tab, QStringLiteral("rateLimitEmptyText")));
    QVERIFY(labelShown(tab, QStringLiteral("rateLimitFootnote")));
    QVERIFY(labelShown(tab, QStringLiteral("environmentFailuresEmptyText")));
    QVERIFY(labelShown(tab, QStringLiteral("recentAPICallsEmptyText")));
    auto* counters = tab.findChild<APICallCountersView*>();
    QCOMPARE(counters->rowCount(), 4);
    // The first row sums up the sources and the others stand for one source each. All four have to
    // be present even when no call was ever logged.
    const QStringList names{"All", "GitHub", "Slack", "Google Chat"};
    for (int row = 0; row < 4; ++row) {
        QCOMPARE(counters->rowTexts(row), (QStringList{names[row], "0", "0", "0"}));
    }
    QCOMPARE(labelText(tab, QStringLiteral("slackWorkspaceValue")), QStringLiteral("Not connected"));
    QCOMPARE(labelText(tab, QStringLiteral("slackChannelsValue")), QStringLiteral("0 monitored"));
    QCOMPARE(labelText(tab, QStringLiteral("slackLastPollValue")), QStringLiteral("No Slack poll yet"));
    QCOMPARE(labelText(tab, QStringLiteral("googleChatAccountValue")), QStringLiteral("Not connected"));
    QCOMPARE(labelText(tab, QStringLiteral("googleChatSpacesValue")), QStringLiteral("0 monitored"));
    // Compared with the model's own message and not with fixed words, because what matters here is
    // that the tab passes the message on.
    QCOMPARE(labelText(tab, QStringLiteral("statusMessageLabel")), model.inbox().statusMessage());
    QVERIFY(!labelShown(tab, QStringLiteral("lastErrorLabel")));
    QVERIFY(!labelShown(tab, QStringLiteral("slackChannelDetailsText")));
    QCOMPARE(appButtonTitles(tab), (QStringList{"Refresh Now", "Clear Cache", "Reset to Defaults"}));
    // A QLabel left at its default format guesses whether its text is rich text. Repository names,
    // channel names and error messages could then be drawn as markup, so a label that has text
    // must be set to plain text. On failure the label's object name is printed.
    for (QLabel* label : tab.findChildren<QLabel*>()) {
        QVERIFY2(
            label->textFormat() == Qt::PlainText || label->text().isEmpty(), qPrintable(label->objectName()));
    }
}

// Reads the seeded rows back through the views, so it covers the way from the database through the
// model to the tab.
void DiagnosticsTabTests::seededTabShowsQuotaAndCalls()
{
    AppModelFixture fixture;
    seedStore(fixture);
    AppModel& model = fixture.make();
    DiagnosticsTab tab(diagnosticsParts(model), diagnosticsMaintenance(model), nullptr);
    tab.show();

    QVERIFY(!labelShown(tab, QStringLiteral("rateLimitEmptyText")));
    const RateLimitListModel& cards = tab.findChild<RateLimitGroup*>()->cards();
    QCOMPARE(cards.rowCount(), 1);
    QCOMPARE(cards.index(0, 0).data(RateLimitListModel::remainingTextRole).toString(),
        QStringLiteral("4987/5000"));
    // The seeded wait was 12.9 seconds; the fraction is dropped.
    QCOMPARE(cards.index(0, 0).data(RateLimitListModel::detailRole).toString(),
        QStringLiteral("Retry after 12 seconds"));
    // Two calls were seeded, but one is 90,000 seconds old, which is 25 hours, and no longer
    // belongs to the recent ones.
    QCOMPARE(tab.findChild<RecentAPICallsView*>()->calls().rowCount(), 1);
    const APICallCountersView* counters = tab.findChild<APICallCountersView*>();
    // The first number counts both calls, the other two only the recent one. The GitHub row has 1
    // in each place, so it is the 25-hour-old Slack call that is absent from the last two.
    QCOMPARE(counters->rowTexts(0), (QStringList{"All", "2", "1", "1"}));
    QCOMPARE(counters->rowTexts(1), (QStringList{"GitHub", "1", "1", "1"}));
}

// Clearing must remove items, quotas and logged calls, yet keep the poll cursor and both bridge
// mappings. The test checks the database first, then the model and the tab.
void DiagnosticsTabTests::clearCacheKeepsMappingsAndCursor()
{
    AppModelFixture fixture;
    seedStore(fixture);
    // Read before the model opens the database, so this is the cursor as it was seeded.
    const PollCursor cursor = fixture.openStore()->loadCursor();
    AppModel& model = fixture.make();
    // Makes sure that the model did load the seeded item; otherwise the empty inbox at the end
    // would prove nothing.
    QCOMPARE(model.inbox().items().size(), 1);
    DiagnosticsTab tab(diagnosticsParts(model), diagnosticsMaintenance(model), nullptr);
    tab.show();

    QTest::mouseClick(button(tab, QStringLiteral("clearCacheButton")), Qt::LeftButton);
    AppModelFixture::settle();

    // A newly opened store reads what was really written, independent of what the model still
    // holds in memory.
    auto store = fixture.openStore();
    QVERIFY(store->loadItems(true).isEmpty());
    QVERIFY(store->loadRateLimitSnapshot().buckets.isEmpty());
    QVERIFY(store->loadRecentAPICalls(12).isEmpty());
    // Compared as a whole, so a cursor that lost only its time for mentions would fail as well.
    QCOMPARE(store->loadCursor(), cursor);
    QCOMPARE(store->bridgeMapping(QStringLiteral("spaces/A"), QStringLiteral("T1")),
        std::optional(bridgeMapping()));
    QVERIFY(store->bridgeMessageMapping(QStringLiteral("spaces/A/messages/m1"), QStringLiteral("T1"))
                .has_value());

    // Clearing the database is not enough: the lists held in memory have to be emptied too, and
    // the tab has to return to its placeholder texts.
    QVERIFY(model.inbox().items().isEmpty());
    QCOMPARE(labelText(tab, QStringLiteral("statusMessageLabel")), QStringLiteral("Cache cleared"));
    QVERIFY(labelShown(tab, QStringLiteral("rateLimitEmptyText")));
    QVERIFY(labelShown(tab, QStringLiteral("recentAPICallsEmptyText")));
    QVERIFY(!labelShown(tab, QStringLiteral("lastErrorLabel")));
}

// Makes the database refuse part of the clearing and expects that nothing is lost, neither in the
// store nor in memory, and that the tab reports the error.
void DiagnosticsTabTests::failingClearCacheChangesNothing()
{
    AppModelFixture fixture;
    seedStore(fixture);
    {
        // The database refuses to empty the call totals, inside the first of the two steps.
        SQLiteDatabase database = SQLiteDatabase::openFile(fixture.databasePath);
        // The trigger is saved in the database file, so it also applies to the connection that the
        // model opens later. SQLite runs it for each row to be deleted, which means that it needs
        // rows in the table to have an effect; the seeded calls provide them. RAISE(ABORT) makes
        // the DELETE fail with the message "kept".
        database.execute(QStringLiteral("CREATE TRIGGER keep_totals BEFORE DELETE ON api_call_totals "
                                        "BEGIN SELECT RAISE(ABORT, 'kept'); END"));
    }
    AppModel& model = fixture.make();
    // Kept for comparison, since a failed attempt must not announce "Cache cleared" or anything
    // else in the status line.
    const QString statusBefore = model.inbox().statusMessage();
    DiagnosticsTab tab(diagnosticsParts(model), diagnosticsMaintenance(model), nullptr);
    tab.show();

    QTest::mouseClick(button(tab, QStringLiteral("clearCacheButton")), Qt::LeftButton);
    AppModelFixture::settle();

    // The inbox in memory is checked as well as the store. If the model dropped its items before
    // the database had agreed, the two would disagree from here on.
    QCOMPARE(model.inbox().items().size(), 1);
    auto store = fixture.openStore();
    QCOMPARE(store->loadItems(true).size(), 1);
    QCOMPARE(store->loadRateLimitSnapshot().buckets.size(), 1);
    QCOMPARE(labelText(tab, QStringLiteral("statusMessageLabel")), statusBefore);
    QVERIFY(labelShown(tab, QStringLiteral("lastErrorLabel")));
    // The trigger's own message has to reach the label, so the user sees the cause and not merely
    // that something failed.
    QVERIFY2(labelText(tab, QStringLiteral("lastErrorLabel")).contains(QStringLiteral("kept")),
        qPrintable(labelText(tab, QStringLiteral("lastErrorLabel"))));
    // The expected colour is worked out from the label's own palette, so the check does not depend
    // on the colours of the desktop it runs on.
    const QPalette& lastError = tab.findChild<QLabel*>(QStringLiteral("lastErrorLabel"))->palette();
    QCOMPARE(lastError.color(QPalette::WindowText), ViewStyle::foreground(ViewStyle::orange(), lastError));
    QCOMPARE(tab.findChild<RateLimitGroup*>()->buckets().size(), 1);
}

// Goes through the question twice in the same tab, first cancelling and then confirming. The
// second round also shows that cancelling leaves the button usable.
void DiagnosticsTabTests::resetAsksFirstAndCancelChangesNothing()
{
    AppModelFixture fixture;
    fixture.githubTokens->token = AppModelFixture::token();
    AppModel& model = fixture.make();
    // Moves one setting away from its default. Without that, a reset that forgot the settings
    // would still pass.
    model.settingsModel().updateGlobalBranchGlobs(QStringLiteral("trunk"));
    const UserSettings settings = model.settingsModel().settings();
    const QString status = model.inbox().statusMessage();
    DiagnosticsTab tab(diagnosticsParts(model), diagnosticsMaintenance(model), nullptr);
    tab.show();

    // The click has to return while the question is still open. A dialog that blocked in its own
    // event loop would hold the test here, before it could press a button.
    QTest::mouseClick(button(tab, QStringLiteral("resetToDefaultsButton")), Qt::LeftButton);
    QVERIFY(tab.showsResetConfirmation());
    auto* alert = tab.findChild<QMessageBox*>(QStringLiteral("resetConfirmation"));
    QVERIFY(alert && alert->isVisible());
    QCOMPARE(alert->windowTitle(), QStringLiteral("Reset Tarnwhistle?"));
    // The question is in the dialog itself: many window managers show a dialog without its title.
    QCOMPARE(alert->text(), QStringLiteral("Reset Tarnwhistle?"));
    QCOMPARE(alert->informativeText(),
        QStringLiteral("This signs out of GitHub, Slack, and Google Chat, clears cached "
                       "notifications and diagnostics, and restores local preferences."));
    QTest::mouseClick(button(*alert, QStringLiteral("resetConfirmationCancel")), Qt::LeftButton);
    AppModelFixture::settle();
    QVERIFY(!tab.showsResetConfirmation());
    // Cancelling is checked on three sides: the settings, the status message and the stored token
    // have to be as they were.
    QCOMPARE(model.settingsModel().settings(), settings);
    QCOMPARE(model.inbox().statusMessage(), status);
    QVERIFY(fixture.githubTokens->token);

    QTest::mouseClick(button(tab, QStringLiteral("resetToDefaultsButton")), Qt::LeftButton);
    // Looked up again, because the dialog of the first round has been closed and the old pointer
    // must not be relied on.
    alert = tab.findChild<QMessageBox*>(QStringLiteral("resetConfirmation"));
    QTest::mouseClick(button(*alert, QStringLiteral("resetConfirmationReset")), Qt::LeftButton);
    AppModelFixture::settle();
    QVERIFY(!tab.showsResetConfirmation());
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Reset to defaults"));
    // The reset has to reach beyond the preferences: the saved sign-in goes too, and the branch
    // patterns return from "trunk" to the defaults.
    QVERIFY(!fixture.githubTokens->token);
    QCOMPARE(model.settingsModel().settings().filters.branchGlobs, FilterSettings::defaultBranchGlobs());
}

void DiagnosticsTabTests::resetGitHubSignInLeavesTheOtherSources()
{
    AppModelFixture fixture;
    fixture.githubTokens->token = AppModelFixture::token();
    fixture.slackTokens->token = AppModelFixture::token(QStringLiteral("xoxp-test"));
    AppModel& model = fixture.make();
    // This tab is never shown. That is enough here, since the test reads texts and tokens and no
    // visibility.
    DiagnosticsTab tab(diagnosticsParts(model), diagnosticsMaintenance(model), nullptr);

    // No question first: only the GitHub sign-in goes.
    QTest::mouseClick(button(tab, QStringLiteral("resetGitHubSignInButton")), Qt::LeftButton);
    AppModelFixture::settle();
    QVERIFY(!fixture.githubTokens->token);
    // The Slack token was set beside the GitHub one just for this check; resetting one source must
    // not sign out of another.
    QVERIFY(fixture.slackTokens->token);
    QCOMPARE(labelText(tab, QStringLiteral("statusMessageLabel")), QStringLiteral("Reset GitHub Sign-In"));
}

void DiagnosticsTabTests::refreshNowPollsEverySourceInTurn()
{
    // Signed in everywhere with something to poll, every service at a closed port: each poll
    // starts, fails and ends.
    AppModelFixture fixture;
    fixture.githubTokens->token = AppModelFixture::token();
    fixture.slackTokens->token = AppModelFixture::token(QStringLiteral("xoxp-test"));
    fixture.googleChatTokens->token = AppModelFixture::token(QStringLiteral("ya29.test"));
    // A token alone gives Slack and Google Chat nothing to poll, so one monitored channel and one
    // monitored space are added.
    UserSettings settings;
    SlackChannelSelection channel;
    channel.channel.id = QStringLiteral("C1");
    channel.channel.name = QStringLiteral("general");
    channel.isMonitored = true;
    settings.slack.channels = {channel};
    GoogleChatSpaceSelection space;
    space.space.name = QStringLiteral("spaces/room");
    space.space.displayName = QStringLiteral("Room");
    space.space.spaceType = QStringLiteral("SPACE");
    space.isMonitored = true;
    settings.googleChat.spaces = {space};
    // Saved before make(), so that the model starts with these selections.
    fixture.saveSettings(settings);
    AppModel& model = fixture.make();
    DiagnosticsTab tab(diagnosticsParts(model), diagnosticsMaintenance(model), nullptr);

    QStringList polls;
    const auto note = [&polls](const QString& source, bool running) {
        polls.append(source + (running ? QStringLiteral(" started") : QStringLiteral(" ended")));
    };
    // The signal tells only that the state has changed, so each handler asks the source for its
    // present state to tell a start from an end.
    QObject::connect(&model.github(), &GitHubSource::isRefreshingChanged, &tab,
        [&] { note(QStringLiteral("GitHub"), model.github().isRefreshing()); });
    QObject::connect(&model.slack(), &SlackSource::isRefreshingChanged, &tab,
        [&] { note(QStringLiteral("Slack"), model.slack().isRefreshing()); });
    QObject::connect(&model.googleChat(), &GoogleChatSource::isRefreshingChanged, &tab,
        [&] { note(QStringLiteral("Google Chat"), model.googleChat().isRefreshing()); });

    // One after the other, never two at once. A failed request is retried after a wait on the
    // test's clock, which moves on until the last poll has ended.
    QTest::mouseClick(button(tab, QStringLiteral("refreshNowButton")), Qt::LeftButton);
    // Six notes are expected, a start and an end for each of three sources. Each turn moves the
    // test's clock by 60 seconds but waits only 10 milliseconds of real time, so retry waits pass
    // quickly. The limit of 500 turns, about five seconds, ends the loop if a poll never finishes;
    // the comparison then shows how far it came.
    for (int turn = 0; turn < 500 && polls.size() < 6; ++turn) {
        fixture.clock.advance(60);
        QTest::qWait(10);
    }
    // The exact order is the proof that no two polls overlap: if Slack began early, "Slack
    // started" would stand before "GitHub ended".
    QCOMPARE(polls,
        (QStringList{"GitHub started", "GitHub ended", "Slack started", "Slack ended", "Google Chat started",
            "Google Chat ended"}));
}

void DiagnosticsTabTests::modelChangesUpdateInPlace()
{
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    DiagnosticsTab tab(diagnosticsParts(model), diagnosticsMaintenance(model), nullptr);
    tab.show();
    QLabel* channels = tab.findChild<QLabel*>(QStringLiteral("slackChannelsValue"));

    // Only the first of the two channels is monitored, so the expected count is 1; a label that
    // counted known channels would say 2.
    model.settingsModel().setSlackChannel(
        SlackChannel{QStringLiteral("C1"), QStringLiteral("support"), false, true}, true);
    model.settingsModel().setSlackChannel(
        SlackChannel{QStringLiteral("C2"), QStringLiteral("ops"), false, false}, false);
    // Coalesced: nothing changes before the loop turns, then everything at once.
    QCOMPARE(channels->text(), QStringLiteral("0 monitored"));
    AppModelFixture::settle();
    // The same pointer has to come back. If the tab rebuilt its rows on a change, the label would
    // be a new object.
    QCOMPARE(tab.findChild<QLabel*>(QStringLiteral("slackChannelsValue")), channels);
    QCOMPARE(channels->text(), QStringLiteral("1 monitored"));
}

// Uses two separate fixtures, one without and one with a Google Chat token, to show that the token
// alone decides whether the button is enabled.
void DiagnosticsTabTests::spaceRefreshNeedsAGoogleSignIn()
{
    AppModelFixture signedOut;
    AppModel& signedOutModel = signedOut.make();
    DiagnosticsTab without(diagnosticsParts(signedOutModel), diagnosticsMaintenance(signedOutModel), nullptr);
    QPushButton* refresh = button(without, QStringLiteral("refreshGoogleChatSpacesButton"));
    QCOMPARE(refresh->text(), QStringLiteral("Refresh Spaces"));
    QVERIFY(!refresh->isEnabled());

    AppModelFixture signedIn;
    signedIn.googleChatTokens->token = AppModelFixture::token(QStringLiteral("ya29.test"));
    AppModel& signedInModel = signedIn.make();
    DiagnosticsTab with(diagnosticsParts(signedInModel), diagnosticsMaintenance(signedInModel), nullptr);
    QVERIFY(button(with, QStringLiteral("refreshGoogleChatSpacesButton"))->isEnabled());
}

// The other tests pass a null controller and get three buttons in this section. With a controller
// the update button is added in front of them.
void DiagnosticsTabTests::updateButtonComesFirstWithAController()
{
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    IdleActivation activation;
    // The controller takes its settings and feed state from the fixture's defaults and its updater
    // from the factory, so no real update check is started. The activation object is declared
    // before it and the tab after it, so the tab is destroyed first and the activation object
    // outlives the controller.
    SoftwareUpdateController controller(
        UserSettingsStore(fixture.defaults, UserSettingsStore::defaultKey),
        SoftwareUpdateFeedStateStore(fixture.defaults, SoftwareUpdateFeedStateStore::defaultKey),
        [](SoftwareUpdaterDelegate&, SoftwareUpdaterUserInterfaceDelegate&) {
            return std::make_unique<IdleUpdater>();
        },
        activation, QStringLiteral("http://127.0.0.1:9"));
    DiagnosticsTab tab(diagnosticsParts(model), diagnosticsMaintenance(model), &controller);
    QCOMPARE(appButtonTitles(tab),
        (QStringList{"Check for Updates...", "Refresh Now", "Clear Cache", "Reset to Defaults"}));
    QVERIFY(button(tab, QStringLiteral("checkForUpdatesButton"))->isEnabled());
}

void DiagnosticsTabTests::notificationsSectionNamesWhatLinuxHas()
{
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    DiagnosticsTab tab(diagnosticsParts(model), diagnosticsMaintenance(model), nullptr);

    // The notification server needs no permission; the first button checks that one answers.
    QCOMPARE(buttonTitles(tab, QStringLiteral("notificationsSection")),
        (QStringList{"Check Notification Server", "Test Notification", "Test in 1 Minute", "Test Latest Item",
            "Open Settings"}));
    QStringList rows;
    const auto* section = tab.findChild<QWidget*>(QStringLiteral("notificationsSection"));
    // These labels hold the captions of the rows, despite their object name. They are compared as
    // a list, so a missing, extra or reordered row fails.
    for (const QLabel* label : section->findChildren<QLabel*>(QStringLiteral("diagnosticsValueLabel"))) {
        rows.append(label->text());
    }
    QCOMPARE(rows, (QStringList{"Application ID", "Notifications", "Last Sent"}));
    // The application ID depends on how the test process was set up, so the expected text comes
    // from the same source and passes through the same helper, which also covers an empty ID.
    QCOMPARE(labelText(tab, QStringLiteral("applicationIDValue")),
        diagnosticsApplicationIDText(QGuiApplication::desktopFileName()));
}

void DiagnosticsTabTests::contentKeepsClearOfTheScrollBar()
{
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    DiagnosticsTab tab(diagnosticsParts(model), diagnosticsMaintenance(model), nullptr);
    // 500 pixels is low enough that the content does not fit, which brings up the vertical scroll
    // bar that the test is about.
    tab.resize(700, 500);
    tab.show();
    // Positions are reliable only once the window is on screen and laid out, so the test waits for
    // that before measuring.
    QVERIFY(QTest::qWaitForWindowExposed(&tab));

    const auto* scroll = tab.findChild<QScrollArea*>(QStringLiteral("diagnosticsScrollArea"));
    QVERIFY(scroll && scroll->verticalScrollBar()->isVisible());
    // The widest rows (the dividers and the button grids) end short of the scroll bar.
    const QWidget* viewport = scroll->viewport();
    for (const QWidget* divider : tab.findChildren<QWidget*>(QStringLiteral("diagnosticsDivider"))) {
        // Maps the point just past the divider's right edge into the viewport. With a viewport 680
        // pixels wide, for example, the result may be at most 672, which leaves a gap of 8; the
        // next check wants a margin on the left as well.
        const int right = divider->mapTo(viewport, QPoint(divider->width(), 0)).x();
        QVERIFY2(right <= viewport->width() - 8, qPrintable(QString::number(right)));
        QVERIFY(divider->mapTo(viewport, QPoint()).x() > 0);
    }
}

// Widgets need a QApplication, which this macro creates before it runs the tests. The generated
// file is included below because the test class, with its Q_OBJECT, is defined in this source
// file.
QTEST_MAIN(DiagnosticsTabTests)
#include "tst_diagnostics_tab.moc"
