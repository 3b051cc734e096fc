/*
 * Tests, trims, decodes and compares text, treating an absent value as blank.
 */
#include "Text.h"

#include <QStringDecoder>

namespace tarnwhistle {

bool isBlank(const QString& text)
{
    for (QChar c : text) {
        if (!c.isSpace()) {
            return false;
        }
    }
    // Empty text gets here too and counts as blank.
    return true;
}

bool isBlank(const std::optional<QString>& text)
{
    return !text || isBlank(*text);
}

std::optional<QString> nonBlankTrimmed(const std::optional<QString>& text)
{
    if (isBlank(text)) {
        return std::nullopt;
    }
    // Never empty, since some non-space character remains.
    return text->trimmed();
}

std::optional<QString> validUTF8(const QByteArray& bytes)
{
    // Stateless, so a sequence cut short at the end is an error, not held for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

QString canonicalText(const QString& text)
{
    return text.normalized(QString::NormalizationForm_C);
}

bool sameCanonicalText(const QString& a, const QString& b)
{
    // "e" followed by U+0301 composes to U+00E9, so the two match; identical strings skip
    // normalizing.
    return a == b || canonicalText(a) == canonicalText(b);
}

bool sameCanonicalText(const std::optional<QString>& a, const std::optional<QString>& b)
{
    if (a.has_value() != b.has_value()) {
        return false;
    }
    // Two absent values are the same.
    return !a || sameCanonicalText(*a, *b);
}

} // namespace tarnwhistle
