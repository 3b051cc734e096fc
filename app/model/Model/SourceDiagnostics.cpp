/*
 * Turns the problems a chat scan met into text for the user. The overloads of lines() and places()
 * flatten Slack and Google Chat input into the same IssueLine list and set of place IDs, so one
 * set of formatters serves both services. The two naming functions fill missing thread titles into
 * the issues themselves; they have to run before the text is built, or those threads appear only
 * as "a thread". Nothing is kept between calls, and the functions for the status line, paused
 * spaces and repositories work on their arguments alone.
 */
#include "SourceDiagnostics.h"

#include "GoogleChat/GoogleChatClassifier.h"
#include "Slack/SlackClassifier.h"

#include <QHash>
#include <QSet>
#include <QTextBoundaryFinder>

namespace tarnwhistle {

namespace {

const QString lineBreak = QStringLiteral("\n");

// The longest thread title a line quotes, in characters as the user sees them.
constexpr qsizetype maximumThreadTitleCharacters = 40;

// One problem as the user reads it: where, in which thread when it concerns one, and what went
// wrong. A thread is named by its first message's text, never by the service's identifier of it.
struct IssueLine {
    QString place;
    // Separate from the title, because a problem may lie in a thread whose title is unknown or
    // blank; the line then says "a thread" instead of looking like a problem of the whole place.
    bool concernsThread = false;
    std::optional<QString> threadTitle;
    QString message;
};

// The first line of `title` with its spaces evened out, cut at whole characters.
std::optional<QString> shortThreadTitle(const std::optional<QString>& title)
{
    if (!title) {
        return std::nullopt;
    }
    // Leading blank lines are passed over: "\n  Login   fails\nplease help" gives "Login fails".
    // When every line is blank, `line` ends empty and the thread counts as untitled.
    QString line;
    for (const QString& candidate : title->split(QLatin1Char('\n'))) {
        line = candidate.simplified();
        if (!line.isEmpty()) {
            break;
        }
    }
    if (line.isEmpty()) {
        return std::nullopt;
    }
    // Walks grapheme boundaries, not QChars, so an emoji or a letter with combining marks counts
    // as one character and is never cut in half.
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, line);
    qsizetype count = 0;
    while (characters.toNextBoundary() != -1) {
        // The size check keeps a title of exactly 40 characters whole, as its fortieth boundary is
        // the end of the text. With 41, the first 40 stay and an ellipsis follows; trimming drops
        // a space the cut may leave before it.
        if (++count == maximumThreadTitleCharacters && characters.position() < line.size()) {
            return line.left(characters.position()).trimmed() + QChar(0x2026);
        }
    }
    return line;
}

// Keeps the order of the scan. With 15 issues the result has 13 entries: 12 problems and "and 3
// more".
QStringList issueLines(const QList<IssueLine>& issues)
{
    QStringList lines;
    for (qsizetype index = 0; index < issues.size() && index < maximumIssueLines; ++index) {
        const IssueLine& issue = issues.at(index);
        QString line = issue.place;
        if (issue.concernsThread) {
            // A titled thread reads: #general, thread “Login fails”: message. The title is
            // shortened here, so the issue itself keeps its full text.
            if (const std::optional<QString> title = shortThreadTitle(issue.threadTitle)) {
                line += QStringLiteral(", thread \u201C") + *title + QStringLiteral("\u201D");
            } else {
                line += QStringLiteral(", a thread");
            }
        }
        lines.append(line + QStringLiteral(": ") + issue.message);
    }
    if (issues.size() > maximumIssueLines) {
        lines.append(QStringLiteral("and %1 more").arg(issues.size() - maximumIssueLines));
    }
    return lines;
}

// The words that differ between the services. `leadIn` must end with a space, since the number
// follows it directly, and all three are read as Latin-1.
struct PlaceWords {
    const char* leadIn;
    const char* singular;
    const char* plural;
};

// Counts every issue as one call, also those beyond the listed ones, while the places are counted
// once each. Three issues, two of them in the same channel, give "Slack skipped 3 API calls in 2
// channels:" and then the three lines.
std::optional<QString> issueSummary(
    const QList<IssueLine>& issues, const QSet<QString>& places, const PlaceWords& words)
{
    if (issues.isEmpty()) {
        return std::nullopt;
    }
    const qsizetype calls = issues.size();
    return QString::fromLatin1(words.leadIn) + QString::number(calls) + QStringLiteral(" API ")
        + (calls == 1 ? QStringLiteral("call") : QStringLiteral("calls")) + QStringLiteral(" in ")
        + QString::number(places.size()) + QLatin1Char(' ')
        + QString::fromLatin1(places.size() == 1 ? words.singular : words.plural) + QStringLiteral(":\n")
        + issueLines(issues).join(lineBreak);
}

QString diagnosticDetails(
    const QStringList& classifierLines, const QList<IssueLine>& issues, const QString& noLinesSentence)
{
    // The sentence replaces only the classifier's block; a scan that returned no threads but met
    // problems shows the sentence and the issues, with an empty line between them.
    QStringList blocks{classifierLines.isEmpty() ? noLinesSentence : classifierLines.join(lineBreak)};
    if (!issues.isEmpty()) {
        blocks.append(QStringLiteral("Issues:\n") + issueLines(issues).join(lineBreak));
    }
    return blocks.join(QStringLiteral("\n\n"));
}

// Only the presence of `threadTS` is passed on; its value never reaches the text.
QList<IssueLine> lines(const SlackPollInput& input)
{
    QList<IssueLine> result;
    for (const SlackScanIssue& issue : input.issues) {
        // The scan writes the channel's name with its "#" already.
        result.append({issue.channelName, issue.threadTS.has_value(), issue.threadTitle, issue.message});
    }
    return result;
}

QList<IssueLine> lines(const GoogleChatPollInput& input)
{
    QList<IssueLine> result;
    for (const GoogleChatScanIssue& issue : input.issues) {
        result.append({issue.spaceName, issue.threadName.has_value(), issue.threadTitle, issue.message});
    }
    return result;
}

// Collects IDs rather than names, so two channels shown under one name still count as two, and
// several problems in one channel count as one.
QSet<QString> places(const SlackPollInput& input)
{
    QSet<QString> result;
    for (const SlackScanIssue& issue : input.issues) {
        result.insert(issue.channelID);
    }
    return result;
}

QSet<QString> places(const GoogleChatPollInput& input)
{
    QSet<QString> result;
    for (const GoogleChatScanIssue& issue : input.issues) {
        result.insert(issue.spaceID);
    }
    return result;
}

} // namespace

