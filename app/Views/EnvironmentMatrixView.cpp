/*
 * Shows the deployment matrix as one of two pages in a stack: an empty state with a refresh
 * button, or a scroll area holding widgets built from the model. Model signals, resizes and style
 * changes go through scheduleRebuild, which coalesces them while the pane is visible and merely
 * sets m_stale while it is hidden; showEvent then catches up. A rebuild replaces the matrix as a
 * whole instead of patching it: it picks the page, derives rows and columns, computes m_layout and
 * has buildMatrix place widgets by those widths. m_layout must therefore be made before
 * buildMatrix runs.
 */
#include "EnvironmentMatrixView.h"

#include "Model/AppModel.h"
#include "Views/EmptyOperationalView.h"
#include "Views/EnvironmentStatusCell.h"
#include "Views/ModelWork.h"
#include "Views/Symbols.h"
#include "Views/ViewStyle.h"
#include "Views/ViewWidgets.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace tarnwhistle {

namespace {

using ViewStyle::TextStyle;

constexpr int columnSpacing = 6;

// Without a colour none is set, so the label keeps the one it inherits. A caller that puts it
// straight into a row layout must give it a fixed width or a stretch.
ElidedLabel* lineLabel(const QString& text, const QFont& base, TextStyle style,
    std::optional<QFont::Weight> weight, std::optional<QColor> color, QWidget* parent)
{
    auto* label = new ElidedLabel(parent);
    label->setFullText(text);
    label->setFont(ViewStyle::font(base, style, weight));
    if (color) {
        setTextColor(label, *color);
    }
    return label;
}

} // namespace

EnvironmentMatrixView::EnvironmentMatrixView(AppModel& model, DesktopActions& desktop, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_desktop(desktop)
{
    m_stack = new QStackedLayout(this);

    m_refreshButton = new QPushButton(QStringLiteral("Refresh"));
    m_refreshButton->setObjectName(QStringLiteral("environmentsRefreshButton"));
    m_refreshButton->setIcon(Symbols::icon(QStringLiteral("arrow.clockwise"), ViewStyle::primary(palette())));
    connect(m_refreshButton, &QPushButton::clicked, this, &EnvironmentMatrixView::refresh);
    m_empty
        = new EmptyOperationalView(QStringLiteral("server.rack"), QStringLiteral("No environments loaded"),
            QStringLiteral("Monitor GitHub repositories, enable environments for them, then refresh to see "
                           "deployment state."),
            m_refreshButton, this);
    m_empty->setObjectName(QStringLiteral("environmentsEmptyState"));
    m_stack->addWidget(m_empty);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("environmentMatrixScrollArea"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area must leave the content at the size buildMatrix gives it: the overflow test
    // in rebuild compares that height with the pane, and the columns have fixed widths.
    m_scroll->setWidgetResizable(false);
    m_scroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The bars are switched on by the rebuild, which knows whether the matrix overflows: a bar
    // that comes and goes by itself would narrow the pane after the columns were sized for it.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_stack->addWidget(m_scroll);

    for (auto signal : {&AppModel::settingsChanged, &AppModel::itemsChanged}) {
        connect(&m_model, signal, this, &EnvironmentMatrixView::scheduleRebuild);
    }
    for (auto signal : {&GitHubSource::environmentRowsChanged, &GitHubSource::isRefreshingEnvironmentsChanged,
             &GitHubSource::environmentNamesByRepositoryIDChanged,
             &GitHubSource::lastEnvironmentRefreshStatusChanged}) {
        connect(&m_model.github(), signal, this, &EnvironmentMatrixView::scheduleRebuild);
    }
    // Nothing is shown before the pane is.
    m_stale = true;
}

// The button is disabled by a rebuild, which may come a turn of the event loop after the refresh
// began, so the model itself is asked before another one is started.
void EnvironmentMatrixView::refresh()
{
    if (m_model.github().isRefreshingEnvironments()) {
        return;
    }
    // The task runs on by itself; nothing of this view is touched when it ends.
    startModelWork(m_model, {[](AppModel& model) { return model.github().refreshEnvironments(false); }});
}

void EnvironmentMatrixView::scheduleRebuild()
{
    // Hidden, the pane only notes that it is behind, and catches up when it is shown.
    if (!isVisible()) {
        m_stale = true;
        return;
    }
    m_pendingRebuild.schedule();
}

// Qt marks a widget visible before it delivers the show event, so rebuild passes its own
// visibility check here. It is called directly, not scheduled, so that the pane does not first
// paint outdated content.
void EnvironmentMatrixView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_stale) {
        rebuild();
    }
}

