#include "Cache/SQLiteNotificationStore.h"
#include "Model/AppModel.h"

#include "Support/AppModelFixture.h"
#include "Support/ChatPlacesFixture.h"
#include "Support/FakeGitHubService.h"
#include "Support/LongPollFixture.h"

#include <QtTest>

#include <algorithm>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

const QString repositoryName = QStringLiteral("acme/app");
// The mention of "octo" an hour before the first round.
const QString octoMention = QStringLiteral("mention:acme/app#3");

// The model, the real GitHub client and store, and GitHub on the loopback with one monitored
// repository, signed in as "octo", who was mentioned an hour ago.
struct GitHubSignOutFixture : AppModelFixture {
    FakeGitHubService github;

    GitHubSignOutFixture()
    {
        serveGitHub(github, repositoryName);
        githubTokens->token = token();
        github.addMention(
            repositoryName, {3, QStringLiteral("Ping"), QStringLiteral("hubot"), clock.now() - 3600});
    }

    // Starts a round that reads the state scope and waits with its conversations scope out; the
    // flag turns true once the round has ended.
    std::shared_ptr<bool> startRoundHeldAtConversations(AppModel& model)
    {
        github.setHoldScope(GitHubNotificationPollScope::conversations);
        const std::shared_ptr<bool> done = runInBackground(model.github().refresh());
        if (!QTest::qWaitFor([this] { return github.heldRequestCount() > 0; })) {
            qFatal("the round did not reach the conversations scope");
        }
        return done;
    }

    void finishHeldRound(const std::shared_ptr<bool>& done)
    {
        github.setHoldScope(std::nullopt);
        github.releaseHeldRequests();
        if (!QTest::qWaitFor([&done] { return *done; })) {
            qFatal("the held round did not end");
        }
    }
};

// A Slack user of workspace T9 who signs in there, and a colleague of theirs.
const QString otherTeam = QStringLiteral("T9");
const QString otherChannel = QStringLiteral("C9");

// Signs the model's Slack in to workspace T9, where the user was mentioned at `mentionedAt` in its
// channel C9, which the settings now monitor; returns the mention's item ID.
QString signInToOtherWorkspace(ChatPlacesFixture& fixture, AppModel& model, Timestamp mentionedAt)
{
    fixture.slack.validToken = QStringLiteral("xoxp-9");
    fixture.slack.teamID = otherTeam;
    fixture.slack.userID = QStringLiteral("U9ME");
    fixture.slack.users.insert(QStringLiteral("U9"), FakeSlackWebAPI::user("U9", otherTeam, "kim"));
    fixture.slack.users.insert(QStringLiteral("U9ME"), FakeSlackWebAPI::user("U9ME", otherTeam, "me"));
    const QString ts = QString::number(mentionedAt.unixSeconds(), 'f', 6);
    const QJsonObject message
        = FakeSlackWebAPI::message(QStringLiteral("U9"), ts, QStringLiteral("<@U9ME> can you look?"));
    fixture.slack.history[otherChannel].append(message);
    fixture.slack.replies.insert(otherChannel + QLatin1Char(':') + ts, QJsonArray{message});
    fixture.slackTokens->token = AppModelFixture::token(fixture.slack.validToken);
    model.settingsModel().changeSettings([](UserSettings& settings) {
        settings.slack.channels = {monitoredChannel(otherChannel, QStringLiteral("help"))};
    });
    return QStringLiteral("slackMention:") + otherTeam + QLatin1Char(':') + otherChannel + QLatin1Char(':')
        + ts;
}

// Every call that reaches the fake Slack, as it comes: with the token it carries and the channel
// it names.
struct SlackCalls {
    struct Call {
        QByteArray authorization;
        QString method;
        QString channel;
        Timestamp at;
    };
    QList<Call> calls;

    explicit SlackCalls(ChatPlacesFixture& fixture)
    {
        fixture.slackServer.setHandler([this, &fixture](const LoopbackHTTPServer::Request& request) {
            calls.append(
                {request.header("Authorization").value_or(QByteArray()), FakeSlackWebAPI::method(request),
                    FakeSlackWebAPI::fields(request).value(QStringLiteral("channel")), fixture.clock.now()});
            return fixture.slack.handle(request);
        });
    }

