#include "Cache/SQLiteNotificationStore.h"
#include "Model/AppModel.h"

#include "Support/AppModelFixture.h"
#include "Support/ChatPlacesFixture.h"
#include "Support/FakeGitHubService.h"

#include <QtTest>

#include <algorithm>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

const QString repositoryName = QStringLiteral("acme/app");
const QString refusal = QStringLiteral("full_disk");
// The sign-out's forgetting rewrites the cursor first: refused, nothing of it is forgotten.
const QString cursorWrites = QStringLiteral("BEFORE UPDATE ON metadata WHEN NEW.key = 'poll_cursor'");
// Where the sign-out was during a wait, before any cursor was saved: the quota's bucket goes first.
const QString quotaRemovals = QStringLiteral("BEFORE DELETE ON rate_limits");

QString unforgottenStatus(NotificationSource source)
{
    const QString signedOut = source == NotificationSource::github
        ? QStringLiteral("Signed out")
        : QStringLiteral("Signed out of ") + displayName(source);
    return signedOut + QStringLiteral(", but not everything was forgotten");
}

// The model over the real store and clients, with Slack, Google Chat and GitHub on the loopback,
// where each source's user can be signed out and another account, or the same one, signed in.
struct AccountChangeFixture : ChatPlacesFixture {
    FakeGitHubService github;

    // What the first account of a source was last brought: its item and the item's time.
    struct Read {
        QString itemID;
        Timestamp at;
    };

    // Only for GitHub's cases: the settings then monitor the repository alone.
    void serveGitHubAsOcto()
    {
        serveGitHub(github, repositoryName);
        githubTokens->token = token();
    }

    // A poll of `source`, with the present moved on; the chat polls move it past every wait.
    void pollSource(AppModel& model, NotificationSource source)
    {
        if (source != NotificationSource::github) {
            poll(model, source);
            return;
        }
        clock.advance(600);
        awaitTask(model.github().refresh());
        settle();
    }

    // The first account is brought an item of a minute ago (GitHub: a mention an hour ago).
    Read readAsFirstAccount(AppModel& model, NotificationSource source)
    {
        Read read;
        switch (source) {
        case NotificationSource::slack:
            read = {addSlackMention(answeringChannel, 60), clock.now() - 60};
            break;
        case NotificationSource::googleChat:
            read = {addGoogleItem(NotificationKind::googleChatDirectMessage, answeringDirectSpace,
                        QStringLiteral("M1"), 60),
                clock.now() - 60};
            break;
        case NotificationSource::github:
            read = {QStringLiteral("mention:acme/app#3"), clock.now() - 3600};
            github.addMention(repositoryName, {3, QStringLiteral("Ping"), QStringLiteral("hubot"), read.at});
            break;
        }
        pollSource(model, source);
        return read;
    }

    void signOut(AppModel& model, NotificationSource source)
    {
        switch (source) {
        case NotificationSource::slack:
            model.slack().logout();
            break;
        case NotificationSource::googleChat:
            model.googleChat().logout();
            break;
        case NotificationSource::github:
            model.github().logout();
            break;
        }
    }

