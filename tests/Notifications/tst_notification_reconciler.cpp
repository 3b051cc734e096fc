/*
 * Checks which stored notification items a fresh poll shows to be settled. Most tests are tables
 * whose rows hold stored items, newly classified items, a poll input, filter settings and the
 * identifiers expected to go; one shared function runs staleItemIDs over each row. The rows turn
 * on what a poll can prove: an uncompleted scope or a failed repository proves nothing, and a
 * missing entry counts against an item for some kinds and not for others. The remaining tests
 * cover two helpers, for comment order and run identifiers, and a round trip in which the
 * classifier's own output must survive the poll it came from.
 */
#include "GitHubSignalBuilders.h"

#include "Notifications/NotificationClassifier.h"
#include "Notifications/NotificationReconciler.h"

#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

// Both types are table columns and travel through Qt's meta-type system; the declaration has to
// stand at global scope.
Q_DECLARE_METATYPE(NotificationPollInput)
Q_DECLARE_METATYPE(FilterSettings)

namespace {

using Items = QList<NotificationItem>;
using Scope = GitHubNotificationPollScope;

const QSet<Scope> bothScopes{Scope::state, Scope::conversations};

// The identifier is the kind's raw value, a colon and the key, the form used in the expected
// lists: mention with key c1 gives mention:c1. The subject is passed separately because key and
// subject differ for many kinds. The repository is octo/hello whatever the key says, which the
// rows with failed repositories build on.
NotificationItem stored(NotificationKind kind, const QString& key, const QString& subjectID,
    bool dismissed = false, NotificationSource source = NotificationSource::github)
{
    return NotificationItem::make(rawValue(kind) + QLatin1Char(':') + key, source, kind, std::nullopt,
        std::nullopt, QStringLiteral("octo/hello"), QStringLiteral("title"), QStringLiteral("detail"),
        std::nullopt, subjectID, std::nullopt, base, base, true, dismissed);
}

// Completed scopes with empty lists say "asked, and found nothing". A default input says "not
// asked", which leaves the stored items alone.
NotificationPollInput completed(QSet<Scope> scopes)
{
    NotificationPollInput input;
    input.completedScopes = std::move(scopes);
    return input;
}

// The pointer to member lets a row flip one switch by name and keep the other settings at their
// defaults.
FilterSettings with(bool FilterSettings::*enabled, bool value)
{
    FilterSettings settings;
    settings.*enabled = value;
    return settings;
}

// The keys are lower-case repository names. Besides the default globs there is a repository with a
// pattern of its own and one with an empty list, which differs from having no entry: the workflow
// rows show that a missing key falls back to the filter's globs.
const QHash<QString, QList<QString>> repositoryGlobs{
    {QStringLiteral("octo/hello"), FilterSettings::defaultBranchGlobs()},
    {QStringLiteral("org/repo"), {QStringLiteral("release/*")}},
    {QStringLiteral("org/quiet"), {}},
};

// Rows stream their values in this order, and verifyStale fetches the columns by these names, so a
// change here has to be made in all three places.
void addColumns()
{
    QTest::addColumn<Items>("existing");
    QTest::addColumn<Items>("classified");
    QTest::addColumn<NotificationPollInput>("input");
    QTest::addColumn<FilterSettings>("settings");
    QTest::addColumn<QStringList>("expected");
}

// The pull request is taken by value and returned, so the caller's copy stays as it was and calls
// can be nested, as in the round trip at the end.
PullRequestSignal withThreads(PullRequestSignal pullRequest, QList<ReviewThreadSignal> threads)
{
    pullRequest.reviewThreads = std::move(threads);
    return pullRequest;
}

PullRequestSignal withReviews(PullRequestSignal pullRequest, QList<PullRequestReviewSignal> reviews)
{
    pullRequest.reviews = std::move(reviews);
    return pullRequest;
}

} // namespace

class NotificationReconcilerTests : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs a table with the test of the same name, so each of the six tables needs a slot
    // of its own even though they share one body.
    void scopes_data();
    void scopes() { verifyStale(); }
    void standingRequests_data();
    void standingRequests() { verifyStale(); }
    void conversations_data();
    void conversations() { verifyStale(); }
    void reviewsReceived_data();
    void reviewsReceived() { verifyStale(); }
    void workflows_data();
    void workflows() { verifyStale(); }
    void approvals_data();
    void approvals() { verifyStale(); }

    void viewerCommented_data();
    void viewerCommented();
    void runIdentifiers_data();
    void runIdentifiers();
    void classifiedItemsOfAnUnchangedPollStay();

private:
    // Declared outside the slots, since Qt Test would otherwise run it as a test of its own,
    // without a table to fetch from.
    void verifyStale();
};

void NotificationReconcilerTests::verifyStale()
{
    QFETCH(Items, existing);
    QFETCH(Items, classified);
    QFETCH(NotificationPollInput, input);
    QFETCH(FilterSettings, settings);
    QFETCH(QStringList, expected);
    const QSet<QString> stale = NotificationReconciler().staleItemIDs(
        existing, classified, input, account(), settings, repositoryGlobs);
    // The result is a set without a fixed order, so both sides are sorted before they are
    // compared. The order in a row's expected list is therefore free, but naming an identifier
    // twice there would fail.
    QStringList actual(stale.cbegin(), stale.cend());
    actual.sort();
    expected.sort();
    QCOMPARE(actual, expected);
}

// ---- Scopes, dismissed items, other sources -----------------------------------------------

