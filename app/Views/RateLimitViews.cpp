#include "RateLimitViews.h"

#include "Views/ViewStyle.h"
#include "Views/ViewWidgets.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QRegularExpression>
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
    if (!std::isfinite(seconds)) {
        return std::nullopt;
    }
    const double truncated = std::trunc(seconds);
    // 2^63 itself is out of range; every double below it converts exactly.
    constexpr double limit = 9223372036854775808.0;
    if (truncated >= limit || truncated < -limit) {
        return std::nullopt;
    }
    return static_cast<qint64>(truncated);
}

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
    if (!bucket.remaining || !bucket.limit) {
        return QStringLiteral("unknown");
    }
    return QString::number(*bucket.remaining) + QLatin1Char('/') + QString::number(*bucket.limit);
}

std::optional<double> rateLimitGaugeFraction(const RateLimitBucket& bucket)
{
    if (!bucket.remaining || !bucket.limit || *bucket.limit < 1) {
        return std::nullopt;
    }
    const double fraction = static_cast<double>(*bucket.remaining) / static_cast<double>(*bucket.limit);
    return std::clamp(fraction, 0.0, 1.0);
}

QString abbreviatedDateText(const QDateTime& dateTime, const QLocale& locale)
{
    // The locale's long date without the weekday and with the month shortened keeps the
    // locale's order of day, month and year ("Jan 5, 2024", "5. Jan. 2024").
    QString format = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(QStringLiteral("d{4}[,.]?\\s*"));
    format.remove(weekday);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return locale.toString(dateTime.date(), format.trimmed());
}

QString shortTimeText(Timestamp time, const QLocale& locale)
{
    return locale.toString(localDateTime(time).time(), QLocale::ShortFormat);
}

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

