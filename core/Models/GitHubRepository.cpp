/*
 * Builds repository values either from an owner and a name or by splitting a full name, and
 * converts them to and from JSON. Both factories fill all fields at once and nothing here
 * recomputes one from another afterwards; fromJson likewise takes the three names as stored.
 * Identity comes from `fullName` alone, while the hash covers every field.
 */
#include "GitHubRepository.h"

#include "Foundation/Json.h"
#include "Foundation/Text.h"

namespace tarnwhistle {

namespace {

// At most two pieces, split at "/" with empty pieces dropped; once the first piece is closed,
// the whole non-empty rest is the second piece, further "/" included.
QList<QString> splitFullName(const QString& text)
{
    const QChar slash = QLatin1Char('/');
    qsizetype start = 0;
    while (start < text.size() && text.at(start) == slash) {
        ++start;
    }
    // Text that is empty or made only of slashes has no piece at all. Otherwise "/acme/tools/x"
    // gives "acme" and "tools/x", and "acme/" gives just "acme".
    if (start == text.size()) {
        return {};
    }
    const qsizetype end = text.indexOf(slash, start);
    if (end < 0) {
        return {text.mid(start)};
    }
    const QString rest = text.mid(end + 1);
    if (rest.isEmpty()) {
        return {text.mid(start, end - start)};
    }
    return {text.mid(start, end - start), rest};
}

} // namespace

GitHubRepository GitHubRepository::make(
    QString owner, QString name, bool isPrivate, std::optional<QUrl> htmlURL)
{
    // Joined before the moves below, which may leave `owner` and `name` without their text.
    QString fullName = owner + QLatin1Char('/') + name;
    return {std::move(owner), std::move(name), std::move(fullName), isPrivate, std::move(htmlURL)};
}

GitHubRepository GitHubRepository::fromFullName(QString fullName, bool isPrivate, std::optional<QUrl> htmlURL)
{
    const QList<QString> pieces = splitFullName(fullName);
    // Both parts are taken while `fullName` is still whole, as it is moved only afterwards.
    // "acme/tools" gives "acme" and "tools"; "acme" gives "acme" for both; "acme/" gives owner
    // "acme" and name "acme/".
    QString owner = pieces.isEmpty() ? fullName : pieces.at(0);
    QString name = pieces.size() < 2 ? fullName : pieces.at(1);
    return {std::move(owner), std::move(name), std::move(fullName), isPrivate, std::move(htmlURL)};
}

// Two repositories whose full names differ only in letter case share an id, yet operator== still
// tells them apart.
QString GitHubRepository::id() const
{
    return lowercased(fullName);
}

GitHubRepository GitHubRepository::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.required<QString>("owner"), reader.required<QString>("name"),
        reader.required<QString>("fullName"), reader.required<bool>("isPrivate"),
        reader.optional<QUrl>("htmlURL")};
}

QJsonObject GitHubRepository::toJson() const
{
    return JsonObjectWriter()
        .set("owner", owner)
        .set("name", name)
        .set("fullName", fullName)
        .set("isPrivate", isPrivate)
        .set("htmlURL", htmlURL);
}

size_t qHash(const GitHubRepository& repository, size_t seed) noexcept
{
    // Hashing has_value() separately lets an absent URL differ from a present but empty one, which
    // value_or alone would merge. A field added to the struct may be left out here without
    // breaking equal-means-same-hash, but a value that operator== ignores must not be added.
    return qHashMulti(seed, repository.owner, repository.name, repository.fullName, repository.isPrivate,
        repository.htmlURL.has_value(), repository.htmlURL.value_or(QUrl()));
}

} // namespace tarnwhistle