void NotificationReconcilerTests::scopes_data()
{
    addColumns();
    // Items that every poll which can see them would call stale: nothing is left in the input.
    const Items stateItems{stored(NotificationKind::reviewRequested, "octo/hello#1", "octo/hello#1"),
        stored(NotificationKind::pullRequestChecksFailed, "octo/hello#2@abc", "octo/hello#2"),
        stored(NotificationKind::assignedSubject, "octo/hello#3", "octo/hello#3")};
    // Holds a reason for each conversation item to go: pull request 4 is merged, which settles
    // review r1; the thread with c1 is resolved, which settles the mention; and a reaction is
    // recorded for the reply c9.
    NotificationPollInput conversationSubjects;
    conversationSubjects.pullRequests = {withThreads(pullRequest(4, viewer, PullRequestState::merged),
        {reviewThread(QStringLiteral("t"), {threadComment("c1", QStringLiteral("amy"), base + 1)}, true,
            QStringLiteral("amy"))})};
    conversationSubjects.viewerReactedItemIDs = {QStringLiteral("reviewThreadReply:c9")};
    const Items conversationItems{stored(NotificationKind::mention, "c1", "octo/hello#4"),
        stored(NotificationKind::reviewThreadReply, "c9", "octo/hello#4"),
        stored(NotificationKind::reviewReceived, "r1", "octo/hello#4")};
    const QStringList conversationIDs{"mention:c1", "reviewThreadReply:c9", "reviewReceived:r1"};
    const QStringList stateIDs{"reviewRequested:octo/hello#1", "pullRequestChecksFailed:octo/hello#2@abc",
        "assignedSubject:octo/hello#3"};

    // The reasons are all present, but without a completed scope they may not be used, so nothing
    // is stale.
    NotificationPollInput none = conversationSubjects;
    QTest::newRow("no scope completed")
        << stateItems + conversationItems << Items{} << none << FilterSettings() << QStringList{};
    // Completing a scope opens just its own kinds to judgement: state covers review requests,
    // failed checks and assignments, conversations covers mentions, replies and received reviews.
    NotificationPollInput stateOnly = conversationSubjects;
    stateOnly.completedScopes = {Scope::state};
    QTest::newRow("state only") << stateItems + conversationItems << Items{} << stateOnly << FilterSettings()
                                << stateIDs;
    NotificationPollInput conversationsOnly = conversationSubjects;
    conversationsOnly.completedScopes = {Scope::conversations};
    QTest::newRow("conversations only") << stateItems + conversationItems << Items{} << conversationsOnly
                                        << FilterSettings() << conversationIDs;
    NotificationPollInput both = conversationSubjects;
    both.completedScopes = bothScopes;
    QTest::newRow("both scopes") << stateItems + conversationItems << Items{} << both << FilterSettings()
                                 << stateIDs + conversationIDs;

    // A repository that failed alone in a scope keeps every item of that scope's kinds, whatever
    // the poll did not see; its items of the other scope, and other repositories' items, are judged.
    NotificationPollInput helloFailedState = both;
    // The failed name is spelled Octo/Hello while the items say octo/hello; the match has to
    // ignore letter case, or the state items would be lost to a poll that could not read them.
    helloFailedState.failedRepositories = {{QStringLiteral("Octo/Hello"), Scope::state, 404, {}}};
    QTest::newRow("the state scope of a failed repository")
        << stateItems + conversationItems << Items{} << helloFailedState << FilterSettings()
        << conversationIDs;
    NotificationPollInput helloFailedConversations = both;
    helloFailedConversations.failedRepositories
        = {{QStringLiteral("octo/hello"), Scope::conversations, 0, {}}};
    QTest::newRow("the conversations scope of a failed repository")
        << stateItems + conversationItems << Items{} << helloFailedConversations << FilterSettings()
        << stateIDs;
    // A failure shields the repository it names and no other, so all six items of octo/hello are
    // judged as if nothing had failed.
    NotificationPollInput otherFailed = both;
    otherFailed.failedRepositories = {{QStringLiteral("octo/other"), Scope::state, 404, {}},
        {QStringLiteral("octo/other"), Scope::conversations, 404, {}}};
    QTest::newRow("another repository failed") << stateItems + conversationItems << Items{} << otherFailed
                                               << FilterSettings() << stateIDs + conversationIDs;

    // The empty completed input would make this request stale, so it is the dismissed flag alone
    // that keeps it out of the result.
    QTest::newRow("dismissed items are never stale")
        << Items{stored(NotificationKind::reviewRequested, "octo/hello#1", "octo/hello#1", true)} << Items{}
        << completed(bothScopes) << FilterSettings() << QStringList{};
    // Chat items are judged by their own sources, even when their identifier looks like ours.
    QTest::newRow("chat kinds are never judged")
        << Items{stored(NotificationKind::slackMention, "x", "x", false, NotificationSource::slack),
               stored(NotificationKind::googleChatDirectMessage, "y", "y", false,
                   NotificationSource::googleChat),
               stored(NotificationKind::slackCustomerQuestion, "z", "z", false, NotificationSource::slack)}
        << Items{} << completed(bothScopes) << FilterSettings() << QStringList{};
    // The kind decides, not the source.
    QTest::newRow("a GitHub kind with another source is judged")
        << Items{stored(NotificationKind::assignedSubject, "octo/hello#3", "octo/hello#3", false,
               NotificationSource::slack)}
        << Items{} << completed(bothScopes) << FilterSettings()
        << QStringList{"assignedSubject:octo/hello#3"};
    QTest::newRow("one identifier held twice is named once")
        << Items{stateItems[0], stateItems[0]} << Items{} << completed(bothScopes) << FilterSettings()
        << QStringList{"reviewRequested:octo/hello#1"};
}

// ---- Review requests, failed checks, assignments ------------------------------------------

