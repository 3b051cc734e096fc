#include "NotificationList.h"

#include "Views/RelativeTime.h"
#include "Views/Symbols.h"
#include "Views/ViewStyle.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QSet>
#include <QTextLayout>

#include <array>

namespace tarnwhistle {

namespace {

// Space around the cards: 12 to the sides, 8 between two cards (half above, half below each).
constexpr int sideMargin = 12;
constexpr int rowGap = 4;
constexpr int cardPadding = 10;
constexpr int iconFrame = 22;
constexpr int iconPointSize = 15;
constexpr int columnGap = 10;
constexpr int lineGap = 5;
constexpr int headerSpacing = 6;
constexpr int buttonSpacing = 8;
constexpr int buttonPadding = 2;
constexpr int buttonIconGap = 4;
constexpr qreal dismissRestingOpacity = 0.78;
// How often the ages beside the items are redrawn while the list is shown.
constexpr int ageRefreshMilliseconds = 30'000;

struct ButtonSpec {
    RowButton button;
    const char* title;
    const char* symbol;
};

constexpr std::array<ButtonSpec, 3> buttonSpecs{{
    {RowButton::open, "Open", "arrow.up.right.square"},
    {RowButton::markRead, "Read", "checkmark"},
    {RowButton::dismiss, "Dismiss", "xmark"},
}};

// The fonts and fixed heights of a row for one base font.
struct RowMetrics {
    QFont caption2;
    QFont caption2Semibold;
    QFont titleRegular;
    QFont titleSemibold;
    QFont caption;
    int headerHeight = 0;
    int titleLineHeight = 0;
    int detailLineHeight = 0;
    int buttonHeight = 0;
    int buttonIconSize = 0;
    int cardHeight = 0;

    explicit RowMetrics(const QFont& base)
        : caption2(ViewStyle::font(base, ViewStyle::TextStyle::caption2))
        , caption2Semibold(ViewStyle::font(base, ViewStyle::TextStyle::caption2, QFont::DemiBold))
        , titleRegular(ViewStyle::font(base, ViewStyle::TextStyle::subheadline, QFont::Normal))
        , titleSemibold(ViewStyle::font(base, ViewStyle::TextStyle::subheadline, QFont::DemiBold))
        , caption(ViewStyle::font(base, ViewStyle::TextStyle::caption))
    {
        headerHeight = qMax(QFontMetrics(caption2).height(), QFontMetrics(caption2Semibold).height());
        titleLineHeight = QFontMetrics(titleSemibold).lineSpacing();
        detailLineHeight = QFontMetrics(caption).lineSpacing();
        buttonIconSize = QFontMetrics(caption).height();
        buttonHeight = buttonIconSize + 2 * buttonPadding;
        const int content = qMax(iconFrame,
            headerHeight + lineGap + 2 * titleLineHeight + lineGap + 2 * detailLineHeight + lineGap
                + buttonHeight);
        cardHeight = content + 2 * cardPadding;
    }
};

QRect cardRect(const QRect& rowRect)
{
    return rowRect.adjusted(sideMargin, rowGap, -sideMargin, -rowGap);
}

int textLeft(const QRect& card)
{
    return card.left() + cardPadding + iconFrame + columnGap;
}

// Text laid out as plain text in at most `maxLines` lines of `width`; the last line ends in an
// ellipsis when text is left over. Line breaks in the text are kept.
void drawLines(QPainter* painter, const QPoint& topLeft, int width, const QFont& font, const QString& text,
    int maxLines, const QColor& color)
{
    if (text.isEmpty() || width <= 0) {
        return;
    }
    QString laidOut = text;
    laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
    const QFontMetrics metrics(font);
    QTextLayout layout(laidOut, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    painter->setPen(color);
    painter->setFont(font);
    layout.beginLayout();
    qreal y = 0;
    for (int lineNumber = 0; lineNumber < maxLines; ++lineNumber) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        const bool last = lineNumber == maxLines - 1;
        const int end = line.textStart() + line.textLength();
        if (last && end < laidOut.size()) {
            QString rest = laidOut.mid(line.textStart());
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            const QString elided = metrics.elidedText(rest, Qt::ElideRight, width);
            painter->drawText(QPointF(topLeft.x(), topLeft.y() + y + metrics.ascent()), elided);
            break;
        }
        QString piece = laidOut.mid(line.textStart(), line.textLength());
        while (!piece.isEmpty() && (piece.back() == QChar::LineSeparator || piece.back().isSpace())) {
            piece.chop(1);
        }
        painter->drawText(QPointF(topLeft.x(), topLeft.y() + y + metrics.ascent()), piece);
        y += metrics.lineSpacing();
    }
    layout.endLayout();
}

QColor buttonColor(RowButton button, bool hovered, const QPalette& palette)
{
    if (button == RowButton::dismiss) {
        return hovered ? ViewStyle::red() : ViewStyle::withOpacity(ViewStyle::red(), dismissRestingOpacity);
    }
    return hovered ? ViewStyle::accent(palette) : ViewStyle::secondary(palette);
}

bool hasButton(const NotificationItem& item, RowButton button)
{
    return button != RowButton::markRead || item.isUnread;
}

QRect buttonRectIn(
    const QRect& rowRect, const NotificationItem& item, RowButton button, const RowMetrics& metrics)
{
    if (!hasButton(item, button) || !rowRect.isValid()) {
        return {};
    }
    const QRect card = cardRect(rowRect);
    const QFontMetrics captionMetrics(metrics.caption);
    int x = textLeft(card);
    const int y = card.bottom() + 1 - cardPadding - metrics.buttonHeight;
    for (const ButtonSpec& spec : buttonSpecs) {
        if (!hasButton(item, spec.button)) {
            continue;
        }
        const int width = 2 * buttonPadding + metrics.buttonIconSize + buttonIconGap
            + captionMetrics.horizontalAdvance(QLatin1String(spec.title));
        if (spec.button == button) {
            return QRect(x, y, width, metrics.buttonHeight);
        }
        x += width + buttonSpacing;
    }
    return {};
}

} // namespace

// ---- Model ----------------------------------------------------------------------------------

NotificationListModel::NotificationListModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

int NotificationListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_items.size());
}

