/*
 * Decides what the inbox window shows, without touching a widget. inboxWindowState copies the
 * values of the models into one plain state, and the other functions work only on their arguments,
 * so the same input gives the same answer. Labels, status and footer are chosen per pane, while
 * topBanner picks the single most urgent message and emptyState the text and buttons for an empty
 * list. Both rest on smaller steps, environmentProcessingFailureCount and emptyStateConditions,
 * whose results are meant to be passed on to them.
 */
#include "InboxRules.h"

#include "Notifications/BranchGlob.h"
#include "Views/CustomerRules.h"

#include <QSet>

#include <cmath>

namespace tarnwhistle {

namespace {

// The separator of the account line and the summaries: space, middle dot, space.
const QString dot = QStringLiteral(" \u00B7 ");

// Whole seconds of a demanded wait, or nothing when the value has no such reading.
std::optional<qint64> wholeSeconds(double seconds)
{
    // This test must come first. Every comparison with NaN is false, so NaN would pass the range
    // check below and reach the cast, where its result is undefined.
    if (!std::isfinite(seconds)) {
        return std::nullopt;
    }
    // The fraction is cut off toward zero, not rounded: 12.9 becomes 12.
    const double truncated = std::trunc(seconds);
    // 2^63 is exactly representable; every double below it and at or above -2^63 fits.
    constexpr double limit = 9223372036854775808.0;
    // The two bounds differ on purpose: -2^63 is the smallest qint64, while 2^63 is one more than
    // the largest.
    if (truncated < -limit || truncated >= limit) {
        return std::nullopt;
    }
    return static_cast<qint64>(truncated);
}

} // namespace

// Lower-case identifiers, kept apart from the display names in label so that the wording on screen
// can change without them. A value outside the enumerators reads as the inbox in both functions.
QString rawValue(MainPane pane)
{
    switch (pane) {
    case MainPane::inbox:
        return QStringLiteral("inbox");
    case MainPane::customers:
        return QStringLiteral("customers");
    case MainPane::environments:
        return QStringLiteral("environments");
    }
    return QStringLiteral("inbox");
}

QString label(MainPane pane)
{
    switch (pane) {
    case MainPane::inbox:
        return QStringLiteral("Inbox");
    case MainPane::customers:
        return QStringLiteral("Customers");
    case MainPane::environments:
        return QStringLiteral("Environments");
    }
    return QStringLiteral("Inbox");
}

// Takes a snapshot: later changes in the models don't reach a state already returned, so it has to
// be built again. The time is used only to decide which rate limit blocks at that moment.
InboxWindowState inboxWindowState(const InboxWindowSources& model, Timestamp now)
{
    InboxWindowState state;
    state.account = model.github.account();
    state.slackAccount = model.slack.account();
    state.googleChatAccount = model.googleChat.account();
    state.items = model.inbox.items();
    state.unreadCount = model.inbox.unreadCount();
    // Until GitHub is signed in, no repository is polled, whatever the saved list says.
    state.monitoredRepositoryCount
        = model.github.account() ? static_cast<int>(model.github.monitoredRepositories().size()) : 0;
    state.monitoredSlackChannelCount = static_cast<int>(model.slack.monitoredChannels().size());
    state.monitoredGoogleChatSpaceCount
        = static_cast<int>(model.settings.settings().googleChat.monitoredSpaces().size());
    state.environmentMonitoredRepositories = model.github.environmentMonitoredRepositories();
    state.environmentRows = model.github.environmentRows();
    state.environmentNamesByRepositoryID = model.github.environmentNamesByRepositoryID();
    // The values are assigned by position, so their order must match the members of RefreshFlags:
    // GitHub, Slack, Google Chat, environments.
    state.flags = {model.github.isRefreshing(), model.slack.isRefreshing(), model.googleChat.isRefreshing(),
        model.github.isRefreshingEnvironments()};
    state.statusMessage = model.inbox.statusMessage();
    state.lastSlackBackfillStatus = model.slack.lastBackfillStatus();
    state.lastEnvironmentRefreshStatus = model.github.lastEnvironmentRefreshStatus();
    state.currentBlocker = model.inbox.rateLimitSnapshot().currentBlocker(now);
    state.environmentProcessingFailureRecords
        = static_cast<int>(model.github.environmentProcessingFailures().size());
    state.lastError = model.inbox.lastError();
    state.startupRecoveryMessage = model.inbox.startupRecoveryMessage();
    return state;
}

// Joins the signed-in accounts in a fixed order and leaves out the missing ones. With the GitHub
// login ada and a Slack account that has only the ID U1, the result is "GitHub: ada · Slack: U1".
QString accountLabel(const std::optional<GitHubAccount>& github, const std::optional<SlackAccount>& slack,
    const std::optional<GoogleChatAccount>& googleChat)
{
    QStringList parts;
    if (github) {
        parts.append(QStringLiteral("GitHub: ") + github->login);
    }
    if (slack) {
        // The ID steps in only when there is no name at all; a name that is present but empty is
        // shown as it is.
        parts.append(QStringLiteral("Slack: ") + slack->userName.value_or(slack->userID));
    }
    if (googleChat) {
        parts.append(QStringLiteral("Google Chat: ") + googleChat->displayLabel());
    }
    return parts.isEmpty() ? QStringLiteral("Not signed in") : parts.join(dot);
}

// One running source is enough to disable the button of a pane that uses it. The customers pane
// does not look at the GitHub flag, so a GitHub refresh leaves its button usable.
bool refreshIsDisabled(MainPane pane, const RefreshFlags& flags)
{
    switch (pane) {
    case MainPane::inbox:
        return flags.isRefreshing || flags.isRefreshingSlack || flags.isRefreshingGoogleChat;
    case MainPane::customers:
        return flags.isRefreshingSlack || flags.isRefreshingGoogleChat;
    case MainPane::environments:
        return flags.isRefreshingEnvironments;
    }
    return false;
}

QString statusText(MainPane pane, const InboxWindowState& state)
{
    switch (pane) {
    case MainPane::inbox:
        return state.statusMessage;
    case MainPane::customers:
        return state.lastSlackBackfillStatus;
    case MainPane::environments:
        return state.lastEnvironmentRefreshStatus;
    }
    return state.statusMessage;
}

QString footerText(MainPane pane, const InboxWindowState& state)
{
    switch (pane) {
    case MainPane::inbox:
        return QString::number(state.monitoredRepositoryCount) + QStringLiteral(" repos") + dot
            + QString::number(state.monitoredSlackChannelCount) + QStringLiteral(" Slack") + dot
            + QString::number(state.monitoredGoogleChatSpaceCount) + QStringLiteral(" Chat");
    case MainPane::customers:
        return QString::number(customerWaitingCount(state.items)) + QStringLiteral(" waiting") + dot
            + QString::number(customerSpaceCount(state.items)) + QStringLiteral(" spaces");
    case MainPane::environments: {
        // Rows may exist for only some of the monitored repositories. The larger number is shown:
        // 2 rows and 5 monitored repositories give "5 repos".
        const qsizetype repositories
            = qMax(state.environmentRows.size(), state.environmentMonitoredRepositories.size());
        const QString head = QString::number(repositories) + QStringLiteral(" repos") + dot;
        // Only a refresh that starts without rows replaces the count. Once there are rows, the
        // numbers stay on show while a refresh runs.
        if (state.environmentRows.isEmpty() && state.flags.isRefreshingEnvironments) {
            return head + QStringLiteral("refreshing");
        }
        const int names = environmentNameCount(state.environmentRows,
            configuredEnvironmentNames(
                state.environmentMonitoredRepositories, state.environmentNamesByRepositoryID));
        return head + QString::number(names) + QStringLiteral(" environments");
    }
    }
    return QString();
}

int customerWaitingCount(const QList<NotificationItem>& items)
{
    // Taken from the summary that CustomerRules makes, so the rule for what counts as waiting is
    // kept in one place.
    return CustomerRules::summaryHeader(items).openCount;
}

int customerSpaceCount(const QList<NotificationItem>& items)
{
    // The same places the pane's header counts as "Channels": counting the monitored ones here
    // put "Channels 3" above "5 spaces" for one and the same inbox.
    return CustomerRules::summaryHeader(items).channelCount;
}

QList<QString> configuredEnvironmentNames(
    const QList<RepositorySelection>& selections, const EnvironmentNamesByRepository& namesByRepositoryID)
{
    QList<QString> result;
    for (const RepositorySelection& selection : selections) {
        // The lookup uses the lower-case full name, so the keys of the map must be in lower case
        // too.
        const QList<QString> stored = namesByRepositoryID.value(selection.repository.fullName.toLower());
        // With no stored names the patterns stand in for them, each as one entry, however many
        // environments it might match. A selection with neither adds nothing.
        if (stored.isEmpty()) {
            result.append(selection.environmentGlobs);
            continue;
        }
        for (const QString& name : stored) {
            // An empty pattern list lets every stored name through. With staging and prod-eu
            // stored and patterns that match only prod-eu, just prod-eu is added.
            if (selection.environmentGlobs.isEmpty()
                || BranchGlob::matches(name, selection.environmentGlobs)) {
                result.append(name);
            }
        }
    }
    // Names shared by several repositories are still repeated here; environmentNameCount removes
    // the duplicates.
    return result;
}

int environmentNameCount(const QList<GitHubEnvironmentRow>& rows, const QList<QString>& configuredNames)
{
    QSet<QString> names;
    for (const GitHubEnvironmentRow& row : rows) {
        for (const GitHubEnvironmentState& environment : row.environments) {
            // The set spans all repositories and ignores case, so Prod in one and prod in another
            // count as one environment.
            names.insert(environment.name.toLower());
        }
    }
    // A single name found in the rows is enough to leave the configured names aside. The two
    // sources are never added together.
    if (!names.isEmpty()) {
        return static_cast<int>(names.size());
    }
    for (const QString& name : configuredNames) {
        names.insert(name.toLower());
    }
    return static_cast<int>(names.size());
}

// Callers must tell an empty result from one that holds false: the first means that the new pane
// is not the environments pane, the second that it is and has no rows yet.
std::optional<bool> environmentRefreshOnPaneChange(MainPane newPane, bool hasEnvironmentRows)
{
    if (newPane != MainPane::environments) {
        return std::nullopt;
    }
    return hasEnvironmentRows;
}

int environmentProcessingFailureCount(MainPane pane, const QList<GitHubEnvironmentRow>& rows,
    const QString& lastEnvironmentRefreshStatus, int recordedFailureCount)
{
    if (pane != MainPane::environments) {
        return 0;
    }
    // Rows with an error take precedence over the recorded failures. If 2 of 5 rows carry an error
    // and 7 failures are recorded, the answer is 2.
    int rowsWithErrors = 0;
    for (const GitHubEnvironmentRow& row : rows) {
        if (row.errorMessage) {
            ++rowsWithErrors;
        }
    }
    if (rowsWithErrors > 0) {
        return rowsWithErrors;
    }
    // The status is compared by its exact wording. Whoever changes that text where it is set must
    // change it here too, or the recorded failures are no longer reported.
    if (lastEnvironmentRefreshStatus == QLatin1String("Environment refresh failed")) {
        return recordedFailureCount;
    }
    return 0;
}

// Only the first cause that applies is shown, in the order rate limit, environment failures, last
// error, recovery message. With a blocked quota and 3 failures, the failures appear only after the
// quota is free again. If no cause applies, the banner keeps its default values.
TopBanner topBanner(const std::optional<RateLimitBucket>& currentBlocker, int environmentFailureCount,
    const std::optional<QString>& lastError, const std::optional<QString>& startupRecoveryMessage)
{
    TopBanner banner;
    if (currentBlocker) {
        banner.kind = TopBanner::Kind::rateLimit;
        // Each branch fills only the field that belongs to its kind, so readers must look at the
        // kind first.
        banner.bucket = currentBlocker;
    } else if (environmentFailureCount >= 1) {
        banner.kind = TopBanner::Kind::environmentFailure;
        banner.failureCount = environmentFailureCount;
    } else if (lastError) {
        banner.kind = TopBanner::Kind::warning;
        banner.message = *lastError;
    } else if (startupRecoveryMessage) {
        banner.kind = TopBanner::Kind::warning;
        banner.message = *startupRecoveryMessage;
    }
    return banner;
}

bool showsTopBanner(const TopBanner& banner)
{
    return banner.kind != TopBanner::Kind::none;
}

QString rateLimitTitle(const RateLimitBucket& bucket)
{
    return bucket.apiDisplayName() + QStringLiteral(" is rate limited");
}

// Tries the most precise statement first and falls through whenever a value is missing or
// unusable: the demanded wait, then the reset time, then a sentence that needs neither.
QString rateLimitDetail(const RateLimitBucket& bucket, const QLocale& locale)
{
    if (bucket.retryAfter) {
        // A wait of 90.7 seconds gives "Retry after 90s.", and an infinite one goes on to the
        // reset time.
        if (const std::optional<qint64> seconds = wholeSeconds(*bucket.retryAfter)) {
            return QStringLiteral("Retry after ") + QString::number(*seconds) + QStringLiteral("s.");
        }
    }
    // The seconds are checked before they are converted, so that a value that is not finite never
    // reaches the date conversion.
    if (bucket.resetAt && std::isfinite(bucket.resetAt->referenceSeconds())) {
        // The reset is shown in the user's time zone and as a time of day only, in the short
        // format of the locale.
        const QDateTime reset = bucket.resetAt->toDateTime().toLocalTime();
        if (reset.isValid()) {
            return QStringLiteral("Resets ") + locale.toString(reset.time(), QLocale::ShortFormat)
                + QStringLiteral(".");
        }
    }
    return QStringLiteral("Polling is paused for ") + bucket.apiDisplayName() + QStringLiteral(".");
}

// One failure gets a sentence without a number; other counts are written out, as in "3 environment
// processing failures".
QString environmentFailureTitle(int count)
{
    if (count == 1) {
        return QStringLiteral("Environment processing failed");
    }
    return QString::number(count) + QStringLiteral(" environment processing failures");
}

EmptyStateConditions emptyStateConditions(bool hasConnectedSource, bool hasGitHubAccount, bool hasSlackToken,
    bool hasGoogleChatToken, bool notificationsAreEnabled, bool hasUnreadableToken)
{
    EmptyStateConditions conditions;
    conditions.connected = hasConnectedSource;
    // Something is connected but no source has an account or a token yet. This needs a connected
    // source and keyringUnreadable needs none, so the two are never true together.
    conditions.signInPending
        = hasConnectedSource && !hasGitHubAccount && !hasSlackToken && !hasGoogleChatToken;
    conditions.notificationsOn = notificationsAreEnabled;
    // An unreadable token matters only while nothing is connected; with a connected source the
    // ordinary texts are used.
    conditions.keyringUnreadable = !hasConnectedSource && hasUnreadableToken;
    return conditions;
}

EmptyState emptyState(const EmptyStateConditions& conditions, bool isLoggingIn, bool anySourceRefreshing)
{
    EmptyState state;
    state.symbol = conditions.connected ? QStringLiteral("person.crop.circle.badge.checkmark")
                                        : QStringLiteral("tray.full");
    // The order of the tests matters. An unreadable keyring implies that nothing is connected, so
    // asking for the connection first would hide this case.
    if (conditions.keyringUnreadable) {
        // The sign-ins may be there: the user is not asked to connect them again.
        state.title = QStringLiteral("Could not read the keyring");
        state.detail = QStringLiteral("The keyring that keeps your sign-ins is locked or not answering. "
                                      "Tarnwhistle reads it again by itself.");
    } else if (!conditions.connected) {
        state.title = QStringLiteral("Connect Sources");
        state.detail = QStringLiteral("Connect GitHub, Slack, or Google Chat, then choose what to monitor.");
    } else if (conditions.signInPending && conditions.notificationsOn) {
        state.title = QStringLiteral("Sign in");
        state.detail = QStringLiteral("Complete an integration sign-in to connect your account.");
    } else if (conditions.signInPending) {
        state.title = QStringLiteral("Sign in");
        state.detail = QStringLiteral("Complete an integration sign-in, then allow desktop notifications.");
    } else if (conditions.notificationsOn) {
        state.title = QStringLiteral("No outstanding notifications");
        state.detail = QStringLiteral("Focused events from monitored sources will appear here.");
    } else {
        state.title = QStringLiteral("Enable notifications");
        state.detail
            = QStringLiteral("Allow desktop notifications so new items can appear outside the tray.");
    }

    // The buttons depend on the connection and the sign-in, not on notifications, which have their
    // own flag below.
    if (!conditions.connected) {
        state.buttons = {{EmptyStateButtonRole::connectSources, QStringLiteral("Connect Sources"),
            QStringLiteral("tray.full"), true}};
    } else if (conditions.signInPending) {
        // While a sign-in runs, the button stays in place but is disabled and says "Signing
        // In...", so a second one can't be started from it. The settings button remains usable.
        state.buttons = {{EmptyStateButtonRole::signIn,
                             isLoggingIn ? QStringLiteral("Signing In...") : QStringLiteral("Sign In"),
                             QStringLiteral("person.crop.circle.badge.checkmark"), !isLoggingIn},
            {EmptyStateButtonRole::integrationSettings, QStringLiteral("Integration Settings"),
                QStringLiteral("gearshape"), true}};
    } else {
        // Refresh is disabled while any source is refreshing; Sources can be pressed at all times.
        state.buttons = {{EmptyStateButtonRole::refresh, QStringLiteral("Refresh"),
                             QStringLiteral("arrow.clockwise"), !anySourceRefreshing},
            {EmptyStateButtonRole::sources, QStringLiteral("Sources"), QStringLiteral("tray.full"), true}};
    }
    // This also holds while a sign-in is pending, so the offer to enable notifications can appear
    // next to the sign-in button.
    state.showsEnableNotifications = conditions.connected && !conditions.notificationsOn;
    return state;
}

// Each role has a name of its own, so a button can be found by its role whatever its text says at
// the moment.
QString objectName(EmptyStateButtonRole role)
{
    switch (role) {
    case EmptyStateButtonRole::connectSources:
        return QStringLiteral("connectSourcesButton");
    case EmptyStateButtonRole::signIn:
        return QStringLiteral("signInButton");
    case EmptyStateButtonRole::integrationSettings:
        return QStringLiteral("integrationSettingsButton");
    case EmptyStateButtonRole::refresh:
        return QStringLiteral("refreshButton");
    case EmptyStateButtonRole::sources:
        return QStringLiteral("sourcesButton");
    }
    return QString();
}

} // namespace tarnwhistle
