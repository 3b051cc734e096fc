#pragma once

#include "Foundation/RawValueEnum.h"
#include "Foundation/Timestamp.h"
#include "Model/GitHubSource.h"
#include "Model/GoogleChatSource.h"
#include "Model/InboxState.h"
#include "Model/SettingsModel.h"
#include "Model/SlackSource.h"
#include "Models/GitHubAccount.h"
#include "Models/GitHubEnvironment.h"
#include "Models/GoogleChatSettings.h"
#include "Models/NotificationItem.h"
#include "Models/RateLimit.h"
#include "Models/RepositorySelection.h"
#include "Models/SlackAccount.h"

#include <QList>
#include <QLocale>
#include <QString>

#include <array>
#include <optional>

namespace tarnwhistle {

// Everything the inbox window decides, as functions of model values: the window and its tests
// share these, and the widgets only show what comes out.

// ---- Panes ----------------------------------------------------------------------------------

enum class MainPane { inbox, customers, environments };

template <> struct EnumCases<MainPane> {
    static constexpr std::array values{MainPane::inbox, MainPane::customers, MainPane::environments};
    static constexpr const char* typeName = "MainPane";
};

QString rawValue(MainPane pane);
// The segment's title in the pane picker.
QString label(MainPane pane);

// The model's busy flags the window looks at.
struct RefreshFlags {
    bool isRefreshing = false;
    bool isRefreshingSlack = false;
    bool isRefreshingGoogleChat = false;
    bool isRefreshingEnvironments = false;

    bool operator==(const RefreshFlags&) const = default;
};

// What the window reads of the model, taken in one go so that one update shows one state.
// Lists are implicitly shared, so taking it costs no copy of the inbox.
struct InboxWindowState {
    std::optional<GitHubAccount> account;
    std::optional<SlackAccount> slackAccount;
    std::optional<GoogleChatAccount> googleChatAccount;
    QList<NotificationItem> items;
    int unreadCount = 0;
    int monitoredRepositoryCount = 0;
    int monitoredSlackChannelCount = 0;
    int monitoredGoogleChatSpaceCount = 0;
    QList<RepositorySelection> environmentMonitoredRepositories;
    QList<GitHubEnvironmentRow> environmentRows;
    EnvironmentNamesByRepository environmentNamesByRepositoryID;
    RefreshFlags flags;
    QString statusMessage;
    QString lastSlackBackfillStatus;
    QString lastEnvironmentRefreshStatus;
    std::optional<RateLimitBucket> currentBlocker;
    int environmentProcessingFailureRecords = 0;
    std::optional<QString> lastError;
    std::optional<QString> startupRecoveryMessage;
};

// The parts of the model the window reads.
struct InboxWindowSources {
    const GitHubSource& github;
    const SlackSource& slack;
    const GoogleChatSource& googleChat;
    const InboxState& inbox;
    const SettingsModel& settings;
};

// The model's state as the window shows it at `now` (which decides whether a quota still blocks).
InboxWindowState inboxWindowState(const InboxWindowSources& model, Timestamp now);

// "GitHub: login · Slack: name · Google Chat: label" for the accounts there are, else "Not signed in".
QString accountLabel(const std::optional<GitHubAccount>& github, const std::optional<SlackAccount>& slack,
    const std::optional<GoogleChatAccount>& googleChat);

// The Refresh button is off, and the busy indicator on, while a poll of what the pane shows runs.
bool refreshIsDisabled(MainPane pane, const RefreshFlags& flags);

// The model's outcome line of what the pane shows.
QString statusText(MainPane pane, const InboxWindowState& state);

// The one-line summary of what the pane covers ("3 repos · 2 Slack · 1 Chat").
QString footerText(MainPane pane, const InboxWindowState& state);

// Customer threads and questions in the inbox, read or not: the pane's "Open".
int customerWaitingCount(const QList<NotificationItem>& items);
// The Slack channels and Google Chat spaces those wait in: the pane's "Channels".
int customerSpaceCount(const QList<NotificationItem>& items);
// The environment names the monitored repositories are expected to show, repository by
// repository: the known names that pass the repository's globs, or the globs themselves while no
// name is known.
QList<QString> configuredEnvironmentNames(
    const QList<RepositorySelection>& selections, const EnvironmentNamesByRepository& namesByRepositoryID);
// Distinct environment names, letter case ignored: of the loaded rows, or the configured names
// while the rows hold none.
int environmentNameCount(const QList<GitHubEnvironmentRow>& rows, const QList<QString>& configuredNames);

// Switching to `newPane` refreshes the environments when it is the environments pane: silently
// (keeping the status line) when rows are already shown. Nothing for the other panes.
std::optional<bool> environmentRefreshOnPaneChange(MainPane newPane, bool hasEnvironmentRows);

// ---- Banners ----------------------------------------------------------------------------------

// Environment rows whose data could not be processed, counted only on the environments pane; when
// no row carries an error but the whole refresh failed, the recorded failures count instead.
int environmentProcessingFailureCount(MainPane pane, const QList<GitHubEnvironmentRow>& rows,
    const QString& lastEnvironmentRefreshStatus, int recordedFailureCount);

// The one banner above the pane: a blocked quota first, then environment failures, then the last
// error or the crash-recovery message.
struct TopBanner {
    enum class Kind { none, rateLimit, environmentFailure, warning };
    Kind kind = Kind::none;
    std::optional<RateLimitBucket> bucket;
    int failureCount = 0;
    QString message;

