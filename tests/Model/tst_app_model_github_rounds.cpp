#include "Model/AppModel.h"
#include "Model/PollScheduler.h"

#include "Support/AppModelFixture.h"
#include "Support/FakeGitHubService.h"

#include <QJsonDocument>
#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// The model, the real GitHub client and store, and GitHub on the loopback, which charges its
// GraphQL points by the model's clock, with a signed-in user who monitors `repositories`.
struct RoundsFixture : AppModelFixture {
    FakeGitHubService github;
    QList<QString> repositories;

    explicit RoundsFixture(QList<QString> monitored)
        : repositories(std::move(monitored))
    {
        serveGitHub(github, repositories.first());
        github.setRepositories(repositories);
        UserSettings settings;
        for (const QString& name : repositories) {
            RepositorySelection selection;
            selection.repository = GitHubRepository::fromFullName(name, false);
            selection.isMonitored = true;
            settings.repositories.append(selection);
        }
        saveSettings(settings);
        githubTokens->token = token();
    }

    // One GitHub poll, of every scope or of the due ones; whether it went without an error.
    static bool polled(AppModel& model, bool forceScopes = true)
    {
        awaitTask(model.github().refresh(forceScopes));
        if (model.inbox().lastError()) {
            qWarning("the poll failed: %s", qPrintable(*model.inbox().lastError()));
        }
        return !model.inbox().lastError();
    }

    // The GraphQL operations named `operation` asked for so far.
    qsizetype operationCount(const QString& operation) const
    {
        const QString marker = QStringLiteral("query ") + operation + QLatin1Char('(');
        return std::count_if(github.requests().cbegin(), github.requests().cend(), [&](const auto& request) {
            return QJsonDocument::fromJson(request.body)
                .object()
                .value(QStringLiteral("query"))
                .toString()
                .contains(marker);
        });
    }
};

// The request of the conversations scope's own search of `repository`, not one of its pages.
bool isConversationSearchOf(const LoopbackHTTPServer::Request& request, const QString& repository)
{
    return FakeGitHubService::scopeOf(request) == GitHubNotificationPollScope::conversations
        && request.body.contains("TarnwhistleConversationPoll(")
        && request.body.contains(("repo:" + repository + ' ').toUtf8());
}

bool contains(const QList<NotificationItem>& items, const QString& id)
{
    return itemIDs(items).contains(id);
}

// The issues each of sixty repositories sees updated in an hour: a round's share reads about 48 of
// them.
constexpr int busyIssuesPerHour = 8;

// Twelve busy repositories, as many as fit twice and a little in the share of the hour a catch-up
// may spend.
QList<QString> busyRepositories()
{
    QList<QString> names;
    for (int index = 0; index < 12; ++index) {
        names.append(QStringLiteral("acme/repo-%1").arg(index));
    }
    return names;
}

// What a weekend off leaves in each repository: a mention of the user, then 400 issues updated
// after it, which the conversation searches read back page by page. The mentions' ids.
QList<QString> fillWeekend(RoundsFixture& fixture, Timestamp weekendStart)
{
    QList<QString> mentions;
    for (const QString& repository : fixture.repositories) {
        fixture.github.addMention(
            repository, {1, QStringLiteral("Look here"), QStringLiteral("hubot"), weekendStart + 3600});
        for (int number = 100; number < 500; ++number) {
            fixture.github.addIssue(repository,
                {number, QStringLiteral("Report %1").arg(number), QStringLiteral("carl"),
                    weekendStart + 7200 + 60 * number});
        }
        mentions.append(QStringLiteral("mention:") + repository + QStringLiteral("#1"));
    }
    return mentions;
}

// The conversations scope owes no repository a catch-up left for a later round.
bool caughtUp(RoundsFixture& fixture)
{
    return fixture.openStore()->loadGitHubPollCheckpoint().conversations.owedRepositories.isEmpty();
}

