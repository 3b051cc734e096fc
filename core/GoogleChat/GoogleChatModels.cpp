/*
 * Converts the records of a scan to and from JSON and hashes them for use in sets and as keys.
 * Records nest: a thread or a mention reads, writes and hashes its messages through the message's
 * own functions. The keys in a type's toJson and fromJson have to stay the same for a stored
 * record to be read back. Equality is member by member, so a hash may use only what equality
 * compares, and a new member has to be added to both JSON functions by hand.
 */
#include "GoogleChatModels.h"

#include "Foundation/Json.h"

namespace tarnwhistle {

namespace {

// The flag goes into the hash with the value, which keeps an absent text apart from one that is
// present but empty.
template <class T> size_t hashOptional(const std::optional<T>& value, size_t seed)
{
    return value ? qHashMulti(seed, true, *value) : qHashMulti(seed, false);
}

// A map's entries in key order, which does not depend on the order they were inserted in.
size_t hashMap(const QMap<QString, QString>& map, size_t seed)
{
    for (auto it = map.begin(); it != map.end(); ++it) {
        seed = qHashMulti(seed, it.key(), it.value());
    }
    return seed;
}

} // namespace

// MARK: GoogleChatUser

bool GoogleChatUser::isBot() const
{
    // A user without a type counts as a person.
    return type && type->compare(QLatin1StringView("BOT"), Qt::CaseInsensitive) == 0;
}

// Only the name is demanded; a user without a display name or type can still be read.
GoogleChatUser GoogleChatUser::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    GoogleChatUser user;
    user.name = reader.required<QString>("name");
    user.displayName = reader.optional<QString>("displayName");
    user.type = reader.optional<QString>("type");
    return user;
}

QJsonObject GoogleChatUser::toJson() const
{
    return JsonObjectWriter().set("name", name).set("displayName", displayName).set("type", type);
}

// Each step takes the previous result as its seed, so the outcome depends on all three members and
// on their order.
size_t qHash(const GoogleChatUser& user, size_t seed) noexcept
{
    seed = qHash(user.name, seed);
    seed = hashOptional(user.displayName, seed);
    return hashOptional(user.type, seed);
}

// MARK: GoogleChatMessageSignal

GoogleChatMessageSignal GoogleChatMessageSignal::make(QString id, QString spaceID, QString spaceDisplayName,
    QString spaceType, QString viewerUserName, QString senderName, std::optional<QString> senderDisplayName,
    QString text, QString threadName, bool isThreadReply, QList<QString> mentionedUserNames,
    QMap<QString, QString> mentionedUserDisplayNames, std::optional<QUrl> url, Timestamp createdAt,
    std::optional<Timestamp> updatedAt)
{
    // `senderIsBot` is not among the parameters and stays false, so a caller with a bot's message
    // has to set it afterwards.
    GoogleChatMessageSignal signal;
    signal.id = std::move(id);
    signal.spaceID = std::move(spaceID);
    signal.spaceDisplayName = std::move(spaceDisplayName);
    signal.spaceType = std::move(spaceType);
    signal.viewerUserName = std::move(viewerUserName);
    signal.senderName = std::move(senderName);
    signal.senderDisplayName = std::move(senderDisplayName);
    signal.text = std::move(text);
    signal.threadName = std::move(threadName);
    signal.isThreadReply = isThreadReply;
    signal.mentionedUserNames = std::move(mentionedUserNames);
    signal.mentionedUserDisplayNames = std::move(mentionedUserDisplayNames);
    signal.url = std::move(url);
    signal.createdAt = createdAt;
    signal.updatedAt = updatedAt.value_or(createdAt);
    return signal;
}

bool GoogleChatMessageSignal::isInDirectMessageSpace() const
{
    // readNewest uses this to keep mentions in direct messages out of the mentions it gathers from
    // a listing.
    return spaceType.compare(QLatin1StringView("DIRECT_MESSAGE"), Qt::CaseInsensitive) == 0;
}

