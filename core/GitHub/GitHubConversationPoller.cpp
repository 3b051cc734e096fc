#include "GitHubConversationPoller.h"

#include "Foundation/CancellationError.h"
#include "GitHub/GitHubPointBudget.h"
#include "GitHub/GitHubRepositoryFailures.h"
#include "GitHubConversationSearch.h"
#include "GitHubReactions.h"

#include "Support/ISO8601.h"

#include <QMap>
#include <QSet>

#include <algorithm>
#include <iterator>

namespace tarnwhistle {

namespace {

// Where the next poll goes on with a mention search cut before its end: at the oldest update it
// read, or at the latest update of a conversation it brought whose lists stopped at their ceiling
// (see `stopped`), so that the next poll brings that conversation again to read them on. Nothing
// when no result tells its time.
std::optional<Timestamp> cutSearchUpTo(const QList<SearchNode>& nodes, const QMap<QString, QString>& stopped)
{
    std::optional<Timestamp> oldest;
    std::optional<Timestamp> unfinished;
    for (const SearchNode& node : nodes) {
        const std::optional<Timestamp> updated = ISO8601::parse(node.updatedAt);
        if (!updated) {
            continue;
        }
        oldest = oldest ? std::min(*oldest, *updated) : *updated;
        QList<QString> owners{node.id};
        if (node.reviewThreads) {
            for (const GraphQLReviewThread& thread : node.reviewThreads->nodes) {
                owners.append(thread.id);
            }
        }
        const bool stoppedHere = std::any_of(stopped.keyBegin(), stopped.keyEnd(),
            [&owners](const QString& key) { return owners.contains(key.section(QLatin1Char(':'), 1, -1)); });
        if (stoppedHere) {
            unfinished = unfinished ? std::max(*unfinished, *updated) : *updated;
        }
    }
    return unfinished && oldest ? std::max(*oldest, *unfinished) : oldest;
}

// What one read of a search brought: the subjects its pages held, and whether it was cut before
// its end.
struct SearchRead {
    QSet<QString> ids;
    bool isCut = false;
};

// Up to where a mention search stays owed after this poll's read of it, if at all: when its read
// (whole, or narrowed below an earlier poll's bound `narrowedTo`) was cut, or the read of what moved
// above that bound was. `nodes` are the conversations the search brought with their lists read,
// `stoppedBefore` the lists left at their ceiling.
std::optional<Timestamp> searchOwedUpTo(const QList<SearchNode>& nodes,
    const QMap<QString, QString>& stoppedBefore, const SearchRead& read, const SearchRead& moved,
    std::optional<Timestamp> narrowedTo)
{
    const auto cutAt = [&](const QSet<QString>& ids) {
        QList<SearchNode> among;
        std::copy_if(nodes.cbegin(), nodes.cend(), std::back_inserter(among),
            [&ids](const SearchNode& node) { return ids.contains(node.id); });
        return cutSearchUpTo(among, stoppedBefore);
    };
    std::optional<Timestamp> upTo;
    if (read.isCut) {
        upTo = cutAt(read.ids);
    }
    // More moved than one read shows. When its read stopped above the narrowed search's bound,
    // what moved between the two is unread: rather than count the repository as read from when
    // the unfinished read began, the search stays owed (that moment kept), and the next poll
    // reads it narrowed up to where the read of what moved stopped, which holds the unread part
    // and, again, what lies below it.
    if (moved.isCut && narrowedTo) {
        const std::optional<Timestamp> movedUpTo = cutAt(moved.ids);
        if (!movedUpTo || *movedUpTo > *narrowedTo) {
            const Timestamp owedUpTo = movedUpTo.value_or(*narrowedTo);
            upTo = upTo ? std::max(*upTo, owedUpTo) : owedUpTo;
        }
    }
    return upTo;
}

SearchRead searchReadOf(const SearchPages& pages)
{
    SearchRead read{{}, pages.isCut};
    for (const SearchNode& node : pages.nodes) {
        read.ids.insert(node.id);
    }
    return read;
}

// `variables` with each mention search an earlier poll could not read to its end (`prior`) going
// on below where it stopped.
ConversationSearchVariables narrowedBy(
    ConversationSearchVariables variables, const GitHubUnfinishedRead& prior)
{
    const auto narrow = [&prior](QString& search, const char* alias) {
        const auto upTo = prior.searchesUpTo.constFind(QLatin1String(alias));
        if (upTo != prior.searchesUpTo.cend()) {
            search = mentionSearchUpTo(search, *upTo);
        }
    };
    narrow(variables.issueMentions, "issueMentions");
    narrow(variables.pullRequestMentions, "pullRequestMentions");
    return variables;
}

// A list left unfinished (in `prior`) whose conversation a narrowed search did not bring again
// (`continued` holds those it did) is kept in `rest` for the poll that reads the searches whole; one
// such a poll does not bring is gone.
void keepListsNotContinued(
    const GitHubUnfinishedRead& prior, const QSet<QString>& continued, GitHubUnfinishedRead& rest)
{
    if (prior.searchesUpTo.isEmpty()) {
        return;
    }
    for (auto list = prior.listsBefore.cbegin(); list != prior.listsBefore.cend(); ++list) {
        if (!continued.contains(list.key()) && !rest.listsBefore.contains(list.key())) {
            rest.listsBefore.insert(list.key(), list.value());
        }
    }
}

} // namespace

GitHubConversationPoller::GitHubConversationPoller(GitHubRequests& requests, GitHubReactionLookup& reactions)
    : m_requests(requests)
    , m_reactions(reactions)
    , m_pages(requests)
{
}

QCoro::Task<GitHubConversationPoller::SearchReadOn> GitHubConversationPoller::readSearchOn(
    ConversationSearch search, GraphQLSearchResult firstPage, QString cacheKey, GitHubUnfinishedRead prior,
    AuthSettings authSettings, std::stop_token stop)
{
    const QString alias = QLatin1String(search.alias);
    const SearchPaging paging{conversationSearchPageQuery(), search.text, cacheKey + QLatin1Char(':') + alias,
        search.mentions ? std::optional(search.since) : std::nullopt};
    SearchPages pages = co_await m_pages.read(paging, std::move(firstPage), authSettings, stop);
    const SearchRead read = searchReadOf(pages);
    // While a mention search goes on below where an earlier poll stopped, a conversation that
    // moved above that bound since (commented on meanwhile) is no longer in it: the same search
    // reads what was updated since the unfinished read began, and its conversations are read as
    // far back as the narrowed search's.
    const auto narrowedTo = prior.searchesUpTo.constFind(alias);
    const bool narrowed = search.mentions && narrowedTo != prior.searchesUpTo.cend();
    SearchRead moved;
    if (narrowed) {
        const SearchPaging movedPaging{conversationSearchPageQuery(),
            mentionSearchFrom(search.wholeText, prior.began),
            cacheKey + QLatin1Char(':') + alias + QStringLiteral(":moved"), std::nullopt};
        const SearchPages movedPages = co_await m_pages.readFromStart(movedPaging, authSettings, stop);
        moved = searchReadOf(movedPages);
        mergeBySubject(pages.nodes, movedPages.nodes);
    }
    const ConversationReach reach{
        search.since, search.mentions, cacheKey + QStringLiteral(":comments"), prior.listsBefore};
    EarlierLists lists = co_await m_pages.withEarlierLists(pages.nodes, reach, authSettings, stop);
    SearchReadOn readOn{std::move(lists.nodes), std::move(lists.continued), std::move(lists.stoppedBefore)};
    if (search.mentions) {
        readOn.owedUpTo = searchOwedUpTo(readOn.nodes, readOn.stoppedBefore, read, moved,
            narrowed ? std::optional(*narrowedTo) : std::nullopt);
    }
    co_return readOn;
}

QCoro::Task<GitHubConversationPoller::RepositorySignals> GitHubConversationPoller::pollRepository(
    RepositorySelection selection, GitHubAccount account, ConversationSearchStarts starts,
    GitHubUnfinishedRead prior, AuthSettings authSettings, std::stop_token stop)
{
    const ConversationSearchVariables whole
        = conversationSearchVariables(selection.repository, account, starts.mentions, starts.ownPullRequests);
    const ConversationSearchVariables variables = narrowedBy(whole, prior);
    const QString cacheKey = QStringLiteral("graphql:conversations:") + selection.repository.fullName;
    GraphQLConversationSearchResponse answer = co_await m_requests.graphql<GraphQLConversationSearchResponse>(
        conversationPollQuery(), variables.toJson(), cacheKey, authSettings, stop);
    // A busy repository or conversation holds more since the search's start than one page shows:
    // the mention searches, newest first, are read on until they reach back to their start, the
    // own pull requests to their end, and each conversation's comments, reviews and review threads
    // back to the start. What lies beyond GitHub's 1,000 results or a list's ceiling is left to the
    // next poll.
    const std::pair<std::optional<GraphQLSearchResult> GraphQLConversationSearchResponse::*,
        ConversationSearch>
        searches[] = {
            {&GraphQLConversationSearchResponse::issueMentions,
                {variables.issueMentions, whole.issueMentions, "issueMentions", starts.mentions, true}},
            {&GraphQLConversationSearchResponse::pullRequestMentions,
                {variables.pullRequestMentions, whole.pullRequestMentions, "pullRequestMentions",
                    starts.mentions, true}},
            {&GraphQLConversationSearchResponse::ownPullRequests,
                {variables.ownPullRequests, whole.ownPullRequests, "ownPullRequests", starts.ownPullRequests,
                    false}},
        };
    GitHubUnfinishedRead rest;
    QSet<QString> continued;
    for (const auto& [member, search] : searches) {
        std::optional<GraphQLSearchResult>& result = answer.*member;
        if (!result) {
            continue;
        }
        SearchReadOn readOn = co_await readSearchOn(search, *result, cacheKey, prior, authSettings, stop);
        result->nodes = std::move(readOn.nodes);
        continued.unite(readOn.continued);
        rest.listsBefore.insert(readOn.stoppedBefore);
        if (readOn.owedUpTo) {
            rest.searchesUpTo.insert(QLatin1String(search.alias), *readOn.owedUpTo);
        }
    }
    keepListsNotContinued(prior, continued, rest);
    RepositorySignals found = signalsOf(answer);
    if (!rest.searchesUpTo.isEmpty() || !rest.listsBefore.isEmpty()) {
        found.rest = std::move(rest);
    }
    co_return found;
}

GitHubConversationPoller::RepositorySignals GitHubConversationPoller::signalsOf(
    const GraphQLConversationSearchResponse& answer)
{
    RepositorySignals found;
    for (const std::optional<GraphQLSearchResult>* search :
        {&answer.issueMentions, &answer.pullRequestMentions}) {
        if (!*search) {
            continue;
        }
        for (const SearchNode& node : (*search)->nodes) {
            if (std::optional<MentionCandidate> candidate = node.mentionCandidate()) {
                found.mentionCandidates.append(std::move(*candidate));
            }
        }
    }
    for (const std::optional<GraphQLSearchResult>* search :
        {&answer.issueMentions, &answer.pullRequestMentions, &answer.ownPullRequests}) {
        if (!*search) {
            continue;
        }
        const ReactionItemState reactions = reactionItemState((*search)->nodes);
        found.reactions.reactedIDs.unite(reactions.reactedIDs);
        found.reactions.examinedIDs.unite(reactions.examinedIDs);
        for (const SearchNode& node : (*search)->nodes) {
            if (std::optional<PullRequestSignal> pullRequest = node.pullRequestSignal()) {
                found.pullRequests.append(std::move(*pullRequest));
            }
        }
    }
    return found;
}

// What one poll of the conversations scope has gathered from the repositories read so far;
// nothing of it outlives the call.
struct GitHubConversationPoller::ConversationPollState {
    QList<MentionCandidate> mentionCandidates;
    // Keyed by subject id: a pull request found by both pull-request searches keeps the
    // version of the later one.
    QMap<QString, PullRequestSignal> pullRequests;
    ReactionItemState reactions;
    RepositoryEventStarts readStarts;
    QMap<QString, GitHubUnfinishedRead> unfinishedReads;

