#pragma once

#include "Foundation/Clock.h"
#include "Foundation/LocalizedError.h"
#include "Foundation/Timestamp.h"
#include "Model/GuardedPoll.h"
#include "Model/ModelTasks.h"
#include "Model/PollErrors.h"
#include "Model/SignOutForgetting.h"
#include "Model/SourceParts.h"
#include "Models/ChatReadMarks.h"
#include "Models/NotificationItem.h"
#include "Models/OwedChatPlaces.h"
#include "Models/PollCursor.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <stop_token>

namespace tarnwhistle {

class PollMetadataStore;

// What a scan did with the places (channels or spaces) it was to read, for the places the source
// owes (see OwedChatPlaces).
struct ChatPlaceReads {
    // Every place the scan was to read.
    QSet<QString> scanned;
    // Those it could not read in full: the history, or a thread, of each failed, and what the
    // failure hid may count as new later.
    QSet<QString> unread;
    // Places the service no longer knows: no poll reads them again.
    QSet<QString> gone;
    // For each kind that counts from the cursor, the cursor's baseline the scan's items were judged
    // against: an unread place owes its items of the kind from there.
    QMap<NotificationKind, Timestamp> cursorBaselines;
    // The start of the window the scan read: no place's items count as new from before it.
    std::optional<Timestamp> windowStart;
    // The places read in full, each with the newest message time the read of its history or
    // listing saw there (see ChatReadMarks).
    QMap<QString, Timestamp> readThrough;
    // What the next read of each place goes on with (see ChatPlaceProgress); a place not named keeps
    // what it had.
    QMap<QString, ChatPlaceProgress> progress;
};

// What a source's scan handed back: its items, the stale ones, and what the status line, the
// diagnostics and the error line say about it.
struct ChatScanOutcome {
    QList<NotificationItem> classified;
    // Judged against the inbox as the poll found it.
    QSet<QString> staleIDs;
    qsizetype checkedThreads = 0;
    qsizetype skippedCalls = 0;
    qsizetype skippedPlaces = 0;
    QString diagnosticDetails;
    // Nothing when the poll met no problem.
    std::optional<QString> error;
    // Every call the scan made failed: the inbox is no more up to date than before the poll.
    bool readNothing = false;
    ChatPlaceReads placeReads;
    // The source's own work that follows the poll without holding it up, begun once the poll has
    // stored, reported and announced the items, unless it is no longer current by then.
    std::function<void()> afterPoll;
};

// What a source's scan is given.
struct ChatScanRequest {
    // The inbox as the poll found it.
    QList<NotificationItem> existingItems;
    std::optional<Timestamp> sinceOverride;
    // The places the source owes as the poll began; the scan counts their items from their own
    // times, within its window.
    OwedChatPlaces owed;
    // How far the places' reads had reached as the poll began: each place's history is read back
    // to there, and what came after counts as new.
    ChatReadMarks marks;
    WorkGeneration noted;
    std::stop_token stop;
    // Stores and announces the items of what a long scan has read so far, while it reads on; the
    // poll's own store after the scan still writes every item, and moves the marks and the cursor.
    std::function<QCoro::Task<>(QList<NotificationItem>)> storeReadSoFar;

    // From when on each place's items of `kinds` count as new, instead of from the cursor: the
    // earlier of what the place owes and of how far its last read reached, never before the window
    // from `windowStart`.
    OwedChatPlaces countingFrom(const QList<NotificationKind>& kinds, Timestamp windowStart) const;
};

// Hands what a long scan has read so far to the poll to store and announce, classified by
// `classifier` as the poll's own result will be: the same cursor and the same marks.
template <class Classifier, class Input, class Account>
QCoro::Task<> storeClassifiedSoFar(const Classifier& classifier, Input soFar, Account account,
    PollCursor cursor, bool directMentionsEnabled, Timestamp now, Timestamp since, ChatScanRequest request)
{
    const QList<NotificationKind> kinds = Classifier::cursorBaselines(cursor, now).keys();
    QList<NotificationItem> items = classifier.classify(
        soFar, account, cursor, directMentionsEnabled, now, request.countingFrom(kinds, since));
    QCoro::Task<> stored = request.storeReadSoFar(std::move(items));
    co_await std::move(stored);
}

// What makes a chat poll a Slack or a Google Chat poll.
struct ChatPollSource {
    NotificationSource source = NotificationSource::slack;
    // "Slack", "Google Chat": for the log and the failure lines.
    const char* name = "";
    // The plural the status line counts skipped places in: "channels", "spaces".
    QString placesWord;
    PollErrorArea errorArea = PollErrorArea::slackPoll;
    std::function<bool()> isBusy;
    std::function<void(bool)> setBusy;
    // Signed in, or able to sign in.
    std::function<bool()> canSignIn;
    // At least one channel or space is monitored.
    std::function<bool()> hasPlacesToPoll;
    // Looks the account up when needed, scans and classifies; nothing when the poll is no longer
    // current (`ChatPoll::isCurrent`: a reset or a sign-out of the source came).
    std::function<QCoro::Task<std::optional<ChatScanOutcome>>(ChatScanRequest)> scan;
    std::function<void(QString)> setBackfillStatus;
    std::function<void(QString)> setDiagnosticDetails;
    // The present by the service's clock, which dates the last successful poll.
    std::function<Timestamp()> serviceNow;
};

// The one routine both chat sources poll through: the guarded poll, the store of its result,
// the places the source owes, the cursor, the status lines, the diagnostics, the source's entry of
// the error line and the failure path, over the inbox, the delivery and the scheduler's guard. The
// owner keeps it alive until its polls have ended.
//
// A place whose read failed owes its items from where the cursor stood for it: another place's
// later item moves the cursor on, and would otherwise hide the failed place's earlier ones for
// good once it answers. A place read in full marks how far the read reached: the next read pages
// back to there, and what came after counts as new, though a place read later in the same scan
// moved the cursor past it. What a poll owes and settles, and the marks, are written right after its
// items are stored, and before the cursor moves; a poll dropped before that moves none of them.
// A long scan hands over what it has read so far (newest first) while it reads on: those items are
// stored and announced then, and nothing else is recorded until the poll's own store.
//
// A sign-out of the source ends its poll as a reset does: a poll under way stores, announces and
// records nothing after it.
class ChatPoll {
public:
    ChatPoll(
        const SourceParts& parts, const Clock& clock, PollMetadataStore& pollMetadata, ChatPollSource source);