    // Signs another account in, which has an item older than what the first account last read:
    // a Slack mention in another workspace and a Google Chat direct message of five minutes
    // before, a GitHub mention of two days ago. Returns the item's ID.
    QString signInAnotherAccount(AppModel& model, NotificationSource source, Timestamp firstRead)
    {
        switch (source) {
        case NotificationSource::slack: {
            slack.validToken = QStringLiteral("xoxp-9");
            slack.teamID = QStringLiteral("T9");
            slack.userID = QStringLiteral("U9ME");
            slack.users.insert(QStringLiteral("U9"), FakeSlackWebAPI::user("U9", slack.teamID, "kim"));
            slack.users.insert(QStringLiteral("U9ME"), FakeSlackWebAPI::user("U9ME", slack.teamID, "me"));
            const QString ts = QString::number((firstRead - 300).unixSeconds(), 'f', 6);
            const QJsonObject message
                = FakeSlackWebAPI::message(QStringLiteral("U9"), ts, QStringLiteral("<@U9ME> can you look?"));
            slack.history[QStringLiteral("C9")].append(message);
            slack.replies.insert(QStringLiteral("C9:") + ts, QJsonArray{message});
            slackTokens->token = token(slack.validToken);
            model.settingsModel().changeSettings([](UserSettings& settings) {
                settings.slack.channels = {monitoredChannel(QStringLiteral("C9"), QStringLiteral("help"))};
            });
            return QStringLiteral("slackMention:T9:C9:") + ts;
        }
        case NotificationSource::googleChat: {
            const QString space = QStringLiteral("spaces/DM9");
            google.email = QStringLiteral("other@example.com");
            google.viewerBySpace.insert(space, QStringLiteral("users/other"));
            google.addThread(space,
                FakeGoogleChatService::rootMessage(space, QStringLiteral("M9"), QStringLiteral("users/1"),
                    ISO8601::string(firstRead - 300), QStringLiteral("are you there?")));
            googleChatTokens->token = token(QStringLiteral("ya29.other"));
            model.settingsModel().changeSettings([&space](UserSettings& settings) {
                settings.googleChat.spaces = {monitoredSpace(space, QStringLiteral("DIRECT_MESSAGE"))};
            });
            return QStringLiteral("googleChatDirectMessage:") + space;
        }
        case NotificationSource::github:
            github.setUser(QStringLiteral("mona"), 67890);
            github.addMention(repositoryName,
                {4, QStringLiteral("Question"), QStringLiteral("hubot"), clock.now() - 2 * 86400});
            githubTokens->token = token(QStringLiteral("gho_mona"));
            return QStringLiteral("mention:acme/app#4");
        }
        return {};
    }

    void signInAgain(NotificationSource source)
    {
        switch (source) {
        case NotificationSource::slack:
            slackTokens->token = token(slack.validToken);
            break;
        case NotificationSource::googleChat:
            googleChatTokens->token = token(QStringLiteral("ya29.google"));
            break;
        case NotificationSource::github:
            githubTokens->token = token();
            break;
        }
    }

    // Whether any wait of at least `seconds` was asked of the clock since the `from`-th.
    bool askedToWait(qsizetype from, double seconds) const
    {
        const QList<double>& sleeps = clock.requestedSleeps();
        return std::any_of(
            sleeps.cbegin() + from, sleeps.cend(), [seconds](double asked) { return asked >= seconds; });
    }
};

// Starts the device flow and answers its first token request with `accessToken`.
void signInThroughTheDeviceFlow(AccountChangeFixture& fixture, AppModel& model, const QString& accessToken)
{
    fixture.github.queueTokenAnswers({FakeGitHubService::tokenAnswer(accessToken)});
    const qsizetype sleeps = fixture.clock.requestedSleeps().size();
    model.github().login();
    if (!QTest::qWaitFor([&] {
            return model.github().deviceAuthorization().has_value()
                && fixture.clock.requestedSleeps().size() > sleeps;
        })) {
        qFatal("the sign-in did not show its code");
    }
}

} // namespace

// What an account's records are after a sign-out that could not forget them and a quit, and
// whose waits hold back which requests, through the model, the real clients and the real store
// against the services on the loopback, with a SQLite trigger refusing writes as a full disk does.
class AppModelAccountChangeTests : public QObject {
    Q_OBJECT

private slots:
    void theNextAccountIsJudgedByItsOwnReadsAfterAQuit_data();
    void theNextAccountIsJudgedByItsOwnReadsAfterAQuit();
    void aGitHubSignInDoesNotWaitForTheLastAccountsQuota_data();
    void aGitHubSignInDoesNotWaitForTheLastAccountsQuota();
    void aWorkspacesFirstPollDoesNotWaitForTheLastTokensQuota();
};

void AppModelAccountChangeTests::theNextAccountIsJudgedByItsOwnReadsAfterAQuit_data()
{
    QTest::addColumn<NotificationSource>("source");
    QTest::addColumn<bool>("sameAccount");
    QTest::newRow("Slack, another workspace") << NotificationSource::slack << false;
    QTest::newRow("Slack, the same workspace again") << NotificationSource::slack << true;
    QTest::newRow("Google Chat, another account") << NotificationSource::googleChat << false;
    QTest::newRow("Google Chat, the same account again") << NotificationSource::googleChat << true;
    QTest::newRow("GitHub, another account") << NotificationSource::github << false;
    QTest::newRow("GitHub, the same account again") << NotificationSource::github << true;
}

