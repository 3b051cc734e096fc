/*
 * Runs NotificationClassifier over hand-made poll inputs and compares the items it returns with
 * exact expected values. Tests of a single rule switch on that rule alone through only(), while
 * tests of shared behaviour, such as merging by identifier and sorting newest first, leave the
 * switches on. The local classify() supplies the account, the time and, unless a test passes its
 * own, a cursor with each kind at `base`. Results mostly pass through describe(), so one line
 * shows identifier, title, detail, actor, subject, address and time together, and list comparisons
 * check the order as well.
 */
#include "GitHubSignalBuilders.h"

#include "Notifications/NotificationClassifier.h"

#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

// QtTest handles column types through the metatype system. The declarations make these two types
// usable in addColumn and QFETCH and have to stand before the first such use.
Q_DECLARE_METATYPE(NotificationPollInput)
Q_DECLARE_METATYPE(FilterSettings)

namespace {

using Switch = bool FilterSettings::*;

// Eight switches govern the nine GitHub kinds, because workflowFailuresEnabled covers both failed
// runs and runs that failed to start. A new kind switch belongs in this list: one left out would
// keep its default in only() and in the "all off" row, and its items could mix into other tests.
const QList<Switch> kindSwitches{
    &FilterSettings::mentionEnabled,
    &FilterSettings::reviewThreadRepliesEnabled,
    &FilterSettings::reviewRequestsEnabled,
    &FilterSettings::reviewsOnOwnPullRequestsEnabled,
    &FilterSettings::pullRequestCheckFailuresEnabled,
    &FilterSettings::assignedItemsEnabled,
    &FilterSettings::workflowFailuresEnabled,
    &FilterSettings::approvalRequestsEnabled,
};

// Walks the list of kind switches and sets each to whether it is the one asked for. Settings
// outside the list keep their defaults, so a test that depends on one of those sets it on the
// result.
FilterSettings only(Switch enabled)
{
    FilterSettings settings;
    for (const Switch s : kindSwitches) {
        settings.*s = (s == enabled);
    }
    return settings;
}

QList<NotificationItem> classify(const NotificationPollInput& input, const FilterSettings& settings,
    const PollCursor& cursor = cursorAtBase(), const QHash<QString, QList<QString>>& globs = {})
{
    // With no globs passed, each repository is without an entry and the default branch globs
    // apply. Lookbacks are not passed here; a test that needs them calls the classifier itself.
    return NotificationClassifier().classify(input, account(), settings, cursor, globs, now);
}

// The second argument takes item identifiers such as mention:c1, with the kind in front, and not
// the bare identifier of a comment.
NotificationPollInput mentionInput(QList<MentionCandidate> candidates, QSet<QString> reacted = {})
{
    NotificationPollInput input;
    input.mentionCandidates = std::move(candidates);
    input.viewerReactedItemIDs = std::move(reacted);
    return input;
}

NotificationPollInput pullRequestInput(QList<PullRequestSignal> pullRequests, QSet<QString> reacted = {})
{
    NotificationPollInput input;
    input.pullRequests = std::move(pullRequests);
    input.viewerReactedItemIDs = std::move(reacted);
    return input;
}

// Takes the signal by value and returns the changed copy, so calls can be nested:
// withReviews(withThreads(...), ...) gives one pull request with both.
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

// A poll input that gives one item of every GitHub kind.
NotificationPollInput oneOfEach()
{
    NotificationPollInput input;
    // Each entry is built to pass its rule under default settings and a cursor at `base`. The
    // times after `base` and the subject numbers are distinct enough that no two items share an
    // identifier.
    input.mentionCandidates = {candidate(1, QStringLiteral("hi @octo"), base + 1)};
    // One pull request yields two items. The thread gives a reply because alice writes after the
    // viewer, and the review by bob gives a second item because the viewer is the author of the
    // pull request.
    input.pullRequests = {withReviews(
        withThreads(pullRequest(2),
            {reviewThread(QStringLiteral("t"),
                {threadComment(QStringLiteral("c1"), viewer, base + 1),
                    threadComment(QStringLiteral("c2"), QStringLiteral("alice"), base + 2)})}),
        {review(QStringLiteral("r1"), QStringLiteral("bob"), PullRequestReviewState::commented, base + 3)})};
    input.reviewRequestPullRequests = {pullRequest(3, QStringLiteral("carol"))};
    // The only run is completed and failed. A second run still in progress would hold the item
    // back.
    input.pullRequestChecks = {checks(4,
        {checkRun(
            QStringLiteral("lint"), QStringLiteral("completed"), QStringLiteral("failure"), base + 4)})};
    input.assignedSubjects = {AssignedSubjectSignal{QStringLiteral("octo/hello"), 5,
        QStringLiteral("Issue 5"), AssignedSubjectKind::issue, QStringLiteral("dave"), {}, base + 5}};
    // Recognised as a failed start by its conclusion; a row of workflowFailures_data covers the
    // other way, by status.
    WorkflowRunSignal startFailure = workflowRun(7, WorkflowConclusion::startupFailure);
    // Named apart from run 6, since runs of one workflow on one branch compete and only the newest
    // stands. With a shared name the input could lose one of its two workflow kinds.
    startFailure.name = QStringLiteral("Deploy");
    input.workflowRuns = {workflowRun(6), startFailure};
    // Run 8 stands only in the deployments, not among the workflow runs, so it adds the approval
    // and nothing else.
    input.pendingDeployments = {deployment(workflowRun(8, WorkflowConclusion::actionRequired), 80)};
    return input;
}

// Returns a set, so the number of items per kind and their order are lost; tests that care about
// those compare lists.
QSet<NotificationKind> kindsOf(const QList<NotificationItem>& items)
{
    QSet<NotificationKind> kinds;
    for (const NotificationItem& item : items) {
        kinds.insert(item.kind);
    }
    return kinds;
}

} // namespace

// QtTest finds the private slots by name and fills the table of foo_data() before it runs foo()
// once per row. Rename the two together, or the test loses its table. Slots without such a partner
// run once.
class NotificationClassifierTests : public QObject {
    Q_OBJECT

private slots:
    void everyItemCarriesTheGitHubFrame();
    void switchesGateTheirRules_data();
    void switchesGateTheirRules();
    void oneItemPerIdentifier_data();
    void oneItemPerIdentifier();
    void newestFirstAcrossKinds();

    void mentions_data();
    void mentions();
    void reviewThreadReplies_data();
    void reviewThreadReplies();
    void reviewsReceived_data();
    void reviewsReceived();
    void reviewApprovalDetail_data();
    void reviewApprovalDetail();

    void reviewRequests_data();
    void reviewRequests();
    void failedChecks_data();
    void failedChecks();
    void failedChecksResumeAtTheLastPoll();
    void repositoriesNotReadLatelyReachPastTheCursor();
    void pullRequestCheckDetail_data();
    void pullRequestCheckDetail();
    void assignments();
    void workflowFailures_data();
    void workflowFailures();
    void approvals_data();
    void approvals();
};

// ---- Frame --------------------------------------------------------------------------------

void NotificationClassifierTests::everyItemCarriesTheGitHubFrame()
{
    NotificationPollInput input = oneOfEach();
    // Only the review request gets the capitals, so the last check of this test can tell a name
    // carried unchanged from one put in lower case.
    for (PullRequestSignal& pr : input.reviewRequestPullRequests) {
        pr.repositoryFullName = QStringLiteral("Octo/Hello");
    }
    const QList<NotificationItem> items = classify(input, FilterSettings());
    // Nine items for nine kinds. An input lost to a rule, or one counted twice, shows here before
    // the loop looks at single fields.
    QCOMPARE(items.size(), 9);
    for (const NotificationItem& item : items) {
        QCOMPARE(item.source, NotificationSource::github);
        // For GitHub the context is the repository itself, as both identifier and label.
        QCOMPARE(item.contextID, item.repositoryFullName);
        QCOMPARE(item.contextLabel, item.repositoryFullName);
        // An item has a single time from its signal, which fills both fields.
        QCOMPARE(item.createdAt, item.updatedAt);
        QVERIFY(item.isUnread);
        QVERIFY(!item.isDismissed);
        // The kind in front keeps identifiers of different rules apart: subject octo/hello#1 can
        // have a mention: item and a reviewRequested: item at once.
        QVERIFY(item.id.startsWith(rawValue(item.kind) + QLatin1Char(':')));
    }
    // The repository is carried exactly as the signal gives it.
    QVERIFY(ids(items).contains(QStringLiteral("reviewRequested:Octo/Hello#3")));
}

