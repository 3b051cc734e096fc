#include "Model/AppModel.h"
#include "Support/ISO8601.h"

#include "Support/AppModelFixture.h"
#include "Support/FakeGitHubService.h"
#include "Support/FakeGitHubWire.h"
#include "Support/WorldClock.h"

#include <QtTest>

#include <algorithm>
#include <functional>
#include <optional>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

const QString repository = QStringLiteral("acme/app");

// A moment of GitHub's day, in GMT: 15 January 2027, or `days` later.
QDateTime gmt(int hour, int minute, int days = 0)
{
    return QDateTime(QDate(2027, 1, 15).addDays(days), QTime(hour, minute), Qt::UTC);
}

// The model's loops over the real store and client, with GitHub on the loopback keeping the world's
// time, which it sends in the Date header of every answer. The computer's clock reads
// `computerAhead` seconds ahead of GitHub's from the start, as on a machine without network time.
// Failed runs on the default branches are announced. Every GitHub round is noted: when it first read
// each scope, on the elapsed time and by GitHub's clock.
struct GitHubClockFixture : AppModelFixture {
    FakeGitHubService github;
    std::optional<WorldClock> gitHubClock;
    // The GitHub rounds that have ended; the startup round is round 0.
    int roundsEnded = 0;
    // When a round first asked GitHub for something of a scope: on the elapsed time, and by GitHub's
    // clock.
    struct Read {
        MonotonicTime at;
        Timestamp gitHubTime;
    };
    // By round, the rounds that read each scope.
    QMap<int, Read> stateReads;
    QMap<int, Read> conversationReads;

    GitHubClockFixture(
        const QDateTime& gitHubStart, double computerAhead, QList<QString> monitored = {repository})
    {
        // Time passes up to the start: the elapsed time and the computer's clock keep together, as
        // on a computer that was never set.
        clock.setNow(Timestamp::fromDateTime(gitHubStart) + computerAhead);
        gitHubClock.emplace(clock, computerAhead);
        serveGitHub(github, monitored.first());
        github.setRepositories(monitored);
        github.setClock([this] { return gitHubClock->now(); });
        github.setRequestObserver([this](const LoopbackHTTPServer::Request& request) {
            const std::optional<GitHubNotificationPollScope> scope = FakeGitHubService::scopeOf(request);
            QMap<int, Read>* reads = scope == GitHubNotificationPollScope::state ? &stateReads
                : scope == GitHubNotificationPollScope::conversations            ? &conversationReads
                                                                                 : nullptr;
            if (reads && !reads->contains(roundsEnded)) {
                reads->insert(roundsEnded, {clock.monotonicNow(), gitHubClock->now()});
            }
            // Each answer takes a second, as over an ordinary link: a round lasts the seconds of its
            // requests, and both clocks go on meanwhile.
            clock.advance(1);
        });
        UserSettings settings;
        settings.repositories.clear();
        for (const QString& name : monitored) {
            RepositorySelection selection;
            selection.repository = GitHubRepository::fromFullName(name, false);
            selection.isMonitored = true;
            selection.branchGlobs = FilterSettings::defaultBranchGlobs();
            // The environment matrix has a loop of its own, whose reads are no GitHub round's.
            selection.monitorsEnvironments = false;
            settings.repositories.append(selection);
        }
        saveSettings(settings);
        githubTokens->token = token();
    }

    Timestamp gitHubNow() const { return gitHubClock->now(); }

    // The model, its loops started: the startup round first.
    AppModel& startModel()
    {
        AppModel& started = make();
        GitHubSource& source = started.github();
        QObject::connect(&source, &GitHubSource::isRefreshingChanged, &source, [this, &source] {
            if (!source.isRefreshing()) {
                ++roundsEnded;
            }
        });
        started.start();
        return started;
    }

    // Runs the model's loops, the present moving on to each wait's end as time would, until `done`
    // or until `seconds` have passed; whether `done` came.
    bool runLoopsUntil(const std::function<bool()>& done, double seconds)
    {
        // While a GitHub round runs, time passes with its answers alone: no other wait is run past
        // in the middle of a round.
        return AppModelFixture::runLoopsUntil(
            done, seconds, [this] { return model && model->github().isRefreshing(); });
    }

