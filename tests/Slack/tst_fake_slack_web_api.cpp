#include "Support/FakeMirrorRelay.h"
#include "Support/FakeSlackWebAPI.h"
#include "Support/ManualClock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUrl>

#include <algorithm>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

// The fake Web API lists, refuses and limits as Slack does, so that a scan tested against it meets
// what users meet.
class FakeSlackWebAPITests : public QObject {
    Q_OBJECT

private slots:
    void historyHoldsRootsAndBroadcastRepliesOnly();
    void failuresAnswerAsSlackDoes_data();
    void failuresAnswerAsSlackDoes();
    void limitsHoldWithoutATestClock();
    void limitsCountEachWorkspacesCallsAsTheyArrive_data();
    void limitsCountEachWorkspacesCallsAsTheyArrive();
    void tokensExpireAndEveryGrantRotatesBoth();
};

namespace {

using Fields = QList<std::pair<QString, QString>>;

LoopbackHTTPServer::Request call(const QString& method, const Fields& fields,
    std::optional<QByteArray> token = QByteArrayLiteral("xoxp-1"))
{
    QStringList form;
    for (const auto& [name, value] : fields) {
        form.append(name + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value)));
    }
    LoopbackHTTPServer::Request request;
    request.method = QByteArrayLiteral("POST");
    request.target = (QStringLiteral("/api/") + method).toLatin1();
    request.headers.append(
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/x-www-form-urlencoded")});
    if (token) {
        request.headers.append({QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + *token});
    }
    request.body = form.join(QLatin1Char('&')).toLatin1();
    return request;
}

QJsonObject body(const LoopbackHTTPServer::Reply& reply)
{
    return QJsonDocument::fromJson(reply.body).object();
}

// Messages by ts of a history page.
QMap<QString, QJsonObject> byTS(const LoopbackHTTPServer::Reply& reply)
{
    QMap<QString, QJsonObject> messages;
    for (const QJsonValue& value : body(reply).value(QStringLiteral("messages")).toArray()) {
        messages.insert(value.toObject().value(QStringLiteral("ts")).toString(), value.toObject());
    }
    return messages;
}

} // namespace

// A thread's replies are in the history only when they were also sent to the channel; a root with
// replies carries the thread's figures, one without carries none of them.
void FakeSlackWebAPITests::historyHoldsRootsAndBroadcastRepliesOnly()
{
    FakeSlackWebAPI slack;
    const QString root = QStringLiteral("1700000100.000100");
    const QJsonObject reply = FakeSlackWebAPI::message(
        QStringLiteral("U2"), QStringLiteral("1700000101.000100"), QStringLiteral("a"), root);
    const QJsonObject broadcast = FakeSlackWebAPI::message(QStringLiteral("U3"),
        QStringLiteral("1700000102.000100"), QStringLiteral("b"), root, QStringLiteral("thread_broadcast"));
    const QJsonObject again = FakeSlackWebAPI::message(
        QStringLiteral("U2"), QStringLiteral("1700000103.000100"), QStringLiteral("c"), root);
    const QJsonObject rootMessage
        = FakeSlackWebAPI::message(QStringLiteral("U1"), root, QStringLiteral("plan"), root);
    // A lone message that once had a thread's figures written on it.
    QJsonObject lone = FakeSlackWebAPI::message(QStringLiteral("U1"), QStringLiteral("1700000104.000100"));
    lone.insert(QStringLiteral("reply_count"), 3);
    lone.insert(QStringLiteral("latest_reply"), QStringLiteral("1700000103.000100"));
    slack.history.insert(QStringLiteral("C1"), {rootMessage, reply, broadcast, again, lone});
    slack.replies.insert(QStringLiteral("C1:") + root, {rootMessage, reply, broadcast, again});

    const LoopbackHTTPServer::Reply answer = slack.handle(
        call(QStringLiteral("conversations.history"), {{QStringLiteral("channel"), QStringLiteral("C1")}}));
    QCOMPARE(answer.statusCode, 200);
    QStringList order;
    for (const QJsonValue& value : body(answer).value(QStringLiteral("messages")).toArray()) {
        order.append(value.toObject().value(QStringLiteral("ts")).toString());
    }
    QCOMPARE(order,
        (QStringList{lone.value(QStringLiteral("ts")).toString(),
            broadcast.value(QStringLiteral("ts")).toString(), root}));
    const QMap<QString, QJsonObject> listed = byTS(answer);
    const QJsonObject figures = listed.value(root);
    QCOMPARE(figures.value(QStringLiteral("reply_count")).toInt(), 3);
    QCOMPARE(figures.value(QStringLiteral("reply_users_count")).toInt(), 2);
    QCOMPARE(figures.value(QStringLiteral("reply_users")).toArray().size(), 2);
    QCOMPARE(figures.value(QStringLiteral("latest_reply")).toString(), QStringLiteral("1700000103.000100"));
    const QJsonObject plain = listed.value(lone.value(QStringLiteral("ts")).toString());
    for (const char* figure : {"reply_count", "reply_users", "reply_users_count", "latest_reply"}) {
        QVERIFY2(!plain.contains(QLatin1String(figure)), figure);
    }

    const LoopbackHTTPServer::Reply thread = slack.handle(call(QStringLiteral("conversations.replies"),
        {{QStringLiteral("channel"), QStringLiteral("C1")}, {QStringLiteral("ts"), root}}));
    QCOMPARE(body(thread).value(QStringLiteral("messages")).toArray().size(), 4);
}

