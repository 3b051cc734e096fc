// A Slack token renewal that Slack answers after the user has left the sign-in it renewed: through
// the model, the real clients, the Slack slot in the desktop keyring and Slack, Google Chat and the
// mirror relay on the loopback.

#include "Auth/KeychainTokenStore.h"
#include "Model/AppModel.h"
#include "Platform/OAuthCallbackReceiving.h"

#include "Support/MirrorModelFixture.h"
#include "Support/SecretServiceReachable.h"

#include <QJsonDocument>
#include <QUuid>
#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// Who needs the renewal.
enum class Renewing {
    // The mirror pass after a Google Chat poll: its token has to last the pass.
    mirrorPass,
    // A poll of a watched Slack channel.
    slackPoll,
};

// What the user does while Slack holds its answer to the renewal.
enum class Meanwhile {
    signOut,
    signInToAnotherWorkspace,
    // Nothing until the renewal has ended; then the user signs out.
    signOutAfterwards,
};

// The token the first workspace's Slack hands out for the renewal.
const QString firstWorkspaceRenewedToken = QStringLiteral("xoxp-T1-renewed");

bool isRenewal(const LoopbackHTTPServer::Request& request)
{
    return FakeSlackWebAPI::method(request) == QLatin1String("oauth.v2.access")
        && FakeSlackWebAPI::fields(request).value(QStringLiteral("grant_type"))
        == QLatin1String("refresh_token");
}

// The browser's redirect, handed to the model as the loopback receiver would hand it.
class HandedCallbackReceiver final : public OAuthCallbackReceiving {
public:
    void start(const QString&, const QString&, Handler handler) override { m_handler = std::move(handler); }
    void stop() override { m_handler = nullptr; }

    // Slack sends the browser back with a code and `state`; false when nobody waits for it.
    bool redirect(const QString& state)
    {
        if (!m_handler) {
            return false;
        }
        m_handler(QUrl(
            QStringLiteral("http://localhost:17654/slack/oauth/callback?code=granted-code&state=") + state));
        return true;
    }

private:
    Handler m_handler;
};

