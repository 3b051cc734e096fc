#include "NotificationList.h"

#include "Views/RelativeTime.h"
#include "Views/Symbols.h"
#include "Views/ViewStyle.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHash>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSet>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>
#include <array>
#include <numeric>
#include <vector>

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
// The ring around the card of the current row while the list has the focus.
constexpr qreal focusRingWidth = 2;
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

// `card` is the row's background as it shows on the window.
QColor buttonColor(RowButton button, bool hovered, const QPalette& palette, const QColor& card)
{
    if (button == RowButton::dismiss) {
        // Faded at rest but still a control one can see; full strength, and readable, under the
        // pointer, in a light palette and a dark one.
        return hovered ? ViewStyle::legibleOn(ViewStyle::red(), card, ViewStyle::textContrast)
                       : ViewStyle::legibleOn(ViewStyle::withOpacity(ViewStyle::red(), dismissRestingOpacity),
                           card, ViewStyle::graphicContrast);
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

std::optional<RowButton> rowButtonForKey(int key, Qt::KeyboardModifiers modifiers)
{
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        return std::nullopt;
    }
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return (modifiers & Qt::ShiftModifier) ? std::nullopt : std::optional(RowButton::open);
    case Qt::Key_M:
        return RowButton::markRead;
    case Qt::Key_Delete:
        return (modifiers & Qt::ShiftModifier) ? std::nullopt : std::optional(RowButton::dismiss);
    default:
        return std::nullopt;
    }
}

QString notificationRowKeyHint(const NotificationItem& item)
{
    QStringList keys{QStringLiteral("Enter: Open")};
    if (hasButton(item, RowButton::markRead)) {
        keys.append(QStringLiteral("M: Read"));
    }
    keys.append(QStringLiteral("Delete: Dismiss"));
    return keys.join(QStringLiteral(", "));
}

QString notificationRowAccessibleName(const NotificationItem& item)
{
    return displayName(item.kind) + QStringLiteral(": ") + item.title;
}

QString notificationRowAccessibleDescription(const NotificationItem& item, Timestamp now)
{
    QStringList sentences;
    QStringList where;
    if (!item.contextLabel.isEmpty()) {
        where.append(item.contextLabel);
    }
    const QString age = relativeTimeText(item.updatedAt, now);
    if (!age.isEmpty()) {
        where.append(age);
    }
    if (!where.isEmpty()) {
        sentences.append(where.join(QStringLiteral(", ")));
    }
    if (!item.detail.isEmpty()) {
        sentences.append(item.detail);
    }
    sentences.append(item.isUnread ? QStringLiteral("Unread") : QStringLiteral("Read"));
    sentences.append(notificationRowKeyHint(item));
    return sentences.join(QStringLiteral(". "));
}

// ---- Model ----------------------------------------------------------------------------------

namespace {

// Up to this many kept items that changed places move one by one, each as a row move; more
// (a list sorted anew) move at once as one change of the layout.
constexpr qsizetype maxRowMoves = 32;

} // namespace

// The rows between two signals of one change. A change goes through three stages, each a walk
// from the top: the rows of gone items leave (above the walk stand the kept items, below it the
// rest of the old list), kept items that changed places move (the rows are `order`), and new
// items come in (above the walk stand the new list's rows, below it the kept items still to
// come). Every stage finds a row's item in constant time, so no list is copied for a run of rows.
struct NotificationListModel::Transition {
    enum class Stage { removing, moving, inserting };

    Transition(const QList<NotificationItem>& before, const QList<NotificationItem>& after)
        : before(before)
        , after(after)
    {
    }

    const QList<NotificationItem>& before;
    const QList<NotificationItem>& after;
    Stage stage = Stage::removing;
    // The old rows of the kept items, in the old order.
    std::vector<int> keptBefore;
    // For each new row, the old row of its item; -1 for a new item.
    std::vector<int> beforeOf;
    // The new rows of the kept items, ascending.
    std::vector<int> keptAfter;
    // Moving: the kept items as they stand, each by its place in `keptBefore`.
    std::vector<int> order;
    // Removing: the old rows walked; inserting: the new rows walked.
    int walked = 0;
    // Removing: the kept items walked; inserting: the kept items passed.
    int kept = 0;
    int rows = 0;

