/*
 * Shows the inbox's waiting customer threads as totals, one summary row per channel and a list of
 * the threads, or an empty page when there are none. A change in the inbox goes through
 * scheduleRebuild to updateContent, which builds the page once, fills it from CustomerRules and
 * then fits the list's height. While the pane is hidden it merely marks itself stale, and
 * showEvent catches up. The thread list does not scroll by itself: it is as tall as its rows, and
 * the surrounding scroll area moves instead. A new palette or font discards the page, which the
 * next update builds again.
 */
#include "CustomerWaitingView.h"

#include "Model/InboxState.h"
#include "Views/CustomerRules.h"
#include "Views/EmptyOperationalView.h"
#include "Views/NotificationList.h"
#include "Views/RelativeTime.h"
#include "Views/ViewStyle.h"
#include "Views/ViewWidgets.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace tarnwhistle {

namespace {

using ViewStyle::TextStyle;

// The same width in each row, so the waiting times form a column whatever their text.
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
    // The columns share this name for their value label; fillContent looks it up inside one
    // column, so both places must use the same text.
    valueLabel->setObjectName(QStringLiteral("customerMetricValue"));
    layout->addWidget(valueLabel);
    return widget;
}

} // namespace

// One channel's total: its name, who wrote last and when, the open count and the oldest wait.
class CustomerSummaryRow : public QWidget {
public:
    // Lays out the row with empty labels, which setSummary fills. Font and colours are fixed here,
    // so a change of either needs a new row, which rebuildContent brings about.
    CustomerSummaryRow(const QFont& base, const QColor& secondary, QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("customerSummaryRow"));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(10, 8, 10, 8);
        layout->setSpacing(8);

        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        m_name = makeLabel({}, base, TextStyle::subheadline, QFont::DemiBold, std::nullopt, this);
        m_name->setObjectName(QStringLiteral("customerSummaryName"));
        texts->addWidget(m_name);
        auto* meta = new QHBoxLayout;
        meta->setSpacing(5);
        m_actor = makeLabel({}, base, TextStyle::caption2, std::nullopt, secondary, this);
        m_actor->setObjectName(QStringLiteral("customerSummaryActor"));
        meta->addWidget(m_actor);
        meta->addWidget(
            makeLabel(QStringLiteral("latest"), base, TextStyle::caption2, std::nullopt, secondary, this));
        m_latest = makeLabel({}, base, TextStyle::caption2, std::nullopt, secondary, this);
        m_latest->setObjectName(QStringLiteral("customerSummaryLatest"));
        meta->addWidget(m_latest);
        meta->addStretch(1);
        texts->addLayout(meta);
        // The texts take the spare width, which keeps the badge and the age at the right.
        layout->addLayout(texts, 1);

        auto* badge = new TintedPanel(
            [](const QPalette&) { return ViewStyle::withOpacity(ViewStyle::orange(), badgeOpacity); },
            ViewStyle::cardRadius, this);
        badge->setObjectName(QStringLiteral("customerSummaryBadge"));
        auto* badgeLayout = new QHBoxLayout(badge);
        badgeLayout->setContentsMargins(7, 4, 7, 4);
        m_count = makeLabel({}, base, TextStyle::caption, QFont::DemiBold, std::nullopt, badge);
        m_count->setObjectName(QStringLiteral("customerSummaryCount"));
        m_count->setAlignment(Qt::AlignCenter);
        badgeLayout->addWidget(m_count);
        // Keeps the badge from getting too narrow for a single digit.
        badge->setMinimumWidth(24);
        layout->addWidget(badge, 0, Qt::AlignVCenter);

