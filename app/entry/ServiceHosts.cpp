/*
 * Reads a comma-separated list of host=origin pairs into a table that sends service addresses to a
 * loopback server, and applies the table to URLs. parse() checks the pairs in order and gives the
 * text after "=" to parseOrigin(), whose helpers split it and check the host and port. The first
 * refused pair throws a ServiceHostsError with its kind, position and text, so a partly read table
 * is never returned. map() then looks up a URL's host in the finished table.
 */
#include "ServiceHosts.h"

#include <functional>
#include <utility>

namespace tarnwhistle {

namespace {

using Kind = ServiceHostsError::Kind;

bool containsWhitespace(QStringView text)
{
    for (const QChar c : text) {
        if (c.isSpace()) {
            return true;
        }
    }
    return false;
}

// Only ASCII letters, digits, "-" and "." pass, so "api.example:443" is refused for its colon. An
// empty name would pass, which is why parse() tests for that first.
bool isPlainHostName(QStringView host)
{
    for (const QChar c : host) {
        const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
            || c == u'-' || c == u'.';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

using Refuse = std::function<ServiceHostsError(Kind)>;

// The authority of `origin` after its scheme (http or https), and the path, query or fragment
// after that.
struct OriginParts {
    QString scheme;
    // Both views point into the text given to splitOrigin() and are valid only as long as it is.
    QStringView authority;
    QStringView tail;
};

OriginParts splitOrigin(QStringView origin, const Refuse& refuse)
{
    OriginParts parts;
    QStringView rest;
    if (origin.startsWith(u"http://")) {
        parts.scheme = QStringLiteral("http");
        rest = origin.mid(7);
    } else if (origin.startsWith(u"https://")) {
        parts.scheme = QStringLiteral("https");
        rest = origin.mid(8);
    } else {
        throw refuse(Kind::unsupportedScheme);
    }
    qsizetype authorityEnd = 0;
    while (authorityEnd < rest.size() && rest[authorityEnd] != u'/' && rest[authorityEnd] != u'?'
        && rest[authorityEnd] != u'#') {
        ++authorityEnd;
    }
    parts.authority = rest.first(authorityEnd);
    parts.tail = rest.sliced(authorityEnd);
    return parts;
}

// The loopback host `authority` names, and what follows it (the port, if any, with its colon).
std::pair<QString, QStringView> loopbackHost(QStringView authority, const Refuse& refuse)
{
    // Brackets are handled first, as the search for a colon below would cut "[::1]:8080" inside
    // the address.
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        if (close < 0 || authority.first(close + 1) != u"[::1]") {
            throw refuse(Kind::notLoopback);
        }
        return {QStringLiteral("::1"), authority.sliced(close + 1)};
    }
    const qsizetype colon = authority.indexOf(u':');
    const QStringView name = colon < 0 ? authority : authority.first(colon);
    const QStringView afterHost = colon < 0 ? QStringView() : authority.sliced(colon);
    if (name == u"127.0.0.1") {
        return {QStringLiteral("127.0.0.1"), afterHost};
    }
    if (name.compare(u"localhost", Qt::CaseInsensitive) == 0) {
        return {QStringLiteral("localhost"), afterHost};
    }
    throw refuse(Kind::notLoopback);
}

// The port `afterHost` gives (":" and one to five digits, 1 to 65535); -1 when it gives none.
int portAfterHost(QStringView afterHost, const Refuse& refuse)
{
    if (afterHost.isEmpty()) {
        return -1;
    }
    // Only the bracketed form can get here, as in "[::1]x"; after a name the rest is empty or
    // starts with the colon.
    if (!afterHost.startsWith(u':')) {
        throw refuse(Kind::notLoopback);
    }
    const QStringView digits = afterHost.sliced(1);
    // Five digits at most keep toInt() in range. Anything that is no number becomes port 0 and
    // fails the range check with the real 0; "00080" passes as 80.
    bool isNumber = !digits.isEmpty() && digits.size() <= 5;
    for (const QChar c : digits) {
        isNumber = isNumber && c >= u'0' && c <= u'9';
    }
    const int port = isNumber ? digits.toInt() : 0;
    if (port < 1 || port > 65535) {
        throw refuse(Kind::invalidPort);
    }
    return port;
}

// The origin is read by hand rather than through QUrl, which would quietly normalise spellings
// such as "127.1" or "2130706433" into 127.0.0.1; only the three plain spellings pass.
QUrl parseOrigin(QStringView origin, qsizetype position, const QString& pair)
{
    const Refuse refuse = [&](Kind kind) { return ServiceHostsError(kind, position, pair); };
    const OriginParts parts = splitOrigin(origin, refuse);
    // Tested before the host, so that "user:pw@localhost" is refused for its user name;
    // loopbackHost() would cut it at the first colon and call "user" not loopback.
    if (parts.authority.contains(u'@')) {
        throw refuse(Kind::userInfo);
    }
    const auto [host, afterHost] = loopbackHost(parts.authority, refuse);
    const int port = portAfterHost(afterHost, refuse);
    // A single closing slash is accepted and dropped, as the URL below takes only scheme, host and
    // port.
    if (!parts.tail.isEmpty() && parts.tail != u"/") {
        throw refuse(Kind::extraComponents);
    }

    QUrl url;
    url.setScheme(parts.scheme);
    url.setHost(host);
    url.setPort(port);
    return url;
}

} // namespace

ServiceHostsError::ServiceHostsError(Kind kind, qsizetype position, QString pair)
    : m_kind(kind)
    , m_position(position)
    , m_pair(std::move(pair))
{
}

QString ServiceHostsError::errorDescription() const
{
    QString reason;
    switch (m_kind) {
    case Kind::emptyEntry:
        reason = QStringLiteral("the entry is empty");
        break;
    case Kind::containsWhitespace:
        reason = QStringLiteral("the pair contains whitespace");
        break;
    case Kind::missingSeparator:
        reason = QStringLiteral("the pair has no \"=\" between host and origin");
        break;
    case Kind::emptyHost:
        reason = QStringLiteral("the host name is empty");
        break;
    case Kind::invalidHost:
        reason = QStringLiteral("the host is not a plain host name");
        break;
    case Kind::duplicateHost:
        reason = QStringLiteral("the host is listed more than once");
        break;
    case Kind::unsupportedScheme:
        reason = QStringLiteral("the origin must start with http:// or https://");
        break;
    case Kind::notLoopback:
        reason = QStringLiteral("the origin must be on 127.0.0.1, [::1] or localhost");
        break;
    case Kind::userInfo:
        reason = QStringLiteral("the origin must not carry a user name or password");
        break;
    case Kind::invalidPort:
        reason = QStringLiteral("the origin's port must be a number from 1 to 65535");
        break;
    case Kind::extraComponents:
        reason = QStringLiteral("the origin must have no path, query or fragment");
        break;
    }
    // The pair and the reason go in through one arg() call, so a "%4" inside the user's text is
    // not taken for a placeholder.
    return QStringLiteral("%1: entry %2 \"%3\" is refused: %4.")
        .arg(QLatin1StringView(ServiceHosts::environmentVariable))
        .arg(m_position)
        .arg(m_pair, reason);
}

ServiceHosts ServiceHosts::parse(QStringView value)
{
    ServiceHosts hosts;
    // Splitting an empty value would give one empty entry and a refusal; no value means an empty
    // map.
    if (value.isEmpty()) {
        return hosts;
    }
    qsizetype position = 0;
    for (const QStringView entry : value.split(u',')) {
        ++position;
        const QString pair = entry.toString();
        // A trailing comma leaves an empty last entry, which is refused. This comes before the
        // whitespace test so that an entry of spaces counts as empty.
        if (entry.trimmed().isEmpty()) {
            throw ServiceHostsError(Kind::emptyEntry, position, pair);
        }
        if (containsWhitespace(entry)) {
            throw ServiceHostsError(Kind::containsWhitespace, position, pair);
        }
        const qsizetype separator = entry.indexOf(u'=');
        if (separator < 0) {
            throw ServiceHostsError(Kind::missingSeparator, position, pair);
        }
        const QStringView host = entry.first(separator);
        if (host.isEmpty()) {
            throw ServiceHostsError(Kind::emptyHost, position, pair);
        }
        if (!isPlainHostName(host)) {
            throw ServiceHostsError(Kind::invalidHost, position, pair);
        }
        // map() lowers the host it looks up too, so "API.example" and "api.example" are one key,
        // and listing both is a duplicate.
        const QString key = host.toString().toLower();
        if (hosts.m_origins.contains(key)) {
            throw ServiceHostsError(Kind::duplicateHost, position, pair);
        }
        hosts.m_origins.insert(key, parseOrigin(entry.sliced(separator + 1), position, pair));
    }
    return hosts;
}

QUrl ServiceHosts::map(const QUrl& base) const
{
    const auto origin = m_origins.constFind(base.host().toLower());
    if (origin == m_origins.cend()) {
        return base;
    }
    QUrl mapped = base;
    mapped.setScheme(origin->scheme());
    mapped.setHost(origin->host());
    // An origin without a port gives -1, which also removes a port the base address had.
    mapped.setPort(origin->port());
    return mapped;
}

} // namespace tarnwhistle
