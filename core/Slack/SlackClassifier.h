#pragma once

#include "Foundation/Timestamp.h"
#include "Models/NotificationItem.h"
#include "Models/OwedChatPlaces.h"
#include "Models/PollCursor.h"
#include "Slack/SlackModels.h"

#include <QList>
#include <QSet>
#include <QStringList>

#include <functional>

namespace tarnwhistle {

// The Slack notification rules. In a customer channel, a thread an external person started and
// no internal person answered or reacted to is a customer thread; in a team channel, a thread
// somebody other than the viewer started and nobody else answered or reacted to is a customer
// question; a message that mentions the viewer and that the viewer has not followed up is a
// mention. Stateless: every operation is a function of its arguments and the present.
class SlackClassifier {
public:
    // One mention counts only when it is newer than the kind's baseline, which reaches back
    // this far by default.
    static constexpr double mentionLookbackSeconds = 604800;
    // Thread lines in the diagnostics.
    static constexpr qsizetype diagnosticThreadLimit = 30;

    // The items of one scan, merged by `id` (latest `updatedAt` wins, the first made on a tie)
    // and ordered newest `updatedAt` first. A mention in a channel of `owed` counts from the
    // channel's own time where that lies before the cursor's baseline.
    QList<NotificationItem> classify(const SlackPollInput& input, const SlackAccount& account,
        const PollCursor& cursor, bool directMentionsEnabled, Timestamp now = Timestamp::now(),
        const OwedChatPlaces& owed = {}) const;

    // For each kind that counts from the cursor (mentions), the baseline `classify` judges it
    // against outside the owed channels.
    static QMap<NotificationKind, Timestamp> cursorBaselines(const PollCursor& cursor, Timestamp now);

    // Whether somebody who counts has answered the thread, by the rule of its channel mode.
    bool isResolved(const SlackThreadSignal& thread, const SlackAccount& account) const;
    // Whether the thread makes an item of its own (a customer thread or question) now.
    static bool makesItem(const SlackThreadSignal& thread, const SlackAccount& account);
    // Whether the viewer answered the thread's message `messageID` later, or reacted to it: a
    // mention there makes no item.
    static bool viewerCompleted(
        const QString& messageID, const SlackThreadSignal& thread, const SlackAccount& account);

    // The users whose standing, inside the team or out, the rules judge the thread by: in a
    // customer channel everybody but the viewer who wrote in it or reacted to it; in a team
    // channel, where only who started it counts, nobody.
    static QSet<QString> judgedUserIDs(const SlackThreadSignal& thread, const SlackAccount& account);

    // The undismissed Slack items of `existingItems` that the scan shows answered. An item
    // whose thread or message the scan did not return is never named.
    QSet<QString> staleItemIDs(const QList<NotificationItem>& existingItems, const SlackPollInput& input,
        const SlackAccount& account) const;

    // One line per channel that saw anything, then one per thread for the 30 newest roots,
    // each with the reason it does or does not make an item.
    QStringList diagnosticLines(const SlackPollInput& input, const SlackAccount& account) const;

    // The message text as people read it: tokens rendered with the user names known, then the
    // entities "&lt;", "&gt;" and "&amp;" decoded.
    static QString renderedText(const QString& text, const QMap<QString, SlackUser>& users);
    // The time as the diagnostics show it (the user's locale, short date and time).
    static QString diagnosticTimeText(Timestamp time);

private:
    static bool threadIsResolved(const SlackThreadSignal& thread, const SlackAccount& account);
    static bool isInternal(
        const QString& userID, const SlackThreadSignal& thread, const SlackAccount& account);
    // The time of a thread item: its first message's, or the latest reply's from somebody other
    // than the viewer who is no bot. Only such a reply is news where the user has read the item;
    // an edit keeps its message's time and a reaction none, so neither moves it.
    static Timestamp latestNews(const SlackThreadSignal& thread, const SlackAccount& account);
    static QString displayName(const QString& userID, const QMap<QString, SlackUser>& users);
    static QString title(const SlackThreadSignal& thread);
    static QString detail(const SlackThreadSignal& thread);
    static QString mentionTitle(const SlackMentionSignal& mention);
    static QSet<QString> mentionMessageIDsCompletedByViewer(
        const QList<SlackThreadSignal>& threads, const SlackAccount& account);
    static std::optional<NotificationItem> threadItem(
        const SlackThreadSignal& thread, const SlackAccount& account);
    static QList<NotificationItem> mentionItems(const QList<SlackMentionSignal>& mentions,
        const SlackAccount& account, const PollCursor& cursor, const OwedChatPlaces& owed,
        const QSet<QString>& excludedMessageIDs, Timestamp now);
    static QString diagnosticLine(const SlackThreadSignal& thread, const SlackAccount& account);
};

} // namespace tarnwhistle
