/*
 * Checks the GitHub page of the settings at two levels. The first group of tests calls the rule
 * functions directly with table rows and compares lists, texts and counts. The second builds a
 * pane over a model made by AppModelFixture, or a single row widget with hand-made inputs, clicks
 * and types in it, and finds its parts by object name. Pane tests prepare endpoints, tokens, saved
 * settings or caches on the fixture first, then make the model, then the pane. After an action
 * they let pending work settle and compare the widgets, and where settings change also what a
 * newly opened settings store reads back.
 */
#include "Cache/CachedEnvironmentSnapshot.h"
#include "Model/AppModel.h"
#include "Views/GitHubSourcePane.h"
#include "Views/GitHubSourceRules.h"
#include "Views/HoverAffordance.h"
#include "Views/RepositoryListModel.h"
#include "Views/RepositoryListView.h"
#include "Views/RepositoryRow.h"
#include "Views/RepositoryRowRules.h"
#include "Views/StoredTextField.h"
#include "Views/ViewWidgets.h"

#include "Support/AppModelFixture.h"
#include "Support/FakeGitHubService.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include <functional>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

using SettingsEdit = std::function<void(UserSettings&)>;
using Names = QList<QString>;
using LoadedNames = QMap<QString, Names>;

// Splits at the first slash, so "org/alpha" becomes owner "org" and name "alpha". The name must
// hold a slash: without one, indexOf gives -1 and both parts would be the whole text.
GitHubRepository repository(const QString& fullName, std::optional<QUrl> page = std::nullopt)
{
    const qsizetype slash = fullName.indexOf(QLatin1Char('/'));
    return GitHubRepository::make(fullName.left(slash), fullName.mid(slash + 1), false, std::move(page));
}

RepositorySelection selection(
    const QString& fullName, bool monitored, Names environmentGlobs = {}, bool monitorsEnvironments = true)
{
    RepositorySelection result;
    result.repository = repository(fullName);
    result.isMonitored = monitored;
    result.branchGlobs = FilterSettings::defaultBranchGlobs();
    result.monitorsEnvironments = monitorsEnvironments;
    result.environmentGlobs = std::move(environmentGlobs);
    return result;
}

// Keeps the order of the list, so that comparing the names also checks the sorting.
Names fullNames(const QList<GitHubRepository>& repositories)
{
    Names result;
    for (const GitHubRepository& entry : repositories) {
        result.append(entry.fullName);
    }
    return result;
}

// Loads through a new store instead of asking the model, so an edit is seen here only once it has
// been written to the fixture's defaults. Let the fixture settle before calling it after an edit.
UserSettings storedSettings(AppModelFixture& fixture)
{
    return UserSettingsStore(fixture.defaults, UserSettingsStore::defaultKey).load();
}

// The order is shared with filterValues() and with the expected lists of
// linkedNotificationTypes(), which are compared by position. Index 2 is the review requests
// switch, and the test uses that position by number. A new switch has to be added at the same
// place in each of them.
const QStringList filterNames{"githubFilterMention", "githubFilterReviewThreadReplies",
    "githubFilterReviewRequests", "githubFilterReviewRequestsIncludeDrafts",
    "githubFilterReviewsOnOwnPullRequests", "githubFilterPullRequestCheckFailures",
    "githubFilterAssignedItems", "githubFilterWorkflowFailures", "githubFilterApprovalRequests",
    "githubFilterViewerTriggeredApprovals"};

// The ten switches in the order of the checkboxes.
QList<bool> filterValues(const FilterSettings& filters)
{
    return {filters.mentionEnabled, filters.reviewThreadRepliesEnabled, filters.reviewRequestsEnabled,
        filters.reviewRequestsIncludeDrafts, filters.reviewsOnOwnPullRequestsEnabled,
        filters.pullRequestCheckFailuresEnabled, filters.assignedItemsEnabled,
        filters.workflowFailuresEnabled, filters.approvalRequestsEnabled,
        filters.approvalRequestsOnlyForViewerTriggeredRuns};
}

// A checkbox that is not found reads as unticked, so the result has one entry for each name and
// the positions still line up.
QList<bool> checkedBoxes(const QWidget& pane)
{
    QList<bool> result;
    for (const QString& name : filterNames) {
        const auto* box = pane.findChild<QCheckBox*>(name);
        result.append(box && box->isChecked());
    }
    return result;
}

// The widget of a row that shows details (a monitored repository), once the row is in sight.
RepositoryRow* row(const GitHubSourcePane& pane, const QString& repositoryID)
{
    // Gives null for a repository that is listed but not monitored, and for one the search has
    // taken away; the tests rely on both.
    return pane.repositoryList()->detailRow(repositoryID);
}

// Asks for the listed IDs and not for a row widget, so it also finds repositories that are only
// painted. IDs are written in lower case here.
bool isListed(const GitHubSourcePane& pane, const QString& repositoryID)
{
    return pane.repositoryList()->listedIDs().contains(repositoryID);
}

// What a row shows under its repository's name.
QString visibilityText(const GitHubSourcePane& pane, const QString& repositoryID)
{
    const RepositoryListView* list = pane.repositoryList();
    // The position among the listed IDs serves as the row number in the model, so the two must
    // keep the same order. The ID has to be listed, as indexOf gives -1 otherwise.
    const int row = static_cast<int>(list->listedIDs().indexOf(repositoryID));
    return list->model()->index(row, 0).data(RepositoryListModel::visibilityRole).toString();
}

// A missing label and an empty one both give an empty string, so compare with a text that is not
// empty when the label has to exist.
QString labelText(const QWidget& root, const QString& objectName)
{
    const auto* label = root.findChild<QLabel*>(objectName);
    return label ? label->text() : QString();
}

// A part that was never made counts as not shown.
bool isShown(const QWidget& root, const QString& objectName)
{
    const auto* part = root.findChild<QWidget*>(objectName);
    // Visibility also depends on the parents: a part of a window that was not shown yet counts as
    // hidden, so show the root before expecting true.
    return part && part->isVisible();
}

// A shown, active window, so that fields can take the keyboard focus as they do for the user.
void showActive(QWidget& window)
{
    window.resize(640, 900);
    window.show();
    window.activateWindow();
    // QVERIFY returns from this helper only. If the window does not become active the failure is
    // recorded, but the calling test goes on with its next line.
    QVERIFY(QTest::qWaitForWindowActive(&window));
}

} // namespace

// Lets a test table carry a function as a column, so that each row can bring its own change to the
// starting settings. The macro has to stand outside any namespace, although the alias it names
// comes from the unnamed one above.
Q_DECLARE_METATYPE(SettingsEdit)