QVariant NotificationListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size()) {
        return {};
    }
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        return m_items.at(index.row()).title;
    }
    return {};
}

void NotificationListModel::setItems(const QList<NotificationItem>& items)
{
    if (m_items.isEmpty() || items.isEmpty()) {
        // Nothing stays: a reset is the cheapest news for a view.
        beginResetModel();
        m_items = items;
        endResetModel();
        return;
    }
    if (!applyAsRowChanges(items)) {
        applyAsLayoutChange(items);
    }
}

bool NotificationListModel::applyAsRowChanges(const QList<NotificationItem>& items)
{
    QHash<QString, int> newRows;
    newRows.reserve(items.size());
    for (int row = 0; row < items.size(); ++row) {
        newRows.insert(items.at(row).id, row);
    }
    if (newRows.size() != items.size()) {
        // Ids are unique in the store; a list that repeats one has no row identity to keep.
        beginResetModel();
        m_items = items;
        endResetModel();
        return true;
    }
    int lastKept = -1;
    for (const NotificationItem& item : std::as_const(m_items)) {
        const auto found = newRows.constFind(item.id);
        if (found == newRows.constEnd()) {
            continue;
        }
        if (*found < lastKept) {
            return false;
        }
        lastKept = *found;
    }

    // Removals, last run first, so the rows above keep their numbers.
    for (int row = static_cast<int>(m_items.size()) - 1; row >= 0;) {
        if (newRows.contains(m_items.at(row).id)) {
            --row;
            continue;
        }
        const int last = row;
        while (row >= 0 && !newRows.contains(m_items.at(row).id)) {
            --row;
        }
        beginRemoveRows(QModelIndex(), row + 1, last);
        m_items.remove(row + 1, last - row);
        endRemoveRows();
    }

    // Insertions, first run first: the kept items are now in their new order.
    QSet<QString> kept;
    kept.reserve(m_items.size());
    for (const NotificationItem& item : std::as_const(m_items)) {
        kept.insert(item.id);
    }
    for (int row = 0; row < items.size();) {
        if (kept.contains(items.at(row).id)) {
            ++row;
            continue;
        }
        const int first = row;
        while (row < items.size() && !kept.contains(items.at(row).id)) {
            ++row;
        }
        beginInsertRows(QModelIndex(), first, row - 1);
        QList<NotificationItem> merged;
        merged.reserve(m_items.size() + (row - first));
        merged.append(m_items.first(first));
        merged.append(items.sliced(first, row - first));
        merged.append(m_items.sliced(first));
        m_items = std::move(merged);
        endInsertRows();
    }

    // The same ids row by row now; repaint the runs whose items changed.
    int changedFrom = -1;
    for (int row = 0; row <= items.size(); ++row) {
        const bool changed = row < items.size() && !(m_items.at(row) == items.at(row));
        if (changed) {
            m_items[row] = items.at(row);
            if (changedFrom < 0) {
                changedFrom = row;
            }
        } else if (changedFrom >= 0) {
            emit dataChanged(index(changedFrom), index(row - 1));
            changedFrom = -1;
        }
    }
    return true;
}

