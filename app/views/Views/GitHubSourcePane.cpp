/*
 * Builds the settings pane for GitHub and keeps it in step with three models: the source, the
 * settings and the inbox. The widgets are made once in `build`, which then connects the models'
 * signals to `scheduleUpdate` and fills everything through `showModel`. User edits go straight to
 * the source or the settings, and the pane reads the outcome back from them. While the pane is
 * hidden, an update only leaves a flag, and `showEvent` catches up. The repository list follows
 * its own model and takes just the search text, the row factory and the page opener from here.
 */
#include "Views/GitHubSourcePane.h"

#include "Model/GitHubSource.h"
#include "Model/InboxState.h"
#include "Model/SettingsModel.h"
#include "Platform/DesktopActions.h"
#include "Views/GitHubSourceRules.h"
#include "Views/HoverAffordance.h"
#include "Views/ModelWork.h"
#include "Views/RateLimitViews.h"
#include "Views/RepositoryListModel.h"
#include "Views/RepositoryListView.h"
#include "Views/RepositoryRow.h"
#include "Views/SourceBuildingBlocks.h"
#include "Views/StoredTextField.h"
#include "Views/Symbols.h"
#include "Views/ViewStyle.h"
#include "Views/ViewWidgets.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

namespace tarnwhistle {

using ViewStyle::TextStyle;

namespace {

constexpr int blockSpacing = 16;
constexpr int connectionSpacing = 10;
constexpr int checkboxSpacing = 8;
constexpr int advancedSpacing = 12;
constexpr qreal codeBoxOpacity = 0.1;

QLabel* styledLabel(const QString& text, QWidget* parent, TextStyle style,
    std::optional<QFont::Weight> weight = std::nullopt, bool secondary = false)
{
    QLabel* label = makeLabel(text, QString(), style, parent, weight);
    if (secondary) {
        setSecondaryTextColor(label);
    }
    return label;
}

QLabel* caption(const QString& text, QWidget* parent)
{
    return makeCaption(text, QString(), parent);
}

QPushButton* symbolButton(const QString& title, const QString& symbol, QWidget* parent)
{
    auto* button = new QPushButton(title, parent);
    button->setIcon(Symbols::icon(symbol, ViewStyle::primary(button->palette())));
    handCursor(button, true);
    return button;
}

// The device code on a faint rounded box.
class CodeBox : public QLabel {
public:
    explicit CodeBox(QWidget* parent)
        : QLabel(parent)
    {
        // Plain text keeps the label from reading any character of the code as markup.
        setTextFormat(Qt::PlainText);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        QFont code = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // `pointSizeF` is not positive when a font's size was set in pixels; the fixed font's own
        // point size is used then.
        code.setPointSizeF(font().pointSizeF() > 0 ? font().pointSizeF() : code.pointSizeF());
        setFont(ViewStyle::font(code, TextStyle::title2, QFont::DemiBold));
        // The box is painted over the label's whole rectangle, so these margins are what separates
        // the code from its edge.
        setContentsMargins(10, 6, 10, 6);
        // Keeps the box as large as its code, so that it doesn't stretch with the row.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        {
            // The inner block ends this painter before `QLabel::paintEvent` starts its own, since
            // a widget can have only one active painter at a time. The label must come second, or
            // the box would cover the code.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), ViewStyle::cardRadius, ViewStyle::cardRadius);
            painter.fillPath(path, ViewStyle::withOpacity(ViewStyle::secondary(palette()), codeBoxOpacity));
        }
        QLabel::paintEvent(event);
    }
};

// Awaits the source's work apart from the pane, which may be gone before it ends; the source
// itself stays until its own tasks have ended.
QCoro::Task<> loadEnvironmentNamesDetached(QPointer<GitHubSource> github, GitHubRepository repository)
{
    // Both parameters are taken by value, so they live in the coroutine's frame and outlast the
    // row that started it. A source that is already gone ends the work here.
    if (!github) {
        co_return;
    }
    QCoro::Task<> load = github->loadRepositoryEnvironmentNames(std::move(repository));
    // Neither the pointer nor the pane is used after this await, so it doesn't matter here if
    // either has gone by the time the load ends.
    co_await std::move(load);
}

} // namespace

