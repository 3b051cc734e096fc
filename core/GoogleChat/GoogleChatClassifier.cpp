/*
 * Sorts the messages of one scan into notification items and picks out stored items that the same
 * scan shows to be answered. Threads become customer-thread items, messages of direct-message
 * spaces collapse into one item per space, and mentions become one item each; a final merge
 * removes repeated identifiers and orders the result. Direct messages and mentions are measured
 * against a time baseline, customer threads are not. Retiring stored items is a second step that
 * needs the first step's result, so that nothing just made is also called stale. Who counts as the
 * viewer is decided in one place and used by both steps.
 */
#include "GoogleChatClassifier.h"

#include "Foundation/Text.h"

#include <QHash>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace tarnwhistle {

namespace {

// An item's id is one of these prefixes plus a thread name, a space ID or a message ID, in that
// order. StaleItemJudge strips or rebuilds the same prefixes to find its way back from a stored id
// to the scan, so a changed prefix would leave items stored under the former one unmatched.
const QString customerThreadPrefix = QStringLiteral("googleChatCustomerThread:");
const QString directMessagePrefix = QStringLiteral("googleChatDirectMessage:");
const QString mentionPrefix = QStringLiteral("googleChatMention:");
// Counted in user-perceived characters, not in QChar units; a longer title is cut without an
// ellipsis.
constexpr int titleCharacterLimit = 120;

std::optional<QString> trimmedNilIfEmpty(const std::optional<QString>& text)
{
    return nonBlankTrimmed(text);
}

// The root's space alone decides for the whole thread, whereas directMessageMessages tests each
// message by itself.
bool isDirectMessageThread(const GoogleChatThreadSignal& thread)
{
    return thread.root.isInDirectMessageSpace();
}

// Somebody other than who started the thread replied in it.
bool hasAnswer(const GoogleChatThreadSignal& thread)
{
    // Follow-ups by the thread's author do not count, and a thread without replies is unanswered.
    // The bot flag is not looked at, so a reply from an app under another sender name is an answer
    // too.
    return std::any_of(thread.replies.begin(), thread.replies.end(),
        [&](const GoogleChatMessageSignal& reply) { return reply.senderName != thread.root.senderName; });
}

// The viewer's name travels with each message, so no account is needed here.
bool mentionsViewer(const GoogleChatMessageSignal& message)
{
    return message.mentionedUserNames.contains(message.viewerUserName);
}

// Whether a message is news where the user has read its item: a person's other than the
// viewer. An edit keeps its message's creation time, so it is never news of its own.
bool isNews(const GoogleChatMessageSignal& message, const GoogleChatAccount& account)
{
    return !message.senderIsBot && !GoogleChatClassifier::isViewersOwn(message, account);
}

// The time of a thread item: its root's creation, or the latest reply's that is news.
Timestamp latestNews(const GoogleChatThreadSignal& thread, const GoogleChatAccount& account)
{
    // Starting from the root guarantees a time even without replies. With a root at 10:00 and a
    // follow-up by the same person at 10:10 the result is 10:10; if that author is a bot, it stays
    // 10:00.
    Timestamp latest = thread.root.createdAt;
    for (const GoogleChatMessageSignal& reply : thread.replies) {
        if (isNews(reply, account)) {
            latest = std::max(latest, reply.createdAt);
        }
    }
    return latest;
}

// The first `limit` user-perceived characters.
QString leadingCharacters(const QString& text, int limit)
{
    // Cutting at grapheme boundaries keeps an emoji sequence or a letter with combining marks
    // whole, where a cut by QChar count could split it.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int count = 0; count < limit; ++count) {
        const qsizetype next = finder.toNextBoundary();
        // The finder returns -1 once it is past the end. For "ab" and a limit of 3 it gives 1, 2,
        // then -1, so the whole text is returned.
        if (next < 0) {
            return text;
        }
        end = next;
    }
    return text.left(end);
}

