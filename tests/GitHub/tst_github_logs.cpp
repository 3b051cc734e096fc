#include "GitHubTestSupport.h"

#include "Auth/AuthLogging.h"
#include "Cache/CacheLogging.h"
#include "Foundation/FoundationLogging.h"
#include "GitHub/GitHubLogging.h"
#include "Models/ModelsLogging.h"
#include "Notifications/NotificationsLogging.h"
#include "Support/AwaitTask.h"
#include "Support/SupportLogging.h"

#include <QLoggingCategory>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;
using Reply = LoopbackHTTPServer::Reply;

// Declared first: the test data below holds raw strings, which the meta-object compiler does
// not read past.
class GitHubLogTests : public QObject {
    Q_OBJECT

private slots:
    void linesOfASignInARenewalAndFailingPollsHoldNoSecret();
    void withoutRulesNothingIsWritten();
};

namespace {

// Every message written while it lives, kept instead of printed.
class LogCapture {
public:
    struct Line {
        QString category;
        QString text;
    };

    LogCapture()
    {
        s_lines = &m_lines;
        m_previous = qInstallMessageHandler(&LogCapture::keep);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const QList<Line>& lines() const { return m_lines; }

    QList<Line> linesOf(QLatin1String categoryPrefix) const
    {
        QList<Line> result;
        for (const Line& line : m_lines) {
            if (line.category.startsWith(categoryPrefix)) {
                result.append(line);
            }
        }
        return result;
    }

private:
    static void keep(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        if (s_lines) {
            s_lines->append({QString::fromLatin1(context.category ? context.category : ""), message});
        }
    }

    // A message handler is a plain function; it finds the capture through this.
    static inline QList<Line>* s_lines = nullptr;
    QList<Line> m_lines;
    QtMessageHandler m_previous = nullptr;
};

// Values no line may show. Only letters, digits, "-" and "_", so that they read the same in a
// form body, a JSON text and a log line.
const QString deviceCode = QStringLiteral("dc-SECRET-device-code-4f1");
const QString firstAccessToken = QStringLiteral("ghu_SECRET_first_access_8c2");
const QString firstRefreshToken = QStringLiteral("ghr_SECRET_first_refresh_0b7");
const QString renewedAccessToken = QStringLiteral("ghu_SECRET_renewed_access_5d9");
const QString renewedRefreshToken = QStringLiteral("ghr_SECRET_renewed_refresh_e33");
const QString commentBody = QStringLiteral("SECRET-comment-body-the-user-wrote");
const QString issueBody = QStringLiteral("SECRET-issue-body-the-user-wrote");
const QString failureBody = QStringLiteral("SECRET-failure-body-from-the-server");

const QList<QString> secrets{deviceCode, firstAccessToken, firstRefreshToken, renewedAccessToken,
    renewedRefreshToken, commentBody, issueBody, failureBody};

QByteArray issueSearchAnswer()
{
    return QStringLiteral(R"({"data":{"search":{"nodes":[{"__typename":"Issue","id":"I_1","number":1,
        "title":"Issue 1","bodyText":"%1","url":"https://github.com/o/r/issues/1",
        "createdAt":"2027-01-15T08:00:00Z","updatedAt":"2027-01-15T08:00:00Z","state":"OPEN",
        "repository":{"nameWithOwner":"o/r"},"author":{"login":"ann"},"reactionGroups":[],
        "comments":{"nodes":[{"id":"C_1","bodyText":"@dev %2","url":"https://github.com/o/r/issues/1#c1",
        "createdAt":"2027-01-15T08:00:00Z","author":{"login":"ann"},"reactionGroups":[]}]}}]}}})")
        .arg(issueBody, commentBody)
        .toUtf8();
}

// GitHub as a sign-in, a renewal and the polls below meet it. The workflow runs fail: at first
// the connection drops, then GitHub answers 500 with a body.
struct FakeGitHub {
    GitHubClientFixture& f;
    int tokenPolls = 0;
    int runRequests = 0;

