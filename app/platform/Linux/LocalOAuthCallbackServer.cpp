#include "LocalOAuthCallbackServer.h"

#include "Platform/AppLogging.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <chrono>

namespace tarnwhistle {

namespace {

using CallbackError = LocalOAuthCallbackServer::CallbackError;
using Reason = CallbackError::Reason;

// The first bytes of a TLS handshake record: the browser spoke HTTPS to the plain-HTTP port.
bool isTLSHandshake(const QByteArray& bytes)
{
    return bytes.size() >= 2 && quint8(bytes.at(0)) == 0x16 && quint8(bytes.at(1)) == 0x03;
}

bool mayStillBecomeTLSHandshake(const QByteArray& bytes)
{
    return bytes.size() == 1 && quint8(bytes.at(0)) == 0x16;
}

std::optional<QString> decodedUTF8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

// "http://localhost" followed by the request target of the request line; nothing when the
// line has no target or the result is no URL.
std::optional<QUrl> requestURL(const QString& requestLine)
{
    const QStringList pieces = requestLine.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (pieces.size() < 2) {
        return std::nullopt;
    }
    const QUrl url(QStringLiteral("http://localhost") + pieces.at(1), QUrl::StrictMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    return url;
}

bool hasAuthorizationCode(const QUrl& url)
{
    return QUrlQuery(url).hasQueryItem(QStringLiteral("code"));
}

QByteArray replyBlock(const QByteArray& status, const QString& message)
{
    const QByteArray page
        = QByteArrayLiteral("<!doctype html>\n"
                            "<html><head><meta charset=\"utf-8\"><title>Tarnwhistle</title></head>\n"
                            "<body style=\"font: 14px -apple-system, BlinkMacSystemFont, sans-serif; "
                            "padding: 32px;\">\n"
                            "<h1>Tarnwhistle</h1><p>")
        + message.toUtf8() + QByteArrayLiteral("</p>\n</body></html>");
    return QByteArrayLiteral("HTTP/1.1 ") + status
        + QByteArrayLiteral("\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ")
        + QByteArray::number(page.size()) + QByteArrayLiteral("\r\nConnection: close\r\n\r\n") + page;
}

struct ValidatedRedirect {
    int port = 0;
    QString path;
};

// QUrl lower-cases the scheme and the host it reads, so they are compared as written: exactly
// "http", and exactly "localhost" or "127.0.0.1".
bool namesLoopbackHTTPAsWritten(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^http://(?:[^/?#@]*@)?(?:localhost|127\\.0\\.0\\.1)(?:[:/?#]|$)"));
    return pattern.match(text).hasMatch();
}

bool isAcceptedRedirect(const QString& text)
{
    if (!namesLoopbackHTTPAsWritten(text)) {
        return false;
    }
    const QUrl url(text, QUrl::StrictMode);
    const QString host = url.host();
    return url.isValid() && url.scheme() == QStringLiteral("http")
        && (host == QStringLiteral("localhost") || host == QStringLiteral("127.0.0.1"));
}

ValidatedRedirect validatedRedirect(const QString& redirectURI, const QString& serviceName)
{
    const QUrl url(redirectURI, QUrl::StrictMode);
    if (!url.isValid()) {
        // A port outside the 16-bit range makes the whole URL invalid; such a redirect still
        // names a usable scheme and host, and lacks only a usable port.
        static const QRegularExpression portPattern(QStringLiteral("^([^:/?#]+://[^/?#:@]*):\\d+(.*)$"));
        const QRegularExpressionMatch match = portPattern.match(redirectURI);
        if (match.hasMatch() && isAcceptedRedirect(match.captured(1) + match.captured(2))) {
            throw CallbackError(Reason::missingPort, serviceName);
        }
        throw CallbackError(Reason::invalidRedirectURI, serviceName);
    }
    if (!isAcceptedRedirect(redirectURI)) {
        throw CallbackError(Reason::invalidRedirectURI, serviceName);
    }
    // Port 0 would listen on a port of the system's choosing that the redirect never reaches.
    if (url.port() <= 0 || url.port() > 65535) {
        throw CallbackError(Reason::missingPort, serviceName);
    }
    return {url.port(), url.path(QUrl::FullyDecoded)};
}

} // namespace

// One browser connection: reads its request (at most maximumRequestSize bytes, up to the end
// of the request line), judges it and answers once.
class CallbackConnection : public QObject {
    Q_OBJECT

public:
    CallbackConnection(QTcpSocket* socket, LocalOAuthCallbackServer* server)
        : QObject(server)
        , m_socket(socket)
        , m_server(server)
        , m_generation(server->m_generation)
        , m_expectedPath(server->m_expectedPath)
        , m_serviceName(server->m_serviceName)
        , m_handler(server->m_handler)
    {
        m_socket->setParent(this);
        connect(m_socket, &QTcpSocket::readyRead, this, &CallbackConnection::read);
        connect(m_socket, &QTcpSocket::disconnected, this, &CallbackConnection::disconnected);
        connect(m_socket, &QTcpSocket::errorOccurred, this, &CallbackConnection::failed);
        m_deadline.setSingleShot(true);
        m_deadline.setInterval(
            std::chrono::milliseconds(qint64(std::max(0.0, server->m_options.readDeadline) * 1000)));
        connect(&m_deadline, &QTimer::timeout, this, &CallbackConnection::deadlinePassed);
        m_deadline.start();
        read();
    }

