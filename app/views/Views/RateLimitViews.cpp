/*
 * Turns rate-limit buckets into a column of painted cards under a title. Free functions derive
 * each card's texts and gauge fraction, `RateLimitListModel` hands them out by role, and
 * `RateLimitRowDelegate` paints them. Painting and measuring both go through
 * `RateLimitCardLayout`, so a card is measured by the same rectangles it is drawn in.
 * `RateLimitGroup` swaps between the list and an empty text, and `fitCards` sizes the list to its
 * cards after model and font changes, since the list itself does not scroll.
 */
#include "Views/RateLimitViews.h"

#include "Views/ViewStyle.h"
#include "Views/ViewWidgets.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QStyleOption>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarnwhistle {

using ViewStyle::TextStyle;

namespace {

// The gauge counts in steps this fine, so any quota fits the bar's integer range.
constexpr int gaugeSteps = 10000;

QDateTime localDateTime(Timestamp time)
{
    return time.toDateTime().toLocalTime();
}

// A whole number of seconds for a wait, when one can be written.
std::optional<qint64> wholeSeconds(double seconds)
{
    // Infinity and NaN have no whole number to stand for them.
    if (!std::isfinite(seconds)) {
        return std::nullopt;
    }
    // Rounds towards zero: 59.9 becomes 59, and -0.5 becomes 0.
    const double truncated = std::trunc(seconds);
    // 2^63 itself is out of range; every double below it converts exactly.
    constexpr double limit = 9223372036854775808.0;
    // Converting a double outside the integer's range is undefined, so it is ruled out first. The
    // two tests differ because -2^63 is itself a valid `qint64`, while 2^63 is one too many.
    if (truncated >= limit || truncated < -limit) {
        return std::nullopt;
    }
    return static_cast<qint64>(truncated);
}

} // namespace

QString rateLimitRemainingText(const RateLimitBucket& bucket)
{
    // Both numbers are needed: a bucket with 4200 remaining and a limit of 5000 reads "4200/5000",
    // and one that lacks either reads "unknown".
    if (!bucket.remaining || !bucket.limit) {
        return QStringLiteral("unknown");
    }
    return QString::number(*bucket.remaining) + QLatin1Char('/') + QString::number(*bucket.limit);
}

std::optional<double> rateLimitGaugeFraction(const RateLimitBucket& bucket)
{
    // A limit below 1 gives no fraction, which also keeps the division away from zero. The card
    // then has no gauge, though its text still shows both numbers.
    if (!bucket.remaining || !bucket.limit || *bucket.limit < 1) {
        return std::nullopt;
    }
    const double fraction = static_cast<double>(*bucket.remaining) / static_cast<double>(*bucket.limit);
    // Remaining 1250 of 5000 gives 0.25. A count above the limit fills the gauge, and a negative
    // one empties it.
    return std::clamp(fraction, 0.0, 1.0);
}

QString abbreviatedDateText(const QDateTime& dateTime, const QLocale& locale)
{
    // The locale's long date without the weekday and with the month shortened keeps the
    // locale's order of day, month and year ("Jan 5, 2024", "5. Jan. 2024").
    QString format = locale.dateFormat(QLocale::LongFormat);
    // Four d's are the full weekday name; the pattern also takes one comma or full stop after it
    // and the spaces that follow. "dddd, MMMM d, yyyy" becomes "MMMM d, yyyy", and the next
    // replacement makes it "MMM d, yyyy". The day of the month, one or two d's, does not match.
    static const QRegularExpression weekday(QStringLiteral("d{4}[,.]?\\s*"));
    format.remove(weekday);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    // Trimmed because a weekday at the end of a format leaves the space before it behind.
    return locale.toString(dateTime.date(), format.trimmed());
}

QString shortTimeText(Timestamp time, const QLocale& locale)
{
    return locale.toString(localDateTime(time).time(), QLocale::ShortFormat);
}

// The first of three facts that can be told wins: the wait, then the reset time, then the time of
// the last update. A wait that `wholeSeconds` cannot express is passed over, so the reset time
// gets its turn.
QString rateLimitDetailText(const RateLimitBucket& bucket, const QLocale& locale)
{
    if (bucket.retryAfter) {
        if (const std::optional<qint64> seconds = wholeSeconds(*bucket.retryAfter)) {
            return QStringLiteral("Retry after ") + QString::number(*seconds) + QStringLiteral(" seconds");
        }
    }
    if (bucket.resetAt) {
        const QDateTime reset = localDateTime(*bucket.resetAt);
        return QStringLiteral("Resets ") + abbreviatedDateText(reset, locale) + QLatin1Char(' ')
            + locale.toString(reset.time(), QLocale::ShortFormat);
    }
    return QStringLiteral("Updated ") + shortTimeText(bucket.updatedAt, locale);
}

