/*
 * Builds the Google Chat settings page and keeps it in step with the source, the settings and the
 * inbox. The constructor creates the widgets, connects the change signals and fills everything in
 * once. From then on data flows in a circle: an edit writes to the settings or the space model, a
 * refresh is scheduled, and refresh() copies the current values back into the existing widgets.
 * Widgets are written without triggering their edit handlers, so showing a value does not store
 * it. The space list is refreshed only while the pane is on screen, and longer tasks are started
 * on the source itself.
 */
#include "GoogleChatSourcePane.h"

#include "Model/GoogleChatSource.h"
#include "Model/InboxState.h"
#include "Model/SettingsModel.h"
#include "Platform/DesktopActions.h"
#include "Views/ChatPaneBlocks.h"
#include "Views/GoogleChatPaneRules.h"
#include "Views/GoogleChatSpaceListModel.h"
#include "Views/GoogleChatSpaceRow.h"
#include "Views/HoverAffordance.h"
#include "Views/InboxActions.h"
#include "Views/KeyedRows.h"
#include "Views/ModelWork.h"
#include "Views/RateLimitViews.h"
#include "Views/RowWidgetList.h"
#include "Views/SourceBuildingBlocks.h"
#include "Views/Symbols.h"
#include "Views/ViewStyle.h"
#include "Views/ViewWidgets.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwhistle {

