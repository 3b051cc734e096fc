/*
 * Builds one scrolling page of titled sections with buttons and value rows, and keeps it in step
 * with the settings, the three sources, the inbox and notification delivery. All widgets are made
 * first, then the model's signals are connected, then the page is filled once. From then on
 * signals go to scheduleUpdate, and updateFromModel rewrites the values of the whole page from the
 * model's current state. The buttons start work in the model or run the maintenance callbacks and
 * write no result into the page themselves; what comes of a press shows through the signals.
 */
#include "DiagnosticsTab.h"

#include "Model/GitHubSource.h"
#include "Model/GoogleChatSource.h"
#include "Model/InboxState.h"
#include "Model/NotificationDelivery.h"
#include "Model/SettingsModel.h"
#include "Model/SlackSource.h"
#include "Model/SourceDiagnostics.h"
#include "Platform/AppMetadata.h"
#include "Views/APICallViews.h"
#include "Views/ButtonGrid.h"
#include "Views/CheckForUpdatesButton.h"
#include "Views/DiagnosticsRules.h"
#include "Views/EnvironmentProcessingFailureRow.h"
#include "Views/HoverAffordance.h"
#include "Views/ModelWork.h"
#include "Views/RateLimitViews.h"
#include "Views/SourceBuildingBlocks.h"
#include "Views/Symbols.h"
#include "Views/ViewStyle.h"
#include "Views/ViewWidgets.h"

#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace tarnwhistle {

using ViewStyle::TextStyle;

namespace {

// A section: its title in the headline font over its content.
QWidget* makeSection(const QString& title, const QString& objectName, QWidget* parent, QVBoxLayout** layout)
{
    // The column goes back through `layout`, which must not be null, and callers append their
    // content to it below the title. The section's parent is only its first one: makeContent moves
    // it into the scrolled page.
    auto* section = new QWidget(parent);
    section->setObjectName(objectName);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(
        makeLabel(title, QStringLiteral("diagnosticsSectionTitle"), TextStyle::headline, section));
    *layout = column;
    return section;
}

QGridLayout* makeValueGrid(QVBoxLayout* into)
{
    // The grid joins the section's column before it has rows. That gives it a parent widget, which
    // addValueRow needs to make its labels inside the section. Column 1 alone stretches, so the
    // values get the width the names leave over.
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(4);
    grid->setColumnStretch(1, 1);
    into->addLayout(grid);
    return grid;
}

// GitHub with every scope, then Slack, then Google Chat, apart from the tab. A source already
// being polled returns at once and the next one goes on; a source gone meanwhile ends the rest.
QCoro::Task<> pollEverySource(
    QPointer<GitHubSource> github, QPointer<SlackSource> slack, QPointer<GoogleChatSource> googleChat)
{
    if (!github) {
        co_return;
    }
    co_await github->refresh(true);
    // Looked at only after the wait above: the coroutine is suspended there, and the source may
    // have been destroyed by the time it goes on. A check of all three at the start would not
    // cover that.
    if (!slack) {
        co_return;
    }
    co_await slack->refresh(QStringLiteral("Manual Slack poll"));
    if (!googleChat) {
        co_return;
    }
    co_await googleChat->refresh(QStringLiteral("Manual Google Chat poll"));
}

} // namespace

