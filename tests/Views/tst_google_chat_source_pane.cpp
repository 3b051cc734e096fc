/*
 * Checks the Google Chat source pane at two levels: first the rule functions on their own, fed
 * with hand-built settings and spaces, then the live widget over an AppModel. The widget tests
 * share one path: prepare the fixture, call make(), build and show the pane, act on child widgets
 * found by object name, and settle before reading anything back. Results are read on both sides,
 * in the labels and rows of the pane and in the model's settings or inbox. Tests that need answers
 * from Google point the model's endpoints at an HTTP server on the loopback, and that has to
 * happen before make().
 */
#include "Model/AppModel.h"
#include "Support/ISO8601.h"
#include "Views/GoogleChatPaneRules.h"
#include "Views/GoogleChatSourcePane.h"
#include "Views/GoogleChatSpaceListModel.h"
#include "Views/GoogleChatSpaceRow.h"
#include "Views/ViewStyle.h"
#include "Views/ViewWidgets.h"

#include "Support/AppModelFixture.h"
#include "Support/GoogleChatTestSupport.h"
#include "Support/LoopbackHTTPServer.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QtTest>

#include <limits>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;
namespace Rules = tarnwhistle::GoogleChatPaneRules;

namespace {

// By default a space is of type SPACE, has no outsiders and has no page to open. A test that
// depends on one of these passes it explicitly.
GoogleChatSpace chatSpace(const QString& name, const QString& displayName,
    const QString& type = QStringLiteral("SPACE"), bool external = false,
    std::optional<QUrl> uri = std::nullopt)
{
    return GoogleChatSpace{name, displayName, type, external, std::move(uri)};
}

// The two flags are plain bools in the order monitored, mirrored, so swapping them still compiles.
// For example, chosen(support, true) is monitored but not mirrored.
GoogleChatSpaceSelection chosen(const GoogleChatSpace& space, bool monitored, bool mirrored = false)
{
    return GoogleChatSpaceSelection{space, monitored, mirrored};
}

// Keeps the order of the list, so one comparison checks both which spaces are left and how they
// are sorted.
QList<QString> names(const QList<GoogleChatSpace>& spaces)
{
    QList<QString> result;
    for (const GoogleChatSpace& space : spaces) {
        result.append(space.name);
    }
    return result;
}

// Searches all descendants, not just direct children. A wrong name or a wrong widget type gives
// null; the warning puts the name in the log, which tells which lookup failed when a caller goes
// on to use the result.
template <class T> T* child(const QWidget& root, const QString& objectName)
{
    T* found = root.findChild<T*>(objectName);
    if (!found) {
        qWarning("no child named %s", qPrintable(objectName));
    }
    return found;
}

// A missing label reads as an empty string, so comparing it with real text fails the test instead
// of crashing it.
QString text(const QWidget& root, const QString& objectName)
{
    const auto* label = child<QLabel>(root, objectName);
    return label ? label->text() : QString();
}

// A missing child counts as not shown, with the warning from child() in the log.
bool shown(const QWidget& root, const QString& objectName)
{
    const auto* widget = child<QWidget>(root, objectName);
    // Asks whether the widget would be visible if the root were, so the answer depends on the
    // pane's own show and hide calls and not on whether its window is on screen.
    return widget && widget->isVisibleTo(const_cast<QWidget*>(&root));
}

// The row belongs to the pane. Tests also compare this pointer before and after a change to tell a
// kept row from a rebuilt one.
GoogleChatSpaceRow* row(GoogleChatSourcePane& pane, const QString& spaceName)
{
    return pane.spaceRow(spaceName);
}

// Returns a copy taken at the time of the call, so call it again after each change. An empty
// result means the settings hold no entry for the space, which differs from an entry with both
// flags off.
std::optional<GoogleChatSpaceSelection> stored(const AppModel& model, const QString& spaceName)
{
    for (const GoogleChatSpaceSelection& selection : model.settingsModel().settings().googleChat.spaces) {
        if (selection.space.name == spaceName) {
            return selection;
        }
    }
    return std::nullopt;
}

// The pane on screen, after the model's first changes have reached it.
std::unique_ptr<GoogleChatSourcePane> showPane(AppModelFixture& fixture)
{
    // The pane is built over the fixture's model and desktop, so callers declare the fixture first
    // and it is destroyed after the pane.
    auto pane = std::make_unique<GoogleChatSourcePane>(
        fixture.model->googleChat(), fixture.model->settingsModel(), fixture.model->inbox(), fixture.desktop);
    pane->resize(640, 900);
    pane->show();
    AppModelFixture::settle();
    return pane;
}

// Has outsiders and an https page, so it serves both the "External users" detail and the open
// button.
const GoogleChatSpace support = chatSpace(QStringLiteral("spaces/AAA"), QStringLiteral("Customer Support"),
    QStringLiteral("SPACE"), true, QUrl(QStringLiteral("https://chat.google.com/room/AAA")));
// Has a page address, but not one with a web scheme. That lets the open button test tell a refused
// scheme from a missing address.
const GoogleChatSpace release = chatSpace(QStringLiteral("spaces/BBB"), QStringLiteral("Release Train"),
    QStringLiteral("GROUP_CHAT"), false, QUrl(QStringLiteral("javascript:alert(1)")));
// Unlike the direct messages in the naming test, this one carries a display name, so its row sorts
// under "Ada".
const GoogleChatSpace directMessage
    = chatSpace(QStringLiteral("spaces/DDD"), QStringLiteral("Ada"), QStringLiteral("DIRECT_MESSAGE"));

// Points the model's Google Chat at `server`, signed in with a stored token.
void signInTo(AppModelFixture& fixture, const LoopbackHTTPServer& server)
{
    // The callers start the server before this, so that its base URL is known, and call make()
    // afterwards, so that the model starts with these endpoints and this token.
    const QUrl base = server.baseURL();
    // The four endpoints get the same base, so one server sees the whole traffic and tells
    // requests apart by their path.
    fixture.endpoints.googleChat = {base, base, base, base};
    fixture.googleChatTokens->token = AppModelFixture::token(QStringLiteral("ya29.google"));
}

// A model signed in to a Google Chat served on the loopback.
struct ServedGoogleChat {
    AppModelFixture fixture;
    LoopbackHTTPServer server;
    FakeGoogleChatService google;

    // Call this before fixture.make(). It returns false when the server does not start, and then
    // neither the fake service nor the sign-in has been set up.
    bool start()
    {
        if (!server.start()) {
            return false;
        }
        google.serve(server);
        signInTo(fixture, server);
        return true;
    }
};

} // namespace

// Qt Test runs the private slots in the order they are declared and calls a slot once for each row
// of the table in its "_data" twin. The class has no fields: each test builds what it needs, so
// none relies on what an earlier one left behind.
class GoogleChatSourcePaneTests : public QObject {
    Q_OBJECT

private slots:
    // ---- What the pane works out --------------------------------------------------------------

