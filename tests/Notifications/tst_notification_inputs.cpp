/*
 * Pins down the values that a notification poll is made of and the arithmetic that decides how far
 * back a repository is read. The first tests build small signals through local helpers and check
 * what follows from their fields: completion, failure, supersession, subject identifiers, raw
 * values, JSON and hashing. The merge tests then join poll inputs and look at which duplicates
 * survive and in what order. The last group hands repository selections and a checkpoint to the
 * look-back functions; there one checkpoint is carried from call to call, so the order of the
 * steps matters. Input times are offsets from fixed instants rather than the current time.
 */
#include "Foundation/Json.h"
#include "Notifications/NotificationInputs.h"
#include "Notifications/RepositoryLookback.h"

#include <QtTest>

using namespace tarnwhistle;

namespace {

// Fixed anchor for the signal and merge tests. Expectations are written as offsets from it, such
// as t0 + 50 against t0 + 10, so what counts is the order and distance of times and not the
// instant itself.
const Timestamp t0 = Timestamp::fromReferenceSeconds(800'000'000);

// The URL and the time have defaults, so a test spells them out just where its result depends on
// them.
PullRequestCheckRunSignal checkRun(const QString& name, const QString& status,
    std::optional<QString> conclusion, std::optional<QUrl> url = std::nullopt, Timestamp updatedAt = t0)
{
    // Members are filled by position, so this relies on the declared order of
    // PullRequestCheckRunSignal. Name and status are both strings; swapping them would still
    // compile and would quietly change what the tests check.
    return {name, status, std::move(conclusion), std::move(url), updatedAt};
}

// Just the identifier and the two times vary. The fixed repository, workflow name, branch and push
// event make two such runs comparable for supersession, so a test can alter a single field and see
// its effect alone.
WorkflowRunSignal run(qint64 id, Timestamp createdAt, Timestamp updatedAt)
{
    WorkflowRunSignal run;
    run.id = id;
    run.repositoryFullName = QStringLiteral("octo/hello");
    run.name = QStringLiteral("CI");
    run.title = QStringLiteral("Build");
    run.branch = QStringLiteral("main");
    run.event = QStringLiteral("push");
    run.conclusion = WorkflowConclusion::failure;
    run.createdAt = createdAt;
    run.updatedAt = updatedAt;
    return run;
}

// The title serves as a marker: the merge tests give the same repository and number to signals
// with different titles, then read the titles to learn which copy was kept.
PullRequestSignal pullRequest(const QString& repository, qint64 number, const QString& title)
{
    PullRequestSignal signal;
    signal.repositoryFullName = repository;
    signal.number = number;
    signal.title = title;
    signal.state = PullRequestState::open;
    return signal;
}

// List order is preserved, so one comparison checks both which pull requests are left and where
// they stand.
QStringList titles(const QList<PullRequestSignal>& pullRequests)
{
    QStringList result;
    for (const PullRequestSignal& signal : pullRequests) {
        result.append(signal.title);
    }
    return result;
}

} // namespace

// The data tables use these types as columns, which pass through Qt's meta-type system. The macro
// specialises a template of the global namespace, so it has to stay outside the anonymous one.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(WorkflowRunSignal)
Q_DECLARE_METATYPE(WorkflowConclusion)
Q_DECLARE_METATYPE(PullRequestState)

class NotificationInputsTests : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs the private slots as tests in the order of declaration. A slot whose name ends
    // in _data fills a table, and its namesake then runs once for each row.
    void checkRunStates_data();
    void checkRunStates();
    void checkSignalWithoutRuns();
    void checkSignalTimeFromItsRuns();
    void failedChecksKeepRunOrder();
    void firstFailedCheckURLLooksOnlyAtTheFirstFailure();

    void workflowRunStates_data();
    void workflowRunStates();
    void supersedes_data();
    void supersedes();

    void pullRequestDerivedValues_data();
    void pullRequestDerivedValues();
    void enumerationsMatchRawValuesExactly();
    void enumerationsReadFromJson();
    void mentionCandidateOpensAtItsLastChangeWhenUnknown();
    void equalRecordsHashEqually();

    void mergeKeepsOnePullRequestPerSubject();
    void mergeKeepsTheFailedRepositoriesOfBothScopes();
    void repositoriesNotReadLatelyLookBack();
    void readRepositoriesAreRecorded();
    void refusedRunsKeepTheirLastRead();
    void mergeOfReceiverWithRepeatedPullRequestKeepsTheLaterOne();
    void mergeConcatenatesListsAndUnitesSets();
    void mergeOfEmptyInputsIsEmpty();
};

