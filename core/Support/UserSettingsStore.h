#pragma once

#include "Support/UserSettings.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace tarnwhistle {

class UserDefaults;

// Keeps the settings record as the UTF-8 JSON document of one data entry in the user defaults.
// It holds no copy: every load reads the entry anew, so two stores on one key share it and the
// last write wins.
class UserSettingsStore final {
public:
    // The application's key.
    static inline const QString defaultKey = QStringLiteral("Tarnwhistle.UserSettings");

    UserSettingsStore(std::shared_ptr<UserDefaults> defaults, QString key);

    // Never fails: a missing or unreadable entry gives the default record and is left as it is.
    // A readable record gets the built-in registrations, the normalisation of its parts and the
    // default repositories; a record from before the sound migration is migrated and written
    // back at once.
    UserSettings load() const;
    // Replaces the entry with the whole record. A record that cannot be written as JSON leaves
    // the previous entry exactly as it was.
    void save(const UserSettings& settings) const;
    void clear() const;

    // The JSON document of the record, or nothing when it cannot be written faithfully (a
    // non-finite number would otherwise turn into null and fail every later load).
    static std::optional<QByteArray> encode(const UserSettings& settings);

    const std::shared_ptr<UserDefaults>& defaults() const { return m_defaults; }
    const QString& key() const { return m_key; }

private:
    const std::shared_ptr<UserDefaults> m_defaults;
    const QString m_key;
};

} // namespace tarnwhistle
