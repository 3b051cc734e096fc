/*
 * Shows the customer threads waiting for a reply, or an empty state when there are none, as two
 * pages of one stack. A change of the model's items, the palette or the font schedules a rebuild,
 * which replaces the whole content instead of updating it in place. The content holds header
 * figures, one row per channel and a list of the threads. That list does not scroll: it is fixed
 * to the height of all its rows, and fitted again when it is resized, so that the outer scroll
 * area moves everything together.
 */
#include "CustomerWaitingView.h"

#include "Model/AppModel.h"
#include "Views/CustomerRules.h"
#include "Views/EmptyOperationalView.h"
#include "Views/NotificationList.h"
#include "Views/RelativeTime.h"
#include "Views/ViewStyle.h"
#include "Views/ViewWidgets.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace tarnwhistle {

namespace {

using ViewStyle::TextStyle;

// A fixed width keeps the badges and ages of different rows in line, however long the age text is.
constexpr int ageColumnWidth = 72;
constexpr qreal badgeOpacity = 0.16;

// A label and a value, sharing the header's width with its neighbours.
QWidget* metricColumn(const QString& objectName, const QString& label, const QString& value,
    const QFont& base, const QColor& secondary, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    widget->setObjectName(objectName);
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(makeLabel(label, base, TextStyle::caption2, std::nullopt, secondary, widget));
    QLabel* valueLabel = makeLabel(value, base, TextStyle::caption, QFont::DemiBold, std::nullopt, widget);
    // The columns share this name for their values, so a lookup has to start from the column's own
    // object name.
    valueLabel->setObjectName(QStringLiteral("customerMetricValue"));
    layout->addWidget(valueLabel);
    return widget;
}

QWidget* summaryRow(const CustomerChannelSummary& summary, Timestamp now, const QFont& base,
    const QColor& secondary, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("customerSummaryRow"));
    row->setProperty("contextID", summary.id);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(8);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    QLabel* name = makeLabel(summary.name, base, TextStyle::subheadline, QFont::DemiBold, std::nullopt, row);
    name->setObjectName(QStringLiteral("customerSummaryName"));
    texts->addWidget(name);
    auto* meta = new QHBoxLayout;
    meta->setSpacing(5);
    // The actor is optional; without one the line simply begins with "latest".
    if (summary.latestActor) {
        QLabel* actor
            = makeLabel(*summary.latestActor, base, TextStyle::caption2, std::nullopt, secondary, row);
        actor->setObjectName(QStringLiteral("customerSummaryActor"));
        meta->addWidget(actor);
    }
    meta->addWidget(
        makeLabel(QStringLiteral("latest"), base, TextStyle::caption2, std::nullopt, secondary, row));
    QLabel* latest = makeLabel(
        relativeTimeText(summary.latestAt, now), base, TextStyle::caption2, std::nullopt, secondary, row);
    latest->setObjectName(QStringLiteral("customerSummaryLatest"));
    meta->addWidget(latest);
    meta->addStretch(1);
    texts->addLayout(meta);
    layout->addLayout(texts, 1);

    // The colour is given as a function of the palette, though this one ignores its argument and
    // is the same orange in each theme.
    auto* badge = new TintedPanel(
        [](const QPalette&) { return ViewStyle::withOpacity(ViewStyle::orange(), badgeOpacity); },
        ViewStyle::cardRadius, row);
    badge->setObjectName(QStringLiteral("customerSummaryBadge"));
    auto* badgeLayout = new QHBoxLayout(badge);
    badgeLayout->setContentsMargins(7, 4, 7, 4);
    QLabel* count = makeLabel(
        QString::number(summary.openCount), base, TextStyle::caption, QFont::DemiBold, std::nullopt, badge);
    count->setObjectName(QStringLiteral("customerSummaryCount"));
    count->setAlignment(Qt::AlignCenter);
    badgeLayout->addWidget(count);
    // Keeps the badge of a one-digit count from becoming a sliver: the side margins take 14 of the
    // 24, which leaves at least 10 for the number.
    badge->setMinimumWidth(24);
    layout->addWidget(badge, 0, Qt::AlignVCenter);