QSize EnvironmentMatrixView::paneSize() const
{
    // The stack gives the scroll area the whole pane (a stack lays its pages over its margins), but
    // only once it is the page in front and the stack was laid out; a pane brought up to date as it
    // is shown measures the room before that.
    const QSize room = contentsRect().size();
    // The frame takes its width on both sides. With the NoFrame shape set in the constructor that
    // is zero, so a room of 600 by 400 stays 600 by 400.
    const int frame = 2 * m_scroll->frameWidth();
    return {std::max(0, room.width() - frame), std::max(0, room.height() - frame)};
}

void EnvironmentMatrixView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A taller pane may no longer need its vertical bar, a narrower one other columns.
    if (m_paneState != EnvironmentPaneState::empty) {
        scheduleRebuild();
    }
}

// buildMatrix resolves the font and the secondary colour into its labels as it makes them, so a
// change of either calls for a new build.
void EnvironmentMatrixView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        scheduleRebuild();
    }
}

void EnvironmentMatrixView::rebuild()
{
    // Comes before the visibility check, so that a pending update counts as served on both paths,
    // also when showEvent called in directly.
    m_pendingRebuild.markDone();
    // The pane may have been hidden between the scheduling and this call; the work is then left to
    // the next show.
    if (!isVisible()) {
        m_stale = true;
        return;
    }
    m_stale = false;
    ++m_updateCount;
    const bool refreshing = m_model.github().isRefreshingEnvironments();
    m_refreshButton->setEnabled(!refreshing);
    if (refreshing) {
        m_refreshButton->unsetCursor();
    } else {
        m_refreshButton->setCursor(Qt::PointingHandCursor);
    }

    m_paneState
        = EnvironmentMatrixRules::paneState(!m_model.github().environmentRows().isEmpty(), refreshing);
    if (m_paneState == EnvironmentPaneState::empty) {
        m_stack->setCurrentWidget(m_empty);
        // takeWidget hands the content over to the caller, so it has to be deleted here.
        if (QWidget* old = m_scroll->takeWidget()) {
            old->deleteLater();
        }
        return;
    }

    // matrixRows also gets the refresh flag, the watched repositories and the known names, so the
    // rows can differ from the loaded ones. The columns are taken from the resulting rows, which
    // keeps the two consistent.
    const QList<GitHubEnvironmentRow> rows = EnvironmentMatrixRules::matrixRows(
        m_model.github().environmentRows(), refreshing, m_model.github().environmentMonitoredRepositories(),
        m_model.github().environmentNamesByRepositoryID());
    const QList<QString> columns = EnvironmentMatrixRules::environmentNames(rows);
    // This follows the pane state, not the refresh flag. buildMatrix reads the flag itself for the
    // progress header and uses isLoading for the cells and the checking line.
    const bool isLoading = m_paneState == EnvironmentPaneState::headerAndPlaceholders;
    const QSize pane = paneSize();

    // Sized for the whole pane first; only when the rows overflow it does the vertical bar take
    // its width, and the columns are sized again for what is left.
    m_layout = EnvironmentMatrixLayout::make(pane.width(), columns.size());
    QWidget* content = buildMatrix(rows, columns, isLoading);
    // Reads m_layout at the time of the call, so after the second layout below it answers for the
    // narrower matrix.
    const auto scrollsSideways = [this] {
        return m_layout.scrollAxes == EnvironmentMatrixLayout::ScrollAxes::horizontalAndVertical;
    };
    const int barHeight = m_scroll->horizontalScrollBar()->sizeHint().height();
    // A sideways bar takes height from the rows. With a pane 400 high, a bar of 15 and content 390
    // high, the rows fit without the bar (390 is not above 400) but overflow with it (390 is above
    // 385).
    const bool scrollsDown = content->height() > pane.height() - (scrollsSideways() ? barHeight : 0);
    if (scrollsDown) {
        // The first build has no parent and was not handed to the scroll area, so it is deleted at
        // once. With a pane 600 wide and a bar of 15, the second layout gets 585. That may add a
        // sideways bar, but no third pass is needed: the vertical bar is on already and stays on.
        delete content;
        m_layout = EnvironmentMatrixLayout::make(
            pane.width() - m_scroll->verticalScrollBar()->sizeHint().width(), columns.size());
        content = buildMatrix(rows, columns, isLoading);
    }
    m_scroll->setVerticalScrollBarPolicy(scrollsDown ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    m_scroll->setHorizontalScrollBarPolicy(
        scrollsSideways() ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);

    // Read before the exchange, because setWidget puts both bars back to zero. Restoring them
    // later is limited to the new range, so a matrix that became shorter ends at its last
    // position.
    const int horizontal = m_scroll->horizontalScrollBar()->value();
    const int vertical = m_scroll->verticalScrollBar()->value();
    // setWidget would delete the previous content at once. Taking it out first and using
    // deleteLater puts that off to the event loop, so a cell still handling an event is not
    // destroyed under it.
    if (QWidget* old = m_scroll->takeWidget()) {
        old->deleteLater();
    }
    m_scroll->setWidget(content);
    m_stack->setCurrentWidget(m_scroll);
    // A rebuild must not throw the reader back to the top.
    m_scroll->horizontalScrollBar()->setValue(horizontal);
    m_scroll->verticalScrollBar()->setValue(vertical);
}

// Stacks an optional progress header, the title row, and one row with a divider per repository.
// The returned widget has no parent, so the caller owns it until setWidget takes it over. Widths
// come from m_layout, not from the parameters.
QWidget* EnvironmentMatrixView::buildMatrix(
    const QList<GitHubEnvironmentRow>& rows, const QList<QString>& columns, bool isLoading)
{
    const QFont base = font();
    const QColor secondary = ViewStyle::secondary(palette());
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("environmentMatrixContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(12, 10, 12, 12);
    column->setSpacing(0);

    if (m_model.github().isRefreshingEnvironments()) {
        auto* header = new TintedPanel(
            [](const QPalette& palette) {
                return ViewStyle::withOpacity(ViewStyle::secondary(palette), ViewStyle::readRowOpacity);
            },
            ViewStyle::cellRadius, content);
        header->setObjectName(QStringLiteral("environmentRefreshHeader"));
        auto* headerLayout = new QHBoxLayout(header);
        headerLayout->setContentsMargins(8, 8, 8, 8);
        headerLayout->setSpacing(8);
        auto* indicator = new BusyIndicator(header);
        indicator->setObjectName(QStringLiteral("environmentRefreshIndicator"));
        auto* indicatorColumn = new QVBoxLayout;
        indicatorColumn->setContentsMargins(0, 1, 0, 0);
        indicatorColumn->addWidget(indicator);
        indicatorColumn->addStretch(1);
        headerLayout->addLayout(indicatorColumn);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(makeLabel(QStringLiteral("Refreshing environment status"), base, TextStyle::caption,
            QFont::DemiBold, std::nullopt, header));
        const EnvironmentRefreshHeader refreshHeader{static_cast<int>(rows.size()),
            static_cast<int>(columns.size()), m_model.github().lastEnvironmentRefreshStatus()};
        QLabel* detail
            = makeLabel(refreshHeader.detail(), base, TextStyle::caption2, std::nullopt, secondary, header);
        detail->setObjectName(QStringLiteral("environmentRefreshDetail"));
        // The detail may wrap but is held to two lines; at a line spacing of 14 that is 28 pixels.
        detail->setWordWrap(true);
        detail->setMaximumHeight(2 * detail->fontMetrics().lineSpacing());
        texts->addWidget(detail);
        headerLayout->addLayout(texts, 1);
        header->setFixedWidth(m_layout.contentWidth);
        column->addWidget(header);
        column->addSpacing(10);
    }

    auto* headerWidget = new QWidget(content);
    headerWidget->setObjectName(QStringLiteral("environmentHeaderRow"));
    auto* headerRow = new QHBoxLayout(headerWidget);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(columnSpacing);
    QLabel* repo = lineLabel(
        QStringLiteral("Repo"), base, TextStyle::caption, QFont::DemiBold, secondary, headerWidget);
    // Fixed, not the elided label's ignored width: a row layout gives an ignored width nothing.
    repo->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    repo->setFixedWidth(m_layout.repoWidth);
    headerRow->addWidget(repo);
    // Titles and cells loop over the same list and use the same cellWidth and spacing, which is
    // what lines them up.
    for (const QString& name : columns) {
        QLabel* label = lineLabel(name, base, TextStyle::caption, QFont::DemiBold, secondary, headerWidget);
        label->setObjectName(QStringLiteral("environmentColumnTitle"));
        label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        label->setFixedWidth(m_layout.cellWidth);
        headerRow->addWidget(label);
    }
    headerRow->addStretch(1);
    column->addWidget(headerWidget);
    column->addSpacing(6);

    const QHash<QString, NotificationItem> approvals
        = EnvironmentMatrixRules::approvalItemsByEnvironment(m_model.items());
    for (const GitHubEnvironmentRow& row : rows) {
        auto* rowWidget = new QWidget(content);
        rowWidget->setObjectName(QStringLiteral("environmentRepositoryRow"));
        rowWidget->setProperty("repositoryID", row.id());
        auto* rowLayout = new QHBoxLayout(rowWidget);
        rowLayout->setContentsMargins(0, 1, 0, 1);
        rowLayout->setSpacing(columnSpacing);

        auto* repository = new QWidget(rowWidget);
        repository->setFixedWidth(m_layout.repoWidth);
        auto* repositoryLayout = new QVBoxLayout(repository);
        repositoryLayout->setContentsMargins(0, 6, 0, 6);
        repositoryLayout->setSpacing(3);
        QLabel* name = lineLabel(
            row.repository.name, base, TextStyle::caption, QFont::DemiBold, std::nullopt, repository);
        name->setObjectName(QStringLiteral("environmentRepositoryName"));
        repositoryLayout->addWidget(name);
        QLabel* owner
            = lineLabel(row.repository.owner, base, TextStyle::caption2, std::nullopt, secondary, repository);
        owner->setObjectName(QStringLiteral("environmentRepositoryOwner"));
        repositoryLayout->addWidget(owner);
        // A failed repository keeps its row and its cells. The row shows a fixed text, and the
        // message itself goes into the tooltip.
        if (row.errorMessage) {
            auto* failure = new QWidget(repository);
            failure->setObjectName(QStringLiteral("environmentProcessingFailed"));
            failure->setToolTip(verbatimToolTip(*row.errorMessage));
            auto* failureLayout = new QHBoxLayout(failure);
            failureLayout->setContentsMargins(0, 0, 0, 0);
            failureLayout->setSpacing(4);
            const QFont failureFont = ViewStyle::font(base, TextStyle::caption2, QFont::Medium);
            const int symbolSize = QFontMetrics(failureFont).ascent();
            auto* symbol = new QLabel(failure);
            symbol->setPixmap(Symbols::pixmap(QStringLiteral("exclamationmark.triangle"), ViewStyle::orange(),
                symbolSize, devicePixelRatioF()));
            failureLayout->addWidget(symbol);
            failureLayout->addWidget(lineLabel(QStringLiteral("Processing failed"), base, TextStyle::caption2,
                                         QFont::Medium, ViewStyle::orange(), failure),
                1);
            repositoryLayout->addWidget(failure);
        }
        // Without columns there are no cells to show the loading state, so the row says it in
        // words.
        if (isLoading && columns.isEmpty()) {
            QLabel* checking = lineLabel(QStringLiteral("Checking environments"), base, TextStyle::caption2,
                std::nullopt, secondary, repository);
            checking->setObjectName(QStringLiteral("environmentCheckingLabel"));
            repositoryLayout->addWidget(checking);
        }
        rowLayout->addWidget(repository, 0, Qt::AlignTop);

        // A row gets a cell for each column, also for an environment it lacks, so the columns stay
        // aligned. This name shadows the label of the same name above.
        for (const QString& name : columns) {
            EnvironmentStatusCellState state;
            state.environment = EnvironmentMatrixRules::environmentForColumn(row, name);
            const auto approval
                = approvals.constFind(EnvironmentMatrixRules::approvalKey(row.repository.fullName, name));
            if (approval != approvals.constEnd()) {
                state.approvalItem = *approval;
            }
            state.isLoading = isLoading;
            auto* cell = new EnvironmentStatusCell(m_desktop, rowWidget);
            cell->setProperty("environmentName", name);
            cell->setState(std::move(state), m_layout.cellWidth);
            rowLayout->addWidget(cell, 0, Qt::AlignTop);
        }
        rowLayout->addStretch(1);
        column->addWidget(rowWidget);

        column->addWidget(tintedDividerLine(
            ViewStyle::withOpacity(secondary, 0.3), content, QStringLiteral("environmentRowDivider")));
    }
    column->addStretch(1);
    // The layout's width is the matrix itself; the side margins come on top of it. Taking them out
    // of it instead squeezed the row, and the last column was cut short.
    const QMargins margins = column->contentsMargins();
    // With the side margins of 12, a contentWidth of 500 gives a widget 524 wide. The width is
    // fixed first, so adjustSize then settles the height that rebuild measures.
    content->setFixedWidth(m_layout.contentWidth + margins.left() + margins.right());
    content->adjustSize();
    return content;
}

} // namespace tarnwhistle
