/*
 * Turns a comma-separated list of host=origin pairs into a table, and uses it to send URLs for
 * those hosts to a loopback origin instead. Parsing is strict and stops at the first bad entry by
 * throwing a ServiceHostsError, which carries the entry's position and text for its message. The
 * table is keyed by lower-case host, in parsing and in lookup alike, and hosts it does not hold
 * keep their URLs unchanged.
 */
#include "ServiceHosts.h"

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

// Accepts ASCII letters, digits, "-" and "." only, so a host with a port or an underscore is
// refused. An empty name would pass, which is why parse tests for that first.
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

// The origin is read by hand rather than through QUrl, which would quietly normalise spellings
// such as "127.1" or "2130706433" into 127.0.0.1; only the three plain spellings pass.
QUrl parseOrigin(QStringView origin, qsizetype position, const QString& pair)
{
    const auto refuse = [&](Kind kind) { return ServiceHostsError(kind, position, pair); };

    QString scheme;
    QStringView rest;
    if (origin.startsWith(u"http://")) {
        scheme = QStringLiteral("http");
        rest = origin.mid(7);
    } else if (origin.startsWith(u"https://")) {
        scheme = QStringLiteral("https");
        rest = origin.mid(8);
    } else {
        throw refuse(Kind::unsupportedScheme);
    }

    qsizetype authorityEnd = 0;
    while (authorityEnd < rest.size() && rest[authorityEnd] != u'/' && rest[authorityEnd] != u'?'
        && rest[authorityEnd] != u'#') {
        ++authorityEnd;
    }
    const QStringView authority = rest.first(authorityEnd);
    const QStringView tail = rest.sliced(authorityEnd);
    // Tested before the host is split off at a colon, so "user:pw@localhost" is reported as user
    // info and not as a foreign host.
    if (authority.contains(u'@')) {
        throw refuse(Kind::userInfo);
    }

    QString host;
    QStringView afterHost;
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        // Only this exact spelling passes; a longer form of the same IPv6 address is refused. The
        // host is then kept without its brackets.
        if (close < 0 || authority.first(close + 1) != u"[::1]") {
            throw refuse(Kind::notLoopback);
        }
        host = QStringLiteral("::1");
        afterHost = authority.sliced(close + 1);
    } else {
        const qsizetype colon = authority.indexOf(u':');
        const QStringView name = colon < 0 ? authority : authority.first(colon);
        if (name == u"127.0.0.1") {
            host = QStringLiteral("127.0.0.1");
        } else if (name.compare(u"localhost", Qt::CaseInsensitive) == 0) {
            host = QStringLiteral("localhost");
        } else {
            throw refuse(Kind::notLoopback);
        }
        afterHost = colon < 0 ? QStringView() : authority.sliced(colon);
    }

    // QUrl uses -1 for "no port given", so an origin without one falls back to its scheme's
    // default.
    int port = -1;
    if (!afterHost.isEmpty()) {
        // Only the bracketed form can fail here, as with "[::1]x"; the other branch cuts its
        // remainder at the colon.
        if (!afterHost.startsWith(u':')) {
            throw refuse(Kind::notLoopback);
        }
        const QStringView digits = afterHost.sliced(1);
        // Five digits at most keeps toInt from overflowing. No digits, too many or a stray
        // character all become 0, which the range test refuses, so "localhost:" is an invalid port
        // and not a missing one.
        bool isNumber = !digits.isEmpty() && digits.size() <= 5;
        for (const QChar c : digits) {
            isNumber = isNumber && c >= u'0' && c <= u'9';
        }
        port = isNumber ? digits.toInt() : 0;
        if (port < 1 || port > 65535) {
            throw refuse(Kind::invalidPort);
        }
    }

    // A single "/" is let through because it adds nothing. Anything longer is refused, since map
    // takes only scheme, host and port from the origin.
    if (!tail.isEmpty() && tail != u"/") {
        throw refuse(Kind::extraComponents);
    }

    QUrl url;
    url.setScheme(scheme);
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
    // The pair and the reason are filled in by one call, so a "%4" inside the user's own text is
    // not taken for a placeholder.
    return QStringLiteral("%1: entry %2 \"%3\" is refused: %4.")
        .arg(QLatin1StringView(ServiceHosts::environmentVariable))
        .arg(m_position)
        .arg(m_pair, reason);
}

// An empty value is valid and gives an empty table, with which map returns each URL as it came.
ServiceHosts ServiceHosts::parse(QStringView value)
{
    ServiceHosts hosts;
    if (value.isEmpty()) {
        return hosts;
    }
    qsizetype position = 0;
    // The split keeps empty parts, so a trailing or doubled comma gives an empty entry and is
    // refused.
    for (const QStringView entry : value.split(u',')) {
        ++position;
        const QString pair = entry.toString();
        // Blank entries are caught before the whitespace test, so "  " is reported as empty.
        // Nothing is trimmed for use: the space after the comma in "a=..., b=..." makes the second
        // entry fail.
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
        const QString key = host.toString().toLower();
        // The key is already in lower case, so "Api" and "api" count as the same host listed
        // twice.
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
    // Path, query and fragment stay as they were in the base. The port is set even when it is -1,
    // which clears a port the base carried, so that it cannot end up on the new origin.
    mapped.setScheme(origin->scheme());
    mapped.setHost(origin->host());
    mapped.setPort(origin->port());
    return mapped;
}

} // namespace tarnwhistle