void FakeSlackWebAPITests::failuresAnswerAsSlackDoes_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<Fields>("fields");
    QTest::addColumn<bool>("withToken");
    QTest::addColumn<QString>("error");
    const Fields channel{{QStringLiteral("channel"), QStringLiteral("C1")}};
    QTest::newRow("no token") << QStringLiteral("conversations.history") << channel << false
                              << QStringLiteral("not_authed");
    QTest::newRow("a method Slack does not have")
        << QStringLiteral("conversations.everything") << channel << true << QStringLiteral("unknown_method");
    QTest::newRow("a cursor it did not hand out")
        << QStringLiteral("conversations.history")
        << Fields{{QStringLiteral("channel"), QStringLiteral("C1")},
               {QStringLiteral("cursor"), QStringLiteral("bm9wZQ==")}}
        << true << QStringLiteral("invalid_cursor");
}

// Every failure but a rate limit is HTTP 200 with "ok": false and Slack's error.
void FakeSlackWebAPITests::failuresAnswerAsSlackDoes()
{
    QFETCH(QString, method);
    QFETCH(Fields, fields);
    QFETCH(bool, withToken);
    QFETCH(QString, error);
    FakeSlackWebAPI slack;
    slack.history.insert(QStringLiteral("C1"),
        {FakeSlackWebAPI::message(QStringLiteral("U1"), QStringLiteral("1700000100.000100"))});
    const LoopbackHTTPServer::Reply answer = slack.handle(
        call(method, fields, withToken ? std::optional(QByteArrayLiteral("xoxp-1")) : std::nullopt));
    QCOMPARE(answer.statusCode, 200);
    QCOMPARE(body(answer).value(QStringLiteral("ok")).toBool(true), false);
    QCOMPARE(body(answer).value(QStringLiteral("error")).toString(), error);
}

// Slack's per-minute limit of a method holds in a test that did not hand the fake its clock.
void FakeSlackWebAPITests::limitsHoldWithoutATestClock()
{
    FakeSlackWebAPI slack;
    const int limit = slack.perMinuteLimits.value(QStringLiteral("conversations.list"));
    QVERIFY(limit > 0);
    for (int index = 0; index < limit; ++index) {
        QCOMPARE(slack.handle(call(QStringLiteral("conversations.list"), {})).statusCode, 200);
    }
    const LoopbackHTTPServer::Reply refused = slack.handle(call(QStringLiteral("conversations.list"), {}));
    QCOMPARE(refused.statusCode, 429);
    QVERIFY(std::any_of(refused.headers.cbegin(), refused.headers.cend(),
        [](const auto& header) { return header.first.compare("Retry-After", Qt::CaseInsensitive) == 0; }));
    QCOMPARE(body(refused).value(QStringLiteral("error")).toString(), QStringLiteral("ratelimited"));
}

void FakeSlackWebAPITests::limitsCountEachWorkspacesCallsAsTheyArrive_data()
{
    // How the next call's token comes once the method's minute is spent.
    QTest::addColumn<QString>("then");
    // What Slack answers that call.
    QTest::addColumn<int>("status");
    QTest::newRow("a renewed token") << QStringLiteral("renewal") << 429;
    QTest::newRow("a sign-in again to the same workspace") << QStringLiteral("sign-in again") << 429;
    QTest::newRow("a sign-in to another workspace") << QStringLiteral("another workspace") << 200;
}

