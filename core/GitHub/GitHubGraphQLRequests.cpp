/*
 * Builds the JSON body of a GraphQL request: the variables structs write themselves as objects
 * keyed by variable name, and the envelope sets such an object beside the query text. A subject id
 * is parsed into owner, name and number, the form from which the numbered variables are written.
 * Nothing is kept between calls.
 */
#include "GitHubGraphQLRecords.h"

#include <QJsonArray>

// The variables of the GraphQL requests the GitHub client sends.

namespace tarnwhistle {

namespace {

// Splits at the first `separator`, dropping empty pieces; the pieces that are left.
QList<QString> splitOnce(const QString& text, QChar separator)
{
    // Later separators stay in the second piece: "a/b/c" gives "a" and "b/c". A separator at
    // either end leaves a single piece, which callers detect by the size.
    const qsizetype at = text.indexOf(separator);
    QList<QString> pieces;
    const QString first = at < 0 ? text : text.left(at);
    if (!first.isEmpty()) {
        pieces.append(first);
    }
    if (at >= 0 && at + 1 < text.size()) {
        pieces.append(text.mid(at + 1));
    }
    return pieces;
}

// An optional sign, then decimal digits only, within the signed 64-bit range.
std::optional<qint64> decimalInteger(const QString& text)
{
    qsizetype start = (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-'))) ? 1 : 0;
    // Refuses an empty text and a lone sign, where the loop below would find no character to
    // reject.
    if (start >= text.size()) {
        return std::nullopt;
    }
    // toLongLong ignores surrounding white space, so " 12" would pass without this check of each
    // character.
    for (qsizetype i = start; i < text.size(); ++i) {
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9')) {
            return std::nullopt;
        }
    }
    bool ok = false;
    // Overflow clears ok, as for 9223372036854775808, one above the largest qint64.
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

QJsonObject GraphQLRequest::toJson() const
{
    return QJsonObject{{QStringLiteral("query"), query}, {QStringLiteral("variables"), variables}};
}

QJsonObject StateSearchVariables::toJson() const
{
    return QJsonObject{{QStringLiteral("reviewRequests"), reviewRequests},
        {QStringLiteral("assigned"), assigned}, {QStringLiteral("ownPullRequests"), ownPullRequests},
        {QStringLiteral("reviewRequestedPullRequests"), reviewRequestedPullRequests}};
}

QJsonObject ConversationSearchVariables::toJson() const
{
    return QJsonObject{{QStringLiteral("issueMentions"), issueMentions},
        {QStringLiteral("pullRequestMentions"), pullRequestMentions},
        {QStringLiteral("ownPullRequests"), ownPullRequests}};
}

QJsonObject ReactedNodesVariables::toJson() const
{
    return QJsonObject{{QStringLiteral("ids"), QJsonArray::fromStringList(ids)}};
}

std::optional<GitHubSubjectReference> GitHubSubjectReference::fromSubjectID(const QString& subjectID)
{
    // "owner/name#12" gives "owner/name" and "12", while "#12" leaves one piece and is refused.
    const QList<QString> subjectPieces = splitOnce(subjectID, QLatin1Char('#'));
    if (subjectPieces.size() != 2) {
        return std::nullopt;
    }
    const std::optional<qint64> number = decimalInteger(subjectPieces.at(1));
    if (!number) {
        return std::nullopt;
    }
    const QList<QString> repositoryPieces = splitOnce(subjectPieces.at(0), QLatin1Char('/'));
    if (repositoryPieces.size() != 2) {
        return std::nullopt;
    }
    return GitHubSubjectReference{subjectID, repositoryPieces.at(0), repositoryPieces.at(1), *number};
}

size_t qHash(const GitHubSubjectReference& reference, size_t seed) noexcept
{
    // Covers the same four members as the defaulted equality, so equal references hash alike.
    return qHashMulti(seed, reference.subjectID, reference.owner, reference.name, reference.number);
}

QJsonObject SubjectReactionsVariables::toJson() const
{
    QJsonObject object;
    // The suffix is the place in the list, so a repeated reference still gets its own three
    // variables, and an empty list gives an empty object.
    for (qsizetype i = 0; i < references.size(); ++i) {
        const QString position = QString::number(i);
        object.insert(QStringLiteral("owner") + position, references.at(i).owner);
        object.insert(QStringLiteral("name") + position, references.at(i).name);
        object.insert(QStringLiteral("number") + position, references.at(i).number);
    }
    return object;
}

} // namespace tarnwhistle
