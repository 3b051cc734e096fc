#pragma once

#include "LocalizedError.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <stop_token>
#include <utility>

namespace tarnwhistle {

// Header fields in the order they were set or received. Names keep their spelling; lookups
// ignore letter case, as HTTP does.
using HTTPHeaderFields = QList<std::pair<QByteArray, QByteArray>>;

// The value of the first field named `name` (letter case ignored), if any.
std::optional<QByteArray> headerValue(const HTTPHeaderFields& fields, QByteArrayView name);

// One request as every network client of the system builds it.
struct HTTPRequest {
    QByteArray method = "GET";
    QUrl url;
    HTTPHeaderFields headers;
    std::optional<QByteArray> body;
    // Longest time the transfer may stay without progress.
    double timeoutSeconds = 60;
    // Goes out at most once: when the connection closes before the answer, the request fails
    // instead of being sent again by the network stack, as a write that must not be doubled needs.
    bool sendOnce = false;

    // Replaces every field of that name (letter case ignored), keeping the new spelling.
    void setHeader(QByteArrayView name, QByteArrayView value);
    std::optional<QByteArray> header(QByteArrayView name) const { return headerValue(headers, name); }

    bool operator==(const HTTPRequest&) const = default;
};

// One answer. Any status, 4xx and 5xx included, is an answer; only transport failures throw.
struct HTTPResponse {
    // False when the exchange was not HTTP at all (a local file, for instance); callers treat
    // such a response as an invalid answer of their own service.
    bool isHTTP = true;
    int statusCode = 200;
    HTTPHeaderFields headers;
    QByteArray body;
    // The address that finally answered (after redirects).
    QUrl url;

    std::optional<QByteArray> header(QByteArrayView name) const { return headerValue(headers, name); }
    bool isSuccess() const { return isHTTP && statusCode >= 200 && statusCode <= 299; }
    // The body as text; absent when it is not valid UTF-8.
    std::optional<QString> utf8Body() const;
};

// A failure of the transfer itself: no answer arrived.
class HTTPTransportError : public LocalizedError {
public:
    enum class Kind {
        timedOut,
        cannotConnectToHost,
        networkConnectionLost,
        dnsLookupFailed,
        // The answer's body is larger than the loader accepts.
        responseTooLarge,
        secureConnectionFailed,
        other,
    };

    explicit HTTPTransportError(Kind kind, QString detail = {})
        : m_kind(kind)
        , m_detail(std::move(detail))
    {
    }

    Kind kind() const { return m_kind; }
    // The network layer's own wording, when it gave one.
    const QString& detail() const { return m_detail; }
    // Failures that may pass when the request is sent again.
    bool isRetryable() const;

    QString errorDescription() const override;

private:
    Kind m_kind;
    QString m_detail;
};

// The one transport seam of every network client.
class HTTPDataLoading {
public:
    virtual ~HTTPDataLoading() = default;

    // Sends `request` and returns the answer. Throws HTTPTransportError for transport failures;
    // when `stop` is requested before or while the transfer runs, the transfer is aborted and
    // the call throws CancellationError.
    virtual QCoro::Task<HTTPResponse> data(HTTPRequest request, std::stop_token stop = {}) = 0;
};

// A fixed English phrase for a status code, used where an error answer has no readable body.
QString localizedReasonPhrase(int statusCode);

} // namespace tarnwhistle
