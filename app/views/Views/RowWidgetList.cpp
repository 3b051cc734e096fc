#include "Views/RowWidgetList.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace tarnwhistle {

namespace {

// To assistive technology the list is what it shows: its row widgets, each with its own named
// switches, pickers and buttons, reached by walking down from the window as much as by the focus.
// An item view's own interface would offer checkable cells instead, whose toggle selects.
QAccessibleInterface* rowListAccessible(const QString& className, QObject* object)
{
    if (className != QLatin1String(RowWidgetListView::staticMetaObject.className())) {
        return nullptr;
    }
    auto* view = qobject_cast<RowWidgetListView*>(object);
    return view ? new QAccessibleWidget(view, QAccessible::List) : nullptr;
}

} // namespace

// ---- RowWidgetDelegate ---------------------------------------------------------------------------

RowWidgetDelegate::RowWidgetDelegate(Rows rows, QListView* view)
    : QStyledItemDelegate(view)
    , m_rows(std::move(rows))
    , m_view(view)
{
}

RowWidgetDelegate::~RowWidgetDelegate() = default;

QWidget* RowWidgetDelegate::drawingRow(const QModelIndex& index) const
{
    if (!m_drawingRow) {
        // Never a child of the window: it is no row of the list, and nothing may find it there.
        m_drawingRow = std::make_unique<QWidget>();
        m_drawingRow->setAttribute(Qt::WA_DontShowOnScreen);
        m_drawingRow->setFont(m_view->font());
        m_drawingRow->setPalette(m_view->palette());
        auto* layout = new QVBoxLayout(m_drawingRow.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_rows.make(m_drawingRow.get(), QModelIndex()));
    }
    QWidget* row = m_drawingRow->layout()->itemAt(0)->widget();
    m_rows.show(row, index);
    return m_drawingRow.get();
}

void RowWidgetDelegate::paint(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!index.isValid() || m_view->isPersistentEditorOpen(index)) {
        // A row with its widget draws itself.
        return;
    }
    QWidget* row = drawingRow(index);
    row->resize(option.rect.size());
    row->layout()->activate();
    painter->drawPixmap(option.rect.topLeft(), row->grab());

    // The row is on screen: it gets its widget once this drawing is done.
    m_drawn.append(QPersistentModelIndex(index));
    if (!m_openScheduled) {
        m_openScheduled = true;
        QTimer::singleShot(0, const_cast<RowWidgetDelegate*>(this), &RowWidgetDelegate::openDrawnRows);
    }
}

QSize RowWidgetDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int shape = m_rows.shapeOf ? m_rows.shapeOf(index) : 0;
    auto height = m_heights.constFind(shape);
    if (height == m_heights.cend()) {
        height = m_heights.insert(shape, drawingRow(index)->sizeHint().height());
    }
    return QSize(option.rect.width(), *height);
}

QWidget* RowWidgetDelegate::createEditor(
    QWidget* parent, const QStyleOptionViewItem& /*option*/, const QModelIndex& index) const
{
    QWidget* row = m_rows.make(parent, index);
    // Laid out and drawn as it stands before it is placed, so it never shows half built.
    row->setFont(m_view->font());
    return row;
}

void RowWidgetDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    m_rows.show(editor, index);
}

void RowWidgetDelegate::setModelData(
    QWidget* /*editor*/, QAbstractItemModel* /*model*/, const QModelIndex& /*index*/) const
{
    // Each control of a row stores its own edit at once; nothing is left to commit.
}

void RowWidgetDelegate::updateEditorGeometry(
    QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& /*index*/) const
{
    editor->setGeometry(option.rect);
}

bool RowWidgetDelegate::editorEvent(QEvent* /*event*/, QAbstractItemModel* /*model*/,
    const QStyleOptionViewItem& /*option*/, const QModelIndex& /*index*/)
{
    return false;
}

