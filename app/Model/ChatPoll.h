#pragma once

#include "Foundation/Clock.h"
#include "Foundation/Timestamp.h"
#include "Model/GuardedPoll.h"
#include "Model/PollErrors.h"
#include "Models/NotificationItem.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <stop_token>

namespace tarnwhistle {

// What a chat poll asks of the inbox it feeds and of the model that runs it: the inbox as the
// poll finds it, the store of its result, the status and error lines, the hand-over of new items,
// and the reset generation that tells a late result to drop itself.
class ChatPollHost {
public:
    virtual ~ChatPollHost() = default;

    // Raised by every reset; work begun before one drops its results.
    virtual int resetGeneration() const = 0;
    // No reset since `noted` and no stop.
    virtual bool isCurrentWork(int noted, const std::stop_token& stop) const = 0;
    virtual QList<NotificationItem> inboxItems() const = 0;
    virtual QSet<QString> inboxUnreadIDs() const = 0;
    virtual QCoro::Task<> guardPoll(GuardedPoll poll) = 0;
    // Stores what the poll classified and takes its stale items out of the store.
    virtual QCoro::Task<> storeChatPollResult(QList<NotificationItem> classified, QSet<QString> staleIDs) = 0;
    virtual void advanceChatCursor(const QList<NotificationItem>& classified) = 0;
    // After a chat poll has stored its items: the inbox, the quotas and the call counters anew.
    virtual void reloadAfterChatPoll() = 0;
    // After a failed poll: the inbox as stored and the stored quotas, as far as they can be read.
    virtual void reloadAfterFailedChatPoll(const char* sourceName) = 0;
    // The inbox's status line: when the inbox was last updated, whichever source polled. Only a
    // poll that read something updates it.
    virtual void showInboxUpdated() = 0;
    virtual void showStatus(QString text) = 0;
    virtual void settleChatPollError(PollErrorArea area, std::optional<QString> error) = 0;
    // The area's error no longer stands (it was signed out of, or has nothing left to poll); the
    // line follows when it showed the polls' errors.
    virtual void forgetPollError(PollErrorArea area) = 0;
    virtual QCoro::Task<> announceNewChatItems(QSet<QString> startingUnreadIDs) = 0;
};

// What a source's scan handed back: its items, the stale ones, and what the status line, the
// diagnostics and the error line say about it.
struct ChatScanOutcome {
    QList<NotificationItem> classified;
    // Judged against the inbox as the poll found it.
    QSet<QString> staleIDs;
    qsizetype checkedThreads = 0;
    qsizetype skippedCalls = 0;
    qsizetype skippedPlaces = 0;
    QString diagnosticDetails;
    // Nothing when the poll met no problem.
    std::optional<QString> error;
    // Every call the scan made failed: the inbox is no more up to date than before the poll.
    bool readNothing = false;
};

// What a source's scan is given.
struct ChatScanRequest {
    // The inbox as the poll found it.
    QList<NotificationItem> existingItems;
    std::optional<Timestamp> sinceOverride;
    int noted = 0;
    std::stop_token stop;
};

// What makes a chat poll a Slack or a Google Chat poll.
struct ChatPollSource {
    NotificationSource source = NotificationSource::slack;
    // "Slack", "Google Chat": for the log and the failure lines.
    const char* name = "";
    // The plural the status line counts skipped places in: "channels", "spaces".
    QString placesWord;
    PollErrorArea errorArea = PollErrorArea::slackPoll;
    std::function<bool()> isBusy;
    std::function<void(bool)> setBusy;
    // Signed in, or able to sign in.
    std::function<bool()> canSignIn;
    // At least one channel or space is monitored.
    std::function<bool()> hasPlacesToPoll;
    // Looks the account up when needed, scans and classifies; nothing when the poll is no longer
    // current.
    std::function<QCoro::Task<std::optional<ChatScanOutcome>>(ChatScanRequest)> scan;
    std::function<void(QString)> setBackfillStatus;
    std::function<void(QString)> setDiagnosticDetails;
};

// The one routine both chat sources poll through: the guarded poll, the store of its result,
// the cursor, the status lines, the diagnostics, the source's entry of the error line and the
// failure path. The owner keeps it alive until its polls have ended.
class ChatPoll {
public:
    ChatPoll(ChatPollHost& host, const Clock& clock, ChatPollSource source);

    ChatPoll(const ChatPoll&) = delete;
    ChatPoll& operator=(const ChatPoll&) = delete;

    // One poll; `reason` heads the source's status line and `sinceOverride` can only move the
    // start of the scanned window later. Does nothing while one runs or when the source cannot
    // be polled; with no place left to poll, the source's standing error goes.
    QCoro::Task<> poll(QString reason, std::optional<Timestamp> sinceOverride, std::stop_token stop);

    // The start of a poll's window: `lookbackSeconds` back (never less than a minute), or the
    // override when that is later.
    Timestamp windowStart(double lookbackSeconds, std::optional<Timestamp> sinceOverride) const;

private:
    QCoro::Task<> run(
        QString reason, std::optional<Timestamp> sinceOverride, int noted, std::stop_token stop);
    void fail(const std::exception& error, int noted, const std::stop_token& stop);
    // The present as the status lines show it: the time alone, in the locale's short form.
    QString timeText() const;

    ChatPollHost& m_host;
    const Clock& m_clock;
    const ChatPollSource m_source;
};

} // namespace tarnwhistle
