#include "Model/ChatPoll.h"

#include "Foundation/CancellationError.h"
#include "Foundation/LocalizedError.h"
#include "Model/SourceDiagnostics.h"

#include <QLocale>

#include <algorithm>

namespace tarnwhistle {

namespace {

// However short the user's look-back, a poll looks back at least this far.
constexpr double minimumChatLookback = 60;

} // namespace

ChatPoll::ChatPoll(ChatPollHost& host, const Clock& clock, ChatPollSource source)
    : m_host(host)
    , m_clock(clock)
    , m_source(std::move(source))
{
}

QCoro::Task<> ChatPoll::poll(QString reason, std::optional<Timestamp> sinceOverride, std::stop_token stop)
{
    if (m_source.isBusy()) {
        co_return;
    }
    if (!m_source.hasPlacesToPoll()) {
        // Whatever the last poll of the places met no longer concerns anyone.
        m_host.forgetPollError(m_source.errorArea);
        co_return;
    }
    if (!m_source.canSignIn()) {
        co_return;
    }
    const int noted = m_host.resetGeneration();
    // Built apart from the await: g++ 12 destroys temporaries of an awaited call twice.
    GuardedPoll guarded{m_source.source, m_source.name, m_source.setBusy,
        [this, noted] { return noted == m_host.resetGeneration(); }, {},
        [this, reason, sinceOverride, noted, stop] { return run(reason, sinceOverride, noted, stop); },
        [this, noted, stop](const std::exception& error) { fail(error, noted, stop); }};
    QCoro::Task<> task = m_host.guardPoll(std::move(guarded));
    co_await std::move(task);
}

QCoro::Task<> ChatPoll::run(
    QString reason, std::optional<Timestamp> sinceOverride, int noted, std::stop_token stop)
{
    const QList<NotificationItem> existingItems = m_host.inboxItems();
    const QSet<QString> startingUnreadIDs = m_host.inboxUnreadIDs();

    QCoro::Task<std::optional<ChatScanOutcome>> scan
        = m_source.scan(ChatScanRequest{existingItems, sinceOverride, noted, stop});
    const std::optional<ChatScanOutcome> outcome = co_await std::move(scan);
    if (!outcome) {
        co_return;
    }

    QCoro::Task<> stored = m_host.storeChatPollResult(outcome->classified, outcome->staleIDs);
    co_await std::move(stored);
    if (!m_host.isCurrentWork(noted, stop)) {
        co_return;
    }

    m_host.advanceChatCursor(outcome->classified);
    m_host.reloadAfterChatPoll();

    m_source.setBackfillStatus(chatPollStatusLine(reason, timeText(), outcome->checkedThreads,
        outcome->staleIDs.size(), outcome->skippedCalls, outcome->skippedPlaces, m_source.placesWord));
    // A poll whose every call failed has updated nothing, and the line keeps saying when
    // something last was.
    if (!outcome->readNothing) {
        m_host.showInboxUpdated();
    }
    m_source.setDiagnosticDetails(outcome->diagnosticDetails);
    // Skipped calls stand until a poll of the source gets through without them; a poll without
    // problems clears only what the source itself (or an earlier action) left in the error line.
    m_host.settleChatPollError(m_source.errorArea, outcome->error);

    co_await m_host.announceNewChatItems(startingUnreadIDs);
}

void ChatPoll::fail(const std::exception& error, int noted, const std::stop_token& stop)
{
    if (isCancellation(error) || !m_host.isCurrentWork(noted, stop)) {
        return;
    }
    m_host.reloadAfterFailedChatPoll(m_source.name);
    const QString description = localizedDescription(error);
    m_host.settleChatPollError(m_source.errorArea, description);
    const QString failed = QString::fromLatin1(m_source.name) + QStringLiteral(" poll failed");
    m_source.setBackfillStatus(failed);
    m_host.showStatus(failed);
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
