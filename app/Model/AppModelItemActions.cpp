// What the user does to items in the inbox: read one, read all, dismiss one.

#include "AppModel.h"

namespace tarnwhistle {

void AppModel::markRead(NotificationItem item)
{
    try {
        m_cacheStore->markRead(item.id);
    } catch (const std::exception& error) {
        setLastError(localizedDescription(error));
        return;
    }
    // The inbox follows at once; the desktop's notices are taken back after.
    loadCachedState(true);
    tracked(m_notifications.removeNotifications({item.id}));
}

void AppModel::markAllRead()
{
    // Every item in the inbox, read ones too: their notices may still be on screen.
    QSet<QString> ids;
    for (const NotificationItem& item : m_items) {
        ids.insert(item.id);
    }
    try {
        m_cacheStore->markAllRead();
    } catch (const std::exception& error) {
        setLastError(localizedDescription(error));
        return;
    }
    loadCachedState(true);
    tracked(m_notifications.removeNotifications(ids));
}

void AppModel::dismiss(NotificationItem item)
{
    try {
        m_cacheStore->dismiss(item.id, m_clock.now());
    } catch (const std::exception& error) {
        setLastError(localizedDescription(error));
        return;
    }
    // The inbox follows at once; the desktop's notices are taken back after.
    loadCachedState(true);
    tracked(m_notifications.removeNotifications({item.id}));
}

} // namespace tarnwhistle