namespace {

using ViewStyle::TextStyle;
namespace Rules = GoogleChatPaneRules;

// A space's row with the line under it.
using SpaceEntry = DividedRow<GoogleChatSpaceRow>;

// Keyboard selection is included so that the text can be copied without a mouse.
void setSelectable(QLabel* label)
{
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

} // namespace

GoogleChatSourcePane::GoogleChatSourcePane(
    GoogleChatSource& googleChat, SettingsModel& settings, InboxState& inbox, QWidget* parent)
    : GoogleChatSourcePane(
        googleChat, settings, inbox, [](const QUrl& url) { QDesktopServices::openUrl(url); }, parent)
{
}

// The lambda holds a reference to `desktop`, which must therefore outlive the pane and the rows
// that get a copy of the function.
GoogleChatSourcePane::GoogleChatSourcePane(GoogleChatSource& googleChat, SettingsModel& settings,
    InboxState& inbox, DesktopActions& desktop, QWidget* parent)
    : GoogleChatSourcePane(
        googleChat, settings, inbox, [&desktop](const QUrl& url) { desktop.openURL(url); }, parent)
{
}

// Both public constructors end here and differ only in how a link is opened. The blocks must be
// built before the signals are connected and refresh() runs, because the refresh methods use the
// widget pointers without checking them.
GoogleChatSourcePane::GoogleChatSourcePane(GoogleChatSource& googleChat, SettingsModel& settings,
    InboxState& inbox, std::function<void(const QUrl&)> openURL, QWidget* parent)
    : QWidget(parent)
    , m_googleChat(googleChat)
    , m_settings(settings)
    , m_inbox(inbox)
    , m_openURL(std::move(openURL))
{
    setObjectName(QStringLiteral("googleChatSourcePane"));
    stackPaneBlocks(this,
        {makeSourceHeader(NotificationSource::googleChat, this), makeAccountBlock(), makeSettingsBlock()});

    followSettingsAndInbox(m_settings, m_inbox, this, [this] { scheduleRefresh(); });
    // These signals take no arguments, so one loop can connect them all to the same slot. A new
    // source property shown in the pane needs its change signal added here, or the pane shows it
    // only after some other change.
    for (const auto signal : std::initializer_list<void (GoogleChatSource::*)()>{
             &GoogleChatSource::accountChanged, &GoogleChatSource::availableSpacesChanged,
             &GoogleChatSource::isRefreshingChanged, &GoogleChatSource::isLoadingSpacesChanged,
             &GoogleChatSource::isLoggingInChanged, &GoogleChatSource::lastSpaceLoadStatusChanged,
             &GoogleChatSource::directMessageNamesChanged, &GoogleChatSource::signInErrorChanged}) {
        connect(&m_googleChat, signal, this, &GoogleChatSourcePane::scheduleRefresh);
    }
    // Run directly rather than scheduled, so the widgets hold real values as soon as the
    // constructor returns.
    refresh();
}

// The pane's own members, m_pendingRefresh among them, are destroyed before the QWidget base
// deletes the child widgets. A signal from a dying field would otherwise call scheduleRefresh on a
// member that no longer exists.
GoogleChatSourcePane::~GoogleChatSourcePane()
{
    // A focused field reports its last edit as the widgets go; by then this pane is no more.
    m_clientIDField->disconnect(this);
    m_searchField->disconnect(this);
}

// The texts start empty or in their resting form; refreshAccount fills them and decides which
// parts are visible.
QWidget* GoogleChatSourcePane::makeAccountBlock()
{
    const VerticalBlock block = verticalBlock(QStringLiteral("googleChatAccountBlock"), 10, this);

    // The connection line: "Signed in" with the account, "Connected", or "Not connected".
    m_connectionLine = makeConnectionLine(
        {QStringLiteral("googleChatConnectionStatus"), QStringLiteral("googleChatConnectionAccount"),
            QStringLiteral("googleChatSignOutButton")},
        Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard, block.widget);
    connect(m_connectionLine.signOut, &QPushButton::clicked, this, [this] { m_googleChat.logout(); });
    block.layout->addLayout(m_connectionLine.layout);

    block.layout->addLayout(makeConnectRow(block.widget));
    m_connectHint = makeCaption(QStringLiteral("Connect Google Chat before selecting spaces to monitor."),
        QStringLiteral("googleChatConnectHint"), block.widget);
    block.layout->addWidget(m_connectHint);

    // One label serves both the progress text and the sign-in error; showSignInPhase switches its
    // colour and whether it can be selected.
    m_signInPhase = makeCaption(QString(), QStringLiteral("googleChatSignInPhase"), block.widget);
    block.layout->addWidget(m_signInPhase);

    const LabelledValue account = makeLabelledValue(QStringLiteral("Account"),
        {QStringLiteral("googleChatAccountRow"), QStringLiteral("googleChatAccountTitle"),
            QStringLiteral("googleChatAccountValue")},
        ValuePlacement::afterTitle, block.widget);
    m_accountRow = account.row;
    m_accountValue = account.value;
    setSelectable(m_accountValue);
    block.layout->addWidget(m_accountRow);
    return block.widget;
}

// The returned layout has no parent yet, so the caller must add it to one. The buttons already
// belong to `parent`.
QHBoxLayout* GoogleChatSourcePane::makeConnectRow(QWidget* parent)
{
    m_connectButton = symbolButton(QStringLiteral("Connect Google Chat"),
        QStringLiteral("person.crop.circle.badge.checkmark"), QStringLiteral("googleChatConnectButton"),
        parent);
    connect(m_connectButton, &QPushButton::clicked, this, [this] { m_googleChat.startLogin(); });
    // The browser tab the sign-in waits on may be closed without a word to us: this is the way out.
    m_cancelSignInButton = symbolButton(QStringLiteral("Cancel"), QStringLiteral("xmark.circle"),
        QStringLiteral("googleChatCancelSignInButton"), parent);
    connect(m_cancelSignInButton, &QPushButton::clicked, this, [this] { m_googleChat.cancelLogin(); });
    auto* connectRow = new QHBoxLayout;
    connectRow->addWidget(m_connectButton);
    connectRow->addWidget(m_cancelSignInButton);
    connectRow->addStretch(1);
    return connectRow;
}

// Creates the widgets that refreshSettings later writes to, so it has to run even while the group
// stays closed.
QWidget* GoogleChatSourcePane::makeAdvancedContent()
{
    const VerticalBlock content = verticalBlock(QStringLiteral("googleChatAdvancedContent"), 12, this);
    QVBoxLayout* layout = content.layout;

    m_pollButton = symbolButton(QStringLiteral("Poll Google Chat"), QStringLiteral("arrow.clockwise"),
        QStringLiteral("googleChatPollButton"), content.widget);
    connect(m_pollButton, &QPushButton::clicked, this, &GoogleChatSourcePane::poll);
    layout->addWidget(m_pollButton, 0, Qt::AlignLeft);
    layout->addWidget(dividerLine(content.widget));
    layout->addLayout(makeLookback(content.widget));
    layout->addWidget(dividerLine(content.widget));

    const TitledTextField clientID = titledTextField(
        QStringLiteral("OAuth Client ID"), QStringLiteral("googleChatClientIDField"), content.widget);
    m_clientIDField = clientID.field;
    // Each keystroke is stored as typed; the field is rewritten only when the user is not in it.
    connect(m_clientIDField, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_settings.googleChatAuthStringBinding(&GoogleChatAuthSettings::clientID).set(text);
    });
    // refreshSettings leaves the field alone while it has focus, so a refresh is asked for when
    // editing ends, to show a stored value that was held back.
    connect(m_clientIDField, &QLineEdit::editingFinished, this, &GoogleChatSourcePane::scheduleRefresh);
    layout->addWidget(clientID.block);
    layout->addWidget(makeCaption(
        QStringLiteral(
            "Tarnwhistle includes its own Google OAuth Client ID. Override it only for a separate "
            "installed-app OAuth registration with the matching URL scheme in Tarnwhistle's .desktop "
            "file."),
        QStringLiteral("googleChatClientIDHint"), content.widget));
    return content.widget;
}

