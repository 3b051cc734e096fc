// The settings the settings window edits. The source settings (GitHub's item switches, branch
// globs and repositories, Slack's and Google Chat's sign-in fields, selections, switches and
// look-backs) are applied and saved at once and take effect when the next poll, sign-in or list
// load reads them; none of them starts one. The general settings (the alert sound and its test,
// each source's delivery timing, launch at login and the update channel) are saved the same way,
// and each also has an effect outside the record.

#include "SettingsModel.h"

#include "Foundation/Json.h"
#include "Foundation/UserDefaults.h"
#include "Model/InboxState.h"
#include "Model/SettingsRules.h"
#include "Platform/AlertPlaying.h"
#include "Platform/AppLogging.h"
#include "Platform/LoginItem.h"

#include <QJsonArray>

#include <algorithm>

namespace tarnwhistle {

namespace {

// `repositoryID` is a lower-cased full name.
bool isDefaultRepository(const QString& repositoryID)
{
    const QList<RepositorySelection>& defaults = UserSettings::defaultRepositories();
    return std::any_of(
        defaults.cbegin(), defaults.cend(), [&repositoryID](const RepositorySelection& selection) {
            // The default's name is lowered here but `repositoryID` is not, so an id that still
            // has capitals matches nothing.
            return selection.repository.fullName.toLower() == repositoryID;
        });
}

} // namespace

// Members are initialised in the order the header declares them: `m_loginItem` comes before the
// controller built on it, and `m_settingsStore` before `m_settings`, which is loaded from it. Keep
// that order when adding fields. The login item is not asked for its state here, so the status
// text stays "Unknown" until the first refresh.
SettingsModel::SettingsModel(Services services, QObject* parent)
    : QObject(parent)
    , m_inbox(services.inbox)
    , m_loginItem(services.loginItem)
    , m_alerts(services.alerts)
    , m_launchAtLoginController(m_loginItem)
    , m_settingsStore(std::move(services.defaults), UserSettingsStore::defaultKey)
    , m_settings(m_settingsStore.load())
{
}

SettingsModel::~SettingsModel() = default;

void SettingsModel::setSelectedPreferencesTab(PreferencesTab tab)
{
    assignProperty(*this, m_selectedPreferencesTab, tab, &SettingsModel::selectedPreferencesTabChanged);
}

void SettingsModel::setSettings(UserSettings value)
{
    // The whole record is compared, so one changed field is enough for `settingsChanged`. Directly
    // connected slots run before this returns, and therefore before a caller that saves afterwards
    // has saved.
    assignProperty(*this, m_settings, std::move(value), &SettingsModel::settingsChanged);
    emit settingsPublished();
}

void SettingsModel::saveSettings()
{
    m_settingsStore.save(m_settings);
}

void SettingsModel::clearSavedSettings()
{
    m_settingsStore.clear();
}

void SettingsModel::changeSettings(const std::function<void(UserSettings&)>& change)
{
    // The change is made on a copy because `setSettings` compares it with `m_settings`; an edit in
    // place would leave nothing to tell apart and `settingsChanged` would never go out. If
    // `change` throws, nothing has been published or saved.
    UserSettings settings = m_settings;
    change(settings);
    setSettings(std::move(settings));
    saveSettings();
}

// ---- GitHub -----------------------------------------------------------------------------------

SettingBinding<bool> SettingsModel::binding(bool FilterSettings::*field)
{
    // `field` is captured by value because the binding outlives this call. A member pointer names
    // the field in whatever record it is applied to, so the same one serves for reading
    // `m_settings` and for writing the copy that `changeSettings` hands over.
    return settingsBinding<bool>([field](const UserSettings& settings) { return settings.filters.*field; },
        [field](UserSettings& settings, bool value) { settings.filters.*field = value; });
}

// Here and in the next three bindings the write goes through SettingsRules with all the filters at
// hand, so that a rule can adjust related switches in the same change. Writing the field alone, as
// `binding` does, would skip that.
SettingBinding<bool> SettingsModel::reviewRequestsBinding()
{
    return settingsBinding<bool>(
        [](const UserSettings& settings) { return settings.filters.reviewRequestsEnabled; },
        [](UserSettings& settings, bool value) {
            SettingsRules::setReviewRequestsEnabled(settings.filters, value);
        });
}

SettingBinding<bool> SettingsModel::reviewRequestsIncludeDraftsBinding()
{
    return settingsBinding<bool>(
        [](const UserSettings& settings) { return settings.filters.reviewRequestsIncludeDrafts; },
        [](UserSettings& settings, bool value) {
            SettingsRules::setReviewRequestsIncludeDrafts(settings.filters, value);
        });
}

SettingBinding<bool> SettingsModel::approvalRequestsBinding()
{
    return settingsBinding<bool>(
        [](const UserSettings& settings) { return settings.filters.approvalRequestsEnabled; },
        [](UserSettings& settings, bool value) {
            SettingsRules::setApprovalRequestsEnabled(settings.filters, value);
        });
}

SettingBinding<bool> SettingsModel::viewerTriggeredApprovalsBinding()
{
    return settingsBinding<bool>(
        [](const UserSettings& settings) {
            return settings.filters.approvalRequestsOnlyForViewerTriggeredRuns;
        },
        [](UserSettings& settings, bool value) {
            SettingsRules::setApprovalRequestsOnlyForViewerTriggeredRuns(settings.filters, value);
        });
}

void SettingsModel::updateGlobalBranchGlobs(const QString& text)
{
    // Capturing `text` by reference is enough, as `changeSettings` runs the function before it
    // returns.
    changeSettings(
        [&text](UserSettings& settings) { settings.filters.branchGlobs = SettingsRules::parseGlobs(text); });
}

void SettingsModel::updateRepositoryBranchGlobs(const QString& repositoryID, const QString& text)
{
    // The rule is tried on a copy first because its answer decides whether there is anything to
    // publish. Going straight to `changeSettings` would publish and save even when no selection
    // was found.
    UserSettings settings = m_settings;
    if (!SettingsRules::updateRepositoryBranchGlobs(settings.repositories, repositoryID, text)) {
        return;
    }
    // The edited copy replaces the whole record. No signal goes out between taking the copy and
    // this point, so no other change is overwritten.
    changeSettings([&settings](UserSettings& current) { current = std::move(settings); });
}

void SettingsModel::setRepository(GitHubRepository repository, bool monitored)
{
    // Settled before the record is published: a slot that reacts to the publication by calling
    // `leaveUnchosenDefaultRepository` for this repository then finds it settled and leaves the
    // user's choice alone.
    settleDefaultRepository(repository.fullName.toLower());
    UserSettings settings = m_settings;
    SettingsRules::setRepositoryMonitored(settings.repositories, repository, monitored);
    // Publishing and saving are separate steps here, as `changeSettings` would already have saved
    // before `repositoryMonitoringEnded` could go out. That signal follows every call with
    // `monitored` false, whether or not the repository was monitored before.
    setSettings(std::move(settings));
    if (!monitored) {
        // An unmonitored repository leaves the matrix at once.
        emit repositoryMonitoringEnded(repository.fullName.toLower());
    }
    saveSettings();
}

// Unticks the repository only if it is a default one, is not settled yet and is monitored in the
// current record. The name is lowered once, so "Acme/App" and "acme/app" give the same answer.
bool SettingsModel::leaveUnchosenDefaultRepository(const QString& fullName)
{
    const QString id = fullName.toLower();
    if (!isDefaultRepository(id) || settledDefaultRepositories().contains(id)) {
        return false;
    }
    const auto selection = std::find_if(m_settings.repositories.cbegin(), m_settings.repositories.cend(),
        [&id](const RepositorySelection& entry) { return entry.repository.fullName.toLower() == id; });
    // Leaving here settles nothing, so a default repository that is absent or unmonitored now can
    // still be unticked by a later call if a replaced record monitors it.
    if (selection == m_settings.repositories.cend() || !selection->isMonitored) {
        return false;
    }
    // Noted first: whatever becomes of the record, the repository is not unticked a second time.
    settleDefaultRepository(id);
    UserSettings settings = m_settings;
    // `selection` points into `m_settings`, so it must not be used after `setSettings` below has
    // replaced that record. Editing the copy leaves the entry it points to in place.
    SettingsRules::setRepositoryMonitored(settings.repositories, selection->repository, false);
    setSettings(std::move(settings));
    emit repositoryMonitoringEnded(id);
    saveSettings();
    return true;
}

// Reads the list from the user defaults on each call and keeps no copy in the model, so a name
// settled a moment ago is seen by the next check.
QSet<QString> SettingsModel::settledDefaultRepositories() const
{
    const std::optional<QByteArray> stored = m_settingsStore.defaults()->data(settledDefaultRepositoriesKey);
    // No stored value means that nothing has been settled yet, which is no fault and is not
    // logged.
    if (!stored) {
        return {};
    }
    try {
        const QList<QString> names = readJson<QList<QString>>(*stored);
        return QSet<QString>(names.cbegin(), names.cend());
    } catch (const DecodingError& error) {
        // Read as nothing settled: at worst a default repository GitHub does not show is unticked.
        qCDebug(lcApp) << "the settled default repositories could not be read:" << error.errorDescription();
        return {};
    }
}

void SettingsModel::settleDefaultRepository(const QString& repositoryID)
{
    // Other repositories are passed over quietly, so `setRepository` can call this for whichever
    // one it is given.
    if (!isDefaultRepository(repositoryID)) {
        return;
    }
    QSet<QString> settled = settledDefaultRepositories();
    if (settled.contains(repositoryID)) {
        return;
    }
    // After a value that could not be read the set starts out empty, and the write below replaces
    // that value with a list of this one name.
    settled.insert(repositoryID);
    QList<QString> names(settled.cbegin(), settled.cend());
    // A QSet has no fixed order; sorting makes the same set of names give the same stored bytes.
    names.sort();
    m_settingsStore.defaults()->setData(
        settledDefaultRepositoriesKey, serializeJson(QJsonArray::fromStringList(names)));
}

// ---- Slack ------------------------------------------------------------------------------------

SettingBinding<QString> SettingsModel::slackAuthStringBinding(QString SlackAuthSettings::*field)
{
    // Kept exactly as typed: a blank field takes the built-in value again at the next load.
    return settingsBinding<QString>(
        [field](const UserSettings& settings) { return settings.slack.auth.*field; },
        [field](UserSettings& settings, QString value) { settings.slack.auth.*field = std::move(value); });
}

// The record keeps the look-back in seconds while the control works in days, so both directions
// convert through SettingsRules.
SettingBinding<double> SettingsModel::slackLookbackDaysBinding()
{
    return settingsBinding<double>(
        [](const UserSettings& settings) {
            return SettingsRules::lookbackDays(settings.slack.backfillLookbackSeconds);
        },
        [](UserSettings& settings, double days) {
            // Without a result the stored look-back stays as it was. The surrounding
            // `changeSettings` still publishes and saves the record, but `settingsChanged` stays
            // silent because no value differs.
            if (const std::optional<double> seconds = SettingsRules::lookbackSeconds(days)) {
                settings.slack.backfillLookbackSeconds = *seconds;
            }
        });
}

SettingBinding<QString> SettingsModel::slackTeamChannelNameBinding()
{
    return settingsBinding<QString>(
        [](const UserSettings& settings) { return settings.slack.teamChannelName; },
        [](UserSettings& settings, QString value) {
            // The name is stored before the mode is applied, because `applySlackTeamChannelMode`
            // gets the whole Slack settings and would otherwise see the old name. Both happen in
            // one change, so they are published and saved together. What is read back is the
            // trimmed name, which can differ from the typed text.
            settings.slack.teamChannelName = SettingsRules::trimmedTeamChannelName(value);
            SettingsRules::applySlackTeamChannelMode(settings.slack);
        });
}

SettingBinding<bool> SettingsModel::slackAutoMonitorSlackConnectChannelsBinding()
{
    return settingsBinding<bool>(
        [](const UserSettings& settings) { return settings.slack.autoMonitorSlackConnectChannels; },
        [](UserSettings& settings, bool value) {
            settings.slack.autoMonitorSlackConnectChannels = value;
            // Switching on also applies the rule to the settings as they stand now, within the
            // same change. Switching off clears the flag alone and leaves the channel selections
            // untouched.
            if (value) {
                SettingsRules::applySlackConnectAutoMonitor(settings.slack);
            }
        });
}

SettingBinding<bool> SettingsModel::slackDirectMentionsBinding()
{
    return settingsBinding<bool>(
        [](const UserSettings& settings) { return settings.slack.directMentionsEnabled; },
        [](UserSettings& settings, bool value) { settings.slack.directMentionsEnabled = value; });
}

void SettingsModel::setSlackChannel(SlackChannel channel, bool monitored)
{
    // Published and saved on every call, even if the channel already was in the wanted state;
    // `setSlackChannelMode` below stops early instead.
    changeSettings([&channel, monitored](UserSettings& settings) {
        SettingsRules::setSlackChannelMonitored(settings.slack, channel, monitored);
    });
}

void SettingsModel::setSlackChannelMode(const QString& channelID, SlackChannelMode mode)
{
    UserSettings settings = m_settings;
    // The rule works on a copy, and when it returns false the copy is dropped: no signal goes out
    // and nothing is written.
    if (!SettingsRules::setSlackChannelMode(settings.slack, channelID, mode)) {
        return;
    }
    changeSettings([&settings](UserSettings& current) { current = std::move(settings); });
}

// ---- Google Chat ------------------------------------------------------------------------------

SettingBinding<QString> SettingsModel::googleChatAuthStringBinding(QString GoogleChatAuthSettings::*field)
{
    // Kept exactly as typed, as for Slack.
    return settingsBinding<QString>(
        [field](const UserSettings& settings) { return settings.googleChat.auth.*field; },
        [field](
            UserSettings& settings, QString value) { settings.googleChat.auth.*field = std::move(value); });
}

SettingBinding<double> SettingsModel::googleChatLookbackDaysBinding()
{
    return settingsBinding<double>(
        [](const UserSettings& settings) {
            return SettingsRules::lookbackDays(settings.googleChat.backfillLookbackSeconds);
        },
        [](UserSettings& settings, double days) {
            // Days that give no seconds leave the stored look-back alone, just as for Slack.
            if (const std::optional<double> seconds = SettingsRules::lookbackSeconds(days)) {
                settings.googleChat.backfillLookbackSeconds = *seconds;
            }
        });
}

SettingBinding<bool> SettingsModel::googleChatDirectMentionsBinding()
{
    return settingsBinding<bool>(
        [](const UserSettings& settings) { return settings.googleChat.directMentionsEnabled; },
        [](UserSettings& settings, bool value) { settings.googleChat.directMentionsEnabled = value; });
}

SettingBinding<bool> SettingsModel::googleChatSubscribeToAllDirectMessagesBinding()
{
    return settingsBinding<bool>(
        [](const UserSettings& settings) { return settings.googleChat.subscribeToAllDirectMessages; },
        [](UserSettings& settings, bool value) { settings.googleChat.subscribeToAllDirectMessages = value; });
}

SettingBinding<bool> SettingsModel::googleChatAutoMonitorNewSpacesBinding()
{
    return settingsBinding<bool>(
        [](const UserSettings& settings) { return settings.googleChat.autoMonitorNewSpaces; },
        [](UserSettings& settings, bool value) {
            settings.googleChat.autoMonitorNewSpaces = value;
            // The rule runs after the flag is set and only when switching on; switching off leaves
            // the spaces as they are selected.
            if (value) {
                SettingsRules::applyGoogleChatAutoMonitorNewSpaces(settings.googleChat);
            }
        });
}

void SettingsModel::setGoogleChatSpace(GoogleChatSpace space, bool monitored)
{
    changeSettings([&space, monitored](UserSettings& settings) {
        SettingsRules::setGoogleChatSpaceMonitored(settings.googleChat, space, monitored);
    });
}

void SettingsModel::setGoogleChatSpaceMirrored(GoogleChatSpace space, bool mirrored)
{
    UserSettings settings = m_settings;
    // False ends the call with the record neither published nor saved, whereas
    // `setGoogleChatSpace` above does both each time.
    if (!SettingsRules::setGoogleChatSpaceMirrored(settings.googleChat, space, mirrored)) {
        return;
    }
    changeSettings([&settings](UserSettings& current) { current = std::move(settings); });
}

// ---- Alerts -----------------------------------------------------------------------------------

bool SettingsModel::setNotificationSound(NotificationSound sound)
{
    // Read before the change, which overwrites it: whether a notice is needed depends on the old
    // and the new sound together.
    const NotificationSound previous = m_settings.filters.notificationSound;
    changeSettings([sound](UserSettings& settings) { settings.filters.notificationSound = sound; });
    return SettingsRules::notificationSoundChangeNeedsNotice(previous, sound);
}

// Plays the sound the settings hold now and says so in the status line. A NotificationSound value
// without a case of its own would play nothing and leave the previous status text standing.
void SettingsModel::testSelectedSound()
{
    switch (m_settings.filters.notificationSound) {
    case NotificationSound::zere:
        m_alerts.playZere();
        m_inbox.setStatusMessage(QStringLiteral("Played Zere"));
        break;
    case NotificationSound::cuckoo:
        m_alerts.playBundledSound(QStringLiteral("Cuckoo"));
        m_inbox.setStatusMessage(QStringLiteral("Played Cuckoo"));
        break;
    case NotificationSound::none:
        m_inbox.setStatusMessage(QStringLiteral("Sound is muted"));
        break;
    }
    // Cleared after each test, the muted one included, so that an older error does not stand
    // beside the new status.
    m_inbox.setLastError(std::nullopt);
}

// ---- Delivery timing --------------------------------------------------------------------------

void SettingsModel::updateNotificationPreference(
    NotificationSource source, const std::function<void(NotificationDeliveryPreference&)>& mutate)
{
    changeSettings([source, &mutate](UserSettings& settings) {
        // `mutate` edits a local copy and need not check its own value. The record receives only
        // the preference built below, so a number out of range is never published.
        NotificationDeliveryPreference preference = settings.notificationSettings[source];
        mutate(preference);
        // Every field is brought into range again, whichever changed, so a record edited by hand
        // cannot keep an interval the queue would misread.
        settings.notificationSettings[source] = NotificationDeliveryPreference(
            preference.mode, preference.intervalMinutes, preference.minuteOfHour);
    });
    emit notificationPreferenceChanged(source);
}

SettingBinding<NotificationDeliveryMode> SettingsModel::notificationDeliveryModeBinding(
    NotificationSource source)
{
    // The QPointer turns null when the model is destroyed, so a control that still holds the
    // binding reads a default and its writes do nothing. `settingsBinding` is not used because a
    // write must also emit `notificationPreferenceChanged`, which `updateNotificationPreference`
    // does.
    const QPointer<SettingsModel> model(this);
    return {[model, source] {
                return model ? model->m_settings.notificationSettings[source].mode
                             : NotificationDeliveryMode::immediate;
            },
        [model, source](NotificationDeliveryMode mode) {
            if (model) {
                model->updateNotificationPreference(
                    source, [mode](NotificationDeliveryPreference& preference) { preference.mode = mode; });
            }
        }};
}

SettingBinding<int> SettingsModel::notificationIntervalMinutesBinding(NotificationSource source)
{
    // Once the model is gone this reads the named default interval, where the `T{}` of
    // `settingsBinding` would give 0.
    const QPointer<SettingsModel> model(this);
    return {[model, source] {
                return model ? model->m_settings.notificationSettings[source].intervalMinutes
                             : NotificationDeliveryPreference::defaultIntervalMinutes;
            },
        [model, source](int minutes) {
            if (model) {
                model->updateNotificationPreference(
                    source, [minutes](NotificationDeliveryPreference& preference) {
                        // Taken as given here; `updateNotificationPreference` rebuilds the
                        // preference afterwards, so the interval read back can differ from the one
                        // written.
                        preference.intervalMinutes = minutes;
                    });
            }
        }};
}

SettingBinding<int> SettingsModel::notificationMinuteOfHourBinding(NotificationSource source)
{
    // The getter looks the source up at each call instead of keeping a value, so the control sees
    // the minute as it was corrected after its own write.
    const QPointer<SettingsModel> model(this);
    return {[model, source] {
                return model ? model->m_settings.notificationSettings[source].minuteOfHour
                             : NotificationDeliveryPreference::defaultMinuteOfHour;
            },
        [model, source](int minute) {
            if (model) {
                model->updateNotificationPreference(
                    source, [minute](NotificationDeliveryPreference& preference) {
                        preference.minuteOfHour = minute;
                    });
            }
        }};
}

// ---- Launch at login --------------------------------------------------------------------------

SettingBinding<bool> SettingsModel::launchAtLoginBinding()
{
    // The getter returns the saved choice, not the state of the login item, and false once the
    // model is gone. Writes take the longer way through `setLaunchAtLoginEnabled`, because the
    // desktop can refuse and the choice then has to be taken back.
    const QPointer<SettingsModel> model(this);
    return {[model] { return model && model->m_settings.launchAtLoginEnabled; },
        [model](bool enabled) {
            if (model) {
                model->setLaunchAtLoginEnabled(enabled);
            }
        }};
}

// Publishes the choice, then changes the login item, and saves only when that succeeded.
// `changeSettings` does not fit, as it would save before the outcome is known.
void SettingsModel::setLaunchAtLoginEnabled(bool enabled)
{
    const UserSettings previous = m_settings;
    UserSettings settings = m_settings;
    settings.launchAtLoginEnabled = enabled;
    setSettings(std::move(settings));
    try {
        if (enabled) {
            m_launchAtLoginController.enable();
        } else {
            m_launchAtLoginController.disable();
        }
    } catch (const std::exception& error) {
        // The switch goes back and the saved record stays as it was: the choice never took effect.
        UserSettings restored = m_settings;
        // One field is put back into the current record instead of restoring `previous` as a
        // whole, so changes that slots made in the meantime survive. Going from off to on with a
        // refusal announces the settings twice, on and then off again; a refusal while the choice
        // already was on leaves it on.
        restored.launchAtLoginEnabled = previous.launchAtLoginEnabled;
        setSettings(std::move(restored));
        // The state is read anew after a failure too, since the attempt may have left the login
        // item different from what was last shown.
        refreshLaunchAtLoginStatus();
        m_inbox.setStatusMessage(QStringLiteral("Could not update launch at login"));
        m_inbox.setLastError(localizedDescription(error));
        return;
    }
    // Reached only when the controller did not throw, so the stored choice is one the login item
    // accepted.
    saveSettings();
    refreshLaunchAtLoginStatus();
    m_inbox.setStatusMessage(
        enabled ? QStringLiteral("Enabled launch at login") : QStringLiteral("Disabled launch at login"));
    m_inbox.setLastError(std::nullopt);
}

void SettingsModel::refreshLaunchAtLoginStatus()
{
    setLaunchAtLoginStatus(m_loginItem.status());
}

void SettingsModel::setLaunchAtLoginStatus(LoginItemStatus status)
{
    QString text = launchAtLoginStatusText(status);
    // Text and status are compared together because they start out separately, as "Unknown" and
    // `other`. If the first status read is `other` too, comparing the status alone would keep
    // "Unknown" on show even when the proper text differs.
    if (status == m_loginItemStatus && text == m_launchAtLoginStatus) {
        return;
    }
    // Both fields are set before the one signal that announces them, as `launchAtLoginStatus` and
    // `isLaunchAtLoginAvailable` share it and a slot may read either.
    m_loginItemStatus = status;
    m_launchAtLoginStatus = std::move(text);
    emit launchAtLoginStatusChanged();
}

// ---- Update channel ---------------------------------------------------------------------------

SettingBinding<SoftwareUpdateChannel> SettingsModel::softwareUpdateChannelBinding()
{
    // As with the other bindings, a destroyed model makes the getter return a default, here
    // `normal`, and turns the setter into a no-op.
    const QPointer<SettingsModel> model(this);
    return {
        [model] { return model ? model->m_settings.softwareUpdateChannel : SoftwareUpdateChannel::normal; },
        [model](SoftwareUpdateChannel channel) {
            if (model) {
                model->setSoftwareUpdateChannel(channel);
            }
        }};
}

void SettingsModel::setSoftwareUpdateChannel(SoftwareUpdateChannel channel)
{
    SoftwareUpdateChannelChange change;
    // `change` is filled in while `changeSettings` runs, so it describes this switch by the time
    // it is tested below. The record is saved by then as well, and a slot on
    // `softwareUpdateChannelDidChange` reads the new channel from the settings.
    changeSettings([channel, &change](
                       UserSettings& settings) { change = settings.updateSoftwareUpdateChannel(channel); });
    // Shown even when the channel already in use is chosen again, so that the user gets an answer
    // to every choice.
    m_inbox.setStatusMessage(QStringLiteral("Update channel: ") + displayName(channel));
    // The update controller starts its cycle again on a new feed only; choosing the channel
    // already followed changes nothing there.
    if (change.shouldResetUpdateCycle()) {
        emit softwareUpdateChannelDidChange();
    }
}

// Works from the choice in the settings towards the login item and never the other way: the record
// is neither changed nor saved, even when the desktop refuses. Success writes nothing to the
// status and error lines.
void SettingsModel::syncLaunchAtLoginWithPreference(bool reportErrors)
{
    std::optional<QString> failure;
    try {
        if (m_settings.launchAtLoginEnabled) {
            m_launchAtLoginController.enable();
        } else {
            m_launchAtLoginController.disable();
        }
    } catch (const std::exception& error) {
        // Held back until the status has been read again, so that the refresh takes place after
        // success and failure alike.
        failure = localizedDescription(error);
    }
    refreshLaunchAtLoginStatus();
    // Without `reportErrors` the failure text is dropped, and what remains visible is the login
    // item state refreshed just before.
    if (failure && reportErrors) {
        m_inbox.setStatusMessage(QStringLiteral("Could not update launch at login"));
        m_inbox.setLastError(failure);
    }
}

} // namespace tarnwhistle
