/*
 * Shows API quotas, call counts, recent calls and processing failures. Small functions first
 * settle each text and gauge fraction, and two keyed table models hand quota and call values to
 * their views by role. New values come in through the setters, which pass them to a model or write
 * them straight into labels; row signals then make the quota list and the call table refit their
 * heights, as neither has scroll bars of its own. Colours are copied from the palette into the
 * models, so a palette change has to be pushed to them again. Measuring and painting a quota card
 * both go through one layout type, which keeps row heights and drawn cards in step.
 */
#include "RateLimitViews.h"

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

// The reset, update and call times are all converted here, so they agree on the user's time zone.
QDateTime localDateTime(Timestamp time)
{
    return time.toDateTime().toLocalTime();
}

// A whole number of seconds for a wait, when one can be written.
std::optional<qint64> wholeSeconds(double seconds)
{
    // Infinity and NaN have to go before the range test: NaN compares false on both sides of it
    // and would reach the cast, whose result would be undefined.
    if (!std::isfinite(seconds)) {
        return std::nullopt;
    }
    // Truncation drops the fraction toward zero, so a wait of 12.9 seconds becomes 12.
    const double truncated = std::trunc(seconds);
    // 2^63 itself is out of range; every double below it converts exactly.
    constexpr double limit = 9223372036854775808.0;
    // The two tests differ because the signed 64-bit range is lopsided: -2^63 is a valid value and
    // passes, while 2^63 is one too many.
    if (truncated >= limit || truncated < -limit) {
        return std::nullopt;
    }
    return static_cast<qint64>(truncated);
}

// Uses the same radius and opacity as the quota cards that RateLimitRowDelegate paints, so a
// change of the look belongs in both places.
void paintCard(QWidget* widget)
{
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(widget->rect()), ViewStyle::cardRadius, ViewStyle::cardRadius);
    painter.fillPath(
        path, ViewStyle::withOpacity(ViewStyle::secondary(widget->palette()), ViewStyle::readRowOpacity));
}

} // namespace

QString rateLimitRemainingText(const RateLimitBucket& bucket)
{
    // Unlike the gauge, the text accepts a limit of 0: such a card reads "0/0" and simply has no
    // gauge.
    if (!bucket.remaining || !bucket.limit) {
        return QStringLiteral("unknown");
    }
    return QString::number(*bucket.remaining) + QLatin1Char('/') + QString::number(*bucket.limit);
}

std::optional<double> rateLimitGaugeFraction(const RateLimitBucket& bucket)
{
    // The test for a limit below 1 also keeps the division below from dividing by zero.
    if (!bucket.remaining || !bucket.limit || *bucket.limit < 1) {
        return std::nullopt;
    }
    // Both numbers become doubles before dividing. 4987 of 5000 gives 0.9974, where whole-number
    // division would give 0.
    const double fraction = static_cast<double>(*bucket.remaining) / static_cast<double>(*bucket.limit);
    // A remaining count above the limit, such as 5200 of 5000, would give 1.04 and is held at 1; a
    // negative one is held at 0. The delegate relies on this to keep its progress within the
    // gauge's steps.
    return std::clamp(fraction, 0.0, 1.0);
}

QString abbreviatedDateText(const QDateTime& dateTime, const QLocale& locale)
{
    // The locale's long date without the weekday and with the month shortened keeps the
    // locale's order of day, month and year ("Jan 5, 2024", "5. Jan. 2024").
    QString format = locale.dateFormat(QLocale::LongFormat);
    // Four d's are the weekday's name; the shorter d or dd of the day number does not match. With
    // "dddd, MMMM d, yyyy" the name, its comma and the space go, leaving "MMMM d, yyyy", and the
    // next replacement makes that "MMM d, yyyy". Being static, the pattern is compiled once.
    static const QRegularExpression weekday(QStringLiteral("d{4}[,.]?\\s*"));
    format.remove(weekday);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    // Where a locale puts the weekday last, removing it leaves a space at the end, which the trim
    // takes off.
    return locale.toString(dateTime.date(), format.trimmed());
}

