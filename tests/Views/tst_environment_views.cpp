/*
 * Builds the environment matrix, its status tiles and the customers pane over a real model and
 * checks what they show, which widgets survive a change and what a click opens. State goes in
 * first, through the fixture's store, settings and fake GitHub service. The fixture then makes the
 * model, a view is built on it, and settling the event loop lets the view take up changes before
 * the checks read it. Widgets are found by object name and dynamic property, so those strings are
 * a contract between the views and these tests. Pointers taken before a change and compared
 * afterwards tell an update in place from a rebuild.
 */
#include "Cache/CachedEnvironmentSnapshot.h"
#include "Model/AppModel.h"
#include "Views/CustomerWaitingView.h"
#include "Views/EnvironmentMatrixView.h"
#include "Views/EnvironmentStatusCell.h"
#include "Views/NotificationList.h"
#include "Views/ViewWidgets.h"

#include "Support/AppModelFixture.h"
#include "Support/FakeGitHubService.h"
#include "Support/RecordingDesktopActions.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// Chat items are dated back from this moment and the customers panes get it as their current time,
// so texts such as "5 minutes ago" do not depend on the machine's clock.
const Timestamp base = Timestamp::fromUnixSeconds(1'800'000'000);

// Takes the first label of that name anywhere below the root. A missing label gives the same empty
// string as an empty one, so comparing with a non-empty text fails in both cases.
QString labelText(const QWidget& root, const QString& objectName)
{
    const auto* label = root.findChild<QLabel*>(objectName);
    return label ? label->text() : QString();
}

// How many of the widgets of that name show, hidden ones that are kept for later left out.
int visibleCount(const QWidget& root, const QString& objectName)
{
    int count = 0;
    for (const QWidget* widget : root.findChildren<QWidget*>(objectName)) {
        // isVisibleTo asks whether the widget would show if the root did, so the count holds even
        // for a root that is not on screen itself.
        count += widget->isVisibleTo(&root) ? 1 : 0;
    }
    return count;
}

// Looks the item up in the inbox by its id and dismisses it there. It returns straight after the
// dismissal, so the loop does not go on over a list that may just have changed.
void dismissItem(AppModel& model, const QString& id)
{
    for (const NotificationItem& item : model.inbox().items()) {
        if (item.id == id) {
            model.inbox().dismiss(item);
            return;
        }
    }
    // QFAIL records the failure and returns from this helper, not from the test that called it.
    // The test runs on, and its later checks may fail as a consequence.
    QFAIL(qPrintable(QStringLiteral("no item ") + id));
}

// The value line of one header metric.
QString metricValue(const QWidget& root, const QString& metricName)
{
    // The search goes through the metric's own widget first because the value labels of the
    // different metrics share one object name. Searching from the pane would give the first
    // metric's value whatever name was asked for.
    const auto* metric = root.findChild<QWidget*>(metricName);
    return metric ? labelText(*metric, QStringLiteral("customerMetricValue")) : QString();
}

// Builds a deployment whose latest status has the given state and, if wanted, a target link. The
// fixed ref and hash show up again in a tile's subtitle as "main · a1b2c3d", the hash cut to seven
// characters.
GitHubDeploymentState deployment(const QString& state, std::optional<QUrl> target = std::nullopt)
{
    GitHubDeploymentState result;
    result.id = 7;
    result.ref = QStringLiteral("main");
    result.sha = QStringLiteral("a1b2c3d4e5f6");
    result.createdAt = base;
    result.updatedAt = base;
    GitHubDeploymentStatus status;
    status.state = state;
    status.targetURL = std::move(target);
    status.createdAt = base;
    status.updatedAt = base;
    result.latestStatus = status;
    return result;
}

// The source follows from the kind: a Google Chat customer thread comes from Google Chat, and
// every other kind passed here counts as Slack. Callers that add a new chat kind have to extend
// this choice.
NotificationItem chatItem(const QString& id, NotificationKind kind, const QString& context, double minutesAgo)
{
    const NotificationSource source = kind == NotificationKind::googleChatCustomerThread
        ? NotificationSource::googleChat
        : NotificationSource::slack;
    // The age is turned into seconds: 90 minutes puts the item 5400 seconds before the base time,
    // which the customers pane words as "1 hour ago".
    const Timestamp at = base - minutesAgo * 60;
    return NotificationItem::make(id, source, kind, context, context, QString(),
        QStringLiteral("Thread ") + id, QStringLiteral("Customer asked"), QStringLiteral("Ada"), id,
        QUrl(QStringLiteral("https://example.slack.com/archives/") + id), at, at);
}

// Both default repositories with `columns` environments each, as the last refresh left them.
void seedMatrix(AppModelFixture& fixture, int columns)
{
    // The seeding has to come before the fixture makes its model, because the tests read the rows
    // straight after that without a refresh.
    fixture.githubTokens->token = AppModelFixture::token();
    CachedEnvironmentSnapshot snapshot;
    for (const RepositorySelection& selection : UserSettings::defaultRepositories()) {
        const GitHubRepository& repository = selection.repository;
        QList<GitHubEnvironmentState> environments;
        QList<QString> names;
        for (int i = 0; i < columns; ++i) {
            // Both repositories get the same names, env-0, env-1 and so on, so they share their
            // columns: with 10 columns the matrix has 10 titles and 2 × 10 = 20 cells.
            const QString name = QStringLiteral("env-%1").arg(i);
            names.append(name);
            environments.append(
                {repository.fullName, name, std::nullopt, deployment(QStringLiteral("success"))});
        }
        snapshot.rows.append(GitHubEnvironmentRow::make(repository, environments));
        snapshot.environmentNamesByRepositoryID.insert(repository.id(), names);
    }
    snapshot.fetchedAt = fixture.clock.now();
    fixture.openStore()->saveEnvironmentSnapshot(snapshot);
}

// The cells of the matrix by "repository id:environment name in lower case".
QHash<QString, QPointer<EnvironmentStatusCell>> cellsByKey(const QWidget& view)
{
    // QPointer becomes null when its widget is destroyed. A map taken before a change therefore
    // shows afterwards which cells are gone, without touching freed memory.
    QHash<QString, QPointer<EnvironmentStatusCell>> cells;
    for (EnvironmentStatusCell* cell : view.findChildren<EnvironmentStatusCell*>()) {
        // The repository is read from the direct parent, so a cell has to sit immediately in its
        // row widget. With another widget in between, the key would lose its repository part.
        const QString repository = cell->parentWidget()->property("repositoryID").toString();
        cells.insert(
            repository + QLatin1Char(':') + cell->property("environmentName").toString().toLower(), cell);
    }
    return cells;
}

// Maps the widgets of one object name by the text of one property. Two widgets with the same value
// share a key and the later one replaces the earlier, so the property has to be unique among them,
// as a repository id is among the rows.
QHash<QString, QPointer<QWidget>> widgetsByProperty(
    const QWidget& view, const QString& objectName, const char* property)
{
    QHash<QString, QPointer<QWidget>> widgets;
    for (QWidget* widget : view.findChildren<QWidget*>(objectName)) {
        widgets.insert(widget->property(property).toString(), widget);
    }
    return widgets;
}

QHash<QString, QPointer<QWidget>> columnTitles(const QWidget& view)
{
    QHash<QString, QPointer<QWidget>> titles;
    for (QLabel* title : view.findChildren<QLabel*>(QStringLiteral("environmentColumnTitle"))) {
        // The key is the fullText property rather than the text on display, and is in lower case
        // like the cells' keys, so that one spelling of a name serves for columns and cells.
        titles.insert(title->property("fullText").toString().toLower(), title);
    }
    return titles;
}

// These serve both as the full names given to the fake service and as the repository part of the
// keys that cellsByKey builds, such as "acme/app:staging".
const QString appRepository = QStringLiteral("acme/app");
const QString apiRepository = QStringLiteral("acme/api");
const QString webRepository = QStringLiteral("acme/web");

// The model with the real GitHub client against GitHub on the loopback: acme/app with staging and
// production, acme/api with production, both watched with their environments, and acme/web and
// the maker's repositories watched without them.
struct EnvironmentFixture : AppModelFixture {
    // As a member of the derived struct it is built after the base fixture and destroyed before
    // it.
    FakeGitHubService github;

    EnvironmentFixture()
    {
        // qFatal ends the whole test program, since no test on this fixture could load its
        // environments without the server.
        if (!github.start()) {
            qFatal("the fake GitHub did not start");
        }
        // The addresses are read once the server has started, and are put in place before a test
        // calls make(), so that the model's client talks to the loopback from its first request.
        endpoints.gitHubAPI = github.baseURL();
        endpoints.gitHubWeb = github.baseURL();
        githubTokens->token = token();
        github.setEnvironments(appRepository, {QStringLiteral("staging"), QStringLiteral("production")});
        deploy(appRepository, QStringLiteral("production"), QStringLiteral("success"));
        deploy(appRepository, QStringLiteral("staging"), QStringLiteral("success"));
        github.setEnvironments(apiRepository, {QStringLiteral("production")});
        deploy(apiRepository, QStringLiteral("production"), QStringLiteral("success"));
        github.setEnvironments(webRepository, {QStringLiteral("production")});
        UserSettings settings;
        // The maker's own repositories are watched, but not their environments.
        settings.repositories = UserSettings::defaultRepositories();
        // With the default repositories switched off, the matrix holds just the rows of the test's
        // own repositories, and the tests can count on exact numbers of rows and cells.
        for (RepositorySelection& selection : settings.repositories) {
            selection.monitorsEnvironments = false;
        }
        for (const QString& name : {appRepository, apiRepository, webRepository}) {
            RepositorySelection selection;
            selection.repository = GitHubRepository::fromFullName(name, false);
            selection.isMonitored = true;
            selection.branchGlobs = FilterSettings::defaultBranchGlobs();
            // acme/web is monitored but starts without its environments, although the service has
            // a deployment ready for it. Tests switch it on later to make a row appear.
            selection.monitorsEnvironments = name != webRepository;
            settings.repositories.append(selection);
        }
        saveSettings(settings);
    }

    // Replaces the latest deployment of one environment at the service; the model learns of it at
    // its next refresh. The counter is raised before use, so the constructor's three deployments
    // get the ids 41 to 43 and the first one a test adds gets 44. A repeated call thus counts as a
    // new deployment, not as the old one with another state.
    void deploy(const QString& repository, const QString& environment, const QString& state)
    {
        github.setLatestDeployment(repository, environment,
            {++deployments, QStringLiteral("0123456789abcdef"), QStringLiteral("main"),
                QStringLiteral("hubot"), clock.now() - 600, state});
    }

    qint64 deployments = 40;
};

// What a grab of the pane looks like: drawn by a matrix made for the model as it is now.
// What the window draws, without the focus ring of whichever tile the keyboard is on: which of the
// test's windows is active, and so which of them shows its ring, is up to the event loop.
QImage contentOf(QWidget& window)
{
    // focusWidget gives the child that holds the focus within this window even while another
    // window is active. The focus is not put back, so the window stays without one after the grab.
    if (QWidget* focused = window.focusWidget()) {
        focused->clearFocus();
    }
    return window.grab().toImage();
}

// Draws the model's present state with a pane that has no past, as the reference for one that was
// updated in place. The size has to be that of the compared window, or the images differ in any
// case. The pane belongs to the local window and goes with it on return.
QImage freshlyDrawn(AppModel& model, DesktopActions& desktop, const QSize& size)
{
    QWidget window;
    window.resize(size);
    auto* pane
        = new EnvironmentMatrixView(model.github(), model.settingsModel(), model.inbox(), desktop, &window);
    pane->setGeometry(QRect(QPoint(), size));
    window.show();
    // The layout and the pane's own updates have to finish first, otherwise the grab could catch
    // it half built.
    AppModelFixture::settle();
    return contentOf(window);
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// one it is named after. The class has no data members: each test builds what it needs, so none
// depends on another having run.
class EnvironmentViewsTests : public QObject {
    Q_OBJECT

private slots:
    // Describes the changes for the test of the same name. The first column picks the branch that
    // makes the change and must match one of the strings compared there, since an unknown word
    // would change nothing. The values of a row are streamed in the order in which the columns are
    // added here.
    void matrixFollowsTheModelInPlace_data()
    {
        QTest::addColumn<QString>("change");
        // What the change brings and takes, as "repository:environment" for cells, names for
        // columns and repository ids for rows; every other widget stays.
        QTest::addColumn<QStringList>("changedCells");
        QTest::addColumn<QStringList>("newCells");
        QTest::addColumn<QStringList>("goneCells");
        QTest::addColumn<QStringList>("newColumns");
        QTest::addColumn<QStringList>("goneColumns");
        QTest::addColumn<QStringList>("newRows");
        QTest::addColumn<QStringList>("goneRows");

        const QString appStaging = QStringLiteral("acme/app:staging");
        const QString appProduction = QStringLiteral("acme/app:production");
        const QString apiStaging = QStringLiteral("acme/api:staging");
        const QString apiProduction = QStringLiteral("acme/api:production");
        // The baseline: a second refresh with the same answers must leave states and widgets
        // alone.
        QTest::newRow("nothing changes")
            << QStringLiteral("refresh") << QStringList{} << QStringList{} << QStringList{} << QStringList{}
            << QStringList{} << QStringList{} << QStringList{};
        QTest::newRow("a deployment fails")
            << QStringLiteral("deployment fails") << QStringList{appProduction} << QStringList{}
            << QStringList{} << QStringList{} << QStringList{} << QStringList{} << QStringList{};
        // This change comes from the inbox and not from GitHub: the staging tile showed the
        // approval and falls back to its deployment.
        QTest::newRow("an approval is dismissed")
            << QStringLiteral("approval dismissed") << QStringList{appStaging} << QStringList{}
            << QStringList{} << QStringList{} << QStringList{} << QStringList{} << QStringList{};
        // Only acme/app gets the new environment, yet acme/api gains a cell too, because a row has
        // a cell for every column. Two rows of two columns become two rows of three, so 4 cells
        // become 6.
        QTest::newRow("a new environment")
            << QStringLiteral("environment added") << QStringList{}
            << QStringList{"acme/app:dev", "acme/api:dev"} << QStringList{} << QStringList{"dev"}
            << QStringList{} << QStringList{} << QStringList{};
        // acme/app was the one shown repository with staging, so the whole column goes, along with
        // the cell that merely filled the place in the row of acme/api.
        QTest::newRow("an environment goes")
            << QStringLiteral("environment removed") << QStringList{} << QStringList{}
            << QStringList{appStaging, apiStaging} << QStringList{} << QStringList{"staging"} << QStringList{}
            << QStringList{};
        // acme/web has production alone, but its row also needs a cell under the existing staging
        // column. The two columns stay, and 4 cells become 6.
        QTest::newRow("a repository's environments are watched")
            << QStringLiteral("repository added") << QStringList{}
            << QStringList{"acme/web:staging", "acme/web:production"} << QStringList{} << QStringList{}
            << QStringList{} << QStringList{"acme/web"} << QStringList{};
        // No column goes with the row, because acme/app still has both staging and production.
        QTest::newRow("a repository's environments are no longer watched")
            << QStringLiteral("repository removed") << QStringList{} << QStringList{}
            << QStringList{apiStaging, apiProduction} << QStringList{} << QStringList{} << QStringList{}
            << QStringList{"acme/api"};
    }

    // A change of the model updates the cells it changed, adds the widgets of what came and
    // removes those of what went; every other widget stays as it was, and the pane then looks as
    // one made for the new state.
    void matrixFollowsTheModelInPlace()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, changedCells);
        QFETCH(QStringList, newCells);
        QFETCH(QStringList, goneCells);
        QFETCH(QStringList, newColumns);
        QFETCH(QStringList, goneColumns);
        QFETCH(QStringList, newRows);
        QFETCH(QStringList, goneRows);

        EnvironmentFixture fixture;
        {
            const Timestamp at = fixture.clock.now();
            // Stored before the model is made, so that the approval is already in the inbox when
            // the matrix first draws its staging tile.
            fixture.openStore()->upsertItems({NotificationItem::make(QStringLiteral("approval:1"),
                NotificationSource::github, NotificationKind::approvalRequested, {}, {},
                QStringLiteral("acme/app"), QStringLiteral("Deploy"),
                QStringLiteral("Approval needed for staging"), QStringLiteral("ada"),
                QStringLiteral("acme/app#1"), QUrl(QStringLiteral("https://github.com/acme/app")), at, at)});
        }
        AppModel& model = fixture.make();
        awaitTask(model.github().refreshEnvironments(false));
        // Two rows are acme/app and acme/api; acme/web and the default repositories are watched
        // without their environments.
        QCOMPARE(model.github().environmentRows().size(), 2);
        const QSize size(640, 400);
        QWidget window;
        window.resize(size);
        auto* pane = new EnvironmentMatrixView(
            model.github(), model.settingsModel(), model.inbox(), fixture.desktop, &window);
        EnvironmentMatrixView& view = *pane;
        view.setGeometry(QRect(QPoint(), size));
        window.show();
        // What is recorded next is the point of comparison, so the pane must have finished its
        // first layout and updates by now.
        AppModelFixture::settle();

        const QPointer<QWidget> content
            = view.findChild<QWidget*>(QStringLiteral("environmentMatrixContent"));
        const QPointer<QWidget> header = view.findChild<QWidget*>(QStringLiteral("environmentHeaderRow"));
        const auto cells = cellsByKey(view);
        const auto titles = columnTitles(view);
        const auto rows = widgetsByProperty(view, QStringLiteral("environmentRepositoryRow"), "repositoryID");
        // The states are copied, because a surviving cell changes its own state in place and could
        // not be compared with itself afterwards.
        QHash<QString, EnvironmentStatusCellState> states;
        for (auto cell = cells.cbegin(); cell != cells.cend(); ++cell) {
            states.insert(cell.key(), cell.value()->state());
        }
        // The staging deployment succeeded, so this title shows that the pending approval takes
        // precedence. Without it, the row that dismisses the approval would have nothing to
        // change.
        QCOMPARE(
            cells.value(QStringLiteral("acme/app:staging"))->appearance().title, QStringLiteral("Approval"));

        // Most branches change the service and then refresh. Dismissing the approval and switching
        // a repository off work without a refresh, so those rows also show that the pane listens
        // to the inbox and to the watched repositories.
        if (change == QLatin1String("refresh")) {
            awaitTask(model.github().refreshEnvironments(false));
        } else if (change == QLatin1String("deployment fails")) {
            fixture.deploy(appRepository, QStringLiteral("production"), QStringLiteral("failure"));
            awaitTask(model.github().refreshEnvironments(false));
        } else if (change == QLatin1String("approval dismissed")) {
            dismissItem(model, QStringLiteral("approval:1"));
        } else if (change == QLatin1String("environment added")) {
            fixture.github.setEnvironments(appRepository,
                {QStringLiteral("staging"), QStringLiteral("production"), QStringLiteral("dev")});
            awaitTask(model.github().refreshEnvironments(false));
        } else if (change == QLatin1String("environment removed")) {
            fixture.github.setEnvironments(appRepository, {QStringLiteral("production")});
            awaitTask(model.github().refreshEnvironments(false));
        } else if (change == QLatin1String("repository added")) {
            // Switching the repository on is followed by a refresh that fetches its environments
            // and deployments from the service.
            model.github().setRepositoryEnvironmentMonitoring(webRepository, true);
            awaitTask(model.github().refreshEnvironments(false));
        } else if (change == QLatin1String("repository removed")) {
            model.github().setRepositoryEnvironmentMonitoring(apiRepository, false);
        }
        // Removed widgets must really be destroyed by the end of this, since the checks below
        // expect their pointers to be null.
        AppModelFixture::settle();

        QCOMPARE(view.findChild<QWidget*>(QStringLiteral("environmentMatrixContent")), content.data());
        QCOMPARE(view.findChild<QWidget*>(QStringLiteral("environmentHeaderRow")), header.data());
        const auto cellsAfter = cellsByKey(view);
        for (auto cell = cells.cbegin(); cell != cells.cend(); ++cell) {
            if (goneCells.contains(cell.key())) {
                // A cell that went must have been destroyed; one that was merely hidden would
                // still have a live pointer and fail here.
                QVERIFY2(cell.value().isNull(), qPrintable(cell.key()));
                continue;
            }
            QVERIFY2(cellsAfter.value(cell.key()) == cell.value(), qPrintable(cell.key()));
            // Compares two truths, so it fails in both directions: when a cell that should change
            // did not, and when one that should stay did. If the production deployment of acme/app
            // fails, its states differ and it is listed, so false meets false; for the other three
            // cells true meets true.
            QCOMPARE(cell.value()->state() == states.value(cell.key()), !changedCells.contains(cell.key()));
        }
        for (auto cell = cellsAfter.cbegin(); cell != cellsAfter.cend(); ++cell) {
            // A cell found now was there before unless the row lists it as new, which catches
            // cells nobody expected. The loop after this one covers the opposite case, an expected
            // cell that did not come.
            QCOMPARE(cells.contains(cell.key()), !newCells.contains(cell.key()));
        }
        for (const QString& added : std::as_const(newCells)) {
            QVERIFY2(cellsAfter.contains(added), qPrintable(added));
        }
        const auto titlesAfter = columnTitles(view);
        for (auto title = titles.cbegin(); title != titles.cend(); ++title) {
            // A title is destroyed exactly when its column is listed as gone. One that stays has
            // to be the same label under the same name.
            QCOMPARE(title.value().isNull(), goneColumns.contains(title.key()));
            if (!title.value().isNull()) {
                QCOMPARE(titlesAfter.value(title.key()), title.value());
            }
        }
        for (const QString& added : std::as_const(newColumns)) {
            QVERIFY2(titlesAfter.contains(added) && !titles.contains(added), qPrintable(added));
        }
        // The count catches a title that appeared without being listed: with dev added, 2 + 1 - 0
        // = 3 titles are expected.
        QCOMPARE(titlesAfter.size(), titles.size() + newColumns.size() - goneColumns.size());
        const auto rowsAfter
            = widgetsByProperty(view, QStringLiteral("environmentRepositoryRow"), "repositoryID");
        for (auto row = rows.cbegin(); row != rows.cend(); ++row) {
            // The rows follow the same rule as the titles: destroyed if listed as gone, otherwise
            // the same widget under the same repository.
            QCOMPARE(row.value().isNull(), goneRows.contains(row.key()));
            if (!row.value().isNull()) {
                QCOMPARE(rowsAfter.value(row.key()), row.value());
            }
        }
        for (const QString& added : std::as_const(newRows)) {
            QVERIFY2(rowsAfter.contains(added) && !rows.contains(added), qPrintable(added));
        }
        QCOMPARE(rowsAfter.size(), rows.size() + newRows.size() - goneRows.size());

        // Identity and state say nothing about position, so the pixels are compared as well. A new
        // column put in the wrong place or a gap left by a removed row would show up here.
        const QImage updated = contentOf(window);
        QVERIFY(updated == freshlyDrawn(model, fixture.desktop, size));
    }

    // A refresh puts its header above the rows it leaves in place, and takes it away when it ends;
    // the pane then looks as one made after the refresh.
    void refreshHeaderComesAndGoesAboveTheSameRows()
    {
        EnvironmentFixture fixture;
        AppModel& model = fixture.make();
        awaitTask(model.github().refreshEnvironments(false));
        const QSize size(640, 400);
        QWidget window;
        window.resize(size);
        auto* pane = new EnvironmentMatrixView(
            model.github(), model.settingsModel(), model.inbox(), fixture.desktop, &window);
        EnvironmentMatrixView& view = *pane;
        view.setGeometry(QRect(QPoint(), size));
        window.show();
        AppModelFixture::settle();
        const auto cells = cellsByKey(view);
        // Two repositories times two columns; the staging cell of acme/api is there although that
        // repository has no such environment.
        QCOMPARE(cells.size(), 4);

        // The service keeps its answers back, which stops the refresh halfway so that its header
        // can be looked at. The task is kept in a variable because it has to be awaited further
        // down.
        fixture.github.setHoldRequests(true);
        QCoro::Task<> refresh = model.github().refreshEnvironments(false);
        AppModelFixture::settle();
        QVERIFY(model.github().isRefreshingEnvironments());
        QCOMPARE(view.paneState(), EnvironmentPaneState::headerAndMatrix);
        const QWidget* header = view.findChild<QWidget*>(QStringLiteral("environmentRefreshHeader"));
        QVERIFY(header && header->isVisibleTo(&view));
        // The environments are counted by distinct name: acme/app has staging and production and
        // acme/api has production again, which makes 2 and not 3.
        QCOMPARE(labelText(view, QStringLiteral("environmentRefreshDetail")),
            QStringLiteral("Checking 2 repos across 2 environments."));
        // Equal maps mean the same keys with the same widgets, so the header came without any cell
        // being made anew.
        QCOMPARE(cellsByKey(view), cells);
        const QWidget* firstRow = view.findChild<QWidget*>(QStringLiteral("environmentRepositoryRow"));
        // Both positions are mapped to the pane, so that they are comparable whichever parents the
        // two widgets have. The row has to start below the header's lower edge.
        QVERIFY(firstRow->mapTo(&view, QPoint()).y() > header->mapTo(&view, QPoint()).y() + header->height());

        // Holding is switched off before the release, otherwise requests the refresh sends after
        // the released ones would be held in turn and the wait below would not end.
        fixture.github.setHoldRequests(false);
        fixture.github.releaseHeldRequests();
        awaitTask(std::move(refresh));
        AppModelFixture::settle();
        QCOMPARE(view.paneState(), EnvironmentPaneState::matrix);
        // The header has to be out of the widget tree, not just hidden, because findChild finds
        // hidden widgets too.
        QVERIFY(!view.findChild<QWidget*>(QStringLiteral("environmentRefreshHeader")));
        QCOMPARE(cellsByKey(view), cells);
        QVERIFY(contentOf(window) == freshlyDrawn(model, fixture.desktop, size));
    }

    // Hidden, the matrix makes and changes no widget however the model changes; shown, it catches
    // up once, in place.
    void hiddenMatrixDoesNoWorkUntilShown()
    {
        EnvironmentFixture fixture;
        AppModel& model = fixture.make();
        awaitTask(model.github().refreshEnvironments(false));
        // The view has no parent here, so show() and hide() act on the pane itself.
        EnvironmentMatrixView view(model.github(), model.settingsModel(), model.inbox(), fixture.desktop);
        view.resize(640, 400);
        view.show();
        AppModelFixture::settle();
        const auto cells = cellsByKey(view);
        QCOMPARE(cells.size(), 4);
        const QPointer<EnvironmentStatusCell> appProduction
            = cells.value(QStringLiteral("acme/app:production"));
        // A copy, taken to show later that the hidden cell still has the state it was last shown
        // with.
        const EnvironmentStatusCellState shownState = appProduction->state();
        view.hide();
        const int updates = view.updateCount();

        // Three kinds of change pile up while the pane is hidden: another state for an existing
        // cell, a new column and a new row, spread over two refreshes.
        fixture.deploy(appRepository, QStringLiteral("production"), QStringLiteral("failure"));
        fixture.github.setEnvironments(
            appRepository, {QStringLiteral("staging"), QStringLiteral("production"), QStringLiteral("dev")});
        awaitTask(model.github().refreshEnvironments(false));
        model.github().setRepositoryEnvironmentMonitoring(webRepository, true);
        awaitTask(model.github().refreshEnvironments(false));
        AppModelFixture::settle();
        // The unchanged counter shows that no update ran, and the two checks after it show that no
        // widget or state changed by another way.
        QCOMPARE(view.updateCount(), updates);
        QCOMPARE(cellsByKey(view), cells);
        QVERIFY(appProduction->state() == shownState);

        view.show();
        // The update happens inside show() itself, before the event loop turns, so an outdated
        // matrix is not seen first. The same count after settling shows that no second update was
        // waiting.
        QCOMPARE(view.updateCount(), updates + 1);
        AppModelFixture::settle();
        QCOMPARE(view.updateCount(), updates + 1);
        const auto shown = cellsByKey(view);
        // Three repositories by three columns, staging, production and dev. acme/web has
        // production alone and still gets its dev cell, which is checked below.
        QCOMPARE(shown.size(), 9);
        QCOMPARE(shown.value(QStringLiteral("acme/app:production")), appProduction);
        QCOMPARE(appProduction->appearance().title, QStringLiteral("Failed"));
        QVERIFY(shown.contains(QStringLiteral("acme/web:dev")));
    }

    void emptyStateRefreshes()
    {
        // The plain fixture has neither a stored snapshot nor a GitHub token, and that leads to
        // the empty state.
        AppModelFixture fixture;
        AppModel& model = fixture.make();
        // Held by a pointer so that the test can destroy the view while the refresh it started is
        // still under way.
        auto view = std::make_unique<EnvironmentMatrixView>(
            model.github(), model.settingsModel(), model.inbox(), fixture.desktop);
        view->resize(640, 400);
        view->show();

        QCOMPARE(view->paneState(), EnvironmentPaneState::empty);
        QCOMPARE(labelText(*view, QStringLiteral("emptyOperationalTitle")),
            QStringLiteral("No environments loaded"));
        QCOMPARE(labelText(*view, QStringLiteral("emptyOperationalDetail")),
            QStringLiteral("Monitor GitHub repositories, enable environments for them, then refresh to see "
                           "deployment state."));
        auto* refresh = view->findChild<QPushButton*>(QStringLiteral("environmentsRefreshButton"));
        QVERIFY(refresh);
        QVERIFY(refresh->isEnabled());
        QCOMPARE(refresh->text(), QStringLiteral("Refresh"));

        // Without a GitHub sign-in the refresh can only say so; the view may go while it runs.
        refresh->click();
        view.reset();
        AppModelFixture::settle();
        // The outcome is read from the model, because the refresh belongs to it and has to finish
        // although the view is gone.
        QCOMPARE(model.github().lastEnvironmentRefreshStatus(),
            QStringLiteral("Connect GitHub to load environments"));
    }

    // A processing failure and a deployment's actor come from the service: their tooltips show them
    // as written, never as markup that could load an image or a file, and a screen reader reads the
    // same words, not the markup that keeps them so.
    void serviceTextInTooltipsStaysText()
    {
        AppModelFixture fixture;
        fixture.githubTokens->token = AppModelFixture::token();
        const GitHubRepository watched = UserSettings::defaultRepositories().first().repository;
        GitHubDeploymentState deployed = deployment(QStringLiteral("success"));
        // Text with markup in it: if the tooltip took it as rich text, it would refer to a local
        // file instead of showing these characters.
        deployed.actor = QStringLiteral("<img src=\"file:///etc/passwd\">");
        CachedEnvironmentSnapshot snapshot;
        GitHubEnvironmentRow row = GitHubEnvironmentRow::make(
            watched, {{watched.fullName, QStringLiteral("production"), std::nullopt, deployed}});
        // The row carries a failure message besides its cell, so one snapshot covers both
        // tooltips.
        row.errorMessage = QStringLiteral("<b>bold</b> failure");
        snapshot.rows = {row};
        snapshot.environmentNamesByRepositoryID = {{watched.id(), {"production"}}};
        snapshot.fetchedAt = fixture.clock.now();
        fixture.openStore()->saveEnvironmentSnapshot(snapshot);
        AppModel& model = fixture.make();

        EnvironmentMatrixView view(model.github(), model.settingsModel(), model.inbox(), fixture.desktop);
        view.resize(640, 400);
        view.show();
        AppModelFixture::settle();
        QWidget* failure = view.findChild<QWidget*>(QStringLiteral("environmentProcessingFailed"));
        QVERIFY(failure);
        // Qt treats a tooltip that looks like rich text as markup, so the words are escaped for
        // display. The accessible description below has to carry them unescaped, or a screen
        // reader would read out the escapes.
        QCOMPARE(failure->toolTip(), verbatimToolTip(QStringLiteral("<b>bold</b> failure")));
        QCOMPARE(QAccessible::queryAccessibleInterface(failure)->text(QAccessible::Description),
            QStringLiteral("<b>bold</b> failure"));
        // The snapshot has a single environment, so the first cell found is the one with the
        // prepared actor.
        auto* cell = view.findChild<EnvironmentStatusCell*>();
        QVERIFY(cell);
        QVERIFY(cell->toolTip().contains(QStringLiteral("&lt;img")));
        QVERIFY(!cell->toolTip().contains(QStringLiteral("<img")));
        // The help text is built with the system's locale and time zone, and has to equal what the
        // cell built for itself, so dates in it match on any machine.
        const QString helpText = EnvironmentStatusCellRules::helpText(
            cell->state(), QLocale::system(), QTimeZone::systemTimeZone());
        QVERIFY(helpText.contains(QStringLiteral("Actor: <img src=\"file:///etc/passwd\">")));
        QCOMPARE(cell->toolTip(), verbatimToolTip(helpText));
        QCOMPARE(QAccessible::queryAccessibleInterface(cell)->text(QAccessible::Description), helpText);
    }

    // A tile is a button to a screen reader: named by its place and what it shows, described by
    // its tooltip's words as they change with its state, able to take the focus and to open its
    // page whenever it has one, as a click would.
    void aTileToAScreenReader()
    {
        RecordingDesktopActions desktop;
        QWidget window;
        auto* cell = new EnvironmentStatusCell(desktop, &window);
        cell->setAccessibleContext(QStringLiteral("acme/app, production"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The interface is fetched once and read again after each change of state, so what it
        // returns must come from the cell's present state.
        QAccessibleInterface* tile = QAccessible::queryAccessibleInterface(cell);
        QVERIFY(tile);
        QCOMPARE(tile->role(), QAccessible::Button);

        // The address holds an ampersand, which would read as "&amp;" in the description if the
        // tooltip's escaped form were passed on there.
        const QUrl page(QStringLiteral("https://github.com/acme/app/deployments?environment=production&x=1"));
        EnvironmentStatusCellState state;
        state.environment = GitHubEnvironmentState{QStringLiteral("acme/app"), QStringLiteral("production"),
            page, deployment(QStringLiteral("success"))};
        // Loading takes precedence: the state already has a successful deployment, yet name and
        // description speak of the check in progress.
        state.isLoading = true;
        cell->setState(state, 96);
        QCOMPARE(tile->text(QAccessible::Name), QStringLiteral("acme/app, production: Checking, GitHub"));
        QCOMPARE(tile->text(QAccessible::Description),
            QStringLiteral("Refreshing environment status from GitHub."));

        state.isLoading = false;
        cell->setState(state, 96);
        const QString loaded
            = EnvironmentStatusCellRules::helpText(state, QLocale::system(), QTimeZone::systemTimeZone());
        QVERIFY(loaded.endsWith(QStringLiteral("Open ") + page.toString()));
        QCOMPARE(tile->text(QAccessible::Name),
            QStringLiteral("acme/app, production: Deployed, main \u00b7 a1b2c3d"));
        QCOMPARE(tile->text(QAccessible::Description), loaded);
        QVERIFY(tile->state().focusable);
        QVERIFY(!tile->state().disabled);
        QAccessibleActionInterface* actions = tile->actionInterface();
        QVERIFY(actions);
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
        // Pressing through the accessibility interface has to do what a click does. The list
        // compared next holds the page exactly once, so a press that opened it twice would fail.
        actions->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(desktop.openedURLs, QList<QUrl>{page});

        // Without a page it opens nothing and takes no focus, and says so.
        state.environment.reset();
        cell->setState(state, 96);
        QCOMPARE(tile->text(QAccessible::Description), QStringLiteral("No link available"));
        QVERIFY(tile->state().disabled);
        QVERIFY(!tile->state().focusable);
        // Pressed again without a page: the list still holds the one address from before, so
        // nothing was opened.
        actions->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(desktop.openedURLs, QList<QUrl>{page});
    }

    void matrixCellsOpenOnlyWebPages()
    {
        AppModelFixture fixture;
        fixture.githubTokens->token = AppModelFixture::token();
        const GitHubRepository watched = UserSettings::defaultRepositories().first().repository;
        const QUrl productionPage(QStringLiteral("https://github.com/") + watched.fullName
            + QStringLiteral("/deployments/production"));
        CachedEnvironmentSnapshot snapshot;
        // Three cases in one row: a web page, a pair of links that are not web pages, one on the
        // environment and one on its deployment, and an environment with neither link nor
        // deployment.
        snapshot.rows = {GitHubEnvironmentRow::make(watched,
            {{watched.fullName, QStringLiteral("production"), productionPage,
                 deployment(QStringLiteral("success"))},
                {watched.fullName, QStringLiteral("Staging"), QUrl(QStringLiteral("javascript:alert(1)")),
                    deployment(QStringLiteral("failure"), QUrl(QStringLiteral("file:///etc/passwd")))},
                {watched.fullName, QStringLiteral("dev"), std::nullopt, std::nullopt}})};
        snapshot.environmentNamesByRepositoryID = {{watched.id(), {"production", "Staging", "dev"}}};
        snapshot.fetchedAt = fixture.clock.now();
        fixture.openStore()->saveEnvironmentSnapshot(snapshot);
        AppModel& model = fixture.make();
        QCOMPARE(model.github().environmentRows().size(), 1);

        EnvironmentMatrixView view(model.github(), model.settingsModel(), model.inbox(), fixture.desktop);
        view.resize(640, 400);
        view.show();
        AppModelFixture::settle();
        QCOMPARE(view.paneState(), EnvironmentPaneState::matrix);
        QVERIFY(!view.findChild<QWidget*>(QStringLiteral("environmentRefreshHeader")));

        QStringList columns;
        for (const QLabel* title : view.findChildren<QLabel*>(QStringLiteral("environmentColumnTitle"))) {
            columns.append(title->text());
        }
        // The snapshot lists production, Staging, dev, so the pane puts the columns in an order of
        // its own. The titles keep the capital letter of Staging.
        QCOMPARE(columns, (QStringList{"dev", "Staging", "production"}));
        QCOMPARE(labelText(view, QStringLiteral("environmentRepositoryName")), watched.name);

        // Unlike cellsByKey this keeps the case of the names, because the titles' texts are used
        // as keys further down.
        QHash<QString, EnvironmentStatusCell*> cells;
        for (EnvironmentStatusCell* cell : view.findChildren<EnvironmentStatusCell*>()) {
            cells.insert(cell->property("environmentName").toString(), cell);
        }
        QCOMPARE(cells.size(), 3);
        QCOMPARE(cells.value("production")->appearance().title, QStringLiteral("Deployed"));
        QCOMPARE(cells.value("Staging")->appearance().title, QStringLiteral("Failed"));
        QCOMPARE(cells.value("dev")->appearance().title, QStringLiteral("No deploy"));
        QCOMPARE(cells.value("production")->width(), view.matrixLayout().cellWidth);
        // Each column's title stands over its cells.
        for (const QLabel* title : view.findChildren<QLabel*>(QStringLiteral("environmentColumnTitle"))) {
            const QWidget* cell = cells.value(title->text());
            // Title and cell stand in different rows, so both are mapped to the pane before their
            // left edges are compared.
            QCOMPARE(title->mapTo(&view, QPoint()).x(), cell->mapTo(&view, QPoint()).x());
        }

        // Neither the script nor the local file is a page: the cell offers nothing to click.
        QVERIFY(!cells.value("Staging")->isEnabled());
        // Tried with the mouse and by a call to click(), so that neither way opens one of the two
        // unsuitable links.
        QTest::mouseClick(cells.value("Staging"), Qt::LeftButton);
        cells.value("Staging")->click();
        QVERIFY(fixture.desktop.openedURLs.isEmpty());

        QVERIFY(cells.value("production")->isEnabled());
        QTest::mouseClick(cells.value("production"), Qt::LeftButton);
        // The list holds this one page, which also confirms that the attempts on Staging left
        // nothing behind.
        QCOMPARE(fixture.desktop.openedURLs, (QList<QUrl>{productionPage}));
    }

    // Pairs a number of columns with a pane size and says which scroll bars are needed. The seeded
    // matrix has two rows throughout, so a height of 110 is what makes it scroll down, and 10
    // columns are what makes it scroll sideways.
    void matrixColumnsFitThePane_data()
    {
        QTest::addColumn<int>("columns");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("scrollsDown");
        QTest::addColumn<bool>("scrollsSideways");

        QTest::newRow("everything fits") << 3 << QSize(640, 400) << false << false;
        // Two columns do not use up the width, because a cell has a greatest width; the room left
        // over must not bring up a scroll bar.
        QTest::newRow("capped cells leave room") << 2 << QSize(640, 400) << false << false;
        QTest::newRow("rows taller than the pane") << 3 << QSize(640, 110) << true << false;
        QTest::newRow("more columns than fit") << 10 << QSize(640, 400) << false << true;
        QTest::newRow("more columns and rows than fit") << 10 << QSize(640, 110) << true << true;
    }

    // Every column is as wide as the layout says, the last one too, and a scroll bar shows only
    // where there is something to scroll.
    void matrixColumnsFitThePane()
    {
        QFETCH(int, columns);
        QFETCH(QSize, size);
        QFETCH(bool, scrollsDown);
        QFETCH(bool, scrollsSideways);

        AppModelFixture fixture;
        seedMatrix(fixture, columns);
        AppModel& model = fixture.make();
        QCOMPARE(model.github().environmentRows().size(), 2);
        // Inside a window, as in the inbox, so that the pane may be lower than its empty state.
        QWidget window;
        window.resize(size);
        auto* pane = new EnvironmentMatrixView(
            model.github(), model.settingsModel(), model.inbox(), fixture.desktop, &window);
        EnvironmentMatrixView& view = *pane;
        view.setGeometry(QRect(QPoint(), size));
        window.show();
        AppModelFixture::settle();
        // Makes sure the pane really took the size, since a minimum size that enlarged it would
        // make the expectations about scroll bars meaningless.
        QCOMPARE(view.size(), size);
        QCOMPARE(view.paneState(), EnvironmentPaneState::matrix);

        auto* scroll = view.findChild<QScrollArea*>(QStringLiteral("environmentMatrixScrollArea"));
        QVERIFY(scroll);
        QCOMPARE(scroll->verticalScrollBar()->isVisible(), scrollsDown);
        QCOMPARE(scroll->horizontalScrollBar()->isVisible(), scrollsSideways);
        const EnvironmentMatrixLayout& layout = view.matrixLayout();
        // The layout's own decision has to agree with the bar on display, so neither can be right
        // by chance.
        QCOMPARE(
            layout.scrollAxes == EnvironmentMatrixLayout::ScrollAxes::horizontalAndVertical, scrollsSideways);
        // The columns are sized for the room the viewport leaves beside a vertical bar.
        QCOMPARE(layout, EnvironmentMatrixLayout::make(scroll->viewport()->width(), columns));
        const QWidget* content = scroll->widget();
        QVERIFY(content);
        // Without sideways scrolling the content fills the viewport exactly: wider would call for
        // a bar, and narrower would leave a strip uncovered.
        if (!scrollsSideways) {
            QCOMPARE(content->width(), scroll->viewport()->width());
        }
        QCOMPARE(content->height() > scroll->viewport()->height(), scrollsDown);

        const QList<QLabel*> titles = view.findChildren<QLabel*>(QStringLiteral("environmentColumnTitle"));
        QCOMPARE(titles.size(), columns);
        const QList<EnvironmentStatusCell*> cells = view.findChildren<EnvironmentStatusCell*>();
        QCOMPARE(cells.size(), 2 * columns);
        // Titles and cells go into one list because the same rules hold for both: the layout's
        // width, and a place wholly inside the row and the content.
        QList<QWidget*> columnWidgets(titles.begin(), titles.end());
        columnWidgets.append(QList<QWidget*>(cells.begin(), cells.end()));
        for (const QWidget* widget : columnWidgets) {
            QCOMPARE(widget->width(), layout.cellWidth);
            // Nothing of it is cut off by the row it stands in or by the content's margins.
            const QRect inContent(widget->mapTo(content, QPoint()), widget->size());
            // geometry() is in the parent's coordinates, as is the parent's rect(), so the two can
            // be compared without mapping.
            QVERIFY(widget->parentWidget()->rect().contains(widget->geometry()));
            // right() is the last pixel inside a rectangle. In a content 640 wide it has to be
            // below 628, so 627 is the furthest a column may reach and 12 pixels stay free.
            QVERIFY(inContent.right() < content->width() - 12);
        }
    }

    void customersPaneSummarisesWaitingThreads()
    {
        AppModelFixture fixture;
        // Two Slack items share channel C1, one Google Chat thread is in S1, and a mention in C9
        // is there to show that mentions are counted apart.
        fixture.openStore()->upsertItems(
            {chatItem(QStringLiteral("s1"), NotificationKind::slackCustomerThread, QStringLiteral("C1"), 30),
                chatItem(
                    QStringLiteral("s2"), NotificationKind::slackCustomerQuestion, QStringLiteral("C1"), 5),
                chatItem(QStringLiteral("g1"), NotificationKind::googleChatCustomerThread,
                    QStringLiteral("S1"), 90),
                chatItem(QStringLiteral("m1"), NotificationKind::slackMention, QStringLiteral("C9"), 1)});
        AppModel& model = fixture.make();
        QCOMPARE(model.inbox().items().size(), 4);

        CustomerWaitingView view(
            model.inbox(), modelItemActions(model.inbox(), fixture.desktop), nullptr, [] { return base; });
        view.resize(480, 640);
        view.show();
        QVERIFY(!view.showsEmptyState());
        // The three customer items are open and lie in two channels, C1 and S1. The mention adds
        // to neither number and has its own metric. The oldest is g1 at 90 minutes, rounded down
        // to one hour.
        QCOMPARE(metricValue(view, QStringLiteral("customerOpenMetric")), QStringLiteral("3"));
        QCOMPARE(metricValue(view, QStringLiteral("customerChannelsMetric")), QStringLiteral("2"));
        QCOMPARE(metricValue(view, QStringLiteral("customerMentionsMetric")), QStringLiteral("1"));
        QCOMPARE(metricValue(view, QStringLiteral("customerOldestMetric")), QStringLiteral("1 hour ago"));

        const QList<QWidget*> rows = view.findChildren<QWidget*>(QStringLiteral("customerSummaryRow"));
        QCOMPARE(rows.size(), 2);
        QStringList counts;
        for (const QWidget* row : rows) {
            counts.append(row->property("contextID").toString() + QLatin1Char('=')
                + labelText(*row, QStringLiteral("customerSummaryCount")));
        }
        // S1 stands first although C1 has more threads; it is the channel with the oldest one, 90
        // minutes against 30.
        QCOMPARE(counts, (QStringList{"S1=1", "C1=2"}));
        QCOMPARE(visibleCount(view, QStringLiteral("customerSummaryDivider")), 1);

        auto* list = view.findChild<NotificationListView*>(QStringLiteral("customerWaitingList"));
        QVERIFY(list);
        // The list runs the other way from the channels, newest first: 5, 30 and 90 minutes old.
        QCOMPARE(itemIDs(list->items()), (QList<QString>{"s2", "s1", "g1"}));

        // Dismissing every waiting thread leaves the empty state, mention or not.
        for (const QString& id : {QStringLiteral("s1"), QStringLiteral("s2"), QStringLiteral("g1")}) {
            for (const NotificationItem& item : model.inbox().items()) {
                if (item.id == id) {
                    model.inbox().dismiss(item);
                    break;
                }
            }
            AppModelFixture::settle();
        }
        // The mention m1 is still in the inbox at this point, so the empty state depends on the
        // customer threads alone.
        QVERIFY(view.showsEmptyState());
        QCOMPARE(labelText(view, QStringLiteral("emptyOperationalTitle")),
            QStringLiteral("No customer threads waiting"));
        QCOMPARE(labelText(view, QStringLiteral("emptyOperationalDetail")),
            QStringLiteral("Slack and Google Chat customer threads that need a reply will appear here."));
    }

    // A dismissed thread changes the rows it counts in; the others stay the same widgets.
    void customersPaneUpdatesInPlace()
    {
        AppModelFixture fixture;
        fixture.openStore()->upsertItems(
            {chatItem(QStringLiteral("s1"), NotificationKind::slackCustomerThread, QStringLiteral("C1"), 30),
                chatItem(
                    QStringLiteral("s2"), NotificationKind::slackCustomerQuestion, QStringLiteral("C1"), 5),
                chatItem(QStringLiteral("g1"), NotificationKind::googleChatCustomerThread,
                    QStringLiteral("S1"), 90)});
        AppModel& model = fixture.make();
        CustomerWaitingView view(
            model.inbox(), modelItemActions(model.inbox(), fixture.desktop), nullptr, [] { return base; });
        view.resize(480, 640);
        view.show();
        // Looks the row up afresh by its channel, so its result can be compared with a pointer
        // kept from before. It returns null once the channel has no row.
        const auto rowOf = [&view](const QString& context) -> QWidget* {
            for (QWidget* row : view.findChildren<QWidget*>(QStringLiteral("customerSummaryRow"))) {
                if (row->property("contextID").toString() == context) {
                    return row;
                }
            }
            return nullptr;
        };
        const QPointer<QWidget> content = view.findChild<QWidget*>(QStringLiteral("customersContent"));
        const QPointer<QWidget> slackRow = rowOf(QStringLiteral("C1"));
        const QPointer<QWidget> chatRow = rowOf(QStringLiteral("S1"));
        QVERIFY(content && slackRow && chatRow);

        dismissItem(model, QStringLiteral("s1"));
        AppModelFixture::settle();
        QCOMPARE(view.findChild<QWidget*>(QStringLiteral("customersContent")), content.data());
        QCOMPARE(rowOf(QStringLiteral("C1")), slackRow.data());
        QCOMPARE(rowOf(QStringLiteral("S1")), chatRow.data());
        // C1 loses one of its two threads and keeps its row, so the number has to change within
        // the same widget.
        QCOMPARE(labelText(*slackRow, QStringLiteral("customerSummaryCount")), QStringLiteral("1"));
        QCOMPARE(metricValue(view, QStringLiteral("customerOpenMetric")), QStringLiteral("2"));

        // The last thread of a channel takes its row, and the line above it, away.
        dismissItem(model, QStringLiteral("g1"));
        AppModelFixture::settle();
        QVERIFY(chatRow.isNull());
        QCOMPARE(rowOf(QStringLiteral("C1")), slackRow.data());
        QCOMPARE(visibleCount(view, QStringLiteral("customerSummaryRow")), 1);
        // One row is left and needs no line above it. Counting visible widgets allows the divider
        // to be kept hidden for later use.
        QCOMPARE(visibleCount(view, QStringLiteral("customerSummaryDivider")), 0);
        QCOMPARE(metricValue(view, QStringLiteral("customerChannelsMetric")), QStringLiteral("1"));
        // With s1 and g1 gone, s2 is the one left, and it is 5 minutes old.
        QCOMPARE(metricValue(view, QStringLiteral("customerOldestMetric")), QStringLiteral("5 minutes ago"));
    }

    // A thread that goes takes its row of the waiting list away and nothing else: the list is not
    // filled anew, and the other rows and channel rows are the ones shown before.
    void customersPaneChangesOnlyWhatChanged()
    {
        AppModelFixture fixture;
        fixture.openStore()->upsertItems({chatItem(QStringLiteral("s1"),
                                              NotificationKind::slackCustomerThread, QStringLiteral("C1"),
                                              30),
            chatItem(QStringLiteral("s2"), NotificationKind::slackCustomerThread, QStringLiteral("C2"), 20),
            chatItem(QStringLiteral("s3"), NotificationKind::slackCustomerThread, QStringLiteral("C2"), 10),
            chatItem(QStringLiteral("s4"), NotificationKind::slackCustomerThread, QStringLiteral("C3"), 5)});
        AppModel& model = fixture.make();
        CustomerWaitingView view(
            model.inbox(), modelItemActions(model.inbox(), fixture.desktop), nullptr, [] { return base; });
        view.resize(480, 640);
        view.show();
        auto* list = view.findChild<NotificationListView*>(QStringLiteral("customerWaitingList"));
        QVERIFY(list);
        QCOMPARE(itemIDs(list->items()), (QList<QString>{"s4", "s3", "s2", "s1"}));
        const auto rowOf = [&view](const QString& context) -> QWidget* {
            for (QWidget* row : view.findChildren<QWidget*>(QStringLiteral("customerSummaryRow"))) {
                if (row->property("contextID").toString() == context) {
                    return row;
                }
            }
            return nullptr;
        };
        const QPointer<QWidget> first = rowOf(QStringLiteral("C1"));
        const QPointer<QWidget> third = rowOf(QStringLiteral("C3"));
        // Persistent indexes follow their rows as others are removed and turn invalid on a reset.
        // Row 3 is s1 and row 0 is s4.
        const QPersistentModelIndex oldest(list->model()->index(3, 0));
        const QPersistentModelIndex newest(list->model()->index(0, 0));
        // The spies are set up before the dismissal, so that they record how the list changed and
        // not just its result.
        QSignalSpy resets(list->model(), &QAbstractItemModel::modelReset);
        QSignalSpy removals(list->model(), &QAbstractItemModel::rowsRemoved);
        const int listHeight = list->height();
        // Measured while s3 is still in the list, to work out by how much the list has to shrink.
        const int rowHeight = list->sizeHintForRow(0);

        dismissItem(model, QStringLiteral("s3"));
        AppModelFixture::settle();
        QCOMPARE(itemIDs(list->items()), (QList<QString>{"s4", "s2", "s1"}));
        QCOMPARE(resets.count(), 0);
        QCOMPARE(removals.count(), 1);
        // The signal's arguments are the parent, the first and the last removed row. s3 stood at
        // row 1 of s4, s3, s2, s1, so both numbers are 1.
        QCOMPARE(removals.first().at(1).toInt(), 1);
        QCOMPARE(removals.first().at(2).toInt(), 1);
        QCOMPARE(newest.row(), 0);
        // s1 moved up from row 3 to row 2 when s3 went from above it; s4 at the top stays where it
        // was.
        QCOMPARE(oldest.row(), 2);
        QCOMPARE(rowOf(QStringLiteral("C1")), first.data());
        QCOMPARE(rowOf(QStringLiteral("C3")), third.data());
        QCOMPARE(labelText(*rowOf(QStringLiteral("C2")), QStringLiteral("customerSummaryCount")),
            QStringLiteral("1"));
        // The list stays as tall as its rows: one row shorter.
        QCOMPARE(list->height(), listHeight - rowHeight);
    }

    // Hidden (another pane of the inbox in front, or the inbox closed), the customers pane and the
    // matrix do nothing on a change, and show the latest state as soon as they are shown.
    void hiddenPanesCatchUpWhenShown()
    {
        AppModelFixture fixture;
        seedMatrix(fixture, 2);
        fixture.openStore()->upsertItems(
            {chatItem(QStringLiteral("s1"), NotificationKind::slackCustomerThread, QStringLiteral("C1"), 30),
                chatItem(
                    QStringLiteral("s2"), NotificationKind::slackCustomerThread, QStringLiteral("C2"), 5)});
        AppModel& model = fixture.make();
        CustomerWaitingView customers(
            model.inbox(), modelItemActions(model.inbox(), fixture.desktop), nullptr, [] { return base; });
        customers.resize(480, 640);
        EnvironmentMatrixView matrix(model.github(), model.settingsModel(), model.inbox(), fixture.desktop);
        matrix.resize(640, 400);

        // Made hidden, they have not looked at the model yet.
        AppModelFixture::settle();
        // Being built does not count as an update: the first one waits for the pane to be shown.
        QCOMPARE(customers.updateCount(), 0);
        QCOMPARE(matrix.updateCount(), 0);

        customers.show();
        matrix.show();
        AppModelFixture::settle();
        QCOMPARE(metricValue(customers, QStringLiteral("customerOpenMetric")), QStringLiteral("2"));
        QCOMPARE(matrix.paneState(), EnvironmentPaneState::matrix);
        customers.hide();
        matrix.hide();
        const int customerUpdates = customers.updateCount();
        const int matrixUpdates = matrix.updateCount();

        dismissItem(model, QStringLiteral("s1"));
        // The signals are sent by hand with the data left as it was, because the question is
        // whether a hidden matrix reacts to being told, not what it would then show.
        emit model.github().environmentRowsChanged();
        emit model.settingsModel().settingsChanged();
        AppModelFixture::settle();
        QCOMPARE(customers.updateCount(), customerUpdates);
        QCOMPARE(matrix.updateCount(), matrixUpdates);
        // The label still has the old number although one thread is gone, so the hidden pane
        // really left its widgets alone.
        QCOMPARE(metricValue(customers, QStringLiteral("customerOpenMetric")), QStringLiteral("2"));

        customers.show();
        matrix.show();
        // Caught up at once, before the next turn of the event loop.
        QCOMPARE(customers.updateCount(), customerUpdates + 1);
        // Several signals reached the matrix while it was hidden, and they add up to a single
        // update.
        QCOMPARE(matrix.updateCount(), matrixUpdates + 1);
        QCOMPARE(metricValue(customers, QStringLiteral("customerOpenMetric")), QStringLiteral("1"));
        QCOMPARE(matrix.paneState(), EnvironmentPaneState::matrix);

        // Shown again with nothing new, they have nothing to catch up on.
        customers.hide();
        customers.show();
        // Being shown is no reason to update in itself; the pane must remember whether something
        // changed since its last update.
        QCOMPARE(customers.updateCount(), customerUpdates + 1);
    }
};

// Supplies main() with a QApplication, which the widgets need. The generated moc code is included
// below because the test class is declared in a source file and not in a header.
QTEST_MAIN(EnvironmentViewsTests)
#include "tst_environment_views.moc"
