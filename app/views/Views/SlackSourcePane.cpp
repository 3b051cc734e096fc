/*
 * Builds the Slack pane's widgets and keeps them in step with the Slack source, the settings and
 * the inbox. Model changes lead to scheduleRefresh(), which gathers them into one refresh() that
 * re-reads the models and fills the widgets. Edits go the other way, through setting bindings and
 * calls on the source, and show up again as model changes. m_applying is set while refresh() fills
 * widgets, so that the slider's own signal is not taken for an edit. m_onScreen, set by
 * showEvent() and cleared by hideEvent(), holds back the channel list and the account lookup while
 * the pane is hidden.
 */
#include "Views/SlackSourcePane.h"

#include "Model/InboxState.h"
#include "Model/SettingsModel.h"
#include "Model/SlackSource.h"
#include "Views/BoundTextFields.h"
#include "Views/ChatPaneBlocks.h"
#include "Views/HoverAffordance.h"
#include "Views/InboxActions.h"
#include "Views/KeyedRows.h"
#include "Views/ModelWork.h"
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

#include <cmath>

namespace tarnwhistle {

namespace {

using ViewStyle::TextStyle;

// A channel's row with the line under it.
using ChannelEntry = DividedRow<SlackChannelRow>;

} // namespace

// The source, the settings and the inbox are held by reference, so they must outlive the pane.
SlackSourcePane::SlackSourcePane(
    SlackSource& slack, SettingsModel& settings, InboxState& inbox, QWidget* parent)
    : QWidget(parent)
    , m_slack(slack)
    , m_settings(settings)
    , m_inbox(inbox)
    , m_openURL([](const QUrl& url) { return QDesktopServices::openUrl(url); })
{
    setObjectName(QStringLiteral("slackSourcePane"));
    // Building comes before the connections and the first refresh(), because the make functions
    // fill the widget pointers that the refresh functions use without a null check.
    stackPaneBlocks(
        this, {makeSourceHeader(NotificationSource::slack, this), makeAccountBlock(), makeSettingsBlock()});

    followSettingsAndInbox(m_settings, m_inbox, this, [this] { scheduleRefresh(); });
    // Each of these signals takes no arguments and leads to the same full refresh, so the pane
    // need not know which part changed. A new signal for something shown here belongs in this
    // list, or the widgets go stale until another change arrives.
    for (const auto signal : std::initializer_list<void (SlackSource::*)()>{&SlackSource::accountChanged,
             &SlackSource::availableChannelsChanged, &SlackSource::isRefreshingChanged,
             &SlackSource::isLoggingInChanged, &SlackSource::oauthAuthorizationChanged,
             &SlackSource::signInErrorChanged, &SlackSource::mirrorWaitChanged,
             &SlackSource::messageWaitChanged}) {
        connect(&m_slack, signal, this, &SlackSourcePane::scheduleRefresh);
    }
    // Run directly rather than scheduled, so the widgets hold the models' state when the
    // constructor returns. m_onScreen is still false here, so this pass leaves out the channel
    // list.
    refresh();
}

void SlackSourcePane::setURLOpener(std::function<bool(const QUrl&)> opener)
{
    // An empty function is accepted: openSlack() then does nothing.
    m_openURL = std::move(opener);
}

bool SlackSourcePane::showsSlackAdvanced() const
{
    return m_advancedGroup->isExpanded();
}

QAbstractItemModel* SlackSourcePane::channelList() const
{
    // The filter, not the model behind it, so rows come narrowed and in shown order. While the
    // pane is off screen it can lag behind the settings, because refreshChannels() skips the work
    // then.
    return m_channels.filter();
}

SlackChannelRow* SlackSourcePane::channelRow(const QString& channelID)
{
    if (!m_onScreen) {
        // Asked for while off screen: the list is brought up to date first.
        updateChannelList();
    }
    return m_channels.rowOf(channelID);
}

// ---- Building ----------------------------------------------------------------------------------

QWidget* SlackSourcePane::makeAccountBlock()
{
    const VerticalBlock block = verticalBlock(QStringLiteral("slackAccountBlock"), 10, this);

    // The connection line: "Signed in" and the user, "Connected", or "Not connected".
    m_connectionLine
        = makeConnectionLine({QStringLiteral("slackConnectionStatus"), QStringLiteral("slackAccountUser"),
                                 QStringLiteral("slackSignOutButton")},
            Qt::TextSelectableByMouse, block.widget);
    connect(m_connectionLine.signOut, &QPushButton::clicked, this, &SlackSourcePane::signOut);
    block.layout->addLayout(m_connectionLine.layout);

    block.layout->addWidget(makeConnectControls(block.widget));
    block.layout->addWidget(makeAuthorizationStatus(block.widget));

    m_completingCaption = makeCaption(QStringLiteral("Completing Slack sign-in..."),
        QStringLiteral("slackCompletingCaption"), block.widget);
    block.layout->addWidget(m_completingCaption);

    // Starts empty; refreshAccount() sets both the text and the visibility. The text can be
    // selected so that the user can copy the error.
    m_signInError = makeCaption(QString(), QStringLiteral("slackSignInError"), block.widget);
    setTextColor(m_signInError, ViewStyle::errorText);
    m_signInError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    block.layout->addWidget(m_signInError);

    const LabelledValue workspace = makeLabelledValue(QStringLiteral("Workspace"),
        {QStringLiteral("slackWorkspaceRow"), QStringLiteral("slackWorkspaceTitle"),
            QStringLiteral("slackWorkspace")},
        ValuePlacement::atLineEnd, block.widget);
    // The row and its value are kept apart: the row is hidden as a whole without an account, while
    // the value label gets the text.
    m_workspaceRow = workspace.row;
    m_workspace = workspace.value;
    block.layout->addWidget(m_workspaceRow);
    return block.widget;
}

QWidget* SlackSourcePane::makeConnectControls(QWidget* parent)
{
    const VerticalBlock controls = verticalBlock(QStringLiteral("slackConnectControls"), 10, parent);
    m_connectControls = controls.widget;
    m_connectButton
        = symbolButton(QStringLiteral("Connect Slack"), QStringLiteral("person.crop.circle.badge.checkmark"),
            QStringLiteral("slackConnectButton"), m_connectControls);
    // The click just starts the sign-in. The button's new text and state come back through
    // isLoggingInChanged and a refresh.
    connect(m_connectButton, &QPushButton::clicked, this, [this] { m_slack.startLogin(); });
    controls.layout->addWidget(m_connectButton, 0, Qt::AlignLeft);
    controls.layout->addWidget(
        makeCaption(QStringLiteral("Connect Slack before selecting channels to monitor."),
            QStringLiteral("slackConnectCaption"), m_connectControls));
    return m_connectControls;
}

QWidget* SlackSourcePane::makeAuthorizationStatus(QWidget* parent)
{
    // A sign-in waiting for the browser.
    const VerticalBlock waiting = verticalBlock(QStringLiteral("slackAuthorizationStatus"), 8, parent);
    m_authorizationStatus = waiting.widget;
    waiting.layout->setContentsMargins(0, 6, 0, 6);
    auto* waitingButtons = new QHBoxLayout();
    // Neither button needs a member: they show and hide with m_authorizationStatus, and their text
    // stays as made here.
    auto* openSlack = symbolButton(QStringLiteral("Open Slack"), QStringLiteral("arrow.up.right.square"),
        QStringLiteral("slackOpenSlackButton"), m_authorizationStatus);
    connect(openSlack, &QPushButton::clicked, this, &SlackSourcePane::openSlack);
    auto* cancel = symbolButton(QStringLiteral("Cancel"), QStringLiteral("xmark.circle"),
        QStringLiteral("slackCancelSignInButton"), m_authorizationStatus);
    connect(cancel, &QPushButton::clicked, this, [this] { m_slack.cancelLogin(); });
    waitingButtons->addWidget(openSlack);
    waitingButtons->addWidget(cancel);
    waitingButtons->addStretch(1);
    waiting.layout->addLayout(waitingButtons);
    waiting.layout->addWidget(
        makeCaption(QStringLiteral("Waiting for Slack to return authorization to Tarnwhistle."),
            QStringLiteral("slackWaitingCaption"), m_authorizationStatus));
    return m_authorizationStatus;
}

QWidget* SlackSourcePane::makeSettingsBlock()
{
    const VerticalBlock settings = verticalBlock(QStringLiteral("slackSettingsBlock"), 10, this);
    QWidget* block = settings.widget;
    QVBoxLayout* layout = settings.layout;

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

    // Stands outside the "Advanced" group, yet refreshAdvanced() sets its text and visibility,
    // since both depend on the token.
    m_mirroringPaused
        = makeCaption(SlackSource::mirrorSignedOutText, QStringLiteral("slackMirroringPausedCaption"), block);
    layout->addWidget(m_mirroringPaused);

    layout->addWidget(makeChannelToolRow());
    // Under the count of monitored channels, which it follows.
    m_readCadence = makeCaption(QString(), QStringLiteral("slackReadCadenceCaption"), block);
    layout->addWidget(m_readCadence);

    // The model and the filter are children of the pane, which deletes them. Of the three
    // callbacks the first makes an entry, the second refills an existing one, and the third sorts
    // rows into two kinds, 1 for a monitored channel and 0 for the rest, since the two differ in
    // their widgets.
    m_channels.build(new SlackChannelListModel(m_settings, this), new SlackChannelFilterModel(this),
        {[this](QWidget* parent, const QModelIndex& index) { return makeChannelEntry(parent, index); },
            [this](QWidget* entry, const QModelIndex& index) { showChannelEntry(entry, index); },
            [](const QModelIndex& index) {
                // The mode picker shows only beside a monitored channel.
                return index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked ? 1 : 0;
            }},
        QStringLiteral("slackChannelList"), block);
    layout->addWidget(m_channels.view());

    layout->addWidget(makeCaption(
        QStringLiteral(
            "Slack polling adapts to observed rate limits. Monitored channels stay pinned to the top."),
        QStringLiteral("slackPollingCaption"), block));
    return block;
}

// Runs while the arguments of the DisclosureGroup are evaluated, before m_advancedGroup is
// assigned, so nothing in here may use that pointer.
QWidget* SlackSourcePane::makeAdvancedContent()
{
    const VerticalBlock content = verticalBlock(QStringLiteral("slackAdvancedContent"), 12, this);
    QVBoxLayout* layout = content.layout;

    m_pollButton = symbolButton(QStringLiteral("Poll Slack"), QStringLiteral("arrow.clockwise"),
        QStringLiteral("slackPollButton"), content.widget);
    connect(m_pollButton, &QPushButton::clicked, this, &SlackSourcePane::startPoll);
    layout->addWidget(m_pollButton, 0, Qt::AlignLeft);
    layout->addWidget(dividerLine(content.widget));
    layout->addLayout(makeLookback(content.widget));
    layout->addWidget(dividerLine(content.widget));

    // Each name the team channel passes through while it is typed would be monitored for good
    // ("general" on the way to "general-help"), so the name is applied once the user is done.
    layout->addWidget(
        m_textFields
            .add(QStringLiteral("Team channel"), QStringLiteral("slackTeamChannelField"),
                m_settings.slackTeamChannelNameBinding().get, m_settings.slackTeamChannelNameBinding().set,
                BoundTextFields::StoreWhen::editingEnds, content.widget)
            .block);
    m_teamChannelCaption = makeCaption(QString(), QStringLiteral("slackTeamChannelCaption"), content.widget);
    layout->addWidget(m_teamChannelCaption);
    layout->addWidget(dividerLine(content.widget));
    addOAuthFields(layout, content.widget);
    return content.widget;
}

QVBoxLayout* SlackSourcePane::makeLookback(QWidget* parent)
{
    const LookbackBlock lookback = makeLookbackBlock(
        {QStringLiteral(
             "Backfill controls how far back Tarnwhistle scans Slack history on each poll. A larger "
             "window catches older active threads but uses more Slack API calls."),
            QStringLiteral("Slack Rate Limits")},
        {QStringLiteral("slackBackfillTitle"), QString(), QStringLiteral("slackLookbackSlider"),
            QStringLiteral("slackLookbackDays"), QStringLiteral("slackRateLimitGroup")},
        parent);
    m_lookbackSlider = lookback.slider;
    m_lookbackDays = lookback.days;
    m_rateLimits = lookback.rateLimits;
    // valueChanged fires for the user's moves and also for the setValue() call in
    // refreshAdvanced(); sliderMoved() tells them apart by m_applying.
    connect(m_lookbackSlider, &QSlider::valueChanged, this, &SlackSourcePane::sliderMoved);
    // While dragged the slider follows the pointer; let go, it settles on the stored day.
    connect(m_lookbackSlider, &QSlider::sliderReleased, this, &SlackSourcePane::scheduleRefresh);
    return lookback.layout;
}

void SlackSourcePane::addOAuthFields(QVBoxLayout* layout, QWidget* parent)
{
    // Both strings go through the same binding helper, told apart by the member pointer. They are
    // stored on each keystroke, unlike the team channel's name, and refreshAccount() reads the
    // result through isOAuthConfigured() to enable the Connect button.
    const SettingBinding<QString> clientID = m_settings.slackAuthStringBinding(&SlackAuthSettings::clientID);
    const SettingBinding<QString> redirectURI
        = m_settings.slackAuthStringBinding(&SlackAuthSettings::redirectURI);
    const TitledTextField clientIDField
        = m_textFields.add(QStringLiteral("Client ID"), QStringLiteral("slackClientIDField"), clientID.get,
            clientID.set, BoundTextFields::StoreWhen::eachKeystroke, parent);
    const TitledTextField redirectField
        = m_textFields.add(QStringLiteral("Redirect URI"), QStringLiteral("slackRedirectURIField"),
            redirectURI.get, redirectURI.set, BoundTextFields::StoreWhen::eachKeystroke, parent);
    // These hints steer an input method, such as an on-screen keyboard, away from capitals and
    // word suggestions that would spoil an address or an ID. They do not check what is typed.
    redirectField.field->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    clientIDField.field->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    layout->addWidget(clientIDField.block);
    layout->addWidget(redirectField.block);
    layout->addWidget(
        makeCaption(QStringLiteral("Slack sign-in uses bundled public OAuth settings. Change these only for "
                                   "a different Slack app during development."),
            QStringLiteral("slackOAuthCaption"), parent));
}

QWidget* SlackSourcePane::makeChannelToolRow()
{
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("slackChannelToolRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);

    m_searchField
        = makeSearchField(QStringLiteral("Search channels"), QStringLiteral("slackChannelSearchField"), row);
    // Search text is view state, not a setting, so it skips the scheduled refresh and narrows the
    // list at once. The member is written first because updateChannelList() reads it from there.
    // Off screen the text is just remembered until the pane shows again.
    connect(m_searchField, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_channelSearchText = text;
        refreshChannels();
    });
    layout->addWidget(m_searchField, 1);

    m_refreshChannelsButton = new QPushButton(row);
    m_refreshChannelsButton->setObjectName(QStringLiteral("slackRefreshChannelsButton"));
    m_refreshChannelsButton->setIcon(Symbols::icon(
        QStringLiteral("arrow.clockwise"), ViewStyle::primary(m_refreshChannelsButton->palette())));
    // The button has an icon and no text, so this name is what a screen reader can announce.
    m_refreshChannelsButton->setAccessibleName(QStringLiteral("Refresh Channels"));
    m_refreshChannelsButton->setToolTip(QStringLiteral("Refresh channels"));
    handCursor(m_refreshChannelsButton, true);
    connect(m_refreshChannelsButton, &QPushButton::clicked, this, &SlackSourcePane::startChannelLoad);
    layout->addWidget(m_refreshChannelsButton);

    m_connectOnlyCheckbox = new QCheckBox(QStringLiteral("Slack Connect"), row);
    m_connectOnlyCheckbox->setObjectName(QStringLiteral("slackConnectOnlyCheckbox"));
    // Works like the search field: store the switch, then rework the list.
    connect(m_connectOnlyCheckbox, &QCheckBox::toggled, this, [this](bool checked) {
        m_slackConnectOnly = checked;
        refreshChannels();
    });
    layout->addWidget(toggleAffordance(m_connectOnlyCheckbox, true, row));

    m_monitoredCount = makeCaption(QString(), QStringLiteral("slackMonitoredCount"), row);
    // The count shares its line with the stretching search field; with wrapping on, it could be
    // squeezed onto several lines.
    m_monitoredCount->setWordWrap(false);
    layout->addWidget(m_monitoredCount);
    return row;
}

// Ties a checkbox to a stored value: `store` receives the user's edits, while `stored` goes into
// m_checkboxes, where refreshFields() calls it again to show later changes. Both functions are
// kept as long as the pane lives, so what they capture must last as long.
QCheckBox* SlackSourcePane::makeBoundCheckbox(const QString& title, const QString& objectName,
    const QString& help, std::function<bool()> stored, std::function<void(bool)> store, QVBoxLayout* into)
{
    auto* checkbox = new QCheckBox(title, this);
    checkbox->setObjectName(objectName);
    checkbox->setToolTip(help);
    // Set before the edit handler is attached, so the initial value cannot be written back as an
    // edit.
    checkbox->setChecked(stored());
    onCheckedEdited(checkbox, [store](bool checked) { store(checked); });
    // `stored` is moved away here and must not be called further down.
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
    // Marked done before the work starts, so that a change arriving while the widgets are being
    // filled counts as a new request. Direct calls, from the constructor and showEvent(), settle a
    // waiting refresh in the same way.
    m_pendingRefresh.markDone();
    // Without this flag, showing a stored look-back that does not fall on a whole day could round
    // it and write it back: setValue() calls sliderMoved() before it returns. The flag must be
    // cleared on every way out, so an early return between here and the end would leave the
    // slider's edits ignored.
    m_applying = true;
    // The token is read from the keyring: once per update is enough.
    const bool hasToken = m_slack.hasToken();
    refreshAccount(hasToken);
    refreshAdvanced(hasToken);
    refreshFields();
    refreshReadCadence(hasToken);
    refreshChannels();
    m_applying = false;
}

void SlackSourcePane::refreshAccount(bool hasToken)
{
    const std::optional<SlackAccount>& account = m_slack.account();
    const ChatConnectionState state = SlackPaneRules::connectionState(account.has_value(), hasToken);
    showConnectionState(m_connectionLine, state, font());
    if (account) {
        setTextIfChanged(m_connectionLine.account, SlackPaneRules::accountUserText(*account));
    }

    const bool isLoggingIn = m_slack.isLoggingIn();
    m_connectControls->setVisible(state == ChatConnectionState::notConnected);
    m_connectButton->setText(SlackPaneRules::connectButtonText(isLoggingIn));
    // The client ID and redirect URI under "Advanced" have a say here too, since the settings are
    // asked at each refresh whether sign-in is configured.
    m_connectButton->setEnabled(SlackPaneRules::connectButtonEnabled(
        isLoggingIn, m_settings.settings().slack.auth.isOAuthConfigured()));

    const std::optional<QString>& signInError = m_slack.signInError();
    const ChatSignInPhase phase = SlackPaneRules::signInPhase(
        m_slack.oauthAuthorization().has_value(), isLoggingIn, signInError.has_value());
    // The phase has a single value, so the waiting block and the completing caption cannot show
    // together. The error is decided separately and may stand beside the waiting block.
    m_authorizationStatus->setVisible(phase == ChatSignInPhase::waitingForBrowser);
    m_completingCaption->setVisible(phase == ChatSignInPhase::completing);
    const bool showsError = SlackPaneRules::showsSignInError(isLoggingIn, signInError.has_value());
    m_signInError->setVisible(showsError);
    // The error is read from the optional on the word of showsSignInError() alone, so that rule
    // must answer false when it is told there is no error.
    setTextIfChanged(m_signInError, showsError ? *signInError : QString());

    m_workspaceRow->setVisible(account.has_value());
    // Emptied without an account, so the name of the last workspace does not stay behind in the
    // hidden row.
    setTextIfChanged(m_workspace, account ? SlackPaneRules::accountWorkspaceText(*account) : QString());

    lookUpAccountWhenShown(state);
}

void SlackSourcePane::refreshAdvanced(bool hasToken)
{
    const bool isRefreshing = m_slack.isRefreshing();
    m_pollButton->setText(SlackPaneRules::pollButtonText(isRefreshing));
    m_pollButton->setEnabled(SlackPaneRules::busyButtonEnabled(hasToken, isRefreshing));

    const double seconds = m_settings.settings().slack.backfillLookbackSeconds;
    setTextIfChanged(m_lookbackDays, SlackPaneRules::lookbackDaysText(seconds));
    // Converts stored seconds to days and then to slider steps: 604800 seconds are 7 days, so the
    // handle goes to 7 * stepsPerDay.
    const double position = seconds / 86400.0 * LookbackSlider::stepsPerDay;
    // A value that is not finite has no place on the slider and leaves the handle where it is. The
    // same goes for a handle being dragged, which would otherwise jump away from the pointer.
    if (std::isfinite(position) && !m_lookbackSlider->isSliderDown()) {
        // The bounds are applied while the value is still a double, because casting one too large
        // for an int is undefined. A look-back beyond the slider's range puts the handle at the
        // end, while the label above still gets the stored value.
        m_lookbackSlider->setValue(static_cast<int>(
            qBound<double>(m_lookbackSlider->minimum(), std::round(position), m_lookbackSlider->maximum())));
    }

    const QList<RateLimitBucket> buckets
        = ChatPaneRules::bucketsOf(m_inbox.rateLimitSnapshot(), NotificationSource::slack);
    // The group is given new buckets just when they differ from those last shown, so unrelated
    // model changes do not touch it. m_shownBuckets starts empty, so an empty first snapshot
    // leaves the group as it was built.
    if (buckets != m_shownBuckets) {
        m_rateLimits->setBuckets(buckets);
        m_shownBuckets = buckets;
    }

    setTextIfChanged(m_teamChannelCaption,
        SlackPaneRules::teamChannelCaption(m_settings.settings().slack.teamChannelName));
    // Signed in, the mirror may still wait for Slack to answer.
    const std::optional<QString>& mirrorWait = m_slack.mirrorWait();
    // Three cases: signed out shows the signed-out text; signed in with a wait shows the wait;
    // signed in without one sets the signed-out text again, but the next step hides the label.
    setTextIfChanged(
        m_mirroringPaused, hasToken && mirrorWait ? *mirrorWait : SlackSource::mirrorSignedOutText);
    m_mirroringPaused->setVisible(!hasToken || mirrorWait.has_value());
    m_refreshChannelsButton->setEnabled(hasToken);
}

void SlackSourcePane::refreshFields()
{
    m_textFields.showStored();
    // std::as_const keeps the loop from detaching the list, which could copy it.
    for (const auto& [checkbox, stored] : std::as_const(m_checkboxes)) {
        showChecked(checkbox, stored());
    }
}

void SlackSourcePane::refreshReadCadence(bool hasToken)
{
    const qsizetype monitored = m_slack.monitoredChannels().size();
    // The count shows whether or not the user is signed in, since the chosen channels stay in
    // place; the caption on waiting needs a token.
    setTextIfChanged(m_monitoredCount, SlackPaneRules::monitoredCountText(monitored));
    // Signed out, no channel is read: no message shows, however long it waits.
    const std::optional<QString> cadence
        = hasToken ? SlackPaneRules::channelReadCadenceText(monitored, m_slack.messageWait()) : std::nullopt;
    // Without a cadence the label is emptied as well as hidden, so it keeps no outdated wait.
    setTextIfChanged(m_readCadence, cadence.value_or(QString()));
    m_readCadence->setVisible(cadence.has_value());
}

void SlackSourcePane::refreshChannels()
{
    // Off screen the list waits: it is worked out once when the pane shows again.
    if (m_onScreen) {
        updateChannelList();
    }
}

// The one place that fills the list, for model changes, search text and the Slack Connect switch
// alike. It does not look at m_onScreen: refreshChannels() does that, and channelRow() calls it
// directly to get a current list off screen.
void SlackSourcePane::updateChannelList()
{
    const QList<SlackChannelSelection>& selections = m_settings.settings().slack.channels;
    m_channels.model()->showChannels(
        SlackPaneRules::listedChannels(m_slack.availableChannels(), selections), selections);
    m_channels.filter()->setFilter(m_channelSearchText, m_slackConnectOnly);
}

QWidget* SlackSourcePane::makeChannelEntry(QWidget* parent, const QModelIndex& index)
{
    // Edits from the row go through this function to the list model, the check state and the mode
    // each under its own role, and not straight to the settings.
    const auto edit = m_channels.editOf(index);
    const QString id = index.data(SlackChannelListModel::channelIDRole).toString();
    // An invalid index still yields an entry, with an empty channel and an empty id in its object
    // name.
    const SlackChannel channel = index.isValid() ? m_channels.itemShownAt(index).channel : SlackChannel{};
    auto* entry = new ChannelEntry(QStringLiteral("slackChannelEntry"), parent);
    auto* row = new SlackChannelRow(
        channel, std::nullopt,
        [edit](bool monitored) { edit(monitored ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole); },
        [edit](SlackChannelMode mode) { edit(rawValue(mode), SlackChannelListModel::modeRole); }, entry);
    // The name and the edit functions are set once, and showChannelEntry() does not renew them, so
    // an entry has to stay with the channel it was made for.
    row->setObjectName(QStringLiteral("slackChannelRow_") + id);
    entry->setRow(row, dividerLine(entry));
    // The row was made without a selection; this fills in the real one, so new and reused entries
    // are shown by the same code.
    showChannelEntry(entry, index);
    return entry;
}

void SlackSourcePane::showChannelEntry(QWidget* entry, const QModelIndex& index) const
{
    // With no item to read, the entry keeps what it showed before.
    if (!index.isValid()) {
        return;
    }
    const SlackChannelListItem& item = m_channels.itemShownAt(index);
    // `entry` must be one that makeChannelEntry() built, since its row is looked up inside it.
    // decltype spares repeating the list's template arguments.
    SlackChannelRow* row = decltype(m_channels)::rowIn(entry);
    row->setChannel(item.channel);
    row->setSelection(item.selection);
}

// ---- Actions -----------------------------------------------------------------------------------

void SlackSourcePane::signOut()
{
    m_slack.logout();
    // The token is not observed by itself; the status line changed with it, but make sure.
    scheduleRefresh();
}

void SlackSourcePane::openSlack()
{
    const std::optional<SlackOAuthAuthorization>& authorization = m_slack.oauthAuthorization();
    // The authorization is tested first because the second test reads its URL. The URL check
    // matters because the desktop's opener would also act on addresses that are not web pages,
    // such as local files.
    if (!authorization || !isOpenableWebURL(authorization->authorizationURL) || !m_openURL) {
        return;
    }
    m_openURL(authorization->authorizationURL);
}

// The work receives the source as its parameter and captures nothing of the pane, so it holds no
// pointer to a pane that may be gone before it ends.
void SlackSourcePane::startPoll()
{
    // Runs on by itself; the model's busy flag refuses a second poll.
    startModelWork(
        m_slack, {[](SlackSource& slack) { return slack.refresh(QStringLiteral("Manual Slack poll")); }});
}

void SlackSourcePane::startChannelLoad()
{
    // Nothing waits for the result here: a new channel list reaches the pane through
    // availableChannelsChanged.
    startModelWork(m_slack, {[](SlackSource& slack) { return slack.loadChannels(); }});
}

void SlackSourcePane::lookUpAccountWhenShown(ChatConnectionState state)
{
    // Asked at each refresh, so m_accountLookup has to remember that this appearance has had its
    // lookup. showEvent() and hideEvent() reset it, which lets the next appearance ask again.
    if (!m_accountLookup.appears(state, m_onScreen)) {
        return;
    }
    // A stored token whose account is not known yet: ask who it is, once per appearance.
    startModelWork(m_slack, {[](SlackSource& slack) { return slack.loadAccountIfNeeded(); }});
}

void SlackSourcePane::sliderMoved(int position)
{
    if (m_applying) {
        return;
    }
    // Rounds the position to the nearest whole day, so the handle can glide between days while
    // just whole days are stored. A position slightly past 7 * stepsPerDay still gives 7.
    const int days = qBound(LookbackSlider::minimumDays,
        static_cast<int>(std::lround(static_cast<double>(position) / LookbackSlider::stepsPerDay)),
        LookbackSlider::maximumDays);
    const SettingBinding<double> lookback = m_settings.slackLookbackDaysBinding();
    // Several positions belong to one day, so a drag sends many moves with the same result; the
    // settings are written just when the day differs.
    if (lookback.get() != days) {
        lookback.set(static_cast<double>(days));
    }
}

// ---- Events ------------------------------------------------------------------------------------

void SlackSourcePane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Set before refresh(), which reads it to decide whether to fill the channel list and look up
    // the account.
    m_onScreen = true;
    // Also before refresh(), so that the lookup can run for this appearance.
    m_accountLookup.reset();
    // Not scheduled: the list was left alone while the pane was hidden and must be current when it
    // appears.
    refresh();
}

void SlackSourcePane::hideEvent(QHideEvent* event)
{
    // Going away (another source, another tab, the window closing) ends the editing too.
    m_textFields.finishPendingEdits();
    QWidget::hideEvent(event);
    // If the edits finished above changed a setting, the refresh they schedule runs with the pane
    // marked off screen and leaves the channel list for the next showEvent().
    m_onScreen = false;
    m_accountLookup.reset();
}

} // namespace tarnwhistle
