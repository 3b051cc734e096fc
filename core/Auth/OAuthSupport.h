#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>

// What the two authorisation-code sign-ins (Slack and Google) share: PKCE values, building an
// authorisation address, reading a callback's query and comparing secrets.
namespace tarnwhistle::oauth {

// `byteCount` bytes of the system's secure random source in URL-safe Base64 without padding;
// 32 bytes give 43 characters of A–Z, a–z, 0–9, "-" and "_".
QString randomURLSafeString(int byteCount = 32);

// The "S256" challenge of a PKCE verifier: the URL-safe Base64 of SHA-256 over its UTF-8 bytes.
QString codeChallenge(const QString& verifier);

// `base` with `path` and these query items in order, each name and value UTF-8 and escaped
// outside the unreserved set. Absent when no valid address comes of it.
std::optional<QUrl> urlWithQuery(
    const QUrl& base, const QString& path, const QList<std::pair<QString, QString>>& items);

// One query item as written: a name and, when the item has an "=", its value (percent escapes
// decoded, "+" kept as it is).
struct QueryItem {
    QString name;
    std::optional<QString> value;
};

// The items of `url`'s query in order; empty when it has none.
QList<QueryItem> queryItems(const QUrl& url);

// The first item named exactly `name`, if any.
std::optional<QueryItem> firstQueryItem(const QList<QueryItem>& items, const QString& name);

// Compares two secrets in time that depends only on their lengths, so a wrong guess tells an
// attacker nothing about how much of it was right.
bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

} // namespace tarnwhistle::oauth