        auto* age = new QWidget(this);
        age->setFixedWidth(ageColumnWidth);
        auto* ageLayout = new QVBoxLayout(age);
        ageLayout->setContentsMargins(0, 0, 0, 0);
        ageLayout->setSpacing(2);
        ageLayout->addWidget(
            makeLabel(QStringLiteral("waiting"), base, TextStyle::caption2, std::nullopt, secondary, age), 0,
            Qt::AlignRight);
        m_oldest = makeLabel({}, base, TextStyle::caption, QFont::Medium, std::nullopt, age);
        m_oldest->setObjectName(QStringLiteral("customerSummaryAge"));
        ageLayout->addWidget(m_oldest, 0, Qt::AlignRight);
        layout->addWidget(age, 0, Qt::AlignVCenter);
    }

    // Only a row whose channel changed, or whose ages read differently now, is touched.
    void setSummary(const CustomerChannelSummary& summary, Timestamp now)
    {
        // The ages are worded before the comparison, because an unchanged summary can still read
        // differently as time passes.
        QString latest = relativeTimeText(summary.latestAt, now);
        QString oldest = relativeTimeText(summary.oldestAt, now);
        if (m_shown && *m_shown == summary && latest == m_latest->text() && oldest == m_oldest->text()) {
            return;
        }
        m_shown = summary;
        // Lets the row be matched to its channel from outside through a dynamic property.
        setProperty("contextID", summary.id);
        m_name->setText(summary.name);
        m_actor->setText(summary.latestActor.value_or(QString()));
        // Hidden rather than left empty, so that "latest" moves to the start of the line without a
        // gap.
        m_actor->setVisible(summary.latestActor.has_value());
        m_latest->setText(latest);
        m_count->setText(QString::number(summary.openCount));
        m_oldest->setText(oldest);
    }

private:
    // The summary last written to the labels; empty before the first setSummary, which therefore
    // fills the row in any case.
    std::optional<CustomerChannelSummary> m_shown;
    QLabel* m_name = nullptr;
    QLabel* m_actor = nullptr;
    QLabel* m_latest = nullptr;
    QLabel* m_count = nullptr;
    QLabel* m_oldest = nullptr;
};

CustomerWaitingView::~CustomerWaitingView() = default;

CustomerWaitingView::CustomerWaitingView(
    InboxState& inbox, NotificationItemActions actions, QWidget* parent, std::function<Timestamp()> now)
    : QWidget(parent)
    , m_inbox(inbox)
    , m_actions(std::move(actions))
    , m_now(now ? std::move(now) : std::function<Timestamp()>(&Timestamp::now))
{
    // Holds two pages, the empty state and the scroll area, and updateContent picks between them.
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
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The rows take the focus, and the pane follows the current one; the page itself is no stop.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    // This signal comes from the user's scrolling and not from setValue, so the pane's own
    // scrolling in updateContent and revealCurrentRow does not count as the pointer's. There is no
    // list before the first content is built or after it was discarded.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] {
        if (m_list) {
            m_list->pointerScrolled();
        }
    });
    m_stack->addWidget(m_scroll);

    connect(&m_inbox, &InboxState::itemsChanged, this, &CustomerWaitingView::scheduleRebuild);
    // Nothing is shown before the pane is.
    m_stale = true;
}

bool CustomerWaitingView::showsEmptyState() const
{
    return m_stack->currentWidget() == m_empty;
}

void CustomerWaitingView::scheduleRebuild()
{
    // Off screen a note is enough, however many changes arrive; showEvent then does a single
    // update.
    if (!m_onScreen) {
        m_stale = true;
        return;
    }
    m_pendingRebuild.schedule();
}

void CustomerWaitingView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The content takes its font and colours from this widget when it is built, so these two
    // changes make it outdated.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        rebuildContent();
    }
}

bool CustomerWaitingView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list && event->type() == QEvent::Resize) {
        // Rows may grow taller in a narrower pane; the pane's own scroll area shows them all.
        QTimer::singleShot(0, this, &CustomerWaitingView::fitListHeight);
    }
    // When the keyboard focus enters the list, its current row may lie outside the visible part.
    // The call waits for the event loop, so the list has handled the event by then.
    if (watched == m_list && event->type() == QEvent::FocusIn) {
        QTimer::singleShot(0, this, &CustomerWaitingView::revealCurrentRow);
    }
    // The event is merely observed here; the list still gets it.
    return QWidget::eventFilter(watched, event);
}

void CustomerWaitingView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Set before the update, since updateContent turns back while the pane counts as hidden.
    m_onScreen = true;
    if (m_stale) {
        updateContent();
    }
}

void CustomerWaitingView::hideEvent(QHideEvent* event)
{
    // Does not mark the pane stale: without a change in the meantime, the content is still good
    // when the pane returns.
    m_onScreen = false;
    QWidget::hideEvent(event);
}

