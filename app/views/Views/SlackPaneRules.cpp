/*
 * Works out what the Slack pane says and which channels it lists, from the values passed in and
 * without keeping state between calls. A saved choice is tied to its channel by id throughout.
 * filteredChannels() joins the pieces: it takes the listed channels, drops those ChannelFilter
 * rejects, marks the monitored ones and hands the rest on for ordering. ChannelFilter prepares the
 * search text once, so that it can be tested against many names.
 */
#include "Views/SlackPaneRules.h"

#include "Foundation/RawValueEnum.h"
#include "Model/PollCostRules.h"
#include "Views/ListOrder.h"

#include <QChar>
#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace tarnwhistle::SlackPaneRules {

bool showsSignInError(bool isLoggingIn, bool hasSignInError)
{
    // An error left from an earlier attempt stays hidden while a new sign-in runs.
    return hasSignInError && !isLoggingIn;
}

QString accountUserText(const SlackAccount& account)
{
    // The id stands in only for a missing name; a name that is present but empty is shown as it
    // is. The workspace text follows the same rule.
    return account.userName.value_or(account.userID);
}

QString accountWorkspaceText(const SlackAccount& account)
{
    return account.teamName.value_or(account.teamID);
}

QString connectButtonText(bool isLoggingIn)
{
    return ChatPaneRules::connectButtonText(isLoggingIn, QStringLiteral("Connect Slack"));
}

QString pollButtonText(bool isRefreshing)
{
    return ChatPaneRules::pollButtonText(isRefreshing, QStringLiteral("Poll Slack"));
}

QString lookbackDaysText(double backfillLookbackSeconds)
{
    return ChatPaneRules::lookbackDaysText(backfillLookbackSeconds, QStringLiteral("? days"));
}

QString teamChannelCaption(const QString& teamChannelName)
{
    // The "#" is added below, so the name has to come without one.
    const QString name = teamChannelName.isEmpty() ? SlackSettings::defaultTeamChannelName : teamChannelName;
    return QStringLiteral("Team channel mode watches #") + name
        + QStringLiteral(
            " for posts from anyone except you, then clears the item once someone else replies.");
}

QString channelDetail(const SlackChannel& channel)
{
    QString detail = channel.isPrivate ? QStringLiteral("Private") : QStringLiteral("Public");
    if (channel.isShared) {
        detail += QStringLiteral(" \u00B7 Slack Connect");
    }
    return detail;
}

// Compares ids alone, so a renamed channel keeps its choice. With duplicate entries the first one
// wins.
std::optional<SlackChannelSelection> selection(
    const SlackChannel& channel, const QList<SlackChannelSelection>& selections)
{
    for (const SlackChannelSelection& entry : selections) {
        if (entry.channel.id == channel.id) {
            return entry;
        }
    }
    return std::nullopt;
}

bool isMonitored(const SlackChannel& channel, const QList<SlackChannelSelection>& selections)
{
    const std::optional<SlackChannelSelection> found = selection(channel, selections);
    return found && found->isMonitored;
}

QList<SlackChannel> listedChannels(
    const QList<SlackChannel>& available, const QList<SlackChannelSelection>& selections)
{
    return ChatPaneRules::listedEntries(
        available, selections, [](const SlackChannelSelection& entry) { return entry.channel; });
}

// m_locale must be declared before m_needle, which is lowercased with it during initialisation. A
// search of three blanks leaves m_searching false, while " ab" finds "x ab" but not "ab".
ChannelFilter::ChannelFilter(const QString& searchText, bool slackConnectOnly)
    // A blank search filters nothing; otherwise the text counts as typed, blanks included.
    : m_searching(!searchText.trimmed().isEmpty())
    , m_needle(m_locale.toLower(searchText))
    , m_slackConnectOnly(slackConnectOnly)
{
}

// Both tests must pass. The name is lowercased by the same locale as the needle, and the needle
// may sit anywhere in it.
bool ChannelFilter::accepts(const QString& name, bool isShared) const
{
    if (m_searching && !m_locale.toLower(name).contains(m_needle)) {
        return false;
    }
    return !m_slackConnectOnly || isShared;
}

QList<SlackChannel> filteredChannels(const QList<SlackChannel>& available,
    const QList<SlackChannelSelection>& selections, const QString& searchText, bool slackConnectOnly)
{
    const ChannelFilter filter(searchText, slackConnectOnly);
    QList<ChatPaneRules::OrderedEntry<SlackChannel>> kept;
    for (const SlackChannel& channel : listedChannels(available, selections)) {
        if (filter.accepts(channel.name, channel.isShared)) {
            // The search looked at the plain name, but the order goes by the display name.
            kept.append({channel, isMonitored(channel, selections), channel.displayName()});
        }
    }
    return ChatPaneRules::inMonitoredFirstOrder(std::move(kept));
}

std::optional<QString> channelReadCadenceText(qsizetype monitoredChannels, double waitSeconds)
{
    constexpr double longestUnsaid = 75;
    // Written as a negated comparison so that a NaN wait also says nothing. A wait of exactly 75
    // seconds is still unsaid; just above it, 2.5 halves round to 3, so the shortest text is "1½
    // minutes" and the plural fits.
    if (monitoredChannels <= 0 || !(waitSeconds > longestUnsaid)) {
        return std::nullopt;
    }
    // Half minutes up to ten minutes, whole ones beyond: never a quarter off.
    const double halves = std::round(waitSeconds / 30);
    // The cast drops the odd half, which the text adds back: 150 seconds make 5 halves, so 2 and
    // "2½ minutes". From 585 seconds the count rounds to 20 and whole minutes take over, with 9.75
    // rounding to 10.
    const qint64 minutes = static_cast<qint64>(halves / 2);
    const QString wait = halves >= 20 ? QStringLiteral("%1 minutes").arg(std::llround(waitSeconds / 60))
        : std::fmod(halves, 2) != 0   ? QStringLiteral("%1\u00bd minutes").arg(minutes)
                                      : QStringLiteral("%1 minutes").arg(minutes);
    QString text = QStringLiteral("A message in one of the %1 monitored channels can take up to about %2 to "
                                  "show.")
                       .arg(monitoredChannels)
                       .arg(wait);
    // The limit explains the wait only when the channels outnumber one minute's reads; an equal
    // number adds nothing.
    if (monitoredChannels > slackChannelReadsPerMinute) {
        text += QStringLiteral(" Slack allows about %1 channel reads a minute.")
                    .arg(slackChannelReadsPerMinute);
    }
    return text;
}

QString modePickerHelp(const std::optional<SlackChannelSelection>& selection)
{
    return behaviorDescription(selection ? selection->mode : SlackChannelMode::customerChannel);
}

QString modesHelpText()
{
    QStringList entries;
    // The picker adds its segments from the same allCases() loop, so the help lists the modes in
    // the order of the segments.
    for (const SlackChannelMode mode : allCases<SlackChannelMode>()) {
        entries.append(displayName(mode) + QStringLiteral(": ") + behaviorDescription(mode));
    }
    return entries.join(QStringLiteral("\n\n"));
}

} // namespace tarnwhistle::SlackPaneRules
