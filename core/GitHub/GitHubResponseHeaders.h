#pragma once

#include "Foundation/HTTPDataLoading.h"
#include "Foundation/Timestamp.h"
#include "Models/RateLimit.h"

#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

// What the GitHub client reads from response headers: the headers as text, a case-blind
// look-up, the next page of a REST listing and the state of the quota that answered.

namespace tarnwhistle::GitHubResponseHeaders {

using HeaderMap = QMap<QString, QString>;

// Every field as text; of two fields with the same name the later wins.
HeaderMap stringHeaders(const HTTPHeaderFields& fields);
std::optional<QString> caseInsensitiveValue(const HeaderMap& headers, QStringView name);

// The path and query of the first rel="next" entry of the "link" header whose address lies on
// `apiHost`; nothing on the last page, or when that entry names no path.
std::optional<QString> nextLinkPath(const HeaderMap& headers, const QString& apiHost);

// An optional sign and decimal digits, the whole text, within 64 bits.
std::optional<qint64> integerValue(const std::optional<QString>& text);
// The whole text as a finite decimal number; blanks, stray characters, an HTTP date, and
// values that overflow to infinity or are not numbers read as absent.
std::optional<double> numberValue(const std::optional<QString>& text);

// The quota state an answer reports, dated `now`; nothing when the answer carries none of
// the limit, remaining and retry-after headers.
std::optional<RateLimitBucket> rateLimitBucket(
    const HeaderMap& headers, int statusCode, const QByteArray& body, Timestamp now);

} // namespace tarnwhistle::GitHubResponseHeaders