    // What the repository `id` (its lower-cased full name), whose read began at `readStart`,
    // brought.
    void add(const RepositorySignals& found, const QString& id, Timestamp readStart)
    {
        if (found.rest) {
            GitHubUnfinishedRead rest = *found.rest;
            rest.began = readStart;
            unfinishedReads.insert(id, rest);
        } else {
            readStarts.insert(id, readStart);
        }
        mentionCandidates.append(found.mentionCandidates);
        reactions.reactedIDs.unite(found.reactions.reactedIDs);
        reactions.examinedIDs.unite(found.reactions.examinedIDs);
        for (const PullRequestSignal& pullRequest : found.pullRequests) {
            pullRequests.insert(pullRequest.subjectID(), pullRequest);
        }
    }

    // The poll's input, with the reactions looked up (`lookedUp`) and the repositories that failed
    // (`failed`).
    NotificationPollInput finished(const QSet<QString>& lookedUp, const QList<RepositoryPollFailure>& failed)
    {
        NotificationPollInput input;
        input.mentionCandidates = std::move(mentionCandidates);
        input.pullRequests = pullRequests.values();
        input.viewerReactedItemIDs = reactions.reactedIDs;
        input.viewerReactedItemIDs.unite(lookedUp);
        input.completedScopes = {GitHubNotificationPollScope::conversations};
        input.failedRepositories = failed;
        input.repositoryReadStarts = std::move(readStarts);
        input.unfinishedReads = std::move(unfinishedReads);
        return input;
    }
};

QCoro::Task<NotificationPollInput> GitHubConversationPoller::poll(GitHubAccount account,
    QList<RepositorySelection> repositories, FilterSettings, PollCursor cursor,
    QList<NotificationItem> activeItems, std::optional<Timestamp> lastSuccessfulScopePollAt,
    RepositoryEventStarts repositoryStarts, AuthSettings authSettings, std::stop_token stop,
    QMap<QString, GitHubUnfinishedRead> unfinished)
{
    ConversationPollState state;
    RepositoryFailureLog failures(GitHubNotificationPollScope::conversations);
    GitHubPointBudget budget(m_requests);
    for (const RepositorySelection& selection : repositories) {
        if (!selection.isMonitored) {
            continue;
        }
        throwIfStopped(stop);
        // Left for the next poll, which reads it from where its last read began.
        if (!budget.allowsAnother()) {
            continue;
        }
        const QString id = selection.repository.fullName.toLower();
        const auto repositoryStart = repositoryStarts.constFind(id);
        const Clock& gitHub = m_requests.gitHubClock();
        const ConversationSearchStarts starts
            = conversationSearchStarts(cursor, lastSuccessfulScopePollAt, gitHub.now(),
                repositoryStart != repositoryStarts.cend() ? std::optional(*repositoryStart) : std::nullopt);
        // The repository counts as read from here: what changes while it is read may be missed. A
        // read an earlier poll began and this one goes on with counts from where it began.
        const MonotonicTime readStart = gitHub.monotonicNow();
        const auto earlier = unfinished.constFind(id);
        const GitHubUnfinishedRead prior
            = earlier != unfinished.cend() ? *earlier : GitHubUnfinishedRead{gitHub.now()};
        budget.beginRepository();
        QCoro::Task<RepositorySignals> reading
            = pollRepository(selection, account, starts, prior, authSettings, stop);
        const std::optional<RepositorySignals> found
            = co_await failures.attempt(std::move(reading), selection.repository.fullName, stop);
        budget.endRepository();
        if (found) {
            // Dated once GitHub's answers told its time: the first read after a start begins before any.
            state.add(*found, id, earlier != unfinished.cend() ? prior.began : gitHub.timeAt(readStart));
        }
    }
    failures.throwIfAllFailed();
    const QSet<QString> lookedUp = co_await m_reactions.fetchViewerReactedItemIDs(
        activeItems, state.reactions.examinedIDs, authSettings, stop);
    co_return state.finished(lookedUp, failures.failures());
}

} // namespace tarnwhistle
