/*
 * Decides by a lock file which process is the running instance, and carries a later launch's
 * arguments to it over a local socket. claim() loops: the process that gets the lock clears any
 * leftover socket and listens, and one that does not tries to hand over until it is answered or
 * out of time. The sending side blocks against a deadline, while the receiving side works from
 * signals and so needs a running event loop once claim() has returned. encode() builds the message
 * on one side; readFrom() and decode() take it apart on the other.
 */
#include "Linux/SingleInstance.h"

#include "Platform/AppLogging.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <optional>

namespace tarnwhistle {

namespace {

// A message is a 4-byte big-endian length and that many bytes of JSON,
// {"arguments": ["...", ...]}; the answer is one byte. Launch arguments are short: anything longer
// is no launch of ours, and is dropped unread rather than buffered.
constexpr qsizetype headerSize = 4;
constexpr quint32 maximumMessageSize = 64 * 1024;
constexpr char acceptedAnswer = 1;
// A peer that connects and then says nothing is dropped after this long.
constexpr int idlePeerMilliseconds = 10000;
constexpr int retryMilliseconds = 100;

QByteArray encode(const QStringList& arguments)
{
    const QByteArray body
        = QJsonDocument(QJsonObject{{QStringLiteral("arguments"), QJsonArray::fromStringList(arguments)}})
              .toJson(QJsonDocument::Compact);
    // The length counts the body alone. A launch without arguments has the body {"arguments":[]},
    // 16 bytes, so the header is 00 00 00 10 and the message 20 bytes long.
    QByteArray message(headerSize, '\0');
    qToBigEndian(static_cast<quint32>(body.size()), message.data());
    return message + body;
}

// All or nothing: one element that is not a string makes the whole message unreadable, so no
// launch is acted on with part of its arguments. An empty array is valid and gives an empty list,
// which is not the same as nullopt.
std::optional<QStringList> decode(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonValue value = document.object().value(QStringLiteral("arguments"));
    if (!value.isArray()) {
        return std::nullopt;
    }
    QStringList arguments;
    for (const QJsonValue& argument : value.toArray()) {
        if (!argument.isString()) {
            return std::nullopt;
        }
        arguments.append(argument.toString());
    }
    return arguments;
}

} // namespace

SingleInstance::SingleInstance(QString folder, QObject* parent)
    : QObject(parent)
    , m_folder(std::move(folder))
{
}

SingleInstance::~SingleInstance()
{
    // Closed by hand because members are destroyed before QObject deletes its children: the lock
    // would otherwise be free while the server still listened, and its late close could remove the
    // socket of the next instance. The pointer is null unless listen() was reached.
    if (m_server) {
        m_server->close();
    }
}

QString SingleInstance::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

QString SingleInstance::lockFilePath() const
{
    return QDir(m_folder).filePath(QStringLiteral("tarnwhistle.lock"));
}

QString SingleInstance::socketPath() const
{
    return QDir(m_folder).filePath(QStringLiteral("tarnwhistle.socket"));
}

SingleInstance::Outcome SingleInstance::claim(const QStringList& arguments, int timeoutMilliseconds)
{
    // QDir takes an empty path as the current directory, so the lock would land wherever the
    // program was started.
    if (m_folder.isEmpty()) {
        m_errorString = QStringLiteral("No runtime folder is available for the instance lock.");
        return Outcome::failed;
    }
    if (!QDir(m_folder).exists()) {
        if (!QDir().mkpath(m_folder)) {
            m_errorString = QStringLiteral("Could not create the folder %1.").arg(m_folder);
            return Outcome::failed;
        }
        QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    m_lock = std::make_unique<QLockFile>(lockFilePath());
    // Age alone never makes the lock stale: an instance may run for weeks. A lock whose process
    // is gone (killed, crashed) is stale whatever its age, and tryLock takes it over.
    m_lock->setStaleLockTime(0);
    const QDeadlineTimer deadline(timeoutMilliseconds);
    // Each round tries the lock again before the hand-over, so this launch becomes the instance
    // itself if the holder ends meanwhile. tryLock(0) does not wait, which leaves the time to the
    // hand-over. With 5000 ms and hand-overs that fail at once, the 100 ms pause allows about 50
    // rounds.
    for (;;) {
        if (m_lock->tryLock(0)) {
            return listen() ? Outcome::primary : Outcome::failed;
        }
        // LockFailedError means that another process holds the lock; other errors, such as a
        // folder that cannot be written, would not pass by waiting.
        if (m_lock->error() != QLockFile::LockFailedError) {
            m_errorString = QStringLiteral("Could not create the lock file %1.").arg(lockFilePath());
            return Outcome::failed;
        }
        const HandOver result = handOver(arguments, static_cast<int>(deadline.remainingTime()));
        if (result == HandOver::delivered) {
            return Outcome::handedOver;
        }
        // An answer other than the accepting byte is final; only silence is worth another round.
        if (result == HandOver::refused) {
            m_errorString = QStringLiteral("The running instance of Tarnwhistle refused this launch.");
            return Outcome::failed;
        }
        if (deadline.hasExpired()) {
            m_errorString
                = QStringLiteral("Another instance of Tarnwhistle holds %1 but does not answer on %2.")
                      .arg(lockFilePath(), socketPath());
            return Outcome::failed;
        }
        // The holder may still be starting (it locks before it listens) or may just have ended.
        QThread::msleep(retryMilliseconds);
    }
}

bool SingleInstance::listen()
{
    // Holding the lock makes any socket left in the folder a dead instance's.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    // Has to come before listen(), which creates the socket with these permissions.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath())) {
        m_errorString
            = QStringLiteral("Could not listen on %1: %2").arg(socketPath(), m_server->errorString());
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

SingleInstance::HandOver SingleInstance::handOver(const QStringList& arguments, int timeoutMilliseconds)
{
    // Qt takes a negative limit as no limit at all, hence the floor at 0. Connecting, writing and
    // waiting for the answer all draw on this one deadline.
    const QDeadlineTimer deadline(std::max(timeoutMilliseconds, 0));
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
        return HandOver::noAnswer;
    }
    socket.write(encode(arguments));
    // A single wait may return when only part of the message has gone out.
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
            return HandOver::noAnswer;
        }
    }
    // The buffer is looked at first, since a wait for new data would miss an answer that is
    // already there. A peer that drops the connection unanswered ends the wait early and counts as
    // noAnswer, so claim() tries again.
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            return HandOver::noAnswer;
        }
    }
    char answer = 0;
    socket.read(&answer, 1);
    return answer == acceptedAnswer ? HandOver::delivered : HandOver::refused;
}

