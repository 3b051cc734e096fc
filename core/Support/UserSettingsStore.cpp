#include "UserSettingsStore.h"

#include "Foundation/Json.h"
#include "Foundation/UserDefaults.h"
#include "Support/SupportLogging.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace tarnwhistle {

namespace {

bool containsNonFiniteNumber(const QJsonValue& value)
{
    if (value.isDouble()) {
        return !std::isfinite(value.toDouble());
    }
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::any_of(array.begin(), array.end(),
            [](const QJsonValue& element) { return containsNonFiniteNumber(element); });
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        return std::any_of(object.begin(), object.end(),
            [](const QJsonValue& member) { return containsNonFiniteNumber(member); });
    }
    return false;
}

std::optional<UserSettings> decode(const QByteArray& data)
{
    try {
        return readJson<UserSettings>(data);
    } catch (const DecodingError& error) {
        // An unreadable record gives the defaults; the stored entry stays until the next save.
        qCDebug(lcSupport, "Reading the stored settings failed, using the defaults: %s",
            qUtf8Printable(error.errorDescription()));
        return std::nullopt;
    }
}

} // namespace

UserSettingsStore::UserSettingsStore(std::shared_ptr<UserDefaults> defaults, QString key)
    : m_defaults(std::move(defaults))
    , m_key(std::move(key))
{
}

UserSettings UserSettingsStore::load() const
{
    const std::optional<QByteArray> data = m_defaults->data(m_key);
    if (!data) {
        return UserSettings();
    }
    std::optional<UserSettings> decoded = decode(*data);
    if (!decoded) {
        return UserSettings();
    }
    UserSettings settings = std::move(*decoded);
    settings.auth.applyBundledDefaults();
    settings.slack.auth.applyBundledDefaults();
    settings.googleChat.auth.applyBundledDefaults();
    settings.filters.applyCurrentBehavior();
    settings.notificationSettings.normalize();
    settings.applyDefaultRepositoriesIfNeeded();
    // The migration's result is written at once, with the adjustments above, so it runs only
    // once; without it nothing is written and the next save stores the adjustments.
    if (settings.migrateNotificationSoundPreferenceIfNeeded()) {
        save(settings);
    }
    return settings;
}

void UserSettingsStore::save(const UserSettings& settings) const
{
    const std::optional<QByteArray> data = encode(settings);
    if (!data) {
        // A record JSON cannot hold keeps the previous entry rather than losing every setting.
        return;
    }
    m_defaults->setData(m_key, *data);
}

void UserSettingsStore::clear() const
{
    m_defaults->remove(m_key);
}

std::optional<QByteArray> UserSettingsStore::encode(const UserSettings& settings)
{
    const QJsonObject json = settings.toJson();
    if (containsNonFiniteNumber(json)) {
        return std::nullopt;
    }
    return serializeJson(json);
}

} // namespace tarnwhistle