    auto* age = new QWidget(row);
    age->setFixedWidth(ageColumnWidth);
    auto* ageLayout = new QVBoxLayout(age);
    ageLayout->setContentsMargins(0, 0, 0, 0);
    ageLayout->setSpacing(2);
    ageLayout->addWidget(
        makeLabel(QStringLiteral("waiting"), base, TextStyle::caption2, std::nullopt, secondary, age), 0,
        Qt::AlignRight);
    QLabel* oldest = makeLabel(
        relativeTimeText(summary.oldestAt, now), base, TextStyle::caption, QFont::Medium, std::nullopt, age);
    oldest->setObjectName(QStringLiteral("customerSummaryAge"));
    ageLayout->addWidget(oldest, 0, Qt::AlignRight);
    layout->addWidget(age, 0, Qt::AlignVCenter);
    return row;
}

} // namespace

// An empty `now` is replaced by the real clock, because calling an empty std::function throws. The
// first rebuild runs directly and last: it needs both pages in the stack, and it fills the pane
// without waiting for a model change.
CustomerWaitingView::CustomerWaitingView(
    AppModel& model, NotificationItemActions actions, QWidget* parent, std::function<Timestamp()> now)
    : QWidget(parent)
    , m_model(model)
    , m_actions(std::move(actions))
    , m_now(now ? std::move(now) : std::function<Timestamp()>(&Timestamp::now))
{
    m_stack = new QStackedLayout(this);
    m_empty = new EmptyOperationalView(QStringLiteral("checkmark.circle"),
        QStringLiteral("No customer threads waiting"),
        QStringLiteral("Slack and Google Chat customer threads that need a reply will appear here."), nullptr,
        this);
    m_empty->setObjectName(QStringLiteral("customersEmptyState"));
    m_stack->addWidget(m_empty);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("customersScrollArea"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the viewport, which is why no horizontal scroll bar is
    // needed and why rows may have to wrap.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_stack->addWidget(m_scroll);

    connect(&m_model, &AppModel::itemsChanged, this, &CustomerWaitingView::scheduleRebuild);
    rebuild();
}

bool CustomerWaitingView::showsEmptyState() const
{
    // Tells what is on screen, which can lag behind the model while a rebuild is pending.
    return m_stack->currentWidget() == m_empty;
}

void CustomerWaitingView::scheduleRebuild()
{
    m_pendingRebuild.schedule();
}

void CustomerWaitingView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Fonts and the secondary colour are fixed into the labels when they are built, so a new theme
    // or font needs new labels.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        scheduleRebuild();
    }
}

bool CustomerWaitingView::eventFilter(QObject* watched, QEvent* event)
{
    // Only the current list counts; one that was replaced may still get events until its deferred
    // deletion. The filter runs before the list has handled its own resize, so the fitting waits
    // for the event loop. The event itself is passed on.
    if (watched == m_list && event->type() == QEvent::Resize) {
        // Rows may grow taller in a narrower pane; the pane's own scroll area shows them all.
        QTimer::singleShot(0, this, &CustomerWaitingView::fitListHeight);
    }
    return QWidget::eventFilter(watched, event);
}

void CustomerWaitingView::rebuild()
{
    m_pendingRebuild.markDone();
    const QList<NotificationItem>& items = m_model.items();
    // The same rule fills the list in buildContent, so the list page is not shown without threads.
    if (CustomerRules::waitingItems(items).isEmpty()) {
        // The list is a child of the content about to be deleted, so the pointer is cleared first.
        // A fit that is still queued then finds null and returns.
        m_list = nullptr;
        if (QWidget* old = m_scroll->takeWidget()) {
            // Deletion is deferred so that a handler still running in one of the old widgets can
            // finish.
            old->deleteLater();
        }
        m_stack->setCurrentWidget(m_empty);
        return;
    }
    // Read before the swap, because new content may move the bar. It is put back only after the
    // list has its full height, as the bar clamps a value to its current range.
    const int scrolled = m_scroll->verticalScrollBar()->value();
    // This also points m_list at the new list, so the old one is ignored by the event filter from
    // here on.
    QWidget* content = buildContent(items);
    if (QWidget* old = m_scroll->takeWidget()) {
        old->deleteLater();
    }
    m_scroll->setWidget(content);
    m_stack->setCurrentWidget(m_scroll);
    fitListHeight();
    m_scroll->verticalScrollBar()->setValue(scrolled);
}

