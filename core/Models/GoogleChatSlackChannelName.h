#pragma once

#include "Foundation/Json.h"

#include <QHashFunctions>
#include <QString>

#include <optional>

namespace tarnwhistle {

// The name of a Slack channel that mirrors one Google Chat space. Every value has at most 80
// characters and matches "^ext-google-chat-[a-z0-9][a-z0-9-]*$", so the mirror can never
// write into a channel outside its own name space.
class GoogleChatSlackChannelName {
public:
    static const QString prefix;
    static constexpr qsizetype maximumLength = 80;

    // The channel name of a space: the prefix, the display name reduced to lower-case ASCII
    // letters, digits and single hyphens, and the space hash, so that two spaces with the
    // same display name still get different channels.
    GoogleChatSlackChannelName(const QString& spaceID, const QString& displayName);

    // The text as a channel name, or nothing when it breaks the rule above.
    static std::optional<GoogleChatSlackChannelName> fromRawValue(const QString& rawValue);

    // The first 8 lower-case hexadecimal digits of the SHA-256 of the space ID's UTF-8 bytes.
    static QString spaceHash(const QString& spaceID);

    // Lower-cases the display name and keeps "a"-"z" and "0"-"9", joining the runs between
    // them with single hyphens.
    static QString normalize(const QString& displayName);

    const QString& rawValue() const { return m_rawValue; }

    bool operator==(const GoogleChatSlackChannelName&) const = default;

private:
    struct Validated { };
    GoogleChatSlackChannelName(Validated, QString rawValue)
        : m_rawValue(std::move(rawValue))
    {
    }

    QString m_rawValue;
};

inline size_t qHash(const GoogleChatSlackChannelName& name, size_t seed = 0) noexcept
{
    return ::qHash(name.rawValue(), seed);
}

// Written as a bare string; a string that breaks the naming rule fails the reading.
template <> struct JsonTraits<GoogleChatSlackChannelName> {
    static constexpr const char* name = "GoogleChatSlackChannelName";
    static GoogleChatSlackChannelName read(const QJsonValue& value);
    static QJsonValue write(const GoogleChatSlackChannelName& value) { return value.rawValue(); }
};

} // namespace tarnwhistle