    qsizetype count(const QString& method) const
    {
        return std::count_if(
            calls.cbegin(), calls.cend(), [&method](const Call& call) { return call.method == method; });
    }
};

} // namespace

// What a sign-out does to the source's round under way and to the records of what its polls read,
// through the model, the real clients and the real store against the services on the loopback.
class AppModelSignOutTests : public QObject {
    Q_OBJECT

private slots:
    void aGitHubSignOutEndsTheRoundUnderWay_data();
    void aGitHubSignOutEndsTheRoundUnderWay();
    void aChatSignOutEndsThePollUnderWay_data();
    void aChatSignOutEndsThePollUnderWay();
    void anotherGitHubAccountJudgesItsItemsByItsOwnReads_data();
    void anotherGitHubAccountJudgesItsItemsByItsOwnReads();
    void anotherSlackWorkspaceJudgesItsItemsByItsOwnReads_data();
    void anotherSlackWorkspaceJudgesItsItemsByItsOwnReads();
    void anAccountLookedUpAcrossASignOutIsNotKept_data();
    void anAccountLookedUpAcrossASignOutIsNotKept();
    void aSignOutThatCouldNotForgetSaysSo_data();
    void aSignOutThatCouldNotForgetSaysSo();
    void anotherGitHubAccountDoesNotWaitForTheLastOnesQuota_data();
    void anotherGitHubAccountDoesNotWaitForTheLastOnesQuota();
    void aSignOutEndsTheCallsWaitingForSlacksLimit_data();
    void aSignOutEndsTheCallsWaitingForSlacksLimit();
    void aSignInAgainToTheSameWorkspaceWaitsForItsMinute();
};

void AppModelSignOutTests::aGitHubSignOutEndsTheRoundUnderWay_data()
{
    QTest::addColumn<bool>("signsOut");
    QTest::newRow("signed out at the conversations scope") << true;
    QTest::newRow("still signed in") << false;
}

// The round read the state scope, which holds a review request, and waits for its conversations
// scope when the user signs out: nothing of it is stored, announced or written back after
// "Signed out".
void AppModelSignOutTests::aGitHubSignOutEndsTheRoundUnderWay()
{
    QFETCH(bool, signsOut);
    const QString request = QStringLiteral("reviewRequested:acme/app#1");
    GitHubSignOutFixture fixture;
    fixture.github.addReviewRequest(repositoryName,
        {1, QStringLiteral("Review me"), QStringLiteral("hubot"), fixture.clock.now() - 60, false});
    AppModel& model = fixture.make();
    const std::shared_ptr<bool> done = fixture.startRoundHeldAtConversations(model);
    if (signsOut) {
        model.github().logout();
    }
    fixture.finishHeldRound(done);

    const auto store = fixture.openStore();
    if (!signsOut) {
        QCOMPARE(itemIDs(model.inbox().items()), (QList<QString>{request, octoMention}));
        QCOMPARE(fixture.notifications.announcedCount(request), 1);
        QVERIFY(store->loadGitHubPollCheckpoint().conversations.lastSuccessfulAt);
        QVERIFY(store->loadCursor().lastSeenByKind.contains(NotificationKind::reviewRequested));
        return;
    }
    QVERIFY(model.inbox().items().isEmpty());
    QVERIFY(store->loadItems(true).isEmpty());
    QVERIFY(fixture.notifications.batches.isEmpty());
    QCOMPARE(store->loadGitHubPollCheckpoint(), GitHubPollCheckpoint());
    QCOMPARE(store->loadGitHubRepositoryReads(), GitHubRepositoryReads());
    QVERIFY(store->loadCursor().lastSeenByKind.isEmpty());
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Signed out"));
    QVERIFY(!model.inbox().lastError());
    QVERIFY(!model.github().account());
    QVERIFY(!model.github().isRefreshing());
}

void AppModelSignOutTests::aChatSignOutEndsThePollUnderWay_data()
{
    QTest::addColumn<NotificationSource>("source");
    QTest::addColumn<bool>("signsOut");
    QTest::newRow("Slack, signed out at a user look-up") << NotificationSource::slack << true;
    QTest::newRow("Slack, still signed in") << NotificationSource::slack << false;
    QTest::newRow("Google Chat, signed out at a thread's listing") << NotificationSource::googleChat << true;
    QTest::newRow("Google Chat, still signed in") << NotificationSource::googleChat << false;
}