    void spaceTexts_data()
    {
        // QFETCH and QTEST look columns up by name and type at run time. A column renamed here
        // needs the same change in spaceTexts(), since the compiler does not notice.
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("external");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("mirrorable");

        QTest::newRow("space") << "SPACE" << false << "Space" << true;
        // Outsiders add a suffix to the kind, set off by a middle dot, and have no effect on
        // mirroring.
        QTest::newRow("space with outsiders") << "SPACE" << true << "Space \u00B7 External users" << true;
        QTest::newRow("group chat") << "GROUP_CHAT" << false << "Group chat" << true;
        QTest::newRow("direct message") << "DIRECT_MESSAGE" << false << "Direct message" << false;
        // Kinds in other letters are shown as they came; a direct message is one in any letters.
        QTest::newRow("lower-case space") << "space" << false << "space" << true;
        QTest::newRow("lower-case direct message")
            << "direct_message" << true << "direct_message \u00B7 External users" << false;
        // Mirroring is refused for direct messages only, so a kind the rules do not know still
        // gets the check box.
        QTest::newRow("unknown kind")
            << "SPACE_TYPE_UNSPECIFIED" << false << "SPACE_TYPE_UNSPECIFIED" << true;
    }

    void spaceTexts()
    {
        QFETCH(QString, type);
        QFETCH(bool, external);
        const GoogleChatSpace space
            = chatSpace(QStringLiteral("spaces/X"), QStringLiteral("X"), type, external);
        // QTEST compares with the named column of the current row, which is why "detail" and
        // "mirrorable" are not fetched above.
        QTEST(Rules::spaceDetail(space), "detail");
        QTEST(Rules::showsMirrorCheckBox(space), "mirrorable");
    }

    void emptyStateTexts_data()
    {
        QTest::addColumn<bool>("hasToken");
        QTest::addColumn<bool>("isLoading");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("expected");

        // The rows also fill in the inputs that should lose. Here loading is on and a search is
        // typed, yet the missing sign-in decides the text.
        QTest::newRow("no sign-in") << false << true << "x"
                                    << "Connect Google Chat to load spaces.";
        // Loading comes next and outranks the search, so a list still on its way is not reported
        // as having no match.
        QTest::newRow("loading") << true << true << "x"
                                 << "Loading Google Chat spaces...";
        QTest::newRow("nothing listed") << true << false << ""
                                        << "No spaces to show.";
        // Tabs and line breaks count as blank too, so this reads as no search at all.
        QTest::newRow("blank search") << true << false << " \t\n"
                                      << "No spaces to show.";
        QTest::newRow("search") << true << false << "zzz"
                                << "No Google Chat spaces match this search.";
    }

    void emptyStateTexts()
    {
        QFETCH(bool, hasToken);
        QFETCH(bool, isLoading);
        QFETCH(QString, search);
        QTEST(Rules::emptyStateText(hasToken, isLoading, search), "expected");
    }

    void filteredSpaces_data()
    {
        QTest::addColumn<QString>("search");
        // Holds resource names in display order. With no filter, beta leads because it is
        // monitored; the others follow by display name without regard to case: Alpha, Dana
        // (spaces/dm), gamma, Two Words.
        QTest::addColumn<QList<QString>>("expected");

        // Loaded: Alpha, gamma, beta (beta monitored), "Two Words" and a direct message.
        QTest::newRow("monitored first, then by name in any case")
            << "" << QList<QString>{"spaces/beta", "spaces/alpha", "spaces/dm", "spaces/gamma", "spaces/two"};
        QTest::newRow("blanks filter nothing")
            << "   "
            << QList<QString>{"spaces/beta", "spaces/alpha", "spaces/dm", "spaces/gamma", "spaces/two"};
        QTest::newRow("any letter case") << "ALP" << QList<QString>{"spaces/alpha"};
        // The search looks at the resource name as well as the display name. The slash in this
        // text occurs in no display name.
        QTest::newRow("resource name") << "spaces/gam" << QList<QString>{"spaces/gamma"};
        // Only an entirely blank search is ignored. Otherwise the blank is part of the search, and
        // "Two Words" contains " words" when case is ignored.
        QTest::newRow("a leading blank is searched for") << " words" << QList<QString>{"spaces/two"};
        // "Alpha" starts with its first letter and "spaces/alpha" has a slash before it, so
        // neither contains the blank followed by "alpha".
        QTest::newRow("a leading blank that no name has") << " alpha" << QList<QString>{};
    }

    void filteredSpaces()
    {
        QFETCH(QString, search);
        QFETCH(QList<QString>, expected);
        const GoogleChatSpace alpha = chatSpace(QStringLiteral("spaces/alpha"), QStringLiteral("Alpha"));
        const GoogleChatSpace gamma = chatSpace(QStringLiteral("spaces/gamma"), QStringLiteral("gamma"));
        const GoogleChatSpace beta = chatSpace(QStringLiteral("spaces/beta"), QStringLiteral("beta"));
        const GoogleChatSpace two = chatSpace(QStringLiteral("spaces/two"), QStringLiteral("Two Words"));
        const GoogleChatSpace dm
            = chatSpace(QStringLiteral("spaces/dm"), QStringLiteral("Dana"), "DIRECT_MESSAGE");
        GoogleChatSettings settings;
        // gamma and "Two Words" are loaded but have no stored choice. They still have to be
        // listed, as unmonitored.
        settings.spaces = {chosen(beta, true), chosen(alpha, false), chosen(dm, false)};

        // The loaded spaces go in unsorted, so the expected order can only come from
        // filteredSpaces().
        QCOMPARE(names(Rules::filteredSpaces({alpha, gamma, beta, two, dm}, settings, search)), expected);
    }