void NotificationClassifierTests::switchesGateTheirRules_data()
{
    QTest::addColumn<FilterSettings>("settings");
    QTest::addColumn<QList<NotificationKind>>("missing");

    const QList<NotificationKind> none;
    QTest::newRow("all on") << FilterSettings() << none;
    // Starts from the defaults and clears each listed switch, so any kind that still appears is
    // governed by something outside the list.
    FilterSettings allOff;
    for (const Switch s : kindSwitches) {
        allOff.*s = false;
    }
    // The first nine cases are the GitHub kinds. This depends on their order in the enumeration: a
    // kind added among them changes the 9 here and in the test function.
    QTest::newRow("all off") << allOff << allCases<NotificationKind>().mid(0, 9);

    // Pairs a switch with the kinds that must vanish when it alone is off. The workflow switch is
    // the one with two kinds.
    const QList<std::pair<const char*, std::pair<Switch, QList<NotificationKind>>>> rows{
        {"mentions off", {&FilterSettings::mentionEnabled, {NotificationKind::mention}}},
        {"replies off", {&FilterSettings::reviewThreadRepliesEnabled, {NotificationKind::reviewThreadReply}}},
        {"review requests off",
            {&FilterSettings::reviewRequestsEnabled, {NotificationKind::reviewRequested}}},
        {"reviews off",
            {&FilterSettings::reviewsOnOwnPullRequestsEnabled, {NotificationKind::reviewReceived}}},
        {"checks off",
            {&FilterSettings::pullRequestCheckFailuresEnabled, {NotificationKind::pullRequestChecksFailed}}},
        {"assignments off", {&FilterSettings::assignedItemsEnabled, {NotificationKind::assignedSubject}}},
        {"workflows off",
            {&FilterSettings::workflowFailuresEnabled,
                {NotificationKind::workflowFailed, NotificationKind::workflowStartFailed}}},
        {"approvals off", {&FilterSettings::approvalRequestsEnabled, {NotificationKind::approvalRequested}}},
    };
    for (const auto& [name, row] : rows) {
        // Fresh defaults for each row, so a switch turned off in one row does not carry over to
        // the next.
        FilterSettings settings;
        settings.*(row.first) = false;
        QTest::newRow(name) << settings << row.second;
    }
    // Only the API client reads the drafts switch; the sound plays no part.
    FilterSettings drafts;
    drafts.reviewRequestsIncludeDrafts = true;
    drafts.notificationSound = NotificationSound::none;
    QTest::newRow("drafts and sound are not read") << drafts << none;
}

void NotificationClassifierTests::switchesGateTheirRules()
{
    QFETCH(FilterSettings, settings);
    QFETCH(QList<NotificationKind>, missing);
    const QList<NotificationKind> gitHubKinds = allCases<NotificationKind>().mid(0, 9);
    // Starts from all GitHub kinds and takes away those the row names, so a row lists only what
    // its settings suppress.
    QSet<NotificationKind> expected(gitHubKinds.cbegin(), gitHubKinds.cend());
    for (const NotificationKind kind : missing) {
        expected.remove(kind);
    }
    // The whole set is compared. That catches a switch that does nothing as well as one that also
    // silences a kind it should leave alone.
    QCOMPARE(kindsOf(classify(oneOfEach(), settings)), expected);
}

void NotificationClassifierTests::oneItemPerIdentifier_data()
{
    QTest::addColumn<NotificationPollInput>("input");
    QTest::addColumn<QStringList>("expected");

    // Two candidates with one subject identifier, as two searches may return.
    MentionCandidate earlier = candidate(1, QStringLiteral("@octo"), base + 10);
    // Same number, hence the same subject and the same identifier mention:octo/hello#1, but ten
    // seconds later.
    MentionCandidate later = candidate(1, QStringLiteral("@octo"), base + 20);
    // The test compares titles, so the changed title tells which of the two copies survived.
    later.title = QStringLiteral("later copy");
    QTest::newRow("latest change wins, also when it comes second")
        << mentionInput({earlier, later}) << QStringList{QStringLiteral("later copy")};
    // Together with the row before, this shows that the time decides and not the place in the
    // list.
    QTest::newRow("latest change wins, also when it comes first")
        << mentionInput({later, earlier}) << QStringList{QStringLiteral("later copy")};
    MentionCandidate sameTime = earlier;
    // Copied from the earlier candidate, so the times are equal and only the title differs.
    sameTime.title = QStringLiteral("second copy");
    QTest::newRow("equal times keep the first")
        << mentionInput({earlier, sameTime}) << QStringList{QStringLiteral("Issue 1")};

    // One comment reached through two candidates gives one item.
    const IssueCommentSignal shared
        = comment(QStringLiteral("c9"), QStringLiteral("alice"), QStringLiteral("@octo"), base + 5);
    // Both candidates have an empty body and so no text mention. Each leads to the same item,
    // mention:c9 at base + 5, and with equal times the one met first stays, which carries the
    // title of candidate 1.
    MentionCandidate a = candidate(1, QString(), base, {shared});
    MentionCandidate b = candidate(2, QString(), base, {shared});
    QTest::newRow("shared comment") << mentionInput({a, b}) << QStringList{QStringLiteral("Issue 1")};
}

void NotificationClassifierTests::oneItemPerIdentifier()
{
    QFETCH(NotificationPollInput, input);
    QFETCH(QStringList, expected);
    QStringList titles;
    // All switches may stay on, since these inputs hold nothing but mention candidates.
    for (const NotificationItem& item : classify(input, FilterSettings())) {
        titles.append(item.title);
    }
    QCOMPARE(titles, expected);
}

void NotificationClassifierTests::newestFirstAcrossKinds()
{
    // The times are 30 for the mention, 20 and 40 for the two assignments and 20 for the review
    // request. Sorted newest first that gives subjects 6, 1, 7 and 5, with 7 and 5 tied.
    NotificationPollInput input;
    input.mentionCandidates = {candidate(1, QStringLiteral("@octo"), base + 30)};
    input.assignedSubjects = {AssignedSubjectSignal{QStringLiteral("octo/hello"), 5, QStringLiteral("A"),
                                  AssignedSubjectKind::issue, {}, {}, base + 20},
        AssignedSubjectSignal{QStringLiteral("octo/hello"), 6, QStringLiteral("B"),
            AssignedSubjectKind::issue, {}, {}, base + 40}};
    PullRequestSignal requested = pullRequest(7, QStringLiteral("carol"));
    // Replaces the builder's base + 10 to make the tie with assignment 5. Without it the request
    // would simply be the oldest.
    requested.updatedAt = base + 20;
    input.reviewRequestPullRequests = {requested};
    // Equal times keep the order in which the rules ran: review requests before assignments.
    QCOMPARE(ids(classify(input, FilterSettings())),
        (QStringList{QStringLiteral("assignedSubject:octo/hello#6"), QStringLiteral("mention:octo/hello#1"),
            QStringLiteral("reviewRequested:octo/hello#7"), QStringLiteral("assignedSubject:octo/hello#5")}));
}

// ---- Mentions -----------------------------------------------------------------------------

