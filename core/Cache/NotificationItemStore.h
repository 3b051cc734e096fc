#pragma once

#include "Foundation/Timestamp.h"
#include "Models/NotificationItem.h"

#include <QList>
#include <QSet>
#include <QString>

namespace tarnwhistle {

// The inbox items with their read and dismissed state.
class NotificationItemStore {
public:
    virtual ~NotificationItemStore() = default;

    // Newest `updatedAt` first.
    virtual QList<NotificationItem> loadItems(bool includeDismissed = false) = 0;
    // Stores a poll's items in one transaction. A stored item keeps its read and dismissed
    // state; a dismissed item of a standing kind reopens.
    virtual void upsertItems(const QList<NotificationItem>& items) = 0;
    virtual void markRead(const QString& id) = 0;
    virtual void markAllRead() = 0;
    // Dismisses and marks read; the dismissal time becomes the item's `updatedAt`.
    virtual void dismiss(const QString& id, Timestamp at) = 0;
    // Each id in a transaction of its own, at the current time.
    virtual void dismiss(const QSet<QString>& ids) = 0;
    virtual void clearItems() = 0;
};

} // namespace tarnwhistle
