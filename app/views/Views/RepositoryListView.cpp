#include "Views/RepositoryListView.h"

#include "Views/RepositoryListAccessible.h"
#include "Views/RepositoryListModel.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

namespace tarnwhistle {

namespace {

// How long a toggled row is held where it stood on the page: long enough for it to move, get or
// lose its widget and for the page to take its new height; short enough that a later change
// elsewhere on the page (a group opened above the list) scrolls nothing.
constexpr int anchorMilliseconds = 1000;

} // namespace

// Paints the rows that have no widget of their own and tells the list which rows came into sight.
class RepositoryRowDelegate : public QAbstractItemDelegate {
public:
    explicit RepositoryRowDelegate(RepositoryListView* view)
        : QAbstractItemDelegate(view)
        , m_view(view)
    {
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        m_view->paintRow(painter, option.rect, index);
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        return m_view->rowSize(index);
    }

private:
    RepositoryListView* m_view;
};

RepositoryListView::RepositoryListView(RepositoryListModel& rows, RepositoryFilterModel& filter,
    MakeDetailRow makeDetailRow, std::function<void(const QUrl&)> openPage, QWidget* parent)
    : QListView(parent)
    , m_rows(rows)
    , m_filter(filter)
    , m_makeDetailRow(std::move(makeDetailRow))
    , m_openPage(std::move(openPage))
{
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(repositoryListAccessible);
        return true;
    }();
    Q_UNUSED(accessibleInstalled);

    setObjectName(QStringLiteral("githubRepositoryList"));
    setAccessibleName(QStringLiteral("Repositories"));
    if (m_filter.sourceModel() != &m_rows) {
        m_filter.setSourceModel(&m_rows);
    }
    setFixedHeight(m_contentHeight);
    m_delegate = new RepositoryRowDelegate(this);
    setItemDelegate(m_delegate);
    setModel(&m_filter);
    m_anchorRelease.setSingleShot(true);
    connect(&m_anchorRelease, &QTimer::timeout, this, [this] { m_anchor.reset(); });

    // A plain stack of rows on the page's own background, as tall as its rows.
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    // Nobody sees the rows until the list shows: the model's changes wait until then.
    m_rows.setPaused(!isVisible());

    connect(&m_rows, &QAbstractItemModel::dataChanged, this, &RepositoryListView::showInputs);
    for (auto signal : {&QAbstractItemModel::rowsRemoved, &QAbstractItemModel::rowsInserted}) {
        connect(&m_rows, signal, this, [this] { m_pendingSync.schedule(); });
    }
    connect(&m_rows, &QAbstractItemModel::dataChanged, this, [this] { m_pendingSync.schedule(); });
    connect(&m_rows, &QAbstractItemModel::modelReset, this, [this] { m_pendingSync.schedule(); });
}

RepositoryListView::~RepositoryListView()
{
    for (const QAccessible::Id id : std::as_const(m_accessibleItems)) {
        QAccessible::deleteAccessibleInterface(id);
    }
}

RepositoryRow* RepositoryListView::detailRow(const QString& repositoryID) const
{
    RepositoryRow* row = m_detailRows.value(repositoryID);
    return row && !row->isHidden() ? row : nullptr;
}

qsizetype RepositoryListView::detailRowCount() const
{
    qsizetype count = 0;
    for (const QPointer<RepositoryRow>& row : m_detailRows) {
        count += row ? 1 : 0;
    }
    return count;
}

QList<QString> RepositoryListView::listedIDs() const
{
    QList<QString> result;
    for (int row = 0; row < m_filter.rowCount(); ++row) {
        result.append(idOf(m_filter.index(row, 0)));
    }
    return result;
}

QRect RepositoryListView::rowRect(const QString& repositoryID) const
{
    const QModelIndex index = indexOf(repositoryID);
    if (!index.isValid()) {
        return {};
    }
    QRect rect = visualRect(index);
    rect.setHeight(rect.height() - rowSpacing);
    return rect.translated(viewport()->pos());
}

QString RepositoryListView::shownName(const QString& repositoryID) const
{
    const QModelIndex index = indexOf(repositoryID);
    if (!index.isValid()) {
        return {};
    }
    return shownName(index, geometryOf(index, visualRect(index)).checkBox);
}