void NotificationClassifierTests::mentions_data()
{
    QTest::addColumn<NotificationPollInput>("input");
    QTest::addColumn<QStringList>("expected");

    // A mention in the opening text links to the subject, one in a comment to that comment, so the
    // address in an expected line shows which of the two was chosen.
    const QString issue = QStringLiteral("https://github.example/issues/1");
    const auto commentURL = [](const char* id) {
        return QStringLiteral("https://github.example/comment/") + QLatin1String(id);
    };

    QTest::newRow("text mention after the baseline")
        << mentionInput({candidate(1, QStringLiteral("please look @octo"), base + 1)})
        << QStringList{"mention:octo/hello#1 | Issue 1 | Mentioned in the thread | - | octo/hello#1 | "
               + issue + " | 1"};
    // The last change, at base + 500, is past the baseline, yet nothing is reported: the opening
    // time decides whether a text mention is new.
    QTest::newRow("text mention at the baseline is not new")
        << mentionInput({candidate(1, QStringLiteral("@octo"), base)}) << QStringList{};
    // The account says Octo and the body @OCTO, so neither side is in lower case and both have to
    // be folded.
    QTest::newRow("letter case ignored on both sides")
        << mentionInput({candidate(1, QStringLiteral("hey @OCTO!"), base + 1)})
        << QStringList{"mention:octo/hello#1 | Issue 1 | Mentioned in the thread | - | octo/hello#1 | "
               + issue + " | 1"};
    // The login is searched for as plain text, so @octo is also found at the start of @octo-bot
    // and the comment counts.
    QTest::newRow("no word boundary")
        << mentionInput({candidate(1, QString(), base,
               {comment(QStringLiteral("c1"), QStringLiteral("alice"), QStringLiteral("ping @octo-bot"),
                   base + 2)})})
        << QStringList{"mention:c1 | Issue 1 | Mentioned by alice | alice | octo/hello#1 | "
               + commentURL("c1") + " | 2"};
    QTest::newRow("login without at sign is no mention")
        << mentionInput({candidate(1, QStringLiteral("octo said"), base + 1)}) << QStringList{};
    // A candidate gives at most one item. Comment c2 at 9 beats c1 at 5 although it is listed
    // first, and any matching new comment goes before the text mention at 1.
    QTest::newRow("the later of two matching comments, text mention replaced")
        << mentionInput({candidate(1, QStringLiteral("@octo"), base + 1,
               {comment(QStringLiteral("c2"), QStringLiteral("bob"), QStringLiteral("@octo again"), base + 9),
                   comment(
                       QStringLiteral("c1"), QStringLiteral("alice"), QStringLiteral("@octo"), base + 5)})})
        << QStringList{
               "mention:c2 | Issue 1 | Mentioned by bob | bob | octo/hello#1 | " + commentURL("c2") + " | 9"};
    // Only a strictly later comment replaces the one already chosen, so c1 stays when both are at
    // 5.
    QTest::newRow("matching comments at one time: the first")
        << mentionInput({candidate(1, QString(), base,
               {comment(QStringLiteral("c1"), QStringLiteral("alice"), QStringLiteral("@octo"), base + 5),
                   comment(QStringLiteral("c2"), QStringLiteral("bob"), QStringLiteral("@octo"), base + 5)})})
        << QStringList{"mention:c1 | Issue 1 | Mentioned by alice | alice | octo/hello#1 | "
               + commentURL("c1") + " | 5"};
    // The detail says "someone" while the actor stays empty, which describe() prints as "-".
    QTest::newRow("comment without author")
        << mentionInput({candidate(1, QString(), base,
               {comment(QStringLiteral("c1"), std::nullopt, QStringLiteral("@octo"), base + 3)})})
        << QStringList{"mention:c1 | Issue 1 | Mentioned by someone | - | octo/hello#1 | " + commentURL("c1")
               + " | 3"};
    // The comment at the baseline is dropped before the choice is made, so it cannot displace the
    // opening text, which is one second newer.
    QTest::newRow("comment at the baseline falls back to the text")
        << mentionInput({candidate(1, QStringLiteral("@octo"), base + 1,
               {comment(QStringLiteral("c1"), QStringLiteral("alice"), QStringLiteral("@octo"), base)})})
        << QStringList{"mention:octo/hello#1 | Issue 1 | Mentioned in the thread | - | octo/hello#1 | "
               + issue + " | 1"};
    // The author of a mention is not compared with the viewer, unlike in the reply and review
    // rules.
    QTest::newRow("the viewer's own comment counts")
        << mentionInput({candidate(1, QString(), base,
               {comment(
                   QStringLiteral("c1"), QStringLiteral("octo"), QStringLiteral("cc @octo"), base + 4)})})
        << QStringList{"mention:c1 | Issue 1 | Mentioned by octo | octo | octo/hello#1 | " + commentURL("c1")
               + " | 4"};

    IssueCommentSignal withoutURL
        = comment(QStringLiteral("c1"), QStringLiteral("alice"), QStringLiteral("@octo"), base + 4);
    // The builder gives each comment an address, so it is removed afterwards to reach the
    // fallback.
    withoutURL.url.reset();
    QTest::newRow("comment without address takes the candidate's")
        << mentionInput({candidate(1, QString(), base, {withoutURL})})
        << QStringList{
               "mention:c1 | Issue 1 | Mentioned by alice | alice | octo/hello#1 | " + issue + " | 4"};

    // The latest match is chosen first and only then checked for a reaction. Comment c2 at 3 is
    // chosen and reacted to, so the candidate gives nothing; it does not go back to c1 at 2.
    QTest::newRow("reacted latest comment hides an older unreacted one") << mentionInput({candidate(1,
        QString(), base,
        {comment(QStringLiteral("c1"), QStringLiteral("alice"), QStringLiteral("@octo"), base + 2),
            comment(QStringLiteral("c2"), QStringLiteral("bob"), QStringLiteral("@octo"), base + 3, true)})})
                                                                         << QStringList{};
    // Here the comment itself carries no reaction. The identifier of the finished item, found in
    // the set of the poll input, is enough to drop it.
    QTest::newRow("reacted item identifier") << mentionInput(
        {candidate(1, QString(), base,
            {comment(QStringLiteral("c1"), QStringLiteral("alice"), QStringLiteral("@octo"), base + 2)})},
        {QStringLiteral("mention:c1")}) << QStringList{};
    // The last argument of candidate() marks the opening text as reacted to.
    QTest::newRow("reacted candidate hides a text mention")
        << mentionInput({candidate(1, QStringLiteral("@octo"), base + 1, {}, true)}) << QStringList{};
    // A reaction to the opening text covers that text alone; comment c1 is judged by its own flag
    // and stays.
    QTest::newRow("reacted candidate does not hide a comment mention")
        << mentionInput({candidate(1, QStringLiteral("@octo"), base + 1,
               {comment(QStringLiteral("c1"), QStringLiteral("alice"), QStringLiteral("@octo"), base + 2)},
               true)})
        << QStringList{"mention:c1 | Issue 1 | Mentioned by alice | alice | octo/hello#1 | "
               + commentURL("c1") + " | 2"};

    // Built without the helper, which cannot leave out the opening time. Address and opening time
    // are both missing, with the last change at base + 7.
    const MentionCandidate unknownOpening = MentionCandidate::make(QStringLiteral("octo/hello"),
        QStringLiteral("octo/hello#2"), QStringLiteral("Issue 2"), QStringLiteral("@octo"), {}, std::nullopt,
        std::nullopt, base + 7, false);
    // The last change stands in for the missing opening time, both against the baseline and as the
    // time of the item, hence the 7. With no address to fall back on, "-" is expected.
    QTest::newRow("unknown opening time is the last change")
        << mentionInput({unknownOpening})
        << QStringList{QStringLiteral(
               "mention:octo/hello#2 | Issue 2 | Mentioned in the thread | - | octo/hello#2 | - | 7")};
}

void NotificationClassifierTests::mentions()
{
    QFETCH(NotificationPollInput, input);
    QFETCH(QStringList, expected);
    // With the other rules off, an empty expected list means that the mention rule itself gave
    // nothing.
    QCOMPARE(describe(classify(input, only(&FilterSettings::mentionEnabled))), expected);
}

// ---- Review-thread replies ----------------------------------------------------------------