void NotificationReconcilerTests::standingRequests_data()
{
    addColumns();
    const auto request = [](qint64 number) {
        return stored(NotificationKind::reviewRequested, "octo/hello#" + QString::number(number),
            "octo/hello#" + QString::number(number));
    };
    NotificationPollInput requests = completed({Scope::state});
    PullRequestSignal draft = pullRequest(1, QStringLiteral("amy"));
    draft.isDraft = true;
    // Request 5 is stored but not listed. In a completed scope this list is taken as the full set
    // of requests, so an absent one is no longer asked for.
    requests.reviewRequestPullRequests
        = {draft, pullRequest(2, QStringLiteral("amy"), PullRequestState::merged),
            pullRequest(3, QStringLiteral("amy"), PullRequestState::closed),
            pullRequest(4, QStringLiteral("amy"), PullRequestState::unknown)};
    const Items requestItems{request(1), request(2), request(3), request(4), request(5)};
    QTest::newRow("review requests: drafts and unknown stay; closed, merged and unlisted go")
        << requestItems << Items{} << requests << FilterSettings()
        << QStringList{"reviewRequested:octo/hello#2", "reviewRequested:octo/hello#3",
               "reviewRequested:octo/hello#5"};
    // The switch outweighs the input: even the draft and the pull request of unknown state, which
    // the row before keeps, now go.
    QTest::newRow("review requests switched off")
        << requestItems << Items{} << requests << with(&FilterSettings::reviewRequestsEnabled, false)
        << QStringList{"reviewRequested:octo/hello#1", "reviewRequested:octo/hello#2",
               "reviewRequested:octo/hello#3", "reviewRequested:octo/hello#4",
               "reviewRequested:octo/hello#5"};

    NotificationPollInput checkInput = completed({Scope::state});
    const QString done = QStringLiteral("completed");
    checkInput.pullRequestChecks = {checks(1, {checkRun("lint", done, QStringLiteral("failure"), base + 1)}),
        checks(2,
            {checkRun("lint", done, QStringLiteral("failure"), base + 1),
                checkRun("test", QStringLiteral("in_progress"), std::nullopt, base + 2)}),
        checks(3, {checkRun("lint", done, QStringLiteral("failure"), base + 1)}, QStringLiteral("new")),
        checks(4, {checkRun("lint", done, QStringLiteral("success"), base + 1)}),
        // Failing before the baseline still stands: the reconciler has no time window.
        checks(5, {checkRun("lint", done, QStringLiteral("timed_out"), base - 1'000'000)}),
        checks(6,
            {checkRun("lint", QStringLiteral("in_progress"), std::nullopt, base + 2),
                checkRun("test", done, QStringLiteral("success"), base + 1)})};
    // The key of a failed check includes the head: number 3 gives octo/hello#3@abc. The input
    // reports number 3 under the head new, so its failure there does not keep the item stored for
    // abc.
    const auto failure = [](qint64 number, const QString& head) {
        return stored(NotificationKind::pullRequestChecksFailed,
            "octo/hello#" + QString::number(number) + "@" + head, "octo/hello#" + QString::number(number));
    };
    const Items checkItems{failure(1, "abc"), failure(2, "abc"), failure(3, "abc"), failure(4, "abc"),
        failure(5, "abc"), failure(6, "abc")};
    // A failure stands while another check runs; checks that no longer fail, running again or
    // passing, and a new head put it away.
    QTest::newRow("failed checks: running again, new head and passing go")
        << checkItems << Items{} << checkInput << FilterSettings()
        << QStringList{"pullRequestChecksFailed:octo/hello#3@abc", "pullRequestChecksFailed:octo/hello#4@abc",
               "pullRequestChecksFailed:octo/hello#6@abc"};
    // Number 1 still fails in the input, so it is the switch alone that puts the item away.
    QTest::newRow("failed checks switched off")
        << Items{failure(1, "abc")} << Items{} << checkInput
        << with(&FilterSettings::pullRequestCheckFailuresEnabled, false)
        << QStringList{"pullRequestChecksFailed:octo/hello#1@abc"};

    NotificationPollInput assigned = completed({Scope::state});
    // One issue and one pull request are listed. The stored items do not say which kind they are,
    // so the match rests on the subject identifier, and the unlisted number 3 goes.
    assigned.assignedSubjects = {
        AssignedSubjectSignal{QStringLiteral("octo/hello"), 1, {}, AssignedSubjectKind::issue, {}, {}, base},
        AssignedSubjectSignal{
            QStringLiteral("octo/hello"), 2, {}, AssignedSubjectKind::pullRequest, {}, {}, base}};
    const Items assignedItems{stored(NotificationKind::assignedSubject, "octo/hello#1", "octo/hello#1"),
        stored(NotificationKind::assignedSubject, "octo/hello#2", "octo/hello#2"),
        stored(NotificationKind::assignedSubject, "octo/hello#3", "octo/hello#3")};
    QTest::newRow("assignments: the unlisted one goes")
        << assignedItems << Items{} << assigned << FilterSettings()
        << QStringList{"assignedSubject:octo/hello#3"};
    // As with review requests, switching the rule off clears the items that are still listed too.
    QTest::newRow("assignments switched off")
        << assignedItems << Items{} << assigned << with(&FilterSettings::assignedItemsEnabled, false)
        << QStringList{"assignedSubject:octo/hello#1", "assignedSubject:octo/hello#2",
               "assignedSubject:octo/hello#3"};
}

// ---- Mentions and replies -----------------------------------------------------------------

