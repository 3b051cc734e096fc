// The general settings: the alert sound and its test, each source's delivery timing, launch at
// login and the update channel. They are saved as the source settings are; each also has an
// effect outside the record.

#include "AppModel.h"

#include "Model/SettingsRules.h"
#include "Platform/AlertPlaying.h"
#include "Platform/LoginItem.h"

namespace tarnwhistle {

// The return value tells the caller whether going from the old sound to the new one calls for a
// notice.
bool AppModel::setNotificationSound(NotificationSound sound)
{
    // Read before the change, since changeSettings() overwrites it.
    const NotificationSound previous = m_settings.filters.notificationSound;
    changeSettings([sound](UserSettings& settings) { settings.filters.notificationSound = sound; });
    return SettingsRules::notificationSoundChangeNeedsNotice(previous, sound);
}

// Plays the sound that is currently set, so a new choice has to be stored before it can be tested.
// With the sound muted nothing plays and only the status line answers.
void AppModel::testSelectedSound()
{
    switch (m_settings.filters.notificationSound) {
    case NotificationSound::zere:
        m_alerts.playZere();
        setStatusMessage(QStringLiteral("Played Zere"));
        break;
    case NotificationSound::cuckoo:
        m_alerts.playBundledSound(QStringLiteral("Cuckoo"));
        setStatusMessage(QStringLiteral("Played Cuckoo"));
        break;
    case NotificationSound::none:
        setStatusMessage(QStringLiteral("Sound is muted"));
        break;
    }
    setLastError(std::nullopt);
}

// ---- Delivery timing --------------------------------------------------------------------------

void AppModel::updateNotificationPreference(
    NotificationSource source, const std::function<void(NotificationDeliveryPreference&)>& mutate)
{
    // The mutator works on a copy, and the record receives only the rebuilt value. Capturing it by
    // reference relies on changeSettings() running the lambda before it returns.
    changeSettings([source, &mutate](UserSettings& settings) {
        NotificationDeliveryPreference preference = settings.notificationSettings[source];
        mutate(preference);
        // Every field is brought into range again, whichever changed, so a record edited by hand
        // cannot keep an interval the queue would misread.
        settings.notificationSettings[source] = NotificationDeliveryPreference(
            preference.mode, preference.intervalMinutes, preference.minuteOfHour);
    });
    // Told last, because the delivery reads the preference from the settings and has to find the
    // new one there.
    notificationPreferenceDidChange(source);
}

SettingBinding<NotificationDeliveryMode> AppModel::notificationDeliveryModeBinding(NotificationSource source)
{
    // The control holding this binding may outlive the model. The QPointer turns null when the
    // model is destroyed; reading then gives the fallback mode and writing does nothing.
    const QPointer<AppModel> model(this);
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

SettingBinding<int> AppModel::notificationIntervalMinutesBinding(NotificationSource source)
{
    const QPointer<AppModel> model(this);
    return {[model, source] {
                return model ? model->m_settings.notificationSettings[source].intervalMinutes
                             : NotificationDeliveryPreference::defaultIntervalMinutes;
            },
        [model, source](int minutes) {
            if (model) {
                model->updateNotificationPreference(
                    source, [minutes](NotificationDeliveryPreference& preference) {
                        // Stored as given; updateNotificationPreference() brings it into range
                        // afterwards, so the binding may read back a different number from the one
                        // written.
                        preference.intervalMinutes = minutes;
                    });
            }
        }};
}

SettingBinding<int> AppModel::notificationMinuteOfHourBinding(NotificationSource source)
{
    const QPointer<AppModel> model(this);
    return {[model, source] {
                return model ? model->m_settings.notificationSettings[source].minuteOfHour
                             : NotificationDeliveryPreference::defaultMinuteOfHour;
            },
        [model, source](int minute) {
            if (model) {
                model->updateNotificationPreference(
                    source, [minute](NotificationDeliveryPreference& preference) {
                        // Range checking is left to updateNotificationPreference() here too.
                        preference.minuteOfHour = minute;
                    });
            }
        }};
}

// ---- Launch at login --------------------------------------------------------------------------

SettingBinding<bool> AppModel::launchAtLoginBinding()
{
    const QPointer<AppModel> model(this);
    return {[model] { return model && model->m_settings.launchAtLoginEnabled; },
        [model](bool enabled) {
            if (model) {
                // This can fail and put the switch back, so a control should read the value again
                // after writing it.
                model->setLaunchAtLoginEnabled(enabled);
            }
        }};
}

// Shows the new choice first, then applies it to the system, and saves it only once that has
// worked. If enabling throws when the setting was off, the switch goes on and then off again,
// nothing is saved, and the error line gives the reason.
void AppModel::setLaunchAtLoginEnabled(bool enabled)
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
        // Only this field is put back, on a copy of the current settings; restoring the whole
        // earlier record would also undo any other setting changed in between.
        restored.launchAtLoginEnabled = previous.launchAtLoginEnabled;
        setSettings(std::move(restored));
        // The status text is read back from the login item instead of being assumed from the
        // switch, after a failure as well as a success.
        refreshLaunchAtLoginStatus();
        setStatusMessage(QStringLiteral("Could not update launch at login"));
        setLastError(localizedDescription(error));
        return;
    }
    m_settingsStore.save(m_settings);
    refreshLaunchAtLoginStatus();
    setStatusMessage(
        enabled ? QStringLiteral("Enabled launch at login") : QStringLiteral("Disabled launch at login"));
    setLastError(std::nullopt);
}

