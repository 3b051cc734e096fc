/*
 * Answers HTTP requests on the loopback interface with replies a test scripts beforehand. Each
 * accepted socket gets a buffer in `m_buffers`, which collects bytes until a whole request can be
 * cut out, recorded and passed to `respond`. The reply comes from the queue, the handler or a 404
 * fallback, and `deliver` writes it, holds the request, closes the connection or leaves it silent.
 * `start` must succeed before the port and the URLs built from it mean anything.
 */
#include "LoopbackHTTPServer.h"

#include <QLocale>
#include <QTcpSocket>
#include <QTest>
#include <QTimeZone>
#include <QUrlQuery>

#include <cmath>
#include <utility>

namespace tarnwhistle::testing {

// Rounds down to whole seconds, so 0.9 gives "Thu, 01 Jan 1970 00:00:00 GMT" and -0.5 falls in the
// last second of 1969. The C locale keeps day and month names English whatever the machine's
// language.
QByteArray httpDateField(Timestamp time)
{
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(
        static_cast<qint64>(std::floor(time.unixSeconds())), QTimeZone::utc());
    return QLocale::c().toString(utc, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toLatin1();
}

namespace {

constexpr QByteArrayView headerEnd = "\r\n\r\n";

// No header means a length of 0; a negative or non-numeric value gives nothing, which
// `takeRequest` also reads as 0.
std::optional<qsizetype> contentLength(const HTTPHeaderFields& headers)
{
    const std::optional<QByteArray> value = headerValue(headers, "Content-Length");
    if (!value) {
        return 0;
    }
    bool ok = false;
    const qsizetype length = value->trimmed().toLongLong(&ok);
    if (!ok || length < 0) {
        return std::nullopt;
    }
    return length;
}

// Parses one complete request at the start of `buffer` and removes it; nothing while the
// request is still incomplete.
std::optional<LoopbackHTTPServer::Request> takeRequest(QByteArray& buffer)
{
    const qsizetype end = buffer.indexOf(headerEnd);
    if (end < 0) {
        return std::nullopt;
    }
    // Splitting at the line feed leaves a carriage return on each line, which `trimmed` removes
    // below.
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    LoopbackHTTPServer::Request request;
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0) {
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
    }
    const qsizetype bodyLength = contentLength(request.headers).value_or(0);
    const qsizetype bodyStart = end + headerEnd.size();
    // The buffer stays untouched until the body is complete, so the next read can append to it and
    // parse again from the start. With the blank line found at 40 and a length of 10, the body
    // starts at 44 and 54 bytes are needed.
    if (buffer.size() < bodyStart + bodyLength) {
        return std::nullopt;
    }
    request.body = buffer.mid(bodyStart, bodyLength);
    buffer.remove(0, bodyStart + bodyLength);
    return request;
}

QByteArray serialized(const LoopbackHTTPServer::Reply& reply)
{
    QByteArray text = "HTTP/1.1 " + QByteArray::number(reply.statusCode) + ' '
        + localizedReasonPhrase(reply.statusCode).toUtf8() + "\r\n";
    HTTPHeaderFields headers = reply.headers;
    // A length set by the reply itself is kept, even if it differs from the body's size.
    if (!headerValue(headers, "Content-Length")) {
        headers.append(
            std::pair<QByteArray, QByteArray>("Content-Length", QByteArray::number(reply.body.size())));
    }
    headers.append(std::pair<QByteArray, QByteArray>("Connection", "close"));
    for (const auto& [name, value] : headers) {
        text += name + ": " + value + "\r\n";
    }
    return text + "\r\n" + reply.body;
}

} // namespace

LoopbackHTTPServer::Reply LoopbackHTTPServer::Reply::json(int statusCode, QByteArray body)
{
    return {statusCode, {{"Content-Type", "application/json; charset=utf-8"}}, std::move(body)};
}

LoopbackHTTPServer::Reply LoopbackHTTPServer::Reply::text(int statusCode, QByteArray body)
{
    return {statusCode, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(body)};
}

QString LoopbackHTTPServer::Request::path() const
{
    return QUrl(QString::fromUtf8(target)).path();
}

QString LoopbackHTTPServer::Request::queryItemValue(const QString& name) const
{
    // Full decoding turns "%2F" into "/", but a "+" stays a plus sign.
    return QUrlQuery(QUrl(QString::fromUtf8(target))).queryItemValue(name, QUrl::FullyDecoded);
}

// The listener is a child as well as a member, so moving the server to another thread (as a
// benchmark does to keep the server's work apart) moves the listener and its connections along.
LoopbackHTTPServer::LoopbackHTTPServer(QObject* parent)
    : QObject(parent)
    , m_server(this)
{
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackHTTPServer::accept);
}

