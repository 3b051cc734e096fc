// One Slack poll into one poll input: the monitored channels' histories (see SlackHistoryRead.cpp)
// one after another, then across them the threads whose roots they hold and that moved since they
// were last read, the latest active first, then in each channel the replies that mention the viewer
// and the threads the caller still holds open; a failure costs only its channel or thread. The
// links of what it found are looked up beside the reads (see SlackScanLinks.cpp).

#include "Slack/SlackAPIClient.h"

#include "Foundation/CancellationError.h"
#include "Slack/SlackAPIClientError.h"
#include "Slack/SlackClassifier.h"
#include "Slack/SlackLogging.h"
#include "Slack/SlackMarkup.h"
#include "Slack/SlackScanState.h"
#include "Slack/SlackTimestamp.h"

#include <QHash>

#include <algorithm>

namespace tarnwhistle {

namespace {

const QString channelNotFound = QStringLiteral("channel_not_found");
const QString userNotFound = QStringLiteral("user_not_found");

bool isSlackError(const SlackAPIClientError& error, const QString& code)
{
    return error.kind() == SlackAPIClientError::Kind::slackError && error.text() == code;
}

bool isIgnored(const SlackMessageDTO& message)
{
    return message.subtype && SlackAPIClient::ignoredMessageSubtypes.contains(*message.subtype);
}

// A top-level message of the channel with an author: a plain message or a thread's parent.
bool isThreadRoot(const SlackMessageDTO& message)
{
    return message.user && !isIgnored(message) && (!message.threadTS || *message.threadTS == message.ts);
}

// The root of an open thread's replies: the message that is the thread's own root, else the first.
const SlackMessageDTO& openThreadRoot(const QString& rootTS, const QList<SlackMessageDTO>& messages)
{
    const auto ownRoot
        = std::find_if(messages.cbegin(), messages.cend(), [&rootTS](const SlackMessageDTO& m) {
              return m.threadTS.value_or(m.ts) == rootTS && m.ts == rootTS;
          });
    return ownRoot != messages.cend() ? *ownRoot : messages.first();
}

// Everybody the rules may ask about: authors, mentioned users and reacting users.
QSet<QString> threadUserIDs(const SlackMessageSignal& root, const QList<SlackMessageSignal>& replies)
{
    QSet<QString> userIDs;
    const auto collectUsers = [&userIDs](const SlackMessageSignal& message) {
        userIDs.insert(message.userID);
        for (const QString& mentioned : SlackAPIClient::mentionedUserIDs(message.text)) {
            userIDs.insert(mentioned);
        }
        userIDs.unite(message.reactionUserIDs);
    };
    collectUsers(root);
    for (const SlackMessageSignal& reply : replies) {
        collectUsers(reply);
    }
    return userIDs;
}

QStringList sorted(const QSet<QString>& values)
{
    QStringList list(values.begin(), values.end());
    list.sort();
    return list;
}

} // namespace

void SlackAPIClient::ScanState::noteFailure(const SlackChannelSelection& selection,
    std::optional<QString> threadTS, const std::exception& error, std::optional<QString> threadTitle)
{
    const auto* slackError = dynamic_cast<const SlackAPIClientError*>(&error);
    if (slackError && isSlackError(*slackError, channelNotFound)) {
        missingChannelIDs.insert(selection.channel.id);
    } else {
        issues.append(scanIssue(selection, std::move(threadTS), error, std::move(threadTitle)));
        unreadChannelIDs.insert(selection.channel.id);
    }
}

SlackScanIssue SlackAPIClient::scanIssue(const SlackChannelSelection& selection,
    std::optional<QString> threadTS, const std::exception& error, std::optional<QString> threadTitle)
{
    return SlackScanIssue{selection.channel.id, QStringLiteral("#") + selection.channel.name,
        std::move(threadTS), localizedDescription(error), std::move(threadTitle)};
}

QStringList SlackAPIClient::activeRootTS(const SlackAccount& account, const SlackChannelSelection& selection,
    const QSet<QString>& activeThreadIDs, const QSet<QString>& checkedThreadIDs)
{
    QStringList roots;
    for (const QString& threadID : sorted(activeThreadIDs)) {
        const QStringList pieces = SlackMarkup::split(threadID, QStringLiteral(":"), 2);
        if (pieces.size() != 3 || pieces.at(0) != account.teamID || pieces.at(1) != selection.channel.id
            || checkedThreadIDs.contains(threadID)) {
            continue;
        }
        roots.append(pieces.at(2));
    }
    return roots;
}

QList<SlackMentionSignal> SlackAPIClient::uniqueMentions(const QList<SlackMentionSignal>& mentions)
{
    QList<SlackMentionSignal> kept;
    QHash<QString, qsizetype> positionByID;
    for (const SlackMentionSignal& mention : mentions) {
        const auto known = positionByID.constFind(mention.message.id);
        if (known == positionByID.constEnd()) {
            positionByID.insert(mention.message.id, kept.size());
            kept.append(mention);
        } else if (mention.message.createdAt > kept.at(*known).message.createdAt) {
            kept[*known] = mention;
        }
    }
    std::stable_sort(kept.begin(), kept.end(), [](const SlackMentionSignal& a, const SlackMentionSignal& b) {
        return a.message.createdAt > b.message.createdAt;
    });
    return kept;
}

QCoro::Task<SlackAPIClient::UsersRead> SlackAPIClient::usersForScan(
    QSet<QString> ids, SlackChannelSelection selection, ScanState* state)
{
    const QString method = QStringLiteral("users.info");
    UsersRead read;
    for (const QString& id : sorted(ids)) {
        if (const std::optional<SlackUser> cached = cachedUser(id)) {
            read.users.insert(id, *cached);
            continue;
        }
        try {
            const std::optional<SlackUser> user = co_await userInfo(id, state->options.settings, state->stop);
            if (user) {
                read.users.insert(id, *user);
            }
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            qCDebug(lcSlack).noquote().nospace()
                << callName(method) << " failed for user " << id << " in channel " << selection.channel.id
                << ": " << localizedDescription(error);
            state->issues.append(scanIssue(selection, std::nullopt, error));
            const auto* slackError = dynamic_cast<const SlackAPIClientError*>(&error);
            if (!slackError || !isSlackError(*slackError, userNotFound)) {
                read.unknownIDs.insert(id);
            }
        }
        throwIfStopped(state->stop);
    }
    co_return read;
}

std::optional<SlackMessageSignal> SlackAPIClient::messageSignal(
    const SlackMessageDTO& message, const SlackAccount& account, const SlackChannelSelection& selection) const
{
    if (!message.user || isIgnored(message)) {
        return std::nullopt;
    }
    return SlackMessageSignal::make(slackThreadKey(account.teamID, selection.channel.id, message.ts),
        account.teamID, selection.channel.id, QStringLiteral("#") + selection.channel.name, selection.mode,
        *message.user, message.userTeam, message.text.value_or(QString()), message.ts, message.threadTS,
        message.reactionUserIDs(), std::nullopt, std::nullopt, m_clock.now());
}

QCoro::Task<std::optional<QList<SlackMessageDTO>>> SlackAPIClient::repliesForScan(
    SlackChannelSelection selection, QString rootTS, QString threadLabel, std::optional<QString> threadTitle,
    ScanState* state)
{
    std::optional<QList<SlackMessageDTO>> messages;
    try {
        // A thread read after the history does not move the channel's mark: a message posted in
        // between, which the history did not hold, would be passed by it.
        MessagesRead read
            = co_await replies(selection.channel.id, rootTS, state->options.settings, state->stop);
        if (read.complete) {
            messages = std::move(read.messages);
        } else {
            // A thread is judged on all of it or not at all: its latest replies may answer it.
            qCDebug(lcSlack).noquote().nospace()
                << callName(QStringLiteral("conversations.replies")) << " did not reach the end of channel "
                << selection.channel.id << ", " << threadLabel << " " << rootTS;
            state->unreadChannelIDs.insert(selection.channel.id);
        }
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        qCDebug(lcSlack).noquote().nospace()
            << callName(QStringLiteral("conversations.replies")) << " failed for channel "
            << selection.channel.id << ", " << threadLabel << " " << rootTS << ": "
            << localizedDescription(error);
        state->noteFailure(selection, rootTS, error, std::move(threadTitle));
    }
    throwIfStopped(state->stop);
    co_return messages;
}

QCoro::Task<std::optional<SlackThreadSignal>> SlackAPIClient::threadSignal(SlackMessageDTO rootDTO,
    SlackChannelSelection selection, std::optional<QList<SlackMessageDTO>> repliesDTOs, ScanState* state)
{
    const SlackAccount& account = state->options.account;
    std::optional<SlackMessageSignal> root = messageSignal(rootDTO, account, selection);
    if (!root) {
        co_return std::nullopt;
    }

    if (!repliesDTOs) {
        // The user knows the thread by its first message, which the history has given.
        const std::optional<QString> title = rootDTO.text
            ? std::optional<QString>(SlackClassifier::renderedText(*rootDTO.text, {}))
            : std::nullopt;
        repliesDTOs = co_await repliesForScan(selection, rootDTO.ts, QStringLiteral("thread"), title, state);
        throwIfStopped(state->stop);
        if (!repliesDTOs) {
            co_return std::nullopt;
        }
    }

    QList<SlackMessageSignal> threadReplies;
    for (const SlackMessageDTO& dto : *repliesDTOs) {
        if (std::optional<SlackMessageSignal> reply = messageSignal(dto, account, selection);
            reply && reply->isThreadReply()) {
            threadReplies.append(std::move(*reply));
        }
    }
    UsersRead users = co_await usersForScan(threadUserIDs(*root, threadReplies), selection, state);
    SlackThreadSignal thread{std::move(*root), std::move(threadReplies), std::move(users.users)};
    if (SlackClassifier::judgedUserIDs(thread, account).intersects(users.unknownIDs)) {
        // Taken for an outsider, a colleague who could not be looked up would make a customer of
        // the thread; it waits for a poll in which Slack says who they are.
        qCDebug(lcSlack).noquote().nospace() << "The thread " << thread.root.rootTS() << " of channel "
                                             << selection.channel.id << " waits for users not looked up";
        state->unreadChannelIDs.insert(selection.channel.id);
        co_return std::nullopt;
    }
    noteThreadRead(selection.channel.id, rootDTO, *repliesDTOs, state);
    co_return std::move(thread);
}

QCoro::Task<std::optional<SlackMentionSignal>> SlackAPIClient::mentionSignal(SlackMessageSignal message,
    SlackChannelSelection selection, QMap<QString, SlackUser> knownUsers, ScanState* state)
{
    const QString viewerID = state->options.account.userID;
    if (message.userID == viewerID) {
        co_return std::nullopt;
    }
    const QStringList mentionedList = mentionedUserIDs(message.text);
    QSet<QString> wanted(mentionedList.begin(), mentionedList.end());
    if (!wanted.contains(viewerID)) {
        co_return std::nullopt;
    }
    wanted.insert(message.userID);
    for (auto it = knownUsers.begin(); it != knownUsers.end(); ++it) {
        wanted.remove(it.key());
    }
    QMap<QString, SlackUser> users = knownUsers;
    if (!wanted.isEmpty()) {
        // A mention is no judgement of anybody: a user not looked up only goes without a name.
        const UsersRead found = co_await usersForScan(wanted, selection, state);
        throwIfStopped(state->stop);
        for (auto it = found.users.begin(); it != found.users.end(); ++it) {
            if (!users.contains(it.key())) {
                users.insert(it.key(), it.value());
            }
        }
    }
    co_return SlackMentionSignal{std::move(message), std::move(users)};
}

QCoro::Task<QList<SlackMentionSignal>> SlackAPIClient::mentionSignals(
    SlackThreadSignal thread, SlackChannelSelection selection, ScanState* state)
{
    QList<SlackMessageSignal> messages{thread.root};
    messages.append(thread.replies);
    QList<SlackMentionSignal> mentions;
    for (const SlackMessageSignal& message : messages) {
        auto mention = co_await mentionSignal(message, selection, thread.users, state);
        throwIfStopped(state->stop);
        if (mention) {
            mentions.append(std::move(*mention));
        }
    }
    co_return mentions;
}

QCoro::Task<> SlackAPIClient::addThread(
    SlackThreadSignal thread, SlackChannelSelection selection, ScanState* state)
{
    const QString threadID
        = slackThreadKey(state->options.account.teamID, selection.channel.id, thread.root.rootTS());
    const SlackAccount& account = state->options.account;
    // One poll input holds each thread once: a thread read again (answered since this scan read it,
    // or its root listed twice) takes the place of what was read before.
    const bool readBefore = state->checkedThreadIDs.contains(threadID);
    qsizetype index = state->threads.size();
    if (readBefore) {
        index = std::find_if(state->threads.cbegin(), state->threads.cend(),
                    [&thread](const SlackThreadSignal& read) { return read.root.id == thread.root.id; })
            - state->threads.cbegin();
    }
    if (index < state->threads.size()) {
        state->threads[index] = thread;
    } else {
        state->threads.append(thread);
    }
    if (SlackClassifier::makesItem(thread, account)) {
        lookUpLink(thread.root, index, std::nullopt, state);
    }
    if (state->options.collectDirectMentions) {
        const QList<SlackMentionSignal> mentions = co_await mentionSignals(thread, selection, state);
        throwIfStopped(state->stop);
        for (const SlackMentionSignal& mention : mentions) {
            state->mentions.append(mention);
            // A mention the viewer followed up in its thread makes no item.
            if (!SlackClassifier::viewerCompleted(mention.message.id, thread, account)) {
                lookUpLink(mention.message, std::nullopt, state->mentions.size() - 1, state);
            }
        }
    }
    if (!readBefore) {
        state->checkedThreadIDs.insert(threadID);
        ++state->threadsByChannel[selection.channel.id];
    }
}

QList<SlackAPIClient::PendingRoot> SlackAPIClient::pendingRoots(
    const SlackChannelSelection& selection, const QList<SlackMessageDTO>& history, ScanState* state) const
{
    const Timestamp now = m_clock.now();
    QList<PendingRoot> pending;
    QSet<QString> listed;
    qint64& rootCount = state->rootsByChannel[selection.channel.id];
    for (const SlackMessageDTO& message : history) {
        if (!isThreadRoot(message)) {
            continue;
        }
        ++rootCount;
        // Slack may list the same root twice; the thread is read once.
        if (listed.contains(message.ts)
            || state->checkedThreadIDs.contains(
                slackThreadKey(state->options.account.teamID, selection.channel.id, message.ts))) {
            continue;
        }
        listed.insert(message.ts);
        const RootRead read = rootRead(selection.channel.id, message, state);
        if (read == RootRead::unmoved) {
            continue;
        }
        Timestamp activity = SlackTimestamp::date(message.ts, now);
        if (message.latestReply) {
            activity = std::max(activity, SlackTimestamp::date(*message.latestReply, now));
        }
        pending.append(PendingRoot{selection, message, read, activity});
    }
    return pending;
}

QCoro::Task<> SlackAPIClient::addRootThread(PendingRoot pending, ScanState* state)
{
    // A root without replies is all of its thread.
    std::optional<QList<SlackMessageDTO>> known;
    if (pending.read == RootRead::alone) {
        known = QList<SlackMessageDTO>{pending.root};
    }
    // Awaited outside the condition: GCC 12 can leak a frame awaited inside one.
    auto thread = co_await threadSignal(pending.root, pending.selection, known, state);
    throwIfStopped(state->stop);
    if (thread) {
        co_await addThread(std::move(*thread), pending.selection, state);
        throwIfStopped(state->stop);
    }
}

QCoro::Task<> SlackAPIClient::addRootThreads(ScanState* state)
{
    QList<PendingRoot> pending = std::move(state->movedRoots);
    state->movedRoots.clear();
    // The threads that moved last first, in channel order among equals.
    std::stable_sort(pending.begin(), pending.end(),
        [](const PendingRoot& a, const PendingRoot& b) { return a.activity > b.activity; });
    for (PendingRoot& root : pending) {
        if (newestReadDue(state)) {
            co_await readNewestAgain(state);
            throwIfStopped(state->stop);
        }
        co_await addRootThread(std::move(root), state);
        throwIfStopped(state->stop);
        if (++state->threadsSinceHandOver >= threadsPerHandOver) {
            co_await handOverReadSoFar(state);
            throwIfStopped(state->stop);
        }
    }
}

QCoro::Task<> SlackAPIClient::handOverReadSoFar(ScanState* state)
{
    state->threadsSinceHandOver = 0;
    if (!state->options.readSoFar || state->threads.isEmpty()) {
        // Nothing the reads so far found waits to be shown.
        state->noteHandedOver(m_clock.monotonicNow());
        co_return;
    }
    co_await settleLinks(state);
    throwIfStopped(state->stop);
    SlackPollInput soFar;
    soFar.threads = state->threads;
    soFar.mentions = uniqueMentions(state->mentions);
    soFar.checkedThreadIDs = state->checkedThreadIDs;
    QCoro::Task<> handing = state->options.readSoFar(std::move(soFar));
    co_await std::move(handing);
    state->noteHandedOver(m_clock.monotonicNow());
}

// Replies also sent to the channel show in its history; they may mention the viewer in a thread
// whose root lies before the window. Whether the viewer answered one shows in its thread only: one an
// earlier read judged with its thread is not judged again from the history alone. (If it was open,
// its thread is read again as long as its item stands.)
QCoro::Task<> SlackAPIClient::addReplyMentions(
    SlackChannelSelection selection, QList<SlackMessageDTO> history, ScanState* state)
{
    for (const SlackMessageDTO& message : history) {
        if (!message.threadTS || *message.threadTS == message.ts
            || state->judgedBefore(
                selection.channel.id, *message.threadTS, SlackTimestamp::date(message.ts, m_clock.now()))) {
            continue;
        }
        std::optional<SlackMessageSignal> signal = messageSignal(message, state->options.account, selection);
        if (!signal) {
            continue;
        }
        auto mention = co_await mentionSignal(std::move(*signal), selection, {}, state);
        throwIfStopped(state->stop);
        if (mention) {
            state->mentions.append(std::move(*mention));
            lookUpLink(state->mentions.last().message, std::nullopt, state->mentions.size() - 1, state);
        }
    }
}

QCoro::Task<> SlackAPIClient::addOpenThread(SlackChannelSelection selection, QString rootTS, ScanState* state)
{
    const std::optional<QList<SlackMessageDTO>> messages
        = co_await repliesForScan(selection, rootTS, QStringLiteral("open thread"), std::nullopt, state);
    throwIfStopped(state->stop);
    if (!messages || messages->isEmpty()) {
        co_return;
    }
    auto thread = co_await threadSignal(openThreadRoot(rootTS, *messages), selection, *messages, state);
    throwIfStopped(state->stop);
    if (thread) {
        co_await addThread(std::move(*thread), selection, state);
        throwIfStopped(state->stop);
    }
}

QCoro::Task<> SlackAPIClient::addOpenThreads(SlackChannelSelection selection, ScanState* state)
{
    const QStringList roots = activeRootTS(
        state->options.account, selection, state->options.activeThreadIDs, state->checkedThreadIDs);
    for (const QString& rootTS : roots) {
        co_await addOpenThread(selection, rootTS, state);
        throwIfStopped(state->stop);
    }
}

QCoro::Task<> SlackAPIClient::finishChannel(
    SlackChannelSelection selection, QList<SlackMessageDTO> history, ScanState* state)
{
    if (state->options.collectDirectMentions) {
        co_await addReplyMentions(selection, history, state);
        throwIfStopped(state->stop);
    }
    co_await addOpenThreads(selection, state);
    throwIfStopped(state->stop);
    state->channelSummaries.append(
        SlackChannelScanSummary{selection.channel.id, QStringLiteral("#") + selection.channel.name,
            selection.mode, history.size(), state->rootsByChannel.value(selection.channel.id),
            state->threadsByChannel.value(selection.channel.id)});
}

QCoro::Task<SlackPollInput> SlackAPIClient::scanThreads(SlackScanOptions options, std::stop_token stop)
{
    ScanState state;
    state.options = std::move(options);
    state.stop = stop;
    std::exception_ptr failure;
    try {
        QList<std::pair<SlackChannelSelection, QList<SlackMessageDTO>>> histories;
        for (const SlackChannelSelection& selection : state.options.selections) {
            if (!selection.isMonitored) {
                continue;
            }
            std::optional<QList<SlackMessageDTO>> history = co_await readHistory(selection, &state);
            throwIfStopped(stop);
            if (history) {
                state.movedRoots.append(pendingRoots(selection, *history, &state));
                histories.append({selection, std::move(*history)});
            }
        }
        // The histories are the scan's first read of the channels' newest messages.
        state.newestReadAt = m_clock.monotonicNow();
        co_await addRootThreads(&state);
        throwIfStopped(stop);
        for (auto& [selection, history] : histories) {
            co_await finishChannel(selection, std::move(history), &state);
            throwIfStopped(stop);
        }
        co_await settleLinks(&state);
        throwIfStopped(stop);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The look-ups under way are the scan's: they end before it does.
        QCoro::Task<> ending = endWithLinksSettled(failure, &state);
        co_await std::move(ending);
    }
    QMap<QString, Timestamp> readThrough = state.readThrough();
    QMap<QString, ChatPlaceProgress> progress = state.progress();
    state.noteHandedOver(m_clock.monotonicNow());
    co_return SlackPollInput{std::move(state.threads), uniqueMentions(state.mentions),
        std::move(state.checkedThreadIDs), std::move(state.missingChannelIDs), std::move(state.issues),
        std::move(state.channelSummaries), std::move(state.unreadChannelIDs), std::move(readThrough),
        std::move(progress), std::move(state.newestReads)};
}

} // namespace tarnwhistle
