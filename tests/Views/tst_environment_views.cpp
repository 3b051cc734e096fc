#include "Cache/CachedEnvironmentSnapshot.h"
#include "Model/AppModel.h"
#include "Views/CustomerWaitingView.h"
#include "Views/EnvironmentMatrixView.h"
#include "Views/EnvironmentStatusCell.h"
#include "Views/NotificationList.h"
#include "Views/ViewWidgets.h"

#include "Support/AppModelFixture.h"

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

const Timestamp base = Timestamp::fromUnixSeconds(1'800'000'000);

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
        count += widget->isVisibleTo(&root) ? 1 : 0;
    }
    return count;
}

void dismissItem(AppModel& model, const QString& id)
{
    for (const NotificationItem& item : model.items()) {
        if (item.id == id) {
            model.dismiss(item);
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no item ") + id));
}

// The value line of one header metric.
QString metricValue(const QWidget& root, const QString& metricName)
{
    const auto* metric = root.findChild<QWidget*>(metricName);
    return metric ? labelText(*metric, QStringLiteral("customerMetricValue")) : QString();
}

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

NotificationItem chatItem(const QString& id, NotificationKind kind, const QString& context, double minutesAgo)
{
    const NotificationSource source = kind == NotificationKind::googleChatCustomerThread
        ? NotificationSource::googleChat
        : NotificationSource::slack;
    const Timestamp at = base - minutesAgo * 60;
    return NotificationItem::make(id, source, kind, context, context, QString(),
        QStringLiteral("Thread ") + id, QStringLiteral("Customer asked"), QStringLiteral("Ada"), id,
        QUrl(QStringLiteral("https://example.slack.com/archives/") + id), at, at);
}

// Both default repositories with `columns` environments each, as the last refresh left them.
void seedMatrix(AppModelFixture& fixture, int columns)
{
    fixture.githubTokens->token = AppModelFixture::token();
    CachedEnvironmentSnapshot snapshot;
    for (const RepositorySelection& selection : UserSettings::defaultRepositories()) {
        const GitHubRepository& repository = selection.repository;
        QList<GitHubEnvironmentState> environments;
        QList<QString> names;
        for (int i = 0; i < columns; ++i) {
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

} // namespace

class EnvironmentViewsTests : public QObject {
    Q_OBJECT

private slots:
    void emptyStateRefreshes()
    {
        AppModelFixture fixture;
        AppModel& model = fixture.make();
        auto view = std::make_unique<EnvironmentMatrixView>(model, fixture.desktop);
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
        QCOMPARE(model.github().lastEnvironmentRefreshStatus(),
            QStringLiteral("Connect GitHub to load environments"));
    }

    // A processing failure and a deployment's actor come from the service: their tooltips show them
    // as written, never as markup that could load an image or a file.
    void serviceTextInTooltipsStaysText()
    {
        AppModelFixture fixture;
        fixture.githubTokens->token = AppModelFixture::token();
        const GitHubRepository watched = UserSettings::defaultRepositories().first().repository;
        GitHubDeploymentState deployed = deployment(QStringLiteral("success"));
        deployed.actor = QStringLiteral("<img src=\"file:///etc/passwd\">");
        CachedEnvironmentSnapshot snapshot;
        GitHubEnvironmentRow row = GitHubEnvironmentRow::make(
            watched, {{watched.fullName, QStringLiteral("production"), std::nullopt, deployed}});
        row.errorMessage = QStringLiteral("<b>bold</b> failure");
        snapshot.rows = {row};
        snapshot.environmentNamesByRepositoryID = {{watched.id(), {"production"}}};
        snapshot.fetchedAt = fixture.clock.now();
        fixture.openStore()->saveEnvironmentSnapshot(snapshot);
        AppModel& model = fixture.make();

        EnvironmentMatrixView view(model, fixture.desktop);
        view.resize(640, 400);
        view.show();
        AppModelFixture::settle();
        const QWidget* failure = view.findChild<QWidget*>(QStringLiteral("environmentProcessingFailed"));
        QVERIFY(failure);
        QCOMPARE(failure->toolTip(), verbatimToolTip(QStringLiteral("<b>bold</b> failure")));
        const auto* cell = view.findChild<EnvironmentStatusCell*>();
        QVERIFY(cell);
        QVERIFY(cell->toolTip().contains(QStringLiteral("&lt;img")));
        QVERIFY(!cell->toolTip().contains(QStringLiteral("<img")));
    }

    void matrixCellsOpenOnlyWebPages()
    {
        AppModelFixture fixture;
        fixture.githubTokens->token = AppModelFixture::token();
        const GitHubRepository watched = UserSettings::defaultRepositories().first().repository;
        const QUrl productionPage(QStringLiteral("https://github.com/") + watched.fullName
            + QStringLiteral("/deployments/production"));
        CachedEnvironmentSnapshot snapshot;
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

        EnvironmentMatrixView view(model, fixture.desktop);
        view.resize(640, 400);
        view.show();
        AppModelFixture::settle();
        QCOMPARE(view.paneState(), EnvironmentPaneState::matrix);
        QVERIFY(!view.findChild<QWidget*>(QStringLiteral("environmentRefreshHeader")));

        QStringList columns;
        for (const QLabel* title : view.findChildren<QLabel*>(QStringLiteral("environmentColumnTitle"))) {
            columns.append(title->text());
        }
        QCOMPARE(columns, (QStringList{"dev", "Staging", "production"}));
        QCOMPARE(labelText(view, QStringLiteral("environmentRepositoryName")), watched.name);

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
            QCOMPARE(title->mapTo(&view, QPoint()).x(), cell->mapTo(&view, QPoint()).x());
        }

        // Neither the script nor the local file is a page: the cell offers nothing to click.
        QVERIFY(!cells.value("Staging")->isEnabled());
        QTest::mouseClick(cells.value("Staging"), Qt::LeftButton);
        cells.value("Staging")->click();
        QVERIFY(fixture.desktop.openedURLs.isEmpty());

        QVERIFY(cells.value("production")->isEnabled());
        QTest::mouseClick(cells.value("production"), Qt::LeftButton);
        QCOMPARE(fixture.desktop.openedURLs, (QList<QUrl>{productionPage}));
    }

    void matrixColumnsFitThePane_data()
    {
        QTest::addColumn<int>("columns");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("scrollsDown");
        QTest::addColumn<bool>("scrollsSideways");

        QTest::newRow("everything fits") << 3 << QSize(640, 400) << false << false;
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
        auto* pane = new EnvironmentMatrixView(model, fixture.desktop, &window);
        EnvironmentMatrixView& view = *pane;
        view.setGeometry(QRect(QPoint(), size));
        window.show();
        AppModelFixture::settle();
        QCOMPARE(view.size(), size);
        QCOMPARE(view.paneState(), EnvironmentPaneState::matrix);

        auto* scroll = view.findChild<QScrollArea*>(QStringLiteral("environmentMatrixScrollArea"));
        QVERIFY(scroll);
        QCOMPARE(scroll->verticalScrollBar()->isVisible(), scrollsDown);
        QCOMPARE(scroll->horizontalScrollBar()->isVisible(), scrollsSideways);
        const EnvironmentMatrixLayout& layout = view.matrixLayout();
        QCOMPARE(
            layout.scrollAxes == EnvironmentMatrixLayout::ScrollAxes::horizontalAndVertical, scrollsSideways);
        // The columns are sized for the room the viewport leaves beside a vertical bar.
        QCOMPARE(layout, EnvironmentMatrixLayout::make(scroll->viewport()->width(), columns));
        const QWidget* content = scroll->widget();
        QVERIFY(content);
        if (!scrollsSideways) {
            QCOMPARE(content->width(), scroll->viewport()->width());
        }
        QCOMPARE(content->height() > scroll->viewport()->height(), scrollsDown);

        const QList<QLabel*> titles = view.findChildren<QLabel*>(QStringLiteral("environmentColumnTitle"));
        QCOMPARE(titles.size(), columns);
        const QList<EnvironmentStatusCell*> cells = view.findChildren<EnvironmentStatusCell*>();
        QCOMPARE(cells.size(), 2 * columns);
        QList<QWidget*> columnWidgets(titles.begin(), titles.end());
        columnWidgets.append(QList<QWidget*>(cells.begin(), cells.end()));
        for (const QWidget* widget : columnWidgets) {
            QCOMPARE(widget->width(), layout.cellWidth);
            // Nothing of it is cut off by the row it stands in or by the content's margins.
            const QRect inContent(widget->mapTo(content, QPoint()), widget->size());
            QVERIFY(widget->parentWidget()->rect().contains(widget->geometry()));
            QVERIFY(inContent.right() < content->width() - 12);
        }
    }

    void customersPaneSummarisesWaitingThreads()
    {
        AppModelFixture fixture;
        fixture.openStore()->upsertItems(
            {chatItem(QStringLiteral("s1"), NotificationKind::slackCustomerThread, QStringLiteral("C1"), 30),
                chatItem(
                    QStringLiteral("s2"), NotificationKind::slackCustomerQuestion, QStringLiteral("C1"), 5),
                chatItem(QStringLiteral("g1"), NotificationKind::googleChatCustomerThread,
                    QStringLiteral("S1"), 90),
                chatItem(QStringLiteral("m1"), NotificationKind::slackMention, QStringLiteral("C9"), 1)});
        AppModel& model = fixture.make();
        QCOMPARE(model.items().size(), 4);

        CustomerWaitingView view(
            model, modelItemActions(model, fixture.desktop), nullptr, [] { return base; });
        view.resize(480, 640);
        view.show();
        QVERIFY(!view.showsEmptyState());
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
        QCOMPARE(counts, (QStringList{"S1=1", "C1=2"}));
        QCOMPARE(visibleCount(view, QStringLiteral("customerSummaryDivider")), 1);

        auto* list = view.findChild<NotificationListView*>(QStringLiteral("customerWaitingList"));
        QVERIFY(list);
        QCOMPARE(itemIDs(list->items()), (QList<QString>{"s2", "s1", "g1"}));

        // Dismissing every waiting thread leaves the empty state, mention or not.
        for (const QString& id : {QStringLiteral("s1"), QStringLiteral("s2"), QStringLiteral("g1")}) {
            for (const NotificationItem& item : model.items()) {
                if (item.id == id) {
                    model.dismiss(item);
                    break;
                }
            }
            AppModelFixture::settle();
        }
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
            model, modelItemActions(model, fixture.desktop), nullptr, [] { return base; });
        view.resize(480, 640);
        view.show();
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
        QCOMPARE(labelText(*slackRow, QStringLiteral("customerSummaryCount")), QStringLiteral("1"));
        QCOMPARE(metricValue(view, QStringLiteral("customerOpenMetric")), QStringLiteral("2"));

        // The last thread of a channel takes its row, and the line above it, away.
        dismissItem(model, QStringLiteral("g1"));
        AppModelFixture::settle();
        QVERIFY(chatRow.isNull());
        QCOMPARE(rowOf(QStringLiteral("C1")), slackRow.data());
        QCOMPARE(visibleCount(view, QStringLiteral("customerSummaryRow")), 1);
        QCOMPARE(visibleCount(view, QStringLiteral("customerSummaryDivider")), 0);
        QCOMPARE(metricValue(view, QStringLiteral("customerChannelsMetric")), QStringLiteral("1"));
        QCOMPARE(metricValue(view, QStringLiteral("customerOldestMetric")), QStringLiteral("5 minutes ago"));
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
            model, modelItemActions(model, fixture.desktop), nullptr, [] { return base; });
        customers.resize(480, 640);
        EnvironmentMatrixView matrix(model, fixture.desktop);
        matrix.resize(640, 400);

        // Made hidden, they have not looked at the model yet.
        AppModelFixture::settle();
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
        emit model.github().environmentRowsChanged();
        emit model.settingsChanged();
        AppModelFixture::settle();
        QCOMPARE(customers.updateCount(), customerUpdates);
        QCOMPARE(matrix.updateCount(), matrixUpdates);
        QCOMPARE(metricValue(customers, QStringLiteral("customerOpenMetric")), QStringLiteral("2"));

        customers.show();
        matrix.show();
        // Caught up at once, before the next turn of the event loop.
        QCOMPARE(customers.updateCount(), customerUpdates + 1);
        QCOMPARE(matrix.updateCount(), matrixUpdates + 1);
        QCOMPARE(metricValue(customers, QStringLiteral("customerOpenMetric")), QStringLiteral("1"));
        QCOMPARE(matrix.paneState(), EnvironmentPaneState::matrix);

        // Shown again with nothing new, they have nothing to catch up on.
        customers.hide();
        customers.show();
        QCOMPARE(customers.updateCount(), customerUpdates + 1);
    }
};

QTEST_MAIN(EnvironmentViewsTests)
#include "tst_environment_views.moc"