// Letter case is ignored in both status and conclusion. Failure is narrower than "did not
// succeed": failure and timed_out count, while cancelled, action_required and startup_failure are
// completed without being failures.
void NotificationInputsTests::checkRunStates_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<std::optional<QString>>("conclusion");
    QTest::addColumn<bool>("completed");
    QTest::addColumn<bool>("failure");

    using O = std::optional<QString>;
    QTest::newRow("completed failure") << "completed" << O("failure") << true << true;
    QTest::newRow("capital status") << "COMPLETED" << O("success") << true << false;
    QTest::newRow("capital failure") << "completed" << O("FAILURE") << true << true;
    QTest::newRow("mixed timed out") << "completed" << O("Timed_Out") << true << true;
    QTest::newRow("cancelled") << "completed" << O("cancelled") << true << false;
    QTest::newRow("action required") << "completed" << O("action_required") << true << false;
    QTest::newRow("startup failure") << "completed" << O("startup_failure") << true << false;
    // A run in progress has no conclusion yet, so the column is optional and its absence has to be
    // read as "not failed".
    QTest::newRow("still running") << "in_progress" << O() << false << false;
    QTest::newRow("queued") << "queued" << O() << false << false;
}

void NotificationInputsTests::checkRunStates()
{
    QFETCH(QString, status);
    QFETCH(std::optional<QString>, conclusion);
    QFETCH(bool, completed);
    QFETCH(bool, failure);
    const PullRequestCheckRunSignal signal = checkRun(QStringLiteral("lint"), status, conclusion);
    QCOMPARE(signal.isCompleted(), completed);
    QCOMPARE(signal.isFailure(), failure);
}

// An empty run list is the edge case of "all completed": a plain search for an unfinished run
// would find none and answer true, yet a pull request without checks must not look finished.
void NotificationInputsTests::checkSignalWithoutRuns()
{
    const auto signal = PullRequestCheckSignal::make(QStringLiteral("octo/hello"), 7, QStringLiteral("Fix"),
        std::nullopt, std::nullopt, QStringLiteral("abc"), {});
    QVERIFY(!signal.allChecksCompleted());
    QVERIFY(signal.failedCheckNames().isEmpty());
    QVERIFY(!signal.firstFailedCheckURL());
    // With neither runs nor an explicit time there is no latest time to take, so the distant past
    // stands in and the signal cannot pass for a recent one.
    QCOMPARE(signal.updatedAt, Timestamp::distantPast());
    QCOMPARE(signal.subjectID(), QStringLiteral("octo/hello#7"));
}

void NotificationInputsTests::checkSignalTimeFromItsRuns()
{
    // The latest run comes first in the list, so taking the time of the last entry would give t0 +
    // 10 and fail; the derived time has to be the maximum, t0 + 50.
    const QList<PullRequestCheckRunSignal> runs{
        checkRun(QStringLiteral("a"), QStringLiteral("completed"), QStringLiteral("success"), {}, t0 + 50),
        checkRun(QStringLiteral("b"), QStringLiteral("completed"), QStringLiteral("success"), {}, t0 + 10),
    };
    const auto derived
        = PullRequestCheckSignal::make(QStringLiteral("o/r"), 1, {}, {}, {}, QStringLiteral("h"), runs);
    QCOMPARE(derived.updatedAt, t0 + 50);
    // An explicit time wins over the derived one even when it is earlier than both runs: t0
    // against t0 + 10 and t0 + 50.
    const auto given
        = PullRequestCheckSignal::make(QStringLiteral("o/r"), 1, {}, {}, {}, QStringLiteral("h"), runs, t0);
    QCOMPARE(given.updatedAt, t0);
    QVERIFY(given.allChecksCompleted());
}

// Names come out in run order and repeated names are kept: the two failing runs called test give
// two entries. The lint run still in progress makes allChecksCompleted false, but does not hide
// the failures already known.
void NotificationInputsTests::failedChecksKeepRunOrder()
{
    const auto signal
        = PullRequestCheckSignal::make(QStringLiteral("o/r"), 1, {}, {}, {}, QStringLiteral("h"),
            {checkRun(QStringLiteral("test"), QStringLiteral("completed"), QStringLiteral("timed_out")),
                checkRun(QStringLiteral("build"), QStringLiteral("completed"), QStringLiteral("success")),
                checkRun(QStringLiteral("test"), QStringLiteral("completed"), QStringLiteral("failure")),
                checkRun(QStringLiteral("lint"), QStringLiteral("in_progress"), std::nullopt)});
    QCOMPARE(signal.failedCheckNames(), (QList<QString>{QStringLiteral("test"), QStringLiteral("test")}));
    QVERIFY(!signal.allChecksCompleted());
}

// The first failed run, a, has no URL, so the answer is none and not the URL of the later failure
// b. The passing run has a URL as well, which catches a search that takes the first URL in the
// list.
void NotificationInputsTests::firstFailedCheckURLLooksOnlyAtTheFirstFailure()
{
    const QUrl later(QStringLiteral("https://example.invalid/later"));
    const auto signal = PullRequestCheckSignal::make(QStringLiteral("o/r"), 1, {}, {}, {},
        QStringLiteral("h"),
        {checkRun(QStringLiteral("ok"), QStringLiteral("completed"), QStringLiteral("success"),
             QUrl(QStringLiteral("https://example.invalid/ok"))),
            checkRun(QStringLiteral("a"), QStringLiteral("completed"), QStringLiteral("failure")),
            checkRun(QStringLiteral("b"), QStringLiteral("completed"), QStringLiteral("failure"), later)});
    QVERIFY(!signal.firstFailedCheckURL());
    QCOMPARE(signal.failedCheckNames(), (QList<QString>{QStringLiteral("a"), QStringLiteral("b")}));
}

