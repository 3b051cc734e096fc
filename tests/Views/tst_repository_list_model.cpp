/*
 * Tests the repository list of the GitHub pane at three levels: the row model alone, that model
 * behind its search filter, and the pane or the whole settings window driven by synthetic mouse,
 * wheel and key input. A test saves its settings into a fixture first and only then calls make(),
 * so the app model starts from them. It then changes the settings through the model or through a
 * widget, lets pending work run with settle(), and compares the rows, the signals, the geometry or
 * the stored settings. Rows are addressed by repository id, which is the full name in lower case,
 * and listed with the monitored repositories first and by id within each group. Most of the
 * expected orders and positions below follow from that rule.
 */
#include "Model/AppModel.h"
#include "Views/GitHubSourcePane.h"
#include "Views/PreferencesWindow.h"
#include "Views/RepositoryListModel.h"
#include "Views/RepositoryListView.h"
#include "Views/RepositoryRow.h"
#include "Views/SourcePreferences.h"
#include "Views/StoredTextField.h"
#include "Views/ViewWidgets.h"

#include "Support/AppModelFixture.h"
#include "Support/FakeGitHubService.h"
#include "Support/RecordingDesktopActions.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolButton>
#include <QToolTip>
#include <QtTest>
#include <qtestspontaneevent.h>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

using Names = QList<QString>;

// Splits at the first slash: for "org/app" the slash is at 3, so the owner is left(3), "org", and
// the name is mid(4), "app". The name must hold a slash. Without one indexOf gives -1, and
// left(-1) and mid(0) would both give the whole string.
GitHubRepository repository(const QString& fullName, bool isPrivate = false)
{
    const qsizetype slash = fullName.indexOf(QLatin1Char('/'));
    return GitHubRepository::make(fullName.left(slash), fullName.mid(slash + 1), isPrivate,
        QUrl(QStringLiteral("https://github.com/") + fullName));
}

// Fixes everything but the monitoring and the visibility, so two selections differ only where a
// test says so. Tests that check for untouched globs compare with the same default globs that are
// set here.
RepositorySelection selection(const QString& fullName, bool monitored, bool isPrivate = false)
{
    RepositorySelection result;
    result.repository = repository(fullName, isPrivate);
    result.isMonitored = monitored;
    result.branchGlobs = FilterSettings::defaultBranchGlobs();
    result.monitorsEnvironments = true;
    return result;
}

// Loads through a new store over the fixture's defaults rather than asking the app model, so the
// answer is what was really saved and not what the model holds in memory.
UserSettings storedSettings(AppModelFixture& fixture)
{
    return UserSettingsStore(fixture.defaults, UserSettingsStore::defaultKey).load();
}

// Tells three cases apart: monitored, not monitored, and not saved at all. Callers compare with
// std::optional<bool>(false), so a repository missing from the settings fails the check instead of
// passing for an unmonitored one.
std::optional<bool> storedMonitoring(AppModelFixture& fixture, const QString& id)
{
    for (const RepositorySelection& saved : storedSettings(fixture).repositories) {
        if (saved.repository.id() == id) {
            return saved.isMonitored;
        }
    }
    return std::nullopt;
}

// Reads the ids through the model interface alone, so the same helper serves the row model, the
// search filter and whatever model the view shows. The result keeps the row order, which many
// tests compare as a whole.
Names idsOf(const QAbstractItemModel& model)
{
    Names result;
    for (int row = 0; row < model.rowCount(); ++row) {
        result.append(model.index(row, 0).data(RepositoryListModel::repositoryIDRole).toString());
    }
    return result;
}

// The id has to be listed, because an unknown one gives row -1. The index stands for a position at
// this moment: after a change that may reorder the rows, look it up again or hold it as a
// QPersistentModelIndex.
QModelIndex indexOf(const QAbstractItemModel& model, const QString& id)
{
    return model.index(static_cast<int>(idsOf(model).indexOf(id)), 0);
}

// The pane in a scrolling page, as the settings window holds it.
struct ScrolledPane {
    QScrollArea area;
    // Owned by the scroll area once setWidget() has taken it, so it is not deleted here and must
    // not be used after the area is gone.
    GitHubSourcePane* pane;

    // When this returns, the page has been shown and has settled, and the rows in sight that need
    // a widget have one. Tests rely on that and ask for detailRow() straight after building the
    // page.
    ScrolledPane(AppModel& model, DesktopActions& desktop, QSize size = {640, 900})
        : pane(new GitHubSourcePane(model.github(), model.settingsModel(), model.inbox(), desktop))
    {
        area.setWidgetResizable(true);
        area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area.setWidget(pane);
        area.resize(size);
        area.show();
        area.activateWindow();
        // Focus checks and typed keys need an active window. A page that does not become active
        // only leaves a warning here, which helps to explain a focus check that fails later.
        if (!QTest::qWaitForWindowActive(&area)) {
            qWarning("the page did not become active");
        }
        AppModelFixture::settle();
    }

    RepositoryListView& list() const { return *pane->repositoryList(); }

    // Scrolls the page until the repository's row is in sight.
    void scrollTo(const QString& id)
    {
        // ensureVisible() takes coordinates of the area's widget, so the row's centre is mapped
        // from the list to the pane. The margins ask for 50 pixels above and below that centre and
        // none at the sides.
        const QPoint at = list().mapTo(pane, list().rowRect(id).center());
        area.ensureVisible(at.x(), at.y(), 0, 50);
    }

    // Where a painted row's checkbox is, in the list's viewport.
    QPoint checkBoxOf(const QString& id) const
    {
        // Inside the checkbox's padded frame, on the box itself.
        return list().rowRect(id).topLeft() + QPoint(22, 22);
    }
};

// GitHub on the loopback, answering the environment listings of the repositories a test names;
// the user is signed in.
struct EnvironmentsFixture : AppModelFixture {
    // Has to outlive the app model's requests and be running before its address is read, which is
    // why the constructor starts it before filling in the endpoints.
    FakeGitHubService github;

    EnvironmentsFixture()
    {
        // A constructor cannot fail a test and stop it the way a test function can, so a server
        // that does not start ends the program here instead of leaving every later request without
        // an answer.
        if (!github.start()) {
            qFatal("the fake GitHub did not start");
        }
        // Set before the test calls make(), so that the app model is built with the loopback
        // address for both the API and the web pages, and with a token already in place.
        endpoints.gitHubAPI = github.baseURL();
        endpoints.gitHubWeb = github.baseURL();
        githubTokens->token = token();
    }

    // Lets GitHub list `count` environments for the repository, and loads them as its row's button does.
    void load(AppModel& model, const QString& fullName, int count)
    {
        // Index 3 for "acme/ledger" gives "environment-03-of-ledger": two digits, then the part
        // after the slash. The leading zero makes the order by name and the order by number the
        // same, also when more than ten names are asked for.
        Names names;
        for (int index = 0; index < count; ++index) {
            names.append(QStringLiteral("environment-%1-of-%2")
                             .arg(index, 2, 10, QLatin1Char('0'))
                             .arg(fullName.section(QLatin1Char('/'), 1)));
        }
        github.setEnvironments(fullName, names);
        awaitTask(model.github().loadRepositoryEnvironmentNames(repository(fullName)));
        // Looks the names up by full name where the map is keyed by id, so the full name passed in
        // must already be in lower case. A failure here returns from this helper only; the test
        // that called it runs on.
        QCOMPARE(model.github().environmentNamesByRepositoryID().value(fullName), names);
    }
};

// Where a widget is, in the list's coordinates.
QRect rectIn(const QWidget& list, const QWidget& widget)
{
    // The list must be an ancestor of the widget, as mapTo() requires. The viewport between them
    // is accounted for in the mapping.
    return QRect(widget.mapTo(&list, QPoint(0, 0)), widget.size());
}

