#include "GitHubTestSupport.h"

#include "Foundation/CancellationError.h"
#include "Support/AwaitTask.h"

#include <QTimer>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;
using Reply = LoopbackHTTPServer::Reply;

// Declared first: the test data below holds raw strings, which the meta-object compiler does
// not read past.
class GitHubCancellationTests : public QObject {
    Q_OBJECT

private slots:
    void stopEndsEveryOperationWithCancellation_data();
    void stopEndsEveryOperationWithCancellation();
    void callerStoppedDuringARenewalIsCancelledAndTheRenewalIsKept();
};

namespace {

const QByteArray emptySearches = R"({"data":{"search":{"nodes":[]},"reviewRequests":{"nodes":[]},
    "assigned":{"nodes":[]},"ownPullRequests":{"nodes":[]},"reviewRequestedPullRequests":{"nodes":[]},
    "issueMentions":{"nodes":[]},"pullRequestMentions":{"nodes":[]}}})";

// GitHub answering every request of the operations below with a short success.
Reply successFor(const QString& path)
{
    static const QMap<QString, QByteArray> answers{
        {QStringLiteral("/graphql"), emptySearches},
        {QStringLiteral("/user"), R"({"login":"dev"})"},
        {QStringLiteral("/user/installations"), R"({"installations":[{"id":1}]})"},
        {QStringLiteral("/user/installations/1/repositories"),
            R"({"repositories":[{"full_name":"o/r","private":false}]})"},
        {QStringLiteral("/user/repos"), R"([{"full_name":"o/r","private":false}])"},
        {QStringLiteral("/repos/o/r/actions/runs"), R"({"workflow_runs":[]})"},
        {QStringLiteral("/repos/o/r/environments"), R"({"environments":[{"id":1,"name":"production"}]})"},
        {QStringLiteral("/repos/o/r/deployments"), R"([{"id":11,"environment":"production"}])"},
        {QStringLiteral("/repos/o/r/deployments/11/statuses"), R"([{"state":"success"}])"},
    };
    return jsonReply(200, answers.value(path, R"({"message":"Not Found"})"));
}

// How the stop reaches the interrupted request.
enum class Moment {
    // While GitHub has not answered yet.
    request,
    // While the client waits out the Retry-After of a 503.
    retryAfterWait,
    // While the client waits for the reset of an exhausted quota that refused the request.
    rateLimitWait,
    // While the client pauses before sending again after the connection was lost.
    backoffWait,
};

struct Fixture : GitHubClientFixture {
    std::stop_source stop;

    Fixture()
    {
        // Every wait of the client is where the user gives up.
        clock.onSleep = [this](double) { stop.request_stop(); };
    }

    void interrupt(const QString& interruptedPath, Moment moment)
    {
        server.setHandler([this, interruptedPath, moment](const LoopbackHTTPServer::Request& request) {
            if (request.path() != interruptedPath) {
                return successFor(request.path());
            }
            switch (moment) {
            case Moment::request:
                // Once the request is out, from the event loop, as a click on Cancel would.
                QTimer::singleShot(0, &server, [this] { stop.request_stop(); });
                return Reply::silent();
            case Moment::retryAfterWait:
                return jsonReply(503, "{}", {{"Retry-After", "30"}});
            case Moment::rateLimitWait:
                return jsonReply(403, R"({"message":"API rate limit exceeded"})",
                    {{"X-RateLimit-Limit", "5000"}, {"X-RateLimit-Remaining", "0"},
                        {"X-RateLimit-Reset", QByteArray::number(qint64(clock.now().unixSeconds()) + 600)}});
            case Moment::backoffWait:
                return Reply::closing();
            }
            return Reply::closing();
        });
    }

    QCoro::Task<> run(const QString& operation)
    {
        return runOperation(client.get(), operation, stop.get_token());
    }

    static QCoro::Task<> runOperation(GitHubAPIClient* client, QString operation, std::stop_token stop)
    {
        // Built before the co_awaits: g++ 12 miscompiles braced lists inside one.
        RepositorySelection selection;
        selection.repository = GitHubRepository::fromFullName(QStringLiteral("o/r"), false);
        selection.isMonitored = true;
        selection.monitorsEnvironments = true;
        const QList<RepositorySelection> selections{selection};
        const GitHubAccount account{QStringLiteral("dev"), {}, {}, {}};
        const QList<NotificationItem> noItems;
        if (operation == QLatin1String("all-in-one poll")) {
            co_await client->pollNotifications(
                account, selections, FilterSettings(), PollCursor(), gitHubAppSettings(), stop);
        } else if (operation == QLatin1String("state poll")) {
            co_await client->pollNotifications(GitHubNotificationPollScope::state, account, selections,
                FilterSettings(), PollCursor(), noItems, std::nullopt, gitHubAppSettings(), stop);
        } else if (operation == QLatin1String("conversations poll")) {
            co_await client->pollNotifications(GitHubNotificationPollScope::conversations, account,
                selections, FilterSettings(), PollCursor(), noItems, std::nullopt, gitHubAppSettings(), stop);
        } else if (operation == QLatin1String("repositories")) {
            co_await client->accessibleRepositories(gitHubAppSettings(), stop);
        } else if (operation == QLatin1String("environments")) {
            co_await client->repositoryEnvironments(selections, gitHubAppSettings(), stop);
        } else if (operation == QLatin1String("current user")) {
            co_await client->currentUser(gitHubAppSettings(), stop);
        } else {
            qFatal("unknown operation");
        }
    }
};

} // namespace