QVBoxLayout* GoogleChatSourcePane::makeLookback(QWidget* parent)
{
    const LookbackBlock lookback = makeLookbackBlock(
        {QStringLiteral(
             "Backfill controls how far back Tarnwhistle scans Google Chat message history on each "
             "poll. A larger window catches older active threads but uses more Google Chat API calls."),
            QStringLiteral("Google Chat Rate Limits")},
        {QStringLiteral("googleChatBackfillTitle"), QStringLiteral("googleChatBackfillInfo"),
            QStringLiteral("googleChatBackfillSlider"), QStringLiteral("googleChatBackfillDays"),
            QStringLiteral("googleChatRateLimits")},
        parent);
    // The shared block creates these widgets; the pane keeps the pointers because refreshSettings
    // and refreshRateLimits update them.
    m_lookbackSlider = lookback.slider;
    m_lookbackDays = lookback.days;
    m_rateLimits = lookback.rateLimits;
    // A mark for every day; a move of the slider always lands on one.
    m_lookbackSlider->setTickInterval(LookbackSlider::stepsPerDay);
    m_lookbackSlider->setTickPosition(QSlider::TicksBelow);
    handCursor(m_lookbackSlider, true);
    // valueChanged is also sent when code calls setValue, which is why the pane blocks the
    // slider's signals whenever it moves the slider itself.
    connect(m_lookbackSlider, &QSlider::valueChanged, this, &GoogleChatSourcePane::changeLookback);
    return lookback.layout;
}

QWidget* GoogleChatSourcePane::makeSettingsBlock()
{
    const VerticalBlock block = verticalBlock(QStringLiteral("googleChatSettingsBlock"), 10, this);

    // The advanced content is built first and handed to the group, which showsAdvanced and
    // setShowsAdvanced then ask for the open state.
    m_advanced = new DisclosureGroup(QStringLiteral("Advanced"), makeAdvancedContent(), block.widget);
    m_advanced->setObjectName(QStringLiteral("googleChatAdvancedGroup"));
    block.layout->addWidget(m_advanced);

    addSwitches(block.layout, block.widget);
    block.layout->addLayout(makeSpaceToolRow(block.widget));

    m_loadStatus = makeCaption(QString(), QStringLiteral("googleChatSpaceLoadStatus"), block.widget);
    setSelectable(m_loadStatus);
    block.layout->addWidget(m_loadStatus);

    block.layout->addWidget(makeSpaceList(block.widget));

    block.layout->addWidget(makeCaption(
        QStringLiteral(
            "Monitored Google Chat spaces create customer-thread alerts for top-level posts from anyone "
            "except you. Direct message alerts clear after you reply."),
        QStringLiteral("googleChatSpacesFooter"), block.widget));
    return block.widget;
}

