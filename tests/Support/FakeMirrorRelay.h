#pragma once

#include "LoopbackHTTPServer.h"

#include "Foundation/Clock.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

namespace tarnwhistle::testing {

class FakeSlackWebAPI;

// A stand-in for the maker's mirror relay behind a LoopbackHTTPServer. It keeps the channels
// and messages it was asked to make and answers the relay's five operations in the relay's JSON
// form; any other operation is refused with 400 {"ok":false,"error":"unknown_operation"}, as the
// relay does. It reads nothing back from a channel: a FakeSlackWebAPI given the relay lists what
// it made. A test can change a channel behind the mirror's back, make chosen requests fail, hold
// them, or lose the answers of requests it carried out. As in Slack, a channel belongs to the
// workspace it was made in: a sign-in to another workspace does not find it, and a name is taken
// once in each workspace. An archived channel refuses every write with 400 "is_archived".
class FakeMirrorRelay {
public:
    struct Channel {
        QString id;
        QString name;
        QString topic;
        bool isChannel = true;
        bool isPrivate = false;
        bool isArchived = false;
        QString workspaceID;
    };

    struct Message {
        QString channelID;
        QString ts;
        QString text;
        std::optional<QString> threadTS;
        QJsonObject metadata;
    };

    // The token the relay accepts, any other gets 401, and the workspace it signs in to.
    QString validToken = QStringLiteral("xoxp-relay");
    // When set, the relay takes the token this Slack takes instead, as the real relay takes the
    // user's Slack token: any other, or that one once it has expired, gets 401, and it renews
    // nothing.
    const FakeSlackWebAPI* slack = nullptr;
    QString workspaceID = QStringLiteral("T100");
    QMap<QString, Channel> channels;
    // Every message posted, in posting order, with its latest text.
    QList<Message> messages;
    // Answers the request of this index (counted over all requests, from 0) with `failure`.
    QMap<int, LoopbackHTTPServer::Reply> failures;
    // Operations refused with the reply, without being carried out.
    QMap<QString, LoopbackHTTPServer::Reply> refusedOperations;
    // Operations carried out whose answer is then replaced: lost on the way (Reply::closing()) or
    // never sent (Reply::silent()).
    QMap<QString, LoopbackHTTPServer::Reply> lostAnswers;
    // Operations carried out at once whose answers are held until the server's answerHeldRequests()
    // hands their requests to `heldAnswer` (a slow relay).
    QSet<QString> heldOperations;
    // Slack's clock, which dates the messages posted; without it their "ts" counts up from
    // 1700000000.
    const Clock* clock = nullptr;

    LoopbackHTTPServer::Reply handle(const LoopbackHTTPServer::Request& request);
    // The answer held for the request.
    LoopbackHTTPServer::Reply heldAnswer(const LoopbackHTTPServer::Request& request);

    // The operations of every request so far, in order.
    QStringList operations() const { return m_operations; }
    // The bodies of every request so far, in order.
    const QList<QJsonObject>& bodies() const { return m_bodies; }
    // Writes: everything but "conversation_info".
    QStringList writes() const;
    void forgetRequests();
    // True when each post and update came right after a look at the channel it wrote to.
    bool everyMessageWriteFollowsACheck() const;

    std::optional<Message> message(const QString& ts) const;

private:
    LoopbackHTTPServer::Reply answer(const QJsonObject& body);
    static QJsonObject conversation(const Channel& channel);

    QStringList m_operations;
    QList<QJsonObject> m_bodies;
    QList<std::pair<QByteArray, LoopbackHTTPServer::Reply>> m_heldAnswers;
    int m_requestCount = 0;
    int m_nextChannel = 1;
    int m_nextMessage = 1;
};

} // namespace tarnwhistle::testing