// ---- RateLimitListModel ------------------------------------------------------------------------

RateLimitListModel::RateLimitListModel(QObject* parent)
    // A resource names one quota; a second bucket of it would be a second card of the same.
    : KeyedTableModel([](const RateLimitBucket& bucket) { return bucket.resource; }, parent)
{
}

QVariant RateLimitListModel::data(const QModelIndex& index, int role) const
{
    // Also turns away an index with a valid parent, as the rows have no children.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const RateLimitBucket& bucket = itemAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return bucket.apiDisplayName();
    case remainingTextRole:
        return rateLimitRemainingText(bucket);
    case gaugeFractionRole:
        if (const std::optional<double> fraction = rateLimitGaugeFraction(bucket)) {
            return *fraction;
        }
        // An invalid value, not zero, means there is no gauge. The delegate tests for it with
        // `isValid()` and leaves the gauge's room out of the card, whereas a fraction of 0 draws
        // an empty bar.
        return {};
    case detailRole:
        return rateLimitDetailText(bucket);
    case Qt::ForegroundRole:
        // Judged against the present whenever the card is drawn; an ended block turns grey when
        // the card is drawn again, not on its own.
        return bucket.isBlocked() ? m_colors.warning : m_colors.secondary;
    default:
        return {};
    }
}

bool QuietAndWarningColors::update(const QPalette& palette)
{
    const QColor newSecondary = ViewStyle::secondary(palette);
    const QColor newWarning = ViewStyle::foreground(ViewStyle::orange(), palette);
    // Compared before the members are overwritten; afterwards there would be nothing left to
    // compare with.
    const bool changed = newSecondary != secondary || newWarning != warning;
    secondary = newSecondary;
    warning = newWarning;
    return changed;
}

void RateLimitListModel::setColors(const QPalette& palette)
{
    // The update stands first so that the new colors are stored even when there are no rows. With
    // the tests swapped, an empty model would keep the old colors for the buckets it gets later.
    if (!m_colors.update(palette) || rowCount() == 0) {
        return;
    }
    emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::ForegroundRole});
}

// ---- RateLimitCardLayout -----------------------------------------------------------------------

namespace {

constexpr int cardPadding = 10;
constexpr int cardLineSpacing = 6;
constexpr int gaugeHeight = 6;

// The height of one line of plain text, as a label of that font is tall.
int lineHeight(const QFont& font)
{
    // The rectangle is only room to measure in. The height is that of the font's line, whatever
    // the letter.
    return QFontMetrics(font).boundingRect(0, 0, 2000, 2000, Qt::AlignLeft, QStringLiteral("X")).height();
}

int textWidth(const QFont& font, const QString& text)
{
    return QFontMetrics(font).boundingRect(0, 0, 20000, 2000, Qt::AlignLeft, text).width();
}

} // namespace

RateLimitCardLayout::RateLimitCardLayout(const QFont& base, const QRect& room, bool hasGauge)
    : nameFont(ViewStyle::font(base, TextStyle::subheadline, QFont::DemiBold))
    , captionFont(ViewStyle::font(base, TextStyle::caption))
{
    const int left = room.left() + cardPadding;
    // A room narrower than its two paddings would otherwise give a negative width.
    const int width = std::max(0, room.width() - 2 * cardPadding);
    int top = room.top() + cardPadding;
    header = QRect(left, top, width, std::max(lineHeight(nameFont), lineHeight(captionFont)));
    top += header.height() + cardLineSpacing;
    if (hasGauge) {
        gauge = QRect(left, top, width, gaugeHeight);
        top += gaugeHeight + cardLineSpacing;
    }
    detail = QRect(left, top, width, lineHeight(captionFont));
    // `QRect::bottom()` is the last row of pixels inside the rectangle, one less than top plus
    // height, hence the 1 added.
    card = QRect(room.left(), room.top(), room.width(), detail.bottom() + 1 + cardPadding - room.top());
}

