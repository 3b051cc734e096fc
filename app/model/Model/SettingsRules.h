#pragma once

#include "Models/FilterSettings.h"
#include "Models/GitHubRepository.h"
#include "Models/GoogleChatSettings.h"
#include "Models/NotificationSound.h"
#include "Models/RepositorySelection.h"
#include "Models/SlackSettings.h"

#include <QList>
#include <QString>

#include <optional>

namespace tarnwhistle::SettingsRules {

// The rules the settings window's edits follow before they are saved: how typed text is read,
// which switches pull others along, and how a choice lands in the selection lists. They touch
// nothing but the values handed in, so every rule is checked on its own.

// Globs typed into one field: commas, line feeds and spaces separate them; each is trimmed of
// white space at its ends (a carriage return included, so text pasted with Windows line ends
// reads the same); empty pieces are dropped; order and duplicates stay.
QList<QString> parseGlobs(const QString& text);

// Review requests off takes the drafts along; the drafts on need review requests.
void setReviewRequestsEnabled(FilterSettings& filters, bool enabled);
void setReviewRequestsIncludeDrafts(FilterSettings& filters, bool enabled);
// Approvals off takes the own-runs limit along; the limit on needs approvals.
void setApprovalRequestsEnabled(FilterSettings& filters, bool enabled);
void setApprovalRequestsOnlyForViewerTriggeredRuns(FilterSettings& filters, bool enabled);

// Look-backs are shown in days and kept in seconds; less than a day is one day.
double lookbackDays(double seconds);
// Nothing for a number of days that gives no finite number of seconds: such a value could not be
// saved, and the look-back the user had stays.
std::optional<double> lookbackSeconds(double days);

// The monitored flag of a repository; a repository never chosen before joins the list with the
// default branch globs and environments on.
void setRepositoryMonitored(
    QList<RepositorySelection>& selections, const GitHubRepository& repository, bool monitored);
// The selection whose lower-cased full name is `repositoryID`; nothing when none is.
RepositorySelection* findRepositorySelection(
    QList<RepositorySelection>& selections, const QString& repositoryID);
// The branch globs of the selection whose lower-cased full name is `repositoryID` exactly as
// given; false, with nothing changed, when there is none.
bool updateRepositoryBranchGlobs(
    QList<RepositorySelection>& selections, const QString& repositoryID, const QString& text);

// The team channel name as typed, with "#" and white space trimmed from both ends.
QString trimmedTeamChannelName(const QString& text);
// Whether the channel is the team's own question channel: its name as stored equals the trimmed
// team channel name ignoring case, or "customer-questions" when that is blank.
bool isSlackTeamChannel(const SlackChannel& channel, const QString& teamChannelName);
// The team channel is monitored in question mode; any other channel in question mode goes back
// to customer mode and keeps its monitored flag.
void applySlackTeamChannelMode(SlackSettings& slack);
// Every shared channel but the team channel is monitored as a customer channel.
void applySlackConnectAutoMonitor(SlackSettings& slack);
// The monitored flag of a channel; a channel never chosen before joins as a customer channel.
void setSlackChannelMonitored(SlackSettings& slack, const SlackChannel& channel, bool monitored);
// False, with nothing changed, when no selection has the channel ID.
bool setSlackChannelMode(SlackSettings& slack, const QString& channelID, SlackChannelMode mode);

// Monitoring off also ends mirroring: a space is only mirrored while it is read.
void setGoogleChatSpaceMonitored(
    GoogleChatSettings& googleChat, const GoogleChatSpace& space, bool monitored);
// Mirroring on also monitors the space. Direct messages are never mirrored: false, with nothing
// changed, for one of them.
bool setGoogleChatSpaceMirrored(GoogleChatSettings& googleChat, const GoogleChatSpace& space, bool mirrored);
// Every space but the direct messages is monitored; mirroring is left as it is.
void applyGoogleChatAutoMonitorNewSpaces(GoogleChatSettings& googleChat);

// Whether the settings window shows its notice about the alert: only when the user turns away
// from the Zere sound.
bool notificationSoundChangeNeedsNotice(NotificationSound previous, NotificationSound chosen);

} // namespace tarnwhistle::SettingsRules
