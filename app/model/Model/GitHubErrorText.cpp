/*
 * Turns failures met while talking to GitHub into text for the user. A caught exception enters at
 * `gitHubErrorDescription`, which chooses the wording by its type and kind. A repository's poll
 * failure takes a second path through `repositoryFailureReason`, and `unreadableRepositoriesText`
 * sums up name and reason pairs in one line. Both paths clean the service's messages with
 * `sanitizedGitHubErrorMessage`, and both say "the signed-in user" when no login is known. The
 * functions keep no state between calls.
 */
#include "GitHubErrorText.h"

#include "Foundation/LocalizedError.h"
#include "GitHub/GitHubAPIClientError.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace tarnwhistle {

namespace {

// Replaces the ids GitHub writes into its messages by the login. The replacement is put in
// literally: a regular-expression replacement would read a backslash in it as a reference.
QString replacedUserIDs(const QString& message, const QString& actor)
{
    static const QRegularExpression userID(
        QStringLiteral("user id [0-9]+"), QRegularExpression::CaseInsensitiveOption);
    const QString replacement = QStringLiteral("user ") + actor;
    QString result;
    qsizetype copiedUpTo = 0;
    auto matches = userID.globalMatch(message);
    // Copies the text between matches unchanged. For "for user ID 42." and the login "octo", the
    // match spans positions 4 to 14, so "for " is copied, "user octo" added, and the rest after
    // the loop gives "for user octo."
    while (matches.hasNext()) {
        const auto match = matches.next();
        result += QStringView(message).mid(copiedUpTo, match.capturedStart() - copiedUpTo);
        result += replacement;
        copiedUpTo = match.capturedEnd();
    }
    result += QStringView(message).mid(copiedUpTo);
    return result;
}

// Gives two forms. A 403 with "Forbidden" reads "GitHub API returned HTTP 403: Forbidden", while
// "API rate limit exceeded for user ID 42." with the login "octo" and the API name "REST API"
// reads "REST API rate limit exceeded for user octo."
QString httpStatusText(
    int statusCode, const QString& body, const QString& actor, const QString& rateLimitAPIName)
{
    const QString message = sanitizedGitHubErrorMessage(body, actor);
    if (!message.contains(QLatin1String("rate limit exceeded"), Qt::CaseInsensitive)) {
        return QStringLiteral("GitHub API returned HTTP %1: ").arg(statusCode) + message;
    }
    // GitHub writes "API rate limit exceeded for ...": the API's own name replaces the bare
    // "API", and the status code, which only says "forbidden", is left out.
    QString trimmed = message.trimmed();
    if (trimmed.startsWith(QLatin1String("api "), Qt::CaseInsensitive)) {
        trimmed.remove(0, 4);
    }
    return rateLimitAPIName + QLatin1Char(' ') + trimmed;
}

QString graphqlErrorsText(const QList<QString>& messages, const QString& actor)
{
    QStringList cleaned;
    cleaned.reserve(messages.size());
    for (const QString& message : messages) {
        cleaned.append(sanitizedGitHubErrorMessage(message, actor));
    }
    return QStringLiteral("GitHub GraphQL API error for ") + actor + QStringLiteral(": ")
        + cleaned.join(QLatin1Char('\n'));
}

} // namespace

QString decodedAPIMessage(const QString& body)
{
    return GitHubAPIClientError::serviceMessage(body);
}

// The message is taken out of the body first, so the login is not written into text that is still
// to be parsed.
QString sanitizedGitHubErrorMessage(const QString& rawMessage, const QString& actor)
{
    return replacedUserIDs(decodedAPIMessage(rawMessage), actor);
}

