/*
 * Builds the signals, account and poll cursor that tests feed to the code under test, and turns
 * the resulting items into strings that tests can compare. The builders' defaults agree with one
 * another: the account's login is the default author and actor, octo/hello the default repository
 * and abc the head SHA of both pull requests and checks. Test tables spell out text made from
 * these defaults, such as addresses and offsets from `base`, so changing a default or the line
 * format means changing expected strings as well.
 */
#pragma once

// Small builders for hand-made GitHub poll inputs, shared by the classifier and reconciler tests.

#include "Models/FilterSettings.h"
#include "Models/GitHubAccount.h"
#include "Models/NotificationItem.h"
#include "Models/PollCursor.h"
#include "Notifications/NotificationInputs.h"

#include <QStringList>

namespace tarnwhistle::testing {

// Every baseline of the tests sits at `base`, so an event at `base` is not new and one at
// `base + 1` is.
inline const Timestamp base = Timestamp::fromReferenceSeconds(800'000'000);
// One hour after `base`, so the offsets of a few hundred seconds used by the builders lie between
// the baseline and the present.
inline const Timestamp now = base + 3600;

// Spelled with a capital, while test bodies and expected matches often say "octo", so those rows
// pass only if letter case is ignored.
inline const QString viewer = QStringLiteral("Octo");

inline GitHubAccount account()
{
    GitHubAccount account;
    account.login = viewer;
    return account;
}

inline PollCursor cursorAtBase()
{
    PollCursor cursor;
    cursor.lastSuccessfulPollAt = base;
    // Each kind gets an entry of its own, because a kind without one may start elsewhere;
    // failedChecksResumeAtTheLastPoll covers that case.
    for (const NotificationKind kind : allCases<NotificationKind>()) {
        cursor.lastSeenByKind.insert(kind, base);
    }
    return cursor;
}

inline QUrl url(const QString& path)
{
    return QUrl(QStringLiteral("https://github.example/") + path);
}

inline IssueCommentSignal comment(const QString& id, std::optional<QString> author, const QString& body,
    Timestamp createdAt, bool reacted = false)
{
    return {id, std::move(author), body, url(QStringLiteral("comment/") + id), createdAt, reacted};
}

inline ReviewThreadCommentSignal threadComment(
    const QString& id, std::optional<QString> author, Timestamp createdAt, bool reacted = false)
{
    return {id, std::move(author), QStringLiteral("text"), url(QStringLiteral("thread-comment/") + id),
        createdAt, reacted};
}

inline ReviewThreadSignal reviewThread(const QString& id, QList<ReviewThreadCommentSignal> comments,
    bool resolved = false, std::optional<QString> resolvedBy = std::nullopt,
    std::optional<QString> path = std::nullopt)
{
    return {id, resolved, std::move(resolvedBy), std::move(path), std::move(comments)};
}

inline MentionCandidate candidate(qint64 number, const QString& body, Timestamp createdAt,
    QList<IssueCommentSignal> comments = {}, bool reacted = false)
{
    const QString repository = QStringLiteral("octo/hello");
    // The last change lies 500 seconds after the opening, which keeps the two apart in results: a
    // text mention opened at base + 1 is expected at 1, not at 501.
    return MentionCandidate::make(repository, subjectIdentifier(repository, number),
        QStringLiteral("Issue ") + QString::number(number), body, std::move(comments),
        url(QStringLiteral("issues/") + QString::number(number)), createdAt, createdAt + 500, reacted);
}

inline PullRequestSignal pullRequest(qint64 number, std::optional<QString> author = viewer,
    PullRequestState state = PullRequestState::open, const QString& repository = QStringLiteral("octo/hello"))
{
    PullRequestSignal signal;
    signal.repositoryFullName = repository;
    signal.number = number;
    signal.title = QStringLiteral("PR ") + QString::number(number);
    signal.author = std::move(author);
    signal.url = url(QStringLiteral("pull/") + QString::number(number));
    // Review request items are dated by this value, hence the 10 at the end of their expected
    // lines.
    signal.updatedAt = base + 10;
    signal.state = state;
    signal.headSHA = QStringLiteral("abc");
    return signal;
}

inline PullRequestReviewSignal review(const QString& id, std::optional<QString> author,
    PullRequestReviewState state, Timestamp submittedAt, bool withURL = true)
{
    return {id, std::move(author), state, QStringLiteral("body"),
        withURL ? std::optional<QUrl>(url(QStringLiteral("review/") + id)) : std::nullopt, submittedAt};
}

inline PullRequestCheckRunSignal checkRun(const QString& name, const QString& status,
    std::optional<QString> conclusion, Timestamp updatedAt, bool withURL = true)
{
    // Without an address the check rule has to fall back to the pull request's own, which some
    // rows test.
    return {name, status, std::move(conclusion),
        withURL ? std::optional<QUrl>(url(QStringLiteral("check/") + name)) : std::nullopt, updatedAt};
}

inline PullRequestCheckSignal checks(
    qint64 number, QList<PullRequestCheckRunSignal> runs, const QString& headSHA = QStringLiteral("abc"))
{
    // The repository is fixed here, so a test that needs another one overwrites it on the returned
    // signal.
    return PullRequestCheckSignal::make(QStringLiteral("octo/hello"), number,
        QStringLiteral("PR ") + QString::number(number), viewer,
        url(QStringLiteral("pull/") + QString::number(number)), headSHA, std::move(runs));
}

// The defaults form a run that the failure rule reports: a completed failure by the viewer, on a
// push to main, 100 seconds after the baseline. Rows then change one condition at a time.
inline WorkflowRunSignal workflowRun(qint64 id, WorkflowConclusion conclusion = WorkflowConclusion::failure,
    Timestamp updatedAt = base + 100, const QString& repository = QStringLiteral("octo/hello"))
{
    WorkflowRunSignal run;
    run.id = id;
    run.repositoryFullName = repository;
    run.name = QStringLiteral("CI");
    run.title = QStringLiteral("Run ") + QString::number(id);
    run.branch = QStringLiteral("main");
    run.actor = viewer;
    run.triggeringActor = viewer;
    run.event = QStringLiteral("push");
    run.status = QStringLiteral("completed");
    run.conclusion = conclusion;
    run.htmlURL = url(QStringLiteral("runs/") + QString::number(id));
    // Differs from the update time, so an item dated by creation would show 50 instead of the
    // expected 100.
    run.createdAt = updatedAt - 50;
    run.updatedAt = updatedAt;
    return run;
}

inline PendingDeploymentSignal deployment(const WorkflowRunSignal& run, qint64 environmentID,
    const QString& environmentName = QStringLiteral("production"), bool canApprove = true)
{
    return {run, environmentID, environmentName, canApprove, {QStringLiteral("octo")}};
}

// Everything a test wants to see of an item on one line.
inline QString describe(const NotificationItem& item)
{
    QStringList parts{item.id, item.title, item.detail, item.actor.value_or(QStringLiteral("-")),
        item.subjectID, item.url ? item.url->toString() : QStringLiteral("-"),
        QString::number(item.updatedAt - base, 'g', 15)};
    return parts.join(QLatin1String(" | "));
}

inline QStringList describe(const QList<NotificationItem>& items)
{
    // Keeps the order of the items, so comparing the lists also checks the sorting.
    QStringList lines;
    for (const NotificationItem& item : items) {
        lines.append(describe(item));
    }
    return lines;
}

inline QStringList ids(const QList<NotificationItem>& items)
{
    QStringList result;
    for (const NotificationItem& item : items) {
        result.append(item.id);
    }
    return result;
}

} // namespace tarnwhistle::testing
