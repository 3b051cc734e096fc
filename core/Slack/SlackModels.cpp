/*
 * Gives the Slack value types their JSON form, equality and hash, and builds message signals and
 * thread keys. Text fields are compared and hashed by canonical form and URLs by their fully
 * encoded form, through the helpers at the top. The types nest: a thread holds messages and users,
 * a mention one message and users, and their JSON, equality and hash rest on those of the parts.
 * In each type, fromJson must read the keys toJson writes, and a field that operator== ignores
 * must stay out of qHash.
 */
#include "SlackModels.h"

#include "Foundation/Json.h"
#include "Foundation/Text.h"
#include "Slack/SlackTimestamp.h"

namespace tarnwhistle {

namespace {

bool sameOptionalURL(const std::optional<QUrl>& a, const std::optional<QUrl>& b)
{
    if (a.has_value() != b.has_value()) {
        return false;
    }
    // Both are present or both absent here, so b can be read whenever a is set. Two absent URLs
    // are equal; others are compared in the same encoded form that hashOptionalURL() hashes.
    return !a || a->toString(QUrl::FullyEncoded) == b->toString(QUrl::FullyEncoded);
}

// Values that share a canonical form become one, so the result can be smaller than the input.
QSet<QString> canonicalSet(const QSet<QString>& values)
{
    QSet<QString> result;
    result.reserve(values.size());
    for (const QString& value : values) {
        result.insert(canonicalText(value));
    }
    return result;
}

QMap<QString, SlackUser> canonicalKeys(const QMap<QString, SlackUser>& users)
{
    QMap<QString, SlackUser> result;
    for (auto it = users.begin(); it != users.end(); ++it) {
        // When two keys share a canonical form, the later one in the map's key order replaces the
        // earlier.
        result.insert(canonicalText(it.key()), it.value());
    }
    return result;
}

bool sameSet(const QSet<QString>& a, const QSet<QString>& b)
{
    // The sizes are those of the raw sets: a set with two spellings of one ID does not equal a set
    // with just one of them, though both fold to a single value. The exact comparison spares the
    // folding when the sets already match.
    return a.size() == b.size() && (a == b || canonicalSet(a) == canonicalSet(b));
}

bool sameUsers(const QMap<QString, SlackUser>& a, const QMap<QString, SlackUser>& b)
{
    // Keys are matched by canonical form, the users under them by SlackUser's operator==, which
    // compares its own texts that way.
    return a.size() == b.size() && canonicalKeys(a) == canonicalKeys(b);
}

size_t hashText(const QString& text, size_t seed)
{
    // The :: picks the overloads at global scope, whatever qHash overloads this namespace
    // declares.
    return ::qHash(canonicalText(text), seed);
}

size_t hashOptionalText(const std::optional<QString>& text, size_t seed)
{
    // Presence goes into the seed first, so an absent text and an empty one are hashed along
    // different paths.
    return text ? hashText(*text, ::qHash(true, seed)) : ::qHash(false, seed);
}

size_t hashOptionalURL(const std::optional<QUrl>& url, size_t seed)
{
    return url ? ::qHash(url->toString(QUrl::FullyEncoded), ::qHash(true, seed)) : ::qHash(false, seed);
}

size_t hashSet(const QSet<QString>& values, size_t seed)
{
    size_t combined = 0;
    for (const QString& value : values) {
        // Members are added up because a QSet has no fixed order: the sum is the same in any
        // order, and a size_t that overflows simply wraps. Each member is hashed with 0; the
        // caller's seed comes in once, at the end.
        combined += ::qHash(canonicalText(value), 0);
    }
    return ::qHash(combined, seed);
}

size_t hashUsers(const QMap<QString, SlackUser>& users, size_t seed)
{
    size_t combined = 0;
    for (auto it = users.begin(); it != users.end(); ++it) {
        // Key and user are hashed as a pair, so swapping the users of two keys changes the terms.
        // Adding instead of chaining keeps the order of the raw keys, which their canonical forms
        // need not share, out of the result.
        combined += qHashMulti(0, canonicalText(it.key()), it.value());
    }
    return ::qHash(combined, seed);
}

} // namespace

// MARK: SlackUser

bool SlackUser::isInternal(const SlackAccount& account) const
{
    // The flags outrank the team: a bot or a stranger is not internal even with the account's own
    // team ID.
    if (isStranger || isBot) {
        return false;
    }
    // A user without a team ID counts as internal. With account team T1, a user of no team or of
    // T1 gives true and one of T2 gives false. The comparison below is exact, unlike that in
    // operator==.
    if (!teamID) {
        return true;
    }
    return *teamID == account.teamID;
}

SlackUser SlackUser::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    // The values go in by position, so this list must follow the order of the members. A required
    // text also fits an optional text member, so the compiler need not notice a swap.
    return SlackUser{reader.required<QString>("id"), reader.optional<QString>("teamID"),
        reader.optional<QString>("name"), reader.required<bool>("isBot"),
        reader.required<bool>("isStranger")};
}

