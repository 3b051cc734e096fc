#pragma once

#include "Cache/NotificationItemStore.h"
#include "Model/PollErrors.h"
#include "Model/PropertyAssign.h"
#include "Models/APICallLog.h"
#include "Models/NotificationItem.h"
#include "Models/RateLimit.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <initializer_list>
#include <optional>
#include <utility>

namespace tarnwhistle {

class APICallLogStore;
class Clock;
class ModelTasks;
class NotificationPresenting;
class PollMetadataStore;
class RateLimitLedger;

// The inbox as the windows and the tray show it: the stored items and what the user does to
// them, the rate limits and API calls the diagnostics list, the status line and the error line
// with what each poll still stands on, and the steps by which a poll stores and shows its result.
// The delivery hears through `unreadBaselineReplaced` which unread items it takes as seen.
//
// Every property announces a change only when its value changes.
class InboxState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<NotificationItem> items READ items NOTIFY itemsChanged)
    Q_PROPERTY(RateLimitSnapshot rateLimitSnapshot READ rateLimitSnapshot NOTIFY rateLimitSnapshotChanged)
    Q_PROPERTY(QList<APICallCounter> apiCallCounters READ apiCallCounters NOTIFY apiCallCountersChanged)
    Q_PROPERTY(QList<APICallLogEntry> recentAPICalls READ recentAPICalls NOTIFY recentAPICallsChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(std::optional<QString> lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(std::optional<QString> startupRecoveryMessage READ startupRecoveryMessage NOTIFY
            startupRecoveryMessageChanged)

public:
    // What the inbox is built on; every reference must outlive it.
    struct Services {
        ModelTasks& tasks;
        const Clock& clock;
        NotificationItemStore& itemStore;
        PollMetadataStore& pollMetadata;
        RateLimitLedger& rateLimits;
        APICallLogStore& apiCalls;
        NotificationPresenting& notifications;
    };

    explicit InboxState(Services services, QObject* parent = nullptr);
    ~InboxState() override;

    InboxState(const InboxState&) = delete;
    InboxState& operator=(const InboxState&) = delete;

    const QList<NotificationItem>& items() const { return m_items; }
    const RateLimitSnapshot& rateLimitSnapshot() const { return m_rateLimitSnapshot; }
    const QList<APICallCounter>& apiCallCounters() const { return m_apiCallCounters; }
    const QList<APICallLogEntry>& recentAPICalls() const { return m_recentAPICalls; }
    const QString& statusMessage() const { return m_statusMessage; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    const std::optional<QString>& startupRecoveryMessage() const { return m_startupRecoveryMessage; }

    // Derived state, computed on each read.
    int unreadCount() const;
    QSet<QString> unreadIDs() const;

    // Item actions. Items are taken by value: a caller may pass an element of `items()`, which
    // the action itself replaces.
    void markRead(NotificationItem item);
    void markAllRead();
    void dismiss(NotificationItem item);

    // Reloads the items, the rate limits and the call diagnostics from the store; with
    // `updatePreviousUnreadIDs` the delivery's baseline becomes what is unread now
    // (`unreadBaselineReplaced`). Items the
    // store has not changed since they were read are not read again.
    void loadCachedState(bool updatePreviousUnreadIDs);
    // Whether `items` is what the store holds, as far as the store can tell.
    bool itemsMatchStore();
    void loadAPICallDiagnostics();
    // After a chat poll has stored its items: the inbox, the quotas and the call counters anew.
    void reloadAfterChatPoll();
    // After a failed poll: the inbox as stored, and the rate limits `readRateLimits` gives (the
    // stored ones when it is empty), as far as they can be read.
    void reloadAfterFailedPoll(
        const char* sourceName, const std::function<RateLimitSnapshot()>& readRateLimits = {});
    // Stores what a poll classified and takes its stale items out of the store and off the desktop.
    // `stored`, when given, runs once the items are stored, before anything else can happen: what
    // holds only together with them.
    QCoro::Task<> storePollResult(
        QList<NotificationItem> classified, QSet<QString> staleIDs, std::function<void()> stored = {});
    // The items the polls' stores found news since this was last asked (see `ItemsUpsert`), whatever
    // their state now.
    QSet<QString> takeNewsIDs() { return std::exchange(m_newsIDs, {}); }
    // Moves each kind's cursor on to the newest of its items, but no further than `seenUntil` says
    // for the kind: up to when the poll saw everything of it. The last successful poll is dated
    // `polledAt`, by the clock of the service polled, whose times it is compared with.
    void advanceCursor(const QList<NotificationItem>& classifiedItems, Timestamp polledAt,
        const QHash<NotificationKind, Timestamp>& seenUntil = {});
    // The status line after a poll: when the inbox was last updated.
    QString updatedStatus() const;
    // The stored rate limits, or the ones already shown when the store cannot be read.
    RateLimitSnapshot storedOrShownRateLimitSnapshot();

    void setItems(QList<NotificationItem> value)
    {
        m_loadedItemsRevision.reset();
        m_pollWrites.reset();
        assignProperty(*this, m_items, std::move(value), &InboxState::itemsChanged);
    }
    void setRateLimitSnapshot(RateLimitSnapshot value)
    {
        assignProperty(*this, m_rateLimitSnapshot, std::move(value), &InboxState::rateLimitSnapshotChanged);
    }
    void setApiCallCounters(QList<APICallCounter> value)
    {
        assignProperty(*this, m_apiCallCounters, std::move(value), &InboxState::apiCallCountersChanged);
    }
    void setRecentAPICalls(QList<APICallLogEntry> value)
    {
        assignProperty(*this, m_recentAPICalls, std::move(value), &InboxState::recentAPICallsChanged);
    }
    void setStatusMessage(QString value)
    {
        assignProperty(*this, m_statusMessage, std::move(value), &InboxState::statusMessageChanged);
    }
    // Clearing the line leaves in it what a poll still stands on: an action's success says
    // nothing about a source that keeps failing.
    void setLastError(std::optional<QString> value)
    {
        if (!value) {
            value = m_pollErrors.latest();
        }
        assignProperty(*this, m_lastError, std::move(value), &InboxState::lastErrorChanged);
    }
    void setStartupRecoveryMessage(std::optional<QString> value)
    {
        assignProperty(
            *this, m_startupRecoveryMessage, std::move(value), &InboxState::startupRecoveryMessageChanged);
    }

    // How a poll of `area` ended: with an error, which the line shows and which stands until the
    // area ends cleanly, or cleanly, which leaves the line to what the other areas still stand on.
    void settlePollError(PollErrorArea area, std::optional<QString> error);
    // A signed-out source's errors no longer stand; the line follows when it showed them.
    void forgetPollErrors(std::initializer_list<PollErrorArea> areas);
    // Makes `text` the area's standing error; the line takes it only when it showed what the polls
    // stand on, since what an action said meanwhile is more pressing.
    void notePollError(PollErrorArea area, QString text);
    // The area's error no longer stands; the line keeps what it shows until the next action or poll.
    void dropPollError(PollErrorArea area);
    // No poll stands on anything any more, and the line is empty.
    void clearPollErrors();

signals:
    void itemsChanged();
    void rateLimitSnapshotChanged();
    void apiCallCountersChanged();
    void recentAPICallsChanged();
    void statusMessageChanged();
    void lastErrorChanged();
    void startupRecoveryMessageChanged();
    // What is unread now becomes the baseline the delivery announces new items against.
    void unreadBaselineReplaced(QSet<QString> unreadIDs);

private:
    // The items as a poll's writes left them in the store, and the store's mark right after
    // those writes: a reload while the mark still stands shows them without reading the store.
    struct ItemsAfterPoll {
        QList<NotificationItem> items;
        ItemsRevision revision;
    };

    void reloadItems();
    // The items the store holds at `revision`, when the inbox knows them without reading them.
    std::optional<QList<NotificationItem>> knownStoredItems(
        const std::optional<ItemsRevision>& revision) const;

    ModelTasks& m_tasks;
    const Clock& m_clock;
    NotificationItemStore& m_itemStore;
    PollMetadataStore& m_pollMetadata;
    RateLimitLedger& m_rateLimits;
    APICallLogStore& m_apiCalls;
    NotificationPresenting& m_notifications;

    QList<NotificationItem> m_items;
    // What the polls' stores found news, until the delivery takes it.
    QSet<QString> m_newsIDs;
    // The store's mark when `m_items` was read from it; nothing once they may differ.
    std::optional<ItemsRevision> m_loadedItemsRevision;
    // What the last poll's writes made of the stored items, until the next reload shows it.
    std::optional<ItemsAfterPoll> m_pollWrites;
    RateLimitSnapshot m_rateLimitSnapshot;
    QList<APICallCounter> m_apiCallCounters;
    QList<APICallLogEntry> m_recentAPICalls;
    QString m_statusMessage = QStringLiteral("Ready");
    std::optional<QString> m_lastError;
    // What each poll still stands on; `lastError` falls back to the latest of them.
    PollErrors m_pollErrors;
    std::optional<QString> m_startupRecoveryMessage;
};

} // namespace tarnwhistle
