#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

class QSettings;

namespace tarnwhistle {

// The user's preferences store. Data values and texts are kept apart: reading one kind under a
// key that holds the other reads as nothing.
class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    virtual std::optional<QByteArray> data(const QString& key) const = 0;
    virtual std::optional<QString> string(const QString& key) const = 0;
    virtual void setData(const QString& key, const QByteArray& value) = 0;
    virtual void setString(const QString& key, const QString& value) = 0;
    virtual void remove(const QString& key) = 0;
    // Removes every entry of the named domain; the application's own domain is its bundle
    // identifier.
    virtual void removePersistentDomain(const QString& domainName) = 0;
};

// The application's defaults domain.
inline const QString applicationDefaultsDomain = QStringLiteral("com.tarnwhistle.app");

// Preferences in an INI file through QSettings: by default the user's configuration directory,
// "<XDG_CONFIG_HOME>/tarnwhistle/com.tarnwhistle.app.ini".
class QSettingsUserDefaults final : public UserDefaults {
public:
    QSettingsUserDefaults();
    explicit QSettingsUserDefaults(const QString& iniFilePath);
    ~QSettingsUserDefaults() override;

    std::optional<QByteArray> data(const QString& key) const override;
    std::optional<QString> string(const QString& key) const override;
    void setData(const QString& key, const QByteArray& value) override;
    void setString(const QString& key, const QString& value) override;
    void remove(const QString& key) override;
    void removePersistentDomain(const QString& domainName) override;

    QString fileName() const;

private:
    std::unique_ptr<QSettings> m_settings;
};

// For tests and for a program that must not touch the user's files.
class InMemoryUserDefaults final : public UserDefaults {
public:
    std::optional<QByteArray> data(const QString& key) const override;
    std::optional<QString> string(const QString& key) const override;
    void setData(const QString& key, const QByteArray& value) override;
    void setString(const QString& key, const QString& value) override;
    void remove(const QString& key) override;
    void removePersistentDomain(const QString& domainName) override;

    bool isEmpty() const { return m_values.isEmpty(); }

private:
    QHash<QString, QVariant> m_values;
};

} // namespace tarnwhistle