void AppModel::refreshLaunchAtLoginStatus()
{
    setLaunchAtLoginStatus(launchAtLoginStatusText(m_loginItem.status()));
}

// ---- Update channel ---------------------------------------------------------------------------

SettingBinding<SoftwareUpdateChannel> AppModel::softwareUpdateChannelBinding()
{
    const QPointer<AppModel> model(this);
    return {
        [model] { return model ? model->m_settings.softwareUpdateChannel : SoftwareUpdateChannel::normal; },
        [model](SoftwareUpdateChannel channel) {
            if (model) {
                model->setSoftwareUpdateChannel(channel);
            }
        }};
}

void AppModel::setSoftwareUpdateChannel(SoftwareUpdateChannel channel)
{
    SoftwareUpdateChannelChange change;
    // The lambda fills in change, which is read below, so this too depends on changeSettings()
    // running it before returning.
    changeSettings([channel, &change](
                       UserSettings& settings) { change = settings.updateSoftwareUpdateChannel(channel); });
    // Shown even when the channel already in use is chosen again; only the signal below depends on
    // a real change.
    setStatusMessage(QStringLiteral("Update channel: ") + displayName(channel));
    // The update controller starts its cycle again on a new feed only; choosing the channel
    // already followed changes nothing there.
    if (change.shouldResetUpdateCycle()) {
        emit softwareUpdateChannelDidChange();
    }
}

// Brings the system into line with the saved preference. Unlike setLaunchAtLoginEnabled(), it
// leaves the setting as it is when the system refuses, so the preference and the actual status can
// differ afterwards.
void AppModel::syncLaunchAtLoginWithPreference(bool reportErrors)
{
    // Kept until after the status has been read, so that the status text is refreshed whether or
    // not the call failed.
    std::optional<QString> failure;
    try {
        if (m_settings.launchAtLoginEnabled) {
            m_launchAtLoginController.enable();
        } else {
            m_launchAtLoginController.disable();
        }
    } catch (const std::exception& error) {
        failure = localizedDescription(error);
    }
    setLaunchAtLoginStatus(launchAtLoginStatusText(m_loginItem.status()));
    // With reportErrors false a failure leaves the status and error lines alone and shows only
    // through the launch-at-login status.
    if (failure && reportErrors) {
        setStatusMessage(QStringLiteral("Could not update launch at login"));
        setLastError(failure);
    }
}

} // namespace tarnwhistle
