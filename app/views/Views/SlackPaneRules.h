#pragma once

#include "Models/SlackAccount.h"
#include "Models/SlackSettings.h"
#include "Views/ChatPaneRules.h"

#include <QList>
#include <QLocale>
#include <QString>

#include <optional>

namespace tarnwhistle {

// Everything the Slack pane shows that can be decided without a widget.
namespace SlackPaneRules {

using ChatPaneRules::busyButtonEnabled;
using ChatPaneRules::connectButtonEnabled;
using ChatPaneRules::connectionState;
using ChatPaneRules::monitoredCountText;
using ChatPaneRules::signInPhase;

// Why the last sign-in failed shows until the next one starts, beside a page still on offer too.
bool showsSignInError(bool isLoggingIn, bool hasSignInError);

// The signed-in user's name, else the user ID; the workspace's name, else its ID.
QString accountUserText(const SlackAccount& account);
QString accountWorkspaceText(const SlackAccount& account);

// "Connect Slack", "Poll Slack", or what they say while busy.
QString connectButtonText(bool isLoggingIn);
QString pollButtonText(bool isRefreshing);

// The look-back label (`ChatPaneRules::lookbackDaysText`); a value that is no day count shows
// "? days".
QString lookbackDaysText(double backfillLookbackSeconds);

// The team-channel caption, naming the stored channel, or the default one while none is stored.
QString teamChannelCaption(const QString& teamChannelName);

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

// How long a message in one of the monitored channels can wait before it shows, `waitSeconds` (see
// SlackSource::messageWait), to the half minute, where that is more than a minute and a quarter,
// with Slack's limit where more channels are monitored than it lets be read in a minute; nothing
// where every message shows within a minute and a quarter.
std::optional<QString> channelReadCadenceText(qsizetype monitoredChannels, double waitSeconds);

// The mode picker's help: the selected mode's behaviour (a customer channel's without a choice).
QString modePickerHelp(const std::optional<SlackChannelSelection>& selection);
// Both modes, each as its name, ": " and its behaviour, with an empty line between them.
QString modesHelpText();

} // namespace SlackPaneRules

} // namespace tarnwhistle
