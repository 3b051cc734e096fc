#include "Text.h"

namespace tarnwhistle {

bool isBlank(const QString& text)
{
    for (QChar c : text) {
        if (!c.isSpace()) {
            return false;
        }
    }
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
    return text->trimmed();
}

} // namespace tarnwhistle
