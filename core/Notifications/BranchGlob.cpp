#include "Notifications/BranchGlob.h"

#include "Foundation/Text.h"

#include <QRegularExpression>
#include <QStringView>

namespace tarnwhistle::BranchGlob {

namespace {

bool isEscapedInPattern(char32_t c)
{
    switch (c) {
    case U'$':
    case U'(':
    case U')':
    case U'+':
    case U'.':
    case U'[':
    case U'\\':
    case U']':
    case U'^':
    case U'{':
    case U'|':
    case U'}':
        return true;
    default:
        return false;
    }
}

// Only "*" and "?" keep a meaning; every character the expression syntax would read is escaped,
// so the pattern is always well formed.
QString patternBody(const QString& glob)
{
    QString body;
    body.reserve(glob.size() * 2);
    for (const auto scalar : QStringView(glob).toUcs4()) {
        const char32_t c = scalar;
        if (c == U'*') {
            body += QLatin1String(".*");
        } else if (c == U'?') {
            body += QLatin1Char('.');
        } else {
            if (isEscapedInPattern(c)) {
                body += QLatin1Char('\\');
            }
            body += QString::fromUcs4(&c, 1);
        }
    }
    return body;
}

} // namespace

bool matches(const QString& name, const QString& glob)
{
    const QString trimmedGlob = trimmed(glob);
    if (trimmedGlob.isEmpty()) {
        return false;
    }
    // Anchored at the very start and end of the name (not before a final line break), and "."
    // takes line breaks too, so "*" really is any run of characters and the whole name counts.
    const QRegularExpression expression(QRegularExpression::anchoredPattern(patternBody(trimmedGlob)),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    return expression.match(name).hasMatch();
}

bool matches(const QString& name, const QList<QString>& globs)
{
    for (const QString& glob : globs) {
        if (matches(name, glob)) {
            return true;
        }
    }
    return false;
}

} // namespace tarnwhistle::BranchGlob