// The GitHub page of the settings: its rules on their own, and the page over a real model whose
// edits are checked where the next launch reads them.
class GitHubSourcePaneTests : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
    // first to fill its table. The tests of this first group call the rules without making a
    // widget.
    void listedRepositories_data();
    void listedRepositories();
    void knownEnvironmentNames_data();
    void knownEnvironmentNames();
    void onlyGitHubQuotasAreListed();
    void deviceCodeCaptionGivesTheTimeOnly();
    void environmentSummary_data();
    void environmentSummary();
    void environmentTick_data();
    void environmentTick();

    // From here on the tests build the pane or a row and look at what it shows.
    void connectionFollowsTheSignIn();
    void aRefusedConnectSaysWhyInThePane_data();
    void aRefusedConnectSaysWhyInThePane();
    void linkedNotificationTypes_data();
    void linkedNotificationTypes();
    void globalBranchGlobsShowTheStoredList();
    void repositoryRowsAreKeptWhileTheListChanges();
    void environmentChoiceIsStored();
    void repositoryPagesOpenOnlyOnTheWeb();
    void repositoryRowStates_data();
    void repositoryRowStates();
    void anUnreadableRepositorySaysWhyInItsRow();
};

void GitHubSourcePaneTests::listedRepositories_data()
{
    QTest::addColumn<Names>("available");
    QTest::addColumn<QList<RepositorySelection>>("selections");
    QTest::addColumn<QString>("search");
    QTest::addColumn<Names>("expected");

    // Gamma has a saved choice but is not monitored, so it gains no place by it; only beta is
    // lifted to the top.
    const QList<RepositorySelection> betaMonitored{
        selection("org/gamma", false), selection("org/beta", true)};
    // Beta comes last in the loaded list and first in the result because it is monitored. Alpha
    // and gamma follow by name.
    QTest::newRow("monitored first, then by name ignoring case") << Names{"org/Alpha", "org/gamma",
        "org/beta"} << betaMonitored << QString() << Names{"org/beta", "org/Alpha", "org/gamma"};
    // With nothing loaded the saved choices alone make up the list, in the same order: omega is
    // monitored and so precedes zeta.
    QTest::newRow("saved repositories until a load returned some")
        << Names{} << QList<RepositorySelection>{selection("org/zeta", false), selection("org/omega", true)}
        << QString() << Names{"org/omega", "org/zeta"};
    // A saved choice the account's list lacks (a default repository, one gone or out of reach) is
    // still listed, so that it can be unticked.
    QTest::newRow("a loaded list keeps saved repositories it did not return")
        << Names{"org/alpha"}
        << QList<RepositorySelection>{selection("org/saved", true), selection("org/unticked", false)}
        << QString() << Names{"org/saved", "org/alpha", "org/unticked"};
    // The search looks at the whole "owner/name", so it matches the owner of the two saved
    // repositories and the name of the fork, while "acme/app" drops out. The fork comes last
    // although "acme" sorts first, because the saved two are monitored. Between those two the name
    // decides.
    QTest::newRow("saved repositories the list lacks are found by search")
        << Names{"acme/app", "acme/tarnwhistle-fork"}
        << QList<RepositorySelection>{selection("tarnwhistle/tarnwhistle", true),
               selection("tarnwhistle/releases", true)}
        << QStringLiteral("tarnwhistle")
        << Names{"tarnwhistle/releases", "tarnwhistle/tarnwhistle", "acme/tarnwhistle-fork"};
    // The two spellings count as one repository, and the spelling of the loaded list is the one
    // shown.
    QTest::newRow("a saved repository the list holds is listed once")
        << Names{"Org/Alpha"} << QList<RepositorySelection>{selection("org/alpha", false)} << QString()
        << Names{"Org/Alpha"};
    // A search of nothing but white space counts as no search.
    QTest::newRow("blank search lists everything") << Names{"org/b", "org/a"} << QList<RepositorySelection>{}
                                                   << QStringLiteral("  \n") << Names{"org/a", "org/b"};
    QTest::newRow("search ignores case") << Names{"org/Alpha", "org/beta"} << QList<RepositorySelection>{}
                                         << QStringLiteral("ALP") << Names{"org/Alpha"};
    // Only an entirely blank search is ignored. Here the blank is part of the text, and
    // "org/alpha" has no blank before "alpha", so nothing matches.
    QTest::newRow("a leading blank is searched for as typed")
        << Names{"org/alpha"} << QList<RepositorySelection>{} << QStringLiteral(" alpha") << Names{};
    // The choice saved as "org/z" applies to the loaded "Org/Z", which is therefore treated as
    // monitored and goes ahead of "org/a".
    QTest::newRow("selections match their repository ignoring case")
        << Names{"org/a", "Org/Z"} << QList<RepositorySelection>{selection("org/z", true)} << QString()
        << Names{"Org/Z", "org/a"};
}

void GitHubSourcePaneTests::listedRepositories()
{
    QFETCH(Names, available);
    QFETCH(QList<RepositorySelection>, selections);
    QFETCH(QString, search);
    QFETCH(Names, expected);

    QList<GitHubRepository> repositories;
    for (const QString& name : available) {
        repositories.append(repository(name));
    }
    // The locale is fixed so that the order of the names does not depend on the machine that runs
    // the test.
    QCOMPARE(fullNames(GitHubSourceRules::filteredRepositories(
                 repositories, selections, search, QLocale(QLocale::English))),
        expected);
}