// Slack counts a call against its method's minute when it arrives, for the workspace of the token it
// carries: a call that arrives within the minute is refused however slowly the answer would come; a
// renewed token and a sign-in again to the same workspace share the workspace's minute, and another
// workspace has a minute of its own, while the first one's stays spent.
void FakeSlackWebAPITests::limitsCountEachWorkspacesCallsAsTheyArrive()
{
    QFETCH(QString, then);
    QFETCH(int, status);
    ManualClock clock;
    FakeSlackWebAPI slack;
    slack.clock = &clock;
    slack.elapse = [&clock](double seconds) { clock.advance(seconds); };
    const QString list = QStringLiteral("conversations.list");
    const int limit = slack.perMinuteLimits.value(list);
    for (int index = 0; index < limit; ++index) {
        QCOMPARE(slack.handle(call(list, {})).statusCode, 200);
    }
    clock.advance(59);
    slack.secondsPerAnswer = 2;
    QCOMPARE(slack.handle(call(list, {})).statusCode, 429);
    QCOMPARE(slack.refusedForTheLimit.value(list), 1);
    // The refusal took its two seconds: the minute has passed.
    QCOMPARE(slack.handle(call(list, {})).statusCode, 200);

    slack.secondsPerAnswer = 0;
    for (int index = 1; index < limit; ++index) {
        QCOMPARE(slack.handle(call(list, {})).statusCode, 200);
    }
    QCOMPARE(slack.handle(call(list, {})).statusCode, 429);
    const QString firstTeam = slack.teamID;
    QString next;
    if (then == QLatin1String("renewal")) {
        next = body(slack.handle(call(QStringLiteral("oauth.v2.access"),
                        {{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                            {QStringLiteral("refresh_token"), QStringLiteral("refresh-1")}},
                        std::nullopt)))
                   .value(QStringLiteral("authed_user"))
                   .toObject()
                   .value(QStringLiteral("access_token"))
                   .toString();
        QCOMPARE(next, slack.validToken);
    } else {
        next = QStringLiteral("xoxp-9");
        slack.validToken = next;
        if (then == QLatin1String("another workspace")) {
            slack.teamID = QStringLiteral("T9");
        }
    }
    QCOMPARE(slack.handle(call(list, {}, next.toUtf8())).statusCode, status);
    // Back in the first workspace, with a token of a sign-in again there, the minute is still spent.
    slack.teamID = firstTeam;
    slack.validToken = QStringLiteral("xoxp-10");
    QCOMPARE(slack.handle(call(list, {}, QByteArrayLiteral("xoxp-10"))).statusCode, 429);
}

// A granted token lasts 12 hours, for Slack and for the relay that takes the same token; every
// grant hands out a new token and a new refresh token, and the refresh token it used is spent.
void FakeSlackWebAPITests::tokensExpireAndEveryGrantRotatesBoth()
{
    ManualClock clock;
    FakeSlackWebAPI slack;
    slack.clock = &clock;
    FakeMirrorRelay relay;
    relay.slack = &slack;
    const auto errorOf = [](const LoopbackHTTPServer::Reply& reply) {
        return body(reply).value(QStringLiteral("error")).toString();
    };
    const auto relayCall = [&relay](const QByteArray& token) {
        LoopbackHTTPServer::Request request;
        request.method = QByteArrayLiteral("POST");
        request.target = QByteArrayLiteral("/v1/slack-mirror");
        request.headers.append({QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token});
        request.body = R"({"operation":"conversation_info","channel_id":"C404"})";
        return relay.handle(request);
    };
    const auto grant = [&](const QString& refreshToken) {
        return slack.handle(call(QStringLiteral("oauth.v2.access"),
            {{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                {QStringLiteral("refresh_token"), refreshToken}},
            std::nullopt));
    };
    const QJsonObject first
        = body(grant(QStringLiteral("refresh-1"))).value(QStringLiteral("authed_user")).toObject();
    QCOMPARE(first.value(QStringLiteral("access_token")).toString(), QStringLiteral("xoxp-2"));
    QCOMPARE(first.value(QStringLiteral("refresh_token")).toString(), QStringLiteral("refresh-2"));
    QCOMPARE(first.value(QStringLiteral("expires_in")).toDouble(), 43200.0);
    QCOMPARE(errorOf(slack.handle(call(QStringLiteral("auth.test"), {}, QByteArrayLiteral("xoxp-1")))),
        QStringLiteral("token_expired"));
    // The relay takes the new token: the channel is unknown, not the token.
    QCOMPARE(relayCall("xoxp-2").statusCode, 404);

    clock.advance(43200);
    QCOMPARE(errorOf(slack.handle(call(QStringLiteral("auth.test"), {}, QByteArrayLiteral("xoxp-2")))),
        QStringLiteral("token_expired"));
    const LoopbackHTTPServer::Reply expired = relayCall("xoxp-2");
    QCOMPARE(expired.statusCode, 401);
    QCOMPARE(expired.body, QByteArrayLiteral("token_expired"));

    QCOMPARE(errorOf(grant(QStringLiteral("refresh-1"))), QStringLiteral("invalid_refresh_token"));
    const QJsonObject second
        = body(grant(QStringLiteral("refresh-2"))).value(QStringLiteral("authed_user")).toObject();
    QCOMPARE(second.value(QStringLiteral("access_token")).toString(), QStringLiteral("xoxp-2-2"));
    QCOMPARE(second.value(QStringLiteral("refresh_token")).toString(), QStringLiteral("refresh-3"));
    QVERIFY(body(slack.handle(call(QStringLiteral("auth.test"), {}, QByteArrayLiteral("xoxp-2-2"))))
                .value(QStringLiteral("ok"))
                .toBool());
    QCOMPARE(relayCall("xoxp-2-2").statusCode, 404);
    QCOMPARE(relayCall("xoxp-2").statusCode, 401);
}

QTEST_GUILESS_MAIN(FakeSlackWebAPITests)
#include "tst_fake_slack_web_api.moc"
