#pragma once

#include "BundledApps.h"

#include <QHashFunctions>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace tarnwhistle {

// The Google OAuth client registration of the Google sign-in.
struct GoogleChatAuthSettings {
    QString clientID;
    QString redirectURI;

    // Only the client ID counts: a blank redirect still leaves the sign-in configured.
    bool isOAuthConfigured() const;
    // Fills a blank client ID and a blank redirect, each on its own, with the built-in values;
    // a field that is not blank keeps its exact text.
    void applyBundledDefaults();

    // An absent or null member reads as the built-in value; a present one is kept as it is.
    static GoogleChatAuthSettings fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const GoogleChatAuthSettings&) const = default;
};

// The signed-in Google identity.
struct GoogleChatAccount {
    QString email;
    std::optional<QString> displayName;
    std::optional<QString> userID;

    // The trimmed e-mail address, else the trimmed name, else "Google Chat".
    QString displayLabel() const;

    static GoogleChatAccount fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const GoogleChatAccount&) const = default;
};

// One space as the service lists it; `name` is the resource name and the space's identity.
struct GoogleChatSpace {
    QString name;
    QString displayName;
    QString spaceType;
    bool externalUserAllowed = false;
    std::optional<QUrl> spaceURI;

    QString id() const { return name; }
    // The display name exactly as stored when it is not blank, else the resource name.
    QString label() const;
    bool isDirectMessage() const;

    static GoogleChatSpace fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const GoogleChatSpace&) const = default;
};

size_t qHash(const GoogleChatSpace& space, size_t seed = 0) noexcept;

// The user's choice for one space.
struct GoogleChatSpaceSelection {
    GoogleChatSpace space;
    bool isMonitored = false;
    bool isMirrored = false;

    QString id() const { return space.name; }

    static GoogleChatSpaceSelection fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const GoogleChatSpaceSelection&) const = default;
};

size_t qHash(const GoogleChatSpaceSelection& selection, size_t seed = 0) noexcept;

// The Google Chat part of the settings. A default-made value holds the defaults of a record that
// lacks every member.
struct GoogleChatSettings {
    // Three days.
    static constexpr double defaultBackfillLookbackSeconds = 259200;

    GoogleChatAuthSettings auth = BundledGoogleChatApp::authSettings();
    QList<GoogleChatSpaceSelection> spaces;
    bool autoMonitorNewSpaces = true;
    bool subscribeToAllDirectMessages = false;
    bool directMentionsEnabled = true;
    double backfillLookbackSeconds = defaultBackfillLookbackSeconds;

    void applyBundledDefaults() { auth.applyBundledDefaults(); }

    // The selections a poll scans, in stored order, each marked monitored: the monitored ones,
    // and every direct message while all direct messages are subscribed to.
    QList<GoogleChatSpaceSelection> monitoredSpaces() const;

    // Takes a fresh listing of spaces: known spaces keep the user's flags and take the listed
    // data, new ones get the flags the switches give, nothing is removed, and the result is in
    // label order.
    void mergeDiscoveredSpaces(const QList<GoogleChatSpace>& listed);

    static GoogleChatSettings fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const GoogleChatSettings&) const = default;
};

} // namespace tarnwhistle
