#pragma once

#include "LocalizedError.h"
#include "RawValueEnum.h"
#include "Timestamp.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUrl>

#include <concepts>
#include <optional>

// Strict JSON reading and writing shared by every decoder.
//
// Reading rules: a missing member and a null member are treated alike; a present member of
// the wrong JSON type fails the whole reading; unknown members are ignored; integers are
// checked for integrality and range. Failures carry the path from the root and what was
// expected, for example "$.workflow_runs[0].id: expected Int64" or "$[3].private: missing Bool".
//
// Writing rules: absent optionals are left out, never written as null; times are seconds
// since 2001-01-01T00:00:00Z as a JSON number.

namespace tarnwhistle {

class DecodingError : public LocalizedError {
public:
    enum class Kind { typeMismatch, missing, invalidValue, invalidDocument };

    static DecodingError typeMismatch(QString expected) { return {Kind::typeMismatch, std::move(expected)}; }
    static DecodingError missing(QString expected) { return {Kind::missing, std::move(expected)}; }
    // A value of the right JSON type that is not acceptable (an unknown enumeration case, a
    // text that is no web address); `expected` names what was wanted.
    static DecodingError invalidValue(QString expected) { return {Kind::invalidValue, std::move(expected)}; }
    static DecodingError invalidDocument(QString reason)
    {
        return {Kind::invalidDocument, std::move(reason)};
    }

    Kind kind() const { return m_kind; }
    // "$" followed by the members and indexes that lead to the failing value.
    QString path() const { return QStringLiteral("$") + m_relativePath; }
    const QString& expected() const { return m_expected; }

    // Used while the failure travels up: each enclosing container puts its step in front.
    void prependMember(QStringView key);
    void prependMember(const char* key) { prependMember(QStringView(QString::fromLatin1(key))); }
    void prependIndex(qsizetype index);

    QString errorDescription() const override;

private:
    DecodingError(Kind kind, QString expected)
        : m_kind(kind)
        , m_expected(std::move(expected))
    {
    }

    Kind m_kind;
    QString m_expected;
    QString m_relativePath;
};

// Parses UTF-8 JSON text; a syntax error throws DecodingError (invalidDocument).
QJsonValue parseJson(const QByteArray& utf8);
// Compact UTF-8 JSON text of an object or array, which parseJson reads back to an equal value.
QByteArray serializeJson(const QJsonObject& object);
QByteArray serializeJson(const QJsonArray& array);

// How one C++ type reads from and writes to a JSON value. `read` throws DecodingError with a
// path relative to the value it was given.
template <class T> struct JsonTraits;

template <class T>
concept JsonRecord = requires(const T& record, const QJsonValue& value)
{
    {
        T::fromJson(value)
        } -> std::same_as<T>;
    {
        record.toJson()
        } -> std::convertible_to<QJsonValue>;
};

template <> struct JsonTraits<QString> {
    static constexpr const char* name = "String";
    static QString read(const QJsonValue& value);
    static QJsonValue write(const QString& value) { return value; }
};

template <> struct JsonTraits<bool> {
    static constexpr const char* name = "Bool";
    static bool read(const QJsonValue& value);
    static QJsonValue write(bool value) { return value; }
};

template <> struct JsonTraits<qint64> {
    static constexpr const char* name = "Int64";
    static qint64 read(const QJsonValue& value);
    static QJsonValue write(qint64 value) { return value; }
};

template <> struct JsonTraits<int> {
    static constexpr const char* name = "Int";
    static int read(const QJsonValue& value);
    static QJsonValue write(int value) { return value; }
};

template <> struct JsonTraits<double> {
    static constexpr const char* name = "Double";
    static double read(const QJsonValue& value);
    static QJsonValue write(double value) { return value; }
};

template <> struct JsonTraits<Timestamp> {
    static constexpr const char* name = "Date";
    static Timestamp read(const QJsonValue& value);
    static QJsonValue write(Timestamp value) { return value.referenceSeconds(); }
};

// A web address: a string that parses in strict mode and is not empty.
template <> struct JsonTraits<QUrl> {
    static constexpr const char* name = "URL";
    static QUrl read(const QJsonValue& value);
    static QJsonValue write(const QUrl& value) { return value.toString(QUrl::FullyEncoded); }
};

template <> struct JsonTraits<QJsonObject> {
    static constexpr const char* name = "Object";
    static QJsonObject read(const QJsonValue& value);
    static QJsonValue write(const QJsonObject& value) { return value; }
};

template <RawValueEnum E> struct JsonTraits<E> {
    static constexpr const char* name = EnumCases<E>::typeName;
    static E read(const QJsonValue& value)
    {
        const QString raw = JsonTraits<QString>::read(value);
        if (auto parsed = fromRawValue<E>(raw)) {
            return *parsed;
        }
        throw DecodingError::invalidValue(QString::fromLatin1(name));
    }
    static QJsonValue write(E value) { return rawValue(value); }
};

template <JsonRecord T> struct JsonTraits<T> {
    static constexpr const char* name = "Object";
    static T read(const QJsonValue& value) { return T::fromJson(value); }
    static QJsonValue write(const T& value) { return value.toJson(); }
};

template <class T> struct JsonTraits<QList<T>> {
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
                result.append(JsonTraits<T>::read(array.at(i)));
            } catch (DecodingError& error) {
                error.prependIndex(i);
                throw;
            }
        }
        return result;
    }
    static QJsonValue write(const QList<T>& values)
    {
        QJsonArray array;
        for (const T& value : values) {
            array.append(JsonTraits<T>::write(value));
        }
        return array;
    }
};