// The mirror's fixture with the Slack slot in the session's keyring (under a service name of its
// own) and Slack's redirect handed in; Slack can hold its answers to renewals.
struct RenewalFixture : MirrorModelFixture {
    const QString keyringService = QStringLiteral("com.tarnwhistle.app.auth.test-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::shared_ptr<KeychainTokenStore> slackSlot
        = std::make_shared<KeychainTokenStore>(keyringService, QStringLiteral("slack"));
    HandedCallbackReceiver receiver;
    bool holdRenewals = false;

    RenewalFixture()
    {
        slackServer.setHandler([this](const LoopbackHTTPServer::Request& request) {
            return holdRenewals && isRenewal(request) ? LoopbackHTTPServer::Reply::held()
                                                      : slack.handle(request);
        });
        slackSlot->save(token(slack.validToken));
    }

    ~RenewalFixture()
    {
        shutDown();
        try {
            KeychainTokenStore(keyringService, QStringLiteral("slack")).clear();
        } catch (const std::exception&) {
            // Nothing was stored where the keyring cannot be reached.
        }
    }

    AppModel& makeOverKeyring()
    {
        shutDown();
        AppModelServices made = services();
        made.slackTokenStore = slackSlot;
        made.slackCallbackReceiver = &receiver;
        model = std::make_unique<AppModel>(std::move(made));
        settle();
        return *model;
    }

    // The first workspace's token, which expires in half a minute: the next request renews it.
    void storeExpiringToken()
    {
        slack.validTokenExpiresAt = slackClock.now() + 30;
        slackSlot->save(AuthToken{slack.validToken, QStringLiteral("refresh-1"), QStringLiteral("user"),
            std::nullopt, clock.now() + 30, std::nullopt});
    }

    // The first workspace's Slack answers a renewal: a new token and a new refresh token of that
    // workspace, as the fake gives them while it serves that workspace.
    LoopbackHTTPServer::Reply firstWorkspaceRenewal(const LoopbackHTTPServer::Request& request)
    {
        if (slack.teamID == firstWorkspace) {
            return slack.handle(request);
        }
        const QJsonObject body{{QStringLiteral("ok"), true},
            {QStringLiteral("authed_user"),
                QJsonObject{{QStringLiteral("access_token"), firstWorkspaceRenewedToken},
                    {QStringLiteral("token_type"), QStringLiteral("user")},
                    {QStringLiteral("refresh_token"), QStringLiteral("refresh-2")},
                    {QStringLiteral("expires_in"), FakeSlackWebAPI::tokenLifetime}}}};
        return LoopbackHTTPServer::Reply::json(200, QJsonDocument(body).toJson(QJsonDocument::Compact));
    }

    // Slack answers the renewal it holds.
    qsizetype answerRenewal()
    {
        holdRenewals = false;
        return slackServer.answerHeldRequests(
            [this](const LoopbackHTTPServer::Request& request) { return firstWorkspaceRenewal(request); });
    }

    // The access token in the keyring, as another process reads it.
    std::optional<QString> tokenInKeyring() const
    {
        const std::optional<AuthToken> token
            = KeychainTokenStore(keyringService, QStringLiteral("slack")).load();
        return token ? std::optional(token->accessToken) : std::nullopt;
    }

    // The requests to Slack and to the relay since the user left that carried `accessToken`.
    qsizetype requestsSinceLeavingWith(const QString& accessToken) const
    {
        const QByteArray bearer = "Bearer " + accessToken.toUtf8();
        qsizetype count = 0;
        for (const auto& [server, from] : {std::pair{&slackServer, slackRequestsAtLeaving},
                 std::pair{&relayServer, relayRequestsAtLeaving}}) {
            for (qsizetype index = from; index < server->requests().size(); ++index) {
                count += server->requests().at(index).header("Authorization") == bearer ? 1 : 0;
            }
        }
        return count;
    }

    // The user leaves the first workspace's sign-in: signs out of Slack, or in to the second
    // workspace through the browser's redirect. Whether the model says so.
    bool leave(AppModel& model, Meanwhile meanwhile)
    {
        slackRequestsAtLeaving = slackServer.requests().size();
        relayRequestsAtLeaving = relayServer.requests().size();
        if (meanwhile != Meanwhile::signInToAnotherWorkspace) {
            model.slack().logout();
            keptAtLeaving = tokenInKeyring();
            return !model.slack().hasToken() && !keptAtLeaving;
        }
        useWorkspace(secondWorkspace);
        model.slack().startLogin();
        if (!model.slack().oauthAuthorization()
            || !receiver.redirect(model.slack().oauthAuthorization()->state)) {
            return false;
        }
        const bool signedIn = QTest::qWaitFor([&model] {
            return model.slack().account() && model.slack().account()->teamID == secondWorkspace
                && !model.slack().isLoggingIn();
        });
        keptAtLeaving = tokenInKeyring();
        return signedIn && keptAtLeaving;
    }

    // What the keyring held once the user had left: the new sign-in's token, or nothing.
    std::optional<QString> keptAtLeaving;

private:
    qsizetype slackRequestsAtLeaving = 0;
    qsizetype relayRequestsAtLeaving = 0;
};

void watchASlackChannel(AppModel& model)
{
    model.settingsModel().changeSettings([](UserSettings& settings) {
        settings.slack.channels = {
            SlackChannelSelection{SlackChannel{QStringLiteral("C1"), QStringLiteral("support"), false, false},
                true, SlackChannelMode::customerChannel}};
    });
}

// With the first workspace's account known and its token about to expire, starts the work that
// renews it, and waits until Slack holds the renewal; the flag turns true once the work has ended.
std::shared_ptr<bool> startHeldRenewal(RenewalFixture& fixture, AppModel& model, Renewing renewing)
{
    fixture.runToItsEnd(model.slack().loadAccountIfNeeded());
    if (renewing == Renewing::slackPoll) {
        watchASlackChannel(model);
    }
    fixture.storeExpiringToken();
    fixture.holdRenewals = true;
    const std::shared_ptr<bool> done = renewing == Renewing::mirrorPass
        ? fixture.pollInBackground(model)
        : runInBackground(model.slack().refresh(QStringLiteral("Slack poll")));
    if (!QTest::qWaitFor([&fixture] { return fixture.slackServer.heldRequestCount() == 1; })) {
        qFatal("Slack holds no renewal");
    }
    return done;
}

QString shownError(const AppModel& model)
{
    return model.inbox().lastError().value_or(QStringLiteral("(none)"));
}

} // namespace

Q_DECLARE_METATYPE(Renewing)
Q_DECLARE_METATYPE(Meanwhile)

class AppModelTokenRenewalTests : public QObject {
    Q_OBJECT

private slots:
    void aRenewalAnsweredAfterTheSignInLeftIsDropped_data();
    void aRenewalAnsweredAfterTheSignInLeftIsDropped();
    void aQuitWhileTheRenewalIsHeldKeepsItsToken_data();
    void aQuitWhileTheRenewalIsHeldKeepsItsToken();
};

void AppModelTokenRenewalTests::aRenewalAnsweredAfterTheSignInLeftIsDropped_data()
{
    QTest::addColumn<Renewing>("renewing");
    QTest::addColumn<Meanwhile>("meanwhile");
    for (const auto& [who, renewing] : {std::pair{"the mirror pass", Renewing::mirrorPass},
             std::pair{"a Slack poll", Renewing::slackPoll}}) {
        QTest::addRow("a sign-out during %s's renewal", who) << renewing << Meanwhile::signOut;
        QTest::addRow("a sign-in to another workspace during %s's renewal", who)
            << renewing << Meanwhile::signInToAnotherWorkspace;
        QTest::addRow("a sign-out after %s's renewal ended", who) << renewing << Meanwhile::signOutAfterwards;
    }
}