QWidget* CustomerWaitingView::buildContent(const QList<NotificationItem>& items)
{
    const QFont base = font();
    const QColor secondary = ViewStyle::secondary(palette());
    // The clock is read once, so all ages in this build are measured from the same moment.
    const Timestamp now = m_now();
    const CustomerSummaryHeader header = CustomerRules::summaryHeader(items);
    const QList<CustomerChannelSummary> summaries = CustomerRules::summaries(items);

    // Created without a parent; the scroll area takes ownership in setWidget.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("customersContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);

    auto* metrics = new QHBoxLayout;
    metrics->setSpacing(8);
    metrics->addWidget(metricColumn(QStringLiteral("customerOpenMetric"), QStringLiteral("Open"),
                           QString::number(header.openCount), base, secondary, content),
        1);
    metrics->addWidget(metricColumn(QStringLiteral("customerChannelsMetric"), QStringLiteral("Channels"),
                           QString::number(header.channelCount), base, secondary, content),
        1);
    metrics->addWidget(metricColumn(QStringLiteral("customerMentionsMetric"), QStringLiteral("Mentions"),
                           QString::number(header.mentionCount), base, secondary, content),
        1);
    // Left out when there is no oldest time, and the other three columns then share the width,
    // each having the same stretch.
    if (header.oldestAt) {
        auto* oldest = new QWidget(content);
        oldest->setObjectName(QStringLiteral("customerOldestMetric"));
        auto* oldestLayout = new QVBoxLayout(oldest);
        oldestLayout->setContentsMargins(0, 0, 0, 0);
        oldestLayout->setSpacing(2);
        oldestLayout->addWidget(
            makeLabel(QStringLiteral("Oldest"), base, TextStyle::caption2, std::nullopt, secondary, oldest));
        QLabel* value = makeLabel(relativeTimeText(*header.oldestAt, now), base, TextStyle::caption,
            QFont::DemiBold, std::nullopt, oldest);
        value->setObjectName(QStringLiteral("customerMetricValue"));
        oldestLayout->addWidget(value);
        metrics->addWidget(oldest, 1);
    }
    column->addLayout(metrics);

    auto* box = new TintedPanel(
        [](const QPalette& palette) {
            return ViewStyle::withOpacity(ViewStyle::secondary(palette), ViewStyle::readRowOpacity);
        },
        ViewStyle::cardRadius, content);
    box->setObjectName(QStringLiteral("customerChannelBox"));
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->setSpacing(0);
    for (qsizetype index = 0; index < summaries.size(); ++index) {
        boxLayout->addWidget(summaryRow(summaries[index], now, base, secondary, box));
        // Lines go between rows only: three channels get two dividers, a single one gets none.
        if (index + 1 < summaries.size()) {
            boxLayout->addWidget(tintedDividerLine(
                ViewStyle::withOpacity(secondary, 0.3), box, QStringLiteral("customerSummaryDivider")));
        }
    }
    column->addWidget(box);

    QLabel* waiting = makeLabel(
        QStringLiteral("Waiting threads"), base, TextStyle::caption, QFont::DemiBold, secondary, content);
    column->addWidget(waiting);

    m_list = new NotificationListView(m_actions, content);
    m_list->setObjectName(QStringLiteral("customerWaitingList"));
    m_list->setItems(CustomerRules::waitingItems(items));
    // The pane scrolls as a whole; the list shows every row at its full height.
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Reports width changes to eventFilter, since a narrower list may need taller rows.
    m_list->installEventFilter(this);
    column->addWidget(m_list);
    // Takes up spare height below the list when the content is shorter than the pane.
    column->addStretch(1);
    return content;
}

// Adds up the frame, the rows and the spacing above and below each row. With a frame of 1, a
// spacing of 2 and three rows of 40, that is 2 + 3 * 44 = 134.
void CustomerWaitingView::fitListHeight()
{
    if (!m_list || !m_list->model()) {
        return;
    }
    int height = 2 * m_list->frameWidth();
    const int rows = m_list->model()->rowCount();
    for (int row = 0; row < rows; ++row) {
        height += m_list->sizeHintForRow(row) + 2 * m_list->spacing();
    }
    // Setting the height resizes the list, which makes the event filter ask for another fit; doing
    // nothing when the height already matches ends that loop. The minimum is compared too, because
    // a layout can give the right height by chance without it being fixed.
    if (m_list->height() != height || m_list->minimumHeight() != height) {
        m_list->setFixedHeight(height);
    }
}

} // namespace tarnwhistle