template <class T> struct JsonTraits<QSet<T>> {
    static constexpr const char* name = "Array";
    static QSet<T> read(const QJsonValue& value)
    {
        const QList<T> list = JsonTraits<QList<T>>::read(value);
        return QSet<T>(list.begin(), list.end());
    }
    static QJsonValue write(const QSet<T>& values)
    {
        return JsonTraits<QList<T>>::write(QList<T>(values.begin(), values.end()));
    }
};

// Maps keyed by text or by a raw-value enumeration are JSON objects.
template <class K> struct JsonMapKey;

template <> struct JsonMapKey<QString> {
    static std::optional<QString> read(const QString& key) { return key; }
    static QString write(const QString& key) { return key; }
};

template <RawValueEnum E> struct JsonMapKey<E> {
    static std::optional<E> read(const QString& key) { return fromRawValue<E>(key); }
    static QString write(E key) { return rawValue(key); }
};

template <class K, class V> struct JsonTraits<QMap<K, V>> {
    static constexpr const char* name = "Object";
    static QMap<K, V> read(const QJsonValue& value)
    {
        const QJsonObject object = JsonTraits<QJsonObject>::read(value);
        QMap<K, V> result;
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QString keyText = it.key();
            const std::optional<K> key = JsonMapKey<K>::read(keyText);
            try {
                if (!key) {
                    throw DecodingError::invalidValue(QStringLiteral("key"));
                }
                result.insert(*key, JsonTraits<V>::read(it.value()));
            } catch (DecodingError& error) {
                error.prependMember(keyText);
                throw;
            }
        }
        return result;
    }
    static QJsonValue write(const QMap<K, V>& values)
    {
        QJsonObject object;
        for (auto it = values.begin(); it != values.end(); ++it) {
            object.insert(JsonMapKey<K>::write(it.key()), JsonTraits<V>::write(it.value()));
        }
        return object;
    }
};

// Reads the members of one JSON object under the rules above.
class JsonObjectReader {
public:
    // Throws "$: expected Object" when `value` is not an object.
    explicit JsonObjectReader(const QJsonValue& value);

    const QJsonObject& object() const { return m_object; }

    // Present and not null.
    bool contains(const char* key) const;

    template <class T> T required(const char* key) const
    {
        const QJsonValue value = m_object.value(QLatin1StringView(key));
        if (value.isUndefined() || value.isNull()) {
            DecodingError error = DecodingError::missing(QString::fromLatin1(JsonTraits<T>::name));
            error.prependMember(key);
            throw error;
        }
        return readMember<T>(key, value);
    }

    template <class T> std::optional<T> optional(const char* key) const
    {
        const QJsonValue value = m_object.value(QLatin1StringView(key));
        if (value.isUndefined() || value.isNull()) {
            return std::nullopt;
        }
        return readMember<T>(key, value);
    }

    // Missing or null gives `fallback`.
    template <class T> T value(const char* key, T fallback) const
    {
        if (std::optional<T> present = optional<T>(key)) {
            return std::move(*present);
        }
        return fallback;
    }

private:
    template <class T> static T readMember(const char* key, const QJsonValue& value)
    {
        try {
            return JsonTraits<T>::read(value);
        } catch (DecodingError& error) {
            error.prependMember(key);
            throw;
        }
    }

    QJsonObject m_object;
};

// Reads a whole document (parsed value) as T; the path of a failure starts at "$".
template <class T> T readJson(const QJsonValue& value)
{
    return JsonTraits<T>::read(value);
}

template <class T> T readJson(const QByteArray& utf8)
{
    return JsonTraits<T>::read(parseJson(utf8));
}

template <class T> QJsonValue writeJson(const T& value)
{
    return JsonTraits<T>::write(value);
}

// Builds one JSON object; optional members are left out when absent.
class JsonObjectWriter {
public:
    template <class T> JsonObjectWriter& set(const char* key, const T& value)
    {
        m_object.insert(QLatin1StringView(key), JsonTraits<T>::write(value));
        return *this;
    }

    template <class T> JsonObjectWriter& set(const char* key, const std::optional<T>& value)
    {
        if (value) {
            m_object.insert(QLatin1StringView(key), JsonTraits<T>::write(*value));
        }
        return *this;
    }

    // Texts go in as QString; a bare literal would otherwise pick an unintended overload.
    JsonObjectWriter& set(const char* key, const char* value) = delete;

    QJsonObject object() const { return m_object; }
    operator QJsonObject() const { return m_object; }

private:
    QJsonObject m_object;
};

} // namespace tarnwhistle