void NotificationClassifierTests::reviewThreadReplies_data()
{
    QTest::addColumn<NotificationPollInput>("input");
    QTest::addColumn<QStringList>("expected");

    const auto replyURL = [](const char* id) {
        return QStringLiteral("https://github.example/thread-comment/") + QLatin1String(id);
    };
    // Wraps the comments in one thread of the viewer's pull request 1, so a row shows only who
    // wrote when, and where needed whether the thread is resolved and on which path.
    const auto inThread = [](QList<ReviewThreadCommentSignal> comments, bool resolved = false,
                              std::optional<QString> path = std::nullopt) {
        return pullRequestInput({withThreads(pullRequest(1),
            {reviewThread(
                QStringLiteral("t1"), std::move(comments), resolved, std::nullopt, std::move(path))})});
    };
    const QString alice = QStringLiteral("alice");

    // Alice's comment at 2 is followed by the viewer's at 3, so nothing in the thread waits for an
    // answer.
    QTest::newRow("viewer answered last") << inThread({threadComment("a", viewer, base + 1),
        threadComment("b", alice, base + 2), threadComment("c", viewer, base + 3)})
                                          << QStringList{};
    // Only what comes after the viewer's last comment counts as a reply: a at 1 lies before it and
    // c at 3 after it, so c is reported.
    QTest::newRow("reply after the viewer")
        << inThread({threadComment("a", alice, base + 1), threadComment("b", viewer, base + 2),
               threadComment("c", alice, base + 3)})
        << QStringList{
               "reviewThreadReply:c | PR 1 | alice replied to your review thread | alice | octo/hello#1 | "
               + replyURL("c") + " | 3"};
    // A thread becomes the viewer's by a comment of theirs. Being the author of the pull request
    // is not enough.
    QTest::newRow("viewer never wrote") << inThread({threadComment("a", alice, base + 3)}) << QStringList{};
    // The same two comments would give an item in an open thread; the resolved flag alone
    // suppresses it.
    QTest::newRow("resolved thread") << inThread(
        {threadComment("a", viewer, base + 1), threadComment("b", alice, base + 2)}, true)
                                     << QStringList{};
    QTest::newRow("thread on a file")
        << inThread({threadComment("a", viewer, base + 1), threadComment("b", alice, base + 2)}, false,
               QStringLiteral("src/a.c"))
        << QStringList{"reviewThreadReply:b | PR 1 | alice replied to your review thread in src/a.c | alice "
                       "| octo/hello#1 | "
               + replyURL("b") + " | 2"};
    QTest::newRow("reply without author")
        << inThread({threadComment("a", viewer, base + 1), threadComment("b", std::nullopt, base + 2)})
        << QStringList{
               "reviewThreadReply:b | PR 1 | Someone replied to your review thread | - | octo/hello#1 | "
               + replyURL("b") + " | 2"};
    // Read in list order the viewer would have the last word and nothing would be reported.
    // Ordered by time it is a at 1, then b at 5, which makes b a reply.
    QTest::newRow("comments ordered by time, not by list")
        << inThread({threadComment("b", alice, base + 5), threadComment("a", viewer, base + 1)})
        << QStringList{
               "reviewThreadReply:b | PR 1 | alice replied to your review thread | alice | octo/hello#1 | "
               + replyURL("b") + " | 5"};
    // The viewer's comment may lie before the baseline, since it only shows that the viewer took
    // part. The reply has to be later than the baseline, and at `base` it is not.
    QTest::newRow("reply at the baseline is not new")
        << inThread({threadComment("a", viewer, base - 10), threadComment("b", alice, base)})
        << QStringList{};
    // One item per thread: b at 4 is reported although c follows it in the list, because c was
    // written at 2.
    QTest::newRow("the latest of several replies")
        << inThread({threadComment("a", viewer, base + 1), threadComment("b", alice, base + 4),
               threadComment("c", QStringLiteral("bob"), base + 2)})
        << QStringList{
               "reviewThreadReply:b | PR 1 | alice replied to your review thread | alice | octo/hello#1 | "
               + replyURL("b") + " | 4"};
    QTest::newRow("replies at one time: the first")
        << inThread({threadComment("a", viewer, base + 1), threadComment("b", alice, base + 4),
               threadComment("c", QStringLiteral("bob"), base + 4)})
        << QStringList{
               "reviewThreadReply:b | PR 1 | alice replied to your review thread | alice | octo/hello#1 | "
               + replyURL("b") + " | 4"};
    // The viewer appears as OCTO and octo. If the logins were compared exactly, neither would be
    // the viewer's; the next-to-last comment by alice is answered only when case is ignored.
    QTest::newRow("viewer login in other letter case")
        << inThread({threadComment("a", QStringLiteral("OCTO"), base + 1),
               threadComment("b", alice, base + 2), threadComment("c", QStringLiteral("octo"), base + 3)})
        << QStringList{};
    // The reaction sits on the reply itself; the next row reaches the same result through the item
    // identifier in the poll input.
    QTest::newRow("reacted latest reply")
        << inThread({threadComment("a", viewer, base + 1), threadComment("b", alice, base + 2, true)})
        << QStringList{};

    NotificationPollInput reactedID
        = inThread({threadComment("a", viewer, base + 1), threadComment("b", alice, base + 2)});
    reactedID.viewerReactedItemIDs = {QStringLiteral("reviewThreadReply:b")};
    QTest::newRow("reacted item identifier") << reactedID << QStringList{};

    // Kept as a separate object because the builder sets an address that has to be removed again.
    ReviewThreadCommentSignal withoutURL = threadComment("b", alice, base + 2);
    withoutURL.url.reset();
    QTest::newRow("reply without address takes the pull request's")
        << inThread({threadComment("a", viewer, base + 1), withoutURL})
        << QStringList{QStringLiteral("reviewThreadReply:b | PR 1 | alice replied to your review thread | "
                                      "alice | octo/hello#1 | https://github.example/pull/1 | 2")};

    // The rule trusts the poll to hand it the viewer's pull requests: author and state are not read.
    NotificationPollInput closedByOther
        = pullRequestInput({withThreads(pullRequest(2, alice, PullRequestState::merged),
            {reviewThread(QStringLiteral("t"),
                {threadComment("a", viewer, base + 1), threadComment("b", alice, base + 2)})})});
    // The pull request is merged and belongs to alice, either of which would stop the review rule;
    // the reply is reported all the same.
    QTest::newRow("author and state not read")
        << closedByOther
        << QStringList{
               "reviewThreadReply:b | PR 2 | alice replied to your review thread | alice | octo/hello#2 | "
               + replyURL("b") + " | 2"};
}

void NotificationClassifierTests::reviewThreadReplies()
{
    QFETCH(NotificationPollInput, input);
    QFETCH(QStringList, expected);
    QCOMPARE(describe(classify(input, only(&FilterSettings::reviewThreadRepliesEnabled))), expected);
}

// ---- Reviews received ---------------------------------------------------------------------