void CustomerWaitingView::updateContent()
{
    // Done ahead of the early returns, so the pending request is settled whichever way this call
    // ends.
    m_pendingRebuild.markDone();
    // Hidden, the pane only notes that it is behind, and catches up when it is shown.
    if (!m_onScreen) {
        // Reached when the pane was hidden between scheduling an update and running it.
        m_stale = true;
        return;
    }
    m_stale = false;
    // Counts the updates made on screen, including those that end on the empty page.
    ++m_updateCount;
    const QList<NotificationItem>& items = m_inbox.items();
    const QList<NotificationItem> waiting = CustomerRules::waitingItems(items);
    if (waiting.isEmpty()) {
        // The built content is kept with its old rows, out of sight, and refilled when threads
        // wait again.
        m_stack->setCurrentWidget(m_empty);
        return;
    }
    // Read before the rows change and put back at the end, so an update does not move what the
    // user is looking at.
    const int scrolled = m_scroll->verticalScrollBar()->value();
    if (!m_content) {
        m_content = buildContent();
        // The scroll area takes ownership of the content.
        m_scroll->setWidget(m_content);
    }
    fillContent(items, waiting);
    m_stack->setCurrentWidget(m_scroll);
    // Comes after the fill, because the height depends on the new rows, and before the scroll
    // position is restored, because the bar cuts a value down to its range.
    fitListHeight();
    m_scroll->verticalScrollBar()->setValue(scrolled);
}

void CustomerWaitingView::rebuildContent()
{
    // Colours and fonts are set when the content is made; a new palette or font makes it anew.
    if (!m_scroll) {
        // A change event may come before the constructor has made the scroll area.
        return;
    }
    // The summary rows hang on a layout inside the old content, so their holder goes before that
    // content does.
    m_summaries.reset();
    // Cleared at once, because the old list lives on until deleteLater takes effect and a delayed
    // fitListHeight or revealCurrentRow may still run; both stop on null.
    m_list = nullptr;
    // takeWidget gives the ownership back, so the old content has to be deleted here.
    if (QWidget* old = m_scroll->takeWidget()) {
        old->deleteLater();
    }
    m_content = nullptr;
    // The null m_content makes the next updateContent build the page anew, which also sets the
    // metric and box pointers again before they are used.
    scheduleRebuild();
}

// Builds the page without data; fillContent supplies the values. The content has no parent until
// updateContent hands it to the scroll area.
QWidget* CustomerWaitingView::buildContent()
{
    const QFont base = font();
    const QColor secondary = ViewStyle::secondary(palette());

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("customersContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);

    auto* metrics = new QHBoxLayout;
    metrics->setSpacing(8);
    const auto addMetric = [&](const QString& objectName, const QString& label) {
        QWidget* metric = metricColumn(objectName, label, QString(), base, secondary, content);
        // Equal stretch factors divide the width evenly among the visible metrics.
        metrics->addWidget(metric, 1);
        return metric;
    };
    m_openMetric = addMetric(QStringLiteral("customerOpenMetric"), QStringLiteral("Open"));
    m_channelsMetric = addMetric(QStringLiteral("customerChannelsMetric"), QStringLiteral("Channels"));
    m_mentionsMetric = addMetric(QStringLiteral("customerMentionsMetric"), QStringLiteral("Mentions"));
    m_oldestMetric = addMetric(QStringLiteral("customerOldestMetric"), QStringLiteral("Oldest"));
    column->addLayout(metrics);

    auto* box = new TintedPanel(
        [](const QPalette& palette) {
            return ViewStyle::withOpacity(ViewStyle::secondary(palette), ViewStyle::readRowOpacity);
        },
        ViewStyle::cardRadius, content);
    box->setObjectName(QStringLiteral("customerChannelBox"));
    m_box = box;
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->setSpacing(0);
    // Bound to this box's layout, so it is created together with the box and reset with it.
    m_summaries.emplace(boxLayout);
    column->addWidget(box);

    QLabel* waiting = makeLabel(
        QStringLiteral("Waiting threads"), base, TextStyle::caption, QFont::DemiBold, secondary, content);
    column->addWidget(waiting);

    m_list = new NotificationListView(m_actions, content);
    m_list->setObjectName(QStringLiteral("customerWaitingList"));
    m_list->setAccessibleName(QStringLiteral("Waiting threads"));
    // The list is as tall as its rows; the pane scrolls to the row the keys moved to. Once the
    // rows have settled: the current row moves while they change.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
        [this] { QTimer::singleShot(0, this, &CustomerWaitingView::revealCurrentRow); });
    // The pane scrolls as a whole; the list shows every row at its full height.
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Brings the list's Resize and FocusIn events to eventFilter.
    m_list->installEventFilter(this);
    column->addWidget(m_list);
    column->addStretch(1);
    return content;
}

