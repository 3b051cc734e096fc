/*
 * Converts the settings record to and from JSON and brings a loaded one up to date.
 * UserSettingsStore::load reads it through fromJson, refills an empty repository list and then
 * runs the sound migration, whose true result makes it save. The adjusting methods change only the
 * record in memory.
 */
#include "UserSettings.h"

#include "Foundation/Json.h"

namespace tarnwhistle {

namespace {

RepositorySelection defaultSelection(const QString& fullName)
{
    return RepositorySelection{GitHubRepository::fromFullName(fullName, false), true,
        FilterSettings::defaultBranchGlobs(), true, {}};
}

} // namespace

const QList<RepositorySelection>& UserSettings::defaultRepositories()
{
    // Built on the first call and shared by later ones, so callers may keep the reference while
    // the program runs.
    static const QList<RepositorySelection> repositories{
        defaultSelection(QStringLiteral("tarnwhistle/tarnwhistle")),
        defaultSelection(QStringLiteral("tarnwhistle/releases")),
    };
    return repositories;
}

void UserSettings::applyDefaultRepositoriesIfNeeded()
{
    // A list that was saved empty on purpose is refilled as well at the next load.
    if (repositories.isEmpty()) {
        repositories = defaultRepositories();
    }
}

bool UserSettings::migrateNotificationSoundPreferenceIfNeeded()
{
    // A record at version 0 with the cuckoo ends with zere at version 2; one at version 1 keeps
    // its cuckoo and also ends at 2.
    const qint64 version = notificationSoundPreferenceMigrationVersion;
    // A version above the current one returns here too, so it is never lowered.
    if (version >= currentNotificationSoundPreferenceMigrationVersion) {
        return false;
    }
    // Before version 1 no sound was chosen on purpose; at version 1 only a silent choice is
    // undone, a chosen cuckoo stays.
    if (version != 1 || filters.notificationSound == NotificationSound::none) {
        filters.notificationSound = NotificationSound::zere;
    }
    // Raised even when the sound was kept; otherwise every load would migrate and save again.
    notificationSoundPreferenceMigrationVersion = currentNotificationSoundPreferenceMigrationVersion;
    return true;
}

SoftwareUpdateChannelChange UserSettings::updateSoftwareUpdateChannel(SoftwareUpdateChannel channel)
{
    // Read before the assignment, or previous would equal current and shouldResetUpdateCycle would
    // always be false.
    const SoftwareUpdateChannel previous = softwareUpdateChannel;
    softwareUpdateChannel = channel;
    return SoftwareUpdateChannelChange{previous, channel};
}

UserSettings UserSettings::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    const UserSettings defaults;
    // The values are matched to the members by position, so their order must follow the
    // declarations in the struct.
    return UserSettings{
        reader.value<AuthSettings>("auth", defaults.auth),
        reader.value<SlackSettings>("slack", defaults.slack),
        reader.value<GoogleChatSettings>("googleChat", defaults.googleChat),
        reader.value<FilterSettings>("filters", defaults.filters),
        reader.value<SourceNotificationSettings>("notificationSettings", defaults.notificationSettings),
        reader.value<QList<RepositorySelection>>("repositories", defaults.repositories),
        reader.value<bool>("launchAtLoginEnabled", defaults.launchAtLoginEnabled),
        reader.value<SoftwareUpdateChannel>("softwareUpdateChannel", defaults.softwareUpdateChannel),
        reader.value<qint64>("notificationSoundPreferenceMigrationVersion", 0),
    };
}

QJsonObject UserSettings::toJson() const
{
    // Each key must equal the one fromJson reads, or that member falls back to its default on the
    // next load without an error.
    return JsonObjectWriter()
        .set("auth", auth)
        .set("slack", slack)
        .set("googleChat", googleChat)
        .set("filters", filters)
        .set("notificationSettings", notificationSettings)
        .set("repositories", repositories)
        .set("launchAtLoginEnabled", launchAtLoginEnabled)
        .set("softwareUpdateChannel", softwareUpdateChannel)
        .set("notificationSoundPreferenceMigrationVersion", notificationSoundPreferenceMigrationVersion);
}

} // namespace tarnwhistle