void GoogleChatSourcePane::addSwitches(QVBoxLayout* layout, QWidget* parent)
{
    // Describes one check box: `box` points to the pane's member that receives the new widget, and
    // `binding` supplies the setter for its setting.
    struct Switch {
        QCheckBox** box;
        const char* objectName;
        QString text;
        QString help;
        SettingBinding<bool> binding;
    };
    // A box added here also needs a showChecked call in refreshSettings; without it the box would
    // not show the stored value.
    const QList<Switch> switches = {
        {&m_followNewSpaces, "googleChatFollowNewSpacesCheckBox",
            QStringLiteral("Follow new Google Chat spaces by default"),
            QStringLiteral("When enabled, listed and newly discovered Google Chat spaces and group chats are "
                           "monitored automatically. Direct messages use their own setting."),
            m_settings.googleChatAutoMonitorNewSpacesBinding()},
        {&m_subscribeDirectMessages, "googleChatSubscribeDirectMessagesCheckBox",
            QStringLiteral("Subscribe to all direct messages"),
            QStringLiteral(
                "When enabled, all listed Google Chat direct message rows are monitored automatically."),
            m_settings.googleChatSubscribeToAllDirectMessagesBinding()},
        {&m_directMentions, "googleChatDirectMentionsCheckBox",
            QStringLiteral("Direct @mentions in monitored spaces"),
            QStringLiteral(
                "Creates Google Chat notifications when someone mentions you in a monitored space or "
                "thread."),
            m_settings.googleChatDirectMentionsBinding()},
    };
    // The handler below copies the binding's setter, because `switches` ends with this method
    // while the boxes live on. Its refresh is needed because a switch can affect other widgets:
    // subscribing to all direct messages changes what their rows show and whether they can be
    // toggled.
    for (const Switch& entry : switches) {
        auto* box = new QCheckBox(entry.text, parent);
        box->setObjectName(QString::fromLatin1(entry.objectName));
        box->setToolTip(entry.help);
        // Every edit of the state is saved; showing the stored value does not write it back.
        onCheckedEdited(box, [this, set = entry.binding.set](bool checked) {
            set(checked);
            scheduleRefresh();
        });
        *entry.box = box;
        layout->addWidget(toggleAffordance(box, true, parent), 0, Qt::AlignLeft);
    }
}

QHBoxLayout* GoogleChatSourcePane::makeSpaceToolRow(QWidget* parent)
{
    auto* tools = new QHBoxLayout;
    m_searchField = makeSearchField(
        QStringLiteral("Search spaces"), QStringLiteral("googleChatSpaceSearchField"), parent);
    // textChanged covers clearing the field as well as typing. The text is only remembered here;
    // updateSpaceList passes it to the filter during the refresh, so quick typing does not
    // refilter inside the signal.
    connect(m_searchField, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_searchText = text;
        scheduleRefresh();
    });
    tools->addWidget(m_searchField, 1);
    m_refreshSpacesButton = new QToolButton(parent);
    m_refreshSpacesButton->setObjectName(QStringLiteral("googleChatRefreshSpacesButton"));
    m_refreshSpacesButton->setIcon(
        Symbols::icon(QStringLiteral("arrow.clockwise"), ViewStyle::primary(palette())));
    m_refreshSpacesButton->setToolTip(QStringLiteral("Refresh spaces"));
    handCursor(m_refreshSpacesButton, true);
    connect(m_refreshSpacesButton, &QToolButton::clicked, this, &GoogleChatSourcePane::loadSpaces);
    tools->addWidget(m_refreshSpacesButton);
    m_monitoredCount = makeCaption(QString(), QStringLiteral("googleChatMonitoredCount"), parent);
    // Without wrapping the count stays on one line beside the search field, which takes the spare
    // width.
    m_monitoredCount->setWordWrap(false);
    tools->addWidget(m_monitoredCount);
    return tools;
}