    const NotificationItem& at(int row) const
    {
        switch (stage) {
        case Stage::removing:
            return before.at(row < kept ? keptBefore[row] : walked + (row - kept));
        case Stage::moving:
            return before.at(keptBefore[order[row]]);
        case Stage::inserting:
            if (row < walked) {
                return beforeOf[row] >= 0 ? before.at(beforeOf[row]) : after.at(row);
            }
            return before.at(beforeOf[keptAfter[kept + (row - walked)]]);
        }
        return before.at(row);
    }
};

NotificationListModel::NotificationListModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

NotificationListModel::~NotificationListModel() = default;

int NotificationListModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid()) {
        return 0;
    }
    return m_transition ? m_transition->rows : static_cast<int>(m_items.size());
}

const NotificationItem& NotificationListModel::item(int row) const
{
    return m_transition ? m_transition->at(row) : m_items.at(row);
}

QVariant NotificationListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const NotificationItem& shown = item(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return shown.title;
    case Qt::AccessibleTextRole:
        return notificationRowAccessibleName(shown);
    case Qt::AccessibleDescriptionRole:
        return notificationRowAccessibleDescription(shown, m_now.value_or(Timestamp::now()));
    case Qt::ToolTipRole:
        return notificationRowKeyHint(shown);
    default:
        return {};
    }
}

void NotificationListModel::reset(const QList<NotificationItem>& items)
{
    beginResetModel();
    m_items = items;
    endResetModel();
}

void NotificationListModel::setItems(const QList<NotificationItem>& items)
{
    if (items.constData() == m_items.constData() && items.size() == m_items.size()) {
        // The very list shown (a copy shares its items): nothing changed.
        return;
    }
    if (m_items.isEmpty() || items.isEmpty()) {
        // Nothing stays: a reset is the cheapest news for a view.
        reset(items);
        return;
    }
    // The ids are views into `items`, which outlives the table.
    QHash<QStringView, int> newRows;
    newRows.reserve(items.size());
    for (int row = 0; row < items.size(); ++row) {
        newRows.insert(items.at(row).id, row);
    }
    if (newRows.size() != items.size()) {
        // Ids are unique in the store; a list that repeats one has no row identity to keep.
        reset(items);
        return;
    }

    // The old list stays alive, shared, until the change is through.
    const QList<NotificationItem> before = m_items;
    Transition transition(before, items);
    transition.beforeOf.assign(static_cast<size_t>(items.size()), -1);
    for (int row = 0; row < before.size(); ++row) {
        const auto found = newRows.constFind(before.at(row).id);
        if (found != newRows.constEnd()) {
            transition.beforeOf[*found] = row;
            transition.keptBefore.push_back(row);
        }
    }
    if (transition.keptBefore.empty()) {
        reset(items);
        return;
    }
    transition.keptAfter.reserve(transition.keptBefore.size());
    for (int row = 0; row < items.size(); ++row) {
        if (transition.beforeOf[row] >= 0) {
            transition.keptAfter.push_back(row);
        }
    }

    m_transition = &transition;
    const auto done = qScopeGuard([this] { m_transition = nullptr; });
    removeGoneRows(transition);
    moveKeptRows(transition);
    insertNewRows(transition);
    m_items = items;
    m_transition = nullptr;

    // The same items row by row now; repaint the runs whose content changed.
    int changedFrom = -1;
    for (int row = 0; row <= items.size(); ++row) {
        const int old = row < items.size() ? transition.beforeOf[row] : -1;
        if (old >= 0 && !(before.at(old) == items.at(row))) {
            if (changedFrom < 0) {
                changedFrom = row;
            }
        } else if (changedFrom >= 0) {
            emit dataChanged(index(changedFrom), index(row - 1));
            changedFrom = -1;
        }
    }
}

