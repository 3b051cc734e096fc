#include "SQLiteNotificationStore.h"

#include "Cache/CacheLogging.h"
#include "Cache/SQLiteTransaction.h"
#include "Cache/StoredForm.h"
#include "Foundation/LocalizedError.h"
#include "Models/BelievedRecords.h"

// The places the chat polls owe, and how far their reads reached: one JSON record of each per source
// in the metadata table.

namespace tarnwhistle {

using namespace storedform;

namespace {

// A record that does not read counts as none, so that it is written anew rather than failing
// every poll of the source: what the places owed is looked for from the cursor, and the places are
// read from the window again.
template <class Record> Record readChatRecord(const QString& key, const std::optional<QByteArray>& json)
{
    if (!json) {
        return {};
    }
    try {
        return decode<Record>(*json);
    } catch (const DecodingError& error) {
        qCDebug(lcCache) << key << "could not be read:" << localizedDescription(error);
        return {};
    }
}

} // namespace

OwedChatPlaces SQLiteNotificationStore::loadOwedChatPlaces(NotificationSource source)
{
    return believedAt(
        readChatRecord<OwedChatPlaces>(owedChatPlacesKey(source), loadMetadata(owedChatPlacesKey(source))),
        m_recordsClock->now());
}

void SQLiteNotificationStore::updateOwedChatPlaces(
    NotificationSource source, const OwedChatPlaces& newlyOwed, const QSet<QString>& settled)
{
    const QString key = owedChatPlacesKey(source);
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    const std::optional<QByteArray> json = loadMetadata(key);
    const OwedChatPlaces before
        = believedAt(readChatRecord<OwedChatPlaces>(key, json), m_recordsClock->now());
    OwedChatPlaces owed = before;
    owed.settle(settled);
    owed.add(newlyOwed);
    // An unreadable record is replaced even when nothing else changes.
    if (owed == before && (!json || !before.isEmpty())) {
        return;
    }
    if (owed.isEmpty()) {
        removeMetadata(key);
    } else {
        putMetadata(key, encode(owed.toJson()));
    }
    transaction.commit();
}

ChatReadMarks SQLiteNotificationStore::loadChatReadMarks(NotificationSource source)
{
    // Its times are the services' own, which this computer's clock may trail or pass: they are not
    // compared with it.
    return readChatRecord<ChatReadMarks>(chatReadMarksKey(source), loadMetadata(chatReadMarksKey(source)));
}

void SQLiteNotificationStore::updateChatReadMarks(
    NotificationSource source, const ChatReadMarks& reached, const QSet<QString>& dropped)
{
    const QString key = chatReadMarksKey(source);
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    const std::optional<QByteArray> json = loadMetadata(key);
    const ChatReadMarks before = readChatRecord<ChatReadMarks>(key, json);
    ChatReadMarks marks = before;
    marks.move(reached, dropped);
    if (marks == before && (!json || !before.isEmpty())) {
        return;
    }
    if (marks.isEmpty()) {
        removeMetadata(key);
    } else {
        putMetadata(key, encode(marks.toJson()));
    }
    transaction.commit();
}

} // namespace tarnwhistle
