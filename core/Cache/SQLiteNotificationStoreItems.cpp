#include "SQLiteNotificationStore.h"

#include "Cache/SQLiteError.h"
#include "Cache/SQLiteTransaction.h"
#include "Cache/StoredForm.h"
#include "Models/FailedChecksDetail.h"

#include <algorithm>

#include <sqlite3.h>

// The store's inbox items: loading, the upsert with its reopening rules, read and dismissed.

namespace tarnwhistle {

using namespace storedform;

namespace {

// A dismissed start failure stays dismissed this long after its dismissal.
constexpr double workflowStartFailedReopenDelay = 86'400;

// What reopens a stored item that a poll reports again.
enum class Reopening {
    // Later activity under it: the item gathers what others do over time (the messages of a
    // conversation, the approvals of a pull request, the check runs of a commit, the attempts of a
    // run), its time being the latest of them, which an edit leaves as it was.
    onLaterActivity,
    // Later activity, or a failure the row did not name: failed checks, dated by their latest
    // failure, are news too when a check fails that the user was not shown failing, whenever it
    // failed. A list that only lost failures (a check the user ran again passes while another still
    // fails) or came in another order is no news: the row takes the list's text and time and keeps
    // its read and dismissed flags.
    onLaterActivityOrFailureNotNamed,
    // Being reported while dismissed: it stands while its subject waits on the user.
    whileStanding,
    // Nothing: once read or dismissed it stays so.
    never,
};

Reopening reopening(NotificationKind kind)
{
    switch (kind) {
    case NotificationKind::pullRequestChecksFailed:
        return Reopening::onLaterActivityOrFailureNotNamed;
    case NotificationKind::reviewReceived:
    case NotificationKind::workflowFailed:
    case NotificationKind::slackCustomerThread:
    case NotificationKind::slackCustomerQuestion:
    case NotificationKind::googleChatCustomerThread:
    case NotificationKind::googleChatDirectMessage:
        return Reopening::onLaterActivity;
    case NotificationKind::reviewRequested:
    case NotificationKind::assignedSubject:
    case NotificationKind::workflowStartFailed:
    case NotificationKind::approvalRequested:
        return Reopening::whileStanding;
    case NotificationKind::mention:
    case NotificationKind::reviewThreadReply:
    case NotificationKind::slackMention:
    case NotificationKind::googleChatMention:
        return Reopening::never;
    }
    return Reopening::never;
}

// Whether failed checks whose detail is `reported` name a failure that the row's `stored` detail
// did not show the user: more failed in all than the row counted, or more of their names are
// missing from the row's (a name the row shows once matches once) than the row counted beyond the
// names it shows. A list that only lost failures, or came in another order, names none.
bool namesFailureNotShown(const QString& stored, const QString& reported)
{
    const FailedChecksDetail before = FailedChecksDetail::read(stored);
    const FailedChecksDetail now = FailedChecksDetail::read(reported);
    if (now.shown.size() + now.more > before.shown.size() + before.more) {
        return true;
    }
    QList<QString> unmatched = before.shown;
    qsizetype notAmongThem = 0;
    for (const QString& name : now.shown) {
        if (!unmatched.removeOne(name)) {
            ++notAmongThem;
        }
    }
    return notAmongThem > before.more;
}

// What a dismissal changes of an item: dismissed and read. Its time stays the latest activity
// the user was shown; when it was dismissed is kept beside it.
void dismissal(NotificationItem& item)
{
    item.isDismissed = true;
    item.isUnread = false;
}

// Hands out one shared copy of each distinct text among the items of one load: the items of a
// repository, a channel or a space repeat its name and label and often their detail and actor,
// and the items of one subject its title. Equal texts stay equal, so nothing an item compares or
// hashes changes. An address keeps its own path, but shares its scheme and host, which most
// addresses of an inbox repeat.
class SharedTexts {
public:
    void share(std::optional<QUrl>& url)
    {
        if (!url) {
            return;
        }
        QUrl compact = *url;
        QString scheme = url->scheme();
        QString host = url->host();
        share(scheme);
        share(host);
        compact.setScheme(scheme);
        compact.setHost(host);
        // Only ever the same address: one whose parts read back differently stays as it was.
        if (compact == *url) {
            url = std::move(compact);
        }
    }

    void share(QString& text)
    {
        const auto found = m_texts.constFind(text);
        if (found == m_texts.cend()) {
            m_texts.insert(text);
        } else {
            text = *found;
        }
    }