// Opens pages through `QDesktopServices`, for callers without a `DesktopActions`. The three models
// are used for as long as the pane lives and must outlive it.
GitHubSourcePane::GitHubSourcePane(
    GitHubSource& github, SettingsModel& settings, InboxState& inbox, QWidget* parent)
    : QWidget(parent)
    , m_github(github)
    , m_settings(settings)
    , m_inbox(inbox)
    , m_openPage([](const QUrl& url) { QDesktopServices::openUrl(url); })
{
    build();
}

// Opens pages through `desktop`, which the lambda holds by reference. Every repository row gets
// this opener too, so `desktop` must outlive the pane and its rows.
GitHubSourcePane::GitHubSourcePane(GitHubSource& github, SettingsModel& settings, InboxState& inbox,
    DesktopActions& desktop, QWidget* parent)
    : QWidget(parent)
    , m_github(github)
    , m_settings(settings)
    , m_inbox(inbox)
    , m_openPage([&desktop](const QUrl& url) { desktop.openURL(url); })
{
    build();
}

// The widgets have to exist before the first `showModel`, which writes to them without null
// checks. `m_openPage` must be set by now as well, because the repository list receives it here.
void GitHubSourcePane::build()
{
    setObjectName(QStringLiteral("githubSourcePane"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(blockSpacing);

    layout->addWidget(new SourceDetailHeader(NotificationSource::github, this));
    buildConnection(layout);
    layout->addWidget(buildNotificationTypes());
    layout->addWidget(buildAdvanced());
    buildRepositories(layout);
    layout->addStretch(1);

    connect(&m_settings, &SettingsModel::settingsChanged, this, &GitHubSourcePane::scheduleUpdate);
    // The braced list compiles only while all these signals have the same signature; one with
    // other parameters needs a `connect` of its own. A change in the source that the pane shows
    // must be announced by one of them, or the widgets go stale until some other update.
    for (auto signal : {&GitHubSource::accountChanged, &GitHubSource::isLoggingInChanged,
             &GitHubSource::deviceAuthorizationChanged, &GitHubSource::availableRepositoriesChanged,
             &GitHubSource::environmentNamesByRepositoryIDChanged, &GitHubSource::environmentRowsChanged,
             &GitHubSource::loadingEnvironmentRepositoryIDsChanged,
             &GitHubSource::unreadableRepositoriesChanged, &GitHubSource::signInErrorChanged}) {
        connect(&m_github, signal, this, &GitHubSourcePane::scheduleUpdate);
    }
    connect(&m_inbox, &InboxState::rateLimitSnapshotChanged, this, &GitHubSourcePane::scheduleUpdate);
    // Called directly, past the visibility check, so that the widgets hold the models' values
    // before the pane is first shown.
    showModel();
}

// Stacks four blocks and leaves it to `updateConnection` which of them are visible. They aren't
// all exclusive: during a sign-in the device code can stand below the Connect and Cancel buttons.
void GitHubSourcePane::buildConnection(QVBoxLayout* layout)
{
    auto* connection = new QWidget(this);
    connection->setObjectName(QStringLiteral("githubConnection"));
    auto* stack = new QVBoxLayout(connection);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(connectionSpacing);
    stack->addWidget(buildNotConnected(connection));
    stack->addWidget(buildSignedIn(connection));
    stack->addWidget(buildDeviceAuthorization(connection));
    stack->addWidget(buildSignInError(connection));
    layout->addWidget(connection);
}

QWidget* GitHubSourcePane::buildNotConnected(QWidget* connection)
{
    m_notConnected = new QWidget(connection);
    auto* notConnected = new QVBoxLayout(m_notConnected);
    notConnected->setContentsMargins(0, 0, 0, 0);
    notConnected->setSpacing(connectionSpacing);
    auto* buttons = new QHBoxLayout;
    m_connectButton = symbolButton(QStringLiteral("Connect GitHub"),
        QStringLiteral("person.crop.circle.badge.checkmark"), m_notConnected);
    m_connectButton->setObjectName(QStringLiteral("githubConnectButton"));
    // The click changes nothing in the pane by itself. The button's title and state and the Cancel
    // button follow in `updateConnection`, from what the source reports.
    connect(m_connectButton, &QPushButton::clicked, &m_github, &GitHubSource::login);
    m_cancelButton = symbolButton(QStringLiteral("Cancel"), QStringLiteral("xmark.circle"), m_notConnected);
    m_cancelButton->setObjectName(QStringLiteral("githubCancelButton"));
    connect(m_cancelButton, &QPushButton::clicked, &m_github, &GitHubSource::cancelLogin);
    buttons->addWidget(m_connectButton);
    buttons->addWidget(m_cancelButton);
    buttons->addStretch(1);
    notConnected->addLayout(buttons);
    auto* hint
        = caption(QStringLiteral("Connect GitHub before selecting repositories to monitor."), m_notConnected);
    hint->setObjectName(QStringLiteral("githubConnectCaption"));
    notConnected->addWidget(hint);
    return m_notConnected;
}

QWidget* GitHubSourcePane::buildSignedIn(QWidget* connection)
{
    m_signedIn = new QWidget(connection);
    auto* signedIn = new QHBoxLayout(m_signedIn);
    signedIn->setContentsMargins(0, 0, 0, 0);
    signedIn->addWidget(styledLabel(QStringLiteral("Signed in"), m_signedIn, TextStyle::body));
    // Stays empty until `updateConnection` has an account to take the login from.
    m_loginLabel = styledLabel(QString(), m_signedIn, TextStyle::body, std::nullopt, true);
    m_loginLabel->setObjectName(QStringLiteral("githubSignedInLogin"));
    m_loginLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    signedIn->addWidget(m_loginLabel);
    signedIn->addStretch(1);
    auto* signOut = symbolButton(
        QStringLiteral("Sign Out"), QStringLiteral("rectangle.portrait.and.arrow.right"), m_signedIn);
    signOut->setObjectName(QStringLiteral("githubSignOutButton"));
    connect(signOut, &QPushButton::clicked, &m_github, &GitHubSource::logout);
    signedIn->addWidget(signOut);
    return m_signedIn;
}

// The device code to type in on GitHub's page, with the button that copies it and opens the page.
QWidget* GitHubSourcePane::buildDeviceAuthorization(QWidget* connection)
{
    m_deviceAuthorization = new QWidget(connection);
    m_deviceAuthorization->setObjectName(QStringLiteral("githubDeviceAuthorization"));
    auto* device = new QVBoxLayout(m_deviceAuthorization);
    device->setContentsMargins(0, 6, 0, 6);
    device->setSpacing(8);
    auto* codeRow = new QHBoxLayout;
    codeRow->setSpacing(10);
    m_deviceCodeLabel = new CodeBox(m_deviceAuthorization);
    m_deviceCodeLabel->setObjectName(QStringLiteral("githubDeviceCode"));
    codeRow->addWidget(m_deviceCodeLabel);
    // The doubled ampersand shows as a single one; alone it would mark a keyboard shortcut in the
    // button's title.
    auto* copy = symbolButton(
        QStringLiteral("Copy Code && Open GitHub"), QStringLiteral("doc.on.doc"), m_deviceAuthorization);
    copy->setObjectName(QStringLiteral("githubCopyCodeButton"));
    connect(copy, &QPushButton::clicked, &m_github, &GitHubSource::copyDeviceCode);
    codeRow->addWidget(copy);
    codeRow->addStretch(1);
    device->addLayout(codeRow);
    m_deviceCodeCaption = caption(QString(), m_deviceAuthorization);
    m_deviceCodeCaption->setObjectName(QStringLiteral("githubDeviceCodeCaption"));
    device->addWidget(m_deviceCodeCaption);
    return m_deviceAuthorization;
}

// Why the last sign-in started here failed, until the next one starts.
QLabel* GitHubSourcePane::buildSignInError(QWidget* connection)
{
    m_signInError = caption(QString(), connection);
    m_signInError->setObjectName(QStringLiteral("githubSignInError"));
    m_signInError->setWordWrap(true);
    setTextColor(m_signInError, ViewStyle::errorText);
    m_signInError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_signInError->hide();
    return m_signInError;
}

// Builds the checkboxes from one table, whose order is the order on screen. Each row ties a box to
// a setting through its binding, so `updateFilters` can treat them all alike. A new filter needs
// just a row here, unless it depends on another one.
QWidget* GitHubSourcePane::buildNotificationTypes()
{
    auto* content = new QWidget;
    auto* list = new QVBoxLayout(content);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(checkboxSpacing);

    // `needsReviewRequests` marks a box that can be used only while review requests are switched
    // on; in this table that is the one for drafts. `binding` both reads and writes the setting.
    struct Entry {
        const char* objectName;
        const char* label;
        SettingBinding<bool> binding;
        bool needsReviewRequests;
    };
    const QList<Entry> entries{
        {"githubFilterMention", "Direct @mentions in issues and PRs",
            m_settings.binding(&FilterSettings::mentionEnabled), false},
        {"githubFilterReviewThreadReplies", "Replies in PR review threads I participated in",
            m_settings.binding(&FilterSettings::reviewThreadRepliesEnabled), false},
        {"githubFilterReviewRequests", "Pull requests requesting my review",
            m_settings.reviewRequestsBinding(), false},
        {"githubFilterReviewRequestsIncludeDrafts", "Include draft pull requests",
            m_settings.reviewRequestsIncludeDraftsBinding(), true},
        {"githubFilterReviewsOnOwnPullRequests", "Reviews from others on my PRs",
            m_settings.binding(&FilterSettings::reviewsOnOwnPullRequestsEnabled), false},
        {"githubFilterPullRequestCheckFailures", "Failed PR checks on my PRs",
            m_settings.binding(&FilterSettings::pullRequestCheckFailuresEnabled), false},
        {"githubFilterAssignedItems", "Issues and PRs assigned to me",
            m_settings.binding(&FilterSettings::assignedItemsEnabled), false},
        {"githubFilterWorkflowFailures", "Failed pipelines I triggered",
            m_settings.binding(&FilterSettings::workflowFailuresEnabled), false},
        {"githubFilterApprovalRequests", "Pipeline approvals I can review",
            m_settings.approvalRequestsBinding(), false},
        {"githubFilterViewerTriggeredApprovals", "Only approvals for pipelines I triggered",
            m_settings.viewerTriggeredApprovalsBinding(), false},
    };
    for (const Entry& entry : entries) {
        FilterCheckBox filter;
        filter.box = new QCheckBox(QString::fromUtf8(entry.label));
        filter.box->setObjectName(QString::fromLatin1(entry.objectName));
        filter.binding = entry.binding;
        filter.needsReviewRequests = entry.needsReviewRequests;
        filter.frame = toggleAffordance(filter.box, true, content);
        // Copied because the lambda runs long after `entries` and the loop variable are gone;
        // capturing `entry` by reference would leave it dangling.
        const SettingBinding<bool> binding = entry.binding;
        onCheckedEdited(filter.box, [this, binding](bool checked) {
            binding.set(checked);
            // Shows what the model kept, also when the edit changed nothing.
            scheduleUpdate();
        });
        // Left alignment leaves the frame at its own width, where it would otherwise be stretched
        // across the column.
        list->addWidget(filter.frame, 0, Qt::AlignLeft);
        // Remembered so that `updateFilters` can reach the box, its frame and its binding on each
        // update.
        m_filterBoxes.append(filter);
    }

    m_notificationTypes = new DisclosureGroup(QStringLiteral("Notification Types"), content, this);
    m_notificationTypes->setObjectName(QStringLiteral("githubNotificationTypesGroup"));
    return m_notificationTypes;
}

QWidget* GitHubSourcePane::buildAdvanced()
{
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(advancedSpacing);

    // Has no figures yet; `updateAdvanced` hands over the buckets during the first `showModel`.
    m_rateLimits = new RateLimitGroup(QStringLiteral("GitHub Rate Limits"), content);
    m_rateLimits->setObjectName(QStringLiteral("githubRateLimitGroup"));
    stack->addWidget(m_rateLimits);

    auto* branches = new QWidget(content);
    branches->setObjectName(QStringLiteral("githubPipelineBranches"));
    auto* branchStack = new QVBoxLayout(branches);
    branchStack->setContentsMargins(0, 0, 0, 0);
    branchStack->setSpacing(connectionSpacing);
    branchStack->addWidget(styledLabel(QStringLiteral("Pipeline Branches"), branches, TextStyle::headline));
    m_branchGlobsField = new StoredTextField(branches);
    m_branchGlobsField->setObjectName(QStringLiteral("githubBranchGlobsField"));
    m_branchGlobsField->setPlaceholderText(QStringLiteral("Branch globs"));
    m_branchGlobsField->setAccessibleName(QStringLiteral("Branch globs"));
    // The text goes to the settings as typed. `updateAdvanced` later puts the stored globs back
    // into the field, joined into one text.
    connect(
        m_branchGlobsField, &StoredTextField::edited, &m_settings, &SettingsModel::updateGlobalBranchGlobs);
    branchStack->addWidget(m_branchGlobsField);
    branchStack->addWidget(caption(QStringLiteral("Default: main, master, release/*, hotfix/*"), branches));
    stack->addWidget(branches);

    m_advanced = new DisclosureGroup(QStringLiteral("Advanced"), content, this);
    m_advanced->setObjectName(QStringLiteral("githubAdvancedGroup"));
    return m_advanced;
}

void GitHubSourcePane::buildRepositories(QVBoxLayout* layout)
{
    auto* repositories = new QWidget(this);
    repositories->setObjectName(QStringLiteral("githubRepositories"));
    auto* stack = new QVBoxLayout(repositories);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(connectionSpacing);

    auto* tools = new QHBoxLayout;
    m_searchField = new QLineEdit(repositories);
    m_searchField->setObjectName(QStringLiteral("githubRepositorySearchField"));
    m_searchField->setPlaceholderText(QStringLiteral("Search repositories"));
    // Its only title is its placeholder, which a screen reader gets as a description, not a name.
    m_searchField->setAccessibleName(QStringLiteral("Search repositories"));
    enableClearButton(m_searchField);
    // Fires for each change of the text, also when the clear button empties it, so the list
    // narrows and widens while the user types.
    connect(m_searchField, &QLineEdit::textChanged, this, &GitHubSourcePane::applySearch);
    tools->addWidget(m_searchField, 1);
    m_refreshButton
        = symbolButton(QStringLiteral("Refresh"), QStringLiteral("arrow.clockwise"), repositories);
    m_refreshButton->setObjectName(QStringLiteral("githubRepositoriesRefreshButton"));
    connect(m_refreshButton, &QPushButton::clicked, this, &GitHubSourcePane::loadRepositories);
    tools->addWidget(m_refreshButton);
    stack->addLayout(tools);

    // The rows are read once the list shows: a pane built behind another source's costs nothing.
    m_repositoryRows
        = new RepositoryListModel(m_github, m_settings, RepositoryListModel::Start::whenResumed, this);
    // The rows pass through this filter on their way to the view. The search changes only the
    // filter and leaves the rows themselves alone.
    m_repositoryFilter = new RepositoryFilterModel(this);
    m_repositoryFilter->setSourceModel(m_repositoryRows);
    // The view receives the full rows as well as the filtered ones, and calls back to the pane for
    // each row widget it needs. That callback captures the pane, so the view must not be used
    // apart from it; as a child of `repositories` it belongs to the pane's widget tree.
    m_repositoryList = new RepositoryListView(
        *m_repositoryRows, *m_repositoryFilter,
        [this](
            const RepositoryRowInputs& inputs, QWidget* parent) { return makeRepositoryRow(inputs, parent); },
        m_openPage, repositories);
    stack->addWidget(m_repositoryList);

    stack->addWidget(
        caption(QStringLiteral(
                    "Only monitored repositories are polled. Monitored repositories stay pinned to the top."),
            repositories));
    layout->addWidget(repositories);
}

bool GitHubSourcePane::isNotificationTypesExpanded() const
{
    return m_notificationTypes->isExpanded();
}

void GitHubSourcePane::setNotificationTypesExpanded(bool expanded)
{
    m_notificationTypes->setExpanded(expanded);
}

bool GitHubSourcePane::isAdvancedExpanded() const
{
    return m_advanced->isExpanded();
}

void GitHubSourcePane::setAdvancedExpanded(bool expanded)
{
    m_advanced->setExpanded(expanded);
}

// Where all the connected model signals and the checkbox edits arrive. They ask for an update
// instead of filling the widgets inside the signal.
void GitHubSourcePane::scheduleUpdate()
{
    m_pendingUpdate.schedule();
}

// A hidden pane does no work: it closes the pending request and notes that something changed.
// However many changes come in meanwhile, the next `showEvent` fills the widgets just once.
void GitHubSourcePane::showModelIfVisible()
{
    if (!isVisible()) {
        m_pendingUpdate.markDone();
        m_modelChangedWhileHidden = true;
        return;
    }
    showModel();
}

void GitHubSourcePane::showModel()
{
    // Both marks are cleared before the widgets are filled, so a request that comes up during the
    // filling is not wiped out at the end.
    m_pendingUpdate.markDone();
    m_modelChangedWhileHidden = false;
    updateConnection();
    updateFilters();
    updateAdvanced();
    updateRepositories();
}

// The account alone decides between the "not connected" and "signed in" blocks, while the error
// and the device code have conditions of their own. With no account and a login running, Connect
// is visible but disabled, Cancel is shown, and the code appears once the source holds an
// authorization.
void GitHubSourcePane::updateConnection()
{
    const bool loggingIn = m_github.isLoggingIn();
    const std::optional<GitHubAccount>& account = m_github.account();
    m_notConnected->setVisible(!account);
    m_signedIn->setVisible(account.has_value());
    m_connectButton->setText(GitHubSourceRules::connectButtonTitle(loggingIn));
    // Two conditions must hold: no login is already running, and the settings contain a configured
    // sign-in. Without the second the button stays disabled even though nothing is in progress.
    m_connectButton->setEnabled(!loggingIn && m_settings.settings().auth.isConfigured());
    m_cancelButton->setVisible(loggingIn);
    // Without an account the label keeps its old login, which isn't seen because the block around
    // it is hidden.
    if (account) {
        m_loginLabel->setText(account->login);
    }

    const std::optional<QString>& signInError = m_github.signInError();
    m_signInError->setVisible(signInError.has_value());
    // The text is emptied along with hiding the label, so no old message is left behind in it.
    m_signInError->setText(signInError.value_or(QString()));

    const std::optional<DeviceAuthorization>& authorization = m_github.deviceAuthorization();
    m_deviceAuthorization->setVisible(authorization.has_value());
    // As with the login, the old code and caption stay in the labels, but their block is hidden
    // while there is no authorization.
    if (authorization) {
        m_deviceCodeLabel->setText(authorization->userCode);
        m_deviceCodeCaption->setText(GitHubSourceRules::deviceCodeCaption(authorization->expiresAt));
    }
}

void GitHubSourcePane::updateFilters()
{
    const bool reviewRequests = m_settings.settings().filters.reviewRequestsEnabled;
    for (const FilterCheckBox& filter : std::as_const(m_filterBoxes)) {
        // The box shows what its binding returns, not what was last clicked, so an edit the
        // settings turned down is undone on screen.
        showChecked(filter.box, filter.binding.get());
        // The box and its frame have to be switched together, or one would look usable while the
        // other isn't. Only the enabled state changes here: the tick was set above and still shows
        // the setting while the box is disabled.
        if (filter.needsReviewRequests) {
            filter.box->setEnabled(reviewRequests);
            filter.frame->setAffordanceEnabled(reviewRequests);
        }
    }
}

void GitHubSourcePane::updateAdvanced()
{
    const QList<RateLimitBucket> buckets
        = GitHubSourceRules::githubRateLimitBuckets(m_inbox.rateLimitSnapshot());
    // The buckets are handed over only when they differ from the last ones. The flag is needed for
    // the first call: if the snapshot gives no buckets, the list equals the still empty
    // `m_shownBuckets`, and comparing alone would never pass the empty list on. The second such
    // call is skipped.
    if (!m_bucketsShown || buckets != m_shownBuckets) {
        m_rateLimits->setBuckets(buckets);
        m_shownBuckets = buckets;
        m_bucketsShown = true;
    }
    // Runs on every update, whatever changed, so it also replaces the typed text with the form the
    // settings keep.
    m_branchGlobsField->setStoredText(
        GitHubSourceRules::joinedGlobs(m_settings.settings().filters.branchGlobs));
}

void GitHubSourcePane::updateRepositories()
{
    // The list follows the model by itself.
    m_refreshButton->setEnabled(m_github.account().has_value());
}

// Makes up for what was put off while the pane was hidden. Qt already counts the widget as visible
// when this event arrives, so the check in `applySearch` passes.
void GitHubSourcePane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The flag spares a pane that is shown again without any change in the models from being
    // filled anew.
    if (m_modelChangedWhileHidden) {
        showModel();
    }
    // Not tied to the flag above, because the search text can have changed while the pane was
    // hidden without any change in the models.
    applySearch();
}

void GitHubSourcePane::applySearch()
{
    // A hidden pane leaves the list as it is: the search runs once, when the pane shows.
    if (isVisible()) {
        // Reads the field itself and not the signal's argument, so the same method serves both
        // typing and `showEvent`.
        m_repositoryFilter->setSearchText(m_searchField->text());
    }
}

// Makes one row and the actions behind its controls. The actions capture copies and guarded
// pointers but not the pane, so they don't depend on its lifetime.
RepositoryRow* GitHubSourcePane::makeRepositoryRow(const RepositoryRowInputs& inputs, QWidget* parent)
{
    // `inputs` is only borrowed for this call, so the lambdas below capture copies of the
    // repository and its id.
    const GitHubRepository repository = inputs.repository;
    const QString id = repository.id();
    // These pointers turn null when their object is destroyed. An action that runs later than that
    // does nothing, which is why each one tests its pointer first.
    const QPointer<SettingsModel> settings(&m_settings);
    const QPointer<GitHubSource> github(&m_github);
    RepositoryRowActions actions;
    // Passes the whole repository, while the edits below need only its id to find the entry they
    // change.
    actions.toggle = [settings, repository](bool monitored) {
        if (settings) {
            settings->setRepository(repository, monitored);
        }
    };
    actions.updateGlobs = [settings, id](const QString& text) {
        if (settings) {
            settings->updateRepositoryBranchGlobs(id, text);
        }
    };
    actions.updateEnvironmentMonitoring = [github, id](bool enabled) {
        if (github) {
            github->setRepositoryEnvironmentMonitoring(id, enabled);
        }
    };
    actions.updateEnvironmentNames = [github, id](const QList<QString>& names) {
        if (github) {
            github->updateRepositoryEnvironmentNames(id, names);
        }
    };
    // Gives the row a task to await. The null test for the source is made inside that coroutine
    // and not here.
    actions.loadEnvironmentNames
        = [github, repository] { return loadEnvironmentNamesDetached(github, repository); };
    actions.openPage = m_openPage;
    // The new row belongs to `parent`, which the list passes in; the pane keeps no pointer to it.
    return new RepositoryRow(inputs, std::move(actions), parent);
}

void GitHubSourcePane::loadRepositories()
{
    // The load runs on by itself; overlapping loads each apply their own result.
    startModelWork(m_github, {[](GitHubSource& github) { return github.loadRepositories(); }});
}

} // namespace tarnwhistle