QString shortTimeText(Timestamp time, const QLocale& locale)
{
    return locale.toString(localDateTime(time).time(), QLocale::ShortFormat);
}

QString rateLimitDetailText(const RateLimitBucket& bucket, const QLocale& locale)
{
    // The order of the tests is the order of precedence. A wait that wholeSeconds cannot express
    // does not end the search: control falls through to the reset time and then to the update
    // time.
    if (bucket.retryAfter) {
        if (const std::optional<qint64> seconds = wholeSeconds(*bucket.retryAfter)) {
            return QStringLiteral("Retry after ") + QString::number(*seconds) + QStringLiteral(" seconds");
        }
    }
    if (bucket.resetAt) {
        // Date and time are taken from one local value. Mixing a UTC date with a local time would
        // name the wrong day around midnight.
        const QDateTime reset = localDateTime(*bucket.resetAt);
        return QStringLiteral("Resets ") + abbreviatedDateText(reset, locale) + QLatin1Char(' ')
            + locale.toString(reset.time(), QLocale::ShortFormat);
    }
    return QStringLiteral("Updated ") + shortTimeText(bucket.updatedAt, locale);
}

QList<APICallCounter> displayCounters(const QList<APICallCounter>& counters)
{
    if (!counters.isEmpty()) {
        return counters;
    }
    // The first counter keeps its source unset, which apiCallCounterSourceName writes as "All";
    // the loop adds one counter per named source after it.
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

// ---- RateLimitListModel ------------------------------------------------------------------------

RateLimitListModel::RateLimitListModel(QObject* parent)
    // A resource names one quota; a second bucket of it would be a second card of the same.
    : KeyedTableModel([](const RateLimitBucket& bucket) { return bucket.resource; }, parent)
{
}

QVariant RateLimitListModel::data(const QModelIndex& index, int role) const
{
    // An index that is invalid, out of range or of another model gets an empty value here, before
    // its row is used to look up a bucket.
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
        // An empty value, not 0, means that there is no gauge. The delegate tests isValid() to
        // choose the card's layout, and a 0 would draw an empty gauge and make the card taller.
        return {};
    case detailRole:
        return rateLimitDetailText(bucket);
    case Qt::ForegroundRole:
        // Judged against the present whenever the card is drawn; an ended block turns grey when
        // the card is drawn again, not on its own.
        return bucket.isBlocked() ? m_warning : m_secondary;
    default:
        return {};
    }
}

void RateLimitListModel::setColors(const QPalette& palette)
{
    const QColor secondary = ViewStyle::secondary(palette);
    const QColor warning = ViewStyle::foreground(ViewStyle::orange(), palette);
    // New colours are stored without a signal when nothing changed or there are no rows. With a
    // row count of 0 the last row below would be -1, and dataChanged would carry invalid indexes.
    if ((secondary == m_secondary && warning == m_warning) || rowCount() == 0) {
        m_secondary = secondary;
        m_warning = warning;
        return;
    }
    m_secondary = secondary;
    m_warning = warning;
    // The colours are shared by all cards, so the signal spans the first row to the last, but
    // names just the role that changed.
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
    // The rectangle is merely generous room for the measurement; the result is the height that one
    // line takes up in it.
    return QFontMetrics(font).boundingRect(0, 0, 2000, 2000, Qt::AlignLeft, QStringLiteral("X")).height();
}

// Used both to place the remaining count and to work out the minimum width, so a card of that
// width has room for what is painted.
int textWidth(const QFont& font, const QString& text)
{
    return QFontMetrics(font).boundingRect(0, 0, 20000, 2000, Qt::AlignLeft, text).width();
}

} // namespace