void SingleInstance::accept()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        // The socket is the timer's context, so the timer goes with it and cannot reach a deleted
        // socket. The time runs from the connection and is not extended by arriving data.
        QTimer::singleShot(idlePeerMilliseconds, socket, [socket] { socket->abort(); });
    }
}

// Runs on each readyRead and consumes nothing until the message is whole: the header is only
// peeked at, so each call starts from the same byte. If 20 bytes arrive as 10 and 10, the first
// call returns because 10 is less than 4 + 16, and the second reads them all.
void SingleInstance::readFrom(QLocalSocket* socket)
{
    if (socket->bytesAvailable() < headerSize) {
        return;
    }
    const quint32 size = qFromBigEndian<quint32>(socket->peek(headerSize).constData());
    if (size > maximumMessageSize) {
        qCDebug(lcApp) << "Dropped an oversized message on the instance socket";
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < headerSize + static_cast<qsizetype>(size)) {
        return;
    }
    socket->skip(headerSize);
    const std::optional<QStringList> arguments = decode(socket->read(size));
    if (!arguments) {
        qCDebug(lcApp) << "Dropped an unreadable message on the instance socket";
        socket->abort();
        return;
    }
    // Answer before acting, so the later launch can end while this one does the work.
    socket->write(&acceptedAnswer, 1);
    socket->flush();
    // Closes only after unwritten bytes have gone out; abort() would discard the answer.
    socket->disconnectFromServer();
    emit argumentsReceived(*arguments);
}

} // namespace tarnwhistle