void NotificationReconcilerTests::conversations_data()
{
    addColumns();
    const QString amy = QStringLiteral("amy");
    // Puts the threads into pull request 1 and completes the conversations scope alone. The
    // reactions default to none, so a row names them only when they are what settles the item.
    const auto inThreads = [](QList<ReviewThreadSignal> threads, QSet<QString> reacted = {}) {
        NotificationPollInput input = completed({Scope::conversations});
        input.pullRequests = {withThreads(pullRequest(1), std::move(threads))};
        input.viewerReactedItemIDs = std::move(reacted);
        return input;
    };
    // Both items refer to the same comment, c1, so a single row shows where the rules for mentions
    // and replies part.
    const NotificationItem mention = stored(NotificationKind::mention, "c1", "octo/hello#1");
    const NotificationItem reply = stored(NotificationKind::reviewThreadReply, "c1", "octo/hello#1");
    // The viewer opens the thread at base and amy answers with c1 at base + 10. The rows below
    // measure later comments against that base + 10.
    const QList<ReviewThreadCommentSignal> open{
        threadComment("c0", viewer, base), threadComment("c1", amy, base + 10)};

    QTest::newRow("open thread, nobody answered")
        << Items{mention, reply} << Items{} << inThreads({reviewThread("t", open)}) << FilterSettings()
        << QStringList{};
    // A resolved thread settles a mention whoever resolved it. A reply still waits for the viewer,
    // so a resolution by amy is not enough for it.
    QTest::newRow("resolved by someone else: the mention goes, the reply stays")
        << Items{mention, reply} << Items{} << inThreads({reviewThread("t", open, true, amy)})
        << FilterSettings() << QStringList{"mention:c1"};
    // Logins are compared without regard to letter case: OCTO is recognised as the viewer, and
    // resolving the thread oneself settles the reply as well.
    QTest::newRow("resolved by the viewer, other letter case: both go")
        << Items{mention, reply} << Items{}
        << inThreads({reviewThread("t", open, true, QStringLiteral("OCTO"))}) << FilterSettings()
        << QStringList{"mention:c1", "reviewThreadReply:c1"};
    // Without a name the resolution cannot be credited to the viewer, so the reply is treated as
    // if someone else had resolved the thread.
    QTest::newRow("resolved by nobody named: the reply stays")
        << Items{mention, reply} << Items{} << inThreads({reviewThread("t", open, true)}) << FilterSettings()
        << QStringList{"mention:c1"};
    // Written at base + 11, after c1 at base + 10, the viewer's comment counts as an answer and
    // settles both items, though the thread is still unresolved.
    QTest::newRow("the viewer wrote afterwards")
        << Items{mention, reply} << Items{}
        << inThreads({reviewThread("t",
               open
                   + QList<ReviewThreadCommentSignal>{threadComment(
                       "c2", QStringLiteral("octo"), base + 11)})})
        << FilterSettings() << QStringList{"mention:c1", "reviewThreadReply:c1"};
    // An answer has to be strictly later. At base + 10 it ties with c1, so neither item is
    // settled.
    QTest::newRow("the viewer wrote at the same instant")
        << Items{mention, reply} << Items{}
        << inThreads({reviewThread(
               "t", open + QList<ReviewThreadCommentSignal>{threadComment("c2", viewer, base + 10)})})
        << FilterSettings() << QStringList{};
    QTest::newRow("someone else wrote afterwards")
        << Items{mention, reply} << Items{}
        << inThreads({reviewThread("t",
               open
                   + QList<ReviewThreadCommentSignal>{threadComment(
                       "c2", QStringLiteral("ben"), base + 11)})})
        << FilterSettings() << QStringList{};
    // Reactions are recorded under the full item identifier, kind included, so the row holds one
    // entry for the mention and one for the reply.
    QTest::newRow("reacted items go")
        << Items{mention, reply} << Items{}
        << inThreads({reviewThread("t", open)},
               {QStringLiteral("mention:c1"), QStringLiteral("reviewThreadReply:c1")})
        << FilterSettings() << QStringList{"mention:c1", "reviewThreadReply:c1"};
    // The thread is resolved by the viewer, which would settle both kinds, but it holds c0 and c1
    // and not c7. A comment that cannot be found is no proof, so the items stay.
    QTest::newRow("comment not in any thread stays")
        << Items{stored(NotificationKind::mention, "c7", "octo/hello#1"),
               stored(NotificationKind::reviewThreadReply, "c7", "octo/hello#1")}
        << Items{} << inThreads({reviewThread("t", open, true, viewer)}) << FilterSettings() << QStringList{};

    // A mention in the text of an issue has the subject form: only a reaction settles it.
    const NotificationItem subjectMention = stored(NotificationKind::mention, "octo/hello#1", "octo/hello#1");
    // The resolved thread lies in the very pull request that the mention names, and still does not
    // settle it: the key is a subject and not a comment, so no thread comment matches.
    QTest::newRow("subject mention without reaction stays")
        << Items{subjectMention} << Items{} << inThreads({reviewThread("t", open, true, amy)})
        << FilterSettings() << QStringList{};
    QTest::newRow("subject mention with reaction goes")
        << Items{subjectMention} << Items{} << inThreads({}, {QStringLiteral("mention:octo/hello#1")})
        << FilterSettings() << QStringList{"mention:octo/hello#1"};

    // The switches of the conversation rules are not read: an unchanged item stays even with
    // mentions and replies switched off.
    FilterSettings off;
    // Differs from review requests and assignments, where switching the rule off clears the stored
    // items.
    off.mentionEnabled = false;
    off.reviewThreadRepliesEnabled = false;
    QTest::newRow("mention and reply switches are not read")
        << Items{mention, reply} << Items{} << inThreads({reviewThread("t", open)}) << off << QStringList{};

    // Threads are found through the pull requests that request a review too.
    NotificationPollInput requested = completed({Scope::conversations});
    // The mention's subject is number 1, but the thread hangs on pull request 2: the thread is
    // found by the comment identifier, not by the item's subject.
    requested.reviewRequestPullRequests
        = {withThreads(pullRequest(2, amy), {reviewThread("t", open, true, amy)})};
    QTest::newRow("thread of a requested review")
        << Items{mention} << Items{} << requested << FilterSettings() << QStringList{"mention:c1"};
}

// ---- Reviews received ---------------------------------------------------------------------

void NotificationReconcilerTests::reviewsReceived_data()
{
    addColumns();
    using S = PullRequestReviewState;
    const NotificationItem single = stored(NotificationKind::reviewReceived, "r1", "octo/hello#1");
    // Of the three reviews, r1 is an approval by amy, r2 an approval by the viewer and r3 a mere
    // comment by ben. That makes r1 the one review that an approvals item can replace.
    const auto pullRequestWith = [](PullRequestState state) {
        NotificationPollInput input = completed({Scope::conversations});
        input.pullRequests = {withReviews(pullRequest(1, viewer, state),
            {review("r1", QStringLiteral("amy"), S::approved, base + 1),
                review("r2", QStringLiteral("octo"), S::approved, base + 2),
                review("r3", QStringLiteral("ben"), S::commented, base + 3)})};
        return input;
    };

    // Unlike a review request, a received review is not tied to a complete list: when its pull
    // request is missing from the input, nothing is known and the item stays.
    QTest::newRow("pull request not in the input")
        << Items{single} << Items{} << completed({Scope::conversations}) << FilterSettings() << QStringList{};
    QTest::newRow("pull request open") << Items{single} << Items{} << pullRequestWith(PullRequestState::open)
                                       << FilterSettings() << QStringList{};
    // Once the pull request is merged or closed the review needs no more attention, so the item
    // goes without an approvals item to replace it.
    QTest::newRow("pull request merged")
        << Items{single} << Items{} << pullRequestWith(PullRequestState::merged) << FilterSettings()
        << QStringList{"reviewReceived:r1"};
    QTest::newRow("pull request closed")
        << Items{single} << Items{} << pullRequestWith(PullRequestState::closed) << FilterSettings()
        << QStringList{"reviewReceived:r1"};

    // A pull request's approvals item replaces the older items of single approving reviews.
    const NotificationItem gathering
        = stored(NotificationKind::reviewReceived, "octo/hello#1", "octo/hello#1");
    // These two probe the limits of the replacement: r2 is the viewer's own approval and r3 does
    // not approve. Both stay, as does the approvals item, which is keyed by the subject
    // octo/hello#1 and not by a review.
    const NotificationItem ownApproval = stored(NotificationKind::reviewReceived, "r2", "octo/hello#1");
    const NotificationItem comment = stored(NotificationKind::reviewReceived, "r3", "octo/hello#1");
    QTest::newRow("approvals item among the stored items")
        << Items{single, ownApproval, comment, gathering} << Items{}
        << pullRequestWith(PullRequestState::open) << FilterSettings() << QStringList{"reviewReceived:r1"};
    // The approvals item has just been classified and is not stored yet. It counts all the same,
    // so the single item goes in the same pass that brings its replacement.
    QTest::newRow("approvals item among the classified items")
        << Items{single} << Items{gathering} << pullRequestWith(PullRequestState::open) << FilterSettings()
        << QStringList{"reviewReceived:r1"};
    // If a dismissed approvals item counted, amy's approval would vanish with nothing on show in
    // its place.
    QTest::newRow("dismissed approvals item does not count")
        << Items{single}
        << Items{stored(NotificationKind::reviewReceived, "octo/hello#1", "octo/hello#1", true)}
        << pullRequestWith(PullRequestState::open) << FilterSettings() << QStringList{};
    QTest::newRow("approvals item of another pull request does not count")
        << Items{single} << Items{stored(NotificationKind::reviewReceived, "octo/hello#9", "octo/hello#9")}
        << pullRequestWith(PullRequestState::open) << FilterSettings() << QStringList{};
    // Switching the rule off stops the replacement rather than clearing the items, so an open pull
    // request keeps its single review.
    QTest::newRow("reviews switched off")
        << Items{single} << Items{gathering} << pullRequestWith(PullRequestState::open)
        << with(&FilterSettings::reviewsOnOwnPullRequestsEnabled, false) << QStringList{};

    // Just the author changes. The approval and the approvals item are both there, so authorship
    // alone prevents the replacement.
    NotificationPollInput othersPullRequest = pullRequestWith(PullRequestState::open);
    othersPullRequest.pullRequests[0].author = QStringLiteral("amy");
    QTest::newRow("pull request of someone else")
        << Items{single} << Items{gathering} << othersPullRequest << FilterSettings() << QStringList{};
}