QModelIndex RepositoryListView::indexOf(const QString& repositoryID) const
{
    const std::optional<int> row = m_rows.rowOf(repositoryID);
    return row ? m_filter.mapFromSource(m_rows.index(*row, 0)) : QModelIndex();
}

void RepositoryListView::toggle(const QModelIndex& index)
{
    if (!index.isValid()) {
        return;
    }
    const bool monitored = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    anchorRow(idOf(index));
    model()->setData(index, monitored ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    // The row moves and the page follows it at once, before anything is painted.
    executeDelayedItemsLayout();
}

QScrollArea* RepositoryListView::page() const
{
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        auto* page = qobject_cast<QScrollArea*>(ancestor);
        if (page && page->widget() && page->widget()->isAncestorOf(this)) {
            return page;
        }
    }
    return nullptr;
}

void RepositoryListView::anchorRow(const QString& repositoryID)
{
    m_anchor.reset();
    QScrollArea* scrolling = page();
    const QModelIndex index = indexOf(repositoryID);
    if (!scrolling || !index.isValid() || !isVisible()) {
        return;
    }
    if (m_anchorPage != scrolling) {
        if (m_anchorPage) {
            disconnect(m_anchorPage->verticalScrollBar(), nullptr, this, nullptr);
        }
        m_anchorPage = scrolling;
        QScrollBar* bar = scrolling->verticalScrollBar();
        // The page grows or shrinks once the row has moved: it is held in place again then.
        connect(bar, &QScrollBar::rangeChanged, this, &RepositoryListView::holdAnchor);
        // Scrolled by the user (or by anything but the anchor), the row is free again.
        connect(bar, &QScrollBar::valueChanged, this, [this] {
            if (!m_holdingAnchor) {
                m_anchor.reset();
            }
        });
    }
    const QPoint top = viewport()->mapTo(scrolling->viewport(), visualRect(index).topLeft());
    m_anchor = Anchor{repositoryID, top.y()};
    m_anchorRelease.start(anchorMilliseconds);
}

void RepositoryListView::holdAnchor()
{
    if (!m_anchor || !m_anchorPage || !isVisible()) {
        return;
    }
    const QModelIndex index = indexOf(m_anchor->repositoryID);
    if (!index.isValid()) {
        // Searched away: nothing to hold.
        m_anchor.reset();
        return;
    }
    const int top = viewport()->mapTo(m_anchorPage->viewport(), visualRect(index).topLeft()).y();
    if (top == m_anchor->top) {
        return;
    }
    QScrollBar* bar = m_anchorPage->verticalScrollBar();
    m_holdingAnchor = true;
    bar->setValue(bar->value() + top - m_anchor->top);
    m_holdingAnchor = false;
}

QSize RepositoryListView::sizeHint() const
{
    return QSize(QListView::sizeHint().width(), m_contentHeight);
}

QSize RepositoryListView::minimumSizeHint() const
{
    return QSize(0, m_contentHeight);
}

QString RepositoryListView::idOf(const QModelIndex& index)
{
    return index.data(RepositoryListModel::repositoryIDRole).toString();
}

QSize RepositoryListView::rowSize(const QModelIndex& index) const
{
    if (m_detailRows.isEmpty()) {
        return QSize(1, metrics().height + rowSpacing);
    }
    const QString id = idOf(index);
    // The height the rows were laid out with, so a row's slot and the place of the rows under it
    // always agree; a widget that grew or shrank since is measured again by the next layout.
    if (const auto laidOut = m_laidOutHeights.constFind(id); laidOut != m_laidOutHeights.constEnd()) {
        return QSize(1, *laidOut + rowSpacing);
    }
    if (RepositoryRow* row = m_detailRows.value(id)) {
        return QSize(1, detailHeight(row) + rowSpacing);
    }
    return QSize(1, metrics().height + rowSpacing);
}