GoogleChatMessageSignal GoogleChatMessageSignal::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    GoogleChatMessageSignal signal;
    signal.id = reader.required<QString>("id");
    signal.spaceID = reader.required<QString>("spaceID");
    signal.spaceDisplayName = reader.required<QString>("spaceDisplayName");
    // A record without a space type is taken for an ordinary space, so isInDirectMessageSpace is
    // false for it.
    signal.spaceType = reader.value<QString>("spaceType", QStringLiteral("SPACE"));
    signal.viewerUserName = reader.required<QString>("viewerUserName");
    signal.senderName = reader.required<QString>("senderName");
    signal.senderDisplayName = reader.optional<QString>("senderDisplayName");
    signal.senderIsBot = reader.value<bool>("senderIsBot", false);
    signal.text = reader.value<QString>("text", QString());
    signal.threadName = reader.required<QString>("threadName");
    signal.isThreadReply = reader.value<bool>("isThreadReply", false);
    signal.mentionedUserNames = reader.value<QList<QString>>("mentionedUserNames", {});
    signal.mentionedUserDisplayNames = reader.value<QMap<QString, QString>>("mentionedUserDisplayNames", {});
    signal.url = reader.optional<QUrl>("url");
    signal.createdAt = reader.required<Timestamp>("createdAt");
    // Needs `createdAt` to have been read already, as that is the fallback.
    signal.updatedAt = reader.value<Timestamp>("updatedAt", signal.createdAt);
    return signal;
}

QJsonObject GoogleChatMessageSignal::toJson() const
{
    return JsonObjectWriter()
        .set("id", id)
        .set("spaceID", spaceID)
        .set("spaceDisplayName", spaceDisplayName)
        .set("spaceType", spaceType)
        .set("viewerUserName", viewerUserName)
        .set("senderName", senderName)
        .set("senderDisplayName", senderDisplayName)
        .set("senderIsBot", senderIsBot)
        .set("text", text)
        .set("threadName", threadName)
        .set("isThreadReply", isThreadReply)
        .set("mentionedUserNames", mentionedUserNames)
        .set("mentionedUserDisplayNames", mentionedUserDisplayNames)
        .set("url", url)
        .set("createdAt", createdAt)
        .set("updatedAt", updatedAt);
}

// Covers the same members as the defaulted equality. The optional members and the map go through
// the helpers above, and the seed is passed on from step to step.
size_t qHash(const GoogleChatMessageSignal& signal, size_t seed) noexcept
{
    seed = qHashMulti(seed, signal.id, signal.spaceID, signal.spaceDisplayName, signal.spaceType,
        signal.viewerUserName, signal.senderName);
    seed = hashOptional(signal.senderDisplayName, seed);
    seed = qHashMulti(seed, signal.senderIsBot, signal.text, signal.threadName, signal.isThreadReply);
    // The order of the names counts, as it does when two lists are compared: the same names in
    // another order are another signal.
    seed = qHashRange(signal.mentionedUserNames.begin(), signal.mentionedUserNames.end(), seed);
    seed = hashMap(signal.mentionedUserDisplayNames, seed);
    seed = hashOptional(signal.url, seed);
    return qHashMulti(seed, signal.createdAt, signal.updatedAt);
}

// MARK: GoogleChatThreadSignal

QList<GoogleChatMessageSignal> GoogleChatThreadSignal::messages() const
{
    // Returns copies, so changing them leaves the thread as it is. The extra place is for the
    // root: three replies give four messages. With the replies oldest first, the whole list is in
    // thread order.
    QList<GoogleChatMessageSignal> all;
    all.reserve(replies.size() + 1);
    all.append(root);
    all.append(replies);
    return all;
}

// Both members are required. A thread without replies therefore has to carry an empty list, not
// leave the key out.
GoogleChatThreadSignal GoogleChatThreadSignal::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    GoogleChatThreadSignal thread;
    thread.root = reader.required<GoogleChatMessageSignal>("root");
    thread.replies = reader.required<QList<GoogleChatMessageSignal>>("replies");
    return thread;
}