// The message text without mark-up, or nothing when none is left. Tags go first and the three
// entities are decoded once afterwards, so decoded text is never taken for mark-up.
std::optional<QString> plainTitleText(const QString& text)
{
    // The class [^>] also matches line breaks, so a tag may span lines; a bare "<>" has nothing
    // between the brackets and stays.
    static const QRegularExpression tag(
        QStringLiteral("<[^>]+>"), QRegularExpression::DotMatchesEverythingOption);
    QString plain = text;
    plain.remove(tag);
    plain.replace(QLatin1StringView("&lt;"), QLatin1StringView("<"));
    plain.replace(QLatin1StringView("&gt;"), QLatin1StringView(">"));
    // The ampersand has to come last. "&amp;lt;" then ends as the literal "&lt;"; decoded first,
    // it would go on to become "<".
    plain.replace(QLatin1StringView("&amp;"), QLatin1StringView("&"));
    // Trimming waits until the tags are gone, so a message made only of tags and spaces counts as
    // empty and the caller uses its fallback title.
    plain = plain.trimmed();
    if (plain.isEmpty()) {
        return std::nullopt;
    }
    return leadingCharacters(plain, titleCharacterLimit);
}

// Accepts the space's display name only if it reads like a name. The space's own ID, anything
// starting with "spaces/" or "users/" in any letter case, and a run of eight or more digits are
// turned down, so that callers fall back to the sender instead of showing an identifier.
std::optional<QString> directMessagePeerLabel(const GoogleChatMessageSignal& message)
{
    const QString label = message.spaceDisplayName.trimmed();
    if (label.isEmpty() || label == message.spaceID) {
        return std::nullopt;
    }
    const QString lower = label.toLower();
    if (lower.startsWith(QLatin1StringView("spaces/")) || lower.startsWith(QLatin1StringView("users/"))) {
        return std::nullopt;
    }
    if (GoogleChatClassifier::isOpaqueGoogleChatUserID(label)) {
        return std::nullopt;
    }
    return label;
}

// Google leaves a direct message's space unnamed, so without a peer label the conversation is
// named after the person who wrote: a direct-message item is only ever made of the other
// person's messages.
QString directMessageContextLabel(const GoogleChatMessageSignal& message)
{
    if (const auto peer = directMessagePeerLabel(message)) {
        return *peer;
    }
    return trimmedNilIfEmpty(message.senderDisplayName).value_or(QStringLiteral("Direct message"));
}

// Every message of a direct-message space: root, then replies, threads in input order.
QList<GoogleChatMessageSignal> directMessageMessages(const QList<GoogleChatThreadSignal>& threads)
{
    QList<GoogleChatMessageSignal> messages;
    for (const GoogleChatThreadSignal& thread : threads) {
        for (const GoogleChatMessageSignal& message : thread.messages()) {
            if (message.isInDirectMessageSpace()) {
                messages.append(message);
            }
        }
    }
    return messages;
}

// Direct messages of other people after which the viewer wrote in the same space.
QSet<QString> directMessageMessageIDsRespondedToByViewer(
    const QList<GoogleChatMessageSignal>& messages, const GoogleChatAccount& account)
{
    // Two passes make the result independent of input order: first the viewer's latest time per
    // space, then each message of others against it. If the other person writes at 10:00 and 10:10
    // and the viewer at 10:05, only the 10:00 message is answered. The reply may sit in another
    // thread of the space, and one with an equal time does not count.
    QHash<QString, Timestamp> latestViewerMessageBySpace;
    for (const GoogleChatMessageSignal& message : messages) {
        if (!GoogleChatClassifier::isViewersOwn(message, account)) {
            continue;
        }
        auto existing = latestViewerMessageBySpace.find(message.spaceID);
        if (existing == latestViewerMessageBySpace.end()) {
            latestViewerMessageBySpace.insert(message.spaceID, message.createdAt);
        } else if (message.createdAt > *existing) {
            *existing = message.createdAt;
        }
    }
    QSet<QString> answered;
    for (const GoogleChatMessageSignal& message : messages) {
        if (GoogleChatClassifier::isViewersOwn(message, account)) {
            continue;
        }
        const auto viewer = latestViewerMessageBySpace.constFind(message.spaceID);
        if (viewer != latestViewerMessageBySpace.constEnd() && *viewer > message.createdAt) {
            answered.insert(message.id);
        }
    }
    return answered;
}