// Every listed row stands below the one before it, a row's widget stands where its row is, and
// every control a row shows lies inside that row: nothing of one row is drawn over another.
void verifyRowsApart(const RepositoryListView& list)
{
    // The checks below return from this function alone when they fail, so a caller that wants to
    // stop has to ask QTest::currentTestFailed() afterwards. The first row has no row above it,
    // which the empty previousID marks.
    QRect previous;
    QString previousID;
    for (const QString& id : list.listedIDs()) {
        const QRect rect = list.rowRect(id);
        QVERIFY2(!rect.isEmpty(), qPrintable(id));
        if (!previousID.isEmpty()) {
            // QRect::bottom() is the last pixel inside the rectangle, so rows that touch pass: a
            // row covering 0 to 49 may be followed by one starting at 50. One starting at 49 would
            // share a line with it and fail.
            QVERIFY2(rect.top() > previous.bottom(),
                qPrintable(QStringLiteral("%1 starts at %2, inside %3, which ends at %4")
                               .arg(id)
                               .arg(rect.top())
                               .arg(previousID)
                               .arg(previous.bottom())));
        }
        // A painted row has no widget and no child controls, so for it the comparison of the
        // rectangles is all there is to check.
        if (RepositoryRow* row = list.detailRow(id)) {
            QCOMPARE(rectIn(list, *row), rect);
            for (const QWidget* control : row->findChildren<QWidget*>()) {
                // isVisibleTo(row) asks whether the control would show if the row did, so controls
                // hidden on purpose are left out without depending on the window being on screen.
                // A control without a size covers nothing and cannot overlap.
                if (!control->isVisibleTo(row) || control->size().isEmpty()) {
                    continue;
                }
                const QRect at = rectIn(list, *control);
                QVERIFY2(rect.contains(at),
                    qPrintable(QStringLiteral("%1 of %2 at %3..%4, its row %5..%6")
                                   .arg(control->objectName(), id)
                                   .arg(at.top())
                                   .arg(at.bottom())
                                   .arg(rect.top())
                                   .arg(rect.bottom())));
            }
        }
        previous = rect;
        previousID = id;
    }
}

} // namespace

// The repository list of the GitHub pane: its model over the app model, its search, and the list
// view that paints plain rows and gives a widget only to rows with details, once in sight.
class RepositoryListModelTests : public QObject {
    Q_OBJECT

public:
    // Where the user is while the environments load.
    enum class Away { diagnosticsFromTheStart, diagnosticsAfterGitHub, settingsClosed, anotherSource };

private slots:
    void changesArriveInPlace();
    void checkStateRoundTrip();
    // Qt Test calls the function with the _data suffix first and then runs the test once for each
    // row it added, with a new fixture each time because the fixture is a local of the test.
    void search_data();
    void search();
    void aHiddenPaneSearchesWhenShown();
    void aHiddenPaneCatchesUpWhenShown();
    void rowsStayApartAfterLoadsWhileHidden_data();
    void rowsStayApartAfterLoadsWhileHidden();
    void globEditsLeaveTheListInPlace();
    void aRowShowsTheFirstSelectionOfItsIdentity();
    void detailRowsAreMadeOnlyInSight();
    void aRowsWidgetOutlivesASearchThatHidesIt();
    void paintedRowsTickAndOpen();
    void aWheelOverTheListScrollsThePage();
    void aToggledRowStaysUnderThePointer_data();
    void aToggledRowStaysUnderThePointer();
    void longNamesEndInAnEllipsis_data();
    void longNamesEndInAnEllipsis();
};

// Checks that each change of the settings reaches the view as the smallest matching signal. A
// reset or a new layout would show the same rows in the end, but would cost the view its current
// row, its row widgets and its place.
void RepositoryListModelTests::changesArriveInPlace()
{
    AppModelFixture fixture;
    UserSettings settings;
    settings.repositories
        = {selection("org/alpha", false), selection("org/beta", true), selection("org/gamma", false)};
    fixture.saveSettings(settings);
    AppModel& model = fixture.make();
    RepositoryListModel rows(model.github(), model.settingsModel());
    // Watches the model for the whole test and reports a failure as soon as the announced changes
    // and the actual rows disagree, for example when a row count changes without an insertion.
    QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Saved as alpha, beta, gamma, but beta is the monitored one and comes first; the other two
    // follow by id.
    QCOMPARE(idsOf(rows), (Names{"org/beta", "org/alpha", "org/gamma"}));

    // The spies start after the model is filled, so they count only what the later changes cause.
    QSignalSpy resets(&rows, &QAbstractItemModel::modelReset);
    QSignalSpy layouts(&rows, &QAbstractItemModel::layoutChanged);
    QSignalSpy inserted(&rows, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&rows, &QAbstractItemModel::rowsRemoved);
    QSignalSpy moved(&rows, &QAbstractItemModel::rowsMoved);
    QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
    // Persistent indexes follow their rows through moves and insertions that are announced
    // properly. If the model rearranged its rows without saying so, these would end up naming
    // another repository.
    const QPersistentModelIndex gamma = indexOf(rows, QStringLiteral("org/gamma"));
    const QPersistentModelIndex beta = indexOf(rows, QStringLiteral("org/beta"));

    // One repository's globs: that row alone changes.
    model.settingsModel().updateRepositoryBranchGlobs(QStringLiteral("org/beta"), QStringLiteral("dev"));
    AppModelFixture::settle();
    // Both corners of the changed range are beta's index, so the range is exactly one row.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex(), QModelIndex(beta));
    QCOMPARE(changed.first().at(1).toModelIndex(), QModelIndex(beta));
    QCOMPARE(rows.itemAt(beta.row()).selection->branchGlobs, Names{"dev"});

    // Alpha monitored: it moves ahead of beta and its check state changes; the rows it passes keep
    // their indexes.
    changed.clear();
    model.settingsModel().setRepository(repository("org/alpha"), true);
    AppModelFixture::settle();
    QCOMPARE(idsOf(rows), (Names{"org/alpha", "org/beta", "org/gamma"}));
    QCOMPARE(moved.size(), 1);
    QCOMPARE(changed.size(), 1);
    // The spy holds a plain index, which does not follow later moves. Reading alpha from it here
    // means that the change was announced for the place where alpha now stands, row 0, and not for
    // the row 1 it came from.
    QCOMPARE(changed.first().at(0).toModelIndex().data(RepositoryListModel::repositoryIDRole).toString(),
        QStringLiteral("org/alpha"));
    QCOMPARE(gamma.data().toString(), QStringLiteral("org/gamma"));
    QCOMPARE(beta.data().toString(), QStringLiteral("org/beta"));

    // A repository seen for the first time comes in as one new row.
    model.settingsModel().setRepository(repository("acme/delta"), false);
    AppModelFixture::settle();
    // Delta is not monitored, so it comes after alpha and beta, and "acme/delta" sorts before
    // "org/gamma". It takes row 2 and pushes gamma to row 3, which gamma's persistent index has to
    // follow.
    QCOMPARE(idsOf(rows), (Names{"org/alpha", "org/beta", "acme/delta", "org/gamma"}));
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(gamma.data().toString(), QStringLiteral("org/gamma"));

    // Nothing arrived as a reset, a whole new layout or a removal.
    QCOMPARE(resets.size(), 0);
    QCOMPARE(layouts.size(), 0);
    QCOMPARE(removed.size(), 0);
}