void NotificationListModel::removeGoneRows(Transition& transition)
{
    transition.stage = Transition::Stage::removing;
    transition.walked = 0;
    transition.kept = 0;
    transition.rows = static_cast<int>(transition.before.size());
    const int count = transition.rows;
    const std::vector<int>& kept = transition.keptBefore;
    while (transition.walked < count) {
        if (static_cast<size_t>(transition.kept) < kept.size()
            && kept[transition.kept] == transition.walked) {
            ++transition.walked;
            ++transition.kept;
            continue;
        }
        const int end = static_cast<size_t>(transition.kept) < kept.size() ? kept[transition.kept] : count;
        const int length = end - transition.walked;
        beginRemoveRows(QModelIndex(), transition.kept, transition.kept + length - 1);
        transition.walked = end;
        transition.rows -= length;
        endRemoveRows();
    }
}

void NotificationListModel::moveKeptRows(Transition& transition)
{
    const int count = static_cast<int>(transition.keptBefore.size());
    // Most changes keep the order of the items that stay: nothing to move, nothing to work out.
    if (std::is_sorted(
            transition.keptAfter.begin(), transition.keptAfter.end(), [&transition](int left, int right) {
                return transition.beforeOf[left] < transition.beforeOf[right];
            })) {
        return;
    }
    // Where each kept item (by its place in the old order) stands among the kept items in the
    // new order.
    std::vector<int> target(static_cast<size_t>(count));
    {
        std::vector<int> placeOfBefore(static_cast<size_t>(transition.before.size()), -1);
        for (int place = 0; place < count; ++place) {
            placeOfBefore[transition.beforeOf[transition.keptAfter[place]]] = place;
        }
        for (int place = 0; place < count; ++place) {
            target[place] = placeOfBefore[transition.keptBefore[place]];
        }
    }
    // The longest run of kept items already in the new order stays where it is; only the others
    // move.
    std::vector<int> tails;
    std::vector<int> previous(static_cast<size_t>(count), -1);
    for (int place = 0; place < count; ++place) {
        const auto at = std::lower_bound(tails.begin(), tails.end(), target[place],
            [&target](int other, int value) { return target[other] < value; });
        if (at != tails.begin()) {
            previous[place] = *(at - 1);
        }
        if (at == tails.end()) {
            tails.push_back(place);
        } else {
            *at = place;
        }
    }
    const qsizetype moves = count - static_cast<qsizetype>(tails.size());
    if (moves == 0) {
        return;
    }
    std::vector<char> settled(static_cast<size_t>(count), 0);
    for (int place = tails.back(); place >= 0; place = previous[place]) {
        settled[place] = 1;
    }

    transition.stage = Transition::Stage::moving;
    transition.order.resize(static_cast<size_t>(count));
    std::iota(transition.order.begin(), transition.order.end(), 0);
    std::vector<int>& order = transition.order;

    if (moves > maxRowMoves) {
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        const QModelIndexList from = persistentIndexList();
        QModelIndexList to;
        to.reserve(from.size());
        for (const QModelIndex& moved : from) {
            to.append(index(target[moved.row()]));
        }
        for (int place = 0; place < count; ++place) {
            order[target[place]] = place;
        }
        changePersistentIndexList(from, to);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        return;
    }

    // The items to move, by where they go: each goes just below the last item already in place
    // that comes before it in the new order.
    std::vector<int> byTarget(static_cast<size_t>(count));
    for (int place = 0; place < count; ++place) {
        byTarget[target[place]] = place;
    }
    for (int goal = 0; goal < count; ++goal) {
        const int moving = byTarget[goal];
        if (settled[moving]) {
            continue;
        }
        const int from = static_cast<int>(std::find(order.begin(), order.end(), moving) - order.begin());
        int to = 0;
        for (int row = 0; row < count; ++row) {
            const int other = order[row];
            if (row != from && settled[other] && target[other] < goal) {
                to = (row < from ? row : row - 1) + 1;
            }
        }
        if (to != from) {
            beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
            order.erase(order.begin() + from);
            order.insert(order.begin() + to, moving);
            endMoveRows();
        }
        settled[moving] = 1;
    }
}

