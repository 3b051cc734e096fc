#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <optional>

namespace tarnwhistle {

// The GitHub App registration the device flow signs in with. The registration is fixed: a stored
// value never takes effect, reading always yields the built-in one.
struct AuthSettings {
    QString clientID;
    QString appSlug;

    // A client ID with something left after trimming.
    bool isConfigured() const;
    // The slug trimmed and lower-cased, independent of the user's locale.
    QString normalizedAppSlug() const;
    // The app's installation page on GitHub; absent for a blank slug.
    std::optional<QUrl> installURL() const;
    // Puts in the built-in registration, whatever was held.
    void applyBundledDefaults();

    // Checks that the stored members are texts (or null) and then yields the built-in
    // registration.
    static AuthSettings fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const AuthSettings&) const = default;
};

} // namespace tarnwhistle
