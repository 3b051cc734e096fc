#include "Json.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QVariant>

#include <cmath>
#include <limits>

namespace tarnwhistle {

void DecodingError::prependMember(QStringView key)
{
    m_relativePath.prepend(key);
    m_relativePath.prepend(QLatin1Char('.'));
}

void DecodingError::prependIndex(qsizetype index)
{
    m_relativePath.prepend(QStringLiteral("[%1]").arg(index));
}

QString DecodingError::errorDescription() const
{
    switch (m_kind) {
    case Kind::typeMismatch:
    case Kind::invalidValue:
        return QStringLiteral("%1: expected %2").arg(path(), m_expected);
    case Kind::missing:
        return QStringLiteral("%1: missing %2").arg(path(), m_expected);
    case Kind::invalidDocument:
        return QStringLiteral("%1: invalid JSON (%2)").arg(path(), m_expected);
    }
    return path();
}

QJsonValue parseJson(const QByteArray& utf8)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        throw DecodingError::invalidDocument(
            QStringLiteral("%1 at offset %2").arg(parseError.errorString()).arg(parseError.offset));
    }
    if (document.isArray()) {
        return document.array();
    }
    return document.object();
}

QByteArray serializeJson(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray serializeJson(const QJsonArray& array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QString JsonTraits<QString>::read(const QJsonValue& value)
{
    if (!value.isString()) {
        throw DecodingError::typeMismatch(QString::fromLatin1(name));
    }
    return value.toString();
}

bool JsonTraits<bool>::read(const QJsonValue& value)
{
    if (!value.isBool()) {
        throw DecodingError::typeMismatch(QString::fromLatin1(name));
    }
    return value.toBool();
}

qint64 JsonTraits<qint64>::read(const QJsonValue& value)
{
    if (!value.isDouble()) {
        throw DecodingError::typeMismatch(QString::fromLatin1(name));
    }
    // Integers that fit are kept exactly by the parser; anything else arrives as a double
    // and must be integral and inside the 64-bit range.
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong) {
        return variant.toLongLong();
    }
    const double number = value.toDouble();
    constexpr double lowest = -9223372036854775808.0; // -2^63, exact
    constexpr double limit = 9223372036854775808.0;   // 2^63, first value out of range
    if (!std::isfinite(number) || std::trunc(number) != number || number < lowest || number >= limit) {
        throw DecodingError::typeMismatch(QString::fromLatin1(name));
    }
    return static_cast<qint64>(number);
}

int JsonTraits<int>::read(const QJsonValue& value)
{
    qint64 wide = 0;
    try {
        wide = JsonTraits<qint64>::read(value);
    } catch (const DecodingError&) {
        throw DecodingError::typeMismatch(QString::fromLatin1(name));
    }
    if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
        throw DecodingError::typeMismatch(QString::fromLatin1(name));
    }
    return static_cast<int>(wide);
}

double JsonTraits<double>::read(const QJsonValue& value)
{
    if (!value.isDouble()) {
        throw DecodingError::typeMismatch(QString::fromLatin1(name));
    }
    return value.toDouble();
}

Timestamp JsonTraits<Timestamp>::read(const QJsonValue& value)
{
    if (!value.isDouble()) {
        throw DecodingError::typeMismatch(QString::fromLatin1(name));
    }
    return Timestamp::fromReferenceSeconds(value.toDouble());
}

QUrl JsonTraits<QUrl>::read(const QJsonValue& value)
{
    const QString text = JsonTraits<QString>::read(value);
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid()) {
        throw DecodingError::invalidValue(QString::fromLatin1(name));
    }
    return url;
}

QJsonObject JsonTraits<QJsonObject>::read(const QJsonValue& value)
{
    if (!value.isObject()) {
        throw DecodingError::typeMismatch(QString::fromLatin1(name));
    }
    return value.toObject();
}

JsonObjectReader::JsonObjectReader(const QJsonValue& value) : m_object(JsonTraits<QJsonObject>::read(value)) {}

bool JsonObjectReader::contains(const char* key) const
{
    const QJsonValue value = m_object.value(QLatin1StringView(key));
    return !value.isUndefined() && !value.isNull();
}

} // namespace tarnwhistle