    ChatPoll(const ChatPoll&) = delete;
    ChatPoll& operator=(const ChatPoll&) = delete;

    // One poll; `reason` heads the source's status line and `sinceOverride` can only move the
    // start of the scanned window later. Does nothing while one runs or when the source cannot
    // be polled; with no place left to poll, the source's standing error goes.
    QCoro::Task<> poll(QString reason, std::optional<Timestamp> sinceOverride, std::stop_token stop);

    // The source's sign-in is gone: a poll under way drops its results (the source clears its busy
    // flag), and what the polls read (the cursor's times of the source's kinds, what its places owe
    // and how far their reads reached) is forgotten with the account it was read for, and so are the
    // waits its service asked of that account. What the store would not forget comes back (see
    // SignOutForgetting), and the next poll forgets it first.
    std::optional<QString> endSignedInWork();
    // No reset and no sign-out of the source since `noted`, and no stop.
    bool isCurrent(WorkGeneration noted, const std::stop_token& stop) const
    {
        return m_work.isCurrent(noted, stop);
    }
    // Where the source's work stands now, for work begun outside a poll to note.
    WorkGeneration generation() const { return m_work.generation(); }

    // The start of a poll's window: `lookbackSeconds` back (never less than a minute), or the
    // override when that is later.
    Timestamp windowStart(double lookbackSeconds, std::optional<Timestamp> sinceOverride) const;

    // The account a scan runs as: the one `known`, or else the service's answer, which `keep`
    // takes; nothing when the poll is no longer current once the answer came.
    template <class Account>
    QCoro::Task<std::optional<Account>> scanAccount(std::optional<Account> known,
        std::function<QCoro::Task<Account>()> fetch, std::function<void(const Account&)> keep,
        WorkGeneration noted, std::stop_token stop)
    {
        if (known) {
            co_return known;
        }
        QCoro::Task<Account> fetching = fetch();
        const Account fetched = co_await std::move(fetching);
        if (!isCurrent(noted, stop)) {
            co_return std::nullopt;
        }
        keep(fetched);
        co_return fetched;
    }

    // Asks the service who is signed in and hands the answer to `store`, unless a reset, a
    // sign-out of the source or a stop came meanwhile; a failure goes to `fail`.
    template <class Account>
    QCoro::Task<> lookUpAccount(std::function<QCoro::Task<Account>(std::stop_token)> fetch,
        std::function<void(std::optional<Account>)> store, std::function<void(std::optional<QString>)> fail,
        std::stop_token stop)
    {
        const WorkGeneration noted = generation();
        std::optional<Account> account;
        std::optional<QString> failure;
        try {
            account = co_await fetch(stop);
        } catch (const std::exception& error) {
            failure = localizedDescription(error);
        }
        if (!isCurrent(noted, stop)) {
            co_return;
        }
        if (account) {
            store(account);
        } else {
            fail(failure);
        }
    }

private:
    QCoro::Task<> run(
        QString reason, std::optional<Timestamp> sinceOverride, WorkGeneration noted, std::stop_token stop);
    void fail(const std::exception& error, WorkGeneration noted, const std::stop_token& stop);
    // Stores `items` and announces those new since `startingUnreadIDs`, unless the poll is no longer
    // current; a write refused here is left to the poll's own store.
    QCoro::Task<> storeReadSoFar(QList<NotificationItem> items, QSet<QString> startingUnreadIDs,
        WorkGeneration noted, std::stop_token stop);
    // What a poll that began owing `owed` owes from now on; `settles` says whether its window
    // reached back far enough to settle what the places it read owed.
    struct OwedPlaceChanges {
        OwedChatPlaces newlyOwed;
        QSet<QString> settled;
    };
    static OwedPlaceChanges owedPlaceChanges(
        const OwedChatPlaces& owed, const ChatPlaceReads& reads, bool settles);
    // Writes the changes once the poll's items are stored.
    void recordOwedPlaces(const OwedPlaceChanges& changes);
    // The new marks of the places read in full, and the marks that go: those of places the service
    // no longer knows.
    struct ReadMarkChanges {
        ChatReadMarks reached;
        QSet<QString> dropped;
    };
    static ReadMarkChanges readMarkChanges(const ChatPlaceReads& reads);
    // Written after what the places owe; a mark that fails to move only has the next read page back
    // further.
    void recordReadMarks(const ReadMarkChanges& changes);
    // The present as the status lines show it: the time alone, in the locale's short form.
    QString timeText() const;

    InboxState& m_inbox;
    NotificationDelivery& m_delivery;
    PollScheduler& m_polls;
    const Clock& m_clock;
    PollMetadataStore& m_pollMetadata;
    const ChatPollSource m_source;
    // Ended by every sign-out of the source.
    SourceWork m_work;
    SignOutForgetting m_forgetting;
};

} // namespace tarnwhistle