    // Only connections that have not begun their answer are dropped when listening stops or
    // too many are being read.
    bool isAnswering() const { return m_state != State::reading; }

    void drop()
    {
        m_state = State::done;
        m_socket->abort();
        deleteLater();
    }

private:
    enum class State { reading, answering, done };

    // A peer that has not delivered its request line by now never will, or means harm: it is
    // let go without an answer or a report. An answer that could not be sent off by then is
    // given up too.
    void deadlinePassed()
    {
        if (m_state == State::reading) {
            qCDebug(lcApp) << "Sign-in callback connection closed: no request line in time";
            drop();
        } else if (m_state == State::answering) {
            answered();
        }
    }

    void read()
    {
        if (m_state != State::reading) {
            return;
        }
        const qsizetype room = LocalOAuthCallbackServer::maximumRequestSize - m_buffer.size();
        if (room > 0) {
            m_buffer += m_socket->read(room);
        }
        judge(false);
    }

    void disconnected()
    {
        if (m_state == State::reading) {
            judge(true);
        } else if (m_state == State::answering) {
            answered();
        }
    }

    void failed(QAbstractSocket::SocketError error)
    {
        if (m_state == State::answering) {
            answered();
            return;
        }
        if (m_state != State::reading) {
            return;
        }
        if (error == QAbstractSocket::RemoteHostClosedError || !m_buffer.isEmpty()) {
            judge(true);
            return;
        }
        fail(CallbackError(Reason::connectionFailed, m_serviceName, m_socket->errorString()));
    }

    // Decides once enough has arrived: a TLS record start, a complete request line, the size
    // limit, or the end of the stream.
    void judge(bool peerClosed)
    {
        if (m_buffer.isEmpty()) {
            // Browsers open connections ahead of need and close the unused ones without a
            // byte. Such a connection brought no callback at all; reporting it as one without
            // a code would end the sign-in the real callback is still on its way to.
            if (peerClosed) {
                qCDebug(lcApp) << "Sign-in callback connection closed before sending anything";
                m_state = State::done;
                m_socket->abort();
                deleteLater();
            }
            return;
        }
        if (!m_server) {
            drop();
            return;
        }
        if (isTLSHandshake(m_buffer)) {
            fail(CallbackError(Reason::httpsCallbackReceived, m_serviceName));
            return;
        }
        const qsizetype lineEnd = m_buffer.indexOf("\r\n");
        const bool full = m_buffer.size() >= LocalOAuthCallbackServer::maximumRequestSize;
        if (!peerClosed && !full && (lineEnd < 0 || mayStillBecomeTLSHandshake(m_buffer))) {
            return;
        }
        respond(lineEnd);
    }

    void respond(qsizetype lineEnd)
    {
        // A request line cut off by the size limit would hand on a truncated code.
        if (lineEnd < 0 && m_buffer.size() >= LocalOAuthCallbackServer::maximumRequestSize) {
            answerUnreadable();
            return;
        }
        const std::optional<QString> line = decodedUTF8(lineEnd < 0 ? m_buffer : m_buffer.left(lineEnd));
        if (!line) {
            fail(CallbackError(Reason::missingCode, m_serviceName));
            return;
        }
        const std::optional<QUrl> url = requestURL(*line);
        if (!url) {
            answerUnreadable();
            return;
        }
        if (!m_expectedPath.isEmpty() && url->path(QUrl::FullyDecoded) != m_expectedPath) {
            answer("404 Not Found",
                QStringLiteral("Tarnwhistle ") + m_serviceName + QStringLiteral(" sign-in is waiting for ")
                    + m_serviceName + QStringLiteral("'s callback."),
                FollowUp::nothing);
            return;
        }
        if (hasAuthorizationCode(*url)) {
            m_state = State::answering;
            report(*url);
            answer("200 OK",
                m_serviceName + QStringLiteral(" authorization received. Tarnwhistle will finish sign-in."),
                FollowUp::stopListening);
            return;
        }
        answer("400 Bad Request",
            m_serviceName + QStringLiteral(" sign-in failed. Missing authorization code."),
            FollowUp::reportMissingCode);
    }

    void answerUnreadable()
    {
        answer("400 Bad Request",
            m_serviceName + QStringLiteral(" sign-in failed. Could not read callback request."),
            FollowUp::nothing);
    }

    enum class FollowUp { nothing, reportMissingCode, stopListening };

