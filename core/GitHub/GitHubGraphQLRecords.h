#pragma once

#include "GitHub/GitHubDirectWire.h"
#include "GitHub/GitHubWire.h"
#include "Notifications/NotificationInputs.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

// The GraphQL side of the GitHub client: the request envelope with the variables of the named
// operations, and the answers read into records. Dates stay text until a record is converted.

namespace tarnwhistle {

// ---- Requests -----------------------------------------------------------------------------

// The POST body: {"query": ..., "variables": {...}}.
struct GraphQLRequest {
    QString query;
    QJsonObject variables;
    QJsonObject toJson() const;
};

struct StateSearchVariables {
    QString reviewRequests;
    QString assigned;
    QString ownPullRequests;
    QString reviewRequestedPullRequests;
    QJsonObject toJson() const;
};

struct ConversationSearchVariables {
    QString issueMentions;
    QString pullRequestMentions;
    QString ownPullRequests;
    QJsonObject toJson() const;
};

struct ReactedNodesVariables {
    QList<QString> ids;
    QJsonObject toJson() const;
};

// One issue or pull request named by its subject id ("owner/name#12").
struct GitHubSubjectReference {
    QString subjectID;
    QString owner;
    QString name;
    qint64 number = 0;

    // Nothing for a text that does not split into owner, name and a decimal number.
    static std::optional<GitHubSubjectReference> fromSubjectID(const QString& subjectID);

    bool operator==(const GitHubSubjectReference&) const = default;
};
size_t qHash(const GitHubSubjectReference& reference, size_t seed = 0) noexcept;

// Written flat, three members per reference numbered by its position: owner0, name0, number0,
// owner1, ... to match the variables the subject-reactions operation declares.
struct SubjectReactionsVariables {
    QList<GitHubSubjectReference> references;
    QJsonObject toJson() const;
};

// ---- Answers ------------------------------------------------------------------------------

struct GraphQLError {
    QString message;
    static GraphQLError fromWire(const githubwire::WireObject& r);
    static GraphQLError fromDirect(DirectJsonReader& in);

    bool operator==(const GraphQLError&) const = default;
};

struct GraphQLRepository {
    QString nameWithOwner;
    static GraphQLRepository fromWire(const githubwire::WireObject& r);
    static GraphQLRepository fromDirect(DirectJsonReader& in);

    bool operator==(const GraphQLRepository&) const = default;
};

struct GraphQLActor {
    std::optional<QString> login;
    static GraphQLActor fromWire(const githubwire::WireObject& r);
    static GraphQLActor fromDirect(DirectJsonReader& in);

    bool operator==(const GraphQLActor&) const = default;
};

struct GraphQLReactionGroup {
    bool viewerHasReacted = false;
    static GraphQLReactionGroup fromWire(const githubwire::WireObject& r);
    static GraphQLReactionGroup fromDirect(DirectJsonReader& in);

    bool operator==(const GraphQLReactionGroup&) const = default;
};

// Where one page of a list stands among the others: forward for a search read from its start,
// backward for comments read from their end. Absent members tell nothing more follows.
struct GraphQLPageInfo {
    std::optional<bool> hasNextPage;
    std::optional<QString> endCursor;
    std::optional<bool> hasPreviousPage;
    std::optional<QString> startCursor;
    static GraphQLPageInfo fromWire(const githubwire::WireObject& r);
    static GraphQLPageInfo fromDirect(DirectJsonReader& in);

    bool operator==(const GraphQLPageInfo&) const = default;
};

template <class Node> struct GraphQLConnection {
    QList<Node> nodes;
    std::optional<GraphQLPageInfo> pageInfo;
    static GraphQLConnection fromWire(const githubwire::WireObject& r)
    {
        return {r.required<QList<Node>>("nodes"), r.optional<GraphQLPageInfo>("pageInfo")};
    }
    static GraphQLConnection fromDirect(DirectJsonReader& in) requires githubwire::DirectRecord<Node>
    {
        GraphQLConnection connection;
        in.members({"nodes", "pageInfo"}, 0b1, [&](int member) {
            if (member == 0) {
                connection.nodes = githubwire::directRequired<QList<Node>>(in);
            } else {
                connection.pageInfo = githubwire::directOptional<GraphQLPageInfo>(in);
            }
        });
        return connection;
    }

    bool operator==(const GraphQLConnection&) const = default;
};

struct GraphQLComment {
    QString id;
    std::optional<QString> bodyText;
    std::optional<QUrl> url;
    std::optional<QString> createdAt;
    std::optional<GraphQLActor> author;
    std::optional<QList<GraphQLReactionGroup>> reactionGroups;
    static GraphQLComment fromWire(const githubwire::WireObject& r);
    static GraphQLComment fromDirect(DirectJsonReader& in);

