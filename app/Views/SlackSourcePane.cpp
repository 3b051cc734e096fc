/*
 * Builds the Slack pane's widgets once, then keeps them in step with three objects it uses by
 * reference: the Slack source, the settings and the inbox state. Their change signals lead to
 * scheduleRefresh(), and refresh() works out the whole pane from the current values, not from what
 * changed. What the user does goes the other way, through setting bindings, the channel list model
 * or calls to the Slack source, and shows again through a later refresh. A focused text field is
 * left alone until its editing ends. The channel list and the account lookup also wait for the
 * pane to be on screen, so showEvent() sets m_onScreen before it refreshes.
 */
#include "Views/SlackSourcePane.h"

#include "Model/InboxState.h"
#include "Model/SettingsModel.h"
#include "Model/SlackSource.h"
#include "Views/ChatPaneBlocks.h"
#include "Views/HoverAffordance.h"
#include "Views/InboxActions.h"
#include "Views/KeyedRows.h"
#include "Views/RateLimitViews.h"
#include "Views/RowWidgetList.h"
#include "Views/SlackChannelListModel.h"
#include "Views/SlackChannelRow.h"
#include "Views/SourceBuildingBlocks.h"
#include "Views/Symbols.h"
#include "Views/ViewStyle.h"
#include "Views/ViewWidgets.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QEvent>
#include <QFocusEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace tarnwhistle {

namespace {

using ViewStyle::TextStyle;

// A channel's row with the line under it.
using ChannelEntry = DividedRow<SlackChannelRow>;

// The slider moves in hundredths of a day, so a stored look-back that is no whole number of days
// (2.5 days) sits between its marks; what the user picks is rounded to whole days.
constexpr int sliderStepsPerDay = 100;
// The days the user can pick, used both for the slider's range and for the clamp in sliderMoved().
// A stored look-back outside them is not corrected by being shown: 30 days keeps its "30 days"
// label while the slider rests at its upper end.
constexpr int minimumLookbackDays = 1;
constexpr int maximumLookbackDays = 7;

// The button has to exist before its icon is made, because the icon's colour is taken from the
// button's own palette.
QPushButton* symbolButton(
    const QString& text, const QString& symbol, const QString& objectName, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setIcon(Symbols::icon(symbol, ViewStyle::primary(button->palette())));
    handCursor(button, true);
    return button;
}

// refresh() goes over its labels whichever value changed, so a label that already has the right
// text is left untouched.
void setTextIfChanged(QLabel* label, const QString& text)
{
    if (label->text() != text) {
        label->setText(text);
    }
}

} // namespace

