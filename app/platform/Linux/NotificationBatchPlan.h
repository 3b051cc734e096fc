#pragma once

#include "Models/NotificationItem.h"

#include <QList>
#include <QString>

#include <optional>

namespace tarnwhistle {

// One notice of a batch, as the desktop will be asked to show it.
struct PlannedNotification {
    QString identifier;
    QString title;
    QString subtitle;
    QString body;
    QString threadIdentifier;
    // The item the notice stands for; none for the summary.
    std::optional<QString> itemID;

    bool operator==(const PlannedNotification&) const = default;
};

// The notices that announce a batch of new items: the five newest one by one, and a summary of
// the whole batch when there are more, so a burst after a long sleep does not bury the desktop.
// Every presenter posts exactly this plan.
class NotificationBatchPlan {
public:
    static constexpr int maximumItemNotices = 5;
    static inline const QString summaryIdentifier = QStringLiteral("tarnwhistle.summary");
    static inline const QString itemIdentifierPrefix = QStringLiteral("tarnwhistle.item.");

    static QList<PlannedNotification> plan(const QList<NotificationItem>& items, int totalUnreadCount);
};

} // namespace tarnwhistle