// Waiting for approval and failing to start can each follow from the status text or from the
// conclusion; one of the two is enough. Status texts are matched without regard to letter case.
void NotificationInputsTests::workflowRunStates_data()
{
    QTest::addColumn<std::optional<QString>>("status");
    QTest::addColumn<WorkflowConclusion>("conclusion");
    QTest::addColumn<std::optional<QString>>("event");
    QTest::addColumn<bool>("waiting");
    QTest::addColumn<bool>("failedToStart");
    QTest::addColumn<bool>("pullRequestEvent");

    using O = std::optional<QString>;
    QTest::newRow("waiting in capitals")
        << O("WAITING") << WorkflowConclusion::unknown << O("push") << true << false << false;
    QTest::newRow("action required, other status")
        << O("completed") << WorkflowConclusion::actionRequired << O() << true << false << false;
    // An absent status and event simply match nothing, so all three answers are false here.
    QTest::newRow("no status, success")
        << O() << WorkflowConclusion::success << O() << false << false << false;
    QTest::newRow("startup failure conclusion, any status")
        << O("completed") << WorkflowConclusion::startupFailure << O() << false << true << false;
    QTest::newRow("startup failure status, mixed case")
        << O("Startup_Failure") << WorkflowConclusion::unknown << O() << false << true << false;
    QTest::newRow("pull request event")
        << O() << WorkflowConclusion::failure << O("pull_request") << false << false << true;
    QTest::newRow("pull request target event")
        << O() << WorkflowConclusion::failure << O("pull_request_target") << false << false << true;
    // Event names, unlike status texts, are compared with their letter case, so Pull_Request is
    // not taken for a pull request event.
    QTest::newRow("pull request event in capitals")
        << O() << WorkflowConclusion::failure << O("Pull_Request") << false << false << false;
}

void NotificationInputsTests::workflowRunStates()
{
    QFETCH(std::optional<QString>, status);
    QFETCH(WorkflowConclusion, conclusion);
    QFETCH(std::optional<QString>, event);
    WorkflowRunSignal signal = run(1, t0, t0);
    // All three fields are overwritten, even with an absent value. Otherwise the push event and
    // failure conclusion set by the helper would leak into rows that leave them out.
    signal.status = status;
    signal.conclusion = conclusion;
    signal.event = event;
    // QTEST compares with the column of the given name in the current row, which is why the three
    // expected values are not fetched above.
    QTEST(signal.isWaitingForApproval(), "waiting");
    QTEST(signal.failedToStart(), "failedToStart");
    QTEST(signal.isPullRequestEvent(), "pullRequestEvent");
}

// One run supersedes another when the identifiers differ, repository (in any letter case),
// workflow name and branch agree, neither run has a pull request event, and it was created later.
// On equal creation times a strictly later update decides.
void NotificationInputsTests::supersedes_data()
{
    QTest::addColumn<WorkflowRunSignal>("newer");
    QTest::addColumn<WorkflowRunSignal>("older");
    QTest::addColumn<bool>("expected");

    // Created at t0 but updated at t0 + 5. The gap leaves room on both sides for the ties at the
    // end, which are also created at t0 and updated at t0 + 4, t0 + 5 and t0 + 6.
    const WorkflowRunSignal base = run(1, t0, t0 + 5);
    WorkflowRunSignal later = run(2, t0 + 10, t0 + 10);
    QTest::newRow("created later") << later << base << true;
    QTest::newRow("created earlier") << base << later << false;

    // The times still say newer, so the shared identifier alone turns the answer to false: two
    // records of one run do not supersede each other.
    WorkflowRunSignal sameId = later;
    sameId.id = base.id;
    QTest::newRow("same id never") << sameId << base << false;

    WorkflowRunSignal otherCaseRepo = later;
    otherCaseRepo.repositoryFullName = QStringLiteral("Octo/Hello");
    QTest::newRow("repository case ignored") << otherCaseRepo << base << true;

    WorkflowRunSignal otherCaseName = later;
    otherCaseName.name = QStringLiteral("ci");
    QTest::newRow("workflow name case counts") << otherCaseName << base << false;

    WorkflowRunSignal otherCaseBranch = later;
    otherCaseBranch.branch = QStringLiteral("Main");
    QTest::newRow("branch case counts") << otherCaseBranch << base << false;

    WorkflowRunSignal pullRequest = later;
    pullRequest.event = QStringLiteral("pull_request");
    QTest::newRow("pull request run does not supersede") << pullRequest << base << false;
    // The older side carries the other pull request event, so these two rows together cover both
    // event names and both sides of the comparison.
    WorkflowRunSignal olderPullRequest = base;
    olderPullRequest.event = QStringLiteral("pull_request_target");
    QTest::newRow("pull request run is not superseded") << later << olderPullRequest << false;

    QTest::newRow("same creation, updated later") << run(2, t0, t0 + 6) << base << true;
    QTest::newRow("same creation, updated earlier") << run(2, t0, t0 + 4) << base << false;
    // With both times equal the answer is false; the higher identifier, 2 against 1, does not
    // break the tie.
    QTest::newRow("same creation and update") << run(2, t0, t0 + 5) << base << false;
}

