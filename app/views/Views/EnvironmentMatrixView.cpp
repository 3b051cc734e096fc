#include "EnvironmentMatrixView.h"

#include "Model/GitHubSource.h"
#include "Model/InboxState.h"
#include "Model/SettingsModel.h"
#include "Views/EmptyOperationalView.h"
#include "Views/EnvironmentMatrixRow.h"
#include "Views/EnvironmentStatusCell.h"
#include "Views/ModelWork.h"
#include "Views/Symbols.h"
#include "Views/ViewStyle.h"
#include "Views/ViewWidgets.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <cmath>
#include <optional>

namespace tarnwhistle {

namespace {

using ViewStyle::TextStyle;

} // namespace

EnvironmentMatrixView::EnvironmentMatrixView(GitHubSource& github, const SettingsModel& settings,
    const InboxState& inbox, DesktopActions& desktop, QWidget* parent)
    : QWidget(parent)
    , m_github(github)
    , m_inbox(inbox)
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
    m_scroll->setWidgetResizable(false);
    m_scroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The bars are switched on by the update, which knows whether the matrix overflows: a bar
    // that comes and goes by itself would narrow the pane after the columns were sized for it.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The tiles take the focus, and the matrix scrolls to the one that has it; the page itself is
    // no stop.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_stack->addWidget(m_scroll);

    for (auto signal : {&GitHubSource::environmentRowsChanged, &GitHubSource::isRefreshingEnvironmentsChanged,
             &GitHubSource::environmentNamesByRepositoryIDChanged,
             &GitHubSource::lastEnvironmentRefreshStatusChanged}) {
        connect(&m_github, signal, this, &EnvironmentMatrixView::scheduleUpdate);
    }
    connect(&settings, &SettingsModel::settingsChanged, this, &EnvironmentMatrixView::scheduleUpdate);
    connect(&m_inbox, &InboxState::itemsChanged, this, &EnvironmentMatrixView::scheduleUpdate);
    // Nothing is shown before the pane is; the widgets are made then, in the look it has then.
    m_stale = true;
    m_restyle = true;
}

void EnvironmentMatrixView::refresh()
{
    if (m_github.isRefreshingEnvironments()) {
        return;
    }
    // The task runs on by itself; nothing of this view is touched when it ends.
    startModelWork(m_github, {[](GitHubSource& github) { return github.refreshEnvironments(false); }});
}

void EnvironmentMatrixView::scheduleUpdate()
{
    // Hidden, the pane only notes that it is behind, and catches up when it is shown.
    if (!m_onScreen) {
        m_stale = true;
        return;
    }
    m_pendingUpdate.schedule();
}

void EnvironmentMatrixView::hideEvent(QHideEvent* event)
{
    m_onScreen = false;
    QWidget::hideEvent(event);
}

void EnvironmentMatrixView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_onScreen = true;
    if (m_stale) {
        updateFromModel();
    }
}

QSize EnvironmentMatrixView::paneSize() const
{
    // The stack gives the scroll area the whole pane (a stack lays its pages over its margins), but
    // only once it is the page in front and the stack was laid out; a pane brought up to date as it
    // is shown measures the room before that.
    const QSize room = contentsRect().size();
    const int frame = 2 * m_scroll->frameWidth();
    return {std::max(0, room.width() - frame), std::max(0, room.height() - frame)};
}

void EnvironmentMatrixView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A taller pane may no longer need its vertical bar, a narrower one other columns.
    if (m_paneState != EnvironmentPaneState::empty) {
        scheduleUpdate();
    }
}

void EnvironmentMatrixView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        // The texts' sizes and colours were taken from the palette and font when they were made.
        m_restyle = true;
        scheduleUpdate();
    }
}

void EnvironmentMatrixView::makeContent()
{
    m_rows.reset();
    m_columnTitles.reset();
    m_refreshHeader = nullptr;
    m_refreshDetail = nullptr;
    delete m_scroll->takeWidget();

    const QFont base = font();
    const QColor secondary = ViewStyle::secondary(palette());
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("environmentMatrixContent"));
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(12, 10, 12, 12);
    m_contentLayout->setSpacing(0);

    auto* headerWidget = new QWidget(m_content);
    headerWidget->setObjectName(QStringLiteral("environmentHeaderRow"));
    auto* headerRow = new QHBoxLayout(headerWidget);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(environmentColumnSpacing);
    m_repoTitle = environmentLineLabel(
        QStringLiteral("Repo"), base, TextStyle::caption, QFont::DemiBold, secondary, headerWidget);
    // Fixed, not the elided label's ignored width: a row layout gives an ignored width nothing.
    m_repoTitle->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    headerRow->addWidget(m_repoTitle);
    headerRow->addStretch(1);
    m_columnTitles = std::make_unique<KeyedRows<QString, ElidedLabel>>(headerRow, 1);
    m_contentLayout->addWidget(headerWidget);
    m_contentLayout->addSpacing(6);

    auto* rows = new QVBoxLayout;
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    m_contentLayout->addLayout(rows);
    m_rows = std::make_unique<KeyedRows<QString, EnvironmentMatrixRow>>(rows);
    m_contentLayout->addStretch(1);
    m_scroll->setWidget(m_content);
    m_content->installEventFilter(this);
}