void GitHubSourcePaneTests::knownEnvironmentNames_data()
{
    QTest::addColumn<LoadedNames>("loaded");
    QTest::addColumn<QList<GitHubEnvironmentRow>>("rows");
    QTest::addColumn<Names>("expected");

    const GitHubRepository app = repository("Org/App");
    // This row has cells but an empty list of names, which makes the rule fall back to the cells.
    const GitHubEnvironmentRow matrixRow = GitHubEnvironmentRow::make(app,
        {{app.fullName, QStringLiteral("prod"), std::nullopt, std::nullopt},
            {app.fullName, QStringLiteral("dev"), std::nullopt, std::nullopt}},
        Names{});
    // The cells hold "prod" alone and the names "prod" and "qa", so the result tells which of the
    // two was used.
    const GitHubEnvironmentRow namedRow = GitHubEnvironmentRow::make(
        app, {{app.fullName, QStringLiteral("prod"), std::nullopt, std::nullopt}}, Names{"prod", "qa"});
    // Belongs to another repository; its name "elsewhere" must not turn up in a result.
    const GitHubEnvironmentRow otherRow
        = GitHubEnvironmentRow::make(repository("org/other"), {}, Names{"elsewhere"});

    // The loaded names are keyed by the lower-case ID although the test asks for "Org/App". They
    // win over the matrix row and keep their order, "b" before "a".
    QTest::newRow("loaded names") << LoadedNames{{"org/app", {"b", "a"}}}
                                  << QList<GitHubEnvironmentRow>{namedRow} << Names{"b", "a"};
    // An entry with an empty list means the names were loaded and there are none. That differs
    // from having no entry, which is when the matrix is asked, so "prod" and "qa" must not appear.
    QTest::newRow("an empty loaded list wins over the matrix")
        << LoadedNames{{"org/app", {}}} << QList<GitHubEnvironmentRow>{namedRow} << Names{};
    // The row of the other repository stands first and has to be passed over; taking the first row
    // of the list would give "elsewhere".
    QTest::newRow("the matrix row's names")
        << LoadedNames{} << QList<GitHubEnvironmentRow>{otherRow, namedRow} << Names{"prod", "qa"};
    // The environments of the cells are given in the order of the cells, not sorted: "prod" stays
    // before "dev".
    QTest::newRow("the matrix row's cells")
        << LoadedNames{} << QList<GitHubEnvironmentRow>{matrixRow} << Names{"prod", "dev"};
    QTest::newRow("nothing known") << LoadedNames{} << QList<GitHubEnvironmentRow>{otherRow} << Names{};
}

void GitHubSourcePaneTests::knownEnvironmentNames()
{
    QFETCH(LoadedNames, loaded);
    QFETCH(QList<GitHubEnvironmentRow>, rows);
    QFETCH(Names, expected);
    QCOMPARE(GitHubSourceRules::knownEnvironmentNames(loaded, rows, repository("Org/App")), expected);
}

void GitHubSourcePaneTests::onlyGitHubQuotasAreListed()
{
    RateLimitSnapshot snapshot;
    // The resources of the chat services come both bare and with a method after a colon, and both
    // forms must be left out. The GitHub ones are mixed in between to check that they keep their
    // order.
    for (const char* resource :
        {"slack", "core", "slack:conversations.history", "googleChat", "graphql", "googleChat:spaces.list"}) {
        RateLimitBucket bucket;
        bucket.resource = QString::fromLatin1(resource);
        snapshot.buckets.append(bucket);
    }
    QStringList resources;
    for (const RateLimitBucket& bucket : GitHubSourceRules::githubRateLimitBuckets(snapshot)) {
        resources.append(bucket.resource);
    }
    QCOMPARE(resources, (QStringList{"core", "graphql"}));
}

void GitHubSourcePaneTests::deviceCodeCaptionGivesTheTimeOnly()
{
    // The date and the 40 seconds are there to be left out: the caption gives "14:05" only. The
    // time is local, as QDateTime takes it when no zone is given.
    const QDateTime expiry(QDate(2031, 3, 4), QTime(14, 5, 40));
    // The locale shapes the time alone; the words stay English even with a German one.
    QCOMPARE(GitHubSourceRules::deviceCodeCaption(Timestamp::fromDateTime(expiry), QLocale(QLocale::German)),
        QStringLiteral("Copy the code to open GitHub. Expires 14:05."));
}

void GitHubSourcePaneTests::environmentSummary_data()
{
    QTest::addColumn<std::optional<RepositorySelection>>("choice");
    QTest::addColumn<Names>("known");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<int>("selected");

    const Names three{"production", "staging", "test"};
    // Without known names there is nothing to count, so the summary says so instead of "All", even
    // though the empty choice would cover everything.
    QTest::newRow("no names") << std::optional(selection("o/r", true)) << Names{} << "Not loaded" << 0;
    // Having no saved choice at all counts the same as an empty choice: each of the three known
    // names is selected.
    QTest::newRow("no selection shows everything")
        << std::optional<RepositorySelection>() << three << "All" << 3;
    QTest::newRow("empty choice") << std::optional(selection("o/r", true)) << three << "All" << 3;
    QTest::newRow("two exact names") << std::optional(selection("o/r", true, {"production", "test"})) << three
                                     << "2 of 3" << 2;
    // Entries of a choice are patterns: "PROD*" covers "production" whatever the case and leaves
    // "staging" out, hence 1 of 2.
    QTest::newRow("a pattern, ignoring case") << std::optional(selection("o/r", true, {"PROD*"}))
                                              << Names{"production", "staging"} << "1 of 2" << 1;
    // A choice that is not empty but matches nothing stays a choice: it gives 0 of 3 and does not
    // fall back to "All".
    QTest::newRow("a choice matching nothing known")
        << std::optional(selection("o/r", true, {"gone"})) << three << "0 of 3" << 0;
}

void GitHubSourcePaneTests::environmentSummary()
{
    QFETCH(std::optional<RepositorySelection>, choice);
    QFETCH(Names, known);
    QFETCH(QString, summary);
    QFETCH(int, selected);
    QCOMPARE(RepositoryRowRules::environmentSelectionSummary(choice, known), summary);
    QCOMPARE(RepositoryRowRules::selectedEnvironmentCount(choice, known), selected);
    // The wording of the reload button depends only on whether names are known, so it is worked
    // out here and has no column of its own.
    QCOMPARE(RepositoryRowRules::environmentReloadHelp(known),
        known.isEmpty() ? QStringLiteral("Load environments") : QStringLiteral("Refresh environments"));
}

void GitHubSourcePaneTests::environmentTick_data()
{
    QTest::addColumn<Names>("choice");
    QTest::addColumn<Names>("known");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("included");
    // Absent: environments go off.
    QTest::addColumn<std::optional<Names>>("stored");

    const Names three{"production", "staging", "test"};
    // An empty choice has all three ticked. Taking "staging" away needs the other two written out
    // by name.
    QTest::newRow("untick one of all")
        << Names{} << three << "staging" << false << std::optional(Names{"production", "test"});
    // Once each known name is ticked, the empty list is stored in place of the three names, since
    // that is how "all" is written.
    QTest::newRow("tick the missing one back stores all")
        << Names{"production", "test"} << three << "staging" << true << std::optional(Names{});
    // Taking away the only name would leave an empty list, and that already means "all". "None"
    // therefore needs an answer of its own, which switches the environments off.
    QTest::newRow("untick the last switches environments off")
        << Names{"test"} << three << "test" << false << std::optional<Names>();
    // "prod*" is first resolved to the names it covers, here "production". With "staging" ticked
    // as well both known names are in, so the empty list is stored.
    QTest::newRow("a pattern becomes exact names")
        << Names{"prod*"} << Names{"production", "staging"} << "staging" << true << std::optional(Names{});
    // The pattern covers "production" alone, so without it nothing is left and the environments go
    // off; "prod*" itself is not kept.
    QTest::newRow("unticking the pattern's only match switches off")
        << Names{"prod*"} << Names{"production", "staging"} << "production" << false
        << std::optional<Names>();
    // The result follows the order of the known names and not the order of ticking: "production"
    // was ticked last and still comes first.
    QTest::newRow("names keep the known order")
        << Names{"test"} << three << "production" << true << std::optional(Names{"production", "test"});
    // Only known names can be stored, so ticking "other" leaves the choice as it was.
    QTest::newRow("an unknown name is dropped")
        << Names{"test"} << three << "other" << true << std::optional(Names{"test"});
}