void NotificationListModel::insertNewRows(Transition& transition)
{
    transition.stage = Transition::Stage::inserting;
    transition.walked = 0;
    transition.kept = 0;
    transition.rows = static_cast<int>(transition.keptBefore.size());
    const int count = static_cast<int>(transition.after.size());
    while (transition.walked < count) {
        if (transition.beforeOf[transition.walked] >= 0) {
            ++transition.walked;
            ++transition.kept;
            continue;
        }
        int end = transition.walked;
        while (end < count && transition.beforeOf[end] < 0) {
            ++end;
        }
        beginInsertRows(QModelIndex(), transition.walked, end - 1);
        transition.rows += end - transition.walked;
        transition.walked = end;
        endInsertRows();
    }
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
    const QColor cardFill = item.isUnread
        ? ViewStyle::withOpacity(ViewStyle::orange(), ViewStyle::unreadRowOpacity)
        : ViewStyle::withOpacity(ViewStyle::secondary(palette), ViewStyle::readRowOpacity);
    painter->fillPath(background, cardFill);
    const QColor cardColor = ViewStyle::composited(cardFill, palette.color(QPalette::Window));
    // The row the keys act on, in the palette's selection colour so it shows on light and dark.
    if (option.state & QStyle::State_HasFocus) {
        const qreal inset = focusRingWidth / 2;
        painter->setPen(QPen(palette.color(QPalette::Highlight), focusRingWidth));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(card).adjusted(inset, inset, -inset, -inset),
            ViewStyle::cardRadius - inset, ViewStyle::cardRadius - inset);
    }

    // The kind symbol, centred in its frame; orange that shows on the card in either palette.
    const QColor iconColor = item.isUnread
        ? ViewStyle::legibleOn(ViewStyle::orange(), cardColor, ViewStyle::graphicContrast)
        : ViewStyle::secondary(palette);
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
        const QColor color = buttonColor(spec.button, hovered, palette, cardColor);
        const QPixmap picture
            = Symbols::pixmap(QLatin1String(spec.symbol), color, metrics.buttonIconSize, dpr);
        const QRect symbolRect(rect.left() + buttonPadding, rect.top() + buttonPadding,
            metrics.buttonIconSize, metrics.buttonIconSize);
        if (!picture.isNull()) {
            painter->drawPixmap(symbolRect, picture);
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
    // A stop of the Tab chain, and a click on a row makes that row the one the keys act on.
    setFocusPolicy(Qt::StrongFocus);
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

    // Scrolled by the wheel or the bar: the pointer leads, and the list stays where it was put.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] { m_keysLead = false; });

    m_ageTimer.setInterval(ageRefreshMilliseconds);
    connect(&m_ageTimer, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));
}

