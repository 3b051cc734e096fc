/*
 * Works out what the Slack pane shows from values passed in: connection and sign-in states, button
 * and caption texts, and the channels to list. For a filtered list, the available channels, or the
 * saved ones if there are none, pass through the search filter and are then sorted by monitored
 * state and display name. The functions share no mutable state, so they can be called in any
 * order. The channel list model uses the same selection lookup, detail text and filter, so a
 * change to those alters its rows too.
 */
#include "Views/SlackPaneRules.h"

#include "Foundation/RawValueEnum.h"
#include "Views/ListOrder.h"

#include <QChar>
#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace tarnwhistle::SlackPaneRules {

// An account outranks a token: with both the result is signedIn, and connected is left for a token
// without an account.
SlackConnectionState connectionState(bool hasAccount, bool hasToken)
{
    if (hasAccount) {
        return SlackConnectionState::signedIn;
    }
    return hasToken ? SlackConnectionState::connected : SlackConnectionState::notConnected;
}

// The order of the checks decides overlaps: a pending authorization wins over a running login, and
// both win over an earlier error.
SlackSignInPhase signInPhase(bool hasPendingAuthorization, bool isLoggingIn, bool hasSignInError)
{
    if (hasPendingAuthorization) {
        return SlackSignInPhase::waitingForBrowser;
    }
    if (isLoggingIn) {
        return SlackSignInPhase::completing;
    }
    // The sign-in's own failure, whatever the status line has said since.
    if (hasSignInError) {
        return SlackSignInPhase::failed;
    }
    return SlackSignInPhase::idle;
}

// An error left from an earlier attempt is held back while a login runs, and shows again
// afterwards if it is still set.
bool showsSignInError(bool isLoggingIn, bool hasSignInError)
{
    return hasSignInError && !isLoggingIn;
}

// The id stands in only when the name is absent; a name that is present but empty is returned as
// it is.
QString accountUserText(const SlackAccount& account)
{
    return account.userName.value_or(account.userID);
}

QString accountWorkspaceText(const SlackAccount& account)
{
    return account.teamName.value_or(account.teamID);
}

QString connectButtonText(bool isLoggingIn)
{
    return isLoggingIn ? QStringLiteral("Waiting...") : QStringLiteral("Connect Slack");
}

bool connectButtonEnabled(bool isLoggingIn, bool isOAuthConfigured)
{
    return !isLoggingIn && isOAuthConfigured;
}

QString pollButtonText(bool isRefreshing)
{
    return isRefreshing ? QStringLiteral("Polling...") : QStringLiteral("Poll Slack");
}

bool pollButtonEnabled(bool hasToken, bool isRefreshing)
{
    return hasToken && !isRefreshing;
}

QString lookbackDaysText(double backfillLookbackSeconds)
{
    // Part days are dropped toward zero: 604800 seconds give 7 days, and 129600 seconds, a day and
    // a half, give 1.
    const double days = std::trunc(backfillLookbackSeconds / 86400.0);
    // 2^63 is exactly representable; anything at or beyond it (or NaN) is no 64-bit count.
    constexpr double limit = 9223372036854775808.0;
    // Converting a double outside the 64-bit range to an integer is undefined, so this must come
    // before the cast. The lower bound is let through because -2^63 itself still fits.
    if (!std::isfinite(days) || days >= limit || days < -limit) {
        return QStringLiteral("? days");
    }
    return QString::number(static_cast<qint64>(days)) + QStringLiteral(" days");
}

QString teamChannelCaption(const QString& teamChannelName)
{
    const QString name = teamChannelName.isEmpty() ? SlackSettings::defaultTeamChannelName : teamChannelName;
    return QStringLiteral("Team channel mode watches #") + name
        + QStringLiteral(
            " for posts from anyone except you, then clears the item once someone else replies.");
}

QString monitoredCountText(qsizetype count)
{
    return QString::number(count) + QStringLiteral(" monitored");
}

QString channelDetail(const SlackChannel& channel)
{
    // A private shared channel reads "Private · Slack Connect", an unshared public one just
    // "Public".
    QString detail = channel.isPrivate ? QStringLiteral("Private") : QStringLiteral("Public");
    if (channel.isShared) {
        detail += QStringLiteral(" \u00B7 Slack Connect");
    }
    return detail;
}

