/*
 * Finds which inbox items the viewer has reacted to by asking GitHub in batches. Items are first
 * sorted into two groups of questions: comments, asked by node id, and issues or pull requests,
 * asked by repository and number. Each answer is mapped back from the node or subject to the item
 * ids that asked about it. Both paths go through the shared request object and its cache, under
 * separate key prefixes, and treat entries GitHub cannot find as not reacted.
 */
#include "GitHubReactionLookup.h"

#include "Foundation/CancellationError.h"
#include "GitHub/GitHubReactions.h"

#include <QCollator>
#include <QJsonArray>
#include <QMap>

#include <algorithm>
#include <functional>

namespace tarnwhistle {

namespace {

// Responses are removed by prefix, so each kind of look-up needs its own, and a key must begin
// with the prefix that is later cleared.
const QString reactedNodesKeyPrefix = QStringLiteral("graphql:reacted-nodes:");
const QString subjectReactionsKeyPrefix = QStringLiteral("graphql:subject-reactions:");

// 120 comments take three requests, of 50, 50 and 20 ids. The subject batch is smaller because
// each subject adds a block and three variables to the query text, 75 variables for a full batch.
constexpr qsizetype nodeBatchSize = 50;
constexpr qsizetype subjectBatchSize = 25;

// An absent list and an empty one both count as no reaction.
bool anyReacted(const std::optional<QList<GraphQLReactionGroup>>& groups)
{
    if (!groups) {
        return false;
    }
    return std::any_of(groups->cbegin(), groups->cend(),
        [](const GraphQLReactionGroup& group) { return group.viewerHasReacted; });
}

// The query asks for an issue and a pull request under the same number, so a reaction on whichever
// of them exists is enough.
bool subjectReacted(const GraphQLSubjectReactionRepository& repository)
{
    return (repository.issue && anyReacted(repository.issue->reactionGroups))
        || (repository.pullRequest && anyReacted(repository.pullRequest->reactionGroups));
}

bool isCommentType(const QString& typeName)
{
    return typeName == QLatin1String("IssueComment") || typeName == QLatin1String("PullRequestReviewComment");
}

// Item ids grouped by what is asked about them: a comment's node id, or the subject id of a
// mention in an issue's or pull request's own text.
struct ReactionQuestions {
    // One node can stand for two items, since a review comment may be both a mention and a reply;
    // hence a set of item ids for each key. QMap keeps its keys sorted, which makes the batches
    // and cache keys below repeatable.
    QMap<QString, QSet<QString>> byNode;
    QMap<QString, QSet<QString>> bySubject;