    void filteredSpacesFallBackToTheStoredOnes()
    {
        // With nothing loaded, the list is taken from the stored choices, so a user who is not
        // signed in still sees the spaces picked earlier.
        const GoogleChatSpace alpha = chatSpace(QStringLiteral("spaces/alpha"), QStringLiteral("Alpha"));
        const GoogleChatSpace zulu = chatSpace(QStringLiteral("spaces/zulu"), QStringLiteral("Zulu"));
        const GoogleChatSpace dm
            = chatSpace(QStringLiteral("spaces/dm"), QStringLiteral("Dana"), "direct_message");
        GoogleChatSettings settings;
        // Stored in an order that differs from both expected lists.
        settings.spaces = {chosen(zulu, true), chosen(dm, false), chosen(alpha, false)};
        // Zulu is the only monitored space and leads; then come Alpha and Dana by name.
        QCOMPARE(names(Rules::filteredSpaces({}, settings, QString())),
            (QList<QString>{"spaces/zulu", "spaces/alpha", "spaces/dm"}));

        // Subscribing to every direct message counts a stored one as monitored, without storing it.
        settings.subscribeToAllDirectMessages = true;
        // Dana now counts as monitored and sorts before Zulu within that group, which leaves Alpha
        // last. The type is in lower case here, so the subscription also goes by the kind in any
        // letters.
        QCOMPARE(names(Rules::filteredSpaces({}, settings, QString())),
            (QList<QString>{"spaces/dm", "spaces/zulu", "spaces/alpha"}));
        // The subscription decides for direct messages, so their own switch is locked while it is
        // on. Other spaces keep theirs.
        QVERIFY(Rules::isToggleDisabled(settings, dm));
        QVERIFY(!Rules::isToggleDisabled(settings, alpha));
        // The stored flag stays false, so the user's own choice is not overwritten by the
        // subscription.
        QVERIFY(!settings.spaces.at(1).isMonitored);
        // Zulu by its own flag and Dana through the subscription make two.
        QCOMPARE(Rules::monitoredCountText(settings), QStringLiteral("2 monitored"));
    }

    void lookbackTexts_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("expected");

