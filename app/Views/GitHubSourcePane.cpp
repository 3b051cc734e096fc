/*
 * Builds the GitHub settings pane once and then keeps its widgets, writing new values into them:
 * the connection block, the notification filters, an advanced group and the repository list. User
 * edits go straight to the model or its settings. Changes come back as signals that end in
 * scheduleUpdate, and an update re-reads the model through showModel; while the pane is hidden,
 * showModelIfVisible sets a flag and showEvent catches up. The repository list is the exception,
 * since it follows the model through its own list model and filter.
 */
#include "Views/GitHubSourcePane.h"

#include "Model/AppModel.h"
#include "Platform/DesktopActions.h"
#include "Views/GitHubSourceRules.h"
#include "Views/HoverAffordance.h"
#include "Views/InboxActions.h"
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

// The icon is coloured from the button's palette as it is now. The title is button text to Qt, so
// a literal ampersand has to be doubled, as in "Copy Code && Open GitHub".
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
        setTextFormat(Qt::PlainText);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        QFont code = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // pointSizeF is -1 for a font sized in pixels, and such a value must not reach the fixed
        // font. With a label font of 10 points the code starts from 10; with a pixel-sized one it
        // keeps the fixed font's own size. The title2 style is then applied on top of that.
        code.setPointSizeF(font().pointSizeF() > 0 ? font().pointSizeF() : code.pointSizeF());
        setFont(ViewStyle::font(code, TextStyle::title2, QFont::DemiBold));
        setContentsMargins(10, 6, 10, 6);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

protected:
    // Paints the box first, then lets QLabel draw the text over it. The inner scope ends the
    // painter before QLabel opens its own, because two painters cannot be active on one widget at
    // a time.
    void paintEvent(QPaintEvent* event) override
    {
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), ViewStyle::cardRadius, ViewStyle::cardRadius);
            painter.fillPath(path, ViewStyle::withOpacity(ViewStyle::secondary(palette()), codeBoxOpacity));
        }
        QLabel::paintEvent(event);
    }
};

// Awaits the model's work apart from the pane, which may be gone before it ends; the model itself
// stays until its own tasks have ended.
QCoro::Task<> loadEnvironmentNamesDetached(QPointer<AppModel> model, GitHubRepository repository)
{
    if (!model) {
        co_return;
    }
    // The model is dereferenced before the first suspension and not touched here afterwards. The
    // repository came in by value, so it lives in the coroutine frame and does not depend on the
    // row that asked for it.
    QCoro::Task<> load = model->github().loadRepositoryEnvironmentNames(std::move(repository));
    co_await std::move(load);
}

} // namespace

