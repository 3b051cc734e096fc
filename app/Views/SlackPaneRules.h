#pragma once

#include "Models/RateLimit.h"
#include "Models/SlackAccount.h"
#include "Models/SlackSettings.h"

#include <QList>
#include <QLocale>
#include <QString>

#include <optional>

namespace tarnwhistle {

// The account line of the Slack pane: who is signed in, a stored token whose account is not
// known yet, or nothing.
enum class SlackConnectionState { signedIn, connected, notConnected };

// Where a sign-in stands, below the connect button.
enum class SlackSignInPhase { waitingForBrowser, completing, failed, idle };

// Everything the Slack pane shows that can be decided without a widget.
namespace SlackPaneRules {

SlackConnectionState connectionState(bool hasAccount, bool hasToken);
// `hasSignInError`: the last sign-in started here failed (the Slack source keeps why).
SlackSignInPhase signInPhase(bool hasPendingAuthorization, bool isLoggingIn, bool hasSignInError);
// Why the last sign-in failed shows until the next one starts, beside a page still on offer too.
bool showsSignInError(bool isLoggingIn, bool hasSignInError);

// The signed-in user's name, else the user ID; the workspace's name, else its ID.
QString accountUserText(const SlackAccount& account);
QString accountWorkspaceText(const SlackAccount& account);

QString connectButtonText(bool isLoggingIn);
bool connectButtonEnabled(bool isLoggingIn, bool isOAuthConfigured);
QString pollButtonText(bool isRefreshing);
bool pollButtonEnabled(bool hasToken, bool isRefreshing);

// The look-back label: the stored seconds as whole days, cut toward zero, then " days". A value
// that is not a finite day count within 64 bits (only a hand-edited settings file has one) shows
// "? days" rather than a made-up number.
QString lookbackDaysText(double backfillLookbackSeconds);

// The team-channel caption, naming the stored channel, or the default one while none is stored.
QString teamChannelCaption(const QString& teamChannelName);

// "<n> monitored".
QString monitoredCountText(qsizetype count);

// "Private" or "Public", then " · Slack Connect" for a shared channel.
QString channelDetail(const SlackChannel& channel);

// The saved choice for the channel: the first selection with exactly its id.
std::optional<SlackChannelSelection> selection(
    const SlackChannel& channel, const QList<SlackChannelSelection>& selections);
bool isMonitored(const SlackChannel& channel, const QList<SlackChannelSelection>& selections);

// The channels the list is made of: the last loaded channels, or before any load the saved ones,
// in their order.
QList<SlackChannel> listedChannels(
    const QList<SlackChannel>& available, const QList<SlackChannelSelection>& selections);

// The search text and the Slack Connect switch, read once for a pass over the list: a channel is
// kept when its name (without "#") contains the search text as typed, ignoring case in the user's
// locale (a blank search keeps every channel), and, while the switch is on, when it is shared.
class ChannelFilter {
public:
    ChannelFilter(const QString& searchText, bool slackConnectOnly);
    bool accepts(const QString& name, bool isShared) const;

private:
    QLocale m_locale;
    bool m_searching = false;
    QString m_needle;
    bool m_slackConnectOnly = false;
};

// The channels the list shows: the last loaded channels, or before any load the saved ones;
// narrowed by the search text (when it is not blank, as typed, ignoring case) and by the Slack
// Connect switch; monitored channels first, then by name ignoring case in the user's locale, equal
// ones in their original order.
QList<SlackChannel> filteredChannels(const QList<SlackChannel>& available,
    const QList<SlackChannelSelection>& selections, const QString& searchText, bool slackConnectOnly);

// The rate-limit buckets of Slack, in the snapshot's order.
QList<RateLimitBucket> slackBuckets(const RateLimitSnapshot& snapshot);

// The mode picker's help: the selected mode's behaviour (a customer channel's without a choice).
QString modePickerHelp(const std::optional<SlackChannelSelection>& selection);
// Both modes, each as its name, ": " and its behaviour, with an empty line between them.
QString modesHelpText();

} // namespace SlackPaneRules

} // namespace tarnwhistle