void RepositoryListView::doItemsLayout()
{
    // Painted rows are all alike; once a row has a widget of its own, their heights are asked one by one.
    setUniformItemSizes(detailRowCount() == 0);
    // Every widget is measured now, as it stands, and keeps that height until the next layout.
    m_laidOutHeights.clear();
    for (auto entry = m_detailRows.cbegin(); entry != m_detailRows.cend(); ++entry) {
        if (RepositoryRow* row = entry.value()) {
            m_laidOutHeights.insert(entry.key(), detailHeight(row));
        }
    }
    QListView::doItemsLayout();
    afterLayout();
}

void RepositoryListView::updateGeometries()
{
    QListView::updateGeometries();
    // The list is as tall as its rows but for the space under the last one: nothing is left to
    // scroll, and the wheel goes on to the page.
    verticalScrollBar()->setRange(0, 0);
    horizontalScrollBar()->setRange(0, 0);
    placeDetailRows();
}

void RepositoryListView::afterLayout()
{
    int height = 0;
    if (const int count = m_filter.rowCount(); count > 0) {
        const QRect last = visualRect(m_filter.index(count - 1, 0));
        // No space under the last row.
        height = qMax(0, last.bottom() + 1 + verticalOffset() - rowSpacing);
    }
    if (height != m_contentHeight) {
        m_contentHeight = height;
        setFixedHeight(height);
    }
    placeDetailRows();
    holdAnchor();
    m_pendingDetailRows.schedule();
}

void RepositoryListView::placeDetailRows()
{
    for (auto entry = m_detailRows.cbegin(); entry != m_detailRows.cend(); ++entry) {
        RepositoryRow* row = entry.value();
        if (!row) {
            continue;
        }
        const QModelIndex index = indexOf(entry.key());
        if (!index.isValid()) {
            row->hide();
            continue;
        }
        QRect rect = visualRect(index);
        rect.setHeight(rect.height() - rowSpacing);
        row->setGeometry(rect);
        row->show();
    }
    // A widget shown for the first time, or at another width, lays its content out only now.
    checkRowHeights();
}

void RepositoryListView::makeVisibleDetailRows()
{
    m_pendingDetailRows.markDone();
    if (!isVisible()) {
        return;
    }
    const QRect visible = viewport()->visibleRegion().boundingRect();
    if (visible.isEmpty()) {
        return;
    }
    const QModelIndex first = indexAt(visible.topLeft());
    bool made = false;
    // How much taller the widgets made so far are than the lines they replace: the rows under them
    // move down by as much, and those pushed out of sight get no widget yet.
    int shift = 0;
    for (int row = first.isValid() ? first.row() : 0; row < m_filter.rowCount(); ++row) {
        const QModelIndex index = m_filter.index(row, 0);
        const QRect rect = visualRect(index).translated(0, shift);
        if (rect.top() > visible.bottom()) {
            break;
        }
        if (!rect.intersects(visible) || !index.data(RepositoryListModel::showsDetailsRole).toBool()) {
            continue;
        }
        const QString id = idOf(index);
        if (m_detailRows.value(id)) {
            continue;
        }
        RepositoryRow* detail = m_makeDetailRow(m_rows.itemAt(m_filter.mapToSource(index).row()), viewport());
        detail->ensurePolished();
        detail->installEventFilter(this);
        // Ticked or unticked from the widget, the row moves once the model has taken the edit.
        connect(detail, &RepositoryRow::monitoringEdited, this, [this, id] { anchorRow(id); });
        m_detailRows.insert(id, detail);
        shift += detailHeight(detail) + rowSpacing - rect.height();
        made = true;
    }
    if (made) {
        // Laid out once for all the rows made, and at once, so the painted line never shows in the
        // widget's place.
        scheduleDelayedItemsLayout();
        executeDelayedItemsLayout();
    }
}