    bool isEmpty() const { return byNode.isEmpty() && bySubject.isEmpty(); }
};

ReactionQuestions reactionQuestions(const QList<NotificationItem>& items, const QSet<QString>& excluding)
{
    ReactionQuestions questions;
    for (const NotificationItem& item : items) {
        if (item.source != NotificationSource::github || item.isDismissed || excluding.contains(item.id)) {
            continue;
        }
        // Other kinds are left out because their ids do not lead to a comment or subject through
        // the two prefixes.
        if (item.kind != NotificationKind::mention && item.kind != NotificationKind::reviewThreadReply) {
            continue;
        }
        const QString prefix
            = item.kind == NotificationKind::mention ? mentionItemPrefix() : replyItemPrefix();
        if (!item.id.startsWith(prefix)) {
            continue;
        }
        const QString key = item.id.mid(prefix.size());
        // Cutting the prefix off "mention:S" leaves S. If that is the item's own subject id, the
        // mention is in the subject's text and the subject is asked about; otherwise S is taken as
        // a comment's node id.
        if (item.kind == NotificationKind::mention && key == item.subjectID) {
            questions.bySubject[key].insert(item.id);
        } else {
            questions.byNode[key].insert(item.id);
        }
    }
    return questions;
}

// Sorted so that the same items always make the same requests and cache keys.
QList<GitHubSubjectReference> sortedReferences(const QList<QString>& subjectIDs)
{
    QList<GitHubSubjectReference> references;
    for (const QString& subjectID : subjectIDs) {
        // Subject ids that do not parse into a reference are dropped without an error, and their
        // items are then reported as not reacted.
        if (std::optional<GitHubSubjectReference> reference
            = GitHubSubjectReference::fromSubjectID(subjectID)) {
            references.append(std::move(*reference));
        }
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The sort is stable, so ids that the collator finds equal, such as two differing only in
    // case, keep the order they came in.
    std::stable_sort(references.begin(), references.end(),
        [&collator](const GitHubSubjectReference& a, const GitHubSubjectReference& b) {
            return collator.compare(a.subjectID, b.subjectID) < 0;
        });
    return references;
}

QString joinedSubjectIDs(const QList<GitHubSubjectReference>& references)
{
    QList<QString> ids;
    ids.reserve(references.size());
    for (const GitHubSubjectReference& reference : references) {
        ids.append(reference.subjectID);
    }
    return ids.join(QLatin1Char(','));
}

// GitHub answers a look-up of something that no longer exists (a deleted comment, an issue
// number that is a pull request, a repository gone) with null data and a NOT_FOUND error for
// that entry. The look-ups ask for such entries by design, so those errors mean "absent";
// any other error still fails the look-up.
bool isExpectedAbsence(const QJsonValue& error, const std::function<bool(const QString&)>& isLookedUpEntry)
{
    // A value that is not an object becomes an empty one, fails the type test and so counts as a
    // real error.
    const QJsonObject object = error.toObject();
    if (object.value(QStringLiteral("type")).toString() != QLatin1String("NOT_FOUND")) {
        return false;
    }
    const QJsonArray path = object.value(QStringLiteral("path")).toArray();
    // The path starts with the top-level member of the answer, for example "nodes" in ["nodes", 3]
    // or "subject2" in ["subject2", "issue"]. Checking it limits the leniency to entries this
    // look-up asked for.
    return !path.isEmpty() && path.first().isString() && isLookedUpEntry(path.first().toString());
}

template <class Data>
Data lookUpData(const QByteArray& body, const std::function<bool(const QString&)>& isLookedUpEntry)
{
    // Every error must be an expected absence; a single other one among them makes the predicate
    // false for the whole answer.
    return GitHubRequests::graphqlData<Data>(body, [&isLookedUpEntry](const QJsonArray& errors) {
        return std::all_of(errors.cbegin(), errors.cend(), [&isLookedUpEntry](const QJsonValue& error) {
            return isExpectedAbsence(error, isLookedUpEntry);
        });
    });
}

bool isNodesEntry(const QString& member)
{
    return member == QLatin1String("nodes");
}

// Must match the alias names that subjectReactionAliasBlock writes: "subject" followed by the
// position.
bool isSubjectAlias(const QString& member)
{
    return member.startsWith(QLatin1String("subject"));
}

} // namespace

GitHubReactionLookup::GitHubReactionLookup(GitHubRequests& requests)
    : m_requests(requests)
{
}

// The arguments are taken by value because they have to live in the coroutine's frame across each
// co_await.
QCoro::Task<QSet<QString>> GitHubReactionLookup::fetchViewerReactedItemIDs(
    QList<NotificationItem> items, QSet<QString> excluding, AuthSettings settings, std::stop_token stop)
{
    // Their cache keys name the ids asked about, which change from poll to poll: answers of
    // earlier look-ups are dropped so that the cache holds only the latest generation.
    const Timestamp startedAt = m_requests.clock().now();
    // Runs before the check for an empty set of questions, so a call with nothing to ask clears
    // the older answers as well.
    m_requests.removeSupersededResponsesQuietly(reactedNodesKeyPrefix, startedAt);
    m_requests.removeSupersededResponsesQuietly(subjectReactionsKeyPrefix, startedAt);

    const ReactionQuestions questions = reactionQuestions(items, excluding);
    QSet<QString> reacted;
    if (questions.isEmpty()) {
        co_return reacted;
    }
    const QList<QString> nodeIDs = questions.byNode.keys();
    for (qsizetype start = 0; start < nodeIDs.size(); start += nodeBatchSize) {
        throwIfStopped(stop);
        const QList<QString> batch = nodeIDs.mid(start, nodeBatchSize);
        const QString cacheKey = reactedNodesKeyPrefix + batch.join(QLatin1Char(','));
        const QJsonObject variables = ReactedNodesVariables{batch}.toJson();
        const QByteArray body
            = co_await m_requests.graphqlBody(reactedNodesQuery(), variables, cacheKey, settings, stop);
        const GraphQLReactedNodesResponse answer
            = lookUpData<GraphQLReactedNodesResponse>(body, isNodesEntry);
        for (const std::optional<GraphQLReactedNode>& node : answer.nodes) {
            // Nodes are matched by their id and not by position, so null entries for deleted
            // comments can be skipped. A node of another type has no reactions selected in the
            // query.
            if (!node || !node->id || !isCommentType(node->typename_) || !anyReacted(node->reactionGroups)) {
                continue;
            }
            reacted.unite(questions.byNode.value(*node->id));
        }
    }
    const QList<GitHubSubjectReference> references = sortedReferences(questions.bySubject.keys());
    // 60 references are sent as 25, 25 and 10.
    for (qsizetype start = 0; start < references.size(); start += subjectBatchSize) {
        throwIfStopped(stop);
        const QSet<QString> subjects
            = co_await fetchReactedSubjectIDs(references.mid(start, subjectBatchSize), settings, stop);
        for (const QString& subjectID : subjects) {
            reacted.unite(questions.bySubject.value(subjectID));
        }
    }
    co_return reacted;
}

QCoro::Task<QSet<QString>> GitHubReactionLookup::fetchReactedSubjectIDs(
    QList<GitHubSubjectReference> references, AuthSettings settings, std::stop_token stop)
{
    QSet<QString> reacted;
    // Needed because a query for no subjects would have empty parentheses, which GraphQL rejects.
    if (references.isEmpty()) {
        co_return reacted;
    }
    // The key follows the order of the references, so the same subjects in another order make a
    // different key; the caller above passes them sorted.
    const QString cacheKey = subjectReactionsKeyPrefix + joinedSubjectIDs(references);
    const QJsonObject variables = SubjectReactionsVariables{references}.toJson();
    const QByteArray body = co_await m_requests.graphqlBody(
        subjectReactionsQuery(references.size()), variables, cacheKey, std::move(settings), stop);
    const GraphQLSubjectReactionsResponse answer
        = lookUpData<GraphQLSubjectReactionsResponse>(body, isSubjectAlias);
    // The position ties everything together: reference 2 fills the variables numbered 2 and is
    // answered under "subject2". The list must not be reordered between building the query and
    // reading the answer.
    for (qsizetype position = 0; position < references.size(); ++position) {
        const auto found
            = answer.repositories.constFind(QStringLiteral("subject") + QString::number(position));
        // A subject without an entry in the answer counts as not reacted.
        if (found != answer.repositories.cend() && subjectReacted(*found)) {
            reacted.insert(references.at(position).subjectID);
        }
    }
    co_return reacted;
}

} // namespace tarnwhistle
