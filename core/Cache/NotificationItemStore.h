#pragma once

#include "Foundation/Timestamp.h"
#include "Models/NotificationItem.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace tarnwhistle {

// Marks the stored items as they were at one moment: two marks differ whenever the items may
// have changed in between, by this store or by another connection to its file.
struct ItemsRevision {
    quint64 ownWrites = 0;
    qint64 otherConnections = 0;

    bool operator==(const ItemsRevision&) const = default;
};

// What an upsert wrote: each item whose row was inserted or changed, as the row now holds it, in
// the order given (an item given twice is there for each write that changed its row; the last one
// is what the row holds); and the stored items that are news to the user: those whose service
// reported activity later than their row held, which reopened them.
struct ItemsUpsert {
    QList<NotificationItem> written;
    QSet<QString> newsIDs;
};

// The inbox items with their read and dismissed state.
class NotificationItemStore {
public:
    virtual ~NotificationItemStore() = default;

    // The items' present mark, or nothing when the store cannot tell, so that a reader reads again.
    virtual std::optional<ItemsRevision> itemsRevision() = 0;

    // Newest `updatedAt` first.
    virtual QList<NotificationItem> loadItems(bool includeDismissed = false) = 0;
    // Stores a poll's items in one transaction. A stored item keeps its read and dismissed
    // state, unless its service reports activity later than its row held (news: it reopens
    // unread); a dismissed item of a standing kind reopens. A row that already holds what the item
    // would make of it is left as it is. The written items are read back as `loadItems` reads
    // them: a reader that holds the stored items can follow the write without reading them all
    // again, since every other row holds what it held.
    virtual ItemsUpsert upsert(const QList<NotificationItem>& items) = 0;
    // The items `upsert` wrote.
    QList<NotificationItem> upsertItems(const QList<NotificationItem>& items)
    {
        return upsert(items).written;
    }
    virtual void markRead(const QString& id) = 0;
    virtual void markAllRead() = 0;
    // Dismisses and marks read; the dismissal time becomes the item's `updatedAt`.
    virtual void dismiss(const QString& id, Timestamp at) = 0;
    // Dismisses every id of the set at the current time, in one transaction: all of them or, on
    // a failure, none. Unknown ids change nothing.
    virtual void dismiss(const QSet<QString>& ids) = 0;
    // Forgets every item, and with them how far the chat reads reached: those records let a read
    // pass what was judged before, so the next polls find every standing item again.
    virtual void clearItems() = 0;
};

} // namespace tarnwhistle
