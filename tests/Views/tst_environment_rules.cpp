/*
 * Checks the rules behind the environment matrix and its status cells without building a widget.
 * Small builders make repositories, rows, deployments and approvals around one fixed time; the
 * tests pass them to the rule functions and compare the returned values, mostly through tables.
 * The first half follows the matrix from names and column widths through rows, approvals, headers
 * and pane states to keyboard focus. The second half covers a single cell: its colour and texts,
 * the page it opens and its tooltip. The builders return new values and the shared constants never
 * change, so the tests do not depend on their order.
 */
#include "Views/EnvironmentMatrixRules.h"
#include "Views/EnvironmentStatusCellRules.h"

#include <QtTest>

using namespace tarnwhistle;

namespace {

using Axes = EnvironmentMatrixLayout::ScrollAxes;
// Where the focus goes in the matrix: a row and a column, or nowhere.
using FocusTarget = std::optional<std::pair<int, int>>;

// One fixed instant, 2027-01-15 at 08:00 UTC. Item ages are subtracted from it and deployments
// carry it as their time, so no expected text depends on when the tests run.
const Timestamp base = Timestamp::fromUnixSeconds(1'800'000'000);

GitHubRepository repo(const QString& fullName)
{
    return GitHubRepository::fromFullName(fullName, false);
}

// The deployment comes before the page among the parameters, because more tests set it, but the
// state itself stores the page first. Take care with that order when adding a field.
GitHubEnvironmentState environment(const QString& repository, const QString& name,
    std::optional<GitHubDeploymentState> deployment = std::nullopt, std::optional<QUrl> page = std::nullopt)
{
    return {repository, name, std::move(page), std::move(deployment)};
}

// Gives each name an environment with neither a deployment nor a page, which is enough for tests
// about names and columns.
GitHubEnvironmentRow row(const QString& fullName, const QStringList& names)
{
    QList<GitHubEnvironmentState> environments;
    for (const QString& name : names) {
        environments.append(environment(fullName, name));
    }
    return GitHubEnvironmentRow::make(repo(fullName), environments);
}

// Switches on both the monitoring of the repository and that of its environments. An empty list of
// globs means that no name is filtered out.
RepositorySelection selection(const QString& fullName, QList<QString> globs = {})
{
    RepositorySelection result;
    result.repository = repo(fullName);
    result.isMonitored = true;
    result.monitorsEnvironments = true;
    result.environmentGlobs = std::move(globs);
    return result;
}

// The age in minutes becomes seconds before the base time, so 5 gives base - 300, and it is used
// for both times of the item. The defaults describe an open approval request; the last two
// parameters exist to build items that the lookup has to ignore.
NotificationItem approval(const QString& id, const QString& repository, const QString& detail,
    double minutesAgo, bool dismissed = false, NotificationKind kind = NotificationKind::approvalRequested)
{
    return NotificationItem::make(id, NotificationSource::github, kind, std::nullopt, std::nullopt,
        repository, QStringLiteral("Deploy"), detail, QStringLiteral("octocat"), id,
        QUrl(QStringLiteral("https://github.com/") + repository + QStringLiteral("/actions/runs/1")),
        base - minutesAgo * 60, base - minutesAgo * 60, true, dismissed);
}

GitHubDeploymentState deployment(const QString& ref, const QString& sha, std::optional<QString> actor,
    std::optional<QString> state, std::optional<QUrl> target = std::nullopt,
    std::optional<QUrl> environmentURL = std::nullopt)
{
    GitHubDeploymentState result;
    result.id = 1;
    result.ref = ref;
    result.sha = sha;
    result.actor = std::move(actor);
    result.createdAt = base;
    result.updatedAt = base;
    // Without a state there is no latest status at all, which is a case of its own in the cell
    // rules. The two addresses belong to the status, so they are dropped in that case even if they
    // were passed.
    if (state) {
        GitHubDeploymentStatus status;
        status.state = *state;
        status.targetURL = std::move(target);
        status.environmentURL = std::move(environmentURL);
        status.createdAt = base;
        status.updatedAt = base;
        result.latestStatus = status;
    }
    return result;
}

// Twelve characters long, so that the shortening shows: the expected texts contain just the first
// seven, "a1b2c3d".
const QString sha = QStringLiteral("a1b2c3d4e5f6");
const QUrl environmentPage(QStringLiteral("https://github.com/acme/app/deployments/production"));
const QUrl approvalPage(QStringLiteral("https://github.com/acme/app/actions/runs/7"));
const QUrl targetPage(QStringLiteral("https://ci.example.com/run/3"));
const QUrl liveSite(QStringLiteral("https://app.example.com"));

// A cell of one fixed environment that is not loading and has no approval. Tests that need either
// of them set it on the result.
EnvironmentStatusCellState cell(
    std::optional<GitHubDeploymentState> latest, std::optional<QUrl> page = std::nullopt)
{
    EnvironmentStatusCellState state;
    state.environment = environment(
        QStringLiteral("acme/app"), QStringLiteral("production"), std::move(latest), std::move(page));
    return state;
}

// Takes an ordinary approval and replaces its page and actor, since approval() always fills in
// both and the cell tests need them absent or different.
NotificationItem approvalItem(std::optional<QUrl> url, std::optional<QString> actor)
{
    NotificationItem item = approval(QStringLiteral("approval"), QStringLiteral("acme/app"),
        QStringLiteral("Approval needed for production"), 1);
    item.url = std::move(url);
    item.actor = std::move(actor);
    return item;
}

} // namespace

// These stand outside the unnamed namespace because the macro specialises a Qt template and has to
// be used at global scope.
Q_DECLARE_METATYPE(EnvironmentStatusColor)
Q_DECLARE_METATYPE(Axes)

class EnvironmentRulesTests : public QObject {
    Q_OBJECT

private slots:
    void sortOrder_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("expected");
        // Known names come in the order development, staging, testing, production, whatever their
        // spelling. The others follow in plain text order, where upper case sorts first, so
        // "Preview" stands before "alpha".
        QTest::newRow("groups, then the rest in text order") << QStringList{"prod", "Staging", "qa", "dev",
            "Preview", "alpha"} << QStringList{"dev", "Staging", "qa", "prod", "Preview", "alpha"};
        // "test" and "testing" share a place between "stage" and "production"; within it the text
        // decides, and the shorter name comes first.
        QTest::newRow("every alias of a group") << QStringList{"production", "testing", "stage", "test",
            "development"} << QStringList{"development", "stage", "test", "testing", "production"};
        QTest::newRow("upper case before lower case among the others")
            << QStringList{"alpha", "Zeta", "beta"} << QStringList{"Zeta", "alpha", "beta"};
        // Both names fall into the same group, so the keys "30-Prod" and "30-prod" differ only in
        // one letter, and "P" sorts before "p".
        QTest::newRow("the name's own case in the key")
            << QStringList{"prod", "Prod"} << QStringList{"Prod", "prod"};
    }
    void sortOrder()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, expected);
        QCOMPARE(EnvironmentMatrixRules::sortedEnvironmentNames(names), expected);
    }

    // A key is a two-digit group followed by the name. The group is found without regard to case,
    // yet the name keeps its spelling. Comparing the keys as text sorts by group first, because
    // the numbers have the same length; names that belong to no known group get 40 and so come
    // last.
    void sortKey()
    {
        QCOMPARE(EnvironmentMatrixRules::environmentSortKey(QStringLiteral("Production")),
            QStringLiteral("30-Production"));
        QCOMPARE(EnvironmentMatrixRules::environmentSortKey(QStringLiteral("preview")),
            QStringLiteral("40-preview"));
    }

    // The expected numbers follow from 24 pixels of margins, 6 pixels of spacing per column and a
    // repository column of 128 pixels for up to three columns or 116 from four on. The rest is
    // shared among the cells, rounded down and kept between 84 and 116. For five columns in 624:
    // 600 - 116 - 30 = 454, and 454 / 5 gives 90.
    void layout_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("repoWidth");
        QTest::addColumn<int>("cellWidth");
        QTest::addColumn<int>("contentWidth");
        QTest::addColumn<Axes>("axes");

        QTest::newRow("five columns fit") << 624 << 5 << 116 << 90 << 600 << Axes::vertical;
        // The share would be (600 - 128 - 12) / 2 = 230, so the upper limit of 116 applies. The
        // content still takes the full 600.
        QTest::newRow("two columns are capped") << 624 << 2 << 128 << 116 << 600 << Axes::vertical;
        // The share would be (600 - 116 - 60) / 10 = 42, which is raised to 84. The content then
        // needs 116 + 60 + 840 = 1016 pixels, more than the 600 available, so it has to scroll
        // sideways.
        QTest::newRow("ten columns scroll sideways")
            << 624 << 10 << 116 << 84 << 1016 << Axes::horizontalAndVertical;
        QTest::newRow("three columns keep the wide repo column")
            << 624 << 3 << 128 << 116 << 600 << Axes::vertical;
        // The fourth column is where the repository column shrinks: (600 - 116 - 24) / 4 is
        // exactly 115, one below the upper limit.
        QTest::newRow("four columns narrow it") << 624 << 4 << 116 << 115 << 600 << Axes::vertical;
        // Each column needs 84 pixels and 6 of spacing, hence the 90. The pane of 500 pixels
        // leaves 476, precisely what the content needs, so equality still counts as fitting.
        QTest::newRow("exactly the smallest cell fits")
            << 24 + 116 + 4 * 90 << 4 << 116 << 84 << 476 << Axes::vertical;
        // With 475 pixels left the share falls to 83 and is raised to 84 again. The content stays
        // at 476 and is now one pixel too wide.
        QTest::newRow("one pixel short of it")
            << 24 + 116 + 4 * 90 - 1 << 4 << 116 << 84 << 476 << Axes::horizontalAndVertical;
        // The space left after the margins is negative here. The cells must still get their
        // minimum, and the content its 128 + 12 + 168 = 308 pixels.
        QTest::newRow("narrower than the margins")
            << 10 << 2 << 128 << 84 << 128 + 12 + 168 << Axes::horizontalAndVertical;
        // With no columns there is nothing to divide by, so the cell width has to be 0. In the
        // narrow pane of the next row the content keeps the 128 pixels of the repository column,
        // and the matrix still does not scroll sideways.
        QTest::newRow("no columns") << 624 << 0 << 128 << 0 << 600 << Axes::vertical;
        QTest::newRow("no columns in a narrow pane") << 100 << 0 << 128 << 0 << 128 << Axes::vertical;
    }
    void layout()
    {
        QFETCH(int, width);
        QFETCH(int, columns);
        QFETCH(int, repoWidth);
        QFETCH(int, cellWidth);
        QFETCH(int, contentWidth);
        QFETCH(Axes, axes);
        // The layout is compared as a whole, so each row checks the widths and the scroll axes
        // together. The extra parentheses keep the commas in the braces from splitting the macro's
        // arguments.
        QCOMPARE(EnvironmentMatrixLayout::make(width, columns),
            (EnvironmentMatrixLayout{repoWidth, cellWidth, contentWidth, axes}));
    }

    void configuredNames_data()
    {
        QTest::addColumn<QList<QString>>("known");
        QTest::addColumn<QList<QString>>("globs");
        QTest::addColumn<QList<QString>>("expected");

        QTest::newRow("known names, no globs, sorted") << QList<QString>{"production", "staging",
            "Preview"} << QList<QString>{} << QList<QString>{"staging", "production", "Preview"};
        // Globs match without regard to case: "prod*" keeps "production" and "STAGING" keeps
        // "staging", while "pr-12" matches neither and is dropped.
        QTest::newRow("known names filtered by the globs") << QList<QString>{"production", "staging",
            "pr-12"} << QList<QString>{"prod*", "STAGING"} << QList<QString>{"staging", "production"};
        // An empty result has to stay empty. The globs stand in for names only when no names are
        // known, not when they filter out those that are.
        QTest::newRow("all known names filtered out")
            << QList<QString>{"pr-1", "pr-2"} << QList<QString>{"prod"} << QList<QString>{};
        // The globs are cleaned like names: the empty one is dropped and "staging" is merged into
        // "Staging". "Staging" comes first because it belongs to a known group, while "prod*" with
        // its star is just another name.
        QTest::newRow("nothing known: the globs themselves")
            << QList<QString>{} << QList<QString>{"prod*", "", "Staging", "staging"}
            << QList<QString>{"Staging", "prod*"};
        QTest::newRow("empty and case twins merged, first spelling kept") << QList<QString>{
            "", "Production", "production", "qa"} << QList<QString>{} << QList<QString>{"qa", "Production"};
    }
    void configuredNames()
    {
        QFETCH(QList<QString>, known);
        QFETCH(QList<QString>, globs);
        QFETCH(QList<QString>, expected);
        // The names are found under the lower-cased full name.
        QMap<QString, QList<QString>> names{{QStringLiteral("acme/app"), known}};
        // The selection is spelt "Acme/App" but the map holds "acme/app", so the lookup has to
        // lower the name itself. A caller that stored names under the original spelling would not
        // find them.
        QCOMPARE(EnvironmentMatrixRules::configuredEnvironmentNames(
                     selection(QStringLiteral("Acme/App"), globs), names),
            expected);
    }

    // Follows the rows from an idle start through loaded data to the placeholders of a first
    // refresh, and derives the columns from the loaded rows and from the placeholders.
    void matrixRowsAndColumns()
    {
        // The second repository accepts only "prod*", but its one known name is "pr-1", so it is
        // watched and yet ends up without environments.
        const QList<RepositorySelection> watched{
            selection(QStringLiteral("acme/app")), selection(QStringLiteral("acme/site"), {"prod*"})};
        const QMap<QString, QList<QString>> names{
            {QStringLiteral("acme/app"), {"staging", "production"}}, {QStringLiteral("acme/site"), {"pr-1"}}};

        // Nothing loaded, nothing running: no rows.
        QVERIFY(EnvironmentMatrixRules::matrixRows({}, false, watched, names).isEmpty());

        // Loaded rows are shown as they are, whatever runs.
        const QList<GitHubEnvironmentRow> loaded{row(QStringLiteral("acme/app"), {"Production", "dev"}),
            row(QStringLiteral("acme/api"), {"production", "", "Preview"})};
        // Loaded rows win over placeholders even during a refresh, so the matrix does not lose its
        // content meanwhile. Of the two spellings in these rows the column takes "Production",
        // which comes first. The empty name sorts among the unknown ones, ahead of "Preview".
        QCOMPARE(EnvironmentMatrixRules::matrixRows(loaded, true, watched, names), loaded);
        // One column per name ignoring case, spelt as first met; empty names stay.
        QCOMPARE(EnvironmentMatrixRules::environmentNames(loaded),
            (QList<QString>{"dev", "Production", "", "Preview"}));

        // The first refresh: placeholders from the configured names.
        const QList<GitHubEnvironmentRow> placeholders
            = EnvironmentMatrixRules::matrixRows({}, true, watched, names);
        // Both watched repositories get a row, including the one whose names were filtered out.
        QCOMPARE(placeholders.size(), 2);
        QCOMPARE(placeholders[0].repository, repo(QStringLiteral("acme/app")));
        QCOMPARE(placeholders[0].availableEnvironmentNames, (QList<QString>{"staging", "production"}));
        QCOMPARE(placeholders[0].environments.size(), 2);
        // "staging" sorts ahead of "production", which puts the latter at index 1. A placeholder
        // has neither a deployment nor a page, because nothing has been loaded yet.
        QCOMPARE(placeholders[0].environments[1],
            environment(QStringLiteral("acme/app"), QStringLiteral("production")));
        QVERIFY(!placeholders[0].errorMessage);
        // The site's only name is filtered out: no columns of its own, a loading cell under the others.
        QVERIFY(placeholders[1].environments.isEmpty());
        // Just the first row contributes names here, so the columns match what that repository is
        // configured to show.
        QCOMPARE(EnvironmentMatrixRules::environmentNames(placeholders),
            (QList<QString>{"staging", "production"}));
    }

    // The columns merge spellings, so the cell lookup has to ignore case as well. Otherwise a row
    // that spells a name differently from the column would look as if it had no such environment.
    void environmentForColumnIgnoresCase()
    {
        const GitHubEnvironmentRow loaded = row(QStringLiteral("acme/app"), {"production", "Production"});
        // "PRODUCTION" fits both entries of the row. The first one in the list wins, so the result
        // does not depend on which spelling the column took.
        const auto found = EnvironmentMatrixRules::environmentForColumn(loaded, QStringLiteral("PRODUCTION"));
        QVERIFY(found);
        QCOMPARE(found->name, QStringLiteral("production"));
        QVERIFY(!EnvironmentMatrixRules::environmentForColumn(loaded, QStringLiteral("staging")));
    }

    void approvals()
    {
        // Both parts of the key are lower-cased and joined by a colon. Code that looks up an
        // approval has to build its key this way to find an entry.
        QCOMPARE(EnvironmentMatrixRules::approvalKey(QStringLiteral("Owner/App"), QStringLiteral("Staging")),
            QStringLiteral("owner/app:staging"));
        // Three of these items compete for staging, and the others differ from a usable request in
        // one respect each: dismissed, other wording, an extra space, another kind.
        const QList<NotificationItem> inbox{
            approval(QStringLiteral("older"), QStringLiteral("Acme/App"),
                QStringLiteral("Approval needed for Staging"), 10),
            approval(QStringLiteral("newer"), QStringLiteral("acme/app"),
                QStringLiteral("Approval needed for staging"), 5),
            approval(QStringLiteral("same-time"), QStringLiteral("acme/app"),
                QStringLiteral("Approval needed for staging"), 5),
            approval(QStringLiteral("dismissed"), QStringLiteral("acme/app"),
                QStringLiteral("Approval needed for production"), 1, true),
            approval(QStringLiteral("other-detail"), QStringLiteral("acme/app"),
                QStringLiteral("Needs approval for qa"), 1),
            approval(QStringLiteral("untrimmed"), QStringLiteral("acme/app"),
                QStringLiteral("Approval needed for  dev"), 1),
            approval(QStringLiteral("other-kind"), QStringLiteral("acme/app"),
                QStringLiteral("Approval needed for dev"), 1, false, NotificationKind::workflowFailed),
        };
        // The environment's name is taken from the detail text behind "Approval needed for ", so
        // that wording is part of the rule. An item whose text starts differently is left out.
        const QHash<QString, NotificationItem> byEnvironment
            = EnvironmentMatrixRules::approvalItemsByEnvironment(inbox);
        // The entries left are staging and the name with the extra space. The dismissed item, the
        // one with the other wording and the failed workflow add none.
        QCOMPARE(byEnvironment.size(), 2);
        // The item from 5 minutes ago replaces the one from 10 minutes ago, although it comes
        // later in the list. The third has the same time and does not replace it, so on a tie the
        // earlier entry stays.
        QCOMPARE(byEnvironment.value(QStringLiteral("acme/app:staging")).id, QStringLiteral("newer"));
        // The text after the fixed wording is not trimmed. The second space stays in the key,
        // which reads "acme/app: dev", and a lookup for "dev" does not find this item.
        QCOMPARE(byEnvironment.value(QStringLiteral("acme/app: dev")).id, QStringLiteral("untrimmed"));
    }

    void refreshDetail_data()
    {
        QTest::addColumn<int>("repositories");
        QTest::addColumn<int>("environments");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("expected");
        // As soon as there are columns, the counts are shown and the status is ignored, even one
        // that reports a failure.
        QTest::newRow("counts, never singular") << 1 << 1 << "Environment refresh failed"
                                                << "Checking 1 repos across 1 environments.";
        QTest::newRow("several") << 3 << 7 << "No environment refresh yet"
                                 << "Checking 3 repos across 7 environments.";
        // The hint appears only together with this exact status text. Whoever changes the wording
        // of the status has to change the rule as well, or the status itself would be shown
        // instead, as in the next row.
        QTest::newRow("no columns yet, first refresh")
            << 2 << 0 << "No environment refresh yet"
            << "Checking 2 repos; environment names will appear as GitHub responds.";
        QTest::newRow("no columns, another status") << 2 << 0 << "Environments updated at 10:00"
                                                    << "Environments updated at 10:00";
    }
    void refreshDetail()
    {
        QFETCH(int, repositories);
        QFETCH(int, environments);
        QFETCH(QString, status);
        QFETCH(QString, expected);
        // The parentheses around the argument keep the commas between the braces from being read
        // as further macro arguments.
        QCOMPARE((EnvironmentRefreshHeader{repositories, environments, status}.detail()), expected);
    }

    void paneStates()
    {
        using EnvironmentMatrixRules::paneState;
        // The two flags are independent. The first decides whether there is a matrix to show, the
        // second adds the header; with no matrix the second also decides between placeholders and
        // the empty pane.
        QCOMPARE(paneState(true, false), EnvironmentPaneState::matrix);
        QCOMPARE(paneState(true, true), EnvironmentPaneState::headerAndMatrix);
        QCOMPARE(paneState(false, true), EnvironmentPaneState::headerAndPlaceholders);
        QCOMPARE(paneState(false, false), EnvironmentPaneState::empty);
    }

    void focusMoves_data()
    {
        // One text per row: "x" a tile with a page (it can take the focus), "." one without.
        QTest::addColumn<QStringList>("tiles");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<MatrixFocusMove>("move");
        QTest::addColumn<FocusTarget>("target");
        using Move = MatrixFocusMove;
        // Builds an expected position as an optional pair of row and column, the type of the
        // target column.
        const auto at = [](int row, int column) { return std::optional(std::make_pair(row, column)); };
        // Left empty on purpose: no target means that the focus stays where it is, so no move
        // wraps around to the other side.
        const FocusTarget stays;
        // Most cases below use this grid. Its third row has no tile with a page, and the others
        // have gaps in different columns.
        const QStringList grid{"x.x", "xx.", "...", ".xx"};
        // The tile at column 1 cannot take the focus, so the search goes on to column 2 instead of
        // stopping.
        QTest::newRow("right, past a tile without a page") << grid << 0 << 0 << Move::right << at(0, 2);
        QTest::newRow("right at the end of the row") << grid << 0 << 2 << Move::right << stays;
        QTest::newRow("left") << grid << 1 << 1 << Move::left << at(1, 0);
        QTest::newRow("left at the start of the row") << grid << 1 << 0 << Move::left << stays;
        QTest::newRow("down to the tile below") << grid << 0 << 0 << Move::down << at(1, 0);
        // Column 2 of the next row has no page. Of the two tiles that do, column 1 is one step
        // away and column 0 two, so column 1 is chosen.
        QTest::newRow("down to the nearest tile of the row below")
            << grid << 0 << 2 << Move::down << at(1, 1);
        // The third row offers nothing and is skipped as a whole. In the fourth, column 0 is not
        // available either, and column 1 is the nearest.
        QTest::newRow("down over a row without pages") << grid << 1 << 0 << Move::down << at(3, 1);
        QTest::newRow("down from the last row") << grid << 3 << 1 << Move::down << stays;
        QTest::newRow("up over a row without pages") << grid << 3 << 2 << Move::up << at(1, 1);
        // Columns 0 and 2 are both one step from column 1, so distance does not decide; the
        // smaller column is the rule for ties.
        QTest::newRow("up, of two as near the left one")
            << QStringList{"x.x", ".x."} << 1 << 1 << Move::up << at(0, 0);
        QTest::newRow("up from the first row") << grid << 0 << 2 << Move::up << stays;
        // The start of a row is its first tile that can take the focus, not its first column: in
        // the fourth row that is column 1.
        QTest::newRow("home") << grid << 3 << 2 << Move::rowStart << at(3, 1);
        QTest::newRow("end") << grid << 1 << 0 << Move::rowEnd << at(1, 1);
        // This move and the next one search the whole matrix in reading order, from the front and
        // from the back, whatever the current position is.
        QTest::newRow("ctrl+home") << grid << 3 << 2 << Move::first << at(0, 0);
        QTest::newRow("ctrl+end") << grid << 0 << 0 << Move::last << at(3, 2);
        // With nothing to focus, even a jump to the end has no target. The search has to come back
        // empty rather than name the last tile.
        QTest::newRow("a matrix without pages") << QStringList{"..", ".."} << 0 << 0 << Move::last << stays;
        // The grid has four rows, so row 7 is out of range. A position like that has to give no
        // target instead of reading past the list.
        QTest::newRow("a tile that is not in the matrix") << grid << 7 << 0 << Move::down << stays;
    }

    void focusMoves()
    {
        QFETCH(QStringList, tiles);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(MatrixFocusMove, move);
        QFETCH(FocusTarget, target);
        // Turns the drawing into the table of flags that the rule expects, with one list per row.
        QList<QList<bool>> canFocus;
        for (const QString& line : tiles) {
            QList<bool> cells;
            for (const QChar tile : line) {
                cells.append(tile == QLatin1Char('x'));
            }
            canFocus.append(cells);
        }
        QCOMPARE(EnvironmentMatrixRules::focusTarget(canFocus, row, column, move), target);
    }

    void focusKeys_data()
    {
        QTest::addColumn<QKeyCombination>("key");
        QTest::addColumn<std::optional<MatrixFocusMove>>("move");
        using Move = MatrixFocusMove;
        QTest::newRow("left") << QKeyCombination(Qt::Key_Left) << std::optional(Move::left);
        QTest::newRow("right") << QKeyCombination(Qt::Key_Right) << std::optional(Move::right);
        QTest::newRow("up") << QKeyCombination(Qt::Key_Up) << std::optional(Move::up);
        // Keys on the keypad arrive with an extra modifier. It has to be ignored, or the arrows
        // there would not move the focus.
        QTest::newRow("down on the keypad")
            << QKeyCombination(Qt::KeypadModifier, Qt::Key_Down) << std::optional(Move::down);
        QTest::newRow("home") << QKeyCombination(Qt::Key_Home) << std::optional(Move::rowStart);
        QTest::newRow("end") << QKeyCombination(Qt::Key_End) << std::optional(Move::rowEnd);
        QTest::newRow("ctrl+home") << QKeyCombination(Qt::ControlModifier, Qt::Key_Home)
                                   << std::optional(Move::first);
        QTest::newRow("ctrl+end") << QKeyCombination(Qt::ControlModifier, Qt::Key_End)
                                  << std::optional(Move::last);
        // An empty result means that the key is not a focus move, which leaves the caller free to
        // treat it differently. Shift and Ctrl with an arrow belong here; Ctrl changes the meaning
        // of Home and End only.
        QTest::newRow("shift+right") << QKeyCombination(Qt::ShiftModifier, Qt::Key_Right)
                                     << std::optional<Move>();
        QTest::newRow("ctrl+left") << QKeyCombination(Qt::ControlModifier, Qt::Key_Left)
                                   << std::optional<Move>();
        QTest::newRow("page down") << QKeyCombination(Qt::Key_PageDown) << std::optional<Move>();
        QTest::newRow("enter") << QKeyCombination(Qt::Key_Return) << std::optional<Move>();
    }

    void focusKeys()
    {
        QFETCH(QKeyCombination, key);
        QFETCH(std::optional<MatrixFocusMove>, move);
        // The rule takes the key and its modifiers separately, the way a key event delivers them.
        QCOMPARE(EnvironmentMatrixRules::focusMoveForKey(key.key(), key.keyboardModifiers()), move);
    }

    // The number in front of a row's name gives the order in which the rules apply. Where a cell
    // would fit several of them, the smaller number has to win, and the first rows are built to
    // fit more than one.
    void cellAppearance_data()
    {
        QTest::addColumn<EnvironmentStatusCellState>("state");
        QTest::addColumn<EnvironmentStatusColor>("color");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        using C = EnvironmentStatusColor;

        // Has a successful deployment and an approval besides the loading flag, so this row fails
        // if either of them is looked at first.
        EnvironmentStatusCellState loading = cell(deployment("main", sha, "ada", "success"));
        loading.approvalItem = approvalItem(approvalPage, QStringLiteral("ada"));
        loading.isLoading = true;
        QTest::newRow("1 loading wins over everything") << loading << C::secondary << "Checking"
                                                        << "GitHub";
        // The deployment has failed, but a waiting approval is what the user can act on, so it
        // takes over the colour and both texts.
        EnvironmentStatusCellState approving = cell(deployment("main", sha, "ada", "failure"));
        approving.approvalItem = approvalItem(approvalPage, QStringLiteral("grace"));
        QTest::newRow("2 approval") << approving << C::orange << "Approval"
                                    << "Waiting on grace";
        // This state has no environment at all. The approval still shows, which places its check
        // ahead of the one for a missing environment.
        EnvironmentStatusCellState anonymous;
        anonymous.approvalItem = approvalItem(approvalPage, std::nullopt);
        QTest::newRow("2 approval without actor") << anonymous << C::orange << "Approval"
                                                  << "Waiting";
        QTest::newRow("3 no environment") << EnvironmentStatusCellState{} << C::secondary << "Unknown"
                                          << "Not found";
        QTest::newRow("4 no deployment") << cell(std::nullopt) << C::secondary << "No deploy"
                                         << "None";
        // There is a deployment but no status for it. The title is therefore "Unknown", while the
        // detail can already name the branch and the short commit.
        QTest::newRow("5 no status") << cell(deployment("main", sha, "ada", std::nullopt)) << C::secondary
                                     << "Unknown"
                                     << "main \u00B7 a1b2c3d";
        // States are compared without regard to case; this row would otherwise end in the last
        // rule, for states that are not known.
        QTest::newRow("6 success in capitals")
            << cell(deployment("main", sha, "ada", "SUCCESS")) << C::green << "Deployed"
            << "main \u00B7 a1b2c3d";
        // The detail uses what the deployment has. With an empty ref the short commit stands
        // alone, without the separating dot.
        QTest::newRow("7 failure") << cell(deployment("", sha, "ada", "failure")) << C::red << "Failed"
                                   << "a1b2c3d";
        // With no ref and no commit the actor is the next choice. "error" shares colour and title
        // with "failure".
        QTest::newRow("7 error") << cell(deployment("", "", "ada", "error")) << C::red << "Failed"
                                 << "ada";
        // The last step of the detail: without ref, commit and actor there is a fixed word, so the
        // line is never blank.
        QTest::newRow("8 pending") << cell(deployment("", "", std::nullopt, "pending")) << C::yellow
                                   << "Deploying"
                                   << "Deploy";
        QTest::newRow("8 queued") << cell(deployment("v2", sha, "ada", "queued")) << C::yellow << "Deploying"
                                  << "v2 \u00B7 a1b2c3d";
        QTest::newRow("8 in progress")
            << cell(deployment("main", sha, "ada", "in_progress")) << C::yellow << "Deploying"
            << "main \u00B7 a1b2c3d";
        QTest::newRow("9 inactive") << cell(deployment("main", sha, "ada", "inactive")) << C::secondary
                                    << "Superseded"
                                    << "main \u00B7 a1b2c3d";
        // A state without a rule of its own is shown as its words, each with a capital and the
        // rest in lower case: "WAITING" becomes "Waiting", and "action required" becomes "Action
        // Required".
        QTest::newRow("10 other state")
            << cell(deployment("main", sha, "ada", "WAITING")) << C::secondary << "Waiting"
            << "main \u00B7 a1b2c3d";
        QTest::newRow("10 other state of two words")
            << cell(deployment("main", sha, "ada", "action required")) << C::secondary << "Action Required"
            << "main \u00B7 a1b2c3d";
    }
    void cellAppearance()
    {
        QFETCH(EnvironmentStatusCellState, state);
        QFETCH(EnvironmentStatusColor, color);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        QCOMPARE(EnvironmentStatusCellRules::appearance(state),
            (EnvironmentStatusAppearance{color, title, detail}));
    }

    void cellLinkAndTooltip_data()
    {
        QTest::addColumn<EnvironmentStatusCellState>("state");
        QTest::addColumn<std::optional<QUrl>>("url");
        QTest::addColumn<QStringList>("help");
        // The expected line is formatted from the base time with the same locale and zone that the
        // test passes to the rule, so the result does not depend on the machine's settings.
        const QString updated = QStringLiteral("Updated ")
            + QLocale::c().toString(base.toDateTime().toTimeZone(QTimeZone::utc()), QLocale::ShortFormat);

        // Loading shortens the tooltip to one line but leaves the link alone, so the cell can
        // still be opened during a refresh.
        EnvironmentStatusCellState loading = cell(deployment("main", sha, "ada", "success"), environmentPage);
        loading.approvalItem = approvalItem(approvalPage, std::nullopt);
        loading.isLoading = true;
        QTest::newRow("loading keeps the approval's link")
            << loading << std::optional<QUrl>(approvalPage)
            << QStringList{"Refreshing environment status from GitHub."};
        QTest::newRow("nothing known")
            << EnvironmentStatusCellState{} << std::optional<QUrl>() << QStringList{"No link available"};
        // The approval comes first as a link, but it has no page here, so the search goes on to
        // the page of the environment.
        EnvironmentStatusCellState approvalWithoutURL = cell(std::nullopt, environmentPage);
        approvalWithoutURL.approvalItem = approvalItem(std::nullopt, QStringLiteral("ada"));
        QTest::newRow("approval without a page opens the environment")
            << approvalWithoutURL << std::optional<QUrl>(environmentPage)
            << QStringList{"Open " + environmentPage.toString()};
        // Both addresses are present and the target page is preferred to the live site. The row
        // also fixes the order of the lines: the reason for the state, the commit, the actor, the
        // time and the link.
        QTest::newRow("inactive, with actor, target page")
            << cell(deployment("main", sha, "ada", "inactive", targetPage, liveSite))
            << std::optional<QUrl>(targetPage)
            << QStringList{"GitHub marked this deployment inactive because it was superseded.",
                   "Deployment a1b2c3d", "Actor: ada", updated, "Open " + targetPage.toString()};
        QTest::newRow("only the environment address")
            << cell(deployment("main", sha, std::nullopt, "success", std::nullopt, liveSite))
            << std::optional<QUrl>(liveSite)
            << QStringList{"Deployment a1b2c3d", updated, "Open " + liveSite.toString()};
        // The tooltip has other lines here, so it does not add "No link available". That sentence
        // is for a cell with nothing else to say, as in the next row.
        QTest::newRow("no address at all ends with the time")
            << cell(deployment("main", sha, std::nullopt, "success")) << std::optional<QUrl>()
            << QStringList{"Deployment a1b2c3d", updated};
        QTest::newRow("no deployment, no page")
            << cell(std::nullopt) << std::optional<QUrl>() << QStringList{"No link available"};
        // The approval, the environment and the status each carry an address that is not a web
        // page. Each has to be passed over without ending the search, which then reaches the live
        // site; the tooltip must name the same address that a click opens.
        EnvironmentStatusCellState unsafe = cell(deployment("main", sha, std::nullopt, "success",
                                                     QUrl(QStringLiteral("file:///etc/passwd")), liveSite),
            QUrl(QStringLiteral("javascript:alert(1)")));
        unsafe.approvalItem = approvalItem(QUrl(QStringLiteral("ftp://example.com/x")), std::nullopt);
        QTest::newRow("only web pages are links")
            << unsafe << std::optional<QUrl>(liveSite)
            << QStringList{"Deployment a1b2c3d", updated, "Open " + liveSite.toString()};
    }
    void cellLinkAndTooltip()
    {
        QFETCH(EnvironmentStatusCellState, state);
        QFETCH(std::optional<QUrl>, url);
        QFETCH(QStringList, help);
        QCOMPARE(EnvironmentStatusCellRules::openURL(state), url);
        // Locale and time zone are passed in explicitly instead of being taken from the system,
        // which keeps the expected text the same on each machine.
        QCOMPARE(
            EnvironmentStatusCellRules::helpText(state, QLocale::c(), QTimeZone::utc()), help.join('\n'));
    }

    void updatedLineFollowsLocaleAndZone()
    {
        // Has no address and no actor, so the line with the time is the last one in the tooltip
        // and can be checked at its end.
        const EnvironmentStatusCellState state = cell(deployment("main", sha, std::nullopt, "success"));
        const QTimeZone berlin(QByteArrayLiteral("Europe/Berlin"));
        const QLocale german(QLocale::German, QLocale::Germany);
        const QString help = EnvironmentStatusCellRules::helpText(state, german, berlin);
        // The first check formats the time the same way as the expected line, so a wrong zone in
        // that shared step could pass it. The second therefore looks for a fixed hour: Berlin is
        // one hour ahead of UTC in January, and 08:00 has to read 09:00.
        QVERIFY2(help.endsWith(QStringLiteral("Updated ")
                     + german.toString(base.toDateTime().toTimeZone(berlin), QLocale::ShortFormat)),
            qPrintable(help));
        // 2027-01-15T08:00:00Z is nine o'clock in Berlin.
        QVERIFY2(help.contains(QStringLiteral("09:00")), qPrintable(help));
    }
};

// The rules work on plain values and need no event loop, so this macro runs the tests without
// creating an application object. A test that needs widgets or timers could not run under it.
QTEST_APPLESS_MAIN(EnvironmentRulesTests)
#include "tst_environment_rules.moc"
