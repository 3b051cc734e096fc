#include "NetworkDataLoader.h"

#include "CancellationError.h"

#include <QCoroNetworkReply>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <chrono>
#include <cmath>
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

QNetworkReply* send(QNetworkAccessManager& manager, const HTTPRequest& request)
{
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
