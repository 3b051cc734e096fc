/*
 * Builds a settings page with a sidebar of source rows beside a stack of scrollable panes. Rows
 * and panes sit in two maps keyed by source, and selecting a source updates the row highlights and
 * the visible pane together. Model signals do not touch the rows directly: they schedule one
 * deferred refresh, which works out each subtitle again from the models. Showing the page
 * refreshes at once. The maps must be filled before the first selection is applied, which fixes
 * the order of the constructor's steps.
 */
#include "Views/SourcePreferences.h"

#include "Model/GitHubSource.h"
#include "Model/GoogleChatSource.h"
#include "Model/InboxState.h"
#include "Model/SettingsModel.h"
#include "Model/SlackSource.h"
#include "Views/HoverAffordance.h"
#include "Views/SourceBuildingBlocks.h"
#include "Views/ViewStyle.h"
#include "Views/ViewWidgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace tarnwhistle {

namespace {

constexpr int sidebarWidth = 188;
constexpr int sidebarTrailingPadding = 12;
constexpr int sidebarSpacing = 6;
constexpr int rowIconSize = 20;
constexpr int rowSpacing = 10;
constexpr int rowPaddingX = 10;
constexpr int rowPaddingY = 8;
constexpr qreal rowRadius = 8;
constexpr qreal rowSelectedOpacity = 0.12;
constexpr int detailLeadingPadding = 16;

QString objectNameFor(NotificationSource source, const QString& suffix)
{
    return rawValue(source) + suffix;
}

} // namespace

// The count matters only while connected: (true, 3) gives "3 monitored" and (true, 0) gives "0
// monitored", but (false, 3) gives "Not connected".
QString sourceSidebarSubtitle(bool connected, qsizetype monitoredCount)
{
    if (!connected) {
        return QStringLiteral("Not connected");
    }
    return QString::number(monitoredCount) + QStringLiteral(" monitored");
}

QString githubSidebarSubtitle(const GitHubSource& github)
{
    // GitHub counts as connected when an account is present, whereas the other two sources are
    // judged by their token.
    return sourceSidebarSubtitle(github.account().has_value(), github.monitoredRepositories().size());
}

QString slackSidebarSubtitle(const SlackSource& slack)
{
    return sourceSidebarSubtitle(slack.hasToken(), slack.monitoredChannels().size());
}

// Needs the settings as well as the source, because the monitored spaces are kept there.
QString googleChatSidebarSubtitle(const GoogleChatSource& googleChat, const SettingsModel& settings)
{
    return sourceSidebarSubtitle(
        googleChat.hasToken(), settings.settings().googleChat.monitoredSpaces().size());
}

QString sidebarSubtitle(const SourceStatusParts& parts, NotificationSource source)
{
    switch (source) {
    case NotificationSource::github:
        return githubSidebarSubtitle(parts.github);
    case NotificationSource::slack:
        return slackSidebarSubtitle(parts.slack);
    case NotificationSource::googleChat:
        return googleChatSidebarSubtitle(parts.googleChat, parts.settings);
    }
    return {};
}

// Sets the order of the sidebar rows. The panes are built from allCases instead, so a source left
// out here would have a pane but no row to open it.
QList<NotificationSource> sidebarSources()
{
    return {NotificationSource::slack, NotificationSource::googleChat, NotificationSource::github};
}

// ---- SourcePaneRow --------------------------------------------------------------------------------