// ---- Workflow runs ------------------------------------------------------------------------

void NotificationReconcilerTests::workflows_data()
{
    addColumns();
    // The key holds the repository and the run, the subject the run alone: identifier 1 gives the
    // key octo/hello/actions/1 and the subject 1. Runs are looked up through the subject.
    const auto failedItem = [](qint64 id, const QString& repository = QStringLiteral("octo/hello")) {
        return stored(NotificationKind::workflowFailed, repository + "/actions/" + QString::number(id),
            QString::number(id));
    };
    const auto startItem = [](qint64 id) {
        return stored(NotificationKind::workflowStartFailed, "octo/hello/actions/" + QString::number(id),
            QString::number(id));
    };
    const auto runs = [](QList<WorkflowRunSignal> list) {
        NotificationPollInput input = completed({Scope::state});
        input.workflowRuns = std::move(list);
        return input;
    };

    // The list of runs is not taken as complete, so a missing run says nothing about its failure.
    // This is the opposite of review requests and assignments, where a missing entry settles the
    // item.
    QTest::newRow("run not in the input")
        << Items{failedItem(1)} << Items{} << runs({}) << FilterSettings() << QStringList{};
    // Reconciling has no time window: an old failure still stands.
    QTest::newRow("still failing") << Items{failedItem(1)} << Items{}
                                   << runs({workflowRun(1, WorkflowConclusion::failure, base - 1'000'000)})
                                   << FilterSettings() << QStringList{};
    QTest::newRow("now succeeded") << Items{failedItem(1)} << Items{}
                                   << runs({workflowRun(1, WorkflowConclusion::success)}) << FilterSettings()
                                   << QStringList{"workflowFailed:octo/hello/actions/1"};
    // Run 1 is still a failure by itself; the newer run 2 of the same workflow takes its place, so
    // its item goes.
    QTest::newRow("superseded by a newer run")
        << Items{failedItem(1)} << Items{}
        << runs({workflowRun(1), workflowRun(2, WorkflowConclusion::success, base + 200)}) << FilterSettings()
        << QStringList{"workflowFailed:octo/hello/actions/1"};
    // The switch clears an item only when its run is in the input: run 1 is there and goes, while
    // the item of run 2 stays under the same rule as for missing runs.
    QTest::newRow("switched off, run present")
        << Items{failedItem(1), failedItem(2)} << Items{} << runs({workflowRun(1)})
        << with(&FilterSettings::workflowFailuresEnabled, false)
        << QStringList{"workflowFailed:octo/hello/actions/1"};

    // The default globs of octo/hello do not match feature/x, so the failure would no longer be
    // reported and its stored item goes.
    WorkflowRunSignal renamedBranch = workflowRun(1);
    renamedBranch.branch = QStringLiteral("feature/x");
    QTest::newRow("branch no longer matches")
        << Items{failedItem(1)} << Items{} << runs({renamedBranch}) << FilterSettings()
        << QStringList{"workflowFailed:octo/hello/actions/1"};
    WorkflowRunSignal release
        = workflowRun(1, WorkflowConclusion::failure, base + 100, QStringLiteral("Org/Repo"));
    release.branch = QStringLiteral("release/2");
    WorkflowRunSignal orgMain
        = workflowRun(2, WorkflowConclusion::failure, base + 100, QStringLiteral("Org/Repo"));
    QTest::newRow("repository globs under the lower-case name")
        << Items{failedItem(1, "Org/Repo"), failedItem(2, "Org/Repo")} << Items{} << runs({release, orgMain})
        << FilterSettings() << QStringList{"workflowFailed:Org/Repo/actions/2"};
    // The key exists with an empty list, so no branch matches and there is no fallback; taking
    // empty for missing would bring in the filter's globs.
    QTest::newRow("an empty glob list suppresses")
        << Items{failedItem(3, "org/quiet")} << Items{}
        << runs({workflowRun(3, WorkflowConclusion::failure, base, QStringLiteral("org/quiet"))})
        << FilterSettings() << QStringList{"workflowFailed:org/quiet/actions/3"};
    // other/repo has no entry of its own, so develop from the settings decides. The run is on
    // another branch, and its item goes.
    FilterSettings fallback;
    fallback.branchGlobs = {QStringLiteral("develop")};
    QTest::newRow("a missing key falls back to the filter globs")
        << Items{failedItem(4, "other/repo")} << Items{}
        << runs({workflowRun(4, WorkflowConclusion::failure, base, QStringLiteral("other/repo"))}) << fallback
        << QStringList{"workflowFailed:other/repo/actions/4"};

    // Both actor fields are changed, so neither still names the viewer.
    WorkflowRunSignal someoneElse = workflowRun(1);
    someoneElse.actor = QStringLiteral("amy");
    someoneElse.triggeringActor = QStringLiteral("bot");
    QTest::newRow("no longer the viewer's run")
        << Items{failedItem(1)} << Items{} << runs({someoneElse}) << FilterSettings()
        << QStringList{"workflowFailed:octo/hello/actions/1"};
    // A run started by a pull request event falls outside this rule, so a failure item for it is
    // put away even though the run did fail.
    WorkflowRunSignal pullRequestRun = workflowRun(1);
    pullRequestRun.event = QStringLiteral("pull_request");
    QTest::newRow("pull request event")
        << Items{failedItem(1)} << Items{} << runs({pullRequestRun}) << FilterSettings()
        << QStringList{"workflowFailed:octo/hello/actions/1"};

    // An ordinary failure and a failure to start are separate kinds: the same run upholds the
    // start item and refutes the failure item. Its time, far before base, shows again that age
    // does not matter here.
    WorkflowRunSignal startFailure = workflowRun(1, WorkflowConclusion::startupFailure, base - 1'000'000);
    QTest::newRow("failed to start: the start item stays, a failure item goes")
        << Items{startItem(1), failedItem(1)} << Items{} << runs({startFailure}) << FilterSettings()
        << QStringList{"workflowFailed:octo/hello/actions/1"};
    // The reverse case: run 1 did start and then failed, so the start item no longer describes it.
    QTest::newRow("a start item whose run now failed normally goes")
        << Items{startItem(1)} << Items{} << runs({workflowRun(1)}) << FilterSettings()
        << QStringList{"workflowStartFailed:octo/hello/actions/1"};
    // The run is looked up by the exact decimal text of the stored subject.
    QTest::newRow("subject that is not the run's decimal text stays")
        << Items{stored(NotificationKind::workflowFailed, "octo/hello/actions/1", "+1")} << Items{}
        << runs({workflowRun(1, WorkflowConclusion::success)}) << FilterSettings() << QStringList{};
    // Run 1 succeeded, so finding it would put the item away. The item stays because 01 is
    // compared as text with 1; approvals, by contrast, parse the number and take 0009 for 9.
    QTest::newRow("subject with a leading zero stays")
        << Items{stored(NotificationKind::workflowFailed, "octo/hello/actions/1", "01")} << Items{}
        << runs({workflowRun(1, WorkflowConclusion::success)}) << FilterSettings() << QStringList{};
    // The text -1 is exactly how that identifier is written, so the run is found and its success
    // settles the item.
    QTest::newRow("negative run identifier")
        << Items{stored(NotificationKind::workflowFailed, "octo/hello/actions/-1", "-1")} << Items{}
        << runs({workflowRun(-1, WorkflowConclusion::success)}) << FilterSettings()
        << QStringList{"workflowFailed:octo/hello/actions/-1"};
}

