// The source settings the settings window edits: GitHub's item switches, branch globs and
// repositories, Slack's and Google Chat's sign-in fields, selections, switches and look-backs.
// A change is applied and saved at once and takes effect when the next poll, sign-in or list load
// reads the settings; none of them starts one.

#include "AppModel.h"

#include "Cache/CachedEnvironmentSnapshot.h"
#include "Model/SettingsRules.h"

namespace tarnwhistle {

// Edits a copy of the settings, hands it to setSettings and then writes the store. If the change
// throws, neither the model nor the store has been touched. The function runs before this call
// returns, so callers may capture their arguments by reference.
void AppModel::changeSettings(const std::function<void(UserSettings&)>& change)
{
    UserSettings settings = m_settings;
    change(settings);
    setSettings(std::move(settings));
    // Saves the member, not the local, which was moved from in the step above. Saving before
    // setSettings would write the old values.
    m_settingsStore.save(m_settings);
}

// ---- GitHub -----------------------------------------------------------------------------------

SettingBinding<bool> AppModel::binding(bool FilterSettings::*field)
{
    // The member pointer is captured by value, because the binding is used after this call has
    // returned. The value is written as given, so a switch whose change must pass through
    // SettingsRules has a binding of its own below.
    return settingsBinding<bool>([field](const UserSettings& settings) { return settings.filters.*field; },
        [field](UserSettings& settings, bool value) { settings.filters.*field = value; });
}

// Reads the plain field but writes through SettingsRules, which is given the whole filter block
// and not just this switch. Binding the field directly would bypass that rule.
SettingBinding<bool> AppModel::reviewRequestsBinding()
{
    return settingsBinding<bool>(
        [](const UserSettings& settings) { return settings.filters.reviewRequestsEnabled; },
        [](UserSettings& settings, bool value) {
            SettingsRules::setReviewRequestsEnabled(settings.filters, value);
        });
}

SettingBinding<bool> AppModel::reviewRequestsIncludeDraftsBinding()
{
    // Needs its own pair of functions for the same reason as the review request switch: the write
    // goes through a rule, the read does not.
    return settingsBinding<bool>(
        [](const UserSettings& settings) { return settings.filters.reviewRequestsIncludeDrafts; },
        [](UserSettings& settings, bool value) {
            SettingsRules::setReviewRequestsIncludeDrafts(settings.filters, value);
        });
}

SettingBinding<bool> AppModel::approvalRequestsBinding()
{
    return settingsBinding<bool>(
        [](const UserSettings& settings) { return settings.filters.approvalRequestsEnabled; },
        [](UserSettings& settings, bool value) {
            SettingsRules::setApprovalRequestsEnabled(settings.filters, value);
        });
}

// Reads and writes approvalRequestsOnlyForViewerTriggeredRuns, which is kept apart from the
// approvalRequestsEnabled switch above and has its own rule for a change.
SettingBinding<bool> AppModel::viewerTriggeredApprovalsBinding()
{
    return settingsBinding<bool>(
        [](const UserSettings& settings) {
            return settings.filters.approvalRequestsOnlyForViewerTriggeredRuns;
        },
        [](UserSettings& settings, bool value) {
            SettingsRules::setApprovalRequestsOnlyForViewerTriggeredRuns(settings.filters, value);
        });
}

void AppModel::updateGlobalBranchGlobs(const QString& text)
{
    // The settings hold the parsed globs, not the text as typed, so whatever parseGlobs leaves out
    // is not there to show again.
    changeSettings(
        [&text](UserSettings& settings) { settings.filters.branchGlobs = SettingsRules::parseGlobs(text); });
}

void AppModel::updateRepositoryBranchGlobs(const QString& repositoryID, const QString& text)
{
    // The rule works on a copy first because its answer decides whether there is anything to
    // apply. On false the copy is dropped, with no setSettings and no save.
    UserSettings settings = m_settings;
    if (!SettingsRules::updateRepositoryBranchGlobs(settings.repositories, repositoryID, text)) {
        return;
    }
    // Puts the edited copy in place of the current settings as a whole. That loses no other
    // change, because this method never suspends between taking the copy and applying it.
    changeSettings([&settings](UserSettings& current) { current = std::move(settings); });
}

// Does the steps of changeSettings by hand, because the repository's environments have to be
// forgotten between applying the settings and saving them.
void AppModel::setRepository(GitHubRepository repository, bool monitored)
{
    UserSettings settings = m_settings;
    SettingsRules::setRepositoryMonitored(settings.repositories, repository, monitored);
    setSettings(std::move(settings));
    // Only switching a repository off needs this step. The name is passed in lower case, so
    // Octo/Site is forgotten as octo/site.
    if (!monitored) {
        // An unmonitored repository leaves the matrix at once.
        m_github->forgetRepositoryEnvironments(repository.fullName.toLower());
    }
    m_settingsStore.save(m_settings);
}

// ---- Slack ------------------------------------------------------------------------------------

SettingBinding<QString> AppModel::slackAuthStringBinding(QString SlackAuthSettings::*field)
{
    // Kept exactly as typed: a blank field takes the built-in value again at the next load.
    return settingsBinding<QString>(
        [field](const UserSettings& settings) { return settings.slack.auth.*field; },
        [field](UserSettings& settings, QString value) { settings.slack.auth.*field = std::move(value); });
}

// Kept in seconds and edited in days, with SettingsRules converting both ways. The Slack poll
// takes the start of its window from the stored seconds.
SettingBinding<double> AppModel::slackLookbackDaysBinding()
{
    return settingsBinding<double>(
        [](const UserSettings& settings) {
            return SettingsRules::lookbackDays(settings.slack.backfillLookbackSeconds);
        },
        [](UserSettings& settings, double days) {
            // Days that the rule turns into no value leave the stored look-back as it was.
            if (const std::optional<double> seconds = SettingsRules::lookbackSeconds(days)) {
                settings.slack.backfillLookbackSeconds = *seconds;
            }
        });
}

SettingBinding<QString> AppModel::slackTeamChannelNameBinding()
{
    return settingsBinding<QString>(
        [](const UserSettings& settings) { return settings.slack.teamChannelName; },
        [](UserSettings& settings, QString value) {
            // The trimmed name has to be stored first, since the next call gets the Slack settings
            // as a whole and finds the name there. Channels loaded later are matched against the
            // same name in mergeSlackChannels.
            settings.slack.teamChannelName = SettingsRules::trimmedTeamChannelName(value);
            SettingsRules::applySlackTeamChannelMode(settings.slack);
        });
}

SettingBinding<bool> AppModel::slackAutoMonitorSlackConnectChannelsBinding()
{
    return settingsBinding<bool>(
        [](const UserSettings& settings) { return settings.slack.autoMonitorSlackConnectChannels; },
        [](UserSettings& settings, bool value) {
            settings.slack.autoMonitorSlackConnectChannels = value;
            // Switching on also applies the rule to the settings already held. Switching off only
            // clears the flag and leaves the selections as they are. mergeSlackChannels reads the
            // flag for channels it has not met before.
            if (value) {
                SettingsRules::applySlackConnectAutoMonitor(settings.slack);
            }
        });
}

// The poll passes this switch to both the scan and the classifier. It does not make Slack pollable
// by itself: setUpChatPolls still asks for a monitored channel.
SettingBinding<bool> AppModel::slackDirectMentionsBinding()
{
    return settingsBinding<bool>(
        [](const UserSettings& settings) { return settings.slack.directMentionsEnabled; },
        [](UserSettings& settings, bool value) { settings.slack.directMentionsEnabled = value; });
}

void AppModel::setSlackChannel(SlackChannel channel, bool monitored)
{
    changeSettings([&channel, monitored](UserSettings& settings) {
        SettingsRules::setSlackChannelMonitored(settings.slack, channel, monitored);
    });
}

void AppModel::setSlackChannelMode(const QString& channelID, SlackChannelMode mode)
{
    // Tried on a copy, as for a repository's globs: when the rule returns false, the settings are
    // neither replaced nor saved.
    UserSettings settings = m_settings;
    if (!SettingsRules::setSlackChannelMode(settings.slack, channelID, mode)) {
        return;
    }
    changeSettings([&settings](UserSettings& current) { current = std::move(settings); });
}

// ---- Google Chat ------------------------------------------------------------------------------

SettingBinding<QString> AppModel::googleChatAuthStringBinding(QString GoogleChatAuthSettings::*field)
{
    // Kept exactly as typed, as for Slack.
    return settingsBinding<QString>(
        [field](const UserSettings& settings) { return settings.googleChat.auth.*field; },
        [field](
            UserSettings& settings, QString value) { settings.googleChat.auth.*field = std::move(value); });
}

SettingBinding<double> AppModel::googleChatLookbackDaysBinding()
{
    // Uses the same conversion as Slack's look-back on a separate value, so changing one source
    // leaves the other alone.
    return settingsBinding<double>(
        [](const UserSettings& settings) {
            return SettingsRules::lookbackDays(settings.googleChat.backfillLookbackSeconds);
        },
        [](UserSettings& settings, double days) {
            if (const std::optional<double> seconds = SettingsRules::lookbackSeconds(days)) {
                settings.googleChat.backfillLookbackSeconds = *seconds;
            }
        });
}

SettingBinding<bool> AppModel::googleChatDirectMentionsBinding()
{
    return settingsBinding<bool>(
        [](const UserSettings& settings) { return settings.googleChat.directMentionsEnabled; },
        [](UserSettings& settings, bool value) { settings.googleChat.directMentionsEnabled = value; });
}

SettingBinding<bool> AppModel::googleChatSubscribeToAllDirectMessagesBinding()
{
    return settingsBinding<bool>(
        [](const UserSettings& settings) { return settings.googleChat.subscribeToAllDirectMessages; },
        [](UserSettings& settings, bool value) { settings.googleChat.subscribeToAllDirectMessages = value; });
}

SettingBinding<bool> AppModel::googleChatAutoMonitorNewSpacesBinding()
{
    return settingsBinding<bool>(
        [](const UserSettings& settings) { return settings.googleChat.autoMonitorNewSpaces; },
        [](UserSettings& settings, bool value) {
            settings.googleChat.autoMonitorNewSpaces = value;
            // As with Slack Connect channels, the rule runs only when the switch goes on.
            // Switching off changes no space already selected.
            if (value) {
                SettingsRules::applyGoogleChatAutoMonitorNewSpaces(settings.googleChat);
            }
        });
}

void AppModel::setGoogleChatSpace(GoogleChatSpace space, bool monitored)
{
    changeSettings([&space, monitored](UserSettings& settings) {
        SettingsRules::setGoogleChatSpaceMonitored(settings.googleChat, space, monitored);
    });
}

void AppModel::setGoogleChatSpaceMirrored(GoogleChatSpace space, bool mirrored)
{
    // Unlike setGoogleChatSpace, whose rule gives no answer to check, this one can decline. The
    // change is therefore made on a copy that is dropped on false.
    UserSettings settings = m_settings;
    if (!SettingsRules::setGoogleChatSpaceMirrored(settings.googleChat, space, mirrored)) {
        return;
    }
    changeSettings([&settings](UserSettings& current) { current = std::move(settings); });
}

} // namespace tarnwhistle
