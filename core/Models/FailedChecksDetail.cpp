/*
 * Turns a list of failed check names into one sentence and back. of keeps the first names and
 * counts the others, text writes them out, and read takes the sentence apart from its end: first
 * the fixed suffix, then the count, then the names.
 */
#include "FailedChecksDetail.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace tarnwhistle {

namespace {

const QLatin1String suffix(" failed after all PR checks completed");
const QLatin1String separator(", ");

// The names of `list`, split at each ", " outside parentheses; none in an empty list.
QList<QString> namesOf(const QString& list)
{
    QList<QString> names;
    if (list.isEmpty()) {
        return names;
    }
    qsizetype depth = 0;
    qsizetype start = 0;
    qsizetype at = 0;
    while (at < list.size()) {
        // In "test (ubuntu, 3.11), lint" the first comma is met at depth 1 and stays in the name;
        // the second, at depth 0, splits the two names.
        if (depth == 0 && QStringView(list).sliced(at).startsWith(separator)) {
            names.append(list.sliced(start, at - start));
            at += separator.size();
            start = at;
            continue;
        }
        if (list.at(at) == QLatin1Char('(')) {
            // A stray ")" must not take the depth below zero, or later separators would no longer
            // split.
            ++depth;
        } else if (list.at(at) == QLatin1Char(')') && depth > 0) {
            --depth;
        }
        ++at;
    }
    names.append(list.sliced(start));
    return names;
}

} // namespace

FailedChecksDetail FailedChecksDetail::of(const QList<QString>& failedCheckNames)
{
    // Five names give three shown and 2 more; two names give -1, raised to 0.
    return {
        failedCheckNames.mid(0, shownNames), std::max<qsizetype>(failedCheckNames.size() - shownNames, 0)};
}

FailedChecksDetail FailedChecksDetail::read(const QString& text)
{
    if (!text.endsWith(suffix)) {
        return {{text}, 0};
    }
    QString list = text.chopped(suffix.size());
    FailedChecksDetail detail;
    static const QRegularExpression counted(QStringLiteral(" and ([0-9]+) more\\z"));
    const QRegularExpressionMatch match = counted.match(list);
    bool isCount = false;
    // Digits too large for the conversion leave isCount false, and the whole phrase then stays
    // part of the last name.
    const qsizetype more = match.hasMatch() ? match.captured(1).toLongLong(&isCount) : 0;
    if (isCount) {
        detail.more = more;
        list.truncate(match.capturedStart());
    }
    detail.shown = namesOf(list);
    return detail;
}

QString FailedChecksDetail::text() const
{
    QString text = QStringList(shown).join(separator);
    if (more > 0) {
        text += QLatin1String(" and ") + QString::number(more) + QLatin1String(" more");
    }
    return text + suffix;
}

} // namespace tarnwhistle