void NotificationInputsTests::supersedes()
{
    QFETCH(WorkflowRunSignal, newer);
    QFETCH(WorkflowRunSignal, older);
    QTEST(newer.supersedes(older), "expected");
}

void NotificationInputsTests::pullRequestDerivedValues_data()
{
    QTest::addColumn<PullRequestState>("state");
    QTest::addColumn<bool>("closedOrMerged");
    QTest::newRow("open") << PullRequestState::open << false;
    QTest::newRow("closed") << PullRequestState::closed << true;
    QTest::newRow("merged") << PullRequestState::merged << true;
    // An unknown state is not counted as closed, so code that drops finished pull requests keeps
    // this one.
    QTest::newRow("unknown") << PullRequestState::unknown << false;
}

void NotificationInputsTests::pullRequestDerivedValues()
{
    QFETCH(PullRequestState, state);
    PullRequestSignal signal;
    // The mixed-case name and the negative number show that the subject identifier is a plain
    // joining of its parts: no folding to lower case and no check of the number's range, hence
    // Octo/Hello#-3.
    signal.repositoryFullName = QStringLiteral("Octo/Hello");
    signal.number = -3;
    signal.state = state;
    QTEST(signal.isClosedOrMerged(), "closedOrMerged");
    QCOMPARE(signal.subjectID(), QStringLiteral("Octo/Hello#-3"));
    const AssignedSubjectSignal assigned{
        QStringLiteral("o/r"), 42, {}, AssignedSubjectKind::issue, {}, {}, t0};
    QCOMPARE(assigned.subjectID(), QStringLiteral("o/r#42"));
}

void NotificationInputsTests::enumerationsMatchRawValuesExactly()
{
    QCOMPARE(fromRawValue<PullRequestState>(u"OPEN"), PullRequestState::open);
    // Raw values are matched with exact letter case, and a text without a match gives no value at
    // all rather than a fallback such as unknown.
    QVERIFY(!fromRawValue<PullRequestState>(u"open"));
    QCOMPARE(
        fromRawValue<PullRequestReviewState>(u"CHANGES_REQUESTED"), PullRequestReviewState::changesRequested);
    QCOMPARE(fromRawValue<AssignedSubjectKind>(u"pullRequest"), AssignedSubjectKind::pullRequest);
    QCOMPARE(fromRawValue<WorkflowConclusion>(u"timed_out"), WorkflowConclusion::timedOut);
    QCOMPARE(fromRawValue<WorkflowConclusion>(u"action_required"), WorkflowConclusion::actionRequired);
    QCOMPARE(fromRawValue<WorkflowConclusion>(u"startup_failure"), WorkflowConclusion::startupFailure);
    QVERIFY(!fromRawValue<WorkflowConclusion>(u"Success"));
    // The round trip below covers just what allCases lists, so a conclusion left out of that list
    // would go unnoticed without this count. Adding a conclusion means changing the number here.
    QCOMPARE(allCases<WorkflowConclusion>().size(), 9);
    for (const WorkflowConclusion c : allCases<WorkflowConclusion>()) {
        QCOMPARE(fromRawValue<WorkflowConclusion>(rawValue(c)), c);
    }
    for (const PullRequestReviewState s : allCases<PullRequestReviewState>()) {
        QCOMPARE(fromRawValue<PullRequestReviewState>(rawValue(s)), s);
    }
}

void NotificationInputsTests::enumerationsReadFromJson()
{
    QCOMPARE(
        JsonTraits<PullRequestState>::read(QJsonValue(QStringLiteral("MERGED"))), PullRequestState::merged);
    QCOMPARE(
        JsonTraits<PullRequestState>::write(PullRequestState::closed), QJsonValue(QStringLiteral("CLOSED")));
    // Reading is as strict as the raw values: a wrong letter case, a text that is no case of the
    // enumeration, and a number in place of a string all throw instead of yielding a default.
    QVERIFY_THROWS_EXCEPTION(
        DecodingError, JsonTraits<PullRequestState>::read(QJsonValue(QStringLiteral("open"))));
    QVERIFY_THROWS_EXCEPTION(
        DecodingError, JsonTraits<PullRequestReviewState>::read(QJsonValue(QStringLiteral("UNKNOWN"))));
    QVERIFY_THROWS_EXCEPTION(DecodingError, JsonTraits<WorkflowConclusion>::read(QJsonValue(1)));
}