    void runLoopsFor(double seconds)
    {
        runLoopsUntil([] { return false; }, seconds);
    }

    // Runs the loops until the round under way, if any, has ended.
    bool roundEnded(double seconds = 60)
    {
        return runLoopsUntil([this] { return !model->github().isRefreshing(); }, seconds);
    }

    // When the loops wake next, on the elapsed time; nothing while none sleeps.
    std::optional<MonotonicTime> nextWake() const
    {
        const std::optional<Timestamp> deadline = clock.nextDeadline();
        if (!deadline) {
            return std::nullopt;
        }
        return clock.monotonicNow() + (*deadline - clock.now());
    }

    // Those of `ids` the inbox does not show.
    QList<QString> notShown(const QList<QString>& ids) const
    {
        const QList<QString> shown = itemIDs(model->inbox().items());
        QList<QString> missing;
        for (const QString& id : ids) {
            if (!shown.contains(id)) {
                missing.append(id);
            }
        }
        return missing;
    }

    // What is wrong with `ids`: those the inbox does not show, and those not announced exactly once;
    // nothing when each is shown and was announced once.
    QString notShownAndAnnouncedOnce(const QList<QString>& ids) const
    {
        QList<QString> wrong;
        if (const QList<QString> missing = notShown(ids); !missing.isEmpty()) {
            wrong.append(QStringLiteral("not shown: ") + missing.join(QLatin1Char(' ')));
        }
        if (const QList<QString> announced = notifications.notAnnouncedOnce(ids); !announced.isEmpty()) {
            wrong.append(QStringLiteral("not announced once: ") + announced.join(QLatin1Char(' ')));
        }
        return wrong.join(QStringLiteral("; "));
    }

    // Runs the loops until the inbox shows every one of `ids`, for at most `seconds`, and a quarter
    // of an hour more, in which nothing may be announced again.
    void runUntilShown(const QList<QString>& ids, double seconds)
    {
        runLoopsUntil([&] { return notShown(ids).isEmpty(); }, seconds);
        runLoopsFor(15 * 60);
    }
};

} // namespace

// GitHub's times (a run's `updated_at`, a check's `completed_at`, a comment's or review's time, the
// dates its searches take) are GitHub's clock, which the computer's need not keep: it can run
// minutes ahead from the start, or be set while the program runs. Through the model's loops with
// the real client and store against GitHub on the loopback, what GitHub brings shows, and is
// announced once, whatever the computer's clock says; and GitHub is read on its cadence after the
// computer's clock was corrected.
class AppModelGitHubClockTests : public QObject {
    Q_OBJECT

private slots:
    void whatGitHubBringsShowsWhateverTheComputersClockSays_data();
    void whatGitHubBringsShowsWhateverTheComputersClockSays();
    void conversationsOfGitHubsLastMinutesBeforeMidnightShow_data();
    void conversationsOfGitHubsLastMinutesBeforeMidnightShow();
    void aMentionBehindABusyDiscussionShows_data();
    void aMentionBehindABusyDiscussionShows();
    void gitHubIsReadOnItsCadenceAfterTheClockIsSetBack_data();
    void gitHubIsReadOnItsCadenceAfterTheClockIsSetBack();
};

void AppModelGitHubClockTests::whatGitHubBringsShowsWhateverTheComputersClockSays_data()
{
    // How far the computer's clock runs ahead of GitHub's from the start, and how far it is set
    // forward once the program runs.
    QTest::addColumn<double>("ahead");
    QTest::addColumn<double>("setForward");
    // Whether the first round showed an item of every kind that comes after it; without, the
    // program has shown nothing of them yet, as on a new install.
    QTest::addColumn<bool>("seenBefore");
    const struct {
        const char* name;
        double ahead;
        double setForward;
    } clocks[] = {
        {"the clock exact", 0, 0},
        {"the clock 2 minutes ahead", 120, 0},
        {"the clock 6 minutes ahead", 360, 0},
        {"the clock 15 minutes ahead", 900, 0},
        {"the clock set forward 15 minutes while running", 0, 900},
    };
    for (const auto& clock : clocks) {
        QTest::addRow("%s, each kind shown before", clock.name) << clock.ahead << clock.setForward << true;
        QTest::addRow("%s, no kind shown before", clock.name) << clock.ahead << clock.setForward << false;
    }
}

