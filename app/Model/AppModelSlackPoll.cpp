// The Slack poll: the scan of the monitored channels, what it makes of them in the inbox, the
// channels Slack no longer knows, the cursor, the Slack status and diagnostics texts and the
// hand-over of new items, through the routine both chat polls share.

#include "AppModel.h"

#include "Model/SourceDiagnostics.h"
#include "Platform/AppLogging.h"

namespace tarnwhistle {

namespace {

// Each channel's history is read one page of this size per poll.
constexpr int slackHistoryLimit = 100;

} // namespace

QCoro::Task<> AppModel::refreshSlack(QString reason, std::optional<Timestamp> sinceOverride)
{
    return tracked(m_slackPoll->poll(std::move(reason), sinceOverride, m_lifetime.get_token()));
}

QCoro::Task<> AppModel::refreshSlack(QString reason, std::stop_token stop)
{
    return m_slackPoll->poll(std::move(reason), std::nullopt, std::move(stop));
}

void AppModel::setUpChatPolls()
{
    // The polls reach the model only through what they ask of it.
    ChatPollHost& host = *this;
    m_slackPoll = std::make_unique<ChatPoll>(host, m_clock,
        ChatPollSource{NotificationSource::slack, "Slack", QStringLiteral("channels"),
            PollErrorArea::slackPoll, [this] { return m_isRefreshingSlack; },
            [this](bool busy) { setIsRefreshingSlack(busy); },
            [this] {
                // Mentions alone are not polled: they come from the monitored channels' histories.
                return (m_settings.slack.auth.isOAuthConfigured() || hasSlackToken())
                    && !monitoredSlackChannels().isEmpty();
            },
            [this](ChatScanRequest request) { return scanSlack(std::move(request)); },
            [this](QString status) { setLastSlackBackfillStatus(std::move(status)); },
            [this](QString details) { setLastSlackDiagnosticDetails(std::move(details)); }});
    m_googleChatPoll = std::make_unique<ChatPoll>(host, m_clock,
        ChatPollSource{NotificationSource::googleChat, "Google Chat", QStringLiteral("spaces"),
            PollErrorArea::googleChatPoll, [this] { return m_isRefreshingGoogleChat; },
            [this](bool busy) { setIsRefreshingGoogleChat(busy); },
            [this] {
                return (m_settings.googleChat.auth.isOAuthConfigured() || hasGoogleChatToken())
                    && !m_settings.googleChat.monitoredSpaces().isEmpty();
            },
            [this](ChatScanRequest request) { return scanGoogleChat(std::move(request)); },
            [this](QString status) { setLastGoogleChatBackfillStatus(std::move(status)); },
            [this](QString details) { setLastGoogleChatDiagnosticDetails(std::move(details)); }});
}

QCoro::Task<std::optional<ChatScanOutcome>> AppModel::scanSlack(ChatScanRequest request)
{
    const std::stop_token stop = request.stop;
    SlackAccount account;
    if (m_slackAccount) {
        account = *m_slackAccount;
    } else {
        account = co_await m_slackClient->currentUser(m_settings.slack.auth, stop);
        if (!isCurrent(request.noted, stop)) {
            co_return std::nullopt;
        }
        setSlackAccount(account);
    }

    const Timestamp since
        = m_slackPoll->windowStart(m_settings.slack.backfillLookbackSeconds, request.sinceOverride);
    const PollCursor cursor = m_cacheStore->loadCursor();
    // Every selection goes to the client, which reads the monitored ones.
    SlackScanOptions options{account, m_settings.slack.channels, since, m_settings.slack.auth,
        slackHistoryLimit, m_settings.slack.directMentionsEnabled,
        activeSlackThreadIDs(request.existingItems)};
    const SlackPollInput input = co_await m_slackClient->scanThreads(std::move(options), stop);
    if (!isCurrent(request.noted, stop)) {
        co_return std::nullopt;
    }

    removeMissingSlackChannels(input.missingChannelIDs);
    ChatScanOutcome outcome;
    outcome.classified = m_slackClassifier.classify(
        input, account, cursor, m_settings.slack.directMentionsEnabled, m_clock.now());
    // Judged against the inbox as the poll found it, so an item this poll stores is never
    // resolved by the same poll.
    outcome.staleIDs = m_slackClassifier.staleItemIDs(request.existingItems, input, account);
    QSet<QString> skippedChannels;
    for (const SlackScanIssue& issue : input.issues) {
        skippedChannels.insert(issue.channelID);
    }
    outcome.checkedThreads = input.checkedThreadIDs.size();
    outcome.skippedCalls = input.issues.size();
    outcome.skippedPlaces = skippedChannels.size();
    outcome.diagnosticDetails = slackDiagnosticDetails(input, account);
    outcome.error = slackIssueSummary(input);
    co_return outcome;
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

void AppModel::reloadAfterChatPoll()
{
    // A failure to read the inbox back only reaches the error line: the items are stored.
    loadCachedState(false);
    // This read decides the poll's outcome: a failure here fails the poll.
    setRateLimitSnapshot(m_cacheStore->loadRateLimitSnapshot());
}

} // namespace tarnwhistle
