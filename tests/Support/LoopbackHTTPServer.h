#pragma once

#include "Foundation/HTTPDataLoading.h"
#include "Foundation/Timestamp.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>

#include <functional>

class QTcpSocket;

namespace tarnwhistle::testing {

// An HTTP `Date` field of `time`, cut to the second as servers write it:
// "Sun, 06 Nov 1994 08:49:37 GMT".
QByteArray httpDateField(Timestamp time);

// A small HTTP/1.1 server on 127.0.0.1 for tests that need the real wire: it answers each
// request from a script (or a handler), records every request it read, and closes the
// connection after each answer.
class LoopbackHTTPServer : public QObject {
    Q_OBJECT

public:
    struct Reply {
        enum class Behaviour {
            answer,
            // Closes the connection without a byte of answer.
            closeWithoutAnswer,
            // Keeps the connection open and never answers (for time-outs and cancellation).
            neverAnswer,
            // Keeps the connection open until answerHeldRequests() answers it (for slow servers).
            hold,
        };

        int statusCode = 200;
        HTTPHeaderFields headers;
        QByteArray body;
        Behaviour behaviour = Behaviour::answer;

        static Reply json(int statusCode, QByteArray body);
        static Reply text(int statusCode, QByteArray body);
        static Reply closing() { return {0, {}, {}, Behaviour::closeWithoutAnswer}; }
        static Reply silent() { return {0, {}, {}, Behaviour::neverAnswer}; }
        static Reply held() { return {0, {}, {}, Behaviour::hold}; }
    };

    struct Request {
        QByteArray method;
        // The request target as sent: path and query.
        QByteArray target;
        HTTPHeaderFields headers;
        QByteArray body;

        std::optional<QByteArray> header(QByteArrayView name) const { return headerValue(headers, name); }
        QString path() const;
        QString queryItemValue(const QString& name) const;
    };

    using Handler = std::function<Reply(const Request&)>;

    explicit LoopbackHTTPServer(QObject* parent = nullptr);
    ~LoopbackHTTPServer() override;

    // Listens on 127.0.0.1 on a free port; false when that fails.
    bool start();
    // Stops listening, so that every connection is refused (a service that is down), until
    // `listenAgain` listens on the same port again; false when that fails.
    void stopListening() { m_server.close(); }
    bool listenAgain();
    quint16 port() const;
    // "http://127.0.0.1:<port>", the base address to hand to a client under test.
    QUrl baseURL() const;
    // baseURL() followed by `pathAndQuery`.
    QUrl url(const QString& pathAndQuery) const;

    LoopbackHTTPServer& enqueue(Reply reply);
    // Answers requests beyond the queue; without it they get 404 "no scripted answer".
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    const QList<Request>& requests() const { return m_requests; }
    // Answers every request held so far, in the order they came, with what `answer` gives for
    // it; a request whose client has gone meanwhile is dropped. Returns how many were answered.
    qsizetype answerHeldRequests(const Handler& answer);
    qsizetype heldRequestCount() const { return m_held.size(); }
    // Waits (running the event loop) until `count` requests have been read.
    bool waitForRequests(qsizetype count, int timeoutMilliseconds = 10000);

signals:
    void requestReceived();

private:
    void accept();
    void readFrom(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const Request& request);
    void deliver(QTcpSocket* socket, const Request& request, const Reply& reply);

    struct HeldRequest {
        // Null once the socket is deleted; until then m_buffers tells whether the client is still there.
        QPointer<QTcpSocket> socket;
        Request request;
    };

    QTcpServer m_server;
    // Kept while the server does not listen.
    quint16 m_port = 0;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<Reply> m_replies;
    QList<Request> m_requests;
    Handler m_handler;
    QList<HeldRequest> m_held;
};

} // namespace tarnwhistle::testing