bool EnvironmentMatrixView::eventFilter(QObject* watched, QEvent* event)
{
    if (auto* cell = qobject_cast<EnvironmentStatusCell*>(watched)) {
        if (event->type() == QEvent::FocusIn) {
            // However the tile got the focus (the arrows, Tab, a screen reader), Tab comes back to it.
            for (const EnvironmentMatrixRow* row : m_rows->rows()) {
                if (row->cells().contains(cell)) {
                    makeCurrent(*row, *cell);
                    break;
                }
            }
            m_scroll->ensureWidgetVisible(cell);
        } else if (event->type() == QEvent::KeyPress && moveFocus(*cell, *static_cast<QKeyEvent*>(event))) {
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }
    // Widgets made in place settle their heights when they are laid out (the refresh header's
    // wrapped detail is measured by its width only then); the matrix keeps its height in step, so
    // nothing at its bottom is cut off.
    if (watched == m_content && event->type() == QEvent::LayoutRequest) {
        const int height = m_content->heightForWidth(m_content->width());
        const int wanted = height >= 0 ? height : m_content->sizeHint().height();
        if (wanted != m_content->height()) {
            m_content->resize(m_content->width(), wanted);
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool EnvironmentMatrixView::moveFocus(EnvironmentStatusCell& from, const QKeyEvent& key)
{
    const std::optional<MatrixFocusMove> move
        = EnvironmentMatrixRules::focusMoveForKey(key.key(), key.modifiers());
    if (!move) {
        return false;
    }
    QList<QList<EnvironmentStatusCell*>> cells;
    QList<QList<bool>> canFocus;
    int row = -1;
    int column = -1;
    for (EnvironmentMatrixRow* shown : m_rows->rows()) {
        const QList<EnvironmentStatusCell*> rowCells = shown->cells();
        QList<bool> enabled;
        for (EnvironmentStatusCell* cell : rowCells) {
            if (cell == &from) {
                row = static_cast<int>(cells.size());
                column = static_cast<int>(enabled.size());
            }
            enabled.append(cell->isEnabled());
        }
        cells.append(rowCells);
        canFocus.append(enabled);
    }
    // The keys are the matrix's even where no tile lies that way: the page does not scroll off.
    if (const std::optional<std::pair<int, int>> target
        = EnvironmentMatrixRules::focusTarget(canFocus, row, column, *move)) {
        cells.at(target->first).at(target->second)->setFocus(Qt::OtherFocusReason);
    }
    return true;
}

void EnvironmentMatrixView::followTiles()
{
    // One stop for the whole matrix, however many tiles it has: only the current tile takes Tab,
    // the others are reached with the arrow keys, Home and End, through the filter. No tile takes
    // the focus from a click, which opens its page and leaves the focus where it was.
    const EnvironmentStatusCell* current = currentTile();
    for (EnvironmentMatrixRow* row : m_rows->rows()) {
        for (EnvironmentStatusCell* cell : row->cells()) {
            cell->installEventFilter(this);
            const Qt::FocusPolicy policy = cell == current ? Qt::TabFocus : Qt::NoFocus;
            if (cell->focusPolicy() != policy) {
                cell->setFocusPolicy(policy);
            }
        }
    }
}

EnvironmentStatusCell* EnvironmentMatrixView::currentTile() const
{
    EnvironmentStatusCell* first = nullptr;
    for (const EnvironmentMatrixRow* row : m_rows->rows()) {
        for (EnvironmentStatusCell* cell : row->cells()) {
            if (!cell->isEnabled()) {
                continue;
            }
            if (m_currentTile && row->repositoryID() == m_currentTile->first
                && cell->property("environmentName").toString().toLower() == m_currentTile->second) {
                return cell;
            }
            if (!first) {
                first = cell;
            }
        }
    }
    return first;
}

void EnvironmentMatrixView::makeCurrent(const EnvironmentMatrixRow& row, const EnvironmentStatusCell& tile)
{
    m_currentTile = std::pair(row.repositoryID(), tile.property("environmentName").toString().toLower());
    followTiles();
}

bool EnvironmentMatrixView::scrollsDown() const
{
    const bool sideways = m_layout.scrollAxes == EnvironmentMatrixLayout::ScrollAxes::horizontalAndVertical;
    const int barHeight = sideways ? m_scroll->horizontalScrollBar()->sizeHint().height() : 0;
    return m_content->height() > paneSize().height() - barHeight;
}

void EnvironmentMatrixView::updateFromModel()
{
    m_pendingUpdate.markDone();
    if (!m_onScreen) {
        m_stale = true;
        return;
    }
    m_stale = false;
    ++m_updateCount;
    // A tile that goes while it has the focus (its repository or its environment left the matrix,
    // or the tiles are made anew in another look) hands it to the current tile: the same place
    // when it is still there, else the first tile, as a matrix shown anew would have it.
    const bool focusWasOnATile = m_content && m_content->isAncestorOf(window()->focusWidget());
    if (m_restyle) {
        m_restyle = false;
        makeContent();
    }
    const bool refreshing = m_github.isRefreshingEnvironments();
    m_refreshButton->setEnabled(!refreshing);
    if (refreshing) {
        m_refreshButton->unsetCursor();
    } else {
        m_refreshButton->setCursor(Qt::PointingHandCursor);
    }
    showMatrix(refreshing);
    if (focusWasOnATile && !m_content->isAncestorOf(window()->focusWidget())) {
        if (EnvironmentStatusCell* tile = currentTile()) {
            tile->setFocus(Qt::OtherFocusReason);
        }
    }
}

void EnvironmentMatrixView::showMatrix(bool refreshing)
{
    m_paneState = EnvironmentMatrixRules::paneState(!m_github.environmentRows().isEmpty(), refreshing);
    if (m_paneState == EnvironmentPaneState::empty) {
        m_stack->setCurrentWidget(m_empty);
        // Nothing of the matrix is kept for a later refresh: what comes then is shown anew.
        showRefreshHeader({});
        showColumns({});
        showRows({}, {}, false);
        return;
    }

    const QList<GitHubEnvironmentRow> rows = EnvironmentMatrixRules::matrixRows(m_github.environmentRows(),
        refreshing, m_github.environmentMonitoredRepositories(), m_github.environmentNamesByRepositoryID());
    const QList<QString> columns = EnvironmentMatrixRules::environmentNames(rows);
    const bool isLoading = m_paneState == EnvironmentPaneState::headerAndPlaceholders;
    const QSize pane = paneSize();

    showRefreshHeader(EnvironmentRefreshHeader{static_cast<int>(rows.size()),
        static_cast<int>(columns.size()), m_github.lastEnvironmentRefreshStatus()});
    showColumns(columns);
    showRows(rows, columns, isLoading);
    followTiles();

    fitToPane(pane, columns.size());
    m_stack->setCurrentWidget(m_scroll);
}

void EnvironmentMatrixView::fitToPane(const QSize& pane, qsizetype columnCount)
{
    // Sized for the whole pane first; only when the rows overflow it does the vertical bar take
    // its width, and the columns are sized again for what is left.
    m_layout = EnvironmentMatrixLayout::make(pane.width(), columnCount);
    applyWidths();
    const bool scrollsDown = this->scrollsDown();
    if (scrollsDown) {
        m_layout = EnvironmentMatrixLayout::make(
            pane.width() - m_scroll->verticalScrollBar()->sizeHint().width(), columnCount);
        applyWidths();
    }
    m_scroll->setVerticalScrollBarPolicy(scrollsDown ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    m_scroll->setHorizontalScrollBarPolicy(
        m_layout.scrollAxes == EnvironmentMatrixLayout::ScrollAxes::horizontalAndVertical
            ? Qt::ScrollBarAlwaysOn
            : Qt::ScrollBarAlwaysOff);
}

void EnvironmentMatrixView::showRefreshHeader(const EnvironmentRefreshHeader& header)
{
    if (!m_github.isRefreshingEnvironments() || m_paneState == EnvironmentPaneState::empty) {
        if (m_refreshHeader) {
            // The room under it goes with it.
            delete m_contentLayout->takeAt(m_contentLayout->indexOf(m_refreshHeader) + 1);
            delete m_refreshHeader;
        }
        m_refreshHeader = nullptr;
        m_refreshDetail = nullptr;
        return;
    }
    if (!m_refreshHeader) {
        const QFont base = font();
        auto* panel = new TintedPanel(
            [](const QPalette& palette) {
                return ViewStyle::withOpacity(ViewStyle::secondary(palette), ViewStyle::readRowOpacity);
            },
            ViewStyle::cellRadius, m_content);
        panel->setObjectName(QStringLiteral("environmentRefreshHeader"));
        auto* headerLayout = new QHBoxLayout(panel);
        headerLayout->setContentsMargins(8, 8, 8, 8);
        headerLayout->setSpacing(8);
        auto* indicator = new BusyIndicator(panel);
        indicator->setObjectName(QStringLiteral("environmentRefreshIndicator"));
        auto* indicatorColumn = new QVBoxLayout;
        indicatorColumn->setContentsMargins(0, 1, 0, 0);
        indicatorColumn->addWidget(indicator);
        indicatorColumn->addStretch(1);
        headerLayout->addLayout(indicatorColumn);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(makeLabel(QStringLiteral("Refreshing environment status"), base, TextStyle::caption,
            QFont::DemiBold, std::nullopt, panel));
        m_refreshDetail
            = makeLabel({}, base, TextStyle::caption2, std::nullopt, ViewStyle::secondary(palette()), panel);
        m_refreshDetail->setObjectName(QStringLiteral("environmentRefreshDetail"));
        m_refreshDetail->setWordWrap(true);
        m_refreshDetail->setMaximumHeight(2 * m_refreshDetail->fontMetrics().lineSpacing());
        texts->addWidget(m_refreshDetail);
        headerLayout->addLayout(texts, 1);
        m_refreshHeader = panel;
        m_contentLayout->insertWidget(0, m_refreshHeader);
        m_contentLayout->insertSpacing(1, 10);
        m_refreshHeader->show();
    }
    m_refreshDetail->setText(header.detail());
}

void EnvironmentMatrixView::showColumns(const QList<QString>& columns)
{
    const QFont base = font();
    const QColor secondary = ViewStyle::secondary(palette());
    m_columnTitles->setItems(
        columns, [](const QString& name) { return name.toLower(); },
        [&](const QString& name) {
            ElidedLabel* label = environmentLineLabel(
                name, base, TextStyle::caption, QFont::DemiBold, secondary, m_repoTitle->parentWidget());
            label->setObjectName(QStringLiteral("environmentColumnTitle"));
            label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            return label;
        },
        // Another spelling of the same name: the first row that has it decides.
        [](ElidedLabel& label, const QString& name) { label.setFullText(name); });
}

void EnvironmentMatrixView::showRows(
    const QList<GitHubEnvironmentRow>& rows, const QList<QString>& columns, bool isLoading)
{
    const QHash<QString, NotificationItem> approvals = rows.isEmpty()
        ? QHash<QString, NotificationItem>()
        : EnvironmentMatrixRules::approvalItemsByEnvironment(m_inbox.items());
    m_rows->setItems(
        rows, [](const GitHubEnvironmentRow& row) { return row.id(); },
        [&](const GitHubEnvironmentRow& row) {
            auto* made = new EnvironmentMatrixRow(row.id(), m_content);
            made->setWidths(m_layout.repoWidth, m_layout.cellWidth);
            made->setRow(row, columns, approvals, isLoading, m_desktop);
            return made;
        },
        [&](EnvironmentMatrixRow& shown, const GitHubEnvironmentRow& row) {
            shown.setRow(row, columns, approvals, isLoading, m_desktop);
        });
}

void EnvironmentMatrixView::applyWidths()
{
    if (m_refreshHeader) {
        m_refreshHeader->setFixedWidth(m_layout.contentWidth);
    }
    m_repoTitle->setFixedWidth(m_layout.repoWidth);
    for (ElidedLabel* title : m_columnTitles->rows()) {
        title->setFixedWidth(m_layout.cellWidth);
    }
    for (EnvironmentMatrixRow* row : m_rows->rows()) {
        row->setWidths(m_layout.repoWidth, m_layout.cellWidth);
    }
    // The layout's width is the matrix itself; the side margins come on top of it. Taking them out
    // of it instead squeezed the row, and the last column was cut short.
    const QMargins margins = m_contentLayout->contentsMargins();
    m_content->setFixedWidth(m_layout.contentWidth + margins.left() + margins.right());
    m_content->adjustSize();
}

} // namespace tarnwhistle
