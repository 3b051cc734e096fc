// The history side of a Slack channel's scan: the newest part back to the channel's mark, then the
// backlog a read stopped short of, or else one page of the look over the window's older messages
// for threads that moved; and which of the roots read need their threads read.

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
        state->noteSeen(channelID, read.messages, now);
        const std::optional<Timestamp> oldestRead = oldestOf(read.messages, now);
        const int left = maximumMessagesPerRead - static_cast<int>(read.messages.size());
        QList<SlackMessageDTO> older;
        if (read.complete) {
            older = co_await readOlderHistory(selection, oldestRead, read.exhausted, left, state);
        } else if (oldestRead) {
            // The rest is the backlog, from the channel's mark (or the older backlog's start) on.
            const ChatPlaceProgress before = state->options.progress.value(channelID);
            const Timestamp from = before.backlog ? before.backlog->from
                                                  : state->mark(channelID).value_or(state->options.since);
            qCDebug(lcSlack).noquote().nospace()
                << callName(historyMethod) << " left a backlog in channel " << channelID;
            state->historyProgress.insert(channelID, {ChatPlaceProgress::Backlog{from, *oldestRead}, {}, {}});
        }
        messages = std::move(read.messages);
        messages->append(older);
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

QCoro::Task<QList<SlackMessageDTO>> SlackAPIClient::readOlderHistory(SlackChannelSelection selection,
    std::optional<Timestamp> oldestRead, bool exhausted, int ceiling, ScanState* state)
{
    const QString channelID = selection.channel.id;
    const Timestamp since = state->options.since;
    const ChatPlaceProgress before = state->options.progress.value(channelID);
    ChatPlaceProgress after;
    FormValues values{{QStringLiteral("channel"), channelID},
        {QStringLiteral("limit"), QString::number(std::clamp(ceiling, 1, laterPageLimit))}};
    int pageCeiling = ceiling;
    if (before.backlog && before.backlog->until > since && ceiling > 0) {
        // The backlog goes on where the last read stopped, back to where it began.
        values.insert(
            QStringLiteral("oldest"), SlackTimestamp::string(std::max(before.backlog->from, since)));
        values.insert(QStringLiteral("latest"), SlackTimestamp::string(before.backlog->until));
    } else if (before.backlog && before.backlog->until > since) {
        state->historyProgress.insert(channelID, before);
        co_return {};
    } else if (!exhausted && state->mark(channelID) && oldestRead) {
        // One page further back than the last look reached, or than the newest part, whichever is
        // older; from the newest part again once the window's edge was reached.
        const Timestamp latest = before.sweepBefore && *before.sweepBefore > since
            ? std::min(*before.sweepBefore, *oldestRead)
            : *oldestRead;
        values.insert(QStringLiteral("oldest"), SlackTimestamp::string(since));
        values.insert(QStringLiteral("latest"), SlackTimestamp::string(latest));
        values.insert(QStringLiteral("limit"), QString::number(state->options.limit));
        pageCeiling = state->options.limit;
    } else {
        state->historyProgress.insert(channelID, after);
        co_return {};
    }
    const MessagesRead read = co_await history(
        values, std::nullopt, std::max(pageCeiling, 1), state->options.settings, state->stop);
    throwIfStopped(state->stop);
    const std::optional<Timestamp> oldest = oldestOf(read.messages, m_clock.now());
    if (before.backlog && before.backlog->until > since) {
        if (!read.exhausted && oldest) {
            after.backlog = ChatPlaceProgress::Backlog{before.backlog->from, *oldest};
        } else if (!read.exhausted) {
            after.backlog = before.backlog;
        }
    } else if (!read.exhausted && oldest) {
        after.sweepBefore = oldest;
    }
    state->historyProgress.insert(channelID, after);
    co_return read.messages;
}

SlackAPIClient::RootRead SlackAPIClient::rootRead(
    const QString& channelID, const SlackMessageDTO& root, const ScanState* state) const
{
    const Timestamp now = m_clock.now();
    const Timestamp posted = SlackTimestamp::date(root.ts, now);
    const bool hasReplies = root.replyCount.value_or(0) > 0 || root.latestReply;
    const Timestamp latest = root.latestReply ? SlackTimestamp::date(*root.latestReply, now) : posted;
    const ChatPlaceProgress before = state->options.progress.value(channelID);
    const std::optional<Timestamp> mark = state->mark(channelID);
    // A root the earlier reads held was judged with every reply up to the mark, and with those its
    // own record names; one they did not hold only by its own record, if at all.
    const std::optional<Timestamp> readThrough = before.covers(posted, mark)
        ? before.threadReadThrough(root.ts, mark)
        : before.threadReadThrough(root.ts, std::nullopt);
    if (readThrough && latest <= *readThrough) {
        return RootRead::unmoved;
    }
    return hasReplies ? RootRead::replies : RootRead::alone;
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
