/*
 * Defines how reactions are linked to inbox items, and writes the GraphQL texts that ask for them.
 * Item ids are a prefix plus a node or subject id; the same prefixes serve to build ids from
 * search results and, in GitHubReactionLookup, to take them apart again. Search results give both
 * the ids examined and those reacted to, so items the search did not cover can be told from items
 * without a reaction.
 */
#include "GitHubReactions.h"

namespace tarnwhistle {

namespace {

const QString mentionPrefix = QStringLiteral("mention:");
const QString replyPrefix = QStringLiteral("reviewThreadReply:");

void note(ReactionItemState& state, const QString& id, bool reacted)
{
    // Each reacted id is thus also an examined one. A later false does not remove an earlier true,
    // so an id met twice stays reacted if either sighting was.
    state.examinedIDs.insert(id);
    if (reacted) {
        state.reactedIDs.insert(id);
    }
}

} // namespace

const QString& mentionItemPrefix()
{
    return mentionPrefix;
}

const QString& replyItemPrefix()
{
    return replyPrefix;
}

ReactionItemState reactionItemState(const QList<SearchNode>& nodes)
{
    ReactionItemState state;
    for (const SearchNode& node : nodes) {
        if (!node.isIssueOrPullRequest()) {
            continue;
        }
        // A mention in the subject's own text is identified by the subject id, the same case the
        // look-up recognises by comparing the two.
        note(state, mentionPrefix + node.subjectID(), node.viewerHasReacted());
        if (node.comments) {
            for (const GraphQLComment& comment : node.comments->nodes) {
                note(state, mentionPrefix + comment.id, comment.viewerHasReacted());
            }
        }
        if (!node.reviewThreads) {
            continue;
        }
        for (const GraphQLReviewThread& thread : node.reviewThreads->nodes) {
            for (const GraphQLComment& comment : thread.comments.nodes) {
                const bool reacted = comment.viewerHasReacted();
                // The thread alone does not tell whether the inbox holds this comment as a mention
                // or as a reply, so both ids are noted: comment C gives "mention:C" and
                // "reviewThreadReply:C".
                note(state, mentionPrefix + comment.id, reacted);
                note(state, replyPrefix + comment.id, reacted);
            }
        }
    }
    return state;
}

const QString& reactedNodesQuery()
{
    // A node of any other type answers with __typename only, without an id, and the look-up passes
    // over it.
    static const QString query = QStringLiteral("query TarnwhistleReactedNodes($ids: [ID!]!) {\n"
                                                "  nodes(ids: $ids) {\n"
                                                "    __typename\n"
                                                "    ... on IssueComment {\n"
                                                "      id\n"
                                                "      reactionGroups { viewerHasReacted }\n"
                                                "    }\n"
                                                "    ... on PullRequestReviewComment {\n"
                                                "      id\n"
                                                "      reactionGroups { viewerHasReacted }\n"
                                                "    }\n"
                                                "  }\n"
                                                "}");
    return query;
}

QList<QString> subjectReactionDeclarations(qsizetype position)
{
    const QString i = QString::number(position);
    // Position 2 gives $owner2, $name2 and $number2, the names its alias block uses.
    return {QStringLiteral("$owner") + i + QStringLiteral(": String!"),
        QStringLiteral("$name") + i + QStringLiteral(": String!"),
        QStringLiteral("$number") + i + QStringLiteral(": Int!")};
}

QString subjectReactionAliasBlock(qsizetype position)
{
    const QString i = QString::number(position);
    // Issues and pull requests share one numbering within a repository, so both are asked for and
    // the one that does not exist comes back null.
    const QList<QString> lines{
        QStringLiteral("  subject") + i + QStringLiteral(": repository(owner: $owner") + i
            + QStringLiteral(", name: $name") + i + QStringLiteral(") {"),
        QStringLiteral("    issue(number: $number") + i + QStringLiteral(") {"),
        QStringLiteral("      reactionGroups { viewerHasReacted }"),
        QStringLiteral("    }"),
        QStringLiteral("    pullRequest(number: $number") + i + QStringLiteral(") {"),
        QStringLiteral("      reactionGroups { viewerHasReacted }"),
        QStringLiteral("    }"),
        QStringLiteral("  }"),
    };
    return lines.join(QLatin1Char('\n'));
}

// `count` must equal the number of references behind the variables and be at least 1. For 2 it
// writes six declarations and the blocks subject0 and subject1.
QString subjectReactionsQuery(qsizetype count)
{
    QList<QString> declarations;
    QList<QString> blocks;
    for (qsizetype position = 0; position < count; ++position) {
        declarations.append(subjectReactionDeclarations(position));
        blocks.append(subjectReactionAliasBlock(position));
    }
    return QStringLiteral("query TarnwhistleSubjectReactions(") + declarations.join(QStringLiteral(", "))
        + QStringLiteral(") {\n") + blocks.join(QLatin1Char('\n')) + QStringLiteral("\n}");
}

} // namespace tarnwhistle
