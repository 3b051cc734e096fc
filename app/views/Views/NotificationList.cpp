/*
 * Lays out and paints a notification as a card of fixed height, and tells which of its buttons a
 * point or a key stands for. RowMetrics turns the view's font into the fonts and heights of a row;
 * the size hint, the painting and the hit test each build it anew from the font they are given.
 * Painting and hit testing both place the buttons through buttonRectIn, so they agree as long as
 * they get the same row rectangle and font. paint draws the card first, because the colour it ends
 * up with decides the icon and button colours on top of it. The free text functions put the same
 * item into words, with the keys that act on it.
 */
#include "NotificationList.h"

#include "Views/RelativeTime.h"
#include "Views/Symbols.h"
#include "Views/ViewStyle.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QSet>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>
#include <array>
#include <vector>

namespace tarnwhistle {

namespace {

constexpr int sideMargin = NotificationRowDelegate::sideMargin;
constexpr int rowGap = NotificationRowDelegate::rowGap;
constexpr int cardPadding = 10;
constexpr int iconFrame = 22;
constexpr int iconPointSize = 15;
constexpr int columnGap = 10;
constexpr int lineGap = 5;
constexpr int headerSpacing = 6;
constexpr int buttonSpacing = 8;
constexpr int buttonPadding = 2;
constexpr int buttonIconGap = 4;
// Applied to the red before its contrast with the card is checked, so the colour drawn may differ
// from a plain 78 percent red.
constexpr qreal dismissRestingOpacity = 0.78;
// The ring around the card of the current row while the list has the focus.
constexpr qreal focusRingWidth = 2;

// Title and symbol are read through QLatin1String, so they must stay Latin-1 literals that live as
// long as the program.
struct ButtonSpec {
    RowButton button;
    const char* title;
    const char* symbol;
};

// The order here is the order on the card from left to right; layout, drawing and hit test all
// walk this table.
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
        // Kind and age stand on one line in two weights, so the taller font sets its height.
        headerHeight = qMax(QFontMetrics(caption2).height(), QFontMetrics(caption2Semibold).height());
        // Measured in semibold for read titles too, so a row keeps its height when its item turns
        // from unread to read.
        titleLineHeight = QFontMetrics(titleSemibold).lineSpacing();
        detailLineHeight = QFontMetrics(caption).lineSpacing();
        // The symbol is a square as high as the caption text, so it grows with the font.
        buttonIconSize = QFontMetrics(caption).height();
        buttonHeight = buttonIconSize + 2 * buttonPadding;
        // Two title and two detail lines are reserved however short the texts are, which makes the
        // height depend on the font alone. With a header of 14, title lines of 18, detail lines of
        // 16 and a button of 19, the content is 14 + 5 + 36 + 5 + 32 + 5 + 19 = 116 and the card
        // 136. The icon frame decides only for very small fonts.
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
    // The text column starts 10 + 22 + 10 = 42 pixels inside the card; header, title, detail and
    // buttons share this edge.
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
    // QTextLayout breaks at a line separator, not at a newline. The swap is one character for one,
    // so positions in the layout still match `laidOut`.
    laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
    const QFontMetrics metrics(font);
    QTextLayout layout(laidOut, font);
    QTextOption option;
    // A word longer than the line, such as a long path, is broken inside instead of running out of
    // the card.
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
        // The width has to be set before the length is read: it decides how much text the line
        // takes.
        line.setLineWidth(width);
        const bool last = lineNumber == maxLines - 1;
        const int end = line.textStart() + line.textLength();
        // The last line gets all the text that is left, joined by spaces, and elidedText cuts it
        // to the width. With two lines and the text "a", "b", "c" on separate lines, the second
        // shows "b c" in full when that fits.
        if (last && end < laidOut.size()) {
            QString rest = laidOut.mid(line.textStart());
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            const QString elided = metrics.elidedText(rest, Qt::ElideRight, width);
            painter->drawText(QPointF(topLeft.x(), topLeft.y() + y + metrics.ascent()), elided);
            break;
        }
        QString piece = laidOut.mid(line.textStart(), line.textLength());
        // The piece still ends in the space or separator the line broke at, which is not to be
        // drawn.
        while (!piece.isEmpty() && (piece.back() == QChar::LineSeparator || piece.back().isSpace())) {
            piece.chop(1);
        }
        // `y` is the top of the line while drawText wants the baseline, hence the ascent.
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

QRect buttonRectIn(
    const QRect& rowRect, const NotificationItem& item, RowButton button, const RowMetrics& metrics)
{
    // The null rectangle stands for "no such button": it contains no point and counts as empty,
    // which the hit test and the drawing rely on.
    if (!rowHasButton(item, button) || !rowRect.isValid()) {
        return {};
    }
    const QRect card = cardRect(rowRect);
    const QFontMetrics captionMetrics(metrics.caption);
    int x = textLeft(card);
    // Counted up from the card's foot. QRect::bottom() is the last row inside, hence the 1: a card
    // 136 high from 0 has its bottom at 135, and a button 19 high starts at 135 + 1 - 10 - 19 =
    // 107.
    const int y = card.bottom() + 1 - cardPadding - metrics.buttonHeight;
    for (const ButtonSpec& spec : buttonSpecs) {
        // A button the item lacks takes no room, so Dismiss moves left on a read item. With Open
        // 50 and Read 48 wide, it starts 50 + 8 + 48 + 8 = 114 pixels into the text column when
        // unread, and 58 when read.
        if (!rowHasButton(item, spec.button)) {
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

bool rowHasButton(const NotificationItem& item, RowButton button)
{
    return button != RowButton::markRead || item.isUnread;
}

// Knows nothing of the item: M gives markRead for a read one too, so whether the row has that
// button must be checked apart, with rowHasButton.
std::optional<RowButton> rowButtonForKey(int key, Qt::KeyboardModifiers modifiers)
{
    // Combinations with Ctrl, Alt or Meta are not row keys. The keypad modifier is not in this
    // set, so the keypad's Enter still opens.
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        return std::nullopt;
    }
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Shift rules out Open and, below, Dismiss, but not M, so a capital M works as well.
        return (modifiers & Qt::ShiftModifier) ? std::nullopt : std::optional(RowButton::open);
    case Qt::Key_M:
        return RowButton::markRead;
    case Qt::Key_Delete:
        return (modifiers & Qt::ShiftModifier) ? std::nullopt : std::optional(RowButton::dismiss);
    default:
        return std::nullopt;
    }
}

// Spells out the keys of rowButtonForKey by hand; a key changed there must be changed here too. A
// read item gives "Enter: Open, Delete: Dismiss".
QString notificationRowKeyHint(const NotificationItem& item)
{
    QStringList keys{QStringLiteral("Enter: Open")};
    if (rowHasButton(item, RowButton::markRead)) {
        keys.append(QStringLiteral("M: Read"));
    }
    keys.append(QStringLiteral("Delete: Dismiss"));
    return keys.join(QStringLiteral(", "));
}

QString notificationRowAccessibleName(const NotificationItem& item)
{
    return displayName(item.kind) + QStringLiteral(": ") + item.title;
}

// Empty parts are left out together with their punctuation. A read item with the context "ops", no
// age text and no detail becomes "ops. Read. Enter: Open, Delete: Dismiss".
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

NotificationRowDelegate::NotificationRowDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

// Looks only at the font and never at the index, so all rows of one font are equally high.
QSize NotificationRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // The width follows the viewport; only the height is the row's own.
    return QSize(
        2 * sideMargin + 2 * cardPadding + iconFrame, RowMetrics(option.font).cardHeight + 2 * rowGap);
}

// `font` must be the one the row is painted with, or the rectangles drift away from the buttons on
// screen.
QRect NotificationRowDelegate::buttonRect(
    const QRect& rowRect, const NotificationItem& item, RowButton button, const QFont& font) const
{
    return buttonRectIn(rowRect, item, button, RowMetrics(font));
}

// A point in the 8 pixel gap between two buttons, or elsewhere on the card, gives no button.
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

namespace {

// The card's rounded background, and the focus ring on the row the keys act on; returns the card's
// colour as it shows on the window.
QColor drawCard(QPainter* painter, const QRect& card, const NotificationItem& item, const QPalette& palette,
    bool hasFocus)
{
    QPainterPath background;
    background.addRoundedRect(QRectF(card), ViewStyle::cardRadius, ViewStyle::cardRadius);
    const QColor cardFill = item.isUnread
        ? ViewStyle::withOpacity(ViewStyle::orange(), ViewStyle::unreadRowOpacity)
        : ViewStyle::withOpacity(ViewStyle::secondary(palette), ViewStyle::readRowOpacity);
    painter->fillPath(background, cardFill);
    // The row the keys act on, in the palette's selection colour so it shows on light and dark.
    if (hasFocus) {
        // A stroke lies half on each side of its path. Moving the path in by half the ring's
        // width, 1 pixel, keeps the whole ring inside the card, and the radius shrinks by the same
        // amount so the corners stay parallel.
        const qreal inset = focusRingWidth / 2;
        painter->setPen(QPen(palette.color(QPalette::Highlight), focusRingWidth));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(card).adjusted(inset, inset, -inset, -inset),
            ViewStyle::cardRadius - inset, ViewStyle::cardRadius - inset);
    }
    // The fill is translucent, so it is blended with the window colour to give the contrast checks
    // the colour the eye sees.
    return ViewStyle::composited(cardFill, palette.color(QPalette::Window));
}

// The kind symbol, centred in its frame; orange that shows on the card in either palette.
void drawKindSymbol(QPainter* painter, const QRect& card, const NotificationItem& item,
    const QPalette& palette, const QColor& cardColor, qreal dpr)
{
    const QColor iconColor = item.isUnread
        ? ViewStyle::legibleOn(ViewStyle::orange(), cardColor, ViewStyle::graphicContrast)
        : ViewStyle::secondary(palette);
    const QPixmap icon = Symbols::pixmap(symbolName(item.kind), iconColor, iconPointSize, dpr);
    const QRect iconRect(card.left() + cardPadding, card.top() + cardPadding, iconFrame, iconFrame);
    if (!icon.isNull()) {
        // Centring needs the size in layout units: a pixmap 30 pixels wide with a device pixel
        // ratio of 2 counts as 15.
        const QSize iconSize = icon.deviceIndependentSize().toSize();
        painter->drawPixmap(
            QRect(QPoint(0, 0), iconSize)
                .translated(iconRect.center() - QPoint(iconSize.width() / 2, iconSize.height() / 2)),
            icon);
    }
}

// Kind, context and age along the top of `line`; the context gives way first.
void drawHeaderLine(QPainter* painter, const NotificationItem& item, const RowMetrics& metrics,
    const QPalette& palette, const QRect& line, Timestamp now)
{
    const int left = line.left();
    const int width = line.width();
    const QFontMetrics kindMetrics(metrics.caption2Semibold);
    const QFontMetrics smallMetrics(metrics.caption2);
    const QString kind = displayName(item.kind);
    const QString age = relativeTimeText(item.updatedAt, now);
    const int ageWidth = smallMetrics.horizontalAdvance(age);
    const int kindWidth = qMin(kindMetrics.horizontalAdvance(kind), width);
    // The two fonts share one baseline, set by the larger ascent, so kind, context and age line
    // up.
    const int baseline = line.top() + qMax(kindMetrics.ascent(), smallMetrics.ascent());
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
    // The age is dropped whole, not cut, when it does not fit beside the kind: 40 + 80 + 6 = 126
    // shows in a line of 130 but not in one of 120.
    if (ageWidth + kindWidth + headerSpacing <= width) {
        painter->drawText(QPoint(left + width - ageWidth, baseline), age);
    }
}

// The buttons along the card's foot; `hovered` is drawn in its hover colour.
void drawButtons(QPainter* painter, const QRect& rowRect, const NotificationItem& item,
    const RowMetrics& metrics, const QPalette& palette, const QColor& cardColor,
    std::optional<RowButton> hovered, qreal dpr)
{
    const QFontMetrics captionMetrics(metrics.caption);
    painter->setFont(metrics.caption);
    for (const ButtonSpec& spec : buttonSpecs) {
        const QRect rect = buttonRectIn(rowRect, item, spec.button, metrics);
        if (rect.isEmpty()) {
            continue;
        }
        // An empty `hovered` equals no button, so all are then drawn in their resting colours.
        const QColor color = buttonColor(spec.button, hovered == spec.button, palette, cardColor);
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
}

} // namespace

void NotificationRowDelegate::paint(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The item is read from the model itself, not through data roles. An index from another model,
    // such as a proxy put in between, leaves the row unpainted.
    const auto* model = qobject_cast<const NotificationListModel*>(index.model());
    if (!model || index.row() >= model->rowCount()) {
        return;
    }
    const NotificationItem& item = model->item(index.row());
    const RowMetrics metrics(option.font);
    const QPalette& palette = option.palette;
    const QRect card = cardRect(option.rect);
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;

    // The helpers change pen, brush and font without putting them back; this save and the restore
    // at the end keep that from the next row the view paints.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QColor cardColor
        = drawCard(painter, card, item, palette, (option.state & QStyle::State_HasFocus) != 0);
    drawKindSymbol(painter, card, item, palette, cardColor, dpr);

    const int left = textLeft(card);
    // From the text edge to the right padding: a card from 0 to 299 has its text at 42 and a width
    // of 299 + 1 - 10 - 42 = 248.
    const int width = card.right() + 1 - cardPadding - left;
    int y = card.top() + cardPadding;
    // Without a time in `m_now` the clock is read at each paint, so an age on screen is as old as
    // the row's last repaint.
    drawHeaderLine(painter, item, metrics, palette, QRect(left, y, width, metrics.headerHeight),
        m_now.value_or(Timestamp::now()));
    y += metrics.headerHeight + lineGap;

    drawLines(painter, QPoint(left, y), width, item.isUnread ? metrics.titleSemibold : metrics.titleRegular,
        item.title, 2, ViewStyle::primary(palette));
    // Moves on by two lines even after a one-line title, so the detail starts at the same height
    // on every card, as cardHeight assumes.
    y += 2 * metrics.titleLineHeight + lineGap;
    drawLines(
        painter, QPoint(left, y), width, metrics.caption, item.detail, 2, ViewStyle::secondary(palette));

    std::optional<RowButton> hovered;
    // The hover is matched by the item's id, not its row, so it stays with the item when rows
    // move.
    if (m_hovered && m_hovered->first == item.id) {
        hovered = m_hovered->second;
    }
    // Takes the row's rectangle, not the card's: buttonRectIn applies the margins itself, and
    // passing `card` would apply them twice.
    drawButtons(painter, option.rect, item, metrics, palette, cardColor, hovered, dpr);
    painter->restore();
}

} // namespace tarnwhistle