    Reply answer(const LoopbackHTTPServer::Request& request)
    {
        const QString path = request.path();
        if (path == QLatin1String("/login/device/code")) {
            return jsonReply(200,
                QStringLiteral(R"({"device_code":"%1","user_code":"ABCD-EFGH","verification_uri":"%2",
                    "expires_in":900,"interval":5})")
                    .arg(deviceCode, f.server.url(QStringLiteral("/login/device")).toString())
                    .toUtf8());
        }
        if (path == QLatin1String("/login/oauth/access_token")) {
            if (request.body.contains("grant_type=refresh_token")) {
                return jsonReply(200,
                    QStringLiteral(R"({"access_token":"%1","token_type":"bearer","expires_in":28800,
                        "refresh_token":"%2","refresh_token_expires_in":15897600})")
                        .arg(renewedAccessToken, renewedRefreshToken)
                        .toUtf8());
            }
            if (++tokenPolls == 1) {
                return jsonReply(200, R"({"error":"authorization_pending"})");
            }
            return jsonReply(200,
                QStringLiteral(R"({"access_token":"%1","token_type":"bearer","expires_in":28800,
                    "refresh_token":"%2","refresh_token_expires_in":15897600})")
                    .arg(firstAccessToken, firstRefreshToken)
                    .toUtf8());
        }
        if (path == QLatin1String("/user")) {
            return jsonReply(200, R"({"login":"dev"})");
        }
        if (path == QLatin1String("/graphql")) {
            return jsonReply(200, issueSearchAnswer());
        }
        if (path == QLatin1String("/repos/o/r/actions/runs")) {
            // Two, since the network layer may send a request again by itself once its
            // connection drops.
            if (++runRequests <= 2) {
                return Reply::closing();
            }
            return jsonReply(500, R"({"message":")" + failureBody.toUtf8() + R"("})");
        }
        if (path == QLatin1String("/user/repos")) {
            return jsonReply(200, R"([{"full_name":"o/r","private":false}])");
        }
        if (path == QLatin1String("/repos/o/r/environments")) {
            return jsonReply(200, R"({"environments":[{"id":1,"name":"production"}]})");
        }
        // The installations and the deployments: refused, with a body that names the secret.
        return jsonReply(403, R"({"message":")" + failureBody.toUtf8() + R"("})");
    }
};

// The sign-in, a renewal of its expired token, a poll that reads bodies and polls that fail.
void runSignInRenewalAndPolls(GitHubClientFixture& f)
{
    FakeGitHub github{f};
    f.server.setHandler(
        [&github](const LoopbackHTTPServer::Request& request) { return github.answer(request); });

    const DeviceFlowAuthenticator authenticator(f.loader, f.clock, f.server.baseURL());
    const DeviceAuthorization authorization
        = awaitTask(authenticator.requestDeviceAuthorization(gitHubAppSettings()));
    AuthToken token = awaitTask(authenticator.waitForToken(authorization, gitHubAppSettings()));
    QCOMPARE(token.accessToken, firstAccessToken);

    token.expiresAt = f.clock.now() - 1;
    f.tokens.token = token;
    QCOMPARE(awaitTask(f.client->currentUser(gitHubAppSettings())).login, QStringLiteral("dev"));
    QCOMPARE(f.tokens.token->refreshToken, std::optional<QString>(renewedRefreshToken));

    RepositorySelection selection;
    selection.repository = GitHubRepository::fromFullName(QStringLiteral("o/r"), false);
    selection.isMonitored = true;
    selection.monitorsEnvironments = true;
    const GitHubAccount viewer{QStringLiteral("dev"), {}, {}, {}};
    FilterSettings withoutRuns;
    withoutRuns.workflowFailuresEnabled = false;
    withoutRuns.approvalRequestsEnabled = false;
    const NotificationPollInput input = awaitTask(
        f.client->pollNotifications(viewer, {selection}, withoutRuns, PollCursor(), gitHubAppSettings()));
    QVERIFY(!input.mentionCandidates.isEmpty());
    QCOMPARE(
        input.mentionCandidates.first().comments.first().bodyText, QStringLiteral("@dev ") + commentBody);

    const auto failure = awaitFailure<GitHubAPIClientError>(f.client->pollNotifications(
        viewer, {selection}, FilterSettings(), PollCursor(), gitHubAppSettings()));
    QVERIFY(failure);
    // The failure shown to the user carries GitHub's text; the log lines must not.
    QVERIFY(failure->errorDescription().contains(failureBody));

    QCOMPARE(awaitTask(f.client->accessibleRepositories(gitHubAppSettings())).size(), 1);
    const QList<GitHubEnvironmentRow> rows
        = awaitTask(f.client->repositoryEnvironments({selection}, gitHubAppSettings()));
    QCOMPARE(rows.size(), 1);
    QVERIFY(rows.first().errorMessage);
}