// ---- Approvals ----------------------------------------------------------------------------

void NotificationReconcilerTests::approvals_data()
{
    addColumns();
    // For approvals the key joins the run and the environment, as in 9-70, while the subject is
    // the run alone.
    const auto approvalItem = [](const QString& key, const QString& subject) {
        return stored(NotificationKind::approvalRequested, key, subject);
    };
    const WorkflowRunSignal waiting = workflowRun(9, WorkflowConclusion::unknown);
    WorkflowRunSignal waitingStatus = waiting;
    waitingStatus.status = QStringLiteral("waiting");
    WorkflowRunSignal done = workflowRun(9, WorkflowConclusion::success);
    // The checked set names the runs whose pending deployments were asked for. It gives an empty
    // deployment list its meaning: "none is waiting" for a run in the set, "not known" for one
    // outside it.
    const auto poll = [](QList<WorkflowRunSignal> runs, QList<PendingDeploymentSignal> deployments,
                          QSet<qint64> checked) {
        NotificationPollInput input = completed({Scope::state});
        input.workflowRuns = std::move(runs);
        input.pendingDeployments = std::move(deployments);
        input.checkedPendingDeploymentRunIDs = std::move(checked);
        return input;
    };
    const NotificationItem item = approvalItem("9-70", "9");

    QTest::newRow("deployment still waits")
        << Items{item} << Items{} << poll({waitingStatus}, {deployment(waitingStatus, 70)}, {9})
        << FilterSettings() << QStringList{};
    // A run that has stopped waiting settles its approvals by itself, so the answer does not
    // depend on its deployments having been asked for.
    QTest::newRow("run no longer waiting") << Items{item} << Items{} << poll({done}, {}, {})
                                           << FilterSettings() << QStringList{"approvalRequested:9-70"};
    QTest::newRow("run waiting, deployments asked for, none for us")
        << Items{item} << Items{} << poll({waitingStatus}, {}, {9}) << FilterSettings()
        << QStringList{"approvalRequested:9-70"};
    // The same input as the row before except for the empty checked set: the missing deployment is
    // now a gap in knowledge, and the item stays.
    QTest::newRow("run waiting, deployments not asked for")
        << Items{item} << Items{} << poll({waitingStatus}, {}, {}) << FilterSettings() << QStringList{};
    // No waiting status is set; the conclusion alone makes the run count as waiting. Its
    // deployments were not asked for, so the item is kept.
    WorkflowRunSignal actionRequired = workflowRun(9, WorkflowConclusion::actionRequired);
    QTest::newRow("action required counts as waiting")
        << Items{item} << Items{} << poll({actionRequired}, {}, {}) << FilterSettings() << QStringList{};
    // Having been asked for is enough to judge by: no deployment of run 9 is left, so the item
    // goes even though the run itself is not listed.
    QTest::newRow("run not in the input, asked for")
        << Items{item} << Items{} << poll({}, {}, {9}) << FilterSettings()
        << QStringList{"approvalRequested:9-70"};
    // The set names run 8, which says nothing about run 9.
    QTest::newRow("run neither in the input nor asked for")
        << Items{item} << Items{} << poll({}, {}, {8}) << FilterSettings() << QStringList{};
    // Environments are judged one by one. Run 9 still waits for 71, which keeps 9-71, while 70 is
    // no longer among its deployments and its item goes.
    QTest::newRow("other environment still waits")
        << Items{item, approvalItem("9-71", "9")} << Items{}
        << poll({waitingStatus}, {deployment(waitingStatus, 71)}, {9}) << FilterSettings()
        << QStringList{"approvalRequested:9-70"};

    // The triggering actor is cleared along with the change of actor, so nothing ties the run to
    // the viewer. The deployment is built from this run and so carries the same actors.
    WorkflowRunSignal othersRun = waitingStatus;
    othersRun.actor = QStringLiteral("amy");
    othersRun.triggeringActor.reset();
    QTest::newRow("someone else's run when only the viewer's count")
        << Items{item} << Items{} << poll({othersRun}, {deployment(othersRun, 70)}, {9}) << FilterSettings()
        << QStringList{"approvalRequested:9-70"};
    // The input is the same as in the row before; the setting alone turns the outcome from going
    // to staying.
    FilterSettings anyRun;
    anyRun.approvalRequestsOnlyForViewerTriggeredRuns = false;
    QTest::newRow("someone else's run when any run counts")
        << Items{item} << Items{} << poll({othersRun}, {deployment(othersRun, 70)}, {9}) << anyRun
        << QStringList{};
    // The deployment is still pending, but the viewer cannot approve it, so there is nothing left
    // to ask of the viewer.
    QTest::newRow("deployment the viewer cannot approve")
        << Items{item} << Items{}
        << poll({waitingStatus}, {deployment(waitingStatus, 70, QStringLiteral("production"), false)}, {9})
        << FilterSettings() << QStringList{"approvalRequested:9-70"};
    FilterSettings off;
    off.approvalRequestsEnabled = false;
    off.approvalRequestsOnlyForViewerTriggeredRuns = false;
    // The switch does not clear items unseen: run 9 is waiting but was not asked for, and run 8 is
    // neither listed nor asked for, so both items stay.
    QTest::newRow("switched off follows the same test")
        << Items{item, approvalItem("8-70", "8")} << Items{}
        << poll({waitingStatus}, {deployment(waitingStatus, 70)}, {}) << off << QStringList{};
    // With run 9 in the checked set the item may be judged, and the switch now outweighs the
    // deployment that would otherwise keep it.
    QTest::newRow("switched off, asked for")
        << Items{item} << Items{} << poll({waitingStatus}, {deployment(waitingStatus, 70)}, {9}) << off
        << QStringList{"approvalRequested:9-70"};

    // The subject is a strictly written signed 64-bit number; anything else keeps the item.
    const NotificationPollInput askedForAll = poll({}, {}, {9, -9, std::numeric_limits<qint64>::min()});
    // The input names 9, -9 and the smallest 64-bit number as asked for and lists no deployments,
    // so a subject that parses to one of them goes. An item that stays in the rows below shows
    // that its text was refused.
    QTest::newRow("not a number") << Items{approvalItem("x", "nine")} << Items{} << askedForAll
                                  << FilterSettings() << QStringList{};
    QTest::newRow("empty subject") << Items{approvalItem("x", "")} << Items{} << askedForAll
                                   << FilterSettings() << QStringList{};
    QTest::newRow("white space around the number")
        << Items{approvalItem("a", " 9"), approvalItem("b", "9 "), approvalItem("c", "\t9\n")} << Items{}
        << askedForAll << FilterSettings() << QStringList{};
    QTest::newRow("plus sign") << Items{approvalItem("a", "+9")} << Items{} << askedForAll << FilterSettings()
                               << QStringList{"approvalRequested:a"};
    QTest::newRow("minus sign") << Items{approvalItem("a", "-9")} << Items{} << askedForAll
                                << FilterSettings() << QStringList{"approvalRequested:a"};
    // Parsed as a number, 0009 is run 9, so the item is judged and goes.
    QTest::newRow("leading zeros") << Items{approvalItem("a", "0009")} << Items{} << askedForAll
                                   << FilterSettings() << QStringList{"approvalRequested:a"};
    // The digits without the sign exceed the largest signed 64-bit number by one, so a parser that
    // read them first and negated afterwards would refuse this valid text.
    QTest::newRow("smallest number") << Items{approvalItem("a", "-9223372036854775808")} << Items{}
                                     << askedForAll << FilterSettings() << QStringList{"approvalRequested:a"};
    // The number is 2^64 + 9. Arithmetic that wrapped at 64 bits would read it as 9, which was
    // asked for, and put the item away; it stays because overflow is refused.
    QTest::newRow("overflow") << Items{approvalItem("a", "18446744073709551625")} << Items{} << askedForAll
                              << FilterSettings() << QStringList{};
}

