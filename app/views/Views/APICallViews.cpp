/*
 * Shows API call statistics in two widgets: a grid of labels with call counts per source, and a
 * table of the latest calls. New counters pass through displayCounters() and are written into
 * labels that are kept from one update to the next. New calls go into a keyed model, whose row
 * signals make the view refit the table's height. Palette and font changes reach the recent calls
 * through changeEvent(), which hands the model new colours and measures the lines again.
 */
#include "Views/APICallViews.h"

#include "Views/ViewStyle.h"
#include "Views/ViewWidgets.h"

#include <QEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QTableView>
#include <QVBoxLayout>

namespace tarnwhistle {

using ViewStyle::TextStyle;

QList<APICallCounter> displayCounters(const QList<APICallCounter>& counters)
{
    if (!counters.isEmpty()) {
        return counters;
    }
    // The first row is a counter without a source, which apiCallCounterSourceName() shows as
    // "All".
    QList<APICallCounter> zeros{APICallCounter{}};
    for (NotificationSource source :
        {NotificationSource::github, NotificationSource::slack, NotificationSource::googleChat}) {
        APICallCounter counter;
        counter.source = source;
        zeros.append(counter);
    }
    return zeros;
}

QString apiCallCounterSourceName(const APICallCounter& counter)
{
    return counter.source ? displayName(*counter.source) : QStringLiteral("All");
}

QString apiCallStatusText(std::optional<int> statusCode)
{
    return statusCode ? QString::number(*statusCode) : QStringLiteral("error");
}

// ---- APICallCountersView -----------------------------------------------------------------------

APICallCountersView::APICallCountersView(const QList<APICallCounter>& counters, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("apiCallCounters"));
    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setHorizontalSpacing(16);
    m_grid->setVerticalSpacing(4);
    const QStringList headers{
        QStringLiteral("Source"), QStringLiteral("Total"), QStringLiteral("24h"), QStringLiteral("1h")};
    for (int column = 0; column < headers.size(); ++column) {
        QLabel* header
            = makeLabel(headers[column], QStringLiteral("apiCallCounterHeader"), TextStyle::caption, this);
        setSecondaryTextColor(header);
        m_grid->addWidget(header, 0, column, Qt::AlignLeft);
    }
    // The numbers keep to the left of wide windows, as the header does.
    m_grid->setColumnStretch(4, 1);
    // The grid must exist by now, as this call adds the first rows of cells to it. With no
    // counters given, these are the four zero rows.
    setCounters(counters);
}

void APICallCountersView::setCounters(const QList<APICallCounter>& counters)
{
    // Everything below counts the rows of this list, not of the argument: an empty argument still
    // shows four.
    const QList<APICallCounter> shown = displayCounters(counters);
    // Rows are dropped from the end, so those that stay keep their place in the grid. Deleting a
    // label also takes it out of the layout. Going from four rows to two deletes the labels of
    // grid rows 4 and 3.
    while (m_rowLabels.size() > shown.size()) {
        for (QLabel* label : m_rowLabels.takeLast()) {
            delete label;
        }
    }
    while (m_rowLabels.size() < shown.size()) {
        // Grid row 0 holds the header, so the row at index n of m_rowLabels sits in grid row n +
        // 1. With two rows present, the next one goes to grid row 3.
        const int gridRow = static_cast<int>(m_rowLabels.size()) + 1;
        QList<QLabel*> labels;
        for (int column = 0; column < 4; ++column) {
            QLabel* label = makeLabel({}, QStringLiteral("apiCallCounterCell"), TextStyle::caption, this);
            m_grid->addWidget(label, gridRow, column, Qt::AlignLeft);
            labels.append(label);
        }
        m_rowLabels.append(labels);
    }
    // Both lists now have the same length, so one index serves both, and old and new labels alike
    // get their text here.
    for (qsizetype row = 0; row < shown.size(); ++row) {
        const APICallCounter& counter = shown[row];
        const QStringList texts{apiCallCounterSourceName(counter), QString::number(counter.total),
            QString::number(counter.last24Hours), QString::number(counter.lastHour)};
        for (int column = 0; column < 4; ++column) {
            m_rowLabels[row][column]->setText(texts[column]);
        }
    }
}

QStringList APICallCountersView::rowTexts(int row) const
{
    QStringList texts;
    // A row outside the table gives an empty list rather than an error.
    if (row < 0 || row >= m_rowLabels.size()) {
        return texts;
    }
    for (QLabel* label : m_rowLabels[row]) {
        texts.append(label->text());
    }
    return texts;
}

// ---- RecentAPICallsModel -----------------------------------------------------------------------

RecentAPICallsModel::RecentAPICallsModel(QObject* parent)
    : KeyedTableModel([](const APICallLogEntry& call) { return call.id; }, parent)
{
}

int RecentAPICallsModel::columnCount(const QModelIndex& parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no columns under them.
    return parent.isValid() ? 0 : columnTotal;
}

QVariant RecentAPICallsModel::data(const QModelIndex& index, int role) const
{
    // Rejects an invalid index, one of another model and one with a parent, so itemAt() is asked
    // only for a row of this table.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const APICallLogEntry& call = itemAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case sourceColumn:
            return displayName(call.source);
        case methodColumn:
            return call.method;
        case statusColumn:
            return apiCallStatusText(call.statusCode);
        case timeColumn:
            return shortTimeText(call.occurredAt);
        default:
            return {};
        }
    case Qt::ForegroundRole:
        if (index.column() == statusColumn) {
            // The colour depends on whether a status came at all, not on its value: a 404 is drawn
            // in the quiet colour, and only the "error" of a call without a status gets the
            // warning colour.
            return call.statusCode ? m_colors.secondary : m_colors.warning;
        }
        // Without a valid quiet colour the time falls through to an empty answer, and the view
        // draws it in its own text colour.
        if (index.column() == timeColumn && m_colors.secondary.isValid()) {
            return m_colors.secondary;
        }
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == statusColumn || index.column() == timeColumn) {
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        }
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