int RateLimitCardLayout::minimumWidth(
    const QString& name, const QString& remaining, const QString& detail) const
{
    // The name and the remaining count share a line and need a gap between them. With a name 120
    // wide, a count of 60 and a detail of 150, the header needs 186 and the card 206.
    const int headerWidth = textWidth(nameFont, name) + cardLineSpacing + textWidth(captionFont, remaining);
    return 2 * cardPadding + std::max(headerWidth, textWidth(captionFont, detail));
}

// ---- RateLimitRowDelegate ----------------------------------------------------------------------

void RateLimitRowDelegate::paint(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QVariant fraction = index.data(RateLimitListModel::gaugeFractionRole);
    const RateLimitCardLayout layout(option.font, option.rect, fraction.isValid());
    const QColor secondary = ViewStyle::secondary(option.palette);
    // The view paints its other rows with the same painter, so the clip, font and pen set here are
    // undone at the end.
    painter->save();
    // Keeps long text from running out of the card into the gap below or beside it.
    painter->setClipRect(layout.card);
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(layout.card), ViewStyle::cardRadius, ViewStyle::cardRadius);
    painter->fillPath(path, ViewStyle::withOpacity(secondary, ViewStyle::readRowOpacity));
    painter->setRenderHint(QPainter::Antialiasing, false);

    painter->setFont(layout.nameFont);
    painter->setPen(option.palette.color(QPalette::WindowText));
    painter->drawText(layout.header, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        index.data(Qt::DisplayRole).toString());
    // Set against the right edge at a whole pixel, as a label there would stand.
    const QString remaining = index.data(RateLimitListModel::remainingTextRole).toString();
    const int remainingWidth = textWidth(layout.captionFont, remaining);
    painter->setFont(layout.captionFont);
    const QColor remainingColor = index.data(Qt::ForegroundRole).value<QColor>();
    painter->setPen(remainingColor.isValid() ? remainingColor : secondary);
    // `right()` is the last pixel inside the header, so the edge lies one further. A header from
    // 10 to 189 and a text 60 wide give a start at 130 and an end at 189.
    painter->drawText(QRect(layout.header.right() + 1 - remainingWidth, layout.header.top(), remainingWidth,
                          layout.header.height()),
        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, remaining);

    if (layout.gauge) {
        // Drawn in its own coordinates and bounds, as the style draws a progress bar widget, and
        // with no style object: the style has no widget of its own to animate.
        QStyleOptionProgressBar gauge;
        gauge.rect = QRect(QPoint(), layout.gauge->size());
        gauge.palette = option.palette;
        gauge.state
            = (option.state & (QStyle::State_Enabled | QStyle::State_Active)) | QStyle::State_Horizontal;
        gauge.direction = option.direction;
        gauge.fontMetrics = option.fontMetrics;
        gauge.minimum = 0;
        gauge.maximum = gaugeSteps;
        // The fraction is within 0 and 1 already, so the result stays within the bar's range: 0.25
        // becomes 2500.
        gauge.progress = static_cast<int>(std::lround(fraction.toDouble() * gaugeSteps));
        gauge.textVisible = false;
        QStyle* style = option.widget ? option.widget->style() : QApplication::style();
        // A second save inside the first: the shifted origin and narrower clip must be gone before
        // the detail line is drawn in the row's coordinates.
        painter->save();
        painter->translate(layout.gauge->topLeft());
        // Intersected, not replaced, so that the card's own clip still holds for the bar.
        painter->setClipRect(gauge.rect, Qt::IntersectClip);
        style->drawControl(QStyle::CE_ProgressBar, &gauge, painter, option.widget);
        painter->restore();
    }

    painter->setPen(secondary);
    painter->drawText(layout.detail, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        index.data(RateLimitListModel::detailRole).toString());
    painter->restore();
}

QSize RateLimitRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Only the height is taken from this layout, and it does not depend on the width. An option
    // with an empty rectangle, as `fitCards` passes, therefore gives the right height too.
    const RateLimitCardLayout layout(option.font, QRect(QPoint(), option.rect.size()),
        index.data(RateLimitListModel::gaugeFractionRole).isValid());
    const int width = layout.minimumWidth(index.data(Qt::DisplayRole).toString(),
        index.data(RateLimitListModel::remainingTextRole).toString(),
        index.data(RateLimitListModel::detailRole).toString());
    return {width, layout.card.height()};
}

// ---- RateLimitGroup ----------------------------------------------------------------------------

namespace {

// A list exactly as large as its cards, which the page around it scrolls: it asks for the width
// of its widest card and for no more height than it has.
class CardList : public QTableView {
public:
    using QTableView::QTableView;