// Both chat polls are under way, Slack's waiting for a user look-up and Google Chat's for a
// thread's listing, when the user signs out of one of them: that one's poll stores, announces and
// records nothing after the sign-out, and the other's poll goes on.
void AppModelSignOutTests::aChatSignOutEndsThePollUnderWay()
{
    QFETCH(NotificationSource, source);
    QFETCH(bool, signsOut);
    ChatPlacesFixture fixture;
    const QMap<NotificationSource, QString> item{
        {NotificationSource::slack, fixture.addSlackMention(answeringChannel, 60)},
        {NotificationSource::googleChat,
            fixture.addGoogleItem(
                NotificationKind::googleChatDirectMessage, answeringDirectSpace, QStringLiteral("M1"), 60)}};
    AppModel& model = fixture.make();
    fixture.slack.heldMethods.insert(QStringLiteral("users.info"));
    // Held at the listing of a thread, the direct message's own and the poll's last request of its
    // space: what the poll read before the sign-out is all it needs.
    fixture.googleServer.setHandler([&fixture](const LoopbackHTTPServer::Request& request) {
        return request.queryItemValue(QStringLiteral("filter")).contains(QStringLiteral("thread.name"))
            ? LoopbackHTTPServer::Reply::held()
            : fixture.google.handle(request);
    });
    const std::shared_ptr<bool> slackDone
        = runInBackground(model.slack().refresh(QStringLiteral("Slack poll")));
    const std::shared_ptr<bool> googleDone
        = runInBackground(model.googleChat().refresh(QStringLiteral("Google Chat poll")));
    QVERIFY(QTest::qWaitFor([&fixture] {
        return fixture.slackServer.heldRequestCount() > 0 && fixture.googleServer.heldRequestCount() > 0;
    }));

    const bool isSlack = source == NotificationSource::slack;
    if (signsOut) {
        if (isSlack) {
            model.slack().logout();
        } else {
            model.googleChat().logout();
        }
    }
    fixture.google.serve(fixture.googleServer);
    fixture.releaseHeldCalls();
    QVERIFY(QTest::qWaitFor([&] { return *slackDone && *googleDone; }));

    const NotificationSource other = isSlack ? NotificationSource::googleChat : NotificationSource::slack;
    const QList<QString> shown = itemIDs(model.inbox().items());
    QVERIFY2(shown.contains(item.value(other)), qPrintable(shown.join(QLatin1Char(' '))));
    QCOMPARE(fixture.notifications.announcedCount(item.value(other)), 1);
    const auto store = fixture.openStore();
    const QList<NotificationKind> seenKinds = store->loadCursor().lastSeenByKind.keys();
    // The source's kinds are named after it.
    const QString kindPrefix = isSlack ? QStringLiteral("slack") : QStringLiteral("googleChat");
    const bool seenOfSource = std::any_of(seenKinds.cbegin(), seenKinds.cend(),
        [&kindPrefix](NotificationKind kind) { return rawValue(kind).startsWith(kindPrefix); });
    const bool marked = !store->loadChatReadMarks(source).isEmpty();
    if (!signsOut) {
        QVERIFY(shown.contains(item.value(source)));
        QCOMPARE(fixture.notifications.announcedCount(item.value(source)), 1);
        QVERIFY(seenOfSource);
        QVERIFY(marked);
        return;
    }
    QVERIFY2(!shown.contains(item.value(source)), qPrintable(shown.join(QLatin1Char(' '))));
    QVERIFY(!itemIDs(store->loadItems(true)).contains(item.value(source)));
    QCOMPARE(fixture.notifications.announcedCount(item.value(source)), 0);
    QVERIFY(!seenOfSource);
    QVERIFY(!marked);
    QCOMPARE(store->loadOwedChatPlaces(source), OwedChatPlaces());
    QVERIFY(!(isSlack ? model.slack().isRefreshing() : model.googleChat().isRefreshing()));
}