void NotificationClassifierTests::reviewsReceived_data()
{
    QTest::addColumn<NotificationPollInput>("input");
    QTest::addColumn<QStringList>("expected");

    const QString dave = QStringLiteral("dave");
    const auto reviewURL
        = [](const char* id) { return QStringLiteral("https://github.example/review/") + QLatin1String(id); };
    const QString pull1 = QStringLiteral("https://github.example/pull/1");
    using S = PullRequestReviewState;

    // Reviews other than approvals give an item each, with the review's own identifier. They come
    // out newest first, so r2 at 3 stands before r1 at 2.
    QTest::newRow("changes requested and a comment")
        << pullRequestInput({withReviews(pullRequest(1),
               {review("r1", dave, S::changesRequested, base + 2),
                   review("r2", dave, S::commented, base + 3)})})
        << QStringList{"reviewReceived:r2 | PR 1 | dave left a review comment | dave | octo/hello#1 | "
                   + reviewURL("r2") + " | 3",
               "reviewReceived:r1 | PR 1 | dave requested changes | dave | octo/hello#1 | " + reviewURL("r1")
                   + " | 2"};
    QTest::newRow("review without author or address")
        << pullRequestInput({withReviews(
               pullRequest(1), {review("r1", std::nullopt, S::changesRequested, base + 2, false)})})
        << QStringList{
               "reviewReceived:r1 | PR 1 | Someone requested changes | - | octo/hello#1 | " + pull1 + " | 2"};
    // Unlike the reply rule, this one compares the author of the pull request with the viewer and
    // leaves out the rest.
    QTest::newRow("pull request of another author") << pullRequestInput(
        {withReviews(pullRequest(1, dave), {review("r1", QStringLiteral("eve"), S::commented, base + 2)})})
                                                    << QStringList{};
    QTest::newRow("closed pull request") << pullRequestInput({withReviews(
        pullRequest(1, viewer, PullRequestState::closed), {review("r1", dave, S::commented, base + 2)})})
                                         << QStringList{};
    QTest::newRow("merged pull request") << pullRequestInput({withReviews(
        pullRequest(1, viewer, PullRequestState::merged), {review("r1", dave, S::commented, base + 2)})})
                                         << QStringList{};
    // Only closed and merged pull requests are left out. An unknown state is treated like an open
    // one, so a state that could not be read does not hide a review.
    QTest::newRow("pull request in an unknown state")
        << pullRequestInput({withReviews(pullRequest(1, viewer, PullRequestState::unknown),
               {review("r1", dave, S::commented, base + 2)})})
        << QStringList{"reviewReceived:r1 | PR 1 | dave left a review comment | dave | octo/hello#1 | "
               + reviewURL("r1") + " | 2"};
    QTest::newRow("author login in other letter case")
        << pullRequestInput({withReviews(
               pullRequest(1, QStringLiteral("octo")), {review("r1", dave, S::commented, base + 2)})})
        << QStringList{"reviewReceived:r1 | PR 1 | dave left a review comment | dave | octo/hello#1 | "
               + reviewURL("r1") + " | 2"};
    // The viewer's login is written OCTO, so the row also shows that case is ignored when own
    // reviews are left out.
    QTest::newRow("the viewer's own review") << pullRequestInput(
        {withReviews(pullRequest(1), {review("r1", QStringLiteral("OCTO"), S::commented, base + 2)})})
                                             << QStringList{};
    QTest::newRow("review at the baseline")
        << pullRequestInput({withReviews(pullRequest(1), {review("r1", dave, S::commented, base)})})
        << QStringList{};
    // Both are later than the baseline and by someone else, so the state of the review alone keeps
    // them out.
    QTest::newRow("dismissed and pending reviews") << pullRequestInput({withReviews(pullRequest(1),
        {review("r1", dave, S::dismissed, base + 2), review("r2", dave, S::pending, base + 3)})})
                                                   << QStringList{};
    // Approvals of one pull request share an item whose identifier holds the subject instead of a
    // review. "Bob" and "bob " count as one person and the first spelling is shown. Actor and time
    // come from the latest approval, carol's at 4.
    QTest::newRow("approvals gathered per pull request")
        << pullRequestInput({withReviews(pullRequest(1),
               {review("r1", QStringLiteral("Bob"), S::approved, base + 2),
                   review("r2", QStringLiteral("bob "), S::approved, base + 3),
                   review("r3", QStringLiteral("carol"), S::approved, base + 4)})})
        << QStringList{
               "reviewReceived:octo/hello#1 | PR 1 | Bob, carol approved your PR | carol | octo/hello#1 | "
               + pull1 + " | 4"};
    // Neither approval yields a name, so the detail says "Someone". The actor still is the
    // untrimmed author of the latest approval, two spaces, and with the separators around it the
    // expected line has four spaces between the bars.
    QTest::newRow("approvals without names")
        << pullRequestInput({withReviews(pullRequest(1),
               {review("r1", std::nullopt, S::approved, base + 2),
                   review("r2", QStringLiteral("  "), S::approved, base + 3)})})
        << QStringList{"reviewReceived:octo/hello#1 | PR 1 | Someone approved your PR |    | octo/hello#1 | "
               + pull1 + " | 3"};
    // Equal times keep the list order for the names, and the first of them also counts as the
    // latest, so zed is the actor and not amy.
    QTest::newRow("latest approval at equal times is the first met")
        << pullRequestInput({withReviews(pullRequest(1),
               {review("r1", QStringLiteral("zed"), S::approved, base + 5),
                   review("r2", QStringLiteral("amy"), S::approved, base + 5)})})
        << QStringList{
               "reviewReceived:octo/hello#1 | PR 1 | zed, amy approved your PR | zed | octo/hello#1 | "
               + pull1 + " | 5"};
    // Approvals at or before the baseline are dropped before the names are gathered, so "old" is
    // missing from the detail as well.
    QTest::newRow("old approvals leave the new ones")
        << pullRequestInput({withReviews(pullRequest(1),
               {review("r1", QStringLiteral("old"), S::approved, base),
                   review("r2", QStringLiteral("new"), S::approved, base + 1)})})
        << QStringList{"reviewReceived:octo/hello#1 | PR 1 | new approved your PR | new | octo/hello#1 | "
               + pull1 + " | 1"};
    // The subject in the identifier keeps the two apart. If the identifiers were equal, only the
    // later one, ben's at 2, would be left after merging.
    QTest::newRow("approvals of two pull requests stay apart")
        << pullRequestInput(
               {withReviews(pullRequest(1), {review("r1", QStringLiteral("amy"), S::approved, base + 1)}),
                   withReviews(pullRequest(2), {review("r2", QStringLiteral("ben"), S::approved, base + 2)})})
        << QStringList{"reviewReceived:octo/hello#2 | PR 2 | ben approved your PR | ben | octo/hello#2 | "
                       "https://github.example/pull/2 | 2",
               "reviewReceived:octo/hello#1 | PR 1 | amy approved your PR | amy | octo/hello#1 | " + pull1
                   + " | 1"};
}

void NotificationClassifierTests::reviewsReceived()
{
    QFETCH(NotificationPollInput, input);
    QFETCH(QStringList, expected);
    QCOMPARE(describe(classify(input, only(&FilterSettings::reviewsOnOwnPullRequestsEnabled))), expected);
}

void NotificationClassifierTests::reviewApprovalDetail_data()
{
    QTest::addColumn<QList<PullRequestReviewSignal>>("approvals");
    QTest::addColumn<QString>("expected");
    using S = PullRequestReviewState;
    // By time the order is BOB at 1, bob at 2 and carol at 9. The second trims to "bob", which
    // equals BOB without regard to case and is skipped.
    QTest::newRow("sorted by time, first spelling kept")
        << QList<PullRequestReviewSignal>{review("r3", QStringLiteral("carol"), S::approved, base + 9),
               review("r1", QStringLiteral("BOB"), S::approved, base + 1),
               review("r2", QStringLiteral("\tbob\n"), S::approved, base + 2)}
        << QStringLiteral("BOB, carol approved your PR");
    // The function is called directly, with no baseline in play, so reviews dated exactly `base`
    // count here.
    QTest::newRow("equal times keep list order")
        << QList<PullRequestReviewSignal>{review("r1", QStringLiteral("x"), S::approved, base),
               review("r2", QStringLiteral("y"), S::approved, base)}
        << QStringLiteral("x, y approved your PR");
    QTest::newRow("names are trimmed")
        << QList<PullRequestReviewSignal>{review("r1", QStringLiteral(" amy "), S::approved, base)}
        << QStringLiteral("amy approved your PR");
    // Approvers are listed in full, while the names of failed checks are cut after three.
    QTest::newRow("every name listed")
        << QList<PullRequestReviewSignal>{review("1", QStringLiteral("a"), S::approved, base),
               review("2", QStringLiteral("b"), S::approved, base),
               review("3", QStringLiteral("c"), S::approved, base),
               review("4", QStringLiteral("d"), S::approved, base),
               review("5", QStringLiteral("e"), S::approved, base)}
        << QStringLiteral("a, b, c, d, e approved your PR");
    // The list is empty, which is the same case for the wording as approvals whose names are all
    // missing or blank.
    QTest::newRow("nobody named") << QList<PullRequestReviewSignal>{}
                                  << QStringLiteral("Someone approved your PR");
}

void NotificationClassifierTests::reviewApprovalDetail()
{
    QFETCH(QList<PullRequestReviewSignal>, approvals);
    // QTEST compares with the named column of the current row, so that column needs no QFETCH.
    QTEST(NotificationClassifier::reviewApprovalDetail(approvals), "expected");
}

// ---- Review requests ----------------------------------------------------------------------

void NotificationClassifierTests::reviewRequests_data()
{
    QTest::addColumn<PullRequestState>("state");
    QTest::addColumn<bool>("draft");
    QTest::addColumn<QStringList>("expected");

    // The %1 takes the detail, the only part that differs between rows. The 10 at the end is the
    // update time set by the pullRequest builder.
    const QString line = QStringLiteral("reviewRequested:octo/hello#1 | PR 1 | %1 | carol | octo/hello#1 | "
                                        "https://github.example/pull/1 | 10");
    QTest::newRow("open") << PullRequestState::open << false
                          << QStringList{line.arg("PR requests your review")};
    // A draft changes the wording of the detail and nothing else.
    QTest::newRow("draft") << PullRequestState::open << true
                           << QStringList{line.arg("Draft PR requests your review")};
    // As with reviews received, an unknown state counts as open.
    QTest::newRow("unknown state") << PullRequestState::unknown << false
                                   << QStringList{line.arg("PR requests your review")};
    QTest::newRow("merged") << PullRequestState::merged << false << QStringList{};
    // The state is decisive: a closed pull request gives nothing, whether it is a draft or not.
    QTest::newRow("closed") << PullRequestState::closed << true << QStringList{};
}

void NotificationClassifierTests::reviewRequests()
{
    QFETCH(PullRequestState, state);
    QFETCH(bool, draft);
    QFETCH(QStringList, expected);
    PullRequestSignal requested = pullRequest(1, QStringLiteral("carol"), state);
    requested.isDraft = draft;
    NotificationPollInput input;
    input.reviewRequestPullRequests = {requested};
    // No time window: a request made long ago still stands.
    PollCursor cursor = cursorAtBase();
    // Moved past the update time of the pull request, base + 10. Any rule that compared the two
    // would drop the item that the open rows expect.
    cursor.lastSeenByKind.insert(NotificationKind::reviewRequested, base + 1000);
    FilterSettings settings = only(&FilterSettings::reviewRequestsEnabled);
    // Switched off, and the draft row still expects its item: drafts are not filtered by the
    // classifier.
    settings.reviewRequestsIncludeDrafts = false;
    QCOMPARE(describe(classify(input, settings, cursor)), expected);
}

// ---- Failed checks ------------------------------------------------------------------------

