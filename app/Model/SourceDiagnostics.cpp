/*
 * Turns what a Slack or Google Chat poll reports into the text the user reads. The functions for
 * the two chat sources first reduce their poll input to issue lines of one common shape, and for a
 * summary also to the set of place IDs, then hand them to shared formatters, so both sources read
 * alike. The rest build a poll's status line and the texts for paused spaces and unreadable
 * repositories. Nothing is kept between calls.
 */
#include "SourceDiagnostics.h"

#include "GoogleChat/GoogleChatClassifier.h"
#include "Slack/SlackClassifier.h"

#include <QSet>

namespace tarnwhistle {

namespace {

const QString lineBreak = QStringLiteral("\n");

// One problem as the user reads it: where, which thread when one is named, and what went wrong.
struct IssueLine {
    // A name for display; places() collects the IDs used for counting.
    QString place;
    std::optional<QString> thread;
    QString message;
};

// Lists at most `maximumIssueLines` issues in scan order and folds the rest into one closing line:
// were the limit 5, eight issues would give five lines and "and 3 more".
QStringList issueLines(const QList<IssueLine>& issues)
{
    QStringList lines;
    for (qsizetype index = 0; index < issues.size() && index < maximumIssueLines; ++index) {
        const IssueLine& issue = issues.at(index);
        QString line = issue.place;
        // An empty thread value still names a thread: the scan wrote it, so the line shows it.
        if (issue.thread) {
            line += QStringLiteral(" thread ") + *issue.thread;
        }
        lines.append(line + QStringLiteral(": ") + issue.message);
    }
    if (issues.size() > maximumIssueLines) {
        lines.append(QStringLiteral("and %1 more").arg(issues.size() - maximumIssueLines));
    }
    return lines;
}

// The words that differ by source. `leadIn` ends in a space because the call count is appended
// straight after it.
struct PlaceWords {
    const char* leadIn;
    const char* singular;
    const char* plural;
};

// Calls and places are counted apart: three issues in one channel begin "Slack skipped 3 API calls
// in 1 channel:". `places` must come from the same input as `issues`, or the counts disagree.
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

// The issues follow even when the classifier has no lines, so a scan whose calls failed shows
// `noLinesSentence` and then the failures.
QString diagnosticDetails(
    const QStringList& classifierLines, const QList<IssueLine>& issues, const QString& noLinesSentence)
{
    QStringList blocks{classifierLines.isEmpty() ? noLinesSentence : classifierLines.join(lineBreak)};
    if (!issues.isEmpty()) {
        blocks.append(QStringLiteral("Issues:\n") + issueLines(issues).join(lineBreak));
    }
    return blocks.join(QStringLiteral("\n\n"));
}

QList<IssueLine> lines(const SlackPollInput& input)
{
    QList<IssueLine> result;
    for (const SlackScanIssue& issue : input.issues) {
        // The scan writes the channel's name with its "#" already.
        result.append({issue.channelName, issue.threadTS, issue.message});
    }
    return result;
}

QList<IssueLine> lines(const GoogleChatPollInput& input)
{
    QList<IssueLine> result;
    for (const GoogleChatScanIssue& issue : input.issues) {
        result.append({issue.spaceName, issue.threadName, issue.message});
    }
    return result;
}

// Collected by ID rather than name, so repeated issues in one channel count once and two channels
// with the same name count as two.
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

// Builds for example "Refresh at 10:15; checked 12, resolved 2, skipped 3 calls in 1 space". The
// resolved and skipped parts drop out at zero. The caller must choose `placesWord` to fit
// `skippedPlaces`.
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

// The map's key order is not the order of the finished lines: key "a" comes before "a1", yet the
// line "a1: x" sorts before "a: x" because "1" precedes the colon.
std::optional<QString> pausedMirrorSpacesText(const QMap<QString, QString>& pausedSpaces)
{
    if (pausedSpaces.isEmpty()) {
        return std::nullopt;
    }
    QStringList lines;
    for (auto entry = pausedSpaces.cbegin(); entry != pausedSpaces.cend(); ++entry) {
        lines.append(entry.key() + QStringLiteral(": ") + entry.value());
    }
    // Sorted as whole lines, so two spaces whose IDs share a beginning still come in text order.
    lines.sort();
    return lines.join(lineBreak);
}

// Keeps the order given. The heading does not count towards the limit: were it 5, seven
// repositories would give the heading, five entries and "and 2 more".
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
