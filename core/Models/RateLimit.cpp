/*
 * Decides whether an API quota holds requests back, which service it belongs to, what it is
 * called, and which of several blocked quotas to report. The resource string drives both ownership
 * and label: Slack and Google Chat are recognised by name or prefix, and everything else is
 * GitHub's. A snapshot asks each bucket whether it is blocked and then ranks those that are by
 * reset time.
 */
#include "RateLimit.h"

#include "Foundation/Json.h"
#include "Foundation/Text.h"

#include <cmath>

namespace tarnwhistle {

namespace {

// The prefixes include the colon, so a resource such as "slackbot" is not taken for Slack's. The
// comparisons are case-sensitive.
constexpr QLatin1StringView slackResource("slack");
constexpr QLatin1StringView slackPrefix("slack:");
constexpr QLatin1StringView googleChatResource("googleChat");
constexpr QLatin1StringView googleChatPrefix("googleChat:");

// An unknown remaining count is not exhausted, so a bucket without one blocks only through
// `retryAfter`.
bool isExhausted(const RateLimitBucket& bucket)
{
    return bucket.remaining && *bucket.remaining <= 0;
}

// "slack:chat" becomes "Slack chat API". A bare "slack:" has an empty suffix and becomes "Slack
// API", without a double space.
QString serviceLabel(const QString& service, QStringView suffix)
{
    if (suffix.isEmpty()) {
        return service + QStringLiteral(" API");
    }
    return service + QLatin1Char(' ') + suffix.toString() + QStringLiteral(" API");
}

QString gitHubLabel(const QString& resource)
{
    // Lower case is used only for matching; the fallback label keeps the resource as spelled, so
    // "Code_Search" gives "GitHub Code_Search API".
    const QString key = lowercased(resource);
    if (key == QLatin1String("graphql")) {
        return QStringLiteral("GitHub GraphQL API");
    }
    if (key == QLatin1String("core")) {
        return QStringLiteral("GitHub REST API");
    }
    if (key == QLatin1String("search")) {
        return QStringLiteral("GitHub Search API");
    }
    if (key == QLatin1String("integration_manifest")) {
        return QStringLiteral("GitHub integration manifest API");
    }
    return QStringLiteral("GitHub ") + resource + QStringLiteral(" API");
}

} // namespace

// Updated at 12:00 with a wait of 60 seconds, this gives 12:01 even if the quota resets at 13:00.
// An empty result does not mean the bucket is free: an exhausted quota without a reset time
// returns none here, yet `isBlocked` is true for it.
std::optional<Timestamp> RateLimitBucket::blockedUntil() const
{
    if (retryAfter) {
        return updatedAt + *retryAfter;
    }
    if (isExhausted(*this)) {
        return resetAt;
    }
    return std::nullopt;
}

bool RateLimitBucket::isBlocked(Timestamp now) const
{
    if (retryAfter) {
        // Returns without looking at the quota, so once the wait is over the bucket is free even
        // with `remaining` at 0. The comparison is strict: at the deadline itself it no longer
        // blocks.
        return updatedAt + *retryAfter > now;
    }
    if (isExhausted(*this)) {
        return !resetAt || *resetAt > now;
    }
    return false;
}

bool RateLimitBucket::belongs(NotificationSource source) const
{
    const bool slack = resource == slackResource || resource.startsWith(slackPrefix);
    const bool googleChat = resource == googleChatResource || resource.startsWith(googleChatPrefix);
    switch (source) {
    case NotificationSource::slack:
        return slack;
    case NotificationSource::googleChat:
        return googleChat;
    case NotificationSource::github:
        // GitHub takes whatever the chat services do not claim, so an unfamiliar resource name
        // counts as GitHub's.
        return !slack && !googleChat;
    }
    return false;
}

QString RateLimitBucket::apiDisplayName() const
{
    if (resource == slackResource) {
        return QStringLiteral("Slack API");
    }
    if (resource.startsWith(slackPrefix)) {
        return serviceLabel(QStringLiteral("Slack"), QStringView(resource).mid(slackPrefix.size()));
    }
    if (resource == googleChatResource) {
        return QStringLiteral("Google Chat API");
    }
    if (resource.startsWith(googleChatPrefix)) {
        return serviceLabel(
            QStringLiteral("Google Chat"), QStringView(resource).mid(googleChatPrefix.size()));
    }
    return gitHubLabel(resource);
}

// Only `resource` and `updatedAt` are required. The rest stay empty when absent, which the
// blocking rules read as unknown, not as zero.
RateLimitBucket RateLimitBucket::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    RateLimitBucket bucket;
    bucket.resource = reader.required<QString>("resource");
    bucket.limit = reader.optional<qint64>("limit");
    bucket.remaining = reader.optional<qint64>("remaining");
    bucket.used = reader.optional<qint64>("used");
    bucket.resetAt = reader.optional<Timestamp>("resetAt");
    bucket.retryAfter = reader.optional<double>("retryAfter");
    bucket.lastError = reader.optional<QString>("lastError");
    bucket.updatedAt = reader.required<Timestamp>("updatedAt");
    bucket.account = reader.optional<QString>("account");
    return bucket;
}

QJsonObject RateLimitBucket::toJson() const
{
    return JsonObjectWriter()
        .set("resource", resource)
        .set("limit", limit)
        .set("remaining", remaining)
        .set("used", used)
        .set("resetAt", resetAt)
        .set("retryAfter", retryAfter)
        .set("lastError", lastError)
        .set("updatedAt", updatedAt)
        .set("account", account);
}

std::optional<RateLimitBucket> RateLimitSnapshot::currentBlocker(Timestamp now) const
{
    // Ranked by the quota's reset, not by `blockedUntil`: an unknown reset ranks after every
    // known one. The first of the earliest wins, so ties keep the order of `buckets`; a reset
    // time that is not a number counts as unknown rather than upsetting the ranking.
    const auto knownReset = [](const RateLimitBucket& bucket) -> std::optional<Timestamp> {
        if (!bucket.resetAt || std::isnan(bucket.resetAt->referenceSeconds())) {
            return std::nullopt;
        }
        return bucket.resetAt;
    };
    const auto resetsEarlier = [&](const RateLimitBucket& a, const RateLimitBucket& b) {
        const std::optional<Timestamp> resetA = knownReset(a);
        const std::optional<Timestamp> resetB = knownReset(b);
        // False when both resets are unknown or equal, which keeps the earlier bucket in place.
        // For blocked buckets resetting at 13:00, unknown and 12:30, the first is taken, the
        // second does not displace it and the third does.
        return resetA && (!resetB || *resetA < *resetB);
    };
    const RateLimitBucket* best = nullptr;
    for (const RateLimitBucket& bucket : buckets) {
        // Buckets that are not blocked never enter the ranking, however early they reset.
        // `account` plays no part in the choice.
        if (bucket.isBlocked(now) && (!best || resetsEarlier(bucket, *best))) {
            best = &bucket;
        }
    }
    if (!best) {
        return std::nullopt;
    }
    // Returns a copy, so the result does not depend on the snapshot's lifetime.
    return *best;
}

RateLimitSnapshot RateLimitSnapshot::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.required<QList<RateLimitBucket>>("buckets"), reader.required<Timestamp>("updatedAt")};
}

QJsonObject RateLimitSnapshot::toJson() const
{
    return JsonObjectWriter().set("buckets", buckets).set("updatedAt", updatedAt);
}

} // namespace tarnwhistle
