/*
 * Decodes GitHub's GraphQL answers into records and turns search nodes into the signals used
 * elsewhere: mentions, pull requests, assigned subjects and check rollups. Most records have two
 * decoders, fromWire for a parsed object and fromDirect for reading the JSON as it comes, and the
 * two must treat the same members as required. A search response holds a search result whose
 * SearchNode entries nest comments, reviews, threads and commits. Missing values stay optional in
 * the records and get their defaults only when a signal is built.
 */
#include "GitHubGraphQLRecords.h"

#include <algorithm>

#include "Support/ISO8601.h"

#include <QJsonArray>

namespace tarnwhistle {

using githubwire::directOptional;
using githubwire::directRequired;
using githubwire::WireObject;

namespace {

// Stands in when a node names no repository; it has the same owner/name shape as a real one.
const QString unknownRepository = QStringLiteral("unknown/unknown");

// A missing list counts as no reaction, the same as an empty one.
bool anyReacted(const std::optional<QList<GraphQLReactionGroup>>& groups)
{
    if (!groups) {
        return false;
    }
    for (const GraphQLReactionGroup& group : *groups) {
        if (group.viewerHasReacted) {
            return true;
        }
    }
    return false;
}

// Folds two kinds of absence into one: no actor at all, and an actor without a login.
std::optional<QString> loginOf(const std::optional<GraphQLActor>& actor)
{
    return actor ? actor->login : std::nullopt;
}

// Missing and unreadable dates both become the distant past, so an undated item sorts as the
// oldest rather than being dropped.
Timestamp dateOrDistantPast(const std::optional<QString>& text)
{
    return ISO8601::parse(text).value_or(Timestamp::distantPast());
}

// Serves plain comments and review thread comments alike, so mentionCandidate can put both in one
// list.
IssueCommentSignal issueComment(const GraphQLComment& comment)
{
    return {comment.id, loginOf(comment.author), comment.bodyText.value_or(QString()), comment.url,
        dateOrDistantPast(comment.createdAt), comment.viewerHasReacted()};
}

} // namespace

// ---- Answers ------------------------------------------------------------------------------

GraphQLError GraphQLError::fromWire(const githubwire::WireObject& r)
{
    return {r.required<QString>("message")};
}

GraphQLError GraphQLError::fromDirect(DirectJsonReader& in)
{
    GraphQLError error;
    // The mask has one bit for each name, the lowest for the first; a set bit marks a member that
    // must be present. With a single name the callback has no need of the position it is given.
    in.members({"message"}, 0b1, [&](int) { error.message = directRequired<QString>(in); });
    return error;
}

GraphQLRepository GraphQLRepository::fromWire(const githubwire::WireObject& r)
{
    return {r.required<QString>("nameWithOwner")};
}

GraphQLRepository GraphQLRepository::fromDirect(DirectJsonReader& in)
{
    GraphQLRepository repository;
    in.members({"nameWithOwner"}, 0b1, [&](int) { repository.nameWithOwner = directRequired<QString>(in); });
    return repository;
}

GraphQLActor GraphQLActor::fromWire(const githubwire::WireObject& r)
{
    return {r.optional<QString>("login")};
}

GraphQLActor GraphQLActor::fromDirect(DirectJsonReader& in)
{
    GraphQLActor actor;
    in.members({"login"}, 0, [&](int) { actor.login = directOptional<QString>(in); });
    return actor;
}

GraphQLReactionGroup GraphQLReactionGroup::fromWire(const githubwire::WireObject& r)
{
    return {r.required<bool>("viewerHasReacted")};
}

GraphQLReactionGroup GraphQLReactionGroup::fromDirect(DirectJsonReader& in)
{
    GraphQLReactionGroup group;
    in.members({"viewerHasReacted"}, 0b1, [&](int) { group.viewerHasReacted = directRequired<bool>(in); });
    return group;
}

GraphQLComment GraphQLComment::fromWire(const githubwire::WireObject& r)
{
    // Only the id is required. The values fill the fields by position, so a field added or moved
    // in the record's declaration must be added or moved here too.
    return {r.required<QString>("id"), r.optional<QString>("bodyText"), r.optionalURL("url"),
        r.optional<QString>("createdAt"), r.optional<GraphQLActor>("author"),
        r.optional<QList<GraphQLReactionGroup>>("reactionGroups")};
}

GraphQLComment GraphQLComment::fromDirect(DirectJsonReader& in)
{
    GraphQLComment comment;
    // The case numbers are positions in this list: "url" is 2 and "reactionGroups" is 5, which the
    // default case takes. A name inserted in the middle shifts the cases after it, and the mask as
    // well if a required member moves.
    in.members({"id", "bodyText", "url", "createdAt", "author", "reactionGroups"}, 0b1, [&](int member) {
        switch (member) {
        case 0:
            comment.id = directRequired<QString>(in);
            break;
        case 1:
            comment.bodyText = directOptional<QString>(in);
            break;
        case 2:
            comment.url = directOptional<QUrl>(in);
            break;
        case 3:
            comment.createdAt = directOptional<QString>(in);
            break;
        case 4:
            comment.author = directOptional<GraphQLActor>(in);
            break;
        default:
            comment.reactionGroups = directOptional<QList<GraphQLReactionGroup>>(in);
        }
    });
    return comment;
}

bool GraphQLComment::viewerHasReacted() const
{
    return anyReacted(reactionGroups);
}

GraphQLReview GraphQLReview::fromWire(const githubwire::WireObject& r)
{
    // A review may arrive without a state or a submission date; pullRequestSignal later leaves
    // such a review out.
    return {r.required<QString>("id"), r.optional<QString>("bodyText"), r.optionalURL("url"),
        r.optional<PullRequestReviewState>("state"), r.optional<QString>("submittedAt"),
        r.optional<GraphQLActor>("author")};
}

GraphQLReview GraphQLReview::fromDirect(DirectJsonReader& in)
{
    GraphQLReview review;
    // The default case reads position 5, the author. Bit 0 marks the id as the one required
    // member.
    in.members({"id", "bodyText", "url", "state", "submittedAt", "author"}, 0b1, [&](int member) {
        switch (member) {
        case 0:
            review.id = directRequired<QString>(in);
            break;
        case 1:
            review.bodyText = directOptional<QString>(in);
            break;
        case 2:
            review.url = directOptional<QUrl>(in);
            break;
        case 3:
            review.state = directOptional<PullRequestReviewState>(in);
            break;
        case 4:
            review.submittedAt = directOptional<QString>(in);
            break;
        default:
            review.author = directOptional<GraphQLActor>(in);
        }
    });
    return review;
}

GraphQLReviewThread GraphQLReviewThread::fromWire(const githubwire::WireObject& r)
{
    // The comments are required here, unlike in SearchNode, so threadSignal can go through them
    // without checking that they exist.
    return {r.required<QString>("id"), r.optional<bool>("isResolved"), r.optional<GraphQLActor>("resolvedBy"),
        r.optional<QString>("path"), r.required<GraphQLConnection<GraphQLComment>>("comments")};
}

GraphQLReviewThread GraphQLReviewThread::fromDirect(DirectJsonReader& in)
{
    GraphQLReviewThread thread;
    // 0b10001 sets bits 0 and 4, which are "id" and "comments", the two members read with
    // directRequired. Moving either name means moving its bit.
    in.members({"id", "isResolved", "resolvedBy", "path", "comments"}, 0b10001, [&](int member) {
        switch (member) {
        case 0:
            thread.id = directRequired<QString>(in);
            break;
        case 1:
            thread.isResolved = directOptional<bool>(in);
            break;
        case 2:
            thread.resolvedBy = directOptional<GraphQLActor>(in);
            break;
        case 3:
            thread.path = directOptional<QString>(in);
            break;
        default:
            thread.comments = directRequired<GraphQLConnection<GraphQLComment>>(in);
        }
    });
    return thread;
}

// Keeps the comments in the order of the answer. A thread that does not say whether it is resolved
// counts as unresolved, and a comment without a readable date gets the distant past.
ReviewThreadSignal GraphQLReviewThread::threadSignal() const
{
    QList<ReviewThreadCommentSignal> signalComments;
    signalComments.reserve(comments.nodes.size());
    for (const GraphQLComment& comment : comments.nodes) {
        signalComments.append({comment.id, loginOf(comment.author), comment.bodyText.value_or(QString()),
            comment.url, dateOrDistantPast(comment.createdAt), comment.viewerHasReacted()});
    }
    return {id, isResolved.value_or(false), loginOf(resolvedBy), path, std::move(signalComments)};
}

GraphQLCheckSuite GraphQLCheckSuite::fromWire(const githubwire::WireObject& r)
{
    return {r.required<QString>("status"), r.optional<QString>("conclusion")};
}

// Ignores case, so "COMPLETED" and "completed" both count. A suite with any other status is
// unfinished to the rollup.
bool GraphQLCheckSuite::isCompleted() const
{
    return status.compare(QLatin1String("completed"), Qt::CaseInsensitive) == 0;
}

GraphQLCheckSuite GraphQLCheckSuite::fromDirect(DirectJsonReader& in)
{
    GraphQLCheckSuite suite;
    in.members({"status", "conclusion"}, 0b1, [&](int member) {
        if (member == 0) {
            suite.status = directRequired<QString>(in);
        } else {
            suite.conclusion = directOptional<QString>(in);
        }
    });
    return suite;
}

GraphQLCommit GraphQLCommit::fromWire(const githubwire::WireObject& r)
{
    return {r.optional<GraphQLConnection<GraphQLCheckSuite>>("checkSuites")};
}

GraphQLCommit GraphQLCommit::fromDirect(DirectJsonReader& in)
{
    GraphQLCommit commit;
    // A commit may have no check suites member at all; checkRollup tests for that before using the
    // list.
    in.members({"checkSuites"}, 0,
        [&](int) { commit.checkSuites = directOptional<GraphQLConnection<GraphQLCheckSuite>>(in); });
    return commit;
}

GraphQLCommitOnPullRequest GraphQLCommitOnPullRequest::fromWire(const githubwire::WireObject& r)
{
    return {r.optional<GraphQLCommit>("commit")};
}

GraphQLCommitOnPullRequest GraphQLCommitOnPullRequest::fromDirect(DirectJsonReader& in)
{
    GraphQLCommitOnPullRequest node;
    in.members({"commit"}, 0, [&](int) { node.commit = directOptional<GraphQLCommit>(in); });
    return node;
}

// Looks for a suite that has completed with "failure" or "timed_out", in any case. A suite still
// in progress does not count whatever its conclusion, and neither does a completed one without a
// conclusion or with another one such as "cancelled".
bool GraphQLCheckRollup::hasCompletedFailure() const
{
    return std::any_of(suites.cbegin(), suites.cend(), [](const GraphQLCheckSuite& suite) {
        if (!suite.isCompleted() || !suite.conclusion) {
            return false;
        }
        const QString conclusion = suite.conclusion->toLower();
        return conclusion == QLatin1String("failure") || conclusion == QLatin1String("timed_out");
    });
}

// Independent of hasCompletedFailure: with one failed suite and one still running both are true.
// An empty rollup gives false for both.
bool GraphQLCheckRollup::hasUnfinishedSuite() const
{
    return std::any_of(
        suites.cbegin(), suites.cend(), [](const GraphQLCheckSuite& suite) { return !suite.isCompleted(); });
}

SearchNode SearchNode::fromWire(const githubwire::WireObject& r)
{
    // One record serves several kinds of search result, so only the type and the id are required;
    // a member that a kind lacks stays empty.
    SearchNode node;
    node.typename_ = r.required<QString>("__typename");
    node.id = r.required<QString>("id");
    node.number = r.optional<qint64>("number");
    node.title = r.optional<QString>("title");
    node.bodyText = r.optional<QString>("bodyText");
    node.url = r.optionalURL("url");
    node.createdAt = r.optional<QString>("createdAt");
    node.updatedAt = r.optional<QString>("updatedAt");
    node.state = r.optional<PullRequestState>("state");
    node.isDraft = r.optional<bool>("isDraft");
    node.headRefOid = r.optional<QString>("headRefOid");
    node.repository = r.optional<GraphQLRepository>("repository");
    node.author = r.optional<GraphQLActor>("author");
    node.comments = r.optional<GraphQLConnection<GraphQLComment>>("comments");
    node.reviews = r.optional<GraphQLConnection<GraphQLReview>>("reviews");
    node.reviewThreads = r.optional<GraphQLConnection<GraphQLReviewThread>>("reviewThreads");
    node.reactionGroups = r.optional<QList<GraphQLReactionGroup>>("reactionGroups");
    node.commits = r.optional<GraphQLConnection<GraphQLCommitOnPullRequest>>("commits");
    return node;
}

namespace {

// A search node's members are read in the order of SearchNode::fromDirect's names: what the
// subject is, then from this one on the lists it carries.
constexpr int firstSearchNodeList = 13;

// One member of what the subject is: its type, identity, title, text, address, dates, state,
// head, repository and author.
void readSearchNodeSubject(SearchNode& node, int member, DirectJsonReader& in)
{
    // Expects positions 0 to 12. The default case is 12, the author, so a higher position sent
    // here would be read as an actor.
    switch (member) {
    case 0:
        node.typename_ = directRequired<QString>(in);
        break;
    case 1:
        node.id = directRequired<QString>(in);
        break;
    case 2:
        node.number = directOptional<qint64>(in);
        break;
    case 3:
        node.title = directOptional<QString>(in);
        break;
    case 4:
        node.bodyText = directOptional<QString>(in);
        break;
    case 5:
        node.url = directOptional<QUrl>(in);
        break;
    case 6:
        node.createdAt = directOptional<QString>(in);
        break;
    case 7:
        node.updatedAt = directOptional<QString>(in);
        break;
    case 8:
        node.state = directOptional<PullRequestState>(in);
        break;
    case 9:
        node.isDraft = directOptional<bool>(in);
        break;
    case 10:
        node.headRefOid = directOptional<QString>(in);
        break;
    case 11:
        node.repository = directOptional<GraphQLRepository>(in);
        break;
    default:
        node.author = directOptional<GraphQLActor>(in);
    }
}

// One of the lists the subject carries: its comments, reviews, review threads, reactions and
// commits.
void readSearchNodeList(SearchNode& node, int member, DirectJsonReader& in)
{
    // Positions go on from those of the subject and do not restart at 0: the comments are 13, and
    // the default case is 17, the commits.
    switch (member) {
    case 13:
        node.comments = directOptional<GraphQLConnection<GraphQLComment>>(in);
        break;
    case 14:
        node.reviews = directOptional<GraphQLConnection<GraphQLReview>>(in);
        break;
    case 15:
        node.reviewThreads = directOptional<GraphQLConnection<GraphQLReviewThread>>(in);
        break;
    case 16:
        node.reactionGroups = directOptional<QList<GraphQLReactionGroup>>(in);
        break;
    default:
        node.commits = directOptional<GraphQLConnection<GraphQLCommitOnPullRequest>>(in);
    }
}

} // namespace

SearchNode SearchNode::fromDirect(DirectJsonReader& in)
{
    SearchNode node;
    // The eighteen names have the positions 0 to 17, and 0b11 requires the first two, "__typename"
    // and "id". Their order ties together this list, both switches and firstSearchNodeList: a name
    // added before "comments" shifts the list cases and that constant by one.
    in.members({"__typename", "id", "number", "title", "bodyText", "url", "createdAt", "updatedAt", "state",
                   "isDraft", "headRefOid", "repository", "author", "comments", "reviews", "reviewThreads",
                   "reactionGroups", "commits"},
        0b11, [&](int member) {
            // "author" is 12 and goes to the subject reader; "comments" is 13 and goes to the list
            // reader.
            if (member < firstSearchNodeList) {
                readSearchNodeSubject(node, member, in);
            } else {
                readSearchNodeList(node, member, in);
            }
        });
    return node;
}

// The type name must match exactly, including case. Nodes of any other type yield no mention and
// no assigned subject.
bool SearchNode::isIssueOrPullRequest() const
{
    return typename_ == QLatin1String("Issue") || typename_ == QLatin1String("PullRequest");
}

QString SearchNode::repositoryFullName() const
{
    return repository ? repository->nameWithOwner : unknownRepository;
}

// Uses 0 when the number is missing, so a node with neither repository nor number is identified
// from "unknown/unknown" and 0.
QString SearchNode::subjectID() const
{
    return subjectIdentifier(repositoryFullName(), number.value_or(0));
}

// Falls back to the update date when the creation date is missing or unreadable, and to the
// distant past when both are.
Timestamp SearchNode::createdDate() const
{
    if (const std::optional<Timestamp> created = ISO8601::parse(createdAt)) {
        return *created;
    }
    return dateOrDistantPast(updatedAt);
}

bool SearchNode::viewerHasReacted() const
{
    return anyReacted(reactionGroups);
}

std::optional<MentionCandidate> SearchNode::mentionCandidate() const
{
    if (!isIssueOrPullRequest()) {
        return std::nullopt;
    }
    // Gathers the conversation comments first, then those of each review thread in turn. Two
    // comments and a thread with three give a list of five, in that order.
    QList<IssueCommentSignal> allComments;
    if (comments) {
        for (const GraphQLComment& comment : comments->nodes) {
            allComments.append(issueComment(comment));
        }
    }
    if (reviewThreads) {
        for (const GraphQLReviewThread& thread : reviewThreads->nodes) {
            for (const GraphQLComment& comment : thread.comments.nodes) {
                allComments.append(issueComment(comment));
            }
        }
    }
    // Missing text gets a default, while the address may stay absent. The comment list is moved
    // into the candidate and must not be used afterwards.
    MentionCandidate candidate;
    candidate.repositoryFullName = repositoryFullName();
    candidate.subjectID = subjectID();
    candidate.title = title.value_or(QStringLiteral("Untitled"));
    candidate.bodyText = bodyText.value_or(QString());
    candidate.comments = std::move(allComments);
    candidate.url = url;
    candidate.createdAt = createdDate();
    candidate.updatedAt = dateOrDistantPast(updatedAt);
    candidate.viewerHasReacted = viewerHasReacted();
    return candidate;
}

std::optional<PullRequestSignal> SearchNode::pullRequestSignal() const
{
    if (typename_ != QLatin1String("PullRequest")) {
        return std::nullopt;
    }
    // The head commit, author and address stay optional in the signal. A missing state becomes
    // unknown, and a missing draft flag means not a draft.
    PullRequestSignal signal;
    signal.repositoryFullName = repositoryFullName();
    signal.number = number.value_or(0);
    signal.title = title.value_or(QStringLiteral("Untitled PR"));
    signal.author = loginOf(author);
    signal.url = url;
    signal.updatedAt = dateOrDistantPast(updatedAt);
    signal.state = state.value_or(PullRequestState::unknown);
    signal.isDraft = isDraft.value_or(false);
    signal.headSHA = headRefOid;
    if (reviews) {
        for (const GraphQLReview& review : reviews->nodes) {
            const std::optional<Timestamp> submitted = ISO8601::parse(review.submittedAt);
            // A review needs both a state and a readable submission date, because the signal
            // stores them as plain values. One without a date, such as a review not yet submitted,
            // is skipped rather than dated to the distant past.
            if (!review.state || !submitted) {
                continue;
            }
            signal.reviews.append({review.id, loginOf(review.author), *review.state,
                review.bodyText.value_or(QString()), review.url, *submitted});
        }
    }
    if (reviewThreads) {
        for (const GraphQLReviewThread& thread : reviewThreads->nodes) {
            // Threads are all kept, resolved ones included; the signal carries the resolved flag
            // with it.
            signal.reviewThreads.append(thread.threadSignal());
        }
    }
    return signal;
}

std::optional<AssignedSubjectSignal> SearchNode::assignedSubjectSignal() const
{
    if (!isIssueOrPullRequest()) {
        return std::nullopt;
    }
    // Closed and merged subjects are no longer reported as assigned. An empty optional equals
    // neither value, so a node without a state passes and is treated as open.
    if (state == PullRequestState::closed || state == PullRequestState::merged) {
        return std::nullopt;
    }
    // The check at the top leaves only two types, so whatever is not a pull request is an issue.
    const AssignedSubjectKind kind = typename_ == QLatin1String("PullRequest")
        ? AssignedSubjectKind::pullRequest
        : AssignedSubjectKind::issue;
    return AssignedSubjectSignal{repositoryFullName(), number.value_or(0),
        title.value_or(QStringLiteral("Untitled")), kind, loginOf(author), url, dateOrDistantPast(updatedAt)};
}

// Joins the check suites of all commits the node carries into one flat list, passing over entries
// without a commit or without suites.
std::optional<GraphQLCheckRollup> SearchNode::checkRollup() const
{
    if (!commits) {
        return std::nullopt;
    }
    GraphQLCheckRollup rollup;
    for (const GraphQLCommitOnPullRequest& node : commits->nodes) {
        if (node.commit && node.commit->checkSuites) {
            rollup.suites.append(node.commit->checkSuites->nodes);
        }
    }
    // No suites gives no rollup rather than an empty one. An empty rollup would report no failure
    // and nothing unfinished, which looks the same as checks that have passed.
    if (rollup.suites.isEmpty()) {
        return std::nullopt;
    }
    return rollup;
}

GraphQLSearchResponse GraphQLSearchResponse::fromWire(const githubwire::WireObject& r)
{
    return {r.required<GraphQLSearchResult>("search")};
}

GraphQLSearchResponse GraphQLSearchResponse::fromDirect(DirectJsonReader& in)
{
    GraphQLSearchResponse response;
    in.members({"search"}, 0b1, [&](int) { response.search = directRequired<GraphQLSearchResult>(in); });
    return response;
}

GraphQLStateSearchResponse GraphQLStateSearchResponse::fromWire(const githubwire::WireObject& r)
{
    // Each search is optional, so an answer that lacks one of them still gives the results of the
    // others.
    return {r.optional<GraphQLSearchResult>("reviewRequests"), r.optional<GraphQLSearchResult>("assigned"),
        r.optional<GraphQLSearchResult>("ownPullRequests"),
        r.optional<GraphQLSearchResult>("reviewRequestedPullRequests")};
}

GraphQLStateSearchResponse GraphQLStateSearchResponse::fromDirect(DirectJsonReader& in)
{
    GraphQLStateSearchResponse response;
    in.members(
        {"reviewRequests", "assigned", "ownPullRequests", "reviewRequestedPullRequests"}, 0, [&](int member) {
            // The pointers stand in the order of the names above, so position 2 writes to
            // ownPullRequests. A change to one order must be made in the other, or results land in
            // the wrong field.
            std::optional<GraphQLSearchResult>* const results[] = {&response.reviewRequests,
                &response.assigned, &response.ownPullRequests, &response.reviewRequestedPullRequests};
            *results[member] = directOptional<GraphQLSearchResult>(in);
        });
    return response;
}

GraphQLConversationSearchResponse GraphQLConversationSearchResponse::fromWire(const githubwire::WireObject& r)
{
    return {r.optional<GraphQLSearchResult>("issueMentions"),
        r.optional<GraphQLSearchResult>("pullRequestMentions"),
        r.optional<GraphQLSearchResult>("ownPullRequests")};
}

GraphQLConversationSearchResponse GraphQLConversationSearchResponse::fromDirect(DirectJsonReader& in)
{
    GraphQLConversationSearchResponse response;
    in.members({"issueMentions", "pullRequestMentions", "ownPullRequests"}, 0, [&](int member) {
        // Position 1 selects pullRequestMentions; as in GraphQLStateSearchResponse, this table and
        // the list of names must keep the same order.
        std::optional<GraphQLSearchResult>* const results[]
            = {&response.issueMentions, &response.pullRequestMentions, &response.ownPullRequests};
        *results[member] = directOptional<GraphQLSearchResult>(in);
    });
    return response;
}

GraphQLReactedNode GraphQLReactedNode::fromWire(const githubwire::WireObject& r)
{
    // The id is optional here although SearchNode requires it, so a node that gives only its type
    // still decodes.
    return {r.required<QString>("__typename"), r.optional<QString>("id"),
        r.optional<QList<GraphQLReactionGroup>>("reactionGroups")};
}

GraphQLReactedNodesResponse GraphQLReactedNodesResponse::fromWire(const githubwire::WireObject& r)
{
    // The list must be present, but its entries are optional: GraphQL can answer with null for an
    // id that resolves to nothing.
    return {r.required<QList<std::optional<GraphQLReactedNode>>>("nodes")};
}

GraphQLSubjectReactionRepository::Subject GraphQLSubjectReactionRepository::Subject::fromWire(
    const githubwire::WireObject& r)
{
    return {r.optional<QList<GraphQLReactionGroup>>("reactionGroups")};
}

GraphQLSubjectReactionRepository GraphQLSubjectReactionRepository::fromWire(const githubwire::WireObject& r)
{
    // Issue and pull request are separate optional members, so either can be missing without
    // failing the repository.
    return {r.optional<Subject>("issue"), r.optional<Subject>("pullRequest")};
}

// The member names are not fixed, so the loop takes every key of the answer and treats its value
// as a repository. The results are stored under the same keys, by which a caller can match them to
// what it asked for.
GraphQLSubjectReactionsResponse GraphQLSubjectReactionsResponse::fromWire(const githubwire::WireObject& r)
{
    GraphQLSubjectReactionsResponse response;
    const QJsonObject& object = r.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Held in a local variable because constData() points into it; the bytes must live until
        // the lookup below has finished.
        const QByteArray key = it.key().toUtf8();
        // A key without a repository value gets no entry in the map, so callers have to expect
        // missing keys.
        if (std::optional<GraphQLSubjectReactionRepository> repository
            = r.optional<GraphQLSubjectReactionRepository>(key.constData())) {
            response.repositories.insert(it.key(), std::move(*repository));
        }
    }
    return response;
}

} // namespace tarnwhistle