void GitHubSourcePaneTests::environmentTick()
{
    QFETCH(Names, choice);
    QFETCH(Names, known);
    QFETCH(QString, name);
    QFETCH(bool, included);
    QFETCH(std::optional<Names>, stored);

    const RepositoryRowRules::EnvironmentChoiceChange change
        = RepositoryRowRules::setKnownEnvironment(selection("o/r", true, choice), known, name, included);
    // The change is a variant with two outcomes. An absent expectation asks for the switch-off,
    // and returning here keeps the code below from reading names that are not there.
    if (!stored) {
        QVERIFY(std::holds_alternative<RepositoryRowRules::SwitchEnvironmentsOff>(change));
        return;
    }
    QVERIFY(std::holds_alternative<RepositoryRowRules::StoreEnvironmentNames>(change));
    QCOMPARE(std::get<RepositoryRowRules::StoreEnvironmentNames>(change).names, *stored);
}

void GitHubSourcePaneTests::connectionFollowsTheSignIn()
{
    AppModelFixture fixture;
    FakeGitHubService github;
    QVERIFY(github.start());
    fixture.endpoints.gitHubAPI = github.baseURL();
    fixture.endpoints.gitHubWeb = github.baseURL();
    github.setRepositories({QStringLiteral("acme/app")});
    // One token answer is enough for two sign-ins: the first is cancelled before the clock moves,
    // so the answer is left for the second.
    github.queueTokenAnswers({FakeGitHubService::tokenAnswer(QStringLiteral("ghu_new"))});
    AppModel& model = fixture.make();
    GitHubSourcePane pane(model.github(), model.settingsModel(), model.inbox());
    pane.resize(640, 900);
    pane.show();

    auto* connectButton = pane.findChild<QPushButton*>(QStringLiteral("githubConnectButton"));
    auto* cancel = pane.findChild<QPushButton*>(QStringLiteral("githubCancelButton"));
    auto* device = pane.findChild<QWidget*>(QStringLiteral("githubDeviceAuthorization"));
    auto* refresh = pane.findChild<QPushButton*>(QStringLiteral("githubRepositoriesRefreshButton"));
    auto* signOut = pane.findChild<QPushButton*>(QStringLiteral("githubSignOutButton"));
    // The parts exist from the start and are only shown or hidden, so these pointers are fetched
    // once and used through the whole test.
    QVERIFY(connectButton && cancel && device && refresh && signOut);
    QCOMPARE(connectButton->text(), QStringLiteral("Connect GitHub"));
    QVERIFY(connectButton->isEnabled());
    QVERIFY(!cancel->isVisible());
    QVERIFY(!device->isVisible());
    QVERIFY(!signOut->isVisible());
    QVERIFY(!refresh->isEnabled());
    QCOMPARE(labelText(pane, QStringLiteral("githubConnectCaption")),
        QStringLiteral("Connect GitHub before selecting repositories to monitor."));

    // Waiting for the code, then showing it; "Cancel" ends the sign-in.
    QTest::mouseClick(connectButton, Qt::LeftButton);
    // The code comes from the fake service over a request, so the test has to wait for it instead
    // of checking at once.
    QTRY_VERIFY(device->isVisible());
    QCOMPARE(connectButton->text(), QStringLiteral("Waiting..."));
    QVERIFY(!connectButton->isEnabled());
    QVERIFY(cancel->isVisible());
    QCOMPARE(labelText(pane, QStringLiteral("githubDeviceCode")), QStringLiteral("WDJB-MJHT"));
    // The expected caption is made by the same rule with the same default locale, so the check
    // holds whatever the locale of the machine. The authorization must still be pending here,
    // because it is dereferenced.
    QCOMPARE(labelText(pane, QStringLiteral("githubDeviceCodeCaption")),
        GitHubSourceRules::deviceCodeCaption(model.github().deviceAuthorization()->expiresAt));
    // One press does two things: it copies the code and opens the page where it is entered. The
    // fixture's desktop records both.
    QTest::mouseClick(pane.findChild<QPushButton*>(QStringLiteral("githubCopyCodeButton")), Qt::LeftButton);
    QCOMPARE(fixture.desktop.copiedTexts, Names{"WDJB-MJHT"});
    QCOMPARE(fixture.desktop.openedURLs, QList<QUrl>{github.verificationURL()});

    QTest::mouseClick(cancel, Qt::LeftButton);
    AppModelFixture::settle();
    QVERIFY(!device->isVisible());
    QVERIFY(!cancel->isVisible());
    QCOMPARE(connectButton->text(), QStringLiteral("Connect GitHub"));
    QVERIFY(connectButton->isEnabled());

    // Signed in: the login, "Sign Out", the repositories GitHub returned and "Refresh" usable.
    QTest::mouseClick(connectButton, Qt::LeftButton);
    QTRY_VERIFY(device->isVisible());
    // The wait before asking for the token runs on the fixture's clock. Without this step the
    // sign-in would stay in its waiting state and the next line would time out.
    fixture.clock.advance(5);
    QTRY_VERIFY(!model.github().isLoggingIn());
    AppModelFixture::settle();
    QVERIFY(signOut->isVisible());
    QVERIFY(!connectButton->isVisible());
    QVERIFY(!device->isVisible());
    QCOMPARE(labelText(pane, QStringLiteral("githubSignedInLogin")), QStringLiteral("octo"));
    QVERIFY(refresh->isEnabled());
    // The list was loaded by signing in, without "Refresh" being pressed.
    QVERIFY(isListed(pane, QStringLiteral("acme/app")));

    QTest::mouseClick(signOut, Qt::LeftButton);
    AppModelFixture::settle();
    QVERIFY(connectButton->isVisible());
    QVERIFY(!signOut->isVisible());
    QVERIFY(!refresh->isEnabled());
    QVERIFY2(isListed(pane, QStringLiteral("acme/app")), "the loaded repositories stay listed");
}

