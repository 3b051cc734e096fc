/*
 * Implements the preferences store twice, over a QSettings INI file and over an in-memory hash.
 * Both hold their values as QVariant and read them through the same two type-checking helpers, so
 * a missing key and a value of the other kind come back alike as nothing. The file-backed store
 * syncs after each change; the in-memory one only alters its hash.
 */
#include "UserDefaults.h"

#include <QSettings>

namespace tarnwhistle {

namespace {

std::optional<QByteArray> dataFrom(const QVariant& value)
{
    // An absent key arrives as an invalid QVariant and ends here too. Testing the exact type keeps
    // QVariant from converting: a stored text "abc" would otherwise read back as bytes.
    if (value.typeId() != QMetaType::QByteArray) {
        return std::nullopt;
    }
    return value.toByteArray();
}

std::optional<QString> stringFrom(const QVariant& value)
{
    if (value.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return value.toString();
}

} // namespace

QSettingsUserDefaults::QSettingsUserDefaults()
    : m_settings(std::make_unique<QSettings>(
        QSettings::IniFormat, QSettings::UserScope, QStringLiteral("tarnwhistle"), applicationDefaultsDomain))
{
}

QSettingsUserDefaults::QSettingsUserDefaults(const QString& iniFilePath)
    : m_settings(std::make_unique<QSettings>(iniFilePath, QSettings::IniFormat))
{
}

// Defined here, where QSettings is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
QSettingsUserDefaults::~QSettingsUserDefaults() = default;

std::optional<QByteArray> QSettingsUserDefaults::data(const QString& key) const
{
    return dataFrom(m_settings->value(key));
}

std::optional<QString> QSettingsUserDefaults::string(const QString& key) const
{
    return stringFrom(m_settings->value(key));
}

// Every write goes to disk at once, so a crash right after a change loses nothing.
void QSettingsUserDefaults::setData(const QString& key, const QByteArray& value)
{
    m_settings->setValue(key, value);
    m_settings->sync();
}

void QSettingsUserDefaults::setString(const QString& key, const QString& value)
{
    m_settings->setValue(key, value);
    m_settings->sync();
}

void QSettingsUserDefaults::remove(const QString& key)
{
    m_settings->remove(key);
    m_settings->sync();
}

void QSettingsUserDefaults::removePersistentDomain(const QString& domainName)
{
    // The settings object stands for the application's domain alone, so clearing it for another
    // name would wipe the wrong entries.
    if (domainName != applicationDefaultsDomain) {
        return;
    }
    m_settings->clear();
    m_settings->sync();
}

QString QSettingsUserDefaults::fileName() const
{
    return m_settings->fileName();
}

std::optional<QByteArray> InMemoryUserDefaults::data(const QString& key) const
{
    return dataFrom(m_values.value(key));
}

std::optional<QString> InMemoryUserDefaults::string(const QString& key) const
{
    return stringFrom(m_values.value(key));
}

void InMemoryUserDefaults::setData(const QString& key, const QByteArray& value)
{
    m_values.insert(key, value);
}

void InMemoryUserDefaults::setString(const QString& key, const QString& value)
{
    m_values.insert(key, value);
}

void InMemoryUserDefaults::remove(const QString& key)
{
    m_values.remove(key);
}

void InMemoryUserDefaults::removePersistentDomain(const QString& domainName)
{
    if (domainName == applicationDefaultsDomain) {
        m_values.clear();
    }
}

} // namespace tarnwhistle