// The GitHub cadence a quiet round leaves, in the first round of a new hour after the first round
// and, with `weekend`, a catch-up after a weekend off, run to its end by the loop's rounds five
// minutes apart.
double quietCadence(bool weekend)
{
    RoundsFixture fixture(busyRepositories());
    AppModel& model = fixture.make();
    if (!fixture.polled(model)) {
        return -1;
    }
    const Timestamp weekendStart = fixture.clock.now();
    fixture.clock.advance(2 * 86400);
    if (weekend) {
        fillWeekend(fixture, weekendStart);
    }
    for (int round = 0; round == 0 || (round < 40 && !caughtUp(fixture)); ++round) {
        if (!fixture.polled(model, false)) {
            return -1;
        }
        fixture.clock.advance(300);
    }
    fixture.clock.advance(3600);
    if (!fixture.polled(model, false)) {
        return -1;
    }
    return model.polls().pollingDelay(NotificationSource::github);
}

} // namespace

// What one GitHub round counts as read and what it spends: a repository is read from when its
// own read began, and a catch-up keeps to its share of the hour's GraphQL points, continues in the
// next rounds and leaves the cadence of the quiet rounds after it as it was. Through the model with
// the real client and store.
class AppModelGitHubRoundsTests : public QObject {
    Q_OBJECT

private slots:
    void whatCameWhileARoundReadOthersArrives_data();
    void whatCameWhileARoundReadOthersArrives();
    void aCatchUpKeepsToItsShareAndLosesNothing();
    void quietRoundsAfterACatchUpKeepTheQuietCadence();
    void anHourlyRefreshStarvesNoRepository();
};

void AppModelGitHubRoundsTests::whatCameWhileARoundReadOthersArrives_data()
{
    QTest::addColumn<QString>("event");
    QTest::newRow("a mention in acme/app after its read, ten seconds before one in acme/web")
        << QStringLiteral("mention");
    QTest::newRow("a reply in acme/app after its read, ten seconds before one in acme/web")
        << QStringLiteral("reply");
    // Twenty minutes of pages and quota waits in acme/web, or a laptop suspended meanwhile.
    QTest::newRow("a mention in acme/app behind 30 later issues while a slow round reads acme/web")
        << QStringLiteral("slow");
}