    void shareRepeatedMembers(NotificationItem& item)
    {
        share(item.contextID);
        share(item.contextLabel);
        share(item.repositoryFullName);
        share(item.title);
        share(item.detail);
        if (item.actor) {
            share(*item.actor);
        }
        share(item.subjectID);
        share(item.url);
    }

private:
    QSet<QString> m_texts;
};

// The stored state of an item's row by its id, as upsertedItem reads it. A row stored dismissed
// without a time of its dismissal holds none but its own.
SQLiteStatement prepareStoredStateLookUp(SQLiteDatabase& database)
{
    return database.prepare(
        QStringLiteral("SELECT is_unread, is_dismissed, updated_at, COALESCE(dismissed_at, updated_at), "
                       "payload FROM notification_items WHERE id = ?"));
}

// Inserts an item's row, or rewrites the stored one. A poll mostly reports again what the store
// holds: a row whose every column and payload would stay the same is left as it is, so that
// nothing of it is written, the commit then has nothing to wait for the disk for, and the items'
// revision stays where it was, so that readers keep what they hold.
SQLiteStatement prepareItemUpsert(SQLiteDatabase& database)
{
    return database.prepare(QStringLiteral(
        "INSERT INTO notification_items (id, source, kind, context_id, context_label, "
        "repository_full_name, subject_id, is_unread, is_dismissed, created_at, updated_at, payload) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(id) DO UPDATE SET source = excluded.source, kind = excluded.kind, "
        "context_id = excluded.context_id, context_label = excluded.context_label, "
        "repository_full_name = excluded.repository_full_name, subject_id = excluded.subject_id, "
        "is_unread = excluded.is_unread, is_dismissed = excluded.is_dismissed, "
        "created_at = excluded.created_at, updated_at = excluded.updated_at, payload = excluded.payload, "
        "dismissed_at = CASE WHEN excluded.is_dismissed THEN dismissed_at END "
        "WHERE source IS NOT excluded.source OR kind IS NOT excluded.kind "
        "OR context_id IS NOT excluded.context_id OR context_label IS NOT excluded.context_label "
        "OR repository_full_name IS NOT excluded.repository_full_name "
        "OR subject_id IS NOT excluded.subject_id OR is_unread IS NOT excluded.is_unread "
        "OR is_dismissed IS NOT excluded.is_dismissed OR created_at IS NOT excluded.created_at "
        "OR updated_at IS NOT excluded.updated_at OR payload IS NOT excluded.payload"));
}

// Writes `row`, whose stored text is `payload`, through `upsert`: whether the statement inserted or
// rewrote the row rather than leaving it as it was. The statement's count of changes tells (a
// clause returning the rows would gather them in a temporary table at every step).
bool writeItemRow(
    SQLiteDatabase& database, SQLiteStatement& upsert, const NotificationItem& row, const QByteArray& payload)
{
    upsert.reset();
    upsert
        .bindAll(row.id, rawValue(row.source), rawValue(row.kind), row.contextID, row.contextLabel,
            row.repositoryFullName, row.subjectID, row.isUnread, row.isDismissed, row.createdAt.unixSeconds(),
            row.updatedAt.unixSeconds(), payload)
        .run();
    return sqlite3_changes(database.handle()) != 0;
}

} // namespace

std::optional<ItemsRevision> SQLiteNotificationStore::itemsRevision()
{
    // Another connection's commits show in the file's data version; this connection's own writes
    // do not, and it counts them itself.
    try {
        SQLiteStatement statement = m_database.prepare(QStringLiteral("PRAGMA data_version"));
        if (!statement.step()) {
            return std::nullopt;
        }
        return ItemsRevision{m_itemWrites, statement.int64(0)};
    } catch (const SQLiteError&) {
        return std::nullopt;
    }
}

qsizetype SQLiteNotificationStore::countItems(bool includeDismissed)
{
    SQLiteStatement statement = m_database.prepare(includeDismissed
            ? QStringLiteral("SELECT COUNT(*) FROM notification_items")
            : QStringLiteral("SELECT COUNT(*) FROM notification_items WHERE is_dismissed = 0"));
    return statement.step() ? static_cast<qsizetype>(statement.int64(0)) : 0;
}

QList<NotificationItem> SQLiteNotificationStore::loadItems(bool includeDismissed)
{
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::read);
    // Equally new items come in the order they were first stored. The shown ones are read in the
    // order of their index (see the schema), the whole table is sorted.
    SQLiteStatement statement = m_database.prepare(includeDismissed
            ? QStringLiteral("SELECT payload FROM notification_items ORDER BY updated_at DESC, rowid")
            : QStringLiteral("SELECT payload FROM notification_items WHERE is_dismissed = 0 "
                             "ORDER BY updated_at DESC, rowid"));
    QList<NotificationItem> items;
    items.reserve(countItems(includeDismissed));
    SharedTexts shared;
    while (statement.step()) {
        items.append(NotificationItem::fromJsonText(statement.blob(0)));
        shared.shareRepeatedMembers(items.last());
    }
    transaction.commit();
    // A count taken in the same read can only be exact, but a list never keeps room it will
    // not use.
    items.squeeze();
    return items;
}

