#pragma once

#include "Foundation/Json.h"
#include "Foundation/Timestamp.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

namespace tarnwhistle {

// One stored HTTP answer: the clients' response cache, revalidated by its entity tag.
struct CachedAPIResponse {
    QString key;
    QUrl url;
    std::optional<QString> etag;
    int statusCode = 0;
    QMap<QString, QString> headers;
    QByteArray body;
    Timestamp fetchedAt;

    // The body travels as a Base64 string.
    static CachedAPIResponse fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const CachedAPIResponse&) const = default;
};

} // namespace tarnwhistle
