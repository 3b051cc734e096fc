#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <optional>

namespace tarnwhistle {

// The signed-in GitHub user. Compared for equality only: the app model publishes a new
// account only when it differs from the one held.
struct GitHubAccount {
    QString login;
    std::optional<QString> name;
    std::optional<QUrl> avatarURL;
    std::optional<QUrl> htmlURL;

    static GitHubAccount fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const GitHubAccount&) const = default;
};

} // namespace tarnwhistle