SourcePaneRow::SourcePaneRow(NotificationSource source, const QString& subtitle, QWidget* parent)
    : QAbstractButton(parent)
    , m_source(source)
{
    setObjectName(objectNameFor(source, QStringLiteral("SourceRow")));
    // The visible name is in a child label, not in the button's own text, so assistive tools need
    // it set here.
    setAccessibleName(displayName(source));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    handCursor(this, true);

    // The icon and the labels are plain children that let mouse presses through to their parent,
    // so a click anywhere on the row reaches the button.
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(rowPaddingX, rowPaddingY, rowPaddingX, rowPaddingY);
    layout->setSpacing(rowSpacing);
    layout->addWidget(new SourceBrandIcon(source, rowIconSize, this), 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    auto* title = new QLabel(displayName(source), this);
    title->setObjectName(QStringLiteral("sourceRowTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(ViewStyle::font(font(), ViewStyle::TextStyle::subheadline, QFont::DemiBold));
    texts->addWidget(title);
    m_subtitle = new QLabel(subtitle, this);
    m_subtitle->setObjectName(QStringLiteral("sourceRowSubtitle"));
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setFont(ViewStyle::font(font(), ViewStyle::TextStyle::caption));
    setSecondaryTextColor(m_subtitle);
    texts->addWidget(m_subtitle);
    layout->addLayout(texts);
    layout->addStretch(1);
}

QString SourcePaneRow::subtitle() const
{
    return m_subtitle->text();
}

void SourcePaneRow::setSubtitle(const QString& subtitle)
{
    // A refresh visits each row whichever model changed, so a row whose text is still right is
    // left alone.
    if (m_subtitle->text() != subtitle) {
        m_subtitle->setText(subtitle);
    }
}

void SourcePaneRow::setSelected(bool selected)
{
    if (m_selected == selected) {
        return;
    }
    m_selected = selected;
    update();
}

// QAbstractButton leaves painting to its subclasses. This draws only the background and the focus
// ring; the child widgets then paint themselves on top.
void SourcePaneRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_selected) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), rowRadius, rowRadius);
        painter.fillPath(path, ViewStyle::withOpacity(ViewStyle::accent(palette()), rowSelectedOpacity));
    }
    if (hasFocus()) {
        // Keyboard users see where they are; there is no hover highlight.
        QPen pen(ViewStyle::withOpacity(ViewStyle::accent(palette()), 0.6));
        pen.setWidthF(1.5);
        painter.setPen(pen);
        // Moved in by 1 on each side because the pen is centred on the line: half of its 1.5
        // width, 0.75, falls outside the path and would otherwise be cut off at the widget's edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), rowRadius, rowRadius);
    }
}

// ---- SourcePreferences ----------------------------------------------------------------------------

SourcePreferences::SourcePreferences(SourceStatusParts parts, const MakeSourcePane& makePane, QWidget* parent)
    : QWidget(parent)
    , m_parts(parts)
{
    setObjectName(QStringLiteral("sourcePreferences"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildSidebar());

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);
    layout->addWidget(buildDetailStack(makePane), 1);

    // QMap-style lookups give null for a missing key, so the initially selected source must be
    // among both the sidebar sources and the panes.
    m_rows.value(m_selectedSource)->setSelected(true);
    m_detailStack->setCurrentWidget(m_details.value(m_selectedSource));
    // Connected last, when the rows that a refresh writes to exist.
    followModel();
}

QWidget* SourcePreferences::buildSidebar()
{
    auto* sidebar = new QWidget(this);
    sidebar->setObjectName(QStringLiteral("sourceSidebar"));
    sidebar->setFixedWidth(sidebarWidth);
    auto* sidebarLayout = new QVBoxLayout(sidebar);
    sidebarLayout->setContentsMargins(0, 0, sidebarTrailingPadding, 0);
    sidebarLayout->setSpacing(sidebarSpacing);
    for (const NotificationSource source : sidebarSources()) {
        auto* row = new SourcePaneRow(source, sidebarSubtitle(m_parts, source), sidebar);
        sidebarLayout->addWidget(row);
        m_rows.insert(source, row);
        // The source is captured by value, since the loop variable is gone by the time of a click.
        connect(row, &QAbstractButton::clicked, this, [this, source] { setSelectedSource(source); });
    }
    sidebarLayout->addStretch(1);
    return sidebar;
}

