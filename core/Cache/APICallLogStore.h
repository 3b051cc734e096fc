#pragma once

#include "Foundation/Timestamp.h"
#include "Models/APICallLog.h"
#include "Models/NotificationSource.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace tarnwhistle {

// Every API call the clients made, for the diagnostics and the rate-limit counts.
class APICallLogStore {
public:
    virtual ~APICallLogStore() = default;

    // Logs one call and folds calls older than a day before it into the per-source totals.
    virtual void recordAPICall(NotificationSource source, const QString& method, const QUrl& url,
        std::optional<int> statusCode, Timestamp occurredAt)
        = 0;
    // All sources, then github, slack and googleChat.
    virtual QList<APICallCounter> loadAPICallCounters(Timestamp now) = 0;
    virtual qint64 loadRateLimitedAPICallCount(NotificationSource source, Timestamp since, Timestamp now) = 0;
    // Newest first, ties by the later row first.
    virtual QList<APICallLogEntry> loadRecentAPICalls(int limit) = 0;
};

} // namespace tarnwhistle