void GitHubSourcePaneTests::aRefusedConnectSaysWhyInThePane_data()
{
    // The rows differ only in the answer to the token request. The test compares the pane with the
    // error the model reports, so it needs no expected text.
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("the user refused on GitHub")
        << FakeGitHubService::errorAnswer(QStringLiteral("access_denied"));
    QTest::newRow("the code expired") << FakeGitHubService::errorAnswer(QStringLiteral("expired_token"));
    QTest::newRow("the registration is refused")
        << FakeGitHubService::errorAnswer(QStringLiteral("incorrect_client_credentials"));
}

// A connect that GitHub refuses says why in the pane where the user pressed Connect, in red under
// the button, as well as in the inbox's warning line; the next poll's status does not take it
// away, a new connect or a cancel does.
void GitHubSourcePaneTests::aRefusedConnectSaysWhyInThePane()
{
    QFETCH(QByteArray, answer);
    AppModelFixture fixture;
    FakeGitHubService github;
    QVERIFY(github.start());
    fixture.endpoints.gitHubAPI = github.baseURL();
    fixture.endpoints.gitHubWeb = github.baseURL();
    github.queueTokenAnswers({answer});
    AppModel& model = fixture.make();
    GitHubSourcePane pane(model.github(), model.settingsModel(), model.inbox());
    pane.resize(640, 900);
    pane.show();
    auto* connectButton = pane.findChild<QPushButton*>(QStringLiteral("githubConnectButton"));
    QVERIFY(connectButton);
    // The label may not have been made yet, which is why this asks isShown() and the label itself
    // is looked up only after the failure.
    QVERIFY(!isShown(pane, QStringLiteral("githubSignInError")));

    QTest::mouseClick(connectButton, Qt::LeftButton);
    QTRY_VERIFY(model.github().deviceAuthorization());
    fixture.clock.advance(5);
    QTRY_VERIFY(!model.github().isLoggingIn());
    AppModelFixture::settle();
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Login failed"));
    // Kept as a copy, because the refresh further down may change the model's error while the pane
    // has to go on showing this one.
    const std::optional<QString> error = model.inbox().lastError();
    QVERIFY(error && !error->isEmpty());

    auto* shown = pane.findChild<QLabel*>(QStringLiteral("githubSignInError"));
    QVERIFY(shown);
    QTRY_VERIFY(shown->isVisible());
    QCOMPARE(shown->text(), *error);
    // The text can hold words from GitHub, so it must not be read as markup.
    QCOMPARE(shown->textFormat(), Qt::PlainText);
    // The expected colour goes through the same adjustment to the label's palette that the style
    // offers, so plain red would not be the right thing to compare with.
    QCOMPARE(shown->palette().color(QPalette::WindowText),
        ViewStyle::foreground(ViewStyle::red(), shown->palette()));
    QVERIFY(connectButton->isVisible() && connectButton->isEnabled());

    // Another poll's words in the status and error lines leave it in the pane.
    awaitTask(model.github().refresh());
    AppModelFixture::settle();
    // Makes sure that the refresh really replaced the status line; otherwise the two checks after
    // it would prove nothing.
    QVERIFY(model.inbox().statusMessage() != QStringLiteral("Login failed"));
    QVERIFY(shown->isVisible());
    QCOMPARE(shown->text(), *error);

    // A new connect starts without it; a cancel leaves none.
    github.queueTokenAnswers({FakeGitHubService::pendingAnswer()});
    QTest::mouseClick(connectButton, Qt::LeftButton);
    AppModelFixture::settle();
    // Checked before waiting for the new code: the old error goes as soon as the new connect
    // starts.
    QVERIFY(!shown->isVisible());
    // Cancel is pressed only once a code is there. The queued answer keeps the sign-in pending, so
    // it is the cancel that ends it.
    QTRY_VERIFY(model.github().deviceAuthorization());
    QTest::mouseClick(pane.findChild<QPushButton*>(QStringLiteral("githubCancelButton")), Qt::LeftButton);
    AppModelFixture::settle();
    QVERIFY(!shown->isVisible());
}

void GitHubSourcePaneTests::linkedNotificationTypes_data()
{
    // The expected list gives the state of the ten switches after the click. Untouched settings
    // have them all on except the drafts, at index 3.
    QTest::addColumn<SettingsEdit>("start");
    QTest::addColumn<QString>("clicked");
    QTest::addColumn<QList<bool>>("expected");

    // The drafts are off by default, so they are switched on first; only then can the test see
    // them go off together with the review requests. Indexes 2 and 3 end up false.
    QTest::newRow("review requests off takes the drafts along")
        << SettingsEdit([](UserSettings& settings) { settings.filters.reviewRequestsIncludeDrafts = true; })
        << "githubFilterReviewRequests"
        << QList<bool>{true, true, false, false, true, true, true, true, true, true};
    QTest::newRow("own-run approvals on turn approvals on")
        << SettingsEdit([](UserSettings& settings) {
               // Both approval switches start off. A click on the narrower one has to bring the
               // wider one with it, so indexes 8 and 9 both end up true.
               settings.filters.approvalRequestsEnabled = false;
               settings.filters.approvalRequestsOnlyForViewerTriggeredRuns = false;
           })
        << "githubFilterViewerTriggeredApprovals"
        << QList<bool>{true, true, true, false, true, true, true, true, true, true};
    // The same link in the other direction: both start on, and switching the wider one off takes
    // indexes 8 and 9 to false.
    QTest::newRow("approvals off takes own-run approvals along")
        << SettingsEdit([](UserSettings&) {}) << "githubFilterApprovalRequests"
        << QList<bool>{true, true, true, false, true, true, true, true, false, false};
    QTest::newRow("a plain switch moves alone")
        << SettingsEdit([](UserSettings&) {}) << "githubFilterWorkflowFailures"
        << QList<bool>{true, true, true, false, true, true, true, false, true, true};
}