// ---- Helpers ------------------------------------------------------------------------------

void NotificationReconcilerTests::viewerCommented_data()
{
    QTest::addColumn<QList<ReviewThreadCommentSignal>>("comments");
    QTest::addColumn<QString>("commentID");
    QTest::addColumn<bool>("expected");
    using Comments = QList<ReviewThreadCommentSignal>;
    const QString amy = QStringLiteral("amy");
    QTest::newRow("viewer later") << Comments{threadComment("a", amy, base),
        threadComment("b", viewer, base + 1)}
                                  << "a" << true;
    // Times decide, not places in the list: the viewer's comment stands first but was written at
    // base + 1, after a at base.
    QTest::newRow("viewer later, earlier in the list")
        << Comments{threadComment("b", viewer, base + 1), threadComment("a", amy, base)} << "a" << true;
    // Equal times do not count as later, which matches the same-instant row among the
    // conversations.
    QTest::newRow("viewer at the same instant")
        << Comments{threadComment("a", amy, base), threadComment("b", viewer, base)} << "a" << false;
    QTest::newRow("viewer earlier") << Comments{threadComment("b", viewer, base - 1),
        threadComment("a", amy, base)}
                                    << "a" << false;
    // The reference comment is not in the thread, so there is no time to measure from and the
    // answer is false, although the viewer did write.
    QTest::newRow("unknown comment") << Comments{threadComment("b", viewer, base + 1)} << "a" << false;
    // A comment without an author is not credited to the viewer, even though it comes later.
    QTest::newRow("author absent") << Comments{threadComment("a", amy, base),
        threadComment("b", std::nullopt, base + 1)}
                                   << "a" << false;
    // One identifier twice: the reference is the earlier of the two.
    QTest::newRow("repeated identifier") << Comments{threadComment("a", amy, base + 5),
        threadComment("b", viewer, base + 3), threadComment("a", amy, base + 1)}
                                         << "a" << true;
}