void AppModelSignOutTests::anotherGitHubAccountJudgesItsItemsByItsOwnReads_data()
{
    QTest::addColumn<QString>("signOut");
    QTest::addColumn<bool>("sameAccount");
    QTest::newRow("another account, signed out during a round") << QStringLiteral("during") << false;
    QTest::newRow("another account, signed out after a round") << QStringLiteral("after") << false;
    QTest::newRow("the same account again") << QStringLiteral("after") << true;
}

// "octo" signs out, during or after a round that found them mentioned an hour ago, and "mona"
// signs in, who was mentioned two days ago, well inside the week looked back: the mention arrives,
// since nothing octo's polls read decides what is new for mona. Signing in again as octo brings
// nothing twice, and the mention keeps being read.
void AppModelSignOutTests::anotherGitHubAccountJudgesItsItemsByItsOwnReads()
{
    QFETCH(QString, signOut);
    QFETCH(bool, sameAccount);
    const QString monaMention = QStringLiteral("mention:acme/app#4");
    GitHubSignOutFixture fixture;
    AppModel& model = fixture.make();
    if (signOut == QStringLiteral("during")) {
        const std::shared_ptr<bool> done = fixture.startRoundHeldAtConversations(model);
        model.github().logout();
        fixture.finishHeldRound(done);
    } else {
        awaitTask(model.github().refresh());
        QCOMPARE(itemIDs(model.inbox().items()), QList<QString>{octoMention});
        model.inbox().markRead(model.inbox().items().constFirst());
        model.github().logout();
    }
    const qsizetype batchesBefore = fixture.notifications.batches.size();

    fixture.clock.advance(600);
    if (!sameAccount) {
        fixture.github.setUser(QStringLiteral("mona"), 67890);
        fixture.github.addMention(repositoryName,
            {4, QStringLiteral("Question"), QStringLiteral("hubot"), fixture.clock.now() - 2 * 86400});
    }
    fixture.githubTokens->token = AppModelFixture::token();
    awaitTask(model.github().refresh());
    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
    const QList<QString> shown = itemIDs(model.inbox().items());
    if (sameAccount) {
        QCOMPARE(shown, QList<QString>{octoMention});
        QVERIFY(!model.inbox().items().constFirst().isUnread);
        QCOMPARE(fixture.notifications.batches.size(), batchesBefore);
        return;
    }
    QVERIFY2(shown.contains(monaMention), qPrintable(shown.join(QLatin1Char(' '))));
    QCOMPARE(fixture.notifications.announcedCount(monaMention), 1);
    fixture.clock.advance(600);
    awaitTask(model.github().refresh());
    QCOMPARE(fixture.notifications.announcedCount(monaMention), 1);
}

void AppModelSignOutTests::anotherSlackWorkspaceJudgesItsItemsByItsOwnReads_data()
{
    QTest::addColumn<bool>("sameWorkspace");
    QTest::addColumn<double>("olderBy");
    QTest::newRow("another workspace, a mention five minutes older") << false << 300.0;
    QTest::newRow("another workspace, a mention thirty seconds newer") << false << -30.0;
    QTest::newRow("the same workspace again") << true << 0.0;
}

// Signed in to one workspace, a mention moved the cursor; the user signs out and into another
// workspace, where they were mentioned `olderBy` seconds before that mention: it arrives all the
// same. Signing in again to the same workspace brings nothing twice.
void AppModelSignOutTests::anotherSlackWorkspaceJudgesItsItemsByItsOwnReads()
{
    QFETCH(bool, sameWorkspace);
    QFETCH(double, olderBy);
    ChatPlacesFixture fixture;
    AppModel& model = fixture.make();
    const QString seen = fixture.addSlackMention(answeringChannel, 60);
    const Timestamp seenAt = fixture.clock.now() - 60;
    fixture.poll(model, NotificationSource::slack);
    QVERIFY(itemIDs(model.inbox().items()).contains(seen));
    QCOMPARE(fixture.openStore()->loadCursor().lastSeenByKind.value(NotificationKind::slackMention), seenAt);
    model.slack().logout();
    const qsizetype batchesBefore = fixture.notifications.batches.size();

    if (sameWorkspace) {
        fixture.slackTokens->token = AppModelFixture::token(fixture.slack.validToken);
        fixture.poll(model, NotificationSource::slack);
        QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
        QCOMPARE(fixture.notifications.batches.size(), batchesBefore);
        QCOMPARE(fixture.notifications.announcedCount(seen), 1);
        return;
    }
    const QString mention = signInToOtherWorkspace(fixture, model, seenAt - olderBy);
    fixture.poll(model, NotificationSource::slack);
    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
    const QList<QString> shown = itemIDs(model.inbox().items());
    QVERIFY2(shown.contains(mention), qPrintable(shown.join(QLatin1Char(' '))));
    QCOMPARE(fixture.notifications.announcedCount(mention), 1);
    // The old workspace's items stay.
    QVERIFY(shown.contains(seen));
}

