#pragma once

#include "Foundation/Json.h"
#include "Foundation/Timestamp.h"
#include "Models/NotificationSource.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace tarnwhistle {

// One recorded API call, as the diagnostics list it.
struct APICallLogEntry {
    qint64 id = 0;
    NotificationSource source = NotificationSource::github;
    QString method;
    QUrl url;
    // Absent when the call ended without an HTTP status (a transport failure).
    std::optional<int> statusCode;
    Timestamp occurredAt;

    static APICallLogEntry fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const APICallLogEntry&) const = default;
};

// The call counts of one source, or of all sources together when `source` is absent.
struct APICallCounter {
    std::optional<NotificationSource> source;
    qint64 total = 0;
    qint64 last24Hours = 0;
    qint64 lastHour = 0;

    // The source's raw name, or "all".
    QString id() const;

    static APICallCounter fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const APICallCounter&) const = default;
};

} // namespace tarnwhistle
