#pragma once

#include "Foundation/RawValueEnum.h"
#include "Models/NotificationSource.h"

#include <QHashFunctions>
#include <QString>

namespace tarnwhistle {

// What an inbox item is. The first nine come from GitHub, the next three from Slack and the last
// three from Google Chat.
enum class NotificationKind {
    mention,
    reviewThreadReply,
    reviewRequested,
    reviewReceived,
    pullRequestChecksFailed,
    assignedSubject,
    workflowFailed,
    workflowStartFailed,
    approvalRequested,
    slackMention,
    slackCustomerThread,
    slackCustomerQuestion,
    googleChatMention,
    googleChatCustomerThread,
    googleChatDirectMessage,
};

template <> struct EnumCases<NotificationKind> {
    static constexpr std::array values{
        NotificationKind::mention,
        NotificationKind::reviewThreadReply,
        NotificationKind::reviewRequested,
        NotificationKind::reviewReceived,
        NotificationKind::pullRequestChecksFailed,
        NotificationKind::assignedSubject,
        NotificationKind::workflowFailed,
        NotificationKind::workflowStartFailed,
        NotificationKind::approvalRequested,
        NotificationKind::slackMention,
        NotificationKind::slackCustomerThread,
        NotificationKind::slackCustomerQuestion,
        NotificationKind::googleChatMention,
        NotificationKind::googleChatCustomerThread,
        NotificationKind::googleChatDirectMessage,
    };
    static constexpr const char* typeName = "NotificationKind";
};

QString rawValue(NotificationKind kind);
// The English label the inbox shows.
QString displayName(NotificationKind kind);
// The name of the symbol image the inbox row shows.
QString symbolName(NotificationKind kind);
// The service whose polls bring items of the kind.
NotificationSource sourceOf(NotificationKind kind);

inline size_t qHash(NotificationKind kind, size_t seed = 0) noexcept
{
    return ::qHash(rawValue(kind), seed);
}

} // namespace tarnwhistle
