#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <optional>

namespace tarnwhistle {

// One repository the GitHub sign-in can reach. `fullName` is kept exactly as GitHub wrote it;
// `owner`, `name` and `fullName` are independent fields once made.
struct GitHubRepository {
    QString owner;
    QString name;
    QString fullName;
    bool isPrivate = false;
    std::optional<QUrl> htmlURL;

    // `fullName` is owner + "/" + name, unchanged.
    static GitHubRepository make(
        QString owner, QString name, bool isPrivate, std::optional<QUrl> htmlURL = std::nullopt);
    // Keeps `fullName` as given and derives owner and name from it: the first non-empty piece
    // before a "/" is the owner, everything after that "/" the name; where the text cannot be
    // split, the whole text stands for the missing part.
    static GitHubRepository fromFullName(
        QString fullName, bool isPrivate, std::optional<QUrl> htmlURL = std::nullopt);

    // The full name lower-cased, shared by the repository's selection and environment row.
    QString id() const;

    static GitHubRepository fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const GitHubRepository&) const = default;
};

size_t qHash(const GitHubRepository& repository, size_t seed = 0) noexcept;

} // namespace tarnwhistle