QList<APICallCounter> displayCounters(const QList<APICallCounter>& counters)
{
    if (!counters.isEmpty()) {
        return counters;
    }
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

// ---- RateLimitRow ------------------------------------------------------------------------------

RateLimitRow::RateLimitRow(const RateLimitBucket& bucket, QWidget* parent)
    : QWidget(parent)
    , m_bucket(bucket)
{
    setObjectName(QStringLiteral("rateLimitRow"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(6);

    auto* header = new QHBoxLayout;
    m_name = makeLabel({}, QStringLiteral("rateLimitName"), TextStyle::subheadline, this, QFont::DemiBold);
    header->addWidget(m_name);
    header->addStretch(1);
    m_remaining = makeLabel({}, QStringLiteral("rateLimitRemaining"), TextStyle::caption, this);
    header->addWidget(m_remaining);
    layout->addLayout(header);

    m_gauge = new QProgressBar(this);
    m_gauge->setObjectName(QStringLiteral("rateLimitGauge"));
    m_gauge->setRange(0, gaugeSteps);
    m_gauge->setTextVisible(false);
    m_gauge->setFixedHeight(6);
    layout->addWidget(m_gauge);

    m_detail = makeLabel({}, QStringLiteral("rateLimitDetail"), TextStyle::caption, this);
    layout->addWidget(m_detail);
    render();
}

void RateLimitRow::setBucket(const RateLimitBucket& bucket)
{
    m_bucket = bucket;
    render();
}

void RateLimitRow::render()
{
    m_name->setText(m_bucket.apiDisplayName());
    m_remaining->setText(rateLimitRemainingText(m_bucket));
    // Judged against the present whenever the card is drawn anew; an ended block turns grey on
    // the next update, not on its own.
    setTextColor(m_remaining, m_bucket.isBlocked() ? ViewStyle::orange() : ViewStyle::secondary(palette()));
    const std::optional<double> fraction = rateLimitGaugeFraction(m_bucket);
    m_gauge->setVisible(fraction.has_value());
    m_gauge->setValue(fraction ? static_cast<int>(std::lround(*fraction * gaugeSteps)) : 0);
    m_detail->setText(rateLimitDetailText(m_bucket));
    setTextColor(m_detail, ViewStyle::secondary(palette()));
}

void RateLimitRow::paintEvent(QPaintEvent*)
{
    paintCard(this);
}

void RateLimitRow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        render();
    }
}

// ---- RateLimitGroup ----------------------------------------------------------------------------

RateLimitGroup::RateLimitGroup(const QString& title, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("rateLimitGroup"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(makeLabel(title, QStringLiteral("rateLimitGroupTitle"), TextStyle::headline, this));
    m_empty = makeLabel(emptyText(), QStringLiteral("rateLimitEmptyText"), TextStyle::caption, this);
    setTextColor(m_empty, ViewStyle::secondary(palette()));
    layout->addWidget(m_empty);
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(8);
    layout->addLayout(m_rows);
    m_cards.emplace(m_rows);
}

QString RateLimitGroup::emptyText()
{
    return QStringLiteral("No rate-limit data yet.");
}

void RateLimitGroup::setBuckets(const QList<RateLimitBucket>& buckets)
{
    // A resource names one quota; a second bucket of it would be a second card of the same.
    m_cards->setItems(
        buckets, [](const RateLimitBucket& bucket) { return bucket.resource; },
        [this](const RateLimitBucket& bucket) { return new RateLimitRow(bucket, this); },
        [](RateLimitRow& row, const RateLimitBucket& bucket) { row.setBucket(bucket); });
    m_empty->setVisible(m_cards->isEmpty());
}

QList<RateLimitRow*> RateLimitGroup::rows() const
{
    return m_cards->rows();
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
        setTextColor(header, ViewStyle::secondary(palette()));
        m_grid->addWidget(header, 0, column, Qt::AlignLeft);
    }
    // The numbers keep to the left of wide windows, as the header does.
    m_grid->setColumnStretch(4, 1);
    setCounters(counters);
}

void APICallCountersView::setCounters(const QList<APICallCounter>& counters)
{
    const QList<APICallCounter> shown = displayCounters(counters);
    while (m_rowLabels.size() > shown.size()) {
        for (QLabel* label : m_rowLabels.takeLast()) {
            delete label;
        }
    }
    while (m_rowLabels.size() < shown.size()) {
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
            return call.statusCode ? m_secondary : ViewStyle::orange();
        }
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

void RecentAPICallsModel::setSecondaryColor(const QColor& color)
{
    if (color == m_secondary || rowCount() == 0) {
        m_secondary = color;
        return;
    }
    m_secondary = color;
    emit dataChanged(index(0, 0), index(rowCount() - 1, columnTotal - 1), {Qt::ForegroundRole});
}

// ---- RecentAPICallsView ------------------------------------------------------------------------

namespace {

// The room between columns, which the rows of widgets had as their layout's spacing.
constexpr int recentCallColumnGap = 8;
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
    setTextColor(heading, ViewStyle::secondary(palette()));
    layout->addWidget(heading);
    m_empty = makeLabel(emptyText(), QStringLiteral("recentAPICallsEmptyText"), TextStyle::caption, this);
    setTextColor(m_empty, ViewStyle::secondary(palette()));
    layout->addWidget(m_empty);

    m_model = new RecentAPICallsModel(this);
    m_model->setSecondaryColor(ViewStyle::secondary(palette()));
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("recentAPICallsTable"));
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
    columns->setMinimumSectionSize(0);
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
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
        connect(m_model, signal, this, &RecentAPICallsView::fitHeight);
    }
    setCalls(calls);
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

void RecentAPICallsView::fitHeight()
{
    // The page scrolls as a whole; the table shows every line.
    m_table->setFixedHeight(m_model->rowCount() * m_table->verticalHeader()->defaultSectionSize());
}

void RecentAPICallsView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        m_model->setSecondaryColor(ViewStyle::secondary(palette()));
    }
    if (event->type() == QEvent::FontChange && m_table) {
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
    m_repository = repository;
    header->addWidget(m_repository, 1);
    m_time = makeLabel({}, QStringLiteral("environmentFailureTime"), TextStyle::caption2, this);
    header->addWidget(m_time);
    layout->addLayout(header);

    m_message = makeLabel({}, QStringLiteral("environmentFailureMessage"), TextStyle::caption, this);
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(m_message);
    setFailure(failure);
}

void EnvironmentProcessingFailureRow::setFailure(const EnvironmentProcessingFailure& failure)
{
    m_failure = failure;
    static_cast<ElidedLabel*>(m_repository)->setFullText(failure.repositoryFullName);
    m_time->setText(shortTimeText(failure.occurredAt));
    setTextColor(m_time, ViewStyle::secondary(palette()));
    m_message->setText(failure.message);
    setTextColor(m_message, ViewStyle::orange());
}

void EnvironmentProcessingFailureRow::paintEvent(QPaintEvent*)
{
    paintCard(this);
}

} // namespace tarnwhistle
