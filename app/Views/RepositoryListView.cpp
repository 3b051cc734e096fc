#include "Views/RepositoryListView.h"

#include "Views/RepositoryListModel.h"
#include "Views/ViewStyle.h"

#include <QAbstractItemDelegate>
#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCheckBox>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionToolButton>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

namespace tarnwhistle {

namespace {

// The space under every row, as between the rows of the pane's list.
constexpr int rowSpacing = 8;
constexpr qreal highlightRadius = 6;
// The width the sample row is laid out at; only the right-hand button and the room for the name
// depend on it.
constexpr int sampleWidth = 600;
// How long a toggled row is held where it stood on the page: long enough for it to move, get or
// lose its widget and for the page to take its new height; short enough that a later change
// elsewhere on the page (a group opened above the list) scrolls nothing.
constexpr int anchorMilliseconds = 1000;

// A name from GitHub as a checkbox text: an "&" stays a character, not a shortcut mark.
QString buttonText(QString text)
{
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString idOf(const QModelIndex& index)
{
    return index.data(RepositoryListModel::repositoryIDRole).toString();
}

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

// A painted row as a screen reader sees it: a checkbox named after the repository, with its
// visibility as the description, that ticks through the toggle action as the widget's would.
class RepositoryItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    RepositoryItemAccessible(RepositoryListView* view, QString repositoryID)
        : m_view(view)
        , m_id(std::move(repositoryID))
    {
    }

    bool isValid() const override { return index().isValid(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QList<std::pair<QAccessibleInterface*, QAccessible::Relation>> relations(
        QAccessible::Relation) const override
    {
        return {};
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override
    {
        return m_view ? QAccessible::queryAccessibleInterface(m_view.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QString text(QAccessible::Text kind) const override
    {
        switch (kind) {
        case QAccessible::Name:
            return index().data(Qt::DisplayRole).toString();
        case QAccessible::Description:
            return index().data(RepositoryListModel::visibilityRole).toString();
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override { }

    QRect rect() const override
    {
        const QModelIndex at = index();
        if (!at.isValid()) {
            return {};
        }
        const QRect local = m_view->visualRect(at);
        return QRect(m_view->viewport()->mapToGlobal(local.topLeft()), local.size());
    }

    QAccessible::Role role() const override { return QAccessible::CheckBox; }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        const QModelIndex at = index();
        state.checkable = true;
        state.focusable = true;
        state.checked = at.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        state.focused = at.isValid() && m_view->hasFocus() && m_view->currentIndex() == at;
        state.invisible = !at.isValid() || !m_view->isVisible();
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override { return {toggleAction()}; }
    void doAction(const QString& actionName) override
    {
        if (actionName == toggleAction() && isValid()) {
            m_view->toggle(index());
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QModelIndex index() const
    {
        if (!m_view) {
            return {};
        }
        const std::optional<int> row = m_view->rows().rowOf(m_id);
        return row ? m_view->filter().mapFromSource(m_view->rows().index(*row, 0)) : QModelIndex();
    }

    QPointer<RepositoryListView> m_view;
    QString m_id;
};

// The list as a screen reader sees it: one child per listed repository, the row's own widget
// where it has one.
class RepositoryListAccessible : public QAccessibleWidget {
public:
    explicit RepositoryListAccessible(RepositoryListView* view)
        : QAccessibleWidget(view, QAccessible::List)
    {
    }

    int childCount() const override { return view()->model() ? view()->model()->rowCount() : 0; }

    QAccessibleInterface* child(int index) const override
    {
        return index >= 0 && index < childCount() ? view()->accessibleRow(index) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (int row = 0; row < childCount(); ++row) {
            if (view()->accessibleRow(row) == child) {
                return row;
            }
        }
        return -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QModelIndex index = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? view()->accessibleRow(index.row()) : nullptr;
    }

private:
    RepositoryListView* view() const { return static_cast<RepositoryListView*>(widget()); }
};

namespace {

QAccessibleInterface* repositoryListAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String(RepositoryListView::staticMetaObject.className()) && object
        && object->isWidgetType()) {
        return new RepositoryListAccessible(static_cast<RepositoryListView*>(object));
    }
    return nullptr;
}

} // namespace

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

const RepositoryListView::Metrics& RepositoryListView::metrics() const
{
    if (m_metrics) {
        return *m_metrics;
    }
    // A real row with a page to open, laid out once: the painted rows put their parts where its
    // widgets are, in its fonts and colours. Its name is longer than any row is wide, so its
    // checkbox takes all the room a name has.
    RepositoryRowInputs sample;
    sample.repository = GitHubRepository::make(QStringLiteral("o"), QString(sampleWidth, QLatin1Char('r')),
        false, QUrl(QStringLiteral("https://github.com/o/r")));
    auto* prototype
        = new RepositoryRow(sample, RepositoryRowActions{}, const_cast<RepositoryListView*>(this));
    prototype->setObjectName(QString());
    prototype->ensurePolished();
    const int height = prototype->sizeHint().height();
    prototype->resize(sampleWidth, height);
    prototype->layout()->setGeometry(QRect(0, 0, sampleWidth, height));

    const auto* box = prototype->findChild<QCheckBox*>(QStringLiteral("repositoryMonitorCheckBox"));
    const QWidget* frame = box->parentWidget();
    const auto* visibility = prototype->findChild<QLabel*>(QStringLiteral("repositoryVisibilityLabel"));
    const auto* open = prototype->findChild<QToolButton*>(QStringLiteral("repositoryOpenButton"));
    Metrics measured;
    measured.height = height;
    measured.frameOffset = frame->mapTo(prototype, QPoint(0, 0));
    measured.frameHeight = frame->height();
    measured.framePadding = frame->layout()->contentsMargins();
    // The frame's own layout places the checkbox only once shown: it fills the frame inside its padding.
    measured.checkBoxHeight = frame->height() - measured.framePadding.top() - measured.framePadding.bottom();
    measured.visibilityOffset = visibility->mapTo(prototype, QPoint(0, 0));
    measured.visibilityHeight = visibility->height();
    measured.visibilityMargins = visibility->contentsMargins();
    const QPoint openAt = open->mapTo(prototype, QPoint(0, 0));
    measured.openRightInset = sampleWidth - (openAt.x() + open->width());
    measured.nameRightInset = sampleWidth - (measured.frameOffset.x() + frame->width());
    // Without the button the name may run on to the row's padding.
    measured.nameRightInsetWithoutOpen = prototype->layout()->contentsMargins().right();
    measured.openTop = openAt.y();
    measured.openSize = open->size();
    measured.iconSize = open->iconSize();
    measured.openIcon = open->icon();
    measured.nameFont = box->font();
    measured.captionFont = visibility->font();
    measured.captionColor = visibility->palette().color(QPalette::WindowText);
    delete prototype;
    m_metrics = measured;
    return *m_metrics;
}

RepositoryListView::Geometry RepositoryListView::geometryOf(
    const QModelIndex& index, const QRect& itemRect) const
{
    const Metrics& measured = metrics();
    Geometry geometry;
    geometry.card = QRect(itemRect.left(), itemRect.top(), itemRect.width(), itemRect.height() - rowSpacing);

    // As the row's layout does it: the checkbox's frame and the caption under it share the width
    // of the wider of the two.
    QStyleOptionButton option;
    option.initFrom(this);
    option.fontMetrics = QFontMetrics(measured.nameFont);
    option.text = buttonText(index.data(Qt::DisplayRole).toString());
    const QSize textSize
        = style()->itemTextRect(option.fontMetrics, QRect(), Qt::TextShowMnemonic, false, option.text).size();
    const int boxWidth = style()->sizeFromContents(QStyle::CT_CheckBox, &option, textSize, this).width();
    const QMargins& padding = measured.framePadding;
    const QMargins& captionMargins = measured.visibilityMargins;
    const int captionWidth
        = QFontMetrics(measured.captionFont)
              .horizontalAdvance(index.data(RepositoryListModel::visibilityRole).toString())
        + captionMargins.left() + captionMargins.right();
    const QPoint origin = geometry.card.topLeft();
    const bool opens = index.data(RepositoryListModel::pageURLRole).isValid();
    // A name too long for the row gets the room up to the open button (or the row's padding), and
    // is cut to it.
    const int room = geometry.card.width() - measured.frameOffset.x()
        - (opens ? measured.nameRightInset : measured.nameRightInsetWithoutOpen);
    const int width = qMin(qMax(boxWidth + padding.left() + padding.right(), captionWidth),
        qMax(room, padding.left() + padding.right()));

    geometry.frame = QRect(origin + measured.frameOffset, QSize(width, measured.frameHeight));
    geometry.checkBox = QRect(geometry.frame.topLeft() + QPoint(padding.left(), padding.top()),
        QSize(width - padding.left() - padding.right(), measured.checkBoxHeight));
    geometry.visibility = QRect(origin + measured.visibilityOffset, QSize(width, measured.visibilityHeight));
    if (opens) {
        geometry.open
            = QRect(QPoint(geometry.card.right() + 1 - measured.openRightInset - measured.openSize.width(),
                        origin.y() + measured.openTop),
                measured.openSize);
    }
    return geometry;
}

RepositoryListView::Part RepositoryListView::partAt(const QModelIndex& index, const QPoint& position) const
{
    if (!index.isValid() || m_detailRows.value(idOf(index))) {
        return Part::none;
    }
    const Geometry geometry = geometryOf(index, visualRect(index));
    if (geometry.open.contains(position)) {
        return Part::open;
    }
    if (geometry.frame.contains(position)) {
        return Part::toggle;
    }
    if (geometry.visibility.contains(position)) {
        return Part::caption;
    }
    return Part::none;
}

void RepositoryListView::paintRow(QPainter* painter, const QRect& itemRect, const QModelIndex& index) const
{
    if (m_detailRows.value(idOf(index))) {
        // The row's widget paints it.
        return;
    }
    if (index.data(RepositoryListModel::showsDetailsRole).toBool()) {
        // In sight without its widget yet: the widget comes on the next turn of the event loop.
        const_cast<RepositoryListView*>(this)->m_pendingDetailRows.schedule();
    }
    const Metrics& measured = metrics();
    const Geometry geometry = geometryOf(index, itemRect);
    const bool hovered = m_hoverIndex == index;
    const bool pressed = m_pressedIndex == index;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(geometry.card), ViewStyle::cardRadius, ViewStyle::cardRadius);
    painter->fillPath(
        card, ViewStyle::withOpacity(ViewStyle::secondary(palette()), ViewStyle::readRowOpacity));
    if (hovered && m_hoverPart == Part::toggle) {
        QPainterPath highlight;
        highlight.addRoundedRect(QRectF(geometry.frame), highlightRadius, highlightRadius);
        painter->fillPath(
            highlight, ViewStyle::withOpacity(ViewStyle::accent(palette()), ViewStyle::hoverOpacity));
    }
    painter->restore();

    painter->save();
    QStyleOptionButton box;
    box.initFrom(this);
    box.rect = geometry.checkBox;
    box.fontMetrics = QFontMetrics(measured.nameFont);
    box.text = buttonText(shownName(index, geometry.checkBox));
    box.state = QStyle::State_Enabled;
    if (isActiveWindow()) {
        box.state |= QStyle::State_Active;
    }
    box.state |= index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
    if (hovered && m_hoverPart == Part::toggle) {
        box.state |= QStyle::State_MouseOver;
    }
    if (pressed && m_pressedPart != Part::open && m_pressedPart != Part::none) {
        box.state |= QStyle::State_Sunken;
    }
    if (hasFocus() && currentIndex() == index) {
        box.state |= QStyle::State_HasFocus;
    }
    painter->setFont(measured.nameFont);
    style()->drawControl(QStyle::CE_CheckBox, &box, painter, this);

    painter->setFont(measured.captionFont);
    painter->setPen(measured.captionColor);
    painter->drawText(geometry.visibility.marginsRemoved(measured.visibilityMargins),
        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        index.data(RepositoryListModel::visibilityRole).toString());

    if (!geometry.open.isNull()) {
        QStyleOptionToolButton button;
        button.initFrom(this);
        button.rect = geometry.open;
        button.icon = measured.openIcon;
        button.iconSize = measured.iconSize;
        button.toolButtonStyle = Qt::ToolButtonIconOnly;
        button.subControls = QStyle::SC_ToolButton;
        button.activeSubControls = QStyle::SC_None;
        button.state = QStyle::State_Enabled | QStyle::State_AutoRaise;
        if (isActiveWindow()) {
            button.state |= QStyle::State_Active;
        }
        if (hovered && m_hoverPart == Part::open) {
            button.state |= QStyle::State_MouseOver | QStyle::State_Raised;
            button.activeSubControls = QStyle::SC_ToolButton;
            if (pressed && m_pressedPart == Part::open) {
                button.state |= QStyle::State_Sunken;
            }
        }
        style()->drawComplexControl(QStyle::CC_ToolButton, &button, painter, this);
    }
    painter->restore();
}

QString RepositoryListView::shownName(const QModelIndex& index, const QRect& checkBox) const
{
    QStyleOptionButton box;
    box.initFrom(this);
    box.rect = checkBox;
    box.fontMetrics = QFontMetrics(metrics().nameFont);
    const QRect label = style()->subElementRect(QStyle::SE_CheckBoxContents, &box, this);
    return box.fontMetrics.elidedText(
        index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, qMax(0, label.width()));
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

void RepositoryListView::setHover(const QModelIndex& index, Part part)
{
    if (QPersistentModelIndex(index) == m_hoverIndex && part == m_hoverPart) {
        return;
    }
    if (m_hoverIndex.isValid()) {
        viewport()->update(visualRect(m_hoverIndex));
    }
    m_hoverIndex = part == Part::none ? QPersistentModelIndex() : QPersistentModelIndex(index);
    m_hoverPart = part;
    if (m_hoverIndex.isValid()) {
        viewport()->update(visualRect(m_hoverIndex));
    }
    if (part == Part::toggle || part == Part::open) {
        viewport()->setCursor(Qt::PointingHandCursor);
    } else {
        viewport()->unsetCursor();
    }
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
    auto* item = new RepositoryItemAccessible(const_cast<RepositoryListView*>(this), id);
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

bool RepositoryListView::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Leave:
        setHover({}, Part::none);
        break;
    case QEvent::ToolTip: {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        const Part part = partAt(index, help->pos());
        if (part == Part::open) {
            QToolTip::showText(help->globalPos(), QStringLiteral("Open repository"), viewport(),
                geometryOf(index, visualRect(index)).open);
        } else if (part == Part::toggle) {
            // The whole name, as the widget's checkbox shows it.
            QToolTip::showText(help->globalPos(), verbatimToolTip(index.data(Qt::DisplayRole).toString()),
                viewport(), geometryOf(index, visualRect(index)).frame);
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    default:
        break;
    }
    return QListView::viewportEvent(event);
}

void RepositoryListView::mousePressEvent(QMouseEvent* event)
{
    const QPoint position = event->position().toPoint();
    const QModelIndex index = indexAt(position);
    const Part part = partAt(index, position);
    if (event->button() != Qt::LeftButton || part == Part::none) {
        QListView::mousePressEvent(event);
        return;
    }
    m_pressedIndex = index;
    m_pressedPart = part;
    if (part != Part::open) {
        setCurrentIndex(index);
        setFocus(Qt::MouseFocusReason);
    }
    viewport()->update(visualRect(index));
    event->accept();
}

void RepositoryListView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_pressedPart == Part::none) {
        QListView::mouseReleaseEvent(event);
        return;
    }
    const QPoint position = event->position().toPoint();
    const QModelIndex index = indexAt(position);
    const Part part = partAt(index, position);
    const QPersistentModelIndex pressed = m_pressedIndex;
    const Part pressedPart = m_pressedPart;
    m_pressedIndex = QPersistentModelIndex();
    m_pressedPart = Part::none;
    if (pressed.isValid()) {
        viewport()->update(visualRect(pressed));
    }
    event->accept();
    const bool sameTarget
        = pressed == index && (part == pressedPart || (part != Part::open && pressedPart != Part::open));
    if (!sameTarget || part == Part::none) {
        return;
    }
    if (part == Part::open) {
        const QVariant url = index.data(RepositoryListModel::pageURLRole);
        if (url.isValid() && m_openPage) {
            m_openPage(url.toUrl());
        }
        return;
    }
    toggle(index);
}

void RepositoryListView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint position = event->position().toPoint();
    const QModelIndex index = indexAt(position);
    setHover(index, partAt(index, position));
    if (m_pressedPart == Part::none) {
        QListView::mouseMoveEvent(event);
    }
}

void RepositoryListView::keyPressEvent(QKeyEvent* event)
{
    const bool ticks = event->key() == Qt::Key_Space || event->key() == Qt::Key_Select;
    if (ticks && currentIndex().isValid() && !m_detailRows.value(idOf(currentIndex()))) {
        toggle(currentIndex());
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void RepositoryListView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QListView::currentChanged(current, previous);
    if (!current.isValid() || !hasFocus()) {
        return;
    }
    // The list itself does not scroll: the page around it brings the row the keyboard moved to
    // into sight.
    if (QScrollArea* scrolling = page()) {
        const QRect row = visualRect(current);
        const QPoint center = viewport()->mapTo(scrolling->widget(), row.center());
        scrolling->ensureVisible(center.x(), center.y(), 0, row.height() / 2);
    }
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