void AppModelSignOutTests::anAccountLookedUpAcrossASignOutIsNotKept_data()
{
    QTest::addColumn<NotificationSource>("source");
    QTest::addColumn<bool>("signsOut");
    QTest::newRow("Slack, signed out during the look-up") << NotificationSource::slack << true;
    QTest::newRow("Slack, still signed in") << NotificationSource::slack << false;
    QTest::newRow("Google Chat, signed out during the look-up") << NotificationSource::googleChat << true;
    QTest::newRow("Google Chat, still signed in") << NotificationSource::googleChat << false;
}

// The source asks who is signed in, outside any poll, and the user signs out before the answer
// comes: the answer names an account that is gone, and the source stays signed out.
void AppModelSignOutTests::anAccountLookedUpAcrossASignOutIsNotKept()
{
    QFETCH(NotificationSource, source);
    QFETCH(bool, signsOut);
    const bool isSlack = source == NotificationSource::slack;
    ChatPlacesFixture fixture;
    fixture.slack.heldMethods.insert(QStringLiteral("auth.test"));
    fixture.googleServer.setHandler([&fixture](const LoopbackHTTPServer::Request& request) {
        return request.path() == QLatin1String("/v1/userinfo") ? LoopbackHTTPServer::Reply::held()
                                                               : fixture.google.handle(request);
    });
    AppModel& model = fixture.make();
    ChatSource& chat = isSlack ? static_cast<ChatSource&>(model.slack()) : model.googleChat();
    const auto hasAccount = [&model, isSlack] {
        return isSlack ? model.slack().account().has_value() : model.googleChat().account().has_value();
    };
    const std::shared_ptr<bool> done = runInBackground(chat.loadAccountIfNeeded());
    LoopbackHTTPServer& server = isSlack ? fixture.slackServer : fixture.googleServer;
    QVERIFY(QTest::qWaitFor([&server] { return server.heldRequestCount() > 0; }));
    QVERIFY(!hasAccount());
    if (signsOut) {
        chat.logout();
    }
    fixture.google.serve(fixture.googleServer);
    fixture.releaseHeldCalls();
    QVERIFY(QTest::qWaitFor([&done] { return *done; }));

    QCOMPARE(hasAccount(), !signsOut);
    QVERIFY(!model.inbox().lastError());
}

void AppModelSignOutTests::aSignOutThatCouldNotForgetSaysSo_data()
{
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("fullAtNextPoll");
    QTest::newRow("forgotten at the sign-out") << false << false;
    QTest::newRow("refused at the sign-out, room again by the next poll") << true << false;
    QTest::newRow("refused at the sign-out and at the next poll") << true << true;
}