void NotificationClassifierTests::failedChecks_data()
{
    QTest::addColumn<QList<PullRequestCheckRunSignal>>("runs");
    QTest::addColumn<QStringList>("expected");

    // The identifier ends in the head SHA, so failures on a new commit get a new item. The
    // placeholders take the names, the address and the time.
    const QString line = QStringLiteral("pullRequestChecksFailed:octo/hello#1@abc | PR 1 | %1 failed after "
                                        "all PR checks completed | Octo | octo/hello#1 | %2 | %3");
    const QString lintURL = QStringLiteral("https://github.example/check/lint");
    const QString pullURL = QStringLiteral("https://github.example/pull/1");
    const QString done = QStringLiteral("completed");
    using Runs = QList<PullRequestCheckRunSignal>;

    // The names are those of the failed runs in list order, without the passing build. The address
    // comes from lint, the first failure, while the time is that of the latest failure, test at 3.
    QTest::newRow("first failing run's address")
        << Runs{checkRun("build", done, QStringLiteral("success"), base + 1),
               checkRun("lint", done, QStringLiteral("failure"), base + 2),
               checkRun("test", done, QStringLiteral("timed_out"), base + 3)}
        << QStringList{line.arg("lint, test", lintURL, "3")};
    // The address of test is not used in place of the missing one: only the first failing run is
    // asked, then the pull request.
    QTest::newRow("first failing run without address")
        << Runs{checkRun("lint", done, QStringLiteral("failure"), base + 2, false),
               checkRun("test", done, QStringLiteral("timed_out"), base + 3)}
        << QStringList{line.arg("lint, test", pullURL, "3")};
    // Five failures show three names and a count of the rest, 5 - 3 = 2. Run a is first and has no
    // address, so the pull request's is used.
    QTest::newRow("five failures") << Runs{checkRun("a", done, QStringLiteral("failure"), base + 1, false),
        checkRun("b", done, QStringLiteral("failure"), base + 1),
        checkRun("c", done, QStringLiteral("failure"), base + 1),
        checkRun("d", done, QStringLiteral("failure"), base + 1),
        checkRun("e", done, QStringLiteral("failure"), base + 1)}
                                   << QStringList{line.arg("a, b, c and 2 more", pullURL, "1")};
    // Status and conclusion are compared without regard to letter case.
    QTest::newRow("capitals count") << Runs{checkRun(
        "lint", QStringLiteral("COMPLETED"), QStringLiteral("FAILURE"), base + 2)}
                                    << QStringList{line.arg("lint", lintURL, "2")};
    // One unfinished run holds the whole item back, although lint has already failed; the detail
    // speaks of all checks being completed.
    QTest::newRow("a run still in progress")
        << Runs{checkRun("lint", done, QStringLiteral("failure"), base + 2),
               checkRun("test", QStringLiteral("in_progress"), std::nullopt, base + 3)}
        << QStringList{};
    // An empty list has no unfinished run either, so "all completed" alone must not be enough for
    // an item.
    QTest::newRow("no runs") << Runs{} << QStringList{};
    // Both runs are completed and new, but neither conclusion counts as a failure.
    QTest::newRow("cancelled and action required are no failures")
        << Runs{checkRun("a", done, QStringLiteral("cancelled"), base + 2),
               checkRun("b", done, QStringLiteral("action_required"), base + 2)}
        << QStringList{};
    // The failure lies 100 seconds before the baseline. The passing run is at the baseline itself,
    // so neither time makes the item new.
    QTest::newRow("latest run at the baseline")
        << Runs{checkRun("lint", done, QStringLiteral("failure"), base - 100),
               checkRun("test", done, QStringLiteral("success"), base)}
        << QStringList{};
    // Dated by the failures: a check passing again later (one that reacts to an edit) moves nothing.
    QTest::newRow("a pass after the latest failure")
        << Runs{checkRun("lint", done, QStringLiteral("failure"), base + 2),
               checkRun("title", done, QStringLiteral("success"), base + 9)}
        << QStringList{line.arg("lint", lintURL, "2")};
}

void NotificationClassifierTests::failedChecks()
{
    QFETCH(QList<PullRequestCheckRunSignal>, runs);
    QFETCH(QStringList, expected);
    NotificationPollInput input;
    input.pullRequestChecks = {checks(1, runs)};
    QCOMPARE(describe(classify(input, only(&FilterSettings::pullRequestCheckFailuresEnabled))), expected);
}

void NotificationClassifierTests::failedChecksResumeAtTheLastPoll()
{
    // Without an entry of its own the check rule resumes at the last poll of any source, while
    // a search reaches back the whole week.
    PollCursor cursor;
    // One hour before `now`, with lastSeenByKind left empty so that the rule finds no entry for
    // its kind.
    cursor.lastSuccessfulPollAt = now - 3600;
    NotificationPollInput input;
    // The failure of pull request 1 lies 7200 seconds back, before the last poll, and that of pull
    // request 2 lies 1800 back, after it. A baseline a week ago would let both through, so
    // expecting only the second tells the two apart.
    input.pullRequestChecks = {
        checks(1, {checkRun("lint", QStringLiteral("completed"), QStringLiteral("failure"), now - 7200)}),
        checks(2, {checkRun("lint", QStringLiteral("completed"), QStringLiteral("failure"), now - 1800)})};
    QCOMPARE(ids(classify(input, only(&FilterSettings::pullRequestCheckFailuresEnabled), cursor)),
        QStringList{QStringLiteral("pullRequestChecksFailed:octo/hello#2@abc")});
}

void NotificationClassifierTests::repositoriesNotReadLatelyReachPastTheCursor()
{
    // The cursor has seen up to ten minutes ago; octo/new was never read and looks back the week,
    // octo/hello was read a minute ago, which narrows nothing.
    PollCursor cursor;
    cursor.lastSuccessfulPollAt = now - 600;
    // The three kinds tested here get the same baseline, so a difference between the repositories
    // comes from the lookbacks alone.
    for (const NotificationKind kind : {NotificationKind::workflowFailed, NotificationKind::mention,
             NotificationKind::pullRequestChecksFailed}) {
        cursor.lastSeenByKind.insert(kind, now - 600);
    }
    // A lookback can move the baseline back but not forward. For octo/hello the entry at now - 60
    // is later than the cursor at now - 600, and run 3 at now - 300 is still expected; if the
    // entry replaced the cursor, run 3 would be lost.
    const RepositoryLookbacks lookbacks{
        {{QStringLiteral("octo/new"), now - 604800}, {QStringLiteral("octo/hello"), now - 60}},
        {{QStringLiteral("octo/new"), now - 604800}}};
    NotificationPollInput input;
    // Run 1 is older than the cursor and drops out. Run 2 has the same time but belongs to a
    // repository with a week's lookback, which is found although the signal spells it Octo/New and
    // the key is in lower case. Run 3 is newer than the cursor and needs no lookback.
    input.workflowRuns = {workflowRun(1, WorkflowConclusion::failure, now - 3000),
        workflowRun(2, WorkflowConclusion::failure, now - 3000, QStringLiteral("Octo/New")),
        workflowRun(3, WorkflowConclusion::failure, now - 300)};
    input.workflowRuns[1].name = QStringLiteral("Lint");
    // Both candidates were opened at now - 3000, before the cursor, so only the repository can
    // make a difference.
    MentionCandidate old = candidate(4, QStringLiteral("@octo look"), now - 3000);
    MentionCandidate elsewhere = candidate(5, QStringLiteral("@octo look"), now - 3000);
    // The helper always uses octo/hello, so both fields are changed: the lookback goes by
    // repository, while the expected identifier is made from the subject.
    elsewhere.repositoryFullName = QStringLiteral("octo/new");
    elsewhere.subjectID = QStringLiteral("octo/new#5");
    input.mentionCandidates = {old, elsewhere};
    PullRequestCheckSignal newChecks
        = checks(6, {checkRun("lint", QStringLiteral("completed"), QStringLiteral("failure"), now - 3000)});
    // Only the repository moves. Its name also forms the start of the expected identifier,
    // octo/new#6@abc.
    newChecks.repositoryFullName = QStringLiteral("octo/new");
    input.pullRequestChecks
        = {checks(7, {checkRun("lint", QStringLiteral("completed"), QStringLiteral("failure"), now - 3000)}),
            newChecks};

    const QStringList expected{QStringLiteral("mention:octo/new#5"),
        QStringLiteral("pullRequestChecksFailed:octo/new#6@abc"),
        QStringLiteral("workflowFailed:Octo/New/actions/2"),
        QStringLiteral("workflowFailed:octo/hello/actions/3")};
    // Calls the classifier directly, because the local classify() has no parameter for lookbacks.
    QStringList found = ids(
        NotificationClassifier().classify(input, account(), FilterSettings(), cursor, {}, now, lookbacks));
    // Sorting by text frees the comparison from the order of the items. It goes by character code,
    // so Octo/New stands before octo/hello in the expected list.
    found.sort();
    QCOMPARE(found, expected);
    // Without them, the cursor alone decides.
    found = ids(NotificationClassifier().classify(input, account(), FilterSettings(), cursor, {}, now));
    QCOMPARE(found, QStringList{QStringLiteral("workflowFailed:octo/hello/actions/3")});
}

