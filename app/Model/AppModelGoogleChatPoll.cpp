// The Google Chat poll: the scan of the monitored spaces, the mirror pass into Slack when Slack
// is connected, the completion of the account's user ID, what the scan makes of the inbox, the
// cursor, the Google Chat status and diagnostics texts and the hand-over of new items.

#include "AppModel.h"

#include "Foundation/CancellationError.h"
#include "Model/SourceDiagnostics.h"
#include "Platform/AppLogging.h"

namespace tarnwhistle {

namespace {

// At most this many messages of each space's history per poll.
constexpr int googleChatMessageLimit = 100;

} // namespace

QCoro::Task<> AppModel::refreshGoogleChat(QString reason, std::optional<Timestamp> sinceOverride)
{
    return tracked(pollGoogleChat(std::move(reason), sinceOverride, m_lifetime.get_token()));
}

QCoro::Task<> AppModel::refreshGoogleChat(QString reason, std::stop_token stop)
{
    return pollGoogleChat(std::move(reason), std::nullopt, std::move(stop));
}

QCoro::Task<> AppModel::pollGoogleChat(
    QString reason, std::optional<Timestamp> sinceOverride, std::stop_token stop)
{
    if (m_isRefreshingGoogleChat) {
        co_return;
    }
    if (!m_settings.googleChat.auth.isOAuthConfigured() && !hasGoogleChatToken()) {
        co_return;
    }
    if (m_settings.googleChat.monitoredSpaces().isEmpty()) {
        co_return;
    }
    const int noted = m_stateResetGeneration;
    // Built apart from the await: g++ 12 destroys temporaries of an awaited call twice.
    GuardedPoll poll{NotificationSource::googleChat, "Google Chat",
        [this](bool busy) { setIsRefreshingGoogleChat(busy); },
        [this, noted] { return noted == m_stateResetGeneration; }, {},
        [this, reason, sinceOverride, noted, stop] {
            return runGoogleChatPoll(reason, sinceOverride, noted, stop);
        },
        [this, noted, stop](const std::exception& error) { failGoogleChatPoll(error, noted, stop); }};
    QCoro::Task<> guarded = runGuardedPoll(std::move(poll));
    co_await std::move(guarded);
}

QCoro::Task<> AppModel::runGoogleChatPoll(
    QString reason, std::optional<Timestamp> sinceOverride, int noted, std::stop_token stop)
{
    const QList<NotificationItem> existingItems = m_items;
    const QSet<QString> startingUnreadIDs = unreadIDs();

    GoogleChatAccount account;
    if (m_googleChatAccount) {
        account = *m_googleChatAccount;
    } else {
        account = co_await m_googleChatClient->currentUser(m_settings.googleChat.auth, stop);
        if (!isCurrent(noted, stop)) {
            co_return;
        }
        setGoogleChatAccount(account);
    }

    const Timestamp since = chatPollWindowStart(m_settings.googleChat.backfillLookbackSeconds, sinceOverride);
    const PollCursor cursor = m_cacheStore->loadCursor();
    // Only the monitored spaces go to the client (the direct messages among them when the user
    // subscribed to all), read anew now: the settings may have changed while the account was
    // looked up.
    GoogleChatScanOptions options{account, m_settings.googleChat.monitoredSpaces(), since,
        m_settings.googleChat.auth, googleChatMessageLimit, m_settings.googleChat.directMentionsEnabled,
        activeGoogleChatThreadIDs(existingItems)};
    const GoogleChatPollInput input = co_await m_googleChatClient->scanThreads(std::move(options), stop);
    if (!isCurrent(noted, stop)) {
        co_return;
    }

    // The mirror writes with the Slack sign-in into the signed-in workspace; the poll never
    // looks the Slack account up itself. Only threads of the scanned spaces reach it, so a space
    // marked mirrored but not monitored is not mirrored.
    std::optional<QString> mirrorText;
    if (hasSlackToken() && m_slackAccount) {
        const GoogleChatSlackBridgeStatus status = co_await m_googleChatSlackBridge->mirror(
            input.threads, m_settings.googleChat.spaces, m_slackAccount->teamID, stop);
        if (!isCurrent(noted, stop)) {
            co_return;
        }
        mirrorText = pausedMirrorSpacesText(status.pausedSpaces);
    }

    // With its user ID known, later scans need not look the user up in every space.
    if (!account.userID && !input.viewerUserNamesBySpace.isEmpty()) {
        account.userID = input.viewerUserNamesBySpace.cbegin().value();
        setGoogleChatAccount(account);
    }

    const QList<NotificationItem> classified = m_googleChatClassifier.classify(
        input, account, cursor, m_settings.googleChat.directMentionsEnabled, m_clock.now());
    const QSet<QString> staleIDs
        = m_googleChatClassifier.staleItemIDs(existingItems, classified, input, account);
    QCoro::Task<> stored = storePollResult(classified, staleIDs);
    co_await std::move(stored);
    if (!isCurrent(noted, stop)) {
        co_return;
    }

    advanceCursor(classified);
    reloadAfterChatPoll();

    QSet<QString> skippedSpaces;
    for (const GoogleChatScanIssue& issue : input.issues) {
        skippedSpaces.insert(issue.spaceID);
    }
    const QString status = chatPollStatusLine(reason, chatPollTimeText(), input.checkedThreadIDs.size(),
        staleIDs.size(), input.issues.size(), skippedSpaces.size(), QStringLiteral("spaces"));
    setLastGoogleChatBackfillStatus(status);
    // The inbox's status line tells when the inbox was last updated, whichever source polled.
    setStatusMessage(updatedStatus());
    QString details = googleChatDiagnosticDetails(input, account);
    if (mirrorText) {
        details += QStringLiteral("\n\n") + *mirrorText;
    }
    setLastGoogleChatDiagnosticDetails(details);
    // Without problems and paused spaces the error line is cleared, not left as an empty text.
    std::optional<QString> error = googleChatIssueSummary(input);
    if (error && mirrorText) {
        *error += QStringLiteral("\n") + *mirrorText;
    } else if (!error) {
        error = mirrorText;
    }
    settlePollError(PollErrorArea::googleChatPoll, error);

    co_await announceNewItems(startingUnreadIDs);
}

void AppModel::failGoogleChatPoll(const std::exception& error, int noted, const std::stop_token& stop)
{
    if (isCancellation(error) || !isCurrent(noted, stop)) {
        return;
    }
    reloadAfterFailedPoll("Google Chat", [this] { return m_cacheStore->loadRateLimitSnapshot(); });
    const QString description = localizedDescription(error);
    settlePollError(PollErrorArea::googleChatPoll, description);
    setLastGoogleChatBackfillStatus(QStringLiteral("Google Chat poll failed"));
    setStatusMessage(QStringLiteral("Google Chat poll failed"));
    setLastGoogleChatDiagnosticDetails(description);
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
