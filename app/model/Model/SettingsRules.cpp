/*
 * Turns typed text and numbers into stored values and edits the settings structs in place, saving
 * nothing itself. Edits of one list entry stop at the first selection whose key matches: the
 * lower-cased full name for repositories, the ID for Slack channels, the name for Google Chat
 * spaces. The monitored and mirrored setters append a selection when none matches, while the glob
 * and mode edits return false.
 */
#include "SettingsRules.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace tarnwhistle::SettingsRules {

namespace {

constexpr double secondsPerDay = 24 * 60 * 60;

bool isTeamNameTrimmed(QChar character)
{
    return character == QLatin1Char('#') || character.isSpace();
}

} // namespace

QList<QString> parseGlobs(const QString& text)
{
    // Each separator character splits on its own, so "main, dev" gives "main", an empty piece and
    // "dev", and the check below drops the empty one.
    static const QRegularExpression separators(QStringLiteral("[,\\n ]"));
    QList<QString> globs;
    for (const QString& piece : text.split(separators)) {
        const QString glob = piece.trimmed();
        if (!glob.isEmpty()) {
            globs.append(glob);
        }
    }
    return globs;
}

void setReviewRequestsEnabled(FilterSettings& filters, bool enabled)
{
    filters.reviewRequestsEnabled = enabled;
    // Only switching off touches the drafts; switching on again does not bring back a drafts
    // choice cleared here.
    if (!enabled) {
        filters.reviewRequestsIncludeDrafts = false;
    }
}

void setReviewRequestsIncludeDrafts(FilterSettings& filters, bool enabled)
{
    filters.reviewRequestsIncludeDrafts = enabled;
    if (enabled) {
        filters.reviewRequestsEnabled = true;
    }
}

void setApprovalRequestsEnabled(FilterSettings& filters, bool enabled)
{
    filters.approvalRequestsEnabled = enabled;
    if (!enabled) {
        filters.approvalRequestsOnlyForViewerTriggeredRuns = false;
    }
}

void setApprovalRequestsOnlyForViewerTriggeredRuns(FilterSettings& filters, bool enabled)
{
    filters.approvalRequestsOnlyForViewerTriggeredRuns = enabled;
    if (enabled) {
        filters.approvalRequestsEnabled = true;
    }
}

double lookbackDays(double seconds)
{
    return seconds / secondsPerDay;
}

std::optional<double> lookbackSeconds(double days)
{
    if (std::isnan(days)) {
        return std::nullopt;
    }
    // 0.25 days is raised to 1 and gives 86400 seconds, 2.5 days gives 216000; a huge number can
    // overflow to infinity, which the next check refuses.
    const double seconds = std::max(days, 1.0) * secondsPerDay;
    if (!std::isfinite(seconds)) {
        return std::nullopt;
    }
    return seconds;
}

void setRepositoryMonitored(
    QList<RepositorySelection>& selections, const GitHubRepository& repository, bool monitored)
{
    const QString id = repository.fullName.toLower();
    for (RepositorySelection& selection : selections) {
        if (selection.repository.fullName.toLower() == id) {
            selection.isMonitored = monitored;
            return;
        }
    }
    selections.append(
        RepositorySelection{repository, monitored, FilterSettings::defaultBranchGlobs(), true, {}});
}

RepositorySelection* findRepositorySelection(
    QList<RepositorySelection>& selections, const QString& repositoryID)
{
    // Only the stored name is lower-cased, so the ID must come in lower case already: "Octo/App"
    // would find nothing. The pointer refers into the caller's list and must not be used once
    // entries are added or removed.
    for (RepositorySelection& selection : selections) {
        if (selection.repository.fullName.toLower() == repositoryID) {
            return &selection;
        }
    }
    return nullptr;
}

bool updateRepositoryBranchGlobs(
    QList<RepositorySelection>& selections, const QString& repositoryID, const QString& text)
{
    RepositorySelection* selection = findRepositorySelection(selections, repositoryID);
    if (selection == nullptr) {
        return false;
    }
    // Text without globs, such as ", ,", stores an empty list, not the defaults.
    selection->branchGlobs = parseGlobs(text);
    return true;
}