void NotificationInputsTests::mentionCandidateOpensAtItsLastChangeWhenUnknown()
{
    // Without a creation time the last change stands in for it, here t0 + 9. When it is known, as
    // t0 below, the later change does not replace it.
    const auto unknown = MentionCandidate::make(
        QStringLiteral("o/r"), QStringLiteral("o/r#1"), {}, {}, {}, {}, std::nullopt, t0 + 9, false);
    QCOMPARE(unknown.createdAt, t0 + 9);
    const auto known = MentionCandidate::make(
        QStringLiteral("o/r"), QStringLiteral("o/r#1"), {}, {}, {}, {}, t0, t0 + 9, false);
    QCOMPARE(known.createdAt, t0);
}

// QSet looks records up by hash before comparing them, so equal records must hash equally or
// duplicates would pile up. The reverse is not asked for, since unequal records may share a hash.
void NotificationInputsTests::equalRecordsHashEqually()
{
    PendingDeploymentSignal a{run(5, t0, t0), 9, QStringLiteral("prod"), true, {QStringLiteral("alice")}};
    PendingDeploymentSignal b = a;
    QCOMPARE(qHash(a), qHash(b));
    QSet<PendingDeploymentSignal> set{a, b};
    QCOMPARE(set.size(), 1);
    // The set holds its own copies, so changing b now does not disturb it. The changed b then
    // differs from the stored record and goes in as a second one.
    b.reviewers.append(QStringLiteral("bob"));
    QVERIFY(a != b);
    set.insert(b);
    QCOMPARE(set.size(), 2);

    PullRequestSignal pr;
    pr.reviewThreads
        = {ReviewThreadSignal{QStringLiteral("t"), false, std::nullopt, QStringLiteral("a.c"), {}}};
    PullRequestSignal other = pr;
    // Both sides use the same seed, 7, because hashes are only comparable under one seed.
    QCOMPARE(qHash(pr, 7), qHash(other, 7));
    // A change deep in the nested thread list has to reach the comparison of the whole record.
    other.reviewThreads[0].resolvedBy = QStringLiteral("x");
    QVERIFY(pr != other);
}

// For a shared subject the later input wins but takes the earlier one's place: conversations 1
// replaces state 1 at the front and state 2 follows. Number 3 occurs twice within one input and is
// reduced by the same rule, leaving second 3 at the end.
void NotificationInputsTests::mergeKeepsOnePullRequestPerSubject()
{
    NotificationPollInput state;
    state.pullRequests = {pullRequest(QStringLiteral("o/r"), 1, QStringLiteral("state 1")),
        pullRequest(QStringLiteral("o/r"), 2, QStringLiteral("state 2"))};
    state.completedScopes = {GitHubNotificationPollScope::state};
    NotificationPollInput conversations;
    PullRequestSignal withReviews = pullRequest(QStringLiteral("o/r"), 1, QStringLiteral("conversations 1"));
    withReviews.reviews = {PullRequestReviewSignal{
        QStringLiteral("r1"), QStringLiteral("bob"), PullRequestReviewState::approved, {}, {}, t0}};
    conversations.pullRequests
        = {withReviews, pullRequest(QStringLiteral("o/r"), 3, QStringLiteral("first 3")),
            pullRequest(QStringLiteral("o/r"), 3, QStringLiteral("second 3"))};
    conversations.completedScopes = {GitHubNotificationPollScope::conversations};

    const NotificationPollInput merged = NotificationPollInput().merged(state).merged(conversations);
    QCOMPARE(titles(merged.pullRequests),
        (QStringList{
            QStringLiteral("conversations 1"), QStringLiteral("state 2"), QStringLiteral("second 3")}));
    // Comparing the whole record shows that the replacement is complete, with its reviews, and not
    // a mixture of both copies.
    QCOMPARE(merged.pullRequests.first(), withReviews);
    QCOMPARE(merged.completedScopes,
        (QSet{GitHubNotificationPollScope::state, GitHubNotificationPollScope::conversations}));
    // The operands stay as they were.
    QCOMPARE(state.pullRequests.size(), 2);
    QCOMPARE(conversations.pullRequests.size(), 3);
}

void NotificationInputsTests::mergeOfReceiverWithRepeatedPullRequestKeepsTheLaterOne()
{
    // Callers never build such a receiver, but a hand-made one must not bring the merge down.
    NotificationPollInput receiver;
    // The receiver's own list is reduced as well, although nothing is merged into it. Subject
    // o/r#1 occurs twice, so later moves into the place of earlier, ahead of other.
    receiver.reviewRequestPullRequests = {pullRequest(QStringLiteral("o/r"), 1, QStringLiteral("earlier")),
        pullRequest(QStringLiteral("o/r"), 2, QStringLiteral("other")),
        pullRequest(QStringLiteral("o/r"), 1, QStringLiteral("later"))};
    const NotificationPollInput merged = receiver.merged(NotificationPollInput());
    QCOMPARE(titles(merged.reviewRequestPullRequests),
        (QStringList{QStringLiteral("later"), QStringLiteral("other")}));
    // The two pull request lists are merged apart; an entry of one does not turn up in the other.
    QVERIFY(merged.pullRequests.isEmpty());
}