void NotificationListModel::applyAsLayoutChange(const QList<NotificationItem>& items)
{
    emit layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    QList<QString> ids;
    ids.reserve(before.size());
    for (const QModelIndex& index : before) {
        ids.append(m_items.at(index.row()).id);
    }
    m_items = items;
    QHash<QString, int> newRows;
    for (int row = 0; row < m_items.size(); ++row) {
        newRows.insert(m_items.at(row).id, row);
    }
    QModelIndexList after;
    after.reserve(before.size());
    for (const QString& id : std::as_const(ids)) {
        const auto found = newRows.constFind(id);
        after.append(found == newRows.constEnd() ? QModelIndex() : index(*found));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

// ---- Delegate -------------------------------------------------------------------------------

NotificationRowDelegate::NotificationRowDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

QSize NotificationRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // The width follows the viewport; only the height is the row's own.
    return QSize(
        2 * sideMargin + 2 * cardPadding + iconFrame, RowMetrics(option.font).cardHeight + 2 * rowGap);
}

QRect NotificationRowDelegate::buttonRect(
    const QRect& rowRect, const NotificationItem& item, RowButton button, const QFont& font) const
{
    return buttonRectIn(rowRect, item, button, RowMetrics(font));
}

std::optional<RowButton> NotificationRowDelegate::buttonAt(
    const QRect& rowRect, const NotificationItem& item, const QPoint& point, const QFont& font) const
{
    const RowMetrics metrics(font);
    for (const ButtonSpec& spec : buttonSpecs) {
        if (buttonRectIn(rowRect, item, spec.button, metrics).contains(point)) {
            return spec.button;
        }
    }
    return std::nullopt;
}

void NotificationRowDelegate::paint(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* model = qobject_cast<const NotificationListModel*>(index.model());
    if (!model || index.row() >= model->rowCount()) {
        return;
    }
    const NotificationItem& item = model->item(index.row());
    const RowMetrics metrics(option.font);
    const QPalette& palette = option.palette;
    const QRect card = cardRect(option.rect);
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath background;
    background.addRoundedRect(QRectF(card), ViewStyle::cardRadius, ViewStyle::cardRadius);
    painter->fillPath(background,
        item.isUnread ? ViewStyle::withOpacity(ViewStyle::orange(), ViewStyle::unreadRowOpacity)
                      : ViewStyle::withOpacity(ViewStyle::secondary(palette), ViewStyle::readRowOpacity));

    // The kind symbol, centred in its frame.
    const QColor iconColor = item.isUnread ? ViewStyle::orange() : ViewStyle::secondary(palette);
    const QPixmap icon = Symbols::pixmap(symbolName(item.kind), iconColor, iconPointSize, dpr);
    const QRect iconRect(card.left() + cardPadding, card.top() + cardPadding, iconFrame, iconFrame);
    if (!icon.isNull()) {
        const QSize iconSize = icon.deviceIndependentSize().toSize();
        painter->drawPixmap(
            QRect(QPoint(0, 0), iconSize)
                .translated(iconRect.center() - QPoint(iconSize.width() / 2, iconSize.height() / 2)),
            icon);
    }

    const int left = textLeft(card);
    const int width = card.right() + 1 - cardPadding - left;
    int y = card.top() + cardPadding;

    // Kind, context and age on one line; the context gives way first.
    const QFontMetrics kindMetrics(metrics.caption2Semibold);
    const QFontMetrics smallMetrics(metrics.caption2);
    const QString kind = displayName(item.kind);
    const QString age = relativeTimeText(item.updatedAt, m_now.value_or(Timestamp::now()));
    const int ageWidth = smallMetrics.horizontalAdvance(age);
    const int kindWidth = qMin(kindMetrics.horizontalAdvance(kind), width);
    const int baseline = y + qMax(kindMetrics.ascent(), smallMetrics.ascent());
    painter->setFont(metrics.caption2Semibold);
    painter->setPen(ViewStyle::secondary(palette));
    painter->drawText(QPoint(left, baseline), kindMetrics.elidedText(kind, Qt::ElideRight, width));
    const int contextLeft = left + kindWidth + headerSpacing;
    const int contextWidth = width - kindWidth - headerSpacing - ageWidth - headerSpacing;
    painter->setFont(metrics.caption2);
    painter->setPen(ViewStyle::tertiary(palette));
    if (contextWidth > 0) {
        QString context = item.contextLabel;
        context.replace(QLatin1Char('\n'), QLatin1Char(' '));
        painter->drawText(
            QPoint(contextLeft, baseline), smallMetrics.elidedText(context, Qt::ElideRight, contextWidth));
    }
    if (ageWidth + kindWidth + headerSpacing <= width) {
        painter->drawText(QPoint(left + width - ageWidth, baseline), age);
    }
    y += metrics.headerHeight + lineGap;

    drawLines(painter, QPoint(left, y), width, item.isUnread ? metrics.titleSemibold : metrics.titleRegular,
        item.title, 2, ViewStyle::primary(palette));
    y += 2 * metrics.titleLineHeight + lineGap;
    drawLines(
        painter, QPoint(left, y), width, metrics.caption, item.detail, 2, ViewStyle::secondary(palette));

    // The buttons along the card's foot.
    const QFontMetrics captionMetrics(metrics.caption);
    painter->setFont(metrics.caption);
    for (const ButtonSpec& spec : buttonSpecs) {
        const QRect rect = buttonRectIn(option.rect, item, spec.button, metrics);
        if (rect.isEmpty()) {
            continue;
        }
        const bool hovered = m_hovered && m_hovered->first == item.id && m_hovered->second == spec.button;
        const QColor color = buttonColor(spec.button, hovered, palette);
        const QPixmap symbol
            = Symbols::pixmap(QLatin1String(spec.symbol), color, metrics.buttonIconSize, dpr);
        const QRect symbolRect(rect.left() + buttonPadding, rect.top() + buttonPadding,
            metrics.buttonIconSize, metrics.buttonIconSize);
        if (!symbol.isNull()) {
            painter->drawPixmap(symbolRect, symbol);
        }
        painter->setPen(color);
        const int textX = symbolRect.right() + 1 + buttonIconGap;
        const int textBaseline
            = rect.top() + (rect.height() - captionMetrics.height()) / 2 + captionMetrics.ascent();
        painter->drawText(QPoint(textX, textBaseline), QLatin1String(spec.title));
    }
    painter->restore();
}

// ---- View -----------------------------------------------------------------------------------

NotificationListView::NotificationListView(NotificationItemActions actions, QWidget* parent)
    : QListView(parent)
    , m_actions(std::move(actions))
    , m_model(new NotificationListModel(this))
    , m_delegate(new NotificationRowDelegate(this))
{
    setObjectName(QStringLiteral("notificationList"));
    setModel(m_model);
    setItemDelegate(m_delegate);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setResizeMode(QListView::Adjust);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    // The cards sit on the window's own background; 12 points above the first and below the last.
    setViewportMargins(0, sideMargin - rowGap, 0, sideMargin - rowGap);
    viewport()->setBackgroundRole(QPalette::Window);
    setBackgroundRole(QPalette::Window);
    verticalScrollBar()->setSingleStep(20);

    m_ageTimer.setInterval(ageRefreshMilliseconds);
    connect(&m_ageTimer, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));
}