// While a round reads acme/web, something happens in acme/app, which the round has read already:
// the next round brings it, however far the round's end lies past it, and whatever the round
// found later in acme/web. Each item is announced once.
void AppModelGitHubRoundsTests::whatCameWhileARoundReadOthersArrives()
{
    QFETCH(QString, event);
    const QString app = QStringLiteral("acme/app");
    const QString web = QStringLiteral("acme/web");
    RoundsFixture fixture({app, web});
    const Timestamp opened = fixture.clock.now() - 86400;
    const QString path = QStringLiteral("src/start.cpp");
    for (const QString& repository : {app, web}) {
        fixture.github.addIssue(
            repository, {7, QStringLiteral("Crash on start"), QStringLiteral("ann"), opened});
        fixture.github.addOwnPullRequest(repository, 9, QStringLiteral("Faster start"), opened);
        fixture.github.addReviewThreadComment(
            repository, 9, path, {QStringLiteral("octo"), QStringLiteral("Should this wait?"), opened});
    }
    AppModel& model = fixture.make();
    QVERIFY(fixture.polled(model));
    QVERIFY(model.inbox().items().isEmpty());

    fixture.clock.advance(3600);
    QString early;
    QString late;
    bool happened = false;
    fixture.github.setRequestObserver([&](const LoopbackHTTPServer::Request& request) {
        if (happened || !isConversationSearchOf(request, web)) {
            return;
        }
        happened = true;
        const Timestamp appRead = fixture.clock.now();
        if (event == QLatin1String("slow")) {
            fixture.clock.advance(1200);
            early = QStringLiteral("mention:")
                + fixture.github.addComment(app, 7,
                    {QStringLiteral("bob"), QStringLiteral("@octo, could you have a look?"), appRead + 300});
            for (int number = 100; number < 130; ++number) {
                fixture.github.addIssue(app,
                    {number, QStringLiteral("Report %1").arg(number), QStringLiteral("carl"),
                        appRead + 310 + number - 100});
            }
            return;
        }
        fixture.clock.advance(30);
        const FakeGitHubService::Comment first{
            QStringLiteral("bob"), QStringLiteral("@octo, have a look?"), appRead + 15};
        const FakeGitHubService::Comment second{
            QStringLiteral("bob"), QStringLiteral("@octo, here too?"), appRead + 25};
        if (event == QLatin1String("mention")) {
            early = QStringLiteral("mention:") + fixture.github.addComment(app, 7, first);
            late = QStringLiteral("mention:") + fixture.github.addComment(web, 7, second);
        } else {
            early = QStringLiteral("reviewThreadReply:")
                + fixture.github.addReviewThreadComment(app, 9, path, first);
            late = QStringLiteral("reviewThreadReply:")
                + fixture.github.addReviewThreadComment(web, 9, path, second);
        }
    });
    QVERIFY(fixture.polled(model));
    QVERIFY(happened);
    if (!late.isEmpty()) {
        QVERIFY2(contains(model.inbox().items(), late), qPrintable(itemIDs(model.inbox().items()).join(' ')));
        // Nothing acme/app's read could not see lies behind the kind's cursor.
        const PollCursor cursor = fixture.openStore()->loadCursor();
        for (const Timestamp seen : cursor.lastSeenByKind) {
            QVERIFY(seen <= fixture.clock.now() - 30);
        }
    }

    fixture.clock.advance(3600);
    QVERIFY(fixture.polled(model));
    QVERIFY2(contains(model.inbox().items(), early), qPrintable(itemIDs(model.inbox().items()).join(' ')));
    fixture.clock.advance(3600);
    QVERIFY(fixture.polled(model));
    QList<QString> expected{early};
    if (!late.isEmpty()) {
        expected.append(late);
    }
    QCOMPARE(fixture.notifications.notAnnouncedOnce(expected), QList<QString>());
}

// After a weekend off, twelve busy repositories hold more than a round may spend of the hour's
// GraphQL points (two fifths of 5,000): the round reads what fits, the rounds after it, five minutes
// apart, read the rest from where each repository was last read, and no mention is lost or
// announced twice. Then a quiet round sends one request per search again, and no page.
void AppModelGitHubRoundsTests::aCatchUpKeepsToItsShareAndLosesNothing()
{
    RoundsFixture fixture(busyRepositories());
    AppModel& model = fixture.make();
    QVERIFY(fixture.polled(model));
    const Timestamp weekendStart = fixture.clock.now();
    fixture.clock.advance(2 * 86400);
    const QList<QString> mentions = fillWeekend(fixture, weekendStart);

    const qint64 share = FakeGitHubService::graphQLPointLimit * 2 / 5;
    QList<qint64> spent;
    qsizetype arrivedAtFirst = -1;
    int round = 0;
    const auto arrived = [&] {
        return std::count_if(mentions.cbegin(), mentions.cend(),
            [&](const QString& id) { return contains(model.inbox().items(), id); });
    };
    for (; round < 40 && arrived() < mentions.size(); ++round) {
        const qint64 before = fixture.github.graphQLPointsCharged();
        QVERIFY(fixture.polled(model, false));
        spent.append(fixture.github.graphQLPointsCharged() - before);
        if (arrivedAtFirst < 0) {
            arrivedAtFirst = arrived();
        }
        fixture.clock.advance(300);
    }
    QCOMPARE(arrived(), mentions.size());
    QVERIFY2(arrivedAtFirst < mentions.size(), "the catch-up fitted in one round");
    for (const qint64 points : spent) {
        QVERIFY2(points <= share, qPrintable(QStringLiteral("a round spent %1 points").arg(points)));
    }
    QCOMPARE(fixture.github.refusedGraphQLOperationCount(), 0);
    QVERIFY(caughtUp(fixture));

    fixture.clock.advance(3600);
    const qsizetype searches = fixture.operationCount(QStringLiteral("TarnwhistleConversationPoll"));
    const qsizetype states = fixture.operationCount(QStringLiteral("TarnwhistleStatePoll"));
    const qsizetype pages = fixture.operationCount(QStringLiteral("TarnwhistleConversationSearchPage"))
        + fixture.operationCount(QStringLiteral("TarnwhistleStateSearchPage"));
    QVERIFY(fixture.polled(model, false));
    // The default repositories are monitored beside the busy ones.
    const qsizetype monitored = model.github().monitoredRepositories().size();
    QVERIFY(monitored >= fixture.repositories.size());
    QCOMPARE(fixture.operationCount(QStringLiteral("TarnwhistleConversationPoll")) - searches, monitored);
    QCOMPARE(fixture.operationCount(QStringLiteral("TarnwhistleStatePoll")) - states, monitored);
    QCOMPARE(fixture.operationCount(QStringLiteral("TarnwhistleConversationSearchPage"))
            + fixture.operationCount(QStringLiteral("TarnwhistleStateSearchPage")),
        pages);
    QCOMPARE(fixture.notifications.notAnnouncedOnce(mentions), QList<QString>());
}