    void answer(const QByteArray& status, const QString& message, FollowUp followUp)
    {
        if (m_state == State::done) {
            return;
        }
        m_state = State::answering;
        m_followUp = followUp;
        m_socket->write(replyBlock(status, message));
        m_socket->disconnectFromHost();
        if (m_socket->state() == QAbstractSocket::UnconnectedState) {
            answered();
        }
    }

    // Runs once the answer has gone out (or could not).
    void answered()
    {
        if (m_state != State::answering) {
            return;
        }
        m_state = State::done;
        m_socket->abort();
        switch (m_followUp) {
        case FollowUp::nothing:
            break;
        case FollowUp::reportMissingCode:
            report(CallbackError(Reason::missingCode, m_serviceName));
            break;
        case FollowUp::stopListening:
            if (m_server) {
                m_server->finishedSuccessfully(m_generation);
            }
            break;
        }
        deleteLater();
    }

    void fail(const CallbackError& error)
    {
        m_state = State::done;
        m_socket->abort();
        report(error);
        deleteLater();
    }

    // Results of a connection that an earlier start accepted are not the current sign-in's.
    void report(const LocalOAuthCallbackServer::Result& result)
    {
        if (m_server && m_server->m_generation == m_generation && m_server->isListening() && m_handler) {
            m_handler(result);
        }
    }

    QTcpSocket* m_socket;
    QPointer<LocalOAuthCallbackServer> m_server;
    quint64 m_generation;
    QString m_expectedPath;
    QString m_serviceName;
    LocalOAuthCallbackServer::Handler m_handler;
    QTimer m_deadline;
    QByteArray m_buffer;
    State m_state = State::reading;
    FollowUp m_followUp = FollowUp::nothing;
};

LocalOAuthCallbackServer::LocalOAuthCallbackServer(QObject* parent)
    : LocalOAuthCallbackServer(Options{}, parent)
{
}

LocalOAuthCallbackServer::LocalOAuthCallbackServer(Options options, QObject* parent)
    : QObject(parent)
    , m_options(options)
{
}

LocalOAuthCallbackServer::~LocalOAuthCallbackServer()
{
    stop();
}

void LocalOAuthCallbackServer::start(const QString& redirectURI, const QString& serviceName, Handler handler)
{
    stop();
    const ValidatedRedirect redirect = validatedRedirect(redirectURI, serviceName);

    const quint16 port = m_options.listenPort.value_or(quint16(redirect.port));
    auto listener = std::make_unique<QTcpServer>(this);
    // The loopback address only: nothing outside this machine may deliver a sign-in code.
    if (!listener->listen(QHostAddress::LocalHost, port)) {
        throw CallbackError(Reason::cannotListen, serviceName, listener->errorString(), port);
    }
    ++m_generation;
    m_expectedPath = redirect.path;
    m_serviceName = serviceName;
    m_handler = std::move(handler);
    m_listener = listener.release();
    connect(m_listener, &QTcpServer::newConnection, this, &LocalOAuthCallbackServer::accept);
}

void LocalOAuthCallbackServer::stop()
{
    if (!m_listener) {
        return;
    }
    ++m_generation;
    m_listener->close();
    m_listener->deleteLater();
    m_listener = nullptr;
    m_handler = nullptr;
    for (CallbackConnection* connection : findChildren<CallbackConnection*>(Qt::FindDirectChildrenOnly)) {
        if (!connection->isAnswering()) {
            connection->drop();
        }
    }
}

bool LocalOAuthCallbackServer::isListening() const
{
    return m_listener != nullptr;
}

quint16 LocalOAuthCallbackServer::serverPort() const
{
    return m_listener ? m_listener->serverPort() : 0;
}

void LocalOAuthCallbackServer::accept()
{
    // A connection may be judged at once, and its handler may stop or restart the receiver.
    const QPointer<QTcpServer> listener = m_listener;
    while (listener && listener == m_listener) {
        QTcpSocket* socket = listener->nextPendingConnection();
        if (!socket) {
            return;
        }
        makeRoomForAConnection();
        new CallbackConnection(socket, this);
    }
}

void LocalOAuthCallbackServer::makeRoomForAConnection()
{
    // Children keep the order they were made in, so the oldest connections come first.
    QList<CallbackConnection*> reading;
    for (CallbackConnection* connection : findChildren<CallbackConnection*>(Qt::FindDirectChildrenOnly)) {
        if (!connection->isAnswering()) {
            reading.append(connection);
        }
    }
    const qsizetype room = std::max(1, m_options.maximumReadingConnections);
    for (qsizetype i = 0; i + room <= reading.size(); ++i) {
        qCDebug(lcApp) << "Sign-in callback connection closed: too many connections waiting";
        reading.at(i)->drop();
    }
}

void LocalOAuthCallbackServer::finishedSuccessfully(quint64 generation)
{
    if (generation == m_generation) {
        stop();
    }
}

} // namespace tarnwhistle

#include "LocalOAuthCallbackServer.moc"