void NotificationListView::setItems(const QList<NotificationItem>& items)
{
    m_model->setItems(items);
    // A hovered or pressed button whose item went away is no longer there.
    const auto stillThere = [this](const std::optional<std::pair<QString, RowButton>>& target) {
        if (!target) {
            return true;
        }
        for (const NotificationItem& item : m_model->items()) {
            if (item.id == target->first) {
                return hasButton(item, target->second);
            }
        }
        return false;
    };
    if (!stillThere(m_pressed)) {
        m_pressed.reset();
    }
    if (!stillThere(m_hovered)) {
        clearHover();
    }
}

const QList<NotificationItem>& NotificationListView::items() const
{
    return m_model->items();
}

QRect NotificationListView::buttonRect(int row, RowButton button) const
{
    if (row < 0 || row >= m_model->rowCount()) {
        return {};
    }
    const QRect rowRect = visualRect(m_model->index(row));
    return m_delegate->buttonRect(rowRect, m_model->item(row), button, font());
}

std::optional<NotificationListView::Hit> NotificationListView::hitAt(const QPoint& point) const
{
    const QModelIndex index = indexAt(point);
    if (!index.isValid()) {
        return std::nullopt;
    }
    const std::optional<RowButton> button
        = m_delegate->buttonAt(visualRect(index), m_model->item(index.row()), point, font());
    if (!button) {
        return std::nullopt;
    }
    return Hit{index.row(), *button};
}