// Stacks the parts from the top of the room down. If the name needs 16 pixels and the caption 14,
// a room at 0 puts the header at 10, the gauge at 32 and the detail line at 44, and the card is 68
// high. Without a gauge the detail line moves up to 32 and the card is 56 high. The room's height
// plays no part, so callers can measure with an empty rectangle.
RateLimitCardLayout::RateLimitCardLayout(const QFont& base, const QRect& room, bool hasGauge)
    : nameFont(ViewStyle::font(base, TextStyle::subheadline, QFont::DemiBold))
    , captionFont(ViewStyle::font(base, TextStyle::caption))
{
    const int left = room.left() + cardPadding;
    // A room narrower than both paddings, such as the empty one used for measuring, would
    // otherwise give a negative width.
    const int width = std::max(0, room.width() - 2 * cardPadding);
    int top = room.top() + cardPadding;
    // Name and count share this line and are both centred in it, so it takes the height of the
    // taller font.
    header = QRect(left, top, width, std::max(lineHeight(nameFont), lineHeight(captionFont)));
    top += header.height() + cardLineSpacing;
    if (hasGauge) {
        gauge = QRect(left, top, width, gaugeHeight);
        top += gaugeHeight + cardLineSpacing;
    }
    detail = QRect(left, top, width, lineHeight(captionFont));
    // QRect::bottom() is the last row of pixels inside the rectangle, hence the 1 added before the
    // padding.
    card = QRect(room.left(), room.top(), room.width(), detail.bottom() + 1 + cardPadding - room.top());
}

// Adds the name, a gap and the count, then takes the wider of that line and the detail line. A
// name of 120, a count of 60 and a detail of 150 give 186 for the header, and 206 with the padding
// on both sides.
int RateLimitCardLayout::minimumWidth(
    const QString& name, const QString& remaining, const QString& detail) const
{
    const int headerWidth = textWidth(nameFont, name) + cardLineSpacing + textWidth(captionFont, remaining);
    return 2 * cardPadding + std::max(headerWidth, textWidth(captionFont, detail));
}

// ---- RateLimitRowDelegate ----------------------------------------------------------------------

void RateLimitRowDelegate::paint(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Whether this value is valid decides the layout, so it has to be the same test that sizeHint
    // makes, or the card would not fit its row.
    const QVariant fraction = index.data(RateLimitListModel::gaugeFractionRole);
    const RateLimitCardLayout layout(option.font, option.rect, fraction.isValid());
    const QColor secondary = ViewStyle::secondary(option.palette);
    painter->save();
    // The row can be taller than the card, since fitCards adds the spacing to it. Clipping to the
    // card leaves that strip unpainted and cuts off texts too long for the width.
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
    // Falls back to the secondary colour while the model has been given no colours.
    painter->setPen(remainingColor.isValid() ? remainingColor : secondary);
    // QRect::right() is the last pixel inside, hence the 1. With a header from 10 to 209 and a
    // count 60 wide, the text starts at 150 and ends on 209.
    painter->drawText(QRect(layout.header.right() + 1 - remainingWidth, layout.header.top(), remainingWidth,
                          layout.header.height()),
        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, remaining);

    if (layout.gauge) {
        // Drawn in its own coordinates and bounds, as the style draws a progress bar widget, and
        // with no style object: the style has no widget of its own to animate.
        QStyleOptionProgressBar gauge;
        gauge.rect = QRect(QPoint(), layout.gauge->size());
        gauge.palette = option.palette;
        // Just the enabled and active flags are taken from the row, so its other states, such as
        // hover, do not reach the bar. The horizontal flag tells the style which way the bar runs.
        gauge.state
            = (option.state & (QStyle::State_Enabled | QStyle::State_Active)) | QStyle::State_Horizontal;
        gauge.direction = option.direction;
        gauge.fontMetrics = option.fontMetrics;
        gauge.minimum = 0;
        gauge.maximum = gaugeSteps;
        // A fraction of 0.9974 becomes step 9974. Rounding keeps a product that lands just under a
        // whole step from losing it.
        gauge.progress = static_cast<int>(std::lround(fraction.toDouble() * gaugeSteps));
        gauge.textVisible = false;
        // An option need not name a widget; the application's style then stands in.
        QStyle* style = option.widget ? option.widget->style() : QApplication::style();
        painter->save();
        painter->translate(layout.gauge->topLeft());
        // Intersecting keeps the card's clip in force, where replacing it would let the gauge
        // paint outside the card.
        painter->setClipRect(gauge.rect, Qt::IntersectClip);
        style->drawControl(QStyle::CE_ProgressBar, &gauge, painter, option.widget);
        // Undoes the move to the gauge's corner; the detail line below is placed in the list's
        // coordinates again.
        painter->restore();
    }

    painter->setPen(secondary);
    painter->drawText(layout.detail, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        index.data(RateLimitListModel::detailRole).toString());
    painter->restore();
}

