#include "SQLiteNotificationStore.h"

#include "Cache/CacheLogging.h"
#include "Cache/SQLiteTransaction.h"
#include "Cache/StoredForm.h"
#include "Foundation/LocalizedError.h"
#include "Models/BelievedRecords.h"

// The places the chat polls owe: one JSON record per source in the metadata table.

namespace tarnwhistle {

using namespace storedform;

namespace {

QString owedChatPlacesKey(NotificationSource source)
{
    return rawValue(source) + QStringLiteral("_owed_chat_places");
}

// A record that does not read counts as none, so that it is written anew rather than failing
// every poll of the source.
OwedChatPlaces readOwedChatPlaces(NotificationSource source, const std::optional<QByteArray>& json)
{
    if (!json) {
        return {};
    }
    try {
        return decode<OwedChatPlaces>(*json);
    } catch (const DecodingError& error) {
        qCDebug(lcCache) << "the places" << rawValue(source)
                         << "owes could not be read:" << localizedDescription(error);
        return {};
    }
}

} // namespace

OwedChatPlaces SQLiteNotificationStore::loadOwedChatPlaces(NotificationSource source)
{
    return believedAt(readOwedChatPlaces(source, loadMetadata(owedChatPlacesKey(source))), m_clock.now());
}

void SQLiteNotificationStore::updateOwedChatPlaces(
    NotificationSource source, const OwedChatPlaces& newlyOwed, const QSet<QString>& settled)
{
    const QString key = owedChatPlacesKey(source);
    SQLiteTransaction transaction(m_database, SQLiteTransaction::Kind::write);
    const std::optional<QByteArray> json = loadMetadata(key);
    const OwedChatPlaces before = believedAt(readOwedChatPlaces(source, json), m_clock.now());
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

void SQLiteNotificationStore::forgetOwedChatPlaces(NotificationSource source)
{
    deleteMetadata(owedChatPlacesKey(source));
}

} // namespace tarnwhistle
