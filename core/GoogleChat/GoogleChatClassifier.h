#pragma once

#include "GoogleChat/GoogleChatModels.h"
#include "Models/GoogleChatSettings.h"
#include "Models/NotificationItem.h"
#include "Models/OwedChatPlaces.h"
#include "Models/PollCursor.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

namespace tarnwhistle {

// The Google Chat inbox rules: turns one scan into customer-thread, direct-message and mention
// items, names the stored items the scan shows answered, and describes the scan for the
// diagnostics. It keeps no state; every operation is a function of its arguments.
class GoogleChatClassifier {
public:
    // Direct messages and mentions count from this far back when the cursor knows nothing newer.
    static constexpr double defaultEventLookback = 604800;
    // Threads the diagnostics describe one by one.
    static constexpr int diagnosticThreadLimit = 30;

    // Newest `updatedAt` first, one item per identifier. `now` anchors the look-back window. A
    // direct message or mention in a space of `owed` counts from the space's own time of its kind
    // where that lies before the cursor's baseline.
    QList<NotificationItem> classify(const GoogleChatPollInput& input, const GoogleChatAccount& account,
        const PollCursor& cursor, bool directMentionsEnabled, Timestamp now = Timestamp::now(),
        const OwedChatPlaces& owed = {}) const;

    // For each kind that counts from the cursor (direct messages and mentions), the baseline
    // `classify` judges it against outside the owed spaces.
    static QMap<NotificationKind, Timestamp> cursorBaselines(const PollCursor& cursor, Timestamp now);

    // Somebody other than the root's author replied.
    bool isResolved(const GoogleChatThreadSignal& thread, const GoogleChatAccount& account) const;

    // Stored Google Chat items that the scan shows to need the user no longer. Only evidence in
    // this scan counts: an item whose thread or message was not returned is never named.
    // `classifiedItems` are the items classify made from the same scan; none of their ids is
    // named, since the poll stores them as current (a direct-message conversation the viewer
    // answered can be waiting again when the other person wrote after the answer).
    QSet<QString> staleItemIDs(const QList<NotificationItem>& existingItems,
        const QList<NotificationItem>& classifiedItems, const GoogleChatPollInput& input,
        const GoogleChatAccount& account) const;

    // One line per scanned space with counts, then one per newest thread with the reason it does
    // or does not make a customer-thread item.
    QStringList diagnosticLines(const GoogleChatPollInput& input, const GoogleChatAccount& account) const;

    // The signed-in user wrote the message: its sender is the viewer of its space, or the
    // account's user ID when that is known.
    static bool isViewersOwn(const GoogleChatMessageSignal& message, const GoogleChatAccount& account);
    // The name shown for a message's sender.
    static QString displayName(const GoogleChatMessageSignal& message);
    // The other person of each direct-message space of the scan, by space name: the name that
    // came with (or was looked up for) their latest message there. A space where only the viewer
    // wrote, or whose other person stayed unnamed, is left out.
    static QMap<QString, QString> directMessagePeopleNames(
        const GoogleChatPollInput& input, const GoogleChatAccount& account);
    // The item title of a message: its text without mark-up, or a fallback naming the space.
    static QString title(const GoogleChatMessageSignal& message);
    static QString directMessageTitle(const GoogleChatMessageSignal& message);
    static QString shortUserName(const QString& name);
    // At least eight characters, all decimal digits of any script.
    static bool isOpaqueGoogleChatUserID(const QString& text);
};

} // namespace tarnwhistle
