#include "Model/ChatPoll.h"

#include "Cache/PollMetadataStore.h"
#include "Foundation/CancellationError.h"
#include "Foundation/LocalizedError.h"
#include "Model/InboxState.h"
#include "Model/ModelTasks.h"
#include "Model/NotificationDelivery.h"
#include "Model/PollScheduler.h"
#include "Model/SourceDiagnostics.h"
#include "Platform/AppLogging.h"

#include <QLocale>

#include <algorithm>

namespace tarnwhistle {

namespace {

// However short the user's look-back, a poll looks back at least this far.
constexpr double minimumChatLookback = 60;

} // namespace

ChatPoll::ChatPoll(
    const SourceParts& parts, const Clock& clock, PollMetadataStore& pollMetadata, ChatPollSource source)
    : m_inbox(parts.inbox)
    , m_delivery(parts.delivery)
    , m_polls(parts.polls)
    , m_clock(clock)
    , m_pollMetadata(pollMetadata)
    , m_source(std::move(source))
    , m_work(parts.tasks)
    , m_forgetting(pollMetadata, m_source.source, parts.accounts)
{
}

QCoro::Task<> ChatPoll::poll(QString reason, std::optional<Timestamp> sinceOverride, std::stop_token stop)
{
    if (m_source.isBusy()) {
        co_return;
    }
    if (!m_source.hasPlacesToPoll()) {
        // Whatever the last poll of the places met no longer concerns anyone.
        m_inbox.forgetPollErrors({m_source.errorArea});
        co_return;
    }
    if (!m_source.canSignIn()) {
        co_return;
    }
    const WorkGeneration noted = m_work.generation();
    // Built apart from the await: g++ 12 destroys temporaries of an awaited call twice.
    GuardedPoll guarded{m_source.source, m_source.name, m_source.setBusy,
        [this, noted] { return noted == m_work.generation(); }, {},
        [this, reason, sinceOverride, noted, stop] { return run(reason, sinceOverride, noted, stop); },
        [this, noted, stop](const std::exception& error) { fail(error, noted, stop); }};
    QCoro::Task<> task = m_polls.runGuardedPoll(std::move(guarded));
    co_await std::move(task);
}

QCoro::Task<> ChatPoll::run(
    QString reason, std::optional<Timestamp> sinceOverride, WorkGeneration noted, std::stop_token stop)
{
    m_forgetting.settleOwed();
    const QList<NotificationItem> existingItems = m_inbox.items();
    const QSet<QString> startingUnreadIDs = m_inbox.unreadIDs();
    const OwedChatPlaces owed = m_pollMetadata.loadOwedChatPlaces(m_source.source);
    const ChatReadMarks marks = m_pollMetadata.loadChatReadMarks(m_source.source);

    QCoro::Task<std::optional<ChatScanOutcome>> scan
        = m_source.scan(ChatScanRequest{existingItems, sinceOverride, owed, marks, noted, stop,
            [this, startingUnreadIDs, noted, stop](QList<NotificationItem> items) {
                return storeReadSoFar(std::move(items), startingUnreadIDs, noted, stop);
            }});
    const std::optional<ChatScanOutcome> outcome = co_await std::move(scan);
    if (!outcome) {
        co_return;
    }

    // A window an override moved later may not reach back to where a place is owed from.
    const OwedPlaceChanges changes = owedPlaceChanges(owed, outcome->placeReads, !sinceOverride);
    // Such a window may not reach back to a place's mark either.
    const ReadMarkChanges markChanges
        = sinceOverride ? ReadMarkChanges{} : readMarkChanges(outcome->placeReads);
    QCoro::Task<> stored
        = m_inbox.storePollResult(outcome->classified, outcome->staleIDs, [this, changes, markChanges] {
              recordOwedPlaces(changes);
              recordReadMarks(markChanges);
          });
    co_await std::move(stored);
    if (!isCurrent(noted, stop)) {
        co_return;
    }

    m_inbox.advanceCursor(outcome->classified, m_source.serviceNow());
    m_inbox.reloadAfterChatPoll();

    m_source.setBackfillStatus(chatPollStatusLine(reason, timeText(), outcome->checkedThreads,
        outcome->staleIDs.size(), outcome->skippedCalls, outcome->skippedPlaces, m_source.placesWord));
    // A poll whose every call failed has updated nothing, and the line keeps saying when
    // something last was.
    if (!outcome->readNothing) {
        m_inbox.setStatusMessage(m_inbox.updatedStatus());
    }
    m_source.setDiagnosticDetails(outcome->diagnosticDetails);
    // Skipped calls stand until a poll of the source gets through without them; a poll without
    // problems clears only what the source itself (or an earlier action) left in the error line.
    m_inbox.settlePollError(m_source.errorArea, outcome->error);

    co_await m_delivery.announceNewItems(startingUnreadIDs);
    if (outcome->afterPoll && isCurrent(noted, stop)) {
        outcome->afterPoll();
    }
}

QCoro::Task<> ChatPoll::storeReadSoFar(QList<NotificationItem> items, QSet<QString> startingUnreadIDs,
    WorkGeneration noted, std::stop_token stop)
{
    if (items.isEmpty() || !isCurrent(noted, stop)) {
        co_return;
    }
    try {
        QCoro::Task<> stored = m_inbox.storePollResult(std::move(items), {}, {});
        co_await std::move(stored);
        if (!isCurrent(noted, stop)) {
            co_return;
        }
        m_inbox.reloadAfterChatPoll();
    } catch (const std::exception& error) {
        // The same items go with the poll's own store, which fails the poll if it is refused too.
        qCDebug(lcApp) << "storing what the" << m_source.name
                       << "poll read so far failed:" << localizedDescription(error);
        co_return;
    }
    // An item announced now is known by the time the poll's own store comes: it is not announced
    // again.
    co_await m_delivery.announceNewItems(startingUnreadIDs);
}

ChatPoll::OwedPlaceChanges ChatPoll::owedPlaceChanges(
    const OwedChatPlaces& owed, const ChatPlaceReads& reads, bool settles)
{
    OwedPlaceChanges changes;
    for (const QString& place : reads.unread) {
        if (!reads.cursorBaselines.isEmpty()) {
            changes.newlyOwed.sinceByPlace.insert(place, reads.cursorBaselines);
        }
    }
    for (auto place = owed.sinceByPlace.cbegin(); place != owed.sinceByPlace.cend(); ++place) {
        const bool read
            = settles && reads.scanned.contains(place.key()) && !reads.unread.contains(place.key());
        // A place no longer watched is read again, if ever, from no earlier than the window: what it
        // owes from before that tells no more than nothing.
        const bool passed = settles && !reads.scanned.contains(place.key()) && reads.windowStart
            && std::all_of(place->cbegin(), place->cend(),
                [&reads](const Timestamp since) { return since < *reads.windowStart; });
        if (read || passed || reads.gone.contains(place.key())) {
            changes.settled.insert(place.key());
        }
    }
    return changes;
}

void ChatPoll::recordOwedPlaces(const OwedPlaceChanges& changes)
{
    if (changes.newlyOwed.isEmpty() && changes.settled.isEmpty()) {
        return;
    }
    try {
        m_pollMetadata.updateOwedChatPlaces(m_source.source, changes.newlyOwed, changes.settled);
    } catch (const std::exception& error) {
        // Unrecorded, what the unread places owe would be passed by the cursor: the poll fails
        // before it moves, and the next one judges the same items again.
        if (!changes.newlyOwed.isEmpty()) {
            throw;
        }
        // The places read stay owed: the next poll looks for their items from as far back again,
        // which brings nothing twice.
        qCDebug(lcApp) << "settling the places" << m_source.name
                       << "read failed:" << localizedDescription(error);
    }
}

ChatPoll::ReadMarkChanges ChatPoll::readMarkChanges(const ChatPlaceReads& reads)
{
    // A place no longer polled keeps its mark: ticked again, its items count from where its read
    // stopped (or from the window's start, where that lies before it), not from the cursor, which
    // the other places moved on meanwhile.
    return ReadMarkChanges{{reads.readThrough, reads.progress}, reads.gone};
}

void ChatPoll::recordReadMarks(const ReadMarkChanges& changes)
{
    if (changes.reached.isEmpty() && changes.dropped.isEmpty()) {
        return;
    }
    try {
        m_pollMetadata.updateChatReadMarks(m_source.source, changes.reached, changes.dropped);
    } catch (const std::exception& error) {
        // The marks stay where they were: the next poll reads back further, and brings nothing twice.
        qCDebug(lcApp) << "marking how far the reads of" << m_source.name
                       << "reached failed:" << localizedDescription(error);
    }
}

std::optional<QString> ChatPoll::endSignedInWork()
{
    m_work.end();
    return m_forgetting.forget();
}

OwedChatPlaces ChatScanRequest::countingFrom(
    const QList<NotificationKind>& kinds, Timestamp windowStart) const
{
    OwedChatPlaces counting = owed;
    counting.add(marks.asCountingFrom(kinds));
    return counting.notBefore(windowStart);
}

void ChatPoll::fail(const std::exception& error, WorkGeneration noted, const std::stop_token& stop)
{
    if (isCancellation(error) || !isCurrent(noted, stop)) {
        return;
    }
    m_inbox.reloadAfterFailedPoll(m_source.name);
    const QString description = localizedDescription(error);
    m_inbox.settlePollError(m_source.errorArea, description);
    const QString failed = QString::fromLatin1(m_source.name) + QStringLiteral(" poll failed");
    m_source.setBackfillStatus(failed);
    m_inbox.setStatusMessage(failed);
    m_source.setDiagnosticDetails(description);
}

Timestamp ChatPoll::windowStart(double lookbackSeconds, std::optional<Timestamp> sinceOverride) const
{
    const Timestamp lookbackStart = m_clock.now() - std::max(lookbackSeconds, minimumChatLookback);
    if (sinceOverride && *sinceOverride > lookbackStart) {
        return *sinceOverride;
    }
    return lookbackStart;
}

QString ChatPoll::timeText() const
{
    return QLocale().toString(m_clock.now().toDateTime().toLocalTime().time(), QLocale::ShortFormat);
}

} // namespace tarnwhistle