// A round reads GitHub; a minute and a half later by GitHub's clock a run of the user's fails, the
// checks of the user's pull request fail, the user is mentioned on an issue and on a pull request,
// the pull request is reviewed and the user's review is requested. Each shows in the inbox and is
// announced once, within an hour and a half (conversations are searched hourly), whether the
// computer's clock runs ahead of GitHub's from the start or was set forward before that round, and
// whether the program showed items of those kinds before or none yet.
void AppModelGitHubClockTests::whatGitHubBringsShowsWhateverTheComputersClockSays()
{
    QFETCH(double, ahead);
    QFETCH(double, setForward);
    QFETCH(bool, seenBefore);
    GitHubClockFixture fixture(gmt(8, 0), ahead);
    FakeGitHubService& github = fixture.github;
    using CheckRun = FakeGitHubService::CheckRun;
    const Timestamp opened = fixture.gitHubNow() - 86400;
    // The user's pull request 10, whose build runs as the program starts, and ann's pull request 31.
    github.addOwnPullRequest(repository, 10, QStringLiteral("Faster start"), opened);
    github.setCheckRuns(repository, 10,
        {CheckRun{
            QStringLiteral("build"), QStringLiteral("in_progress"), QString(), fixture.gitHubNow() - 120}});
    github.addPullRequest(repository, 31, QStringLiteral("Retry uploads"), QStringLiteral("ann"), opened);
    QList<QString> earlier;
    if (seenBefore) {
        const Timestamp before = fixture.gitHubNow() - 600;
        github.addWorkflowRun(repository,
            {7, QStringLiteral("CI"), QStringLiteral("main"), QStringLiteral("push"),
                QStringLiteral("failure"), QStringLiteral("octo"), before});
        github.addOwnPullRequest(repository, 9, QStringLiteral("Smaller images"), opened);
        github.setCheckRuns(repository, 9,
            {CheckRun{QStringLiteral("build"), QStringLiteral("completed"), QStringLiteral("failure"),
                before - 60, before}});
        github.addMention(repository, {20, QStringLiteral("Flaky upload"), QStringLiteral("ann"), before});
        const QString review = github.addReview(repository, 9,
            {QStringLiteral("bob"), QStringLiteral("CHANGES_REQUESTED"), QStringLiteral("Please split this."),
                before});
        github.addReviewRequest(
            repository, {21, QStringLiteral("Cache the index"), QStringLiteral("ann"), before});
        earlier = {QStringLiteral("workflowFailed:acme/app/actions/7"),
            QStringLiteral("pullRequestChecksFailed:acme/app#9@") + fakegithub::headCommitOf(repository, 9),
            QStringLiteral("mention:acme/app#20"), QStringLiteral("reviewReceived:") + review,
            QStringLiteral("reviewRequested:acme/app#21")};
    }
    AppModel& model = fixture.startModel();
    QVERIFY(fixture.runLoopsUntil([&] { return fixture.roundsEnded >= 1; }, 60));
    QVERIFY2(fixture.notShown(earlier).isEmpty(), "what GitHub held at the start was not shown");
    if (setForward != 0) {
        fixture.runLoopsFor(60);
        fixture.clock.moveWallClock(setForward);
        // The round after the move reads GitHub.
        const int rounds = fixture.roundsEnded;
        QVERIFY(fixture.runLoopsUntil([&] { return fixture.roundsEnded > rounds; }, 3600));
        QVERIFY(fixture.stateReads.contains(rounds));
    }

    fixture.runLoopsFor(90);
    const Timestamp now = fixture.gitHubNow();
    github.addWorkflowRun(repository,
        {8, QStringLiteral("Nightly"), QStringLiteral("main"), QStringLiteral("push"),
            QStringLiteral("failure"), QStringLiteral("octo"), now});
    github.completeCheck(repository, 10, QStringLiteral("build"), QStringLiteral("failure"), now);
    github.addMention(repository, {30, QStringLiteral("Upload stalls"), QStringLiteral("ann"), now});
    const QString comment = github.addComment(
        repository, 31, {QStringLiteral("ann"), QStringLiteral("@octo, could you look at the retry?"), now});
    const QString review = github.addReview(repository, 10,
        {QStringLiteral("bob"), QStringLiteral("CHANGES_REQUESTED"),
            QStringLiteral("The cache needs a bound."), now});
    github.addReviewRequest(repository, {32, QStringLiteral("Trim the logs"), QStringLiteral("ann"), now});
    const QList<QString> news{QStringLiteral("workflowFailed:acme/app/actions/8"),
        QStringLiteral("pullRequestChecksFailed:acme/app#10@") + fakegithub::headCommitOf(repository, 10),
        QStringLiteral("mention:acme/app#30"), QStringLiteral("mention:") + comment,
        QStringLiteral("reviewReceived:") + review, QStringLiteral("reviewRequested:acme/app#32")};
    fixture.runUntilShown(news, 90 * 60);
    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
    const QString wrong = fixture.notShownAndAnnouncedOnce(news + earlier);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void AppModelGitHubClockTests::conversationsOfGitHubsLastMinutesBeforeMidnightShow_data()
{
    // GitHub's time as the program starts: conversations are searched then and an hour later.
    QTest::addColumn<QDateTime>("gitHubStart");
    QTest::addColumn<double>("ahead");
    QTest::addColumn<double>("setForward");
    const QDateTime evening = gmt(22, 50);
    const QDateTime morning = gmt(7, 0, 1);
    QTest::newRow("before midnight GMT, the clock exact") << evening << 0.0 << 0.0;
    QTest::newRow("before midnight GMT, the clock 2 minutes ahead") << evening << 120.0 << 0.0;
    QTest::newRow("before midnight GMT, the clock 15 minutes ahead") << evening << 900.0 << 0.0;
    QTest::newRow("before midnight GMT, the clock set forward 15 minutes") << evening << 0.0 << 900.0;
    QTest::newRow("at 08:00 GMT, the clock 15 minutes ahead") << morning << 900.0 << 0.0;
    QTest::newRow("at 08:00 GMT, the clock set forward 15 minutes") << morning << 0.0 << 900.0;
}

// GitHub's searches take the day in GMT. The program searches conversations an hour after it started,
// in the last ten minutes before midnight by GitHub's clock, the computer's clock running ahead of
// GitHub's from the start or set forward just before; a minute later two comments mention the user
// and the user's pull request is reviewed, still on that day. The next search, past midnight, brings
// them: each shows and is announced once. So it does at 08:00.
void AppModelGitHubClockTests::conversationsOfGitHubsLastMinutesBeforeMidnightShow()
{
    QFETCH(QDateTime, gitHubStart);
    QFETCH(double, ahead);
    QFETCH(double, setForward);
    GitHubClockFixture fixture(gitHubStart, ahead);
    FakeGitHubService& github = fixture.github;
    const Timestamp opened = fixture.gitHubNow() - 86400;
    github.addIssue(repository, {7, QStringLiteral("Crash on start"), QStringLiteral("ann"), opened});
    github.addPullRequest(repository, 8, QStringLiteral("Retry uploads"), QStringLiteral("ann"), opened);
    github.addOwnPullRequest(repository, 9, QStringLiteral("Faster start"), opened);
    AppModel& model = fixture.startModel();
    QVERIFY(fixture.runLoopsUntil([&] { return fixture.roundsEnded >= 1; }, 60));
    QVERIFY2(fixture.conversationReads.contains(0), "the startup round searched no conversations");

    // The loop runs until its next round is the one that searches conversations again, an hour after
    // the startup round; the clock is set forward just before it.
    const MonotonicTime startup = fixture.conversationReads.value(0).at;
    QVERIFY(fixture.runLoopsUntil(
        [&] {
            const std::optional<MonotonicTime> wake = fixture.nextWake();
            return !model.github().isRefreshing() && wake && *wake - startup > 3599;
        },
        2 * 3600));
    fixture.clock.moveWallClock(setForward);
    QVERIFY(fixture.runLoopsUntil([&] { return fixture.conversationReads.size() >= 2; }, 3600));
    QVERIFY(fixture.roundEnded());
    const Timestamp searched = fixture.conversationReads.last().gitHubTime;
    const Timestamp hourLater = Timestamp::fromDateTime(gitHubStart) + 3600;
    QVERIFY2(searched >= hourLater && searched < hourLater + 480,
        qPrintable(QStringLiteral("conversations searched at %1").arg(ISO8601::string(searched))));

    fixture.runLoopsFor(60);
    const Timestamp now = fixture.gitHubNow();
    const QList<QString> news{QStringLiteral("mention:")
            + github.addComment(repository, 7,
                {QStringLiteral("bob"), QStringLiteral("@octo, does this crash for you too?"), now}),
        QStringLiteral("mention:")
            + github.addComment(repository, 8,
                {QStringLiteral("carl"), QStringLiteral("@octo, could you look at the retry?"), now}),
        QStringLiteral("reviewReceived:")
            + github.addReview(repository, 9,
                {QStringLiteral("ann"), QStringLiteral("CHANGES_REQUESTED"),
                    QStringLiteral("Keep the old path."), now})};
    fixture.runUntilShown(news, 90 * 60);
    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
    const QString wrong = fixture.notShownAndAnnouncedOnce(news);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void AppModelGitHubClockTests::aMentionBehindABusyDiscussionShows_data()
{
    QTest::addColumn<double>("ahead");
    QTest::newRow("the clock exact") << 0.0;
    QTest::newRow("the clock 6 minutes ahead") << 360.0;
    QTest::newRow("the clock 15 minutes ahead") << 900.0;
}

// A minute and a half after the program searched conversations, bob mentions the user on a busy
// issue, and 24 comments follow before the next search: more than the search brings of an issue, so
// the program reads the issue's comments further back, to where GitHub's clock stood at the last
// search. The mention shows and is announced once, whatever the computer's clock says.
void AppModelGitHubClockTests::aMentionBehindABusyDiscussionShows()
{
    QFETCH(double, ahead);
    GitHubClockFixture fixture(gmt(8, 0), ahead);
    FakeGitHubService& github = fixture.github;
    github.addIssue(repository,
        {7, QStringLiteral("Crash on start"), QStringLiteral("ann"), fixture.gitHubNow() - 86400});
    AppModel& model = fixture.startModel();
    QVERIFY(fixture.runLoopsUntil([&] { return fixture.roundsEnded >= 1; }, 60));
    QVERIFY2(fixture.conversationReads.contains(0), "the startup round searched no conversations");

    fixture.runLoopsFor(90);
    const QList<QString> mention{QStringLiteral("mention:")
        + github.addComment(repository, 7,
            {QStringLiteral("bob"), QStringLiteral("@octo, does this crash for you too?"),
                fixture.gitHubNow()})};
    for (int comment = 1; comment <= 24; ++comment) {
        fixture.runLoopsFor(10);
        github.addComment(repository, 7,
            {comment % 2 == 0 ? QStringLiteral("ann") : QStringLiteral("carl"),
                QStringLiteral("Here too (%1).").arg(comment), fixture.gitHubNow()});
    }
    QCOMPARE(fixture.conversationReads.size(), 1);
    fixture.runUntilShown(mention, 90 * 60);
    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
    QVERIFY2(fixture.conversationReads.size() >= 2, "conversations were not searched again");
    const QString wrong = fixture.notShownAndAnnouncedOnce(mention);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void AppModelGitHubClockTests::gitHubIsReadOnItsCadenceAfterTheClockIsSetBack_data()
{
    QTest::addColumn<double>("move");
    QTest::newRow("the clock kept") << 0.0;
    QTest::newRow("the clock set back 5 seconds") << -5.0;
    QTest::newRow("the clock set back 150 seconds") << -150.0;
    QTest::newRow("the clock set back an hour") << -3600.0;
}

// The loop reads GitHub at its cadence. Half a minute after a round, the computer's clock is set back
// (a network time correction, small or large) and ann asks for the user's review. The next round
// reads GitHub a cadence after the last, as before the move, not a cadence later; the review
// request shows with it, and is announced once.
void AppModelGitHubClockTests::gitHubIsReadOnItsCadenceAfterTheClockIsSetBack()
{
    QFETCH(double, move);
    // The user watches three repositories, in each of which a pull request of theirs is open: a round
    // searches each, lists its runs and reads the pull request's checks, some ten seconds in all.
    const QList<QString> watched{repository, QStringLiteral("acme/web"), QStringLiteral("acme/docs")};
    GitHubClockFixture fixture(gmt(8, 0), 0, watched);
    using CheckRun = FakeGitHubService::CheckRun;
    const Timestamp opened = fixture.gitHubNow() - 86400;
    for (const QString& name : watched) {
        fixture.github.addOwnPullRequest(name, 9, QStringLiteral("Faster start"), opened);
        fixture.github.setCheckRuns(name, 9,
            {CheckRun{QStringLiteral("build"), QStringLiteral("completed"), QStringLiteral("success"), opened,
                opened + 60}});
    }
    AppModel& model = fixture.startModel();
    // Three rounds after the startup round, at the cadence the loop keeps every day.
    QVERIFY(fixture.runLoopsUntil([&] { return fixture.stateReads.size() >= 4; }, 4 * 3600));
    QVERIFY(fixture.roundEnded());
    const QList<GitHubClockFixture::Read> before = fixture.stateReads.values();
    double cadence = 0;
    for (qsizetype index = 1; index < before.size(); ++index) {
        cadence = std::max(cadence, before.at(index).at - before.at(index - 1).at);
    }
    QVERIFY2(before.size() >= 4 && cadence > 0, "the loop did not read GitHub on a cadence");

    fixture.runLoopsFor(35);
    fixture.clock.moveWallClock(move);
    const MonotonicTime moved = fixture.clock.monotonicNow();
    fixture.github.addReviewRequest(
        repository, {50, QStringLiteral("Cache the index"), QStringLiteral("ann"), fixture.gitHubNow()});
    const QList<QString> request{QStringLiteral("reviewRequested:acme/app#50")};
    fixture.runLoopsUntil([&] { return fixture.notShown(request).isEmpty(); }, 3 * cadence);
    const double waited = fixture.clock.monotonicNow() - moved;
    fixture.runLoopsFor(2 * cadence);

    std::optional<MonotonicTime> next;
    for (const GitHubClockFixture::Read& read : fixture.stateReads) {
        if (read.at > moved) {
            next = read.at;
            break;
        }
    }
    QVERIFY2(next, "GitHub was not read after the move");
    const double gap = *next - before.last().at;
    const double pace = 1.25 * cadence;
    QList<QString> late;
    if (gap > pace) {
        late.append(QStringLiteral("read %1 s after the round before the move").arg(gap));
    }
    if (waited > pace) {
        late.append(QStringLiteral("the review request shown %1 s after it came").arg(waited));
    }
    QVERIFY2(late.isEmpty(),
        qPrintable(
            late.join(QStringLiteral("; ")) + QStringLiteral("; rounds %1 s apart before").arg(cadence)));
    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
    const QString wrong = fixture.notShownAndAnnouncedOnce(request);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

QTEST_GUILESS_MAIN(AppModelGitHubClockTests)
#include "tst_app_model_github_clock.moc"