void CustomerWaitingView::fillContent(
    const QList<NotificationItem>& items, const QList<NotificationItem>& waiting)
{
    // Taken once, so the totals and the rows measure their ages against the same moment.
    const Timestamp now = m_now();
    const CustomerSummaryHeader header = CustomerRules::summaryHeader(items);
    const auto setMetric = [](QWidget* metric, const QString& value) {
        metric->findChild<QLabel*>(QStringLiteral("customerMetricValue"))->setText(value);
    };
    setMetric(m_openMetric, QString::number(header.openCount));
    setMetric(m_channelsMetric, QString::number(header.channelCount));
    setMetric(m_mentionsMetric, QString::number(header.mentionCount));
    setMetric(m_oldestMetric, header.oldestAt ? relativeTimeText(*header.oldestAt, now) : QString());
    // The column gives up its width when there is no oldest wait.
    m_oldestMetric->setVisible(header.oldestAt.has_value());

    QWidget* box = m_box;
    const QFont base = font();
    const QColor secondary = ViewStyle::secondary(palette());
    // The channel's id tells which row belongs to which summary. The second function makes a row
    // for a new channel and fills it straight away, the third refreshes one that exists.
    m_summaries->setItems(
        CustomerRules::summaries(items), [](const CustomerChannelSummary& summary) { return summary.id; },
        [&](const CustomerChannelSummary& summary) {
            auto* entry = new SummaryEntry(QString(), box);
            auto* row = new CustomerSummaryRow(base, secondary, entry);
            row->setSummary(summary, now);
            entry->setRow(row,
                tintedDividerLine(
                    ViewStyle::withOpacity(secondary, 0.3), entry, QStringLiteral("customerSummaryDivider")));
            return entry;
        },
        [now](SummaryEntry& entry, const CustomerChannelSummary& summary) {
            entry.row()->setSummary(summary, now);
        });
    // A line between rows, none under the last.
    const QList<SummaryEntry*> entries = m_summaries->rows();
    // Gone through after each fill, since another row may be last now. With three rows, 0 and 1
    // show their line, and row 2 does not because 2 + 1 is not below 3.
    for (qsizetype index = 0; index < entries.size(); ++index) {
        entries[index]->divider()->setVisible(index + 1 < entries.size());
    }

    m_list->setItems(waiting);
}

void CustomerWaitingView::revealCurrentRow()
{
    // Runs delayed, so the list may be gone by now. It also leaves the page alone unless the list
    // has the focus and the keys lead, so an update does not pull the page away from someone
    // scrolling with the mouse.
    if (!m_list || !m_list->hasFocus() || !m_list->keysLead() || !m_content) {
        return;
    }
    const QModelIndex current = m_list->currentIndex();
    if (!current.isValid()) {
        return;
    }
    // The first row shows with the totals above it, as far as they fit.
    if (current.row() == 0) {
        // Goes to the top first; ensureVisible below then scrolls down again just as far as the
        // row needs.
        m_scroll->verticalScrollBar()->setValue(0);
    }
    // The rectangle is in the list's viewport coordinates, while the scroll area works in those of
    // the content, hence the mapping. A row 41 high gets a margin of 21 on both sides of its
    // centre, which covers it.
    const QRect row = m_list->visualRect(current);
    const QPoint centre = m_list->viewport()->mapTo(m_content, row.center());
    // Half the row each way from its centre, rounded up: the whole row.
    m_scroll->ensureVisible(centre.x(), centre.y(), (row.width() + 1) / 2, (row.height() + 1) / 2);
}

void CustomerWaitingView::fitListHeight()
{
    if (!m_list || !m_list->model()) {
        return;
    }
    const int height = m_list->heightForAllRows();
    // The comparison ends the cycle in which setFixedHeight resizes the list and the resize calls
    // this method again. The minimum is checked too, because the layout may have given the list
    // the right height without it being fixed.
    if (m_list->height() != height || m_list->minimumHeight() != height) {
        m_list->setFixedHeight(height);
    }
}

} // namespace tarnwhistle