    // Gives back what `fitCards` set as minimum width and fixed height, in place of the table's
    // own hint, which knows nothing of the cards.
    QSize sizeHint() const override { return {minimumWidth(), height()}; }
    QSize minimumSizeHint() const override { return sizeHint(); }
};

} // namespace

RateLimitGroup::RateLimitGroup(const QString& title, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("rateLimitGroup"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(makeLabel(title, QStringLiteral("rateLimitGroupTitle"), TextStyle::headline, this));
    m_empty = makeLabel(emptyText(), QStringLiteral("rateLimitEmptyText"), TextStyle::caption, this);
    setSecondaryTextColor(m_empty);
    layout->addWidget(m_empty);

    m_model = new RateLimitListModel(this);
    // The model is still empty, so this only stores the colors for the cards to come.
    m_model->setColors(palette());
    m_list = new CardList(this);
    m_list->setObjectName(QStringLiteral("rateLimitList"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new RateLimitRowDelegate(m_list));
    // Cards on the page, not a box of cells: no frame, grid, headers, selection or bars.
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setShowGrid(false);
    m_list->horizontalHeader()->hide();
    m_list->verticalHeader()->hide();
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->viewport()->setAutoFillBackground(false);
    // The cards take the full width of the list, however much wider than their minimum that is.
    m_list->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // A style's smallest row height could be more than a card needs. With none, and with fixed
    // sections, the rows keep exactly the heights `fitCards` gives them.
    m_list->verticalHeader()->setMinimumSectionSize(0);
    m_list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    layout->addWidget(m_list);
    // A card's height follows its gauge, and its room below whether another card follows.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &RateLimitGroup::fitCards);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &RateLimitGroup::fitCards);
    connect(m_model, &QAbstractItemModel::rowsMoved, this, &RateLimitGroup::fitCards);
    connect(m_model, &QAbstractItemModel::dataChanged, this, &RateLimitGroup::fitCards);
    connect(m_model, &QAbstractItemModel::modelReset, this, &RateLimitGroup::fitCards);
    // Until `setBuckets` brings a card, the empty text stands alone.
    m_list->hide();
    fitCards();
}

QString RateLimitGroup::emptyText()
{
    return QStringLiteral("No rate-limit data yet.");
}

void RateLimitGroup::setBuckets(const QList<RateLimitBucket>& buckets)
{
    m_model->setItems(buckets);
    // Counted in the model after the change, not in `buckets`, since the model's rows are what the
    // list shows. Row changes signalled by `setItems` have already run `fitCards` by now.
    const bool empty = m_model->rowCount() == 0;
    m_empty->setVisible(empty);
    m_list->setVisible(!empty);
}

void RateLimitGroup::fitCards()
{
    // Built by hand with the font alone, the one field that the delegate's size hint needs from it
    // here.
    QStyleOptionViewItem option;
    option.font = m_list->font();
    const int rows = m_model->rowCount();
    int height = 0;
    int width = 0;
    for (int row = 0; row < rows; ++row) {
        const QSize card = m_list->itemDelegate()->sizeHint(option, m_model->index(row, 0));
        // The gap belongs to the row above it, and the last row has none. Two cards of 68 give one
        // row of 68 plus `cardSpacing` and one of 68; the delegate leaves the extra part
        // unpainted.
        const int rowHeight = card.height() + (row + 1 < rows ? RateLimitRowDelegate::cardSpacing : 0);
        // Rows that already fit are left alone, which spares the table a new layout for each.
        if (m_list->rowHeight(row) != rowHeight) {
            m_list->setRowHeight(row, rowHeight);
        }
        height += rowHeight;
        width = std::max(width, card.width());
    }
    m_list->setMinimumWidth(width);
    // The sum of the rows is the whole height, because frame, headers and scroll bars are all off.
    // With no rows it is 0.
    m_list->setFixedHeight(height);
    // The size hint is computed from the values just set, so the layout around the list is told to
    // ask for it again.
    m_list->updateGeometry();
}

void RateLimitGroup::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Change events can arrive while the constructor is still running, before the model or the
    // list exists; hence both checks.
    if (event->type() == QEvent::PaletteChange && m_model) {
        m_model->setColors(palette());
    }
    if (event->type() == QEvent::FontChange && m_list) {
        // Line heights and text widths come from the font, so the old row sizes no longer fit.
        fitCards();
    }
}

} // namespace tarnwhistle