// The cost the cadence learns follows what rounds cost now: once a catch-up is over, a quiet round
// leaves the cadence where a quiet round leaves it without one.
void AppModelGitHubRoundsTests::quietRoundsAfterACatchUpKeepTheQuietCadence()
{
    const double quiet = quietCadence(false);
    QVERIFY(quiet > 0);
    QCOMPARE(quietCadence(true), quiet);
}

// Sixty busy repositories hold more than one round's share of the hour's points, and the user
// presses Refresh every hour while the loop's rounds run five minutes apart. Each round, forced or
// not, begins with the repositories read longest ago, and one read a moment before is not owed
// again: a mention made in every repository shows within two hours (two Refreshes and the loop's
// rounds between them), each once.
void AppModelGitHubRoundsTests::anHourlyRefreshStarvesNoRepository()
{
    QList<QString> names;
    for (int index = 0; index < 60; ++index) {
        names.append(QStringLiteral("acme/lib-%1").arg(index, 2, 10, QLatin1Char('0')));
    }
    RoundsFixture fixture(names);
    AppModel& model = fixture.make();
    QVERIFY(fixture.polled(model));
    fixture.clock.advance(600);
    QList<QString> mentions;
    for (const QString& repository : names) {
        fixture.github.addMention(
            repository, {1, QStringLiteral("Look here"), QStringLiteral("hubot"), fixture.clock.now()});
        mentions.append(QStringLiteral("mention:") + repository + QStringLiteral("#1"));
    }
    QList<QString> missing = mentions;
    int number = 100;
    for (int round = 0; round < 36 && !missing.isEmpty(); ++round) {
        if (round % 12 == 0) {
            // Every hour each repository is as busy as before: what its read costs stays the same.
            for (const QString& repository : names) {
                for (int issue = 0; issue < busyIssuesPerHour; ++issue) {
                    fixture.github.addIssue(repository,
                        {number + issue, QStringLiteral("Report %1").arg(number + issue),
                            QStringLiteral("carl"), fixture.clock.now() - 60 + issue});
                }
            }
            number += busyIssuesPerHour;
        }
        QVERIFY(fixture.polled(model, round % 12 != 0));
        missing.removeIf([&](const QString& id) { return contains(model.inbox().items(), id); });
        if (!missing.isEmpty()) {
            qInfo("round %d: %lld missing", round, qlonglong(missing.size()));
        }
        QVERIFY2(round < 24 || missing.isEmpty(),
            qPrintable(QStringLiteral("never shown in two hours: ") + missing.join(QLatin1Char(' '))));
        fixture.clock.advance(300);
    }
    QCOMPARE(fixture.github.refusedGraphQLOperationCount(), 0);
    QCOMPARE(fixture.notifications.notAnnouncedOnce(mentions), QList<QString>());
}

QTEST_GUILESS_MAIN(AppModelGitHubRoundsTests)
#include "tst_app_model_github_rounds.moc"