Q_DECLARE_METATYPE(Moment)

void GitHubCancellationTests::stopEndsEveryOperationWithCancellation_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("interruptedPath");
    QTest::addColumn<Moment>("moment");
    // The interrupted requests include those whose failures the client otherwise absorbs: an
    // installation listing (the user's own list stands in), a deployment look-up (the row says
    // why) and the environments of a repository (its row carries the failure).
    const QList<std::pair<const char*, const char*>> operations{
        {"all-in-one poll", "/repos/o/r/actions/runs"},
        {"state poll", "/graphql"},
        {"conversations poll", "/graphql"},
        {"repositories", "/user/installations/1/repositories"},
        {"environments", "/repos/o/r/environments"},
        {"environments", "/repos/o/r/deployments"},
        {"environments", "/repos/o/r/deployments/11/statuses"},
        {"current user", "/user"},
    };
    const QList<std::pair<const char*, Moment>> moments{
        {"during the request", Moment::request},
        {"during a Retry-After wait", Moment::retryAfterWait},
        {"during a rate-limit wait", Moment::rateLimitWait},
        {"during the back-off after a lost connection", Moment::backoffWait},
    };
    for (const auto& [operation, path] : operations) {
        for (const auto& [momentName, moment] : moments) {
            QTest::addRow("%s, %s, %s", operation, path, momentName)
                << QString::fromLatin1(operation) << QString::fromLatin1(path) << moment;
        }
    }
}

void GitHubCancellationTests::stopEndsEveryOperationWithCancellation()
{
    QFETCH(QString, operation);
    QFETCH(QString, interruptedPath);
    QFETCH(Moment, moment);
    Fixture f;
    f.interrupt(interruptedPath, moment);

    QVERIFY(awaitFailure<CancellationError>(f.run(operation)));

    // The interrupted request was the last one: the client did not send it again, and nothing
    // stood in for it. Attempts are counted in the call log, one entry each: the network layer
    // may resend a request by itself when its connection drops.
    QVERIFY(!f.server.requests().isEmpty());
    QCOMPARE(f.server.requests().last().path(), interruptedPath);
    const QList<APICallLogEntry> calls = f.store->loadRecentAPICalls(100);
    const auto attempts = std::count_if(calls.cbegin(), calls.cend(),
        [&interruptedPath](const APICallLogEntry& call) { return call.url.path() == interruptedPath; });
    QCOMPARE(int(attempts), 1);
    QCOMPARE(calls.first().url.path(), interruptedPath);
    QCOMPARE(f.clock.sleeps().size(), moment == Moment::request ? 0 : 1);
}

void GitHubCancellationTests::callerStoppedDuringARenewalIsCancelledAndTheRenewalIsKept()
{
    Fixture f;
    f.tokens.token->expiresAt = f.clock.now() - 1;
    f.server.setHandler([&f](const LoopbackHTTPServer::Request& request) {
        if (request.path() == QLatin1String("/login/oauth/access_token")) {
            // The user gives up while the renewal is out; GitHub has already rotated the tokens.
            f.stop.request_stop();
            return jsonReply(200, R"({"access_token":"ghu_renewed","token_type":"bearer",
                "refresh_token":"ghr_renewed","expires_in":28800})");
        }
        return successFor(request.path());
    });

    QVERIFY(awaitFailure<CancellationError>(f.run(QStringLiteral("current user"))));

    // The renewal was not tied to the caller's stop: its new tokens are kept for the next caller.
    QCOMPARE(f.server.requests().size(), 1);
    QCOMPARE(f.tokens.saves, 1);
    QCOMPARE(f.tokens.token->accessToken, QStringLiteral("ghu_renewed"));
    QCOMPARE(f.tokens.token->refreshToken, std::optional<QString>(QStringLiteral("ghr_renewed")));
}

QTEST_GUILESS_MAIN(GitHubCancellationTests)
#include "tst_github_cancellation.moc"
