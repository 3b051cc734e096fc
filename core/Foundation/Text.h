#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tarnwhistle {

// Removes white space and line breaks (the Unicode white-space-and-newline set) from both ends.
inline QString trimmed(const QString& text)
{
    return text.trimmed();
}

// Nothing left after trimming.
bool isBlank(const QString& text);
bool isBlank(const std::optional<QString>& text);

// Identifiers typed by the user: trimmed, and a blank value counts as absent.
std::optional<QString> nonBlankTrimmed(const std::optional<QString>& text);

// The bytes as text when they are complete, valid UTF-8; nothing otherwise.
std::optional<QString> validUTF8(const QByteArray& bytes);

// Unicode default lower-case mapping, independent of the user's locale.
inline QString lowercased(const QString& text)
{
    return text.toLower();
}

// Texts that compare as Unicode strings: canonically equivalent spellings (a precomposed "é" and
// "e" with a combining accent) are equal and hash alike.
QString canonicalText(const QString& text);
bool sameCanonicalText(const QString& a, const QString& b);
// Both absent, or both present and canonically equal.
bool sameCanonicalText(const std::optional<QString>& a, const std::optional<QString>& b);

} // namespace tarnwhistle