QJsonObject SlackUser::toJson() const
{
    return JsonObjectWriter()
        .set("id", id)
        .set("teamID", teamID)
        .set("name", name)
        .set("isBot", isBot)
        .set("isStranger", isStranger);
}

bool SlackUser::operator==(const SlackUser& other) const
{
    return sameCanonicalText(id, other.id) && sameCanonicalText(teamID, other.teamID)
        && sameCanonicalText(name, other.name) && isBot == other.isBot && isStranger == other.isStranger;
}

size_t qHash(const SlackUser& user, size_t seed) noexcept
{
    // Each result seeds the next step, so the order of the fields is part of the hash.
    seed = hashText(user.id, seed);
    seed = hashOptionalText(user.teamID, seed);
    seed = hashOptionalText(user.name, seed);
    return qHashMulti(seed, user.isBot, user.isStranger);
}

// MARK: SlackMessageSignal

SlackMessageSignal SlackMessageSignal::make(std::optional<QString> id, QString teamID, QString channelID,
    QString channelName, SlackChannelMode channelMode, QString userID, std::optional<QString> userTeamID,
    QString text, QString ts, std::optional<QString> threadTS, QSet<QString> reactionUserIDs,
    std::optional<QUrl> permalink, std::optional<Timestamp> createdAt, Timestamp now)
{
    // Worked out before the moves below take teamID, channelID and ts away. A given ID is kept,
    // even an empty one; otherwise team T1, channel C1 and ts 1700000000.000100 give
    // "T1:C1:1700000000.000100". It uses the message's own ts, not threadTS, so that replies in
    // one thread get IDs of their own.
    QString identity = id ? std::move(*id) : slackThreadKey(teamID, channelID, ts);
    // A given createdAt wins; otherwise the time comes from ts, which has to be read before it is
    // moved.
    const Timestamp created = createdAt ? *createdAt : SlackTimestamp::date(ts, now);
    return SlackMessageSignal{std::move(identity), std::move(teamID), std::move(channelID),
        std::move(channelName), channelMode, std::move(userID), std::move(userTeamID), std::move(text),
        std::move(ts), std::move(threadTS), std::move(reactionUserIDs), std::move(permalink), created};
}

SlackMessageSignal SlackMessageSignal::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    // Nothing is derived here as in make(): id and createdAt are required fields. Several
    // neighbours are plain texts, so two of them swapped would still compile.
    return SlackMessageSignal{
        reader.required<QString>("id"),
        reader.required<QString>("teamID"),
        reader.required<QString>("channelID"),
        reader.required<QString>("channelName"),
        reader.required<SlackChannelMode>("channelMode"),
        reader.required<QString>("userID"),
        reader.optional<QString>("userTeamID"),
        reader.required<QString>("text"),
        reader.required<QString>("ts"),
        reader.optional<QString>("threadTS"),
        reader.required<QSet<QString>>("reactionUserIDs"),
        reader.optional<QUrl>("permalink"),
        reader.required<Timestamp>("createdAt"),
    };
}