// The first account was brought an item; the user signs out while the disk refuses the forgetting,
// and quits. Started again with room on the disk, another account signs in, whose item is older
// than what the first account read: it arrives, once. The same account signing in again instead
// finds its item kept and announced no second time.
void AppModelAccountChangeTests::theNextAccountIsJudgedByItsOwnReadsAfterAQuit()
{
    QFETCH(NotificationSource, source);
    QFETCH(bool, sameAccount);
    AccountChangeFixture fixture;
    if (source == NotificationSource::github) {
        fixture.serveGitHubAsOcto();
    }
    AppModel& first = fixture.make();
    const AccountChangeFixture::Read read = fixture.readAsFirstAccount(first, source);
    QVERIFY2(itemIDs(first.inbox().items()).contains(read.itemID),
        qPrintable(itemIDs(first.inbox().items()).join(QLatin1Char(' '))));
    fixture.refuse(refusal, cursorWrites);
    fixture.signOut(first, source);
    QCOMPARE(first.inbox().statusMessage(), unforgottenStatus(source));
    QVERIFY(first.inbox().lastError().value_or(QString()).contains(QStringLiteral("could not be forgotten")));
    const qsizetype batchesBefore = fixture.notifications.batches.size();
    fixture.shutDown();

    fixture.stopRefusing(refusal);
    AppModel& model = fixture.make();
    const QString item = sameAccount ? read.itemID : fixture.signInAnotherAccount(model, source, read.at);
    if (sameAccount) {
        fixture.signInAgain(source);
    }
    fixture.pollSource(model, source);
    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
    const QList<QString> shown = itemIDs(model.inbox().items());
    QVERIFY2(shown.contains(item), qPrintable(shown.join(QLatin1Char(' '))));
    QCOMPARE(fixture.notifications.announcedCount(item), 1);
    if (sameAccount) {
        QCOMPARE(fixture.notifications.batches.size(), batchesBefore);
    }
    fixture.pollSource(model, source);
    QCOMPARE(fixture.notifications.announcedCount(item), 1);
    // The first account's item stays in the inbox.
    QVERIFY(itemIDs(model.inbox().items()).contains(read.itemID));
}

void AppModelAccountChangeTests::aGitHubSignInDoesNotWaitForTheLastAccountsQuota_data()
{
    QTest::addColumn<QString>("answered");
    QTest::newRow("answered after the sign-out") << QStringLiteral("after the sign-out");
    QTest::newRow("answered while the next sign-in shows its code") << QStringLiteral("during the sign-in");
    QTest::newRow("answered before a sign-out that could not forget, then a quit")
        << QStringLiteral("before");
}