QString trimmedTeamChannelName(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // For " #help desk# " begin stops at 2 and end at 11, which leaves "help desk" with its inner
    // space. For "##" begin reaches end, the second loop does not run and the result is empty.
    while (begin < end && isTeamNameTrimmed(text.at(begin))) {
        ++begin;
    }
    while (end > begin && isTeamNameTrimmed(text.at(end - 1))) {
        --end;
    }
    return text.mid(begin, end - begin);
}

bool isSlackTeamChannel(const SlackChannel& channel, const QString& teamChannelName)
{
    QString teamName = trimmedTeamChannelName(teamChannelName);
    if (teamName.isEmpty()) {
        teamName = SlackSettings::defaultTeamChannelName;
    }
    return channel.name.compare(teamName, Qt::CaseInsensitive) == 0;
}

void applySlackTeamChannelMode(SlackSettings& slack)
{
    for (SlackChannelSelection& selection : slack.channels) {
        // After the team channel name changes, the channel that matched before falls to the second
        // branch and gives up question mode.
        if (isSlackTeamChannel(selection.channel, slack.teamChannelName)) {
            selection.mode = SlackChannelMode::customerQuestions;
            selection.isMonitored = true;
        } else if (selection.mode == SlackChannelMode::customerQuestions) {
            selection.mode = SlackChannelMode::customerChannel;
        }
    }
}

void applySlackConnectAutoMonitor(SlackSettings& slack)
{
    for (SlackChannelSelection& selection : slack.channels) {
        // Leaving out the team channel keeps its question mode from being overwritten, so this
        // rule and applySlackTeamChannelMode give the same result in either order.
        if (selection.channel.isShared && !isSlackTeamChannel(selection.channel, slack.teamChannelName)) {
            selection.isMonitored = true;
            selection.mode = SlackChannelMode::customerChannel;
        }
    }
}

void setSlackChannelMonitored(SlackSettings& slack, const SlackChannel& channel, bool monitored)
{
    for (SlackChannelSelection& selection : slack.channels) {
        if (selection.channel.id == channel.id) {
            selection.isMonitored = monitored;
            return;
        }
    }
    slack.channels.append(SlackChannelSelection{channel, monitored, SlackChannelMode::customerChannel});
}

bool setSlackChannelMode(SlackSettings& slack, const QString& channelID, SlackChannelMode mode)
{
    for (SlackChannelSelection& selection : slack.channels) {
        if (selection.channel.id == channelID) {
            selection.mode = mode;
            return true;
        }
    }
    return false;
}

void setGoogleChatSpaceMonitored(GoogleChatSettings& googleChat, const GoogleChatSpace& space, bool monitored)
{
    for (GoogleChatSpaceSelection& selection : googleChat.spaces) {
        if (selection.space.name == space.name) {
            selection.isMonitored = monitored;
            if (!monitored) {
                selection.isMirrored = false;
            }
            return;
        }
    }
    googleChat.spaces.append(GoogleChatSpaceSelection{space, monitored, false});
}

bool setGoogleChatSpaceMirrored(GoogleChatSettings& googleChat, const GoogleChatSpace& space, bool mirrored)
{
    // Checked before the search, so a direct message is neither changed nor appended, even when
    // mirroring is being turned off.
    if (space.isDirectMessage()) {
        return false;
    }
    for (GoogleChatSpaceSelection& selection : googleChat.spaces) {
        if (selection.space.name == space.name) {
            selection.isMirrored = mirrored;
            if (mirrored) {
                selection.isMonitored = true;
            }
            return true;
        }
    }
    // One value fills both flags, so a new space that is mirrored is monitored too; with false it
    // joins with both off and the call still returns true.
    googleChat.spaces.append(GoogleChatSpaceSelection{space, mirrored, mirrored});
    return true;
}

void applyGoogleChatAutoMonitorNewSpaces(GoogleChatSettings& googleChat)
{
    for (GoogleChatSpaceSelection& selection : googleChat.spaces) {
        if (!selection.space.isDirectMessage()) {
            selection.isMonitored = true;
        }
    }
}

bool notificationSoundChangeNeedsNotice(NotificationSound previous, NotificationSound chosen)
{
    return previous == NotificationSound::zere && chosen != NotificationSound::zere;
}

} // namespace tarnwhistle::SettingsRules