QStringList slackIssueLines(const SlackPollInput& input)
{
    return issueLines(lines(input));
}

QStringList googleChatIssueLines(const GoogleChatPollInput& input)
{
    return issueLines(lines(input));
}

// `lines` and `places` must come from the same input, or the two numbers in the summary would not
// belong together.
std::optional<QString> slackIssueSummary(const SlackPollInput& input)
{
    return issueSummary(lines(input), places(input), {"Slack skipped ", "channel", "channels"});
}

std::optional<QString> googleChatIssueSummary(const GoogleChatPollInput& input)
{
    return issueSummary(lines(input), places(input), {"Google Chat skipped ", "space", "spaces"});
}

QString slackDiagnosticDetails(const SlackPollInput& input, const SlackAccount& account)
{
    return diagnosticDetails(SlackClassifier().diagnosticLines(input, account), lines(input),
        QStringLiteral("No Slack threads were returned for the monitored channels in the current "
                       "lookback window."));
}

QString googleChatDiagnosticDetails(const GoogleChatPollInput& input, const GoogleChatAccount& account)
{
    return diagnosticDetails(GoogleChatClassifier().diagnosticLines(input, account), lines(input),
        QStringLiteral("No Google Chat threads were returned for the monitored spaces in the current "
                       "lookback window."));
}

namespace {

// The title of an inbox item about a thread, unless the item only had a stand-in for it (a first
// message without text).
std::optional<QString> itemThreadTitle(const NotificationItem& item)
{
    // The comparison is exact: a title that differs from this wording in any character is quoted
    // as the thread's real first message.
    const QString standIn = QStringLiteral("New thread in ") + item.contextLabel;
    if (item.title.trimmed().isEmpty() || item.title == standIn) {
        return std::nullopt;
    }
    return item.title;
}

} // namespace

