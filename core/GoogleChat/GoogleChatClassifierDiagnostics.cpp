/*
 * Describes a scan as text lines, space counts first and threads after them, without changing the
 * scan or making any item. The reasons reuse the classifier's own tests for the viewer and for
 * resolved threads, so a change to those rules shows up here as well.
 */
#include "GoogleChatClassifier.h"

#include <QLocale>

#include <algorithm>

// What the diagnostics say of a Google Chat scan: the counts per space, then why each of the
// newest threads makes an item or not.

namespace tarnwhistle {

namespace {

// Shown in the machine's local time zone and the default locale, so the same scan can read
// differently on another computer.
QString formattedDiagnosticTime(Timestamp time)
{
    const QLocale locale;
    const QDateTime local = time.toDateTime().toLocalTime();
    return locale.toString(local.date(), QStringLiteral("d MMM yyyy")) + QLatin1Char(' ')
        + locale.toString(local.time(), QLocale::ShortFormat);
}

// The first matching test gives the reason: a direct-message thread started by the viewer is
// reported as theirs, not as a direct message.
QString diagnosticReason(
    const GoogleChatClassifier& rules, const GoogleChatThreadSignal& thread, const GoogleChatAccount& account)
{
    if (GoogleChatClassifier::isViewersOwn(thread.root, account)) {
        return QStringLiteral("ignored, root author is you");
    }
    if (thread.root.isInDirectMessageSpace()) {
        return QStringLiteral("creates direct message notification");
    }
    if (rules.isResolved(thread, account)) {
        return QStringLiteral("ignored, another user already replied");
    }
    return QStringLiteral("creates customer notification");
}

QString diagnosticLine(
    const GoogleChatClassifier& rules, const GoogleChatThreadSignal& thread, const GoogleChatAccount& account)
{
    const GoogleChatMessageSignal& root = thread.root;
    return root.spaceDisplayName + QLatin1Char(' ') + formattedDiagnosticTime(root.createdAt)
        + QLatin1Char(' ') + GoogleChatClassifier::displayName(root) + QStringLiteral(": ")
        + diagnosticReason(rules, thread, account);
}

} // namespace

QStringList GoogleChatClassifier::diagnosticLines(
    const GoogleChatPollInput& input, const GoogleChatAccount& account) const
{
    QStringList lines;
    for (const GoogleChatSpaceScanSummary& summary : input.spaceSummaries) {
        // One count above zero is enough to list a space.
        if (summary.historyMessages <= 0 && summary.rootMessages <= 0 && summary.checkedThreads <= 0) {
            continue;
        }
        lines.append(summary.spaceName + QStringLiteral(": history ")
            + QString::number(summary.historyMessages) + QStringLiteral(", roots ")
            + QString::number(summary.rootMessages) + QStringLiteral(", checked ")
            + QString::number(summary.checkedThreads));
    }

    // Sorts a copy by the root's creation time; replies do not move a thread up, and equal times
    // keep scan order.
    QList<GoogleChatThreadSignal> newestFirst = input.threads;
    std::stable_sort(newestFirst.begin(), newestFirst.end(),
        [](const auto& a, const auto& b) { return a.root.createdAt > b.root.createdAt; });
    // With 45 threads only the newest 30 are described, with 12 all of them.
    const qsizetype count = std::min<qsizetype>(newestFirst.size(), diagnosticThreadLimit);
    for (qsizetype i = 0; i < count; ++i) {
        lines.append(diagnosticLine(*this, newestFirst.at(i), account));
    }
    return lines;
}

} // namespace tarnwhistle