bool RowWidgetDelegate::eventFilter(QObject* /*watched*/, QEvent* /*event*/)
{
    // The rows are no line editors: Return, Escape, Tab and the focus leaving mean what they mean
    // to the control that has them, not "commit" or "close".
    return false;
}

QWidget* RowWidgetDelegate::rowWidget(const QModelIndex& index)
{
    if (!index.isValid()) {
        return nullptr;
    }
    if (!m_view->isPersistentEditorOpen(index)) {
        m_view->openPersistentEditor(index);
    }
    return m_view->indexWidget(index);
}

void RowWidgetDelegate::openDrawnRows()
{
    m_openScheduled = false;
    const QList<QPersistentModelIndex> drawn = std::exchange(m_drawn, {});
    bool opened = false;
    for (const QPersistentModelIndex& index : drawn) {
        if (index.isValid() && !m_view->isPersistentEditorOpen(index)) {
            m_view->openPersistentEditor(index);
            opened = true;
        }
    }
    if (!opened) {
        return;
    }
    // Each new row was put first after the list in the focus chain; Tab goes down the rows in the
    // order they are shown.
    QWidget* previous = m_view;
    QAbstractItemModel* model = m_view->model();
    for (int row = 0; model && row < model->rowCount(); ++row) {
        if (QWidget* widget = m_view->indexWidget(model->index(row, 0))) {
            QWidget::setTabOrder(previous, widget);
            previous = widget;
        }
    }
}

// ---- RowWidgetListView ---------------------------------------------------------------------------

RowWidgetListView::RowWidgetListView(QWidget* parent)
    : QListView(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The rows' own controls take the focus; the list as a whole is no stop on the way.
    setFocusPolicy(Qt::NoFocus);
    setUniformItemSizes(false);
    setSpacing(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    static const bool accessibleAsWidgets = [] {
        QAccessible::installFactory(&rowListAccessible);
        return true;
    }();
    Q_UNUSED(accessibleAsWidgets);
}

int RowWidgetListView::contentHeight() const
{
    const QAbstractItemModel* shown = model();
    int height = 0;
    for (int row = 0; shown && row < shown->rowCount(); ++row) {
        height += sizeHintForRow(row);
    }
    return height + 2 * frameWidth();
}

QSize RowWidgetListView::sizeHint() const
{
    return QSize(QListView::sizeHint().width(), contentHeight());
}

QSize RowWidgetListView::minimumSizeHint() const
{
    return QSize(0, contentHeight());
}

void RowWidgetListView::rowsChanged()
{
    scheduleDelayedItemsLayout();
    updateGeometry();
}

void RowWidgetListView::dataChanged(
    const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    QListView::dataChanged(topLeft, bottomRight, roles);
    // A row that changed may have changed its height too (a picker that comes or goes).
    rowsChanged();
}

void RowWidgetListView::rowsInserted(const QModelIndex& parent, int start, int end)
{
    QListView::rowsInserted(parent, start, end);
    rowsChanged();
}

void RowWidgetListView::setModel(QAbstractItemModel* model)
{
    if (QAbstractItemModel* old = this->model()) {
        old->disconnect(this);
    }
    QListView::setModel(model);
    if (model) {
        connect(model, &QAbstractItemModel::rowsRemoved, this, &RowWidgetListView::rowsChanged);
        connect(model, &QAbstractItemModel::layoutChanged, this, &RowWidgetListView::rowsChanged);
        connect(model, &QAbstractItemModel::modelReset, this, &RowWidgetListView::rowsChanged);
    }
    rowsChanged();
}

void RowWidgetListView::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    // The rows are as wide as the list: a narrower list lays them out again, cutting long names.
    if (event->oldSize().width() != event->size().width()) {
        scheduleDelayedItemsLayout();
    }
}

void RowWidgetListView::wheelEvent(QWheelEvent* event)
{
    // The list is as tall as its rows: the wheel scrolls the page it stands in.
    event->ignore();
}

} // namespace tarnwhistle