// Opens pages through QDesktopServices; the other constructor differs only in going through the
// given DesktopActions. m_openPage has to be set before build, which passes it on to the
// repository list.
GitHubSourcePane::GitHubSourcePane(AppModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_openPage([](const QUrl& url) { QDesktopServices::openUrl(url); })
{
    build();
}

// The opener keeps a reference to desktop, and rows get copies of the opener, so desktop must
// outlive the pane and its rows.
GitHubSourcePane::GitHubSourcePane(AppModel& model, DesktopActions& desktop, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_openPage([&desktop](const QUrl& url) { desktop.openURL(url); })
{
    build();
}

// Creates the blocks from top to bottom, then connects the signals, then fills in the values. The
// order matters at the end: showModel writes to widgets that the four builders make.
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

    connect(
        &m_model.settingsModel(), &SettingsModel::settingsChanged, this, &GitHubSourcePane::scheduleUpdate);
    for (auto signal : {&GitHubSource::accountChanged, &GitHubSource::isLoggingInChanged,
             &GitHubSource::deviceAuthorizationChanged, &GitHubSource::availableRepositoriesChanged,
             &GitHubSource::environmentNamesByRepositoryIDChanged, &GitHubSource::environmentRowsChanged,
             &GitHubSource::loadingEnvironmentRepositoryIDsChanged,
             &GitHubSource::unreadableRepositoriesChanged, &GitHubSource::signInErrorChanged}) {
        connect(&m_model.github(), signal, this, &GitHubSourcePane::scheduleUpdate);
    }
    connect(&m_model.inbox(), &InboxState::rateLimitSnapshotChanged, this, &GitHubSourcePane::scheduleUpdate);
    // Signals report later changes, so the present state has to be shown once by hand. This runs
    // although the pane is not visible yet, which leaves nothing to catch up on at the first show
    // unless the model changes before it.
    showModel();
}

// Makes the not-connected block, the signed-in row, the device code block and the error line
// together; updateConnection then shows and hides them. The buttons call the model directly and
// change nothing here, so what the pane shows follows from the model's signals.
void GitHubSourcePane::buildConnection(QVBoxLayout* layout)
{
    auto* connection = new QWidget(this);
    connection->setObjectName(QStringLiteral("githubConnection"));
    auto* stack = new QVBoxLayout(connection);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(connectionSpacing);

    m_notConnected = new QWidget(connection);
    auto* notConnected = new QVBoxLayout(m_notConnected);
    notConnected->setContentsMargins(0, 0, 0, 0);
    notConnected->setSpacing(connectionSpacing);
    auto* buttons = new QHBoxLayout;
    m_connectButton = symbolButton(QStringLiteral("Connect GitHub"),
        QStringLiteral("person.crop.circle.badge.checkmark"), m_notConnected);
    m_connectButton->setObjectName(QStringLiteral("githubConnectButton"));
    connect(m_connectButton, &QPushButton::clicked, &m_model.github(), &GitHubSource::login);
    m_cancelButton = symbolButton(QStringLiteral("Cancel"), QStringLiteral("xmark.circle"), m_notConnected);
    m_cancelButton->setObjectName(QStringLiteral("githubCancelButton"));
    connect(m_cancelButton, &QPushButton::clicked, &m_model.github(), &GitHubSource::cancelLogin);
    buttons->addWidget(m_connectButton);
    buttons->addWidget(m_cancelButton);
    buttons->addStretch(1);
    notConnected->addLayout(buttons);
    auto* hint
        = caption(QStringLiteral("Connect GitHub before selecting repositories to monitor."), m_notConnected);
    hint->setObjectName(QStringLiteral("githubConnectCaption"));
    notConnected->addWidget(hint);
    stack->addWidget(m_notConnected);

    m_signedIn = new QWidget(connection);
    auto* signedIn = new QHBoxLayout(m_signedIn);
    signedIn->setContentsMargins(0, 0, 0, 0);
    signedIn->addWidget(styledLabel(QStringLiteral("Signed in"), m_signedIn, TextStyle::body));
    m_loginLabel = styledLabel(QString(), m_signedIn, TextStyle::body, std::nullopt, true);
    m_loginLabel->setObjectName(QStringLiteral("githubSignedInLogin"));
    m_loginLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    signedIn->addWidget(m_loginLabel);
    signedIn->addStretch(1);
    auto* signOut = symbolButton(
        QStringLiteral("Sign Out"), QStringLiteral("rectangle.portrait.and.arrow.right"), m_signedIn);
    signOut->setObjectName(QStringLiteral("githubSignOutButton"));
    connect(signOut, &QPushButton::clicked, &m_model.github(), &GitHubSource::logout);
    signedIn->addWidget(signOut);
    stack->addWidget(m_signedIn);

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
    auto* copy = symbolButton(
        QStringLiteral("Copy Code && Open GitHub"), QStringLiteral("doc.on.doc"), m_deviceAuthorization);
    copy->setObjectName(QStringLiteral("githubCopyCodeButton"));
    connect(copy, &QPushButton::clicked, &m_model.github(), &GitHubSource::copyDeviceCode);
    codeRow->addWidget(copy);
    codeRow->addStretch(1);
    device->addLayout(codeRow);
    m_deviceCodeCaption = caption(QString(), m_deviceAuthorization);
    m_deviceCodeCaption->setObjectName(QStringLiteral("githubDeviceCodeCaption"));
    device->addWidget(m_deviceCodeCaption);
    stack->addWidget(m_deviceAuthorization);

    // Why the last sign-in started here failed, until the next one starts.
    m_signInError = caption(QString(), connection);
    m_signInError->setObjectName(QStringLiteral("githubSignInError"));
    m_signInError->setWordWrap(true);
    setTextColor(m_signInError, ViewStyle::errorText);
    m_signInError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_signInError->hide();
    stack->addWidget(m_signInError);

    layout->addWidget(connection);
}

// Turns a table into checkboxes, in the order in which they appear. A checkbox reads and writes
// its setting through a binding, and m_filterBoxes keeps box, frame and binding together for
// updateFilters. To add a filter, add an entry here.
QWidget* GitHubSourcePane::buildNotificationTypes()
{
    auto* content = new QWidget;
    auto* list = new QVBoxLayout(content);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(checkboxSpacing);

    // needsReviewRequests marks a box that can be used only while review requests are on. Of the
    // entries below, the one for draft pull requests sets it.
    struct Entry {
        const char* objectName;
        const char* label;
        SettingBinding<bool> binding;
        bool needsReviewRequests;
    };
    // Plain settings bind to a member of FilterSettings; review requests, drafts and the two
    // approval settings use bindings of their own from the settings model.
    const QList<Entry> entries{
        {"githubFilterMention", "Direct @mentions in issues and PRs",
            m_model.settingsModel().binding(&FilterSettings::mentionEnabled), false},
        {"githubFilterReviewThreadReplies", "Replies in PR review threads I participated in",
            m_model.settingsModel().binding(&FilterSettings::reviewThreadRepliesEnabled), false},
        {"githubFilterReviewRequests", "Pull requests requesting my review",
            m_model.settingsModel().reviewRequestsBinding(), false},
        {"githubFilterReviewRequestsIncludeDrafts", "Include draft pull requests",
            m_model.settingsModel().reviewRequestsIncludeDraftsBinding(), true},
        {"githubFilterReviewsOnOwnPullRequests", "Reviews from others on my PRs",
            m_model.settingsModel().binding(&FilterSettings::reviewsOnOwnPullRequestsEnabled), false},
        {"githubFilterPullRequestCheckFailures", "Failed PR checks on my PRs",
            m_model.settingsModel().binding(&FilterSettings::pullRequestCheckFailuresEnabled), false},
        {"githubFilterAssignedItems", "Issues and PRs assigned to me",
            m_model.settingsModel().binding(&FilterSettings::assignedItemsEnabled), false},
        {"githubFilterWorkflowFailures", "Failed pipelines I triggered",
            m_model.settingsModel().binding(&FilterSettings::workflowFailuresEnabled), false},
        {"githubFilterApprovalRequests", "Pipeline approvals I can review",
            m_model.settingsModel().approvalRequestsBinding(), false},
        {"githubFilterViewerTriggeredApprovals", "Only approvals for pipelines I triggered",
            m_model.settingsModel().viewerTriggeredApprovalsBinding(), false},
    };
    for (const Entry& entry : entries) {
        FilterCheckBox filter;
        filter.box = new QCheckBox(QString::fromUtf8(entry.label));
        filter.box->setObjectName(QString::fromLatin1(entry.objectName));
        filter.binding = entry.binding;
        filter.needsReviewRequests = entry.needsReviewRequests;
        filter.frame = toggleAffordance(filter.box, true, content);
        // The handler outlives this function, while entry refers into the local list, so the
        // lambda needs its own copy of the binding.
        const SettingBinding<bool> binding = entry.binding;
        onCheckedEdited(filter.box, [this, binding](bool checked) {
            binding.set(checked);
            // Shows what the model kept, also when the edit changed nothing.
            scheduleUpdate();
        });
        list->addWidget(filter.frame, 0, Qt::AlignLeft);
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
    // Edits go to the settings as text; updateAdvanced later writes the stored globs back, joined
    // into one string, so the field follows what the settings kept.
    connect(m_branchGlobsField, &StoredTextField::edited, &m_model.settingsModel(),
        &SettingsModel::updateGlobalBranchGlobs);
    branchStack->addWidget(m_branchGlobsField);
    branchStack->addWidget(caption(QStringLiteral("Default: main, master, release/*, hotfix/*"), branches));
    stack->addWidget(branches);

    m_advanced = new DisclosureGroup(QStringLiteral("Advanced"), content, this);
    m_advanced->setObjectName(QStringLiteral("githubAdvancedGroup"));
    return m_advanced;
}

// Chains the list: m_repositoryRows supplies the rows, m_repositoryFilter narrows them by the
// search text, and the view shows the result, with makeRepositoryRow as the maker of its row
// widgets.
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
    m_searchField->setClearButtonEnabled(true);
    connect(m_searchField, &QLineEdit::textChanged, this, &GitHubSourcePane::applySearch);
    tools->addWidget(m_searchField, 1);
    m_refreshButton
        = symbolButton(QStringLiteral("Refresh"), QStringLiteral("arrow.clockwise"), repositories);
    m_refreshButton->setObjectName(QStringLiteral("githubRepositoriesRefreshButton"));
    connect(m_refreshButton, &QPushButton::clicked, this, &GitHubSourcePane::loadRepositories);
    tools->addWidget(m_refreshButton);
    stack->addLayout(tools);

    // The rows are read once the list shows: a pane built behind another source's costs nothing.
    m_repositoryRows = new RepositoryListModel(m_model, RepositoryListModel::Start::whenResumed, this);
    m_repositoryFilter = new RepositoryFilterModel(this);
    m_repositoryFilter->setSourceModel(m_repositoryRows);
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

// The disclosure groups hold the expanded state themselves; this and the accessors below pass
// through, so there is no second copy to keep in step.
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

// Receives the model signals connected in build and the checkbox edits. Scheduling instead of
// updating at once lets several signals that arrive together share one update.
void GitHubSourcePane::scheduleUpdate()
{
    m_pendingUpdate.schedule();
}

// A hidden pane is not redrawn. The pending update is still marked done, and the flag takes its
// place until showEvent reads it.
void GitHubSourcePane::showModelIfVisible()
{
    if (!isVisible()) {
        m_pendingUpdate.markDone();
        m_modelChangedWhileHidden = true;
        return;
    }
    showModel();
}

// Writes the model's state into the widgets as a whole. build and showEvent call it directly,
// without a scheduled update, so it settles the pending update and the hidden flag itself.
void GitHubSourcePane::showModel()
{
    m_pendingUpdate.markDone();
    m_modelChangedWhileHidden = false;
    updateConnection();
    updateFilters();
    updateAdvanced();
    updateRepositories();
}

void GitHubSourcePane::updateConnection()
{
    const bool loggingIn = m_model.github().isLoggingIn();
    const std::optional<GitHubAccount>& account = m_model.github().account();
    // The account decides between the two blocks, and a running login changes the buttons. Signing
    // in without an account yet shows the not-connected block with Connect disabled and Cancel
    // visible; once the account is there, the signed-in row replaces that block, buttons included.
    m_notConnected->setVisible(!account);
    m_signedIn->setVisible(account.has_value());
    m_connectButton->setText(GitHubSourceRules::connectButtonTitle(loggingIn));
    m_connectButton->setEnabled(!loggingIn && m_model.settingsModel().settings().auth.isConfigured());
    m_cancelButton->setVisible(loggingIn);
    if (account) {
        m_loginLabel->setText(account->login);
    }

    const std::optional<QString>& signInError = m_model.github().signInError();
    m_signInError->setVisible(signInError.has_value());
    m_signInError->setText(signInError.value_or(QString()));

    const std::optional<DeviceAuthorization>& authorization = m_model.github().deviceAuthorization();
    m_deviceAuthorization->setVisible(authorization.has_value());
    if (authorization) {
        m_deviceCodeLabel->setText(authorization->userCode);
        m_deviceCodeCaption->setText(GitHubSourceRules::deviceCodeCaption(authorization->expiresAt));
    }
}

void GitHubSourcePane::updateFilters()
{
    const bool reviewRequests = m_model.settingsModel().settings().filters.reviewRequestsEnabled;
    for (const FilterCheckBox& filter : std::as_const(m_filterBoxes)) {
        showChecked(filter.box, filter.binding.get());
        // The frame has an enabled state of its own, so disabling the box alone would leave the
        // frame's affordance on.
        if (filter.needsReviewRequests) {
            filter.box->setEnabled(reviewRequests);
            filter.frame->setAffordanceEnabled(reviewRequests);
        }
    }
}

void GitHubSourcePane::updateAdvanced()
{
    const QList<RateLimitBucket> buckets
        = GitHubSourceRules::githubRateLimitBuckets(m_model.inbox().rateLimitSnapshot());
    // Hands the buckets over when they changed. The extra flag covers the first call: an empty
    // result equals the still empty m_shownBuckets, and without the flag the group would not be
    // told that there are no buckets.
    if (!m_bucketsShown || buckets != m_shownBuckets) {
        m_rateLimits->setBuckets(buckets);
        m_shownBuckets = buckets;
        m_bucketsShown = true;
    }
    m_branchGlobsField->setStoredText(
        GitHubSourceRules::joinedGlobs(m_model.settingsModel().settings().filters.branchGlobs));
}

void GitHubSourcePane::updateRepositories()
{
    // The list follows the model by itself.
    m_refreshButton->setEnabled(m_model.github().account().has_value());
}

// Catches up with changes noted while hidden before it runs the search. The search runs at each
// show, because applySearch ignores text changes in a hidden pane and keeps no note of them.
void GitHubSourcePane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_modelChangedWhileHidden) {
        showModel();
    }
    applySearch();
}