// A mention moved the cursor; the user signs out of Slack while the disk refuses the cursor's write,
// and into another workspace, where they were mentioned five minutes before that mention. The
// sign-out says that it could not forget everything, and the new workspace's mention arrives all
// the same: the first poll with room on the disk forgets first, and a poll that cannot fails
// rather than read with the last workspace's cursor.
void AppModelSignOutTests::aSignOutThatCouldNotForgetSaysSo()
{
    QFETCH(bool, refused);
    QFETCH(bool, fullAtNextPoll);
    ChatPlacesFixture fixture;
    AppModel& model = fixture.make();
    fixture.addSlackMention(answeringChannel, 60);
    const Timestamp seenAt = fixture.clock.now() - 60;
    fixture.poll(model, NotificationSource::slack);
    QCOMPARE(fixture.openStore()->loadCursor().lastSeenByKind.value(NotificationKind::slackMention), seenAt);
    const QString refusal = QStringLiteral("full_disk");
    if (refused) {
        fixture.refuse(refusal, QStringLiteral("BEFORE UPDATE ON metadata WHEN NEW.key = 'poll_cursor'"));
    }
    model.slack().logout();

    const QString error = model.inbox().lastError().value_or(QString());
    QVERIFY(!model.slack().account());
    if (!refused) {
        QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Signed out of Slack"));
        QVERIFY2(error.isEmpty(), qPrintable(error));
    } else {
        QCOMPARE(model.inbox().statusMessage(),
            QStringLiteral("Signed out of Slack, but not everything was forgotten"));
        QVERIFY2(error.contains(QStringLiteral("could not be forgotten")), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("database or disk is full")), qPrintable(error));
        QCOMPARE(
            fixture.openStore()->loadCursor().lastSeenByKind.value(NotificationKind::slackMention), seenAt);
    }

    const QString mention = signInToOtherWorkspace(fixture, model, seenAt - 300);
    if (refused && fullAtNextPoll) {
        fixture.poll(model, NotificationSource::slack);
        QVERIFY(!itemIDs(model.inbox().items()).contains(mention));
        QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Slack poll failed"));
        const QString failure = model.inbox().lastError().value_or(QString());
        QVERIFY2(failure.contains(QStringLiteral("could not be forgotten")), qPrintable(failure));
    }
    if (refused) {
        fixture.stopRefusing(refusal);
    }
    fixture.poll(model, NotificationSource::slack);
    const QString after = model.inbox().lastError().value_or(QString());
    QVERIFY2(after.isEmpty(), qPrintable(after));
    const QList<QString> shown = itemIDs(model.inbox().items());
    QVERIFY2(shown.contains(mention), qPrintable(shown.join(QLatin1Char(' '))));
    QCOMPARE(fixture.notifications.announcedCount(mention), 1);
}

void AppModelSignOutTests::anotherGitHubAccountDoesNotWaitForTheLastOnesQuota_data()
{
    QTest::addColumn<bool>("answeredAfterTheSignOut");
    QTest::newRow("the quota's answer came before the sign-out") << false;
    QTest::newRow("the quota's answer came after the sign-out") << true;
}

// "octo" used up the quota: GitHub answers that it is exhausted for the next hour, before or
// after octo signs out, and octo's round waits for the reset. "mona" signs in, whose quota is
// untouched: her first round goes out at once and brings her mention.
void AppModelSignOutTests::anotherGitHubAccountDoesNotWaitForTheLastOnesQuota()
{
    QFETCH(bool, answeredAfterTheSignOut);
    GitHubSignOutFixture fixture;
    AppModel& model = fixture.make();
    const auto exhausted = fixture.github.rateLimitFailure(fixture.clock.now() + 3600);
    fixture.github.setScopeFailure(GitHubNotificationPollScope::state, exhausted);
    fixture.github.setScopeFailure(GitHubNotificationPollScope::conversations, exhausted);
    const auto quotaExhausted = [&fixture] {
        const QList<RateLimitBucket> buckets = fixture.openStore()->loadRateLimitSnapshot().buckets;
        return std::any_of(buckets.cbegin(), buckets.cend(), [](const RateLimitBucket& bucket) {
            return bucket.belongs(NotificationSource::github) && bucket.isBlocked(bucket.updatedAt);
        });
    };
    const auto waitsForTheReset = [&fixture] {
        const QList<double>& sleeps = fixture.clock.requestedSleeps();
        return std::any_of(sleeps.cbegin(), sleeps.cend(), [](double seconds) { return seconds > 3000; });
    };
    if (answeredAfterTheSignOut) {
        fixture.github.setHoldScope(GitHubNotificationPollScope::state);
    }
    const std::shared_ptr<bool> octoDone = runInBackground(model.github().refresh());
    if (answeredAfterTheSignOut) {
        QVERIFY(QTest::qWaitFor([&fixture] { return fixture.github.heldRequestCount() > 0; }));
        model.github().logout();
        fixture.github.setHoldScope(std::nullopt);
        fixture.github.releaseHeldRequests();
    }
    QVERIFY(QTest::qWaitFor(waitsForTheReset));
    QVERIFY(!*octoDone);
    QVERIFY(quotaExhausted());
    if (!answeredAfterTheSignOut) {
        model.github().logout();
        QVERIFY(!quotaExhausted());
    }
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Signed out"));

    fixture.github.clearScopeFailures();
    fixture.github.setUser(QStringLiteral("mona"), 67890);
    const QString monaMention = QStringLiteral("mention:acme/app#4");
    fixture.github.addMention(
        repositoryName, {4, QStringLiteral("Question"), QStringLiteral("hubot"), fixture.clock.now() - 600});
    fixture.githubTokens->token = AppModelFixture::token(QStringLiteral("gho_mona"));
    const std::shared_ptr<bool> monaDone = runInBackground(model.github().refresh());
    QVERIFY2(QTest::qWaitFor([&monaDone] { return *monaDone; }), "mona's round waited");
    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
    QVERIFY(!quotaExhausted());
    const QList<QString> shown = itemIDs(model.inbox().items());
    QVERIFY2(shown.contains(monaMention), qPrintable(shown.join(QLatin1Char(' '))));
    QCOMPARE(fixture.notifications.announcedCount(monaMention), 1);
}

