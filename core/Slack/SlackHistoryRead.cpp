// The history side of a Slack channel's scan: the newest part back to the channel's mark, then the
// backlog a read stopped short of, and one page of the look over the window's older messages for
// threads that moved, whatever backlog is owed; which of the roots read need their threads read; and
// the newest messages read again while a long scan reads its threads.

#include "Slack/SlackAPIClient.h"

#include "Foundation/CancellationError.h"
#include "Slack/SlackLogging.h"
#include "Slack/SlackScanState.h"
#include "Slack/SlackTimestamp.h"

#include <algorithm>

namespace tarnwhistle {

namespace {

const QString historyMethod = QStringLiteral("conversations.history");

std::optional<Timestamp> oldestOf(const QList<SlackMessageDTO>& messages, Timestamp now)
{
    std::optional<Timestamp> oldest;
    for (const SlackMessageDTO& message : messages) {
        const Timestamp posted = SlackTimestamp::date(message.ts, now);
        if (!oldest || posted < *oldest) {
            oldest = posted;
        }
    }
    return oldest;
}

} // namespace

void SlackAPIClient::forgetSupersededHistory(const QString& channelID, const QString& currentKey)
{
    const QString prefix
        = QStringLiteral("slack:conversations.history:channel=") + channelID + QLatin1Char('&');
    try {
        m_cacheStore.removeAPIResponses(prefix, currentKey);
    } catch (const std::exception& error) {
        // Housekeeping only: a failure leaves a few more rows, never a failed scan.
        qCDebug(lcSlack).noquote().nospace()
            << "Removing the superseded answers of " << callName(historyMethod) << " for channel "
            << channelID << " failed: " << localizedDescription(error);
    }
}

QCoro::Task<std::optional<QList<SlackMessageDTO>>> SlackAPIClient::readHistory(
    SlackChannelSelection selection, ScanState* state)
{
    const QString channelID = selection.channel.id;
    const FormValues values{{QStringLiteral("channel"), channelID},
        {QStringLiteral("oldest"), SlackTimestamp::string(state->options.since)},
        {QStringLiteral("inclusive"), QStringLiteral("true")},
        {QStringLiteral("limit"), QString::number(state->options.limit)}};
    std::optional<QList<SlackMessageDTO>> messages;
    try {
        MessagesRead read = co_await history(values, state->mark(channelID).value_or(state->options.since),
            maximumMessagesPerRead, state->options.settings, state->stop);
        throwIfStopped(state->stop);
        const Timestamp now = m_clock.now();
        state->noteNewestRead(channelID, m_clock.monotonicNow());
        state->noteSeen(channelID, read.messages, now);
        const std::optional<Timestamp> oldestRead = oldestOf(read.messages, now);
        const int left = maximumMessagesPerRead - static_cast<int>(read.messages.size());
        const ChatPlaceProgress before = state->options.progress.value(channelID);
        ChatPlaceProgress after;
        QList<SlackMessageDTO> older;
        if (read.complete) {
            older = co_await readBacklog(selection, left, &after, state);
        } else if (oldestRead) {
            // The rest is the backlog, from the channel's mark (or the older backlog's start) on.
            const Timestamp from = before.backlog ? before.backlog->from
                                                  : state->mark(channelID).value_or(state->options.since);
            qCDebug(lcSlack).noquote().nospace()
                << callName(historyMethod) << " left a backlog in channel " << channelID;
            after.backlog = ChatPlaceProgress::Backlog{from, *oldestRead};
        } else {
            after = before;
        }
        // However much of a backlog is owed, the look over the window goes on beside it.
        QList<SlackMessageDTO> looked
            = co_await lookOverWindow(selection, oldestRead, read.exhausted, &after, state);
        state->historyProgress.insert(channelID, after);
        messages = std::move(read.messages);
        messages->append(older);
        QSet<QString> listed;
        for (const SlackMessageDTO& message : *messages) {
            listed.insert(message.ts);
        }
        for (SlackMessageDTO& message : looked) {
            if (!listed.contains(message.ts)) {
                messages->append(std::move(message));
            }
        }
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        qCDebug(lcSlack).noquote().nospace() << callName(historyMethod) << " failed for channel " << channelID
                                             << ": " << localizedDescription(error);
        state->noteFailure(selection, std::nullopt, error);
    }
    throwIfStopped(state->stop);
    forgetSupersededHistory(channelID, cacheKey(historyMethod, values));
    co_return messages;
}

QCoro::Task<QList<SlackMessageDTO>> SlackAPIClient::readBacklog(
    SlackChannelSelection selection, int ceiling, ChatPlaceProgress* after, ScanState* state)
{
    const QString channelID = selection.channel.id;
    const Timestamp since = state->options.since;
    const ChatPlaceProgress before = state->options.progress.value(channelID);
    if (!before.backlog || before.backlog->until <= since) {
        co_return {};
    }
    if (ceiling <= 0) {
        after->backlog = before.backlog;
        co_return {};
    }
    // The backlog goes on where the last read stopped, back to where it began.
    const FormValues values{{QStringLiteral("channel"), channelID},
        {QStringLiteral("limit"), QString::number(std::clamp(ceiling, 1, laterPageLimit))},
        {QStringLiteral("oldest"), SlackTimestamp::string(std::max(before.backlog->from, since))},
        {QStringLiteral("latest"), SlackTimestamp::string(before.backlog->until)}};
    const MessagesRead read
        = co_await history(values, std::nullopt, ceiling, state->options.settings, state->stop);
    throwIfStopped(state->stop);
    const std::optional<Timestamp> oldest = oldestOf(read.messages, m_clock.now());
    if (!read.exhausted && oldest) {
        after->backlog = ChatPlaceProgress::Backlog{before.backlog->from, *oldest};
    } else if (!read.exhausted) {
        after->backlog = before.backlog;
    }
    co_return read.messages;
}

QCoro::Task<QList<SlackMessageDTO>> SlackAPIClient::lookOverWindow(SlackChannelSelection selection,
    std::optional<Timestamp> oldestRead, bool exhausted, ChatPlaceProgress* after, ScanState* state)
{
    const QString channelID = selection.channel.id;
    const Timestamp since = state->options.since;
    const ChatPlaceProgress before = state->options.progress.value(channelID);
    after->sweepBefore = std::nullopt;
    if (!oldestRead && !exhausted) {
        after->sweepBefore = before.sweepBefore;
        co_return {};
    }
    if (exhausted || !state->mark(channelID) || !oldestRead) {
        co_return {};
    }
    // On from where the last look stopped, or from below the newest part, whichever is older; from
    // the newest part again once the window's edge was reached.
    Timestamp latest = before.sweepBefore && *before.sweepBefore > since
        ? std::min(*before.sweepBefore, *oldestRead)
        : *oldestRead;
    // A backlog's messages are read as new, those of this poll's backlog read already were: the
    // look passes over them to the backlog's start, the message there included.
    bool inclusive = false;
    std::optional<ChatPlaceProgress::Backlog> passed = after->backlog;
    if (before.backlog && before.backlog->until > since) {
        const Timestamp until
            = passed ? std::max(passed->until, before.backlog->until) : before.backlog->until;
        passed = ChatPlaceProgress::Backlog{before.backlog->from, until};
    }
    if (passed && latest > passed->from && latest <= passed->until) {
        latest = passed->from;
        inclusive = true;
    }
    if (latest <= since) {
        co_return {};
    }
    FormValues values{{QStringLiteral("channel"), channelID},
        {QStringLiteral("oldest"), SlackTimestamp::string(since)},
        {QStringLiteral("latest"), SlackTimestamp::string(latest)},
        {QStringLiteral("limit"), QString::number(state->options.limit)}};
    if (inclusive) {
        values.insert(QStringLiteral("inclusive"), QStringLiteral("true"));
    }
    const MessagesRead read = co_await history(
        values, std::nullopt, std::max(state->options.limit, 1), state->options.settings, state->stop);
    throwIfStopped(state->stop);
    const std::optional<Timestamp> oldest = oldestOf(read.messages, m_clock.now());
    if (!read.exhausted && oldest) {
        after->sweepBefore = oldest;
    }
    co_return read.messages;
}

bool SlackAPIClient::newestReadDue(const ScanState* state) const
{
    return state->options.newestReadEvery > 0
        && m_clock.monotonicNow() - state->newestReadAt >= state->options.newestReadEvery;
}

SlackAPIClient::NewestPage SlackAPIClient::newestPage(const QString& channelID, const ScanState* state) const
{
    NewestPage page;
    page.values = FormValues{{QStringLiteral("channel"), channelID},
        {QStringLiteral("limit"), QString::number(state->options.limit)}};
    if (const auto newest = state->newestTS.constFind(channelID); newest != state->newestTS.cend()) {
        page.after = *newest;
    }
    // A new reply does not move its root in the history: the page reaches back to the oldest root
    // whose thread this scan read, so that those roots come back with their latest reply. The
    // messages newer than any read are the newest part of the page, which holds them as before.
    const QMap<QString, Timestamp> read = state->threadsRead.value(channelID);
    const Timestamp now = m_clock.now();
    const auto oldestRoot
        = std::min_element(read.keyBegin(), read.keyEnd(), [now](const QString& a, const QString& b) {
              return SlackTimestamp::date(a, now) < SlackTimestamp::date(b, now);
          });
    if (oldestRoot != read.keyEnd() && page.after) {
        page.values.insert(QStringLiteral("oldest"), *oldestRoot);
        page.values.insert(QStringLiteral("inclusive"), QStringLiteral("true"));
    } else if (page.after) {
        page.values.insert(QStringLiteral("oldest"), *page.after);
    } else {
        // From the window's start in a channel that held none.
        page.values.insert(QStringLiteral("oldest"), SlackTimestamp::string(state->options.since));
        page.values.insert(QStringLiteral("inclusive"), QStringLiteral("true"));
    }
    return page;
}

QList<SlackAPIClient::PendingRoot> SlackAPIClient::repliedSinceRead(const SlackChannelSelection& selection,
    const QList<SlackMessageDTO>& messages, const ScanState* state) const
{
    const Timestamp now = m_clock.now();
    const QMap<QString, Timestamp> read = state->threadsRead.value(selection.channel.id);
    QList<PendingRoot> replied;
    for (const SlackMessageDTO& message : messages) {
        const auto readThrough = read.constFind(message.ts);
        if (readThrough == read.cend() || !message.latestReply) {
            continue;
        }
        const Timestamp latest = SlackTimestamp::date(*message.latestReply, now);
        if (latest > *readThrough) {
            replied.append(PendingRoot{selection, message, RootRead::replies, latest});
        }
    }
    return replied;
}

QCoro::Task<> SlackAPIClient::readNewestAgain(ScanState* state)
{
    QList<PendingRoot> moved;
    for (const SlackChannelSelection& selection : state->options.selections) {
        const QString channelID = selection.channel.id;
        if (!selection.isMonitored || !state->historyProgress.contains(channelID)
            || state->missingChannelIDs.contains(channelID)) {
            continue;
        }
        const NewestPage page = newestPage(channelID, state);
        QList<SlackMessageDTO> messages;
        try {
            MessagesRead read = co_await history(page.values, std::nullopt, std::max(state->options.limit, 1),
                state->options.settings, state->stop);
            messages = std::move(read.messages);
            state->noteNewestRead(channelID, m_clock.monotonicNow());
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            qCDebug(lcSlack).noquote().nospace()
                << callName(historyMethod) << " of the newest messages failed for channel " << channelID
                << ": " << localizedDescription(error);
        }
        throwIfStopped(state->stop);
        const Timestamp now = m_clock.now();
        // The threads this scan read that were answered since; then what is newer than any read.
        moved.append(repliedSinceRead(selection, messages, state));
        messages.removeIf([&](const SlackMessageDTO& message) {
            return page.after
                && SlackTimestamp::date(message.ts, now) <= SlackTimestamp::date(*page.after, now);
        });
        if (messages.isEmpty()) {
            continue;
        }
        state->noteNewest(channelID, messages, now);
        moved.append(pendingRoots(selection, messages, state));
        if (state->options.collectDirectMentions) {
            co_await addReplyMentions(selection, messages, state);
            throwIfStopped(state->stop);
        }
    }
    co_await readMovedAgain(std::move(moved), state);
}

QCoro::Task<> SlackAPIClient::readMovedAgain(QList<PendingRoot> moved, ScanState* state)
{
    std::stable_sort(moved.begin(), moved.end(),
        [](const PendingRoot& a, const PendingRoot& b) { return a.activity > b.activity; });
    for (PendingRoot& root : moved) {
        co_await addRootThread(std::move(root), state);
        throwIfStopped(state->stop);
    }
    co_await handOverReadSoFar(state);
    throwIfStopped(state->stop);
    // The next round counts from the end of this one: a round that takes longer than the interval
    // (more channels than Slack reads in it, a slow link) leaves the scan its own reads in between.
    state->newestReadAt = m_clock.monotonicNow();
}

SlackAPIClient::RootRead SlackAPIClient::rootRead(
    const QString& channelID, const SlackMessageDTO& root, const ScanState* state) const
{
    const Timestamp now = m_clock.now();
    const Timestamp posted = SlackTimestamp::date(root.ts, now);
    const ChatPlaceProgress before = state->options.progress.value(channelID);
    if (root.replyCount.value_or(0) <= 0 && !root.latestReply) {
        // A root alone is all of its thread: read once the earlier reads held it.
        return before.judged(posted, root.ts, state->mark(channelID)) ? RootRead::unmoved : RootRead::alone;
    }
    const std::optional<Timestamp> readThrough = before.threadReadThrough(root.ts);
    // A thread's replies are not in the history: it was read as far as its own record says, by a
    // read of its replies or of its root with the latest reply it named, whatever the mark.
    const Timestamp latest = root.latestReply ? SlackTimestamp::date(*root.latestReply, now) : posted;
    return readThrough && latest <= *readThrough ? RootRead::unmoved : RootRead::replies;
}

void SlackAPIClient::noteThreadRead(const QString& channelID, const SlackMessageDTO& root,
    const QList<SlackMessageDTO>& messages, ScanState* state) const
{
    const Timestamp now = m_clock.now();
    Timestamp newest = SlackTimestamp::date(root.ts, now);
    if (root.latestReply) {
        newest = std::max(newest, SlackTimestamp::date(*root.latestReply, now));
    }
    for (const SlackMessageDTO& message : messages) {
        newest = std::max(newest, SlackTimestamp::date(message.ts, now));
    }
    state->threadsRead[channelID].insert(root.ts, newest);
}

} // namespace tarnwhistle