// In the repeated-identifier row a stands at base + 5 and at base + 1, and the viewer wrote at
// base + 3: measured from the earlier one the answer is true, from the later one it would be
// false.
void NotificationReconcilerTests::viewerCommented()
{
    QFETCH(QList<ReviewThreadCommentSignal>, comments);
    QFETCH(QString, commentID);
    QTEST(NotificationReconciler::viewerCommented(
              commentID, reviewThread(QStringLiteral("t"), comments), account()),
        "expected");
}

// Accepted is one optional sign followed by ASCII digits, within the signed 64-bit range, and
// nothing around or between them. In the rows that are refused the value column is a mere filler
// and is not compared.
void NotificationReconcilerTests::runIdentifiers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("value");
    QTest::newRow("digits") << "42" << true << qint64(42);
    QTest::newRow("plus") << "+42" << true << qint64(42);
    QTest::newRow("minus") << "-42" << true << qint64(-42);
    QTest::newRow("largest") << "9223372036854775807" << true << std::numeric_limits<qint64>::max();
    QTest::newRow("smallest") << "-9223372036854775808" << true << std::numeric_limits<qint64>::min();
    // This row and the next step just outside the range on either side, so together with the two
    // before them they fix both limits exactly.
    QTest::newRow("one past the largest") << "9223372036854775808" << false << qint64(0);
    QTest::newRow("one past the smallest") << "-9223372036854775809" << false << qint64(0);
    QTest::newRow("empty") << "" << false << qint64(0);
    QTest::newRow("sign only") << "-" << false << qint64(0);
    QTest::newRow("two signs") << "+-4" << false << qint64(0);
    QTest::newRow("leading space") << " 4" << false << qint64(0);
    QTest::newRow("trailing line break") << "4\n" << false << qint64(0);
    QTest::newRow("inner space") << "4 2" << false << qint64(0);
    QTest::newRow("decimal point") << "4.0" << false << qint64(0);
    QTest::newRow("hexadecimal") << "0x10" << false << qint64(0);
    // Unicode classes these characters and the full-width ones below as decimal digits, so a
    // general digit test would accept them. The parser has to ask for ASCII digits.
    QTest::newRow("non-ASCII digits") << QString::fromUtf8("\u0664\u0662") << false << qint64(0);
    QTest::newRow("full-width digits") << QString::fromUtf8("\uff14\uff12") << false << qint64(0);
}

void NotificationReconcilerTests::runIdentifiers()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(qint64, value);
    const std::optional<qint64> parsed = NotificationReconciler::parseRunID(text);
    QCOMPARE(parsed.has_value(), valid);
    // Refused text leaves the optional empty, and dereferencing it would be undefined behaviour,
    // so the value is read only in valid rows.
    if (valid) {
        QCOMPARE(*parsed, value);
    }
}

void NotificationReconcilerTests::classifiedItemsOfAnUnchangedPollStay()
{
    // What the classifier reports from a poll, stored and reconciled against the same poll,
    // is never dismissed at once.
    NotificationPollInput input = completed(bothScopes);
    input.mentionCandidates = {candidate(1, QString(), base,
        {comment(QStringLiteral("c1"), QStringLiteral("amy"), QStringLiteral("@octo"), base + 1)})};
    // The viewer opens the thread and amy answers one step later, which gives a reply that no
    // later comment of the viewer has settled. The two reviews by ben come in different states, an
    // approval and a request for changes.
    input.pullRequests = {withReviews(withThreads(pullRequest(2),
                                          {reviewThread(QStringLiteral("t"),
                                              {threadComment("c2", viewer, base + 1),
                                                  threadComment("c3", QStringLiteral("amy"), base + 2)})}),
        {review("r1", QStringLiteral("ben"), PullRequestReviewState::approved, base + 3),
            review("r2", QStringLiteral("ben"), PullRequestReviewState::changesRequested, base + 4)})};
    input.reviewRequestPullRequests = {pullRequest(3, QStringLiteral("amy"))};
    input.pullRequestChecks
        = {checks(4, {checkRun("lint", QStringLiteral("completed"), QStringLiteral("failure"), base + 5)})};
    input.assignedSubjects = {
        AssignedSubjectSignal{QStringLiteral("octo/hello"), 5, {}, AssignedSubjectKind::issue, {}, {}, base}};
    WorkflowRunSignal waitingRun = workflowRun(8, WorkflowConclusion::unknown);
    waitingRun.status = QStringLiteral("waiting");
    // A different workflow name keeps run 8 apart from the failed run 6; under one name, a later
    // run could supersede the failure and remove its item.
    waitingRun.name = QStringLiteral("Deploy");
    input.workflowRuns = {workflowRun(6), waitingRun};
    input.pendingDeployments = {deployment(waitingRun, 80)};
    // With run 8 marked as asked for, the approval item has to be kept by its deployment 80.
    // Without this entry it would stay merely because nothing was checked.
    input.checkedPendingDeploymentRunIDs = {8};

    const QHash<QString, QList<QString>> globs{
        {QStringLiteral("octo/hello"), FilterSettings::defaultBranchGlobs()}};
    // The classifier takes a cursor and the current time, while the reconciler below gets neither,
    // so an item does not go stale there through age alone.
    const Items items
        = NotificationClassifier().classify(input, account(), FilterSettings(), cursorAtBase(), globs, now);
    // The input holds nine causes: a mention, a thread reply, two reviews, a review request, a
    // failed check, an assignment, a failed run and a pending deployment. The count also guards
    // the next check, which an empty list would pass without proving anything.
    QCOMPARE(items.size(), 9);
    // The same list is passed as stored and as classified, the state just after a first poll has
    // been saved, so a new item must not push out another from its own poll either.
    QVERIFY(NotificationReconciler()
                .staleItemIDs(items, items, input, account(), FilterSettings(), globs)
                .isEmpty());
}

// No GUI is needed, so a QCoreApplication is enough. The .moc include follows because the Q_OBJECT
// class is defined in this source.
QTEST_GUILESS_MAIN(NotificationReconcilerTests)
#include "tst_notification_reconciler.moc"