// The viewer wrote in the thread strictly after the message `messageID`.
bool viewerReplied(
    const QString& messageID, const GoogleChatThreadSignal& thread, const GoogleChatAccount& account)
{
    // Works on a sorted copy, so that if an ID is listed twice the search below finds its earliest
    // occurrence.
    QList<GoogleChatMessageSignal> ordered = thread.messages();
    std::stable_sort(ordered.begin(), ordered.end(),
        [](const auto& a, const auto& b) { return a.createdAt < b.createdAt; });
    const auto target = std::find_if(ordered.begin(), ordered.end(),
        [&](const GoogleChatMessageSignal& message) { return message.id == messageID; });
    if (target == ordered.end()) {
        return false;
    }
    // Scans the whole list, since the strict time comparison already rules out the target itself
    // and everything before or level with it.
    return std::any_of(ordered.begin(), ordered.end(), [&](const GoogleChatMessageSignal& message) {
        return GoogleChatClassifier::isViewersOwn(message, account) && message.createdAt > target->createdAt;
    });
}

// A mention is answered only within its own thread; a viewer's message elsewhere in the space
// leaves it open, unlike a direct message.
QSet<QString> mentionMessageIDsRespondedToByViewer(
    const QList<GoogleChatThreadSignal>& threads, const GoogleChatAccount& account)
{
    QSet<QString> answered;
    for (const GoogleChatThreadSignal& thread : threads) {
        for (const GoogleChatMessageSignal& message : thread.messages()) {
            if (GoogleChatClassifier::isViewersOwn(message, account) || !mentionsViewer(message)) {
                continue;
            }
            if (viewerReplied(message.id, thread, account)) {
                answered.insert(message.id);
            }
        }
    }
    return answered;
}

// The id rests on the thread name, so the same thread yields the same id in every scan and a later
// item can replace the earlier one.
NotificationItem customerThreadItem(const GoogleChatThreadSignal& thread, const GoogleChatAccount& account)
{
    const GoogleChatMessageSignal& root = thread.root;
    const QString sender = GoogleChatClassifier::displayName(root);
    return NotificationItem::make(customerThreadPrefix + root.threadName, NotificationSource::googleChat,
        NotificationKind::googleChatCustomerThread, root.spaceID, root.spaceDisplayName, root.spaceID,
        GoogleChatClassifier::title(root), sender + QStringLiteral(" started a Google Chat thread"), sender,
        root.threadName, root.url, root.createdAt, latestNews(thread, account));
}

// Shows the latest message; dated by the latest that is news, or by the first when none is.
NotificationItem directMessageItem(const GoogleChatMessageSignal& earliest,
    const GoogleChatMessageSignal& latest, std::optional<Timestamp> latestNews)
{
    // Keyed by space, so all waiting messages of a conversation share one item. Sender, title and
    // link come from the latest message, while the earliest supplies the creation time.
    const QString sender = GoogleChatClassifier::displayName(latest);
    return NotificationItem::make(directMessagePrefix + latest.spaceID, NotificationSource::googleChat,
        NotificationKind::googleChatDirectMessage, latest.spaceID, directMessageContextLabel(latest),
        latest.spaceID, GoogleChatClassifier::directMessageTitle(latest),
        sender + QStringLiteral(" sent you a direct message"), sender, latest.spaceID, latest.url,
        earliest.createdAt, latestNews.value_or(earliest.createdAt));
}

// Keyed by message, so two mentions in one thread make two items; having no follow-ups to track,
// both times are the message's own.
NotificationItem mentionItem(const GoogleChatMessageSignal& message)
{
    const QString sender = GoogleChatClassifier::displayName(message);
    return NotificationItem::make(mentionPrefix + message.id, NotificationSource::googleChat,
        NotificationKind::googleChatMention, message.spaceID, message.spaceDisplayName, message.spaceID,
        GoogleChatClassifier::title(message), sender + QStringLiteral(" mentioned you"), sender,
        message.threadName, message.url, message.createdAt, message.createdAt);
}