// GitHub answers one of octo's requests that the quota is spent for the next hour: late, after
// octo signed out, even after mona's sign-in began, or before a sign-out whose forgetting the disk
// refused and a quit. A late answer comes to the poll's workflow-run listing, which draws on the
// same quota as the sign-in's own requests (the user and the repository listing); the answer
// before the sign-out comes to the poll's GraphQL search, whose quota her first round draws on.
// Mona's sign-in through the device flow completes at once: her account appears, the code line
// goes, and her first round brings her mention.
void AppModelAccountChangeTests::aGitHubSignInDoesNotWaitForTheLastAccountsQuota()
{
    QFETCH(QString, answered);
    AccountChangeFixture fixture;
    fixture.serveGitHubAsOcto();
    AppModel* model = &fixture.make();
    const auto exhausted = fixture.github.rateLimitFailure(fixture.clock.now() + 3600);
    const bool late = answered != QStringLiteral("before");
    if (late) {
        fixture.github.setWorkflowRunsFailure(repositoryName, exhausted);
        fixture.github.setHoldWhen([](const LoopbackHTTPServer::Request& request) {
            return request.path().endsWith(QLatin1String("/actions/runs"));
        });
    } else {
        fixture.github.setScopeFailure(GitHubNotificationPollScope::state, exhausted);
    }
    const qsizetype sleepsBefore = fixture.clock.requestedSleeps().size();
    runInBackground(model->github().refresh());
    if (late) {
        QVERIFY(QTest::qWaitFor([&fixture] { return fixture.github.heldRequestCount() > 0; }));
        model->github().logout();
    } else {
        QVERIFY(
            QTest::qWaitFor([&fixture, sleepsBefore] { return fixture.askedToWait(sleepsBefore, 3000); }));
        fixture.refuse(refusal, quotaRemovals);
        model->github().logout();
        QCOMPARE(model->inbox().statusMessage(), unforgottenStatus(NotificationSource::github));
        fixture.shutDown();
        fixture.stopRefusing(refusal);
        model = &fixture.make();
    }
    // Until octo's poll has taken the answer in: it then waits out the hour to ask again.
    const auto releaseTheAnswer = [&fixture, sleepsBefore] {
        fixture.github.setHoldWhen({});
        fixture.github.releaseHeldRequests();
        QVERIFY(
            QTest::qWaitFor([&fixture, sleepsBefore] { return fixture.askedToWait(sleepsBefore, 3000); }));
        AppModelFixture::settle();
    };
    if (answered == QStringLiteral("after the sign-out")) {
        releaseTheAnswer();
    }
    fixture.github.setUser(QStringLiteral("mona"), 67890);
    const QString monaMention = QStringLiteral("mention:acme/app#4");
    fixture.github.addMention(
        repositoryName, {4, QStringLiteral("Question"), QStringLiteral("hubot"), fixture.clock.now() - 600});
    signInThroughTheDeviceFlow(fixture, *model, QStringLiteral("ghu_mona"));
    if (answered == QStringLiteral("during the sign-in")) {
        releaseTheAnswer();
    }
    // Only now: the answer held until here is GitHub's refusal still.
    fixture.github.clearScopeFailures();
    fixture.github.setWorkflowRunsFailure(repositoryName, std::nullopt);
    fixture.clock.advance(5);

    QVERIFY2(QTest::qWaitFor([model] { return !model->github().isLoggingIn(); }), "the sign-in waited");
    QCOMPARE(model->github().account().value().login, QStringLiteral("mona"));
    QVERIFY(!model->github().deviceAuthorization());
    QCOMPARE(model->inbox().statusMessage(), QStringLiteral("Signed in as mona"));
    QVERIFY2(!model->inbox().lastError(), qPrintable(model->inbox().lastError().value_or(QString())));
    const QList<QString> shown = itemIDs(model->inbox().items());
    QVERIFY2(shown.contains(monaMention), qPrintable(shown.join(QLatin1Char(' '))));
}

// Slack asks the old workspace's channel history to wait a minute; the user signs out during the
// wait while the disk refuses the forgetting, and quits. Started again with room on the disk and
// signed in to another workspace, the first poll goes out at once and brings its mention.
void AppModelAccountChangeTests::aWorkspacesFirstPollDoesNotWaitForTheLastTokensQuota()
{
    const QString history = QStringLiteral("conversations.history");
    AccountChangeFixture fixture;
    AppModel& first = fixture.make();
    fixture.addSlackMention(answeringChannel, 60);
    fixture.slack.rateLimitedMethods.insert(history, 60);
    const qsizetype sleepsBefore = fixture.clock.requestedSleeps().size();
    const std::shared_ptr<bool> waiting
        = runInBackground(first.slack().refresh(QStringLiteral("Slack poll")));
    QVERIFY(QTest::qWaitFor([&fixture, sleepsBefore] { return fixture.askedToWait(sleepsBefore, 60); }));
    fixture.refuse(refusal, quotaRemovals);
    first.slack().logout();
    QCOMPARE(first.inbox().statusMessage(), unforgottenStatus(NotificationSource::slack));
    fixture.shutDown();
    QVERIFY(*waiting);

    fixture.stopRefusing(refusal);
    fixture.slack.rateLimitedMethods.clear();
    AppModel& model = fixture.make();
    const QString mention
        = fixture.signInAnotherAccount(model, NotificationSource::slack, fixture.clock.now());
    const qsizetype sleepsAtStart = fixture.clock.requestedSleeps().size();
    const std::shared_ptr<bool> done = runInBackground(model.slack().refresh(QStringLiteral("Slack poll")));
    QVERIFY2(QTest::qWaitFor([&done] { return *done; }), "the poll waited");
    QVERIFY(!fixture.askedToWait(sleepsAtStart, 60));
    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
    const QList<QString> shown = itemIDs(model.inbox().items());
    QVERIFY2(shown.contains(mention), qPrintable(shown.join(QLatin1Char(' '))));
    QCOMPARE(fixture.notifications.announcedCount(mention), 1);
}

QTEST_GUILESS_MAIN(AppModelAccountChangeTests)
#include "tst_app_model_account_changes.moc"