void GitHubSourcePaneTests::linkedNotificationTypes()
{
    QFETCH(SettingsEdit, start);
    QFETCH(QString, clicked);
    QFETCH(QList<bool>, expected);

    AppModelFixture fixture;
    UserSettings settings;
    start(settings);
    // Saved before the model is made, so that the model starts with these settings.
    fixture.saveSettings(settings);
    AppModel& model = fixture.make();
    GitHubSourcePane pane(model.github(), model.settingsModel(), model.inbox());
    pane.show();
    QVERIFY(!pane.isNotificationTypesExpanded());
    // The section starts folded, and its boxes have to be in view before one can be clicked.
    pane.setNotificationTypesExpanded(true);
    QCOMPARE(checkedBoxes(pane), filterValues(model.settingsModel().settings().filters));

    auto* box = pane.findChild<QCheckBox*>(clicked);
    QVERIFY(box);
    QTest::mouseClick(box, Qt::LeftButton);
    AppModelFixture::settle();

    // The link between two switches must reach the stored settings as well as the boxes, so both
    // are compared with the same list.
    QCOMPARE(filterValues(storedSettings(fixture).filters), expected);
    QCOMPARE(checkedBoxes(pane), expected);
    // The drafts are usable, and highlighted under the pointer, only while review requests are on.
    auto* drafts = pane.findChild<QCheckBox*>(QStringLiteral("githubFilterReviewRequestsIncludeDrafts"));
    QCOMPARE(drafts->isEnabled(), expected[2]);
    // The checkbox has to sit directly in its hover frame. With another widget in between the cast
    // would give null.
    QCOMPARE(qobject_cast<HoverAffordanceFrame*>(drafts->parentWidget())->isAffordanceEnabled(), expected[2]);
    // The drafts are the only box that is ever disabled. The box for own-run approvals stays
    // usable while approvals are off, since ticking it is one way to turn them on.
    for (const QString& name : filterNames) {
        if (name != QStringLiteral("githubFilterReviewRequestsIncludeDrafts")) {
            QVERIFY2(pane.findChild<QCheckBox*>(name)->isEnabled(), qPrintable(name));
        }
    }
}

void GitHubSourcePaneTests::globalBranchGlobsShowTheStoredList()
{
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    GitHubSourcePane pane(model.github(), model.settingsModel(), model.inbox());
    pane.setAdvancedExpanded(true);
    // The test depends on keyboard focus, which a window that is shown but not active does not
    // give.
    showActive(pane);
    auto* field = pane.findChild<StoredTextField*>(QStringLiteral("githubBranchGlobsField"));
    auto* search = pane.findChild<QLineEdit*>(QStringLiteral("githubRepositorySearchField"));
    QVERIFY(field && search);
    QCOMPARE(field->text(), QStringLiteral("main, master, release/*, hotfix/*"));

    field->setFocus();
    QVERIFY(field->hasFocus());
    field->selectAll();
    // Typing replaces the selected text. The two commas and the blanks leave an empty entry
    // between the names, which is not stored: the list is "main" and "develop".
    QTest::keyClicks(field, QStringLiteral("main,,  develop"));
    AppModelFixture::settle();
    QCOMPARE(storedSettings(fixture).filters.branchGlobs, (Names{"main", "develop"}));
    // The typing is left alone, also when the list changes from elsewhere meanwhile.
    QCOMPARE(field->text(), QStringLiteral("main,,  develop"));
    model.settingsModel().updateGlobalBranchGlobs(QStringLiteral("main develop"));
    AppModelFixture::settle();
    // A field that has the focus is not rewritten. Putting the tidied list in while the user types
    // would pull the text away under the cursor.
    QCOMPARE(field->text(), QStringLiteral("main,,  develop"));
    QCOMPARE(field->cursorPosition(), field->text().size());

    search->setFocus();
    AppModelFixture::settle();
    // Leaving the field replaces the typed text with the stored list joined by a comma and a
    // blank. It also shows that a blank alone separates names, as the last update was "main
    // develop".
    QCOMPARE(field->text(), QStringLiteral("main, develop"));

    // Return ends the editing just as leaving does.
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("x,,y "));
    QTest::keyClick(field, Qt::Key_Return);
    AppModelFixture::settle();
    // Return tidies the text without moving the focus, so the user can go on typing in the same
    // field.
    QVERIFY(field->hasFocus());
    QCOMPARE(field->text(), QStringLiteral("x, y"));
    search->setFocus();

    // A change from elsewhere shows at once in a field nobody types in.
    model.settingsModel().updateGlobalBranchGlobs(QStringLiteral(",,"));
    AppModelFixture::settle();
    // Commas alone name nothing, so the stored list becomes empty and so does the field; the
    // default globs do not come back.
    QCOMPARE(field->text(), QString());
    QCOMPARE(storedSettings(fixture).filters.branchGlobs, Names{});
}

void GitHubSourcePaneTests::repositoryRowsAreKeptWhileTheListChanges()
{
    AppModelFixture fixture;
    UserSettings settings;
    // Alpha is stored at index 0 and beta at index 1, the reverse of the order on screen. The
    // checks of the stored settings below count on these positions.
    settings.repositories = {selection("org/alpha", false), selection("org/beta", true)};
    fixture.saveSettings(settings);
    AppModel& model = fixture.make();
    GitHubSourcePane pane(model.github(), model.settingsModel(), model.inbox());
    showActive(pane);

    AppModelFixture::settle();
    const RepositoryListView* list = pane.repositoryList();

    // Alpha is not monitored: a painted line without a widget of its own.
    QVERIFY(isListed(pane, QStringLiteral("org/alpha")));
    RepositoryRow* beta = row(pane, QStringLiteral("org/beta"));
    QVERIFY(beta);
    QVERIFY2(list->rowRect(QStringLiteral("org/beta")).y() < list->rowRect(QStringLiteral("org/alpha")).y(),
        "the monitored repository is pinned to the top");
    QVERIFY(!row(pane, QStringLiteral("org/alpha")));
    QCOMPARE(visibilityText(pane, QStringLiteral("org/alpha")), QStringLiteral("Public"));

    // Each monitored repository has a branch field of its own, found inside its row, since the
    // same object name occurs in other rows too.
    auto* field = beta->findChild<StoredTextField*>(QStringLiteral("repositoryBranchGlobsField"));
    QCOMPARE(field->text(), QStringLiteral("main, master, release/*, hotfix/*"));
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("dev, "));
    AppModelFixture::settle();
    // The unfinished "dev, " is already stored as the single name "dev", while the field keeps the
    // comma and the blank for the next name.
    QCOMPARE(storedSettings(fixture).repositories[1].branchGlobs, Names{"dev"});

    // Alpha monitored from elsewhere moves ahead of beta and shows its details; beta's row stays
    // the same widget, with its focus and the text being typed.
    model.settingsModel().setRepository(repository("org/alpha"), true);
    AppModelFixture::settle();
    QVERIFY(storedSettings(fixture).repositories[0].isMonitored);
    RepositoryRow* alpha = row(pane, QStringLiteral("org/alpha"));
    QVERIFY(alpha);
    // Compares the pointers: the row has to be moved, not made anew, or the focus and the
    // half-typed text would be lost.
    QCOMPARE(row(pane, QStringLiteral("org/beta")), beta);
    QVERIFY(alpha->y() < beta->y());
    QVERIFY(isShown(*alpha, QStringLiteral("repositoryDetails")));
    QVERIFY(field->hasFocus());
    QCOMPARE(field->text(), QStringLiteral("dev, "));

    // The search takes rows away without touching the others.
    auto* search = pane.findChild<QLineEdit*>(QStringLiteral("githubRepositorySearchField"));
    // Moving the focus ends the editing in beta's field, so its text is tidied from "dev, " to
    // "dev". This is checked before the search removes the row.
    search->setFocus();
    AppModelFixture::settle();
    QCOMPARE(field->text(), QStringLiteral("dev"));
    search->setText(QStringLiteral("ALP"));
    AppModelFixture::settle();
    QCOMPARE(row(pane, QStringLiteral("org/alpha")), alpha);
    // Beta's row is gone after this, so the pointers to it and to its field must not be used any
    // more.
    QTRY_VERIFY(!isListed(pane, QStringLiteral("org/beta")));
    QVERIFY(!row(pane, QStringLiteral("org/beta")));
}

