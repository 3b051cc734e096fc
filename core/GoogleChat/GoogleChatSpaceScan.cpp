// One Google Chat poll: the monitored spaces scanned one after another into one poll input.

#include "GoogleChat/GoogleChatAPIClient.h"

#include "Foundation/CancellationError.h"
#include "GoogleChat/GoogleChatLogging.h"

#include <algorithm>

namespace tarnwhistle {

namespace {

// Thread replies read for each root, whatever the scan's own limit.
constexpr int rootThreadMessageLimit = 100;

QString describe(const std::exception& error)
{
    if (const auto* localized = dynamic_cast<const LocalizedError*>(&error)) {
        return localized->errorDescription();
    }
    return QString::fromUtf8(error.what());
}

// A failure met once the scan was stopped is the stop's doing, whatever form the failing step
// gave it: the scan ends as cancelled instead of noting an issue and going on.
void throwIfCancelled(const std::exception& error, const std::stop_token& stop)
{
    if (isCancellation(error) || stop.stop_requested()) {
        throw CancellationError();
    }
}

// The path of a listing of a space's messages, for log lines.
QString messagesPath(const GoogleChatSpace& space)
{
    return QStringLiteral("/v1/") + space.name + QStringLiteral("/messages");
}

GoogleChatScanIssue issue(const GoogleChatSpace& space, std::optional<QString> threadName, QString message)
{
    return GoogleChatScanIssue{space.name, space.label(), std::move(threadName), std::move(message)};
}

bool isRootCandidate(const GoogleChatMessageDTO& message)
{
    return message.sender && !message.threadReply.value_or(false);
}

QString threadNameOf(const GoogleChatMessageDTO& message)
{
    return message.thread && message.thread->name ? *message.thread->name : message.name;
}

} // namespace

struct GoogleChatAPIClient::ThreadResult {
    std::optional<GoogleChatThreadSignal> thread;
    std::optional<GoogleChatScanIssue> issue;
};

QCoro::Task<GoogleChatAPIClient::ThreadResult> GoogleChatAPIClient::threadSignal(GoogleChatMessageDTO rootDTO,
    GoogleChatSpaceSelection selection, QString viewerUserName, GoogleChatAuthSettings settings,
    std::optional<QList<GoogleChatMessageDTO>> messageDTOs, std::stop_token stop)
{
    ThreadResult result;
    const std::optional<GoogleChatMessageSignal> root = signal(rootDTO, selection, viewerUserName);
    if (!root) {
        co_return result;
    }
    if (!messageDTOs) {
        try {
            messageDTOs = co_await listMessages(
                selection.space.name, std::nullopt, root->threadName, settings, rootThreadMessageLimit, stop);
        } catch (const std::exception& error) {
            throwIfCancelled(error, stop);
            // The thread stays, without its replies.
            qCDebug(lcGoogleChat).noquote()
                << "GET" << messagesPath(selection.space) << "for the replies of" << root->threadName
                << "failed; the thread is kept without them:" << describe(error);
            result.issue = issue(selection.space, root->threadName, describe(error));
            result.thread = GoogleChatThreadSignal{*root, {}};
            co_return result;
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
    result.thread = GoogleChatThreadSignal{*root, replies};
    co_return result;
}

QCoro::Task<GoogleChatPollInput> GoogleChatAPIClient::scanThreads(GoogleChatAccount account,
    QList<GoogleChatSpaceSelection> selections, Timestamp since, GoogleChatAuthSettings settings, int limit,
    bool collectDirectMentions, QSet<QString> activeThreadIDs, std::stop_token stop)
{
    QList<GoogleChatSpaceSelection> monitored;
    std::copy_if(selections.begin(), selections.end(), std::back_inserter(monitored),
        [](const GoogleChatSpaceSelection& selection) { return selection.isMonitored; });

    QList<GoogleChatThreadSignal> threads;
    QList<GoogleChatMentionSignal> mentions;
    QSet<QString> checked;
    QList<GoogleChatScanIssue> issues;
    QList<GoogleChatSpaceScanSummary> summaries;
    QMap<QString, QString> viewerNames;

    for (const GoogleChatSpaceSelection& selection : monitored) {
        const GoogleChatSpace& space = selection.space;

        QString viewer;
        try {
            viewer = co_await currentUserName(account, space, settings, stop);
        } catch (const std::exception& error) {
            throwIfCancelled(error, stop);
            qCDebug(lcGoogleChat).noquote()
                << "GET" << QStringLiteral("/v1/") + space.name + QStringLiteral("/members/...")
                << "for the viewer's membership failed; the space is skipped:" << describe(error);
            issues.append(issue(space, std::nullopt, describe(error)));
            continue;
        }
        throwIfStopped(stop);
        viewerNames.insert(space.name, viewer);

        QList<GoogleChatMessageDTO> history;
        try {
            history = co_await listMessages(space.name, since, std::nullopt, settings, limit, stop);
        } catch (const std::exception& error) {
            throwIfCancelled(error, stop);
            qCDebug(lcGoogleChat).noquote()
                << "GET" << messagesPath(space)
                << "for the history failed; the space is skipped:" << describe(error);
            issues.append(issue(space, std::nullopt, describe(error)));
            continue;
        }

        qint64 rootCandidates = 0;
        qint64 spaceThreads = 0;
        for (const GoogleChatMessageDTO& message : history) {
            if (!isRootCandidate(message)) {
                continue;
            }
            ++rootCandidates;
            const ThreadResult result
                = co_await threadSignal(message, selection, viewer, settings, std::nullopt, stop);
            throwIfStopped(stop);
            if (result.issue) {
                issues.append(*result.issue);
            }
            if (result.thread) {
                threads.append(*result.thread);
                checked.insert(result.thread->root.threadName);
                ++spaceThreads;
            }
        }

        if (collectDirectMentions) {
            for (const GoogleChatMessageDTO& message : history) {
                if (!message.threadReply.value_or(false)) {
                    continue;
                }
                const std::optional<GoogleChatMessageSignal> reply = signal(message, selection, viewer);
                if (reply && reply->senderName != reply->viewerUserName
                    && reply->mentionedUserNames.contains(reply->viewerUserName)) {
                    mentions.append(GoogleChatMentionSignal{*reply});
                }
            }
        }

        // Replies in the window whose thread started earlier, and threads with open inbox items.
        QSet<QString> followUpSet;
        for (const GoogleChatMessageDTO& message : history) {
            if (message.threadReply.value_or(false)) {
                followUpSet.insert(threadNameOf(message));
            }
        }
        for (const QString& name : activeThreadNames(selection, activeThreadIDs, checked)) {
            followUpSet.insert(name);
        }
        QList<QString> followUps(followUpSet.begin(), followUpSet.end());
        std::sort(followUps.begin(), followUps.end());

        for (const QString& name : followUps) {
            if (checked.contains(name)) {
                continue;
            }
            QList<GoogleChatMessageDTO> messages;
            try {
                messages = co_await listMessages(space.name, std::nullopt, name, settings, limit, stop);
            } catch (const std::exception& error) {
                throwIfCancelled(error, stop);
                qCDebug(lcGoogleChat).noquote() << "GET" << messagesPath(space) << "for the follow-up thread"
                                                << name << "failed; it is skipped:" << describe(error);
                issues.append(issue(space, name, describe(error)));
                continue;
            }
            if (messages.isEmpty()) {
                continue;
            }
            QString rootMessageName = name;
            rootMessageName.replace(QStringLiteral("/threads/"), QStringLiteral("/messages/"));
            const auto rootRecord
                = std::find_if(messages.begin(), messages.end(), [&](const GoogleChatMessageDTO& m) {
                      return m.name == rootMessageName || !m.threadReply.value_or(false);
                  });
            const GoogleChatMessageDTO& root = rootRecord != messages.end() ? *rootRecord : messages.first();
            const ThreadResult result
                = co_await threadSignal(root, selection, viewer, settings, messages, stop);
            throwIfStopped(stop);
            if (result.issue) {
                issues.append(*result.issue);
            }
            if (result.thread) {
                threads.append(*result.thread);
                checked.insert(result.thread->root.threadName);
                ++spaceThreads;
            }
        }

        summaries.append(GoogleChatSpaceScanSummary{
            space.name, space.label(), history.size(), rootCandidates, spaceThreads});
    }

    // People names, for the spaces mirrored into Slack only.
    QSet<QString> mirrored;
    for (const GoogleChatSpaceSelection& selection : monitored) {
        if (selection.isMirrored) {
            mirrored.insert(selection.space.name);
        }
    }
    QList<GoogleChatMessageSignal> lookupMessages;
    for (const GoogleChatThreadSignal& thread : threads) {
        if (mirrored.contains(thread.root.spaceID)) {
            lookupMessages.append(thread.messages());
        }
    }
    for (const GoogleChatMentionSignal& mention : mentions) {
        if (mirrored.contains(mention.message.spaceID)) {
            lookupMessages.append(mention.message);
        }
    }
    const GoogleChatPeopleLookup people = co_await peopleDisplayNames(
        profileUserNames(lookupMessages), account.email.toLower(), settings, stop);
    throwIfStopped(stop);

    for (GoogleChatThreadSignal& thread : threads) {
        if (!mirrored.contains(thread.root.spaceID)) {
            continue;
        }
        thread.root = resolvingDisplayNames(thread.root, people.displayNames);
        for (GoogleChatMessageSignal& reply : thread.replies) {
            reply = resolvingDisplayNames(reply, people.displayNames);
        }
    }
    for (GoogleChatMentionSignal& mention : mentions) {
        if (mirrored.contains(mention.message.spaceID)) {
            mention.message = resolvingDisplayNames(mention.message, people.displayNames);
        }
    }
    if (collectDirectMentions) {
        for (const GoogleChatThreadSignal& thread : threads) {
            mentions.append(mentionSignals(thread));
        }
    }
    if (people.errorMessage) {
        for (const GoogleChatSpaceSelection& selection : monitored) {
            const bool hasLookupMessage = std::any_of(
                lookupMessages.begin(), lookupMessages.end(), [&](const GoogleChatMessageSignal& message) {
                    return message.spaceID == selection.space.name;
                });
            if (selection.isMirrored && hasLookupMessage) {
                issues.append(issue(selection.space, std::nullopt,
                    QStringLiteral("Google profile name lookup failed: ") + *people.errorMessage));
            }
        }
    }

    GoogleChatPollInput input;
    input.threads = threads;
    input.mentions = uniqueMentions(mentions);
    input.checkedThreadIDs = checked;
    input.issues = issues;
    input.spaceSummaries = summaries;
    input.viewerUserNamesBySpace = viewerNames;
    co_return input;
}

} // namespace tarnwhistle