LoopbackHTTPServer::~LoopbackHTTPServer()
{
    m_server.close();
    const QList<QTcpSocket*> sockets = m_buffers.keys();
    // Emptying the map and disconnecting first keeps the `disconnected` handler from running
    // during `abort` and scheduling a second deletion. The sockets have no parent, so they are
    // deleted here.
    m_buffers.clear();
    for (QTcpSocket* socket : sockets) {
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
}

bool LoopbackHTTPServer::start()
{
    // Port 0 lets the system pick a free port; it is remembered so that `listenAgain` can reopen
    // the same address after the listener has closed.
    if (!m_server.listen(QHostAddress::LocalHost, 0)) {
        return false;
    }
    m_port = m_server.serverPort();
    return true;
}

bool LoopbackHTTPServer::listenAgain()
{
    return m_server.listen(QHostAddress::LocalHost, m_port);
}

quint16 LoopbackHTTPServer::port() const
{
    return m_port;
}

QUrl LoopbackHTTPServer::baseURL() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
}

QUrl LoopbackHTTPServer::url(const QString& pathAndQuery) const
{
    // The two strings are simply joined, so `pathAndQuery` has to begin with "/".
    return QUrl(baseURL().toString() + pathAndQuery);
}

LoopbackHTTPServer& LoopbackHTTPServer::enqueue(Reply reply)
{
    m_replies.append(std::move(reply));
    return *this;
}

bool LoopbackHTTPServer::waitForRequests(qsizetype count, int timeoutMilliseconds)
{
    // Waiting keeps the event loop running, so a server on the calling thread can still read and
    // answer.
    return QTest::qWaitFor([&] { return m_requests.size() >= count; }, timeoutMilliseconds);
}

void LoopbackHTTPServer::accept()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        // Qt makes an accepted socket a child of the listener; from here on its lifetime follows
        // its entry in `m_buffers` instead.
        socket->setParent(nullptr);
        m_buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // Whoever removes the entry deletes the socket, so deletion is scheduled at most once.
            if (m_buffers.remove(socket)) {
                socket->deleteLater();
            }
        });
    }
}

void LoopbackHTTPServer::readFrom(QTcpSocket* socket)
{
    auto buffer = m_buffers.find(socket);
    if (buffer == m_buffers.end()) {
        return;
    }
    buffer->append(socket->readAll());
    if (std::optional<Request> request = takeRequest(*buffer)) {
        // Recorded before the reply is chosen, so a handler already finds its own request in the
        // list; the signal follows once the reply has been dealt with.
        m_requests.append(*request);
        respond(socket, *request);
        emit requestReceived();
    }
}

void LoopbackHTTPServer::respond(QTcpSocket* socket, const Request& request)
{
    Reply reply;
    // Queued replies go first, one per request: with two queued and a handler set, the third
    // request is the first to reach the handler.
    if (!m_replies.isEmpty()) {
        reply = m_replies.takeFirst();
    } else if (m_handler) {
        reply = m_handler(request);
    } else {
        reply = Reply::text(404, "no scripted answer");
    }
    deliver(socket, request, reply);
}

qsizetype LoopbackHTTPServer::answerHeldRequests(const Handler& answer)
{
    // Taken first: an answer may hold its request again.
    const QList<HeldRequest> held = std::exchange(m_held, {});
    qsizetype answered = 0;
    for (const HeldRequest& entry : held) {
        // A client may have hung up while its request was held; such an entry is dropped without
        // calling `answer`.
        if (!entry.socket || !m_buffers.contains(entry.socket.data())) {
            continue;
        }
        const Reply reply = answer(entry.request);
        deliver(entry.socket.data(), entry.request, reply);
        // Of three held requests, one disconnected and one held again, the result is 1. Closing
        // without an answer or staying silent also counts.
        answered += reply.behaviour == Reply::Behaviour::hold ? 0 : 1;
    }
    return answered;
}

void LoopbackHTTPServer::deliver(QTcpSocket* socket, const Request& request, const Reply& reply)
{
    switch (reply.behaviour) {
    case Reply::Behaviour::neverAnswer:
        // The socket stays open until the client closes it or the server is destroyed.
        return;
    case Reply::Behaviour::hold:
        m_held.append({socket, request});
        return;
    case Reply::Behaviour::closeWithoutAnswer:
        socket->disconnectFromHost();
        return;
    case Reply::Behaviour::answer:
        socket->write(serialized(reply));
        // Closes only after the pending bytes are written, in keeping with the "Connection: close"
        // that `serialized` adds.
        socket->disconnectFromHost();
        return;
    }
}

} // namespace tarnwhistle::testing