QList<NotificationItem> directMessageItems(const QList<GoogleChatThreadSignal>& threads,
    const GoogleChatAccount& account, const PollCursor& cursor, const OwedChatPlaces& owed, Timestamp now)
{
    // The cursor's baseline is the same for all spaces and is read once; the loop then asks `owed`
    // for each message's space, which may move it.
    const Timestamp cursorBaseline
        = GoogleChatClassifier::cursorBaselines(cursor, now).value(NotificationKind::googleChatDirectMessage);
    const QList<GoogleChatMessageSignal> messages = directMessageMessages(threads);
    const QSet<QString> answered = directMessageMessageIDsRespondedToByViewer(messages, account);

    // Per space, in the order spaces first appear: the earliest and the latest candidate, the
    // first listed winning ties, and the time of the latest that is news.
    QList<QString> spaceOrder;
    QHash<QString, std::pair<qsizetype, qsizetype>> boundsBySpace;
    QHash<QString, Timestamp> latestNewsBySpace;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const GoogleChatMessageSignal& message = messages.at(i);
        const Timestamp baseline
            = owed.baseline(message.spaceID, NotificationKind::googleChatDirectMessage, cursorBaseline);
        // A message exactly at the baseline is left out. The answered set holds only other
        // people's messages, so the viewer's own need their own test.
        if (answered.contains(message.id) || !(message.createdAt > baseline)
            || GoogleChatClassifier::isViewersOwn(message, account)) {
            continue;
        }
        // A bot's message can still become the one displayed, but it does not move the item's
        // date: a person at 10:00 and a bot at 10:10 give an item showing the bot's message, dated
        // 10:00.
        if (isNews(message, account)) {
            const auto known = latestNewsBySpace.constFind(message.spaceID);
            if (known == latestNewsBySpace.constEnd() || message.createdAt > *known) {
                latestNewsBySpace.insert(message.spaceID, message.createdAt);
            }
        }
        // The bounds are positions in `messages`, which must therefore not change until the items
        // are built. For times 10:00, 10:10 and 10:05 at positions 0 to 2, the pair ends as (0,
        // 1).
        auto bounds = boundsBySpace.find(message.spaceID);
        if (bounds == boundsBySpace.end()) {
            spaceOrder.append(message.spaceID);
            boundsBySpace.insert(message.spaceID, {i, i});
            continue;
        }
        if (message.createdAt < messages.at(bounds->first).createdAt) {
            bounds->first = i;
        }
        if (message.createdAt > messages.at(bounds->second).createdAt) {
            bounds->second = i;
        }
    }

    QList<NotificationItem> items;
    // Walks the separate order list because QHash iteration has no dependable order, and the final
    // stable sort lets input order settle equal times.
    for (const QString& spaceID : spaceOrder) {
        const auto [earliest, latest] = boundsBySpace.value(spaceID);
        const auto news = latestNewsBySpace.constFind(spaceID);
        items.append(directMessageItem(messages.at(earliest), messages.at(latest),
            news == latestNewsBySpace.constEnd() ? std::nullopt : std::optional<Timestamp>(*news)));
    }
    return items;
}

QList<NotificationItem> mentionItems(const QList<GoogleChatMentionSignal>& mentions,
    const GoogleChatAccount& account, const PollCursor& cursor, const OwedChatPlaces& owed,
    const QSet<QString>& excludedMessageIDs, Timestamp now)
{
    const Timestamp cursorBaseline
        = GoogleChatClassifier::cursorBaselines(cursor, now).value(NotificationKind::googleChatMention);
    QList<NotificationItem> items;
    for (const GoogleChatMentionSignal& mention : mentions) {
        const GoogleChatMessageSignal& message = mention.message;
        const Timestamp baseline
            = owed.baseline(message.spaceID, NotificationKind::googleChatMention, cursorBaseline);
        // The mention list is not taken at its word: the message itself must name the viewer and
        // come from somebody else, as well as lie after the baseline.
        if (excludedMessageIDs.contains(message.id) || !(message.createdAt > baseline)
            || GoogleChatClassifier::isViewersOwn(message, account) || !mentionsViewer(message)) {
            continue;
        }
        items.append(mentionItem(message));
    }
    return items;
}