    bool operator==(const GraphQLComment&) const = default;

    bool viewerHasReacted() const;
};

struct GraphQLReview {
    QString id;
    std::optional<QString> bodyText;
    std::optional<QUrl> url;
    std::optional<PullRequestReviewState> state;
    std::optional<QString> submittedAt;
    std::optional<GraphQLActor> author;
    static GraphQLReview fromWire(const githubwire::WireObject& r);
    static GraphQLReview fromDirect(DirectJsonReader& in);

    bool operator==(const GraphQLReview&) const = default;
};

struct GraphQLReviewThread {
    QString id;
    std::optional<bool> isResolved;
    std::optional<GraphQLActor> resolvedBy;
    std::optional<QString> path;
    GraphQLConnection<GraphQLComment> comments;
    static GraphQLReviewThread fromWire(const githubwire::WireObject& r);
    static GraphQLReviewThread fromDirect(DirectJsonReader& in);

    bool operator==(const GraphQLReviewThread&) const = default;

    ReviewThreadSignal threadSignal() const;
};

struct GraphQLCheckSuite {
    QString status;
    std::optional<QString> conclusion;
    static GraphQLCheckSuite fromWire(const githubwire::WireObject& r);
    static GraphQLCheckSuite fromDirect(DirectJsonReader& in);

    bool operator==(const GraphQLCheckSuite&) const = default;

    bool isCompleted() const;
};

struct GraphQLCommit {
    std::optional<GraphQLConnection<GraphQLCheckSuite>> checkSuites;
    static GraphQLCommit fromWire(const githubwire::WireObject& r);
    static GraphQLCommit fromDirect(DirectJsonReader& in);

    bool operator==(const GraphQLCommit&) const = default;
};

struct GraphQLCommitOnPullRequest {
    std::optional<GraphQLCommit> commit;
    static GraphQLCommitOnPullRequest fromWire(const githubwire::WireObject& r);
    static GraphQLCommitOnPullRequest fromDirect(DirectJsonReader& in);

    bool operator==(const GraphQLCommitOnPullRequest&) const = default;
};

// The check suites of a pull request's last commit; only made with at least one suite.
struct GraphQLCheckRollup {
    QList<GraphQLCheckSuite> suites;
    // At least one suite completed and failed or timed out, whether or not others still run: its
    // failures stand while another check (one that reacts to an edit, say) runs again.
    bool hasCompletedFailure() const;
    // At least one suite has not completed: a job of it runs, perhaps again while the suite's other
    // jobs keep their results.
    bool hasUnfinishedSuite() const;
};

// One issue or pull request of a search, with whatever the query selected.
struct SearchNode {
    QString typename_;
    QString id;
    std::optional<qint64> number;
    std::optional<QString> title;
    std::optional<QString> bodyText;
    std::optional<QUrl> url;
    std::optional<QString> createdAt;
    std::optional<QString> updatedAt;
    std::optional<PullRequestState> state;
    std::optional<bool> isDraft;
    std::optional<QString> headRefOid;
    std::optional<GraphQLRepository> repository;
    std::optional<GraphQLActor> author;
    std::optional<GraphQLConnection<GraphQLComment>> comments;
    std::optional<GraphQLConnection<GraphQLReview>> reviews;
    std::optional<GraphQLConnection<GraphQLReviewThread>> reviewThreads;
    std::optional<QList<GraphQLReactionGroup>> reactionGroups;
    std::optional<GraphQLConnection<GraphQLCommitOnPullRequest>> commits;
    static SearchNode fromWire(const githubwire::WireObject& r);
    static SearchNode fromDirect(DirectJsonReader& in);

    bool operator==(const SearchNode&) const = default;

    bool isIssueOrPullRequest() const;
    QString repositoryFullName() const;
    QString subjectID() const;
    // The creation time, else the last update, else the distant past.
    Timestamp createdDate() const;
    bool viewerHasReacted() const;
    std::optional<MentionCandidate> mentionCandidate() const;
    std::optional<PullRequestSignal> pullRequestSignal() const;
    std::optional<AssignedSubjectSignal> assignedSubjectSignal() const;
    std::optional<GraphQLCheckRollup> checkRollup() const;
};

struct GraphQLSearchResult {
    QList<SearchNode> nodes;
    // How many results the search matched in all; GitHub hands over no more than 1,000 of them.
    std::optional<qint64> issueCount;
    std::optional<GraphQLPageInfo> pageInfo;
    static GraphQLSearchResult fromWire(const githubwire::WireObject& r);
    static GraphQLSearchResult fromDirect(DirectJsonReader& in);