QJsonObject SlackMessageSignal::toJson() const
{
    // id and createdAt are written even where make() derived them, because fromJson() requires
    // both.
    return JsonObjectWriter()
        .set("id", id)
        .set("teamID", teamID)
        .set("channelID", channelID)
        .set("channelName", channelName)
        .set("channelMode", channelMode)
        .set("userID", userID)
        .set("userTeamID", userTeamID)
        .set("text", text)
        .set("ts", ts)
        .set("threadTS", threadTS)
        .set("reactionUserIDs", reactionUserIDs)
        .set("permalink", permalink)
        .set("createdAt", createdAt);
}

bool SlackMessageSignal::operator==(const SlackMessageSignal& other) const
{
    // id and createdAt take part, so two signals with the same content but a different given ID
    // are unequal. The reaction IDs are compared without regard to order.
    return sameCanonicalText(id, other.id) && sameCanonicalText(teamID, other.teamID)
        && sameCanonicalText(channelID, other.channelID) && sameCanonicalText(channelName, other.channelName)
        && channelMode == other.channelMode && sameCanonicalText(userID, other.userID)
        && sameCanonicalText(userTeamID, other.userTeamID) && sameCanonicalText(text, other.text)
        && sameCanonicalText(ts, other.ts) && sameCanonicalText(threadTS, other.threadTS)
        && sameSet(reactionUserIDs, other.reactionUserIDs) && sameOptionalURL(permalink, other.permalink)
        && createdAt == other.createdAt;
}

size_t qHash(const SlackMessageSignal& message, size_t seed) noexcept
{
    seed = hashText(message.id, seed);
    seed = hashText(message.teamID, seed);
    seed = hashText(message.channelID, seed);
    seed = hashText(message.channelName, seed);
    seed = qHash(message.channelMode, seed);
    seed = hashText(message.userID, seed);
    seed = hashOptionalText(message.userTeamID, seed);
    seed = hashText(message.text, seed);
    seed = hashText(message.ts, seed);
    seed = hashOptionalText(message.threadTS, seed);
    seed = hashSet(message.reactionUserIDs, seed);
    seed = hashOptionalURL(message.permalink, seed);
    return qHash(message.createdAt, seed);
}

// MARK: SlackThreadSignal

SlackThreadSignal SlackThreadSignal::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return SlackThreadSignal{reader.required<SlackMessageSignal>("root"),
        reader.required<QList<SlackMessageSignal>>("replies"),
        reader.required<QMap<QString, SlackUser>>("users")};
}

QJsonObject SlackThreadSignal::toJson() const
{
    return JsonObjectWriter().set("root", root).set("replies", replies).set("users", users);
}

bool SlackThreadSignal::operator==(const SlackThreadSignal& other) const
{
    // Replies are compared in list order: the same replies in another order make a different
    // thread. Users are matched by key.
    return root == other.root && replies == other.replies && sameUsers(users, other.users);
}

size_t qHash(const SlackThreadSignal& thread, size_t seed) noexcept
{
    seed = qHash(thread.root, seed);
    for (const SlackMessageSignal& reply : thread.replies) {
        // Chained, not added up as in hashUsers(), because operator== minds the order of the
        // replies.
        seed = qHash(reply, seed);
    }
    return hashUsers(thread.users, seed);
}

// MARK: SlackMentionSignal

SlackMentionSignal SlackMentionSignal::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return SlackMentionSignal{
        reader.required<SlackMessageSignal>("message"), reader.required<QMap<QString, SlackUser>>("users")};
}

QJsonObject SlackMentionSignal::toJson() const
{
    return JsonObjectWriter().set("message", message).set("users", users);
}