// The state an upsert writes for `item`, judged against its stored row, and whether the item is
// news to the user:
//
// - no row: the item as given;
// - an item that gathers activity reopens unread, and is news, when the service reports activity
//   later than the latest the row holds, which is what the user was last shown of it: a later
//   message, approval, failed attempt or failing check is news whatever the user did with the
//   earlier ones, whether the program put the item away when it stopped standing or the user
//   dismissed it, and also when it came before the dismissal; failed checks are news too when
//   they name a failure the row did not (see namesFailureNotShown), while a list that only lost
//   failures (a check the user ran again passes while another still fails) is no news: the row
//   takes the list's text and time and keeps its read and dismissed flags;
// - any other row not dismissed, a dismissed row of a kind that never reopens, or one that gathers
//   activity without later activity: the stored read and dismissed flags are kept;
// - a dismissed start failure reopens once a day has passed since it was dismissed; until then it
//   stays dismissed and keeps its stored time, however often polls report it;
// - another dismissed standing item reopens at once.
SQLiteNotificationStore::UpsertedRow SQLiteNotificationStore::upsertedItem(
    const NotificationItem& item, SQLiteStatement& existing)
{
    existing.reset();
    existing.bind(1, item.id);
    if (!existing.step()) {
        return {item, false};
    }
    const Reopening rule = reopening(item.kind);
    const StoredState stored{
        existing.int64(0) != 0, existing.int64(1) != 0, existing.real(2), existing.real(3)};
    // Only failed checks read what the row says, for the failures it showed the user.
    const bool failureNotShown = rule == Reopening::onLaterActivityOrFailureNotNamed
        && namesFailureNotShown(NotificationItem::fromJsonText(existing.blob(4)).detail, item.detail);
    existing.reset();

    UpsertedRow result{item, false};
    const auto keep = [&] {
        result.item.isUnread = stored.isUnread;
        result.item.isDismissed = stored.isDismissed;
    };
    const auto reopen = [&] {
        result.item.isUnread = true;
        result.item.isDismissed = false;
    };
    if (rule == Reopening::onLaterActivity || rule == Reopening::onLaterActivityOrFailureNotNamed) {
        if (item.updatedAt.unixSeconds() > stored.updatedAtUnixSeconds || failureNotShown) {
            reopen();
            result.isNews = true;
        } else {
            keep();
        }
        return result;
    }
    if (!stored.isDismissed || rule != Reopening::whileStanding) {
        keep();
        return result;
    }
    if (item.kind == NotificationKind::workflowStartFailed) {
        const double sinceDismissal = m_clock.now().unixSeconds() - stored.dismissedAtUnixSeconds;
        if (sinceDismissal >= workflowStartFailedReopenDelay) {
            reopen();
        } else {
            keep();
            result.item.updatedAt = Timestamp::fromUnixSeconds(stored.updatedAtUnixSeconds);
        }
        return result;
    }
    reopen();
    return result;
}

ItemsUpsert SQLiteNotificationStore::upsert(const QList<NotificationItem>& items)
{
    if (items.isEmpty()) {
        return {};
    }
    bool wrote = false;
    try {
        SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
        SQLiteStatement existing = prepareStoredStateLookUp(m_database);
        SQLiteStatement upsert = prepareItemUpsert(m_database);
        ItemsUpsert result;
        for (const NotificationItem& item : items) {
            const auto [row, isNews] = upsertedItem(item, existing);
            const QByteArray payload = encode(row.toJson());
            if (!writeItemRow(m_database, upsert, row, payload)) {
                continue;
            }
            if (!wrote) {
                wrote = true;
                noteItemsWrite();
            }
            if (isNews) {
                result.newsIDs.insert(row.id);
            }
            // Read back from the very text the row holds, as a load reads it: reading fills in
            // what the item left empty, which the item as given would lack.
            result.written.append(NotificationItem::fromJsonText(payload));
        }
        transaction.commit();
        return result;
    } catch (...) {
        // A failed upsert counts as a write, whatever it got to.
        if (!wrote) {
            noteItemsWrite();
        }
        throw;
    }
}