// Reads the field itself instead of taking the signal's text, so showEvent can call it too.
void GitHubSourcePane::applySearch()
{
    // A hidden pane leaves the list as it is: the search runs once, when the pane shows.
    if (isVisible()) {
        m_repositoryFilter->setSearchText(m_searchField->text());
    }
}

// Makes the row and the callbacks through which it edits the model. The callbacks capture copies
// and a guarded model pointer, neither this nor the inputs reference, so they do not depend on the
// pane or the inputs still being there.
RepositoryRow* GitHubSourcePane::makeRepositoryRow(const RepositoryRowInputs& inputs, QWidget* parent)
{
    const GitHubRepository repository = inputs.repository;
    const QString id = repository.id();
    const QPointer<AppModel> model(&m_model);
    RepositoryRowActions actions;
    // Toggling passes the repository as a whole; the glob and environment edits below name it by
    // its id. A callback that runs after the model is gone does nothing.
    actions.toggle = [model, repository](bool monitored) {
        if (model) {
            model->settingsModel().setRepository(repository, monitored);
        }
    };
    actions.updateGlobs = [model, id](const QString& text) {
        if (model) {
            model->settingsModel().updateRepositoryBranchGlobs(id, text);
        }
    };
    actions.updateEnvironmentMonitoring = [model, id](bool enabled) {
        if (model) {
            model->github().setRepositoryEnvironmentMonitoring(id, enabled);
        }
    };
    actions.updateEnvironmentNames = [model, id](const QList<QString>& names) {
        if (model) {
            model->github().updateRepositoryEnvironmentNames(id, names);
        }
    };
    // The lambda is not a coroutine itself: it hands its captures by value to one. The captures
    // may therefore go away with the row while the load is suspended.
    actions.loadEnvironmentNames
        = [model, repository] { return loadEnvironmentNamesDetached(model, repository); };
    actions.openPage = m_openPage;
    return new RepositoryRow(inputs, std::move(actions), parent);
}

// The work gets the model as its argument and captures nothing of the pane, so closing the pane
// does not leave it with a dangling pointer.
void GitHubSourcePane::loadRepositories()
{
    // The load runs on by itself; overlapping loads each apply their own result.
    startModelWork(m_model, {[](AppModel& model) { return model.github().loadRepositories(); }});
}

} // namespace tarnwhistle
