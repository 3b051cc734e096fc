#pragma once

#include "GitHub/GitHubGraphQLRecords.h"

#include <QList>
#include <QSet>
#include <QString>

// Which inbox items the viewer has reacted to. Mentions and review-thread replies stop being
// news once the user has reacted to them; the ids here are the ids the classifier gives those
// items: "mention:" + subject id (owner/name#number) for the text of an issue or pull request
// itself, "mention:" + node id for a comment, and also "reviewThreadReply:" + node id for a
// comment in a review thread.

namespace tarnwhistle {

// "mention:" and "reviewThreadReply:", the prefixes of those ids.
const QString& mentionItemPrefix();
const QString& replyItemPrefix();

// What a list of search nodes reveals. Every reacted id is an examined id too.
struct ReactionItemState {
    QSet<QString> reactedIDs;
    QSet<QString> examinedIDs;

    bool operator==(const ReactionItemState&) const = default;
};

// The ids of every issue and pull request among `nodes`, of their comments and of the comments
// of their review threads; other node types reveal nothing.
ReactionItemState reactionItemState(const QList<SearchNode>& nodes);

// The node look-up of comments by id, "TarnwhistleReactedNodes".
const QString& reactedNodesQuery();

// The building steps of "TarnwhistleSubjectReactions", assembled per request with one aliased
// repository selection per subject, numbered from 0.
QList<QString> subjectReactionDeclarations(qsizetype position);
QString subjectReactionAliasBlock(qsizetype position);
QString subjectReactionsQuery(qsizetype count);

} // namespace tarnwhistle