// A customer writes in Google Chat while the first workspace's Slack token is about to expire; the
// work that needs it renews it, and Slack holds its answer while the user signs out of Slack or in
// to another workspace. Once Slack answers, the sign-out stands (nothing in the keyring, nothing sent
// with the old workspace's token, nothing mirrored), and the new sign-in stays (its token in the
// keyring, the customer mirrored into its workspace only).
void AppModelTokenRenewalTests::aRenewalAnsweredAfterTheSignInLeftIsDropped()
{
    QFETCH(Renewing, renewing);
    QFETCH(Meanwhile, meanwhile);
    REQUIRE_SECRET_SERVICE();
    RenewalFixture fixture;
    AppModel& model = fixture.makeOverKeyring();
    const QString customer = fixture.addMessage();
    const std::shared_ptr<bool> done = startHeldRenewal(fixture, model, renewing);
    QVERIFY(model.slack().account());

    if (meanwhile != Meanwhile::signOutAfterwards) {
        QVERIFY2(fixture.leave(model, meanwhile), qPrintable(shownError(model)));
    }
    QCOMPARE(fixture.answerRenewal(), 1);
    QVERIFY(fixture.runUntil([&done] { return *done; }, 30000));
    fixture.runWorkToItsEnd();
    if (meanwhile == Meanwhile::signOutAfterwards) {
        QCOMPARE(fixture.tokenInKeyring(), firstWorkspaceRenewedToken);
        QVERIFY2(fixture.leave(model, meanwhile), qPrintable(shownError(model)));
    }

    const std::optional<QString> kept = fixture.keptAtLeaving;
    QCOMPARE(fixture.tokenInKeyring(), kept);
    QCOMPARE(model.slack().hasToken(), kept.has_value());
    // The next polls and their pass go with the sign-in the user left the program with.
    const qsizetype mirroredBefore = fixture.relay.messages.size();
    fixture.poll(model);
    fixture.runToItsEnd(model.slack().refresh(QStringLiteral("Slack poll")));
    QCOMPARE(fixture.tokenInKeyring(), kept);
    QCOMPARE(fixture.requestsSinceLeavingWith(firstWorkspaceRenewedToken), 0);
    QCOMPARE(fixture.requestsSinceLeavingWith(QStringLiteral("xoxp-T1")), 0);
    if (meanwhile == Meanwhile::signInToAnotherWorkspace) {
        QCOMPARE(model.slack().account()->teamID, secondWorkspace);
        QCOMPARE(fixture.posts(secondWorkspace, customer), 1);
        QCOMPARE(fixture.posts(firstWorkspace, customer), 0);
    } else {
        QCOMPARE(model.slack().account(), std::nullopt);
        QCOMPARE(fixture.relay.messages.size(), mirroredBefore);
    }
}

void AppModelTokenRenewalTests::aQuitWhileTheRenewalIsHeldKeepsItsToken_data()
{
    QTest::addColumn<Renewing>("renewing");
    QTest::newRow("the mirror pass's renewal") << Renewing::mirrorPass;
    QTest::newRow("a Slack poll's renewal") << Renewing::slackPoll;
}

// The program quits while Slack holds its answer to a renewal of the sign-in still stored: the quit
// ends once Slack has answered, and the new token (with the new refresh token, the old one being
// spent) is in the keyring for the next start, which goes on with it.
void AppModelTokenRenewalTests::aQuitWhileTheRenewalIsHeldKeepsItsToken()
{
    QFETCH(Renewing, renewing);
    REQUIRE_SECRET_SERVICE();
    RenewalFixture fixture;
    AppModel* model = &fixture.makeOverKeyring();
    const std::shared_ptr<bool> done = startHeldRenewal(fixture, *model, renewing);

    const std::shared_ptr<bool> quit = runInBackground(model->shutdown());
    QCOMPARE(fixture.answerRenewal(), 1);
    QVERIFY(QTest::qWaitFor([&] { return *quit && *done; }));
    fixture.shutDown();
    QCOMPARE(fixture.tokenInKeyring(), firstWorkspaceRenewedToken);

    fixture.slackSlot = std::make_shared<KeychainTokenStore>(fixture.keyringService, QStringLiteral("slack"));
    model = &fixture.makeOverKeyring();
    QVERIFY(model->slack().hasToken());
    QCOMPARE(fixture.slackSlot->load()->refreshToken, QStringLiteral("refresh-2"));
}

QTEST_GUILESS_MAIN(AppModelTokenRenewalTests)
#include "tst_app_model_token_renewal.moc"
