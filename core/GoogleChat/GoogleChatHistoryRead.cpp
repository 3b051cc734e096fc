// The listing side of a Google Chat space's scan: the newest messages back to the space's mark,
// then, once every space's newest messages were listed, the backlog a listing stopped short of,
// where the last stopped.

#include "GoogleChat/GoogleChatAPIClient.h"

#include "GoogleChat/GoogleChatLogging.h"
#include "GoogleChat/GoogleChatScanState.h"

#include <algorithm>
#include <iterator>

namespace tarnwhistle {

using namespace googlechatscan;

namespace {

// Messages whose createTime does not parse are passed over, so the result is empty both for an
// empty list and for one without a single readable time.
std::optional<Timestamp> oldestOf(const QList<GoogleChatMessageDTO>& messages)
{
    std::optional<Timestamp> oldest;
    for (const GoogleChatMessageDTO& message : messages) {
        const std::optional<Timestamp> created = ISO8601::parse(message.createTime);
        if (created && (!oldest || *created < *oldest)) {
            oldest = created;
        }
    }
    return oldest;
}

} // namespace

// Lists one space from the newest message back and hands the result to readHistory, which may add
// the backlog. A listing that stopped short is recorded in historyProgress, or in unreadSpaceIDs
// when it gave no usable time. A failure leaves the return value empty, so the other spaces can
// still be read.
QCoro::Task<std::optional<GoogleChatAPIClient::ListedSpace>> GoogleChatAPIClient::readNewest(
    GoogleChatSpaceSelection selection, QString viewerUserName, ScanState* state)
{
    const GoogleChatSpace& space = selection.space;
    std::optional<ListedSpace> listed;
    try {
        // The window's start goes into the filter, while the mark only tells the listing where it
        // may stop paging. A space without a mark is read back to the window's start.
        GoogleChatListing listing = co_await listMessages(space.name, state->options.since, std::nullopt,
            state->mark(space.name).value_or(state->options.since), state->options.settings,
            state->options.limit, state->stop);
        throwIfStopped(state->stop);
        state->noteSeen(space.name, listing.messages);
        // Stays empty when the listing stopped short, and readHistory then leaves the backlog
        // alone in this scan.
        std::optional<int> backlogCeiling;
        if (listing.complete) {
            // What the newest messages left of the space's allowance. It can be zero or negative,
            // which readBacklog takes as no room.
            backlogCeiling = maximumMessagesPerListing - static_cast<int>(listing.messages.size());
        } else if (const std::optional<Timestamp> oldest = oldestOf(listing.messages)) {
            // The rest is the backlog, from the space's mark (or the older backlog's start) on.
            const ChatPlaceProgress before = state->options.progress.value(space.name);
            // An older backlog's start wins over the mark, so that one range covers both gaps.
            // With a mark at 10:00, an older backlog from 08:00 to 09:00 and a listing that
            // stopped at 11:00, the new backlog runs from 08:00 to 11:00.
            const Timestamp from = before.backlog ? before.backlog->from
                                                  : state->mark(space.name).value_or(state->options.since);
            qCDebug(lcGoogleChat).noquote() << "GET" << messagesPath(space) << "left a backlog";
            state->historyProgress.insert(space.name, {ChatPlaceProgress::Backlog{from, *oldest}, {}, {}});
        } else {
            // Nothing to go on from: what lies beyond is owed.
            state->unreadSpaceIDs.insert(space.name);
        }
        QList<GoogleChatMentionSignal> mentions;
        if (state->options.collectDirectMentions) {
            mentions = replyMentions(selection, viewerUserName, listing.messages, listing.messages, state);
        }
        if (state->options.readSoFar) {
            std::copy_if(mentions.cbegin(), mentions.cend(), std::back_inserter(state->listedMentions),
                [](const GoogleChatMentionSignal& mention) {
                    return !mention.message.isInDirectMessageSpace();
                });
        }
        // The messages are moved out here, so whatever is worked out from the listing has to come
        // before this.
        listed = ListedSpace{selection, std::move(viewerUserName), std::move(listing.messages),
            backlogCeiling, std::move(mentions)};
    } catch (const std::exception& error) {
        // Comes before noteUnread, so that a cancelled scan is not put down as a space that could
        // not be read.
        throwIfCancelled(error, state->stop);
        qCDebug(lcGoogleChat).noquote() << "GET" << messagesPath(space)
                                        << "for the history failed; the space is skipped:" << describe(error);
        state->noteUnread(issue(space, std::nullopt, describe(error)));
    }
    co_return listed;
}

// Adds the backlog to the messages readNewest listed. When the backlog cannot be read the result
// is empty, and the newest messages are dropped with it.
QCoro::Task<std::optional<QList<GoogleChatMessageDTO>>> GoogleChatAPIClient::readHistory(
    ListedSpace listed, ScanState* state)
{
    std::optional<QList<GoogleChatMessageDTO>> history = std::move(listed.listing);
    if (!listed.backlogCeiling) {
        co_return history;
    }
    try {
        const QList<GoogleChatMessageDTO> older
            = co_await readBacklog(listed.selection, *listed.backlogCeiling, state);
        history->append(older);
    } catch (const std::exception& error) {
        throwIfCancelled(error, state->stop);
        const GoogleChatSpace& space = listed.selection.space;
        qCDebug(lcGoogleChat).noquote() << "GET" << messagesPath(space)
                                        << "for the history failed; the space is skipped:" << describe(error);
        state->noteUnread(issue(space, std::nullopt, describe(error)));
        history.reset();
    }
    co_return history;
}

// Reads the stored range from its newer end towards its start and records in historyProgress what
// is still left of it. Each normal return writes an entry, and an entry without a backlog means
// that nothing is owed any more.
QCoro::Task<QList<GoogleChatMessageDTO>> GoogleChatAPIClient::readBacklog(
    GoogleChatSpaceSelection selection, int ceiling, ScanState* state)
{
    const QString& name = selection.space.name;
    const Timestamp since = state->options.since;
    const std::optional<ChatPlaceProgress::Backlog> backlog = state->options.progress.value(name).backlog;
    ChatPlaceProgress after;
    // A backlog that ends at or before the window's start has aged out, so the empty progress
    // clears it.
    if (!backlog || backlog->until <= since) {
        state->historyProgress.insert(name, after);
        co_return {};
    }
    if (ceiling <= 0) {
        after.backlog = backlog;
        state->historyProgress.insert(name, after);
        co_return {};
    }
    // There is no mark to stop at, so only the last page, the ceiling or a repeated token ends
    // this listing. The first page asks for no more than the room left: with a ceiling of 3, at
    // most 3 messages.
    GoogleChatListing listing
        = co_await listMessages(name, std::max(backlog->from, since), std::nullopt, std::nullopt,
            state->options.settings, std::min(laterPageSize, ceiling), state->stop, backlog->until, ceiling);
    throwIfStopped(state->stop);
    if (!listing.complete) {
        // The end moves back to the oldest message read, while the start stays. A backlog from
        // 08:00 to 11:00 whose listing stopped at 09:30 goes on as 08:00 to 09:30. Without a
        // readable time the end stays where it was.
        const std::optional<Timestamp> oldest = oldestOf(listing.messages);
        after.backlog = ChatPlaceProgress::Backlog{backlog->from, oldest.value_or(backlog->until)};
    }
    state->historyProgress.insert(name, after);
    co_return listing.messages;
}

} // namespace tarnwhistle