// The three references are kept, not copied, so their objects must outlive the pane. Both blocks
// are built before the closing refresh(), which uses their widgets without null checks.
SlackSourcePane::SlackSourcePane(
    SlackSource& slack, SettingsModel& settings, InboxState& inbox, QWidget* parent)
    : QWidget(parent)
    , m_slack(slack)
    , m_settings(settings)
    , m_inbox(inbox)
    , m_openURL([](const QUrl& url) { return QDesktopServices::openUrl(url); })
{
    setObjectName(QStringLiteral("slackSourcePane"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    auto* header = new SourceDetailHeader(NotificationSource::slack, this);
    header->setObjectName(QStringLiteral("slackHeader"));
    layout->addWidget(header);
    layout->addWidget(makeAccountBlock());
    layout->addWidget(makeSettingsBlock());
    layout->addStretch(1);

    connect(&m_settings, &SettingsModel::settingsChanged, this, &SlackSourcePane::scheduleRefresh);
    // The signals in one braced list must share one member-pointer type, so they need the same
    // class and the same parameters. A signal that differs needs a connect of its own, as
    // settingsChanged has above.
    for (auto signal : {&InboxState::statusMessageChanged, &InboxState::lastErrorChanged,
             &InboxState::rateLimitSnapshotChanged}) {
        connect(&m_inbox, signal, this, &SlackSourcePane::scheduleRefresh);
    }
    for (const auto signal : {&SlackSource::slackAccountChanged, &SlackSource::availableSlackChannelsChanged,
             &SlackSource::isRefreshingSlackChanged, &SlackSource::isLoggingInSlackChanged,
             &SlackSource::slackOAuthAuthorizationChanged, &SlackSource::signInErrorChanged}) {
        connect(&m_slack, signal, this, &SlackSourcePane::scheduleRefresh);
    }
    refresh();
}

SlackSourcePane::~SlackSourcePane()
{
    // A focused field reports the end of its editing as the widgets go; by then this pane is no
    // more.
    for (const TextFieldBinding& binding : std::as_const(m_textFields)) {
        // The child widgets are deleted by the QWidget base, after this class's own members are
        // gone. Both ways back into the pane are cut here: the event filter, and the connections
        // whose lambdas capture `this`. Either one would otherwise reach finishEditing() and read
        // destroyed members.
        binding.field->removeEventFilter(this);
        binding.field->disconnect(this);
    }
}

// Replaces the desktop's URL handler that the constructor sets. With an empty function,
// openSlack() does nothing.
void SlackSourcePane::setURLOpener(std::function<bool(const QUrl&)> opener)
{
    m_openURL = std::move(opener);
}

bool SlackSourcePane::showsSlackAdvanced() const
{
    return m_advancedGroup->isExpanded();
}

// Gives the filtered model, in the order the user sees, not the source model behind it. Unlike
// channelRow(), it does not bring the list up to date, so off screen it holds what the last update
// left.
QAbstractItemModel* SlackSourcePane::channelList() const
{
    return m_channelFilter;
}

// Looks the ID up in the source model, maps that row to the filtered list and asks the delegate
// for its widget. The result is null when the model does not hold the channel or when the delegate
// gives no widget for it, so callers must check.
SlackChannelRow* SlackSourcePane::channelRow(const QString& channelID)
{
    if (!m_onScreen) {
        // Asked for while off screen: the list is brought up to date first.
        updateChannelList();
    }
    const int row = m_channelModel->rowOf(channelID);
    if (row < 0) {
        return nullptr;
    }
    const QModelIndex shown = m_channelFilter->mapFromSource(m_channelModel->index(row, 0));
    auto* entry = static_cast<ChannelEntry*>(m_channelDelegate->rowWidget(shown));
    return entry ? entry->row() : nullptr;
}

// ---- Building ----------------------------------------------------------------------------------

QWidget* SlackSourcePane::makeAccountBlock()
{
    // The widgets for each sign-in state are built here together, once. refreshAccount() then
    // picks among them by visibility, so nothing is created or deleted when the state changes.
    auto* block = new QWidget(this);
    block->setObjectName(QStringLiteral("slackAccountBlock"));
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    // The connection line: "Signed in" and the user, "Connected", or "Not connected".
    auto* statusRow = new QHBoxLayout();
    statusRow->setSpacing(6);
    m_connectionStatus = plainLabel(QString(), QStringLiteral("slackConnectionStatus"), block);
    m_accountUser = plainLabel(QString(), QStringLiteral("slackAccountUser"), block);
    m_accountUser->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_signOutButton = symbolButton(QStringLiteral("Sign Out"),
        QStringLiteral("rectangle.portrait.and.arrow.right"), QStringLiteral("slackSignOutButton"), block);
    connect(m_signOutButton, &QPushButton::clicked, this, &SlackSourcePane::signOut);
    statusRow->addWidget(m_connectionStatus);
    statusRow->addWidget(m_accountUser);
    statusRow->addStretch(1);
    statusRow->addWidget(m_signOutButton);
    layout->addLayout(statusRow);

    // The button and its caption share one container, so a single setVisible() in refreshAccount()
    // hides both.
    m_connectControls = new QWidget(block);
    m_connectControls->setObjectName(QStringLiteral("slackConnectControls"));
    auto* connectLayout = new QVBoxLayout(m_connectControls);
    connectLayout->setContentsMargins(0, 0, 0, 0);
    connectLayout->setSpacing(10);
    m_connectButton
        = symbolButton(QStringLiteral("Connect Slack"), QStringLiteral("person.crop.circle.badge.checkmark"),
            QStringLiteral("slackConnectButton"), m_connectControls);
    connect(m_connectButton, &QPushButton::clicked, this, [this] { m_slack.startSlackLogin(); });
    connectLayout->addWidget(m_connectButton, 0, Qt::AlignLeft);
    connectLayout->addWidget(
        makeCaption(QStringLiteral("Connect Slack before selecting channels to monitor."),
            QStringLiteral("slackConnectCaption"), m_connectControls));
    layout->addWidget(m_connectControls);

    // A sign-in waiting for the browser.
    m_authorizationStatus = new QWidget(block);
    m_authorizationStatus->setObjectName(QStringLiteral("slackAuthorizationStatus"));
    auto* waitingLayout = new QVBoxLayout(m_authorizationStatus);
    waitingLayout->setContentsMargins(0, 6, 0, 6);
    waitingLayout->setSpacing(8);
    auto* waitingButtons = new QHBoxLayout();
    auto* openSlack = symbolButton(QStringLiteral("Open Slack"), QStringLiteral("arrow.up.right.square"),
        QStringLiteral("slackOpenSlackButton"), m_authorizationStatus);
    connect(openSlack, &QPushButton::clicked, this, &SlackSourcePane::openSlack);
    auto* cancel = symbolButton(QStringLiteral("Cancel"), QStringLiteral("xmark.circle"),
        QStringLiteral("slackCancelSignInButton"), m_authorizationStatus);
    connect(cancel, &QPushButton::clicked, this, [this] { m_slack.cancelSlackLogin(); });
    waitingButtons->addWidget(openSlack);
    waitingButtons->addWidget(cancel);
    waitingButtons->addStretch(1);
    waitingLayout->addLayout(waitingButtons);
    waitingLayout->addWidget(
        makeCaption(QStringLiteral("Waiting for Slack to return authorization to Tarnwhistle."),
            QStringLiteral("slackWaitingCaption"), m_authorizationStatus));
    layout->addWidget(m_authorizationStatus);

    m_completingCaption = makeCaption(
        QStringLiteral("Completing Slack sign-in..."), QStringLiteral("slackCompletingCaption"), block);
    layout->addWidget(m_completingCaption);

    m_signInError = makeCaption(QString(), QStringLiteral("slackSignInError"), block);
    setTextColor(m_signInError, ViewStyle::errorText);
    m_signInError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_signInError);

    m_workspaceRow = new QWidget(block);
    m_workspaceRow->setObjectName(QStringLiteral("slackWorkspaceRow"));
    auto* workspaceLayout = new QHBoxLayout(m_workspaceRow);
    workspaceLayout->setContentsMargins(0, 0, 0, 0);
    auto* workspaceTitle
        = plainLabel(QStringLiteral("Workspace"), QStringLiteral("slackWorkspaceTitle"), m_workspaceRow);
    m_workspace = plainLabel(QString(), QStringLiteral("slackWorkspace"), m_workspaceRow);
    workspaceLayout->addWidget(workspaceTitle);
    workspaceLayout->addStretch(1);
    workspaceLayout->addWidget(m_workspace);
    layout->addWidget(m_workspaceRow);
    return block;
}

QWidget* SlackSourcePane::makeSettingsBlock()
{
    auto* block = new QWidget(this);
    block->setObjectName(QStringLiteral("slackSettingsBlock"));
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    // "Advanced", collapsed at first; its whole header line opens it.
    m_advancedGroup = new DisclosureGroup(QStringLiteral("Advanced"), makeAdvancedContent(), block);
    m_advancedGroup->setObjectName(QStringLiteral("slackAdvancedGroup"));
    layout->addWidget(m_advancedGroup);

    makeBoundCheckbox(QStringLiteral("Monitor Slack Connect channels by default"),
        QStringLiteral("slackAutoMonitorCheckbox"),
        QStringLiteral(
            "When enabled, listed and newly discovered Slack Connect channels are monitored as customer "
            "channels. You can still untick individual channels."),
        m_settings.slackAutoMonitorSlackConnectChannelsBinding().get,
        m_settings.slackAutoMonitorSlackConnectChannelsBinding().set, layout);
    makeBoundCheckbox(QStringLiteral("Direct @mentions in monitored channels"),
        QStringLiteral("slackDirectMentionsCheckbox"),
        QStringLiteral(
            "Creates Slack notifications when someone mentions you in a monitored channel or thread."),
        m_settings.slackDirectMentionsBinding().get, m_settings.slackDirectMentionsBinding().set, layout);

    m_mirroringPaused
        = makeCaption(QStringLiteral("Google Chat mirroring is paused until you sign in to Slack."),
            QStringLiteral("slackMirroringPausedCaption"), block);
    layout->addWidget(m_mirroringPaused);

    layout->addWidget(makeChannelToolRow());

    // Channels pass from the source model through the filter model to the view. The indexes that
    // the view and the delegate work with belong to the filter model, so they need mapToSource()
    // before their row can be used with m_channelModel. Row 0 on screen can be row 12 in the
    // source.
    m_channelModel = new SlackChannelListModel(m_settings, this);
    m_channelFilter = new SlackChannelFilterModel(this);
    m_channelFilter->setSourceModel(m_channelModel);
    m_channelView = new RowWidgetListView(block);
    m_channelView->setObjectName(QStringLiteral("slackChannelList"));
    // The first function builds a row's widget, and the second writes the current channel and
    // saved choice into a widget that already exists. Both take an index of the filter model.
    m_channelDelegate = new RowWidgetDelegate(
        {[this](QWidget* parent, const QModelIndex& index) { return makeChannelEntry(parent, index); },
            [this](QWidget* entry, const QModelIndex& index) { showChannelEntry(entry, index); },
            [](const QModelIndex& index) {
                // The mode picker shows only beside a monitored channel.
                return index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked ? 1 : 0;
            }},
        m_channelView);
    m_channelView->setItemDelegate(m_channelDelegate);
    m_channelView->setModel(m_channelFilter);
    layout->addWidget(m_channelView);

    layout->addWidget(makeCaption(
        QStringLiteral(
            "Slack polling adapts to observed rate limits. Monitored channels stay pinned to the top."),
        QStringLiteral("slackPollingCaption"), block));
    return block;
}

QWidget* SlackSourcePane::makeAdvancedContent()
{
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("slackAdvancedContent"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    m_pollButton = symbolButton(QStringLiteral("Poll Slack"), QStringLiteral("arrow.clockwise"),
        QStringLiteral("slackPollButton"), content);
    connect(m_pollButton, &QPushButton::clicked, this, &SlackSourcePane::startPoll);
    layout->addWidget(m_pollButton, 0, Qt::AlignLeft);
    layout->addWidget(dividerLine(content));

    auto* lookback = new QVBoxLayout();
    lookback->setSpacing(10);
    auto* lookbackRow = new QHBoxLayout();
    auto* titleBox = new QWidget(content);
    titleBox->setFixedWidth(70);
    auto* titleLayout = new QHBoxLayout(titleBox);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(4);
    auto* backfill = makeCaption(QStringLiteral("Backfill"), QStringLiteral("slackBackfillTitle"), titleBox);
    backfill->setWordWrap(false);
    titleLayout->addWidget(backfill);
    titleLayout->addWidget(new InfoHelpIcon(
        QStringLiteral(
            "Backfill controls how far back Tarnwhistle scans Slack history on each poll. A larger window "
            "catches older active threads but uses more Slack API calls."),
        titleBox));
    titleLayout->addStretch(1);
    lookbackRow->addWidget(titleBox);

    m_lookbackSlider = new QSlider(Qt::Horizontal, content);
    m_lookbackSlider->setObjectName(QStringLiteral("slackLookbackSlider"));
    // From 1 * 100 = 100 to 7 * 100 = 700.
    m_lookbackSlider->setRange(
        minimumLookbackDays * sliderStepsPerDay, maximumLookbackDays * sliderStepsPerDay);
    // One key press or page step moves a whole day from wherever the slider stands. From 250 (2.5
    // days) a step up lands on 350, which sliderMoved() rounds to 4 days, and a step down lands on
    // 150, which becomes 2.
    m_lookbackSlider->setSingleStep(sliderStepsPerDay);
    m_lookbackSlider->setPageStep(sliderStepsPerDay);
    m_lookbackSlider->setAccessibleName(QStringLiteral("Backfill"));
    // A wheel turn changes a slider's value, and sliderMoved() stores a change that does not come
    // from refresh(). Scrolling the pane with the pointer over the slider must not alter the
    // look-back.
    takeWheelOnlyWhenFocused(m_lookbackSlider);
    // Connected after setRange() on purpose: the range lifts the slider's initial value from 0 to
    // 100, and sliderMoved() would take that for a pick of 1 day and store it over the saved
    // look-back.
    connect(m_lookbackSlider, &QSlider::valueChanged, this, &SlackSourcePane::sliderMoved);
    // While dragged the slider follows the pointer; let go, it settles on the stored day.
    connect(m_lookbackSlider, &QSlider::sliderReleased, this, &SlackSourcePane::scheduleRefresh);
    lookbackRow->addWidget(m_lookbackSlider, 1);

    m_lookbackDays = plainLabel(QString(), QStringLiteral("slackLookbackDays"), content);
    m_lookbackDays->setFont(ViewStyle::font(m_lookbackDays->font(), TextStyle::caption));
    m_lookbackDays->setFixedWidth(58);
    m_lookbackDays->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lookbackRow->addWidget(m_lookbackDays);
    lookback->addLayout(lookbackRow);

    m_rateLimits = new RateLimitGroup(QStringLiteral("Slack Rate Limits"), content);
    m_rateLimits->setObjectName(QStringLiteral("slackRateLimitGroup"));
    lookback->addWidget(m_rateLimits);
    layout->addLayout(lookback);
    layout->addWidget(dividerLine(content));

    // Each name the team channel passes through while it is typed would be monitored for good
    // ("general" on the way to "general-help"), so the name is applied once the user is done.
    layout->addWidget(makeBoundField(QStringLiteral("Team channel"), QStringLiteral("slackTeamChannelField"),
        m_settings.slackTeamChannelNameBinding().get, m_settings.slackTeamChannelNameBinding().set,
        StoreWhen::editingEnds, content)
                          .block);
    m_teamChannelCaption = makeCaption(QString(), QStringLiteral("slackTeamChannelCaption"), content);
    layout->addWidget(m_teamChannelCaption);
    layout->addWidget(dividerLine(content));

    // Unlike the team channel, these two are stored at each keystroke, as a half-typed value here
    // is simply replaced by the next one.
    const SettingBinding<QString> clientID = m_settings.slackAuthStringBinding(&SlackAuthSettings::clientID);
    const SettingBinding<QString> redirectURI
        = m_settings.slackAuthStringBinding(&SlackAuthSettings::redirectURI);
    const TitledTextField clientIDField = makeBoundField(QStringLiteral("Client ID"),
        QStringLiteral("slackClientIDField"), clientID.get, clientID.set, StoreWhen::eachKeystroke, content);
    const TitledTextField redirectField
        = makeBoundField(QStringLiteral("Redirect URI"), QStringLiteral("slackRedirectURIField"),
            redirectURI.get, redirectURI.set, StoreWhen::eachKeystroke, content);
    redirectField.field->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    clientIDField.field->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    layout->addWidget(clientIDField.block);
    layout->addWidget(redirectField.block);
    layout->addWidget(
        makeCaption(QStringLiteral("Slack sign-in uses bundled public OAuth settings. Change these only for "
                                   "a different Slack app during development."),
            QStringLiteral("slackOAuthCaption"), content));
    return content;
}

QWidget* SlackSourcePane::makeChannelToolRow()
{
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("slackChannelToolRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);

    m_searchField = new QLineEdit(row);
    m_searchField->setObjectName(QStringLiteral("slackChannelSearchField"));
    m_searchField->setPlaceholderText(QStringLiteral("Search channels"));
    m_searchField->setAccessibleName(QStringLiteral("Search channels"));
    m_searchField->setClearButtonEnabled(true);
    // textChanged rather than textEdited, so the list follows the field however its text changes.
    // The search text lives only in this pane: it has no setting behind it and is not among
    // m_textFields, so a refresh never rewrites it.
    connect(m_searchField, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_channelSearchText = text;
        refreshChannels();
    });
    layout->addWidget(m_searchField, 1);

    m_refreshChannelsButton = new QPushButton(row);
    m_refreshChannelsButton->setObjectName(QStringLiteral("slackRefreshChannelsButton"));
    m_refreshChannelsButton->setIcon(Symbols::icon(
        QStringLiteral("arrow.clockwise"), ViewStyle::primary(m_refreshChannelsButton->palette())));
    m_refreshChannelsButton->setAccessibleName(QStringLiteral("Refresh Channels"));
    m_refreshChannelsButton->setToolTip(QStringLiteral("Refresh channels"));
    handCursor(m_refreshChannelsButton, true);
    connect(m_refreshChannelsButton, &QPushButton::clicked, this, &SlackSourcePane::startChannelLoad);
    layout->addWidget(m_refreshChannelsButton);

    m_connectOnlyCheckbox = new QCheckBox(QStringLiteral("Slack Connect"), row);
    m_connectOnlyCheckbox->setObjectName(QStringLiteral("slackConnectOnlyCheckbox"));
    connect(m_connectOnlyCheckbox, &QCheckBox::toggled, this, [this](bool checked) {
        m_slackConnectOnly = checked;
        refreshChannels();
    });
    layout->addWidget(toggleAffordance(m_connectOnlyCheckbox, true, row));

    m_monitoredCount = makeCaption(QString(), QStringLiteral("slackMonitoredCount"), row);
    m_monitoredCount->setWordWrap(false);
    layout->addWidget(m_monitoredCount);
    return row;
}

// Ties a text field to a setting. `stored` reads the value to show and `store` writes what was
// typed, either at each keystroke or once the editing ends. The binding also goes into
// m_textFields, through which refreshFields(), hideEvent() and eventFilter() find the field later.
TitledTextField SlackSourcePane::makeBoundField(const QString& title, const QString& objectName,
    std::function<QString()> stored, std::function<void(const QString&)> store, StoreWhen when,
    QWidget* parent)
{
    const TitledTextField titled = titledTextField(title, objectName, parent);
    QLineEdit* field = titled.field;
    // Must come before `stored` is moved into the binding below, which leaves the parameter
    // unusable.
    field->setText(stored());
    // What the model made of the text shows once the user leaves the field, so trimming never
    // fights the cursor (a blank typed between two words stays).
    TextFieldBinding binding{field, std::move(stored), {}};
    if (when == StoreWhen::eachKeystroke) {
        connect(field, &QLineEdit::textEdited, this, [store](const QString& text) { store(text); });
    } else {
        // textEdited comes from the user's typing and not from setText(), so a value written by
        // showStoredText() never marks the field as having something to store.
        connect(field, &QLineEdit::textEdited, this, [this, field] { m_unstoredFields.insert(field); });
        // Has to be set before the editingFinished connection below. That lambda captures a copy
        // of the binding, and a copy taken earlier would have no store function, so pressing
        // Return would drop the text and show the old value again.
        binding.storeWhenDone = std::move(store);
    }
    connect(field, &QLineEdit::editingFinished, this, [this, binding] { finishEditing(binding); });
    field->installEventFilter(this);
    m_textFields.append(binding);
    return titled;
}

QCheckBox* SlackSourcePane::makeBoundCheckbox(const QString& title, const QString& objectName,
    const QString& help, std::function<bool()> stored, std::function<void(bool)> store, QVBoxLayout* into)
{
    auto* checkbox = new QCheckBox(title, this);
    checkbox->setObjectName(objectName);
    checkbox->setToolTip(help);
    // Set before onCheckedEdited() is connected, so the initial state cannot be mistaken for a
    // choice by the user. It also has to precede the move of `stored` into m_checkboxes.
    checkbox->setChecked(stored());
    onCheckedEdited(checkbox, [store](bool checked) { store(checked); });
    m_checkboxes.append({checkbox, std::move(stored)});
    into->addWidget(toggleAffordance(checkbox, true, this), 0, Qt::AlignLeft);
    return checkbox;
}

// ---- Updating ----------------------------------------------------------------------------------

void SlackSourcePane::scheduleRefresh()
{
    m_pendingRefresh.schedule();
}

void SlackSourcePane::refresh()
{
    // Marked done before the widgets are written, not after, so a refresh asked for during this
    // one is not cleared along with it.
    m_pendingRefresh.markDone();
    // Tells sliderMoved() that the slider is being set from the stored value. setValue() emits
    // valueChanged at once, and without the flag, showing the pane would change the setting: 2.5
    // days puts the slider at 250, which would round to 3 days and be saved. The flag must cover
    // refreshAdvanced() in full.
    m_applying = true;
    // The token is read from the keyring: once per update is enough.
    const bool hasToken = m_slack.hasSlackToken();
    refreshAccount(hasToken);
    refreshAdvanced(hasToken);
    refreshFields();
    refreshChannels();
    m_applying = false;
}

// Shows the widgets that fit the current connection and sign-in state and hides the rest. The
// token flag is passed in so that the keyring is not read again.
void SlackSourcePane::refreshAccount(bool hasToken)
{
    const std::optional<SlackAccount>& account = m_slack.slackAccount();
    const ChatConnectionState state = SlackPaneRules::connectionState(account.has_value(), hasToken);

    const QFont body = font();
    switch (state) {
    case ChatConnectionState::signedIn:
        setTextIfChanged(m_connectionStatus, QStringLiteral("Signed in"));
        // Dereferences the account, so connectionState() may give signedIn only when there is one.
        // In the other two states the label keeps its old text, which does no harm because it is
        // hidden below.
        setTextIfChanged(m_accountUser, SlackPaneRules::accountUserText(*account));
        break;
    case ChatConnectionState::connected:
        setTextIfChanged(m_connectionStatus, QStringLiteral("Connected"));
        break;
    case ChatConnectionState::notConnected:
        setTextIfChanged(m_connectionStatus, QStringLiteral("Not connected"));
        break;
    }
    // The font is worked out from the pane's own font each time, not from the label's current one.
    // Going from "Not connected" to "Signed in" and back therefore gives the same two fonts again.
    m_connectionStatus->setFont(
        state == ChatConnectionState::notConnected ? ViewStyle::font(body, TextStyle::caption) : body);
    setSecondaryTextColor(m_connectionStatus);
    m_accountUser->setVisible(state == ChatConnectionState::signedIn);
    m_signOutButton->setVisible(state != ChatConnectionState::notConnected);

    const bool isLoggingIn = m_slack.isLoggingInSlack();
    m_connectControls->setVisible(state == ChatConnectionState::notConnected);
    m_connectButton->setText(SlackPaneRules::connectButtonText(isLoggingIn));
    m_connectButton->setEnabled(SlackPaneRules::connectButtonEnabled(
        isLoggingIn, m_settings.settings().slack.auth.isOAuthConfigured()));

    const std::optional<QString>& signInError = m_slack.signInError();
    const ChatSignInPhase phase = SlackPaneRules::signInPhase(
        m_slack.slackOAuthAuthorization().has_value(), isLoggingIn, signInError.has_value());
    m_authorizationStatus->setVisible(phase == ChatSignInPhase::waitingForBrowser);
    m_completingCaption->setVisible(phase == ChatSignInPhase::completing);
    // The error has its own test instead of following the phase, because it can stand beside the
    // waiting controls. Its text is dereferenced just below, so showsSignInError() must be false
    // when there is no error.
    const bool showsError = SlackPaneRules::showsSignInError(isLoggingIn, signInError.has_value());
    m_signInError->setVisible(showsError);
    setTextIfChanged(m_signInError, showsError ? *signInError : QString());

    m_workspaceRow->setVisible(account.has_value());
    setTextIfChanged(m_workspace, account ? SlackPaneRules::accountWorkspaceText(*account) : QString());

    // Comes last and may start a request. It is called on each refresh and decides by itself
    // whether the state is new.
    lookUpAccountWhenShown(state);
}

void SlackSourcePane::refreshAdvanced(bool hasToken)
{
    const bool isRefreshing = m_slack.isRefreshingSlack();
    m_pollButton->setText(SlackPaneRules::pollButtonText(isRefreshing));
    m_pollButton->setEnabled(SlackPaneRules::busyButtonEnabled(hasToken, isRefreshing));

    // Label and slider can differ for a look-back that is no whole number of days. 216000 seconds
    // are 2.5 days: the label cuts them to "2 days", while the slider stands at 250, halfway
    // between its marks for 2 and 3.
    const double seconds = m_settings.settings().slack.backfillLookbackSeconds;
    setTextIfChanged(m_lookbackDays, SlackPaneRules::lookbackDaysText(seconds));
    const double position = seconds / 86400.0 * sliderStepsPerDay;
    // A value that is not finite leaves the slider where it is, and a drag in progress is not
    // pulled back by a refresh. The position is clamped while it is still a double, since
    // converting one too large for an int is undefined. For example, 30 days give 3000, which
    // becomes 700.
    if (std::isfinite(position) && !m_lookbackSlider->isSliderDown()) {
        m_lookbackSlider->setValue(static_cast<int>(
            qBound<double>(m_lookbackSlider->minimum(), std::round(position), m_lookbackSlider->maximum())));
    }

    const QList<RateLimitBucket> buckets
        = ChatPaneRules::bucketsOf(m_inbox.rateLimitSnapshot(), NotificationSource::slack);
    // Refreshes come for many reasons that have nothing to do with rate limits, so the group is
    // filled again only when its buckets differ from those last shown.
    if (buckets != m_shownBuckets) {
        m_rateLimits->setBuckets(buckets);
        m_shownBuckets = buckets;
    }

    setTextIfChanged(m_teamChannelCaption,
        SlackPaneRules::teamChannelCaption(m_settings.settings().slack.teamChannelName));
    m_mirroringPaused->setVisible(!hasToken);
    m_refreshChannelsButton->setEnabled(hasToken);
}

void SlackSourcePane::refreshFields()
{
    for (const TextFieldBinding& binding : std::as_const(m_textFields)) {
        // The user's typing is never rewritten; the stored value shows when they leave.
        if (!binding.field->hasFocus()) {
            showStoredText(binding);
        }
    }
    // A checkbox has no half-finished input to protect, so it is brought to the stored value even
    // while it has the focus.
    for (const auto& [checkbox, stored] : std::as_const(m_checkboxes)) {
        showChecked(checkbox, stored());
    }
}

// Can run more than once for the same edit: Return reports editingFinished, leaving the field
// passes through eventFilter(), and hiding the pane calls it too. remove() is true only while the
// field is still marked, so the text is stored once and later calls just show the stored value.
// The value is read back after storing, so what the model made of the text appears at once.
void SlackSourcePane::finishEditing(const TextFieldBinding& binding)
{
    if (binding.storeWhenDone && m_unstoredFields.remove(binding.field)) {
        binding.storeWhenDone(binding.field->text());
    }
    showStoredText(binding);
}

void SlackSourcePane::showStoredText(const TextFieldBinding& binding)
{
    const QString text = binding.stored();
    if (binding.field->text() != text) {
        binding.field->setText(text);
    }
}

void SlackSourcePane::refreshChannels()
{
    // The count is kept current even off screen, unlike the list below it.
    setTextIfChanged(
        m_monitoredCount, SlackPaneRules::monitoredCountText(m_slack.monitoredSlackChannels().size()));
    // Off screen the list waits: it is worked out once when the pane shows again.
    if (m_onScreen) {
        updateChannelList();
    }
}

// Gives the model the channels together with the saved choices, then hands the filter the search
// text and the switch. Both are passed each time because they may have changed while the pane was
// off screen, when refreshChannels() skips this.
void SlackSourcePane::updateChannelList()
{
    const QList<SlackChannelSelection>& selections = m_settings.settings().slack.channels;
    m_channelModel->showChannels(
        SlackPaneRules::listedChannels(m_slack.availableSlackChannels(), selections), selections);
    m_channelFilter->setFilter(m_channelSearchText, m_slackConnectOnly);
}

// Builds the widget for one row of the filtered list. An invalid index gives a row with an empty
// channel whose actions do nothing, since the persistent index they test is invalid as well.
QWidget* SlackSourcePane::makeChannelEntry(QWidget* parent, const QModelIndex& index)
{
    // The row's actions go through the list, which names the channel as last loaded and shows
    // what the model saved; the index follows the channel wherever the list moves it.
    const QPersistentModelIndex at(index);
    const QPointer<SlackChannelFilterModel> list(m_channelFilter);
    const QString id = index.data(SlackChannelListModel::channelIDRole).toString();
    const SlackChannel channel = index.isValid()
        ? m_channelModel->itemAt(m_channelFilter->mapToSource(index).row()).channel
        : SlackChannel{};
    auto* entry = new ChannelEntry(QStringLiteral("slackChannelEntry"), parent);
    // Starts without a saved choice; showChannelEntry() fills it in below. The actions check both
    // the list and the index first, because the channel may have left the list, or the list itself
    // may be gone, by the time the user clicks.
    auto* row = new SlackChannelRow(
        channel, std::nullopt,
        [list, at](bool monitored) {
            if (list && at.isValid()) {
                list->setData(at, monitored ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
            }
        },
        [list, at](SlackChannelMode mode) {
            if (list && at.isValid()) {
                list->setData(at, rawValue(mode), SlackChannelListModel::modeRole);
            }
        },
        entry);
    row->setObjectName(QStringLiteral("slackChannelRow_") + id);
    // Must come before showChannelEntry(), which reaches the row through the entry.
    entry->setRow(row, dividerLine(entry));
    showChannelEntry(entry, index);
    return entry;
}

// Writes the current channel and saved choice into an entry. The cast below relies on the entry
// having been made by makeChannelEntry(), the function the delegate was given for that.
void SlackSourcePane::showChannelEntry(QWidget* entry, const QModelIndex& index) const
{
    if (!index.isValid()) {
        return;
    }
    const SlackChannelListItem& item = m_channelModel->itemAt(m_channelFilter->mapToSource(index).row());
    SlackChannelRow* row = static_cast<ChannelEntry*>(entry)->row();
    row->setChannel(item.channel);
    row->setSelection(item.selection);
}

// ---- Actions -----------------------------------------------------------------------------------

void SlackSourcePane::signOut()
{
    m_slack.logoutSlack();
    // The token is not observed by itself; the status line changed with it, but make sure.
    scheduleRefresh();
}

// Checks again although the button shows only during a pending sign-in: the widgets follow changes
// through a scheduled refresh, so the authorization can be gone before its button is. Without one,
// with a URL that fails the web check or with no opener set, the click does nothing.
void SlackSourcePane::openSlack()
{
    const std::optional<SlackOAuthAuthorization>& authorization = m_slack.slackOAuthAuthorization();
    if (!authorization || !isOpenableWebURL(authorization->authorizationURL) || !m_openURL) {
        return;
    }
    m_openURL(authorization->authorizationURL);
}

void SlackSourcePane::startPoll()
{
    // Runs on by itself; the model's busy flag refuses a second poll.
    letModelWorkRun(m_slack.refreshSlack(QStringLiteral("Manual Slack poll")));
}

void SlackSourcePane::startChannelLoad()
{
    // Nothing here waits for the result. When the loaded channels change, the source's
    // availableSlackChannelsChanged signal schedules the refresh that lists them.
    letModelWorkRun(m_slack.loadSlackChannels());
}

// Starts the lookup when the state turns to connected, not while it stays so. After showEvent()
// has cleared the remembered state, the first refresh that finds a token without an account asks;
// the next ones find connected already remembered and do not. Leaving that state and coming back
// to it asks again.
void SlackSourcePane::lookUpAccountWhenShown(ChatConnectionState state)
{
    if (!m_onScreen) {
        return;
    }
    const bool appeared
        = state == ChatConnectionState::connected && m_shownConnectionState != ChatConnectionState::connected;
    // Remembered before the lookup starts, so a refresh that the lookup brings about does not
    // start another.
    m_shownConnectionState = state;
    if (!appeared) {
        return;
    }
    // A stored token whose account is not known yet: ask who it is, once per appearance.
    letModelWorkRun(m_slack.loadSlackAccountIfNeeded());
}

// Turns a position in hundredths of a day into whole days: 349 gives 3 and 350 gives 4. While the
// slider is dragged, its handle may stand between two days although a whole one is already stored;
// the refresh after its release moves it from 349 to 300.
void SlackSourcePane::sliderMoved(int position)
{
    if (m_applying) {
        return;
    }
    const int days = qBound(minimumLookbackDays,
        static_cast<int>(std::lround(static_cast<double>(position) / sliderStepsPerDay)),
        maximumLookbackDays);
    const SettingBinding<double> lookback = m_settings.slackLookbackDaysBinding();
    // A drag passes many positions that round to the same day, and the setting is written only
    // when the day differs from the stored one.
    if (lookback.get() != days) {
        lookback.set(static_cast<double>(days));
    }
}

// ---- Events ------------------------------------------------------------------------------------

void SlackSourcePane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_onScreen = true;
    // Forgotten on each showing, so a token whose account is still unknown counts as newly
    // appeared and is looked up again.
    m_shownConnectionState.reset();
    refresh();
}

void SlackSourcePane::hideEvent(QHideEvent* event)
{
    // Going away (another source, another tab, the window closing) ends the editing too.
    for (const TextFieldBinding& binding : std::as_const(m_textFields)) {
        // Fields stored at each keystroke are never in this set, so this concerns text still
        // waiting for its editing to end. A team channel name typed just before the user switches
        // tabs is stored here.
        if (m_unstoredFields.contains(binding.field)) {
            finishEditing(binding);
        }
    }
    QWidget::hideEvent(event);
    m_onScreen = false;
    m_shownConnectionState.reset();
}

bool SlackSourcePane::eventFilter(QObject* watched, QEvent* event)
{
    // Leaving the field ends the editing; the field's own menu taking the focus for a moment
    // does not.
    if (event->type() == QEvent::FocusOut
        && static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
        for (const TextFieldBinding& binding : std::as_const(m_textFields)) {
            // finishEditing() writes the stored text without asking about the focus, which matters
            // because refreshFields() passed this field over while it was being edited.
            if (binding.field == watched) {
                finishEditing(binding);
            }
        }
    }
    // The event is watched, not consumed: the field still gets its FocusOut and handles it as
    // usual.
    return QWidget::eventFilter(watched, event);
}

} // namespace tarnwhistle
