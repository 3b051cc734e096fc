/*
 * Opens JSON values as objects, builds the type errors that the readers throw, and reads web
 * addresses leniently on top of the throwing member reads.
 */
#include "GitHubWire.h"

#include "Foundation/Text.h"

namespace tarnwhistle::githubwire {

DecodingError wireTypeMismatch(const char* expected)
{
    return DecodingError::typeMismatch(QString::fromLatin1(expected));
}

WireObject::WireObject(const QJsonValue& value)
{
    if (!value.isObject()) {
        throw DecodingError::typeMismatch(QStringLiteral("Object"));
    }
    m_object = value.toObject();
}

std::optional<QUrl> WireObject::lossyURL(const char* key) const
{
    const std::optional<QString> text = optional<QString>(key);
    if (!text) {
        return std::nullopt;
    }
    const QString cleaned = trimmed(*text);
    if (cleaned.isEmpty()) {
        return std::nullopt;
    }
    // Strict parsing refuses text that tolerant parsing would repair, such as an address with a
    // space inside.
    const QUrl url(cleaned, QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty()) {
        return std::nullopt;
    }
    return url;
}

} // namespace tarnwhistle::githubwire
