// The links of what a Slack scan found: each thread root and mention that makes an item has its
// message's permalink looked up once, beside the reads that follow, and the look-ups settle before
// what the scan read so far is handed over and before the scan ends, however it ends. A link that
// cannot be had costs nothing but the link.

#include "Slack/SlackAPIClient.h"

#include "Foundation/CancellationError.h"
#include "Slack/SlackLogging.h"
#include "Slack/SlackScanState.h"

#include <utility>

namespace tarnwhistle {

QCoro::Task<std::optional<QUrl>> SlackAPIClient::permalinkForScan(
    QString channelID, QString ts, SlackAuthSettings settings, std::stop_token stop)
{
    std::optional<QUrl> link;
    try {
        link = co_await permalink(channelID, ts, std::move(settings), stop);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        // A thread or a mention without a link is still one; nothing to report.
        qCDebug(lcSlack).noquote().nospace()
            << callName(QStringLiteral("chat.getPermalink")) << " failed for channel " << channelID
            << ", message " << ts << ": " << localizedDescription(error);
    }
    co_return link;
}

void SlackAPIClient::lookUpLink(const SlackMessageSignal& message, std::optional<qsizetype> threadIndex,
    std::optional<qsizetype> mentionIndex, ScanState* state)
{
    if (const auto found = state->linksFound.constFind(message.id); found != state->linksFound.cend()) {
        if (threadIndex) {
            state->threads[*threadIndex].root.permalink = *found;
        }
        if (mentionIndex) {
            state->mentions[*mentionIndex].message.permalink = *found;
        }
        return;
    }
    auto lookup = state->linkLookups.find(message.id);
    if (lookup == state->linkLookups.end()) {
        // Under way from here on, beside the reads that follow.
        lookup = state->linkLookups
                     .emplace(message.id,
                         ScanState::LinkLookup{permalinkForScan(message.channelID, message.ts,
                                                   state->options.settings, state->stop),
                             {}, {}})
                     .first;
    }
    if (threadIndex) {
        lookup->second.threads.append(*threadIndex);
    }
    if (mentionIndex) {
        lookup->second.mentions.append(*mentionIndex);
    }
}

QCoro::Task<> SlackAPIClient::settleLinks(ScanState* state)
{
    while (!state->linkLookups.empty()) {
        auto node = state->linkLookups.extract(state->linkLookups.begin());
        QCoro::Task<std::optional<QUrl>> lookup = std::move(node.mapped().task);
        const std::optional<QUrl> link = co_await std::move(lookup);
        state->linksFound.insert(node.key(), link);
        for (const qsizetype index : std::as_const(node.mapped().threads)) {
            state->threads[index].root.permalink = link;
        }
        for (const qsizetype index : std::as_const(node.mapped().mentions)) {
            state->mentions[index].message.permalink = link;
        }
    }
}

QCoro::Task<> SlackAPIClient::endWithLinksSettled(std::exception_ptr failure, ScanState* state)
{
    while (!state->linkLookups.empty()) {
        auto node = state->linkLookups.extract(state->linkLookups.begin());
        QCoro::Task<std::optional<QUrl>> lookup = std::move(node.mapped().task);
        try {
            co_await std::move(lookup);
        } catch (const std::exception&) {
            // The scan ends by its own failure; a stop ends the look-ups too.
        }
    }
    std::rethrow_exception(failure);
}

} // namespace tarnwhistle