// Unlike pull requests, workflow runs and assigned subjects are appended without looking for
// repeats, so later code must expect the same run or subject more than once. Only the sets drop
// duplicates by their nature.
void NotificationInputsTests::mergeConcatenatesListsAndUnitesSets()
{
    NotificationPollInput a;
    a.workflowRuns = {run(1, t0, t0)};
    a.assignedSubjects
        = {AssignedSubjectSignal{QStringLiteral("o/r"), 5, {}, AssignedSubjectKind::issue, {}, {}, t0}};
    a.checkedPendingDeploymentRunIDs = {1, 2};
    a.viewerReactedItemIDs = {QStringLiteral("mention:c1")};
    NotificationPollInput b;
    b.workflowRuns = {run(1, t0, t0), run(2, t0, t0)};
    b.assignedSubjects = a.assignedSubjects;
    b.checkedPendingDeploymentRunIDs = {2, 3};
    b.viewerReactedItemIDs = {QStringLiteral("mention:c1"), QStringLiteral("mention:c2")};
    b.mentionCandidates = {MentionCandidate::make(
        QStringLiteral("o/r"), QStringLiteral("o/r#5"), {}, {}, {}, {}, std::nullopt, t0, false)};

    // Run 1 is in both inputs and is kept twice: one run from a followed by two from b gives 1, 1,
    // 2. The sets {1, 2} and {2, 3} unite to {1, 2, 3}.
    const NotificationPollInput merged = a.merged(b);
    QCOMPARE(merged.workflowRuns.size(), 3);
    QCOMPARE(merged.workflowRuns[0].id, 1);
    QCOMPARE(merged.workflowRuns[1].id, 1);
    QCOMPARE(merged.workflowRuns[2].id, 2);
    QCOMPARE(merged.assignedSubjects.size(), 2);
    QCOMPARE(merged.mentionCandidates.size(), 1);
    QCOMPARE(merged.checkedPendingDeploymentRunIDs, (QSet<qint64>{1, 2, 3}));
    QCOMPARE(merged.viewerReactedItemIDs,
        (QSet<QString>{QStringLiteral("mention:c1"), QStringLiteral("mention:c2")}));
    // Neither side completed a scope, and a merge must not claim one, because stored items are
    // judged stale only in completed scopes.
    QVERIFY(merged.completedScopes.isEmpty());
}

void NotificationInputsTests::mergeOfEmptyInputsIsEmpty()
{
    const NotificationPollInput merged = NotificationPollInput().merged(NotificationPollInput());
    QVERIFY(merged.mentionCandidates.isEmpty());
    QVERIFY(merged.pullRequests.isEmpty());
    QVERIFY(merged.reviewRequestPullRequests.isEmpty());
    QVERIFY(merged.assignedSubjects.isEmpty());
    QVERIFY(merged.pullRequestChecks.isEmpty());
    QVERIFY(merged.workflowRuns.isEmpty());
    QVERIFY(merged.pendingDeployments.isEmpty());
    QVERIFY(merged.checkedPendingDeploymentRunIDs.isEmpty());
    QVERIFY(merged.viewerReactedItemIDs.isEmpty());
    QVERIFY(merged.completedScopes.isEmpty());
}

void NotificationInputsTests::mergeKeepsTheFailedRepositoriesOfBothScopes()
{
    NotificationPollInput state;
    state.failedRepositories = {{QStringLiteral("o/gone"), GitHubNotificationPollScope::state, 404, {}}};
    NotificationPollInput conversations;
    conversations.failedRepositories = {
        {QStringLiteral("o/hidden"), GitHubNotificationPollScope::conversations, 0, {QStringLiteral("no")}}};
    const NotificationPollInput merged = state.merged(conversations);
    QCOMPARE(merged.failedRepositories, state.failedRepositories + conversations.failedRepositories);
    // The lookup ignores the letter case of the name but not the scope: o/gone failed for state
    // alone, so the same question about conversations is answered with no.
    QVERIFY(merged.repositoryFailed(QStringLiteral("O/Gone"), GitHubNotificationPollScope::state));
    QVERIFY(!merged.repositoryFailed(QStringLiteral("o/gone"), GitHubNotificationPollScope::conversations));
    QVERIFY(merged.repositoryFailed(QStringLiteral("o/hidden"), GitHubNotificationPollScope::conversations));
}

namespace {

// Passing false for monitored gives a selected but unticked repository, which the look-back
// functions are expected to leave out.
RepositorySelection chosen(const QString& fullName, bool monitored = true)
{
    RepositorySelection selection;
    selection.repository = GitHubRepository::fromFullName(fullName, false);
    selection.isMonitored = monitored;
    return selection;
}

} // namespace