// `parts` refers to the model's objects without owning them, so they must outlive the tab.
// `softwareUpdates` may be null, which leaves out the update button and nothing else.
DiagnosticsTab::DiagnosticsTab(DiagnosticsParts parts, DiagnosticsMaintenance maintenance,
    SoftwareUpdateController* softwareUpdates, QWidget* parent)
    : QWidget(parent)
    , m_parts(parts)
    , m_maintenance(std::move(maintenance))
{
    setObjectName(QStringLiteral("diagnosticsTab"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("diagnosticsScrollArea"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so long texts wrap to it and the page needs no
    // sideways scrolling.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Shown even when all fits, so the width left for the content does not change as rows come and
    // go, which would wrap the texts anew.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // No stop of the Tab chain: the page draws no focus, and its controls take the focus
    // themselves, the page scrolling to show the one that has it however it came there.
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll);
    // Must come before followModel and updateFromModel: building the content sets the member
    // pointers that the update writes through. The scroll area takes ownership of the content,
    // which is made without a parent.
    scroll->setWidget(makeContent(softwareUpdates));
    keepFocusInSight(scroll);

    followModel();
    // Called directly rather than scheduled, so the page already holds its values when the
    // constructor returns.
    updateFromModel();
}

QWidget* DiagnosticsTab::makeContent(SoftwareUpdateController* softwareUpdates)
{
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("diagnosticsContent"));
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(
        tabContentMargin, tabContentMargin, scrollContentTrailingMargin, tabContentMargin);
    stack->setSpacing(16);

    // A braced list is evaluated from left to right, so the sections are built in the order they
    // are shown in. To move a section on the page, move its call here.
    const QList<QWidget*> sections{makeGitHubSection(), makeSlackSection(), makeGoogleChatSection(),
        makeEnvironmentSection(), makeAPICallsSection(), makeNotificationsSection(),
        makeAppSection(softwareUpdates), makeRateLimitsSection()};
    for (qsizetype i = 0; i < sections.size(); ++i) {
        // Lines go between sections only: the eight sections here get seven of them.
        if (i > 0) {
            stack->addWidget(dividerLine(content, QStringLiteral("diagnosticsDivider")));
        }
        // Each section was made as a child of the tab itself. Here it moves into the scrolled
        // content and takes its own children along.
        sections[i]->setParent(content);
        stack->addWidget(sections[i]);
    }
    // Takes the spare height when the page is taller than its sections, which would otherwise be
    // spread apart to fill it.
    stack->addStretch(1);
    return content;
}

void DiagnosticsTab::followModel()
{
    // All the connections below share one slot, so no signal has to say what changed. A value
    // newly read in updateFromModel needs its change signal connected here too, or the page shows
    // the old one until something else sets off an update.
    connect(&m_parts.settings, &SettingsModel::settingsChanged, this, &DiagnosticsTab::scheduleUpdate);
    for (auto signal :
        {&GitHubSource::environmentProcessingFailuresChanged, &GitHubSource::unreadableRepositoriesChanged}) {
        connect(&m_parts.github, signal, this, &DiagnosticsTab::scheduleUpdate);
    }
    for (auto signal : {&NotificationDelivery::notificationAuthorizationStatusChanged,
             &NotificationDelivery::lastNotificationDeliveryStatusChanged}) {
        connect(&m_parts.delivery, signal, this, &DiagnosticsTab::scheduleUpdate);
    }
    for (auto signal : {&InboxState::apiCallCountersChanged, &InboxState::recentAPICallsChanged,
             &InboxState::statusMessageChanged, &InboxState::lastErrorChanged,
             &InboxState::rateLimitSnapshotChanged}) {
        connect(&m_parts.inbox, signal, this, &DiagnosticsTab::scheduleUpdate);
    }
    // The element type is written out so that a signal inherited from a base class can stand in
    // the list as well: it converts to the named pointer type, while a deduced list needs all its
    // pointers to be of one type already.
    for (const auto signal :
        std::initializer_list<void (GoogleChatSource::*)()>{&GoogleChatSource::accountChanged,
            &GoogleChatSource::isLoadingSpacesChanged, &GoogleChatSource::lastBackfillStatusChanged,
            &GoogleChatSource::lastDiagnosticDetailsChanged, &GoogleChatSource::lastSpaceLoadStatusChanged}) {
        connect(&m_parts.googleChat, signal, this, &DiagnosticsTab::scheduleUpdate);
    }
    for (const auto signal : std::initializer_list<void (SlackSource::*)()>{&SlackSource::accountChanged,
             &SlackSource::lastBackfillStatusChanged, &SlackSource::lastDiagnosticDetailsChanged}) {
        connect(&m_parts.slack, signal, this, &DiagnosticsTab::scheduleUpdate);
    }
}

QPushButton* DiagnosticsTab::makeButton(
    const QString& title, const QString& symbol, const QString& objectName)
{
    auto* button = new QPushButton(title, this);
    button->setObjectName(objectName);
    button->setIcon(Symbols::icon(symbol, ViewStyle::primary(palette())));
    // The button fills the width of its cell. With the title aligned to the left, icons and titles
    // line up below one another however long each title is.
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setStyleSheet(QStringLiteral("text-align: left;"));
    handCursor(button, true);
    return button;
}

QLabel* DiagnosticsTab::addValueRow(
    QGridLayout* grid, const QString& label, const QString& objectName, bool selectable)
{
    // A grid that is not yet part of a widget's layout has no parent widget. The tab then stands
    // in as the labels' parent, so they are never without an owner.
    QWidget* owner = grid->parentWidget() ? grid->parentWidget() : this;
    // An empty QGridLayout already counts one row, so the first value goes into row 1 and the next
    // into row 2. Row 0 stays empty and takes no height.
    const int row = grid->rowCount();
    QLabel* name = makeLabel(label, QStringLiteral("diagnosticsValueLabel"), TextStyle::caption, owner);
    setSecondaryTextColor(name);
    // Kept at the top, so the name stays beside the first line of a value that wraps over several.
    grid->addWidget(name, row, 0, Qt::AlignLeft | Qt::AlignTop);
    QLabel* value = makeLabel({}, objectName, TextStyle::caption, owner);
    value->setWordWrap(true);
    // Qt gives a label with keyboard selection the click focus policy: a click focuses it for
    // selecting and copying, but it adds no stop to the Tab chain.
    if (selectable) {
        value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
    // The full column: a wrapped value is as tall as its lines are at that width.
    grid->addWidget(value, row, 1);
    return value;
}

DisclosureGroup* DiagnosticsTab::makeDetails(const QString& title, const QString& objectName, QLabel** text)
{
    // Made without a parent and handed to the group below as its body. The label inside goes back
    // through `text`, so the caller can keep it and fill it later. Its object name is derived:
    // "slackChannelDetails" gives "slackChannelDetailsText".
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 4, 0, 0);
    *text = makeLabel({}, objectName + QStringLiteral("Text"), TextStyle::caption, body);
    (*text)->setWordWrap(true);
    (*text)->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    (*text)->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(*text);
    auto* group = new DisclosureGroup(title, body, this);
    group->setObjectName(objectName);
    // The title is found by its object name inside the group's header. If no label goes by that
    // name, the group simply keeps its own title font.
    if (auto* label = group->header()->findChild<QLabel*>(QStringLiteral("disclosureTitle"))) {
        label->setFont(ViewStyle::font(font(), TextStyle::caption, QFont::Medium));
    }
    return group;
}

QWidget* DiagnosticsTab::makeGitHubSection()
{
    QVBoxLayout* layout = nullptr;
    QWidget* section
        = makeSection(QStringLiteral("GitHub App"), QStringLiteral("gitHubAppSection"), this, &layout);
    auto* buttons = new ButtonGrid(section);
    // Kept as a member, unlike the reset button, because updateFromModel switches it on and off
    // with the installation address.
    m_installButton = makeButton(QStringLiteral("Install GitHub App"), QStringLiteral("arrow.down.circle"),
        QStringLiteral("installGitHubAppButton"));
    connect(m_installButton, &QPushButton::clicked, this, [this] { m_parts.github.openInstallPage(); });
    buttons->addButton(m_installButton);
    QPushButton* reset = makeButton(QStringLiteral("Reset GitHub Sign-In"), QStringLiteral("key.slash"),
        QStringLiteral("resetGitHubSignInButton"));
    connect(reset, &QPushButton::clicked, this, [this] {
        // The callback may be unset; a press then does nothing.
        if (m_maintenance.resetGitHubSignIn) {
            m_maintenance.resetGitHubSignIn();
        }
    });
    buttons->addButton(reset);
    layout->addWidget(buttons);

    QGridLayout* grid = makeValueGrid(layout);
    m_clientID = addValueRow(grid, QStringLiteral("Client ID"), QStringLiteral("clientIDValue"), true);
    m_appSlug = addValueRow(grid, QStringLiteral("App Slug"), QStringLiteral("appSlugValue"), true);
    QLabel* version
        = addValueRow(grid, QStringLiteral("App Version"), QStringLiteral("appVersionValue"), true);
    // The version cannot change while the program runs, so it is written once here. That is why
    // its label is a local variable and not a member that updateFromModel fills.
    const AppMetadata metadata = AppMetadata::current();
    version->setText(diagnosticsAppVersionText(metadata.shortVersion, metadata.buildVersion));
    m_installURL = addValueRow(grid, QStringLiteral("Install URL"), QStringLiteral("installURLValue"), true);
    m_unreadableRepositories
        = makeLabel({}, QStringLiteral("unreadableRepositoriesLabel"), TextStyle::caption, section);
    // GitHub's own words may be part of it: shown as written, never as markup.
    m_unreadableRepositories->setTextFormat(Qt::PlainText);
    m_unreadableRepositories->setWordWrap(true);
    m_unreadableRepositories->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextColor(m_unreadableRepositories, ViewStyle::warningText);
    // The label has its place in the column from the start; updateFromModel shows it only while
    // there is something to report.
    layout->addWidget(m_unreadableRepositories);
    layout->addWidget(
        makeCaption(QStringLiteral("Reset GitHub Sign-In clears saved GitHub user tokens. It does not "
                                   "change Tarnwhistle's bundled GitHub App Client ID."),
            QStringLiteral("gitHubResetNote"), section));
    return section;
}

QWidget* DiagnosticsTab::makeSlackSection()
{
    QVBoxLayout* layout = nullptr;
    QWidget* section = makeSection(QStringLiteral("Slack"), QStringLiteral("slackSection"), this, &layout);
    auto* buttons = new ButtonGrid(section);
    QPushButton* channels = makeButton(QStringLiteral("Refresh Channels"), QStringLiteral("arrow.clockwise"),
        QStringLiteral("refreshSlackChannelsButton"));
    // Loading channels has no busy flag: each press starts a load of its own.
    connect(channels, &QPushButton::clicked, this,
        [this] { startModelWork(m_parts.slack, {[](SlackSource& slack) { return slack.loadChannels(); }}); });
    buttons->addButton(channels);
    QPushButton* poll = makeButton(QStringLiteral("Poll Slack Now"), QStringLiteral("arrow.clockwise"),
        QStringLiteral("pollSlackButton"));
    connect(poll, &QPushButton::clicked, this, [this] {
        // The lambda captures nothing and gets the source as its argument, so the work it starts
        // holds no pointer to this tab.
        startModelWork(m_parts.slack,
            {[](SlackSource& slack) { return slack.refresh(QStringLiteral("Manual Slack poll")); }});
    });
    buttons->addButton(poll);
    layout->addWidget(buttons);

    QGridLayout* grid = makeValueGrid(layout);
    m_slackWorkspace
        = addValueRow(grid, QStringLiteral("Workspace"), QStringLiteral("slackWorkspaceValue"), true);
    m_slackLastPoll
        = addValueRow(grid, QStringLiteral("Last Poll"), QStringLiteral("slackLastPollValue"), false);
    m_slackChannels
        = addValueRow(grid, QStringLiteral("Channels"), QStringLiteral("slackChannelsValue"), false);
    layout->addWidget(makeDetails(
        QStringLiteral("Channel details"), QStringLiteral("slackChannelDetails"), &m_slackDetails));
    return section;
}

QWidget* DiagnosticsTab::makeGoogleChatSection()
{
    QVBoxLayout* layout = nullptr;
    QWidget* section
        = makeSection(QStringLiteral("Google Chat"), QStringLiteral("googleChatSection"), this, &layout);
    auto* buttons = new ButtonGrid(section);
    // Starts with the idle title. updateFromModel then sets the title and the enabled state
    // together from the model's loading flag and token, so the button has to be a member; the poll
    // button below keeps one title and is not.
    m_refreshSpacesButton = makeButton(diagnosticsRefreshSpacesTitle(false),
        QStringLiteral("arrow.clockwise"), QStringLiteral("refreshGoogleChatSpacesButton"));
    connect(m_refreshSpacesButton, &QPushButton::clicked, this, [this] {
        startModelWork(
            m_parts.googleChat, {[](GoogleChatSource& googleChat) { return googleChat.loadSpaces(); }});
    });
    buttons->addButton(m_refreshSpacesButton);
    QPushButton* poll = makeButton(QStringLiteral("Poll Google Chat Now"), QStringLiteral("arrow.clockwise"),
        QStringLiteral("pollGoogleChatButton"));
    connect(poll, &QPushButton::clicked, this, [this] {
        startModelWork(m_parts.googleChat, {[](GoogleChatSource& googleChat) {
            return googleChat.refresh(QStringLiteral("Manual Google Chat poll"));
        }});
    });
    buttons->addButton(poll);
    layout->addWidget(buttons);

    QGridLayout* grid = makeValueGrid(layout);
    m_googleChatAccount
        = addValueRow(grid, QStringLiteral("Account"), QStringLiteral("googleChatAccountValue"), true);
    m_googleChatSpaceRefresh = addValueRow(
        grid, QStringLiteral("Space Refresh"), QStringLiteral("googleChatSpaceRefreshValue"), true);
    m_googleChatLastPoll
        = addValueRow(grid, QStringLiteral("Last Poll"), QStringLiteral("googleChatLastPollValue"), false);
    m_googleChatSpaces
        = addValueRow(grid, QStringLiteral("Spaces"), QStringLiteral("googleChatSpacesValue"), false);
    layout->addWidget(makeDetails(
        QStringLiteral("Space details"), QStringLiteral("googleChatSpaceDetails"), &m_googleChatDetails));
    return section;
}

QWidget* DiagnosticsTab::makeEnvironmentSection()
{
    QVBoxLayout* layout = nullptr;
    QWidget* section = makeSection(QStringLiteral("Environment Processing"),
        QStringLiteral("environmentProcessingSection"), this, &layout);
    // This text and the rows' layout below it stand in the section together. updateFailures shows
    // the text just when there are no rows.
    m_failuresEmpty = makeCaption(QStringLiteral("No environment processing failures recorded."),
        QStringLiteral("environmentFailuresEmptyText"), section);
    layout->addWidget(m_failuresEmpty);
    m_failureRows = new QVBoxLayout;
    m_failureRows->setSpacing(8);
    layout->addLayout(m_failureRows);
    // Constructed only now because the rows need the layout they are put into. updateFailures uses
    // this member without testing it, so the section must have been built before the first update.
    m_failureRowsByID.emplace(m_failureRows);
    return section;
}

QWidget* DiagnosticsTab::makeAPICallsSection()
{
    QVBoxLayout* layout = nullptr;
    QWidget* section
        = makeSection(QStringLiteral("API Calls"), QStringLiteral("apiCallsSection"), this, &layout);
    // Both views begin with empty data and get the inbox's counters and calls from
    // updateFromModel.
    m_counters = new APICallCountersView({}, section);
    layout->addWidget(m_counters);
    m_recentCalls = new RecentAPICallsView({}, section);
    layout->addWidget(m_recentCalls);
    return section;
}

QWidget* DiagnosticsTab::makeNotificationsSection()
{
    QVBoxLayout* layout = nullptr;
    QWidget* section
        = makeSection(QStringLiteral("Notifications"), QStringLiteral("notificationsSection"), this, &layout);
    auto* buttons = new ButtonGrid(section);
    // One row for each button. The member function pointer lets the loop below connect them all
    // alike, so another button of this kind needs only another row, provided its operation takes
    // no arguments and returns nothing.
    struct Action {
        const char* title;
        const char* symbol;
        const char* objectName;
        void (NotificationDelivery::*operation)();
    };
    // Each starts its own work inside the model and reports in the status line. A freedesktop
    // notification server asks for no permission: the first button asks whether one answers on
    // the session bus, which is what allows the program to notify.
    const Action actions[] = {
        {"Check Notification Server", "bell", "requestNotificationPermissionButton",
            &NotificationDelivery::requestNotificationPermission},
        {"Test Notification", "bell.badge", "testNotificationButton",
            &NotificationDelivery::sendImmediateTestNotification},
        {"Test in 1 Minute", "timer", "testNotificationInOneMinuteButton",
            &NotificationDelivery::scheduleOneMinuteTestNotification},
        {"Test Latest Item", "bell.square", "testLatestItemButton",
            &NotificationDelivery::sendLatestItemNotification},
        {"Open Settings", "switch.2", "openNotificationSettingsButton",
            &NotificationDelivery::openNotificationSettings},
    };
    for (const Action& action : actions) {
        QPushButton* button = makeButton(QString::fromLatin1(action.title),
            QString::fromLatin1(action.symbol), QString::fromLatin1(action.objectName));
        // Copied out of the table so that the lambda holds the pointer by value. `actions` is a
        // local array, and a reference to its element would dangle by the time the button is
        // pressed.
        const auto operation = action.operation;
        connect(button, &QPushButton::clicked, this, [this, operation] { (m_parts.delivery.*operation)(); });
        buttons->addButton(button);
    }
    layout->addWidget(buttons);

    QGridLayout* grid = makeValueGrid(layout);
    QLabel* applicationID
        = addValueRow(grid, QStringLiteral("Application ID"), QStringLiteral("applicationIDValue"), true);
    // Read once, while the section is built, so the program has to set its desktop file name
    // before it makes this tab for the row to show it.
    applicationID->setText(diagnosticsApplicationIDText(QGuiApplication::desktopFileName()));
    m_notificationStatus = addValueRow(
        grid, QStringLiteral("Notifications"), QStringLiteral("notificationStatusValue"), false);
    m_lastSent = addValueRow(grid, QStringLiteral("Last Sent"), QStringLiteral("lastSentValue"), false);
    return section;
}

QWidget* DiagnosticsTab::makeAppSection(SoftwareUpdateController* softwareUpdates)
{
    QVBoxLayout* layout = nullptr;
    QWidget* section = makeSection(QStringLiteral("App"), QStringLiteral("appSection"), this, &layout);
    auto* buttons = new ButtonGrid(section);
    // Without an update controller the button is left out altogether, and the grid starts with
    // Refresh Now.
    if (softwareUpdates) {
        auto* check = new CheckForUpdatesButton(*softwareUpdates, buttons);
        check->setObjectName(QStringLiteral("checkForUpdatesButton"));
        buttons->addButton(check);
    }
    QPushButton* refresh = makeButton(
        QStringLiteral("Refresh Now"), QStringLiteral("arrow.clockwise"), QStringLiteral("refreshNowButton"));
    // Never disabled: the model's busy flags make a second press skip what is still running.
    connect(refresh, &QPushButton::clicked, this, [this] {
        // Runs on by itself: letting go of it does not stop it, and the model ends it at shutdown.
        QCoro::Task<> polls = pollEverySource(&m_parts.github, &m_parts.slack, &m_parts.googleChat);
        Q_UNUSED(polls);
    });
    buttons->addButton(refresh);
    QPushButton* clear = makeButton(
        QStringLiteral("Clear Cache"), QStringLiteral("trash"), QStringLiteral("clearCacheButton"));
    // Clears at once, without a question; only the full reset below asks first.
    connect(clear, &QPushButton::clicked, this, &DiagnosticsTab::clearCache);
    buttons->addButton(clear);
    QPushButton* reset = makeButton(QStringLiteral("Reset to Defaults"),
        QStringLiteral("arrow.counterclockwise"), QStringLiteral("resetToDefaultsButton"));
    connect(reset, &QPushButton::clicked, this, &DiagnosticsTab::confirmReset);
    buttons->addButton(reset);
    layout->addWidget(buttons);

    m_statusMessage = makeCaption({}, QStringLiteral("statusMessageLabel"), section);
    layout->addWidget(m_statusMessage);
    m_lastError = makeLabel({}, QStringLiteral("lastErrorLabel"), TextStyle::caption, section);
    m_lastError->setWordWrap(true);
    setTextColor(m_lastError, ViewStyle::warningText);
    layout->addWidget(m_lastError);
    return section;
}

QWidget* DiagnosticsTab::makeRateLimitsSection()
{
    // The group brings the section's title, its cards and its empty text.
    auto* section = new QWidget(this);
    section->setObjectName(QStringLiteral("rateLimitsSection"));
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // Starts without buckets; updateFromModel hands it those of the inbox's latest snapshot.
    m_rateLimits = new RateLimitGroup(QStringLiteral("Rate Limits"), section);
    layout->addWidget(m_rateLimits);
    layout->addWidget(
        makeCaption(QStringLiteral("Rate-limit data is captured from GitHub, Slack, and Google Chat "
                                   "response headers and persisted in the local SQLite cache."),
            QStringLiteral("rateLimitFootnote"), section));
    return section;
}

void DiagnosticsTab::scheduleUpdate()
{
    // The model's signals only ask for an update here and write nothing themselves, so a run of
    // them need not refill the page each time.
    m_pendingUpdate.schedule();
}

void DiagnosticsTab::updateFromModel()
{
    // Comes before the model is read, so a change signalled during the filling can schedule
    // another update instead of passing for one that this run has covered.
    m_pendingUpdate.markDone();
    const UserSettings& settings = m_parts.settings.settings();

    // The button and the Install URL row depend on the same address: without one the button is
    // disabled and the row reads "Not available".
    m_installButton->setEnabled(settings.auth.installURL().has_value());
    m_clientID->setText(diagnosticsClientIDText(settings.auth));
    m_appSlug->setText(diagnosticsAppSlugText(settings.auth));
    m_installURL->setText(diagnosticsInstallURLText(settings.auth));
    QList<std::pair<QString, QString>> unreadable;
    for (const UnreadableRepository& repository : m_parts.github.unreadableRepositories()) {
        unreadable.append({repository.repositoryFullName, repository.reason});
    }
    // No value means there is nothing to report. The label is then hidden, not just emptied, so it
    // leaves no gap in the section.
    const std::optional<QString> unreadableText = unreadableRepositoriesDetails(unreadable);
    m_unreadableRepositories->setText(unreadableText.value_or(QString()));
    m_unreadableRepositories->setVisible(unreadableText.has_value());

    m_slackWorkspace->setText(diagnosticsSlackWorkspaceText(m_parts.slack.account()));
    m_slackLastPoll->setText(m_parts.slack.lastBackfillStatus());
    m_slackChannels->setText(diagnosticsMonitoredText(m_parts.slack.monitoredChannels().size()));
    m_slackDetails->setText(m_parts.slack.lastDiagnosticDetails());

    // Read once for both lines below, so the title and the enabled state agree.
    const bool loadingSpaces = m_parts.googleChat.isLoadingSpaces();
    m_refreshSpacesButton->setText(diagnosticsRefreshSpacesTitle(loadingSpaces));
    // Needs a token and no load under way. With a token and a load running, the button is disabled
    // and titled "Loading Spaces"; with neither, it is disabled but keeps "Refresh Spaces".
    m_refreshSpacesButton->setEnabled(m_parts.googleChat.hasToken() && !loadingSpaces);
    m_googleChatAccount->setText(diagnosticsGoogleChatAccountText(m_parts.googleChat.account()));
    m_googleChatSpaceRefresh->setText(m_parts.googleChat.lastSpaceLoadStatus());
    m_googleChatLastPoll->setText(m_parts.googleChat.lastBackfillStatus());
    // Counted from the settings, while the Slack count above comes from its source. Two monitored
    // spaces read "2 monitored".
    m_googleChatSpaces->setText(diagnosticsMonitoredText(settings.googleChat.monitoredSpaces().size()));
    m_googleChatDetails->setText(m_parts.googleChat.lastDiagnosticDetails());

    updateFailures();

    m_counters->setCounters(m_parts.inbox.apiCallCounters());
    m_recentCalls->setCalls(m_parts.inbox.recentAPICalls());

    m_notificationStatus->setText(m_parts.delivery.notificationAuthorizationStatus());
    m_lastSent->setText(m_parts.delivery.lastNotificationDeliveryStatus());

    m_statusMessage->setText(m_parts.inbox.statusMessage());
    const std::optional<QString>& error = m_parts.inbox.lastError();
    m_lastError->setText(error.value_or(QString()));
    // An absent error hides the line; emptying it alone would leave a blank one under the status
    // message.
    m_lastError->setVisible(error.has_value());

    m_rateLimits->setBuckets(m_parts.inbox.rateLimitSnapshot().buckets);
}

void DiagnosticsTab::updateFailures()
{
    // The section itself, reached through the empty text that is its child. New rows are made as
    // its children, next to that text.
    QWidget* list = m_failuresEmpty->parentWidget();
    // The three functions give a failure's key, make a row for it and put new data into a row that
    // exists. The id is what ties a row to its failure from one update to the next. Only the first
    // maximumFailureRows entries are passed on, in the model's order; mid returns the whole list
    // when it is shorter than that.
    m_failureRowsByID->setItems(
        m_parts.github.environmentProcessingFailures().mid(0, maximumFailureRows),
        [](const EnvironmentProcessingFailure& failure) { return failure.id; },
        [list](const EnvironmentProcessingFailure& failure) {
            return new EnvironmentProcessingFailureRow(failure, list);
        },
        [](EnvironmentProcessingFailureRow& row, const EnvironmentProcessingFailure& failure) {
            row.setFailure(failure);
        });
    // Asked of the rows after they are set, so the text and the list cannot both be on screen.
    m_failuresEmpty->setVisible(m_failureRowsByID->isEmpty());
}

void DiagnosticsTab::clearCache()
{
    // The model clears the cache tables and then the items, each in one transaction, and
    // reloads what it shows; a failure leaves the status line as it was and names the error.
    if (m_maintenance.clearCache) {
        m_maintenance.clearCache();
    }
}

void DiagnosticsTab::confirmReset()
{
    // Only one question at a time: a second press while the dialog is open does nothing. The
    // dialog deletes itself when closed and nothing here resets the member, so it must be a
    // pointer that turns null by itself, as QPointer does.
    if (m_resetConfirmation) {
        return;
    }
    const QString title = QStringLiteral("Reset Tarnwhistle?");
    // The question is the dialog's text as well as its title: many window managers show a dialog
    // without its title bar.
    auto* alert = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, this);
    alert->setObjectName(QStringLiteral("resetConfirmation"));
    alert->setInformativeText(
        QStringLiteral("This signs out of GitHub, Slack, and Google Chat, clears cached notifications and "
                       "diagnostics, and restores local preferences."));
    alert->setTextFormat(Qt::PlainText);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* reset = alert->addButton(QStringLiteral("Reset to Defaults"), QMessageBox::DestructiveRole);
    reset->setObjectName(QStringLiteral("resetConfirmationReset"));
    QPushButton* cancel = alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("resetConfirmationCancel"));
    // Cancel is both the default and the escape button, so pressing Enter or Escape as the dialog
    // opens leaves everything as it is. Resetting takes a deliberate choice of the other button.
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    // The lambda keeps its own copy of the callback, so running it does not reach into the tab's
    // members. With the tab as context object, the connection ends when the tab is destroyed.
    // Buttons other than `reset`, and an unset callback, lead to nothing.
    connect(alert, &QMessageBox::buttonClicked, this,
        [resetToDefaults = m_maintenance.resetToDefaults, reset](QAbstractButton* clicked) {
            if (clicked == reset && resetToDefaults) {
                resetToDefaults();
            }
        });
    m_resetConfirmation = alert;
    // Returns at once, without an event loop of its own. The answer arrives later through
    // buttonClicked, so code placed after this call would run before the user has chosen.
    alert->open();
}

} // namespace tarnwhistle
