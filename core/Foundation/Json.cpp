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

namespace {

// Compact JSON text, byte for byte what QJsonDocument writes (but for a U+FEFF that opens a
// text, which is escaped so that it reads back), without the detour through a
// document and a temporary byte array per string. Stored payloads are written constantly
// (every inbox item, every cached answer), so this is worth its few lines.
class CompactJsonWriter {
public:
    explicit CompactJsonWriter(QByteArray& out)
        : m_out(out)
    {
    }

    void value(const QJsonValue& value)
    {
        switch (value.type()) {
        case QJsonValue::Bool:
            m_out.append(value.toBool() ? "true" : "false");
            return;
        case QJsonValue::Double:
            number(value);
            return;
        case QJsonValue::String:
            string(value.toString());
            return;
        case QJsonValue::Array:
            array(value.toArray());
            return;
        case QJsonValue::Object:
            object(value.toObject());
            return;
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            break;
        }
        m_out.append("null");
    }

    void object(const QJsonObject& object)
    {
        m_out.append('{');
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it != object.begin()) {
                m_out.append(',');
            }
            string(it.key());
            m_out.append(':');
            value(it.value());
        }
        m_out.append('}');
    }

    void array(const QJsonArray& array)
    {
        m_out.append('[');
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (i > 0) {
                m_out.append(',');
            }
            value(array.at(i));
        }
        m_out.append(']');
    }

private:
    static char hexDigit(unsigned value) { return "0123456789abcdef"[value & 0xf]; }

    // Integers kept as integers are written as such; a double is written as an integer when it
    // is whole and exactly representable, else in its shortest round-trip form; a value that is
    // not finite has no JSON form and is written as null.
    void number(const QJsonValue& value)
    {
        const QVariant variant = value.toVariant();
        if (variant.typeId() == QMetaType::LongLong) {
            m_out.append(QByteArray::number(variant.toLongLong()));
            return;
        }
        const double number = value.toDouble();
        if (!std::isfinite(number)) {
            m_out.append("null");
            return;
        }
        constexpr double exactIntegerLimit = 9007199254740992.0; // 2^53
        if (std::trunc(number) == number && std::abs(number) <= exactIntegerLimit) {
            m_out.append(QByteArray::number(static_cast<qint64>(number)));
            return;
        }
        m_out.append(QByteArray::number(number, 'g', QLocale::FloatingPointShortest));
    }

    void escapedUnit(char16_t unit)
    {
        const char escape[]
            = {'\\', 'u', hexDigit(unit >> 12), hexDigit(unit >> 8), hexDigit(unit >> 4), hexDigit(unit)};
        m_out.append(escape, sizeof escape);
    }

    void escapedAscii(char16_t unit)
    {
        switch (unit) {
        case u'"':
            m_out.append("\\\"");
            return;
        case u'\\':
            m_out.append("\\\\");
            return;
        case u'\b':
            m_out.append("\\b");
            return;
        case u'\f':
            m_out.append("\\f");
            return;
        case u'\n':
            m_out.append("\\n");
            return;
        case u'\r':
            m_out.append("\\r");
            return;
        case u'\t':
            m_out.append("\\t");
            return;
        default:
            escapedUnit(unit);
        }
    }

    // Non-ASCII text as UTF-8; a surrogate that is not part of a pair cannot be UTF-8 and is
    // written as an escape of its code unit.
    qsizetype nonAscii(QStringView text, qsizetype i)
    {
        const char16_t unit = text[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size()
            && QChar::isLowSurrogate(text[i + 1].unicode())) {
            m_out.append(text.mid(i, 2).toUtf8());
            return i + 2;
        }
        if (QChar::isSurrogate(unit)) {
            escapedUnit(unit);
            return i + 1;
        }
        qsizetype end = i + 1;
        while (end < text.size() && text[end].unicode() >= 0x80 && !QChar::isSurrogate(text[end].unicode())) {
            ++end;
        }
        m_out.append(text.mid(i, end - i).toUtf8());
        return end;
    }

    void string(QStringView text)
    {
        m_out.append('"');
        qsizetype i = 0;
        // Qt's parser decodes a text without escapes with QString::fromUtf8, which drops a
        // U+FEFF at its start as a byte-order mark; escaped, it reads back. Qt's own writer
        // writes it as it is, and loses it on the way back.
        if (text.startsWith(QChar(u'\uFEFF'))) {
            escapedUnit(u'\uFEFF');
            i = 1;
        }
        while (i < text.size()) {
            qsizetype end = i;
            while (end < text.size() && isPlainAscii(text[end].unicode())) {
                ++end;
            }
            if (end > i) {
                appendAscii(text.mid(i, end - i));
                i = end;
                continue;
            }
            const char16_t unit = text[i].unicode();
            if (unit < 0x80) {
                escapedAscii(unit);
                ++i;
            } else {
                i = nonAscii(text, i);
            }
        }
        m_out.append('"');
    }

    static bool isPlainAscii(char16_t unit)
    {
        return unit >= 0x20 && unit < 0x80 && unit != u'"' && unit != u'\\';
    }

    void appendAscii(QStringView run)
    {
        const qsizetype start = m_out.size();
        m_out.resize(start + run.size());
        char* target = m_out.data() + start;
        for (QChar c : run) {
            *target++ = static_cast<char>(c.unicode());
        }
    }

    QByteArray& m_out;
};

} // namespace

QByteArray serializeJson(const QJsonObject& object)
{
    QByteArray out;
    out.reserve(256);
    CompactJsonWriter(out).object(object);
    return out;
}

QByteArray serializeJson(const QJsonArray& array)
{
    QByteArray out;
    out.reserve(256);
    CompactJsonWriter(out).array(array);
    return out;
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
    constexpr double limit = 9223372036854775808.0; // 2^63, first value out of range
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

JsonObjectReader::JsonObjectReader(const QJsonValue& value)
    : m_object(JsonTraits<QJsonObject>::read(value))
{
}

bool JsonObjectReader::contains(const char* key) const
{
    const QJsonValue value = m_object.value(QLatin1StringView(key));
    return !value.isUndefined() && !value.isNull();
}

} // namespace tarnwhistle