        // 259200 seconds divided by 86400 seconds a day gives 3.
        QTest::newRow("default") << 259200.0 << "3 days";
        QTest::newRow("one day keeps the plural") << 86400.0 << "1 days";
        // Half days go down: 0.5 is shown as 0, and the 2.5 of the next row as 2.
        QTest::newRow("half a day") << 43200.0 << "0 days";
        QTest::newRow("two and a half days") << 216000.0 << "2 days";
        QTest::newRow("a week") << 604800.0 << "7 days";
        // Values that are not finite have no day count, so the text shows dashes.
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "-- days";
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "-- days";
        // About 1.2e295 days is finite but far beyond the 9.2e18 or so that a signed 64-bit
        // integer holds. Converting such a double to an integer is undefined in C++, so the range
        // has to be checked first.
        QTest::newRow("beyond a 64-bit count") << 1e300 << "-- days";
    }

    void lookbackTexts()
    {
        QFETCH(double, seconds);
        QTEST(Rules::lookbackDaysText(seconds), "expected");
    }

    void signInPhases_data()
    {
        QTest::addColumn<bool>("isLoggingIn");
        QTest::addColumn<bool>("hasError");
        QTest::addColumn<int>("expected");

        // The phases travel through the table as ints, so the enum needs no registration as a
        // meta-type.
        const auto running = int(ChatSignInPhase::completing);
        const auto failed = int(ChatSignInPhase::failed);
        const auto idle = int(ChatSignInPhase::idle);
        // A running sign-in outranks an error, so a message from an earlier attempt does not cover
        // the progress of a new one.
        QTest::newRow("running") << true << true << running;
        QTest::newRow("failed") << false << true << failed;
        QTest::newRow("idle") << false << false << idle;
    }

    void signInPhases()
    {
        QFETCH(bool, isLoggingIn);
        QFETCH(bool, hasError);
        QFETCH(int, expected);
        // The first branch is spelled out as an optional because a plain QString and nullopt have
        // no common type for the conditional.
        const std::optional<QString> error
            = hasError ? std::optional<QString>(QStringLiteral("Google said no.")) : std::nullopt;
        QCOMPARE(int(Rules::signInPhase(isLoggingIn, error)), expected);
    }

    void failedLoadStatus_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("failed");
        // The failure is recognised from the wording of the status line, so a change to that
        // wording in the model can change the result here.
        QTest::newRow("failure") << "Google Chat space refresh failed" << true;
        QTest::newRow("any case") << "Space refresh FAILED" << true;
        QTest::newRow("loaded") << "Loaded 2 Google Chat spaces at 10:00" << false;
        // An empty answer is a load that finished, not one that failed.
        QTest::newRow("none returned") << "No Google Chat spaces returned at 10:00" << false;
    }

    void failedLoadStatus()
    {
        QFETCH(QString, status);
        QTEST(Rules::isFailedLoadStatus(status), "failed");
    }

    // ---- The pane over the model --------------------------------------------------------------

    void notConnectedPaneListsTheStoredSpaces()
    {
        AppModelFixture fixture;
        UserSettings settings;
        settings.googleChat.spaces = {chosen(support, true), chosen(release, false)};
        // Saved before make(), so the model starts with these spaces already stored.
        fixture.saveSettings(settings);
        fixture.make();
        const auto pane = showPane(fixture);

        QCOMPARE(text(*pane, QStringLiteral("googleChatConnectionStatus")), QStringLiteral("Not connected"));
        QVERIFY(!shown(*pane, QStringLiteral("googleChatSignOutButton")));
        QVERIFY(shown(*pane, QStringLiteral("googleChatConnectButton")));
        // The button is usable at once, without anything typed first: the settings start with a
        // client ID that allows a sign-in.
        QVERIFY(child<QPushButton>(*pane, QStringLiteral("googleChatConnectButton"))->isEnabled());
        QCOMPARE(text(*pane, QStringLiteral("googleChatConnectHint")),
            QStringLiteral("Connect Google Chat before selecting spaces to monitor."));
        QVERIFY(!shown(*pane, QStringLiteral("googleChatAccountRow")));
        QVERIFY(!shown(*pane, QStringLiteral("googleChatSpaceLoadStatus")));
        QVERIFY(!shown(*pane, QStringLiteral("googleChatAdvancedContent")));
        QVERIFY(!pane->showsAdvanced());
        // Polling and refreshing both need a sign-in, so both are locked while the stored rows
        // below stay usable.
        QVERIFY(!child<QPushButton>(*pane, QStringLiteral("googleChatPollButton"))->isEnabled());
        QVERIFY(!child<QToolButton>(*pane, QStringLiteral("googleChatRefreshSpacesButton"))->isEnabled());
        // Only support is monitored; release is stored but switched off.
        QCOMPARE(text(*pane, QStringLiteral("googleChatMonitoredCount")), QStringLiteral("1 monitored"));

        // Without a sign-in the stored spaces are listed, monitored first, and stay usable.
        QCOMPARE(pane->listedSpaceNames(), (QList<QString>{support.name, release.name}));
        QVERIFY(!shown(*pane, QStringLiteral("googleChatSpacesEmptyState")));
        GoogleChatSpaceRow* supportRow = row(*pane, support.name);
        QVERIFY(supportRow);
        QCOMPARE(
            text(*supportRow, QStringLiteral("googleChatSpaceTitle")), QStringLiteral("Customer Support"));
        QCOMPARE(text(*supportRow, QStringLiteral("googleChatSpaceDetail")),
            QStringLiteral("Space \u00B7 External users"));
        // The switch reflects the stored choice, although no token exists to poll with.
        QVERIFY(child<QCheckBox>(*supportRow, QStringLiteral("googleChatSpaceMonitorSwitch"))->isChecked());

        // A search that matches nothing says so; clearing it brings the rows back.
        QTest::keyClicks(
            child<QLineEdit>(*pane, QStringLiteral("googleChatSpaceSearchField")), QStringLiteral("zzz"));
        AppModelFixture::settle();
        QVERIFY(pane->listedSpaceNames().isEmpty());
        QVERIFY(shown(*pane, QStringLiteral("googleChatSpacesEmptyState")));
        // The missing sign-in outranks the search, so the text is the connect line and not the one
        // about no match, just as in emptyStateTexts().
        QCOMPARE(text(*pane, QStringLiteral("googleChatSpacesEmptyState")),
            QStringLiteral("Connect Google Chat to load spaces."));
    }

    void signInInProgressShowsWaiting()
    {
        AppModelFixture fixture;
        AppModel& model = fixture.make();
        const auto pane = showPane(fixture);
        // Both buttons stay the same widgets throughout the sign-in; the pane changes their text,
        // state and visibility. That is why the pointers can be kept across the clicks below.
        auto* connectButton = child<QPushButton>(*pane, QStringLiteral("googleChatConnectButton"));
        auto* cancelButton = child<QPushButton>(*pane, QStringLiteral("googleChatCancelSignInButton"));
        QVERIFY(cancelButton);
        QVERIFY(!shown(*pane, QStringLiteral("googleChatSignInPhase")));
        QVERIFY(!shown(*pane, QStringLiteral("googleChatCancelSignInButton")));

        connectButton->click();
        AppModelFixture::settle();
        // Nothing in this test answers the sign-in, so it stays open until the cancel and the
        // waiting state can be examined at leisure.
        QVERIFY(model.googleChat().isLoggingIn());
        QCOMPARE(connectButton->text(), QStringLiteral("Waiting..."));
        // Locked while it waits, so a second click cannot start another sign-in on top of the
        // first.
        QVERIFY(!connectButton->isEnabled());
        // The browser may never come back: the wait has a way out.
        QVERIFY(shown(*pane, QStringLiteral("googleChatCancelSignInButton")));
        QCOMPARE(cancelButton->text(), QStringLiteral("Cancel"));
        QVERIFY(cancelButton->isEnabled());
        QVERIFY(shown(*pane, QStringLiteral("googleChatSignInPhase")));
        QCOMPARE(text(*pane, QStringLiteral("googleChatSignInPhase")),
            QStringLiteral("Completing Google Chat sign-in..."));
        // No Sign Out while the sign-in runs: the page is still not connected.
        QCOMPARE(text(*pane, QStringLiteral("googleChatConnectionStatus")), QStringLiteral("Not connected"));
        QVERIFY(!shown(*pane, QStringLiteral("googleChatSignOutButton")));

        cancelButton->click();
        AppModelFixture::settle();
        QVERIFY(!model.googleChat().isLoggingIn());
        QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Google Chat sign-in cancelled"));
        // A cancel is the user's own decision, so it leaves a status message but no error.
        QCOMPARE(model.inbox().lastError(), std::nullopt);
        // The pane is back to where it started, ready for another attempt.
        QCOMPARE(connectButton->text(), QStringLiteral("Connect Google Chat"));
        QVERIFY(connectButton->isEnabled());
        QVERIFY(!shown(*pane, QStringLiteral("googleChatSignInPhase")));
        QVERIFY(!shown(*pane, QStringLiteral("googleChatCancelSignInButton")));
    }

    // A sign-in that fails says why in the pane where it started, in red, whatever the status and
    // error lines say afterwards, until the next sign-in or a cancel.
    void failedSignInShowsItsErrorUntilTheNextSignIn()
    {
        AppModelFixture fixture;
        // With this off, the sign-in fails without any answer from a server, which gives the test
        // an error to look for.
        fixture.desktop.opensURLs = false;
        AppModel& model = fixture.make();
        const auto pane = showPane(fixture);
        auto* connectButton = child<QPushButton>(*pane, QStringLiteral("googleChatConnectButton"));

        connectButton->click();
        // The failure arrives through the event loop, so the test polls for it for up to five
        // seconds instead of reading the state right after the click.
        QVERIFY(QTest::qWaitFor([&] { return !model.googleChat().isLoggingIn(); }, 5000));
        AppModelFixture::settle();
        QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Google Chat sign-in failed"));
        // Copied now, because the poll further down changes the inbox while the pane has to keep
        // showing this text.
        const std::optional<QString> error = model.inbox().lastError();
        QVERIFY(error && !error->isEmpty());
        QVERIFY(shown(*pane, QStringLiteral("googleChatSignInPhase")));
        QCOMPARE(text(*pane, QStringLiteral("googleChatSignInPhase")), *error);
        const auto* phase = child<QLabel>(*pane, QStringLiteral("googleChatSignInPhase"));
        // The expected red is worked out from the label's own palette, so the comparison holds
        // whatever palette the platform supplies.
        QCOMPARE(phase->palette().color(QPalette::WindowText),
            ViewStyle::foreground(ViewStyle::red(), phase->palette()));
        // A failure must leave a way to try again.
        QVERIFY(connectButton->isEnabled());

        // Another poll's words in the status and error lines leave it in the pane.
        awaitTask(model.github().refresh());
        AppModelFixture::settle();
        // Confirms that the inbox has really moved on. Otherwise the next checks could pass just
        // because the pane copies the current status.
        QVERIFY(model.inbox().statusMessage() != QStringLiteral("Google Chat sign-in failed"));
        QVERIFY(shown(*pane, QStringLiteral("googleChatSignInPhase")));
        QCOMPARE(text(*pane, QStringLiteral("googleChatSignInPhase")), *error);

        // A new sign-in starts without it; a cancel leaves none.
        fixture.desktop.opensURLs = true;
        // The desktop opens pages again, so this attempt stays waiting instead of failing, and the
        // progress text has to replace the old error.
        connectButton->click();
        AppModelFixture::settle();
        QCOMPARE(text(*pane, QStringLiteral("googleChatSignInPhase")),
            QStringLiteral("Completing Google Chat sign-in..."));
        child<QPushButton>(*pane, QStringLiteral("googleChatCancelSignInButton"))->click();
        AppModelFixture::settle();
        // The label goes away entirely: the error of the first attempt must not come back once the
        // second one is cancelled.
        QVERIFY(!shown(*pane, QStringLiteral("googleChatSignInPhase")));
    }

    void emptyListSaysWhy_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("expected");

        QTest::newRow("not connected") << false << ""
                                       << "Connect Google Chat to load spaces.";
        QTest::newRow("connected, nothing listed") << true << ""
                                                   << "No spaces to show.";
        QTest::newRow("connected, blank search") << true << "   "
                                                 << "No spaces to show.";
        QTest::newRow("connected, search") << true << "nothing"
                                           << "No Google Chat spaces match this search.";
    }

    void emptyListSaysWhy()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, search);
        AppModelFixture fixture;
        if (signedIn) {
            // A stored token is enough for the pane to count as connected. No space load is
            // requested in this test, so the list stays empty.
            fixture.googleChatTokens->token = AppModelFixture::token(QStringLiteral("ya29.google"));
        }
        fixture.make();
        const auto pane = showPane(fixture);
        // An empty search types nothing, so the same steps serve the rows with and without a
        // search.
        QTest::keyClicks(child<QLineEdit>(*pane, QStringLiteral("googleChatSpaceSearchField")), search);
        AppModelFixture::settle();

        // Confirms that the list is empty in each row, so the text checked below is there for a
        // reason.
        QVERIFY(pane->listedSpaceNames().isEmpty());
        QVERIFY(shown(*pane, QStringLiteral("googleChatSpacesEmptyState")));
        QTEST(text(*pane, QStringLiteral("googleChatSpacesEmptyState")), "expected");
    }

    void storedTokenIsLookedUpAndSignsOut()
    {
        ServedGoogleChat served;
        QVERIFY(served.start());
        AppModelFixture& fixture = served.fixture;
        UserSettings settings;
        settings.googleChat.spaces = {chosen(support, true)};
        fixture.saveSettings(settings);
        AppModel& model = fixture.make();
        // The token alone does not tell whose account it is, so the model starts without one.
        QVERIFY(!model.googleChat().account());

        // Built by hand instead of with showPane(), because the state before the pane is shown is
        // part of the test.
        GoogleChatSourcePane pane(model.googleChat(), model.settingsModel(), model.inbox(), fixture.desktop);
        pane.resize(640, 900);
        // "Connected" stands for a token whose account is not known yet; it becomes "Signed in"
        // once the lookup has answered.
        QCOMPARE(text(pane, QStringLiteral("googleChatConnectionStatus")), QStringLiteral("Connected"));
        // The lookup waits for the pane to be on screen.
        pane.show();
        // The lookup is a real HTTP exchange with the loopback server, so it gets up to ten
        // seconds.
        QVERIFY(QTest::qWaitFor([&] { return model.googleChat().account().has_value(); }, 10000));
        AppModelFixture::settle();
        QCOMPARE(text(pane, QStringLiteral("googleChatConnectionStatus")), QStringLiteral("Signed in"));
        QCOMPARE(
            text(pane, QStringLiteral("googleChatConnectionAccount")), QStringLiteral("viewer@example.com"));
        QVERIFY(shown(pane, QStringLiteral("googleChatAccountRow")));
        QCOMPARE(text(pane, QStringLiteral("googleChatAccountValue")), QStringLiteral("viewer@example.com"));
        QVERIFY(!shown(pane, QStringLiteral("googleChatConnectButton")));
        QVERIFY(shown(pane, QStringLiteral("googleChatSpaceLoadStatus")));
        // Looking up the account does not load the spaces, so the status line still reports that
        // no refresh has run.
        QCOMPARE(text(pane, QStringLiteral("googleChatSpaceLoadStatus")),
            QStringLiteral("No Google Chat space refresh yet"));
        QVERIFY(child<QPushButton>(pane, QStringLiteral("googleChatPollButton"))->isEnabled());

        child<QPushButton>(pane, QStringLiteral("googleChatSignOutButton"))->click();
        AppModelFixture::settle();
        QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Signed out of Google Chat"));
        QCOMPARE(text(pane, QStringLiteral("googleChatConnectionStatus")), QStringLiteral("Not connected"));
        QVERIFY(shown(pane, QStringLiteral("googleChatConnectButton")));
        QVERIFY(!shown(pane, QStringLiteral("googleChatAccountRow")));
        QVERIFY(!shown(pane, QStringLiteral("googleChatSpaceLoadStatus")));
        // Without a token, the pane locks the buttons that would need one, as it does when it
        // starts unconnected.
        QVERIFY(!child<QPushButton>(pane, QStringLiteral("googleChatPollButton"))->isEnabled());
        QVERIFY(!child<QToolButton>(pane, QStringLiteral("googleChatRefreshSpacesButton"))->isEnabled());
        // The stored choice stays, and its row with it.
        QCOMPARE(pane.listedSpaceNames(), QList<QString>{support.name});
        // Signing out drops the sign-in but not the settings, so the space is still monitored
        // after the next one.
        QVERIFY(stored(model, support.name)->isMonitored);
    }

    void accountIsLookedUpAgainWhenThePaneShowsAgain()
    {
        // A lookup that failed leaves the "Connected" line; the next time the pane is opened, the
        // line appears anew and asks again.
        ServedGoogleChat served;
        QVERIFY(served.start());
        // Only the account lookup is made to fail; the token itself stays stored.
        served.google.userInfoFailure = 403;
        AppModel& model = served.fixture.make();
        GoogleChatSourcePane pane(
            model.googleChat(), model.settingsModel(), model.inbox(), served.fixture.desktop);
        pane.resize(640, 900);
        pane.show();
        // The error in the inbox marks the end of the failed lookup. Reading the pane earlier
        // would show "Connected" merely because the request was still running.
        QVERIFY(QTest::qWaitFor([&] { return model.inbox().lastError().has_value(); }, 10000));
        AppModelFixture::settle();
        QCOMPARE(text(pane, QStringLiteral("googleChatConnectionStatus")), QStringLiteral("Connected"));

        pane.hide();
        AppModelFixture::settle();
        // Cleared while the pane is hidden, so an account can only come from a lookup made after
        // it is shown again.
        served.google.userInfoFailure.reset();
        pane.show();
        QVERIFY(QTest::qWaitFor([&] { return model.googleChat().account().has_value(); }, 10000));
        AppModelFixture::settle();
        QCOMPARE(text(pane, QStringLiteral("googleChatConnectionStatus")), QStringLiteral("Signed in"));
    }

    void directMessagesAreCalledAfterThePerson()
    {
        // Google names no direct message: the list calls it after the person a poll named, else
        // "Direct message", and never by its resource name.
        ServedGoogleChat served;
        QVERIFY(served.start());
        AppModelFixture& fixture = served.fixture;
        FakeGoogleChatService& google = served.google;
        // The display name is left empty, so the list has to find a label elsewhere.
        const GoogleChatSpace ada
            = chatSpace(QStringLiteral("spaces/DDDDdirect01"), QString(), QStringLiteral("DIRECT_MESSAGE"));
        const GoogleChatSpace unread
            = chatSpace(QStringLiteral("spaces/EEEEdirect02"), QString(), QStringLiteral("DIRECT_MESSAGE"));
        // The viewer is users/viewer and the message below comes from users/1, so its sender is
        // the other person in the conversation.
        google.viewerBySpace.insert(ada.name, QStringLiteral("users/viewer"));
        // Dated ten minutes before the fixture's clock, so the poll sees it as recent.
        google.addThread(ada.name,
            FakeGoogleChatService::rootMessage(ada.name, QStringLiteral("M1"), QStringLiteral("users/1"),
                ISO8601::string(fixture.clock.now() - 600)));
        // The number ties the two records together: the sender users/1 is looked up as people/1.
        google.peopleNames.insert(QStringLiteral("people/1"), QStringLiteral("Ada Lovelace"));
        UserSettings settings;
        // Only ada is monitored and has a message. The unread space is the control: nothing in the
        // poll can give it a name.
        settings.googleChat.spaces = {chosen(ada, true), chosen(unread, false), chosen(support, false)};
        fixture.saveSettings(settings);
        AppModel& model = fixture.make();
        const auto pane = showPane(fixture);
        // Reads the labels through the list model's roles and keys them by resource name, so the
        // checks do not depend on row order. It reads afresh at each call.
        const auto labels = [&pane] {
            QMap<QString, QString> byName;
            const QAbstractItemModel* list = pane->spaceList();
            for (int at = 0; at < list->rowCount(); ++at) {
                const QModelIndex index = list->index(at, 0);
                byName.insert(index.data(GoogleChatSpaceListModel::spaceNameRole).toString(),
                    index.data(Qt::DisplayRole).toString());
            }
            return byName;
        };
        const QMap<QString, QString> unnamed{{ada.name, QStringLiteral("Direct message")},
            {unread.name, QStringLiteral("Direct message")},
            {support.name, QStringLiteral("Customer Support")}};
        QCOMPARE(labels(), unnamed);

        // Waits for the poll to end, so the name has been learnt before the pane settles.
        awaitTask(model.googleChat().refresh(QStringLiteral("Google Chat poll")));
        AppModelFixture::settle();
        // Starts from the labels before the poll and changes one entry, so the comparison also
        // proves that the other two stayed as they were.
        QMap<QString, QString> named = unnamed;
        named.insert(ada.name, QStringLiteral("Ada Lovelace"));
        QCOMPARE(labels(), named);
        GoogleChatSpaceRow* const adaRow = row(*pane, ada.name);
        QVERIFY(adaRow);
        // Reads the full text, because an elided label may shorten what it displays to fit its
        // width.
        QCOMPARE(child<ElidedLabel>(*adaRow, QStringLiteral("googleChatSpaceTitle"))->fullText(),
            QStringLiteral("Ada Lovelace"));
        // The accessible name has to follow the new label too, or a screen reader would go on
        // announcing the old one.
        QCOMPARE(child<QCheckBox>(*adaRow, QStringLiteral("googleChatSpaceMonitorSwitch"))->accessibleName(),
            QStringLiteral("Monitor Ada Lovelace"));
        QCOMPARE(
            child<ElidedLabel>(*row(*pane, unread.name), QStringLiteral("googleChatSpaceTitle"))->fullText(),
            QStringLiteral("Direct message"));

        // A later poll that no longer reaches back to their message keeps the name.
        google.historyBySpace.clear();
        // With the messages gone, this poll has no sender to look up, so the name can only be the
        // one the model kept from the first poll.
        google.threadMessages.clear();
        awaitTask(model.googleChat().refresh(QStringLiteral("Google Chat poll")));
        AppModelFixture::settle();
        QCOMPARE(labels(), named);

        // The name goes with the sign-in it was learnt under.
        child<QPushButton>(*pane, QStringLiteral("googleChatSignOutButton"))->click();
        AppModelFixture::settle();
        // The space is back to "Direct message" although it is still stored, so the learnt name
        // was not written into its stored choice.
        QCOMPARE(labels(), unnamed);
    }

    void spaceLoadShowsItsProgressAndFailure()
    {
        AppModelFixture fixture;
        LoopbackHTTPServer server;
        QVERIFY(server.start());
        // The space listing waits until the test lets it fail; everything else is refused at once.
        server.setHandler([](const LoopbackHTTPServer::Request& request) {
            if (request.target.startsWith("/v1/spaces")) {
                // A held request stays open without an answer, which keeps the pane in its loading
                // state for as long as the checks need.
                return LoopbackHTTPServer::Reply::held();
            }
            return LoopbackHTTPServer::Reply::json(403, R"({"error":{"code":403,"message":"no"}})");
        });
        // The server is already running here and the model not yet made, as signInTo() needs.
        signInTo(fixture, server);
        AppModel& model = fixture.make();
        const auto pane = showPane(fixture);
        auto* refresh = child<QToolButton>(*pane, QStringLiteral("googleChatRefreshSpacesButton"));
        QVERIFY(refresh->isEnabled());
        QCOMPARE(refresh->accessibleName(), QStringLiteral("Refresh Spaces"));

        refresh->click();
        // Waits until the request has reached the server. Settling alone would not prove that the
        // load had really begun.
        QVERIFY(QTest::qWaitFor([&] { return server.heldRequestCount() == 1; }, 10000));
        AppModelFixture::settle();
        // Locked during the load, so another click cannot start a second one beside it.
        QVERIFY(!refresh->isEnabled());
        QCOMPARE(refresh->accessibleName(), QStringLiteral("Loading Spaces"));
        QCOMPARE(text(*pane, QStringLiteral("googleChatSpacesEmptyState")),
            QStringLiteral("Loading Google Chat spaces..."));
        QCOMPARE(text(*pane, QStringLiteral("googleChatSpaceLoadStatus")),
            QStringLiteral("Loading Google Chat spaces..."));

        server.answerHeldRequests([](const LoopbackHTTPServer::Request&) {
            return LoopbackHTTPServer::Reply::json(403, R"({"error":{"code":403,"message":"no"}})");
        });
        // Waits for the model to finish with the answer; sending the reply does not mean it has
        // been handled.
        QVERIFY(QTest::qWaitFor([&] { return !model.googleChat().isLoadingSpaces(); }, 10000));
        AppModelFixture::settle();
        const auto* status = child<QLabel>(*pane, QStringLiteral("googleChatSpaceLoadStatus"));
        QCOMPARE(status->text(), QStringLiteral("Google Chat space refresh failed"));
        // The failure is told by colour as well as by words, in the shade that suits the label's
        // palette.
        QCOMPARE(status->palette().color(QPalette::WindowText),
            ViewStyle::foreground(ViewStyle::red(), status->palette()));
        QVERIFY(refresh->isEnabled());
        // The empty list goes back to its plain text, and the status line alone reports the
        // failure.
        QCOMPARE(
            text(*pane, QStringLiteral("googleChatSpacesEmptyState")), QStringLiteral("No spaces to show."));
    }

    void clientIDIsStoredAsTypedAndEnablesSignIn()
    {
        AppModelFixture fixture;
        AppModel& model = fixture.make();
        const auto pane = showPane(fixture);
        // The advanced part starts closed, so it is opened before the test gives the field the
        // focus and types into it.
        pane->setShowsAdvanced(true);
        auto* field = child<QLineEdit>(*pane, QStringLiteral("googleChatClientIDField"));
        auto* connectButton = child<QPushButton>(*pane, QStringLiteral("googleChatConnectButton"));
        QCOMPARE(field->text(), model.settingsModel().settings().googleChat.auth.clientID);

        field->setFocus();
        // Selecting everything and pressing Delete removes the client ID the settings start with,
        // so what follows is exactly what was typed.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, QStringLiteral("  "));
        AppModelFixture::settle();
        // The two blanks are stored as they are, but they do not count as a client ID, so the
        // connect button is locked.
        QCOMPARE(model.settingsModel().settings().googleChat.auth.clientID, QStringLiteral("  "));
        QVERIFY(!connectButton->isEnabled());

        QTest::keyClicks(field, QStringLiteral("my-client "));
        AppModelFixture::settle();
        QCOMPARE(model.settingsModel().settings().googleChat.auth.clientID, QStringLiteral("  my-client "));
        // The field keeps its outer blanks as well. Trimming it during typing would swallow a
        // blank the user had just entered.
        QCOMPARE(field->text(), QStringLiteral("  my-client "));
        QVERIFY(connectButton->isEnabled());
    }

    void switchesReachTheModel_data()
    {
        QTest::addColumn<QString>("objectName");
        // An index that the read lambda below turns into one of the three settings; the two have
        // to be kept in step.
        QTest::addColumn<int>("field");

        QTest::newRow("follow new spaces") << "googleChatFollowNewSpacesCheckBox" << 0;
        QTest::newRow("all direct messages") << "googleChatSubscribeDirectMessagesCheckBox" << 1;
        QTest::newRow("direct mentions") << "googleChatDirectMentionsCheckBox" << 2;
    }

    void switchesReachTheModel()
    {
        QFETCH(QString, objectName);
        QFETCH(int, field);
        // 0 and 1 pick the first two settings, and any other index reads the direct mentions.
        const auto read = [field](const GoogleChatSettings& settings) {
            return field == 0 ? settings.autoMonitorNewSpaces
                : field == 1  ? settings.subscribeToAllDirectMessages
                              : settings.directMentionsEnabled;
        };
        AppModelFixture fixture;
        AppModel& model = fixture.make();
        const auto pane = showPane(fixture);
        auto* box = child<QCheckBox>(*pane, objectName);
        // The test flips whatever the default is, so it does not depend on which switches start
        // on.
        const bool before = read(model.settingsModel().settings().googleChat);
        QCOMPARE(box->isChecked(), before);

        box->click();
        AppModelFixture::settle();
        QCOMPARE(read(model.settingsModel().settings().googleChat), !before);
        // A second store reads the same defaults afresh, which proves that the change was saved
        // and not just held by the running model.
        QCOMPARE(read(UserSettingsStore(fixture.defaults, UserSettingsStore::defaultKey).load().googleChat),
            !before);
        QCOMPARE(box->isChecked(), !before);
    }

    void rowTogglesReachTheModel()
    {
        AppModelFixture fixture;
        const GoogleChatSpace quiet = chatSpace(QStringLiteral("spaces/QQQ"), QStringLiteral("Quiet Room"));
        UserSettings settings;
        // Switched off so that monitoring changes only through the clicks made here.
        settings.googleChat.autoMonitorNewSpaces = false;
        // support starts with both flags on, so that switching off its monitoring has a mirroring
        // to clear.
        settings.googleChat.spaces
            = {chosen(support, true, true), chosen(quiet, false), chosen(directMessage, false)};
        fixture.saveSettings(settings);
        AppModel& model = fixture.make();
        const auto pane = showPane(fixture);

        // Mirroring an unmonitored space monitors it too.
        GoogleChatSpaceRow* quietRow = row(*pane, quiet.name);
        auto* quietMirror = child<QCheckBox>(*quietRow, QStringLiteral("googleChatSpaceMirrorCheckBox"));
        QVERIFY(!quietMirror->isChecked());
        quietMirror->click();
        AppModelFixture::settle();
        // Compares the whole entry: one click on the mirror box has to set both flags.
        QCOMPARE(stored(model, quiet.name), chosen(quiet, true, true));
        QVERIFY(child<QCheckBox>(*quietRow, QStringLiteral("googleChatSpaceMonitorSwitch"))->isChecked());

        // Not monitoring a space any more stops its mirroring.
        GoogleChatSpaceRow* supportRow = row(*pane, support.name);
        child<QCheckBox>(*supportRow, QStringLiteral("googleChatSpaceMonitorSwitch"))->click();
        AppModelFixture::settle();
        QCOMPARE(stored(model, support.name), chosen(support, false, false));
        // The pane follows the model: the mirror box clears although only the monitor switch was
        // clicked.
        QVERIFY(!child<QCheckBox>(*supportRow, QStringLiteral("googleChatSpaceMirrorCheckBox"))->isChecked());
        // quiet has joined and support has left, so the count is one again.
        QCOMPARE(text(*pane, QStringLiteral("googleChatMonitoredCount")), QStringLiteral("1 monitored"));

        // A direct message offers no mirroring; subscribing to all of them takes its switch over.
        GoogleChatSpaceRow* dmRow = row(*pane, directMessage.name);
        QVERIFY(!shown(*dmRow, QStringLiteral("googleChatSpaceMirrorCheckBox")));
        auto* dmSwitch = child<QCheckBox>(*dmRow, QStringLiteral("googleChatSpaceMonitorSwitch"));
        QVERIFY(dmSwitch->isEnabled());
        // Read before the subscription is switched on, so the change below is known to come from
        // it.
        QVERIFY(!dmSwitch->isChecked());
        child<QCheckBox>(*pane, QStringLiteral("googleChatSubscribeDirectMessagesCheckBox"))->click();
        AppModelFixture::settle();
        QVERIFY(!dmSwitch->isEnabled());
        QVERIFY(dmSwitch->isChecked());
        // The switch shows as on because of the subscription, while the stored flag remains off.
        QVERIFY(!stored(model, directMessage.name)->isMonitored);
        // quiet by its own flag and the direct message through the subscription.
        QCOMPARE(text(*pane, QStringLiteral("googleChatMonitoredCount")), QStringLiteral("2 monitored"));
        // The monitored ones lead by name, Ada and then Quiet Room, followed by Customer Support.
        QCOMPARE(pane->listedSpaceNames(), (QList<QString>{directMessage.name, quiet.name, support.name}));
    }

    void rowsAreKeptBySpace()
    {
        AppModelFixture fixture;
        const GoogleChatSpace alpha = chatSpace(QStringLiteral("spaces/alpha"), QStringLiteral("Alpha"));
        const GoogleChatSpace beta = chatSpace(QStringLiteral("spaces/beta"), QStringLiteral("beta"));
        const GoogleChatSpace gamma = chatSpace(QStringLiteral("spaces/gamma"), QStringLiteral("gamma"));
        UserSettings settings;
        settings.googleChat.autoMonitorNewSpaces = false;
        settings.googleChat.spaces = {chosen(alpha, false), chosen(beta, false), chosen(gamma, false)};
        fixture.saveSettings(settings);
        AppModel& model = fixture.make();
        const auto pane = showPane(fixture);
        QCOMPARE(pane->listedSpaceNames(), (QList<QString>{alpha.name, beta.name, gamma.name}));
        // Kept to compare by address later. A row rebuilt for the same space would be another
        // object, and the focus and the switch pointer below would be lost with the old one.
        GoogleChatSpaceRow* const alphaRow = row(*pane, alpha.name);
        GoogleChatSpaceRow* const gammaRow = row(*pane, gamma.name);
        auto* gammaSwitch = child<QCheckBox>(*gammaRow, QStringLiteral("googleChatSpaceMonitorSwitch"));
        // The focus is the state a rebuilt row could not carry over, so it shows that the widget
        // itself was moved.
        gammaSwitch->setFocus();

        // Monitoring gamma moves it to the top as the same row, focus and all.
        gammaSwitch->click();
        AppModelFixture::settle();
        // gamma is now monitored and leads; the other two keep their order by name.
        QCOMPARE(pane->listedSpaceNames(), (QList<QString>{gamma.name, alpha.name, beta.name}));
        QCOMPARE(row(*pane, gamma.name), gammaRow);
        QCOMPARE(row(*pane, alpha.name), alphaRow);
        QVERIFY(gammaSwitch->hasFocus());
        QVERIFY(gammaSwitch->isChecked());

        // A change elsewhere in the settings keeps every row; a search drops only the rows it hides.
        model.settingsModel().googleChatDirectMentionsBinding().set(false);
        AppModelFixture::settle();
        QCOMPARE(row(*pane, gamma.name), gammaRow);
        QTest::keyClicks(
            child<QLineEdit>(*pane, QStringLiteral("googleChatSpaceSearchField")), QStringLiteral("a"));
        AppModelFixture::settle();
        // All three names contain an "a", so this search hides nothing and leaves the order alone.
        QCOMPARE(pane->listedSpaceNames(), (QList<QString>{gamma.name, alpha.name, beta.name}));
        // Adds to the text already in the field, so the search is now "am". Only gamma contains
        // it.
        QTest::keyClicks(
            child<QLineEdit>(*pane, QStringLiteral("googleChatSpaceSearchField")), QStringLiteral("m"));
        AppModelFixture::settle();
        QCOMPARE(pane->listedSpaceNames(), QList<QString>{gamma.name});
        QCOMPARE(row(*pane, gamma.name), gammaRow);
        // Counts hidden children too, so the rows that the search dropped have been removed and
        // not just hidden.
        QCOMPARE(pane->findChildren<GoogleChatSpaceRow*>().size(), 1);
    }

    void openButtonOpensOnlyWebPages()
    {
        AppModelFixture fixture;
        // Has no page address at all, the second reason for a row to offer no open button.
        const GoogleChatSpace plain = chatSpace(QStringLiteral("spaces/CCC"), QStringLiteral("No Page"));
        UserSettings settings;
        settings.googleChat.spaces = {chosen(support, true), chosen(release, true), chosen(plain, true)};
        fixture.saveSettings(settings);
        fixture.make();
        const auto pane = showPane(fixture);

        QVERIFY(!shown(*row(*pane, plain.name), QStringLiteral("googleChatSpaceOpenButton")));
        // This space does have an address, so the button is missing because of its javascript
        // scheme.
        QVERIFY(!shown(*row(*pane, release.name), QStringLiteral("googleChatSpaceOpenButton")));
        auto* open
            = child<QToolButton>(*row(*pane, support.name), QStringLiteral("googleChatSpaceOpenButton"));
        QVERIFY(open->isVisibleTo(pane.get()));
        QCOMPARE(open->toolTip(), QStringLiteral("Open space"));
        open->click();
        // One click opens exactly one page, the address stored with the space.
        QCOMPARE(fixture.desktop.openedURLs, QList<QUrl>{*support.spaceURI});
    }

    void lookbackSliderStoresWholeDays()
    {
        AppModelFixture fixture;
        UserSettings settings;
        // 216000 seconds is two and a half days, a value that the slider's whole-day marks cannot
        // produce but the settings may hold.
        settings.googleChat.backfillLookbackSeconds = 216000;
        fixture.saveSettings(settings);
        AppModel& model = fixture.make();
        const auto pane = showPane(fixture);
        pane->setShowsAdvanced(true);
        // The slider counts hundredths of a day, so 2.5 days stand at 250. Showing a stored value
        // does not pull it to a mark; only a move does.
        auto* slider = child<QSlider>(*pane, QStringLiteral("googleChatBackfillSlider"));
        // Two and a half days stand between the marks of 2 and 3.
        QCOMPARE(slider->value(), 250);
        QCOMPARE(text(*pane, QStringLiteral("googleChatBackfillDays")), QStringLiteral("2 days"));

        // 700 hundredths are 7 days, and 7 times 86400 gives the 604800 seconds expected below.
        slider->setValue(700);
        AppModelFixture::settle();
        QCOMPARE(model.settingsModel().settings().googleChat.backfillLookbackSeconds, 604800.0);
        QCOMPARE(text(*pane, QStringLiteral("googleChatBackfillDays")), QStringLiteral("7 days"));

        slider->triggerAction(QAbstractSlider::SliderToMinimum);
        AppModelFixture::settle();
        // The low end of the slider is one day, so the lookback cannot be dragged down to nothing.
        QCOMPARE(model.settingsModel().settings().googleChat.backfillLookbackSeconds, 86400.0);
        QCOMPARE(text(*pane, QStringLiteral("googleChatBackfillDays")), QStringLiteral("1 days"));

        // A move between two marks lands on the nearer one.
        slider->setValue(440);
        AppModelFixture::settle();
        // 440 is 4.4 days, nearer to 4 than to 5, so the handle itself moves to 400 and the stored
        // value is 4 days, or 345600 seconds.
        QCOMPARE(slider->value(), 400);
        QCOMPARE(model.settingsModel().settings().googleChat.backfillLookbackSeconds, 4 * 86400.0);
    }
};

// Creates the application object that widgets need and runs the test class. The class is declared
// in a source file, so the output of moc has to be included below it.
QTEST_MAIN(GoogleChatSourcePaneTests)
#include "tst_google_chat_source_pane.moc"
