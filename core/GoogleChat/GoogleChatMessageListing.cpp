// The message side of the Google Chat client: listing a space's or a thread's messages and
// reducing them to the signals of a scan.

#include "GoogleChat/GoogleChatAPIClient.h"

#include "Foundation/CancellationError.h"
#include "Support/ISO8601.h"

#include <QHash>

#include <algorithm>

namespace tarnwhistle {

// Joins the given conditions with AND and returns an empty string when there are none. Both time
// bounds are exclusive: a message created exactly at `since` or `before` is not matched.
QString GoogleChatAPIClient::messageFilter(
    std::optional<Timestamp> since, std::optional<QString> threadName, std::optional<Timestamp> before)
{
    QStringList clauses;
    if (since) {
        clauses.append(
            QStringLiteral("createTime > \"") + ISO8601::microsecondString(*since) + QLatin1Char('"'));
    }
    if (before) {
        clauses.append(
            QStringLiteral("createTime < \"") + ISO8601::microsecondString(*before) + QLatin1Char('"'));
    }
    if (threadName) {
        clauses.append(QStringLiteral("thread.name = ") + *threadName);
    }
    return clauses.join(QStringLiteral(" AND "));
}

// Pages through the messages from newest to oldest. The listing is complete when the service has
// no further page or a page reached back to `readThrough`, and incomplete when a repeated token or
// the ceiling ended it. Errors of a request or of decoding pass to the caller, and the pages read
// so far are lost.
QCoro::Task<GoogleChatListing> GoogleChatAPIClient::listMessages(QString parent,
    std::optional<Timestamp> since, std::optional<QString> threadName, std::optional<Timestamp> readThrough,
    GoogleChatAuthSettings settings, int firstPageSize, std::stop_token stop, std::optional<Timestamp> before,
    int ceiling)
{
    // Holds for the first page only, and a size of 0 or less still asks for one message.
    QString pageSize = QString::number(std::clamp(firstPageSize, 1, laterPageSize));
    const QString filter = messageFilter(since, threadName, before);
    const QString path = QStringLiteral("/v1/") + parent + QStringLiteral("/messages");

    GoogleChatListing listing;
    QSet<QString> usedPageTokens;
    QString pageToken;
    while (true) {
        // Newest first is what allows the loop to stop early: once one message is as old as
        // `readThrough`, the later pages hold only older ones.
        const QUrl url = chatURL(path,
            {{QStringLiteral("pageSize"), pageSize}, {QStringLiteral("pageToken"), pageToken},
                {QStringLiteral("filter"), filter},
                {QStringLiteral("orderBy"), QStringLiteral("createTime DESC")}});
        const QByteArray body = co_await authorizedGet(url, QStringLiteral("spaces.messages.list"), settings,
            GoogleAPIRequestRetryPolicy::retrying, stop);
        throwIfStopped(stop);
        const GoogleChatListMessagesResponse page = readJson<GoogleChatListMessagesResponse>(body);
        // The page is kept whole, so the result can run past both `readThrough` and the ceiling.
        listing.messages.append(page.messages);
        const QString next = page.nextPageToken.value_or(QString());
        // With `readThrough` at 10:00, a page holding messages of 10:05 and 09:58 reaches back. A
        // message without a readable time does not count, and without `readThrough` this stays
        // false.
        const bool reachedBack = readThrough
            && std::any_of(page.messages.cbegin(), page.messages.cend(), [&](const GoogleChatMessageDTO& m) {
                   const std::optional<Timestamp> created = ISO8601::parse(m.createTime);
                   return created && *created <= *readThrough;
               });
        // Tested before the ceiling, so a listing whose last page also fills the ceiling still
        // counts as complete.
        if (next.isEmpty() || reachedBack) {
            listing.complete = true;
            break;
        }
        // A token handed out twice would page in a circle for ever; past the ceiling, going on is
        // not worth its cost.
        if (usedPageTokens.contains(next) || listing.messages.size() >= ceiling) {
            // `complete` stays false, from which readNewest and readBacklog know that older
            // messages remain. With a ceiling of 100 and pages of 60, the loop ends here after the
            // second page with 120 messages.
            break;
        }
        usedPageTokens.insert(next);
        pageToken = next;
        pageSize = QString::number(laterPageSize);
    }
    co_return listing;
}

// Turns a listed message into the record the scan reports. A message without a named sender gives
// no signal, so callers have to expect an empty result.
std::optional<GoogleChatMessageSignal> GoogleChatAPIClient::signal(const GoogleChatMessageDTO& message,
    const GoogleChatSpaceSelection& selection, const QString& viewerUserName) const
{
    if (!message.sender || message.sender->name.isEmpty()) {
        return std::nullopt;
    }
    const GoogleChatSpace& space = selection.space;
    GoogleChatMessageSignal signal;
    signal.id = message.name;
    signal.spaceID = space.name;
    signal.spaceDisplayName = space.displayName.trimmed().isEmpty() ? space.name : space.displayName;
    signal.spaceType = space.spaceType;
    signal.viewerUserName = viewerUserName;
    signal.senderName = message.sender->name;
    signal.senderDisplayName = message.sender->displayName;
    // Builds a passing user just to share isBot's rule for the type.
    signal.senderIsBot = GoogleChatUser{message.sender->name, std::nullopt, message.sender->type}.isBot();
    // The formatted text is preferred, but an empty one must not hide the plain text.
    if (message.formattedText && !message.formattedText->isEmpty()) {
        signal.text = *message.formattedText;
    } else {
        signal.text = message.text.value_or(QString());
    }
    signal.threadName = message.thread && message.thread->name ? *message.thread->name : message.name;
    signal.isThreadReply = message.threadReply.value_or(false);
    signal.mentionedUserNames = message.mentionedUserNames();
    signal.mentionedUserDisplayNames = message.mentionedUserDisplayNames();
    signal.url = space.spaceURI;
    // An unreadable creation time becomes the present, so such a message sorts as a new one. An
    // unreadable update time falls back to the creation time.
    signal.createdAt = ISO8601::parse(message.createTime).value_or(m_clock.now());
    signal.updatedAt = ISO8601::parse(message.lastUpdateTime).value_or(signal.createdAt);
    return signal;
}

// Looks at the root as well as the replies. The viewer's own messages are left out, even when they
// mention the viewer.
QList<GoogleChatMentionSignal> GoogleChatAPIClient::mentionSignals(const GoogleChatThreadSignal& thread)
{
    QList<GoogleChatMentionSignal> mentions;
    for (const GoogleChatMessageSignal& message : thread.messages()) {
        if (message.senderName != message.viewerUserName
            && message.mentionedUserNames.contains(message.viewerUserName)) {
            mentions.append(GoogleChatMentionSignal{message});
        }
    }
    return mentions;
}

QList<QString> GoogleChatAPIClient::activeThreadNames(const GoogleChatSpaceSelection& selection,
    const QSet<QString>& activeThreadIDs, const QSet<QString>& checkedThreadIDs)
{
    // The closing slash keeps a space from matching another whose name merely begins the same way:
    // "spaces/A/threads/" does not match a thread of "spaces/AB". The names come out in the set's
    // order, which is unspecified.
    const QString prefix = selection.space.name + QStringLiteral("/threads/");
    QList<QString> names;
    for (const QString& id : activeThreadIDs) {
        if (id.startsWith(prefix) && !checkedThreadIDs.contains(id)) {
            names.append(id);
        }
    }
    return names;
}

// Keeps one mention per message id, the one with the latest creation time, and returns them newest
// first. Of two with the same time the first one met stays.
QList<GoogleChatMentionSignal> GoogleChatAPIClient::uniqueMentions(
    const QList<GoogleChatMentionSignal>& mentions)
{
    QList<GoogleChatMentionSignal> kept;
    QHash<QString, qsizetype> indexByID;
    for (const GoogleChatMentionSignal& mention : mentions) {
        const auto existing = indexByID.constFind(mention.message.id);
        if (existing == indexByID.constEnd()) {
            // The size before the append is the index the mention is about to get.
            indexByID.insert(mention.message.id, kept.size());
            kept.append(mention);
        } else if (mention.message.createdAt > kept.at(*existing).message.createdAt) {
            // Replaced in place, so the stored indexes remain right.
            kept[*existing] = mention;
        }
    }
    // Sorting moves the entries and would make indexByID wrong, so it has to wait until the loop
    // is done.
    std::stable_sort(
        kept.begin(), kept.end(), [](const GoogleChatMentionSignal& a, const GoogleChatMentionSignal& b) {
            return a.message.createdAt > b.message.createdAt;
        });
    return kept;
}

// Oldest first, the reverse of the listing's order. Messages with equal times keep the order they
// came in.
void GoogleChatAPIClient::sortInThreadOrder(QList<GoogleChatMessageSignal>& messages)
{
    std::stable_sort(messages.begin(), messages.end(),
        [](const GoogleChatMessageSignal& a, const GoogleChatMessageSignal& b) {
            return a.createdAt < b.createdAt;
        });
}

} // namespace tarnwhistle