// Gives the height of the card alone, without the spacing below it, which fitCards adds. The
// option's rectangle may be empty, since the height follows from the fonts and the width from the
// texts.
QSize RateLimitRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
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

    // Both numbers are the ones fitCards last set on the list, so the hint is right only after it
    // has run for the current rows.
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
    // Done while the model is empty and not yet connected, so it sends no signal.
    m_model->setColors(palette());
    m_list = new CardList(this);
    m_list->setObjectName(QStringLiteral("rateLimitList"));
    m_list->setModel(m_model);
    // A view does not take ownership of its delegate, so the list is made its parent to have it
    // deleted along with the list.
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
    // The cards take the width the list is given and grow with the page.
    m_list->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Without this the header's own minimum could raise a row above the height fitCards asks for,
    // and the rows would no longer add up to the list's height.
    m_list->verticalHeader()->setMinimumSectionSize(0);
    // Fixed rules out resizing by the user or by content; setRowHeight still works, and fitCards
    // depends on that.
    m_list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    layout->addWidget(m_list);
    // A card's height follows its gauge, and its room below whether another card follows.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &RateLimitGroup::fitCards);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &RateLimitGroup::fitCards);
    connect(m_model, &QAbstractItemModel::rowsMoved, this, &RateLimitGroup::fitCards);
    connect(m_model, &QAbstractItemModel::dataChanged, this, &RateLimitGroup::fitCards);
    connect(m_model, &QAbstractItemModel::modelReset, this, &RateLimitGroup::fitCards);
    // The list starts hidden with the empty text in its place, until setBuckets brings a bucket.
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
    // Asks the model, not the given list, because the model's rows are what is on show. Exactly
    // one of the empty text and the list is then set visible.
    const bool empty = m_model->rowCount() == 0;
    m_empty->setVisible(empty);
    m_list->setVisible(!empty);
}

void RateLimitGroup::fitCards()
{
    // The option carries the font but no rectangle, which is enough for the delegate's size hint.
    QStyleOptionViewItem option;
    option.font = m_list->font();
    const int rows = m_model->rowCount();
    int height = 0;
    int width = 0;
    for (int row = 0; row < rows; ++row) {
        const QSize card = m_list->itemDelegate()->sizeHint(option, m_model->index(row, 0));
        // Spacing goes under each card but the last. Three cards of 68 give rows of 76, 76 and 68,
        // and a list 220 high.
        const int rowHeight = card.height() + (row + 1 < rows ? RateLimitRowDelegate::cardSpacing : 0);
        // Rows that already fit are left alone, which spares the view a new layout when just a
        // number changed.
        if (m_list->rowHeight(row) != rowHeight) {
            m_list->setRowHeight(row, rowHeight);
        }
        height += rowHeight;
        width = std::max(width, card.width());
    }
    // This is also the width that CardList reports as its size hint.
    m_list->setMinimumWidth(width);
    m_list->setFixedHeight(height);
    // The size hint is computed from the values just set, so the surrounding layout has to be told
    // to ask for it again.
    m_list->updateGeometry();
}

void RateLimitGroup::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The model holds copies of the colours, so it does not follow the palette by itself. The null
    // tests here and below cover events that arrive before the constructor has made these members.
    if (event->type() == QEvent::PaletteChange && m_model) {
        m_model->setColors(palette());
    }
    if (event->type() == QEvent::FontChange && m_list) {
        // Card heights and the minimum width are measured from the list's font, so both go stale
        // when it changes.
        fitCards();
    }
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
    // Rows are placed below the header line just built. An empty list still fills the table, with
    // the four zero rows.
    setCounters(counters);
}

