/*
 * Sorts a copy of the batch by update time, turns its head into item notices and appends a summary
 * when items are left over.
 */
#include "NotificationBatchPlan.h"

#include <algorithm>

namespace tarnwhistle {

QList<PlannedNotification> NotificationBatchPlan::plan(
    const QList<NotificationItem>& items, int totalUnreadCount)
{
    QList<NotificationItem> newestFirst = items;
    // Stable, so items with equal update times keep the caller's order.
    std::stable_sort(newestFirst.begin(), newestFirst.end(),
        [](const NotificationItem& left, const NotificationItem& right) {
            return left.updatedAt > right.updatedAt;
        });

    QList<PlannedNotification> notices;
    // first() needs a length within the list, hence the min for short or empty batches.
    for (const NotificationItem& item :
        newestFirst.first(std::min<qsizetype>(newestFirst.size(), maximumItemNotices))) {
        notices.append({itemIdentifierPrefix + item.id, item.title,
            displayName(item.source) + QStringLiteral(" - ") + item.contextLabel, item.detail,
            rawValue(item.source) + QLatin1Char('.') + item.contextID, item.id});
    }
    // Seven items give five notices plus a summary that counts all 7, not the two left over.
    if (items.size() > maximumItemNotices) {
        notices.append({summaryIdentifier,
            QString::number(items.size()) + QStringLiteral(" new Tarnwhistle items"), QString(),
            QString::number(totalUnreadCount) + QStringLiteral(" unread notifications are waiting."),
            summaryIdentifier, std::nullopt});
    }
    return notices;
}

} // namespace tarnwhistle
