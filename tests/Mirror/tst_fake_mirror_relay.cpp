/*
 * Sends one request per data row to a fake relay that holds a single archived channel and a single
 * message, and compares the reply with the status and error the row expects. Reading the channel's
 * info succeeds, while setting a topic, posting and updating are refused with is_archived. The
 * request goes straight into the relay's handler as a value, and afterwards the relay's own lists
 * are read to see that a refusal left them as they were.
 */
#include "Support/FakeMirrorRelay.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

// The fake relay refuses as the relay does.
class FakeMirrorRelayTests : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds the rows by the _data suffix, so the two slots have to be renamed together.
    void anArchivedChannelRefusesWrites_data();
    void anArchivedChannelRefusesWrites();
};

void FakeMirrorRelayTests::anArchivedChannelRefusesWrites_data()
{
    QTest::addColumn<QJsonObject>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    const QString channel = QStringLiteral("C1");
    QTest::newRow("its info") << QJsonObject{{"operation", "conversation_info"}, {"channel_id", channel}}
                              << 200 << QString();
    QTest::newRow("a topic") << QJsonObject{{"operation", "set_topic"}, {"channel_id", channel},
        {"topic", "t"}} << 400
                             << QStringLiteral("is_archived");
    QTest::newRow("a post") << QJsonObject{{"operation", "post_message"}, {"channel_id", channel},
        {"text", "hi"}} << 400
                            << QStringLiteral("is_archived");
    QTest::newRow("an update") << QJsonObject{{"operation", "update_message"}, {"channel_id", channel},
        {"ts", "1700000000.000001"}, {"text", "hi"}}
                               << 400 << QStringLiteral("is_archived");
}

void FakeMirrorRelayTests::anArchivedChannelRefusesWrites()
{
    QFETCH(QJsonObject, request);
    QFETCH(int, status);
    QFETCH(QString, error);
    FakeMirrorRelay relay;
    relay.channels.insert(QStringLiteral("C1"),
        FakeMirrorRelay::Channel{QStringLiteral("C1"), QStringLiteral("support"), QStringLiteral("topic"),
            true, false, true, relay.workspaceID});
    // The timestamp is the one the "an update" row names, so that update aims at a message that
    // exists and its refusal comes from the channel's state.
    relay.messages.append(FakeMirrorRelay::Message{
        QStringLiteral("C1"), QStringLiteral("1700000000.000001"), QStringLiteral("old"), std::nullopt, {}});
    LoopbackHTTPServer::Request post;
    post.method = QByteArrayLiteral("POST");
    post.target = QByteArrayLiteral("/v1/slack-mirror");
    post.headers.append(
        {QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + relay.validToken.toUtf8()});
    post.body = QJsonDocument(request).toJson(QJsonDocument::Compact);
    const LoopbackHTTPServer::Reply reply = relay.handle(post);
    QCOMPARE(reply.statusCode, status);
    // A reply without an "error" key reads as an empty string here, which equals the null QString
    // of the "its info" row.
    QCOMPARE(QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("error")).toString(), error);
    QCOMPARE(relay.messages.size(), 1);
    QCOMPARE(relay.messages.first().text, QStringLiteral("old"));
    QCOMPARE(relay.channels.value(QStringLiteral("C1")).topic, QStringLiteral("topic"));
}

QTEST_GUILESS_MAIN(FakeMirrorRelayTests)
#include "tst_fake_mirror_relay.moc"
