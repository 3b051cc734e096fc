/*
 * Makes the random and hashed strings of a sign-in, writes query items into an address and reads
 * them back out of one. Writing escapes names and values before joining them, and reading splits
 * before it decodes, so a separator inside a value survives both ways. The functions share no
 * state and can be called in any order.
 */
#include "OAuthSupport.h"

#include "Foundation/FormRequest.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace tarnwhistle::oauth {

namespace {

QString urlSafeBase64(const QByteArray& bytes)
{
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

QString randomURLSafeString(int byteCount)
{
    // Rounds up to whole 32-bit words: 32 bytes take 8 words, 33 take 9, and the spare 3 bytes are
    // left out of `bytes` below.
    QList<quint32> words((byteCount + 3) / 4);
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray bytes(reinterpret_cast<const char*>(words.constData()), byteCount);
    return urlSafeBase64(bytes);
}

QString codeChallenge(const QString& verifier)
{
    return urlSafeBase64(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

std::optional<QUrl> urlWithQuery(
    const QUrl& base, const QString& path, const QList<std::pair<QString, QString>>& items)
{
    QUrl url = endpointURL(base, path);
    QByteArray query;
    for (const auto& [name, value] : items) {
        if (!query.isEmpty()) {
            query += '&';
        }
        // An "&" or "=" inside a name or value is escaped here ("a&b" becomes "a%26b"), so the
        // bare ones are always separators.
        query += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    // QUrl accepts a relative address such as "/authorize" as valid, so the scheme and host are
    // checked separately.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

QList<QueryItem> queryItems(const QUrl& url)
{
    QList<QueryItem> items;
    if (!url.hasQuery()) {
        return items;
    }
    const QString query = url.query(QUrl::FullyEncoded);
    // An address ending in a bare "?" has a query, but an empty one; splitting it would yield one
    // nameless item.
    if (query.isEmpty()) {
        return items;
    }
    for (const QString& part : query.split(QLatin1Char('&'))) {
        const qsizetype equals = part.indexOf(QLatin1Char('='));
        QueryItem item;
        // Only the first "=" divides: "a=b=c" gives the value "b=c", "a=" an empty value and "a"
        // none.
        item.name = QUrl::fromPercentEncoding(part.left(equals < 0 ? part.size() : equals).toUtf8());
        if (equals >= 0) {
            item.value = QUrl::fromPercentEncoding(part.mid(equals + 1).toUtf8());
        }
        items.append(item);
    }
    return items;
}

std::optional<QueryItem> firstQueryItem(const QList<QueryItem>& items, const QString& name)
{
    for (const QueryItem& item : items) {
        if (item.name == name) {
            return item;
        }
    }
    return std::nullopt;
}

bool constantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    const qsizetype length = std::max(a.size(), b.size());
    // Missing bytes count as zero below, so without this start value "a" would equal "a" followed
    // by a zero byte.
    unsigned difference = a.size() == b.size() ? 0 : 1;
    for (qsizetype i = 0; i < length; ++i) {
        const auto x = i < a.size() ? quint8(a.at(i)) : quint8(0);
        const auto y = i < b.size() ? quint8(b.at(i)) : quint8(0);
        difference |= unsigned(x ^ y);
    }
    return difference == 0;
}

} // namespace tarnwhistle::oauth
