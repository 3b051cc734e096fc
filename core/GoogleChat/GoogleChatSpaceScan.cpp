// One Google Chat poll: the monitored spaces scanned one after another into one poll input.
// Each space takes the steps of a Slack channel scan (the viewer, the history back to where the
// space was last read in full and its backlog, the threads that moved since they were last read,
// the replies that mention the viewer, the threads still open), the viewer and the newest messages
// of every space first; after the last space the People names are filled in: every name of the
// mirrored spaces, and elsewhere the senders the inbox shows. What was read so far is handed over
// after the newest messages and every so many threads.

#include "GoogleChat/GoogleChatAPIClient.h"

#include "Foundation/CancellationError.h"
#include "GoogleChat/GoogleChatClassifier.h"
#include "GoogleChat/GoogleChatLogging.h"
#include "GoogleChat/GoogleChatScanState.h"
#include "Support/ISO8601.h"

#include <algorithm>

namespace tarnwhistle {

using namespace googlechatscan;

namespace {

bool isRootCandidate(const GoogleChatMessageDTO& message)
{
    return message.sender && !message.threadReply.value_or(false);
}

// The root record of an open thread's messages: the first that is the thread's own first message
// or no reply, else the first of all.
const GoogleChatMessageDTO& openThreadRoot(
    const QString& threadName, const QList<GoogleChatMessageDTO>& messages)
{
    QString rootMessageName = threadName;
    rootMessageName.replace(QStringLiteral("/threads/"), QStringLiteral("/messages/"));
    const auto rootRecord
        = std::find_if(messages.begin(), messages.end(), [&](const GoogleChatMessageDTO& m) {
              return m.name == rootMessageName || !m.threadReply.value_or(false);
          });
    return rootRecord != messages.end() ? *rootRecord : messages.first();
}

// Replies in the window whose thread started earlier and moved since it was last read, and threads
// with open inbox items, in name order.
QList<QString> followUpThreadNames(const GoogleChatSpaceSelection& selection,
    const QList<GoogleChatMessageDTO>& history, const QSet<QString>& movedThreads,
    const QSet<QString>& activeThreadIDs, const QSet<QString>& checkedThreadIDs)
{
    QSet<QString> followUpSet;
    for (const GoogleChatMessageDTO& message : history) {
        if (message.threadReply.value_or(false) && movedThreads.contains(threadNameOf(message))) {
            followUpSet.insert(threadNameOf(message));
        }
    }
    for (const QString& name :
        GoogleChatAPIClient::activeThreadNames(selection, activeThreadIDs, checkedThreadIDs)) {
        followUpSet.insert(name);
    }
    QList<QString> followUps(followUpSet.begin(), followUpSet.end());
    std::sort(followUps.begin(), followUps.end());
    return followUps;
}

QSet<QString> mirroredSpaceNames(const QList<GoogleChatSpaceSelection>& monitored)
{
    QSet<QString> mirrored;
    for (const GoogleChatSpaceSelection& selection : monitored) {
        if (selection.isMirrored) {
            mirrored.insert(selection.space.name);
        }
    }
    return mirrored;
}

// The messages whose people are named: every message of the mirrored spaces' threads, then the
// mirrored spaces' reply mentions.
QList<GoogleChatMessageSignal> mirroredMessages(const QSet<QString>& mirrored,
    const QList<GoogleChatThreadSignal>& threads, const QList<GoogleChatMentionSignal>& mentions)
{
    QList<GoogleChatMessageSignal> messages;
    for (const GoogleChatThreadSignal& thread : threads) {
        if (mirrored.contains(thread.root.spaceID)) {
            messages.append(thread.messages());
        }
    }
    for (const GoogleChatMentionSignal& mention : mentions) {
        if (mirrored.contains(mention.message.spaceID)) {
            messages.append(mention.message);
        }
    }
    return messages;
}

bool hasSenderName(const GoogleChatMessageSignal& message)
{
    return !message.senderDisplayName.value_or(QString()).trimmed().isEmpty();
}

// Outside the mirrored spaces, only the people the inbox names are looked up: the other people's
// messages that can become items (a thread's first message, a direct message, a message that
// mentions the viewer) and that came without a sender name. Otherwise the inbox would show
// "Google Chat user" for every sender that the Chat API leaves unnamed, and a direct message
// would not say who wrote it.
QList<GoogleChatMessageSignal> unnamedInboxSenders(const QSet<QString>& mirrored,
    const QList<GoogleChatThreadSignal>& threads, const QList<GoogleChatMentionSignal>& mentions,
    const GoogleChatAccount& account, bool collectDirectMentions)
{
    QList<GoogleChatMessageSignal> candidates;
    for (const GoogleChatThreadSignal& thread : threads) {
        if (mirrored.contains(thread.root.spaceID)) {
            continue;
        }
        for (const GoogleChatMessageSignal& message : thread.messages()) {
            const bool isRoot = message.id == thread.root.id;
            const bool mentionsViewer
                = collectDirectMentions && message.mentionedUserNames.contains(message.viewerUserName);
            if (isRoot || message.isInDirectMessageSpace() || mentionsViewer) {
                candidates.append(message);
            }
        }
    }
    for (const GoogleChatMentionSignal& mention : mentions) {
        if (!mirrored.contains(mention.message.spaceID)) {
            candidates.append(mention.message);
        }
    }
    QList<GoogleChatMessageSignal> unnamed;
    for (const GoogleChatMessageSignal& message : candidates) {
        if (!GoogleChatClassifier::isViewersOwn(message, account) && !hasSenderName(message)
            && !message.senderName.isEmpty()) {
            unnamed.append(message);
        }
    }
    return unnamed;
}

// Only the sender of a message outside the mirrored spaces takes a looked-up name; the names of
// the users it mentions stay as the message gave them, since only the mirror writes those.
GoogleChatMessageSignal withSenderName(
    const GoogleChatMessageSignal& message, const QMap<QString, QString>& displayNames)
{
    if (hasSenderName(message)) {
        return message;
    }
    const auto found = displayNames.constFind(message.senderName);
    if (found == displayNames.constEnd()) {
        return message;
    }
    GoogleChatMessageSignal named = message;
    named.senderDisplayName = *found;
    return named;
}

GoogleChatMessageSignal resolved(const QSet<QString>& mirrored, const GoogleChatMessageSignal& message,
    const QMap<QString, QString>& displayNames)
{
    if (mirrored.contains(message.spaceID)) {
        return GoogleChatAPIClient::resolvingDisplayNames(message, displayNames);
    }
    return withSenderName(message, displayNames);
}

void resolveNames(const QSet<QString>& mirrored, const QMap<QString, QString>& displayNames,
    QList<GoogleChatThreadSignal>& threads, QList<GoogleChatMentionSignal>& mentions)
{
    for (GoogleChatThreadSignal& thread : threads) {
        thread.root = resolved(mirrored, thread.root, displayNames);
        for (GoogleChatMessageSignal& reply : thread.replies) {
            reply = resolved(mirrored, reply, displayNames);
        }
    }
    for (GoogleChatMentionSignal& mention : mentions) {
        mention.message = resolved(mirrored, mention.message, displayNames);
    }
}

// One issue for every mirrored space that had someone to name: the mirror writes those names
// into Slack, so a missing one is worth telling. Elsewhere a sender without a name keeps the
// inbox's fallback; repeating a failed lookup as an issue on every poll would only bury the
// issues that matter.
void addPeopleIssues(const QString& errorMessage, const QList<GoogleChatSpaceSelection>& monitored,
    const QList<GoogleChatMessageSignal>& mirroredLookups, QList<GoogleChatScanIssue>& issues)
{
    for (const GoogleChatSpaceSelection& selection : monitored) {
        const bool hasLookupMessage = std::any_of(mirroredLookups.begin(), mirroredLookups.end(),
            [&](const GoogleChatMessageSignal& message) { return message.spaceID == selection.space.name; });
        if (selection.isMirrored && hasLookupMessage) {
            issues.append(issue(selection.space, std::nullopt,
                QStringLiteral("Google profile name lookup failed: ") + errorMessage));
        }
    }
}

// The users whose names `threads` and `mentions` lack: every one of the mirrored spaces' messages,
// elsewhere the senders the inbox names.
QSet<QString> unnamedUsers(const QSet<QString>& mirrored, const QList<GoogleChatThreadSignal>& threads,
    const QList<GoogleChatMentionSignal>& mentions, const GoogleChatScanOptions& options)
{
    QSet<QString> userNames
        = GoogleChatAPIClient::profileUserNames(mirroredMessages(mirrored, threads, mentions));
    for (const GoogleChatMessageSignal& message :
        unnamedInboxSenders(mirrored, threads, mentions, options.account, options.collectDirectMentions)) {
        userNames.insert(message.senderName);
    }
    return userNames;
}

} // namespace

QCoro::Task<std::optional<GoogleChatThreadSignal>> GoogleChatAPIClient::threadSignal(
    GoogleChatMessageDTO rootDTO, GoogleChatSpaceSelection selection, QString viewerUserName,
    std::optional<QList<GoogleChatMessageDTO>> messageDTOs, ScanState* state)
{
    const std::optional<GoogleChatMessageSignal> root = signal(rootDTO, selection, viewerUserName);
    if (!root) {
        co_return std::nullopt;
    }
    // A thread is judged on all of it or not at all: the replies not read may answer it.
    if (!messageDTOs) {
        try {
            GoogleChatListing listing = co_await listMessages(selection.space.name, std::nullopt,
                root->threadName, std::nullopt, state->options.settings, laterPageSize, state->stop);
            if (!listing.complete) {
                qCDebug(lcGoogleChat).noquote()
                    << "GET" << messagesPath(selection.space) << "did not reach the first message of"
                    << root->threadName << "; the thread is skipped";
                state->unreadSpaceIDs.insert(selection.space.name);
                co_return std::nullopt;
            }
            messageDTOs = std::move(listing.messages);
        } catch (const std::exception& error) {
            throwIfCancelled(error, state->stop);
            qCDebug(lcGoogleChat).noquote()
                << "GET" << messagesPath(selection.space) << "for the replies of" << root->threadName
                << "failed; the thread is skipped:" << describe(error);
            state->noteUnread(issue(selection.space, root->threadName, describe(error), root->text));
            co_return std::nullopt;
        }
    }
    QList<GoogleChatMessageSignal> replies;
    for (const GoogleChatMessageDTO& dto : *messageDTOs) {
        const std::optional<GoogleChatMessageSignal> reply = signal(dto, selection, viewerUserName);
        if (reply && reply->id != root->id
            && (reply->isThreadReply || reply->threadName == root->threadName)) {
            replies.append(*reply);
        }
    }
    sortInThreadOrder(replies);
    // A thread read after the listing does not move the space's mark: a message posted in between,
    // which the listing did not hold, would be passed by it.
    state->noteThreadRead(selection.space.name, root->threadName, *messageDTOs);
    co_return GoogleChatThreadSignal{*root, replies};
}

void GoogleChatAPIClient::addThread(const GoogleChatThreadSignal& thread, ScanState* state)
{
    state->threads.append(thread);
    state->checkedThreadIDs.insert(thread.root.threadName);
    ++state->spaceThreads;
}

QCoro::Task<std::optional<QString>> GoogleChatAPIClient::readViewer(
    GoogleChatSpaceSelection selection, ScanState* state)
{
    const GoogleChatSpace& space = selection.space;
    QString viewer;
    try {
        viewer
            = co_await currentUserName(state->options.account, space, state->options.settings, state->stop);
    } catch (const std::exception& error) {
        throwIfCancelled(error, state->stop);
        qCDebug(lcGoogleChat).noquote()
            << "GET" << QStringLiteral("/v1/") + space.name + QStringLiteral("/members/...")
            << "for the viewer's membership failed; the space is skipped:" << describe(error);
        state->noteUnread(issue(space, std::nullopt, describe(error)));
        co_return std::nullopt;
    }
    throwIfStopped(state->stop);
    state->viewerUserNamesBySpace.insert(space.name, viewer);
    co_return viewer;
}

QCoro::Task<qint64> GoogleChatAPIClient::addRootThreads(GoogleChatSpaceSelection selection,
    QString viewerUserName, QList<GoogleChatMessageDTO> history, ScanState* state)
{
    qint64 rootCandidates = 0;
    for (const GoogleChatMessageDTO& message : history) {
        if (!isRootCandidate(message)) {
            continue;
        }
        ++rootCandidates;
        if (!state->movedThreads.contains(threadNameOf(message))) {
            continue;
        }
        const std::optional<GoogleChatThreadSignal> thread
            = co_await threadSignal(message, selection, viewerUserName, std::nullopt, state);
        throwIfStopped(state->stop);
        if (thread) {
            addThread(*thread, state);
        }
        co_await handOverAfterThreads(state);
        throwIfStopped(state->stop);
    }
    co_return rootCandidates;
}

QList<GoogleChatMentionSignal> GoogleChatAPIClient::replyMentions(const GoogleChatSpaceSelection& selection,
    const QString& viewerUserName, const QList<GoogleChatMessageDTO>& messages,
    const QList<GoogleChatMessageDTO>& history, const ScanState* state) const
{
    if (messages.isEmpty()) {
        return {};
    }
    // The history holds every message of the space after a mention, so the viewer's answers too:
    // the newest time the viewer wrote in each thread. A mention answered there is answered,
    // whether or not its thread can be read.
    QMap<QString, Timestamp> viewerWrote;
    for (const GoogleChatMessageDTO& message : history) {
        const std::optional<GoogleChatMessageSignal> written = signal(message, selection, viewerUserName);
        if (written && GoogleChatClassifier::isViewersOwn(*written, state->options.account)) {
            const auto known = viewerWrote.constFind(written->threadName);
            if (known == viewerWrote.cend() || written->createdAt > *known) {
                viewerWrote.insert(written->threadName, written->createdAt);
            }
        }
    }
    QList<GoogleChatMentionSignal> mentions;
    for (const GoogleChatMessageDTO& message : messages) {
        // Whether the viewer answered a mention shows in its thread only: one an earlier read judged
        // with its thread is not judged again from the listing alone. (If it was open, its thread is
        // read again as long as its item stands.)
        if (!message.threadReply.value_or(false) || state->judgedBefore(selection.space.name, message)) {
            continue;
        }
        const std::optional<GoogleChatMessageSignal> reply = signal(message, selection, viewerUserName);
        if (!reply || reply->senderName == reply->viewerUserName
            || !reply->mentionedUserNames.contains(reply->viewerUserName)) {
            continue;
        }
        const auto answered = viewerWrote.constFind(reply->threadName);
        if (answered == viewerWrote.cend() || *answered <= reply->createdAt) {
            mentions.append(GoogleChatMentionSignal{*reply});
        }
    }
    return mentions;
}

QCoro::Task<> GoogleChatAPIClient::addOpenThread(
    GoogleChatSpaceSelection selection, QString viewerUserName, QString threadName, ScanState* state)
{
    const GoogleChatSpace& space = selection.space;
    QList<GoogleChatMessageDTO> messages;
    try {
        GoogleChatListing listing = co_await listMessages(space.name, std::nullopt, threadName, std::nullopt,
            state->options.settings, laterPageSize, state->stop);
        if (!listing.complete) {
            // Without its first message the thread cannot be told apart from its latest reply.
            qCDebug(lcGoogleChat).noquote()
                << "GET" << messagesPath(space) << "did not reach the first"
                << "message of the follow-up thread" << threadName << "; it is skipped";
            state->unreadSpaceIDs.insert(space.name);
            co_return;
        }
        messages = std::move(listing.messages);
    } catch (const std::exception& error) {
        throwIfCancelled(error, state->stop);
        qCDebug(lcGoogleChat).noquote() << "GET" << messagesPath(space) << "for the follow-up thread"
                                        << threadName << "failed; it is skipped:" << describe(error);
        state->noteUnread(issue(space, threadName, describe(error)));
        co_return;
    }
    if (messages.isEmpty()) {
        co_return;
    }
    const GoogleChatMessageDTO& root = openThreadRoot(threadName, messages);
    const std::optional<GoogleChatThreadSignal> thread
        = co_await threadSignal(root, selection, viewerUserName, messages, state);
    throwIfStopped(state->stop);
    if (thread) {
        addThread(*thread, state);
    }
}

QCoro::Task<> GoogleChatAPIClient::addOpenThreads(GoogleChatSpaceSelection selection, QString viewerUserName,
    QList<GoogleChatMessageDTO> history, ScanState* state)
{
    const QList<QString> names = followUpThreadNames(
        selection, history, state->movedThreads, state->options.activeThreadIDs, state->checkedThreadIDs);
    for (const QString& name : names) {
        // Threads read earlier in this scan are not read again.
        if (state->checkedThreadIDs.contains(name)) {
            continue;
        }
        co_await addOpenThread(selection, viewerUserName, name, state);
        throwIfStopped(state->stop);
        co_await handOverAfterThreads(state);
        throwIfStopped(state->stop);
    }
}

QCoro::Task<> GoogleChatAPIClient::scanSpace(ListedSpace listed, ScanState* state)
{
    const GoogleChatSpaceSelection selection = listed.selection;
    const QString viewer = listed.viewerUserName;
    const qsizetype listedCount = listed.listing.size();
    QList<GoogleChatMentionSignal> mentions = std::move(listed.mentions);
    const std::optional<QList<GoogleChatMessageDTO>> history = co_await readHistory(std::move(listed), state);
    throwIfStopped(state->stop);
    if (!history) {
        co_return;
    }
    state->spaceThreads = 0;
    state->movedThreads = state->movedThreadNames(selection.space.name, *history);
    const qint64 rootCandidates = co_await addRootThreads(selection, viewer, *history, state);
    throwIfStopped(state->stop);
    if (state->options.collectDirectMentions) {
        // The listing's mentions were judged with it; the backlog's are judged here, with every
        // answer the history holds.
        mentions.append(replyMentions(selection, viewer, history->mid(listedCount), *history, state));
        state->mentions.append(mentions);
    }
    co_await addOpenThreads(selection, viewer, *history, state);
    throwIfStopped(state->stop);
    state->spaceSummaries.append(GoogleChatSpaceScanSummary{
        selection.space.name, selection.space.label(), history->size(), rootCandidates, state->spaceThreads});
}

QCoro::Task<> GoogleChatAPIClient::resolvePeopleNames(ScanState* state)
{
    const QSet<QString> mirrored = mirroredSpaceNames(state->monitored);
    const QList<GoogleChatMessageSignal> messages
        = mirroredMessages(mirrored, state->threads, state->mentions);
    const bool namesSenders = !unnamedInboxSenders(mirrored, state->threads, state->mentions,
        state->options.account, state->options.collectDirectMentions)
                                   .isEmpty();
    const GoogleChatPeopleLookup people
        = co_await peopleDisplayNames(unnamedUsers(mirrored, state->threads, state->mentions, state->options),
            state->options.account.email.toLower(), state->options.settings, state->stop);
    throwIfStopped(state->stop);
    resolveNames(mirrored, people.displayNames, state->threads, state->mentions);
    if (people.errorMessage) {
        addPeopleIssues(*people.errorMessage, state->monitored, messages, state->issues);
        if (namesSenders) {
            qCDebug(lcGoogleChat).noquote()
                << "GET /v1/people:batchGet: senders outside the mirrored spaces keep "
                   "their fallback names";
        }
    }
}

QCoro::Task<> GoogleChatAPIClient::handOverReadSoFar(ScanState* state)
{
    state->threadsSinceHandOver = 0;
    if (!state->options.readSoFar) {
        co_return;
    }
    GoogleChatPollInput soFar;
    soFar.threads = state->threads;
    if (state->options.collectDirectMentions) {
        // A mention found in a listing is judged with its thread, once that was read; until then
        // only those its listing judges alone.
        QList<GoogleChatMentionSignal> mentions = state->listedMentions;
        for (const GoogleChatMentionSignal& mention : state->mentions) {
            if (state->checkedThreadIDs.contains(mention.message.threadName)) {
                mentions.append(mention);
            }
        }
        for (const GoogleChatThreadSignal& thread : state->threads) {
            mentions.append(mentionSignals(thread));
        }
        soFar.mentions = uniqueMentions(mentions);
    }
    if (soFar.threads.isEmpty() && soFar.mentions.isEmpty()) {
        co_return;
    }
    // The names the poll's own result will show; a lookup that fails leaves the fallbacks, and the
    // poll's own lookup tells of it.
    const QSet<QString> mirrored = mirroredSpaceNames(state->monitored);
    const GoogleChatPeopleLookup people
        = co_await peopleDisplayNames(unnamedUsers(mirrored, soFar.threads, soFar.mentions, state->options),
            state->options.account.email.toLower(), state->options.settings, state->stop);
    throwIfStopped(state->stop);
    resolveNames(mirrored, people.displayNames, soFar.threads, soFar.mentions);
    QCoro::Task<> handing = state->options.readSoFar(std::move(soFar));
    co_await std::move(handing);
}

QCoro::Task<> GoogleChatAPIClient::handOverAfterThreads(ScanState* state)
{
    if (++state->threadsSinceHandOver >= threadsPerHandOver) {
        co_await handOverReadSoFar(state);
    }
}

void GoogleChatAPIClient::addThreadMentions(ScanState* state)
{
    for (const GoogleChatThreadSignal& thread : state->threads) {
        state->mentions.append(mentionSignals(thread));
    }
}

QCoro::Task<GoogleChatPollInput> GoogleChatAPIClient::scanThreads(
    GoogleChatScanOptions options, std::stop_token stop)
{
    ScanState state;
    state.options = std::move(options);
    state.stop = stop;
    std::copy_if(state.options.selections.begin(), state.options.selections.end(),
        std::back_inserter(state.monitored),
        [](const GoogleChatSpaceSelection& selection) { return selection.isMonitored; });
    QList<ListedSpace> listed;
    for (const GoogleChatSpaceSelection& selection : state.monitored) {
        const std::optional<QString> viewer = co_await readViewer(selection, &state);
        throwIfStopped(stop);
        if (!viewer) {
            continue;
        }
        std::optional<ListedSpace> space = co_await readNewest(selection, *viewer, &state);
        throwIfStopped(stop);
        if (space) {
            listed.append(std::move(*space));
        }
    }
    co_await handOverReadSoFar(&state);
    throwIfStopped(stop);
    for (ListedSpace& space : listed) {
        co_await scanSpace(std::move(space), &state);
        throwIfStopped(stop);
    }
    co_await resolvePeopleNames(&state);
    throwIfStopped(stop);
    if (state.options.collectDirectMentions) {
        addThreadMentions(&state);
    }
    QMap<QString, Timestamp> readThrough = state.readThrough();
    QMap<QString, ChatPlaceProgress> progress = state.progress();
    co_return GoogleChatPollInput{std::move(state.threads), uniqueMentions(state.mentions),
        std::move(state.checkedThreadIDs), std::move(state.issues), std::move(state.spaceSummaries),
        std::move(state.viewerUserNamesBySpace), std::move(state.unreadSpaceIDs), std::move(readThrough),
        std::move(progress)};
}

} // namespace tarnwhistle
