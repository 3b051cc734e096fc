/*
 * Looks up and replaces header fields, decides which transfer failures are worth another try, and
 * turns failures and status codes into fixed English text. Both header functions compare names
 * without regard to letter case. A status code reaches its phrase in two steps:
 * localizedReasonPhrase first asks namedStatusPhrase, which picks one table by the hundreds, and
 * falls back on statusClassPhrase when no table has an entry. The error methods work from the kind
 * and detail given at construction, and no function here keeps state between calls.
 */
#include "HTTPDataLoading.h"

#include "Text.h"

namespace tarnwhistle {

std::optional<QByteArray> headerValue(const HTTPHeaderFields& fields, QByteArrayView name)
{
    // A field present with an empty value gives an optional that holds empty bytes, so it can be
    // told from a missing field. Duplicates are not joined: with "Accept: a" before "ACCEPT: b", a
    // lookup of "accept" returns "a".
    for (const auto& [fieldName, value] : fields) {
        if (fieldName.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

void HTTPRequest::setHeader(QByteArrayView name, QByteArrayView value)
{
    // Removing comes before appending, or the new field would be removed as well. The field ends
    // up last in the list: setting "accept" on [Accept, Host] gives [Host, accept].
    headers.removeIf(
        [name](const auto& field) { return field.first.compare(name, Qt::CaseInsensitive) == 0; });
    headers.append({name.toByteArray(), value.toByteArray()});
}

std::optional<QString> HTTPResponse::utf8Body() const
{
    return validUTF8(body);
}

bool HTTPTransportError::isRetryable() const
{
    // The kind alone decides. The error does not hold the request, so a caller that resends a
    // write has to take HTTPRequest::sendOnce into account itself.
    switch (m_kind) {
    case Kind::timedOut:
    case Kind::cannotConnectToHost:
    case Kind::networkConnectionLost:
    case Kind::dnsLookupFailed:
        return true;
    case Kind::responseTooLarge:
    case Kind::secureConnectionFailed:
    case Kind::other:
        return false;
    }
    // Reached only if m_kind holds a value outside the enumerators. The switch has no default,
    // which lets compilers that check enum switches report a newly added kind.
    return false;
}

QString HTTPTransportError::errorDescription() const
{
    switch (m_kind) {
    case Kind::timedOut:
        return QStringLiteral("The request timed out.");
    case Kind::cannotConnectToHost:
        return QStringLiteral("Could not connect to the server.");
    case Kind::networkConnectionLost:
        return QStringLiteral("The network connection was lost.");
    case Kind::dnsLookupFailed:
        return QStringLiteral("A server with the specified hostname could not be found.");
    case Kind::responseTooLarge:
        return QStringLiteral("The server's answer is too large.");
    case Kind::secureConnectionFailed:
        return QStringLiteral("A secure connection to the server could not be made.");
    case Kind::other:
        // Only this kind puts m_detail into the text; for the kinds above, the detail stays
        // available through detail() but is not shown.
        break;
    }
    if (m_detail.isEmpty()) {
        return QStringLiteral("The network request failed.");
    }
    return QStringLiteral("The network request failed: ") + m_detail;
}

namespace {

// The words of an informational code (1xx) that has words of its own.
std::optional<QString> informationalPhrase(int statusCode)
{
    switch (statusCode) {
    case 100:
        return QStringLiteral("continue");
    case 101:
        return QStringLiteral("switching protocols");
    default:
        return std::nullopt;
    }
}

// The words of a success code (2xx) that has words of its own.
std::optional<QString> successPhrase(int statusCode)
{
    switch (statusCode) {
    // These words are not always the standard reason phrases: 200 gives "no error" rather than
    // "OK".
    case 200:
        return QStringLiteral("no error");
    case 201:
        return QStringLiteral("created");
    case 202:
        return QStringLiteral("accepted");
    case 203:
        return QStringLiteral("non-authoritative information");
    case 204:
        return QStringLiteral("no content");
    case 205:
        return QStringLiteral("reset content");
    case 206:
        return QStringLiteral("partial content");
    default:
        return std::nullopt;
    }
}

// The words of a redirection code (3xx) that has words of its own.
std::optional<QString> redirectionPhrase(int statusCode)
{
    switch (statusCode) {
    case 300:
        return QStringLiteral("multiple choices");
    case 301:
        return QStringLiteral("moved permanently");
    case 302:
        return QStringLiteral("found");
    case 303:
        return QStringLiteral("see other");
    case 304:
        return QStringLiteral("not modified");
    case 305:
        return QStringLiteral("needs proxy");
    case 307:
        return QStringLiteral("temporarily redirected");
    case 308:
        return QStringLiteral("permanent redirect");
    default:
        return std::nullopt;
    }
}

// The words of a client error code (4xx) that has words of its own.
std::optional<QString> clientErrorPhrase(int statusCode)
{
    switch (statusCode) {
    case 400:
        return QStringLiteral("bad request");
    case 401:
        return QStringLiteral("unauthorized");
    case 402:
        return QStringLiteral("payment required");
    case 403:
        return QStringLiteral("forbidden");
    case 404:
        return QStringLiteral("not found");
    case 405:
        return QStringLiteral("method not allowed");
    case 406:
        return QStringLiteral("unacceptable");
    case 407:
        return QStringLiteral("proxy authentication required");
    case 408:
        return QStringLiteral("request timed out");
    case 409:
        return QStringLiteral("conflict");
    case 410:
        return QStringLiteral("no longer exists");
    case 411:
        return QStringLiteral("length required");
    case 412:
        return QStringLiteral("precondition failed");
    case 413:
        return QStringLiteral("request too large");
    case 414:
        return QStringLiteral("requested URL too long");
    case 415:
        return QStringLiteral("unsupported media type");
    case 416:
        return QStringLiteral("requested range not satisfiable");
    case 417:
        return QStringLiteral("expectation failed");
    // The list has gaps: 418, for example, reaches the default and ends up as "client error"
    // through statusClassPhrase.
    case 422:
        return QStringLiteral("unprocessable entity");
    case 428:
        return QStringLiteral("precondition required");
    case 429:
        return QStringLiteral("too many requests");
    case 431:
        return QStringLiteral("request header fields too large");
    default:
        return std::nullopt;
    }
}

// The words of a server error code (5xx) that has words of its own.
std::optional<QString> serverErrorPhrase(int statusCode)
{
    switch (statusCode) {
    case 500:
        return QStringLiteral("internal server error");
    case 501:
        return QStringLiteral("unimplemented");
    case 502:
        return QStringLiteral("bad gateway");
    case 503:
        return QStringLiteral("service unavailable");
    case 504:
        return QStringLiteral("gateway timed out");
    case 505:
        return QStringLiteral("unsupported version");
    default:
        return std::nullopt;
    }
}

// The words of a code that has words of its own; none for any other.
std::optional<QString> namedStatusPhrase(int statusCode)
{
    // Integer division drops the last two digits, so 404 gives 4 and 99 gives 0. A code added to a
    // table must belong to that table's hundred, or it is never found.
    switch (statusCode / 100) {
    case 1:
        return informationalPhrase(statusCode);
    case 2:
        return successPhrase(statusCode);
    case 3:
        return redirectionPhrase(statusCode);
    case 4:
        return clientErrorPhrase(statusCode);
    case 5:
        return serverErrorPhrase(statusCode);
    default:
        return std::nullopt;
    }
}

// The words of the class a code falls in, "unknown" outside every class.
QString statusClassPhrase(int statusCode)
{
    // Each range includes its lower bound and excludes its upper one: 199 is "informational", 200
    // is "success", and 0 or 600 falls through to "unknown".
    if (statusCode >= 100 && statusCode < 200) {
        return QStringLiteral("informational");
    }
    if (statusCode >= 200 && statusCode < 300) {
        return QStringLiteral("success");
    }
    if (statusCode >= 300 && statusCode < 400) {
        return QStringLiteral("redirected");
    }
    if (statusCode >= 400 && statusCode < 500) {
        return QStringLiteral("client error");
    }
    if (statusCode >= 500 && statusCode < 600) {
        return QStringLiteral("server error");
    }
    return QStringLiteral("unknown");
}

} // namespace

QString localizedReasonPhrase(int statusCode)
{
    // The specific words must be tried first, since the class phrase exists for every code and
    // would hide them: 404 gives "not found", while 499 gives "client error".
    if (std::optional<QString> named = namedStatusPhrase(statusCode)) {
        return *named;
    }
    return statusClassPhrase(statusCode);
}

} // namespace tarnwhistle