QWidget* GoogleChatSourcePane::makeSpaceList(QWidget* block)
{
    auto* list = new QWidget(block);
    list->setObjectName(QStringLiteral("googleChatSpaceList"));
    auto* listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    // The three callbacks create a row widget, refill an existing one, and give a number for the
    // row's shape. That number adds 1 for the mirror box and 2 for an openable link, so 3 means
    // both and 0 neither. Anything else that changes a row's height needs its own bit. build()
    // comes before view(), filter() and model() are used.
    m_spaces.build(new GoogleChatSpaceListModel(m_settings, this), new GoogleChatSpaceFilterModel(this),
        {[this](QWidget* parent, const QModelIndex& index) { return makeSpaceEntry(parent, index); },
            [this](QWidget* entry, const QModelIndex& index) { showSpaceEntry(entry, index); },
            [](const QModelIndex& index) {
                // The open button and the mirror box come and go; the height follows what shows.
                return (index.data(GoogleChatSpaceListModel::showsMirrorRole).toBool() ? 1 : 0)
                    | (isOpenableWebURL(index.data(GoogleChatSpaceListModel::spaceURIRole).toUrl()) ? 2 : 0);
            }},
        QStringLiteral("googleChatSpaceListView"), list);
    listLayout->addWidget(m_spaces.view());
    // The view and this caption share the list area; refreshSpaceList shows the caption when the
    // filter leaves no row.
    m_emptyState = makeCaption(QString(), QStringLiteral("googleChatSpacesEmptyState"), list);
    m_emptyState->setContentsMargins(0, 8, 0, 8);
    listLayout->addWidget(m_emptyState);
    return list;
}

bool GoogleChatSourcePane::showsAdvanced() const
{
    return m_advanced->isExpanded();
}

void GoogleChatSourcePane::setShowsAdvanced(bool shown)
{
    m_advanced->setExpanded(shown);
}

// Reads the filter rather than the model, so the names come in the order shown and without those
// the search hides. Off screen they are as old as the last list update.
QList<QString> GoogleChatSourcePane::listedSpaceNames() const
{
    QList<QString> names;
    for (int row = 0; row < m_spaces.filter()->rowCount(); ++row) {
        names.append(
            m_spaces.filter()->index(row, 0).data(GoogleChatSpaceListModel::spaceNameRole).toString());
    }
    return names;
}

// Gives out the filtered model, so row numbers match the visible list and not the unfiltered one.
QAbstractItemModel* GoogleChatSourcePane::spaceList() const
{
    return m_spaces.filter();
}

// Not const because of that update: refresh() skips the list while the pane is hidden, so the rows
// could otherwise lag behind the settings.
GoogleChatSpaceRow* GoogleChatSourcePane::spaceRow(const QString& spaceName)
{
    if (!m_onScreen) {
        // Asked for while off screen: the list is brought up to date first.
        updateSpaceList();
    }
    return m_spaces.rowOf(spaceName);
}

void GoogleChatSourcePane::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_onScreen = false;
    // Forgets that the account was already asked for, so the next appearance may ask again if it
    // is still unknown.
    m_accountLookup.reset();
}

void GoogleChatSourcePane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Set before the refresh is scheduled, because refreshAccount and refreshSpaceList both read
    // it and the list would be skipped while it is false.
    m_onScreen = true;
    m_accountLookup.reset();
    // A stored token whose account is unknown is looked up once the pane is on screen.
    scheduleRefresh();
}

