#pragma once

#include "Models/AuthSettings.h"
#include "Models/FilterSettings.h"
#include "Models/GoogleChatSettings.h"
#include "Models/NotificationDelivery.h"
#include "Models/RepositorySelection.h"
#include "Models/SlackSettings.h"
#include "Support/SoftwareUpdateChannel.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>

namespace tarnwhistle {

// Everything the user can set, kept as one record. A default-made value is the default record:
// the built-in registrations, the default switches and the two default repositories, with the
// sound migration already passed.
struct UserSettings {
    // The sound migration a record has to have passed; records at a lower version are migrated
    // once when they are loaded.
    static constexpr qint64 currentNotificationSoundPreferenceMigrationVersion = 2;

    // The two repositories of the maker's organisation that a record without repositories
    // watches.
    static const QList<RepositorySelection>& defaultRepositories();

    AuthSettings auth = BundledGitHubApp::authSettings();
    SlackSettings slack;
    GoogleChatSettings googleChat;
    FilterSettings filters;
    SourceNotificationSettings notificationSettings;
    QList<RepositorySelection> repositories = defaultRepositories();
    bool launchAtLoginEnabled = true;
    SoftwareUpdateChannel softwareUpdateChannel = SoftwareUpdateChannel::normal;
    qint64 notificationSoundPreferenceMigrationVersion = currentNotificationSoundPreferenceMigrationVersion;

    // An empty repository list becomes the default repositories; any other is left alone.
    void applyDefaultRepositoriesIfNeeded();
    // Brings the alert sound of an older record to the current rules; true when it ran.
    bool migrateNotificationSoundPreferenceIfNeeded();
    // Keeps the new channel and tells what changed; nothing is saved.
    SoftwareUpdateChannelChange updateSoftwareUpdateChannel(SoftwareUpdateChannel channel);

    // An absent or null member takes the value of a record that lacks it (the migration version
    // then is 0, so an old record migrates); a present member that fails fails the whole record.
    static UserSettings fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const UserSettings&) const = default;
};

} // namespace tarnwhistle