void GitHubSourcePaneTests::environmentChoiceIsStored()
{
    AppModelFixture fixture;
    // With a stored token the model does not have to go through the sign-in.
    fixture.githubTokens->token = AppModelFixture::token();
    UserSettings settings;
    settings.repositories = {selection("org/app", true)};
    fixture.saveSettings(settings);
    CachedEnvironmentSnapshot snapshot;
    // The names come from the cache, keyed by the lower-case ID, so no service is needed to fill
    // the row. The snapshot is stamped with the fixture's time and saved before the model is made.
    snapshot.environmentNamesByRepositoryID = {{"org/app", {"production", "staging", "test"}}};
    snapshot.fetchedAt = fixture.clock.now();
    fixture.openStore()->saveEnvironmentSnapshot(snapshot);
    AppModel& model = fixture.make();
    GitHubSourcePane pane(model.github(), model.settingsModel(), model.inbox());
    pane.resize(640, 900);
    pane.show();
    AppModelFixture::settle();

    RepositoryRow* app = row(pane, QStringLiteral("org/app"));
    QVERIFY(app);
    // Looks the label up again at each call, so it gives the current text after each click.
    const auto summary = [app] { return labelText(*app, QStringLiteral("repositoryEnvironmentSummary")); };
    auto* all = app->findChild<QPushButton*>(QStringLiteral("repositoryEnvironmentAllButton"));
    QCOMPARE(summary(), QStringLiteral("All"));
    // With everything chosen already, the button for choosing all has nothing to do and is
    // disabled.
    QVERIFY(!all->isEnabled());

    auto* staging = app->findChild<QCheckBox*>(QStringLiteral("repositoryEnvironmentCheckBox:staging"));
    QVERIFY(staging && staging->isChecked());
    QTest::mouseClick(staging, Qt::LeftButton);
    AppModelFixture::settle();
    // The first untick turns the empty list into the names that remain, in their known order.
    QCOMPARE(storedSettings(fixture).repositories[0].environmentGlobs, (Names{"production", "test"}));
    QCOMPARE(summary(), QStringLiteral("2 of 3"));
    QVERIFY(!staging->isChecked());
    QVERIFY(all->isEnabled());

    QTest::mouseClick(all, Qt::LeftButton);
    AppModelFixture::settle();
    // Choosing all stores the empty list again and not the three names.
    QCOMPARE(storedSettings(fixture).repositories[0].environmentGlobs, Names{});
    QCOMPARE(summary(), QStringLiteral("All"));
    QVERIFY(staging->isChecked());

    // "None" switches the environments off, and the model forgets the names it knew.
    QTest::mouseClick(
        app->findChild<QPushButton*>(QStringLiteral("repositoryEnvironmentNoneButton")), Qt::LeftButton);
    AppModelFixture::settle();
    // The choice of none is kept in the switch for environments, as an empty list of names would
    // mean all.
    QVERIFY(!storedSettings(fixture).repositories[0].monitorsEnvironments);
    QVERIFY(!isShown(*app, QStringLiteral("repositoryEnvironmentBlock")));
    QVERIFY(!app->findChild<QCheckBox*>(QStringLiteral("repositoryShowEnvironmentsSwitch"))->isChecked());

    QTest::mouseClick(
        app->findChild<QCheckBox*>(QStringLiteral("repositoryShowEnvironmentsSwitch")), Qt::LeftButton);
    AppModelFixture::settle();
    QVERIFY(storedSettings(fixture).repositories[0].monitorsEnvironments);
    // Switching on again does not bring the names back, so the summary, the load button and the
    // tool tip are those of a repository whose names were not loaded yet.
    QCOMPARE(summary(), QStringLiteral("Not loaded"));
    QVERIFY(app->findChild<QPushButton*>(QStringLiteral("repositoryLoadEnvironmentsButton"))->isVisible());
    QCOMPARE(app->findChild<QToolButton*>(QStringLiteral("repositoryEnvironmentReloadButton"))->toolTip(),
        verbatimToolTip(QStringLiteral("Load environments")));
}

void GitHubSourcePaneTests::repositoryPagesOpenOnlyOnTheWeb()
{
    const QUrl page(QStringLiteral("https://github.com/org/web"));
    RepositoryRowActions actions;
    QList<QUrl> opened;
    // Records the address in place of opening it. The list is declared before the rows, so it
    // outlives the callbacks that refer to it.
    actions.openPage = [&opened](const QUrl& url) { opened.append(url); };
    RepositoryRow web({repository("org/web", page), std::nullopt, {}, false}, actions);
    // A page address that is set but is a local file must not be offered: the button stays hidden
    // just as for a repository without a page.
    RepositoryRow file(
        {repository("org/file", QUrl(QStringLiteral("file:///etc/passwd"))), std::nullopt, {}, false},
        actions);
    RepositoryRow none({repository("org/none"), std::nullopt, {}, false}, actions);
    // Each row is a window of its own here and has to be shown, as a button in a hidden row would
    // count as hidden whatever its state.
    for (RepositoryRow* shown : {&web, &file, &none}) {
        shown->show();
    }
    QVERIFY(web.findChild<QToolButton*>(QStringLiteral("repositoryOpenButton"))->isVisible());
    QVERIFY(!file.findChild<QToolButton*>(QStringLiteral("repositoryOpenButton"))->isVisible());
    QVERIFY(!none.findChild<QToolButton*>(QStringLiteral("repositoryOpenButton"))->isVisible());
    QTest::mouseClick(web.findChild<QToolButton*>(QStringLiteral("repositoryOpenButton")), Qt::LeftButton);
    QCOMPARE(opened, QList<QUrl>{page});
}