QString gitHubErrorDescription(
    const std::exception& error, const std::optional<QString>& login, const QString& rateLimitAPIName)
{
    const QString actor = login.value_or(QStringLiteral("the signed-in user"));
    if (const auto* gitHubError = dynamic_cast<const GitHubAPIClientError*>(&error)) {
        switch (gitHubError->kind()) {
        case GitHubAPIClientError::Kind::httpStatus:
            // `value(0)` yields an empty body when the error carries no text, where indexing would
            // be out of range.
            return httpStatusText(
                gitHubError->statusCode(), gitHubError->texts().value(0), actor, rateLimitAPIName);
        case GitHubAPIClientError::Kind::graphqlErrors:
            return graphqlErrorsText(gitHubError->texts(), actor);
        // These kinds leave the switch and get the general treatment below: the error's own
        // description if it has one, else `what()`.
        case GitHubAPIClientError::Kind::decoding:
        case GitHubAPIClientError::Kind::missingToken:
        case GitHubAPIClientError::Kind::invalidResponse:
            break;
        }
    }
    if (const auto* localized = dynamic_cast<const LocalizedError*>(&error)) {
        return localized->errorDescription();
    }
    return QString::fromUtf8(error.what());
}

// Only a failure of the whole repository counts. The wording is searched when there is no HTTP
// status (0); a 403 with the same words is not taken as hidden.
bool isHiddenRepositoryFailure(const RepositoryPollFailure& failure)
{
    if (failure.part != RepositoryPart::everything) {
        return false;
    }
    // GitHub answers alike whether a repository is gone or hidden from this account, with 404 to a
    // request and with "... do not exist or you do not have permission to view them" to a search.
    return failure.statusCode == 404 || failure.statusCode == 410
        || (failure.statusCode == 0
            && std::any_of(failure.messages.cbegin(), failure.messages.cend(), [](const QString& message) {
                   return message.contains(QLatin1String("do not exist"), Qt::CaseInsensitive)
                       || message.contains(
                           QLatin1String("Could not resolve to a Repository"), Qt::CaseInsensitive);
               }));
}

// The fixed explanations come first, whatever GitHub said. Otherwise its messages are joined and
// blank ones dropped: a 502 with "Bad gateway" reads "GitHub answered HTTP 502: Bad gateway", and
// without a message the colon goes too. With neither status nor message the result is empty.
QString repositoryFailureReason(const RepositoryPollFailure& failure, const std::optional<QString>& login)
{
    if (failure.part == RepositoryPart::workflowRuns) {
        return QStringLiteral("workflow runs need the Actions permission, which this GitHub sign-in lacks");
    }
    if (isHiddenRepositoryFailure(failure)) {
        return QStringLiteral("not found, or your GitHub account cannot read it");
    }
    const QString actor = login.value_or(QStringLiteral("the signed-in user"));
    QStringList messages;
    for (const QString& message : failure.messages) {
        const QString cleaned = sanitizedGitHubErrorMessage(message, actor).trimmed();
        if (!cleaned.isEmpty()) {
            messages.append(cleaned);
        }
    }
    const QString said = messages.join(QLatin1Char(' '));
    if (failure.statusCode == 0) {
        return said;
    }
    return QStringLiteral("GitHub answered HTTP %1").arg(failure.statusCode)
        + (said.isEmpty() ? QString() : QStringLiteral(": ") + said);
}

// Takes pairs of name and reason. One pair shows both, as in "Could not read acme/web: not found";
// several give the count and the names without their reasons, which keeps the line short.
QString unreadableRepositoriesText(const QList<std::pair<QString, QString>>& repositories)
{
    if (repositories.isEmpty()) {
        return QString();
    }
    if (repositories.size() == 1) {
        return QStringLiteral("Could not read ") + repositories.first().first + QStringLiteral(": ")
            + repositories.first().second;
    }
    QStringList names;
    for (const auto& repository : repositories) {
        names.append(repository.first);
    }
    return QStringLiteral("Could not read %1 GitHub repositories: ").arg(repositories.size())
        + names.join(QStringLiteral(", "));
}

} // namespace tarnwhistle