// A start is the repository's own last read, but no earlier than the look-back allows. The result
// has lower-case keys, whatever the spelling in the selection.
void NotificationInputsTests::repositoriesNotReadLatelyLookBack()
{
    const Timestamp now = Timestamp::fromReferenceSeconds(1'000'000);
    const double week = 604800;
    GitHubPollScopeCheckpoint checkpoint;
    checkpoint.lastSuccessfulAt = now - 60;
    // o/recent starts at its own now - 60, and o/long-ago is cut from two weeks to one. o/new is
    // missing from the map and gets the full week although the scope itself succeeded at now - 60:
    // a present map without an entry means "not read yet".
    checkpoint.lastSuccessfulAtByRepository = QMap<QString, Timestamp>{
        {QStringLiteral("o/recent"), now - 60}, {QStringLiteral("o/long-ago"), now - 2 * week}};
    const auto state = GitHubNotificationPollScope::state;
    PollCursor cursor;
    cursor.lastSeenByKind.insert(NotificationKind::workflowFailed, now - 300);
    const RepositoryEventStarts starts = repositoryEventStarts(checkpoint, state, cursor,
        {chosen(QStringLiteral("O/Recent")), chosen(QStringLiteral("o/long-ago")),
            chosen(QStringLiteral("o/new")), chosen(QStringLiteral("o/unticked"), false)},
        now, week);
    QCOMPARE(starts,
        (RepositoryEventStarts{{QStringLiteral("o/recent"), now - 60},
            {QStringLiteral("o/long-ago"), now - week}, {QStringLiteral("o/new"), now - week}}));

    // A checkpoint from before: every repository was read at the scope's last success.
    checkpoint.lastSuccessfulAtByRepository.reset();
    // An absent map is not the same as a map without the repository: o/new now starts at now - 60,
    // where the filled map gave it now - week.
    QCOMPARE(repositoryEventStarts(checkpoint, state, cursor, {chosen(QStringLiteral("o/new"))}, now, week),
        (RepositoryEventStarts{{QStringLiteral("o/new"), now - 60}}));

    // A cleared checkpoint while the cursor has seen the scope's kinds: the cursor alone decides,
    // so clearing the cache brings back nothing it had passed. Without anything seen of the scope
    // (a first sign-in), every repository looks back the week.
    const GitHubPollScopeCheckpoint cleared;
    QVERIFY(repositoryEventStarts(cleared, state, cursor, {chosen(QStringLiteral("o/new"))}, now, week)
                .isEmpty());
    // The cursor has seen workflowFailed alone, a kind of the state scope, so for conversations it
    // counts as having seen nothing.
    QCOMPARE(repositoryEventStarts(cleared, GitHubNotificationPollScope::conversations, cursor,
                 {chosen(QStringLiteral("o/new"))}, now, week),
        (RepositoryEventStarts{{QStringLiteral("o/new"), now - week}}));
}

void NotificationInputsTests::readRepositoriesAreRecorded()
{
    const Timestamp now = Timestamp::fromReferenceSeconds(1'000'000);
    const double week = 604800;
    GitHubPollScopeCheckpoint checkpoint;
    checkpoint.lastSuccessfulAt = now - 600;
    // From before repositories were told apart: what is monitored now was read at the last success.
    recordRepositoriesRead(checkpoint,
        {chosen(QStringLiteral("o/read")), chosen(QStringLiteral("O/Failed")),
            chosen(QStringLiteral("o/off"), false)},
        {{QStringLiteral("o/read"), now}, {QStringLiteral("o/off"), now}}, now, week);
    // o/read takes its new time. O/Failed is monitored but has no read time, so it falls back to
    // the scope's now - 600 under its lower-case key. o/off is left out although a read time is
    // passed for it, because it is not monitored.
    QCOMPARE(checkpoint.lastSuccessfulAtByRepository,
        std::optional(QMap<QString, Timestamp>{
            {QStringLiteral("o/read"), now}, {QStringLiteral("o/failed"), now - 600}}));

    // A repository no longer monitored keeps its time until the look-back has passed it.
    recordRepositoriesRead(checkpoint, {chosen(QStringLiteral("o/failed"))},
        {{QStringLiteral("o/failed"), now + week - 1}}, now + week - 1, week);
    // One second short of a week later, the look-back begins at now - 1, so the entry of o/read at
    // now is still inside it and survives.
    QCOMPARE(checkpoint.lastSuccessfulAtByRepository,
        std::optional(QMap<QString, Timestamp>{
            {QStringLiteral("o/read"), now}, {QStringLiteral("o/failed"), now + week - 1}}));
    // The look-back now begins at now + 1. o/read, last read at now, lies before it and is
    // dropped; o/failed at now + week - 1 stays, even though the selection is empty.
    recordRepositoriesRead(checkpoint, {}, {}, now + week + 1, week);
    QCOMPARE(checkpoint.lastSuccessfulAtByRepository,
        std::optional(QMap<QString, Timestamp>{{QStringLiteral("o/failed"), now + week - 1}}));
}