// One item per identifier, the latest `updatedAt` winning and the first made winning ties;
// newest first.
QList<NotificationItem> mergedNewestFirst(const QList<NotificationItem>& items)
{
    // `indexByID` holds positions in `merged`. A newer duplicate is written over the old one in
    // place, so the positions stay valid; sorting has to wait until the loop is done.
    QList<NotificationItem> merged;
    QHash<QString, qsizetype> indexByID;
    for (const NotificationItem& item : items) {
        const auto existing = indexByID.constFind(item.id);
        if (existing == indexByID.constEnd()) {
            indexByID.insert(item.id, merged.size());
            merged.append(item);
        } else if (item.updatedAt > merged.at(*existing).updatedAt) {
            merged[*existing] = item;
        }
    }
    // Items with equal times keep the order in which they were made, which in classify means
    // customer threads, then direct messages, then mentions.
    std::stable_sort(merged.begin(), merged.end(),
        [](const NotificationItem& a, const NotificationItem& b) { return a.updatedAt > b.updatedAt; });
    return merged;
}

// Judges stored items against one scan, by kind, on evidence in the scan alone.
class StaleItemJudge {
public:
    // Builds the lookups once so that each stored item is judged without walking all threads
    // again. The maps hold positions in `input.threads`, so that list must stay unchanged while
    // the judge is in use.
    StaleItemJudge(const GoogleChatPollInput& input, const GoogleChatAccount& account)
        : m_input(input)
        , m_account(account)
        , m_directMessages(directMessageMessages(input.threads))
    {
        // Two threads may share a root thread name; the first one listed is the one judged.
        for (qsizetype i = 0; i < input.threads.size(); ++i) {
            const GoogleChatThreadSignal& thread = input.threads.at(i);
            if (!m_threadByName.contains(thread.root.threadName)) {
                m_threadByName.insert(thread.root.threadName, i);
            }
            const QString itemID = customerThreadPrefix + thread.root.threadName;
            if (!m_threadByItemID.contains(itemID)) {
                m_threadByItemID.insert(itemID, i);
            }
            // Here a later insert overwrites, so a message ID listed in several threads leads to
            // the last of them, the opposite of the two maps above.
            for (const GoogleChatMessageSignal& message : thread.messages()) {
                m_threadByMessageID.insert(message.id, i);
            }
        }
    }

    // Kinds without a rule here are kept.
    bool isStale(const NotificationItem& item) const
    {
        switch (item.kind) {
        case NotificationKind::googleChatDirectMessage:
            return isAnsweredDirectMessage(item);
        case NotificationKind::googleChatCustomerThread:
            return isAnsweredCustomerThread(item);
        case NotificationKind::googleChatMention:
            return isAnsweredMention(item);
        default:
            return false;
        }
    }

private:
    // The scan holds a direct-message thread under the item's key, or the viewer wrote in the
    // item's space after the item.
    bool isAnsweredDirectMessage(const NotificationItem& item) const
    {
        if (!item.id.startsWith(directMessagePrefix)) {
            return false;
        }
        const QString key = item.id.mid(directMessagePrefix.size());
        // directMessageItem puts a space ID after the prefix, while this map is keyed by message
        // ID. The lookup thus serves items whose id ends in a message ID; the others are decided
        // by the viewer's later messages below.
        const auto byMessage = m_threadByMessageID.constFind(key);
        if (byMessage != m_threadByMessageID.constEnd()
            && isDirectMessageThread(m_input.threads.at(*byMessage))) {
            return true;
        }
        return std::any_of(
            m_directMessages.begin(), m_directMessages.end(), [&](const GoogleChatMessageSignal& message) {
                return message.spaceID == item.contextID
                    && GoogleChatClassifier::isViewersOwn(message, m_account)
                    && message.createdAt > item.createdAt;
            });
    }