    bool operator==(const GraphQLSearchResult&) const = default;
};

struct GraphQLSearchResponse {
    GraphQLSearchResult search;
    static GraphQLSearchResponse fromWire(const githubwire::WireObject& r);
    static GraphQLSearchResponse fromDirect(DirectJsonReader& in);

    bool operator==(const GraphQLSearchResponse&) const = default;
};

struct GraphQLStateSearchResponse {
    std::optional<GraphQLSearchResult> reviewRequests;
    std::optional<GraphQLSearchResult> assigned;
    std::optional<GraphQLSearchResult> ownPullRequests;
    std::optional<GraphQLSearchResult> reviewRequestedPullRequests;
    static GraphQLStateSearchResponse fromWire(const githubwire::WireObject& r);
    static GraphQLStateSearchResponse fromDirect(DirectJsonReader& in);

    bool operator==(const GraphQLStateSearchResponse&) const = default;
};

struct GraphQLConversationSearchResponse {
    std::optional<GraphQLSearchResult> issueMentions;
    std::optional<GraphQLSearchResult> pullRequestMentions;
    std::optional<GraphQLSearchResult> ownPullRequests;
    static GraphQLConversationSearchResponse fromWire(const githubwire::WireObject& r);
    static GraphQLConversationSearchResponse fromDirect(DirectJsonReader& in);

    bool operator==(const GraphQLConversationSearchResponse&) const = default;
};

// One list read further back from one issue, pull request or review thread: its comments, or a
// pull request's reviews or review threads.
struct GraphQLEarlierListResponse {
    struct Owner {
        std::optional<GraphQLConnection<GraphQLComment>> comments;
        std::optional<GraphQLConnection<GraphQLReview>> reviews;
        std::optional<GraphQLConnection<GraphQLReviewThread>> reviewThreads;
        static Owner fromWire(const githubwire::WireObject& r);
    };
    std::optional<Owner> node;
    static GraphQLEarlierListResponse fromWire(const githubwire::WireObject& r);
};

struct GraphQLReactedNode {
    QString typename_;
    std::optional<QString> id;
    std::optional<QList<GraphQLReactionGroup>> reactionGroups;
    static GraphQLReactedNode fromWire(const githubwire::WireObject& r);
};

// GitHub answers null for an id that no longer resolves; the entry stays, empty.
struct GraphQLReactedNodesResponse {
    QList<std::optional<GraphQLReactedNode>> nodes;
    static GraphQLReactedNodesResponse fromWire(const githubwire::WireObject& r);
};

struct GraphQLSubjectReactionRepository {
    struct Subject {
        std::optional<QList<GraphQLReactionGroup>> reactionGroups;
        static Subject fromWire(const githubwire::WireObject& r);
    };
    std::optional<Subject> issue;
    std::optional<Subject> pullRequest;
    static GraphQLSubjectReactionRepository fromWire(const githubwire::WireObject& r);
};

// The data object's members are the query's aliases; a null member (a repository that does not
// exist or is not visible) is left out.
struct GraphQLSubjectReactionsResponse {
    QMap<QString, GraphQLSubjectReactionRepository> repositories;
    static GraphQLSubjectReactionsResponse fromWire(const githubwire::WireObject& r);
};

// The answer envelope: "data" and "errors", both optional.
template <class Data> struct GraphQLResponse {
    std::optional<Data> data;
    std::optional<QList<GraphQLError>> errors;
    static GraphQLResponse fromWire(const githubwire::WireObject& r)
    {
        return {r.optional<Data>("data"), r.optional<QList<GraphQLError>>("errors")};
    }
    static GraphQLResponse fromDirect(DirectJsonReader& in) requires githubwire::DirectRecord<Data>
    {
        GraphQLResponse response;
        in.members({"data", "errors"}, 0, [&](int member) {
            if (member == 0) {
                response.data = githubwire::directOptional<Data>(in);
            } else {
                response.errors = githubwire::directOptional<QList<GraphQLError>>(in);
            }
        });
        return response;
    }

    bool operator==(const GraphQLResponse&) const = default;
};

} // namespace tarnwhistle