// A repository whose workflow runs alone GitHub refuses is read at every poll, but its runs are owed
// from the time they were last read, and their look-back reaches back there, until they can be read.
void NotificationInputsTests::refusedRunsKeepTheirLastRead()
{
    const Timestamp now = Timestamp::fromReferenceSeconds(1'000'000);
    const double week = 604800;
    // Setting the part narrows the failure to workflow runs. The failures written out further down
    // leave it unset and so concern the repository as a whole.
    const auto refused = [](const QString& name) {
        RepositoryPollFailure failure{name, GitHubNotificationPollScope::state, 403, {}};
        failure.part = RepositoryPart::workflowRuns;
        return failure;
    };
    const QList<RepositorySelection> repositories
        = {chosen(QStringLiteral("O/App")), chosen(QStringLiteral("o/new")),
            chosen(QStringLiteral("o/other")), chosen(QStringLiteral("o/off"), false)};
    GitHubPollScopeCheckpoint checkpoint;
    checkpoint.lastSuccessfulAtByRepository = QMap<QString, Timestamp>{
        {QStringLiteral("o/app"), now - 3600}, {QStringLiteral("o/other"), now - 3600}};

    // Refused after an earlier read and at a first one: the first is owed from that read, the second
    // from the start of the look-back; the other repository's runs were read, the unmonitored one's
    // not. All three repositories count as read.
    const WorkflowRunReads first = workflowRunReads(checkpoint, {}, repositories,
        {refused(QStringLiteral("o/app")), refused(QStringLiteral("o/new"))}, now, week);
    QCOMPARE(first.read, QSet<QString>{QStringLiteral("o/other")});
    const GitHubOwedWorkflowRuns owed{
        {{QStringLiteral("o/app"), now - 3600}, {QStringLiteral("o/new"), now - week}}};
    QCOMPARE(first.newlyOwed, owed);
    // This has to come after the owed times were worked out: it overwrites o/app's now - 3600 with
    // now, and that earlier time is the one from which the runs are owed.
    recordRepositoriesRead(checkpoint, repositories,
        {{QStringLiteral("o/app"), now}, {QStringLiteral("o/new"), now}, {QStringLiteral("o/other"), now}},
        now, week);
    QCOMPARE(checkpoint.lastSuccessfulAtByRepository,
        std::optional(QMap<QString, Timestamp>{{QStringLiteral("o/app"), now}, {QStringLiteral("o/new"), now},
            {QStringLiteral("o/other"), now}}));
    // At now + 600 o/app still starts at its owed time, while o/new's owed now - week has slipped
    // out of the look-back and is moved up to now + 600 - week. o/other owes nothing and gets no
    // start.
    QCOMPARE(workflowRunEventStarts(owed, repositories, now + 600, week),
        (RepositoryEventStarts{
            {QStringLiteral("o/app"), now - 3600}, {QStringLiteral("o/new"), now + 600 - week}}));

    // Refused again, or failed as a whole: nothing new is owed and nothing was read.
    const WorkflowRunReads again = workflowRunReads(checkpoint, owed, repositories,
        {refused(QStringLiteral("o/app")),
            {QStringLiteral("o/new"), GitHubNotificationPollScope::state, 404, {}},
            {QStringLiteral("o/other"), GitHubNotificationPollScope::state, 404, {}}},
        now + 600, week);
    // o/app and o/new are already in owed, so they are not reported again; their checkpoint times
    // have since moved on to now, and the older owed times have to stand.
    QCOMPARE(again, WorkflowRunReads());
    // Owed for longer than the look-back, the runs still reach back the whole of it; not monitored,
    // a repository has no start of its own.
    QCOMPARE(workflowRunEventStarts(owed, repositories, now + 2 * week, week),
        (RepositoryEventStarts{
            {QStringLiteral("o/app"), now + week}, {QStringLiteral("o/new"), now + week}}));
    QVERIFY(workflowRunEventStarts(owed, {chosen(QStringLiteral("o/app"), false)}, now, week).isEmpty());

    // Once the runs answer, they were read.
    const WorkflowRunReads answered = workflowRunReads(checkpoint, owed, repositories, {}, now + 1200, week);
    // Without failures the monitored repositories count as read whether or not they were owed; the
    // unticked o/off stays out.
    QCOMPARE(answered.read,
        (QSet<QString>{QStringLiteral("o/app"), QStringLiteral("o/new"), QStringLiteral("o/other")}));
    QVERIFY(answered.newlyOwed.isEmpty());
}

// Runs the tests under a QCoreApplication, without a GUI. The .moc has to be included after the
// class, because a class with Q_OBJECT is defined in this source and not in a header.
QTEST_GUILESS_MAIN(NotificationInputsTests)
#include "tst_notification_inputs.moc"
