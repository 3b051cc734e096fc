// The Slack poll: the scan of the monitored channels, what it makes of them in the inbox, the
// channels Slack no longer knows, the cursor, the Slack status and diagnostics texts and the
// hand-over of new items. Also what the Google Chat poll shares with it.

#include "AppModel.h"

#include "Foundation/CancellationError.h"
#include "Model/SourceDiagnostics.h"
#include "Platform/AppLogging.h"

#include <QLocale>

#include <algorithm>

namespace tarnwhistle {

namespace {

// Each channel's history is read one page of this size per poll.
constexpr int slackHistoryLimit = 100;
// However short the user's look-back, a poll looks back at least this far.
constexpr double minimumChatLookback = 60;

} // namespace

QCoro::Task<> AppModel::refreshSlack(QString reason, std::optional<Timestamp> sinceOverride)
{
    return tracked(pollSlack(std::move(reason), sinceOverride, m_lifetime.get_token()));
}

QCoro::Task<> AppModel::refreshSlack(QString reason, std::stop_token stop)
{
    return pollSlack(std::move(reason), std::nullopt, std::move(stop));
}

QCoro::Task<> AppModel::pollSlack(
    QString reason, std::optional<Timestamp> sinceOverride, std::stop_token stop)
{
    if (m_isRefreshingSlack) {
        co_return;
    }
    if (!m_settings.slack.auth.isOAuthConfigured() && !hasSlackToken()) {
        co_return;
    }
    // Mentions alone are not polled: they come from the monitored channels' histories.
    if (monitoredSlackChannels().isEmpty()) {
        co_return;
    }
    const int noted = m_stateResetGeneration;
    // Built apart from the await: g++ 12 destroys temporaries of an awaited call twice.
    GuardedPoll poll{NotificationSource::slack, "Slack", [this](bool busy) { setIsRefreshingSlack(busy); },
        [this, noted] { return noted == m_stateResetGeneration; }, {},
        [this, reason, sinceOverride, noted, stop] {
            return runSlackPoll(reason, sinceOverride, noted, stop);
        },
        [this, noted, stop](const std::exception& error) { failSlackPoll(error, noted, stop); }};
    QCoro::Task<> guarded = runGuardedPoll(std::move(poll));
    co_await std::move(guarded);
}

QCoro::Task<> AppModel::runSlackPoll(
    QString reason, std::optional<Timestamp> sinceOverride, int noted, std::stop_token stop)
{
    const QList<NotificationItem> existingItems = m_items;
    const QSet<QString> startingUnreadIDs = unreadIDs();

    SlackAccount account;
    if (m_slackAccount) {
        account = *m_slackAccount;
    } else {
        account = co_await m_slackClient->currentUser(m_settings.slack.auth, stop);
        if (!isCurrent(noted, stop)) {
            co_return;
        }
        setSlackAccount(account);
    }

    const Timestamp since = chatPollWindowStart(m_settings.slack.backfillLookbackSeconds, sinceOverride);
    const PollCursor cursor = m_cacheStore->loadCursor();
    // Every selection goes to the client, which reads the monitored ones.
    SlackScanOptions options{account, m_settings.slack.channels, since, m_settings.slack.auth,
        slackHistoryLimit, m_settings.slack.directMentionsEnabled, activeSlackThreadIDs(existingItems)};
    const SlackPollInput input = co_await m_slackClient->scanThreads(std::move(options), stop);
    if (!isCurrent(noted, stop)) {
        co_return;
    }

    removeMissingSlackChannels(input.missingChannelIDs);
    const QList<NotificationItem> classified = m_slackClassifier.classify(
        input, account, cursor, m_settings.slack.directMentionsEnabled, m_clock.now());
    // Judged against the inbox as the poll found it, so an item this poll stores is never
    // resolved by the same poll.
    const QSet<QString> staleIDs = m_slackClassifier.staleItemIDs(existingItems, input, account);
    QCoro::Task<> stored = storePollResult(classified, staleIDs);
    co_await std::move(stored);
    if (!isCurrent(noted, stop)) {
        co_return;
    }

    advanceCursor(classified);
    reloadAfterChatPoll();

    QSet<QString> skippedChannels;
    for (const SlackScanIssue& issue : input.issues) {
        skippedChannels.insert(issue.channelID);
    }
    const QString status = chatPollStatusLine(reason, chatPollTimeText(), input.checkedThreadIDs.size(),
        staleIDs.size(), input.issues.size(), skippedChannels.size(), QStringLiteral("channels"));
    setLastSlackBackfillStatus(status);
    // The inbox's status line tells when the inbox was last updated, whichever source polled.
    setStatusMessage(updatedStatus());
    setLastSlackDiagnosticDetails(slackDiagnosticDetails(input, account));
    // Skipped calls stand until a Slack poll gets through without them; a poll without problems
    // clears only what Slack itself (or an earlier action) left in the error line.
    settlePollError(PollErrorArea::slackPoll, slackIssueSummary(input));

    co_await announceNewItems(startingUnreadIDs);
}

void AppModel::failSlackPoll(const std::exception& error, int noted, const std::stop_token& stop)
{
    if (isCancellation(error) || !isCurrent(noted, stop)) {
        return;
    }
    reloadAfterFailedPoll("Slack", [this] { return m_cacheStore->loadRateLimitSnapshot(); });
    const QString description = localizedDescription(error);
    settlePollError(PollErrorArea::slackPoll, description);
    setLastSlackBackfillStatus(QStringLiteral("Slack poll failed"));
    setStatusMessage(QStringLiteral("Slack poll failed"));
    setLastSlackDiagnosticDetails(description);
}

void AppModel::removeMissingSlackChannels(const QSet<QString>& channelIDs)
{
    if (channelIDs.isEmpty()) {
        return;
    }
    UserSettings settings = m_settings;
    settings.slack.channels.removeIf([&channelIDs](const SlackChannelSelection& selection) {
        return channelIDs.contains(selection.id());
    });
    setSettings(std::move(settings));
    QList<SlackChannel> channels = m_availableSlackChannels;
    channels.removeIf([&channelIDs](const SlackChannel& channel) { return channelIDs.contains(channel.id); });
    setAvailableSlackChannels(std::move(channels));
    m_settingsStore.save(m_settings);
}

QSet<QString> AppModel::activeSlackThreadIDs(const QList<NotificationItem>& items)
{
    QSet<QString> ids;
    for (const NotificationItem& item : items) {
        if (item.source != NotificationSource::slack || item.isDismissed) {
            continue;
        }
        if (item.kind == NotificationKind::slackMention || item.kind == NotificationKind::slackCustomerThread
            || item.kind == NotificationKind::slackCustomerQuestion) {
            ids.insert(item.subjectID);
        }
    }
    return ids;
}

// ---- Shared by the two chat polls ------------------------------------------------------------

Timestamp AppModel::chatPollWindowStart(double lookbackSeconds, std::optional<Timestamp> sinceOverride) const
{
    const Timestamp lookbackStart = m_clock.now() - std::max(lookbackSeconds, minimumChatLookback);
    if (sinceOverride && *sinceOverride > lookbackStart) {
        return *sinceOverride;
    }
    return lookbackStart;
}

void AppModel::reloadAfterChatPoll()
{
    // A failure to read the inbox back only reaches the error line: the items are stored.
    loadCachedState(false);
    // This read decides the poll's outcome: a failure here fails the poll.
    setRateLimitSnapshot(m_cacheStore->loadRateLimitSnapshot());
}

QString AppModel::chatPollTimeText() const
{
    return QLocale().toString(m_clock.now().toDateTime().toLocalTime().time(), QLocale::ShortFormat);
}

} // namespace tarnwhistle