bool SlackMentionSignal::operator==(const SlackMentionSignal& other) const
{
    return message == other.message && sameUsers(users, other.users);
}

size_t qHash(const SlackMentionSignal& mention, size_t seed) noexcept
{
    // The message's hash serves as the seed for the users. With no users their sum is 0, and the
    // seed alone carries the message into the result.
    return hashUsers(mention.users, qHash(mention.message, seed));
}

// MARK: SlackChannelScanSummary

SlackChannelScanSummary SlackChannelScanSummary::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    // The three counts share one type, so only their order here keeps them apart.
    return SlackChannelScanSummary{reader.required<QString>("channelID"),
        reader.required<QString>("channelName"), reader.required<SlackChannelMode>("mode"),
        reader.required<qint64>("historyMessages"), reader.required<qint64>("rootMessages"),
        reader.required<qint64>("checkedThreads")};
}

QJsonObject SlackChannelScanSummary::toJson() const
{
    return JsonObjectWriter()
        .set("channelID", channelID)
        .set("channelName", channelName)
        .set("mode", mode)
        .set("historyMessages", historyMessages)
        .set("rootMessages", rootMessages)
        .set("checkedThreads", checkedThreads);
}

bool SlackChannelScanSummary::operator==(const SlackChannelScanSummary& other) const
{
    // The counts take part, so summaries of one channel with different counts are unequal.
    return sameCanonicalText(channelID, other.channelID) && sameCanonicalText(channelName, other.channelName)
        && mode == other.mode && historyMessages == other.historyMessages
        && rootMessages == other.rootMessages && checkedThreads == other.checkedThreads;
}

size_t qHash(const SlackChannelScanSummary& summary, size_t seed) noexcept
{
    seed = hashText(summary.channelID, seed);
    seed = hashText(summary.channelName, seed);
    return qHashMulti(
        seed, summary.mode, summary.historyMessages, summary.rootMessages, summary.checkedThreads);
}

// MARK: SlackScanIssue

SlackScanIssue SlackScanIssue::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return SlackScanIssue{reader.required<QString>("channelID"), reader.required<QString>("channelName"),
        reader.optional<QString>("threadTS"), reader.required<QString>("message"),
        reader.optional<QString>("threadTitle")};
}

QJsonObject SlackScanIssue::toJson() const
{
    return JsonObjectWriter()
        .set("channelID", channelID)
        .set("channelName", channelName)
        .set("threadTS", threadTS)
        .set("message", message)
        .set("threadTitle", threadTitle);
}

bool SlackScanIssue::operator==(const SlackScanIssue& other) const
{
    return sameCanonicalText(channelID, other.channelID) && sameCanonicalText(channelName, other.channelName)
        && sameCanonicalText(threadTS, other.threadTS) && sameCanonicalText(message, other.message)
        && sameCanonicalText(threadTitle, other.threadTitle);
}

size_t qHash(const SlackScanIssue& issue, size_t seed) noexcept
{
    seed = hashText(issue.channelID, seed);
    seed = hashText(issue.channelName, seed);
    seed = hashOptionalText(issue.threadTS, seed);
    seed = hashOptionalText(issue.threadTitle, seed);
    // The message comes last here but not in operator==; that does no harm, since a hash needs
    // only the same order on each call.
    return hashText(issue.message, seed);
}

// MARK: Thread keys

QString slackThreadKey(const QString& teamID, const QString& channelID, const QString& rootTS)
{
    // The parts are joined as given, without folding to canonical form: two spellings of an ID
    // that operator== takes as equal can give different keys.
    return teamID + QLatin1Char(':') + channelID + QLatin1Char(':') + rootTS;
}

QString slackThreadKey(const SlackMessageSignal& message)
{
    // Takes rootTS(), where make() builds a missing ID from ts. The key and such an ID therefore
    // differ for a message whose rootTS() is not its own ts.
    return slackThreadKey(message.teamID, message.channelID, message.rootTS());
}

} // namespace tarnwhistle