// Signals and edits ask for a refresh here instead of running one, so a handler never rewrites the
// widgets while one of them is still sending its signal.
void GoogleChatSourcePane::scheduleRefresh()
{
    m_pendingRefresh.schedule();
}

void GoogleChatSourcePane::refresh()
{
    // Marked done before the work starts, so that a request made during the pass, for instance by
    // an account lookup it begins, comes after the mark and is not taken as already served.
    m_pendingRefresh.markDone();
    // The token store is read once per pass: it announces no change of its own.
    const bool hasToken = m_googleChat.hasToken();
    // All three parts get the same token answer, so the account line, the buttons and the
    // empty-list text cannot disagree within a pass.
    refreshAccount(hasToken);
    refreshSettings(hasToken);
    refreshSpaceList(hasToken);
}

void GoogleChatSourcePane::refreshAccount(bool hasToken)
{
    const std::optional<GoogleChatAccount>& account = m_googleChat.account();
    // The state follows from two facts, a known account and a stored token. Having the token
    // without the account is the in-between case that the lookup at the end of this method
    // resolves.
    const ChatConnectionState state = Rules::connectionState(account.has_value(), hasToken);
    const bool notConnected = state == ChatConnectionState::notConnected;
    showConnectionState(m_connectionLine, state, font());
    // Empty without an account, which also clears a label left over from an earlier sign-in.
    const QString label = account ? account->displayLabel() : QString();
    m_connectionLine.account->setText(label);

    const bool isLoggingIn = m_googleChat.isLoggingIn();
    m_connectButton->setVisible(notConnected);
    m_connectHint->setVisible(notConnected);
    m_connectButton->setText(Rules::connectButtonText(isLoggingIn));
    // Depends on the OAuth client settings too, so an edit of the client ID can change this button
    // on the next refresh.
    m_connectButton->setEnabled(
        Rules::connectButtonEnabled(isLoggingIn, m_settings.settings().googleChat.auth.isOAuthConfigured()));
    // Cancel appears only beside a visible connect button and while a sign-in runs.
    m_cancelSignInButton->setVisible(notConnected && isLoggingIn);
    showSignInPhase(isLoggingIn);

    m_accountRow->setVisible(state == ChatConnectionState::signedIn);
    m_accountValue->setText(label);

    // A stored token whose account is not known yet: ask who it is, once per appearance.
    if (m_accountLookup.appears(state, m_onScreen)) {
        lookUpAccount();
    }
}

// The label is reused for each phase, so a case that shows it must set text, colour and text
// interaction together; otherwise the error's colour or selectability would carry over to the
// progress text.
void GoogleChatSourcePane::showSignInPhase(bool isLoggingIn)
{
    const std::optional<QString>& signInError = m_googleChat.signInError();
    switch (Rules::signInPhase(isLoggingIn, signInError)) {
    case ChatSignInPhase::completing:
        m_signInPhase->setText(QStringLiteral("Completing Google Chat sign-in..."));
        setSecondaryTextColor(m_signInPhase);
        m_signInPhase->setTextInteractionFlags(Qt::NoTextInteraction);
        m_signInPhase->show();
        break;
    case ChatSignInPhase::failed:
        // The dereference relies on the rules giving `failed` only when an error is present.
        m_signInPhase->setText(*signInError);
        setTextColor(m_signInPhase, ViewStyle::errorText);
        setSelectable(m_signInPhase);
        m_signInPhase->show();
        break;
    // The rules pass false for browser waiting, so this pane treats that phase like idle: nothing
    // to show.
    case ChatSignInPhase::waitingForBrowser:
    case ChatSignInPhase::idle:
        m_signInPhase->clear();
        m_signInPhase->hide();
        break;
    }
}

