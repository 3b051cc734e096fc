#pragma once

#include "Foundation/Timestamp.h"
#include "Models/NotificationSource.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace tarnwhistle {

// The last known state of one API quota, named by its resource ("core", "search", "slack",
// "slack:<name>", "googleChat", "googleChat:<name>", ...).
struct RateLimitBucket {
    QString resource;
    std::optional<qint64> limit;
    // Zero or below means exhausted.
    std::optional<qint64> remaining;
    std::optional<qint64> used;
    std::optional<Timestamp> resetAt;
    // Seconds the server demanded, counted from `updatedAt`.
    std::optional<double> retryAfter;
    std::optional<QString> lastError;
    Timestamp updatedAt;
    // The account whose request the answer came to, where the ledger tells the accounts of a
    // service apart (RateLimitLedger::currentAccount); a bucket holds back only that account.
    std::optional<QString> account = std::nullopt;

    // The retry deadline when the server demanded a wait, else the reset of an exhausted
    // quota; not compared with the present, so a passed deadline is returned as it is.
    std::optional<Timestamp> blockedUntil() const;
    // A demanded wait decides alone; otherwise an exhausted quota blocks until its reset, and
    // forever when it has none (until a newer bucket of the resource replaces this one).
    bool isBlocked(Timestamp now = Timestamp::now()) const;
    bool belongs(NotificationSource source) const;
    // The label shown in the inbox banner and the diagnostics.
    QString apiDisplayName() const;

    static RateLimitBucket fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const RateLimitBucket&) const = default;
};

// All known buckets at one moment.
struct RateLimitSnapshot {
    QList<RateLimitBucket> buckets;
    Timestamp updatedAt;

    // Of the blocked buckets, the one whose quota resets first (a bucket without a reset time
    // comes after every one with; ties keep their order in `buckets`).
    std::optional<RateLimitBucket> currentBlocker(Timestamp now = Timestamp::now()) const;

    static RateLimitSnapshot fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const RateLimitSnapshot&) const = default;
};

} // namespace tarnwhistle
