/*
 * Builds form-encoded POST requests and the addresses they go to; formPostRequest takes its body
 * from formBody, so an empty field list yields a request without a body.
 */
#include "FormRequest.h"

namespace tarnwhistle {

std::optional<QByteArray> formBody(const FormFields& fields)
{
    if (fields.isEmpty()) {
        return std::nullopt;
    }
    QByteArray body;
    for (const auto& [name, value] : fields) {
        // Each field adds at least "=", so the body is non-empty from the second field on, even
        // after an empty name and value.
        if (!body.isEmpty()) {
            body += '&';
        }
        body += QUrl::toPercentEncoding(name);
        body += '=';
        body += QUrl::toPercentEncoding(value);
    }
    return body;
}

HTTPRequest formPostRequest(const QUrl& url, const FormFields& fields)
{
    HTTPRequest request;
    request.method = "POST";
    request.url = url;
    request.timeoutSeconds = 60;
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.body = formBody(fields);
    return request;
}

QUrl endpointURL(const QUrl& base, const QString& path)
{
    QUrl url = base;
    QString prefix = base.path();
    // Trailing slashes go because `path` brings its own: "/api/" and "/token" give "/api/token".
    while (prefix.endsWith(QLatin1Char('/'))) {
        prefix.chop(1);
    }
    url.setPath(prefix + path);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

} // namespace tarnwhistle
