/*
 * Turns the threads and mentions of one Slack poll into notification items, finds existing items
 * that have since been answered, and writes diagnostic text about the same input. In classify,
 * threadItem judges each thread, mentionItems adds the mentions nobody has dealt with, and the
 * results are merged by ID and sorted. staleItemIDs applies the same two tests, threadIsResolved
 * and viewerCompleted, to items made earlier, and relies on the ID formats that the item makers
 * write. Customer channel rules look people up in the thread's users, so the users named by
 * judgedUserIDs have to be there before a thread is judged. No state is kept between calls.
 */
#include "SlackClassifier.h"

#include "Slack/SlackMarkup.h"

#include <QHash>
#include <QLocale>

#include <algorithm>

namespace tarnwhistle {

namespace {

// Both texts begin with a space because detail appends them directly to a display name.
const QString customerThreadDetail = QStringLiteral(" started a customer thread");
const QString customerQuestionDetail = QStringLiteral(" asked a customer question");

// The root comes first, then the replies in their given order. Callers use this where the root
// counts like any other message, for example when looking for reactions.
QList<SlackMessageSignal> messagesOf(const SlackThreadSignal& thread)
{
    QList<SlackMessageSignal> messages;
    messages.reserve(thread.replies.size() + 1);
    messages.append(thread.root);
    messages.append(thread.replies);
    return messages;
}

// The first character of the token picks its form: "@" a user, "#" a channel, "!" a special word,
// anything else a link. The token arrives here without its angle brackets.
QString renderedToken(const QString& token, const QMap<QString, SlackUser>& users)
{
    using SlackMarkup::split;
    using SlackMarkup::startsWithCharacter;
    if (startsWithCharacter(token, QStringLiteral("@"))) {
        const QStringList pieces = split(token.mid(1), QStringLiteral("|"), 1);
        const QString userID = pieces.isEmpty() ? token : pieces.first();
        // A known, non-empty user name wins, then the label inside the token, then the bare ID.
        // With U1 known as Ann, "@U1|annie" gives "@Ann"; with U1 unknown it gives "@annie", and a
        // plain "@U1" stays "@U1".
        if (const auto user = users.constFind(userID);
            user != users.constEnd() && user->name && !user->name->isEmpty()) {
            return QStringLiteral("@") + *user->name;
        }
        if (pieces.size() > 1) {
            return QStringLiteral("@") + pieces.at(1);
        }
        return QStringLiteral("@") + userID;
    }
    if (startsWithCharacter(token, QStringLiteral("#"))) {
        const QStringList pieces = split(token.mid(1), QStringLiteral("|"), 1);
        // "#C1|general" gives "#general" and "#C1" stays "#C1". value(0) yields an empty string if
        // there are no pieces, where at(0) would be out of range.
        return QStringLiteral("#") + (pieces.size() > 1 ? pieces.at(1) : pieces.value(0));
    }
    if (startsWithCharacter(token, QStringLiteral("!"))) {
        const QStringList pieces = split(token.mid(1), QStringLiteral("^"), 1);
        // Only the word between "!" and the first "^" is kept, so "!here" reads "here".
        return pieces.isEmpty() ? token : pieces.first();
    }
    // A link: its label when it has one, else its target. An empty link renders as nothing.
    const QStringList pieces = split(token, QStringLiteral("|"), 1);
    return pieces.size() > 1 ? pieces.at(1) : pieces.value(0);
}

// The text is rendered before it is cut, so the limit applies to what people read and no token or
// entity is cut in half. Trimming comes before the empty test, so a message of only spaces also
// gets the fallback.
QString titleText(const QString& text, const QMap<QString, SlackUser>& users, const QString& fallback)
{
    static constexpr qsizetype maximumTitleCharacters = 120;
    const QString rendered = SlackClassifier::renderedText(text, users).trimmed();
    if (rendered.isEmpty()) {
        return fallback;
    }
    return SlackMarkup::prefix(rendered, maximumTitleCharacters);
}

} // namespace

// MARK: Definitions shared by the rules

bool SlackClassifier::isInternal(
    const QString& userID, const SlackThreadSignal& thread, const SlackAccount& account)
{
    // The viewer is internal without a lookup, which is why judgedUserIDs can leave them out.
    if (userID == account.userID) {
        return true;
    }
    // Slack answered that it knows nobody by this ID. Somebody it could not be asked about leaves
    // the thread unjudged before it comes here (see judgedUserIDs).
    const auto user = thread.users.constFind(userID);
    if (user == thread.users.constEnd()) {
        return false;
    }
    // Tested before the team, so a bot or stranger is external even when its team ID matches the
    // account's.
    if (user->isBot || user->isStranger) {
        return false;
    }
    // A known user without a team ID counts as internal. With account team T1, a user of T1 or of
    // no stated team passes and a user of T2 does not.
    return !user->teamID || *user->teamID == account.teamID;
}

bool SlackClassifier::isResolved(const SlackThreadSignal& thread, const SlackAccount& account) const
{
    return threadIsResolved(thread, account);
}

// Replies are checked first, then the reactions on every message including the root. The root
// itself is no answer, so the first loop leaves it out. One person who counts is enough.
bool SlackClassifier::threadIsResolved(const SlackThreadSignal& thread, const SlackAccount& account)
{
    const QString& author = thread.root.userID;
    const bool teamChannel = thread.root.channelMode == SlackChannelMode::customerQuestions;
    const auto counts = [&](const QString& userID) {
        // In a team channel anybody but the thread's author counts, bots and the viewer included,
        // so an author's own follow-up leaves the question open. In a customer channel only
        // internal people count, so replies from the customer's side leave the thread open.
        return teamChannel ? userID != author : isInternal(userID, thread, account);
    };
    for (const SlackMessageSignal& reply : thread.replies) {
        if (counts(reply.userID)) {
            return true;
        }
    }
    for (const SlackMessageSignal& message : messagesOf(thread)) {
        for (const QString& reactor : message.reactionUserIDs) {
            if (counts(reactor)) {
                return true;
            }
        }
    }
    return false;
}

QSet<QString> SlackClassifier::judgedUserIDs(const SlackThreadSignal& thread, const SlackAccount& account)
{
    // In this mode threadIsResolved compares IDs with the author's and never calls isInternal, so
    // no user details are needed.
    if (thread.root.channelMode == SlackChannelMode::customerQuestions) {
        return {};
    }
    QSet<QString> userIDs;
    for (const SlackMessageSignal& message : messagesOf(thread)) {
        userIDs.insert(message.userID);
        userIDs.unite(message.reactionUserIDs);
    }
    userIDs.remove(account.userID);
    return userIDs;
}

// Starts at the root's time and only moves forward, whatever the order of the replies. With a root
// at 100 and replies at 110 from the viewer, 120 from a customer and 130 from a bot, the result is
// 120. An author missing from the users is not taken for a bot, so that reply counts.
Timestamp SlackClassifier::latestNews(const SlackThreadSignal& thread, const SlackAccount& account)
{
    Timestamp latest = thread.root.createdAt;
    for (const SlackMessageSignal& reply : thread.replies) {
        const auto author = thread.users.constFind(reply.userID);
        const bool byBot = author != thread.users.constEnd() && author->isBot;
        if (reply.userID != account.userID && !byBot) {
            latest = std::max(latest, reply.createdAt);
        }
    }
    return latest;
}

QString SlackClassifier::displayName(const QString& userID, const QMap<QString, SlackUser>& users)
{
    const auto user = users.constFind(userID);
    if (user != users.constEnd() && user->name) {
        return *user->name;
    }
    return userID;
}

QString SlackClassifier::renderedText(const QString& text, const QMap<QString, SlackUser>& users)
{
    QString rendered = SlackMarkup::replaceTokens(
        text, [&users](const QString& token) { return renderedToken(token, users); });
    // Entities are decoded after the tokens are replaced; otherwise a typed "&lt;" would become a
    // bracket and could be read as the start of a token. "&amp;" goes last so that "&amp;lt;" ends
    // as the literal "&lt;" and is not decoded twice.
    rendered.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    rendered.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    rendered.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return rendered;
}

QString SlackClassifier::title(const SlackThreadSignal& thread)
{
    return titleText(
        thread.root.text, thread.users, QStringLiteral("New thread in ") + thread.root.channelName);
}

QString SlackClassifier::mentionTitle(const SlackMentionSignal& mention)
{
    return titleText(
        mention.message.text, mention.users, QStringLiteral("Mention in ") + mention.message.channelName);
}

QString SlackClassifier::detail(const SlackThreadSignal& thread)
{
    const bool teamChannel = thread.root.channelMode == SlackChannelMode::customerQuestions;
    return displayName(thread.root.userID, thread.users)
        + (teamChannel ? customerQuestionDetail : customerThreadDetail);
}

// Finds the message in the thread and looks for a sign of the viewer from that moment on. Used
// both to keep a mention from becoming an item and to mark an existing mention item stale.
bool SlackClassifier::viewerCompleted(
    const QString& messageID, const SlackThreadSignal& thread, const SlackAccount& account)
{
    QList<SlackMessageSignal> messages = messagesOf(thread);
    std::stable_sort(messages.begin(), messages.end(),
        [](const SlackMessageSignal& a, const SlackMessageSignal& b) { return a.createdAt < b.createdAt; });
    const auto target = std::find_if(
        messages.cbegin(), messages.cend(), [&](const SlackMessageSignal& m) { return m.id == messageID; });
    // The thread does not hold this message, so it says nothing about whether the mention was
    // dealt with.
    if (target == messages.cend()) {
        return false;
    }
    const Timestamp mentionedAt = target->createdAt;
    return std::any_of(messages.cbegin(), messages.cend(), [&](const SlackMessageSignal& m) {
        // An answer has to be strictly later, while a reaction may sit on the mention itself or on
        // any later message. For a mention at 100, a viewer's reply at 90 or 100 does not count,
        // one at 101 does, and so does a reaction on the message at 100.
        const bool answered = m.userID == account.userID && m.createdAt > mentionedAt;
        const bool reacted = m.createdAt >= mentionedAt && m.reactionUserIDs.contains(account.userID);
        return answered || reacted;
    });
}

// Collects, across all threads, the messages by others that mention the viewer and that
// viewerCompleted accepts. classify passes the set to mentionItems as exclusions.
QSet<QString> SlackClassifier::mentionMessageIDsCompletedByViewer(
    const QList<SlackThreadSignal>& threads, const SlackAccount& account)
{
    QSet<QString> completed;
    for (const SlackThreadSignal& thread : threads) {
        for (const SlackMessageSignal& message : messagesOf(thread)) {
            if (message.userID == account.userID) {
                continue;
            }
            if (!SlackMarkup::mentionedUserIDs(message.text).contains(account.userID)) {
                continue;
            }
            if (viewerCompleted(message.id, thread, account)) {
                completed.insert(message.id);
            }
        }
    }
    return completed;
}

// MARK: Items

std::optional<NotificationItem> SlackClassifier::threadItem(
    const SlackThreadSignal& thread, const SlackAccount& account)
{
    const SlackMessageSignal& root = thread.root;
    const bool teamChannel = root.channelMode == SlackChannelMode::customerQuestions;
    // In a team channel only the viewer's own question is dropped here, since a colleague's
    // question is what the rule is after. In a customer channel any internal author rules the
    // thread out.
    const bool startedByOwnSide
        = teamChannel ? root.userID == account.userID : isInternal(root.userID, thread, account);
    if (startedByOwnSide || threadIsResolved(thread, account)) {
        return std::nullopt;
    }
    const NotificationKind kind
        = teamChannel ? NotificationKind::slackCustomerQuestion : NotificationKind::slackCustomerThread;
    const QString key = slackThreadKey(root);
    const QString author = displayName(root.userID, thread.users);
    // The ID is the kind's raw value, a colon and the thread key. staleItemIDs builds the same
    // string to find the thread again, so the two have to change together. The last two arguments
    // are the root's time and the time of the latest news, so a new reply from somebody else can
    // move the item up.
    return NotificationItem::make(rawValue(kind) + QLatin1Char(':') + key, NotificationSource::slack, kind,
        root.channelID, root.channelName, root.channelID, title(thread), detail(thread), author, key,
        root.permalink, root.createdAt, latestNews(thread, account));
}

// Builds the item and discards it, so the answer cannot drift from what classify does with the
// thread.
bool SlackClassifier::makesItem(const SlackThreadSignal& thread, const SlackAccount& account)
{
    return threadItem(thread, account).has_value();
}

// mentionItems reads its own baseline from this map, so callers see the value that is really
// applied. The lookback of 604800 seconds is 7 days.
QMap<NotificationKind, Timestamp> SlackClassifier::cursorBaselines(const PollCursor& cursor, Timestamp now)
{
    return {{NotificationKind::slackMention,
        cursor.searchEventBaseline(NotificationKind::slackMention, mentionLookbackSeconds, now)}};
}

QList<NotificationItem> SlackClassifier::mentionItems(const QList<SlackMentionSignal>& mentions,
    const SlackAccount& account, const PollCursor& cursor, const OwedChatPlaces& owed,
    const QSet<QString>& excludedMessageIDs, Timestamp now)
{
    const Timestamp cursorBaseline = cursorBaselines(cursor, now).value(NotificationKind::slackMention);
    QList<NotificationItem> items;
    for (const SlackMentionSignal& mention : mentions) {
        const SlackMessageSignal& message = mention.message;
        // The baseline is worked out per message, because an owed channel can have one of its own
        // that differs from the cursor's.
        const Timestamp baseline
            = owed.baseline(message.channelID, NotificationKind::slackMention, cursorBaseline);
        // A mention has to be strictly newer than its baseline: with a baseline of 500, a message
        // at 500 is dropped and one at 501 goes on. The text is parsed last, after the cheaper
        // tests.
        if (excludedMessageIDs.contains(message.id) || message.createdAt <= baseline
            || message.userID == account.userID
            || !SlackMarkup::mentionedUserIDs(message.text).contains(account.userID)) {
            continue;
        }
        const QString author = displayName(message.userID, mention.users);
        // staleItemIDs cuts this prefix off to get the message ID back, so both spellings must
        // stay equal. The message's time is passed twice because later replies do not move a
        // mention.
        items.append(NotificationItem::make(QStringLiteral("slackMention:") + message.id,
            NotificationSource::slack, NotificationKind::slackMention, message.channelID, message.channelName,
            message.channelID, mentionTitle(mention), author + QStringLiteral(" mentioned you"), author,
            slackThreadKey(message), message.permalink, message.createdAt, message.createdAt));
    }
    return items;
}

QList<NotificationItem> SlackClassifier::classify(const SlackPollInput& input, const SlackAccount& account,
    const PollCursor& cursor, bool directMentionsEnabled, Timestamp now, const OwedChatPlaces& owed) const
{
    QList<NotificationItem> made;
    for (const SlackThreadSignal& thread : input.threads) {
        if (auto item = threadItem(thread, account)) {
            made.append(std::move(*item));
        }
    }
    // Threads are handled before mentions, and that order decides ties in both the merge and the
    // final sort. With mentions disabled, input.mentions is not read at all.
    if (directMentionsEnabled) {
        QSet<QString> excluded = mentionMessageIDsCompletedByViewer(input.threads, account);
        // A mention whose message ID equals the subject of a thread item is excluded, so one
        // message does not show up as two items.
        for (const NotificationItem& item : made) {
            excluded.insert(item.subjectID);
        }
        made.append(mentionItems(input.mentions, account, cursor, owed, excluded, now));
    }

    // One item per id: the latest update wins, the first made on a tie.
    QList<NotificationItem> merged;
    // Maps an item ID to its index in merged. The loop only appends or replaces in place, so the
    // indexes hold until the sort, which has to come afterwards.
    QHash<QString, qsizetype> positionByID;
    for (NotificationItem& item : made) {
        const auto known = positionByID.constFind(item.id);
        if (known == positionByID.constEnd()) {
            // The ID is recorded before the item is moved from; after the move its ID could no
            // longer be relied on.
            positionByID.insert(item.id, merged.size());
            merged.append(std::move(item));
        } else if (item.updatedAt > merged.at(*known).updatedAt) {
            merged[*known] = std::move(item);
        }
    }
    // The stable sort keeps items with equal update times in the order they were made, threads
    // ahead of mentions.
    std::stable_sort(merged.begin(), merged.end(),
        [](const NotificationItem& a, const NotificationItem& b) { return a.updatedAt > b.updatedAt; });
    return merged;
}

// MARK: Stale items

QSet<QString> SlackClassifier::staleItemIDs(const QList<NotificationItem>& existingItems,
    const SlackPollInput& input, const SlackAccount& account) const
{
    // The three indexes hold pointers into input.threads, which stays unchanged for the whole
    // call, so they must not outlive it.
    QHash<QString, const SlackThreadSignal*> threadsByKey;
    QHash<QString, const SlackThreadSignal*> threadsByItemID;
    QHash<QString, const SlackThreadSignal*> threadsByMessageID;
    for (const SlackThreadSignal& thread : input.threads) {
        const QString key = slackThreadKey(thread.root);
        // Keys are unique within one scan; should one repeat, the first thread keeps it.
        threadsByKey.insert(key, threadsByKey.value(key, &thread));
        // The thread is entered under both kinds, so an item is found by its ID whichever of the
        // two kinds it was made as.
        for (NotificationKind kind :
            {NotificationKind::slackCustomerThread, NotificationKind::slackCustomerQuestion}) {
            const QString itemID = rawValue(kind) + QLatin1Char(':') + key;
            threadsByItemID.insert(itemID, threadsByItemID.value(itemID, &thread));
        }
        // Replies are indexed as well as the root, because a mention can sit in any message of a
        // thread.
        threadsByMessageID.insert(thread.root.id, &thread);
        for (const SlackMessageSignal& reply : thread.replies) {
            threadsByMessageID.insert(reply.id, &thread);
        }
    }

    static const QString mentionPrefix = QStringLiteral("slackMention:");
    QSet<QString> stale;
    for (const NotificationItem& item : existingItems) {
        if (item.source != NotificationSource::slack || item.isDismissed) {
            continue;
        }
        switch (item.kind) {
        case NotificationKind::slackCustomerThread:
        case NotificationKind::slackCustomerQuestion: {
            // The subject is tried first and the item ID is the fallback. If neither is known the
            // pointer is null and the item is left alone, since a thread absent from the scan
            // proves nothing.
            const SlackThreadSignal* thread
                = threadsByKey.value(item.subjectID, threadsByItemID.value(item.id));
            if (thread && threadIsResolved(*thread, account)) {
                stale.insert(item.id);
            }
            break;
        }
        case NotificationKind::slackMention: {
            // Without the prefix no message ID can be cut out, so the item is kept.
            if (!item.id.startsWith(mentionPrefix)) {
                break;
            }
            const QString messageID = item.id.mid(mentionPrefix.size());
            const SlackThreadSignal* thread = threadsByMessageID.value(messageID);
            if (thread && viewerCompleted(messageID, *thread, account)) {
                stale.insert(item.id);
            }
            break;
        }
        default:
            break;
        }
    }
    return stale;
}

// MARK: Diagnostics

QString SlackClassifier::diagnosticTimeText(Timestamp time)
{
    const QLocale locale;
    const QDateTime local = time.toDateTime().toLocalTime();
    return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ')
        + locale.toString(local.time(), QLocale::ShortFormat);
}

// Tests the author first and the answers second, in the same order as threadItem, so the reason
// given matches the outcome. A thread that fails both tests reports the author. A change to the
// rules there has to be repeated here.
QString SlackClassifier::diagnosticLine(const SlackThreadSignal& thread, const SlackAccount& account)
{
    const SlackMessageSignal& root = thread.root;
    const bool teamChannel = root.channelMode == SlackChannelMode::customerQuestions;
    QString tag;
    QString reason;
    if (teamChannel) {
        tag = QStringLiteral("Team");
        if (root.userID == account.userID) {
            reason = QStringLiteral("ignored, root author is you");
        } else if (threadIsResolved(thread, account)) {
            reason = QStringLiteral("ignored, another user already replied or reacted");
        } else {
            reason = QStringLiteral("creates team notification");
        }
    } else {
        tag = QStringLiteral("Customer");
        if (isInternal(root.userID, thread, account)) {
            reason = QStringLiteral("ignored, root author is internal");
        } else if (threadIsResolved(thread, account)) {
            reason = QStringLiteral("ignored, internal reply or reaction already exists");
        } else {
            reason = QStringLiteral("creates customer notification");
        }
    }
    return root.channelName + QLatin1Char(' ') + diagnosticTimeText(root.createdAt) + QStringLiteral(" [")
        + tag + QStringLiteral("] ") + displayName(root.userID, thread.users) + QStringLiteral(": ") + reason;
}

QStringList SlackClassifier::diagnosticLines(const SlackPollInput& input, const SlackAccount& account) const
{
    QStringList lines;
    for (const SlackChannelScanSummary& summary : input.channelSummaries) {
        // A channel is left out only when all three counts are zero; a single checked thread is
        // enough for a line.
        if (summary.historyMessages <= 0 && summary.rootMessages <= 0 && summary.checkedThreads <= 0) {
            continue;
        }
        const QString mode = summary.mode == SlackChannelMode::customerQuestions
            ? QStringLiteral("Team channel")
            : QStringLiteral("Customer channel");
        lines.append(summary.channelName + QStringLiteral(": ") + mode + QStringLiteral(", history ")
            + QString::number(summary.historyMessages) + QStringLiteral(", roots ")
            + QString::number(summary.rootMessages) + QStringLiteral(", checked ")
            + QString::number(summary.checkedThreads));
    }

    // Sorting pointers avoids copying whole threads and leaves the order of the input untouched.
    QList<const SlackThreadSignal*> threads;
    for (const SlackThreadSignal& thread : input.threads) {
        threads.append(&thread);
    }
    std::stable_sort(
        threads.begin(), threads.end(), [](const SlackThreadSignal* a, const SlackThreadSignal* b) {
            return a->root.createdAt > b->root.createdAt;
        });
    // The smaller of the two numbers bounds the loop: 45 threads give 30 lines, 12 threads give
    // 12.
    for (qsizetype i = 0; i < std::min(threads.size(), diagnosticThreadLimit); ++i) {
        lines.append(diagnosticLine(*threads.at(i), account));
    }
    return lines;
}

} // namespace tarnwhistle
