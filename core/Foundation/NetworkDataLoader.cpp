#include "NetworkDataLoader.h"

#include "CancellationError.h"

#include <QCoroNetworkReply>
#include <QIODevice>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace tarnwhistle {

namespace {

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const
    {
        if (reply) {
            reply->deleteLater();
        }
    }
};
using ReplyPointer = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// A body that can be read once. The network stack sends a request again by itself when its
// connection closes before the answer, whenever it can read the body anew; from this it cannot,
// and the request fails instead.
class OneShotBody final : public QIODevice {
public:
    explicit OneShotBody(QByteArray bytes)
        : m_bytes(std::move(bytes))
    {
        open(QIODevice::ReadOnly);
    }

    bool isSequential() const override { return true; }
    // What the network stack asks to send the request again.
    bool seek(qint64) override { return false; }
    qint64 bytesAvailable() const override { return m_bytes.size() - m_read + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 count = std::min(maxSize, qint64(m_bytes.size()) - m_read);
        std::memcpy(data, m_bytes.constData() + m_read, size_t(count));
        m_read += count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const QByteArray m_bytes;
    qint64 m_read = 0;
};

QNetworkRequest networkRequest(const HTTPRequest& request)
{
    QNetworkRequest result(request.url);
    for (const auto& [name, value] : request.headers) {
        result.setRawHeader(name, value);
    }
    const double timeout = request.timeoutSeconds;
    if (std::isfinite(timeout) && timeout > 0) {
        const double milliseconds
            = std::min(std::ceil(timeout * 1000.0), double(std::numeric_limits<int>::max()));
        result.setTransferTimeout(static_cast<int>(milliseconds));
    }
    return result;
}

HTTPTransportError::Kind errorKind(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::OperationCanceledError:
        // Qt reports its own transfer time-out as a cancellation; a stop of the caller never
        // gets here.
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return HTTPTransportError::Kind::timedOut;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        return HTTPTransportError::Kind::cannotConnectToHost;
    case QNetworkReply::HostNotFoundError:
        return HTTPTransportError::Kind::dnsLookupFailed;
    case QNetworkReply::RemoteHostClosedError:
    // The connection closed before the answer, and a request sent once was not sent again.
    case QNetworkReply::ContentReSendError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return HTTPTransportError::Kind::networkConnectionLost;
    case QNetworkReply::SslHandshakeFailedError:
        return HTTPTransportError::Kind::secureConnectionFailed;
    default:
        return HTTPTransportError::Kind::other;
    }
}

HTTPResponse response(QNetworkReply& reply, const QVariant& status)
{
    HTTPResponse result;
    result.isHTTP = status.isValid();
    result.statusCode = status.isValid() ? status.toInt() : 0;
    for (const auto& [name, value] : reply.rawHeaderPairs()) {
        result.headers.append({name, value});
    }
    result.body = reply.readAll();
    result.url = reply.url();
    return result;
}

QNetworkReply* sendOnce(QNetworkAccessManager& manager, const HTTPRequest& request)
{
    QNetworkRequest prepared = networkRequest(request);
    const QByteArray body = request.body.value_or(QByteArray());
    // Streamed from the device as it is read, and so never held to be sent again.
    prepared.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    prepared.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    auto* device = new OneShotBody(body);
    QNetworkReply* reply = manager.sendCustomRequest(prepared, request.method, device);
    device->setParent(reply);
    return reply;
}

QNetworkReply* send(QNetworkAccessManager& manager, const HTTPRequest& request)
{
    if (request.sendOnce) {
        return sendOnce(manager, request);
    }
    const QNetworkRequest prepared = networkRequest(request);
    const QByteArray body = request.body.value_or(QByteArray());
    // The common verbs go through their own calls, which every scheme's backend knows.
    if (request.method == "GET" && !request.body) {
        return manager.get(prepared);
    }
    if (request.method == "HEAD" && !request.body) {
        return manager.head(prepared);
    }
    if (request.method == "DELETE" && !request.body) {
        return manager.deleteResource(prepared);
    }
    if (request.method == "POST") {
        return manager.post(prepared, body);
    }
    if (request.method == "PUT") {
        return manager.put(prepared, body);
    }
    return request.body ? manager.sendCustomRequest(prepared, request.method, body)
                        : manager.sendCustomRequest(prepared, request.method);
}

} // namespace

NetworkDataLoader::NetworkDataLoader(QNetworkAccessManager* manager, qint64 maximumBodyBytes)
    : m_ownManager(manager ? nullptr : std::make_unique<QNetworkAccessManager>())
    , m_manager(manager ? manager : m_ownManager.get())
    , m_maximumBodyBytes(maximumBodyBytes)
{
}

NetworkDataLoader::~NetworkDataLoader() = default;

QCoro::Task<HTTPResponse> NetworkDataLoader::data(HTTPRequest request, std::stop_token stop)
{
    throwIfStopped(stop);
    ReplyPointer reply(send(*m_manager, request));

    // The abort runs on the next turn of the event loop, so this coroutine never resumes inside
    // the caller of request_stop().
    QPointer<QNetworkReply> guard(reply.get());
    std::stop_callback onStop(stop, [guard] {
        if (guard) {
            QMetaObject::invokeMethod(guard, &QNetworkReply::abort, Qt::QueuedConnection);
        }
    });

    // The declared length is checked as soon as the headers arrive, the received length as the
    // body streams in.
    auto tooLarge = std::make_shared<bool>(false);
    const qint64 limit = m_maximumBodyBytes;
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
        [guard, tooLarge, limit](qint64 received, qint64 total) {
            if (*tooLarge || (received <= limit && total <= limit)) {
                return;
            }
            *tooLarge = true;
            if (guard) {
                QMetaObject::invokeMethod(guard, &QNetworkReply::abort, Qt::QueuedConnection);
            }
        });

    co_await reply.get();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    throwIfStopped(stop);
    if (*tooLarge || reply->size() > limit) {
        throw HTTPTransportError(HTTPTransportError::Kind::responseTooLarge);
    }
    if (error != QNetworkReply::NoError && !status.isValid()) {
        throw HTTPTransportError(errorKind(error), reply->errorString());
    }
    co_return response(*reply, status);
}

} // namespace tarnwhistle