void RepositoryListView::syncDetailRows()
{
    m_pendingSync.markDone();
    bool removed = false;
    const QWidget* focus = QApplication::focusWidget();
    for (auto entry = m_detailRows.begin(); entry != m_detailRows.end();) {
        RepositoryRow* row = entry.value();
        const std::optional<int> sourceRow = m_rows.rowOf(entry.key());
        // A row the user is working in stays, so unticking it from its own checkbox keeps the focus.
        const bool keep = row && sourceRow
            && (RepositoryListModel::showsDetails(m_rows.itemAt(*sourceRow)) || row->isAncestorOf(focus));
        if (keep) {
            ++entry;
            continue;
        }
        if (row) {
            // Its own signal may be what led here: it goes after that signal has returned.
            row->hide();
            row->deleteLater();
        }
        entry = m_detailRows.erase(entry);
        removed = true;
    }
    for (auto entry = m_accessibleItems.begin(); entry != m_accessibleItems.end();) {
        if (m_rows.rowOf(entry.key())) {
            ++entry;
            continue;
        }
        QAccessible::deleteAccessibleInterface(entry.value());
        entry = m_accessibleItems.erase(entry);
    }
    if (removed) {
        scheduleDelayedItemsLayout();
    }
}

void RepositoryListView::showInputs(const QModelIndex& topLeft, const QModelIndex& bottomRight)
{
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        const RepositoryRowInputs& inputs = m_rows.itemAt(row);
        if (RepositoryRow* detail = m_detailRows.value(inputs.repository.id())) {
            detail->setInputs(inputs);
        }
    }
}

QAccessibleInterface* RepositoryListView::accessibleRow(int row) const
{
    const QString id = idOf(m_filter.index(row, 0));
    if (RepositoryRow* detail = detailRow(id)) {
        return QAccessible::queryAccessibleInterface(detail);
    }
    if (const auto known = m_accessibleItems.constFind(id); known != m_accessibleItems.constEnd()) {
        return QAccessible::accessibleInterface(*known);
    }
    QAccessibleInterface* item = makeRepositoryItemAccessible(const_cast<RepositoryListView*>(this), id);
    m_accessibleItems.insert(id, QAccessible::registerAccessibleInterface(item));
    return item;
}

void RepositoryListView::showEvent(QShowEvent* event)
{
    QListView::showEvent(event);
    // The rows catch up with what changed while hidden, and are measured and laid out again before
    // they are painted: their widgets took the new inputs without a layout of the list.
    m_rows.setPaused(false);
    scheduleDelayedItemsLayout();
    executeDelayedItemsLayout();
}

void RepositoryListView::hideEvent(QHideEvent* event)
{
    QListView::hideEvent(event);
    m_anchor.reset();
    m_rows.setPaused(true);
}

void RepositoryListView::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    if (event->size().width() != event->oldSize().width()) {
        // The rows with widgets may wrap differently at another width.
        scheduleDelayedItemsLayout();
    }
}

void RepositoryListView::changeEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
        m_metrics.reset();
        scheduleDelayedItemsLayout();
        break;
    default:
        break;
    }
    QListView::changeEvent(event);
}

bool RepositoryListView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::LayoutRequest && rowHeightChanged(qobject_cast<RepositoryRow*>(watched))) {
        // A row's widget grew or shrank (its details opened, its environments loaded).
        scheduleDelayedItemsLayout();
    }
    return QListView::eventFilter(watched, event);
}

bool RepositoryListView::rowHeightChanged(RepositoryRow* row) const
{
    // Compared with the height the rows were laid out with, not with the widget's own: a widget
    // may have been placed since at a height the rows under it never made room for. A widget that
    // only changed a text or a state keeps its height, and the rows stay where they are. One put
    // aside by a search is measured when it is listed again.
    if (!row || row->isHidden()) {
        return false;
    }
    const auto laidOut = m_laidOutHeights.constFind(row->inputs().repository.id());
    return laidOut == m_laidOutHeights.constEnd() || *laidOut != detailHeight(row);
}

void RepositoryListView::checkRowHeights()
{
    for (const QPointer<RepositoryRow>& row : std::as_const(m_detailRows)) {
        if (rowHeightChanged(row)) {
            scheduleDelayedItemsLayout();
            return;
        }
    }
}

int RepositoryListView::detailHeight(RepositoryRow* row) const
{
    const int width = viewport()->width();
    const int height = row->hasHeightForWidth() ? row->heightForWidth(width) : row->sizeHint().height();
    return qMax(height, row->minimumSizeHint().height());
}

} // namespace tarnwhistle