std::optional<SlackChannelSelection> selection(
    const SlackChannel& channel, const QList<SlackChannelSelection>& selections)
{
    // The first entry with the id wins and later duplicates are ignored. Each call scans the list,
    // which is why the list model builds a hash when it fills all rows.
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
    // Having an entry is not enough: a saved channel can be switched off and still keep its mode.
    return found && found->isMonitored;
}

QList<SlackChannel> listedChannels(
    const QList<SlackChannel>& available, const QList<SlackChannelSelection>& selections)
{
    // The saved channels are used only when nothing is available; the two lists are never merged.
    // The fallback includes saved channels that are not monitored.
    if (!available.isEmpty()) {
        return available;
    }
    QList<SlackChannel> saved;
    saved.reserve(selections.size());
    for (const SlackChannelSelection& entry : selections) {
        saved.append(entry.channel);
    }
    return saved;
}

// Two blanks trim to nothing, so no search is applied. "Ops " becomes the needle "ops " with its
// blank kept, which does not match "ops-eu".
ChannelFilter::ChannelFilter(const QString& searchText, bool slackConnectOnly)
    // A blank search filters nothing; otherwise the text counts as typed, blanks included.
    : m_searching(!searchText.trimmed().isEmpty())
    , m_needle(m_locale.toLower(searchText))
    , m_slackConnectOnly(slackConnectOnly)
{
}

bool ChannelFilter::accepts(const QString& name, bool isShared) const
{
    // The name is lowered with the same locale as the needle, so case does not matter and a match
    // may start anywhere in the name.
    if (m_searching && !m_locale.toLower(name).contains(m_needle)) {
        return false;
    }
    return !m_slackConnectOnly || isShared;
}

QList<SlackChannel> filteredChannels(const QList<SlackChannel>& available,
    const QList<SlackChannelSelection>& selections, const QString& searchText, bool slackConnectOnly)
{
    const ChannelFilter filter(searchText, slackConnectOnly);
    struct Entry {
        SlackChannel channel;
        bool monitored = false;
        QString displayName;
    };
    QList<Entry> entries;
    for (const SlackChannel& channel : listedChannels(available, selections)) {
        if (filter.accepts(channel.name, channel.isShared)) {
            // Monitored state and display name are worked out once per channel here, so the sort
            // does not scan the selections again at each comparison.
            entries.append({channel, isMonitored(channel, selections), channel.displayName()});
        }
    }

    const MonitoredFirstOrder order;
    // Stable, so channels that tie keep their listed order, as the proxy's row comparison does for
    // the list model.
    std::stable_sort(entries.begin(), entries.end(), [&order](const Entry& left, const Entry& right) {
        return order.isBefore(left.monitored, left.displayName, right.monitored, right.displayName);
    });

    QList<SlackChannel> result;
    result.reserve(entries.size());
    for (const Entry& entry : entries) {
        result.append(entry.channel);
    }
    return result;
}

QList<RateLimitBucket> slackBuckets(const RateLimitSnapshot& snapshot)
{
    // Buckets keep the order they have in the snapshot; the result is empty if none belongs to
    // Slack.
    QList<RateLimitBucket> result;
    for (const RateLimitBucket& bucket : snapshot.buckets) {
        if (bucket.belongs(NotificationSource::slack)) {
            result.append(bucket);
        }
    }
    return result;
}

QString modePickerHelp(const std::optional<SlackChannelSelection>& selection)
{
    return behaviorDescription(selection ? selection->mode : SlackChannelMode::customerChannel);
}

QString modesHelpText()
{
    QStringList entries;
    // Walks the enum's own cases, so a mode added to them appears here without a change. A blank
    // line separates the entries.
    for (const SlackChannelMode mode : allCases<SlackChannelMode>()) {
        entries.append(displayName(mode) + QStringLiteral(": ") + behaviorDescription(mode));
    }
    return entries.join(QStringLiteral("\n\n"));
}

} // namespace tarnwhistle::SlackPaneRules