void AppModelSignOutTests::aSignOutEndsTheCallsWaitingForSlacksLimit_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<QString>("then");
    QTest::newRow("signed out while calls wait for the limit") << 60 << QStringLiteral("sign-out");
    QTest::newRow("signed into another workspace while calls wait for the limit")
        << 60 << QStringLiteral("another workspace");
    QTest::newRow("signed out while Slack holds a call") << 5 << QStringLiteral("held");
    QTest::newRow("quit while calls wait for the limit") << 60 << QStringLiteral("quit");
}

// A poll of `channels` channels has sent the history reads Slack's limit lets it send this minute
// and the rest wait for the next, or Slack holds its reads unanswered, when the user signs out of
// Slack, signs out and into another workspace, or quits. The poll ends at once, before a moment has
// passed, and Slack shows idle; in the minutes after, no call with the old token reaches Slack, nor
// any call for the old workspace's channels with any token. The other workspace's first poll sends
// its first history read at once, not behind the calls the old one had waiting, and shows its
// mention once.
void AppModelSignOutTests::aSignOutEndsTheCallsWaitingForSlacksLimit()
{
    QFETCH(int, channels);
    QFETCH(QString, then);
    LongPollFixture fixture;
    const QStringList oldChannels = fixture.watchManyChannels(channels, 0);
    const QString history = QStringLiteral("conversations.history");
    SlackCalls recorded(fixture);
    const QList<SlackCalls::Call>& calls = recorded.calls;
    const auto historyReads = [&] { return recorded.count(history); };
    const bool held = then == QLatin1String("held");
    if (held) {
        fixture.slack.heldMethods.insert(history);
    }
    AppModel& model = fixture.make();
    const std::shared_ptr<bool> done = runInBackground(model.slack().refresh(QStringLiteral("Slack poll")));
    // Slack has had the minute's 50 reads, and the next waits for the minute's end.
    QVERIFY(QTest::qWaitFor([&] {
        return held ? fixture.slackServer.heldRequestCount() > 0
                    : historyReads() == 50 && fixture.clock.sleeperCount() > 0;
    }));
    fixture.settle();
    QVERIFY(!*done);
    const QByteArray oldToken = "Bearer " + fixture.slack.validToken.toUtf8();
    const qsizetype before = calls.size();

    // Whether the poll ended before the clock moved: nothing waited out the minute.
    bool endedAtOnce = false;
    if (then == QLatin1String("quit")) {
        const std::shared_ptr<bool> quit = runInBackground(fixture.model->shutdown());
        endedAtOnce = QTest::qWaitFor([&] { return *quit && *done; });
        QVERIFY(*quit);
        fixture.model.reset();
    } else {
        model.slack().logout();
        QVERIFY(!model.slack().isRefreshing());
        if (held) {
            fixture.releaseHeldCalls();
        }
        endedAtOnce = QTest::qWaitFor([&] { return *done; });
    }
    // How long after the sign-in the other workspace's first history read reached Slack.
    std::optional<double> firstReadAfter;
    if (then == QLatin1String("another workspace")) {
        const Timestamp signedInAt = fixture.clock.now();
        const QString mention = signInToOtherWorkspace(fixture, model, signedInAt - 60);
        const std::shared_ptr<bool> polled
            = runInBackground(model.slack().refresh(QStringLiteral("Slack poll")));
        QVERIFY(fixture.runLoopsUntil([&] { return *polled; }, 5 * 60));
        const auto firstRead
            = std::find_if(calls.cbegin() + before, calls.cend(), [&](const SlackCalls::Call& call) {
                  return call.method == history && call.channel == otherChannel;
              });
        QVERIFY(firstRead != calls.cend());
        firstReadAfter = firstRead->at - signedInAt;
        QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
        const QList<QString> shown = itemIDs(model.inbox().items());
        QCOMPARE(shown, QList<QString>{mention});
        QCOMPARE(fixture.notifications.announcedCount(mention), 1);
    }
    // Three minutes pass, and what would go out meanwhile has time to reach Slack.
    for (int step = 0; step < 18; ++step) {
        fixture.clock.advance(10);
        fixture.settle();
    }
    QTest::qWait(200);
    for (qsizetype index = before; index < calls.size(); ++index) {
        const SlackCalls::Call& call = calls.at(index);
        const QString seen = call.method + QLatin1Char(' ') + call.channel;
        QVERIFY2(call.authorization != oldToken, qPrintable(seen + QStringLiteral(" with the old token")));
        QVERIFY2(
            !oldChannels.contains(call.channel), qPrintable(seen + QStringLiteral(" after the sign-out")));
    }
    QVERIFY2(endedAtOnce, "the poll waited for Slack's limit");
    if (firstReadAfter) {
        QVERIFY2(*firstReadAfter < 5,
            qPrintable(QStringLiteral("the first read went %1 s after the sign-in").arg(*firstReadAfter)));
    }
}

