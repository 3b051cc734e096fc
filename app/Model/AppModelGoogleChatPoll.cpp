// The Google Chat poll: the scan of the monitored spaces, the mirror pass into Slack when Slack
// is connected, the completion of the account's user ID, what the scan makes of the inbox, the
// cursor, the Google Chat status and diagnostics texts and the hand-over of new items.

#include "AppModel.h"

#include "Model/SourceDiagnostics.h"
#include "Platform/AppLogging.h"

namespace tarnwhistle {

namespace {

// At most this many messages of each space's history per poll.
constexpr int googleChatMessageLimit = 100;

} // namespace

QCoro::Task<> AppModel::refreshGoogleChat(QString reason, std::optional<Timestamp> sinceOverride)
{
    return tracked(m_googleChatPoll->poll(std::move(reason), sinceOverride, m_lifetime.get_token()));
}

QCoro::Task<> AppModel::refreshGoogleChat(QString reason, std::stop_token stop)
{
    return m_googleChatPoll->poll(std::move(reason), std::nullopt, std::move(stop));
}

void AppModel::setUpChatPolls()
{
    // The poll reaches the model only through what it asks of it.
    ChatPollHost& host = *this;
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

void AppModel::reloadAfterChatPoll()
{
    // A failure to read the inbox back only reaches the error line: the items are stored.
    loadCachedState(false);
    // This read decides the poll's outcome: a failure here fails the poll.
    setRateLimitSnapshot(m_cacheStore->loadRateLimitSnapshot());
}

QCoro::Task<std::optional<ChatScanOutcome>> AppModel::scanGoogleChat(ChatScanRequest request)
{
    const std::stop_token stop = request.stop;
    GoogleChatAccount account;
    if (m_googleChatAccount) {
        account = *m_googleChatAccount;
    } else {
        account = co_await m_googleChatClient->currentUser(m_settings.googleChat.auth, stop);
        if (!isCurrent(request.noted, stop)) {
            co_return std::nullopt;
        }
        setGoogleChatAccount(account);
    }

    const Timestamp since
        = m_googleChatPoll->windowStart(m_settings.googleChat.backfillLookbackSeconds, request.sinceOverride);
    const PollCursor cursor = m_cacheStore->loadCursor();
    // Only the monitored spaces go to the client (the direct messages among them when the user
    // subscribed to all), read anew now: the settings may have changed while the account was
    // looked up.
    GoogleChatScanOptions options{account, m_settings.googleChat.monitoredSpaces(), since,
        m_settings.googleChat.auth, googleChatMessageLimit, m_settings.googleChat.directMentionsEnabled,
        activeGoogleChatThreadIDs(request.existingItems)};
    const GoogleChatPollInput input = co_await m_googleChatClient->scanThreads(std::move(options), stop);
    if (!isCurrent(request.noted, stop)) {
        co_return std::nullopt;
    }

    // The mirror writes with the Slack sign-in into the signed-in workspace; the poll never
    // looks the Slack account up itself. Only threads of the scanned spaces reach it, so a space
    // marked mirrored but not monitored is not mirrored.
    std::optional<QString> mirrorText;
    if (m_slack->hasSlackToken() && m_slack->slackAccount()) {
        const GoogleChatSlackBridgeStatus status = co_await m_googleChatSlackBridge->mirror(
            input.threads, m_settings.googleChat.spaces, m_slack->slackAccount()->teamID, stop);
        if (!isCurrent(request.noted, stop)) {
            co_return std::nullopt;
        }
        mirrorText = pausedMirrorSpacesText(status.pausedSpaces);
    }

    // With its user ID known, later scans need not look the user up in every space.
    if (!account.userID && !input.viewerUserNamesBySpace.isEmpty()) {
        account.userID = input.viewerUserNamesBySpace.cbegin().value();
        setGoogleChatAccount(account);
    }

    ChatScanOutcome outcome;
    outcome.classified = m_googleChatClassifier.classify(
        input, account, cursor, m_settings.googleChat.directMentionsEnabled, m_clock.now());
    outcome.staleIDs
        = m_googleChatClassifier.staleItemIDs(request.existingItems, outcome.classified, input, account);
    QSet<QString> skippedSpaces;
    for (const GoogleChatScanIssue& issue : input.issues) {
        skippedSpaces.insert(issue.spaceID);
    }
    outcome.checkedThreads = input.checkedThreadIDs.size();
    outcome.skippedCalls = input.issues.size();
    outcome.skippedPlaces = skippedSpaces.size();
    outcome.diagnosticDetails = googleChatDiagnosticDetails(input, account);
    if (mirrorText) {
        outcome.diagnosticDetails += QStringLiteral("\n\n") + *mirrorText;
    }
    // Without problems and paused spaces the error line is cleared, not left as an empty text.
    outcome.error = googleChatIssueSummary(input);
    if (outcome.error && mirrorText) {
        *outcome.error += QStringLiteral("\n") + *mirrorText;
    } else if (!outcome.error) {
        outcome.error = mirrorText;
    }
    co_return outcome;
}

QSet<QString> AppModel::activeGoogleChatThreadIDs(const QList<NotificationItem>& items)
{
    QSet<QString> ids;
    for (const NotificationItem& item : items) {
        if (item.source != NotificationSource::googleChat || item.isDismissed) {
            continue;
        }
        if (item.kind == NotificationKind::googleChatMention
            || item.kind == NotificationKind::googleChatCustomerThread
            || item.kind == NotificationKind::googleChatDirectMessage) {
            ids.insert(item.subjectID);
        }
    }
    return ids;
}

} // namespace tarnwhistle
