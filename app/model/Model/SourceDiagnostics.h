#pragma once

#include "GoogleChat/GoogleChatModels.h"
#include "Models/GoogleChatSettings.h"
#include "Models/NotificationItem.h"
#include "Models/SlackAccount.h"
#include "Slack/SlackModels.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwhistle {

// What the chat polls tell the user about a scan: one line per problem it met, the summary that
// goes into the error line when it met any, and the details the diagnostics tab shows. Each is a
// function of the scan alone (and the account, for the classifier's view of it).

// A problem in a thread names the thread by its first message's text: the scan gives it for the
// threads it read the start of, and these give it from the inbox's items for the threads the
// inbox holds open. `teamID` is the signed-in Slack workspace.
void nameSlackThreads(
    QList<SlackScanIssue>& issues, const QList<NotificationItem>& items, const QString& teamID);
void nameGoogleChatThreads(QList<GoogleChatScanIssue>& issues, const QList<NotificationItem>& items);

// At most this many problems are listed one by one; the rest are counted in one last line.
inline constexpr qsizetype maximumIssueLines = 12;

QStringList slackIssueLines(const SlackPollInput& input);
QStringList googleChatIssueLines(const GoogleChatPollInput& input);

// Nothing when the scan met no problem.
std::optional<QString> slackIssueSummary(const SlackPollInput& input);
std::optional<QString> googleChatIssueSummary(const GoogleChatPollInput& input);

// What the classifier made of the scan, then the problems.
QString slackDiagnosticDetails(const SlackPollInput& input, const SlackAccount& account);
QString googleChatDiagnosticDetails(const GoogleChatPollInput& input, const GoogleChatAccount& account);

// The outcome line of a chat poll: the reason, the time, the threads checked, the items resolved
// when there were any, and the calls skipped with the places they were in when the scan met
// problems. `placesWord` is the plural; the line keeps it for a count of one too.
QString chatPollStatusLine(const QString& reason, const QString& time, qsizetype checked, qsizetype resolved,
    qsizetype skippedCalls, qsizetype skippedPlaces, const QString& placesWord);

// The monitored GitHub repositories the last polls could not read, each given by its full name and
// the reason: a heading line, then one line per repository (at most maximumIssueLines, and a last
// line counting the rest). Nothing when every repository was read.
std::optional<QString> unreadableRepositoriesDetails(const QList<std::pair<QString, QString>>& repositories);

// One line per space the mirror paused, the space as the user knows it (its label in
// `spaceLabels`, else its ID) and the reason, in text order; nothing when none paused.
std::optional<QString> pausedMirrorSpacesText(
    const QMap<QString, QString>& pausedSpaces, const QMap<QString, QString>& spaceLabels = {});

} // namespace tarnwhistle