// One scroll area per pane, so each keeps its own scroll position and height, and a pane's
// fields keep what was typed into them while another source is shown.
QWidget* SourcePreferences::buildDetailStack(const MakeSourcePane& makePane)
{
    m_detailStack = new QStackedWidget(this);
    m_detailStack->setObjectName(QStringLiteral("sourceDetailStack"));
    for (const NotificationSource source : allCases<NotificationSource>()) {
        auto* scroll = new QScrollArea(m_detailStack);
        scroll->setObjectName(objectNameFor(source, QStringLiteral("Detail")));
        // Lets the page follow the width of the viewport. With the horizontal bar switched off,
        // wider content could not be scrolled to.
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // No stop of the Tab chain: the page draws no focus, and its controls take the focus
        // themselves, the page scrolling to show the one that has it however it came there.
        scroll->setFocusPolicy(Qt::NoFocus);
        auto* page = new QWidget(scroll);
        auto* pageLayout = new QVBoxLayout(page);
        pageLayout->setContentsMargins(detailLeadingPadding, 0, scrollContentTrailingMargin, 0);
        // The factory runs once per source, here in the constructor, and is not kept. It gets the
        // page as the parent for the pane it makes.
        pageLayout->addWidget(makePane(source, page));
        // When the viewport is taller than the pane, the stretch takes the extra height and the
        // pane stays at the top.
        pageLayout->addStretch(1);
        // The page is handed over once its layout is filled, and the scroll area owns it from then
        // on.
        scroll->setWidget(page);
        keepFocusInSight(scroll);
        m_detailStack->addWidget(scroll);
        m_details.insert(source, scroll);
    }
    return m_detailStack;
}

// Connects what the subtitles depend on, plus login and status changes, to the same scheduled
// refresh. The models are used by reference through m_parts, so they must outlive this widget.
void SourcePreferences::followModel()
{
    connect(&m_parts.settings, &SettingsModel::settingsChanged, this, &SourcePreferences::scheduleRefresh);
    for (const auto signal : {&GitHubSource::accountChanged}) {
        connect(&m_parts.github, signal, this, &SourcePreferences::scheduleRefresh);
    }
    for (const auto signal : {&InboxState::statusMessageChanged, &InboxState::lastErrorChanged}) {
        connect(&m_parts.inbox, signal, this, &SourcePreferences::scheduleRefresh);
    }
    // The element type is spelled out so that the listed signals share one pointer type, even if
    // one of them is inherited from a base class.
    for (const auto signal : std::initializer_list<void (GoogleChatSource::*)()>{
             &GoogleChatSource::accountChanged, &GoogleChatSource::isLoggingInChanged}) {
        connect(&m_parts.googleChat, signal, this, &SourcePreferences::scheduleRefresh);
    }
    for (const auto signal : std::initializer_list<void (SlackSource::*)()>{
             &SlackSource::accountChanged, &SlackSource::isLoggingInChanged}) {
        connect(&m_parts.slack, signal, this, &SourcePreferences::scheduleRefresh);
    }
}

void SourcePreferences::setSelectedSource(NotificationSource source)
{
    m_selectedSource = source;
    // Visits all rows, not just the new one, so the former selection is cleared in the same pass.
    // Choosing the current source again changes nothing, as each row ignores a value it already
    // has.
    for (auto row = m_rows.cbegin(); row != m_rows.cend(); ++row) {
        row.value()->setSelected(row.key() == source);
    }
    m_detailStack->setCurrentWidget(m_details.value(source));
}

void SourcePreferences::showEvent(QShowEvent* event)
{
    // The token stores have no signal of their own: read them again whenever the tab shows.
    refreshSubtitles();
    QWidget::showEvent(event);
}

// Gathers bursts of signals: if settings, account and status all change in one turn of the event
// loop, the first call starts the timer, the other two return early, and the subtitles are worked
// out once.
void SourcePreferences::scheduleRefresh()
{
    if (m_refreshScheduled) {
        return;
    }
    m_refreshScheduled = true;
    // A zero timeout runs after the current event is handled, when the models have finished
    // changing. With `this` as the context object, the call is dropped if the widget is destroyed
    // first.
    QTimer::singleShot(0, this, [this] {
        // Reset before the refresh, so a signal raised during it can schedule another one.
        m_refreshScheduled = false;
        refreshSubtitles();
    });
}

void SourcePreferences::refreshSubtitles()
{
    // Reads the current model state for each row and keeps nothing in between, so it can be called
    // at any time after construction.
    for (auto row = m_rows.cbegin(); row != m_rows.cend(); ++row) {
        row.value()->setSubtitle(sidebarSubtitle(m_parts, row.key()));
    }
}

} // namespace tarnwhistle
