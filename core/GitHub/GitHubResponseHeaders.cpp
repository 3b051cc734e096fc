/*
 * Reads paging links, numbers and quota state out of response headers. The raw fields become a
 * text map first, and the later steps find their header in it whatever its case. The number
 * readers take and return optionals, so an absent header and a malformed one both end up as an
 * absent value. The quota reader builds on these and gives up only when none of its three deciding
 * headers could be read.
 */
#include "GitHubResponseHeaders.h"

#include "Foundation/Text.h"

#include <cmath>

namespace tarnwhistle::GitHubResponseHeaders {

namespace {

// Compares the whole piece exactly, so the caller has to trim the blanks around it first.
bool isNextRelation(const QString& piece)
{
    return piece == QLatin1String("rel=\"next\"");
}

} // namespace

HeaderMap stringHeaders(const HTTPHeaderFields& fields)
{
    HeaderMap headers;
    for (const auto& [name, value] : fields) {
        headers.insert(QString::fromLatin1(name), QString::fromUtf8(value));
    }
    return headers;
}

std::optional<QString> caseInsensitiveValue(const HeaderMap& headers, QStringView name)
{
    // The map keeps names that differ only in case as separate keys and is walked in sorted order,
    // so with both "Link" and "link" present the value of "Link" is returned, as capitals sort
    // first.
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0) {
            return it.value();
        }
    }
    return std::nullopt;
}

std::optional<QString> nextLinkPath(const HeaderMap& headers, const QString& apiHost)
{
    const std::optional<QString> link = caseInsensitiveValue(headers, u"link");
    if (!link) {
        return std::nullopt;
    }
    for (const QString& part : link->split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // An entry such as <address>; rel="next" splits into the bracketed address and its
        // parameters. The address must be the first piece, while the relation may stand in any
        // position.
        QList<QString> pieces = part.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& piece : pieces) {
            piece = piece.trimmed();
        }
        if (pieces.isEmpty() || !std::any_of(pieces.begin(), pieces.end(), isNextRelation)) {
            continue;
        }
        const QString& target = pieces.first();
        if (!target.startsWith(QLatin1Char('<')) || !target.endsWith(QLatin1Char('>'))) {
            continue;
        }
        const QUrl url(target.mid(1, target.size() - 2), QUrl::StrictMode);
        // An entry on another host is passed over and the search goes on, so paging stays on the
        // API host.
        if (!url.isValid() || url.host() != apiHost) {
            continue;
        }
        QString path = url.path(QUrl::FullyDecoded);
        // A next link that names no path would ask for the API root, which is no page of any
        // listing: the paging ends here.
        if (path.isEmpty() || path == QLatin1StringView("/")) {
            return std::nullopt;
        }
        // The query keeps its escapes, since a decoded "%26" inside a value would turn into a
        // separator. An address with path "/user/repos" and query "page=2" gives
        // "/user/repos?page=2".
        const QString query = url.query(QUrl::FullyEncoded);
        if (!query.isEmpty()) {
            path += QLatin1Char('?') + query;
        }
        return path;
    }
    return std::nullopt;
}

std::optional<qint64> integerValue(const std::optional<QString>& text)
{
    if (!text || text->isEmpty()) {
        return std::nullopt;
    }
    // Skips one leading sign, so "-5" is checked from the 5 on, and a sign with nothing after it
    // is refused.
    const qsizetype start = (text->front() == QLatin1Char('+') || text->front() == QLatin1Char('-')) ? 1 : 0;
    if (start == text->size()) {
        return std::nullopt;
    }
    for (qsizetype i = start; i < text->size(); ++i) {
        // isDigit also accepts the digits of other scripts; the bound of 0x7f leaves only 0 to 9.
        if (!text->at(i).isDigit() || text->at(i).unicode() > 0x7f) {
            return std::nullopt;
        }
    }
    bool ok = false;
    const qint64 value = text->toLongLong(&ok, 10);
    // Digits alone do not ensure that the value fits: "9223372036854775808" is one above the
    // largest qint64 and reads as absent.
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<double> numberValue(const std::optional<QString>& text)
{
    if (!text || text->isEmpty() || text->front().isSpace() || text->back().isSpace()) {
        return std::nullopt;
    }
    bool ok = false;
    const double value = text->toDouble(&ok);
    // An infinite or undefined wait cannot be kept: stored, it would read back as no wait at
    // all, and waited on, it would never end.
    if (!ok || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<RateLimitBucket> rateLimitBucket(
    const HeaderMap& headers, int statusCode, const QByteArray& body, Timestamp now)
{
    const auto header = [&headers](QStringView name) { return caseInsensitiveValue(headers, name); };
    RateLimitBucket bucket;
    bucket.resource = header(u"x-ratelimit-resource").value_or(QStringLiteral("core"));
    bucket.limit = integerValue(header(u"x-ratelimit-limit"));
    bucket.remaining = integerValue(header(u"x-ratelimit-remaining"));
    bucket.used = integerValue(header(u"x-ratelimit-used"));
    if (const std::optional<double> reset = numberValue(header(u"x-ratelimit-reset"))) {
        bucket.resetAt = Timestamp::fromUnixSeconds(*reset);
    }
    bucket.retryAfter = numberValue(header(u"retry-after"));
    // The body is kept as the error text only when the answer is a refusal or asks for a wait; an
    // ordinary answer with quota headers leaves lastError unset.
    if (statusCode == 403 || bucket.retryAfter) {
        bucket.lastError = validUTF8(body);
    }
    bucket.updatedAt = now;
    // Tests the parsed values, so a malformed limit counts as missing. A remaining count of 0 is
    // still a value and yields a bucket, whereas a reset time or a used count alone does not.
    if (!bucket.limit && !bucket.remaining && !bucket.retryAfter) {
        return std::nullopt;
    }
    return bucket;
}

} // namespace tarnwhistle::GitHubResponseHeaders