void GoogleChatSourcePane::refreshSettings(bool hasToken)
{
    const GoogleChatSettings& settings = m_settings.settings().googleChat;

    m_pollButton->setText(Rules::pollButtonText(m_googleChat.isRefreshing()));
    m_pollButton->setEnabled(Rules::busyButtonEnabled(hasToken, m_googleChat.isRefreshing()));

    const double days = m_settings.googleChatLookbackDaysBinding().get();
    const int position = Rules::lookbackSliderPosition(days);
    // A slider the user is holding is left alone, or it would jump under the pointer. Signals are
    // blocked because changeLookback would store the shown position as whole days: a stored 2.5
    // days would be rewritten merely by being displayed.
    if (!m_lookbackSlider->isSliderDown() && m_lookbackSlider->value() != position) {
        const QSignalBlocker blocker(m_lookbackSlider);
        m_lookbackSlider->setValue(position);
    }
    // Taken from the stored seconds and not from the slider, whose position is limited to its
    // range.
    m_lookbackDays->setText(Rules::lookbackDaysText(settings.backfillLookbackSeconds));
    refreshRateLimits();

    const QString clientID = settings.auth.clientID;
    // setText moves the cursor to the end, so a field in use is not touched, and neither is one
    // that already holds the right text.
    if (!m_clientIDField->hasFocus() && m_clientIDField->text() != clientID) {
        m_clientIDField->setText(clientID);
    }

    showChecked(m_followNewSpaces, settings.autoMonitorNewSpaces);
    showChecked(m_subscribeDirectMessages, settings.subscribeToAllDirectMessages);
    showChecked(m_directMentions, settings.directMentionsEnabled);

    const bool isLoading = m_googleChat.isLoadingSpaces();
    m_refreshSpacesButton->setText(Rules::refreshSpacesLabel(isLoading));
    // A tool button with an icon hides its text by default, so the label is also given as the
    // accessible name for screen readers.
    m_refreshSpacesButton->setAccessibleName(Rules::refreshSpacesLabel(isLoading));
    m_refreshSpacesButton->setEnabled(Rules::busyButtonEnabled(hasToken, isLoading));
    m_monitoredCount->setText(Rules::monitoredCountText(settings));

    const QString& status = m_googleChat.lastSpaceLoadStatus();
    m_loadStatus->setText(status);
    // The colour is set on each pass, so a red failure goes back to the secondary colour once a
    // later status no longer reads as failed.
    setTextColor(m_loadStatus,
        TextColorRule(Rules::isFailedLoadStatus(status) ? ViewStyle::errorText : ViewStyle::secondary));
    // The line needs a known account or a stored token; after signing out, an old load status
    // stays hidden.
    m_loadStatus->setVisible(m_googleChat.account().has_value() || hasToken);
}

void GoogleChatSourcePane::refreshRateLimits()
{
    // The snapshot is the inbox's shared one, so it is narrowed to Google Chat's quotas before
    // being shown.
    m_rateLimits->setBuckets(
        ChatPaneRules::bucketsOf(m_inbox.rateLimitSnapshot(), NotificationSource::googleChat));
}

void GoogleChatSourcePane::refreshSpaceList(bool hasToken)
{
    // Off screen the list waits: it is worked out once when the page shows again.
    if (!m_onScreen) {
        return;
    }
    updateSpaceList();
    m_emptyState->setText(Rules::emptyStateText(hasToken, m_googleChat.isLoadingSpaces(), m_searchText));
    // The row count is read after updateSpaceList has applied the search; read earlier, it would
    // describe the previous list.
    m_emptyState->setVisible(m_spaces.filter()->rowCount() == 0);
}

// The model gets the whole listed set and the filter narrows it, so a changed search needs no new
// rows in the model. Both steps run without checking visibility, which lets spaceRow use this
// method off screen.
void GoogleChatSourcePane::updateSpaceList()
{
    const GoogleChatSettings& settings = m_settings.settings().googleChat;
    m_spaces.model()->showSpaces(Rules::listedSpaces(m_googleChat.availableSpaces(), settings), settings,
        m_googleChat.directMessageNames());
    m_spaces.filter()->setSearchText(m_searchText);
}