// Indexes the inbox titles by subject once, then looks each issue up, instead of searching all
// items for every issue. When two items share a subject, the later one in the list gives the
// title.
void nameSlackThreads(
    QList<SlackScanIssue>& issues, const QList<NotificationItem>& items, const QString& teamID)
{
    QHash<QString, QString> titles;
    for (const NotificationItem& item : items) {
        if (item.source != NotificationSource::slack
            || (item.kind != NotificationKind::slackCustomerThread
                && item.kind != NotificationKind::slackCustomerQuestion)) {
            continue;
        }
        if (const std::optional<QString> title = itemThreadTitle(item)) {
            titles.insert(item.subjectID, *title);
        }
    }
    for (SlackScanIssue& issue : issues) {
        // Problems outside a thread have nothing to name, and a title the scan read itself is kept
        // over the inbox's.
        if (!issue.threadTS || issue.threadTitle) {
            continue;
        }
        // The lookup succeeds only when this key equals the item's `subjectID`, so a `teamID` of
        // another workspace leaves the thread untitled rather than failing.
        const auto title = titles.constFind(slackThreadKey(teamID, issue.channelID, *issue.threadTS));
        if (title != titles.constEnd()) {
            issue.threadTitle = *title;
        }
    }
}

void nameGoogleChatThreads(QList<GoogleChatScanIssue>& issues, const QList<NotificationItem>& items)
{
    QHash<QString, QString> titles;
    for (const NotificationItem& item : items) {
        if (item.source != NotificationSource::googleChat
            || item.kind != NotificationKind::googleChatCustomerThread) {
            continue;
        }
        if (const std::optional<QString> title = itemThreadTitle(item)) {
            titles.insert(item.subjectID, *title);
        }
    }
    for (GoogleChatScanIssue& issue : issues) {
        if (!issue.threadName || issue.threadTitle) {
            continue;
        }
        // Here the thread's name alone is the key, with no workspace or space added to it.
        const auto title = titles.constFind(*issue.threadName);
        if (title != titles.constEnd()) {
            issue.threadTitle = *title;
        }
    }
}

// For example "Polled at 10:42; checked 8, resolved 2, skipped 3 calls in 2 channels".
// `skippedCalls` alone decides whether the last part appears; with zero calls `skippedPlaces` is
// ignored.
QString chatPollStatusLine(const QString& reason, const QString& time, qsizetype checked, qsizetype resolved,
    qsizetype skippedCalls, qsizetype skippedPlaces, const QString& placesWord)
{
    QString line
        = reason + QStringLiteral(" at ") + time + QStringLiteral("; checked ") + QString::number(checked);
    if (resolved > 0) {
        line += QStringLiteral(", resolved ") + QString::number(resolved);
    }
    if (skippedCalls > 0) {
        line += QStringLiteral(", skipped ") + QString::number(skippedCalls) + QStringLiteral(" calls in ")
            + QString::number(skippedPlaces) + QLatin1Char(' ') + placesWord;
    }
    return line;
}

std::optional<QString> pausedMirrorSpacesText(
    const QMap<QString, QString>& pausedSpaces, const QMap<QString, QString>& spaceLabels)
{
    if (pausedSpaces.isEmpty()) {
        return std::nullopt;
    }
    QStringList lines;
    for (auto entry = pausedSpaces.cbegin(); entry != pausedSpaces.cend(); ++entry) {
        // The map runs in the order of the space IDs, which need not be the order of the labels
        // shown; hence the sort afterwards.
        lines.append(spaceLabels.value(entry.key(), entry.key()) + QStringLiteral(": ") + entry.value());
    }
    // Sorted as whole lines, so two spaces whose IDs share a beginning still come in text order.
    lines.sort();
    return lines.join(lineBreak);
}

// The heading does not count towards the limit: 14 repositories give the heading, 12 lines and
// "and 2 more". Their order is the caller's.
std::optional<QString> unreadableRepositoriesDetails(const QList<std::pair<QString, QString>>& repositories)
{
    if (repositories.isEmpty()) {
        return std::nullopt;
    }
    QStringList lines{QStringLiteral("Repositories GitHub would not let the polls read:")};
    for (qsizetype index = 0; index < repositories.size() && index < maximumIssueLines; ++index) {
        lines.append(repositories.at(index).first + QStringLiteral(": ") + repositories.at(index).second);
    }
    if (repositories.size() > maximumIssueLines) {
        lines.append(QStringLiteral("and %1 more").arg(repositories.size() - maximumIssueLines));
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace tarnwhistle