void RecentAPICallsModel::setColors(const QPalette& palette)
{
    // The update comes first in the condition, so it also runs on an empty table and later rows
    // find the new colours. The row check then keeps the signal below from naming row -1.
    if (!m_colors.update(palette) || rowCount() == 0) {
        return;
    }
    // Naming only the foreground role tells views that texts and alignment are unchanged. With
    // three rows the range runs from cell (0, 0) to cell (2, 3).
    emit dataChanged(index(0, 0), index(rowCount() - 1, columnTotal - 1), {Qt::ForegroundRole});
}

// ---- RecentAPICallsView ------------------------------------------------------------------------

namespace {

// The room between columns, which the rows of widgets had as their layout's spacing.
constexpr int recentCallColumnGap = 8;
// Added to the font's height to make the height of a line, here and again when the font changes.
constexpr int recentCallLineGap = 4;

} // namespace

RecentAPICallsView::RecentAPICallsView(const QList<APICallLogEntry>& calls, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("recentAPICalls"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    QLabel* heading = makeLabel(
        QStringLiteral("Recent"), QStringLiteral("recentAPICallsHeading"), TextStyle::caption, this);
    setSecondaryTextColor(heading);
    layout->addWidget(heading);
    m_empty = makeLabel(emptyText(), QStringLiteral("recentAPICallsEmptyText"), TextStyle::caption, this);
    setSecondaryTextColor(m_empty);
    layout->addWidget(m_empty);

    m_model = new RecentAPICallsModel(this);
    m_model->setColors(palette());
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("recentAPICallsTable"));
    // The model has to be set before the columns are sized below, since the header has no sections
    // until it knows the model's columns.
    m_table->setModel(m_model);
    m_table->setFont(ViewStyle::font(font(), TextStyle::caption));
    // Lines of text on the page, not a box of cells: no frame, grid, headers, selection or bars.
    m_table->setFrameShape(QFrame::NoFrame);
    m_table->setShowGrid(false);
    m_table->horizontalHeader()->hide();
    m_table->verticalHeader()->hide();
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideRight);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->viewport()->setAutoFillBackground(false);
    QHeaderView* columns = m_table->horizontalHeader();
    // Lifts the style's lower limit on section sizes, which could otherwise widen the narrow
    // columns; the row header gets the same below.
    columns->setMinimumSectionSize(0);
    // Fixes all columns at once, so the stretch of the method column has to come after it. That
    // column takes what the others leave: they use 90 + 50 + 72 = 212 pixels, so a table 400 wide
    // leaves it 188.
    columns->setSectionResizeMode(QHeaderView::Fixed);
    columns->setSectionResizeMode(RecentAPICallsModel::methodColumn, QHeaderView::Stretch);
    columns->resizeSection(RecentAPICallsModel::sourceColumn, 82 + recentCallColumnGap);
    columns->resizeSection(RecentAPICallsModel::statusColumn, 42 + recentCallColumnGap);
    columns->resizeSection(RecentAPICallsModel::timeColumn, 64 + recentCallColumnGap);
    QHeaderView* rows = m_table->verticalHeader();
    rows->setMinimumSectionSize(0);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(QFontMetrics(m_table->font()).height() + recentCallLineGap);
    layout->addWidget(m_table);
    // The height depends only on the number of rows and the line height, so a call whose contents
    // change needs no refit. Both signals have the same signature, which lets one loop connect
    // them.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
        connect(m_model, signal, this, &RecentAPICallsView::fitHeight);
    }
    setCalls(calls);
    // An empty first list inserts no rows and so sends no signal; this call sets the height in
    // that case too.
    fitHeight();
}

QString RecentAPICallsView::emptyText()
{
    return QStringLiteral("No source API calls logged yet.");
}

void RecentAPICallsView::setCalls(const QList<APICallLogEntry>& calls)
{
    m_model->setItems(calls);
    // Asked after setItems(), so the count is the new one. Either the empty text or the table is
    // shown, never both; the heading stays.
    m_empty->setVisible(m_model->rowCount() == 0);
    m_table->setVisible(m_model->rowCount() > 0);
}

void RecentAPICallsView::fitHeight()
{
    // The page scrolls as a whole; the table shows every line.
    m_table->setFixedHeight(m_model->rowCount() * m_table->verticalHeader()->defaultSectionSize());
}

void RecentAPICallsView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        m_model->setColors(palette());
    }
    if (event->type() == QEvent::FontChange && m_table) {
        // The table has a caption font of its own, derived from the view's, so it must be derived
        // again here. The line height follows from that font and the table's height from the line
        // height, which fixes the order of these steps. No row signal comes with a font change,
        // hence the direct call of fitHeight().
        m_table->setFont(ViewStyle::font(font(), TextStyle::caption));
        m_table->verticalHeader()->setDefaultSectionSize(
            QFontMetrics(m_table->font()).height() + recentCallLineGap);
        fitHeight();
    }
}

} // namespace tarnwhistle
