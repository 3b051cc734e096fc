/*
 * Converts a stored answer to JSON and back, under the same member names in both directions, so a
 * renamed member has to change in both.
 */
#include "CachedAPIResponse.h"

namespace tarnwhistle {

CachedAPIResponse CachedAPIResponse::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    const QString body = reader.required<QString>("body");
    // Decoding stops at the first invalid character instead of skipping it, so a damaged body
    // becomes an error and not a different answer.
    const auto decoded
        = QByteArray::fromBase64Encoding(body.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        DecodingError error = DecodingError::invalidValue(QStringLiteral("Data"));
        error.prependMember("body");
        throw error;
    }
    // The braces fill the struct by position, so this order has to follow its declaration. Only
    // the entity tag may be absent.
    return {reader.required<QString>("key"), reader.required<QUrl>("url"), reader.optional<QString>("etag"),
        reader.required<int>("statusCode"), reader.required<QMap<QString, QString>>("headers"), *decoded,
        reader.required<Timestamp>("fetchedAt")};
}

QJsonObject CachedAPIResponse::toJson() const
{
    return JsonObjectWriter()
        .set("key", key)
        .set("url", url)
        .set("etag", etag)
        .set("statusCode", statusCode)
        .set("headers", headers)
        .set("body", QString::fromLatin1(body.toBase64()))
        .set("fetchedAt", fetchedAt);
}

} // namespace tarnwhistle