void NotificationListView::updateHover(const QPoint& point)
{
    const std::optional<Hit> hit = hitAt(point);
    std::optional<std::pair<QString, RowButton>> hovered;
    if (hit) {
        hovered = std::make_pair(m_model->item(hit->row).id, hit->button);
    }
    if (hovered == m_hovered) {
        return;
    }
    m_hovered = hovered;
    m_delegate->setHovered(m_hovered);
    if (m_hovered) {
        viewport()->setCursor(Qt::PointingHandCursor);
    } else {
        viewport()->unsetCursor();
    }
    viewport()->update();
}

void NotificationListView::clearHover()
{
    if (!m_hovered) {
        return;
    }
    m_hovered.reset();
    m_delegate->setHovered(std::nullopt);
    viewport()->unsetCursor();
    viewport()->update();
}

void NotificationListView::mouseMoveEvent(QMouseEvent* event)
{
    updateHover(event->position().toPoint());
    event->accept();
}

void NotificationListView::mousePressEvent(QMouseEvent* event)
{
    m_pressed.reset();
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (const std::optional<Hit> hit = hitAt(event->position().toPoint())) {
        m_pressed = std::make_pair(m_model->item(hit->row).id, hit->button);
    }
    // The rows themselves are not clickable: no selection, no current item, no drag.
    event->accept();
}

void NotificationListView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    const std::optional<std::pair<QString, RowButton>> pressed = std::exchange(m_pressed, std::nullopt);
    if (event->button() != Qt::LeftButton || !pressed) {
        return;
    }
    const std::optional<Hit> hit = hitAt(event->position().toPoint());
    if (!hit || m_model->item(hit->row).id != pressed->first || hit->button != pressed->second) {
        return;
    }
    // A copy: the action may change the list this item lives in.
    const NotificationItem item = m_model->item(hit->row);
    const std::function<void(const NotificationItem&)>* action = nullptr;
    switch (hit->button) {
    case RowButton::open:
        action = &m_actions.open;
        break;
    case RowButton::markRead:
        action = &m_actions.markRead;
        break;
    case RowButton::dismiss:
        action = &m_actions.dismiss;
        break;
    }
    if (action && *action) {
        (*action)(item);
    }
}

void NotificationListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A second click on a button is a second press of it, not an activation of the row.
    mousePressEvent(event);
}

void NotificationListView::leaveEvent(QEvent* event)
{
    clearHover();
    QListView::leaveEvent(event);
}

bool NotificationListView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Leave) {
        clearHover();
    }
    return QListView::viewportEvent(event);
}

void NotificationListView::showEvent(QShowEvent* event)
{
    m_ageTimer.start();
    QListView::showEvent(event);
}

void NotificationListView::hideEvent(QHideEvent* event)
{
    m_ageTimer.stop();
    QListView::hideEvent(event);
}

} // namespace tarnwhistle