void NotificationClassifierTests::pullRequestCheckDetail_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("expected");
    QTest::newRow("one") << QStringList{"a"} << QStringLiteral("a failed after all PR checks completed");
    // Three names are the most that are written out in full; the fourth name in the next row
    // starts the count.
    QTest::newRow("three") << QStringList{"a", "b", "c"}
                           << QStringLiteral("a, b, c failed after all PR checks completed");
    QTest::newRow("four") << QStringList{"a", "b", "c", "d"}
                          << QStringLiteral("a, b, c and 1 more failed after all PR checks completed");
    QTest::newRow("five") << QStringList{"a", "b", "c", "d", "e"}
                          << QStringLiteral("a, b, c and 2 more failed after all PR checks completed");
    // Equal names are not merged, since two different runs may share one. Approvers, in contrast,
    // are listed once each.
    QTest::newRow("repeats kept") << QStringList{"a", "a"}
                                  << QStringLiteral("a, a failed after all PR checks completed");
}

void NotificationClassifierTests::pullRequestCheckDetail()
{
    QFETCH(QStringList, names);
    QTEST(NotificationClassifier::pullRequestCheckDetail(names), "expected");
}

// ---- Assignments --------------------------------------------------------------------------

void NotificationClassifierTests::assignments()
{
    NotificationPollInput input;
    // The two subjects differ in kind, author and address, so one call covers both wordings and
    // both missing values. Without an address the item has none, as there is nothing else to take
    // it from.
    input.assignedSubjects = {
        AssignedSubjectSignal{QStringLiteral("octo/hello"), 3, QStringLiteral("Fix it"),
            AssignedSubjectKind::pullRequest, QStringLiteral("amy"), url(QStringLiteral("pull/3")), base + 2},
        // Long before the baseline: assignments have no time window.
        AssignedSubjectSignal{QStringLiteral("octo/hello"), 4, QStringLiteral("Broken"),
            AssignedSubjectKind::issue, std::nullopt, std::nullopt, base - 1'000'000}};
    // Newest first puts number 3 at 2 before number 4 at -1000000, which is also the order of the
    // input.
    QCOMPARE(describe(classify(input, only(&FilterSettings::assignedItemsEnabled))),
        (QStringList{QStringLiteral("assignedSubject:octo/hello#3 | Fix it | PR assigned to you | amy | "
                                    "octo/hello#3 | https://github.example/pull/3 | 2"),
            QStringLiteral("assignedSubject:octo/hello#4 | Broken | Issue assigned to you | - | octo/hello#4 "
                           "| - | -1000000")}));
}

// ---- Workflow runs ------------------------------------------------------------------------

void NotificationClassifierTests::workflowFailures_data()
{
    QTest::addColumn<QList<WorkflowRunSignal>>("runs");
    QTest::addColumn<QStringList>("globsForOrgRepo"); // a single "<none>" leaves the key out
    QTest::addColumn<QStringList>("expected");

    using Runs = QList<WorkflowRunSignal>;
    // An empty list of globs has a meaning of its own, to suppress the repository, so a missing
    // entry needs a marker that the test function can tell from it.
    const QStringList noEntry{QStringLiteral("<none>")};
    // The %1 occurs four times, in the identifier, the title, the subject and the address, and
    // arg() fills them all with the run's number. The %2 takes the time.
    const QString failed = QStringLiteral("workflowFailed:octo/hello/actions/%1 | Run %1 | CI failed on main "
                                          "| Octo | %1 | https://github.example/runs/%1 | %2");

    QTest::newRow("failure by the viewer on main")
        << Runs{workflowRun(1)} << noEntry << QStringList{failed.arg("1", "100")};
    // A timeout is reported like a failure, with the same wording.
    QTest::newRow("timed out") << Runs{workflowRun(1, WorkflowConclusion::timedOut)} << noEntry
                               << QStringList{failed.arg("1", "100")};
    QTest::newRow("success") << Runs{workflowRun(1, WorkflowConclusion::success)} << noEntry << QStringList{};
    QTest::newRow("cancelled") << Runs{workflowRun(1, WorkflowConclusion::cancelled)} << noEntry
                               << QStringList{};
    // A run that waits for approval is no failure; the approval rule reads the pending deployments
    // instead.
    QTest::newRow("action required") << Runs{workflowRun(1, WorkflowConclusion::actionRequired)} << noEntry
                                     << QStringList{};
    QTest::newRow("failure at the baseline")
        << Runs{workflowRun(1, WorkflowConclusion::failure, base)} << noEntry << QStringList{};

    // Both runs are of workflow CI on main. Run 2 at 200 is newer than run 1 at 100, and its
    // success means that the failure no longer stands.
    QTest::newRow("a later success on the branch ends it")
        << Runs{workflowRun(1), workflowRun(2, WorkflowConclusion::success, base + 200)} << noEntry
        << QStringList{};
    // Runs are compared only within one workflow on one branch. This row and the two after it
    // change the branch, the workflow name and the event in turn, and each time the failure stays.
    WorkflowRunSignal otherBranch = workflowRun(2, WorkflowConclusion::success, base + 200);
    otherBranch.branch = QStringLiteral("master");
    QTest::newRow("a later run on another branch does not")
        << Runs{workflowRun(1), otherBranch} << noEntry << QStringList{failed.arg("1", "100")};
    WorkflowRunSignal otherWorkflow = workflowRun(2, WorkflowConclusion::success, base + 200);
    otherWorkflow.name = QStringLiteral("Lint");
    QTest::newRow("a later run of another workflow does not")
        << Runs{workflowRun(1), otherWorkflow} << noEntry << QStringList{failed.arg("1", "100")};
    WorkflowRunSignal pullRequestRun = workflowRun(2, WorkflowConclusion::success, base + 200);
    // Same workflow, branch and a later time, but a run for a pull request says nothing about the
    // branch itself, so it does not end the failure.
    pullRequestRun.event = QStringLiteral("pull_request");
    QTest::newRow("a later pull request run does not")
        << Runs{workflowRun(1), pullRequestRun} << noEntry << QStringList{failed.arg("1", "100")};
    // A run does not supersede itself. Both copies pass the rule, and merging by identifier then
    // keeps the later one at 300. The expected list is written with both lines, and mid(1) leaves
    // only the second.
    QTest::newRow("a later copy of the same run does not")
        << Runs{workflowRun(1), workflowRun(1, WorkflowConclusion::failure, base + 300)} << noEntry
        << QStringList{failed.arg("1", "100"), failed.arg("1", "300")}.mid(1);
    // Dated by its latest attempt, where GitHub says when it started: `updatedAt` also moves
    // without one.
    WorkflowRunSignal secondAttempt = workflowRun(1, WorkflowConclusion::failure, base + 300);
    secondAttempt.attemptStartedAt = base + 150;
    // The update time is base + 300 and the attempt started at base + 150; the expected 150 shows
    // that the start of the attempt goes first. Without that field, as in the other rows, the
    // update time is used.
    QTest::newRow("dated by its latest attempt")
        << Runs{secondAttempt} << noEntry << QStringList{failed.arg("1", "150")};
    WorkflowRunSignal newerFailure = workflowRun(2, WorkflowConclusion::failure, base + 200);
    // Any later run replaces an earlier one, not just a successful one, so a branch that keeps
    // failing shows a single item.
    QTest::newRow("of two failures only the newer stands")
        << Runs{workflowRun(1), newerFailure} << noEntry << QStringList{failed.arg("2", "200")};

    WorkflowRunSignal target = workflowRun(1);
    // All else matches the reported default run, so the event alone keeps it out.
    target.event = QStringLiteral("pull_request_target");
    QTest::newRow("pull request target event") << Runs{target} << noEntry << QStringList{};

    WorkflowRunSignal startFailure = workflowRun(1, WorkflowConclusion::unknown, base - 1'000'000);
    // The conclusion is unknown, so the failed start has to be recognised from the status.
    startFailure.status = QStringLiteral("startup_failure");
    // Dated a million seconds before the baseline and still expected; an ordinary failure at
    // `base` already counts as old.
    QTest::newRow("failed to start, no time window")
        << Runs{startFailure} << noEntry
        << QStringList{QStringLiteral("workflowStartFailed:octo/hello/actions/1 | Run 1 | CI failed to start "
                                      "on main | Octo | 1 | https://github.example/runs/1 | -1000000")};

    WorkflowRunSignal triggered = workflowRun(1);
    // The run counts as the viewer's by the one who triggered it, although the actor is a bot. The
    // item shows that login as the signal spells it, OCTO.
    triggered.actor = QStringLiteral("bot");
    triggered.triggeringActor = QStringLiteral("OCTO");
    QTest::newRow("triggered by the viewer")
        << Runs{triggered} << noEntry
        << QStringList{QStringLiteral("workflowFailed:octo/hello/actions/1 | Run 1 | CI failed on main | "
                                      "OCTO | 1 | https://github.example/runs/1 | 100")};
    WorkflowRunSignal actorOnly = workflowRun(1);
    // With nobody named as the trigger, the actor is used for both the comparison with the viewer
    // and the item.
    actorOnly.triggeringActor.reset();
    actorOnly.actor = QStringLiteral("octo");
    QTest::newRow("actor only") << Runs{actorOnly} << noEntry
                                << QStringList{QStringLiteral(
                                       "workflowFailed:octo/hello/actions/1 | Run 1 | CI failed on main | "
                                       "octo | 1 | https://github.example/runs/1 | 100")};
    WorkflowRunSignal someoneElse = workflowRun(1);
    // Both logins are replaced, since either could otherwise make the run the viewer's.
    someoneElse.actor = QStringLiteral("bot");
    someoneElse.triggeringActor = QStringLiteral("amy");
    QTest::newRow("started by someone else") << Runs{someoneElse} << noEntry << QStringList{};

    WorkflowRunSignal untitled = workflowRun(1);
    // The title is empty and not missing, so the fallback to the workflow name has to test for
    // emptiness.
    untitled.title.clear();
    QTest::newRow("empty title shows the workflow name")
        << Runs{untitled} << noEntry
        << QStringList{QStringLiteral("workflowFailed:octo/hello/actions/1 | CI | CI failed on main | Octo | "
                                      "1 | https://github.example/runs/1 | 100")};

    WorkflowRunSignal feature
        = workflowRun(1, WorkflowConclusion::failure, base + 100, QStringLiteral("Org/Repo"));
    // A branch that the default globs do not cover, so the run is reported only if the entry of
    // the repository itself is found.
    feature.branch = QStringLiteral("feature/x");
    const QString featureLine = QStringLiteral("workflowFailed:Org/Repo/actions/1 | Run 1 | CI failed on "
                                               "feature/x | Octo | 1 | https://github.example/runs/1 | 100");
    // The run says Org/Repo while the globs are stored under org/repo, so the name has to be put
    // in lower case before the lookup.
    QTest::newRow("repository globs under the lower-case name")
        << Runs{feature} << QStringList{QStringLiteral("feature/*")} << QStringList{featureLine};
    QTest::newRow("no entry falls back to the default globs") << Runs{feature} << noEntry << QStringList{};
    // Stays on main, which the default globs cover. That makes the empty list the only reason for
    // the missing item.
    WorkflowRunSignal orgMain
        = workflowRun(1, WorkflowConclusion::failure, base + 100, QStringLiteral("Org/Repo"));
    QTest::newRow("an empty glob list suppresses") << Runs{orgMain} << QStringList{} << QStringList{};

    WorkflowRunSignal unknownBranch
        = workflowRun(1, WorkflowConclusion::failure, base + 100, QStringLiteral("Org/Repo"));
    // The empty branch stands for an unknown one.
    unknownBranch.branch.clear();
    // The star also accepts the empty name. The detail then ends in "on " with nothing after it,
    // which gives the two spaces before the bar in the expected line.
    QTest::newRow("unknown branch passes a lone star")
        << Runs{unknownBranch} << QStringList{QStringLiteral("*")}
        << QStringList{QStringLiteral("workflowFailed:Org/Repo/actions/1 | Run 1 | CI failed on  | Octo | 1 "
                                      "| https://github.example/runs/1 | 100")};
}