    bool operator==(const TopBanner&) const = default;
};

TopBanner topBanner(const std::optional<RateLimitBucket>& currentBlocker, int environmentFailureCount,
    const std::optional<QString>& lastError, const std::optional<QString>& startupRecoveryMessage);
bool showsTopBanner(const TopBanner& banner);

// "<API> is rate limited".
QString rateLimitTitle(const RateLimitBucket& bucket);
// When polling may go on: after the demanded wait, at the quota's reset (a time of day in
// `locale`'s short format), or only that it is paused. A demanded wait that is no usable number of
// seconds is passed over for the reset time.
QString rateLimitDetail(const RateLimitBucket& bucket, const QLocale& locale = QLocale());
// "Environment processing failed" for one, "<n> environment processing failures" otherwise.
QString environmentFailureTitle(int count);

// ---- The empty inbox ----------------------------------------------------------------------------

struct EmptyStateConditions {
    bool connected = false;
    bool signInPending = false;
    bool notificationsOn = false;
    // Not connected as far as can be told, but the keyring did not answer for some login slot, so
    // a source may well be signed in.
    bool keyringUnreadable = false;

    bool operator==(const EmptyStateConditions&) const = default;
};

// Connected: some source has an account or a token. Sign-in pending: connected, yet no GitHub
// account and no chat token, so the only credential is a GitHub one still to be used.
// `hasUnreadableToken`: the keyring did not answer for some login slot.
EmptyStateConditions emptyStateConditions(bool hasConnectedSource, bool hasGitHubAccount, bool hasSlackToken,
    bool hasGoogleChatToken, bool notificationsAreEnabled, bool hasUnreadableToken = false);

enum class EmptyStateButtonRole { connectSources, signIn, integrationSettings, refresh, sources };

struct EmptyStateButton {
    EmptyStateButtonRole role = EmptyStateButtonRole::connectSources;
    QString title;
    QString symbol;
    bool enabled = true;

    bool operator==(const EmptyStateButton&) const = default;
};

struct EmptyState {
    QString symbol;
    QString title;
    QString detail;
    QList<EmptyStateButton> buttons;
    bool showsEnableNotifications = false;

    bool operator==(const EmptyState&) const = default;
};

// `anySourceRefreshing`: a GitHub, Slack or Google Chat poll runs.
EmptyState emptyState(const EmptyStateConditions& conditions, bool isLoggingIn, bool anySourceRefreshing);
// The object name of the state button, "connectSourcesButton" and so on.
QString objectName(EmptyStateButtonRole role);

} // namespace tarnwhistle