void GitHubSourcePaneTests::repositoryRowStates_data()
{
    QTest::addColumn<std::optional<RepositorySelection>>("choice");
    QTest::addColumn<Names>("known");
    QTest::addColumn<bool>("loading");
    // The parts of the row that show, in the order of `parts` below.
    QTest::addColumn<QList<bool>>("shown");
    QTest::addColumn<bool>("reloadEnabled");

    const Names known{"production", "staging"};
    // Without a saved choice the row looks just like one that is not monitored. The last column
    // has no effect in these two rows, because the reload button is not visible.
    QTest::newRow("no selection") << std::optional<RepositorySelection>() << known << false
                                  << QList<bool>{false, false, false, false, false} << true;
    QTest::newRow("not monitored") << std::optional(selection("o/r", false)) << known << false
                                   << QList<bool>{false, false, false, false, false} << true;
    // The details stay in view so that the environments can be switched on again; only the block
    // with the environments is hidden.
    QTest::newRow("environments off") << std::optional(selection("o/r", true, {}, false)) << known << false
                                      << QList<bool>{true, false, false, false, false} << true;
    QTest::newRow("not loaded") << std::optional(selection("o/r", true)) << Names{} << false
                                << QList<bool>{true, true, false, true, false} << true;
    // While a load runs its indicator takes the place of the grid, even though names are known,
    // and the reload button is disabled.
    QTest::newRow("loading with names known") << std::optional(selection("o/r", true)) << known << true
                                              << QList<bool>{true, true, true, false, false} << false;
    QTest::newRow("names known") << std::optional(selection("o/r", true)) << known << false
                                 << QList<bool>{true, true, false, false, true} << true;
}

void GitHubSourcePaneTests::repositoryRowStates()
{
    QFETCH(std::optional<RepositorySelection>, choice);
    QFETCH(Names, known);
    QFETCH(bool, loading);
    QFETCH(QList<bool>, shown);
    QFETCH(bool, reloadEnabled);

    int loads = 0;
    RepositoryRowActions actions;
    // The count goes up when the action is called. This lambda only returns a task; the coroutine
    // is the inner lambda, which captures nothing and finishes at once, so no reference to the
    // counter is held in a coroutine.
    actions.loadEnvironmentNames = [&loads]() -> QCoro::Task<> {
        ++loads;
        return []() -> QCoro::Task<> { co_return; }();
    };
    RepositoryRow row({repository("o/r"), choice, known, loading}, actions);
    row.resize(400, 300);
    row.show();

    const QStringList parts{"repositoryDetails", "repositoryEnvironmentBlock",
        "repositoryEnvironmentsLoading", "repositoryLoadEnvironmentsButton", "repositoryEnvironmentGrid"};
    for (qsizetype index = 0; index < parts.size(); ++index) {
        QVERIFY2(isShown(row, parts[index]) == shown[index], qPrintable(parts[index]));
    }
    // A row shows its details exactly when its repository is monitored, so the first column also
    // gives the state of the checkbox.
    QCOMPARE(row.findChild<QCheckBox*>(QStringLiteral("repositoryMonitorCheckBox"))->isChecked(), shown[0]);

    // Both load buttons start the load, each press once; the header's only while no load runs.
    auto* reload = row.findChild<QToolButton*>(QStringLiteral("repositoryEnvironmentReloadButton"));
    auto* load = row.findChild<QPushButton*>(QStringLiteral("repositoryLoadEnvironmentsButton"));
    if (reload && reload->isVisible()) {
        QCOMPARE(reload->isEnabled(), reloadEnabled);
        QCOMPARE(reload->cursor().shape(), reloadEnabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
        // Pressed even when disabled, to check that a click during a running load does not start
        // another.
        QTest::mouseClick(reload, Qt::LeftButton);
    }
    if (load && load->isVisible()) {
        QTest::mouseClick(load, Qt::LeftButton);
    }
    // Adds up the presses that should count. "Not loaded" shows both buttons and gives 1 + 1 = 2,
    // "names known" shows only the reload button and gives 1, and "loading" gives 0 as its visible
    // button is disabled.
    QCOMPARE(loads, (shown[1] && reloadEnabled ? 1 : 0) + (shown[3] ? 1 : 0));
}

void GitHubSourcePaneTests::anUnreadableRepositorySaysWhyInItsRow()
{
    const QString reason = QStringLiteral("not found, or your GitHub account cannot read it");
    const QList<UnreadableRepository> unreadable{{QStringLiteral("tarnwhistle/releases"), reason}};
    // The reason was recorded in lower case and is found for another spelling of the same
    // repository.
    QCOMPARE(GitHubSourceRules::unreadableReason(unreadable, repository("Tarnwhistle/Releases")),
        std::optional<QString>(reason));
    // Sharing the owner is not enough: the other repository has no reason.
    QCOMPARE(GitHubSourceRules::unreadableReason(unreadable, repository("tarnwhistle/tarnwhistle")),
        std::optional<QString>());

    // Kept in a variable so that the same inputs can be changed and handed to the row again; the
    // reason is left unset at first.
    RepositoryRowInputs inputs{
        repository("tarnwhistle/releases"), selection("tarnwhistle/releases", true), {}, false};
    RepositoryRow row(inputs, RepositoryRowActions{});
    row.resize(400, 300);
    row.show();
    auto* label = row.findChild<QLabel*>(QStringLiteral("repositoryUnreadableLabel"));
    QVERIFY(label);
    QVERIFY(!label->isVisible());

    // GitHub's words are shown as they are, never read as markup.
    inputs.unreadableReason = QStringLiteral("GitHub answered HTTP 403: <b>blocked</b>");
    // New inputs update the row in place: the label fetched before has to be the one that appears
    // now.
    row.setInputs(inputs);
    QTRY_VERIFY(label->isVisible());
    QCOMPARE(label->text(), QStringLiteral("Could not be read: GitHub answered HTTP 403: <b>blocked</b>"));
    QCOMPARE(label->textFormat(), Qt::PlainText);

    // Taking the reason away hides the label again, as when the repository can be read once more.
    inputs.unreadableReason.reset();
    row.setInputs(inputs);
    QTRY_VERIFY(!label->isVisible());
}

// Makes the application object that the widgets need and runs the test slots. The moc output is
// included after it because the class with Q_OBJECT is defined in a source file and not in a
// header.
QTEST_MAIN(GitHubSourcePaneTests)
#include "tst_github_source_pane.moc"