SQLiteNotificationStore::ItemUpdateStatements SQLiteNotificationStore::prepareItemUpdate(RowKey key)
{
    const QString column = key == RowKey::rowid ? QStringLiteral("rowid") : QStringLiteral("id");
    return {
        m_database.prepare(QStringLiteral("SELECT payload FROM notification_items WHERE %1 = ?").arg(column)),
        m_database.prepare(
            QStringLiteral("UPDATE notification_items\nSET is_unread = ?, is_dismissed = ?, "
                           "updated_at = ?, payload = ?, dismissed_at = COALESCE(?, dismissed_at)"
                           "\nWHERE %1 = ?")
                .arg(column))};
}

void SQLiteNotificationStore::updateItem(const QString& id,
    const std::function<void(NotificationItem&)>& mutate, std::optional<Timestamp> dismissedAt)
{
    ItemUpdateStatements statements = prepareItemUpdate(RowKey::id);
    updateItem(id, mutate, statements, dismissedAt);
}

template <class Key>
void SQLiteNotificationStore::updateItem(const Key& key, const std::function<void(NotificationItem&)>& mutate,
    ItemUpdateStatements& statements, std::optional<Timestamp> dismissedAt)
{
    SQLiteStatement& select = statements.select;
    select.reset();
    select.bind(1, key);
    if (!select.step()) {
        return;
    }
    NotificationItem item = NotificationItem::fromJsonText(select.blob(0));
    select.reset();
    mutate(item);
    statements.update.reset();
    statements.update
        .bindAll(item.isUnread, item.isDismissed, item.updatedAt.unixSeconds(), encode(item.toJson()),
            dismissedAt ? std::optional(dismissedAt->unixSeconds()) : std::nullopt, key)
        .run();
}

QList<qint64> SQLiteNotificationStore::storedRows(const QSet<QString>& ids)
{
    // Looked up in the order of the ids' index, whose pages are then read one after another.
    QList<QString> sortedIDs(ids.cbegin(), ids.cend());
    std::sort(sortedIDs.begin(), sortedIDs.end());
    SQLiteStatement locate
        = m_database.prepare(QStringLiteral("SELECT rowid FROM notification_items WHERE id = ?"));
    QList<qint64> rows;
    rows.reserve(sortedIDs.size());
    for (const QString& id : std::as_const(sortedIDs)) {
        locate.reset();
        locate.bind(1, id);
        if (locate.step()) {
            rows.append(locate.int64(0));
        }
    }
    locate.reset();
    std::sort(rows.begin(), rows.end());
    return rows;
}

void SQLiteNotificationStore::markRead(const QString& id)
{
    noteItemsWrite();
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    updateItem(id, [](NotificationItem& item) { item.isUnread = false; });
    transaction.commit();
}

void SQLiteNotificationStore::markAllRead()
{
    noteItemsWrite();
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    SQLiteStatement select = m_database.prepare(
        QStringLiteral("SELECT id, payload FROM notification_items WHERE is_unread = 1"));
    QList<std::pair<QString, NotificationItem>> unread;
    while (select.step()) {
        unread.append({select.text(0), NotificationItem::fromJsonText(select.blob(1))});
    }
    select.reset();
    SQLiteStatement update = m_database.prepare(
        QStringLiteral("UPDATE notification_items SET is_unread = 0, payload = ? WHERE id = ?"));
    for (auto& [id, item] : unread) {
        item.isUnread = false;
        update.reset();
        update.bindAll(encode(item.toJson()), id).run();
    }
    transaction.commit();
}

void SQLiteNotificationStore::dismiss(const QString& id, Timestamp at)
{
    noteItemsWrite();
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    updateItem(id, dismissal, at);
    transaction.commit();
}

// One transaction for the whole set: a poll can find thousands of items gone, and a commit of
// its own for each would wait for the disk as often. The rows are changed in the order the table
// keeps them, so that each page of rows is read and written once, where the set's own order would
// visit the pages at random.
void SQLiteNotificationStore::dismiss(const QSet<QString>& ids)
{
    if (ids.isEmpty()) {
        return;
    }
    noteItemsWrite();
    const Timestamp now = m_clock.now();
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    const QList<qint64> rows = storedRows(ids);
    ItemUpdateStatements statements = prepareItemUpdate(RowKey::rowid);
    for (const qint64 row : rows) {
        updateItem(row, dismissal, statements, now);
    }
    transaction.commit();
}

void SQLiteNotificationStore::clearItems()
{
    noteItemsWrite();
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    m_database.execute(QStringLiteral("DELETE FROM notification_items"));
    // The chat reads pass what they have judged before; without its items that would hide every
    // standing one for good.
    for (const NotificationSource source : {NotificationSource::slack, NotificationSource::googleChat}) {
        removeMetadata(chatReadMarksKey(source));
    }
    transaction.commit();
}

} // namespace tarnwhistle