// A poll of 60 channels has sent the 50 history reads Slack's limit lets it send this minute when,
// half a minute on, the user signs out of Slack and at once signs in again to the same workspace.
// Slack still counts those reads against the workspace's minute, whichever token they carried: the
// next poll's reads wait for the minute to pass rather than meet Slack's refusal. Slack refuses no
// call, and the mention in the last channel shows once.
void AppModelSignOutTests::aSignInAgainToTheSameWorkspaceWaitsForItsMinute()
{
    LongPollFixture fixture;
    const QStringList channels = fixture.watchManyChannels(60, 0);
    const QString mention = fixture.addSlackMention(channels.last(), 60);
    const QString history = QStringLiteral("conversations.history");
    AppModel& model = fixture.make();
    const std::shared_ptr<bool> done = runInBackground(model.slack().refresh(QStringLiteral("Slack poll")));
    QVERIFY(QTest::qWaitFor(
        [&] { return fixture.slack.answered.value(history) == 50 && fixture.clock.sleeperCount() > 0; }));
    fixture.clock.advance(30);
    fixture.settle();
    QVERIFY(!*done);
    model.slack().logout();
    QVERIFY(QTest::qWaitFor([&] { return *done; }));
    QVERIFY(fixture.slack.refusedForTheLimit.isEmpty());

    fixture.slack.validToken = QStringLiteral("xoxp-again");
    fixture.slackTokens->token = AppModelFixture::token(fixture.slack.validToken);
    const std::shared_ptr<bool> polled = runInBackground(model.slack().refresh(QStringLiteral("Slack poll")));
    QVERIFY(fixture.runLoopsUntil([&] { return *polled; }, 5 * 60));
    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
    QVERIFY2(fixture.slack.refusedForTheLimit.isEmpty(),
        qPrintable(
            QStringLiteral("Slack refused %1 for the limit")
                .arg(QStringList(fixture.slack.refusedForTheLimit.keys()).join(QStringLiteral(", ")))));
    QCOMPARE(fixture.slack.answered.value(history), 110);
    const QList<QString> shown = itemIDs(model.inbox().items());
    QVERIFY2(shown.contains(mention), qPrintable(shown.join(QLatin1Char(' '))));
    QCOMPARE(fixture.notifications.announcedCount(mention), 1);
}

QTEST_GUILESS_MAIN(AppModelSignOutTests)
#include "tst_app_model_sign_outs.moc"