// The row's actions write through the space model and then schedule a refresh, so the count, the
// order and the other widgets follow. The refill in showSpaceEntry replaces only the shown values;
// the actions set here stay with the widget.
QWidget* GoogleChatSourcePane::makeSpaceEntry(QWidget* parent, const QModelIndex& index)
{
    const auto edit = m_spaces.editOf(index);
    GoogleChatSpaceRow::Actions actions;
    actions.toggle = [this, edit](bool monitored) {
        // The check state stands for monitoring, so mirroring needs a role of its own below.
        edit(monitored ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
        scheduleRefresh();
    };
    actions.setMirrored = [this, edit](bool mirrored) {
        edit(mirrored, GoogleChatSpaceListModel::mirroredRole);
        scheduleRefresh();
    };
    actions.openURL = m_openURL;
    GoogleChatSpaceListItem item;
    // With an invalid index the row is built from a default item, which gives a blank row instead
    // of reading an entry that does not exist.
    if (index.isValid()) {
        item = m_spaces.itemShownAt(index);
    }
    auto* entry = new SpaceEntry(QStringLiteral("googleChatSpaceEntry"), parent);
    entry->setRow(new GoogleChatSpaceRow(item.space, item.label, item.selection, item.isToggleDisabled,
                      std::move(actions), entry),
        dividerLine(entry));
    return entry;
}

void GoogleChatSourcePane::showSpaceEntry(QWidget* entry, const QModelIndex& index) const
{
    if (!index.isValid()) {
        return;
    }
    const GoogleChatSpaceListItem& item = m_spaces.itemShownAt(index);
    // rowIn is called on the type and not on the object: decltype names the list class without
    // spelling out its template arguments. The row inside the entry is updated in place, so its
    // widget is kept.
    decltype(m_spaces)::rowIn(entry)->showSpace(
        item.space, item.label, item.selection, item.isToggleDisabled);
}

// The lambda captures nothing and gets the source as its argument, because the task may still be
// running after the pane is gone. Capturing `this` would leave it with a dangling pointer.
void GoogleChatSourcePane::poll()
{
    // The task runs on by itself; the model refuses a second poll while one runs.
    startModelWork(m_googleChat, {[](GoogleChatSource& googleChat) {
        return googleChat.refresh(QStringLiteral("Manual Google Chat poll"));
    }});
}

// Started the same way as poll(), without a reference to the pane; progress and result come back
// through the source's change signals.
void GoogleChatSourcePane::loadSpaces()
{
    startModelWork(m_googleChat, {[](GoogleChatSource& googleChat) { return googleChat.loadSpaces(); }});
}

// Called from inside a refresh, so it only starts the work. The account arrives later through
// accountChanged, which schedules another refresh.
void GoogleChatSourcePane::lookUpAccount()
{
    startModelWork(
        m_googleChat, {[](GoogleChatSource& googleChat) { return googleChat.loadAccountIfNeeded(); }});
}

void GoogleChatSourcePane::changeLookback(int position)
{
    // Whole days only: a move between two marks lands on the nearer one.
    using namespace LookbackSlider;
    // Adding half a day's steps before the integer division rounds to the nearest mark. With 100
    // steps a day, 249 gives 299 / 100 = 2 and 250 gives 300 / 100 = 3; the clamp then keeps the
    // result within the allowed days.
    const int days = std::clamp((position + stepsPerDay / 2) / stepsPerDay, minimumDays, maximumDays);
    // The slider is put on the mark with its signals blocked, otherwise setValue would call this
    // method again and store the same value twice.
    if (position != days * stepsPerDay) {
        const QSignalBlocker blocker(m_lookbackSlider);
        m_lookbackSlider->setValue(days * stepsPerDay);
    }
    // Stores the rounded days and not the raw position, so the saved look-back agrees with the
    // mark the slider rests on.
    m_settings.googleChatLookbackDaysBinding().set(days);
    scheduleRefresh();
}

} // namespace tarnwhistle
