#pragma once

#include "Foundation/Timestamp.h"
#include "Models/NotificationItem.h"

#include <QList>
#include <QString>

#include <optional>

namespace tarnwhistle {

// One channel or space with customer threads waiting in it.
struct CustomerChannelSummary {
    // The `contextID` its items share.
    QString id;
    QString name;
    int openCount = 0;
    Timestamp oldestAt;
    Timestamp latestAt;
    std::optional<QString> latestActor;

    bool operator==(const CustomerChannelSummary&) const = default;
};

// The totals above the channel list.
struct CustomerSummaryHeader {
    int openCount = 0;
    int channelCount = 0;
    std::optional<Timestamp> oldestAt;
    int mentionCount = 0;

    bool operator==(const CustomerSummaryHeader&) const = default;
};

// What the customers pane shows, from the inbox's items alone.
namespace CustomerRules {

bool isCustomerKind(NotificationKind kind);
bool isMentionKind(NotificationKind kind);

// Customer threads and questions not dismissed, most recently updated first; equal times keep
// the inbox's order. Read items stay: a thread waits until someone answers or dismisses it.
QList<NotificationItem> waitingItems(const QList<NotificationItem>& items);
// Slack and Google Chat mentions not dismissed, in the inbox's order.
QList<NotificationItem> mentionItems(const QList<NotificationItem>& items);
// One summary per channel of the waiting items: the channel whose customer has waited longest
// first, equal waits by name ignoring case.
QList<CustomerChannelSummary> summaries(const QList<NotificationItem>& items);
CustomerSummaryHeader summaryHeader(const QList<NotificationItem>& items);

} // namespace CustomerRules

} // namespace tarnwhistle
