// The inbox: the items as stored, what the user does to them (read one, read all, dismiss one),
// what a poll stores and shows of its result, and the status and error lines.

#include "InboxState.h"

#include "Cache/APICallLogStore.h"
#include "Cache/PollMetadataStore.h"
#include "Cache/RateLimitLedger.h"
#include "Foundation/Clock.h"
#include "Foundation/LocalizedError.h"
#include "Model/ModelTasks.h"
#include "Platform/AppLogging.h"
#include "Platform/NotificationPresenting.h"

#include <QHash>
#include <QLocale>

#include <algorithm>
#include <iterator>

namespace tarnwhistle {

namespace {

constexpr int recentAPICallLimit = 12;

// The time the store orders an item by: the number its row holds.
double storedTime(const NotificationItem& item)
{
    return item.updatedAt.unixSeconds();
}

// `shown`, the items the store held, as the store holds them after an upsert changed the rows of
// `written` (each as its row now holds it, as the upsert returned them; every other row is as it
// was) and then dismissed `dismissedIDs`; nothing when that cannot be told for certain.
//
// Like a load, the result leaves dismissed items out and puts the newest time first. Among items
// of equal time the store keeps the order of their rows, which an update of a row keeps: a written
// item whose time stays keeps its place, one whose time changed moves. Where an item moves beside
// another of its time, only the store knows which of the two comes first.
std::optional<QList<NotificationItem>> itemsAfterWrites(const QList<NotificationItem>& shown,
    const QList<NotificationItem>& written, const QSet<QString>& dismissedIDs)
{
    if (written.isEmpty() && dismissedIDs.isEmpty()) {
        return shown;
    }
    // What each written row holds in the end: an item given twice is there as last written.
    QHash<QString, NotificationItem> moving;
    for (const NotificationItem& item : written) {
        moving.insert(item.id, item);
    }
    QList<NotificationItem> staying;
    staying.reserve(shown.size());
    for (const NotificationItem& item : shown) {
        if (dismissedIDs.contains(item.id)) {
            continue;
        }
        const auto row = moving.constFind(item.id);
        if (row == moving.cend()) {
            staying.append(item);
        } else if (!row->isDismissed && storedTime(*row) == storedTime(item)) {
            staying.append(*row);
            moving.erase(row);
        }
    }
    QList<NotificationItem> arriving;
    for (const NotificationItem& item : std::as_const(moving)) {
        if (!item.isDismissed && !dismissedIDs.contains(item.id)) {
            arriving.append(item);
        }
    }

    const auto newerFirst = [](const NotificationItem& left, const NotificationItem& right) {
        return storedTime(left) > storedTime(right);
    };
    const auto sameTime = [](const NotificationItem& left, const NotificationItem& right) {
        return storedTime(left) == storedTime(right);
    };
    std::sort(arriving.begin(), arriving.end(), newerFirst);
    const bool besideItsTime
        = std::adjacent_find(arriving.cbegin(), arriving.cend(), sameTime) != arriving.cend()
        || std::any_of(arriving.cbegin(), arriving.cend(), [&](const NotificationItem& item) {
               return std::binary_search(staying.cbegin(), staying.cend(), item, newerFirst);
           });
    if (besideItsTime) {
        return std::nullopt;
    }
    QList<NotificationItem> items;
    items.reserve(staying.size() + arriving.size());
    std::merge(staying.cbegin(), staying.cend(), arriving.cbegin(), arriving.cend(),
        std::back_inserter(items), newerFirst);
    return items;
}

} // namespace

InboxState::InboxState(Services services, QObject* parent)
    : QObject(parent)
    , m_tasks(services.tasks)
    , m_clock(services.clock)
    , m_itemStore(services.itemStore)
    , m_pollMetadata(services.pollMetadata)
    , m_rateLimits(services.rateLimits)
    , m_apiCalls(services.apiCalls)
    , m_notifications(services.notifications)
{
    m_rateLimitSnapshot.updatedAt = m_clock.now();
}

InboxState::~InboxState() = default;

void InboxState::markRead(NotificationItem item)
{
    try {
        m_itemStore.markRead(item.id);
    } catch (const std::exception& error) {
        setLastError(localizedDescription(error));
        return;
    }
    // The inbox follows at once; the desktop's notices are taken back after.
    loadCachedState(true);
    m_tasks.tracked(m_notifications.removeNotifications({item.id}));
}

void InboxState::markAllRead()
{
    // Every item in the inbox, read ones too: their notices may still be on screen.
    QSet<QString> ids;
    for (const NotificationItem& item : m_items) {
        ids.insert(item.id);
    }
    try {
        m_itemStore.markAllRead();
    } catch (const std::exception& error) {
        setLastError(localizedDescription(error));
        return;
    }
    loadCachedState(true);
    m_tasks.tracked(m_notifications.removeNotifications(ids));
}

void InboxState::dismiss(NotificationItem item)
{
    try {
        m_itemStore.dismiss(item.id, m_clock.now());
    } catch (const std::exception& error) {
        setLastError(localizedDescription(error));
        return;
    }
    // The inbox follows at once; the desktop's notices are taken back after.
    loadCachedState(true);
    m_tasks.tracked(m_notifications.removeNotifications({item.id}));
}

QString InboxState::updatedStatus() const
{
    return QStringLiteral("Updated ")
        + QLocale().toString(m_clock.now().toDateTime().toLocalTime().time(), QLocale::ShortFormat);
}

QCoro::Task<> InboxState::storePollResult(
    QList<NotificationItem> classified, QSet<QString> staleIDs, std::function<void()> stored)
{
    // The poll's writes are followed in memory when the inbox knows what the store held before
    // them and nothing else wrote in between; otherwise the next reload reads the store.
    const std::optional<ItemsRevision> before = m_itemStore.itemsRevision();
    std::optional<QList<NotificationItem>> known = knownStoredItems(before);
    m_pollWrites.reset();
    ItemsUpsert upserted = m_itemStore.upsert(classified);
    const QList<NotificationItem>& written = upserted.written;
    m_newsIDs.unite(upserted.newsIDs);
    m_itemStore.dismiss(staleIDs);
    if (stored) {
        stored();
    }
    const std::optional<ItemsRevision> after = m_itemStore.itemsRevision();
    if (known && after && after->otherConnections == before->otherConnections) {
        if (std::optional<QList<NotificationItem>> items = itemsAfterWrites(*known, written, staleIDs)) {
            m_pollWrites = ItemsAfterPoll{std::move(*items), *after};
        }
    }
    known.reset();
    co_await m_notifications.removeNotifications(staleIDs);
}

void InboxState::advanceCursor(const QList<NotificationItem>& classifiedItems, Timestamp polledAt,
    const QHash<NotificationKind, Timestamp>& seenUntil)
{
    // Read the cursor again rather than reuse the one the poll began with: the other sources'
    // polls save it too, and one of them may have done so while this poll waited. Each kind
    // only moves forward, so interleaved saves never lose what another poll has seen.
    PollCursor cursor = m_pollMetadata.loadCursor();
    cursor.lastSuccessfulPollAt = polledAt;
    for (const NotificationItem& item : classifiedItems) {
        const auto until = seenUntil.constFind(item.kind);
        const Timestamp time = until != seenUntil.cend() && *until < item.updatedAt ? *until : item.updatedAt;
        const auto seen = cursor.lastSeenByKind.constFind(item.kind);
        if (seen == cursor.lastSeenByKind.cend() || time > *seen) {
            cursor.lastSeenByKind.insert(item.kind, time);
        }
    }
    m_pollMetadata.saveCursor(cursor);
}

QSet<QString> InboxState::unreadIDs() const
{
    QSet<QString> ids;
    for (const NotificationItem& item : m_items) {
        if (item.isUnread && !item.isDismissed) {
            ids.insert(item.id);
        }
    }
    return ids;
}

int InboxState::unreadCount() const
{
    return static_cast<int>(std::count_if(m_items.cbegin(), m_items.cend(),
        [](const NotificationItem& item) { return item.isUnread && !item.isDismissed; }));
}

bool InboxState::itemsMatchStore()
{
    return m_loadedItemsRevision && m_loadedItemsRevision == m_itemStore.itemsRevision();
}

std::optional<QList<NotificationItem>> InboxState::knownStoredItems(
    const std::optional<ItemsRevision>& revision) const
{
    if (!revision) {
        return std::nullopt;
    }
    if (m_pollWrites && m_pollWrites->revision == *revision) {
        return m_pollWrites->items;
    }
    if (m_loadedItemsRevision == revision) {
        return m_items;
    }
    return std::nullopt;
}

void InboxState::reloadItems()
{
    // Reading every item again only to find the same ones is the dearest thing a reload can
    // do; the store tells whether anything has been written since, and after a poll's writes
    // the inbox knows what they made of the items.
    const std::optional<ItemsRevision> revision = m_itemStore.itemsRevision();
    std::optional<QList<NotificationItem>> known = knownStoredItems(revision);
    m_pollWrites.reset();
    if (known && revision == m_loadedItemsRevision) {
        return;
    }
    setItems(known ? std::move(*known) : m_itemStore.loadItems(false));
    m_loadedItemsRevision = revision;
}

void InboxState::loadCachedState(bool updatePreviousUnreadIDs)
{
    try {
        reloadItems();
        setRateLimitSnapshot(m_rateLimits.loadRateLimitSnapshot());
    } catch (const std::exception& error) {
        setLastError(localizedDescription(error));
        return;
    }
    loadAPICallDiagnostics();
    if (updatePreviousUnreadIDs) {
        emit unreadBaselineReplaced(unreadIDs());
    }
}

void InboxState::loadAPICallDiagnostics()
{
    try {
        setApiCallCounters(m_apiCalls.loadAPICallCounters(m_clock.now()));
        setRecentAPICalls(m_apiCalls.loadRecentAPICalls(recentAPICallLimit));
    } catch (const std::exception& error) {
        setLastError(localizedDescription(error));
    }
}

void InboxState::reloadAfterChatPoll()
{
    // A failure to read the inbox back only reaches the error line: the items are stored.
    loadCachedState(false);
    // This read decides the poll's outcome: a failure here fails the poll.
    setRateLimitSnapshot(m_rateLimits.loadRateLimitSnapshot());
}

void InboxState::reloadAfterFailedPoll(
    const char* sourceName, const std::function<RateLimitSnapshot()>& readRateLimits)
{
    loadCachedState(true);
    try {
        setRateLimitSnapshot(readRateLimits ? readRateLimits() : m_rateLimits.loadRateLimitSnapshot());
    } catch (const std::exception& snapshotError) {
        qCDebug(lcApp) << "reading the rate limits after a failed" << sourceName
                       << "poll failed:" << localizedDescription(snapshotError);
    }
}

RateLimitSnapshot InboxState::storedOrShownRateLimitSnapshot()
{
    try {
        return m_rateLimits.loadRateLimitSnapshot();
    } catch (const std::exception& error) {
        qCDebug(lcApp) << "reading the rate limits failed, using the last known ones:"
                       << localizedDescription(error);
        return m_rateLimitSnapshot;
    }
}

void InboxState::settlePollError(PollErrorArea area, std::optional<QString> error)
{
    if (error) {
        m_pollErrors.record(area, std::move(*error));
    } else {
        m_pollErrors.clear(area);
    }
    // A clean end also replaces what an earlier action left in the line, as any poll does.
    setLastError(m_pollErrors.latest());
}

void InboxState::forgetPollErrors(std::initializer_list<PollErrorArea> areas)
{
    // Something an action said since stays until the next action or poll replaces it.
    const bool showsPollErrors = m_lastError == m_pollErrors.latest();
    for (const PollErrorArea area : areas) {
        m_pollErrors.clear(area);
    }
    if (showsPollErrors) {
        setLastError(m_pollErrors.latest());
    }
}

void InboxState::notePollError(PollErrorArea area, QString text)
{
    const bool showsPollErrors = m_lastError == m_pollErrors.latest();
    m_pollErrors.record(area, std::move(text));
    if (showsPollErrors) {
        setLastError(m_pollErrors.latest());
    }
}

void InboxState::dropPollError(PollErrorArea area)
{
    m_pollErrors.clear(area);
}

void InboxState::clearPollErrors()
{
    m_pollErrors.clearAll();
    setLastError(std::nullopt);
}

} // namespace tarnwhistle
