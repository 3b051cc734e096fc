/*
 * Walks Slack message text grapheme by grapheme, so that a bracket or separator counts only when
 * it stands as a whole character. characters() cuts the text up, and split() and replaceTokens()
 * work on that list. mentionedUserIDs() runs replaceTokens() for its callback alone and cuts the
 * tokens with split().
 */
#include "SlackMarkup.h"

#include <QTextBoundaryFinder>

namespace tarnwhistle::SlackMarkup {

bool startsWithCharacter(const QString& text, const QString& character)
{
    // The cheap test comes first; the second rejects an "@" that carries a combining mark, where
    // prefix() returns both together.
    return text.startsWith(character) && prefix(text, 1) == character;
}

QStringList characters(const QString& text)
{
    QStringList result;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        if (end > start) {
            result.append(text.mid(start, end - start));
        }
        start = end;
    }
    return result;
}

QString prefix(const QString& text, qsizetype count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype taken = 0;
    while (taken < count) {
        if (finder.toNextBoundary() == -1) {
            return text;
        }
        ++taken;
    }
    return text.left(finder.position());
}

QStringList split(const QString& text, const QString& separator, int maxSplits)
{
    const QStringList chars = characters(text);
    QStringList pieces;
    QString current;
    qsizetype index = 0;
    for (; index < chars.size(); ++index) {
        // Tested before the character is looked at, so a separator after the last cut goes to the
        // rest: "U1||x" cut once at index 2 stops here at index 3 and leaves "|x".
        if (pieces.size() >= maxSplits) {
            break;
        }
        if (chars.at(index) != separator) {
            current += chars.at(index);
            continue;
        }
        if (!current.isEmpty()) {
            pieces.append(current);
            current.clear();
        }
    }
    for (; index < chars.size(); ++index) {
        current += chars.at(index);
    }
    if (!current.isEmpty()) {
        pieces.append(current);
    }
    return pieces;
}

QString replaceTokens(const QString& text, const std::function<QString(const QString&)>& transform)
{
    static const QString open = QStringLiteral("<");
    static const QString close = QStringLiteral(">");
    const QStringList chars = characters(text);
    // nextClose[i]: the first ">" at or after i, so that a text full of unclosed "<" stays linear.
    QList<qsizetype> nextClose(chars.size() + 1, -1);
    // Filled from the end. The extra last entry stays -1, so that a "<" at the very end can still
    // look up index + 1.
    for (qsizetype i = chars.size() - 1; i >= 0; --i) {
        nextClose[i] = chars.at(i) == close ? i : nextClose.at(i + 1);
    }
    QString result;
    qsizetype index = 0;
    while (index < chars.size()) {
        if (chars.at(index) != open) {
            result += chars.at(index++);
            continue;
        }
        const qsizetype end = nextClose.at(index + 1);
        if (end < 0) {
            result += chars.at(index++);
            continue;
        }
        result += transform(chars.mid(index + 1, end - index - 1).join(QString()));
        // Goes on behind the ">", so brackets in the replacement open no token.
        index = end + 1;
    }
    return result;
}

QStringList mentionedUserIDs(const QString& text)
{
    QStringList ids;
    replaceTokens(text, [&ids](const QString& token) {
        if (startsWithCharacter(token, QStringLiteral("@"))) {
            // mid(1) drops exactly the "@", which the test above showed to be a character of its
            // own.
            const QStringList pieces = split(token.mid(1), QStringLiteral("|"), 1);
            if (!pieces.isEmpty()) {
                ids.append(pieces.first());
            }
        }
        // The rebuilt text is thrown away, so any replacement would do.
        return QString();
    });
    return ids;
}

} // namespace tarnwhistle::SlackMarkup
