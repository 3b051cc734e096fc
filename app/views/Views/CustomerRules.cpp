/*
 * Derives the customers pane's lists and totals from the inbox's items, without changing them or
 * keeping anything between calls. waitingItems picks and sorts the customer items, summaries
 * groups that result by channel, and summaryHeader counts both and adds the mentions, which appear
 * in neither.
 */
#include "CustomerRules.h"

#include <QHash>

#include <algorithm>

namespace tarnwhistle::CustomerRules {

bool isCustomerKind(NotificationKind kind)
{
    return kind == NotificationKind::slackCustomerThread || kind == NotificationKind::slackCustomerQuestion
        || kind == NotificationKind::googleChatCustomerThread;
}

bool isMentionKind(NotificationKind kind)
{
    return kind == NotificationKind::slackMention || kind == NotificationKind::googleChatMention;
}

QList<NotificationItem> waitingItems(const QList<NotificationItem>& items)
{
    QList<NotificationItem> result;
    for (const NotificationItem& item : items) {
        if (!item.isDismissed && isCustomerKind(item.kind)) {
            result.append(item);
        }
    }
    std::stable_sort(result.begin(), result.end(),
        [](const NotificationItem& a, const NotificationItem& b) { return a.updatedAt > b.updatedAt; });
    return result;
}

QList<NotificationItem> mentionItems(const QList<NotificationItem>& items)
{
    QList<NotificationItem> result;
    for (const NotificationItem& item : items) {
        if (!item.isDismissed && isMentionKind(item.kind)) {
            result.append(item);
        }
    }
    return result;
}

QList<CustomerChannelSummary> summaries(const QList<NotificationItem>& items)
{
    // Groups in the order their first item appears, so the stable sort below has a fixed start.
    QList<QList<NotificationItem>> groups;
    // Maps a `contextID` to its group's position in `groups`.
    QHash<QString, qsizetype> groupIndex;
    for (const NotificationItem& item : waitingItems(items)) {
        const auto found = groupIndex.constFind(item.contextID);
        if (found == groupIndex.constEnd()) {
            // The size before the append is the index the new group is about to get. Items of
            // channels A, B, A give A index 0 with two items and B index 1 with one.
            groupIndex.insert(item.contextID, groups.size());
            groups.append({item});
        } else {
            groups[*found].append(item);
        }
    }

    QList<CustomerChannelSummary> result;
    for (const QList<NotificationItem>& group : groups) {
        // The waiting order already puts the latest update first. The oldest has to be searched
        // for, since it goes by creation time, which that order ignores. The pointers stay valid
        // because the group is not modified meanwhile.
        const NotificationItem* latest = &group.first();
        const NotificationItem* oldest = &group.first();
        for (const NotificationItem& item : group) {
            // Strict comparisons: of equal times the first in the group stays.
            if (item.updatedAt > latest->updatedAt) {
                latest = &item;
            }
            if (item.createdAt < oldest->createdAt) {
                oldest = &item;
            }
        }
        result.append({group.first().contextID, latest->contextLabel, static_cast<int>(group.size()),
            oldest->createdAt, latest->updatedAt, latest->actor});
    }
    std::stable_sort(
        result.begin(), result.end(), [](const CustomerChannelSummary& a, const CustomerChannelSummary& b) {
            // The earlier time means the longer wait and comes first; names decide between equal
            // times.
            if (a.oldestAt != b.oldestAt) {
                return a.oldestAt < b.oldestAt;
            }
            return QString::localeAwareCompare(a.name.toCaseFolded(), b.name.toCaseFolded()) < 0;
        });
    return result;
}

CustomerSummaryHeader summaryHeader(const QList<NotificationItem>& items)
{
    const QList<CustomerChannelSummary> channels = summaries(items);
    CustomerSummaryHeader header;
    header.openCount = static_cast<int>(waitingItems(items).size());
    header.channelCount = static_cast<int>(channels.size());
    if (!channels.isEmpty()) {
        // summaries sorts by the oldest wait, so the first channel holds the oldest of the whole
        // list.
        header.oldestAt = channels.first().oldestAt;
    }
    header.mentionCount = static_cast<int>(mentionItems(items).size());
    return header;
}

} // namespace tarnwhistle::CustomerRules
