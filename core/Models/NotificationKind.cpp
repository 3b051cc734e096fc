/*
 * Gives each notification kind its raw text, its English label, its symbol name and the service it
 * belongs to. The four functions are independent switches with no shared state. None has a
 * `default` label, so a compiler that warns about unhandled enumerators can point at each switch a
 * new kind was left out of. The raw text reaches further than the other strings: the header's
 * `qHash` hashes it and the poll cursor writes it to JSON. The cursor also relies on the source
 * mapping when it forgets the kinds of one service.
 */
#include "NotificationKind.h"

namespace tarnwhistle {

// `PollCursor::toJson` writes this text in front of each kind's time, so changing a string changes
// the JSON format and entries written with the old text no longer match. The strings must also
// stay distinct, or two kinds could not be told apart in that array.
QString rawValue(NotificationKind kind)
{
    switch (kind) {
    case NotificationKind::mention:
        return QStringLiteral("mention");
    case NotificationKind::reviewThreadReply:
        return QStringLiteral("reviewThreadReply");
    case NotificationKind::reviewRequested:
        return QStringLiteral("reviewRequested");
    case NotificationKind::reviewReceived:
        return QStringLiteral("reviewReceived");
    case NotificationKind::pullRequestChecksFailed:
        return QStringLiteral("pullRequestChecksFailed");
    case NotificationKind::assignedSubject:
        return QStringLiteral("assignedSubject");
    case NotificationKind::workflowFailed:
        return QStringLiteral("workflowFailed");
    case NotificationKind::workflowStartFailed:
        return QStringLiteral("workflowStartFailed");
    case NotificationKind::approvalRequested:
        return QStringLiteral("approvalRequested");
    case NotificationKind::slackMention:
        return QStringLiteral("slackMention");
    case NotificationKind::slackCustomerThread:
        return QStringLiteral("slackCustomerThread");
    case NotificationKind::slackCustomerQuestion:
        return QStringLiteral("slackCustomerQuestion");
    case NotificationKind::googleChatMention:
        return QStringLiteral("googleChatMention");
    case NotificationKind::googleChatCustomerThread:
        return QStringLiteral("googleChatCustomerThread");
    case NotificationKind::googleChatDirectMessage:
        return QStringLiteral("googleChatDirectMessage");
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer. The
    // result is a null string, so all such values share one hash.
    return {};
}

// Display text only: neither the hash nor the cursor's JSON uses it, so rewording a label leaves
// those unchanged.
QString displayName(NotificationKind kind)
{
    switch (kind) {
    case NotificationKind::mention:
        return QStringLiteral("Mention");
    case NotificationKind::reviewThreadReply:
        return QStringLiteral("Thread reply");
    case NotificationKind::reviewRequested:
        return QStringLiteral("Review requested");
    case NotificationKind::reviewReceived:
        return QStringLiteral("PR review");
    case NotificationKind::pullRequestChecksFailed:
        return QStringLiteral("PR checks failed");
    case NotificationKind::assignedSubject:
        return QStringLiteral("Assigned item");
    // The labels of both workflow kinds say "Pipeline", so a search for the visible text does not
    // lead to the enumerator's name.
    case NotificationKind::workflowFailed:
        return QStringLiteral("Pipeline failed");
    case NotificationKind::workflowStartFailed:
        return QStringLiteral("Pipeline failed to start");
    case NotificationKind::approvalRequested:
        return QStringLiteral("Approval requested");
    case NotificationKind::slackMention:
        return QStringLiteral("Slack mention");
    // This label and the next do not name Slack, while all three Google Chat labels name their
    // service.
    case NotificationKind::slackCustomerThread:
        return QStringLiteral("Customer thread");
    case NotificationKind::slackCustomerQuestion:
        return QStringLiteral("Customer question");
    case NotificationKind::googleChatMention:
        return QStringLiteral("Google Chat mention");
    case NotificationKind::googleChatCustomerThread:
        return QStringLiteral("Google Chat customer thread");
    case NotificationKind::googleChatDirectMessage:
        return QStringLiteral("Google Chat direct message");
    }
    return {};
}

// The names are those of SF Symbols, dots included, and must match a symbol exactly. They are not
// unique, so a kind cannot be recovered from its symbol.
QString symbolName(NotificationKind kind)
{
    switch (kind) {
    case NotificationKind::mention:
        return QStringLiteral("at");
    case NotificationKind::reviewThreadReply:
        return QStringLiteral("text.bubble");
    case NotificationKind::reviewRequested:
        return QStringLiteral("person.crop.circle.badge.questionmark");
    case NotificationKind::reviewReceived:
        return QStringLiteral("checkmark.seal");
    case NotificationKind::pullRequestChecksFailed:
        return QStringLiteral("exclamationmark.triangle");
    case NotificationKind::assignedSubject:
        return QStringLiteral("person.crop.circle.badge.exclamationmark");
    case NotificationKind::workflowFailed:
        return QStringLiteral("xmark.octagon");
    case NotificationKind::workflowStartFailed:
        return QStringLiteral("exclamationmark.octagon");
    case NotificationKind::approvalRequested:
        return QStringLiteral("hand.raised");
    case NotificationKind::slackMention:
        return QStringLiteral("at.circle");
    case NotificationKind::slackCustomerThread:
        return QStringLiteral("bubble.left.and.bubble.right");
    case NotificationKind::slackCustomerQuestion:
        return QStringLiteral("questionmark.bubble");
    // Shares "at.circle" with the Slack mention, as the customer thread kinds of both chat
    // services share their double bubble. Only the GitHub mention uses the plain "at".
    case NotificationKind::googleChatMention:
        return QStringLiteral("at.circle");
    case NotificationKind::googleChatCustomerThread:
        return QStringLiteral("bubble.left.and.bubble.right");
    case NotificationKind::googleChatDirectMessage:
        return QStringLiteral("bubble.left");
    }
    return {};
}

// `PollCursor::forgetKindsOf` drops the entries whose kind maps to the given source. For `slack`
// these are the three Slack kinds, and the other twelve stay. A kind listed in the wrong group
// would lose its entry along with another service's and survive the forgetting of its own.
NotificationSource sourceOf(NotificationKind kind)
{
    switch (kind) {
    case NotificationKind::mention:
    case NotificationKind::reviewThreadReply:
    case NotificationKind::reviewRequested:
    case NotificationKind::reviewReceived:
    case NotificationKind::pullRequestChecksFailed:
    case NotificationKind::assignedSubject:
    case NotificationKind::workflowFailed:
    case NotificationKind::workflowStartFailed:
    case NotificationKind::approvalRequested:
        return NotificationSource::github;
    case NotificationKind::slackMention:
    case NotificationKind::slackCustomerThread:
    case NotificationKind::slackCustomerQuestion:
        return NotificationSource::slack;
    case NotificationKind::googleChatMention:
    case NotificationKind::googleChatCustomerThread:
    case NotificationKind::googleChatDirectMessage:
        return NotificationSource::googleChat;
    }
    // An out-of-range value counts as GitHub, because the return type has no empty value like the
    // null string the other functions fall back to.
    return NotificationSource::github;
}

} // namespace tarnwhistle