void NotificationListView::setItems(const QList<NotificationItem>& items)
{
    const QModelIndex current = currentIndex();
    // Only a list with a current row needs the old items to find that row's neighbours.
    const QList<NotificationItem> before = current.isValid() ? m_model->items() : QList<NotificationItem>();
    m_model->setItems(items);
    if (current.isValid()) {
        restoreCurrent(before, current.row());
    }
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

void NotificationListView::setNow(std::optional<Timestamp> now)
{
    m_model->setNow(now);
    m_delegate->setNow(now);
    viewport()->update();
}

std::optional<NotificationItem> NotificationListView::currentItem() const
{
    const QModelIndex current = currentIndex();
    if (!current.isValid() || current.row() >= m_model->rowCount()) {
        return std::nullopt;
    }
    return m_model->item(current.row());
}

int NotificationListView::heightForAllRows() const
{
    // The rows are all equally tall: one row's height tells the list's, however long. The room
    // kept above the first card and below the last counts too: without it the last card lost its
    // foot (its buttons) to scrolling the list cannot show.
    const int rows = m_model->rowCount();
    const int rowHeight = rows > 0 ? sizeHintForRow(0) + 2 * spacing() : 0;
    const QMargins margins = viewportMargins();
    return 2 * frameWidth() + margins.top() + margins.bottom() + rows * rowHeight;
}

void NotificationListView::restoreCurrent(const QList<NotificationItem>& before, int row)
{
    const QList<NotificationItem>& after = m_model->items();
    if (row < 0 || row >= before.size() || after.isEmpty()) {
        return;
    }
    const QString& id = before.at(row).id;
    const QModelIndex current = currentIndex();
    if (current.isValid() && m_model->item(current.row()).id == id) {
        return;
    }
    // The item itself where it went, else the first of those below it that stayed, else the
    // nearest above it, else the row at its place.
    QHash<QString, int> rows;
    rows.reserve(after.size());
    for (int index = 0; index < after.size(); ++index) {
        rows.insert(after.at(index).id, index);
    }
    int target = rows.value(id, -1);
    for (qsizetype below = row + 1; target < 0 && below < before.size(); ++below) {
        target = rows.value(before.at(below).id, -1);
    }
    for (qsizetype above = row - 1; target < 0 && above >= 0; --above) {
        target = rows.value(before.at(above).id, -1);
    }
    if (target < 0) {
        target = std::min(row, static_cast<int>(after.size()) - 1);
    }
    // Scrolled to only when the keys lead: a row dismissed by a click leaves the list where it was.
    const bool scrolls = hasAutoScroll();
    setAutoScroll(scrolls && m_keysLead);
    setCurrentIndex(m_model->index(target));
    setAutoScroll(scrolls);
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
    const QModelIndex pressed = indexAt(event->position().toPoint());
    if (const std::optional<Hit> hit = hitAt(event->position().toPoint())) {
        m_pressed = std::make_pair(m_model->item(hit->row).id, hit->button);
    }
    // The rows themselves do nothing when clicked (no selection, no drag); the row clicked only
    // becomes the one the keys act on. It is not scrolled into full view: the button pressed must
    // stay under the pointer for its release.
    m_keysLead = false;
    if (pressed.isValid()) {
        const bool scrolls = hasAutoScroll();
        setAutoScroll(false);
        setCurrentIndex(pressed);
        setAutoScroll(scrolls);
    }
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
    trigger(NotificationItem(m_model->item(hit->row)), hit->button);
}

void NotificationListView::trigger(const NotificationItem& item, RowButton button)
{
    // What the row does not offer (Read on a read item), its key does not do either.
    if (!hasButton(item, button)) {
        return;
    }
    const std::function<void(const NotificationItem&)>* action = nullptr;
    switch (button) {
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

void NotificationListView::keyPressEvent(QKeyEvent* event)
{
    m_keysLead = true;
    const std::optional<RowButton> button = rowButtonForKey(event->key(), event->modifiers());
    if (!button) {
        // Arrows, Home, End and the page keys move between the rows; Escape and Tab go on to the
        // window.
        QListView::keyPressEvent(event);
        return;
    }
    event->accept();
    if (const std::optional<NotificationItem> item = currentItem()) {
        trigger(*item, *button);
    }
}

void NotificationListView::focusInEvent(QFocusEvent* event)
{
    if (event->reason() != Qt::MouseFocusReason) {
        m_keysLead = true;
    }
    QListView::focusInEvent(event);
    // The focus always shows on a row: the first one when none was current (the list's rows were
    // all replaced meanwhile, or it had none before).
    if (!currentIndex().isValid() && m_model->rowCount() > 0) {
        setCurrentIndex(m_model->index(0));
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
    if (event->type() == QEvent::ToolTip) {
        // The row's tooltip names its keys; its buttons have none of their own.
        const auto* help = static_cast<QHelpEvent*>(event);
        if (hitAt(help->pos())) {
            QToolTip::hideText();
            event->ignore();
            return true;
        }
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