    // A thread the scan checked that turned out to be a direct message or has an answer.
    bool isAnsweredCustomerThread(const NotificationItem& item) const
    {
        // The subject is tried as a thread name first, then the full item id, which still finds
        // the thread when the subject holds something else.
        auto found = m_threadByName.constFind(item.subjectID);
        if (found == m_threadByName.constEnd()) {
            found = m_threadByItemID.constFind(item.id);
            if (found == m_threadByItemID.constEnd()) {
                return false;
            }
        }
        const GoogleChatThreadSignal& thread = m_input.threads.at(*found);
        // Being listed in the scan is not enough: unless the thread was checked under either name,
        // the item is kept even if a listed reply would answer it.
        if (!m_input.checkedThreadIDs.contains(thread.root.threadName)
            && !m_input.checkedThreadIDs.contains(item.subjectID)) {
            return false;
        }
        return isDirectMessageThread(thread) || hasAnswer(thread);
    }

    // The viewer replied in the mention's thread after it.
    bool isAnsweredMention(const NotificationItem& item) const
    {
        if (!item.id.startsWith(mentionPrefix)) {
            return false;
        }
        // The remainder is the message ID that mentionItem put there; if the scan lacks that
        // message, the mention is kept.
        const QString key = item.id.mid(mentionPrefix.size());
        const auto found = m_threadByMessageID.constFind(key);
        return found != m_threadByMessageID.constEnd()
            && viewerReplied(key, m_input.threads.at(*found), m_account);
    }

    // Both are references, not copies, so the scan and the account must outlive the judge;
    // staleItemIDs meets this by keeping it local.
    const GoogleChatPollInput& m_input;
    const GoogleChatAccount& m_account;
    const QList<GoogleChatMessageSignal> m_directMessages;
    QHash<QString, qsizetype> m_threadByName;
    QHash<QString, qsizetype> m_threadByItemID;
    QHash<QString, qsizetype> m_threadByMessageID;
};

} // namespace

// Direct messages and mentions both take their baseline from here, so the same cursor and `now`
// give classify and any outside caller the same times.
QMap<NotificationKind, Timestamp> GoogleChatClassifier::cursorBaselines(
    const PollCursor& cursor, Timestamp now)
{
    QMap<NotificationKind, Timestamp> baselines;
    for (const NotificationKind kind :
        {NotificationKind::googleChatDirectMessage, NotificationKind::googleChatMention}) {
        baselines.insert(kind, cursor.searchEventBaseline(kind, defaultEventLookback, now));
    }
    return baselines;
}

// Customer threads are handled first because the mention step needs their root IDs. Neither the
// cursor nor `owed` limits them: an unanswered thread makes an item in each scan that lists it.
QList<NotificationItem> GoogleChatClassifier::classify(const GoogleChatPollInput& input,
    const GoogleChatAccount& account, const PollCursor& cursor, bool directMentionsEnabled, Timestamp now,
    const OwedChatPlaces& owed) const
{
    QList<NotificationItem> items;
    QSet<QString> customerThreadRootIDs;
    for (const GoogleChatThreadSignal& thread : input.threads) {
        if (isDirectMessageThread(thread) || GoogleChatClassifier::isViewersOwn(thread.root, account)
            || isResolved(thread, account)) {
            continue;
        }
        items.append(customerThreadItem(thread, account));
        // Keeps a root that also mentions the viewer from appearing twice. Only the root is
        // excluded, so a follow-up that mentions the viewer can still make a mention item beside
        // the thread's.
        customerThreadRootIDs.insert(thread.root.id);
    }

    items.append(directMessageItems(input.threads, account, cursor, owed, now));

    if (directMentionsEnabled) {
        QSet<QString> excluded = customerThreadRootIDs;
        excluded.unite(mentionMessageIDsRespondedToByViewer(input.threads, account));
        // Messages of direct-message spaces stay out of the mentions even if they made no item
        // above, for instance because they lie before the baseline.
        for (const GoogleChatMessageSignal& message : directMessageMessages(input.threads)) {
            excluded.insert(message.id);
        }
        items.append(mentionItems(input.mentions, account, cursor, owed, excluded, now));
    }

    return mergedNewestFirst(items);
}

// The account is ignored: a reply by the viewer resolves a thread just as one by a colleague does.
bool GoogleChatClassifier::isResolved(const GoogleChatThreadSignal& thread, const GoogleChatAccount&) const
{
    return hasAnswer(thread);
}