void NotificationClassifierTests::workflowFailures()
{
    QFETCH(QList<WorkflowRunSignal>, runs);
    QFETCH(QStringList, globsForOrgRepo);
    QFETCH(QStringList, expected);
    // The builder's default repository always has an entry; only that of Org/Repo varies between
    // rows.
    QHash<QString, QList<QString>> globs{
        {QStringLiteral("octo/hello"), FilterSettings::defaultBranchGlobs()}};
    // With the marker the key is left out, so the classifier uses its default globs. An empty list
    // goes in as it is and matches no branch.
    if (globsForOrgRepo != QStringList{QStringLiteral("<none>")}) {
        globs.insert(QStringLiteral("org/repo"), globsForOrgRepo);
    }
    NotificationPollInput input;
    input.workflowRuns = runs;
    QCOMPARE(describe(classify(input, only(&FilterSettings::workflowFailuresEnabled), cursorAtBase(), globs)),
        expected);
}

// ---- Approvals ----------------------------------------------------------------------------

void NotificationClassifierTests::approvals_data()
{
    QTest::addColumn<QList<PendingDeploymentSignal>>("deployments");
    QTest::addColumn<bool>("onlyViewerRuns");
    QTest::addColumn<QStringList>("expected");

    using Deployments = QList<PendingDeploymentSignal>;
    // Long before the baseline: approvals have no time window.
    const WorkflowRunSignal waiting = workflowRun(9, WorkflowConclusion::actionRequired, base - 1'000'000);
    // Only the actor is left, and it is amy, so nothing connects this run with the viewer.
    WorkflowRunSignal othersRun = waiting;
    othersRun.actor = QStringLiteral("amy");
    othersRun.triggeringActor.reset();
    // The identifier joins the run and the environment, 9-70, while the subject is the run alone.
    const QString line = QStringLiteral("approvalRequested:9-%1 | Run 9 | Approval needed for %2 | %3 | 9 | "
                                        "https://github.example/runs/9 | -1000000");

    QTest::newRow("the viewer's run")
        << Deployments{deployment(waiting, 70)} << true << QStringList{line.arg("70", "production", "Octo")};
    // Any run is wanted here, so the viewer's lack of permission is the only thing that can hide
    // the item.
    QTest::newRow("cannot approve") << Deployments{deployment(waiting, 70, QStringLiteral("production"),
        false)} << false << QStringList{};
    // The deployment is the same as in the next row. Only the setting differs, which decides
    // between an item with amy as actor and none.
    QTest::newRow("someone else's run, any run wanted") << Deployments{deployment(othersRun, 70)} << false
                                                        << QStringList{line.arg("70", "production", "amy")};
    QTest::newRow("someone else's run, only the viewer's wanted")
        << Deployments{deployment(othersRun, 70)} << true << QStringList{};
    // The environment number keeps the two identifiers apart, so they are not merged. They share
    // the time of the run and so keep the order of the input.
    QTest::newRow("two environments of one run")
        << Deployments{deployment(waiting, 70), deployment(waiting, 71, QStringLiteral("staging"))} << true
        << QStringList{line.arg("70", "production", "Octo"), line.arg("71", "staging", "Octo")};
    WorkflowRunSignal untitled = waiting;
    untitled.title.clear();
    QTest::newRow("empty title shows the workflow name")
        << Deployments{deployment(untitled, 70)} << true
        << QStringList{QStringLiteral("approvalRequested:9-70 | CI | Approval needed for production | Octo | "
                                      "9 | https://github.example/runs/9 | -1000000")};
}

void NotificationClassifierTests::approvals()
{
    QFETCH(QList<PendingDeploymentSignal>, deployments);
    QFETCH(bool, onlyViewerRuns);
    QFETCH(QStringList, expected);
    NotificationPollInput input;
    input.pendingDeployments = deployments;
    FilterSettings settings = only(&FilterSettings::approvalRequestsEnabled);
    // Not one of the kind switches, so only() leaves it at its default and each row sets it
    // explicitly.
    settings.approvalRequestsOnlyForViewerTriggeredRuns = onlyViewerRuns;
    QCOMPARE(describe(classify(input, settings)), expected);
}

QTEST_GUILESS_MAIN(NotificationClassifierTests)
#include "tst_notification_classifier.moc"