QJsonObject GoogleChatThreadSignal::toJson() const
{
    return JsonObjectWriter().set("root", root).set("replies", replies);
}

// The root's hash seeds that of the replies, so a thread without replies still differs by its
// root.
size_t qHash(const GoogleChatThreadSignal& thread, size_t seed) noexcept
{
    seed = qHash(thread.root, seed);
    return qHashRange(thread.replies.begin(), thread.replies.end(), seed);
}

// MARK: GoogleChatMentionSignal

GoogleChatMentionSignal GoogleChatMentionSignal::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    // The message sits under a key of its own and is not spread over the mention's object.
    return GoogleChatMentionSignal{reader.required<GoogleChatMessageSignal>("message")};
}

QJsonObject GoogleChatMentionSignal::toJson() const
{
    return JsonObjectWriter().set("message", message);
}

// Follows the whole message, as equality does. Two versions of a message with the same id are thus
// different mentions here, while GoogleChatAPIClient::uniqueMentions goes by the id alone.
size_t qHash(const GoogleChatMentionSignal& mention, size_t seed) noexcept
{
    return qHash(mention.message, seed);
}

// MARK: GoogleChatSpaceScanSummary

GoogleChatSpaceScanSummary GoogleChatSpaceScanSummary::fromJson(const QJsonValue& value)
{
    // The three counts are required although the struct starts them at zero: a missing count is an
    // error and is not read as 0.
    const JsonObjectReader reader(value);
    GoogleChatSpaceScanSummary summary;
    summary.spaceID = reader.required<QString>("spaceID");
    summary.spaceName = reader.required<QString>("spaceName");
    summary.historyMessages = reader.required<qint64>("historyMessages");
    summary.rootMessages = reader.required<qint64>("rootMessages");
    summary.checkedThreads = reader.required<qint64>("checkedThreads");
    return summary;
}

QJsonObject GoogleChatSpaceScanSummary::toJson() const
{
    return JsonObjectWriter()
        .set("spaceID", spaceID)
        .set("spaceName", spaceName)
        .set("historyMessages", historyMessages)
        .set("rootMessages", rootMessages)
        .set("checkedThreads", checkedThreads);
}

size_t qHash(const GoogleChatSpaceScanSummary& summary, size_t seed) noexcept
{
    return qHashMulti(seed, summary.spaceID, summary.spaceName, summary.historyMessages, summary.rootMessages,
        summary.checkedThreads);
}

// MARK: GoogleChatScanIssue

GoogleChatScanIssue GoogleChatScanIssue::fromJson(const QJsonValue& value)
{
    // The two thread members may be absent, as they are for an issue that concerns a whole space.
    const JsonObjectReader reader(value);
    GoogleChatScanIssue issue;
    issue.spaceID = reader.required<QString>("spaceID");
    issue.spaceName = reader.required<QString>("spaceName");
    issue.threadName = reader.optional<QString>("threadName");
    issue.message = reader.required<QString>("message");
    issue.threadTitle = reader.optional<QString>("threadTitle");
    return issue;
}

QJsonObject GoogleChatScanIssue::toJson() const
{
    return JsonObjectWriter()
        .set("spaceID", spaceID)
        .set("spaceName", spaceName)
        .set("threadName", threadName)
        .set("message", message)
        .set("threadTitle", threadTitle);
}

size_t qHash(const GoogleChatScanIssue& issue, size_t seed) noexcept
{
    // The optional members are hashed one after the other, each with its own flag. An issue with
    // only a thread name and one with only a thread title of the same text therefore feed
    // different sequences into the hash.
    seed = qHashMulti(seed, issue.spaceID, issue.spaceName);
    seed = hashOptional(issue.threadName, seed);
    seed = hashOptional(issue.threadTitle, seed);
    return qHash(issue.message, seed);
}

} // namespace tarnwhistle