QSet<QString> GoogleChatClassifier::staleItemIDs(const QList<NotificationItem>& existingItems,
    const QList<NotificationItem>& classifiedItems, const GoogleChatPollInput& input,
    const GoogleChatAccount& account) const
{
    QSet<QString> current;
    for (const NotificationItem& item : classifiedItems) {
        current.insert(item.id);
    }
    const StaleItemJudge judge(input, account);
    QSet<QString> stale;
    for (const NotificationItem& item : existingItems) {
        // Cheap tests come first; dismissed items and those of other sources are never reported,
        // whatever the scan shows.
        if (item.source != NotificationSource::googleChat || item.isDismissed || current.contains(item.id)) {
            continue;
        }
        if (judge.isStale(item)) {
            stale.insert(item.id);
        }
    }
    return stale;
}

bool GoogleChatClassifier::isViewersOwn(
    const GoogleChatMessageSignal& message, const GoogleChatAccount& account)
{
    if (message.senderName == message.viewerUserName) {
        return true;
    }
    // Without a known account ID, only the viewer name carried by the message can identify the
    // user.
    return account.userID && message.senderName == *account.userID;
}

QMap<QString, QString> GoogleChatClassifier::directMessagePeopleNames(
    const GoogleChatPollInput& input, const GoogleChatAccount& account)
{
    // A blank name is skipped before any time is compared, so a later unnamed message does not
    // erase a name found earlier. With "A" at 10:00 and a blank at 10:05 the space keeps "A"; on
    // equal times the first listed stays.
    QMap<QString, QString> names;
    QHash<QString, Timestamp> namedAt;
    for (const GoogleChatMessageSignal& message : directMessageMessages(input.threads)) {
        const std::optional<QString> name = trimmedNilIfEmpty(message.senderDisplayName);
        if (!name || isViewersOwn(message, account)) {
            continue;
        }
        const auto known = namedAt.constFind(message.spaceID);
        if (known != namedAt.constEnd() && *known >= message.createdAt) {
            continue;
        }
        namedAt.insert(message.spaceID, message.createdAt);
        names.insert(message.spaceID, *name);
    }
    return names;
}

// Tries the sender's display name, then in direct messages the peer label, then the last part of
// the sender's resource name. "users/helper" gives "helper", but "users/123456789012" is all
// digits and ends as "Google Chat user".
QString GoogleChatClassifier::displayName(const GoogleChatMessageSignal& message)
{
    if (const auto name = trimmedNilIfEmpty(message.senderDisplayName)) {
        return *name;
    }
    if (message.isInDirectMessageSpace()) {
        if (const auto peer = directMessagePeerLabel(message)) {
            return *peer;
        }
    }
    const QString shortName = shortUserName(message.senderName).trimmed();
    if (!shortName.isEmpty() && !isOpaqueGoogleChatUserID(shortName)) {
        return shortName;
    }
    return QStringLiteral("Google Chat user");
}

// The fallback applies when nothing but mark-up or blanks is left of the text, as with a message
// that has no text.
QString GoogleChatClassifier::title(const GoogleChatMessageSignal& message)
{
    return plainTitleText(message.text).value_or(QStringLiteral("New thread in ") + message.spaceDisplayName);
}

QString GoogleChatClassifier::directMessageTitle(const GoogleChatMessageSignal& message)
{
    if (const auto plain = plainTitleText(message.text)) {
        return *plain;
    }
    return QStringLiteral("Direct message from ") + displayName(message);
}

// Empty parts are skipped, so "users/42/" gives "42"; a name of slashes alone has no parts and is
// returned unchanged.
QString GoogleChatClassifier::shortUserName(const QString& name)
{
    const QStringList pieces = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? name : pieces.last();
}

bool GoogleChatClassifier::isOpaqueGoogleChatUserID(const QString& text)
{
    // Counting code points rather than QChars keeps the minimum right for digits stored as
    // surrogate pairs. "1234567" is too short and passes as a name, "12345678" is opaque.
    const QList<uint> scalars = text.toUcs4();
    if (scalars.size() < 8) {
        return false;
    }
    return std::all_of(scalars.begin(), scalars.end(),
        [](uint scalar) { return QChar::category(char32_t(scalar)) == QChar::Number_DecimalDigit; });
}

} // namespace tarnwhistle