// Brings the number of label rows in line with the counters, dropping or adding at the end, and
// then rewrites the texts of all rows. Labels that are still needed are kept, so a usual update
// changes text alone.
void APICallCountersView::setCounters(const QList<APICallCounter>& counters)
{
    const QList<APICallCounter> shown = displayCounters(counters);
    // Rows are dropped from the end, so those that stay keep their grid positions. Deleting a
    // label also takes it out of the grid.
    while (m_rowLabels.size() > shown.size()) {
        for (QLabel* label : m_rowLabels.takeLast()) {
            delete label;
        }
    }
    while (m_rowLabels.size() < shown.size()) {
        // Grid row 0 holds the headers, so with two rows present the next one goes to grid row 3.
        const int gridRow = static_cast<int>(m_rowLabels.size()) + 1;
        QList<QLabel*> labels;
        for (int column = 0; column < 4; ++column) {
            QLabel* label = makeLabel({}, QStringLiteral("apiCallCounterCell"), TextStyle::caption, this);
            m_grid->addWidget(label, gridRow, column, Qt::AlignLeft);
            labels.append(label);
        }
        m_rowLabels.append(labels);
    }
    for (qsizetype row = 0; row < shown.size(); ++row) {
        const APICallCounter& counter = shown[row];
        // The order of these texts has to match the headers set in the constructor: source, total,
        // 24h, 1h.
        const QStringList texts{apiCallCounterSourceName(counter), QString::number(counter.total),
            QString::number(counter.last24Hours), QString::number(counter.lastHour)};
        for (int column = 0; column < 4; ++column) {
            m_rowLabels[row][column]->setText(texts[column]);
        }
    }
}

// Reads the texts back from the labels themselves. A row outside the table gives an empty list.
QStringList APICallCountersView::rowTexts(int row) const
{
    QStringList texts;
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
    // The table is flat: a valid parent is one of its cells, and cells have no children.
    return parent.isValid() ? 0 : columnTotal;
}

QVariant RecentAPICallsModel::data(const QModelIndex& index, int role) const
{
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
            // The colour marks a missing status code, not a bad one: a call answered with 500
            // keeps the quiet colour, and one without an answer gets the warning colour.
            return call.statusCode ? m_secondary : m_warning;
        }
        // Before setColors has run the colour is invalid; the empty value returned then leaves the
        // choice to the view.
        if (index.column() == timeColumn && m_secondary.isValid()) {
            return m_secondary;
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
    const QColor secondary = ViewStyle::secondary(palette);
    const QColor warning = ViewStyle::foreground(ViewStyle::orange(), palette);
    // As in the quota model, an empty table has no valid last row to signal, so the colours are
    // just stored.
    if ((secondary == m_secondary && warning == m_warning) || rowCount() == 0) {
        m_secondary = secondary;
        m_warning = warning;
        return;
    }
    m_secondary = secondary;
    m_warning = warning;
    // The range runs to the last column because both the status and the time use these colours.
    emit dataChanged(index(0, 0), index(rowCount() - 1, columnTotal - 1), {Qt::ForegroundRole});
}

// ---- RecentAPICallsView ------------------------------------------------------------------------

