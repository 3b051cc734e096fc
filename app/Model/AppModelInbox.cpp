// The inbox: the items as stored, what the user does to them (read one, read all, dismiss one),
// and what a poll stores and shows of its result.

#include "AppModel.h"

namespace tarnwhistle {

namespace {

constexpr int recentAPICallLimit = 12;

} // namespace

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

QString AppModel::updatedStatus() const
{
    return QStringLiteral("Updated ")
        + QLocale().toString(m_clock.now().toDateTime().toLocalTime().time(), QLocale::ShortFormat);
}

QCoro::Task<> AppModel::storePollResult(QList<NotificationItem> classified, QSet<QString> staleIDs)
{
    m_cacheStore->upsertItems(classified);
    m_cacheStore->dismiss(staleIDs);
    co_await m_notifications.removeNotifications(staleIDs);
}

void AppModel::advanceCursor(const QList<NotificationItem>& classifiedItems)
{
    // Read the cursor again rather than reuse the one the poll began with: the other sources'
    // polls save it too, and one of them may have done so while this poll waited. Each kind
    // only moves forward, so interleaved saves never lose what another poll has seen.
    PollCursor cursor = m_cacheStore->loadCursor();
    cursor.lastSuccessfulPollAt = m_clock.now();
    for (const NotificationItem& item : classifiedItems) {
        const auto seen = cursor.lastSeenByKind.constFind(item.kind);
        if (seen == cursor.lastSeenByKind.cend() || item.updatedAt > *seen) {
            cursor.lastSeenByKind.insert(item.kind, item.updatedAt);
        }
    }
    m_cacheStore->saveCursor(cursor);
}

QSet<QString> AppModel::unreadIDs() const
{
    QSet<QString> ids;
    for (const NotificationItem& item : m_items) {
        if (item.isUnread && !item.isDismissed) {
            ids.insert(item.id);
        }
    }
    return ids;
}

int AppModel::unreadCount() const
{
    return static_cast<int>(std::count_if(m_items.cbegin(), m_items.cend(),
        [](const NotificationItem& item) { return item.isUnread && !item.isDismissed; }));
}

void AppModel::loadCachedState(bool updatePreviousUnreadIDs)
{
    try {
        setItems(m_cacheStore->loadItems(false));
        setRateLimitSnapshot(m_cacheStore->loadRateLimitSnapshot());
    } catch (const std::exception& error) {
        setLastError(localizedDescription(error));
        return;
    }
    loadAPICallDiagnostics();
    if (updatePreviousUnreadIDs) {
        m_delivery->setUnreadBaseline(unreadIDs());
    }
}

void AppModel::loadAPICallDiagnostics()
{
    try {
        setApiCallCounters(m_cacheStore->loadAPICallCounters(m_clock.now()));
        setRecentAPICalls(m_cacheStore->loadRecentAPICalls(recentAPICallLimit));
    } catch (const std::exception& error) {
        setLastError(localizedDescription(error));
    }
}

void AppModel::reloadAfterChatPoll()
{
    // A failure to read the inbox back only reaches the error line: the items are stored.
    loadCachedState(false);
    // This read decides the poll's outcome: a failure here fails the poll.
    setRateLimitSnapshot(m_cacheStore->loadRateLimitSnapshot());
}

} // namespace tarnwhistle
