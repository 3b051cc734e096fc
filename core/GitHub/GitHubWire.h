#pragma once

#include "Foundation/Json.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>

#include <concepts>
#include <optional>

// Reading of GitHub's answers into the client's own records. Unlike the stored documents, a
// wire record tells a missing member ("$.login: missing key") from a null one ("$.login:
// missing String"), so the failure text says which of the two GitHub sent.

namespace tarnwhistle::githubwire {

template <class T>
concept WireRecord = requires(const QJsonValue& value) {
    { T::fromWire(value) } -> std::same_as<T>;
};

template <class T>
struct WireTraits {
    static constexpr const char* name = JsonTraits<T>::name;
    static T read(const QJsonValue& value) { return JsonTraits<T>::read(value); }
};

template <WireRecord T>
struct WireTraits<T> {
    static constexpr const char* name = "Object";
    static T read(const QJsonValue& value) { return T::fromWire(value); }
};

template <class T>
struct WireTraits<QList<T>> {
    static constexpr const char* name = "Array";
    static QList<T> read(const QJsonValue& value)
    {
        if (!value.isArray()) {
            throw DecodingError::typeMismatch(QString::fromLatin1(name));
        }
        const QJsonArray array = value.toArray();
        QList<T> result;
        result.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i) {
            try {
                result.append(WireTraits<T>::read(array.at(i)));
            } catch (DecodingError& error) {
                error.prependIndex(i);
                throw;
            }
        }
        return result;
    }
};

// An array element that may be null (kept as an empty entry, so positions keep matching).
template <class T>
struct WireTraits<std::optional<T>> {
    static constexpr const char* name = WireTraits<T>::name;
    static std::optional<T> read(const QJsonValue& value)
    {
        if (value.isNull()) {
            return std::nullopt;
        }
        return WireTraits<T>::read(value);
    }
};

// Reads a whole body; the path of a failure starts at "$".
template <class T>
T readWire(const QJsonValue& value)
{
    return WireTraits<T>::read(value);
}

class WireObject {
public:
    // Throws "$: expected Object" when `value` is not an object.
    explicit WireObject(const QJsonValue& value);

    const QJsonObject& object() const { return m_object; }

    template <class T>
    T required(const char* key) const
    {
        const QJsonValue value = m_object.value(QLatin1StringView(key));
        if (value.isUndefined()) {
            throw located(DecodingError::missing(QStringLiteral("key")), key);
        }
        if (value.isNull()) {
            throw located(DecodingError::missing(QString::fromLatin1(WireTraits<T>::name)), key);
        }
        return member<T>(key, value);
    }

    template <class T>
    std::optional<T> optional(const char* key) const
    {
        const QJsonValue value = m_object.value(QLatin1StringView(key));
        if (value.isUndefined() || value.isNull()) {
            return std::nullopt;
        }
        return member<T>(key, value);
    }

    // A web address whose text must parse; absent or null gives nothing.
    std::optional<QUrl> optionalURL(const char* key) const { return optional<QUrl>(key); }
    // A web address that GitHub sometimes sends blank or malformed: such a text gives nothing
    // instead of failing the answer; only a value that is neither text nor null fails.
    std::optional<QUrl> lossyURL(const char* key) const;

private:
    static DecodingError located(DecodingError error, const char* key)
    {
        error.prependMember(key);
        return error;
    }

    template <class T>
    static T member(const char* key, const QJsonValue& value)
    {
        try {
            return WireTraits<T>::read(value);
        } catch (DecodingError& error) {
            error.prependMember(key);
            throw;
        }
    }

    QJsonObject m_object;
};

} // namespace tarnwhistle::githubwire