namespace {

// The room between columns, which the rows of widgets had as their layout's spacing.
constexpr int recentCallColumnGap = 8;
// Added to the font's height for each row, in the constructor and again on a font change: a font
// 14 high gives rows of 18.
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
    m_table->setModel(m_model);
    // Has to come before the row height is set further down, which is measured from the table's
    // font.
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
    // Lifts the header's own minimum, so that the widths below apply as given.
    columns->setMinimumSectionSize(0);
    columns->setSectionResizeMode(QHeaderView::Fixed);
    // The call above sets all columns to fixed, so this exception has to follow it. Naming a
    // single column also needs the model to be set already, since the header has no sections
    // without it.
    columns->setSectionResizeMode(RecentAPICallsModel::methodColumn, QHeaderView::Stretch);
    // The three fixed columns come to 90, 50 and 72 with their gaps, 212 in all; the method column
    // takes the rest of the width.
    columns->resizeSection(RecentAPICallsModel::sourceColumn, 82 + recentCallColumnGap);
    columns->resizeSection(RecentAPICallsModel::statusColumn, 42 + recentCallColumnGap);
    columns->resizeSection(RecentAPICallsModel::timeColumn, 64 + recentCallColumnGap);
    QHeaderView* rows = m_table->verticalHeader();
    rows->setMinimumSectionSize(0);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    // A default size, not one per row, so rows inserted later get it too and fitHeight can simply
    // multiply.
    rows->setDefaultSectionSize(QFontMetrics(m_table->font()).height() + recentCallLineGap);
    layout->addWidget(m_table);
    // All rows are equally high, so the height changes when rows come or go but not when a row's
    // contents do.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
        connect(m_model, signal, this, &RecentAPICallsView::fitHeight);
    }
    setCalls(calls);
    // Covers a first list without calls, where no row is inserted and so no signal leads to
    // fitHeight.
    fitHeight();
}

QString RecentAPICallsView::emptyText()
{
    return QStringLiteral("No source API calls logged yet.");
}

void RecentAPICallsView::setCalls(const QList<APICallLogEntry>& calls)
{
    m_model->setItems(calls);
    m_empty->setVisible(m_model->rowCount() == 0);
    m_table->setVisible(m_model->rowCount() > 0);
}

// Multiplies the number of rows by the shared row height: five rows of 18 make a table 90 high.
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
        // The table was given a font of its own, derived from the view's, so it has to be derived
        // again. The order matters: font first, then the row height measured from it, then the
        // table's height computed from that.
        m_table->setFont(ViewStyle::font(font(), TextStyle::caption));
        m_table->verticalHeader()->setDefaultSectionSize(
            QFontMetrics(m_table->font()).height() + recentCallLineGap);
        fitHeight();
    }
}

// ---- EnvironmentProcessingFailureRow -----------------------------------------------------------

EnvironmentProcessingFailureRow::EnvironmentProcessingFailureRow(
    const EnvironmentProcessingFailure& failure, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("environmentProcessingFailureRow"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(4);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* repository = new ElidedLabel(this);
    repository->setObjectName(QStringLiteral("environmentFailureRepository"));
    repository->setFont(ViewStyle::font(font(), TextStyle::caption, QFont::DemiBold));
    // Kept as a plain QLabel pointer, though setFailure casts it back to ElidedLabel without a
    // check. Whatever is stored here has to be an ElidedLabel.
    m_repository = repository;
    // The stretch gives the name all the spare width, which pushes the time to the right edge.
    header->addWidget(m_repository, 1);
    m_time = makeLabel({}, QStringLiteral("environmentFailureTime"), TextStyle::caption2, this);
    header->addWidget(m_time);
    layout->addLayout(header);

    m_message = makeLabel({}, QStringLiteral("environmentFailureMessage"), TextStyle::caption, this);
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(m_message);
    // Comes last because it writes to all three labels, which were made without text.
    setFailure(failure);
}

void EnvironmentProcessingFailureRow::setFailure(const EnvironmentProcessingFailure& failure)
{
    // Keeps a copy, so failure() returns what the row shows even after the caller's value is gone.
    m_failure = failure;
    static_cast<ElidedLabel*>(m_repository)->setFullText(failure.repositoryFullName);
    m_time->setText(shortTimeText(failure.occurredAt));
    setSecondaryTextColor(m_time);
    m_message->setText(failure.message);
    setTextColor(m_message, ViewStyle::warningText);
}

// Paints just the card behind the labels; being child widgets, they draw themselves on top of it.
void EnvironmentProcessingFailureRow::paintEvent(QPaintEvent*)
{
    paintCard(this);
}

} // namespace tarnwhistle