// Takes the tick through the item model interface alone, without a view, and checks each step both
// in the row and in the saved settings.
void RepositoryListModelTests::checkStateRoundTrip()
{
    AppModelFixture fixture;
    UserSettings settings;
    settings.repositories = {selection("org/app", true), selection("org/idle", false, true)};
    fixture.saveSettings(settings);
    AppModel& model = fixture.make();
    RepositoryListModel rows(model.github(), model.settingsModel());

    const QModelIndex idle = indexOf(rows, QStringLiteral("org/idle"));
    QVERIFY(rows.flags(idle).testFlag(Qt::ItemIsUserCheckable));
    QCOMPARE(idle.data(Qt::DisplayRole).toString(), QStringLiteral("org/idle"));
    QCOMPARE(idle.data(RepositoryListModel::visibilityRole).toString(), QStringLiteral("Private"));
    QCOMPARE(idle.data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QVERIFY(!idle.data(RepositoryListModel::showsDetailsRole).toBool());

    // Another role changes nothing.
    QVERIFY(!rows.setData(idle, Qt::Checked, Qt::EditRole));
    QCOMPARE(storedMonitoring(fixture, QStringLiteral("org/idle")), std::optional<bool>(false));

    // Ticking saves at once, and the row reads back what was saved, in its new place.
    QVERIFY(rows.setData(idle, Qt::Checked, Qt::CheckStateRole));
    // There is no settle() between setData() and this check: the save has to be done when
    // setData() returns. The same holds for the row, which is read back directly below.
    QCOMPARE(storedMonitoring(fixture, QStringLiteral("org/idle")), std::optional<bool>(true));
    // Looked up again because a change of monitoring can move the row, and a plain index does not
    // survive a move.
    const QModelIndex ticked = indexOf(rows, QStringLiteral("org/idle"));
    QCOMPARE(ticked.data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QVERIFY(ticked.data(RepositoryListModel::showsDetailsRole).toBool());

    QVERIFY(rows.setData(ticked, Qt::Unchecked, Qt::CheckStateRole));
    QCOMPARE(storedMonitoring(fixture, QStringLiteral("org/idle")), std::optional<bool>(false));
    QCOMPARE(indexOf(rows, QStringLiteral("org/idle")).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    // The neighbouring repository keeps its own state through both toggles.
    QCOMPARE(storedMonitoring(fixture, QStringLiteral("org/app")), std::optional<bool>(true));
}

void RepositoryListModelTests::search_data()
{
    QTest::addColumn<QString>("searchText");
    QTest::addColumn<Names>("listed");

    // The order the filter must keep: beta is monitored and leads, the rest follow by id. The test
    // saves "org/Alpha" and "acme/Beta-tools" with capitals, and the ids listed here are in lower
    // case.
    const Names all{"org/beta", "acme/beta-tools", "org/alpha", "org/gamma"};
    QTest::newRow("empty") << QString() << all;
    // A search of nothing but white space counts as no search. White space around other text is
    // not trimmed away, as the row with the leading blank shows: no id contains " beta", so it
    // lists nothing.
    QTest::newRow("blanks only") << QStringLiteral("  \n ") << all;
    QTest::newRow("any letter case") << QStringLiteral("BETA") << Names{"org/beta", "acme/beta-tools"};
    // The search runs over the whole id, slash included. In lower case it is "e/b", which is found
    // where "acme" meets "/beta-tools"; "org/beta" has "g/b" at that place and is left out.
    QTest::newRow("across the slash") << QStringLiteral("e/B") << Names{"acme/beta-tools"};
    QTest::newRow("owner") << QStringLiteral("org/") << Names{"org/beta", "org/alpha", "org/gamma"};
    QTest::newRow("a leading blank is part of the search") << QStringLiteral(" beta") << Names{};
    QTest::newRow("nothing matches") << QStringLiteral("zzz") << Names{};
}

// Each row of the data goes through three steps: the search over the saved repositories, a
// repository added while the search is on, and the search cleared.
void RepositoryListModelTests::search()
{
    QFETCH(QString, searchText);
    QFETCH(Names, listed);

    AppModelFixture fixture;
    UserSettings settings;
    settings.repositories = {selection("org/Alpha", false), selection("org/beta", true),
        selection("acme/Beta-tools", false), selection("org/gamma", false)};
    fixture.saveSettings(settings);
    AppModel& model = fixture.make();
    RepositoryListModel rows(model.github(), model.settingsModel());
    RepositoryFilterModel filter;
    filter.setSourceModel(&rows);

    filter.setSearchText(searchText);
    QCOMPARE(idsOf(filter), listed);
    // Changes of the model go through the search too.
    model.settingsModel().setRepository(repository("org/betamax"), false);
    AppModelFixture::settle();
    // Works out whether the new repository belongs in the result by the same rules: blank text
    // takes everything, other text is compared in lower case and untrimmed. "BETA" and "org/" take
    // "org/betamax"; "e/B", " beta" and "zzz" do not.
    const bool takesNew
        = searchText.trimmed().isEmpty() || QStringLiteral("org/betamax").contains(searchText.toLower());
    QCOMPARE(idsOf(filter).contains(QStringLiteral("org/betamax")), takesNew);
    // Clearing the search lists everything again, in the list's order.
    filter.setSearchText(QString());
    // Compares with the unfiltered model instead of a fixed list, so it also proves that the
    // repository added under the search is in its right place.
    QCOMPARE(idsOf(filter), idsOf(rows));
}

void RepositoryListModelTests::aHiddenPaneSearchesWhenShown()
{
    AppModelFixture fixture;
    UserSettings settings;
    settings.repositories = {selection("org/app", false), selection("org/web", false)};
    fixture.saveSettings(settings);
    AppModel& model = fixture.make();
    RecordingDesktopActions desktop;
    ScrolledPane page(model, desktop);
    auto* search = page.pane->findChild<QLineEdit*>(QStringLiteral("githubRepositorySearchField"));
    QVERIFY(search);

    page.area.hide();
    search->setText(QStringLiteral("web"));
    AppModelFixture::settle();
    // The text is in the field, but a hidden pane does not hand it on to the filter yet, so the
    // list still shows both repositories. Showing the page is what applies it.
    QCOMPARE(page.list().filter().searchText(), QString());
    QCOMPARE(page.list().listedIDs(), (Names{"org/app", "org/web"}));

    page.area.show();
    AppModelFixture::settle();
    QCOMPARE(page.list().listedIDs(), Names{"org/web"});
}

// Makes four kinds of change while the pane is hidden: a tick, a new repository, one repository's
// globs and the global globs. The list has to ignore them at first and then take them all in when
// it is shown.
void RepositoryListModelTests::aHiddenPaneCatchesUpWhenShown()
{
    AppModelFixture fixture;
    UserSettings settings;
    settings.repositories
        = {selection("org/app", true), selection("org/idle", false), selection("org/web", false)};
    fixture.saveSettings(settings);
    AppModel& model = fixture.make();
    RecordingDesktopActions desktop;
    ScrolledPane page(model, desktop);
    page.pane->setAdvancedExpanded(true);
    RepositoryListView& list = page.list();
    RepositoryRow* app = list.detailRow(QStringLiteral("org/app"));
    QVERIFY(app);

    // While nobody sees the pane the list stays as it was.
    page.area.hide();
    model.settingsModel().setRepository(repository("org/web"), true);
    model.settingsModel().setRepository(repository("acme/new"), false);
    model.settingsModel().updateRepositoryBranchGlobs(QStringLiteral("org/app"), QStringLiteral("dev"));
    model.settingsModel().updateGlobalBranchGlobs(QStringLiteral("trunk"));
    AppModelFixture::settle();
    QCOMPARE(list.listedIDs(), (Names{"org/app", "org/idle", "org/web"}));

    // Shown again, it lists what the model holds, in its order, with the widgets the rows need and
    // the texts the model stored meanwhile.
    page.area.show();
    AppModelFixture::settle();
    // App and web are monitored by now and lead; "acme/new" sorts before "org/idle" among the
    // rest.
    QCOMPARE(list.listedIDs(), (Names{"org/app", "org/web", "acme/new", "org/idle"}));
    // The same pointer as before hiding: catching up updates the existing widget and does not
    // build a new one, so whatever state the widget holds is kept.
    QCOMPARE(list.detailRow(QStringLiteral("org/app")), app);
    // Web became monitored while hidden, so its widget is made only once the row is in sight. That
    // can take longer than one settle(), hence the repeated check.
    QTRY_VERIFY(list.detailRow(QStringLiteral("org/web")));
    QVERIFY(!list.detailRow(QStringLiteral("org/idle")));
    QCOMPARE(app->findChild<StoredTextField*>(QStringLiteral("repositoryBranchGlobsField"))->text(),
        QStringLiteral("dev"));
    QCOMPARE(page.pane->findChild<StoredTextField*>(QStringLiteral("githubBranchGlobsField"))->text(),
        QStringLiteral("trunk"));
    QVERIFY(
        list.rowRect(QStringLiteral("org/web")).bottom() < list.rowRect(QStringLiteral("acme/new")).top());
}

// addColumn() and QFETCH need the enum known as a metatype. The macro has to stand outside the
// class, after the enum is declared and before the first function that uses it as a column.
Q_DECLARE_METATYPE(RepositoryListModelTests::Away)

void RepositoryListModelTests::rowsStayApartAfterLoadsWhileHidden_data()
{
    // Each row is another way for the list to be out of sight when the environments arrive. The
    // first is special: there the GitHub page has never been shown at all, so no row has been laid
    // out on screen yet.
    QTest::addColumn<Away>("away");
    QTest::newRow("Diagnostics open since Settings opened") << Away::diagnosticsFromTheStart;
    QTest::newRow("Diagnostics open after GitHub") << Away::diagnosticsAfterGitHub;
    QTest::newRow("Settings closed") << Away::settingsClosed;
    QTest::newRow("another source shown") << Away::anotherSource;
}

// Environment names decide how tall a monitored row is, so loading them for a hidden list changes
// heights that nobody lays out at the time. The test checks that the rows neither overlap nor
// spill out of their place when the list is shown again, and when more names arrive later.
void RepositoryListModelTests::rowsStayApartAfterLoadsWhileHidden()
{
    QFETCH(Away, away);

    EnvironmentsFixture fixture;
    UserSettings settings;
    const Names monitored{"acme/api", "acme/app", "acme/billing", "acme/docs", "acme/ledger"};
    // Drops whatever a default UserSettings brings along, so the list holds exactly the five
    // monitored and three plain repositories set up here.
    settings.repositories.clear();
    for (const QString& fullName : monitored) {
        settings.repositories.append(selection(fullName, true));
    }
    for (const char* fullName : {"acme/web", "acme/worker", "acme/zeta"}) {
        settings.repositories.append(selection(QString::fromLatin1(fullName), false));
    }
    fixture.saveSettings(settings);
    // The repositories get 6, 1, 9, 2 and no environments, so the rows differ in height and one
    // stays without names until it is loaded by itself. With equal rows, a height applied to the
    // wrong row would go unnoticed.
    fixture.github.setEnvironments(QStringLiteral("acme/api"),
        {QStringLiteral("Preview"), QStringLiteral("production"), QStringLiteral("staging"),
            QStringLiteral("qa"), QStringLiteral("demo-eu"), QStringLiteral("demo-us")});
    fixture.github.setEnvironments(QStringLiteral("acme/app"), {QStringLiteral("production")});
    fixture.github.setEnvironments(QStringLiteral("acme/billing"),
        {QStringLiteral("eu-1"), QStringLiteral("eu-2"), QStringLiteral("eu-3"), QStringLiteral("us-1"),
            QStringLiteral("us-2"), QStringLiteral("us-3"), QStringLiteral("ap-1"), QStringLiteral("ap-2"),
            QStringLiteral("ap-3")});
    fixture.github.setEnvironments(
        QStringLiteral("acme/docs"), {QStringLiteral("staging"), QStringLiteral("production")});
    fixture.github.setEnvironments(QStringLiteral("acme/ledger"), {});
    AppModel& model = fixture.make();

    // The settings window at an everyday size, so the GitHub page scrolls.
    PreferencesView view(model, nullptr);
    view.resize(720, 600);
    auto* sources = view.findChild<SourcePreferences*>();
    auto* page = view.findChild<QScrollArea*>(QStringLiteral("githubDetail"));
    auto* list = view.findChild<RepositoryListView*>();
    QVERIFY(sources && page && list);
    const auto showTab = [&view](PreferencesTab tab) {
        view.tabs()->setCurrentWidget(view.tabContent(tab));
        AppModelFixture::settle();
    };
    const auto showGitHub = [&] {
        showTab(PreferencesTab::sources);
        sources->setSelectedSource(NotificationSource::github);
        AppModelFixture::settle();
        // Widgets are made once a row is in sight, so this waits for the first one before the
        // layout is measured. The settle() after it lets the new widget's own height reach the
        // list.
        QTRY_VERIFY(list->detailRow(monitored.first()));
        AppModelFixture::settle();
    };

    // The Diagnostics tab is chosen before the window is shown, which keeps the GitHub page out of
    // sight from the start. The other cases show GitHub first and check that the rows are apart,
    // so a later failure must come from the load.
    if (away == Away::diagnosticsFromTheStart) {
        view.tabs()->setCurrentWidget(view.tabContent(PreferencesTab::diagnostics));
        view.show();
        AppModelFixture::settle();
    } else {
        view.show();
        showGitHub();
        verifyRowsApart(*list);
        // A failed check inside verifyRowsApart() returns only from there, so the test has to ask
        // for the failure and stop itself.
        QVERIFY(!QTest::currentTestFailed());
        switch (away) {
        case Away::diagnosticsAfterGitHub:
            showTab(PreferencesTab::diagnostics);
            break;
        case Away::settingsClosed:
            view.hide();
            break;
        case Away::anotherSource:
            sources->setSelectedSource(NotificationSource::slack);
            break;
        case Away::diagnosticsFromTheStart:
            break;
        }
        AppModelFixture::settle();
    }
    // Guards the point of the test: if the list were still visible here, the loads below would
    // take the ordinary path.
    QVERIFY(!list->isVisible());

    // The environments arrive while nobody sees the pane: the matrix for every repository, and
    // one repository's names on their own.
    awaitTask(model.github().refreshEnvironments(false));
    fixture.load(model, QStringLiteral("acme/ledger"), 5);
    AppModelFixture::settle();
    QVERIFY(!model.github().environmentRows().isEmpty());

    view.show();
    showGitHub();
    verifyRowsApart(*list);
    QVERIFY(!QTest::currentTestFailed());
    // Shows that the names loaded out of sight have become controls. Without this, rows that never
    // grew would pass the overlap check.
    QVERIFY(list->detailRow(QStringLiteral("acme/api"))
                ->findChild<QCheckBox*>(QStringLiteral("repositoryEnvironmentCheckBox:Preview"))
                ->isVisible());

    // Every row comes into sight in turn and gets its widget, the others staying apart.
    for (const QString& fullName : monitored) {
        const QRect row = list->rowRect(fullName);
        const QPoint at = list->mapTo(page->widget(), row.center());
        // The margin of half the row's height around its centre asks for the whole row, not just
        // its middle, to be brought into view.
        page->ensureVisible(at.x(), at.y(), 0, row.height() / 2);
        QTRY_VERIFY(list->detailRow(fullName));
        AppModelFixture::settle();
        verifyRowsApart(*list);
        QVERIFY(!QTest::currentTestFailed());
    }

    // Further loads while the pane shows: one row grows, another shrinks.
    fixture.github.setEnvironments(QStringLiteral("acme/app"),
        {QStringLiteral("production"), QStringLiteral("staging"), QStringLiteral("canary-1"),
            QStringLiteral("canary-2"), QStringLiteral("canary-3"), QStringLiteral("canary-4")});
    // Billing falls from nine environments to one while app, set just above, grows from one to
    // six. Rows below a change have to move up as well as down, and ledger then grows from 5 names
    // to 12.
    fixture.github.setEnvironments(QStringLiteral("acme/billing"), {QStringLiteral("eu-1")});
    awaitTask(model.github().refreshEnvironments(false));
    fixture.load(model, QStringLiteral("acme/ledger"), 12);
    AppModelFixture::settle();
    verifyRowsApart(*list);
}

// Types into the glob fields as a user does and checks that the list neither rebuilds nor
// reorders, since either could take the focus or the typed text away from the field.
void RepositoryListModelTests::globEditsLeaveTheListInPlace()
{
    AppModelFixture fixture;
    UserSettings settings;
    settings.repositories
        = {selection("org/app", true), selection("org/web", true), selection("org/idle", false)};
    fixture.saveSettings(settings);
    AppModel& model = fixture.make();
    RecordingDesktopActions desktop;
    ScrolledPane page(model, desktop);
    page.pane->setAdvancedExpanded(true);
    AppModelFixture::settle();
    RepositoryListView& list = page.list();
    const Names listed = list.listedIDs();
    RepositoryRow* app = list.detailRow(QStringLiteral("org/app"));
    RepositoryRow* web = list.detailRow(QStringLiteral("org/web"));
    QVERIFY(app && web);
    auto* global = page.pane->findChild<StoredTextField*>(QStringLiteral("githubBranchGlobsField"));
    auto* appGlobs = app->findChild<StoredTextField*>(QStringLiteral("repositoryBranchGlobsField"));
    QVERIFY(global && appGlobs);

    // Attached after the pane is expanded and settled, so the counts contain only what the typing
    // causes.
    QSignalSpy resets(&list.rows(), &QAbstractItemModel::modelReset);
    QSignalSpy layouts(&list.rows(), &QAbstractItemModel::layoutChanged);
    QSignalSpy inserted(&list.rows(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&list.rows(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy moved(&list.rows(), &QAbstractItemModel::rowsMoved);
    QSignalSpy changed(&list.rows(), &QAbstractItemModel::dataChanged);

    // The global globs are no repository's: no row hears of them.
    global->setFocus();
    global->selectAll();
    // Sent one key at a time into the focused field. The text is split at the comma and the blank
    // is dropped, giving the two globs "main" and "dev".
    QTest::keyClicks(global, QStringLiteral("main, dev"));
    AppModelFixture::settle();
    QCOMPARE(model.settingsModel().settings().filters.branchGlobs, (Names{"main", "dev"}));
    QCOMPARE(changed.size(), 0);

    // A repository's globs change its row alone, in its own widget.
    appGlobs->setFocus();
    appGlobs->selectAll();
    QTest::keyClicks(appGlobs, QStringLiteral("dev"));
    AppModelFixture::settle();
    QCOMPARE(model.settingsModel().settings().repositories.first().branchGlobs, Names{"dev"});
    // No exact count is asked for: "dev" is typed as three keys, and each may store an
    // intermediate value. What matters is that every change names the row of app and no other.
    QVERIFY(!changed.isEmpty());
    for (const QList<QVariant>& change : std::as_const(changed)) {
        QCOMPARE(change.at(0).toModelIndex().data(RepositoryListModel::repositoryIDRole).toString(),
            QStringLiteral("org/app"));
        QCOMPARE(change.at(1).toModelIndex(), change.at(0).toModelIndex());
    }
    // rowOf() gives an optional. It is dereferenced without a check because the repository is
    // known to be listed.
    QCOMPARE(list.rows().itemAt(*list.rows().rowOf(QStringLiteral("org/app"))).selection->branchGlobs,
        Names{"dev"});

    QCOMPARE(list.listedIDs(), listed);
    QCOMPARE(list.detailRow(QStringLiteral("org/app")), app);
    QCOMPARE(list.detailRow(QStringLiteral("org/web")), web);
    QVERIFY(appGlobs->hasFocus());
    QCOMPARE(appGlobs->text(), QStringLiteral("dev"));
    QCOMPARE(resets.size(), 0);
    QCOMPARE(layouts.size(), 0);
    QCOMPARE(inserted.size(), 0);
    QCOMPARE(removed.size(), 0);
    QCOMPARE(moved.size(), 0);
}

// "org/App" and "org/app" differ only in letter case and share the id "org/app", so two saved
// selections make one row. That row has to follow the first of them in the settings, whichever one
// is edited.
void RepositoryListModelTests::aRowShowsTheFirstSelectionOfItsIdentity()
{
    AppModelFixture fixture;
    UserSettings settings;
    settings.repositories
        = {selection("org/App", true), selection("org/app", true), selection("org/web", false)};
    fixture.saveSettings(settings);
    AppModel& model = fixture.make();
    RepositoryListModel rows(model.github(), model.settingsModel());
    QCOMPARE(idsOf(rows), (Names{"org/app", "org/web"}));
    // Looks the row up anew at each call, because the edits below may move it.
    const auto shownGlobs
        = [&rows] { return rows.itemAt(*rows.rowOf(QStringLiteral("org/app"))).selection->branchGlobs; };

    // An edit of the second selection of the same repository leaves the row as it was.
    UserSettings edited = model.settingsModel().settings();
    edited.repositories[1].branchGlobs = {QStringLiteral("second")};
    model.settingsModel().setSettings(edited);
    AppModelFixture::settle();
    QCOMPARE(shownGlobs(), FilterSettings::defaultBranchGlobs());

    // An edit of the first one shows.
    edited.repositories[0].branchGlobs = {QStringLiteral("first")};
    model.settingsModel().setSettings(edited);
    AppModelFixture::settle();
    QCOMPARE(shownGlobs(), Names{"first"});

    // So does the first one's monitoring, which also moves the row.
    edited.repositories[0].isMonitored = false;
    model.settingsModel().setSettings(edited);
    AppModelFixture::settle();
    // Neither row counts as monitored now, so the ids decide and app stays ahead of web. The
    // second selection of app is still monitored, but the row does not take that from it.
    QCOMPARE(idsOf(rows), (Names{"org/app", "org/web"}));
    QVERIFY(!rows.itemAt(*rows.rowOf(QStringLiteral("org/app"))).selection->isMonitored);
}

// Thirty monitored repositories come first and 300 plain ones follow, far more than the page can
// show. The number of row widgets has to follow what has been in sight and not the length of the
// list.
void RepositoryListModelTests::detailRowsAreMadeOnlyInSight()
{
    AppModelFixture fixture;
    UserSettings settings;
    Names monitored;
    for (int index = 0; index < 30; ++index) {
        // Padded numbers make the order by id the same as the order of creation, so
        // monitored.first() really is the top row and monitored.last() the lowest monitored one.
        const QString name = QStringLiteral("org/monitored-%1").arg(index, 2, 10, QLatin1Char('0'));
        settings.repositories.append(selection(name, true));
        monitored.append(name);
    }
    for (int index = 0; index < 300; ++index) {
        settings.repositories.append(
            selection(QStringLiteral("org/plain-%1").arg(index, 3, 10, QLatin1Char('0')), false));
    }
    fixture.saveSettings(settings);
    AppModel& model = fixture.make();
    RecordingDesktopActions desktop;
    ScrolledPane page(model, desktop, {640, 700});
    RepositoryListView& list = page.list();

    QCOMPARE(list.listedIDs().size(), settings.repositories.size());
    const qsizetype first = list.detailRowCount();
    // Some rows are in sight, so there is at least one widget, but not all thirty fit on a page
    // 700 pixels high.
    QVERIFY2(first > 0 && first < monitored.size(), qPrintable(QString::number(first)));
    QVERIFY(list.detailRow(monitored.first()));
    QVERIFY(!list.detailRow(monitored.last()));

    // Scrolled down, the rows that come into sight get theirs.
    QTRY_VERIFY((page.scrollTo(monitored.last()), list.detailRow(monitored.last())));
    // More widgets than at the start: those made for the first rows are not simply handed on to
    // the rows that come into sight.
    QVERIFY(list.detailRowCount() > first);
    // The rows are stacked without overlap, each widget where its row is.
    for (qsizetype index = 1; index < monitored.size(); ++index) {
        QVERIFY(list.rowRect(monitored[index - 1]).bottom() < list.rowRect(monitored[index]).top());
        if (RepositoryRow* row = list.detailRow(monitored[index])) {
            // A row's widget is placed in the same coordinates as rowRect(), so the two can be
            // compared without mapping.
            QCOMPARE(row->geometry(), list.rowRect(monitored[index]));
        }
    }

    // Rows without details never get one, wherever they are.
    QTRY_VERIFY((page.scrollTo(QStringLiteral("org/plain-299")),
        page.area.verticalScrollBar()->value() == page.area.verticalScrollBar()->maximum()));
    AppModelFixture::settle();
    qsizetype withDetails = 0;
    for (int row = 0; row < list.model()->rowCount(); ++row) {
        const QModelIndex index = list.model()->index(row, 0);
        const QString id = index.data(RepositoryListModel::repositoryIDRole).toString();
        if (index.data(RepositoryListModel::showsDetailsRole).toBool()) {
            ++withDetails;
        } else {
            QVERIFY2(!list.detailRow(id), qPrintable(id));
        }
    }
    // At most, and not exactly: a monitored row that the scrolling skipped has details to show but
    // may still be without a widget.
    QVERIFY(list.detailRowCount() <= withDetails);
}

// A row's widget can hold half-typed text, so the test follows one widget by its pointer through a
// model change, a search that hides it and the end of that search.
void RepositoryListModelTests::aRowsWidgetOutlivesASearchThatHidesIt()
{
    AppModelFixture fixture;
    UserSettings settings;
    settings.repositories = {selection("org/app", true), selection("org/web", false)};
    fixture.saveSettings(settings);
    AppModel& model = fixture.make();
    RecordingDesktopActions desktop;
    ScrolledPane page(model, desktop);
    RepositoryListView& list = page.list();
    RepositoryRow* app = list.detailRow(QStringLiteral("org/app"));
    QVERIFY(app);
    auto* field = app->findChild<StoredTextField*>(QStringLiteral("repositoryBranchGlobsField"));
    auto* search = page.pane->findChild<QLineEdit*>(QStringLiteral("githubRepositorySearchField"));
    QVERIFY(field && search);

    field->setFocus();
    field->selectAll();
    // The trailing comma is the point: the stored globs are just "dev", so a field that refreshed
    // itself from the model during typing would lose the comma under the user's hands.
    QTest::keyClicks(field, QStringLiteral("dev,"));
    AppModelFixture::settle();

    // The model changes around the row: the same widget takes the change, the typing stays.
    model.github().setRepositoryEnvironmentMonitoring(QStringLiteral("org/app"), false);
    AppModelFixture::settle();
    QCOMPARE(list.detailRow(QStringLiteral("org/app")), app);
    QVERIFY(field->hasFocus());
    QCOMPARE(field->text(), QStringLiteral("dev,"));

    // A search that leaves it out puts it aside; one that lists it again brings back the same one.
    search->setText(QStringLiteral("web"));
    AppModelFixture::settle();
    // The list no longer offers the widget for this id, yet the widget still exists, which is why
    // app can be used on the next line.
    QVERIFY(!list.detailRow(QStringLiteral("org/app")));
    QVERIFY(!app->isVisible());
    search->setText(QString());
    AppModelFixture::settle();
    QCOMPARE(list.detailRow(QStringLiteral("org/app")), app);
    QVERIFY(app->isVisible());
    // The comma is gone now. Hiding the row ended the typing in the field, and when it comes back
    // it shows the globs as they are stored.
    QCOMPARE(field->text(), QStringLiteral("dev"));

    // Unmonitored from elsewhere, the row goes back to a painted line.
    model.settingsModel().setRepository(repository("org/app"), false);
    AppModelFixture::settle();
    // An unmonitored row has no details, so it gives up its widget, while its place in the list
    // remains: both rows are now unmonitored and app sorts first.
    QTRY_VERIFY(!list.detailRow(QStringLiteral("org/app")));
    QCOMPARE(list.listedIDs(), (Names{"org/app", "org/web"}));
}

// A painted row has no child widgets, so every click goes to the list's viewport and the position
// alone decides what it does. The offsets used here depend on how a row is drawn and have to
// change with it.
void RepositoryListModelTests::paintedRowsTickAndOpen()
{
    AppModelFixture fixture;
    UserSettings settings;
    settings.repositories = {selection("org/app", false), selection("org/web", false)};
    fixture.saveSettings(settings);
    AppModel& model = fixture.make();
    RecordingDesktopActions desktop;
    ScrolledPane page(model, desktop);
    RepositoryListView& list = page.list();
    QWidget* viewport = list.viewport();
    QVERIFY(!list.detailRow(QStringLiteral("org/web")));

    // The checkbox's frame shows the pointing hand, as the widget's hover affordance does.
    QTest::mouseMove(viewport, page.checkBoxOf(QStringLiteral("org/web")));
    // Retried because the cursor changes only once the move has been handled. Two pixels above the
    // row's bottom edge, below, there is nothing to click and the arrow returns.
    QTRY_COMPARE(viewport->cursor().shape(), Qt::PointingHandCursor);
    const QRect web = list.rowRect(QStringLiteral("org/web"));
    QTest::mouseMove(viewport, QPoint(web.center().x(), web.bottom() - 2));
    QTRY_COMPARE(viewport->cursor().shape(), Qt::ArrowCursor);

    // A click on the painted checkbox ticks and saves; the row then shows its details.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, page.checkBoxOf(QStringLiteral("org/web")));
    AppModelFixture::settle();
    QCOMPARE(storedMonitoring(fixture, QStringLiteral("org/web")), std::optional<bool>(true));
    QTRY_VERIFY(list.detailRow(QStringLiteral("org/web")));

    // A click on the empty part of a row does nothing; on the caption under the name it ticks.
    const QRect app = list.rowRect(QStringLiteral("org/app"));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(app.center().x(), app.bottom() - 2));
    AppModelFixture::settle();
    QCOMPARE(storedMonitoring(fixture, QStringLiteral("org/app")), std::optional<bool>(false));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, app.topLeft() + QPoint(20, 40));
    AppModelFixture::settle();
    QCOMPARE(storedMonitoring(fixture, QStringLiteral("org/app")), std::optional<bool>(true));
    // Puts the repository back to unmonitored so that the key press below starts from a known
    // state and a tick by Space can be told from the one left by the click.
    model.settingsModel().setRepository(repository("org/app"), false);
    AppModelFixture::settle();

    // The keyboard ticks the current row.
    list.setFocus();
    list.setCurrentIndex(indexOf(*list.model(), QStringLiteral("org/app")));
    QTest::keyClick(&list, Qt::Key_Space);
    AppModelFixture::settle();
    QCOMPARE(storedMonitoring(fixture, QStringLiteral("org/app")), std::optional<bool>(true));
    model.settingsModel().setRepository(repository("org/app"), false);
    AppModelFixture::settle();

    // The open button opens the repository's page and ticks nothing.
    QTRY_VERIFY(!list.detailRow(QStringLiteral("org/app")));
    const QRect row = list.rowRect(QStringLiteral("org/app"));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(row.right() - 22, row.top() + 28));
    AppModelFixture::settle();
    // Compares the whole list, so a click that opened the page twice would fail too.
    QCOMPARE(desktop.openedURLs, QList<QUrl>{QUrl(QStringLiteral("https://github.com/org/app"))});
    QCOMPARE(storedMonitoring(fixture, QStringLiteral("org/app")), std::optional<bool>(false));
}

// The list stands at full height inside the scrolling page and never scrolls by itself. The wheel
// and the arrow keys therefore have to move the page, from a painted row and from a row's widget
// alike.
void RepositoryListModelTests::aWheelOverTheListScrollsThePage()
{
    AppModelFixture fixture;
    UserSettings settings;
    for (int index = 0; index < 60; ++index) {
        // Only repo-0 and repo-1 are monitored, so the list holds both kinds of row that the wheel
        // is tried over.
        settings.repositories.append(selection(QStringLiteral("org/repo-%1").arg(index), index < 2));
    }
    fixture.saveSettings(settings);
    AppModel& model = fixture.make();
    RecordingDesktopActions desktop;
    ScrolledPane page(model, desktop, {640, 500});
    QScrollBar* scroll = page.area.verticalScrollBar();
    QVERIFY(scroll->maximum() > 0);
    page.scrollTo(QStringLiteral("org/repo-30"));
    AppModelFixture::settle();
    const int before = scroll->value();

    // Over a painted row and over a row's widget, the wheel goes on to the page.
    QWidget* viewport = page.list().viewport();
    const QPoint painted = page.list().rowRect(QStringLiteral("org/repo-30")).center();
    // One notch up: an angle of 120 with no pixel distance. The position is given both in the
    // viewport and on the screen, as a real event carries it.
    QWheelEvent overRow(painted, viewport->mapToGlobal(painted), QPoint(), QPoint(0, 120), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    // Marks the event as coming from the window system, and notify() then delivers it as the
    // application delivers a real one, so it can pass from the viewport up to the page.
    QSpontaneKeyEvent::setSpontaneous(&overRow);
    qApp->notify(viewport, &overRow);
    AppModelFixture::settle();
    QVERIFY(scroll->value() < before);
    // The list's own scroll bar must stay at 0: a list that scrolled inside the page would shift
    // its rows away from where the page expects them.
    QCOMPARE(page.list().verticalScrollBar()->value(), 0);

    page.scrollTo(QStringLiteral("org/repo-1"));
    QTRY_VERIFY(page.list().detailRow(QStringLiteral("org/repo-1")));
    RepositoryRow* row = page.list().detailRow(QStringLiteral("org/repo-1"));
    const int atRow = scroll->value();
    const QPoint inside = row->rect().center();
    QWheelEvent overWidget(inside, row->mapToGlobal(inside), QPoint(), QPoint(0, -120), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&overWidget);
    qApp->notify(row, &overWidget);
    AppModelFixture::settle();
    QVERIFY(scroll->value() > atRow);
    QCOMPARE(page.list().verticalScrollBar()->value(), 0);

    // The keyboard moves through the rows, and the page follows it.
    page.list().setFocus();
    page.list().setCurrentIndex(indexOf(*page.list().model(), QStringLiteral("org/repo-1")));
    for (int step = 0; step < 40; ++step) {
        // Starting at row 1, forty steps lead to row 41, well beyond a page 500 pixels high.
        QTest::keyClick(&page.list(), Qt::Key_Down);
    }
    AppModelFixture::settle();
    const QString current = page.list().currentIndex().data(RepositoryListModel::repositoryIDRole).toString();
    const QRect shown = page.list().rowRect(current);
    // Moved into the coordinates of the page's viewport, where contains() demands that the whole
    // current row is visible and not just an edge of it.
    const QRect inPage(page.list().mapTo(page.area.viewport(), shown.topLeft()), shown.size());
    QVERIFY2(page.area.viewport()->rect().contains(inPage), qPrintable(current));
}

void RepositoryListModelTests::aToggledRowStaysUnderThePointer_data()
{
    // "how" selects the way of input in the test, and "monitored" is the state after the toggle.
    // Only repo-51 starts out monitored, so it is the only one that is unticked.
    QTest::addColumn<QString>("toggled");
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("monitored");

    // Ticked, a repository joins the monitored ones at the top; unticked, it goes back down among
    // the others, by name.
    QTest::newRow("painted checkbox ticks")
        << QStringLiteral("org/repo-30") << QStringLiteral("click") << true;
    QTest::newRow("caption under the name ticks")
        << QStringLiteral("org/repo-12") << QStringLiteral("caption") << true;
    QTest::newRow("keyboard ticks") << QStringLiteral("org/repo-30") << QStringLiteral("key") << true;
    QTest::newRow("row's own checkbox unticks")
        << QStringLiteral("org/repo-51") << QStringLiteral("widget") << false;
}

// Toggling moves a row a long way through the list. The test checks that the page scrolls by the
// same distance, so the row stays where the user clicked it and a second click would hit the same
// repository.
void RepositoryListModelTests::aToggledRowStaysUnderThePointer()
{
    QFETCH(QString, toggled);
    QFETCH(QString, how);
    QFETCH(bool, monitored);

    AppModelFixture fixture;
    UserSettings settings;
    settings.repositories.clear();
    for (int index = 0; index < 60; ++index) {
        // Only 50 and 51 start monitored. Repo-30 thus begins at row 32, after those two and
        // thirty others, and goes to row 0 when ticked. Repo-51 begins at row 1 and goes to row 51
        // when unticked, behind repo-50 and the fifty others.
        settings.repositories.append(selection(
            QStringLiteral("org/repo-%1").arg(index, 2, 10, QLatin1Char('0')), index >= 50 && index < 52));
    }
    fixture.saveSettings(settings);
    AppModel& model = fixture.make();
    RecordingDesktopActions desktop;
    ScrolledPane page(model, desktop, {640, 500});
    RepositoryListView& list = page.list();
    QScrollBar* scroll = page.area.verticalScrollBar();
    const auto rowInPage = [&] {
        const QRect row = list.rowRect(toggled);
        return QRect(list.mapTo(page.area.viewport(), row.topLeft()), row.size());
    };

    // The row in the upper part of the page (the top of the list is further down than that, so
    // the page can follow a row to the top), far from where it goes.
    const QPoint top = list.mapTo(page.pane, list.rowRect(toggled).topLeft());
    // A row moved to the top of the list can stand 120 pixels down the page only if the list
    // itself begins lower than that. Otherwise the page would have to scroll above its start.
    QVERIFY(list.mapTo(page.pane, QPoint(0, 0)).y() > 120);
    scroll->setValue(top.y() - 120);
    AppModelFixture::settle();
    // The untick clicks the checkbox of the row's own widget, so that has to exist first. Its
    // arrival can change the row's height, so the position is measured only after another
    // settle().
    if (!monitored) {
        QTRY_VERIFY(list.detailRow(toggled));
        AppModelFixture::settle();
    }
    const QRect before = rowInPage();
    QVERIFY(page.area.viewport()->rect().contains(before));
    const int listedBefore = static_cast<int>(list.listedIDs().indexOf(toggled));

    QPoint pointer;
    if (how == QStringLiteral("click") || how == QStringLiteral("caption")) {
        const QPoint at = how == QStringLiteral("click") ? page.checkBoxOf(toggled)
                                                         : list.rowRect(toggled).topLeft() + QPoint(20, 40);
        // Kept in the coordinates of the page's viewport, because the pointer stays put on the
        // page while the list moves beneath it.
        pointer = list.viewport()->mapTo(page.area.viewport(), at);
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at);
    } else if (how == QStringLiteral("key")) {
        list.setCurrentIndex(indexOf(*list.model(), toggled));
        list.setFocus();
        AppModelFixture::settle();
        // Making the row current and giving the list the focus must not scroll the page, or the
        // position taken before would no longer be the one to compare with.
        QCOMPARE(rowInPage(), before);
        QTest::keyClick(&list, Qt::Key_Space);
    } else {
        auto* box
            = list.detailRow(toggled)->findChild<QCheckBox*>(QStringLiteral("repositoryMonitorCheckBox"));
        QVERIFY(box);
        pointer = box->mapTo(page.area.viewport(), box->rect().center());
        QTest::mouseClick(box, Qt::LeftButton);
    }
    AppModelFixture::settle();
    QCOMPARE(storedMonitoring(fixture, toggled), std::optional<bool>(monitored));
    if (monitored) {
        QTRY_VERIFY(list.detailRow(toggled));
    }
    AppModelFixture::settle();

    // It moved in the list, and the page moved with it: the row stands where it stood.
    QVERIFY(list.listedIDs().indexOf(toggled) != listedBefore);
    const QRect after = rowInPage();
    // Only the top edge is compared: a ticked row gains its details and an unticked one loses
    // them, so the height differs.
    QCOMPARE(after.top(), before.top());
    QVERIFY(page.area.viewport()->rect().intersects(after));
    // The keyboard case leaves the point null, since no pointer is involved. In the others the
    // same repository must still lie under the pointer.
    if (!pointer.isNull()) {
        QVERIFY2(after.contains(pointer), qPrintable(toggled));
    }

    // Scrolled by the user, the page lets the row go: a group opened above the list pushes the
    // rows down and the page stays where the user put it.
    const int value = scroll->value();
    // Stands for the user scrolling. From here on the page must not pull the toggled row back to
    // its old place, neither at once nor when the layout changes again.
    scroll->setValue(value - 40);
    AppModelFixture::settle();
    QCOMPARE(scroll->value(), value - 40);
    page.pane->setAdvancedExpanded(true);
    AppModelFixture::settle();
    QCOMPARE(scroll->value(), value - 40);
    QVERIFY(rowInPage().top() > after.top() - 40);
}

void RepositoryListModelTests::longNamesEndInAnEllipsis_data()
{
    QTest::addColumn<bool>("monitored");
    QTest::newRow("painted row") << false;
    QTest::newRow("row with its widget") << true;
}

// Runs the same long name through both ways of showing a row, the painted line and the widget, and
// in the painted case ends by turning one into the other to compare their texts.
void RepositoryListModelTests::longNamesEndInAnEllipsis()
{
    QFETCH(bool, monitored);

    // As long as GitHub lets a name be: 39 characters of owner, 100 of repository.
    const QString owner = QStringLiteral("a-long-organisation-name-of-39-letters-");
    // The ampersand is there on purpose. In a checkbox's text a single one marks a shortcut key,
    // so the widget has to double it to show it.
    const QString name = QStringLiteral("a-repository-&-its-name-running-on-well-past-the-width-of-any-"
                                        "settings-window-that-shows-it-at-all-o");
    QCOMPARE(owner.size(), 39);
    QCOMPARE(name.size(), 100);
    const QString longName = owner + QLatin1Char('/') + name;
    const QString longID = longName.toLower();
    AppModelFixture fixture;
    UserSettings settings;
    settings.repositories = {selection(longName, monitored), selection("org/app", monitored)};
    fixture.saveSettings(settings);
    AppModel& model = fixture.make();
    RecordingDesktopActions desktop;
    ScrolledPane page(model, desktop, {640, 900});
    RepositoryListView& list = page.list();
    if (monitored) {
        QTRY_VERIFY(list.detailRow(longID));
    }
    AppModelFixture::settle();

    // The long name is cut in the middle, where an ellipsis stands for what is left out; a short
    // one shows whole.
    const auto verifyShown = [&](const QString& shown, const QString& fullName) {
        // An uncut name passes here, so the callers check separately that the long name really was
        // shortened.
        if (shown == fullName) {
            return;
        }
        QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
        const QStringList ends = shown.split(QChar(0x2026));
        // Two parts mean exactly one ellipsis. The first must begin the full name and the second
        // must end it, and with more than ten characters each the cut cannot be at either end.
        QCOMPARE(ends.size(), 2);
        QVERIFY2(fullName.startsWith(ends.first()) && fullName.endsWith(ends.last()), qPrintable(shown));
        QVERIFY2(ends.first().size() > 10 && ends.last().size() > 10, qPrintable(shown));
    };
    if (monitored) {
        RepositoryRow* row = list.detailRow(longID);
        auto* box = row->findChild<ElidedCheckBox*>(QStringLiteral("repositoryMonitorCheckBox"));
        auto* open = row->findChild<QToolButton*>(QStringLiteral("repositoryOpenButton"));
        QVERIFY(box && open && open->isVisible());
        // Compared with the doubled form because that is how the box would hold the full name.
        // Against the plain name the texts would differ through the ampersand alone, even if
        // nothing had been cut.
        QVERIFY(box->shownText() != QString(longName).replace(QStringLiteral("&"), QStringLiteral("&&")));
        verifyShown(box->shownText().replace(QStringLiteral("&&"), QStringLiteral("&")), longName);
        // The checks inside the lambda return only from the lambda, so the failure has to be
        // looked up here to stop the test.
        if (QTest::currentTestFailed()) {
            return;
        }
        // It stays clear of the open button, and within the row.
        const QRect boxInRow(box->mapTo(row, QPoint(0, 0)), box->size());
        QVERIFY2(boxInRow.right() < open->mapTo(row, QPoint(0, 0)).x(),
            qPrintable(QString::number(boxInRow.right())));
        // The whole name is the tooltip, and what a screen reader reads.
        QCOMPARE(box->toolTip(), verbatimToolTip(longName));
        // The accessible name is the complete name with its single ampersand, so neither the cut
        // nor the doubling reaches a screen reader.
        QCOMPARE(QAccessible::queryAccessibleInterface(box)->text(QAccessible::Name), longName);
        auto* shortBox = list.detailRow(QStringLiteral("org/app"))
                             ->findChild<ElidedCheckBox*>(QStringLiteral("repositoryMonitorCheckBox"));
        QCOMPARE(shortBox->shownText(), QStringLiteral("org/app"));

        // A wider page shows more of it.
        const QString narrow = box->shownText();
        page.area.resize(2400, 900);
        AppModelFixture::settle();
        QVERIFY2(box->shownText().size() > narrow.size(), qPrintable(box->shownText()));
        return;
    }

    QVERIFY(!list.detailRow(longID));
    // Unlike the widget's text, the painted name is compared without turning doubled ampersands
    // back, since it holds the name as it is.
    const QString shown = list.shownName(longID);
    QVERIFY(shown != longName);
    verifyShown(shown, longName);
    if (QTest::currentTestFailed()) {
        return;
    }
    QCOMPARE(list.shownName(QStringLiteral("org/app")), QStringLiteral("org/app"));

    // The name's checkbox ends before the open button: a click there opens the page, one on the
    // name ticks.
    QTest::mouseMove(list.viewport(), page.checkBoxOf(longID));
    // Sent straight to the viewport, so the test need not wait for the hover delay. The event
    // carries the position in the viewport, which picks the row, and the one on the screen.
    QHelpEvent help(
        QEvent::ToolTip, page.checkBoxOf(longID), list.viewport()->mapToGlobal(page.checkBoxOf(longID)));
    QCoreApplication::sendEvent(list.viewport(), &help);
    QTRY_COMPARE(QToolTip::text(), verbatimToolTip(longName));
    // The tooltip is global to the application, so it is taken down before the clicks that follow.
    QToolTip::hideText();

    const QRect row = list.rowRect(longID);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(row.right() - 22, row.top() + 28));
    AppModelFixture::settle();
    QCOMPARE(desktop.openedURLs, QList<QUrl>{QUrl(QStringLiteral("https://github.com/") + longName)});
    // A click on the open button must not count as one on the long name beside it, so the
    // repository is still unmonitored.
    QCOMPARE(storedMonitoring(fixture, longID), std::optional<bool>(false));

    // A wider page shows more of it.
    page.area.resize(2400, 900);
    AppModelFixture::settle();
    QVERIFY2(list.shownName(longID).size() > shown.size(), qPrintable(list.shownName(longID)));

    // The painted row shows what the row's widget shows once it has one.
    page.area.resize(640, 900);
    AppModelFixture::settle();
    // Back at the first width, the name is cut exactly as before, so the result depends on the
    // width and not on the sizes in between.
    QCOMPARE(list.shownName(longID), shown);
    model.settingsModel().setRepository(repository(longName), true);
    AppModelFixture::settle();
    QTRY_VERIFY(list.detailRow(longID));
    auto* box
        = list.detailRow(longID)->findChild<ElidedCheckBox*>(QStringLiteral("repositoryMonitorCheckBox"));
    // The painted row and the widget have to cut the name at the same place, or the text would
    // jump when a tick turns one into the other. The ampersand is turned back first because only
    // the widget doubles it.
    QCOMPARE(box->shownText().replace(QStringLiteral("&&"), QStringLiteral("&")), shown);
}

// Supplies main() with a QApplication, which the widgets need. The include after it brings in the
// code moc makes for the test class, as the class is declared in this source file and not in a
// header.
QTEST_MAIN(RepositoryListModelTests)
#include "tst_repository_list_model.moc"