QList<const QLoggingCategory*> coreCategories()
{
    return {
        &lcGitHub(), &lcAuth(), &lcCache(), &lcFoundation(), &lcModels(), &lcNotifications(), &lcSupport()};
}

} // namespace

void GitHubLogTests::linesOfASignInARenewalAndFailingPollsHoldNoSecret()
{
    QLoggingCategory::setFilterRules(QStringLiteral("tarnwhistle.*=true"));
    GitHubClientFixture f;
    std::optional<LogCapture> capture(std::in_place);
    runSignInRenewalAndPolls(f);
    const QList<LogCapture::Line> lines = capture->lines();
    capture.reset();
    QLoggingCategory::setFilterRules(QString());

    // The absorbed failures were written: the answers the sign-in reads as something else, the
    // dropped connection sent again, the installations and the deployments that failed.
    QVERIFY(!lines.isEmpty());
    QStringList written;
    for (const LogCapture::Line& line : lines) {
        written.append(line.category + QStringLiteral(": ") + line.text);
    }
    const QString all = written.join(QLatin1Char('\n'));
    QVERIFY2(all.contains(QLatin1String("tarnwhistle.auth: The answer to POST /login/oauth/access_token")),
        qPrintable(all));
    QVERIFY2(all.contains(QLatin1String("GET /repos/o/r/actions/runs")), qPrintable(all));
    QVERIFY2(all.contains(QLatin1String("GET /user/installations")), qPrintable(all));
    QVERIFY2(all.contains(QLatin1String("GET /repos/o/r/deployments")), qPrintable(all));
    for (const LogCapture::Line& line : lines) {
        for (const QString& secret : secrets) {
            QVERIFY2(
                !line.text.contains(secret), qPrintable(line.category + QStringLiteral(": ") + line.text));
        }
    }
}

void GitHubLogTests::withoutRulesNothingIsWritten()
{
    QLoggingCategory::setFilterRules(QString());
    for (const QLoggingCategory* category : coreCategories()) {
        QVERIFY2(QLatin1String(category->categoryName()).startsWith(QLatin1String("tarnwhistle.")),
            category->categoryName());
        QVERIFY2(!category->isDebugEnabled(), category->categoryName());
        QVERIFY2(!category->isInfoEnabled(), category->categoryName());
        QVERIFY2(category->isWarningEnabled(), category->categoryName());
    }
    GitHubClientFixture f;
    LogCapture capture;
    runSignInRenewalAndPolls(f);
    QVERIFY(capture.linesOf(QLatin1String("tarnwhistle.")).isEmpty());
}

int main(int argc, char** argv)
{
    // Quiet is what a user gets who has set no rules of their own; a rule in the environment of
    // the test run must not stand in for them.
    qunsetenv("QT_LOGGING_RULES");
    qunsetenv("QT_LOGGING_CONF");
    QCoreApplication application(argc, argv);
    GitHubLogTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "tst_github_logs.moc"
