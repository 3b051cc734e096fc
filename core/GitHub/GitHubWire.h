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

class WireObject;

template <class T>
concept WireRecord = requires(const WireObject& object)
{
    {
        T::fromWire(object)
        } -> std::same_as<T>;
};

// A member value as the reader meets it: a QJsonValue, or a reference into its container.
// Members are read through references, so a text is copied once, straight out of the parsed
// document, and never wrapped in a value of its own first.
template <class V>
concept WireValue = std::same_as<V, QJsonValue> || std::same_as<V, QJsonValueConstRef>;

DecodingError wireTypeMismatch(const char* expected);

template <class T> struct WireTraits {
    static constexpr const char* name = JsonTraits<T>::name;
    static T read(const QJsonValue& value) { return JsonTraits<T>::read(value); }
    static T read(QJsonValueConstRef value) { return JsonTraits<T>::read(QJsonValue(value)); }
};

template <> struct WireTraits<QString> {
    static constexpr const char* name = "String";
    template <WireValue V> static QString read(const V& value)
    {
        if (value.type() != QJsonValue::String) {
            throw wireTypeMismatch(name);
        }
        return value.toString();
    }
};

template <> struct WireTraits<bool> {
    static constexpr const char* name = "Bool";
    template <WireValue V> static bool read(const V& value)
    {
        if (value.type() != QJsonValue::Bool) {
            throw wireTypeMismatch(name);
        }
        return value.toBool();
    }
};

template <> struct WireTraits<qint64> {
    static constexpr const char* name = "Int64";
    template <WireValue V> static qint64 read(const V& value)
    {
        if (value.type() != QJsonValue::Double) {
            throw wireTypeMismatch(name);
        }
        // Whole numbers within 64 bits only: two different fallbacks agree only then.
        const qint64 result = value.toInteger(0);
        if (result == 0 && value.toInteger(1) != 0) {
            throw wireTypeMismatch(name);
        }
        return result;
    }
};

template <RawValueEnum E> struct WireTraits<E> {
    static constexpr const char* name = EnumCases<E>::typeName;
    template <WireValue V> static E read(const V& value)
    {
        if (const std::optional<E> parsed = fromRawValue<E>(WireTraits<QString>::read(value))) {
            return *parsed;
        }
        throw DecodingError::invalidValue(QString::fromLatin1(name));
    }
};

// Defined below WireObject. The members of the partial specialization forward to them rather
// than being defined out of line, which clang 14 rejects as a redeclaration whose constraint
// differs.
template <class T> T readWireRecord(const QJsonValue& value);
template <class T> T readWireRecord(QJsonValueConstRef value);

template <WireRecord T> struct WireTraits<T> {
    static constexpr const char* name = "Object";
    static T read(const QJsonValue& value) { return readWireRecord<T>(value); }
    static T read(QJsonValueConstRef value) { return readWireRecord<T>(value); }
};

template <class T> struct WireTraits<QList<T>> {
    static constexpr const char* name = "Array";
    template <WireValue V> static QList<T> read(const V& value)
    {
        if (value.type() != QJsonValue::Array) {
            throw wireTypeMismatch(name);
        }
        const QJsonArray array = value.toArray();
        QList<T> result;
        result.reserve(array.size());
        qsizetype index = 0;
        for (auto it = array.constBegin(); it != array.constEnd(); ++it, ++index) {
            try {
                result.append(WireTraits<T>::read(QJsonValueConstRef(*it)));
            } catch (DecodingError& error) {
                error.prependIndex(index);
                throw;
            }
        }
        return result;
    }
};

// An array element that may be null (kept as an empty entry, so positions keep matching).
template <class T> struct WireTraits<std::optional<T>> {
    static constexpr const char* name = WireTraits<T>::name;
    template <WireValue V> static std::optional<T> read(const V& value)
    {
        if (value.type() == QJsonValue::Null) {
            return std::nullopt;
        }
        return WireTraits<T>::read(value);
    }
};

// Reads a whole body; the path of a failure starts at "$".
template <class T> T readWire(const QJsonValue& value)
{
    return WireTraits<T>::read(value);
}

class WireObject {
public:
    // Throws "$: expected Object" when `value` is not an object.
    WireObject(const QJsonValue& value);
    WireObject(QJsonObject object)
        : m_object(std::move(object))
    {
    }

    const QJsonObject& object() const { return m_object; }

    template <class T> T required(const char* key) const
    {
        const auto found = m_object.constFind(QLatin1StringView(key));
        if (found == m_object.constEnd()) {
            throw located(DecodingError::missing(QStringLiteral("key")), key);
        }
        const QJsonValueConstRef value = *found;
        if (value.type() == QJsonValue::Null || value.type() == QJsonValue::Undefined) {
            throw located(DecodingError::missing(QString::fromLatin1(WireTraits<T>::name)), key);
        }
        return member<T>(key, value);
    }

    template <class T> std::optional<T> optional(const char* key) const
    {
        const auto found = m_object.constFind(QLatin1StringView(key));
        if (found == m_object.constEnd()) {
            return std::nullopt;
        }
        const QJsonValueConstRef value = *found;
        if (value.type() == QJsonValue::Null || value.type() == QJsonValue::Undefined) {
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

    template <class T> static T member(const char* key, QJsonValueConstRef value)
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

template <class T> T readWireRecord(const QJsonValue& value)
{
    return T::fromWire(WireObject(value));
}

template <class T> T readWireRecord(QJsonValueConstRef value)
{
    if (value.type() != QJsonValue::Object) {
        throw wireTypeMismatch(WireTraits<T>::name);
    }
    return T::fromWire(WireObject(value.toObject()));
}

} // namespace tarnwhistle::githubwire
